#pragma once

#include "data/ChannelGroup.h"
#include "utilities/KodiCompat.h"

#include <memory>
#include <string>
#include <vector>

namespace kodi
{
namespace addon
{
class PVRChannelGroup;
class PVRChannelGroupsResultSet;
class PVRChannelGroupMembersResultSet;
} // namespace addon
} // namespace kodi

namespace nuvrel
{

class Channels;
class InstanceSettings;

// The channel groups; members are indexes into the channel list of the Channels collection
// given at construction. Not locked, like Channels.
class ChannelGroups
{
public:
  ChannelGroups(Channels& channels, std::shared_ptr<InstanceSettings> settings);

  bool Init();
  void Clear();

  int GetChannelGroupsAmount() const;
  PVR_ERROR GetChannelGroups(kodi::addon::PVRChannelGroupsResultSet& results, bool radio) const;
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results) const;

  // Pointers stay valid until the next insertion or removal.
  data::ChannelGroup* GetChannelGroup(int uniqueId);
  const data::ChannelGroup* GetChannelGroup(int uniqueId) const;
  // A name may stand for a TV group and a radio group: Kodi keeps the two apart.
  data::ChannelGroup* FindChannelGroup(const std::string& name, bool radio = false);
  const data::ChannelGroup* FindChannelGroup(const std::string& name, bool radio = false) const;

  // Returns the id of the group of that name and kind (TV or radio), adding the group (with id
  // and position assigned in the argument) when there is none yet.
  int AddChannelGroup(data::ChannelGroup& group);
  void RemoveEmptyGroups();

  // Replaces these groups by the other's, leaving the other empty. The member indexes then
  // refer to this object's Channels, which must take the other's channel list at the same time.
  void TakeFrom(ChannelGroups& other);

  const std::vector<data::ChannelGroup>& GetChannelGroupList() const { return groupList; }

  // Set by the loader when a load failed; the group queries then report a server error.
  bool loadFailed = false;

private:
  Channels& channels;
  std::vector<data::ChannelGroup> groupList;
  int nextPosition = 0;
  std::shared_ptr<InstanceSettings> settings;
};

} // namespace nuvrel
