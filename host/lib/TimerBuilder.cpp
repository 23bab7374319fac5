#include "TimerBuilder.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace zelto::host
{

namespace
{

struct Day
{
  const char* shortName;
  const char* longName;
  unsigned int bit;
};

constexpr Day kDays[] = {
    {"Mon", "Monday", PVR_WEEKDAY_MONDAY},       {"Tue", "Tuesday", PVR_WEEKDAY_TUESDAY},
    {"Wed", "Wednesday", PVR_WEEKDAY_WEDNESDAY}, {"Thu", "Thursday", PVR_WEEKDAY_THURSDAY},
    {"Fri", "Friday", PVR_WEEKDAY_FRIDAY},       {"Sat", "Saturday", PVR_WEEKDAY_SATURDAY},
    {"Sun", "Sunday", PVR_WEEKDAY_SUNDAY},
};

std::string Lower(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text)
{
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Kodi counts an entry as part of a series when it says so or carries a season or episode.
bool IsSeries(const EpgTag& tag)
{
  return (tag.flags & EPG_TAG_FLAG_IS_SERIES) != 0 || tag.seriesNumber >= 0 ||
         tag.episodeNumber >= 0 || tag.episodePartNumber >= 0;
}

} // namespace

bool ParseWeekdays(const std::string& text, unsigned int& weekdays)
{
  weekdays = PVR_WEEKDAY_NONE;
  std::stringstream list(text);
  std::string part;
  bool any = false;
  while (std::getline(list, part, ','))
  {
    const std::string name = Lower(Trim(part));
    const auto day = std::find_if(
        std::begin(kDays), std::end(kDays),
        [&](const Day& d) { return name == Lower(d.shortName) || name == Lower(d.longName); });
    if (day == std::end(kDays))
      return false;
    weekdays |= day->bit;
    any = true;
  }
  return any;
}

std::string WeekdayNames(unsigned int weekdays)
{
  std::string names;
  for (const Day& day : kDays)
    if (weekdays & day.bit)
      names += (names.empty() ? "" : ",") + std::string(day.shortName);
  return names;
}

std::string TimerTypeAttributeNames(uint64_t attributes)
{
  static const char* const kNames[] = {"manual",
                                       "repeating",
                                       "read-only",
                                       "forbids-new-instances",
                                       "enable-disable",
                                       "channels",
                                       "start-time",
                                       "title-epg-match",
                                       "fulltext-epg-match",
                                       "first-day",
                                       "weekdays",
                                       "record-only-new-episodes",
                                       "start-end-margin",
                                       "priority",
                                       "lifetime",
                                       "recording-folders",
                                       "recording-group",
                                       "end-time",
                                       "start-anytime",
                                       "end-anytime",
                                       "max-recordings",
                                       "requires-epg-tag",
                                       "forbids-epg-tag",
                                       "requires-epg-series",
                                       "any-channel",
                                       "requires-epg-serieslink",
                                       "read-only-delete",
                                       "reminder",
                                       "start-margin",
                                       "end-margin"};
  std::string names;
  for (size_t bit = 0; bit < sizeof(kNames) / sizeof(kNames[0]); ++bit)
    if (attributes & (1ULL << bit))
      names += (names.empty() ? "" : ",") + std::string(kNames[bit]);
  return names;
}

const char* TimerStateName(int state)
{
  switch (state)
  {
  case PVR_TIMER_STATE_NEW:
    return "new";
  case PVR_TIMER_STATE_SCHEDULED:
    return "scheduled";
  case PVR_TIMER_STATE_RECORDING:
    return "recording";
  case PVR_TIMER_STATE_COMPLETED:
    return "completed";
  case PVR_TIMER_STATE_ABORTED:
    return "aborted";
  case PVR_TIMER_STATE_CANCELLED:
    return "cancelled";
  case PVR_TIMER_STATE_CONFLICT_OK:
    return "conflict-ok";
  case PVR_TIMER_STATE_CONFLICT_NOK:
    return "conflict-not-ok";
  case PVR_TIMER_STATE_ERROR:
    return "error";
  case PVR_TIMER_STATE_DISABLED:
    return "disabled";
  default:
    return "unknown";
  }
}

bool BuildTimer(const TimerType& type, const TimerRequest& request, time_t now,
                const TimerDefaults& defaults, Timer& timer, std::string& error)
{
  const uint64_t a = type.attributes;
  auto has = [a](uint64_t bit) { return (a & bit) != 0; };
  const std::string name = "timer type " + std::to_string(type.id);

  if (has(PVR_TIMER_TYPE_IS_READONLY) || has(PVR_TIMER_TYPE_FORBIDS_NEW_INSTANCES))
  {
    error = name + " cannot be created by the user";
    return false;
  }
  const bool needsEntry = has(PVR_TIMER_TYPE_REQUIRES_EPG_TAG_ON_CREATE) ||
                          has(PVR_TIMER_TYPE_REQUIRES_EPG_SERIES_ON_CREATE) ||
                          has(PVR_TIMER_TYPE_REQUIRES_EPG_SERIESLINK_ON_CREATE);
  const EpgTag* tag = request.epgTag ? &*request.epgTag : nullptr;
  if (needsEntry && !tag)
  {
    error = name + " is made from a guide entry (--epg)";
    return false;
  }
  if (tag && has(PVR_TIMER_TYPE_FORBIDS_EPG_TAG_ON_CREATE))
  {
    error = name + " cannot be made from a guide entry";
    return false;
  }
  if (tag && has(PVR_TIMER_TYPE_REQUIRES_EPG_SERIES_ON_CREATE) && !IsSeries(*tag))
  {
    error = name + " needs a guide entry of a series; '" + tag->title + "' is not one";
    return false;
  }
  if (tag && has(PVR_TIMER_TYPE_REQUIRES_EPG_SERIESLINK_ON_CREATE) && tag->seriesLink.empty())
  {
    error = name + " needs a guide entry with a series link";
    return false;
  }
  auto refuse = [&](bool given, uint64_t bit, const char* what)
  {
    if (given && !has(bit))
    {
      error = name + " does not support " + what;
      return true;
    }
    return false;
  };
  const bool marginStartSupported =
      has(PVR_TIMER_TYPE_SUPPORTS_START_MARGIN) || has(PVR_TIMER_TYPE_SUPPORTS_START_END_MARGIN);
  const bool marginEndSupported =
      has(PVR_TIMER_TYPE_SUPPORTS_END_MARGIN) || has(PVR_TIMER_TYPE_SUPPORTS_START_END_MARGIN);
  if ((request.marginStart && !marginStartSupported) || (request.marginEnd && !marginEndSupported))
  {
    error = name + " does not support margins";
    return false;
  }
  if (refuse(request.weekdays.has_value(), PVR_TIMER_TYPE_SUPPORTS_WEEKDAYS, "weekdays") ||
      refuse(request.newEpisodesOnly, PVR_TIMER_TYPE_SUPPORTS_RECORD_ONLY_NEW_EPISODES,
             "recording only new episodes") ||
      refuse(request.start.has_value(), PVR_TIMER_TYPE_SUPPORTS_START_TIME, "a start time") ||
      refuse(request.end.has_value(), PVR_TIMER_TYPE_SUPPORTS_END_TIME, "an end time"))
    return false;
  if (!tag && request.channelUid && !has(PVR_TIMER_TYPE_SUPPORTS_CHANNELS))
  {
    error = name + " does not support channels";
    return false;
  }
  if (request.anyChannel && !has(PVR_TIMER_TYPE_SUPPORTS_ANY_CHANNEL))
  {
    error = name + " does not support any channel";
    return false;
  }

  Timer t;
  t.clientIndex = PVR_TIMER_NO_CLIENT_INDEX;
  t.parentClientIndex = PVR_TIMER_NO_PARENT;
  t.timerType = type.id;
  t.state = PVR_TIMER_STATE_SCHEDULED;
  t.priority = has(PVR_TIMER_TYPE_SUPPORTS_PRIORITY) && !type.priorities.empty()
                   ? type.prioritiesDefault
                   : defaults.priority;
  t.lifetime = has(PVR_TIMER_TYPE_SUPPORTS_LIFETIME) && !type.lifetimes.empty()
                   ? type.lifetimesDefault
                   : defaults.lifetime;
  if (has(PVR_TIMER_TYPE_SUPPORTS_MAX_RECORDINGS))
    t.maxRecordings = type.maxRecordingsDefault;
  if (has(PVR_TIMER_TYPE_SUPPORTS_RECORDING_GROUP))
    t.recordingGroup = static_cast<unsigned int>(type.recordingGroupsDefault);
  if (has(PVR_TIMER_TYPE_SUPPORTS_RECORD_ONLY_NEW_EPISODES))
    t.preventDuplicateEpisodes =
        request.newEpisodesOnly ? 1u
                                : static_cast<unsigned int>(type.preventDuplicateEpisodesDefault);

  if (tag)
  {
    t.clientChannelUid = static_cast<int>(tag->uniqueChannelId);
    t.startTime = tag->startTime;
    t.endTime = tag->endTime;
    t.title = tag->title;
    t.epgUid = tag->uniqueBroadcastId;
    t.genreType = tag->genreType;
    t.genreSubType = tag->genreSubType;
    t.seriesLink = tag->seriesLink;
  }
  else
  {
    if (request.channelUid)
      t.clientChannelUid = *request.channelUid;
    else if (has(PVR_TIMER_TYPE_SUPPORTS_ANY_CHANNEL))
      t.clientChannelUid = PVR_TIMER_ANY_CHANNEL;
    else if (has(PVR_TIMER_TYPE_SUPPORTS_CHANNELS))
    {
      error = name + " needs a channel (--channel)";
      return false;
    }
    t.startTime = now;
    t.endTime = now + static_cast<time_t>(defaults.manualDurationMinutes) * 60;
    t.title = defaults.newTimerTitle;
  }
  // Any channel: a guide entry still gives the times and the title.
  if (request.anyChannel)
    t.clientChannelUid = PVR_TIMER_ANY_CHANNEL;
  if (request.title)
    t.title = *request.title;
  if (request.start)
  {
    // Moving the start keeps the duration unless the end is given too.
    const time_t duration = t.endTime - t.startTime;
    t.startTime = *request.start;
    t.endTime = *request.start + duration;
  }
  if (request.end)
    t.endTime = *request.end;
  if (t.endTime <= t.startTime)
  {
    error = "the end of the timer must be after its start";
    return false;
  }

  if (has(PVR_TIMER_TYPE_IS_REPEATING))
  {
    if (has(PVR_TIMER_TYPE_SUPPORTS_WEEKDAYS))
      t.weekdays = request.weekdays.value_or(PVR_WEEKDAY_ALLDAYS);
    if (has(PVR_TIMER_TYPE_SUPPORTS_FIRST_DAY))
      t.firstDay = t.startTime;
    if (has(PVR_TIMER_TYPE_SUPPORTS_TITLE_EPG_MATCH))
      t.epgSearchString = t.title;
  }
  else
    t.weekdays = PVR_WEEKDAY_NONE;

  if (marginStartSupported)
    t.marginStart = request.marginStart.value_or(defaults.marginStartMinutes);
  if (marginEndSupported)
    t.marginEnd = request.marginEnd.value_or(defaults.marginEndMinutes);

  timer = t;
  return true;
}

bool BuildInstantTimer(const std::vector<TimerType>& types, const Channel& channel, int minutes,
                       time_t now, const TimerDefaults& defaults, Timer& timer, std::string& error)
{
  const auto type =
      std::find_if(types.begin(), types.end(),
                   [](const TimerType& candidate)
                   {
                     return (candidate.attributes & PVR_TIMER_TYPE_IS_MANUAL) &&
                            !(candidate.attributes &
                              (PVR_TIMER_TYPE_IS_REPEATING | PVR_TIMER_TYPE_FORBIDS_NEW_INSTANCES));
                   });
  if (type == types.end())
  {
    error = "the add-on offers no manual one-shot timer type";
    return false;
  }
  const uint64_t a = type->attributes;
  Timer t;
  t.clientIndex = PVR_TIMER_NO_CLIENT_INDEX;
  t.parentClientIndex = PVR_TIMER_NO_PARENT;
  t.timerType = type->id;
  t.state = PVR_TIMER_STATE_SCHEDULED;
  t.clientChannelUid = static_cast<int>(channel.uniqueId);
  t.title = channel.channelName;
  t.priority = (a & PVR_TIMER_TYPE_SUPPORTS_PRIORITY) && !type->priorities.empty()
                   ? type->prioritiesDefault
                   : defaults.priority;
  t.lifetime = (a & PVR_TIMER_TYPE_SUPPORTS_LIFETIME) && !type->lifetimes.empty()
                   ? type->lifetimesDefault
                   : defaults.lifetime;
  // Start 0 is "now" to the add-on; the end is fixed here, from the host's clock.
  t.startTime = 0;
  t.endTime =
      now + static_cast<time_t>(minutes > 0 ? minutes : defaults.instantRecordingMinutes) * 60;
  t.marginStart = 0;
  if ((a & PVR_TIMER_TYPE_SUPPORTS_END_MARGIN) || (a & PVR_TIMER_TYPE_SUPPORTS_START_END_MARGIN))
    t.marginEnd = defaults.marginEndMinutes;
  t.weekdays = PVR_WEEKDAY_NONE;
  timer = t;
  return true;
}

} // namespace zelto::host
