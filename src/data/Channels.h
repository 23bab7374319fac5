#pragma once

#include "addon/KodiCompat.h"
#include "data/Channel.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kodi
{
namespace addon
{
class PVRChannel;
class PVRChannelsResultSet;
} // namespace addon
} // namespace kodi

namespace nuvrel
{

class ChannelGroups;
class InstanceSettings;

// The channel line-up. Not locked: the instance's channel mutex serialises readers and the
// reload that replaces the collection.
class Channels
{
public:
  explicit Channels(std::shared_ptr<InstanceSettings> settings);

  bool Init();
  void Clear();

  int GetChannelsAmount() const;
  PVR_ERROR GetChannels(kodi::addon::PVRChannelsResultSet& results, bool radio) const;
  bool GetChannel(int uniqueId, data::Channel& channel) const;
  bool GetChannel(const kodi::addon::PVRChannel& kodiChannel, data::Channel& channel) const;

  // Gives the channel its id (written back into the argument) and stores a copy of it, unless
  // it had groups and none of them is known.
  bool AddChannel(data::Channel& channel, const std::vector<int>& groupIds, ChannelGroups& groups,
                  bool channelHadGroups);
  // The same, taking the record over instead of copying it.
  bool AddChannel(data::Channel&& channel, const std::vector<int>& groupIds, ChannelGroups& groups,
                  bool channelHadGroups);

  // Stable id of a channel: a hash of its name followed by its stream URL.
  static int GenerateChannelId(const char* name, const char* url);

  // Replaces this line-up by the other's, leaving the other empty.
  void TakeFrom(Channels& other);

  void Reserve(std::size_t count) { channelList.reserve(count); }
  const std::vector<data::Channel>& GetChannelList() const { return channelList; }

  // Set by the loader when a load failed; the channel queries then report a server error.
  bool loadFailed = false;

private:
  bool JoinGroups(data::Channel& channel, const std::vector<int>& groupIds, ChannelGroups& groups,
                  bool channelHadGroups);

  std::vector<data::Channel> channelList;
  std::shared_ptr<InstanceSettings> settings;
};

} // namespace nuvrel
