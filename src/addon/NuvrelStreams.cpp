// Stream properties of live channels: the URL the loader resolved, its mime type and the
// input-stream add-on that plays it.
#include "Nuvrel.h"
#include "catchup/CatchupController.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/StreamUtils.h"
#include "utilities/StringUtils.h"
#include "utilities/WebUtils.h"

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::StartsWith;
using nuvrel::utilities::StreamUtils;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

constexpr const char* kFfmpegDirect = "inputstream.ffmpegdirect";
constexpr const char* kAdaptive = "inputstream.adaptive";
constexpr const char* kFfmpeg = "inputstream.ffmpeg";
constexpr const char* kPlaySessionProperty = "pvr.zelto.playsessionid";

std::string InputStreamForSetting(int inputStream)
{
  switch (inputStream)
  {
  case 0:
    return kFfmpegDirect;
  case 1:
    return kAdaptive;
  case 2:
    return kFfmpeg;
  default:
    return "";
  }
}

} // namespace

// --- live stream properties ------------------------------------------------------------------

PVR_ERROR
Nuvrel::GetChannelStreamProperties(const kodi::addon::PVRChannel& kodiChannel, PVR_SOURCE source,
                                   std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  // Each request works on its own copy of the channel so that concurrent requests cannot mix;
  // the copy is made outside the lock from the record the lookup shares.
  std::shared_ptr<const data::Channel> found;
  {
    std::lock_guard<std::mutex> lock(channelMutex);
    found = channels.FindChannel(static_cast<int>(kodiChannel.GetUniqueId()));
    if (!found)
      return PVR_ERROR_SERVER_ERROR;
  }
  data::Channel channel(settings);
  found->UpdateTo(channel);

  // Right after one of its guide entries was prepared as live, a catchup channel plays in
  // catchup mode; the window is that channel's, never another's.
  const bool catchupMode = channel.IsCatchupSupported() && IsLiveCatchupPending(channel.uniqueId);

  jellyfin::ChannelOverrides overrides = jellyfin::ChannelOverrides::FromChannel(channel);
  if (catchupMode)
    SetCatchupOverrides(overrides);
  else if (!overrides.inputStreamAddon)
  {
    std::string fromSetting = InputStreamForSetting(settings->GetInputStream());
    if (!fromSetting.empty())
      overrides.inputStreamAddon = fromSetting;
  }

  auto loader = GetChannelLoader();
  jellyfin::LivePlaybackResult resolved;
  if (loader)
    resolved = loader->ResolveLivePlayback(channel, overrides, catchupMode);
  std::string url = resolved.url;
  if (url.empty())
  {
    Logger::Log(LogLevel::Error, "%s - Failed to resolve stream URL", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  const std::string baseUrl = settings->GetJellyfinBaseUrl();
  // The playlist's own URL is the provider's, with the playlist's headers, even when the
  // provider shares the server's origin.
  const bool serverUrl =
      !resolved.playlistDirectPlay && (baseUrl.empty() || StartsWith(url, baseUrl));
  // A server URL is classified by its own path: the server's playlists end in .m3u8, and what
  // else it hands out (its live-stream files) is an MPEG transport stream, which a player told
  // "HLS" would try to read as a playlist.
  StreamType type = StreamUtils::GetStreamType(url, "", true);
  if (!serverUrl)
  {
    if (!catchupMode)
    {
      channel.SetStreamURL(url);
      url = CatchupController::FormatLiveUrl(channel.streamURL, channel);
    }
    type = StreamUtils::GetStreamType(url, "", false);
  }

  const std::string mime = StreamUtils::GetMimeType(type);
  const std::string manifest = StreamUtils::GetManifestType(type);
  const std::string name = channel.GetProperty("inputstream");
  // inputstream.adaptive plays manifests only (HLS, DASH, Smooth Streaming): a transport stream
  // handed to it does not open, so Kodi's own player takes it, as with the other settings.
  const bool adaptive =
      !catchupMode &&
      (name == kAdaptive || (name.empty() && settings->GetInputStream() == 1 && !manifest.empty()));
  std::vector<std::pair<std::string, std::string>> adaptiveHeaders;
  if (adaptive)
    adaptiveHeaders = StreamUtils::TakeAdaptiveHeaders(url);
  properties.emplace_back("streamurl", url);
  if (!mime.empty())
    properties.emplace_back("mimetype", mime);

  auto addFfmpegDirect = [&]()
  {
    properties.emplace_back("inputstream", kFfmpegDirect);
    if (!manifest.empty())
      properties.emplace_back("inputstream.ffmpegdirect.manifest_type", manifest);
    properties.emplace_back("inputstream.ffmpegdirect.is_realtime_stream", "true");
    if (settings->IsTimeshiftEnabled())
      properties.emplace_back("inputstream.ffmpegdirect.stream_mode", "timeshift");
  };
  auto addAdaptive = [&]()
  {
    properties.emplace_back("inputstream", kAdaptive);
    if (!manifest.empty())
      properties.emplace_back("inputstream.adaptive.manifest_type", manifest);
    for (const auto& [key, value] : adaptiveHeaders)
      properties.emplace_back(key, value);
  };

  if (catchupMode && !serverUrl)
    url = ProcessLiveCatchup(channel, url, properties);
  else if (catchupMode || name == kFfmpegDirect)
    addFfmpegDirect();
  else if (adaptive)
    addAdaptive();
  else if (!name.empty())
    properties.emplace_back("inputstream", name);
  else if (settings->GetInputStream() == 0)
    addFfmpegDirect();

  for (const auto& property : channel.properties)
  {
    if (StartsWith(property.first, "zelto-") || property.first == "inputstream")
      continue;
    properties.emplace_back(property.first, property.second);
  }

  Logger::Log(LogLevel::Debug, "%s - Stream URL: %s", __func__, WebUtils::RedactUrl(url).c_str());
  AddPlaySessionProperty(properties, resolved.playSessionId);
  return PVR_ERROR_NO_ERROR;
}

void Nuvrel::AppendStreamProperties(std::vector<kodi::addon::PVRStreamProperty>& properties,
                                    const std::string& url, bool tsFallback,
                                    const std::string& inputStream) const
{
  const StreamType type = StreamUtils::GetStreamType(url, "", tsFallback);
  const std::string mime = StreamUtils::GetMimeType(type);
  const std::string manifest = StreamUtils::GetManifestType(type);
  properties.emplace_back("streamurl", url);
  if (!mime.empty())
    properties.emplace_back("mimetype", mime);
  properties.emplace_back("inputstream", inputStream);
  if (!manifest.empty())
    properties.emplace_back(inputStream + ".manifest_type", manifest);
}

void Nuvrel::AddPlaySessionProperty(std::vector<kodi::addon::PVRStreamProperty>& properties,
                                    const std::string& playSessionId) const
{
  // The id comes with the resolution that recorded it: another request's session may be the
  // loader's current one by now.
  if (!playSessionId.empty())
    properties.emplace_back(kPlaySessionProperty, playSessionId);
}

void Nuvrel::AddPlaySessionProperty(std::vector<kodi::addon::PVRStreamProperty>& properties) const
{
  if (auto loader = GetChannelLoader())
    AddPlaySessionProperty(properties, loader->GetPlaySessionId());
}

} // namespace nuvrel
