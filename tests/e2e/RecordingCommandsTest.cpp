// pvrhost's recording and timer commands against the simulated server: the JSON keys of every
// command, their exit status, bad usage, and a timer scheduled and deleted from the command line.
#include <AddonHarness.h>
#include <ctime>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <lib/RecordedStream.h>
#include <sstream>

using zelto::test::RunPvrhost;
using zelto::test::TemporaryFolder;

namespace
{

Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  Json::CharReaderBuilder builder;
  if (!Json::parseFromStream(builder, in, &value, &errors))
    ADD_FAILURE() << errors << "\n" << text;
  return value;
}

class RecordingCommandsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const std::time_t now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("alice", "secret-password").id;
    token = server.IssueToken(userId, "e2e-device");

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4";
    server.SetChannels({news});
    jellyfin_sim::Program late;
    late.channelId = news.id;
    late.name = "Late Show";
    late.start = now + 1800;
    late.end = late.start + 1800;
    server.SetPrograms({late});

    jellyfin_sim::Recording film;
    film.channelId = news.id;
    film.name = "Old Film";
    film.start = now - 2 * 86400;
    film.end = film.start + 5400;
    filmId = server.AddRecording(film);
    jellyfin_sim::MediaSegment advert;
    advert.startTicks = 6000000000LL;
    advert.endTicks = 9000000000LL;
    server.SetMediaSegments(filmId, {advert});
  }

  struct Run
  {
    int exitCode = -1;
    Json::Value document;
    std::string err;
  };

  // pvrhost --json with the profile and the stored login; the add-on's clock runs fast.
  Run Pvrhost(std::vector<std::string> arguments, bool json = true)
  {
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
    const auto result = RunPvrhost(all, {{"ZELTO_TIME_SCALE", "20"}});
    Run run;
    run.exitCode = result.exitCode;
    run.err = result.err;
    if (!result.out.empty() && result.out[0] == '{')
      run.document = ParseJson(result.out);
    return run;
  }

  jellyfin_sim::FakeJellyfin server;
  TemporaryFolder profile;
  std::string userId;
  std::string token;
  std::string filmId;
};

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
  };
  for (const auto& c : cases)
  {
    const Run run = Pvrhost(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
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
  EXPECT_EQ(edl.document["edl"][0]["type"].asInt(), 3);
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
  EXPECT_EQ(timer["state"].asInt(), 1);

  const Run deleted = Pvrhost({"delete-timer", std::to_string(timer["clientIndex"].asUInt())});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_TRUE(Pvrhost({"timers"}).document["timers"].empty());
}

TEST_F(RecordingCommandsTest, ResumePointSetAndReadBackThenTheRecordingDeleted)
{
  const Run set = Pvrhost({"position", filmId, "90"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.document["position"].asInt(), 90);
  EXPECT_EQ(server.GetUserItemData(filmId, userId).playbackPositionTicks, 900000000LL);

  const Run text = Pvrhost({"position", filmId}, false);
  EXPECT_EQ(text.exitCode, 0) << text.err;

  const Run deleted = Pvrhost({"delete-recording", filmId});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_TRUE(server.Recordings().empty());
  EXPECT_TRUE(Pvrhost({"recordings"}).document["recordings"].empty());
}

} // namespace

namespace
{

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
  EXPECT_EQ(section["scheduled"]["timer"]["epgUid"], section["scheduled"]["request"]["epgUid"]);
  EXPECT_EQ(section["deleted"]["result"].asString(), "OK");
  EXPECT_TRUE(section["deleted"]["gone"].asBool());
}

} // namespace
