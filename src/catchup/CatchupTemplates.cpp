#include "CatchupTemplates.h"

#include "data/Channel.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cstring>
#include <utility>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

// A broken-down time that may be missing (a time the zone cannot represent); placeholders
// that need a missing time stay in the text.
struct OptionalTime
{
  bool valid = false;
  std::tm tm{};
};

OptionalTime BreakDown(const LocalTimeZone& zone, std::int64_t seconds)
{
  OptionalTime result;
  result.valid = zone.BrokenDown(static_cast<std::time_t>(seconds), result.tm);
  return result;
}

// strftime into a string; empty when the result is empty or does not fit a generous buffer.
std::string FormatTime(const std::string& format, const std::tm& time)
{
  if (format.empty())
    return {};
  // Most formats fit the stack buffer; long ones get room for the widest conversions.
  char local[256];
  size_t written = std::strftime(local, sizeof(local), format.c_str(), &time);
  if (written > 0)
    return std::string(local, written);
  const size_t limit = format.size() * 64 + 256;
  for (size_t size = 1024; size <= limit; size *= 4)
  {
    std::vector<char> buffer(size);
    written = std::strftime(buffer.data(), buffer.size(), format.c_str(), &time);
    if (written > 0)
      return std::string(buffer.data(), written);
  }
  return {};
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

// Adds two signed 32-bit values with the wrap of two's complement (no undefined overflow).
std::int32_t Wrap32(std::int64_t value)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

void ReplaceDateLetters(const OptionalTime& time, std::string& url)
{
  if (!time.valid)
    return;
  for (char letter : {'Y', 'm', 'd', 'H', 'M', 'S'})
    ReplaceDateLetter(letter, time.tm, url);
}

void ReplaceDateTime(const char* name, const OptionalTime& time, std::string& url, bool dollar)
{
  if (time.valid)
    ReplaceDateTimePlaceholder(name, time.tm, url, dollar);
}

} // namespace

LocalTimeZone LocalTimeZone::Device()
{
  return LocalTimeZone(true, 0);
}

LocalTimeZone LocalTimeZone::FixedOffset(int secondsEastOfUtc)
{
  return LocalTimeZone(false, secondsEastOfUtc);
}

bool LocalTimeZone::BrokenDown(std::time_t seconds, std::tm& out) const
{
  if (m_device)
    return localtime_r(&seconds, &out) != nullptr;
  const std::time_t shifted = seconds + m_offset;
  if (gmtime_r(&shifted, &out) == nullptr)
    return false;
  out.tm_gmtoff = m_offset;
  return true;
}

void ReplaceEpochPlaceholder(const char* placeholder, long long value, std::string& url)
{
  const size_t pos = url.find(placeholder);
  if (pos == std::string::npos)
    return;
  url.replace(pos, std::strlen(placeholder), std::to_string(value));
}

void ReplaceDividedPlaceholder(const char* name, long long value, std::string& url)
{
  // The placeholder taken is the last complete "{name:digits}" of the url.
  const std::string marker = std::string("{") + name + ":";
  size_t from = url.size();
  while (from != std::string::npos && from > 0)
  {
    const size_t pos = url.rfind(marker, from - 1);
    if (pos == std::string::npos)
      return;
    size_t digitsEnd = pos + marker.size();
    while (digitsEnd < url.size() && IsDigit(url[digitsEnd]))
      ++digitsEnd;
    if (digitsEnd > pos + marker.size() && digitsEnd < url.size() && url[digitsEnd] == '}')
    {
      const std::string digits = url.substr(pos + marker.size(), digitsEnd - pos - marker.size());
      // A divisor beyond 64 bits cannot divide anything usefully; it stays as written.
      long long divisor = 0;
      for (char c : digits)
      {
        if (divisor > (9223372036854775807LL - (c - '0')) / 10)
          return;
        divisor = divisor * 10 + (c - '0');
      }
      if (divisor == 0)
        return;
      long long units = value / divisor;
      if (units < 0)
        units = 0;
      const std::string placeholder = url.substr(pos, digitsEnd + 1 - pos);
      const size_t first = url.find(placeholder);
      url.replace(first, placeholder.size(), std::to_string(units));
      return;
    }
    from = pos;
  }
}

void ReplaceDateTimePlaceholder(const char* name, const std::tm& time, std::string& url,
                                bool withDollar)
{
  std::string marker = withDollar ? "${" : "{";
  marker += name;
  marker += ':';
  const size_t start = url.find(marker);
  if (start == std::string::npos)
    return;
  const size_t formatStart = start + marker.size();
  // The format has at least one character: the closing brace is searched one further on.
  if (formatStart + 1 > url.size())
    return;
  const size_t close = url.find('}', formatStart + 1);
  if (close == std::string::npos)
    return;

  std::string format;
  format.reserve((close - formatStart) * 2);
  for (size_t i = formatStart; i < close; ++i)
  {
    const char c = url[i];
    if (c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S')
      format += '%';
    format += c;
  }
  const std::string formatted = FormatTime(format, time);
  if (!formatted.empty())
    url.replace(start, close + 1 - start, formatted);
}

void ReplaceDateLetter(char letter, const std::tm& time, std::string& url)
{
  const char placeholder[] = {'{', letter, '}', '\0'};
  size_t pos = url.find(placeholder);
  if (pos == std::string::npos)
    return;
  const char format[] = {'%', letter, '\0'};
  const std::string value = FormatTime(format, time);
  // Built anew in one pass: replacing in place would move the rest of the URL for every
  // occurrence.
  std::string result;
  result.reserve(url.size() + (value.size() > 3 ? (url.size() / 3) * (value.size() - 3) : 0));
  size_t copied = 0;
  while (pos != std::string::npos)
  {
    result.append(url, copied, pos - copied);
    result += value;
    copied = pos + 3;
    pos = url.find(placeholder, copied);
  }
  result.append(url, copied, std::string::npos);
  url = std::move(result);
}

std::string FormatDateTime(const std::string& urlTemplate, std::int64_t start,
                           std::int64_t duration, std::int64_t now, const LocalTimeZone& zone)
{
  std::string url = urlTemplate;
  const std::int64_t end = start + duration;
  const OptionalTime startTime = BreakDown(zone, start);
  const OptionalTime endTime = BreakDown(zone, end);
  const OptionalTime nowTime = BreakDown(zone, now);

  ReplaceDateLetters(startTime, url);

  ReplaceEpochPlaceholder("{utc}", start, url);
  ReplaceEpochPlaceholder("${start}", start, url);
  ReplaceEpochPlaceholder("{utcend}", end, url);
  ReplaceEpochPlaceholder("${end}", end, url);
  ReplaceEpochPlaceholder("{lutc}", now, url);
  ReplaceEpochPlaceholder("${now}", now, url);
  ReplaceEpochPlaceholder("${timestamp}", now, url);
  ReplaceEpochPlaceholder("${duration}", duration, url);
  ReplaceEpochPlaceholder("{duration}", duration, url);
  ReplaceDividedPlaceholder("duration", duration, url);
  ReplaceEpochPlaceholder("${offset}", now - start, url);
  ReplaceDividedPlaceholder("offset", now - start, url);

  ReplaceDateTime("utc", startTime, url, false);
  ReplaceDateTime("start", startTime, url, true);
  ReplaceDateTime("utcend", endTime, url, false);
  ReplaceDateTime("end", endTime, url, true);
  ReplaceDateTime("lutc", nowTime, url, false);
  ReplaceDateTime("now", nowTime, url, true);
  ReplaceDateTime("timestamp", nowTime, url, true);

  Logger::Log(LogLevel::Debug, "%s - \"%s\"", __func__, WebUtils::RedactUrl(url).c_str());
  return url;
}

std::string FormatDateTimeNowOnly(const std::string& urlTemplate, std::int32_t shift,
                                  std::int32_t programmeStart, std::int32_t duration,
                                  std::int64_t now, const LocalTimeZone& zone)
{
  std::string url = urlTemplate;
  const std::int64_t shiftedNow = now - shift;
  const OptionalTime nowTime = BreakDown(zone, shiftedNow);

  ReplaceEpochPlaceholder("{lutc}", shiftedNow, url);
  ReplaceEpochPlaceholder("${now}", shiftedNow, url);
  ReplaceEpochPlaceholder("${timestamp}", shiftedNow, url);
  ReplaceDateTime("lutc", nowTime, url, false);
  ReplaceDateTime("now", nowTime, url, true);
  ReplaceDateTime("timestamp", nowTime, url, true);

  const std::int32_t start = Wrap32(static_cast<std::int64_t>(programmeStart) - shift);
  if (start > 0)
  {
    const std::int64_t end = static_cast<std::int64_t>(start) + duration;
    const OptionalTime startTime = BreakDown(zone, start);
    const OptionalTime endTime = BreakDown(zone, end);

    ReplaceDateLetters(startTime, url);

    ReplaceEpochPlaceholder("{utc}", start, url);
    ReplaceEpochPlaceholder("${start}", start, url);
    ReplaceEpochPlaceholder("{utcend}", end, url);
    ReplaceEpochPlaceholder("${end}", end, url);
    ReplaceEpochPlaceholder("${duration}", duration, url);
    ReplaceEpochPlaceholder("{duration}", duration, url);
    ReplaceDividedPlaceholder("duration", duration, url);
    ReplaceEpochPlaceholder("${offset}", shiftedNow - start, url);
    ReplaceDividedPlaceholder("offset", shiftedNow - start, url);

    ReplaceDateTime("utc", startTime, url, false);
    ReplaceDateTime("start", startTime, url, true);
    ReplaceDateTime("utcend", endTime, url, false);
    ReplaceDateTime("end", endTime, url, true);
  }

  Logger::Log(LogLevel::Debug, "%s - \"%s\"", __func__, WebUtils::RedactUrl(url).c_str());
  return url;
}

std::string BuildEpgTagUrl(std::int64_t start, std::int64_t duration, const data::Channel& channel,
                           std::int64_t offset, std::int32_t shift, std::int64_t now,
                           const LocalTimeZone& zone)
{
  std::string url;
  // A programme that began less than 5 seconds ago, or has not begun, plays live.
  if (start > 0 && start + offset < now - 5)
  {
    const std::int64_t windowStart = start + offset - shift;
    url = FormatDateTime(channel.catchupSource, windowStart, duration, now, zone);
  }
  else
  {
    url =
        FormatDateTimeNowOnly(channel.streamURL, shift, Wrap32(start), Wrap32(duration), now, zone);
  }
  Logger::Log(LogLevel::Debug, "%s - %s", __func__, WebUtils::RedactUrl(url).c_str());
  return url;
}

} // namespace nuvrel
