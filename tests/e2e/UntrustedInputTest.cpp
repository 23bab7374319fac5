// What a hostile playlist, a hostile server and a refused address can make the built add-on do,
// through the host and the simulated server: playlist URLs outside the network schemes never
// reach the player, a window prepared as live stays with its channel, server ids cannot steer a
// request to another path, and a refused address is told to the user.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <ctime>
#include <jellyfin_sim/FakeJellyfin.h>

using zelto::test::kWait;

using zelto::e2e::ChannelNamed;
using zelto::e2e::LoadConnected;
using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::PropertyValue;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

class UntrustedInputTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    now = std::time(nullptr);
    userId = server.AddUser("alice", "secret-password").id;
    std::vector<jellyfin_sim::Channel> channels;
    std::vector<jellyfin_sim::Program> programs;
    int number = 0;
    for (const char* name : {"News One", "Sports Two", "Movies Three", "Kids Four"})
    {
      jellyfin_sim::Channel channel;
      channel.id = jellyfin_sim::MakeId(name);
      channel.name = name;
      channel.number = std::to_string(++number);
      channel.imageTag = jellyfin_sim::MakeId(std::string(name) + " logo");
      channels.push_back(channel);
      jellyfin_sim::Program program;
      program.channelId = channel.id;
      program.name = std::string(name) + " earlier";
      program.start = now - 7200;
      program.end = now - 5400;
      programs.push_back(program);
    }
    server.SetChannels(channels);
    server.SetPrograms(programs);
    ASSERT_TRUE(server.Start());
    token = server.IssueToken(userId, "e2e-device");
  }

  Stored Settings(const std::string& playlist, Stored extra = {})
  {
    Stored stored = LoggedInSettings(server.BaseUrl(), userId, token,
                                     {{"catchupEnabled", "true"},
                                      {"catchupWatchEpgBeginBufferMins", "0"},
                                      {"catchupWatchEpgEndBufferMins", "0"}});
    if (!playlist.empty())
    {
      stored["referencePlaylistEnabled"] = "true";
      stored["referencePlaylistPathType"] = "1";
      stored["referencePlaylistUrl"] =
          server.BaseUrl() + server.ServePlaylist("reference.m3u", playlist);
    }
    for (const auto& entry : extra)
      stored[entry.first] = entry.second;
    return stored;
  }

  std::unique_ptr<LoadedAddon> Connect(const Stored& stored)
  {
    auto addon = LoadConnected(stored, kWait);
    EXPECT_TRUE(addon->Pvr().WaitForIdle(kWait));
    return addon;
  }

  // The stream properties of the guide entry of `channelName` that started two hours ago.
  PVR_ERROR PlayEntry(LoadedAddon& addon, const std::string& channelName,
                      std::vector<zelto::host::StreamProperty>& properties)
  {
    const auto channels = addon.Pvr().Channels();
    const auto* channel = ChannelNamed(channels, channelName);
    EXPECT_NE(channel, nullptr) << channelName;
    if (!channel)
      return PVR_ERROR_INVALID_PARAMETERS;
    std::vector<zelto::host::EpgTag> tags;
    addon.Pvr().GetEPGForChannel(static_cast<int>(channel->uniqueId), now - 86400, now + 3600,
                                 &tags);
    EXPECT_EQ(tags.size(), 1u) << channelName;
    if (tags.empty())
      return PVR_ERROR_INVALID_PARAMETERS;
    return addon.Pvr().GetEPGTagStreamProperties(tags.front(), properties);
  }

  PVR_ERROR PlayLive(LoadedAddon& addon, const std::string& channelName,
                     std::vector<zelto::host::StreamProperty>& properties)
  {
    const auto channels = addon.Pvr().Channels();
    const auto* channel = ChannelNamed(channels, channelName);
    EXPECT_NE(channel, nullptr) << channelName;
    return channel ? addon.Pvr().GetChannelStreamProperties(*channel, 0, properties)
                   : PVR_ERROR_INVALID_PARAMETERS;
  }

  static std::string AllValues(const std::vector<zelto::host::StreamProperty>& properties)
  {
    std::string text;
    for (const auto& property : properties)
      text += property.name + "=" + property.value + "\n";
    return text;
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
  time_t now = 0;
};

TEST_F(UntrustedInputTest, PlaylistUrlsOutsideTheNetworkSchemesNeverReachThePlayer)
{
  const std::string playlist =
      "#EXTM3U\n"
      "#EXTINF:-1 tvg-logo=\"file:///etc/passwd\" catchup=\"default\" "
      "catchup-source=\"file:///etc/shadow?x={utc}\",News One\n"
      "http://127.0.0.1:9/streams/news.m3u8\n"
      "#EXTINF:-1 tvg-logo=\"http://127.0.0.1:9/logos/sports.png\" group-title=\"Sports\","
      "Sports Two\n"
      "file:///etc/passwd\n"
      "#EXTINF:-1 catchup=\"vod\" catchup-source=\"plugin://plugin.video.x/?start={utc}\","
      "Movies Three\n"
      "http://127.0.0.1:9/streams/movies.m3u8\n"
      "#EXTINF:-1 catchup=\"vod\",Kids Four\n"
      "http://127.0.0.1:9/streams/kids.m3u8\n";
  auto addon = Connect(Settings(playlist));
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();

  // The stream URL refused: the entry is dropped whole, the channel plays from the server.
  const auto* sports = ChannelNamed(channels, "Sports Two");
  ASSERT_NE(sports, nullptr);
  EXPECT_EQ(sports->iconPath.find("127.0.0.1:9"), std::string::npos) << sports->iconPath;
  for (const auto& group : pvr.Groups())
    EXPECT_NE(group.groupName, "Sports");
  std::vector<zelto::host::StreamProperty> live;
  ASSERT_EQ(PlayLive(*addon, "Sports Two", live), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(live, "streamurl").rfind(server.BaseUrl(), 0), 0u) << AllValues(live);
  EXPECT_TRUE(addon->Logged("Playlist entry 'Sports Two': stream URL file:///etc/passwd refused"));

  // A refused logo or catchup source goes alone; the entry's stream URL stays.
  const auto* news = ChannelNamed(channels, "News One");
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->iconPath.find("file:"), std::string::npos) << news->iconPath;
  live.clear();
  ASSERT_EQ(PlayLive(*addon, "News One", live), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(live, "streamurl"), "http://127.0.0.1:9/streams/news.m3u8");
  EXPECT_TRUE(addon->Logged("Playlist entry 'News One': logo file:///etc/passwd refused"));
  EXPECT_TRUE(addon->Logged(
      "Playlist entry 'News One': catchup source file:///etc/shadow?x={utc} refused"));
  std::vector<zelto::host::StreamProperty> past;
  PlayEntry(*addon, "News One", past);
  EXPECT_EQ(AllValues(past).find("file:"), std::string::npos) << AllValues(past);

  // plugin:// is what VOD catchup plays.
  past.clear();
  ASSERT_EQ(PlayEntry(*addon, "Movies Three", past), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(past, "streamurl"),
            "plugin://plugin.video.x/?start=" + std::to_string(now - 7200));

  // The filled-in template is checked again: "{catchup-id}" alone is no URL at all.
  past.clear();
  EXPECT_EQ(PlayEntry(*addon, "Kids Four", past), PVR_ERROR_FAILED) << AllValues(past);
  EXPECT_TRUE(addon->Logged("Catchup URL of 'Kids Four' refused, not a network URL"));
}

TEST_F(UntrustedInputTest, AWindowPreparedAsLiveStaysWithItsChannel)
{
  const std::string playlist =
      "#EXTM3U\n"
      "#EXTINF:-1 catchup=\"append\" catchup-source=\"?utc={utc}\",News One\n"
      "http://127.0.0.1:9/streams/news.m3u8\n"
      "#EXTINF:-1 catchup=\"append\" catchup-source=\"?utc={utc}\","
      "Sports Two\n"
      "http://127.0.0.1:9/streams/sports.m3u8\n";
  auto addon = Connect(Settings(playlist, {{"catchupPlayEpgAsLive", "true"}}));

  std::vector<zelto::host::StreamProperty> epg;
  ASSERT_EQ(PlayEntry(*addon, "News One", epg), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(epg, "inputstream.ffmpegdirect.playback_as_live"), "true");

  // Another catchup channel plays live, not News One's window.
  std::vector<zelto::host::StreamProperty> other;
  ASSERT_EQ(PlayLive(*addon, "Sports Two", other), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(other, "streamurl"), "http://127.0.0.1:9/streams/sports.m3u8");
  EXPECT_NE(PropertyValue(other, "inputstream.ffmpegdirect.stream_mode"), "catchup");

  // The channel of the entry still finds its window.
  std::vector<zelto::host::StreamProperty> same;
  ASSERT_EQ(PlayLive(*addon, "News One", same), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(same, "inputstream.ffmpegdirect.stream_mode"), "catchup");
  EXPECT_EQ(PropertyValue(same, "streamurl").rfind("http://127.0.0.1:9/streams/news.m3u8?utc=", 0),
            0u)
      << AllValues(same);
}

// A recording and a timer whose ids climb out of their paths: every request stays under the
// path it was meant for. The server's own API paths are logged as they are.
TEST_F(UntrustedInputTest, ServerIdsCannotSteerARequestToAnotherPath)
{
  const std::string hostile = "../../System/Info";
  const std::string channelId = jellyfin_sim::MakeId("News One");
  server.SetFault("/LiveTv/Timers",
                  jellyfin_sim::Fault::WithJson(
                      "{\"Items\":["
                      "{\"Id\":\"../../System/Info\",\"ChannelId\":\"" +
                      channelId +
                      "\",\"Name\":\"Hostile\",\"StartDate\":\"2030-01-01T10:00:00Z\","
                      "\"EndDate\":\"2030-01-01T11:00:00Z\",\"Status\":\"New\"},"
                      "{\"Id\":\"1234\",\"ChannelId\":\"" +
                      channelId +
                      "\",\"Name\":\"Digits\",\"StartDate\":\"2030-01-02T10:00:00Z\","
                      "\"EndDate\":\"2030-01-02T11:00:00Z\",\"Status\":\"New\"}],"
                      "\"TotalRecordCount\":2}"));
  auto addon =
      Connect(Settings("", {{"mediaSegmentsEnabled", "true"}, {"skipCommercialMode", "1"}}));
  auto& pvr = addon->Pvr();
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, 1, kWait));
  server.ClearJournal();

  zelto::host::Recording recording;
  recording.recordingId = hostile;
  pvr.DeleteRecording(recording);
  pvr.SetRecordingPlayCount(recording, 1);
  pvr.SetRecordingPlayCount(recording, 0);
  pvr.SetRecordingLastPlayedPosition(recording, 60);
  std::vector<zelto::host::EdlEntry> edl;
  pvr.GetRecordingEdl(recording, edl);
  std::vector<zelto::host::StreamProperty> properties;
  pvr.GetRecordingStreamProperties(recording, properties);
  EXPECT_EQ(AllValues(properties).find("/System/Info"), std::string::npos);
  // The hostile timer first: once the other one's request has arrived, both have been sent.
  auto timers = pvr.Timers();
  ASSERT_EQ(timers.size(), 2u);
  std::sort(timers.begin(), timers.end(),
            [](const auto& a, const auto& b)
            { return a.title == "Hostile" && b.title != a.title; });
  for (const auto& timer : timers)
    pvr.DeleteTimer(timer, false);
  EXPECT_TRUE(server.WaitForRequests("DELETE", "/LiveTv/Timers/1234", 1, 20000));
  EXPECT_EQ(server.CountRequests("DELETE", "/LiveTv/Timers/"), 2u);

  const auto journal = server.Journal();
  size_t underItems = 0;
  for (const auto& entry : journal)
  {
    EXPECT_NE(entry.path, "/System/Info") << entry.method;
    if (entry.method != "GET")
    {
      EXPECT_NE(entry.path.rfind("/System", 0), 0u) << entry.method << " " << entry.path;
    }
    if (entry.method == "DELETE" && entry.path.rfind("/Items/", 0) == 0)
      ++underItems;
  }
  EXPECT_EQ(underItems, 1u);
  for (const char* prefix : {"/UserPlayedItems/", "/UserItems/", "/MediaSegments/", "/Items/"})
    EXPECT_GE(server.CountRequests("", prefix), 1u) << prefix;

  // The id of digits shows as it is in the log, not as an IPTV panel's credentials.
  EXPECT_TRUE(addon->WaitForLog("/LiveTv/Timers/1234", kWait));
  EXPECT_FALSE(addon->Logged("USERNAME/PASSWORD"));
}

struct RefusedAddress
{
  const char* name;
  std::string address;
  const char* cause;
};

// Test names carry the case; the values would print as bytes.
void PrintTo(const RefusedAddress& c, std::ostream* out)
{
  *out << c.name;
}

class RefusedAddressTest : public UntrustedInputTest,
                           public ::testing::WithParamInterface<RefusedAddress>
{
};

TEST_P(RefusedAddressTest, IsToldOnceForTheStoredValueAndNamedInTheState)
{
  const std::string& address = GetParam().address;
  LoadedAddon addon({{"jellyfinServerAddress", address}, {"connectioncheckinterval", "5"}});
  auto& pvr = addon.Pvr();
  const std::string told = addon.Text(30864);
  ASSERT_FALSE(told.empty());
  auto timesTold = [&]
  {
    const auto texts = addon.NotificationTexts();
    return std::count(texts.begin(), texts.end(), told);
  };

  ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, kWait));
  const auto history = pvr.ConnectionHistory();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().message, std::string("Server address refused: ") + GetParam().cause);
  EXPECT_EQ(timesTold(), 1);

  // The same value delivered again is not news; another refused value is.
  std::string error;
  ASSERT_EQ(addon.Host().ChangeSetting("jellyfinServerAddress", address, error), ADDON_STATUS_OK)
      << error;
  EXPECT_EQ(timesTold(), 1);
  ASSERT_EQ(addon.Host().ChangeSetting("jellyfinServerAddress", "file:///etc/passwd", error),
            ADDON_STATUS_OK)
      << error;
  EXPECT_EQ(timesTold(), address == "file:///etc/passwd" ? 1 : 2);
  EXPECT_EQ(server.Journal().size(), 0u) << "no request to a refused address";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedAddressTest,
    ::testing::Values(RefusedAddress{"Ftp", "ftp://127.0.0.1/",
                                     "only http:// and https:// addresses are supported"},
                      RefusedAddress{"File", "file:///etc/passwd",
                                     "only http:// and https:// addresses are supported"},
                      RefusedAddress{"ControlCharacters", "http://127.0.0.1:8096/\x01x",
                                     "it holds control characters"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
