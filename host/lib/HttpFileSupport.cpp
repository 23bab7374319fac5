/*
 * Stateless text helpers for building requests, reading response headers and writing logs, plus a
 * one-time libcurl initialization guarded by a process-wide once flag. URL text is decoded from
 * option suffixes and encoded into query parameters. Header text is trimmed, parsed strictly as
 * integers or stripped of line breaks. Any URL is redacted before it reaches the log.
 */
#include "HttpFileSupport.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace zelto::host
{
namespace http_support
{
namespace
{
// Returns -1 for any character that is not a hex digit; callers test for >= 0.
int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
} // namespace

void InitCurlOnce()
{
  static std::once_flag once;
  // call_once runs curl_global_init a single time even when threads race; its result is not
  // checked.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsNoCase(const std::string& a, const char* b)
{
  return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(const std::string& text)
{
  // Text that is all spaces, tabs, CR or LF trims to empty.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// '+' is a space; a '%' without two hex digits stays as it is.
std::string UrlDecode(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    const char c = text[i];
    // A '%' needs two hex digits after it to decode; for example, "%2F" gives '/', while "%2" or
    // "%zz" are copied as they are.
    if (c == '+')
      out += ' ';
    else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
             HexValue(text[i + 2]) >= 0)
    {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    else
      out += c;
  }
  return out;
}

std::string UrlEncode(const std::string& text)
{
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text)
  {
    // Letters, digits and "-_.~" pass through; every other byte becomes %XX in uppercase, for
    // example space gives "%20" and each byte of a multibyte UTF-8 character is encoded
    // separately.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
    {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// Standard alphabet; characters outside it are skipped, decoding stops at '='.
std::string Base64Decode(const std::string& text)
{
  std::string out;
  unsigned int bits = 0;
  int bitCount = 0;
  for (char c : text)
  {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      continue;
    // Each character adds 6 bits, and a byte is emitted whenever 8 are held. For example, "QQ=="
    // gives 16 then 1040, emitting (1040>>4)&0xFF = 65, 'A'. Leftover bits below 8 are dropped.
    bits = (bits << 6) | static_cast<unsigned int>(value);
    bitCount += 6;
    if (bitCount >= 8)
    {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  return out;
}

// A header name or value must not be able to start another header line.
std::string WithoutLineBreaks(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    // Removes CR, LF and NUL, keeping all other characters.
    if (c != '\r' && c != '\n' && c != '\0')
      out += c;
  }
  return out;
}

bool ParseInt64(const std::string& text, int64_t& value)
{
  // The whole trimmed text must be a base-10 number: " 42 " gives 42, "12abc" fails, and overflow
  // fails through ERANGE. value changes only on success.
  const std::string trimmed = Trim(text);
  if (trimmed.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(trimmed.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0')
    return false;
  value = parsed;
  return true;
}

// Drops user info, query values and fragment: tokens must not reach the log.
std::string RedactUrl(const std::string& url)
{
  std::string out = url.substr(0, url.find('#'));
  const auto scheme = out.find("://");
  if (scheme != std::string::npos)
  {
    const auto authorityStart = scheme + 3;
    const auto authorityEnd = out.find_first_of("/?", authorityStart);
    const auto at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at != std::string::npos && at >= authorityStart)
      out.erase(authorityStart, at + 1 - authorityStart);
  }
  const auto query = out.find('?');
  if (query == std::string::npos)
    return out;
  std::string redacted = out.substr(0, query + 1);
  size_t start = query + 1;
  // The <= keeps a trailing empty part, so separators and names survive in their order.
  while (start <= out.size())
  {
    auto end = out.find('&', start);
    if (end == std::string::npos)
      end = out.size();
    const std::string part = out.substr(start, end - start);
    const auto equals = part.find('=');
    redacted += equals == std::string::npos ? part : part.substr(0, equals) + "=***";
    if (end < out.size())
      redacted += '&';
    start = end + 1;
  }
  return redacted;
}

// Options Kodi's curl file treats itself; every other name is a request header.
bool IsKeyword(const std::string& name)
{
  // Names are compared without case, so "User-Agent" matches "user-agent".
  static const char* const keywords[] = {
      "postdata",       "customrequest", "connection-timeout",
      "acceptencoding", "encoding",      "user-agent",
      "referer",        "cookie",        "accept-charset",
      "auth",           "seekable",      "noshout",
      "sslcipherlist",  "verifypeer",    "redirect-limit",
      "failonerror",
  };
  for (const char* keyword : keywords)
  {
    if (EqualsNoCase(name, keyword))
      return true;
  }
  return false;
}

} // namespace http_support
} // namespace zelto::host
