// Recordings and timers end to end: the built add-on, loaded through the host, against the
// simulated server whose clock the test drives. A timer made from the guide is recorded, played
// and finished; recorded streams are read with seeks; recordings are deleted, marked and given
// resume points; commercial breaks arrive as EDL entries.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <ctime>
#include <functional>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/RecordedStream.h>
#include <lib/TimerBuilder.h>
#include <thread>

using zelto::test::kWait;
using zelto::test::WaitUntil;

using zelto::e2e::LoadConnected;
using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

// Returns the value of the first property with this name, or "" when there is none. The tests
// treat an empty value as missing.
std::string Property(const std::vector<zelto::host::StreamProperty>& properties,
                     const std::string& name)
{
  for (const auto& property : properties)
    if (property.name == name)
      return property.value;
  return "";
}

// Joins the last 40 log messages, or all of them when there are fewer. For example, with 100
// messages, indices 60 to 99 are joined. Assertions attach this text to explain a failure.
std::string Dump(LoadedAddon& addon)
{
  std::string text;
  std::vector<std::string> messages;
  for (const auto& record : addon.Host().Log().Records())
    messages.push_back(record.message);
  for (size_t i = messages.size() > 40 ? messages.size() - 40 : 0; i < messages.size(); ++i)
    text += messages[i] + "\n";
  return text;
}

// The fixture sets the server clock to the wall time and holds one channel and three half-hour
// programmes. It also holds two finished recordings: "Old Film", two days old, and "Cup Final",
// one day old, which carries a commercial and an intro segment.
class RecordingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    const auto& user = server.AddUser("alice", "secret-password");
    userId = user.id;
    token = server.IssueToken(userId, "e2e-device");

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4";
    channelId = news.id;
    server.SetChannels({news});

    std::vector<jellyfin_sim::Program> programs;
    const char* const titles[] = {"Morning Bulletin", "Quiz Night", "Late Show"};
    for (int i = 0; i < 3; ++i)
    {
      jellyfin_sim::Program program;
      program.channelId = news.id;
      program.name = titles[i];
      // With i = 0, 1, 2 the programmes start at now-1800, now and now+1800. The bulletin has just
      // ended, the quiz is on air, and "Late Show" (season 1, episode 4, the only series entry)
      // starts in half an hour.
      program.start = now - 1800 + i * 1800;
      program.end = program.start + 1800;
      program.isSeries = i == 2;
      // -1 marks the two programmes that are not episodes.
      program.indexNumber = i == 2 ? 4 : -1;
      program.parentIndexNumber = i == 2 ? 1 : -1;
      programs.push_back(program);
    }
    server.SetPrograms(programs);

    jellyfin_sim::Recording film;
    film.channelId = news.id;
    film.name = "Old Film";
    film.overview = "A film recorded two days ago.";
    film.start = now - 2 * 86400;
    film.end = film.start + 5400;
    filmId = server.AddRecording(film);

    jellyfin_sim::Recording match;
    match.channelId = news.id;
    match.name = "Cup Final";
    match.start = now - 86400;
    match.end = match.start + 7200;
    matchId = server.AddRecording(match);
    jellyfin_sim::MediaSegment advert;
    advert.type = "Commercial";
    // 6,000,000,000 to 9,000,000,000 ticks is 600 s to 900 s. The intro below runs from 0 to 30 s.
    advert.startTicks = 6000000000LL;
    advert.endTicks = 9000000000LL;
    jellyfin_sim::MediaSegment intro;
    intro.type = "Intro";
    intro.startTicks = 0;
    intro.endTicks = 300000000LL;
    server.SetMediaSegments(matchId, {advert, intro});
  }

  // Every run uses a 15-second poll. extra entries are assigned after it, so a test's own value
  // for a key, such as a 3600-second poll, replaces the default.
  Stored Settings(Stored extra = {}) const
  {
    Stored stored =
        LoggedInSettings(server.BaseUrl(), userId, token, {{"timerRecordingPollInterval", "15"}});
    for (const auto& entry : extra)
      stored[entry.first] = entry.second;
    return stored;
  }

  // Waits for the first recordings and timers updates, so tests begin with both lists loaded.
  // EXPECT is used here, so a missed wait lets the test go on and fail later.
  std::unique_ptr<LoadedAddon> Connect(Stored extra = {})
  {
    auto addon = LoadConnected(Settings(extra), kWait);
    auto& pvr = addon->Pvr();
    EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Recordings, 1, kWait));
    EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, 1, kWait));
    return addon;
  }

  // Each call takes a fresh copy of the add-on's recordings and returns the first one with this
  // title.
  static std::optional<zelto::host::Recording> FindRecording(zelto::host::PvrInstance& pvr,
                                                             const std::string& title)
  {
    for (const auto& recording : pvr.Recordings())
      if (recording.title == title)
        return recording;
    return std::nullopt;
  }

  // Returns the first timer whose guide broadcast id matches.
  static std::optional<zelto::host::Timer> FindTimer(zelto::host::PvrInstance& pvr,
                                                     unsigned int epgUid)
  {
    for (const auto& timer : pvr.Timers())
      if (timer.epgUid == epgUid)
        return timer;
    return std::nullopt;
  }

  jellyfin_sim::FakeJellyfin server;
  std::time_t now = 0;
  std::string userId;
  std::string token;
  std::string channelId;
  std::string filmId;
  std::string matchId;
};

TEST_F(RecordingsTest, TimerFromTheGuideIsRecordedPlayedAndFinished)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  ASSERT_EQ(channels.size(), 1u);
  const int channelUid = static_cast<int>(channels[0].uniqueId);

  std::vector<zelto::host::EpgTag> guide;
  // The window from now-3600 to now+7200 covers all three programmes, from now-1800 to now+3600.
  ASSERT_EQ(pvr.GetEPGForChannel(channelUid, now - 3600, now + 7200, &guide), PVR_ERROR_NO_ERROR);
  const auto late =
      std::find_if(guide.begin(), guide.end(),
                   [](const zelto::host::EpgTag& t) { return t.title == "Late Show"; });
  ASSERT_NE(late, guide.end());

  const auto types = pvr.TimerTypes();
  const auto fromGuide = std::find_if(types.begin(), types.end(),
                                      [](const zelto::host::TimerType& t) { return t.id == 1; });
  ASSERT_NE(fromGuide, types.end());
  zelto::host::TimerRequest request;
  // The timer is built from the "Late Show" guide entry using type 1, with zero margins and the
  // library's default settings, as Kodi would build it.
  request.epgTag = *late;
  request.marginStart = 0;
  request.marginEnd = 0;
  zelto::host::Timer timer;
  std::string error;
  ASSERT_TRUE(
      zelto::host::BuildTimer(*fromGuide, request, now, zelto::host::TimerDefaults(), timer, error))
      << error;
  ASSERT_EQ(pvr.AddTimer(timer), PVR_ERROR_NO_ERROR);

  // The timer appears in Kodi's view, scheduled.
  ASSERT_TRUE(WaitUntil([&] { return FindTimer(pvr, late->uniqueBroadcastId).has_value(); }));
  auto shown = *FindTimer(pvr, late->uniqueBroadcastId);
  EXPECT_EQ(shown.state, PVR_TIMER_STATE_SCHEDULED);
  EXPECT_EQ(shown.timerType, 1u);
  EXPECT_EQ(shown.clientChannelUid, channelUid);
  EXPECT_EQ(shown.title, "Late Show");
  ASSERT_EQ(server.Timers().size(), 1u);
  EXPECT_EQ(server.Timers()[0].channelId, channelId);

  // The server's clock reaches the programme: it records, and Kodi sees the recording running.
  server.AdvanceClock(late->startTime - now + 60);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        auto running = FindRecording(pvr, "Late Show");
        return running && (running->flags & PVR_RECORDING_FLAG_IS_LIVE);
      }));
  const auto running = *FindRecording(pvr, "Late Show");
  EXPECT_EQ(running.epgEventId, late->uniqueBroadcastId);
  EXPECT_EQ(running.channelUid, channelUid);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        auto t = FindTimer(pvr, late->uniqueBroadcastId);
        return t && t->state == PVR_TIMER_STATE_RECORDING;
      }));
  bool playable = false;
  ASSERT_EQ(pvr.IsEPGTagPlayable(*late, playable), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(playable);

  std::vector<zelto::host::StreamProperty> live;
  ASSERT_EQ(pvr.GetRecordingStreamProperties(running, live), PVR_ERROR_NO_ERROR) << Dump(*addon);
  EXPECT_FALSE(Property(live, "streamurl").empty());
  // A running recording must be served as a live stream with a URL and marked as a real-time
  // stream.
  EXPECT_EQ(Property(live, "isrealtimestream"), "true");

  // The programme ends: the recording is finished and plays as a file.
  server.AdvanceClock(late->endTime - late->startTime + 60);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        auto finished = FindRecording(pvr, "Late Show");
        return finished && !(finished->flags & PVR_RECORDING_FLAG_IS_LIVE);
      }));
  const auto finished = *FindRecording(pvr, "Late Show");
  EXPECT_GT(finished.duration, 0);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        auto t = FindTimer(pvr, late->uniqueBroadcastId);
        // Once recording ends, the timer may either leave the list or change state; both are
        // accepted.
        return !t || t->state != PVR_TIMER_STATE_RECORDING;
      }));
  std::vector<zelto::host::StreamProperty> file;
  ASSERT_EQ(pvr.GetRecordingStreamProperties(finished, file), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Property(file, "isrealtimestream"), "false");
}

TEST_F(RecordingsTest, RecordedStreamReadWithSeeksMatchesTheServersBytes)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto film = FindRecording(pvr, "Old Film");
  ASSERT_TRUE(film);
  const std::string content = server.RecordingContent(filmId);
  // The content must exceed a million bytes so the middle and end slices below fall well inside
  // it.
  ASSERT_GT(content.size(), 1000000u);
  const int64_t size = static_cast<int64_t>(content.size());

  struct Case
  {
    const char* name;
    std::optional<int64_t> seek;
    std::optional<uint64_t> bytes;
  };
  // Expected bytes are min(size - from, bytes or size). PastTheEnd asks for 5000 bytes starting
  // 1000 before the end, so it gets 1000 and ends at size. BackToTheStart seeks to 3 and reads the
  // remaining size - 3 bytes.
  const Case cases[] = {
      {"Whole", std::nullopt, std::nullopt}, {"MiddleSlice", size / 2 + 7, 300000},
      {"PastTheEnd", size - 1000, 5000},     {"OneByte", 0, 1},
      {"BackToTheStart", 3, std::nullopt},
  };
  for (const auto& c : cases)
  {
    zelto::host::RecordedStreamOptions options;
    options.seek = c.seek;
    options.bytes = c.bytes;
    zelto::host::RecordedStreamResult read;
    ASSERT_TRUE(zelto::host::ReadRecordedStream(pvr, *film, options, read))
        << c.name << " opened " << read.opened << " seek " << read.seekFailed << " read "
        << read.readFailed << "\n"
        << Dump(*addon);
    const size_t from = static_cast<size_t>(c.seek.value_or(0));
    const size_t count = std::min<size_t>(content.size() - from,
                                          c.bytes ? static_cast<size_t>(*c.bytes) : content.size());
    // The reported length is the full file size whatever slice was read.
    EXPECT_EQ(read.length, size) << c.name;
    EXPECT_EQ(read.bytesRead, count) << c.name;
    EXPECT_EQ(read.position, static_cast<int64_t>(from + count)) << c.name;
    EXPECT_EQ(read.sha256, zelto::host::Sha256::Of(content.data() + from, count)) << c.name;
  }

  // Several seeks on one open stream, back and forth, as a player does.
  int64_t streamId = 0;
  ASSERT_TRUE(pvr.OpenRecordedStream(*film, streamId));
  std::vector<unsigned char> buffer(4096);
  // The targets are the last 4096 bytes, the start, one third in, and 100 bytes before that, so
  // the last seek moves backward. Each read must return the full 4096 bytes at that offset.
  for (int64_t target : {size - 4096, int64_t{0}, size / 3, size / 3 - 100})
  {
    ASSERT_EQ(pvr.SeekRecordedStream(streamId, target, SEEK_SET), target);
    ASSERT_EQ(pvr.ReadRecordedStream(streamId, buffer.data(), 4096), 4096);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content.substr(target, 4096)) << target;
  }
  // A seek past the end is refused with -1, and a read after closing also returns -1.
  EXPECT_EQ(pvr.SeekRecordedStream(streamId, size + 10, SEEK_SET), -1);
  pvr.CloseRecordedStream(streamId);
  EXPECT_EQ(pvr.ReadRecordedStream(streamId, buffer.data(), 16), -1);
}

TEST_F(RecordingsTest, ARecordedStreamCutMidBodyEndsTheReadAndNeverHangs)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto film = FindRecording(pvr, "Old Film");
  ASSERT_TRUE(film);
  const std::string content = server.RecordingContent(filmId);
  jellyfin_sim::Fault cut;
  cut.kind = jellyfin_sim::Fault::CutMidBody;
  cut.bytes = 200000;
  // Every /Videos/ response is cut after 200,000 bytes. The read's result is not asserted; the
  // test only requires that it returns, and then checks what it got.
  server.SetFault("/Videos/*", cut);

  zelto::host::RecordedStreamResult read;
  zelto::host::ReadRecordedStream(pvr, *film, {}, read);
  ASSERT_TRUE(read.opened);
  EXPECT_LT(read.bytesRead, content.size());
  // The read either reports a failure or stops at no more than the 200,000 bytes the server sent.
  EXPECT_TRUE(read.readFailed || read.bytesRead <= 200000u);
  EXPECT_NE(read.sha256, zelto::host::Sha256::Of(content.data(), content.size()));
}

TEST_F(RecordingsTest, DeletingARecordingRemovesItAndARefusedDeleteKeepsTheList)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto match = FindRecording(pvr, "Cup Final");
  const auto film = FindRecording(pvr, "Old Film");
  ASSERT_TRUE(match && film);

  // Both delete paths fail with status 500. The add-on must report a server error, and both the
  // server and the add-on's list must keep the recording.
  server.SetFault("/Items/*", jellyfin_sim::Fault::WithStatus(500));
  server.SetFault("/LiveTv/Recordings/*", jellyfin_sim::Fault::WithStatus(500));
  EXPECT_EQ(pvr.DeleteRecording(*match), PVR_ERROR_SERVER_ERROR);
  server.ClearFaults();
  EXPECT_EQ(server.Recordings().size(), 2u);
  EXPECT_TRUE(FindRecording(pvr, "Cup Final"));

  // The update count is taken before the successful delete, so the wait below needs the update
  // that this delete causes.
  const size_t updates = pvr.UpdatesDone(UpdateKind::Recordings);
  ASSERT_EQ(pvr.DeleteRecording(*match), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(server.Recordings().size(), 1u);
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Recordings, updates + 1, kWait));
  EXPECT_TRUE(WaitUntil([&] { return !FindRecording(pvr, "Cup Final"); }));
  EXPECT_TRUE(FindRecording(pvr, "Old Film"));
}

TEST_F(RecordingsTest, DeletingARunningRecordingShowsItsTimerScheduledAtTheNextUpdate)
{
  jellyfin_sim::Timer onAir;
  onAir.channelId = channelId;
  onAir.programId = jellyfin_sim::MakeId("quiz on air");
  onAir.name = "Quiz Live";
  onAir.start = now - 60;
  onAir.end = now + 1800;
  // This timer started a minute ago and runs half an hour longer, so when the add-on connects it
  // is already recording.
  server.AddTimer(onAir);
  // The add-on's own poll stays far away: only the delete's refresh can bring the change.
  auto addon = Connect({{"timerRecordingPollInterval", "3600"}});
  auto& pvr = addon->Pvr();
  ASSERT_TRUE(pvr.WaitForIdle(kWait));
  const auto running = FindRecording(pvr, "Quiz Live");
  ASSERT_TRUE(running && (running->flags & PVR_RECORDING_FLAG_IS_LIVE)) << Dump(*addon);
  // The running recording's guide id links it to its timer. The id must not be 0, or FindTimer
  // could not tell them apart.
  const unsigned int epgUid = running->epgEventId;
  ASSERT_NE(epgUid, 0u);
  ASSERT_TRUE(FindTimer(pvr, epgUid));
  ASSERT_EQ(FindTimer(pvr, epgUid)->state, PVR_TIMER_STATE_RECORDING);

  const size_t timerUpdates = pvr.UpdatesDone(UpdateKind::Timers);
  const size_t recordingUpdates = pvr.UpdatesDone(UpdateKind::Recordings);
  ASSERT_EQ(pvr.DeleteRecording(*running), PVR_ERROR_NO_ERROR);
  // The server still lists the timer as in progress; without its recording Kodi shows it
  // scheduled, from the next timer update on.
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, timerUpdates + 1, kWait)) << Dump(*addon);
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Recordings, recordingUpdates + 1, kWait));
  // The test waits for the add-on to go idle after both updates, then checks the final lists.
  ASSERT_TRUE(pvr.WaitForIdle(kWait));
  ASSERT_TRUE(FindTimer(pvr, epgUid));
  EXPECT_EQ(FindTimer(pvr, epgUid)->state, PVR_TIMER_STATE_SCHEDULED);
  EXPECT_FALSE(FindRecording(pvr, "Quiz Live"));
}

TEST_F(RecordingsTest, PlayCountAndResumePointReachTheServerAndComeBack)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto film = FindRecording(pvr, "Old Film");
  ASSERT_TRUE(film);
  EXPECT_EQ(film->playCount, 0);

  ASSERT_EQ(pvr.SetRecordingPlayCount(*film, 1), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(server.GetUserItemData(filmId, userId).played);
  ASSERT_EQ(pvr.SetRecordingLastPlayedPosition(*film, 90), PVR_ERROR_NO_ERROR);
  // 90 s becomes 90 × 10,000,000 = 900,000,000 ticks on the server.
  EXPECT_EQ(server.GetUserItemData(filmId, userId).playbackPositionTicks, 900000000LL);

  // Kodi reads the resume point from the record the next poll delivers.
  int position = 0;
  // Reading the position directly is not implemented. The value must come back through the
  // recording's lastPlayedPosition instead.
  EXPECT_EQ(pvr.GetRecordingLastPlayedPosition(*film, position), PVR_ERROR_NOT_IMPLEMENTED);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        auto latest = FindRecording(pvr, "Old Film");
        return latest && latest->playCount == 1 && latest->lastPlayedPosition == 90;
      }));

  // Setting the play count back to 0 must clear the server's played flag and reach Kodi's list at
  // a later poll.
  ASSERT_EQ(pvr.SetRecordingPlayCount(*film, 0), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(server.GetUserItemData(filmId, userId).played);
  EXPECT_TRUE(WaitUntil(
      [&]
      {
        auto latest = FindRecording(pvr, "Old Film");
        return latest && latest->playCount == 0;
      }));
}

TEST_F(RecordingsTest, CommercialBreaksArriveAsEdlEntries)
{
  struct Case
  {
    const char* name;
    Stored settings;
    size_t entries;
  };
  // An EDL entry appears only when segments are enabled and skipCommercialMode is 1. Even then
  // only the commercial becomes an entry and the intro does not, so two segments give one entry.
  const Case cases[] = {
      {"Enabled", {{"mediaSegmentsEnabled", "true"}, {"skipCommercialMode", "1"}}, 1},
      {"DefaultMode", {{"mediaSegmentsEnabled", "true"}}, 0},
      {"SegmentsOff", {{"skipCommercialMode", "1"}}, 0},
  };
  for (const auto& c : cases)
  {
    // Each case loads its own add-on with these settings on top of the logged-in defaults.
    auto addon = Connect(c.settings);
    auto& pvr = addon->Pvr();
    const auto match = FindRecording(pvr, "Cup Final");
    ASSERT_TRUE(match) << c.name;
    std::vector<zelto::host::EdlEntry> edl;
    ASSERT_EQ(pvr.GetRecordingEdl(*match, edl), PVR_ERROR_NO_ERROR) << c.name;
    ASSERT_EQ(edl.size(), c.entries) << c.name;
    if (c.entries == 1)
    {
      // The commercial's 600 s to 900 s arrive in milliseconds.
      EXPECT_EQ(edl[0].start, 600000);
      EXPECT_EQ(edl[0].end, 900000);
      EXPECT_EQ(edl[0].type, PVR_EDL_TYPE_COMBREAK);
    }
  }
}

TEST_F(RecordingsTest, UnchangedPollsRaiseNoUpdateAndARenamedRecordingDoes)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  ASSERT_TRUE(pvr.WaitForIdle(kWait));
  // Trigger counts are taken once the add-on is idle after connecting. Three more series-timer
  // GETs mark three more polls, none of which may raise an update.
  const size_t timers = pvr.TriggersReceived(UpdateKind::Timers);
  const size_t recordings = pvr.TriggersReceived(UpdateKind::Recordings);
  const size_t polls = server.CountRequests("GET", "/LiveTv/SeriesTimers");
  ASSERT_TRUE(server.WaitForRequests("GET", "/LiveTv/SeriesTimers", polls + 3, 20000));
  ASSERT_TRUE(addon->WaitForLog("Loaded 2 recordings", kWait));
  EXPECT_EQ(pvr.TriggersReceived(UpdateKind::Timers), timers);
  EXPECT_EQ(pvr.TriggersReceived(UpdateKind::Recordings), recordings);

  ASSERT_TRUE(
      server.UpdateRecording(filmId, [](jellyfin_sim::Recording& r) { r.name = "New Film"; }));
  EXPECT_TRUE(WaitUntil([&] { return FindRecording(pvr, "New Film").has_value(); }))
      << Dump(*addon);
  EXPECT_EQ(pvr.TriggersReceived(UpdateKind::Timers), timers);
}

TEST_F(RecordingsTest, SeriesRuleFromAGuideEntryWithWeekdaysIsCreatedListedAndDeleted)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const int channelUid = static_cast<int>(pvr.Channels().at(0).uniqueId);
  std::vector<zelto::host::EpgTag> guide;
  ASSERT_EQ(pvr.GetEPGForChannel(channelUid, now - 3600, now + 7200, &guide), PVR_ERROR_NO_ERROR);
  const auto late =
      std::find_if(guide.begin(), guide.end(),
                   [](const zelto::host::EpgTag& t) { return t.title == "Late Show"; });
  ASSERT_NE(late, guide.end());
  const auto types = pvr.TimerTypes();
  const auto rule = std::find_if(types.begin(), types.end(),
                                 [](const zelto::host::TimerType& t) { return t.id == 3; });
  ASSERT_NE(rule, types.end());

  zelto::host::TimerRequest request;
  request.epgTag = *late;
  // Monday and Sunday must reach the server as day names. newEpisodesOnly must become
  // recordNewOnly, and the rule stays bound to this channel.
  request.weekdays = PVR_WEEKDAY_MONDAY | PVR_WEEKDAY_SUNDAY;
  request.newEpisodesOnly = true;
  zelto::host::Timer timer;
  std::string error;
  ASSERT_TRUE(
      zelto::host::BuildTimer(*rule, request, now, zelto::host::TimerDefaults(), timer, error))
      << error;
  ASSERT_EQ(pvr.AddTimer(timer), PVR_ERROR_NO_ERROR);
  // A slow request may outlast the add-on's 3-second answer to Kodi.
  ASSERT_TRUE(WaitUntil([&] { return server.SeriesTimers().size() == 1; }));
  const auto created = server.SeriesTimers()[0];
  EXPECT_EQ(created.days, (std::vector<std::string>{"Monday", "Sunday"}));
  EXPECT_TRUE(created.recordNewOnly);
  EXPECT_FALSE(created.recordAnyChannel);

  // Returns the first listed timer of type 3, the series-rule type.
  auto findRule = [&]() -> std::optional<zelto::host::Timer>
  {
    for (const auto& t : pvr.Timers())
      if (t.timerType == 3)
        return t;
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return findRule().has_value(); }));
  const auto listed = *findRule();
  // 0x41 is PVR_WEEKDAY_MONDAY (0x01) | PVR_WEEKDAY_SUNDAY (0x40), read back from the server's day
  // names.
  EXPECT_EQ(listed.weekdays, 0x41u);
  EXPECT_EQ(listed.preventDuplicateEpisodes, 1u);
  EXPECT_EQ(listed.title, "Late Show");
  EXPECT_EQ(listed.clientChannelUid, channelUid);

  // After the delete, both the server's rule and the add-on's listed rule must disappear.
  ASSERT_EQ(pvr.DeleteTimer(listed, false), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(WaitUntil([&] { return server.SeriesTimers().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return !findRule().has_value(); }));
}

} // namespace
