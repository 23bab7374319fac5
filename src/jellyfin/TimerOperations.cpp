#include "JellyfinRecordingManager.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "jellyfin/TimerTypes.h"
#include "utilities/Clock.h"
#include "utilities/Guarded.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <ctime>
#include <json/json.h>
#include <mutex>
#include <string>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Guarded;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::Toast;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

constexpr int SecondsPerDay = 86400;
constexpr time_t ManualDefaultLengthSecs = 7200;

// A start or end time of a manual timer as sent: values below one day are a time of day today
// (UTC).
time_t ManualTime(time_t value, time_t fallback, time_t now)
{
  if (value <= 0)
    return fallback;
  if (value >= SecondsPerDay)
    return value;
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_hour = static_cast<int>(value / 3600);
  utc.tm_min = static_cast<int>(value % 3600 / 60);
  utc.tm_sec = static_cast<int>(value % 60);
  return timegm(&utc);
}

void SetPadding(Json::Value& defaults, const kodi::addon::PVRTimer& timer)
{
  defaults["PrePaddingSeconds"] = static_cast<Json::Int64>(timer.GetMarginStart()) * 60;
  defaults["IsPrePaddingRequired"] = timer.GetMarginStart() != 0;
  defaults["PostPaddingSeconds"] = static_cast<Json::Int64>(timer.GetMarginEnd()) * 60;
  defaults["IsPostPaddingRequired"] = timer.GetMarginEnd() != 0;
}

} // namespace

PVR_ERROR JellyfinRecordingManager::AddTimer(const kodi::addon::PVRTimer& timer)
{
  return Guarded(__func__, "creating timer", PVR_ERROR_SERVER_ERROR,
                 [&] { return AddTimerInternal(timer); });
}

std::string JellyfinRecordingManager::FindProgramId(const JellyfinClient& client,
                                                    const kodi::addon::PVRTimer& timer, bool series)
{
  std::string programId =
      m_channelLoader
          ? m_channelLoader->GetJellyfinProgramId(timer.GetEPGUid(), timer.GetClientChannelUid())
          : "";
  if (!programId.empty() || timer.GetStartTime() <= 0)
    return programId;

  Logger::Log(LogLevel::Info,
              series ? "%s - Series timer EPG map miss for UID %d, querying by channel+time"
                     : "%s - EPG map miss for UID %d, querying Jellyfin by channel+time",
              __func__, static_cast<int>(timer.GetEPGUid()));
  const std::string channelId =
      m_channelLoader ? m_channelLoader->GetJellyfinId(timer.GetClientChannelUid()) : "";
  if (channelId.empty())
    return programId;

  const time_t start = timer.GetStartTime();
  const Json::Value found = client.SendGet(
      "/LiveTv/Programs?ChannelIds=" + WebUtils::UrlEncode(channelId) +
      "&MinStartDate=" + WebUtils::UrlEncode(JellyfinChannelLoader::FormatIso8601(start)) +
      "&MaxStartDate=" + WebUtils::UrlEncode(JellyfinChannelLoader::FormatIso8601(start + 60)) +
      "&Limit=1");
  const Json::Value* items = json::Member(found, "Items");
  if (items && items->isArray() && !items->empty())
  {
    programId = json::Text((*items)[0], "Id");
    Logger::Log(LogLevel::Info, "%s - Found program %s via channel+time fallback", __func__,
                programId.c_str());
  }
  return programId;
}

PVR_ERROR JellyfinRecordingManager::AddTimerInternal(const kodi::addon::PVRTimer& timer)
{
  const unsigned int type = timer.GetTimerType();
  if (type != TimerTypeGuide && type != TimerTypeSeriesRule && type != TimerTypeManual)
    return PVR_ERROR_INVALID_PARAMETERS;

  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  if (type == TimerTypeManual)
  {
    const std::string channelId =
        m_channelLoader ? m_channelLoader->GetJellyfinId(timer.GetClientChannelUid()) : "";
    if (channelId.empty())
    {
      Logger::Log(LogLevel::Error, "%s - No Jellyfin channel ID for channel UID %d", __func__,
                  timer.GetClientChannelUid());
      return PVR_ERROR_INVALID_PARAMETERS;
    }
    Json::Value defaults = client->SendGet("/LiveTv/Timers/Defaults");
    if (defaults.isNull())
    {
      Logger::Log(LogLevel::Error, "%s - Failed to get timer defaults", __func__);
      return PVR_ERROR_SERVER_ERROR;
    }
    defaults["ChannelId"] = channelId;
    const time_t now = Clock::NowSeconds();
    const std::string start =
        JellyfinChannelLoader::FormatIso8601(ManualTime(timer.GetStartTime(), now, now));
    const std::string end = JellyfinChannelLoader::FormatIso8601(
        ManualTime(timer.GetEndTime(), now + ManualDefaultLengthSecs, now));
    defaults["StartDate"] = start;
    defaults["EndDate"] = end;
    const std::string name =
        timer.GetTitle().empty() ? kodi::addon::GetLocalizedString(19056, "") : timer.GetTitle();
    defaults["Name"] = name;
    SetPadding(defaults, timer);
    Logger::Log(LogLevel::Info, "%s - Creating manual timer: %s on channel %s (%s - %s)", __func__,
                name.c_str(), channelId.c_str(), start.c_str(), end.c_str());
    if (!client->SendPostExpectSuccess("/LiveTv/Timers", json::WriteCompact(defaults)))
    {
      Logger::Log(LogLevel::Error, "%s - Server rejected manual timer creation on channel %s",
                  __func__, channelId.c_str());
      return PVR_ERROR_SERVER_ERROR;
    }
    return PVR_ERROR_NO_ERROR;
  }

  const bool series = type == TimerTypeSeriesRule;
  const std::string programId = FindProgramId(*client, timer, series);
  if (programId.empty())
  {
    Logger::Log(LogLevel::Error,
                series ? "%s - No Jellyfin program ID for series timer EPG UID %d"
                       : "%s - No Jellyfin program ID for EPG UID %d",
                __func__, static_cast<int>(timer.GetEPGUid()));
    return PVR_ERROR_INVALID_PARAMETERS;
  }

  Json::Value defaults =
      client->SendGet("/LiveTv/Timers/Defaults?programId=" + WebUtils::UrlEncode(programId));
  if (defaults.isNull())
  {
    Logger::Log(LogLevel::Error, "%s - Failed to get timer defaults for program %s", __func__,
                programId.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }

  if (!series)
  {
    SetPadding(defaults, timer);
    Logger::Log(LogLevel::Info, "%s - Creating timer: %s (program %s)", __func__,
                timer.GetTitle().c_str(), programId.c_str());
    if (!client->SendPostExpectSuccess("/LiveTv/Timers", json::WriteCompact(defaults)))
    {
      Logger::Log(LogLevel::Error, "%s - Server rejected timer creation for program %s", __func__,
                  programId.c_str());
      return PVR_ERROR_SERVER_ERROR;
    }
    return PVR_ERROR_NO_ERROR;
  }

  defaults["RecordAnyTime"] = true;
  defaults["RecordAnyChannel"] = timer.GetClientChannelUid() == PVR_TIMER_ANY_CHANNEL;
  defaults["RecordNewOnly"] = timer.GetPreventDuplicateEpisodes() != 0;
  const unsigned int weekdays = timer.GetWeekdays();
  if (weekdays & PVR_WEEKDAY_ALLDAYS)
  {
    Json::Value days(Json::arrayValue);
    for (unsigned int bit = 0; bit < 7; ++bit)
    {
      if (weekdays & (1u << bit))
        days.append(DayNames[bit]);
    }
    defaults["Days"] = days;
  }
  SetPadding(defaults, timer);
  Logger::Log(LogLevel::Info, "%s - Creating series timer: %s (program %s)", __func__,
              timer.GetTitle().c_str(), programId.c_str());
  if (!client->SendPostExpectSuccess("/LiveTv/SeriesTimers", json::WriteCompact(defaults)))
  {
    Logger::Log(LogLevel::Error, "%s - Server rejected series timer creation for program %s",
                __func__, programId.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR JellyfinRecordingManager::DeleteTimer(const kodi::addon::PVRTimer& timer,
                                                bool forceDelete)
{
  const bool series = timer.GetTimerType() == TimerTypeSeriesRule;
  const int uid = static_cast<int>(timer.GetClientIndex());
  std::string id;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const auto& ids = series ? m_seriesTimerIds : m_timerIds;
    auto found = ids.find(uid);
    if (found == ids.end())
    {
      Logger::Log(LogLevel::Error,
                  series ? "%s - Series timer UID %d not found" : "%s - Timer UID %d not found",
                  __func__, uid);
      return PVR_ERROR_INVALID_PARAMETERS;
    }
    id = found->second;
  }

  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;
  // The end of its running recording is the user's doing, not worth a notice.
  MarkUserStopped(timer.GetTitle());

  const char* kind = series ? "series " : "";
  Logger::Log(LogLevel::Info, "%s - Deleting %stimer %s", __func__, kind, id.c_str());
  if (!client->SendDelete((series ? "/LiveTv/SeriesTimers/" : "/LiveTv/Timers/") +
                          WebUtils::EncodePathSegment(id)))
  {
    Logger::Log(LogLevel::Error, "%s - Failed to delete %stimer %s", __func__, kind, id.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR JellyfinRecordingManager::UpdateTimer(const kodi::addon::PVRTimer& timer)
{
  Logger::Log(LogLevel::Warning, "%s - Timer edits not supported by Jellyfin", __func__);
  Toast::Warning(30840);
  return PVR_ERROR_REJECTED;
}

} // namespace jellyfin
} // namespace nuvrel
