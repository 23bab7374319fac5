#pragma once

#include <optional>
#include <string>

namespace nuvrel
{

class InstanceSettings;

namespace data
{
class Channel;
} // namespace data

namespace jellyfin
{

// Per-channel playback overrides read from the channel's "zelto-..." and "inputstream"
// properties. A field that is not set leaves the setting's default in force.
struct ChannelOverrides
{
  static ChannelOverrides FromChannel(const data::Channel& channel);

  // Effective flags: the override when set, else the setting.
  bool IsRemux(const InstanceSettings& settings) const;
  bool IsTranscode(const InstanceSettings& settings) const;
  bool IsAdaptive() const
  {
    return inputStreamAddon && *inputStreamAddon == "inputstream.adaptive";
  }

  std::optional<bool> forceRemux;
  std::optional<int> maxBitrate; // bit/s
  std::optional<bool> forceTranscode;
  std::optional<bool> forceDirectPlay;
  std::optional<std::string> inputStreamAddon;
};

} // namespace jellyfin
} // namespace nuvrel
