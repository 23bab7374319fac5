#include "SimUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <openssl/evp.h>
#include <random>

namespace jellyfin_sim::detail
{

std::string ToLower(std::string_view text)
{
  std::string out(text);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view text)
{
  std::string out(text);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IEquals(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
  return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

std::string Trim(std::string_view text)
{
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty)
{
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size())
  {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos)
      pos = text.size();
    std::string part(text.substr(start, pos - start));
    if (keepEmpty || !part.empty())
      parts.push_back(std::move(part));
    start = pos + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator)
{
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i)
  {
    if (i)
      out += separator;
    out += parts[i];
  }
  return out;
}

bool ListContains(std::string_view commaList, std::string_view value)
{
  auto entries = Split(commaList, ',', false);
  bool any = false;
  for (const auto& entry : entries)
  {
    std::string trimmed = Trim(entry);
    if (trimmed.empty())
      continue;
    any = true;
    if (IEquals(trimmed, value))
      return true;
    // The server treats the MPEG-TS spellings as one container.
    if ((IEquals(trimmed, "ts") || IEquals(trimmed, "mpegts")) &&
        (IEquals(value, "ts") || IEquals(value, "mpegts")))
      return true;
  }
  return !any;
}

static int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string UrlDecode(std::string_view text, bool plusAsSpace)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    char c = text[i];
    if (c == '+' && plusAsSpace)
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

std::string EscapeDataString(std::string_view text)
{
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text)
  {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
    {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool IsHex32(std::string_view text)
{
  if (text.size() != 32)
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

std::string NormalizeGuid(std::string_view text)
{
  std::string_view s = text;
  if (s.size() == 38 &&
      ((s.front() == '{' && s.back() == '}') || (s.front() == '(' && s.back() == ')')))
    s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 32)
    hex = std::string(s);
  else if (s.size() == 36)
  {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
      return "";
    for (size_t i = 0; i < s.size(); ++i)
    {
      if (i != 8 && i != 13 && i != 18 && i != 23)
        hex += s[i];
    }
  }
  else
    return "";
  if (!IsHex32(hex))
    return "";
  return ToLower(hex);
}

std::string DashedGuid(const std::string& hex32)
{
  if (hex32.size() != 32)
    return hex32;
  return hex32.substr(0, 8) + "-" + hex32.substr(8, 4) + "-" + hex32.substr(12, 4) + "-" +
         hex32.substr(16, 4) + "-" + hex32.substr(20);
}

namespace
{
std::mutex randomMutex;
std::mt19937_64& Engine()
{
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}
} // namespace

std::string RandomHex(size_t digits, bool upper)
{
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::lock_guard<std::mutex> lock(randomMutex);
  std::string out;
  for (size_t i = 0; i < digits; ++i)
    out += alphabet[Engine()() & 15];
  return out;
}

std::string RandomDigits(size_t digits)
{
  std::lock_guard<std::mutex> lock(randomMutex);
  std::string out;
  for (size_t i = 0; i < digits; ++i)
    out += static_cast<char>('0' + Engine()() % 10);
  return out;
}

std::string Md5Hex(std::string_view data)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetched once: an implicit fetch on every digest takes global locks.
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_Digest(data.data(), data.size(), digest, &length, md5 ? md5 : EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i)
  {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::int64_t NowTicks()
{
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

std::string FormatDate(std::int64_t ticks)
{
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t fraction = ticks % kTicksPerSecond;
  if (fraction < 0)
  {
    fraction += kTicksPerSecond;
    --seconds;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Written by hand: guide answers carry two dates per programme.
  char buffer[29] = "0000-00-00T00:00:00.0000000Z";
  auto put = [&buffer](int position, long long value, int digits)
  {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      buffer[position + i] = static_cast<char>('0' + value % 10);
  };
  put(0, tm.tm_year + 1900, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  put(20, fraction, 7);
  return std::string(buffer, 28);
}

std::string FormatDateSeconds(std::time_t seconds)
{
  return FormatDate(static_cast<std::int64_t>(seconds) * kTicksPerSecond);
}

static bool ReadDigits(std::string_view s, size_t& pos, size_t count, int* value)
{
  if (pos + count > s.size())
    return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i)
  {
    char c = s[pos + i];
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  *value = v;
  return true;
}

bool ParseDate(std::string_view input, std::int64_t* ticks)
{
  std::string trimmed = Trim(input);
  std::string_view s = trimmed;
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(s, pos, 4, &year) || pos >= s.size() || s[pos++] != '-' ||
      !ReadDigits(s, pos, 2, &month) || pos >= s.size() || s[pos++] != '-' ||
      !ReadDigits(s, pos, 2, &day))
    return false;
  std::int64_t fraction = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' '))
  {
    ++pos;
    if (!ReadDigits(s, pos, 2, &hour) || pos >= s.size() || s[pos++] != ':' ||
        !ReadDigits(s, pos, 2, &minute))
      return false;
    if (pos < s.size() && s[pos] == ':')
    {
      ++pos;
      if (!ReadDigits(s, pos, 2, &second))
        return false;
      if (pos < s.size() && s[pos] == '.')
      {
        ++pos;
        size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
        {
          if (digits < 7)
            fraction = fraction * 10 + (s[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0)
          return false;
        for (size_t i = digits; i < 7; ++i)
          fraction *= 10;
      }
    }
  }
  std::int64_t offsetSeconds = 0;
  if (pos < s.size())
  {
    char zone = s[pos];
    if ((zone == 'Z' || zone == 'z') && pos + 1 == s.size())
      pos = s.size();
    else if (zone == '+' || zone == '-')
    {
      ++pos;
      int oh = 0, om = 0;
      if (!ReadDigits(s, pos, 2, &oh))
        return false;
      if (pos < s.size() && s[pos] == ':')
        ++pos;
      if (pos < s.size() && !ReadDigits(s, pos, 2, &om))
        return false;
      if (pos != s.size())
        return false;
      offsetSeconds = (oh * 3600 + om * 60) * (zone == '+' ? 1 : -1);
    }
    else
      return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) - offsetSeconds;
  *ticks = seconds * kTicksPerSecond + fraction;
  return true;
}

std::string FormatDouble(double value)
{
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string FormatFloat(float value)
{
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

bool ParseInt64(std::string_view text, long long* value)
{
  std::string trimmed = Trim(text);
  if (trimmed.empty())
    return false;
  const char* begin = trimmed.data();
  if (*begin == '+')
    ++begin;
  auto result = std::from_chars(begin, trimmed.data() + trimmed.size(), *value);
  return result.ec == std::errc() && result.ptr == trimmed.data() + trimmed.size();
}

bool ParseBool(std::string_view text, bool* value)
{
  std::string trimmed = Trim(text);
  if (IEquals(trimmed, "true"))
    *value = true;
  else if (IEquals(trimmed, "false"))
    *value = false;
  else
    return false;
  return true;
}

} // namespace jellyfin_sim::detail
