#include "utilities/StreamUtils.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using nuvrel::StreamType;
using nuvrel::utilities::StreamUtils;

namespace
{

struct StreamTypeCase
{
  const char* name;
  const char* url;
  const char* mimeType;
  bool tsFallback;
  StreamType expected;
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const StreamTypeCase& c, std::ostream* out)
{
  *out << c.name;
}

class StreamTypeTest : public testing::TestWithParam<StreamTypeCase>
{
};

TEST_P(StreamTypeTest, Classifies)
{
  const auto& c = GetParam();
  EXPECT_EQ(StreamUtils::GetStreamType(c.url, c.mimeType, c.tsFallback), c.expected)
      << "url '" << c.url << "' mime '" << c.mimeType << "' fallback " << c.tsFallback;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamTypeTest,
    testing::Values(
        StreamTypeCase{"PluginWinsOverExtension", "plugin://plugin.video.x/play.m3u8", "video/mp2t",
                       true, StreamType::Plugin},
        StreamTypeCase{"PluginWithoutMime", "plugin://x", "", false, StreamType::Plugin},
        StreamTypeCase{"HlsWithQuery", "http://h/live.m3u8?token=1", "", false, StreamType::Hls},
        StreamTypeCase{"UpperCaseM3u8IsOther", "http://h/live.M3U8", "", false, StreamType::Other},
        StreamTypeCase{"UpperCaseM3u8FallsBackToTs", "http://h/live.M3U8", "", true,
                       StreamType::MpegTs},
        StreamTypeCase{"HlsByXMpegUrlMime", "http://h/stream", "application/x-mpegURL", false,
                       StreamType::Hls},
        StreamTypeCase{"HlsByAppleMime", "http://h/stream", "application/vnd.apple.mpegurl", false,
                       StreamType::Hls},
        StreamTypeCase{"LowerCaseMimeIsUnknown", "http://h/stream", "application/x-mpegurl", false,
                       StreamType::UnknownMimeType},
        StreamTypeCase{"DashByExtension", "http://h/manifest.mpd", "video/mp2t", false,
                       StreamType::Dash},
        StreamTypeCase{"DashByMime", "http://h/stream", "application/xml+dash", false,
                       StreamType::Dash},
        StreamTypeCase{"SmoothStreaming", "http://h/live.ism/Manifest", "", false,
                       StreamType::SmoothStreaming},
        StreamTypeCase{"IsmvIsOther", "http://h/video.ismv", "", false, StreamType::Other},
        StreamTypeCase{"IsmvFallsBackToTs", "http://h/video.ismv", "", true, StreamType::MpegTs},
        StreamTypeCase{"IsmaIsOther", "http://h/audio.isma", "", false, StreamType::Other},
        StreamTypeCase{"TsByMime", "", "video/mp2t", false, StreamType::MpegTs},
        StreamTypeCase{"EmptyIsOther", "", "", false, StreamType::Other},
        StreamTypeCase{"EmptyFallsBackToTs", "", "", true, StreamType::MpegTs},
        StreamTypeCase{"UnknownMime", "http://h/stream.ts", "video/mp4", false,
                       StreamType::UnknownMimeType},
        StreamTypeCase{"UnknownMimeFallsBackToTs", "http://h/stream.ts", "video/mp4", true,
                       StreamType::MpegTs}),
    [](const testing::TestParamInfo<StreamTypeCase>& info)
    { return std::string(info.param.name); });

TEST(StreamUtils, ManifestAndMimeTypes)
{
  struct
  {
    StreamType type;
    const char* manifest;
    const char* mime;
  } cases[] = {
      {StreamType::Hls, "hls", "application/x-mpegURL"},
      {StreamType::Dash, "mpd", "application/xml+dash"},
      {StreamType::SmoothStreaming, "ism", "application/vnd.ms-sstr+xml"},
      {StreamType::MpegTs, "", "video/mp2t"},
      {StreamType::Plugin, "", ""},
      {StreamType::UnknownMimeType, "", ""},
      {StreamType::Other, "", ""},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(StreamUtils::GetManifestType(c.type), c.manifest) << static_cast<int>(c.type);
    EXPECT_EQ(StreamUtils::GetMimeType(c.type), c.mime) << static_cast<int>(c.type);
  }
}

TEST(StreamUtils, EnumeratorValues)
{
  EXPECT_EQ(static_cast<int>(StreamType::Hls), 0);
  EXPECT_EQ(static_cast<int>(StreamType::MpegTs), 3);
  EXPECT_EQ(static_cast<int>(StreamType::Other), 6);
}

TEST(StreamUtils, AddHeader)
{
  struct
  {
    const char* url;
    const char* name;
    const char* value;
    bool encode;
    const char* expected;
  } cases[] = {
      {"http://h/s", "user-agent", "V", false, "http://h/s|user-agent=V"},
      {"http://h/s|user-agent=V", "referer", "R", false, "http://h/s|user-agent=V&referer=R"},
      {"http://h/s|x-user-agent=A", "user-agent", "V", false, "http://h/s|x-user-agent=A"},
      {"http://h/s|user-agent=A", "user-agent", "V", false, "http://h/s|user-agent=A"},
      {"http://h/s?user-agent=A", "user-agent", "V", false, "http://h/s?user-agent=A|user-agent=V"},
      {"", "user-agent", "V", false, "|user-agent=V"},
      {"http://h/s", "referer", "http://a b/", true, "http://h/s|referer=http%3a%2f%2fa%20b%2f"},
      {"http://h/s", "referer", "http://a b/", false, "http://h/s|referer=http://a b/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamUtils::AddHeader(c.url, c.name, c.value, c.encode), c.expected) << c.url;

  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl("http://h/s", "referer", "a b"),
            "http://h/s|referer=a b");
}

TEST(StreamUtils, TakeAdaptiveHeaders)
{
  using Properties = std::vector<std::pair<std::string, std::string>>;
  const std::string manifest = "inputstream.adaptive.manifest_headers";
  const std::string stream = "inputstream.adaptive.stream_headers";
  struct
  {
    const char* url;
    const char* left;
    Properties properties;
  } cases[] = {
      {"http://h/a.m3u8", "http://h/a.m3u8", {}},
      {"http://h/a.m3u8|", "http://h/a.m3u8", {}},
      {"http://h/a.m3u8|user-agent=V",
       "http://h/a.m3u8",
       {{manifest, "user-agent=V"}, {stream, "user-agent=V"}}},
      {"http://h/a.m3u8?x=1|Authorization=MediaBrowser%20Token%3d%22t%22&referer=R",
       "http://h/a.m3u8?x=1",
       {{manifest, "Authorization=MediaBrowser%20Token%3d%22t%22&referer=R"},
        {stream, "Authorization=MediaBrowser%20Token%3d%22t%22&referer=R"}}},
  };
  for (const auto& c : cases)
  {
    std::string url = c.url;
    EXPECT_EQ(StreamUtils::TakeAdaptiveHeaders(url), c.properties) << c.url;
    EXPECT_EQ(url, c.left);
  }
}

} // namespace
