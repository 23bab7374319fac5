#include "utilities/WebUtils.h"

#include "KodiTestEnvironment.h"
#include "utilities/Logger.h"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;
using zelto::test::KodiTestEnvironment;

namespace
{

struct AuthorityCase
{
  const char* name;
  const char* url;
  bool ok;
  const char* host;
  const char* port; // nullptr: no port
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const AuthorityCase& c, std::ostream* out)
{
  *out << c.name;
}

class SplitAuthorityTest : public testing::TestWithParam<AuthorityCase>
{
};

TEST_P(SplitAuthorityTest, FindsHostAndPort)
{
  const AuthorityCase& c = GetParam();
  const std::string url = c.url;
  WebUtils::UrlAuthority authority;
  ASSERT_EQ(WebUtils::SplitAuthority(url, authority), c.ok) << url;
  if (!c.ok)
    return;
  ASSERT_LE(authority.hostStart, authority.hostEnd);
  ASSERT_LE(authority.hostEnd, authority.authorityEnd);
  ASSERT_LE(authority.authorityEnd, url.size());
  EXPECT_EQ(url.substr(authority.hostStart, authority.hostEnd - authority.hostStart), c.host);
  if (c.port == nullptr)
  {
    EXPECT_EQ(authority.hostEnd, authority.authorityEnd) << url;
  }
  else
  {
    ASSERT_LT(authority.hostEnd, authority.authorityEnd) << url;
    EXPECT_EQ(url[authority.hostEnd], ':');
    EXPECT_EQ(url.substr(authority.hostEnd + 1, authority.authorityEnd - authority.hostEnd - 1),
              c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitAuthorityTest,
    testing::Values(
        AuthorityCase{"Empty", "", false, "", nullptr},
        AuthorityCase{"SchemeOnly", "a:", false, "", nullptr},
        AuthorityCase{"NoScheme", "host:80/path", false, "", nullptr},
        AuthorityCase{"HostOnly", "http://host", true, "host", nullptr},
        AuthorityCase{"HostAndPort", "http://host:8096/System/Ping", true, "host", "8096"},
        AuthorityCase{"UserAndPort", "http://name@host:80/path", true, "host", "80"},
        AuthorityCase{"UserAndPassword", "http://user:pw@host/x", true, "host", nullptr},
        AuthorityCase{"AtInPath", "http://host/a@b", true, "host", nullptr},
        AuthorityCase{"AtInQuery", "http://host?q=a@b", true, "host", nullptr},
        AuthorityCase{"Fragment", "http://host#frag", true, "host", nullptr},
        AuthorityCase{"Ipv6WithZoneAndPort", "https://[fe80::1%eth0]:8920/", true, "[fe80::1%eth0]",
                      "8920"},
        AuthorityCase{"Ipv6AndPort", "http://[::1]:80", true, "[::1]", "80"},
        AuthorityCase{"Ipv6Only", "http://[::1]", true, "[::1]", nullptr},
        AuthorityCase{"Ipv6Unclosed", "http://[::1/", false, "", nullptr},
        AuthorityCase{"Ipv6ClosedAfterPath", "http://[::1/]", false, "", nullptr},
        AuthorityCase{"EmptyPort", "http://host:", true, "host", ""}),
    [](const testing::TestParamInfo<AuthorityCase>& info) { return std::string(info.param.name); });

TEST(SplitAuthority, EmptyAuthorityIndexes)
{
  WebUtils::UrlAuthority authority;
  ASSERT_TRUE(WebUtils::SplitAuthority("http://", authority));
  EXPECT_EQ(authority.hostStart, 7u);
  EXPECT_EQ(authority.hostEnd, 7u);
  EXPECT_EQ(authority.authorityEnd, 7u);

  ASSERT_TRUE(WebUtils::SplitAuthority("http://user@/path", authority));
  EXPECT_EQ(authority.hostStart, 12u);
  EXPECT_EQ(authority.hostEnd, 12u);
  EXPECT_EQ(authority.authorityEnd, 12u);
}

TEST(WebUtils, UrlKindsAreCaseSensitivePrefixes)
{
  struct
  {
    const char* url;
    bool http, nfs, special;
  } cases[] = {
      {"http://h", true, false, false},
      {"https://h", true, false, false},
      {"HTTP://h", false, false, false},
      {"httpx://h", false, false, false},
      {"nfs://nas/share", false, true, false},
      {"NFS://nas", false, false, false},
      {"special://profile/x", false, false, true},
      {"", false, false, false},
      {"/local/path", false, false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(WebUtils::IsHttpUrl(c.url), c.http) << c.url;
    EXPECT_EQ(WebUtils::IsNfsUrl(c.url), c.nfs) << c.url;
    EXPECT_EQ(WebUtils::IsSpecialUrl(c.url), c.special) << c.url;
  }
}

TEST(WebUtils, IsOnOrigin)
{
  struct
  {
    const char* url;
    const char* origin;
    bool expected;
  } cases[] = {
      {"http://host:80/Items", "http://host:80", true},
      {"http://host:80", "http://host:80", true},
      {"http://host:80?x=1", "http://host:80", true},
      {"http://host:80#f", "http://host:80", true},
      {"http://host:800", "http://host:80", false},
      {"http://hostname/x", "http://host", false},
      {"http://host:80/x", "http://host", false},
      {"http://HOST:80/x", "http://host:80", false},
      {"http://ho", "http://host", false},
      {"http://host/x", "", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebUtils::IsOnOrigin(c.url, c.origin), c.expected) << c.url << " vs " << c.origin;
}

TEST(WebUtils, IsLoopbackHost)
{
  const char* loopback[] = {
      "localhost", "LOCALHOST",         "LocalHost",          "127.0.0.1",
      "127.1.2.3", "127.000.000.001",   "127.255.255.255",    "[::1]",
      "[::1%lo]",  "[0:0:0:0:0:0:0:1]", "[::FFFF:127.0.0.1]", "[::ffff:127.9.9.9%eth0]"};
  for (const char* host : loopback)
    EXPECT_TRUE(WebUtils::IsLoopbackHost(host)) << host;

  const char* notLoopback[] = {"",
                               "::1",
                               "127.1",
                               "127.0.0.0.1",
                               "128.0.0.1",
                               "127.0.0.256",
                               "127.0.0.1.",
                               ".127.0.0.1",
                               "127..0.1",
                               "0127.0.0.1",
                               "[::2]",
                               "[0::1]",
                               "[::ffff:10.0.0.1]",
                               "localhost.",
                               "a.localhost",
                               "127.0.0.a",
                               "127.0.0.+1",
                               "[]",
                               "[",
                               "192.168.1.5"};
  for (const char* host : notLoopback)
    EXPECT_FALSE(WebUtils::IsLoopbackHost(host)) << host;
}

TEST(WebUtils, UrlEncode)
{
  struct
  {
    std::string value;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"&=?", "%26%3d%3f"},
      {"a b/c", "a%20b%2fc"},
      {"\xC3\xA9", "%c3%a9"},
      {std::string("\x00\x7f", 2), "%00%7f"},
      {"2024-01-01T10:00:00Z", "2024-01-01T10%3a00%3a00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebUtils::UrlEncode(c.value), c.expected) << c.value;
}

TEST(WebUtils, RedactUrl)
{
  struct
  {
    const char* url;
    const char* expected;
  } cases[] = {
      {"http://user:pass@host:8096/path?x=1", "http://USERNAME:PASSWORD@host:8096/path?x=1"},
      {"https://u:p@host/", "https://USERNAME:PASSWORD@host/"},
      // User information is hidden whatever its form or scheme.
      {"ftp://user:pass@host/file", "ftp://USERNAME:PASSWORD@host/file"},
      {"http://user@host/path", "http://USERNAME@host/path"},
      {"HTTP://user:pass@host/", "HTTP://USERNAME:PASSWORD@host/"},
      {"http://alice:@host:8096", "http://USERNAME:PASSWORD@host:8096"},
      {"http://alice:secret@host:8096", "http://USERNAME:PASSWORD@host:8096"},
      {"http://host/a?mail=x@y", "http://host/a?mail=x@y"},
      {"http://host/a?api_key=abc&x=1", "http://host/a?api_key=REDACTED&x=1"},
      {"http://host/a?x=1&ApiKey=abc&y=2", "http://host/a?x=1&ApiKey=REDACTED&y=2"},
      {"http://host/a?TOKEN=abc#frag", "http://host/a?TOKEN=REDACTED#frag"},
      {"http://host/a?secret=s&X-Emby-Token=t",
       "http://host/a?secret=REDACTED&X-Emby-Token=REDACTED"},
      {"http://host/a?access_token=abc", "http://host/a?access_token=abc"},
      {"http://host/a?token=", "http://host/a?token=REDACTED"},
      {"http://u:p@host/a?api_key=k", "http://USERNAME:PASSWORD@host/a?api_key=REDACTED"},
      {"http://host/a?pass=1&pwd=2&x=3&username=4&passwd=5",
       "http://host/a?pass=REDACTED&pwd=REDACTED&x=3&username=REDACTED&passwd=REDACTED"},
      {"http://host/plain", "http://host/plain"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebUtils::RedactUrl(c.url), c.expected) << c.url;
}

TEST(WebUtils, RedactUrlHandlesLongUrls)
{
  const std::string value(100000, 'a');
  EXPECT_EQ(WebUtils::RedactUrl("http://u:p@host/x?token=" + value + "&y=1"),
            "http://USERNAME:PASSWORD@host/x?token=REDACTED&y=1");
}

// The panel rule reads "/user/password/123" as credentials; the server's API paths have the same
// shape with ids and are logged as they are, their secrets hidden by parameter alone.
TEST(WebUtils, PanelCredentialsAreHiddenInStreamUrlsOnly)
{
  struct
  {
    const char* url;
    const char* stream;
    const char* api;
  } cases[] = {
      {"http://h:8096/LiveTv/Timers/1234", "http://h:8096/USERNAME/PASSWORD/1234",
       "http://h:8096/LiveTv/Timers/1234"},
      {"http://h:8096/LiveTv/SeriesTimers/77?api_key=k",
       "http://h:8096/USERNAME/PASSWORD/77?api_key=REDACTED",
       "http://h:8096/LiveTv/SeriesTimers/77?api_key=REDACTED"},
      {"http://h/live/alice/pw/5.ts", "http://h/live/USERNAME/PASSWORD/5.ts",
       "http://h/live/alice/pw/5.ts"},
      {"http://u:p@h/Sessions/55/9?ApiKey=t",
       "http://USERNAME:PASSWORD@h/USERNAME/PASSWORD/9?ApiKey=REDACTED",
       "http://USERNAME:PASSWORD@h/Sessions/55/9?ApiKey=REDACTED"},
      {"http://h/Items/abc/PlaybackInfo", "http://h/Items/abc/PlaybackInfo",
       "http://h/Items/abc/PlaybackInfo"},
      {"http://h/timeshift/u/p/60/2024-01-01:10-00/5.ts",
       "http://h/timeshift/USERNAME/PASSWORD/60/2024-01-01:10-00/5.ts",
       "http://h/timeshift/u/p/60/2024-01-01:10-00/5.ts"},
      {"http://h/movie/u/p/7.mkv?token=t", "http://h/movie/USERNAME/PASSWORD/7.mkv?token=REDACTED",
       "http://h/movie/u/p/7.mkv?token=REDACTED"},
      // "live" is looked for before the other markers, wherever it stands.
      {"http://h/series/live/u/p/1.mkv", "http://h/series/live/USERNAME/PASSWORD/1.mkv",
       "http://h/series/live/u/p/1.mkv"},
      // A marker without both segments gives way to the next one.
      {"http://h/live//movie/u/p/1.mkv", "http://h/live//movie/USERNAME/PASSWORD/1.mkv",
       "http://h/live//movie/u/p/1.mkv"},
      // Only the path counts: segments after the '?' are left alone.
      {"http://h/live/u?next=/live/a/b/", "http://h/live/u?next=/live/a/b/",
       "http://h/live/u?next=/live/a/b/"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(WebUtils::RedactUrl(c.url), c.stream) << c.url;
    EXPECT_EQ(WebUtils::RedactApiUrl(c.url), c.api) << c.url;
  }
}

TEST(WebUtils, PlaylistUrlSchemes)
{
  struct
  {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://h/a.m3u8", true},
      {"HTTPS://h/a", true},
      {"rtmp://h/app/s", true},
      {"rtmps://h/app/s", true},
      {"rtmpe://h/app/s", true},
      {"rtmpt://h/app/s", true},
      {"rtsp://h/s", true},
      {"rtp://239.0.0.1:5000", true},
      {"udp://@239.0.0.1:1234", true},
      {"mms://h/s", true},
      {"mmsh://h/s", true},
      {"plugin://plugin.video.x/?id=1", true},
      {"file:///etc/passwd", false},
      {"special://profile/x", false},
      {"pipe://0", false},
      {"smb://nas/share/a.ts", false},
      {"/media/a.ts", false},
      {"a.m3u8", false},
      {"http:h/a", false},
      {"{Y}http://h/a", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebUtils::IsAllowedPlaylistUrl(c.url), c.allowed) << c.url;
}

class WebUtilsCheckTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_previousPrefix = Logger::GetInstance().GetPrefix();
    Logger::GetInstance().SetPrefix("");
    Logger::GetInstance().SetImplementation([this](LogLevel level, const std::string& text)
                                            { m_lines.push_back(text); });
  }
  void TearDown() override
  {
    Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
    Logger::GetInstance().SetPrefix(m_previousPrefix);
  }

  KodiTestEnvironment m_kodi;
  std::vector<std::string> m_lines;
  std::string m_previousPrefix;
};

TEST_F(WebUtilsCheckTest, ExistingLocalFileNeedsNoNetwork)
{
  std::ofstream(m_kodi.ProfilePath("list.m3u")) << "#EXTM3U\n";
  EXPECT_TRUE(WebUtils::Check(m_kodi.ProfilePath("list.m3u"), 5, true));
  EXPECT_TRUE(WebUtils::Check("special://profile/list.m3u", 5, false));
  EXPECT_TRUE(m_lines.empty());
}

TEST_F(WebUtilsCheckTest, UnreachableUrlFailsAndLogsItRedacted)
{
  // Port 1 on loopback: nothing listens there, the connection is refused at once.
  EXPECT_FALSE(WebUtils::Check("http://127.0.0.1:1/System/Ping?api_key=SECRET", 2, false));
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0],
            "Check Unable to open url: http://127.0.0.1:1/System/Ping?api_key=REDACTED");

  m_lines.clear();
  EXPECT_FALSE(WebUtils::Check(m_kodi.ProfilePath("missing.m3u"), 2, true));
}

} // namespace
