// pvrhost around the reference playlist: `playlist FILE|URL` shows what the add-on's parser
// reads, and `stream UID --after-epg BROADCAST_UID` plays a channel after a guide entry was
// prepared as live; --addon-state sets what Kodi reports about other add-ons.
#include "AddonHarness.h"

#include <SuiteHelpers.h>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <sstream>

using zelto::test::ParseJson;

using zelto::test::RunPvrhost;
using zelto::test::TemporaryFolder;

namespace
{

// The fixture uses CRLF line endings, a blank line, an #EXTGRP line ahead of its #EXTINF, and a
// pipe URL. ExpectFixtureEntries checks that the parser handles each of these, along with the
// header, catchup, #KODIPROP and #EXTVLCOPT lines.
constexpr const char* kFixture =
    "#EXTM3U x-tvg-url=\"http://127.0.0.1:9/guide.xml\"\r\n"
    "#EXTINF:-1 tvg-name=\"News HD\" tvg-logo=\"http://127.0.0.1:9/n.png\" "
    "group-title=\"News;Local\" catchup=\"shift\" catchup-days=\"4\" "
    "catchup-correction=\"-1.5\",City One\r\n"
    "#KODIPROP:InputStreamAddon=inputstream.adaptive\r\n"
    "#KODIPROP:zelto-force-transcode=true\r\n"
    "#EXTVLCOPT:\"http-user-agent=Zelto Agent\"\r\n"
    "http://127.0.0.1:9/city-one.m3u8\r\n"
    "\r\n"
    "#EXTGRP:Movies\r\n"
    "#EXTINF:-1 catchup=\"xtream\",Film Four\r\n"
    "pipe://never-run --this\r\n";

// Binary mode writes the CRLF endings byte for byte. In text mode on Windows each \n would become
// \r\n, leaving \r\r\n in the file.
std::string WriteFixture(const TemporaryFolder& folder)
{
  const std::string path = folder.Path() + "/fixture.m3u";
  std::ofstream(path, std::ios::binary) << kFixture;
  return path;
}

// The file test and the URL test share these checks, so a playlist read from disk and one fetched
// over HTTP must parse alike.
void ExpectFixtureEntries(const Json::Value& document)
{
  EXPECT_EQ(document["result"].asString(), "OK");
  ASSERT_EQ(document["entries"].size(), 2u);
  const Json::Value& city = document["entries"][0];
  EXPECT_EQ(city["name"].asString(), "City One");
  // catchup="shift" is expected as mode 3 with its 4 days and −1.5 correction. Film Four's
  // catchup="xtream" below yields mode 0 and no catchup.
  EXPECT_EQ(city["catchupMode"].asInt(), 3);
  EXPECT_EQ(city["catchupDays"].asInt(), 4);
  EXPECT_DOUBLE_EQ(city["catchupCorrection"].asDouble(), -1.5);
  EXPECT_TRUE(city["hasCatchup"].asBool());
  // The fixture has no catchup-source attribute, so the source stays empty.
  EXPECT_EQ(city["catchupSource"].asString(), "");
  EXPECT_EQ(city["logo"].asString(), "http://127.0.0.1:9/n.png");
  EXPECT_EQ(city["url"].asString(), "http://127.0.0.1:9/city-one.m3u8");
  // group-title="News;Local" is split at the semicolon into two groups, in the order written.
  ASSERT_EQ(city["groups"].size(), 2u);
  EXPECT_EQ(city["groups"][0].asString(), "News");
  EXPECT_EQ(city["groups"][1].asString(), "Local");
  EXPECT_EQ(city["kodiProps"]["inputstream"].asString(), "inputstream.adaptive");
  // The #EXTVLCOPT line is stored among the Kodi properties with its quotes removed, under the
  // name before the =.
  EXPECT_EQ(city["kodiProps"]["http-user-agent"].asString(), "Zelto Agent");
  // A #KODIPROP whose name starts with zelto- goes into its own map rather than kodiProps.
  EXPECT_EQ(city["zeltoProps"]["zelto-force-transcode"].asString(), "true");

  const Json::Value& film = document["entries"][1];
  EXPECT_EQ(film["name"].asString(), "Film Four");
  EXPECT_EQ(film["catchupMode"].asInt(), 0);
  EXPECT_FALSE(film["hasCatchup"].asBool());
  // A playlist is data: the URL is kept as written and never run.
  EXPECT_EQ(film["url"].asString(), "pipe://never-run --this");
  ASSERT_EQ(film["groups"].size(), 1u);
  EXPECT_EQ(film["groups"][0].asString(), "Movies");

  // The playlist-wide group list holds three names, with Movies last after City One's two.
  ASSERT_EQ(document["groups"].size(), 3u);
  EXPECT_EQ(document["groups"][2].asString(), "Movies");
}

// No server runs and no log-in settings are given; a local file is parsed with only a profile
// folder that does not exist yet.
TEST(PvrhostPlaylistTest, JsonOfAFileWithoutServerOrLogin)
{
  TemporaryFolder folder;
  const auto run = RunPvrhost(
      {"--profile", folder.Path() + "/profile", "--json", "playlist", WriteFixture(folder)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectFixtureEntries(ParseJson(run.out));
}

TEST(PvrhostPlaylistTest, JsonOfAUrlAndTextTable)
{
  jellyfin_sim::FakeJellyfin server;
  const std::string path = server.ServePlaylist("fixture.m3u", kFixture);
  ASSERT_TRUE(server.Start());
  TemporaryFolder folder;
  const auto json =
      RunPvrhost({"--profile", folder.Path(), "--json", "playlist", server.BaseUrl() + path});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ExpectFixtureEntries(ParseJson(json.out));
  // The JSON run fetched the served playlist exactly once.
  EXPECT_EQ(server.CountRequests("GET", "/playlists/fixture.m3u"), 1u);

  const auto text = RunPvrhost({"--profile", folder.Path(), "playlist", server.BaseUrl() + path});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("City One"), std::string::npos) << text.out;
  // The text table writes the catchup mode and days as "mode 3, 4 d", and it ends with counts of
  // entries and groups.
  EXPECT_NE(text.out.find("mode 3, 4 d"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 entries, 3 groups"), std::string::npos) << text.out;
}

TEST(PvrhostPlaylistTest, UnreadablePlaylistFailsWithTheAddonsReason)
{
  TemporaryFolder folder;
  const auto run = RunPvrhost(
      {"--profile", folder.Path(), "--json", "playlist", folder.Path() + "/missing.m3u"});
  // A playlist that cannot be opened exits with 1, still prints JSON with result FAILED, and sends
  // the add-on's reason to stderr.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ParseJson(run.out)["result"].asString(), "FAILED");
  EXPECT_NE(run.err.find("Failed to open reference playlist"), std::string::npos) << run.err;
}

// name labels the generated test, arguments is the whole pvrhost command line, and message must
// appear somewhere in stderr.
struct UsageCase
{
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

class PvrhostCatchupUsageTest : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P(PvrhostCatchupUsageTest, RefusedAsUsage)
{
  const auto run = RunPvrhost(GetParam().arguments);
  // Exit code 2 marks arguments refused as usage, apart from the exit code 1 of a run that fails.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// The lambda names each instance after its case, so a failure shows which arguments were refused.
// The names must stay valid test-name identifiers.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PvrhostCatchupUsageTest,
    ::testing::Values(
        UsageCase{"UnknownAddonState",
                  {"--addon-state", "inputstream.ffmpegdirect=broken", "info"},
                  "--addon-state needs ID=enabled|disabled|missing"},
        UsageCase{"AddonStateWithoutId", {"--addon-state", "=missing", "info"}, "--addon-state"},
        UsageCase{"AfterEpgNotANumber",
                  {"stream", "12", "--after-epg", "yesterday"},
                  "--after-epg needs a broadcast UID"},
        UsageCase{"PlaylistWithoutLocation", {"playlist"}, "playlist takes 1 argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// A logged-in profile against the simulated server with the fixture as reference playlist.
class PvrhostAfterEpgTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto& user = server.AddUser("alice", "secret-password");
    userId = user.id;
    jellyfin_sim::Channel city;
    city.id = jellyfin_sim::MakeId("city");
    city.name = "City One";
    city.number = "1";
    server.SetChannels({city});
    // The programme started an hour ago and ended half an hour ago (start + 1800), so playing it
    // is a catchup of a past guide entry.
    start = std::time(nullptr) - 3600;
    jellyfin_sim::Program program;
    program.channelId = city.id;
    program.name = "Evening News";
    program.start = start;
    program.end = start + 1800;
    server.SetPrograms({program});
    // The playlist is registered before the server starts, and its path feeds referencePlaylistUrl
    // in Arguments.
    path = server.ServePlaylist("fixture.m3u", kFixture);
    ASSERT_TRUE(server.Start());
    token = server.IssueToken(userId, "e2e-device");
  }

  std::vector<std::string> Arguments(const std::vector<std::string>& command) const
  {
    // Every run gets JSON output, the logged-in settings, the served fixture as a URL-type
    // reference playlist, catchup and playing guide entries as live. The command comes last.
    std::vector<std::string> arguments = {"--profile",
                                          folder.Path(),
                                          "--json",
                                          "--set",
                                          "jellyfinServerAddress=" + server.BaseUrl(),
                                          "--set",
                                          "deviceId=e2e-device",
                                          "--set",
                                          "isLoggedIn=true",
                                          "--set",
                                          "jellyfinAccessToken=" + token,
                                          "--set",
                                          "jellyfinUserId=" + userId,
                                          "--set",
                                          "referencePlaylistEnabled=true",
                                          "--set",
                                          "referencePlaylistPathType=1",
                                          "--set",
                                          "referencePlaylistUrl=" + server.BaseUrl() + path,
                                          "--set",
                                          "catchupEnabled=true",
                                          "--set",
                                          "catchupPlayEpgAsLive=true"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
  }

  // The channel's and the programme's UIDs as the add-on hands them to Kodi.
  void FindUids(std::string& channelUid, std::string& broadcastUid)
  {
    const auto channels = RunPvrhost(Arguments({"channels"}));
    ASSERT_EQ(channels.exitCode, 0) << channels.err;
    channelUid = std::to_string(ParseJson(channels.out)["channels"][0]["uniqueId"].asUInt());
    // A window of 60 s either side of the programme's start holds only "Evening News", so the
    // first entry is it.
    const auto epg = RunPvrhost(Arguments({"epg", channelUid, "--start", std::to_string(start - 60),
                                           "--end", std::to_string(start + 60)}));
    ASSERT_EQ(epg.exitCode, 0) << epg.err;
    broadcastUid = std::to_string(ParseJson(epg.out)["entries"][0]["uniqueBroadcastId"].asUInt());
  }

  jellyfin_sim::FakeJellyfin server;
  TemporaryFolder folder;
  std::string userId, token, path;
  time_t start = 0;
};

TEST_F(PvrhostAfterEpgTest, StreamInCatchupModeAfterTheGuideEntry)
{
  std::string channelUid, broadcastUid;
  // The ASSERTs inside FindUids return only from FindUids; this stops the test too if any of them
  // failed.
  ASSERT_NO_FATAL_FAILURE(FindUids(channelUid, broadcastUid));
  const auto run = RunPvrhost(Arguments({"stream", channelUid, "--after-epg", broadcastUid}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value document = ParseJson(run.out);
  EXPECT_EQ(document["afterEpg"]["result"].asString(), "OK");
  EXPECT_EQ(document["afterEpg"]["title"].asString(), "Evening News");
  std::map<std::string, std::string> properties;
  for (const auto& property : document["properties"])
    properties[property["name"].asString()] = property["value"].asString();
  EXPECT_EQ(properties["inputstream"], "inputstream.ffmpegdirect");
  EXPECT_EQ(properties["inputstream.ffmpegdirect.stream_mode"], "catchup");
  EXPECT_EQ(properties["inputstream.ffmpegdirect.playback_as_live"], "true");
  // The shift template of the playlist's URL, with the playlist's user agent as on live TV.
  EXPECT_EQ(properties["inputstream.ffmpegdirect.catchup_url_format_string"],
            "http://127.0.0.1:9/city-one.m3u8?utc={utc}&lutc={lutc}|user-agent=Zelto Agent");
}

TEST_F(PvrhostAfterEpgTest, MissingFfmpegDirectRefusesTheGuideEntry)
{
  std::string channelUid, broadcastUid;
  ASSERT_NO_FATAL_FAILURE(FindUids(channelUid, broadcastUid));
  auto arguments = Arguments({"stream", channelUid, "--after-epg", broadcastUid});
  // The option goes ahead of all other arguments and makes the host report
  // inputstream.ffmpegdirect as missing.
  arguments.insert(arguments.begin(), {"--addon-state", "inputstream.ffmpegdirect=missing"});
  const auto run = RunPvrhost(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err; // the live stream itself still plays
  const Json::Value document = ParseJson(run.out);
  EXPECT_EQ(document["afterEpg"]["result"].asString(), "FAILED");
  // The refusal reaches the user as a message naming the missing requirement.
  EXPECT_NE(run.err.find("Zelto PVR: Catchup playback needs"), std::string::npos)
      << run.err << run.out;
  // No property asks for catchup mode, so the channel plays as plain live TV.
  for (const auto& property : document["properties"])
    EXPECT_NE(property["value"].asString(), "catchup");
}

} // namespace
