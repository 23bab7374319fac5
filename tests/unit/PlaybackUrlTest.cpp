#include "LiveTvTestSetup.h"
#include "data/Channel.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "settings/InstanceSettings.h"

#include <KodiTestEnvironment.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

using nuvrel::InstanceSettings;
using nuvrel::data::Channel;
using nuvrel::jellyfin::ChannelOverrides;
using nuvrel::jellyfin::JellyfinChannelLoader;
using zelto::test::KodiTestEnvironment;

namespace
{

struct TranscodingCase
{
  const char* name;
  const char* bitrateIndex; // setting "maxStreamingBitrate"
  const char* url;
  bool adaptive;
  bool forceTranscode;
  bool forceRemux;
  const char* expected; // after the base URL
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const TranscodingCase& c, std::ostream* out)
{
  *out << c.name;
}

class PostProcessTranscodingUrlTest : public testing::TestWithParam<TranscodingCase>
{
};

TEST_P(PostProcessTranscodingUrlTest, Rewrites)
{
  const auto& c = GetParam();
  KodiTestEnvironment::Options options;
  options.storedSettings["maxStreamingBitrate"] = c.bitrateIndex;
  KodiTestEnvironment kodi(options);
  JellyfinChannelLoader loader(nullptr, std::make_shared<InstanceSettings>());

  EXPECT_EQ(loader.PostProcessTranscodingUrl("http://b:1", c.url, c.adaptive, c.forceTranscode,
                                             c.forceRemux),
            std::string("http://b:1") + c.expected);
}

const char* const ServerUrl =
    "/videos/1/master.m3u8?a=1&allowVideoStreamCopy=true&VideoBitrate=9&AudioBitrate=1";

INSTANTIATE_TEST_SUITE_P(
    Table, PostProcessTranscodingUrlTest,
    testing::Values(
        TranscodingCase{"Limit3M", "2", ServerUrl, false, false, false,
                        "/videos/1/live.m3u8?a=1&VideoBitrate=2700000&AudioBitrate=300000"},
        TranscodingCase{"Limit8MCapsAudio", "4", ServerUrl, false, false, false,
                        "/videos/1/live.m3u8?a=1&VideoBitrate=7616000&AudioBitrate=384000"},
        TranscodingCase{"NoLimitKeepsServerBitrates", "15", ServerUrl, false, false, false,
                        "/videos/1/live.m3u8?a=1&VideoBitrate=9&AudioBitrate=1"},
        TranscodingCase{"ForceTranscodeAppendsCopyFlags", "15", ServerUrl, false, true, false,
                        "/videos/1/live.m3u8?a=1&VideoBitrate=9&AudioBitrate=1"
                        "&allowVideoStreamCopy=false&allowAudioStreamCopy=false"},
        TranscodingCase{"ForceTranscodeWithLimit", "2",
                        "/v/stream.ts?allowAudioStreamCopy=true&b=2", false, true, true,
                        "/v/live.ts?b=2&VideoBitrate=2700000&AudioBitrate=300000"
                        "&allowVideoStreamCopy=false&allowAudioStreamCopy=false"},
        TranscodingCase{"RemuxOnlyTouchesNoBitrate", "2", ServerUrl, false, false, true,
                        "/videos/1/live.m3u8?a=1&VideoBitrate=9&AudioBitrate=1"},
        TranscodingCase{"AdaptiveKeepsMaster", "15", ServerUrl, true, false, false,
                        "/videos/1/master.m3u8?a=1&VideoBitrate=9&AudioBitrate=1"},
        TranscodingCase{"WithoutQueryOnlyPrefixed", "2", "/videos/1/master.m3u8", false, true,
                        false, "/videos/1/master.m3u8"},
        TranscodingCase{"StreamBeforeMaster", "15", "/stream/master.m3u8?x=1", false, false, false,
                        "/live/master.m3u8?x=1"},
        TranscodingCase{"QuestionMarkKeptWhenQueryEmpties", "15",
                        "/v/master.m3u8?allowVideoStreamCopy=true", false, false, false,
                        "/v/live.m3u8?"},
        TranscodingCase{"FirstAppendedParameterWithoutAmpersand", "2",
                        "/v/master.m3u8?VideoBitrate=5", false, false, false,
                        "/v/live.m3u8?VideoBitrate=2700000&AudioBitrate=300000"},
        TranscodingCase{"EmptyParametersKeptTrailingDropped", "15", "/v/master.m3u8?&a=1&&b=2&",
                        false, false, false, "/v/live.m3u8?&a=1&&b=2"},
        TranscodingCase{"PrefixesAreCaseSensitive", "2",
                        "/v/master.m3u8?videobitrate=5&AllowVideoStreamCopy=true", false, false,
                        false,
                        "/v/live.m3u8?videobitrate=5&AllowVideoStreamCopy=true"
                        "&VideoBitrate=2700000&AudioBitrate=300000"}),
    [](const testing::TestParamInfo<TranscodingCase>& info) { return info.param.name; });

TEST(LoopbackRepairTest, RewritesLoopbackHostsToTheConfiguredHost)
{
  KodiTestEnvironment kodi({{"jellyfinServerAddress", "192.168.1.5"}});
  JellyfinChannelLoader loader(nullptr, std::make_shared<InstanceSettings>());

  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:8096/a?b=1", "http://192.168.1.5:8096/a?b=1"},
      {"http://127.0.0.1/x", "http://192.168.1.5/x"},
      {"https://[::1]:8920/x", "https://192.168.1.5:8920/x"},
      {"http://user@127.0.0.2:1/x", "http://user@192.168.1.5:1/x"},
      {"http://LOCALHOST", "http://192.168.1.5"},
      {"http://10.0.0.2/x", "http://10.0.0.2/x"},
      {"http://localhost.example/x", "http://localhost.example/x"},
      {"localhost:8096/x", "localhost:8096/x"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
  {
    std::string url = input;
    loader.RewriteLocalhost(url);
    EXPECT_EQ(url, expected) << input;
  }
}

TEST(LoopbackRepairTest, NothingWithoutAConfiguredHost)
{
  KodiTestEnvironment kodi;
  JellyfinChannelLoader loader(nullptr, std::make_shared<InstanceSettings>());
  std::string url = "http://127.0.0.1:8096/x";
  loader.RewriteLocalhost(url);
  EXPECT_EQ(url, "http://127.0.0.1:8096/x");
}

TEST(LoopbackRepairTest, RebasesLoopbackStreamFiles)
{
  const std::string base = "https://tv.example:8920";
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1:8096/LiveTv/LiveStreamFiles/u/stream.ts",
       base + "/LiveTv/LiveStreamFiles/u/stream.ts"},
      {"http://localhost/LiveTv/LiveStreamFiles/u/stream.ts?x=1",
       base + "/LiveTv/LiveStreamFiles/u/stream.ts?x=1"},
      {"http://127.0.0.1:8096/LiveTv/Other/u", "http://127.0.0.1:8096/LiveTv/Other/u"},
      {"http://127.0.0.1:8096/livetv/LiveStreamFiles/u",
       "http://127.0.0.1:8096/livetv/LiveStreamFiles/u"},
      {"http://10.0.0.2/LiveTv/LiveStreamFiles/u", "http://10.0.0.2/LiveTv/LiveStreamFiles/u"},
      {"/LiveTv/LiveStreamFiles/u", "/LiveTv/LiveStreamFiles/u"},
  };
  for (const auto& [input, expected] : cases)
  {
    std::string url = input;
    JellyfinChannelLoader::RebaseLoopbackStreamFile(url, base);
    EXPECT_EQ(url, expected) << input;
  }

  std::string url = "http://127.0.0.1/LiveTv/LiveStreamFiles/u";
  JellyfinChannelLoader::RebaseLoopbackStreamFile(url, "");
  EXPECT_EQ(url, "http://127.0.0.1/LiveTv/LiveStreamFiles/u") << "no base, no change";
}

// Which way ResolveLivePlayback goes: the playlist URL, the server, or nowhere.
struct ResolveCase
{
  const char* name;
  const char* forceTranscodeSetting; // "forceTranscode" (the remux default)
  const char* playlistUrl;
  const char* jellyfinId;
  std::optional<bool> forceDirectPlay;
  bool catchup;
  enum Outcome
  {
    Playlist,
    Server,
    Nothing
  } outcome;
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const ResolveCase& c, std::ostream* out)
{
  *out << c.name;
}

class ResolveLivePlaybackTest : public testing::TestWithParam<ResolveCase>
{
};

TEST_P(ResolveLivePlaybackTest, Chooses)
{
  const auto& c = GetParam();
  zelto::test::LiveTvTestSetup setup;
  setup.Start({{"forceTranscode", c.forceTranscodeSetting}});
  jellyfin_sim::Channel serverChannel;
  serverChannel.id = jellyfin_sim::MakeId("one");
  serverChannel.name = "One";
  serverChannel.number = "1";
  setup.server.SetChannels({serverChannel});

  Channel channel(setup.settings);
  channel.channelName = "One";
  channel.playlistURL = c.playlistUrl;
  channel.jellyfinId = *c.jellyfinId == '*' ? serverChannel.id : c.jellyfinId;
  ChannelOverrides overrides;
  overrides.forceDirectPlay = c.forceDirectPlay;

  const auto result = setup.loader->ResolveLivePlayback(channel, overrides, c.catchup);
  const size_t requests = setup.server.CountRequests("POST", "/Items/");
  switch (c.outcome)
  {
  case ResolveCase::Playlist:
    // The loopback host of the playlist URL is replaced by the server's host.
    EXPECT_EQ(result.url, "http://127.0.0.1:5000/live/one.ts");
    EXPECT_TRUE(result.playlistDirectPlay);
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(setup.loader->GetPlaySessionId().rfind(channel.jellyfinId + "-", 0), 0u);
    break;
  case ResolveCase::Server:
    EXPECT_EQ(result.url.rfind(setup.server.BaseUrl() + "/", 0), 0u) << result.url;
    EXPECT_FALSE(result.playlistDirectPlay);
    EXPECT_EQ(requests, 1u);
    break;
  case ResolveCase::Nothing:
    EXPECT_EQ(result.url, "");
    EXPECT_FALSE(result.playlistDirectPlay);
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(setup.loader->GetPlaySessionId(), "");
    break;
  }
}

const char* const PlaylistUrl = "http://localhost:5000/live/one.ts";

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveLivePlaybackTest,
    testing::Values(
        ResolveCase{
            "PlaylistByDefault", "false", PlaylistUrl, "*", {}, false, ResolveCase::Playlist},
        ResolveCase{
            "RemuxGoesThroughServer", "true", PlaylistUrl, "*", {}, false, ResolveCase::Server},
        ResolveCase{"DirectPlayOverrideWinsOverRemux", "true", PlaylistUrl, "*", true, false,
                    ResolveCase::Playlist},
        ResolveCase{"DirectPlayOverrideFalse", "true", PlaylistUrl, "*", false, false,
                    ResolveCase::Server},
        ResolveCase{
            "CatchupUsesPlaylist", "true", PlaylistUrl, "*", {}, true, ResolveCase::Playlist},
        ResolveCase{"CatchupWithoutPlaylistUrl", "false", "", "*", {}, true, ResolveCase::Nothing},
        ResolveCase{"NoPlaylistUrl", "false", "", "*", {}, false, ResolveCase::Server},
        ResolveCase{"NoJellyfinId", "false", "", "", {}, false, ResolveCase::Nothing}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return info.param.name; });

} // namespace
