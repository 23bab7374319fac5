// What the timer list and the timer operations share: Kodi's ids of the add-on's timer types and
// the server's names of the weekdays.
#pragma once

namespace nuvrel
{
namespace jellyfin
{

inline constexpr unsigned int TimerTypeGuide = 1;
inline constexpr unsigned int TimerTypeSeriesEpisode = 2;
inline constexpr unsigned int TimerTypeSeriesRule = 3;
inline constexpr unsigned int TimerTypeManual = 4;

// Kodi's weekday bits from Monday (bit 0) on.
inline constexpr const char* DayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};

} // namespace jellyfin
} // namespace nuvrel
