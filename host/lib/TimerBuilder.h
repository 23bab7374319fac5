// Timer records built the way Kodi's timer dialog builds them before it calls AddTimer: from a
// guide entry and a timer type, or by hand (channel and times), repeating rules included. Only
// what the chosen type's attributes allow is filled in; anything else the caller asks for is
// refused with a reason, as the dialog would not offer it.
#pragma once

#include "PvrRecords.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zelto::host
{

// Kodi's own defaults for new timers (its "pvrrecord.*" and "pvrtimers.*" settings).
struct TimerDefaults
{
  unsigned int marginStartMinutes = 2;
  unsigned int marginEndMinutes = 10;
  int manualDurationMinutes = 120;   // a manual timer without an end
  int instantRecordingMinutes = 120; // "pvrrecord.instantrecordtime"
  int priority = 50;
  int lifetime = 99;
  std::string newTimerTitle = "New timer"; // Kodi's string 19056
};

struct TimerRequest
{
  std::optional<EpgTag> epgTag;            // the guide entry the timer is made from
  std::optional<int> channelUid;           // manual timers; ignored for a guide entry's own channel
  bool anyChannel = false;                 // Kodi's "any channel" (PVR_TIMER_ANY_CHANNEL)
  std::optional<time_t> start;             // overrides the entry's or the default start
  std::optional<time_t> end;               // overrides the entry's or the default end
  std::optional<std::string> title;        // overrides the entry's title
  std::optional<unsigned int> marginStart; // minutes
  std::optional<unsigned int> marginEnd;   // minutes
  std::optional<unsigned int> weekdays;    // PVR_WEEKDAY_* bits
  bool newEpisodesOnly = false;
};

// Fills `timer` for `type`; false with a one-line reason when the type cannot take the request
// (a read-only type, a guide entry it needs or forbids, a field it does not support, an end
// before the start).
bool BuildTimer(const TimerType& type, const TimerRequest& request, time_t now,
                const TimerDefaults& defaults, Timer& timer, std::string& error);

// Kodi's record button on a channel: an instant timer of the first type that is manual, not
// repeating and open to new timers (in the add-on's order), starting "now" (start time 0) with
// no start margin, ending `minutes` from now and named after the channel. False with a reason
// when the add-on offers no such type.
bool BuildInstantTimer(const std::vector<TimerType>& types, const Channel& channel, int minutes,
                       time_t now, const TimerDefaults& defaults, Timer& timer, std::string& error);

// "Mon,Tue,sunday" -> PVR_WEEKDAY_* bits; false for an unknown day or an empty list.
bool ParseWeekdays(const std::string& text, unsigned int& weekdays);
// PVR_WEEKDAY_* bits -> "Mon,Tue,..." ("" for none).
std::string WeekdayNames(unsigned int weekdays);

// Names of the attribute bits of a timer type, in bit order ("manual", "repeating", ...).
std::string TimerTypeAttributeNames(uint64_t attributes);
// "scheduled", "recording", ... for a PVR_TIMER_STATE.
const char* TimerStateName(int state);

} // namespace zelto::host
