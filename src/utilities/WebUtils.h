#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvrel
{
namespace utilities
{

// Stateless URL helpers. Every scheme test is an exact, case-sensitive prefix match.
class WebUtils
{
public:
  // Character indexes into the URL the authority was split from. When hostEnd < authorityEnd,
  // url[hostEnd] is the ':' before the port. An IPv6 literal keeps its brackets in the host.
  struct UrlAuthority
  {
    size_t hostStart = 0;
    size_t hostEnd = 0;
    size_t authorityEnd = 0;
  };

  static const std::string HTTP_PREFIX;
  static const std::string HTTPS_PREFIX;
  static const std::string NFS_PREFIX;
  static const std::string SPECIAL_PREFIX;

  static bool IsHttpUrl(const std::string& url);
  static bool IsNfsUrl(const std::string& url);
  static bool IsSpecialUrl(const std::string& url);

  static bool SplitAuthority(const std::string& url, UrlAuthority& out);

  // The URL's scheme in lower case ("http", "rtsp", "file", ...); empty for a relative URL.
  static std::string SchemeOf(const std::string& url);

  // True when url is origin itself or continues it with '/', '?' or '#'.
  static bool IsOnOrigin(const std::string& url, const std::string& origin);

  static bool IsLoopbackHost(const std::string& host);

  // Percent-encodes every byte except ASCII letters, digits and "-._~" (lower-case hex).
  static std::string UrlEncode(const std::string& value);
  // A value as one path segment: UrlEncode, and "." or ".." (which a client or proxy would
  // resolve against the path before it) written as %2e. Ids from the server go through here.
  static std::string EncodePathSegment(const std::string& value);

  // Hides the user information of URLs of any scheme, the values of secret query parameters
  // (keys, tokens, user names and passwords) and of credential headers after the '|'
  // (Authorization, Cookie, token-like names), and the user/password path segments of IPTV
  // panel URLs. For playlist and stream URLs.
  static std::string RedactUrl(std::string_view url);
  // RedactUrl without the IPTV panel rule: for the server's own API URLs, whose paths carry ids
  // ("/LiveTv/Timers/1234") and no credentials.
  static std::string RedactApiUrl(std::string_view url);

  // Schemes a playlist may hand the player: network streams, and plugin:// (VOD catchup plays
  // plugin URLs). Anything else (file://, special://, pipe://, a bare path) is refused.
  static bool IsAllowedPlaylistUrl(const std::string& url);

  // Whether the URL can be opened (a local or special:// path that exists counts as reachable).
  static bool Check(const std::string& url, int connectionTimeoutSecs, bool isLocalPath = false);

private:
  static bool IsIpv4Loopback(const std::string& text);
};

} // namespace utilities
} // namespace nuvrel
