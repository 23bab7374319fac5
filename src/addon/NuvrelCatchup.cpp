// Catchup playback of the PVR instance: guide entries played by catchup, and the live request
// that follows a guide entry prepared as live.
#include "Nuvrel.h"
#include "catchup/CatchupController.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <kodi/General.h>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::Toast;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

constexpr const char* kFfmpegDirect = CatchupController::INPUTSTREAM_FFMPEGDIRECT;
constexpr int kUnlimitedBitrate = 1000000000;
constexpr int kMessageCatchupNeedsFfmpegDirect = 30866;

void AppendCatchupProperties(std::vector<kodi::addon::PVRStreamProperty>& properties,
                             const CatchupController::Properties& catchupProperties)
{
  for (const auto& property : catchupProperties)
    properties.emplace_back(property.first, property.second);
}

// A filled-in template is checked like the playlist's own URLs before the player gets it.
bool IsHandedOver(const std::string& catchupUrl, const std::string& channelName)
{
  if (WebUtils::IsAllowedPlaylistUrl(catchupUrl))
    return true;
  Logger::Log(LogLevel::Warning, "%s - Catchup URL of '%s' refused, not a network URL: %s",
              __func__, channelName.c_str(), WebUtils::RedactUrl(catchupUrl).c_str());
  return false;
}

} // namespace

void Nuvrel::SetCatchupOverrides(jellyfin::ChannelOverrides& overrides)
{
  overrides.forceRemux = false;
  overrides.maxBitrate = kUnlimitedBitrate;
  overrides.forceTranscode = false;
  overrides.inputStreamAddon = std::string(kFfmpegDirect);
}

bool Nuvrel::IsLiveCatchupPending(int channelUid) const
{
  std::lock_guard<std::mutex> lock(catchupMutex);
  return catchupController && catchupController->IsFromTimeshiftedEpgTag(channelUid);
}

std::string Nuvrel::ProcessLiveCatchup(data::Channel& channel, const std::string& url,
                                       std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  channel.SetStreamURL(url);
  channel.ConfigureCatchupMode();

  CatchupController::Properties catchupProperties;
  std::string catchupUrl;
  std::string playUrl;
  {
    std::lock_guard<std::mutex> lock(catchupMutex);
    if (!catchupController)
      catchupController = std::make_unique<CatchupController>(settings);
    catchupController->ProcessChannelForPlayback(channel, catchupProperties);
    catchupUrl = catchupController->GetCatchupUrl(channel);
    if (!catchupUrl.empty() && !IsHandedOver(catchupUrl, channel.channelName))
      catchupUrl.clear();
    playUrl = catchupUrl.empty() ? catchupController->ProcessStreamUrl(channel) : catchupUrl;
  }

  properties.clear();
  AppendStreamProperties(properties, playUrl, channel.catchupTsStream, kFfmpegDirect);
  AppendCatchupProperties(properties, catchupProperties);
  Logger::Log(LogLevel::Info, "%s - %s: %s (days=%d)", __func__,
              catchupUrl.empty() ? "Live stream" : "Catchup stream",
              WebUtils::RedactUrl(playUrl).c_str(), channel.catchupDays);
  return playUrl;
}

PVR_ERROR
Nuvrel::GetEPGTagCatchupStreamProperties(const kodi::addon::PVREPGTag& tag,
                                         std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  const auto found = FindChannel(static_cast<int>(tag.GetUniqueChannelId()));
  if (!found || !found->IsCatchupSupported())
    return PVR_ERROR_FAILED;
  data::Channel channel(settings);
  found->UpdateTo(channel);

  // Catchup streams need the FFmpeg input stream; without it Kodi could not play them at all.
  std::string version;
  bool enabled = false;
  const bool installed = kodi::IsAddonAvailable(kFfmpegDirect, version, enabled);
  if (!installed || !enabled)
  {
    Logger::Log(LogLevel::Error, "%s - Catchup needs %s installed and enabled", __func__,
                kFfmpegDirect);
    Toast::Error(kMessageCatchupNeedsFfmpegDirect);
    return PVR_ERROR_FAILED;
  }

  jellyfin::ChannelOverrides overrides = jellyfin::ChannelOverrides::FromChannel(channel);
  SetCatchupOverrides(overrides);
  auto loader = GetChannelLoader();
  if (!loader)
    return PVR_ERROR_FAILED;
  const std::string url = loader->ResolveLivePlayback(channel, overrides, true).url;
  if (url.empty())
    return PVR_ERROR_FAILED;

  channel.SetStreamURL(url);
  channel.ConfigureCatchupMode();

  CatchupController::Properties catchupProperties;
  std::string catchupUrl;
  {
    std::lock_guard<std::mutex> lock(catchupMutex);
    if (!catchupController)
      catchupController = std::make_unique<CatchupController>(settings);
    if (settings->IsCatchupPlayEpgAsLive() &&
        (channel.validTimeshiftingSource || channel.catchupMode == CatchupMode::Vod))
      catchupController->ProcessEPGTagForTimeshiftedPlayback(tag, channel, catchupProperties);
    else
      catchupController->ProcessEPGTagForVideoPlayback(tag, channel, catchupProperties);
    catchupUrl = catchupController->GetCatchupUrl(channel);
  }

  const std::string title = tag.GetTitle();
  if (catchupUrl.empty())
  {
    Logger::Log(LogLevel::Warning, "%s - No catchup URL for '%s'", __func__, title.c_str());
    return PVR_ERROR_FAILED;
  }
  if (!IsHandedOver(catchupUrl, channel.channelName))
    return PVR_ERROR_FAILED;

  AppendStreamProperties(properties, catchupUrl, channel.catchupTsStream, kFfmpegDirect);
  AppendCatchupProperties(properties, catchupProperties);
  Logger::Log(LogLevel::Info, "%s - EPG catchup for '%s' on '%s': %s", __func__, title.c_str(),
              channel.channelName.c_str(), WebUtils::RedactUrl(catchupUrl).c_str());
  AddPlaySessionProperty(properties);
  return PVR_ERROR_NO_ERROR;
}

} // namespace nuvrel
