// pvrhost's recording and timer commands against the simulated server: the JSON keys of every
// command, their exit status, bad usage, a timer scheduled and deleted from the command line,
// Kodi's record button and "any channel", and the resume point answered at once.
#include <AddonHarness.h>
#include <SuiteHelpers.h>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <lib/RecordedStream.h>
#include <sstream>

using zelto::test::ParseJson;

using zelto::test::RunPvrhost;
using zelto::test::TemporaryFolder;

namespace
{

// Each test gets a fresh simulated server with its clock set to the wall time. It holds one user
// and token, the channel "News One" numbered 4, one guide entry, and the recording "Old Film",
// which carries one media segment. The add-on runs as a separate pvrhost process on every call, so
// no state carries over between commands except through the server and the profile folder.
class RecordingCommandsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The server clock starts at the real time because the record test compares the timer times
    // the add-on sends with std::time taken around the run.
    const std::time_t now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("alice", "secret-password").id;
    token = server.IssueToken(userId, "e2e-device");

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4";
    newsId = news.id;
    server.SetChannels({news});
    jellyfin_sim::Program late;
    late.channelId = news.id;
    late.name = "Late Show";
    // "Late Show" runs from now+1800 to now+3600, so it lies in the guide's future when a timer is
    // made from it.
    late.start = now + 1800;
    late.end = late.start + 1800;
    late.parentIndexNumber = 1; // an episode: a series rule may be made from it
    late.indexNumber = 3;
    server.SetPrograms({late});

    jellyfin_sim::Recording film;
    film.channelId = news.id;
    film.name = "Old Film";
    // The film started two days ago and lasts 5400 s, an hour and a half.
    film.start = now - 2 * 86400;
    film.end = film.start + 5400;
    filmId = server.AddRecording(film);
    jellyfin_sim::MediaSegment advert;
    // Ticks are 100 ns, so this segment covers 600 s to 900 s. The edl case below expects it back
    // in milliseconds as 600000 to 900000.
    advert.startTicks = 6000000000LL;
    advert.endTicks = 9000000000LL;
    server.SetMediaSegments(filmId, {advert});
  }

  // One pvrhost result. exitCode stays -1 and document stays null unless Pvrhost fills them.
  struct Run
  {
    int exitCode = -1;
    Json::Value document;
    std::string err;
  };

  // pvrhost --json with the profile and the stored login; the add-on's clock runs fast unless
  // its "now" is compared with the test's.
  Run Pvrhost(std::vector<std::string> arguments, bool json = true, bool fastClock = true)
  {
    // The fixed options come first and the test's arguments are appended after them, so a test's
    // own "--set" (as in PositionAnswersBeforeTheAddonsNextPoll) follows these. Media segments are
    // switched on and skipCommercialMode is set to 1 so that the edl command has an entry to
    // return.
    std::vector<std::string> all = {"--profile", profile.Path(),
                                    "--set",     "jellyfinServerAddress=" + server.BaseUrl(),
                                    "--set",     "deviceId=e2e-device",
                                    "--set",     "isLoggedIn=true",
                                    "--set",     "jellyfinAccessToken=" + token,
                                    "--set",     "jellyfinUserId=" + userId,
                                    "--set",     "timerRecordingPollInterval=15",
                                    "--set",     "mediaSegmentsEnabled=true",
                                    "--set",     "skipCommercialMode=1"};
    if (json)
      all.push_back("--json");
    all.insert(all.end(), arguments.begin(), arguments.end());
    // At ZELTO_TIME_SCALE 20 the add-on's clock runs twenty times fast, so an hour's poll interval
    // takes 180 s. Passing an empty map leaves the real clock, which the record test needs.
    const auto result =
        RunPvrhost(all, fastClock ? std::map<std::string, std::string>{{"ZELTO_TIME_SCALE", "20"}}
                                  : std::map<std::string, std::string>{});
    Run run;
    run.exitCode = result.exitCode;
    run.err = result.err;
    // Output is parsed only when it starts with '{'. Usage errors and the plain-text mode
    // therefore leave document null, which the exit-2 check relies on.
    if (!result.out.empty() && result.out[0] == '{')
      run.document = ParseJson(result.out);
    return run;
  }

  jellyfin_sim::FakeJellyfin server;
  TemporaryFolder profile;
  std::string userId;
  std::string token;
  std::string filmId;
  std::string newsId;
};

// The body of the one request with this method and path, as JSON (null when there is none).
Json::Value RequestBody(const jellyfin_sim::FakeJellyfin& server, const std::string& method,
                        const std::string& path)
{
  // "++found == 1" parses only the first matching entry. Later matches only raise the count, so a
  // duplicate request fails the EXPECT_LE but still returns the first body.
  Json::Value body;
  int found = 0;
  for (const auto& entry : server.Journal())
    if (entry.method == method && entry.path == path && ++found == 1)
      body = ParseJson(entry.body);
  EXPECT_LE(found, 1) << method << " " << path;
  return body;
}

// "2026-12-17T10:11:12Z" as Unix seconds (0 when it is not that form).
std::time_t ServerTime(const std::string& text)
{
  // sscanf must fill all six fields, or the result is 0. The fields are then moved into struct
  // tm's conventions.
  std::tm parts{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
    return 0;
  // For "2026-12-17T10:11:12Z", tm_year becomes 126 (years since 1900) and tm_mon becomes 11
  // (months counted from 0). timegm reads the fields as UTC.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return ::timegm(&parts);
}

// Channel and broadcast ids are the add-on's own numbers, not the server's ids, so they are read
// first from the channels and epg commands.
TEST_F(RecordingCommandsTest, EveryCommandAnswersWithItsKeysAndExitStatus)
{
  const Run channels = Pvrhost({"channels"});
  ASSERT_EQ(channels.exitCode, 0) << channels.err;
  const std::string channelUid =
      std::to_string(channels.document["channels"][0]["uniqueId"].asUInt());
  const Run guide = Pvrhost({"epg", channelUid});
  ASSERT_EQ(guide.exitCode, 0) << guide.err;
  ASSERT_EQ(guide.document["entries"].size(), 1u);
  const std::string broadcastUid =
      std::to_string(guide.document["entries"][0]["uniqueBroadcastId"].asUInt());

  struct Case
  {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<const char*> keys;
  };
  // Exit 0 must answer with result OK, and exit 1 with INVALID_PARAMETERS plus a key naming the
  // bad argument. Exit 2 is a usage error: no JSON at all and a "pvrhost: " message on stderr. A
  // negative position is still accepted with exit 0, and a record of 721 minutes is refused as
  // usage.
  const Case cases[] = {
      {"Recordings", {"recordings"}, 0, {"recordings"}},
      {"Timers", {"timers"}, 0, {"timers"}},
      {"TimerTypes", {"timer-types"}, 0, {"timerTypes"}},
      {"RecordingStream", {"recording-stream", filmId}, 0, {"properties"}},
      {"ReadRecording",
       {"read-recording", filmId, "--seek", "1000", "--bytes", "5000"},
       0,
       {"length", "position", "bytesRead", "sha256"}},
      {"Edl", {"edl", filmId}, 0, {"edl"}},
      {"EpgStream",
       {"epg-stream", channelUid, broadcastUid},
       0,
       {"playable", "recordable", "properties"}},
      {"PositionRead", {"position", filmId}, 0, {"position"}},
      {"PlayCount", {"play-count", filmId, "1"}, 0, {"playCount"}},
      {"UnknownRecording", {"recording-stream", "nosuchrecording"}, 1, {"recordingId"}},
      {"UnknownTimer", {"delete-timer", "12345"}, 1, {"clientIndex"}},
      {"UnknownGuideEntry", {"epg-stream", channelUid, "1"}, 1, {"broadcastUid"}},
      {"TypeRefusesWeekdays",
       {"add-timer", "--type", "4", "--channel", channelUid, "--weekdays", "Mon"},
       2,
       {}},
      {"UnknownTimerType", {"add-timer", "--type", "99", "--channel", channelUid}, 2, {}},
      {"AddTimerWithoutType", {"add-timer", "--channel", channelUid}, 2, {}},
      {"BadWeekday", {"add-timer", "--type", "3", "--weekdays", "Funday"}, 2, {}},
      {"ReadWithoutId", {"read-recording"}, 2, {}},
      {"NegativeSeek", {"read-recording", filmId, "--seek", "-5"}, 2, {}},
      {"PlayCountNotANumber", {"play-count", filmId, "x"}, 2, {}},
      {"UnknownChannel", {"epg-stream", "abc", "1"}, 1, {"channel"}},
      {"TooManyArguments", {"recordings", "extra"}, 2, {}},
      {"OptionOfAnotherCommand", {"edl", filmId, "--bytes", "5"}, 2, {}},
      {"NegativePosition", {"position", filmId, "-5"}, 0, {"position"}},
      {"AnyChannelRefusedByTheGuideType",
       {"add-timer", "--type", "1", "--channel", "any", "--epg", broadcastUid},
       2,
       {}},
      {"AnyChannelRefusedByTheManualType", {"add-timer", "--type", "4", "--channel", "any"}, 2, {}},
      {"RecordUnknownChannel", {"record", "nosuchchannel"}, 1, {"channel"}},
      {"RecordTooLong", {"record", channelUid, "--minutes", "721"}, 2, {}},
  };
  // Each case starts its own pvrhost process against the same server, so the refused add-timer
  // cases must leave no timer behind. That is checked after the loop.
  for (const auto& c : cases)
  {
    const Run run = Pvrhost(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
    // A usage error ends the case here, because there is no document to inspect for keys.
    if (c.exitCode == 2)
    {
      EXPECT_TRUE(run.document.isNull()) << c.name;
      EXPECT_NE(run.err.find("pvrhost: "), std::string::npos) << c.name << "\n" << run.err;
      continue;
    }
    EXPECT_EQ(run.document["result"].asString(), c.exitCode == 0 ? "OK" : "INVALID_PARAMETERS")
        << c.name;
    for (const char* key : c.keys)
      EXPECT_TRUE(run.document.isMember(key)) << c.name << ": " << key;
  }

  // The values behind the keys.
  const std::string content = server.RecordingContent(filmId);
  // Seeking to 1000 and reading 5000 bytes leaves the position at 1000 + 5000 = 6000. The hash
  // must match bytes 1000 to 5999 of the server's content.
  const Run read = Pvrhost({"read-recording", filmId, "--seek", "1000", "--bytes", "5000"});
  EXPECT_EQ(read.document["length"].asUInt64(), content.size());
  EXPECT_EQ(read.document["position"].asInt64(), 6000);
  EXPECT_EQ(read.document["bytesRead"].asUInt64(), 5000u);
  EXPECT_EQ(read.document["sha256"].asString(),
            zelto::host::Sha256::Of(content.data() + 1000, 5000));
  const Run edl = Pvrhost({"edl", filmId});
  ASSERT_EQ(edl.document["edl"].size(), 1u);
  EXPECT_EQ(edl.document["edl"][0]["start"].asInt64(), 600000);
  EXPECT_EQ(edl.document["edl"][0]["end"].asInt64(), 900000);
  // 3 is Kodi's PVR_EDL_TYPE_COMBREAK, the commercial-break type.
  EXPECT_EQ(edl.document["edl"][0]["type"].asInt(), 3);
  // The refused timers reached no server.
  EXPECT_TRUE(server.Timers().empty());
  // Four timer types are listed with the manual one-shot type, id 4, first, and its attribute mask
  // is checked bit for bit.
  const Run types = Pvrhost({"timer-types"});
  ASSERT_EQ(types.document["timerTypes"].size(), 4u);
  EXPECT_EQ(types.document["timerTypes"][0]["id"].asUInt(), 4u);
  EXPECT_EQ(types.document["timerTypes"][0]["attributes"].asUInt64(), 0x30020061u);
}

TEST_F(RecordingCommandsTest, TimerScheduledFromTheGuideAndDeletedAgain)
{
  const Run channels = Pvrhost({"channels"});
  ASSERT_EQ(channels.exitCode, 0) << channels.err;
  const std::string channelUid =
      std::to_string(channels.document["channels"][0]["uniqueId"].asUInt());
  const Run guide = Pvrhost({"epg", channelUid});
  ASSERT_EQ(guide.document["entries"].size(), 1u);
  const unsigned int broadcastUid = guide.document["entries"][0]["uniqueBroadcastId"].asUInt();

  // Timer type 1 is the guide type. "--after 5" is in minutes and must reach the server as 5 × 60
  // = 300 s of post padding.
  const Run added = Pvrhost({"add-timer", "--type", "1", "--epg", std::to_string(broadcastUid),
                             "--before", "0", "--after", "5"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const Json::Value& sent = added.document["timer"];
  EXPECT_EQ(sent["timerType"].asUInt(), 1u);
  EXPECT_EQ(sent["epgUid"].asUInt(), broadcastUid);
  EXPECT_EQ(sent["title"].asString(), "Late Show");
  EXPECT_EQ(sent["marginEnd"].asUInt(), 5u);
  ASSERT_EQ(server.Timers().size(), 1u);
  EXPECT_EQ(server.Timers()[0].postPaddingSeconds, 300);

  const Run listed = Pvrhost({"timers"});
  ASSERT_EQ(listed.document["timers"].size(), 1u);
  const Json::Value& timer = listed.document["timers"][0];
  EXPECT_EQ(timer["epgUid"].asUInt(), broadcastUid);
  // State 1 is Kodi's PVR_TIMER_STATE_SCHEDULED.
  EXPECT_EQ(timer["state"].asInt(), 1);

  // The delete uses the clientIndex read from the listing, so this also checks that the listed
  // index matches the server timer.
  const Run deleted = Pvrhost({"delete-timer", std::to_string(timer["clientIndex"].asUInt())});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_TRUE(Pvrhost({"timers"}).document["timers"].empty());
}

TEST_F(RecordingCommandsTest, ResumePointSetAndReadBackThenTheRecordingDeleted)
{
  // With --wait the command also returns reportedPosition, read back after the add-on has
  // reported. 90 s is sent to the server as 90 × 10,000,000 = 900,000,000 ticks.
  const Run set = Pvrhost({"position", filmId, "90", "--wait"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.document["position"].asInt(), 90);
  EXPECT_EQ(set.document["reportedPosition"].asInt(), 90);
  EXPECT_EQ(server.GetUserItemData(filmId, userId).playbackPositionTicks, 900000000LL);

  // This run is in plain-text mode, so only the exit status is checked.
  const Run text = Pvrhost({"position", filmId}, false);
  EXPECT_EQ(text.exitCode, 0) << text.err;

  const Run deleted = Pvrhost({"delete-recording", filmId});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_TRUE(server.Recordings().empty());
  EXPECT_TRUE(Pvrhost({"recordings"}).document["recordings"].empty());
}

TEST_F(RecordingCommandsTest, PositionAnswersBeforeTheAddonsNextPoll)
{
  // A poll every hour (three minutes at the fast clock): a command that waited for the next
  // poll would outlast the harness's time-out.
  const Run set = Pvrhost({"--set", "timerRecordingPollInterval=3600", "position", filmId, "75"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.document["result"].asString(), "OK");
  EXPECT_EQ(set.document["position"].asInt(), 75);
  EXPECT_FALSE(set.document.isMember("reportedPosition"));
  EXPECT_EQ(server.GetUserItemData(filmId, userId).playbackPositionTicks, 750000000LL);
}

// The first case asks for one minute (60 s). The second passes no option and expects the default
// of 7200 s, two hours.
TEST_F(RecordingCommandsTest, RecordSendsKodisInstantTimerAndListsIt)
{
  struct Case
  {
    std::vector<std::string> options;
    std::time_t seconds;
  };
  const Case cases[] = {{{"--minutes", "1"}, 60}, {{}, 7200}};
  for (const auto& c : cases)
  {
    // The journal is cleared on each pass. Otherwise the second pass would find two POSTs to
    // /LiveTv/Timers, and RequestBody's single-request check would fail.
    server.ClearJournal();
    std::vector<std::string> arguments = {"record", "News One"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // before and after bracket the run. endTime must therefore fall between before + seconds and
    // after + seconds, which is why the real clock (fastClock false) is used.
    const std::time_t before = std::time(nullptr);
    const Run run = Pvrhost(arguments, true, false);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Kodi's instant timer: the manual one-shot type, start 0 ("now"), no start margin, its
    // own end margin, the end fixed from now, named after the channel.
    const Json::Value& sent = run.document["timer"];
    EXPECT_EQ(sent["timerType"].asUInt(), 4u);
    EXPECT_EQ(sent["startTime"].asInt64(), 0);
    EXPECT_EQ(sent["marginStart"].asUInt(), 0u);
    // A 10-minute end margin must arrive at the server as 600 s of required post padding, with no
    // pre padding.
    EXPECT_EQ(sent["marginEnd"].asUInt(), 10u);
    EXPECT_EQ(sent["title"].asString(), "News One");
    EXPECT_EQ(sent["epgUid"].asUInt(), 0u);
    EXPECT_GE(sent["endTime"].asInt64(), before + c.seconds);
    EXPECT_LE(sent["endTime"].asInt64(), after + c.seconds);
    ASSERT_TRUE(run.document.isMember("listed")) << run.err;
    EXPECT_EQ(run.document["listed"]["clientChannelUid"], sent["clientChannelUid"]);
    EXPECT_EQ(run.document["listed"]["title"].asString(), "News One");

    const Json::Value body = RequestBody(server, "POST", "/LiveTv/Timers");
    ASSERT_TRUE(body.isObject());
    EXPECT_EQ(body["ChannelId"].asString(), newsId);
    EXPECT_EQ(body["Name"].asString(), "News One");
    EXPECT_EQ(body["PrePaddingSeconds"].asInt(), 0);
    EXPECT_FALSE(body["IsPrePaddingRequired"].asBool());
    EXPECT_EQ(body["PostPaddingSeconds"].asInt(), 600);
    EXPECT_TRUE(body["IsPostPaddingRequired"].asBool());
    // Kodi's timer carries start 0, but the server gets a concrete start time inside the run's
    // window. The end date must equal the timer's endTime to the second.
    const std::time_t start = ServerTime(body["StartDate"].asString());
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    EXPECT_EQ(ServerTime(body["EndDate"].asString()), sent["endTime"].asInt64());
  }
  // The journal was cleared between passes but the server's timers were not, so one timer from
  // each pass remains.
  EXPECT_EQ(server.Timers().size(), 2u);
}

TEST_F(RecordingCommandsTest, AnyChannelSeriesRuleKeepsTheGuideEntrysTimesAndTitle)
{
  // The epg command is given "4", the channel number set in SetUp, not a uniqueId read from the
  // channels command.
  const Run guide = Pvrhost({"epg", "4"});
  ASSERT_EQ(guide.document["entries"].size(), 1u);
  const Json::Value& entry = guide.document["entries"][0];

  const Run added = Pvrhost({"add-timer", "--type", "3", "--channel", "any", "--epg",
                             std::to_string(entry["uniqueBroadcastId"].asUInt())});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const Json::Value& sent = added.document["timer"];
  // -1 is the client channel uid for "any channel". The rule still takes the guide entry's start
  // time, title and broadcast id.
  EXPECT_EQ(sent["clientChannelUid"].asInt(), -1);
  EXPECT_EQ(sent["title"].asString(), "Late Show");
  EXPECT_EQ(sent["startTime"], entry["startTime"]);
  EXPECT_EQ(sent["epgUid"], entry["uniqueBroadcastId"]);

  const Json::Value body = RequestBody(server, "POST", "/LiveTv/SeriesTimers");
  ASSERT_TRUE(body.isObject());
  EXPECT_TRUE(body["RecordAnyChannel"].asBool());
  EXPECT_EQ(body["Name"].asString(), "Late Show");
  ASSERT_EQ(server.SeriesTimers().size(), 1u);
  EXPECT_TRUE(server.SeriesTimers()[0].recordAnyChannel);
}

} // namespace

namespace
{

// No fixture server is used here: the demo command runs with only a fresh profile, the fast clock
// and a 120-second limit.
TEST(RecordingDemoTest, DemoListsRecordingsAndTimersAndSchedulesOneAndDeletesItAgain)
{
  TemporaryFolder profile;
  const auto run = RunPvrhost({"--profile", profile.Path(), "--json", "demo"},
                              {{"ZELTO_TIME_SCALE", "20"}}, "", std::chrono::seconds(120));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value document = ParseJson(run.out);
  const Json::Value& section = document["recordingsAndTimers"];
  EXPECT_FALSE(section["recordings"].empty());
  EXPECT_FALSE(section["timers"].empty());
  bool inProgress = false;
  for (const auto& recording : section["recordings"])
    inProgress = inProgress || (recording["flags"].asUInt() & 16) != 0;
  EXPECT_TRUE(inProgress);
  EXPECT_EQ(section["scheduled"]["result"].asString(), "OK");
  // The scheduled timer must carry the same guide broadcast id as the request the demo made.
  EXPECT_EQ(section["scheduled"]["timer"]["epgUid"], section["scheduled"]["request"]["epgUid"]);
  EXPECT_EQ(section["deleted"]["result"].asString(), "OK");
  EXPECT_TRUE(section["deleted"]["gone"].asBool());
  // A minute of the first channel, as Kodi's record button records it, then deleted.
  const Json::Value& recorded = section["recorded"];
  EXPECT_EQ(recorded["result"].asString(), "OK");
  EXPECT_EQ(recorded["timer"]["startTime"].asInt64(), 0);
  EXPECT_EQ(recorded["listed"]["clientChannelUid"], recorded["timer"]["clientChannelUid"]);
  EXPECT_EQ(recorded["listed"]["endTime"], recorded["timer"]["endTime"]);
  EXPECT_EQ(recorded["deleted"]["result"].asString(), "OK");
  EXPECT_TRUE(recorded["deleted"]["gone"].asBool());
}

} // namespace
