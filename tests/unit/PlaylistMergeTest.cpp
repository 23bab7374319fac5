// The reference playlist's URLs at merge time: only network streams and plugin:// are taken
// onto a channel. A refused stream URL drops the entry, a refused logo or catchup source only
// itself.
#include "LiveTvTestSetup.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

struct MergeCase
{
  const char* name;
  std::string attributes; // of the #EXTINF line
  std::string url;
  std::string playlistUrl; // expected on the channel
  std::string iconPath;
  std::string catchupSource;
  const char* warning; // the start of the expected warning, "" for none
};

// Test names carry the case; the values would print as bytes.
void PrintTo(const MergeCase& c, std::ostream* out)
{
  *out << c.name;
}

class PlaylistMergeTest : public testing::TestWithParam<MergeCase>
{
protected:
  void TearDown() override
  {
    if (!path.empty())
      std::remove(path.c_str());
  }

  std::string path;
};

TEST_P(PlaylistMergeTest, TakesOnlyNetworkUrls)
{
  const MergeCase& c = GetParam();
  char pattern[] = "/tmp/zelto-merge-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  path = pattern;
  std::ofstream(path) << "#EXTM3U\n#EXTINF:-1 " << c.attributes << ",Alpha\n" << c.url << "\n";

  zelto::test::LogCapture log;
  zelto::test::LiveTvTestSetup setup;
  setup.Start({{"referencePlaylistEnabled", "true"},
               {"referencePlaylistPathType", "0"},
               {"referencePlaylistPath", path},
               {"catchupEnabled", "true"}});
  jellyfin_sim::Channel alpha;
  alpha.name = "Alpha";
  alpha.id = jellyfin_sim::MakeId("Alpha");
  setup.server.SetChannels({alpha});

  nuvrel::Channels channels{nullptr};
  nuvrel::ChannelGroups groups{channels, nullptr};
  channels.Init();
  groups.Init();
  ASSERT_TRUE(setup.loader->LoadChannels(channels, groups));
  ASSERT_EQ(channels.GetChannelsAmount(), 1);
  const nuvrel::data::Channel& channel = channels.GetChannelList().front();
  EXPECT_EQ(channel.playlistURL, c.playlistUrl);
  EXPECT_EQ(channel.iconPath, c.iconPath);
  EXPECT_EQ(channel.catchupSource, c.catchupSource);
  EXPECT_EQ(log.CountStartingWith("AcceptPlaylistUrl - Playlist entry 'Alpha': "),
            *c.warning ? 1u : 0u);
  if (*c.warning)
  {
    EXPECT_EQ(log.CountStartingWith(std::string("AcceptPlaylistUrl - Playlist entry 'Alpha': ") +
                                    c.warning),
              1u);
  }
  EXPECT_TRUE(log.Contains(std::string("LoadChannelsInternal - Loaded 1 channels from Jellyfin (") +
                           (c.playlistUrl.empty() ? "0" : "1") +
                           " matched in reference playlist)"));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, PlaylistMergeTest,
    testing::Values(
        MergeCase{"AllNetwork",
                  "tvg-logo=\"http://l/a.png\" catchup=\"default\" "
                  "catchup-source=\"http://c/a?s={utc}\"",
                  "http://s/a.m3u8", "http://s/a.m3u8", "http://l/a.png", "http://c/a?s={utc}", ""},
        MergeCase{"FileStreamDropsTheEntry",
                  "tvg-logo=\"http://l/a.png\" catchup=\"append\" catchup-source=\"?s={utc}\"",
                  "file:///etc/passwd", "", "", "", "stream URL file:///etc/passwd refused"},
        MergeCase{"BarePathDropsTheEntry", "", "/media/a.ts", "", "", "",
                  "stream URL /media/a.ts refused"},
        MergeCase{"SpecialLogoAlone", "tvg-logo=\"special://profile/a.png\"", "rtsp://s/a",
                  "rtsp://s/a", "", "", "logo special://profile/a.png refused"},
        MergeCase{"FileCatchupSourceAlone",
                  "catchup=\"default\" catchup-source=\"file:///etc/shadow?x={utc}\"",
                  "http://s/a.m3u8", "http://s/a.m3u8", "", "",
                  "catchup source file:///etc/shadow?x={utc} refused"},
        MergeCase{"PipeVodSourceAlone", "catchup=\"vod\" catchup-source=\"pipe://0?{utc}\"",
                  "http://s/a.m3u8", "http://s/a.m3u8", "", "{catchup-id}",
                  "catchup source pipe://0?{utc} refused"},
        MergeCase{"AppendSourceIsAQuery", "catchup=\"append\" catchup-source=\"?s={utc}\"",
                  "udp://@239.0.0.1:1234", "udp://@239.0.0.1:1234", "",
                  "udp://@239.0.0.1:1234?s={utc}", ""},
        MergeCase{"PluginVod",
                  "catchup=\"vod\" catchup-source=\"plugin://plugin.video.x/?s={utc}\"",
                  "plugin://plugin.video.x/live", "plugin://plugin.video.x/live", "",
                  "plugin://plugin.video.x/?s={utc}", ""},
        MergeCase{"SchemeInCapitals", "tvg-logo=\"HTTPS://l/a.png\"", "HTTP://s/a.m3u8",
                  "HTTP://s/a.m3u8", "HTTPS://l/a.png", "", ""},
        MergeCase{"CredentialsRedactedInTheWarning", "", "smb://user:pw@nas/share/a.ts", "", "", "",
                  "stream URL smb://USERNAME:PASSWORD@nas/share/a.ts refused"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
