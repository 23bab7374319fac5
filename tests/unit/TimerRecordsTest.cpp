#include "PvrResultCollector.h"
#include "RecordingTestSetup.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using nuvrel::jellyfin::JellyfinChannelLoader;

namespace
{

std::string Replace(std::string text, const std::string& key, const std::string& value)
{
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

unsigned int Hash(const std::string& id)
{
  return static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(id));
}

// The fields a timer table checks; -2 marks a field the row does not check.
struct TimerExpectation
{
  unsigned int type = 0;
  int state = -2;
  unsigned int parent = 0;
  int channel = -2; // -3: Alpha's uid
  time_t start = -2, end = -2;
  int marginStart = -2, marginEnd = -2;
  unsigned int epgUid = 0;
  unsigned int weekdays = 0;
  int preventDuplicates = -2;
  std::string title = "-", summary = "-";
};

struct TimerCase
{
  std::string name;
  bool series; // the item comes from /LiveTv/SeriesTimers
  std::string item;
  TimerExpectation expected;
};

class TimerTableTest : public testing::TestWithParam<TimerCase>
{
protected:
  void SetUp() override { setup.Start(); }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(TimerTableTest, BuildsTheHostTimer)
{
  const TimerCase& row = GetParam();
  const std::string items = "{\"Items\":[" + Replace(row.item, "{alpha}", setup.alphaId) + "]}";
  setup.live.Answer(row.series ? "/LiveTv/SeriesTimers" : "/LiveTv/Timers", items);
  setup.live.Answer(row.series ? "/LiveTv/Timers" : "/LiveTv/SeriesTimers", R"({"Items":[]})");
  ASSERT_EQ(setup.manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(setup.manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);

  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(setup.manager->GetTimersAmount(), 1);
  const auto& timer = timers[0];
  const TimerExpectation& e = row.expected;
  EXPECT_EQ(timer.GetClientIndex(), Hash(row.series ? "s1" : "t1"));
  EXPECT_EQ(timer.GetTimerType(), e.type);
  EXPECT_EQ(timer.GetParentClientIndex(), e.parent);
  EXPECT_EQ(timer.GetEPGUid(), e.epgUid);
  EXPECT_EQ(timer.GetWeekdays(), e.weekdays);
  EXPECT_EQ(timer.GetPriority(), -1);
  EXPECT_EQ(timer.GetLifetime(), -1);
  if (e.state != -2)
  {
    EXPECT_EQ(timer.GetState(), e.state);
  }
  if (e.channel != -2)
  {
    EXPECT_EQ(timer.GetClientChannelUid(), e.channel == -3 ? setup.alphaUid : e.channel);
  }
  if (e.start != -2)
  {
    EXPECT_EQ(timer.GetStartTime(), e.start);
  }
  if (e.end != -2)
  {
    EXPECT_EQ(timer.GetEndTime(), e.end);
  }
  if (e.marginStart != -2)
  {
    EXPECT_EQ(static_cast<int>(timer.GetMarginStart()), e.marginStart);
  }
  if (e.marginEnd != -2)
  {
    EXPECT_EQ(static_cast<int>(timer.GetMarginEnd()), e.marginEnd);
  }
  if (e.preventDuplicates != -2)
  {
    EXPECT_EQ(static_cast<int>(timer.GetPreventDuplicateEpisodes()), e.preventDuplicates);
  }
  if (e.title != "-")
  {
    EXPECT_EQ(timer.GetTitle(), e.title);
  }
  if (e.summary != "-")
  {
    EXPECT_EQ(timer.GetSummary(), e.summary);
  }
}

TimerExpectation Expect(std::function<void(TimerExpectation&)> fill)
{
  TimerExpectation expectation;
  fill(expectation);
  return expectation;
}

INSTANTIATE_TEST_SUITE_P(
    Items, TimerTableTest,
    testing::Values(
        TimerCase{"GuideTimer", false,
                  R"({"Id":"t1","Name":"Film","Overview":"Two hours","ChannelId":"{alpha}",
                      "ChannelName":"Alpha","StartDate":"2024-05-01T20:00:00.0000000Z",
                      "EndDate":"2024-05-01T22:00:00Z","PrePaddingSeconds":90,
                      "PostPaddingSeconds":300,"Status":"New","ProgramId":"p1"})",
                  Expect(
                      [](TimerExpectation& e)
                      {
                        e.type = 1, e.state = 1, e.channel = -3, e.start = 1714593600;
                        e.end = 1714600800, e.marginStart = 1, e.marginEnd = 5;
                        e.epgUid = Hash("p1"), e.title = "Film", e.summary = "Two hours";
                      })},
        TimerCase{"SeriesEpisodeWhateverIsManualSays", false,
                  R"({"Id":"t1","SeriesTimerId":"abc","IsManual":true,"Status":"Cancelled"})",
                  Expect([](TimerExpectation& e)
                         { e.type = 2, e.parent = Hash("abc"), e.state = 5, e.channel = -1; })},
        TimerCase{"ManualTimer", false, R"({"Id":"t1","IsManual":true,"Status":"Canceled"})",
                  Expect([](TimerExpectation& e) { e.type = 4, e.state = 5; })},
        TimerCase{"NoStatusIsScheduled", false, R"({"Id":"t1"})",
                  Expect(
                      [](TimerExpectation& e)
                      {
                        e.type = 1, e.state = 1, e.channel = -1, e.title = "", e.summary = "";
                        e.start = 0, e.end = 0, e.marginStart = 0, e.marginEnd = 0;
                      })},
        TimerCase{"UnknownStatusIsNew", false, R"({"Id":"t1","Status":"Paused"})",
                  Expect([](TimerExpectation& e) { e.type = 1, e.state = 0; })},
        TimerCase{
            "PaddingAsTextIsZero", false,
            R"({"Id":"t1","PrePaddingSeconds":"90","PostPaddingSeconds":59})",
            Expect([](TimerExpectation& e) { e.type = 1, e.marginStart = 0, e.marginEnd = 0; })},
        TimerCase{"UnreadableDatesAreZero", false, R"({"Id":"t1","StartDate":"soon","EndDate":""})",
                  Expect([](TimerExpectation& e) { e.type = 1, e.start = 0, e.end = 0; })},
        TimerCase{"SeriesRuleOnTwoDays", true,
                  R"({"Id":"s1","Name":"Quiz","ChannelId":"{alpha}","ChannelName":"Alpha",
                      "Days":["Monday","Sunday"],"RecordNewOnly":true,"PrePaddingSeconds":120,
                      "PostPaddingSeconds":600,"StartDate":"2024-05-01T20:00:00Z",
                      "ProgramId":"p1","Overview":"not shown"})",
                  Expect(
                      [](TimerExpectation& e)
                      {
                        e.type = 3, e.state = 1, e.channel = -3, e.weekdays = 0x41;
                        e.preventDuplicates = 1, e.marginStart = 2, e.marginEnd = 10;
                        e.title = "Quiz", e.summary = "", e.start = 0, e.end = 0;
                      })},
        TimerCase{
            "SeriesRuleWithoutDays", true, R"({"Id":"s1","Days":[],"ChannelId":""})",
            Expect([](TimerExpectation& e)
                   { e.type = 3, e.weekdays = 0x7F, e.channel = -1, e.preventDuplicates = 0; })},
        TimerCase{
            "SeriesRuleWithLowerCaseDays", true,
            R"({"Id":"s1","Days":["monday","Funday"],"RecordNewOnly":"yes"})",
            Expect([](TimerExpectation& e)
                   { e.type = 3, e.weekdays = 0x7F, e.channel = -1, e.preventDuplicates = 0; })},
        TimerCase{"SeriesRuleWithDaysNoArray", true, R"({"Id":"s1","Days":"Monday"})",
                  Expect([](TimerExpectation& e) { e.type = 3, e.weekdays = 0x7F; })}),
    [](const testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

TEST(TimerStateTable, ServerStatusToHostState)
{
  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
  setup.Start();
  const std::vector<std::pair<std::string, int>> states = {{"New", 1},
                                                           {"Scheduled", 1},
                                                           {"InProgress", 2},
                                                           {"Completed", 3},
                                                           {"Cancelled", 5},
                                                           {"Canceled", 5},
                                                           {"ConflictedOk", 6},
                                                           {"ConflictedNotOk", 7},
                                                           {"Error", 8},
                                                           {"inprogress", 0},
                                                           {"", 0}};
  std::string items;
  for (size_t i = 0; i < states.size(); ++i)
    items += std::string(i ? "," : "") + R"({"Id":"t)" + std::to_string(i) + R"(","Status":")" +
             states[i].first + "\"}";
  setup.live.Answer("/LiveTv/Timers", "{\"Items\":[" + items + "]}");
  ASSERT_EQ(setup.manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), states.size());
  for (size_t i = 0; i < states.size(); ++i)
    EXPECT_EQ(timers[i].GetState(), states[i].second) << states[i].first;
}

class TimerRecordsTest : public testing::Test
{
protected:
  void SetUp() override { setup.Start(); }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_F(TimerRecordsTest, TimerTypesInKodisOrder)
{
  std::vector<kodi::addon::PVRTimerType> types;
  ASSERT_EQ(setup.manager->GetTimerTypes(types), PVR_ERROR_NO_ERROR);
  const std::vector<std::tuple<unsigned int, uint64_t, std::string>> expected = {
      {4, 0x30020061, "Manual recording (channel and time)"},
      {1, 0x30220060, "One-time recording from the guide"},
      {2, 0x0402006C, "Recording scheduled by a series rule"},
      {3, 0x01800C22, "Series recording rule"}};
  ASSERT_EQ(types.size(), expected.size());
  for (size_t i = 0; i < types.size(); ++i)
  {
    EXPECT_EQ(types[i].GetId(), std::get<0>(expected[i]));
    EXPECT_EQ(types[i].GetAttributes(), std::get<1>(expected[i]));
    EXPECT_EQ(types[i].GetDescription(), std::get<2>(expected[i]));
  }
  EXPECT_TRUE(log.Contains("GetTimerTypes - Registered 4 timer types"));
}

TEST_F(TimerRecordsTest, RunningTimerShowsRecordingOnlyWhileItsRecordingIsListed)
{
  setup.live.Answer("/LiveTv/Timers", Replace(R"({"Items":[
      {"Id":"t1","Name":"News","Status":"InProgress","ProgramId":"p-news","ChannelId":"{alpha}",
       "ChannelName":"Alpha"},
      {"Id":"t2","Name":"Sport","Status":"InProgress","ProgramId":"p-sport","ChannelId":"{alpha}",
       "ChannelName":"Alpha"}]})",
                                              "{alpha}", setup.alphaId));
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  // News is listed through its timer's cross-reference; Sport's recording is on another channel.
  setup.live.Answer("/LiveTv/Recordings", Replace(R"({"Items":[
      {"Id":"r1","Name":"News","Status":"InProgress"},
      {"Id":"r2","Name":"Sport","ProgramId":"p-sport","ChannelId":"{beta}"}]})",
                                                  "{beta}", setup.betaId));
  EXPECT_EQ(setup.manager->PollChanges(), 3);

  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].GetState(), PVR_TIMER_STATE_RECORDING);
  EXPECT_EQ(timers[1].GetState(), PVR_TIMER_STATE_SCHEDULED);
}

TEST_F(TimerRecordsTest, FailedLoadsKeepThePreviousTimers)
{
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"t1","Name":"Kept"}]})");
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[{"Id":"s1","Name":"Rule"}]})");
  ASSERT_EQ(setup.manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(setup.manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);

  setup.live.Fail("/LiveTv/Timers");
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":"none"})");
  EXPECT_EQ(setup.manager->LoadTimers(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(setup.manager->LoadSeriesTimers(), PVR_ERROR_SERVER_ERROR);

  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].GetTitle(), "Kept");
  EXPECT_EQ(timers[1].GetTitle(), "Rule");
  EXPECT_TRUE(log.Contains("LoadTimersInternal - Failed to load timers, keeping previous data"));
  EXPECT_TRUE(log.Contains(
      "LoadSeriesTimersInternal - Failed to load series timers, keeping previous data"));
}

TEST_F(TimerRecordsTest, MalformedTimersAreSkipped)
{
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Name":"No id"},{"Id":"t1","Name":["x"]},
      "text",{"Id":"t2","Name":"Good","StartDate":{"when":"now"}},{"Id":"t3","Name":"Fine"}]})");
  ASSERT_EQ(setup.manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].GetTitle(), "Fine");
  EXPECT_EQ(log.CountStartingWith("ReadTimers - Skipping a timer item without an Id"), 2u);
  EXPECT_EQ(log.CountStartingWith("ReadTimers - Skipping a malformed timer item: "), 2u);
  EXPECT_TRUE(log.Contains("LoadTimersInternal - Loaded 1 timers"));
}

// --- client indexes of timers whose ids hash alike ---

// Server ids that hash alike: 'a' * 33 + 'B' == 'b' * 33 + '!' == '`' * 33 + 'c'.
const unsigned int Clash = Hash("aB");

struct IndexCase
{
  std::string name;
  std::vector<std::string> ids;        // the answer's timers, in order
  std::map<int, std::string> previous; // the last listing
  std::vector<unsigned int> expected;  // client index of each listed timer
};

class TimerIndexTest : public testing::TestWithParam<IndexCase>
{
protected:
  void SetUp() override { setup.Start(); }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
};

TEST_P(TimerIndexTest, EachTimerListsUnderAnIndexOfItsOwn)
{
  const IndexCase& row = GetParam();
  ASSERT_EQ(Hash("b!"), Clash);
  ASSERT_EQ(Hash("`c"), Clash);
  Json::Value items(Json::arrayValue);
  for (const auto& id : row.ids)
  {
    Json::Value item;
    item["Id"] = id;
    items.append(item);
  }
  for (bool series : {false, true})
  {
    const auto listing = series ? setup.manager->ReadSeriesTimers(items, "", row.previous)
                                : setup.manager->ReadTimers(items, "", row.previous);
    ASSERT_EQ(listing.timers.size(), row.ids.size());
    std::vector<unsigned int> indexes;
    for (size_t i = 0; i < listing.timers.size(); ++i)
    {
      indexes.push_back(listing.timers[i].GetClientIndex());
      // Deleting the timer of an index deletes that timer on the server.
      EXPECT_EQ(listing.ids.at(static_cast<int>(indexes.back())), row.ids[i]) << i;
    }
    EXPECT_EQ(indexes, row.expected) << (series ? "series rules" : "timers");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, TimerIndexTest,
    testing::Values(IndexCase{"NoClashKeepsTheHash", {"zz", "aB"}, {}, {Hash("zz"), Clash}},
                    IndexCase{"LaterOnesTakeTheNextFreeValue",
                              {"aB", "b!", "zz", "`c"},
                              {},
                              {Clash, Clash + 1, Hash("zz"), Clash + 2}},
                    IndexCase{"ATakenNextValueIsSkipped",
                              {"aB", "x", "b!"},
                              {{static_cast<int>(Clash + 1), "x"}},
                              {Clash, Clash + 1, Clash + 2}},
                    IndexCase{"ListedBeforeKeepsItsIndex",
                              {"aB", "b!"},
                              {{static_cast<int>(Clash), "b!"}},
                              {Clash + 1, Clash}},
                    IndexCase{"AMovedTimerKeepsItsValueWhileItExists",
                              {"`c", "b!"},
                              {{static_cast<int>(Clash + 1), "b!"}},
                              {Clash, Clash + 1}},
                    IndexCase{"TheSameIdTwiceIsOneTimer", {"aB", "aB"}, {}, {Clash, Clash}}),
    [](const testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

TEST_F(TimerRecordsTest, ClashingTimersListAndDeleteApart)
{
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"aB","Name":"Film","SeriesTimerId":"`c"},
      {"Id":"b!","Name":"Quiz","SeriesTimerId":"b!"}]})");
  setup.live.Answer("/LiveTv/SeriesTimers",
                    R"({"Items":[{"Id":"b!","Name":"Quiz rule"},{"Id":"`c","Name":"Film rule"}]})");
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 4u);
  EXPECT_EQ(timers[0].GetClientIndex(), Clash);
  EXPECT_EQ(timers[1].GetClientIndex(), Clash + 1);
  EXPECT_TRUE(log.Contains("AssignClientIndexes - Timer b!: index " + std::to_string(Clash) +
                           " is taken, listed as " + std::to_string(Clash + 1)));
  // Kodi keeps timers and rules in one list: the rules take values no timer holds. The episodes
  // point at their own rule.
  EXPECT_EQ(timers[2].GetClientIndex(), Clash + 2);
  EXPECT_EQ(timers[3].GetClientIndex(), Clash + 3);
  EXPECT_EQ(timers[0].GetParentClientIndex(), Clash + 3);
  EXPECT_EQ(timers[1].GetParentClientIndex(), Clash + 2);

  setup.live.server.SetFault("/LiveTv/Timers/*", jellyfin_sim::Fault::WithStatus(204));
  setup.live.server.ClearJournal();
  ASSERT_EQ(setup.manager->DeleteTimer(timers[1], false), PVR_ERROR_NO_ERROR);
  const auto journal = setup.live.server.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].method + " " + journal[0].path, "DELETE /LiveTv/Timers/b!");
}

// --- creating timers ---

const char* const ProgrammeDefaults =
    R"({"ServiceName":"Emby","ProgramId":"PROG","ChannelId":"CHAN","Name":"Film",)"
    R"("Days":["Sunday"],"RecordNewOnly":true,"PrePaddingSeconds":0,"KeepUntil":"UntilDeleted"})";

struct AddCase
{
  std::string name;
  std::function<void(kodi::addon::PVRTimer&)> timer;
  PVR_ERROR expected;
  std::vector<std::string> requests; // "METHOD path?query", in order
  std::string body;                  // of the POST; "" when none is expected
};

class AddTimerTest : public testing::TestWithParam<AddCase>
{
protected:
  void SetUp() override
  {
    setup.Start();
    // A guide entry on Alpha that the loader knows, and one it does not.
    jellyfin_sim::Program known;
    known.id = "0000000000000000000000000000a001";
    known.channelId = setup.alphaId;
    known.name = "Known";
    known.start = 1714593600;
    known.end = 1714597200;
    setup.live.server.SetPrograms({known});
    kodi::addon::PVREPGTagsResultSet results(&collector.instance, nullptr);
    ASSERT_EQ(setup.loader->LoadEpg(setup.alphaUid, known.start - 3600, known.end, results),
              PVR_ERROR_NO_ERROR);
    setup.live.Answer("/LiveTv/Timers/Defaults", ProgrammeDefaults);
    setup.live.Answer("/LiveTv/Programs",
                      R"({"Items":[{"Id":"0000000000000000000000000000b002"}]})");
    setup.live.server.SetFault("/LiveTv/Timers", jellyfin_sim::Fault::WithStatus(204));
    setup.live.server.SetFault("/LiveTv/SeriesTimers", jellyfin_sim::Fault::WithStatus(204));
    setup.live.server.ClearJournal();
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
  zelto::test::PvrResultCollector collector;
};

TEST_P(AddTimerTest, SendsTheServerDefaultsAmended)
{
  const AddCase& row = GetParam();
  kodi::addon::PVRTimer timer;
  timer.SetClientChannelUid(setup.alphaUid);
  row.timer(timer);
  EXPECT_EQ(setup.manager->AddTimer(timer), row.expected);

  std::vector<std::string> requests;
  std::string body;
  for (const auto& entry : setup.live.server.Journal())
  {
    requests.push_back(entry.method + " " + entry.path +
                       (entry.query.empty() ? "" : "?" + entry.query));
    if (entry.method == "POST")
      body = entry.body;
  }
  std::vector<std::string> expectedRequests;
  for (const auto& request : row.requests)
    expectedRequests.push_back(Replace(request, "{alpha}", setup.alphaId));
  EXPECT_EQ(requests, expectedRequests);
  EXPECT_EQ(body, Replace(row.body, "{alpha}", setup.alphaId));
}

// Today's date (UTC) at a time of day, as the server gets it.
std::string TodayAt(const std::string& time)
{
  const time_t now = nuvrel::utilities::Clock::NowSeconds();
  return JellyfinChannelLoader::FormatIso8601(now).substr(0, 11) + time + "Z";
}

INSTANTIATE_TEST_SUITE_P(
    Types, AddTimerTest,
    testing::Values(
        AddCase{"GuideEntry",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(1);
                  t.SetEPGUid(Hash("0000000000000000000000000000a001"));
                  t.SetMarginStart(2);
                  t.SetMarginEnd(10);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Timers/Defaults?programId=0000000000000000000000000000a001",
                 "POST /LiveTv/Timers"},
                R"({"ChannelId":"CHAN","Days":["Sunday"],"IsPostPaddingRequired":true,)"
                R"("IsPrePaddingRequired":true,"KeepUntil":"UntilDeleted","Name":"Film",)"
                R"("PostPaddingSeconds":600,"PrePaddingSeconds":120,"ProgramId":"PROG",)"
                R"("RecordNewOnly":true,"ServiceName":"Emby"})"},
        AddCase{"GuideEntryFoundByChannelAndTime",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(1);
                  t.SetEPGUid(12345);
                  t.SetStartTime(1714600800);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Programs?ChannelIds={alpha}&MinStartDate=2024-05-01T22%3a00%3a00Z"
                 "&MaxStartDate=2024-05-01T22%3a01%3a00Z&Limit=1",
                 "GET /LiveTv/Timers/Defaults?programId=0000000000000000000000000000b002",
                 "POST /LiveTv/Timers"},
                R"({"ChannelId":"CHAN","Days":["Sunday"],"IsPostPaddingRequired":false,)"
                R"("IsPrePaddingRequired":false,"KeepUntil":"UntilDeleted","Name":"Film",)"
                R"("PostPaddingSeconds":0,"PrePaddingSeconds":0,"ProgramId":"PROG",)"
                R"("RecordNewOnly":true,"ServiceName":"Emby"})"},
        AddCase{"GuideEntryUnknownWithoutStart",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(1);
                  t.SetEPGUid(12345);
                },
                PVR_ERROR_INVALID_PARAMETERS,
                {},
                ""},
        AddCase{"SeriesRuleOnAnyChannel",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(3);
                  t.SetEPGUid(Hash("0000000000000000000000000000a001"));
                  t.SetClientChannelUid(-1);
                  t.SetWeekdays(0x11);
                  t.SetMarginEnd(1);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Timers/Defaults?programId=0000000000000000000000000000a001",
                 "POST /LiveTv/SeriesTimers"},
                R"({"ChannelId":"CHAN","Days":["Monday","Friday"],"IsPostPaddingRequired":true,)"
                R"("IsPrePaddingRequired":false,"KeepUntil":"UntilDeleted","Name":"Film",)"
                R"("PostPaddingSeconds":60,"PrePaddingSeconds":0,"ProgramId":"PROG",)"
                R"("RecordAnyChannel":true,"RecordAnyTime":true,"RecordNewOnly":false,)"
                R"("ServiceName":"Emby"})"},
        AddCase{"SeriesRuleKeepsTheServersDays",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(3);
                  t.SetEPGUid(Hash("0000000000000000000000000000a001"));
                  t.SetPreventDuplicateEpisodes(1);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Timers/Defaults?programId=0000000000000000000000000000a001",
                 "POST /LiveTv/SeriesTimers"},
                R"({"ChannelId":"CHAN","Days":["Sunday"],"IsPostPaddingRequired":false,)"
                R"("IsPrePaddingRequired":false,"KeepUntil":"UntilDeleted","Name":"Film",)"
                R"("PostPaddingSeconds":0,"PrePaddingSeconds":0,"ProgramId":"PROG",)"
                R"("RecordAnyChannel":false,"RecordAnyTime":true,"RecordNewOnly":true,)"
                R"("ServiceName":"Emby"})"},
        AddCase{"SeriesRuleUnknownProgramme",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(3);
                  t.SetEPGUid(999);
                },
                PVR_ERROR_INVALID_PARAMETERS,
                {},
                ""},
        AddCase{"ManualByTimeOfDay",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(4);
                  t.SetTitle("Match");
                  t.SetStartTime(3600);
                  t.SetEndTime(7200);
                  t.SetMarginStart(5);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Timers/Defaults", "POST /LiveTv/Timers"},
                R"({"ChannelId":"{alpha}","Days":["Sunday"],"EndDate":")" + TodayAt("02:00:00") +
                    R"(","IsPostPaddingRequired":false,"IsPrePaddingRequired":true,)"
                    R"("KeepUntil":"UntilDeleted","Name":"Match","PostPaddingSeconds":0,)"
                    R"("PrePaddingSeconds":300,"ProgramId":"PROG","RecordNewOnly":true,)"
                    R"("ServiceName":"Emby","StartDate":")" +
                    TodayAt("01:00:00") + R"("})"},
        AddCase{"ManualWithFullTimes",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(4);
                  t.SetTitle("Late");
                  t.SetStartTime(1714600800);
                  t.SetEndTime(1714604400);
                },
                PVR_ERROR_NO_ERROR,
                {"GET /LiveTv/Timers/Defaults", "POST /LiveTv/Timers"},
                R"({"ChannelId":"{alpha}","Days":["Sunday"],"EndDate":"2024-05-01T23:00:00Z",)"
                R"("IsPostPaddingRequired":false,"IsPrePaddingRequired":false,)"
                R"("KeepUntil":"UntilDeleted","Name":"Late","PostPaddingSeconds":0,)"
                R"("PrePaddingSeconds":0,"ProgramId":"PROG","RecordNewOnly":true,)"
                R"("ServiceName":"Emby","StartDate":"2024-05-01T22:00:00Z"})"},
        AddCase{"ManualOnUnknownChannel",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(4);
                  t.SetClientChannelUid(4242);
                },
                PVR_ERROR_INVALID_PARAMETERS,
                {},
                ""},
        AddCase{"SeriesEpisodeCannotBeCreated",
                [](kodi::addon::PVRTimer& t)
                {
                  t.SetTimerType(2);
                  t.SetEPGUid(Hash("0000000000000000000000000000a001"));
                },
                PVR_ERROR_INVALID_PARAMETERS,
                {},
                ""}),
    [](const testing::TestParamInfo<AddCase>& info) { return info.param.name; });

TEST_F(TimerRecordsTest, ManualTimerWithoutEndRecordsTwoHours)
{
  setup.live.Answer("/LiveTv/Timers/Defaults", R"({"ServiceName":"Emby"})");
  setup.live.server.SetFault("/LiveTv/Timers", jellyfin_sim::Fault::WithStatus(204));
  kodi::addon::PVRTimer timer;
  timer.SetTimerType(4);
  timer.SetClientChannelUid(setup.alphaUid);
  const time_t before = nuvrel::utilities::Clock::NowSeconds();
  ASSERT_EQ(setup.manager->AddTimer(timer), PVR_ERROR_NO_ERROR);
  const time_t after = nuvrel::utilities::Clock::NowSeconds();

  const auto posts = setup.Requests("POST", "/LiveTv/Timers");
  ASSERT_EQ(posts.size(), 1u);
  Json::Value body;
  std::istringstream stream(posts[0].body);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &body, nullptr));
  const time_t start = JellyfinChannelLoader::ParseIso8601(body["StartDate"].asString());
  const time_t end = JellyfinChannelLoader::ParseIso8601(body["EndDate"].asString());
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_GE(end, before + 7200);
  EXPECT_LE(end, after + 7200);
  EXPECT_EQ(body["Name"].asString(), kodi::addon::GetLocalizedString(19056, ""));
}

TEST_F(TimerRecordsTest, RefusedCreationIsAServerError)
{
  kodi::addon::PVRTimer timer;
  timer.SetTimerType(4);
  timer.SetClientChannelUid(setup.alphaUid);
  timer.SetTitle("Refused");

  setup.live.Fail("/LiveTv/Timers/Defaults");
  EXPECT_EQ(setup.manager->AddTimer(timer), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(log.Contains("AddTimerInternal - Failed to get timer defaults"));

  setup.live.Answer("/LiveTv/Timers/Defaults", R"({"ServiceName":"Emby"})");
  setup.live.server.SetFault("/LiveTv/Timers",
                             jellyfin_sim::Fault::WithStatus(400, "Error processing request."));
  EXPECT_EQ(setup.manager->AddTimer(timer), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(log.Contains("AddTimerInternal - Server rejected manual timer creation on channel " +
                           setup.alphaId));
}

// --- deleting and editing ---

TEST_F(TimerRecordsTest, DeletesTimersAndSeriesRulesByTheirServerId)
{
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"aaa1","Name":"One"}]})");
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[{"Id":"bbb2","Name":"Rule"}]})");
  ASSERT_EQ(setup.manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(setup.manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 2u);
  setup.live.server.SetFault("/LiveTv/Timers/*", jellyfin_sim::Fault::WithStatus(204));
  setup.live.server.SetFault("/LiveTv/SeriesTimers/*", jellyfin_sim::Fault::WithStatus(204));
  setup.live.server.ClearJournal();

  EXPECT_EQ(setup.manager->DeleteTimer(timers[0], false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(setup.manager->DeleteTimer(timers[1], true), PVR_ERROR_NO_ERROR);
  kodi::addon::PVRTimer unknown = timers[0];
  unknown.SetClientIndex(77);
  EXPECT_EQ(setup.manager->DeleteTimer(unknown, false), PVR_ERROR_INVALID_PARAMETERS);
  kodi::addon::PVRTimer wrongList = timers[0];
  wrongList.SetTimerType(3);
  EXPECT_EQ(setup.manager->DeleteTimer(wrongList, false), PVR_ERROR_INVALID_PARAMETERS);

  const auto journal = setup.live.server.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method + " " + journal[0].path, "DELETE /LiveTv/Timers/aaa1");
  EXPECT_EQ(journal[1].method + " " + journal[1].path, "DELETE /LiveTv/SeriesTimers/bbb2");
  EXPECT_TRUE(log.Contains("DeleteTimer - Deleting timer aaa1"));
  EXPECT_TRUE(log.Contains("DeleteTimer - Deleting series timer bbb2"));
  EXPECT_TRUE(log.Contains("DeleteTimer - Timer UID 77 not found"));
  EXPECT_TRUE(log.Contains("DeleteTimer - Series timer UID " +
                           std::to_string(static_cast<int>(Hash("aaa1"))) + " not found"));
  // The lists change only with the next poll.
  EXPECT_EQ(setup.Timers().size(), 2u);
}

TEST_F(TimerRecordsTest, RefusedDeleteReportsAnErrorAndChangesNoList)
{
  setup.live.Answer("/LiveTv/Timers", R"({"Items":[{"Id":"aaa1","Name":"One"}]})");
  setup.live.Answer("/LiveTv/SeriesTimers", R"({"Items":[]})");
  setup.live.Answer("/LiveTv/Recordings", R"({"Items":[]})");
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  setup.live.server.SetFault("/LiveTv/Timers/*",
                             jellyfin_sim::Fault::WithStatus(404, "Timer not found"));

  EXPECT_EQ(setup.manager->DeleteTimer(setup.Timers().at(0), false), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(log.Contains("DeleteTimer - Failed to delete timer aaa1"));
  EXPECT_EQ(setup.manager->PollChanges(), 0);
  EXPECT_EQ(setup.Timers().size(), 1u);
}

TEST_F(TimerRecordsTest, EditsAreRefused)
{
  kodi::addon::PVRTimer timer;
  EXPECT_EQ(setup.manager->UpdateTimer(timer), PVR_ERROR_REJECTED);
  EXPECT_TRUE(log.Contains("UpdateTimer - Timer edits not supported by Jellyfin"));
  const auto toasts = setup.live.kodi->Notifications();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message,
            "Jellyfin does not support editing timers. Delete the timer and create a new one.");
  EXPECT_EQ(toasts[0].image, "DefaultIconWarning.png");
  EXPECT_TRUE(setup.live.server.Journal().empty());
}

} // namespace
