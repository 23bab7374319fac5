#include "CatchupController.h"

#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <kodi/addon-instance/PVR.h>
#include <utility>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

// Products of the settings are kept in 32 bits like the values they come from; the wrap is
// explicit so that absurd settings cannot overflow into undefined behaviour.
std::int32_t Product32(std::int64_t a, std::int64_t b)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a * b)));
}

std::int32_t Narrow32(std::int64_t value)
{
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

const char* TrueFalse(bool value)
{
  return value ? "true" : "false";
}

} // namespace

CatchupController::CatchupController(const std::shared_ptr<InstanceSettings>& settings)
    : CatchupController(
          settings, [] { return Clock::NowSeconds(); }, LocalTimeZone::Device())
{
}

CatchupController::CatchupController(const std::shared_ptr<InstanceSettings>& settings,
                                     NowFunction now, LocalTimeZone zone)
    : m_settings(settings), m_now(std::move(now)), m_zone(zone)
{
}

void CatchupController::ProcessChannelForPlayback(const data::Channel& channel, Properties& props)
{
  m_epgVideoPlayback = false;
  m_fromTimeshiftedEpgTag = false;
  if (channel.IsCatchupSupported() && channel.validTimeshiftingSource)
  {
    m_catchupBufferStartTime = m_liveBufferStartTime;
    SetCatchupInputStreamProperties(true, channel, props);
  }
}

void CatchupController::ProcessEPGTagForVideoPlayback(const kodi::addon::PVREPGTag& tag,
                                                      const data::Channel& channel,
                                                      Properties& props)
{
  const int beginMins = m_settings ? m_settings->GetCatchupWatchEpgBeginBufferMins() : 0;
  const int endMins = m_settings ? m_settings->GetCatchupWatchEpgEndBufferMins() : 0;
  const std::int32_t begin = Product32(beginMins, 60);
  const std::int32_t end = Product32(endMins, 60);

  UpdateProgrammeFrom(tag);
  m_catchupBufferStartTime = m_programmeStartTime - begin;
  m_catchupBufferEndTime = m_programmeEndTime + end;
  if (channel.validTimeshiftingSource)
  {
    m_liveBufferStartTime = m_catchupBufferStartTime;
    m_catchupBufferOffset = begin;
    SetCatchupInputStreamProperties(false, channel, props);
  }
  else
  {
    m_liveBufferStartTime = 0;
    m_catchupBufferOffset = 0;
  }
  if (m_catchupBufferStartTime > 0)
    m_epgVideoPlayback = true;
  m_fromTimeshiftedEpgTag = false;
}

void CatchupController::ProcessEPGTagForTimeshiftedPlayback(const kodi::addon::PVREPGTag& tag,
                                                            const data::Channel& channel,
                                                            Properties& props)
{
  UpdateProgrammeFrom(tag);
  if (channel.validTimeshiftingSource)
  {
    const std::int64_t now = m_now();
    const std::int64_t elapsed = now - m_programmeStartTime;
    std::int64_t window = Product32(channel.catchupDays, 86400);
    if (window < elapsed)
      window = elapsed;
    m_catchupBufferStartTime = now - window;
    m_catchupBufferEndTime = now;
    m_liveBufferStartTime = now - window;
    m_catchupBufferOffset = window - elapsed;
    SetCatchupInputStreamProperties(true, channel, props);
  }
  else
  {
    m_catchupBufferStartTime = m_programmeStartTime;
    m_catchupBufferEndTime = m_programmeEndTime;
    m_liveBufferStartTime = 0;
    m_catchupBufferOffset = 0;
    if (m_settings && m_settings->IsCatchupPlayEpgAsLive())
      props.emplace("epgplaybackaslive", "true");
  }
  m_fromTimeshiftedEpgTag = true;
  m_timeshiftedChannelUid = channel.uniqueId;
}

void CatchupController::SetCatchupInputStreamProperties(bool playbackAsLive,
                                                        const data::Channel& channel,
                                                        Properties& props)
{
  const std::string prefix = std::string(INPUTSTREAM_FFMPEGDIRECT) + ".";
  props.emplace("epgplaybackaslive", TrueFalse(playbackAsLive));
  props.emplace(prefix + "is_realtime_stream", "true");
  props.emplace(prefix + "stream_mode", "catchup");
  props.emplace(prefix + "default_url", channel.streamURL);
  props.emplace(prefix + "playback_as_live", TrueFalse(playbackAsLive));
  props.emplace(prefix + "catchup_url_format_string", GetCatchupUrlFormatString(channel));
  props.emplace(prefix + "catchup_buffer_start_time", std::to_string(m_catchupBufferStartTime));
  props.emplace(prefix + "catchup_buffer_end_time", std::to_string(m_catchupBufferEndTime));
  props.emplace(prefix + "catchup_buffer_offset", std::to_string(m_catchupBufferOffset));
  props.emplace(prefix + "timezone_shift", std::to_string(GetTimezoneShift(channel)));
  props.emplace(prefix + "catchup_terminates", TrueFalse(channel.terminatingSource));
  props.emplace(prefix + "catchup_granularity", std::to_string(channel.catchupGranularitySecs));

  Logger::Log(LogLevel::Debug, "%s - default_url: %s", __func__,
              WebUtils::RedactUrl(channel.streamURL).c_str());
  Logger::Log(LogLevel::Debug, "%s - catchup_url_format_string: %s", __func__,
              WebUtils::RedactUrl(GetCatchupUrlFormatString(channel)).c_str());
  Logger::Log(LogLevel::Debug, "%s - buffer: start=%lld end=%lld offset=%lld", __func__,
              static_cast<long long>(m_catchupBufferStartTime),
              static_cast<long long>(m_catchupBufferEndTime),
              static_cast<long long>(m_catchupBufferOffset));
}

std::string CatchupController::GetCatchupUrl(const data::Channel& channel) const
{
  if (m_catchupBufferStartTime <= 0)
    return {};

  const std::int64_t now = m_now();
  std::int64_t duration = 3600;
  if (m_programmeStartTime > 0 && m_programmeStartTime < m_programmeEndTime)
  {
    duration = m_programmeEndTime - m_programmeStartTime;
    if (m_settings && !m_settings->IsCatchupPlayEpgAsLive() && m_epgVideoPlayback)
    {
      const std::int64_t bufferMins =
          static_cast<std::int64_t>(m_settings->GetCatchupWatchEpgBeginBufferMins()) +
          m_settings->GetCatchupWatchEpgEndBufferMins();
      duration += bufferMins * 60;
    }
    // A programme still running is requested up to now.
    if (m_programmeStartTime + duration > now)
      duration = now - m_programmeStartTime;
  }
  return BuildEpgTagUrl(m_catchupBufferStartTime, duration, channel, m_catchupBufferOffset,
                        GetTimezoneShift(channel), now, m_zone);
}

std::string CatchupController::GetCatchupUrlFormatString(const data::Channel& channel) const
{
  return m_catchupBufferStartTime > 0 ? channel.catchupSource : std::string();
}

std::string CatchupController::ProcessStreamUrl(const data::Channel& channel) const
{
  return FormatDateTimeNowOnly(
      channel.streamURL, GetTimezoneShift(channel), Narrow32(m_programmeStartTime),
      Narrow32(m_programmeEndTime - m_programmeStartTime), m_now(), m_zone);
}

std::string CatchupController::FormatLiveUrl(const std::string& url, const data::Channel& channel)
{
  return FormatDateTimeNowOnly(url, channel.catchupCorrectionSecs, 0, 0, Clock::NowSeconds(),
                               LocalTimeZone::Device());
}

std::int32_t CatchupController::GetTimezoneShift(const data::Channel& channel) const
{
  return channel.catchupCorrectionSecs;
}

void CatchupController::UpdateProgrammeFrom(const kodi::addon::PVREPGTag& tag)
{
  m_programmeStartTime = static_cast<std::int64_t>(tag.GetStartTime());
  m_programmeEndTime = static_cast<std::int64_t>(tag.GetEndTime());
}

bool CatchupController::IsInCatchupWindow(const data::Channel& channel, std::time_t start,
                                          std::time_t end, std::time_t now, bool onlyFinished)
{
  if (!channel.IsCatchupSupported())
    return false;
  const std::int64_t windowStart =
      static_cast<std::int64_t>(now) - static_cast<std::int64_t>(channel.catchupDays) * 86400;
  if (start < windowStart || start > now)
    return false;
  return !onlyFinished || end < now;
}

} // namespace nuvrel
