/*
 * Unit tests for the Jellyfin recording manager, each fixture built on RecordingTestSetup, which
 * starts a simulated server, loads a two-channel line-up and wires a manager to both. Tests script
 * the server's answers per path with Answer, SetFault or Fail, and drive the manager through
 * PollChanges, LoadRecordings and the host-facing calls. They then read back host records with
 * Recordings(), sent requests from the server journal with Requests(), and log lines from
 * LogCapture. Parameterised suites cover how one item becomes a host record, how a vanished
 * running recording is reported, the watched and resume writes, the two delete paths and
 * commercial breaks taken from media segments.
 */
#include "RecordingTestSetup.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

using nuvrel::jellyfin::JellyfinChannelLoader;

namespace
{

// Timers as the server lists them while "Evening News" is being recorded on Alpha.
const char* const RunningNewsTimer = R"({"Items":[{"Id":"t-news","Name":"Evening News",
    "Status":"InProgress","ProgramId":"prog-news","ChannelId":"{alpha}","ChannelName":"Alpha",
    "StartDate":"2024-05-01T18:00:00Z","EndDate":"2024-05-01T19:00:00Z"}]})";

// Replaces every occurrence of each key with its value. The next search starts after the inserted
// value, so a value that contains its own key is not expanded again and the inner loop ends.
std::string Replace(std::string text, const std::map<std::string, std::string>& values)
{
  for (const auto& [key, value] : values)
  {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// One field of a recording record as text, by the name used in the tables.
std::string Field(const kodi::addon::PVRRecording& r, const std::string& name)
{
  // The table is rebuilt on each call, and its lambdas capture r by reference, so they are only
  // called before this function returns.
  const std::map<std::string, std::function<std::string()>> fields = {
      {"title", [&] { return r.GetTitle(); }},
      {"episodeName", [&] { return r.GetEpisodeName(); }},
      {"plot", [&] { return r.GetPlot(); }},
      {"channelName", [&] { return r.GetChannelName(); }},
      {"channelUid", [&] { return std::to_string(r.GetChannelUid()); }},
      {"recordingTime", [&] { return std::to_string(r.GetRecordingTime()); }},
      {"duration", [&] { return std::to_string(r.GetDuration()); }},
      {"iconPath", [&] { return r.GetIconPath(); }},
      {"episode", [&] { return std::to_string(r.GetEpisodeNumber()); }},
      {"season", [&] { return std::to_string(r.GetSeriesNumber()); }},
      {"year", [&] { return std::to_string(r.GetYear()); }},
      {"firstAired", [&] { return r.GetFirstAired(); }},
      {"genre", [&] { return r.GetGenreDescription(); }},
      {"playCount", [&] { return std::to_string(r.GetPlayCount()); }},
      {"lastPlayed", [&] { return std::to_string(r.GetLastPlayedPosition()); }},
      {"directory", [&] { return r.GetDirectory(); }},
      {"flags", [&] { return std::to_string(r.GetFlags()); }},
      {"epgEventId", [&] { return std::to_string(r.GetEPGEventId()); }},
  };
  auto found = fields.find(name);
  // An unknown name gives a marker text instead of throwing, so a mistyped key in a table fails
  // the comparison with the name visible.
  return found != fields.end() ? found->second() : "<unknown field " + name + ">";
}

std::string UidText(const std::string& id)
{
  // GetEPGEventId is printed as an unsigned number, so the generated id is cast the same way
  // before printing; otherwise a negative uid would print with a minus sign and never match.
  return std::to_string(static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(id)));
}

// One row of the record suite. Its name becomes the generated test name, and only the fields
// listed in expected are checked; the other fields of the record go unchecked.
struct RecordCase
{
  std::string name;
  std::string item; // one element of "Items"; {alpha} is Alpha's Jellyfin id
  std::map<std::string, std::string> expected; // {alphaUid} and {base} are filled in
};

class RecordingRecordTest : public testing::TestWithParam<RecordCase>
{
protected:
  // Start runs once per test, so each row gets a fresh simulated server, line-up and manager.
  void SetUp() override { setup.Start(); }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(RecordingRecordTest, BuildsTheHostRecord)
{
  const RecordCase& row = GetParam();
  // {base} is the simulated server's base URL, from which image paths are built.
  const std::map<std::string, std::string> values = {{"{alpha}", setup.alphaId},
                                                     {"{alphaUid}", std::to_string(setup.alphaUid)},
                                                     {"{base}", setup.live.server.BaseUrl()}};
  // Every row sees the same running timer. Only the in-progress row may take anything from it; the
  // finished rows show that it is not applied to them.
  setup.live.Answer("/LiveTv/Timers", Replace(RunningNewsTimer, values));
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  setup.live.Answer("/LiveTv/Recordings", Replace("{\"Items\":[" + row.item + "]}", values));

  // The first poll reports both timers and recordings as changed, which is 3. A poll where only
  // the recordings changed gives 2, and one where only the timers changed gives 1, as
  // PollReportsWhatChanged shows.
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  const auto recordings = setup.Recordings();
  // Each row's answer holds a single item, so exactly one record must come back.
  ASSERT_EQ(recordings.size(), 1u);
  // Each listed field is compared after the same placeholder substitution as the answers, and the
  // streamed field name tells which one failed. In the in-progress row the running timer supplies
  // the programme and Alpha's uid, although the item names a channel id outside the line-up. A
  // finished item of the same name gets no such cross-reference.
  for (const auto& [field, expected] : row.expected)
    EXPECT_EQ(Field(recordings[0], field), Replace(expected, values)) << field;
}

// RunTimeTicks and PlaybackPositionTicks count 100 ns ticks: 36000000000 / 10000000 gives 3600 s,
// and 900000000 gives a resume point of 90 s. When StartDate and EndDate are both present they
// win, 45 minutes apart giving 2700 s. A missing number keeps the host default, mostly -1, while a
// number of the wrong type reads as 0. Values that cannot fit are -1: 9223372036854775807 ticks is
// about 922 billion s, beyond an int. firstAired is the first ten characters of DateCreated, even
// unparsed: "last Tuesday" gives "last Tuesd".
INSTANTIATE_TEST_SUITE_P(
    Items, RecordingRecordTest,
    testing::Values(
        RecordCase{"FinishedEpisode",
                   R"({"Id":"rec1","Name":"Quiz","EpisodeTitle":"Round 2","Overview":"Plot",
                       "SeriesName":"Quiz Show","IndexNumber":3,"ParentIndexNumber":2,
                       "ProductionYear":2019,"RunTimeTicks":36000000000,"ChannelId":null,
                       "DateCreated":"2024-05-01T20:15:00.0000000Z","Genres":["Game Show","Fun"],
                       "ImageTags":{"Primary":"tag9"},
                       "UserData":{"Played":true,"PlaybackPositionTicks":900000000}})",
                   {{"title", "Quiz"},
                    {"episodeName", "Round 2"},
                    {"plot", "Plot"},
                    {"directory", "Quiz Show"},
                    {"episode", "3"},
                    {"season", "2"},
                    {"year", "2019"},
                    {"duration", "3600"},
                    {"recordingTime", "1714594500"},
                    {"firstAired", "2024-05-01"},
                    {"genre", "Game Show"},
                    {"iconPath", "{base}/Items/rec1/Images/Primary?tag=tag9"},
                    {"playCount", "1"},
                    {"lastPlayed", "90"},
                    {"channelUid", "-1"},
                    {"flags", "0"},
                    {"epgEventId", "0"}}},
        RecordCase{
            "DatesWinOverRunTime",
            R"({"Id":"rec2","StartDate":"2024-05-01T20:15:00.0000000Z",
                       "EndDate":"2024-05-01T21:00:00Z","RunTimeTicks":36000000000,
                       "DateCreated":"2020-01-01T00:00:00Z"})",
            {{"duration", "2700"}, {"recordingTime", "1714594500"}, {"firstAired", "2024-05-01"}}},
        RecordCase{"MissingFieldsKeepTheHostDefaults",
                   R"({"Id":"rec3"})",
                   {{"title", ""},
                    {"duration", "-1"},
                    {"season", "-1"},
                    {"episode", "-1"},
                    {"year", "0"},
                    {"playCount", "-1"},
                    {"lastPlayed", "-1"},
                    {"channelUid", "-1"},
                    {"recordingTime", "0"},
                    {"firstAired", ""},
                    {"genre", ""},
                    {"iconPath", ""},
                    {"directory", ""}}},
        RecordCase{"NumbersOfTheWrongTypeGiveZero",
                   R"({"Id":"rec4","IndexNumber":"3","ParentIndexNumber":1.5,
                       "RunTimeTicks":"36000000000","ProductionYear":"2019",
                       "UserData":{"PlaybackPositionTicks":"50000000"},"Genres":[]})",
                   {{"episode", "0"},
                    {"season", "0"},
                    {"duration", "0"},
                    {"year", "0"},
                    {"playCount", "0"},
                    {"lastPlayed", "0"},
                    {"genre", ""}}},
        RecordCase{"InProgressTakesItsTimersProgrammeAndChannel",
                   R"({"Id":"rec5","Name":"Evening News","Status":"InProgress",
                       "StartDate":"2024-05-01T18:00:00Z","EndDate":"2024-05-01T19:00:00Z",
                       "ChannelId":"0123456789abcdef0123456789abcdef"})",
                   {{"flags", "16"},
                    {"epgEventId", UidText("prog-news")},
                    {"channelUid", "{alphaUid}"},
                    {"duration", "3600"}}},
        RecordCase{"FinishedRecordingGetsNoTimerCrossReference",
                   R"({"Id":"rec6","Name":"Evening News","RunTimeTicks":36000000000})",
                   {{"flags", "0"}, {"epgEventId", "0"}, {"channelUid", "-1"}}},
        RecordCase{"ProgrammeAndChannelFromTheServer",
                   R"({"Id":"rec7","Name":"Film","ProgramId":"prog-film","ChannelId":"{alpha}",
                       "ChannelName":"Alpha"})",
                   {{"epgEventId", UidText("prog-film")},
                    {"channelUid", "{alphaUid}"},
                    {"channelName", "Alpha"}}},
        RecordCase{"UnreadableDateGivesZero",
                   R"({"Id":"rec8","DateCreated":"last Tuesday"})",
                   {{"recordingTime", "0"}, {"firstAired", "last Tuesd"}}},
        // Times no recording can have are not known, rather than negative or wrapped around.
        RecordCase{"EndBeforeStartAndNegativePositionAreNotKnown",
                   R"({"Id":"rec9","StartDate":"2024-05-01T21:00:00Z",
                       "EndDate":"2024-05-01T20:00:00Z",
                       "UserData":{"PlaybackPositionTicks":-600000000}})",
                   {{"duration", "-1"}, {"lastPlayed", "-1"}}},
        RecordCase{"UnreadableStartGivesNoDuration",
                   R"({"Id":"rec10","StartDate":"soon","EndDate":"2024-05-01T20:00:00Z"})",
                   {{"duration", "-1"}}},
        RecordCase{"TicksBeyondTheHostsRangeAreNotKnown",
                   R"({"Id":"rec11","RunTimeTicks":9223372036854775807,
                       "UserData":{"PlaybackPositionTicks":-9223372036854775808}})",
                   {{"duration", "-1"}, {"lastPlayed", "-1"}}},
        RecordCase{"DatesCenturiesApartAreNotKnown",
                   R"({"Id":"rec12","StartDate":"1900-01-01T00:00:00Z",
                       "EndDate":"9999-12-31T23:59:59Z"})",
                   {{"duration", "-1"}}}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Fixture for the single tests. It starts with default settings and empty timer and series-timer
// lists, so only the recordings answer varies unless a test answers the timers itself.
class RecordingManagerTest : public testing::Test
{
protected:
  void SetUp() override { Start({}); }

  // The timer answers are needed because PollChanges reads timers as well as recordings, as
  // PollReportsWhatChanged shows.
  void Start(const std::map<std::string, std::string>& settings)
  {
    setup.Start(settings);
    setup.live.Answer("/LiveTv/Timers", R"({"Items":[]})");
    setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  }

  // Wraps comma-separated item objects in an Items array; an empty string gives an empty list.
  void AnswerRecordings(const std::string& items)
  {
    setup.live.Answer("/LiveTv/Recordings", "{\"Items\":[" + items + "]}");
  }

  // Lists each host record as "id:title", in the order the manager hands them over, so tests can
  // compare both identity and title at once.
  std::vector<std::string> Titles()
  {
    std::vector<std::string> titles;
    for (const auto& recording : setup.Recordings())
      titles.push_back(recording.GetRecordingId() + ":" + recording.GetTitle());
    return titles;
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_F(RecordingManagerTest, ListRequestAsksForGenres)
{
  AnswerRecordings("");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  const auto requests = setup.Requests("GET", "/LiveTv/Recordings");
  ASSERT_EQ(requests.size(), 1u);
  // The query must match exactly, including the order of its parameters, and Genres must be among
  // the requested fields.
  EXPECT_EQ(requests[0].query, "UserId=" + setup.live.userId +
                                   "&EnableImages=true&Fields=Overview,ChannelInfo,ProgramId,"
                                   "DateCreated,Genres");
}

TEST_F(RecordingManagerTest, DuplicatesAndMalformedItemsAreSkipped)
{
  // Of the eight items, only the first "a" and "d" survive. A repeated Id keeps the first item,
  // while items with no Id, a numeric Id, a bare number or a field of the wrong shape are dropped.
  AnswerRecordings(R"({"Id":"a","Name":"First"},{"Id":"a","Name":"Second"},{"Name":"No id"},
      {"Id":"b","Name":{"nested":1}},{"Id":"c","Genres":[{"nested":1}]},5,{"Id":7},
      {"Id":"d","Name":"Last","Status":"InProgress"})");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);

  EXPECT_EQ(Titles(), (std::vector<std::string>{"a:First", "d:Last"}));
  // Three drops log the missing-Id line and one logs the generic malformed-item line. Item c,
  // whose Id was read, logs a line that names it.
  EXPECT_EQ(log.CountStartingWith("ReadRecordings - Skipping a recording item without an Id"), 3u);
  EXPECT_EQ(log.CountStartingWith("ReadRecordings - Skipping a malformed recording item: "), 1u);
  EXPECT_EQ(log.CountStartingWith("ReadRecordings - Skipping malformed recording c: "), 1u);
  // d is the one in-progress item counted in the summary.
  EXPECT_TRUE(log.Contains("LoadRecordingsInternal - Loaded 2 recordings (1 in-progress)"));
}

TEST_F(RecordingManagerTest, FailedLoadsKeepThePreviousRecordings)
{
  AnswerRecordings(R"({"Id":"a","Name":"Kept"})");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);

  // Each fault covers one way the list can be unusable: an HTTP error, a body that is not JSON,
  // JSON without Items, and Items that is not an array.
  const std::vector<std::pair<std::string, jellyfin_sim::Fault>> failures = {
      {"status 500", jellyfin_sim::Fault::WithStatus(500, "")},
      {"not JSON", jellyfin_sim::Fault::WithStatus(200, "<html>busy</html>")},
      {"no Items", jellyfin_sim::Fault::WithStatus(200, R"({"TotalRecordCount":0})")},
      {"Items no array", jellyfin_sim::Fault::WithStatus(200, R"({"Items":{"Id":"x"}})")},
  };
  for (const auto& [name, fault] : failures)
  {
    // The log is cleared for each fault, so Contains checks only that fault's load.
    log.Clear();
    setup.live.server.SetFault("/LiveTv/Recordings", fault);
    // A failed load returns an error, yet the list from the last good load stays in place.
    EXPECT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_SERVER_ERROR) << name;
    EXPECT_EQ(Titles(), (std::vector<std::string>{"a:Kept"})) << name;
    EXPECT_TRUE(
        log.Contains("LoadRecordingsInternal - Failed to load recordings, keeping previous data"))
        << name;
  }
}

TEST_F(RecordingManagerTest, PollReportsWhatChanged)
{
  AnswerRecordings(R"({"Id":"a","Name":"Before"})");
  // The first poll reports 3, for recordings and timers; repeating an unchanged answer reports 0.
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  EXPECT_EQ(setup.manager->PollChanges(), 0);

  AnswerRecordings(R"({"Id":"a","Name":"After"})");
  // A changed title alone gives 2.
  EXPECT_EQ(setup.manager->PollChanges(), 2);

  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"t1","Name":"New timer"}]})");
  // A new timer alone gives 1.
  EXPECT_EQ(setup.manager->PollChanges(), 1);

  // The order of the items is no change.
  AnswerRecordings(R"({"Id":"b","Name":"Other"},{"Id":"a","Name":"After"})");
  // Adding b is a change. Listing the same two items in the other order on the next poll is not.
  EXPECT_EQ(setup.manager->PollChanges(), 2);
  AnswerRecordings(R"({"Id":"a","Name":"After"},{"Id":"b","Name":"Other"})");
  EXPECT_EQ(setup.manager->PollChanges(), 0);

  // A failed load is no change either.
  setup.live.Fail("/LiveTv/Recordings");
  // A failed load keeps the previous list, so the poll reports 0.
  EXPECT_EQ(setup.manager->PollChanges(), 0);
}

TEST_F(RecordingManagerTest, AnAnswerSeenBeforeIsNotBuiltAgain)
{
  // A running recording without a programme of its own takes the one of its timer.
  const std::string timers = R"({"Items":[{"Id":"t1","Name":"Live","Status":"InProgress",
      "ProgramId":"p1"}]})";
  setup.live.Answer("/LiveTv/Timers", timers);
  AnswerRecordings(R"({"Id":"a","Name":"Live","Status":"InProgress"},{"Id":"b","Name":"Old"})");
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  // Counts the per-item log lines of the recordings reader and the timers reader. The pair tells
  // whether the answers were parsed and built again.
  auto builds = [this]
  {
    return std::make_pair(log.CountStartingWith("ReadRecordings - /LiveTv/Recordings item"),
                          log.CountStartingWith("ReadTimers - Timer "));
  };
  auto epgOfLive = [this] { return setup.Recordings().at(0).GetEPGEventId(); };
  const auto first = builds();
  // The first poll built two recordings and one timer.
  EXPECT_EQ(first, std::make_pair(size_t{2}, size_t{1}));

  // The same bytes: nothing is built or logged per record, and nothing changed.
  EXPECT_EQ(setup.manager->PollChanges(), 0);
  EXPECT_EQ(builds(), first);
  EXPECT_TRUE(log.Contains("LoadRecordingsInternal - Loaded 2 recordings (1 in-progress)"));

  // Other bytes of the same content are built again, and still no change.
  AnswerRecordings(R"({"Id":"a", "Name":"Live","Status":"InProgress"},{"Id":"b","Name":"Old"})");
  EXPECT_EQ(setup.manager->PollChanges(), 0);
  // The reuse depends on the raw body: one added space forces both items to be built again. The
  // rebuilt records compare equal, so PollChanges still reports no change.
  EXPECT_EQ(builds().first, first.first + 2);

  // The recordings' other inputs count too: the running timer's programme ...
  const unsigned int before = epgOfLive();
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"t1","Name":"Live","Status":"InProgress",
      "ProgramId":"p2"}]})");
  // Changing only the timer's programme gives the running recording a new EPG event id, so both
  // the timers and the recordings count as changed.
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  EXPECT_NE(epgOfLive(), before);

  // ... and the line-up the channel ids are read from.
  const size_t recordingBuilds = builds().first;
  // A fresh line-up load through the shared loader, with throwaway Channels and groups, makes the
  // manager rebuild both records. The line-up itself is unchanged, so nothing is reported.
  nuvrel::Channels channels(setup.live.settings);
  nuvrel::ChannelGroups groups(channels, setup.live.settings);
  channels.Init();
  groups.Init();
  ASSERT_TRUE(setup.loader->LoadChannels(channels, groups));
  EXPECT_EQ(setup.manager->PollChanges(), 0);
  EXPECT_EQ(builds().first, recordingBuilds + 2);
}

// One way a running recording can leave the list. expectedLog is matched after the common prefix
// in the test.
struct EndedCase
{
  std::string name;
  int endInSecs;             // scheduled end, seen from the moment the recording disappears
  std::string userStopped;   // "id", "name" or ""
  bool playing;              // the recording is what plays now
  std::string expectedLog;   // "" when no line is expected
  std::string expectedToast; // "" when no notification is expected
};

class EndedRecordingTest : public testing::TestWithParam<EndedCase>
{
protected:
  void SetUp() override
  {
    setup.Start();
    setup.live.Answer("/LiveTv/Timers", R"({"Items":[]})");
    setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(EndedRecordingTest, ReportsHowARecordingEnded)
{
  const EndedCase& row = GetParam();
  const time_t now = nuvrel::utilities::Clock::NowSeconds();
  // The recording started 30 minutes ago and is due to end endInSecs from now, so the first load
  // sees it running.
  const std::string start = JellyfinChannelLoader::FormatIso8601(now - 1800);
  const std::string end = JellyfinChannelLoader::FormatIso8601(now + row.endInSecs);
  setup.live.Answer("/LiveTv/Recordings",
                    R"({"Items":[{"Id":"rec-late","Name":"Late Show","Status":"InProgress",
                        "StartDate":")" +
                        start + R"(","EndDate":")" + end + R"("}]})");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);

  if (row.playing)
    std::ofstream(setup.live.kodi->ProfilePath("session.json")) << R"({"ItemId":"rec-late"})";
  // A user stop is marked either by the recording's id or by its name; the TimerDeletedByUser row
  // uses the name.
  if (row.userStopped == "id")
    setup.manager->MarkUserStopped("rec-late");
  else if (row.userStopped == "name")
    setup.manager->MarkUserStopped("Late Show");
  // Captures and log are cleared so that only the second load's reports are counted.
  setup.live.kodi->ClearCaptures();
  log.Clear();

  // The same item comes back without its InProgress status, which is what ends it for the manager.
  setup.live.Answer("/LiveTv/Recordings",
                    R"({"Items":[{"Id":"rec-late","Name":"Late Show","RunTimeTicks":10}]})");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);

  const std::string prefix = "ReportEndedRecordings - Recording 'Late Show' ";
  // An ended recording yields at most one report line.
  EXPECT_EQ(log.CountStartingWith(prefix), row.expectedLog.empty() ? 0u : 1u);
  if (!row.expectedLog.empty())
  {
    EXPECT_TRUE(log.Contains(prefix + row.expectedLog));
  }
  const auto toasts = setup.live.kodi->Notifications();
  if (row.expectedToast.empty())
  {
    EXPECT_TRUE(toasts.empty());
  }
  else
  {
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, row.expectedToast);
    EXPECT_EQ(toasts[0].header, "Zelto PVR");
  }
}

// With 630 s left, the recording ends 630 / 60 = 10 whole minutes early and is reported whether it
// was watched or not. With 60 s left it counts as finished and is reported only if it was playing.
// A user stop, by id or by name, is logged without a notification.
INSTANTIATE_TEST_SUITE_P(
    Notices, EndedRecordingTest,
    testing::Values(EndedCase{"StoppedEarly", 630, "", false,
                              "stopped 10 min before its scheduled end",
                              "Recording stopped before its scheduled end: Late Show"},
                    EndedCase{"StoppedEarlyWhileWatched", 630, "", true,
                              "stopped 10 min before its scheduled end",
                              "Recording stopped before its scheduled end: Late Show"},
                    EndedCase{"FinishedWhileWatched", 60, "", true, "finished while being watched",
                              "Recording finished while it was being watched: Late Show"},
                    EndedCase{"FinishedUnwatched", 60, "", false, "", ""},
                    EndedCase{"RecordingDeletedByUser", 630, "id", true,
                              "stopped on user request, not reporting", ""},
                    EndedCase{"TimerDeletedByUser", 630, "name", false,
                              "stopped on user request, not reporting", ""}),
    [](const testing::TestParamInfo<EndedCase>& info) { return info.param.name; });

// call runs one manager operation on a record; method, path and body are what the server must
// receive.
struct RequestCase
{
  std::string name;
  std::function<PVR_ERROR(nuvrel::jellyfin::JellyfinRecordingManager&,
                          const kodi::addon::PVRRecording&)>
      call;
  std::string method, path, body;
};

class RecordingRequestTest : public testing::TestWithParam<RequestCase>
{
protected:
  void SetUp() override { setup.Start(); }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(RecordingRequestTest, SendsTheRequestAndReportsTheAnswer)
{
  const RequestCase& row = GetParam();
  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("rec1");

  setup.live.Answer(row.path, R"({"Played":false,"PlayCount":0})");
  EXPECT_EQ(row.call(*setup.manager, recording), PVR_ERROR_NO_ERROR);
  auto requests = setup.Requests(row.method, row.path);
  ASSERT_EQ(requests.size(), 1u);
  // These write calls send userId in lower case, unlike the UserId of the recordings list query.
  EXPECT_EQ(requests[0].query, "userId=" + setup.live.userId);
  EXPECT_EQ(requests[0].body, row.body);

  // A 403 on the same path must turn into a server error.
  setup.live.Fail(row.path, 403);
  EXPECT_EQ(row.call(*setup.manager, recording), PVR_ERROR_SERVER_ERROR);
}

// A play count of 0 deletes the played mark, and any other count posts it with an empty object. A
// position in seconds is sent as ticks, 90 × 10000000 = 900000000, and a negative position is sent
// as 0.
INSTANTIATE_TEST_SUITE_P(
    Operations, RecordingRequestTest,
    testing::Values(RequestCase{"PlayCountZeroMarksUnwatched",
                                [](auto& manager, const auto& recording)
                                { return manager.SetRecordingPlayCount(recording, 0); },
                                "DELETE", "/UserPlayedItems/rec1", ""},
                    RequestCase{"PlayCountTwoMarksWatched",
                                [](auto& manager, const auto& recording)
                                { return manager.SetRecordingPlayCount(recording, 2); },
                                "POST", "/UserPlayedItems/rec1", "{}"},
                    RequestCase{"NegativePositionStoresZero",
                                [](auto& manager, const auto& recording)
                                { return manager.SetRecordingLastPlayedPosition(recording, -5); },
                                "POST", "/UserItems/rec1/UserData",
                                R"({"PlaybackPositionTicks":0})"},
                    RequestCase{"PositionInTicks",
                                [](auto& manager, const auto& recording)
                                { return manager.SetRecordingLastPlayedPosition(recording, 90); },
                                "POST", "/UserItems/rec1/UserData",
                                R"({"PlaybackPositionTicks":900000000})"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(RecordingManagerTest, ResumePointIsReadFromTheRecordOnly)
{
  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("rec1");
  int position = 42;
  // The manager declines with NOT_IMPLEMENTED and sets the position to -1 without asking the
  // server. The resume point therefore comes only from the lastPlayed value in each record.
  EXPECT_EQ(setup.manager->GetRecordingLastPlayedPosition(recording, position),
            PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(position, -1);
  EXPECT_TRUE(setup.live.server.Journal().empty());
}

// recordingsPathRequests is how often the Live TV delete path must be tried; titlesAfter is the
// record ids listed after the caller's poll.
struct DeleteCase
{
  std::string name;
  int itemsStatus, recordingsStatus; // answers of the two delete paths
  PVR_ERROR expected;
  size_t recordingsPathRequests;
  std::vector<std::string> titlesAfter;
};

class DeleteRecordingTest : public testing::TestWithParam<DeleteCase>
{
protected:
  void SetUp() override
  {
    setup.Start();
    setup.live.Answer("/LiveTv/Timers", R"({"Items":[]})");
    setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(DeleteRecordingTest, TriesBothPathsAndLeavesThePollToTheCaller)
{
  const DeleteCase& row = GetParam();
  setup.live.Answer("/LiveTv/Recordings", R"({"Items":[{"Id":"a","Name":"Old"},{"Id":"b"}]})");
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  // What the server lists once the delete went through.
  setup.live.Answer("/LiveTv/Recordings", R"({"Items":[{"Id":"b"}]})");
  // The library path answers with the row's status, and a 401 carries a JSON string body.
  setup.live.server.SetFault(
      "/Items/a", jellyfin_sim::Fault::WithStatus(
                      row.itemsStatus, row.itemsStatus == 401 ? "\"Unauthorized access\"" : ""));
  setup.live.server.SetFault("/LiveTv/Recordings/a",
                             jellyfin_sim::Fault::WithStatus(row.recordingsStatus, ""));
  // The journal is cleared here so the counts below see only the delete's requests.
  setup.live.server.ClearJournal();

  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("a");
  EXPECT_EQ(setup.manager->DeleteRecording(recording), row.expected);

  // In every row the library delete is tried exactly once, before any fallback.
  EXPECT_EQ(setup.Requests("DELETE", "/Items/a").size(), 1u);
  EXPECT_EQ(setup.Requests("DELETE", "/LiveTv/Recordings/a").size(), row.recordingsPathRequests);
  // The poll is the instance's, off Kodi's thread: Kodi's call waits for the delete alone.
  EXPECT_TRUE(setup.Requests("GET", "/LiveTv/").empty());
  // Only a successful delete is followed by a poll, which drops a. After a failure the list still
  // holds both records.
  if (row.expected == PVR_ERROR_NO_ERROR)
    setup.manager->PollChanges();
  std::vector<std::string> titles;
  for (const auto& listed : setup.Recordings())
    titles.push_back(listed.GetRecordingId());
  EXPECT_EQ(titles, row.titlesAfter);
  EXPECT_TRUE(log.Contains("DeleteRecording - Deleting recording a"));
}

// A 204 from the library path ends the call. A 401 falls back to the Live TV path. When both paths
// refuse, the call fails and nothing is removed.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteRecordingTest,
    testing::Values(
        DeleteCase{"LibraryDelete", 204, 204, PVR_ERROR_NO_ERROR, 0, {"b"}},
        DeleteCase{"NoDeleteRightsFallsBackToLiveTv", 401, 204, PVR_ERROR_NO_ERROR, 1, {"b"}},
        DeleteCase{"BothRefusedChangesNothing", 401, 404, PVR_ERROR_SERVER_ERROR, 1, {"a", "b"}}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return info.param.name; });

// settings go to Start before the manager is built; entries are the expected start and end of each
// break in milliseconds.
struct EdlCase
{
  std::string name;
  std::map<std::string, std::string> settings;
  bool inProgress;
  size_t segmentRequests;
  std::vector<std::pair<int64_t, int64_t>> entries;
};

class RecordingEdlTest : public testing::TestWithParam<EdlCase>
{
protected:
  void SetUp() override
  {
    // SetUp reads the row because the settings must be in place when Start builds the manager.
    setup.Start(GetParam().settings);
    setup.live.Answer("/LiveTv/Timers", R"({"Items":[]})");
    setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(RecordingEdlTest, CommercialBreaksFromMediaSegments)
{
  const EdlCase& row = GetParam();
  setup.live.Answer("/LiveTv/Recordings", std::string(R"({"Items":[{"Id":"rec1","Name":"Film")") +
                                              (row.inProgress ? R"(,"Status":"InProgress")" : "") +
                                              "}]}");
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  // Six items: two usable commercial breaks, an intro, a zero-length break, a bare number, and a
  // break with an unreadable start.
  setup.live.Answer("/MediaSegments/rec1", R"({"Items":[
      {"Type":"Commercial","StartTicks":6000000000,"EndTicks":9000000000},
      {"Type":"Intro","StartTicks":0,"EndTicks":300000000},
      {"Type":"Commercial","StartTicks":12000000000,"EndTicks":12000000000},
      7,
      {"Type":"Commercial","StartTicks":"soon","EndTicks":13000000000},
      {"Type":"Commercial","StartTicks":15000000000,"EndTicks":15500000000}],
      "TotalRecordCount":6,"StartIndex":0})");
  // The journal is cleared so that the count below sees only requests made by the EDL call.
  setup.live.server.ClearJournal();

  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("rec1");
  std::vector<kodi::addon::PVREDLEntry> entries;
  EXPECT_EQ(setup.manager->GetRecordingEdl(recording, entries), PVR_ERROR_NO_ERROR);

  const auto requests = setup.Requests("GET", "/MediaSegments/rec1");
  ASSERT_EQ(requests.size(), row.segmentRequests);
  if (!requests.empty())
  {
    // Only commercial segments are asked for.
    EXPECT_EQ(requests[0].query, "includeSegmentTypes=Commercial");
  }
  // Ticks become milliseconds by dividing by 10000, so 6000000000 becomes 600000 and 15500000000
  // becomes 1550000. The intro and the zero-length break yield no entry.
  ASSERT_EQ(entries.size(), row.entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
  {
    EXPECT_EQ(entries[i].GetStart(), row.entries[i].first);
    EXPECT_EQ(entries[i].GetEnd(), row.entries[i].second);
    EXPECT_EQ(entries[i].GetType(), PVR_EDL_TYPE_COMBREAK);
  }
  if (row.segmentRequests == 1)
  {
    // Exactly one malformed-segment line is logged, and the summary counts the two breaks that
    // were kept.
    EXPECT_EQ(log.CountStartingWith(
                  "GetRecordingEdlInternal - skipping a malformed segment of recording rec1: "),
              1u);
    EXPECT_TRUE(log.Contains("GetRecordingEdlInternal - 2 commercial breaks for recording rec1"));
  }
  // The still-being-written line appears in the in-progress row and in no other.
  EXPECT_EQ(log.Contains("GetRecordingEdlInternal - recording rec1 is still being written: the "
                         "service script skips its breaks"),
            row.inProgress);
}

// Breaks are requested only when segments are enabled, skipCommercialMode is 1 and the recording
// has finished. The default mode requests nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, RecordingEdlTest,
    testing::Values(
        EdlCase{"SkipModeOne",
                {{"mediaSegmentsEnabled", "true"}, {"skipCommercialMode", "1"}},
                false,
                1,
                {{600000, 900000}, {1500000, 1550000}}},
        EdlCase{"DefaultSkipModeAsksNothing", {{"mediaSegmentsEnabled", "true"}}, false, 0, {}},
        EdlCase{"SegmentsOff",
                {{"mediaSegmentsEnabled", "false"}, {"skipCommercialMode", "1"}},
                false,
                0,
                {}},
        EdlCase{"InProgressRecording",
                {{"mediaSegmentsEnabled", "true"}, {"skipCommercialMode", "1"}},
                true,
                0,
                {}}),
    [](const testing::TestParamInfo<EdlCase>& info) { return info.param.name; });

TEST_F(RecordingManagerTest, EpgTagLookupNeedsProgrammeAndChannel)
{
  AnswerRecordings(R"({"Id":"rec1","ProgramId":"prog-film","ChannelId":")" + setup.alphaId +
                   R"("})");
  ASSERT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  const unsigned int film =
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid("prog-film"));

  // A lookup matches only when both the programme uid and the channel uid match. Beta or film + 1
  // find nothing, and the id lookup then gives an empty string.
  EXPECT_TRUE(setup.manager->HasRecordingForEpgTag(film, setup.alphaUid));
  EXPECT_EQ(setup.manager->GetRecordingIdForEpgTag(film, setup.alphaUid), "rec1");
  EXPECT_FALSE(setup.manager->HasRecordingForEpgTag(film, setup.betaUid));
  EXPECT_FALSE(setup.manager->HasRecordingForEpgTag(film + 1, setup.alphaUid));
  EXPECT_EQ(setup.manager->GetRecordingIdForEpgTag(film, setup.betaUid), "");
}

TEST_F(RecordingManagerTest, NoClientMeansServerErrorWithoutRequests)
{
  // Without a client every call fails at once: the PVR calls return a server error, opening
  // returns false, and read, seek and length return -1. The journal stays empty.
  setup.manager->SetClient(nullptr);
  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("rec1");
  EXPECT_EQ(setup.manager->LoadRecordings(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(setup.manager->DeleteRecording(recording), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(setup.manager->SetRecordingPlayCount(recording, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(setup.manager->SetRecordingLastPlayedPosition(recording, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_FALSE(setup.manager->OpenRecordedStream(recording));
  EXPECT_EQ(setup.manager->ReadRecordedStream(nullptr, 0), -1);
  EXPECT_EQ(setup.manager->SeekRecordedStream(0, SEEK_SET), -1);
  EXPECT_EQ(setup.manager->LengthRecordedStream(), -1);
  EXPECT_TRUE(setup.live.server.Journal().empty());
}

} // namespace
