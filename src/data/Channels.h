#pragma once

#include "data/Channel.h"
#include "utilities/KodiCompat.h"

#include <cstddef>
#include <memory>
#include <unordered_map>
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
//
// The records are indexed by unique id as they are added, and the index is swapped with them.
// A record handed out by FindChannel stays valid and unchanged after the collection has been
// cleared or replaced: the list is never changed in place while a record of it is held.
class Channels
{
public:
  explicit Channels(std::shared_ptr<InstanceSettings> settings);

  bool Init();
  void Clear();

  int GetChannelsAmount() const;
  PVR_ERROR GetChannels(kodi::addon::PVRChannelsResultSet& results, bool radio) const;
  bool GetChannel(int uniqueId, data::Channel& channel) const;
  // The record with this unique id, or null; a constant-time lookup that copies no record.
  std::shared_ptr<const data::Channel> FindChannel(int uniqueId) const;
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

  void Reserve(std::size_t count);
  const std::vector<data::Channel>& GetChannelList() const { return *channelList; }

  // Set by the loader when a load failed; the channel queries then report a server error.
  bool loadFailed = false;

private:
  bool JoinGroups(data::Channel& channel, const std::vector<int>& groupIds, ChannelGroups& groups,
                  bool channelHadGroups);

  // The list for adding to: a fresh one when records of the current one are still held.
  std::vector<data::Channel>& WritableList();

  std::shared_ptr<std::vector<data::Channel>> channelList;
  // Position in channelList of the first channel with each unique id.
  std::unordered_map<int, std::size_t> indexByUniqueId;
  std::shared_ptr<InstanceSettings> settings;
};

} // namespace nuvrel
