#pragma once

#include <string>
#include <vector>

namespace kodi
{
namespace addon
{
class PVRChannelGroup;
} // namespace addon
} // namespace kodi

namespace nuvrel
{
namespace data
{

// A channel group; its name is its identity.
class ChannelGroup
{
public:
  void UpdateTo(kodi::addon::PVRChannelGroup& target) const;

  bool radio = false;
  int uniqueId = 0;
  int position = 0;
  std::string groupName;
  // Indexes into the channel list, in the order the channels were added.
  std::vector<int> memberChannelIndexes;
};

} // namespace data
} // namespace nuvrel
