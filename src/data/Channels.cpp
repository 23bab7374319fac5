#include "Channels.h"

#include "ChannelGroups.h"
#include "utilities/Logger.h"

#include <cstdint>
#include <kodi/addon-instance/PVR.h>
#include <utility>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{

Channels::Channels(std::shared_ptr<InstanceSettings> settings)
    : channelList(std::make_shared<std::vector<data::Channel>>()), settings(std::move(settings))
{
}

bool Channels::Init()
{
  Clear();
  return true;
}

void Channels::Clear()
{
  // A new list rather than clearing this one: records handed out by FindChannel stay intact.
  channelList = std::make_shared<std::vector<data::Channel>>();
  indexByUniqueId.clear();
  loadFailed = false;
}

void Channels::TakeFrom(Channels& other)
{
  if (&other == this)
    return;
  channelList.swap(other.channelList);
  indexByUniqueId.swap(other.indexByUniqueId);
  loadFailed = other.loadFailed;
  // The previous line-up goes with the other collection.
  other.Clear();
}

void Channels::Reserve(std::size_t count)
{
  WritableList().reserve(count);
}

std::vector<data::Channel>& Channels::WritableList()
{
  if (channelList.use_count() > 1)
    channelList = std::make_shared<std::vector<data::Channel>>(*channelList);
  return *channelList;
}

int Channels::GetChannelsAmount() const
{
  return static_cast<int>(channelList->size());
}

PVR_ERROR Channels::GetChannels(kodi::addon::PVRChannelsResultSet& results, bool radio) const
{
  if (loadFailed)
    return PVR_ERROR_SERVER_ERROR;

  // One record reused for every channel keeps its string buffers between transfers.
  kodi::addon::PVRChannel kodiChannel;
  for (const auto& channel : *channelList)
  {
    if (channel.radio != radio)
      continue;
    Logger::Log(LogLevel::Debug, "%s - Transfer channel '%s', ChannelId '%d', ChannelNumber: '%d'",
                __func__, channel.channelName.c_str(), channel.uniqueId, channel.channelNumber);
    channel.UpdateTo(kodiChannel);
    kodiChannel.SetOrder(1);
    results.Add(kodiChannel);
  }

  Logger::Log(LogLevel::Debug, "%s - channels available '%d', radio = %d", __func__,
              GetChannelsAmount(), radio ? 1 : 0);
  return PVR_ERROR_NO_ERROR;
}

bool Channels::GetChannel(int uniqueId, data::Channel& channel) const
{
  const auto found = indexByUniqueId.find(uniqueId);
  if (found == indexByUniqueId.end())
    return false;
  (*channelList)[found->second].UpdateTo(channel);
  return true;
}

std::shared_ptr<const data::Channel> Channels::FindChannel(int uniqueId) const
{
  const auto found = indexByUniqueId.find(uniqueId);
  if (found == indexByUniqueId.end())
    return nullptr;
  // Shares ownership of the whole list, so the record outlives a swap of the collection.
  return std::shared_ptr<const data::Channel>(channelList, &(*channelList)[found->second]);
}

bool Channels::GetChannel(const kodi::addon::PVRChannel& kodiChannel, data::Channel& channel) const
{
  return GetChannel(static_cast<int>(kodiChannel.GetUniqueId()), channel);
}

bool Channels::JoinGroups(data::Channel& channel, const std::vector<int>& groupIds,
                          ChannelGroups& groups, bool channelHadGroups)
{
  channel.uniqueId = GenerateChannelId(channel.channelName.c_str(), channel.streamURL.c_str());

  const int index = static_cast<int>(channelList->size());
  bool belongsToGroup = false;
  for (int groupId : groupIds)
  {
    data::ChannelGroup* group = groups.GetChannelGroup(groupId);
    if (!group)
      continue;
    channel.radio = group->radio;
    group->memberChannelIndexes.push_back(index);
    belongsToGroup = true;
  }
  return belongsToGroup || !channelHadGroups;
}

bool Channels::AddChannel(data::Channel& channel, const std::vector<int>& groupIds,
                          ChannelGroups& groups, bool channelHadGroups)
{
  if (!JoinGroups(channel, groupIds, groups, channelHadGroups))
    return false;
  std::vector<data::Channel>& list = WritableList();
  indexByUniqueId.emplace(channel.uniqueId, list.size());
  list.push_back(channel);
  return true;
}

bool Channels::AddChannel(data::Channel&& channel, const std::vector<int>& groupIds,
                          ChannelGroups& groups, bool channelHadGroups)
{
  if (!JoinGroups(channel, groupIds, groups, channelHadGroups))
    return false;
  std::vector<data::Channel>& list = WritableList();
  indexByUniqueId.emplace(channel.uniqueId, list.size());
  list.push_back(std::move(channel));
  return true;
}

int Channels::GenerateChannelId(const char* name, const char* url)
{
  // Unsigned arithmetic gives the two's-complement wrap of the signed hash without overflow.
  uint32_t hash = 0;
  for (const char* text : {name, url})
  {
    if (!text)
      continue;
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; ++byte)
      hash = hash * 33u + *byte;
  }
  const int32_t signedHash = static_cast<int32_t>(hash);
  // |INT32_MIN| wraps to itself; the mask then makes it 0.
  const uint32_t magnitude = signedHash < 0 ? 0u - hash : hash;
  return static_cast<int>(magnitude & 0x7fffffffu);
}

} // namespace nuvrel
