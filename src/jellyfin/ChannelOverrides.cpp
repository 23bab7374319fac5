#include "ChannelOverrides.h"

#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/StringUtils.h"

#include <climits>
#include <cstdlib>

namespace nuvrel
{
namespace jellyfin
{
namespace
{

constexpr int NoBitrateLimit = 1000000000;
// The largest kbit/s value whose bit/s still fits an int.
constexpr long MaxBitrateKbps = INT_MAX / 1000;

bool ParseFlag(const std::string& text)
{
  const std::string value = utilities::LowerAscii(text);
  return value == "true" || value == "1" || value == "yes" || value == "on";
}

int ParseBitrateKbps(const std::string& value)
{
  const long kbps = std::strtol(value.c_str(), nullptr, 10);
  if (kbps <= 0)
    return NoBitrateLimit;
  if (kbps > MaxBitrateKbps)
    return INT_MAX;
  return static_cast<int>(kbps * 1000);
}

} // namespace

ChannelOverrides ChannelOverrides::FromChannel(const data::Channel& channel)
{
  ChannelOverrides overrides;
  const auto& properties = channel.properties;
  const auto find = [&properties](const char* key) -> const std::string*
  {
    auto it = properties.find(key);
    return it != properties.end() ? &it->second : nullptr;
  };

  if (const std::string* value = find("zelto-force-remux"))
    overrides.forceRemux = ParseFlag(*value);
  if (const std::string* value = find("zelto-bitrate-limit"))
    overrides.maxBitrate = ParseBitrateKbps(*value);
  if (const std::string* value = find("zelto-force-transcode"))
    overrides.forceTranscode = ParseFlag(*value);
  if (const std::string* value = find("zelto-force-direct-play"))
    overrides.forceDirectPlay = ParseFlag(*value);
  if (const std::string* value = find("inputstream"))
    overrides.inputStreamAddon = *value;
  return overrides;
}

bool ChannelOverrides::IsRemux(const InstanceSettings& settings) const
{
  return forceRemux ? *forceRemux : settings.IsForceTranscode();
}

bool ChannelOverrides::IsTranscode(const InstanceSettings& settings) const
{
  return forceTranscode ? *forceTranscode : settings.IsForceTranscoding();
}

} // namespace jellyfin
} // namespace nuvrel
