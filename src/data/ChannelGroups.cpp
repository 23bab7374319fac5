#include "ChannelGroups.h"

#include "Channels.h"
#include "utilities/Logger.h"

#include <algorithm>
#include <kodi/addon-instance/PVR.h>
#include <utility>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{

ChannelGroups::ChannelGroups(Channels& channels, std::shared_ptr<InstanceSettings> settings)
    : channels(channels), settings(std::move(settings))
{
}

bool ChannelGroups::Init()
{
  Clear();
  return true;
}

void ChannelGroups::Clear()
{
  groupList.clear();
  loadFailed = false;
  nextPosition = 0;
}

void ChannelGroups::TakeFrom(ChannelGroups& other)
{
  if (&other == this)
    return;
  groupList = std::move(other.groupList);
  loadFailed = other.loadFailed;
  nextPosition = other.nextPosition;
  other.Clear();
}

int ChannelGroups::GetChannelGroupsAmount() const
{
  return static_cast<int>(groupList.size());
}

PVR_ERROR ChannelGroups::GetChannelGroups(kodi::addon::PVRChannelGroupsResultSet& results,
                                          bool radio) const
{
  if (loadFailed)
    return PVR_ERROR_SERVER_ERROR;

  Logger::Log(LogLevel::Debug, "%s - Starting to get ChannelGroups for PVR", __func__);
  kodi::addon::PVRChannelGroup kodiGroup;
  for (const auto& group : groupList)
  {
    if (group.radio != radio)
      continue;
    Logger::Log(LogLevel::Debug, "%s - Transfer channelGroup '%s', ChannelGroupId '%d'", __func__,
                group.groupName.c_str(), group.uniqueId);
    group.UpdateTo(kodiGroup);
    results.Add(kodiGroup);
  }
  Logger::Log(LogLevel::Debug, "%s - channel groups available '%d'", __func__,
              GetChannelGroupsAmount());
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR
ChannelGroups::GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                      kodi::addon::PVRChannelGroupMembersResultSet& results) const
{
  if (loadFailed)
    return PVR_ERROR_SERVER_ERROR;

  const std::string kodiGroupName = group.GetGroupName();
  const data::ChannelGroup* stored = FindChannelGroup(kodiGroupName, group.GetIsRadio());
  if (!stored || stored->memberChannelIndexes.empty())
    return PVR_ERROR_NO_ERROR;

  const auto& channelList = channels.GetChannelList();
  const int channelCount = static_cast<int>(channelList.size());
  kodi::addon::PVRChannelGroupMember member;
  member.SetGroupName(kodiGroupName);
  member.SetOrder(1);
  int order = 1;
  for (int index : stored->memberChannelIndexes)
  {
    if (index < 0 || index >= channelCount)
      continue;
    const data::Channel& channel = channelList[static_cast<size_t>(index)];
    member.SetChannelUniqueId(static_cast<unsigned int>(channel.uniqueId));
    ++order;
    Logger::Log(LogLevel::Debug,
                "%s - Transfer channel group '%s' member '%s', ChannelId '%d', ChannelOrder: '%d'",
                __func__, stored->groupName.c_str(), channel.channelName.c_str(), channel.uniqueId,
                order);
    results.Add(member);
  }
  return PVR_ERROR_NO_ERROR;
}

data::ChannelGroup* ChannelGroups::GetChannelGroup(int uniqueId)
{
  return const_cast<data::ChannelGroup*>(std::as_const(*this).GetChannelGroup(uniqueId));
}

const data::ChannelGroup* ChannelGroups::GetChannelGroup(int uniqueId) const
{
  for (const auto& group : groupList)
  {
    if (group.uniqueId == uniqueId)
      return &group;
  }
  return nullptr;
}

data::ChannelGroup* ChannelGroups::FindChannelGroup(const std::string& name, bool radio)
{
  return const_cast<data::ChannelGroup*>(std::as_const(*this).FindChannelGroup(name, radio));
}

const data::ChannelGroup* ChannelGroups::FindChannelGroup(const std::string& name, bool radio) const
{
  for (const auto& group : groupList)
  {
    if (group.radio == radio && group.groupName == name)
      return &group;
  }
  return nullptr;
}

int ChannelGroups::AddChannelGroup(data::ChannelGroup& group)
{
  if (const data::ChannelGroup* existing = FindChannelGroup(group.groupName, group.radio))
  {
    Logger::Log(LogLevel::Debug,
                "%s - Did not add group: %s, as it already exists with uniqueId: %d", __func__,
                existing->groupName.c_str(), existing->uniqueId);
    return existing->uniqueId;
  }

  group.uniqueId = GetChannelGroupsAmount() + 1;
  group.position = nextPosition++;
  groupList.push_back(group);
  Logger::Log(LogLevel::Debug, "%s - Added group: %s, with uniqueId: %d", __func__,
              group.groupName.c_str(), group.uniqueId);
  return group.uniqueId;
}

void ChannelGroups::RemoveEmptyGroups()
{
  groupList.erase(std::remove_if(groupList.begin(), groupList.end(),
                                 [](const data::ChannelGroup& group)
                                 { return group.memberChannelIndexes.empty(); }),
                  groupList.end());
}

} // namespace nuvrel
