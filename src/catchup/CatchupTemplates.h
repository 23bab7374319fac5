#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace nuvrel
{

namespace data
{
class Channel;
} // namespace data

// The zone in which broken-down times ({Y}, {H}, "{utc:...}" and friends) are written. In the
// add-on it is always the device's local zone; tests pass a fixed offset so that expansions do
// not depend on the machine they run on.
class LocalTimeZone
{
public:
  // The device's zone (localtime_r, which honours TZ).
  static LocalTimeZone Device();
  // A zone at a fixed distance from UTC, without daylight saving.
  static LocalTimeZone FixedOffset(int secondsEastOfUtc);

  // Fills `out` with the broken-down time of `seconds`; false when the time cannot be
  // represented.
  bool BrokenDown(std::time_t seconds, std::tm& out) const;

private:
  LocalTimeZone(bool device, int offset) : m_device(device), m_offset(offset) {}

  bool m_device;
  int m_offset;
};

// The URL template language of catchup sources and live stream URLs. Every function is pure:
// the current time and the zone are passed in. Unknown placeholders stay in the text.

// First occurrence of `placeholder` replaced by `value` in decimal.
void ReplaceEpochPlaceholder(const char* placeholder, long long value, std::string& url);

// The last "{name:N}" of the url (N decimal digits) gives its first occurrence replaced by
// value / N (truncated, negative results become 0). A divisor of 0 or too large leaves it.
void ReplaceDividedPlaceholder(const char* name, long long value, std::string& url);

// First "{name:F}" (or "${name:F}" with withDollar) replaced by the time formatted with F, in
// which each of the letters Y m d H M S stands for its strftime conversion.
void ReplaceDateTimePlaceholder(const char* name, const std::tm& time, std::string& url,
                                bool withDollar);

// Every "{L}" replaced by the time formatted with "%L".
void ReplaceDateLetter(char letter, const std::tm& time, std::string& url);

// Catchup form: every placeholder filled for a window that starts at `start` and lasts
// `duration` seconds; `now` is the current time (not shifted).
std::string FormatDateTime(const std::string& urlTemplate, std::int64_t start,
                           std::int64_t duration, std::int64_t now, const LocalTimeZone& zone);

// Live form: the "now" placeholders with now - shift; the programme placeholders only when
// programmeStart - shift is positive.
std::string FormatDateTimeNowOnly(const std::string& urlTemplate, std::int32_t shift,
                                  std::int32_t programmeStart, std::int32_t duration,
                                  std::int64_t now, const LocalTimeZone& zone);

// The catchup URL of a programme that began more than 5 seconds ago (from the channel's
// catchup source), otherwise the channel's live URL in the live form.
std::string BuildEpgTagUrl(std::int64_t start, std::int64_t duration, const data::Channel& channel,
                           std::int64_t offset, std::int32_t shift, std::int64_t now,
                           const LocalTimeZone& zone);

} // namespace nuvrel
