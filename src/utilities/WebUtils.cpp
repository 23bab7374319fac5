#include "WebUtils.h"

#include "FileUtils.h"
#include "Logger.h"
#include "StringUtils.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <kodi/Filesystem.h>
#include <string_view>
#include <utility>

namespace nuvrel
{
namespace utilities
{

const std::string WebUtils::HTTP_PREFIX = "http://";
const std::string WebUtils::HTTPS_PREFIX = "https://";
const std::string WebUtils::NFS_PREFIX = "nfs://";
const std::string WebUtils::SPECIAL_PREFIX = "special://";

namespace
{

// The first of a few characters from `from` on. std::string::find_first_of looks each
// character up in the set through a call; redaction runs for every URL shown or logged.
template <char... Set> size_t FindAny(const std::string& text, size_t from)
{
  for (size_t i = from; i < text.size(); ++i)
  {
    const char c = text[i];
    if (((c == Set) || ...))
      return i;
  }
  return std::string::npos;
}

// "http://" or "https://", a user name and a password (both non-empty and free of '@' and '/',
// the password after a ':'), '@', then the rest of the URL on one line: the shape of
// "^(http:|https:)//[^@/]+:[^@/]+@.*$", tested in one pass over the URL (redaction runs for
// every URL that is logged or shown; a regular expression costs microseconds per URL).
bool HasHttpCredentials(const std::string& url)
{
  size_t start = 0;
  if (StartsWith(url, "http://"))
    start = 7;
  else if (StartsWith(url, "https://"))
    start = 8;
  else
    return false;
  const size_t at = FindAny<'@', '/'>(url, start);
  if (at == std::string::npos || url[at] != '@')
    return false;
  // A ':' with at least one character on either side, before the '@'.
  const size_t colon = url.find(':', start + 1);
  if (colon == std::string::npos || colon + 1 >= at)
    return false;
  return FindAny<'\r', '\n'>(url, at + 1) == std::string::npos;
}

// Query parameters whose values are secrets: the server's keys and tokens, and the user names
// and passwords that IPTV playlists put into their URLs. Compared without regard to case.
constexpr const char* SECRET_QUERY_KEYS[] = {"apikey",       "api_key",  "token",  "secret",
                                             "x-emby-token", "password", "passwd", "pass",
                                             "pwd",          "username"};

// Path segments after which IPTV panels put "user/password/" (Xtream codes live, archive and
// on-demand URLs).
constexpr const char* CREDENTIAL_PATH_MARKERS[] = {"/live/", "/timeshift/", "/movie/", "/series/"};

// Where the value of a secret query parameter whose name starts at `pos` begins (after its
// '='), npos when the name there is not a secret one.
size_t SecretValueStart(const std::string& text, size_t pos)
{
  const size_t equals = text.find('=', pos);
  if (equals == std::string::npos)
    return std::string::npos;
  const size_t length = equals - pos;
  for (const char* key : SECRET_QUERY_KEYS)
  {
    if (std::char_traits<char>::length(key) != length)
      continue;
    size_t i = 0;
    while (i < length && std::tolower(static_cast<unsigned char>(text[pos + i])) == key[i])
      ++i;
    if (i == length)
      return equals + 1;
  }
  return std::string::npos;
}

// Every "?key=value" or "&key=value" of a secret key gets the value REDACTED (up to the next
// '&' or '#'). The redacted URL is built in one pass: replacing in place would move the rest
// of the URL once per secret.
void RedactSecretQueryValues(std::string& url)
{
  std::string result;
  size_t copied = 0; // url before this offset is in `result`
  size_t pos = FindAny<'?', '&'>(url, 0);
  while (pos != std::string::npos)
  {
    size_t next = pos + 1;
    const size_t valueStart = SecretValueStart(url, pos + 1);
    if (valueStart != std::string::npos)
    {
      size_t valueEnd = FindAny<'&', '#'>(url, valueStart);
      if (valueEnd == std::string::npos)
        valueEnd = url.size();
      if (copied == 0)
        result.reserve(url.size() + 8);
      result.append(url, copied, valueStart - copied);
      result += "REDACTED";
      copied = valueEnd;
      next = valueEnd;
    }
    pos = FindAny<'?', '&'>(url, next);
  }
  if (copied == 0)
    return;
  result.append(url, copied, std::string::npos);
  url = std::move(result);
}

// Xtream codes panels also serve live streams without the "live" segment:
// "/user/password/123" or "/user/password/123.ts", the shape catchup recognises as such a
// panel. Exactly three path segments, the last a stream number with an optional extension.
void RedactBareXtreamCredentials(std::string& url, size_t pathStart)
{
  if (pathStart >= url.size() || url[pathStart] != '/')
    return;
  const size_t pathEnd = std::min(FindAny<'?', '#', '|'>(url, pathStart), url.size());
  const size_t userEnd = url.find('/', pathStart + 1);
  if (userEnd == std::string::npos || userEnd >= pathEnd || userEnd == pathStart + 1)
    return;
  const size_t passwordEnd = url.find('/', userEnd + 1);
  if (passwordEnd == std::string::npos || passwordEnd >= pathEnd || passwordEnd == userEnd + 1)
    return;
  size_t i = passwordEnd + 1;
  const size_t digitsStart = i;
  while (i < pathEnd && std::isdigit(static_cast<unsigned char>(url[i])))
    ++i;
  if (i == digitsStart)
    return;
  if (i < pathEnd && url[i] == '.')
  {
    ++i;
    while (i < pathEnd && std::isalnum(static_cast<unsigned char>(url[i])))
      ++i;
  }
  if (i != pathEnd)
    return;
  url.replace(pathStart + 1, passwordEnd - pathStart - 1, "USERNAME/PASSWORD");
}

// Which of CREDENTIAL_PATH_MARKERS starts at the '/' at `pos` (the character after it tells
// them apart), -1 when none does.
int PathMarkerAt(const std::string& url, size_t pos, size_t end)
{
  if (pos + 1 >= end)
    return -1;
  int index = -1;
  switch (url[pos + 1])
  {
  case 'l':
    index = 0;
    break;
  case 't':
    index = 1;
    break;
  case 'm':
    index = 2;
    break;
  case 's':
    index = 3;
    break;
  default:
    return -1;
  }
  const std::string_view marker = CREDENTIAL_PATH_MARKERS[index];
  return url.compare(pos, marker.size(), marker) == 0 && pos + marker.size() <= end ? index : -1;
}

// "/live/user/password/123.ts" becomes "/live/USERNAME/PASSWORD/123.ts" (in the path only).
// The path is searched once for the first place of every marker; the markers are then tried
// in their order.
void RedactPathCredentials(std::string& url)
{
  const size_t pathEnd = std::min(url.find('?'), url.size());
  const size_t scheme = url.find("://");
  const size_t pathStart = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (pathStart == std::string::npos)
    return;
  constexpr size_t markerCount = std::size(CREDENTIAL_PATH_MARKERS);
  size_t found[markerCount];
  std::fill(std::begin(found), std::end(found), std::string::npos);
  size_t unfound = markerCount;
  for (size_t slash = url.find('/', pathStart); slash < pathEnd && unfound > 0;
       slash = url.find('/', slash + 1))
  {
    const int index = PathMarkerAt(url, slash, pathEnd);
    if (index >= 0 && found[index] == std::string::npos)
    {
      found[index] = slash;
      --unfound;
    }
  }
  for (size_t index = 0; index < markerCount; ++index)
  {
    if (found[index] == std::string::npos)
      continue;
    const size_t userStart =
        found[index] + std::char_traits<char>::length(CREDENTIAL_PATH_MARKERS[index]);
    const size_t userEnd = url.find('/', userStart);
    if (userEnd == std::string::npos || userEnd >= pathEnd || userEnd == userStart)
      continue;
    const size_t passwordEnd = url.find('/', userEnd + 1);
    if (passwordEnd == std::string::npos || passwordEnd >= pathEnd || passwordEnd == userEnd + 1)
      continue;
    url.replace(userStart, passwordEnd - userStart, "USERNAME/PASSWORD");
    return;
  }
  RedactBareXtreamCredentials(url, pathStart);
}

// Header names that mark a value as a credential, as parts of the lower-cased name:
// Authorization, Proxy-Authorization, Cookie, X-Auth-Token, X-Api-Key, X-Session-Id, ...
constexpr std::string_view SECRET_HEADER_NAME_PARTS[] = {"auth",   "cookie",   "token",  "key",
                                                         "secret", "password", "passwd", "session"};

bool IsSecretHeaderName(std::string_view name)
{
  const std::string lower = LowerAscii(name);
  for (std::string_view part : SECRET_HEADER_NAME_PARTS)
  {
    if (lower.find(part) != std::string::npos)
      return true;
  }
  return false;
}

// "url|Authorization=Bearer%20x&User-Agent=y": the values of credential headers after the '|'
// become REDACTED, in one pass.
void RedactSecretHeaderValues(std::string& url)
{
  const size_t bar = url.find('|');
  if (bar == std::string::npos)
    return;
  std::string result(url, 0, bar + 1);
  result.reserve(url.size());
  size_t start = bar + 1;
  while (start <= url.size())
  {
    size_t end = url.find('&', start);
    if (end == std::string::npos)
      end = url.size();
    const std::string_view header(url.data() + start, end - start);
    const size_t equals = header.find('=');
    if (equals != std::string_view::npos && equals + 1 < header.size() &&
        IsSecretHeaderName(header.substr(0, equals)))
    {
      result.append(header.substr(0, equals + 1));
      result += "REDACTED";
    }
    else
    {
      result.append(header);
    }
    if (end < url.size())
      result += '&';
    start = end + 1;
  }
  url = std::move(result);
}

const std::string& MappedIpv4Prefix()
{
  static const std::string prefix = "::ffff:";
  return prefix;
}

} // namespace

bool WebUtils::IsHttpUrl(const std::string& url)
{
  return StartsWith(url, HTTP_PREFIX) || StartsWith(url, HTTPS_PREFIX);
}

bool WebUtils::IsNfsUrl(const std::string& url)
{
  return StartsWith(url, NFS_PREFIX);
}

bool WebUtils::IsSpecialUrl(const std::string& url)
{
  return StartsWith(url, SPECIAL_PREFIX);
}

bool WebUtils::SplitAuthority(const std::string& url, UrlAuthority& out)
{
  if (url.size() < 3)
    return false;

  const size_t separator = url.find("://");
  if (separator == std::string::npos)
    return false;

  size_t hostStart = separator + 3;
  if (hostStart >= url.size())
  {
    out = {url.size(), url.size(), url.size()};
    return true;
  }

  size_t authorityEnd = url.find_first_of("/?#", hostStart);
  if (authorityEnd == std::string::npos)
    authorityEnd = url.size();

  // User information ends at an '@' inside the authority; one in the path or query is data.
  const size_t at = url.find('@', hostStart);
  if (at != std::string::npos && at < authorityEnd)
    hostStart = at + 1;

  if (hostStart < authorityEnd && url[hostStart] == '[')
  {
    const size_t closing = url.find(']', hostStart);
    if (closing == std::string::npos || closing >= authorityEnd)
      return false;
    out = {hostStart, closing + 1, authorityEnd};
    return true;
  }

  size_t hostEnd = url.find(':', hostStart);
  if (hostEnd == std::string::npos || hostEnd >= authorityEnd)
    hostEnd = authorityEnd;
  out = {hostStart, hostEnd, authorityEnd};
  return true;
}

std::string WebUtils::SchemeOf(const std::string& url)
{
  // RFC 3986: a letter, then letters, digits, '+', '-' or '.', up to the first ':'.
  std::string scheme;
  for (char c : url)
  {
    if (c == ':')
      return scheme;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !other))
      return "";
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return "";
}

bool WebUtils::IsOnOrigin(const std::string& url, const std::string& origin)
{
  if (origin.empty() || url.size() < origin.size() || !StartsWith(url, origin))
    return false;
  if (url.size() == origin.size())
    return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool WebUtils::IsIpv4Loopback(const std::string& text)
{
  if (text.empty())
    return false;

  int parts = 0;
  int firstValue = -1;
  size_t start = 0;
  while (true)
  {
    size_t dot = text.find('.', start);
    const size_t end = dot == std::string::npos ? text.size() : dot;
    const size_t length = end - start;
    if (length == 0 || length > 3)
      return false;
    int value = 0;
    for (size_t i = start; i < end; ++i)
    {
      const char c = text[i];
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255)
      return false;
    if (parts == 0)
      firstValue = value;
    ++parts;
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  return parts == 4 && firstValue == 127;
}

bool WebUtils::IsLoopbackHost(const std::string& host)
{
  const std::string text = LowerAscii(host);

  if (text == "localhost")
    return true;

  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
  {
    std::string inner = text.substr(1, text.size() - 2);
    const size_t zone = inner.find('%');
    if (zone != std::string::npos)
      inner.resize(zone);
    if (inner == "::1" || inner == "0:0:0:0:0:0:0:1")
      return true;
    if (StartsWith(inner, MappedIpv4Prefix()))
      return IsIpv4Loopback(inner.substr(MappedIpv4Prefix().size()));
    return false;
  }

  return IsIpv4Loopback(text);
}

std::string WebUtils::UrlEncode(const std::string& value)
{
  static const char HEX[] = "0123456789abcdef";
  std::string encoded;
  encoded.reserve(value.size() * 3);
  for (const char c : value)
  {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~')
    {
      encoded += c;
    }
    else
    {
      encoded += '%';
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 0x0f];
    }
  }
  return encoded;
}

std::string WebUtils::EncodePathSegment(const std::string& value)
{
  if (value == ".")
    return "%2e";
  if (value == "..")
    return "%2e%2e";
  return UrlEncode(value);
}

std::string WebUtils::RedactUrl(std::string_view url)
{
  std::string result = RedactApiUrl(url);
  RedactPathCredentials(result);
  return result;
}

std::string WebUtils::RedactApiUrl(std::string_view url)
{
  std::string result(url);

  if (HasHttpCredentials(result))
  {
    const size_t colon = result.find(':');
    const size_t at = result.find('@');
    result = result.substr(0, colon) + "://USERNAME:PASSWORD@" + result.substr(at + 1);
  }
  else if (result.find('@') != std::string::npos)
  {
    // Any other user information (a name alone, an empty password, another scheme) is hidden
    // as well: an address typed with credentials must not reach a log or the screen.
    UrlAuthority authority;
    const size_t separator = result.find("://");
    if (SplitAuthority(result, authority) && separator != std::string::npos &&
        authority.hostStart > separator + 3 && result[authority.hostStart - 1] == '@')
    {
      const size_t userStart = separator + 3;
      const bool withPassword = result.find(':', userStart) < authority.hostStart - 1;
      result.replace(userStart, authority.hostStart - 1 - userStart,
                     withPassword ? "USERNAME:PASSWORD" : "USERNAME");
    }
  }

  if (result.find('=') != std::string::npos)
  {
    RedactSecretQueryValues(result);
    RedactSecretHeaderValues(result);
  }

  return result;
}

bool WebUtils::IsAllowedPlaylistUrl(const std::string& url)
{
  static const char* const schemes[] = {"http", "https", "rtmp", "rtmps", "rtmpe", "rtmpt",
                                        "rtsp", "rtp",   "udp",  "mms",   "mmsh",  "plugin"};
  const std::string scheme = SchemeOf(url);
  if (scheme.empty() || url.compare(scheme.size(), 3, "://") != 0)
    return false;
  for (const char* allowed : schemes)
  {
    if (scheme == allowed)
      return true;
  }
  return false;
}

bool WebUtils::Check(const std::string& url, int connectionTimeoutSecs, bool isLocalPath)
{
  if ((isLocalPath || IsSpecialUrl(url)) && FileUtils::FileExists(url))
    return true;

  kodi::vfs::CFile file;
  if (!file.CURLCreate(url))
  {
    Logger::Log(LogLevel::Error, "%s Unable to create curl handle for %s", "Check",
                RedactUrl(url).c_str());
    return false;
  }

  if (!IsNfsUrl(url))
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "connection-timeout",
                       std::to_string(connectionTimeoutSecs));

  const bool opened = file.CURLOpen(ADDON_READ_NO_CACHE);
  if (!opened)
    Logger::Log(LogLevel::Debug, "%s Unable to open url: %s", "Check", RedactUrl(url).c_str());

  file.Close();
  return opened;
}

} // namespace utilities
} // namespace nuvrel
