// Live TV end to end: the built add-on, loaded through the host, logged in to the simulated
// server; channels, groups, guide and stream URLs as Kodi reads them, reloads, failures and
// outages.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <jellyfin_sim/FakeJellyfin.h>
#include <thread>

using zelto::test::kWait;

using zelto::e2e::ChannelNamed;
using zelto::e2e::HasProperty;
using zelto::e2e::LoadConnected;
using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::PropertyValue;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

class LiveTvTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.Start());
    const auto& user = server.AddUser("alice", "secret-password");
    userId = user.id;
    token = server.IssueToken(userId, "e2e-device");

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4.1";
    news.imageTag = jellyfin_sim::MakeId("news-logo");
    jellyfin_sim::Channel sports;
    sports.id = jellyfin_sim::MakeId("sports");
    sports.name = "Sports Two";
    sports.number = "7";
    sports.videoCodec = "mpeg4"; // not in the direct-play list: transcoded
    jellyfin_sim::Channel movies;
    movies.id = jellyfin_sim::MakeId("movies");
    movies.name = "Movies Three";
    server.SetChannels({news, sports, movies});

    const time_t now = std::time(nullptr);
    std::vector<jellyfin_sim::Program> programs;
    for (int i = 0; i < 6; ++i)
    {
      jellyfin_sim::Program program;
      program.channelId = news.id;
      program.name = "Bulletin " + std::to_string(i);
      program.episodeTitle = "Edition " + std::to_string(i);
      program.overview = "The news of the hour.";
      program.start = now - 3600 + i * 1800;
      program.end = program.start + 1800;
      program.isNew = i == 2;
      program.genres = {"News"};
      programs.push_back(program);
    }
    server.SetPrograms(programs);
  }

  std::unique_ptr<LoadedAddon> Connect(const Stored& extra = {})
  {
    return LoadConnected(LoggedInSettings(server.BaseUrl(), userId, token, extra), kWait, true);
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
};

TEST_F(LiveTvTest, ChannelsGroupsAndGuideReachKodi)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();

  const auto channels = pvr.Channels();
  ASSERT_EQ(channels.size(), 3u);
  const auto* news = ChannelNamed(channels, "News One");
  const auto* sports = ChannelNamed(channels, "Sports Two");
  const auto* movies = ChannelNamed(channels, "Movies Three");
  ASSERT_TRUE(news && sports && movies);
  EXPECT_EQ(news->channelNumber, 4u);
  EXPECT_EQ(news->subChannelNumber, 1u);
  EXPECT_EQ(sports->channelNumber, 7u);
  EXPECT_EQ(movies->channelNumber, 3u); // no number: its position in the answer
  EXPECT_NE(news->iconPath.find("/Items/" + jellyfin_sim::MakeId("news") + "/Images/Primary?tag="),
            std::string::npos);
  EXPECT_TRUE(movies->iconPath.empty());
  EXPECT_FALSE(news->isRadio);

  const auto groups = pvr.Groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].groupName, "Jellyfin");
  EXPECT_EQ(pvr.Members("Jellyfin").size(), 3u);
  EXPECT_EQ(pvr.DroppedMembers(), 0u);

  const time_t now = std::time(nullptr);
  std::vector<zelto::host::EpgTag> tags;
  ASSERT_EQ(pvr.GetEPGForChannel(static_cast<int>(news->uniqueId), now - 7200, now + 7200, &tags),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(tags[0].title, "Bulletin 0");
  EXPECT_EQ(tags[0].episodeName, "Edition 0");
  EXPECT_EQ(tags[0].plot, "The news of the hour.");
  EXPECT_EQ(tags[0].endTime - tags[0].startTime, 1800);
  EXPECT_EQ(tags[2].flags, static_cast<unsigned int>(EPG_TAG_FLAG_IS_NEW));
  EXPECT_EQ(tags[0].uniqueChannelId, news->uniqueId);

  // A channel the line-up does not know is refused.
  EXPECT_EQ(pvr.GetEPGForChannel(12345, now, now + 60, &tags), PVR_ERROR_INVALID_PARAMETERS);
}

TEST_F(LiveTvTest, StreamUrlsForDirectPlayAndTranscodedChannels)
{
  auto addon = Connect({{"inputStream", "0"}, {"timeshiftEnabled", "true"}});
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();

  std::vector<zelto::host::StreamProperty> direct;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "News One"), 0, direct),
            PVR_ERROR_NO_ERROR);
  const std::string directUrl = PropertyValue(direct, "streamurl");
  EXPECT_EQ(directUrl.rfind(server.BaseUrl() + "/LiveTv/LiveStreamFiles/", 0), 0u) << directUrl;
  // The server hands its live-stream files to anyone: no token in what Kodi logs.
  EXPECT_EQ(directUrl.find(token), std::string::npos) << directUrl;
  // The server's live-stream file is a transport stream, not a playlist.
  EXPECT_EQ(PropertyValue(direct, "mimetype"), "video/mp2t");
  EXPECT_EQ(PropertyValue(direct, "inputstream"), "inputstream.ffmpegdirect");
  EXPECT_EQ(PropertyValue(direct, "inputstream.ffmpegdirect.manifest_type"), "");
  EXPECT_EQ(PropertyValue(direct, "inputstream.ffmpegdirect.is_realtime_stream"), "true");
  EXPECT_EQ(PropertyValue(direct, "inputstream.ffmpegdirect.stream_mode"), "timeshift");
  EXPECT_FALSE(PropertyValue(direct, "pvr.zelto.playsessionid").empty());
  EXPECT_EQ(direct.front().name, "streamurl");
  EXPECT_EQ(direct.back().name, "pvr.zelto.playsessionid");

  std::vector<zelto::host::StreamProperty> transcoded;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "Sports Two"), 0, transcoded),
            PVR_ERROR_NO_ERROR);
  const std::string transcodeUrl = PropertyValue(transcoded, "streamurl");
  EXPECT_EQ(transcodeUrl.rfind(server.BaseUrl() + "/videos/", 0), 0u) << transcodeUrl;
  EXPECT_NE(transcodeUrl.find("/live.m3u8?"), std::string::npos) << transcodeUrl;
  // Its playlists need the token: as the authorization header in Kodi's notation.
  const std::size_t bar = transcodeUrl.find('|');
  ASSERT_NE(bar, std::string::npos) << transcodeUrl;
  EXPECT_EQ(transcodeUrl.find(token), transcodeUrl.find("%22" + token + "%22") + 3);
  EXPECT_GT(transcodeUrl.find(token), bar);
  EXPECT_EQ(transcodeUrl.compare(bar, 15, "|Authorization="), 0) << transcodeUrl;
  EXPECT_EQ(transcodeUrl.find("ApiKey="), std::string::npos) << transcodeUrl;
  EXPECT_NE(PropertyValue(transcoded, "pvr.zelto.playsessionid"),
            PropertyValue(direct, "pvr.zelto.playsessionid"));

  // The session of the last resolution is published for the companion service.
  std::ifstream session(addon->Profile() + "/session.json");
  std::string text((std::istreambuf_iterator<char>(session)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"PlayMethod\":\"Transcode\""), std::string::npos) << text;

  // Closing the stream forgets the session: no play-session property any more for a failure.
  pvr.CloseLiveStream();
  EXPECT_TRUE(addon->Logged("CloseLiveStream called by Kodi"));
}

// A server stream is described by its own URL whatever player the user chose: the direct
// transport stream never as HLS, the server's HLS playlists always as HLS.
TEST_F(LiveTvTest, ServerStreamsAreClassifiedByTheirOwnUrlWithEachInputStream)
{
  const struct
  {
    const char* setting;
    const char* inputStream;       // "" = none
    const char* directInputStream; // inputstream.adaptive plays manifests only
    const char* manifestProperty;
  } cases[] = {
      {"0", "inputstream.ffmpegdirect", "inputstream.ffmpegdirect",
       "inputstream.ffmpegdirect.manifest_type"},
      {"1", "inputstream.adaptive", "", "inputstream.adaptive.manifest_type"},
      {"2", "", "", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string("inputStream ") + c.setting);
    auto addon = Connect({{"inputStream", c.setting}});
    auto& pvr = addon->Pvr();
    const auto channels = pvr.Channels();

    std::vector<zelto::host::StreamProperty> direct;
    ASSERT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "News One"), 0, direct),
              PVR_ERROR_NO_ERROR);
    EXPECT_NE(PropertyValue(direct, "streamurl").find("/stream.ts"), std::string::npos);
    EXPECT_EQ(PropertyValue(direct, "mimetype"), "video/mp2t");
    EXPECT_EQ(PropertyValue(direct, "inputstream"), c.directInputStream);
    if (*c.manifestProperty)
    {
      EXPECT_FALSE(HasProperty(direct, c.manifestProperty));
    }

    std::vector<zelto::host::StreamProperty> transcoded;
    ASSERT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "Sports Two"), 0, transcoded),
              PVR_ERROR_NO_ERROR);
    EXPECT_NE(PropertyValue(transcoded, "streamurl").find(".m3u8"), std::string::npos);
    EXPECT_EQ(PropertyValue(transcoded, "mimetype"), "application/x-mpegURL");
    EXPECT_EQ(PropertyValue(transcoded, "inputstream"), c.inputStream);
    if (*c.manifestProperty)
    {
      EXPECT_EQ(PropertyValue(transcoded, c.manifestProperty), "hls");
    }
    // The playlist needs the token, as the authorization header: inputstream.adaptive takes it
    // as its own header properties, the others from the URL's header part.
    const std::string url = PropertyValue(transcoded, "streamurl");
    const std::string headers = PropertyValue(transcoded, "inputstream.adaptive.stream_headers");
    const std::string carrier = std::string(c.inputStream) == "inputstream.adaptive"
                                    ? headers
                                    : url.substr(std::min(url.find('|'), url.size()));
    EXPECT_NE(carrier.find("Authorization=MediaBrowser%20Client%3d"), std::string::npos) << carrier;
    EXPECT_NE(carrier.find("Token%3d%22" + token + "%22"), std::string::npos) << carrier;
    EXPECT_EQ(url.find(token) == std::string::npos, !headers.empty()) << url;
    EXPECT_EQ(url.find("ApiKey="), std::string::npos) << url;
  }
}

TEST_F(LiveTvTest, SettingChangesReloadTheLineupButReservedKeysDoNot)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  std::string error;
  const size_t requests = server.CountRequests("GET", "/LiveTv/Channels");
  const size_t updates = pvr.UpdatesDone(UpdateKind::Channels);

  // The token is written by the log-in flow itself: no reload for it.
  ASSERT_EQ(addon->Host().ChangeSetting("jellyfinAccessToken", token, error), ADDON_STATUS_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(600)); // ~12 s of the add-on's time
  EXPECT_EQ(server.CountRequests("GET", "/LiveTv/Channels"), requests);

  ASSERT_EQ(addon->Host().ChangeSetting("catchupDays", "3", error), ADDON_STATUS_OK) << error;
  EXPECT_TRUE(server.WaitForRequests("GET", "/LiveTv/Channels", requests + 1, 10000));
  EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, updates + 1, kWait));
  EXPECT_EQ(pvr.Channels().size(), 3u);
}

TEST_F(LiveTvTest, AFailedReloadKeepsTheLineupAndIsRetried)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  std::string error;
  const size_t requests = server.CountRequests("GET", "/LiveTv/Channels");
  const size_t updates = pvr.UpdatesDone(UpdateKind::Channels);

  server.SetFault("/LiveTv/Channels", jellyfin_sim::Fault::WithStatus(500, "", 1));
  ASSERT_EQ(addon->Host().ChangeSetting("catchupDays", "2", error), ADDON_STATUS_OK) << error;
  ASSERT_TRUE(addon->WaitForLog("keeping previous data", kWait));

  // Kodi still gets the line-up and can play it.
  std::vector<zelto::host::Channel> channels;
  EXPECT_EQ(pvr.GetChannels(false, &channels), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(channels.size(), 3u);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  std::vector<zelto::host::StreamProperty> properties;
  EXPECT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "News One"), 0, properties),
            PVR_ERROR_NO_ERROR);

  // The reload is tried again shortly and then succeeds.
  EXPECT_TRUE(server.WaitForRequests("GET", "/LiveTv/Channels", requests + 2, 10000));
  EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, updates + 1, kWait));
}

TEST_F(LiveTvTest, KodisCallbacksDoNotWaitForAReloadInFlight)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  std::string error;
  const auto channels = pvr.Channels();

  jellyfin_sim::Fault hold;
  hold.kind = jellyfin_sim::Fault::Hold;
  server.SetFault("/LiveTv/Channels", hold);
  ASSERT_EQ(addon->Host().ChangeSetting("catchupDays", "4", error), ADDON_STATUS_OK) << error;
  for (int i = 0; i < 200 && server.HeldCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(server.HeldCount(), 1u);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  std::vector<zelto::host::StreamProperty> properties;
  EXPECT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, "News One"), 0, properties),
            PVR_ERROR_NO_ERROR);
  const auto took = std::chrono::steady_clock::now() - started;
  // The reload is still held (a hold never ends by itself), so none of the answers waited for
  // it; the bound is for a call that waited on something slow that does end.
  EXPECT_EQ(server.HeldCount(), 1u);
  EXPECT_LT(took, std::chrono::seconds(60));

  server.ClearFaults();
  server.ReleaseHeld();
}

TEST_F(LiveTvTest, AnOutageIsReportedAndTheComebackConnectsOnce)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const size_t reports = pvr.ConnectionHistory().size();
  const size_t validations = server.CountRequests("GET", "/Users/" + userId);

  server.Stop();
  ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, kWait));
  EXPECT_TRUE(addon->WaitForLog("Connection lost.", kWait));
  // The line-up stays while the server is away.
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.Channels().size(), 3u);

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto history = pvr.ConnectionHistory();
  ASSERT_EQ(history.size(), reports + 2);
  EXPECT_EQ(history[reports].state, PVR_CONNECTION_STATE_SERVER_UNREACHABLE);
  EXPECT_EQ(history[reports + 1].state, PVR_CONNECTION_STATE_CONNECTED);
  // One token validation for the one new connection.
  EXPECT_EQ(server.CountRequests("GET", "/Users/" + userId), validations + 1);
}

} // namespace
