#include "Channel.h"

#include "utilities/StreamUtils.h"
#include "utilities/WebUtils.h"

#include <kodi/addon-instance/PVR.h>
#include <utility>

namespace nuvrel
{
namespace data
{

Channel::Channel(std::shared_ptr<InstanceSettings> settings) : settings(std::move(settings)) {}

void Channel::Reset()
{
  Channel defaults(std::move(settings));
  *this = std::move(defaults);
}

void Channel::UpdateTo(Channel& target) const
{
  if (&target == this)
    return;
  target.radio = radio;
  target.uniqueId = uniqueId;
  target.channelNumber = channelNumber;
  target.subChannelNumber = subChannelNumber;
  target.channelName = channelName;
  target.iconPath = iconPath;
  target.streamURL = streamURL;
  target.playlistURL = playlistURL;
  target.hasCatchup = hasCatchup;
  target.catchupMode = catchupMode;
  target.catchupDays = catchupDays;
  target.catchupSource = catchupSource;
  target.catchupTsStream = catchupTsStream;
  target.validTimeshiftingSource = validTimeshiftingSource;
  target.terminatingSource = terminatingSource;
  target.catchupGranularitySecs = catchupGranularitySecs;
  target.catchupCorrectionSecs = catchupCorrectionSecs;
  target.jellyfinId = jellyfinId;
  target.properties = properties;
}

void Channel::UpdateTo(kodi::addon::PVRChannel& target) const
{
  target.SetUniqueId(static_cast<unsigned int>(uniqueId));
  target.SetIsRadio(radio);
  target.SetChannelNumber(static_cast<unsigned int>(channelNumber));
  target.SetSubChannelNumber(static_cast<unsigned int>(subChannelNumber));
  target.SetChannelName(channelName);
  target.SetIconPath(iconPath);
  target.SetIsHidden(false);
  target.SetHasArchive(IsCatchupSupported());
}

void Channel::AddProperty(const std::string& key, const std::string& value)
{
  properties.emplace(key, value);
}

std::string Channel::GetProperty(const std::string& key) const
{
  auto it = properties.find(key);
  return it != properties.end() ? it->second : std::string();
}

void Channel::RemoveProperty(const std::string& key)
{
  properties.erase(key);
}

void Channel::TryToAddPropertyAsHeader(const std::string& propertyKey,
                                       const std::string& headerName)
{
  auto it = properties.find(propertyKey);
  if (it == properties.end() || it->second.empty())
    return;
  streamURL = utilities::StreamUtils::AddHeaderToStreamUrl(streamURL, headerName, it->second);
  properties.erase(it);
}

void Channel::SetStreamURL(const std::string& url)
{
  streamURL = url;
  // Only HTTP streams understand request headers; other schemes keep the properties.
  if (utilities::WebUtils::IsHttpUrl(url))
  {
    for (const auto& [propertyKey, headerName] : PLAYLIST_HEADERS)
      TryToAddPropertyAsHeader(std::string(propertyKey), std::string(headerName));
  }
}

void Channel::SetCatchupDays(int days)
{
  catchupDays = (days > 0 || days == -1) ? days : 0;
}

bool Channel::IsCatchupSupported() const
{
  return hasCatchup && catchupMode != CatchupMode::Disabled && catchupDays > 0;
}

std::string Channel::GetCatchupModeText(CatchupMode mode)
{
  switch (mode)
  {
  case CatchupMode::Disabled:
    return "Disabled";
  case CatchupMode::Default:
    return "Default";
  case CatchupMode::Append:
    return "Append";
  case CatchupMode::Shift:
  case CatchupMode::Timeshift:
    return "Shift (SIPTV)";
  case CatchupMode::Flussonic:
    return "Flussonic";
  case CatchupMode::XtreamCodes:
    return "Xtream codes";
  case CatchupMode::Vod:
    return "VOD";
  }
  return "";
}

} // namespace data
} // namespace nuvrel
