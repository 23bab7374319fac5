// What the PvrInstance files share: the collector a result-set call fills and the guard for
// calls the add-on left out of its table. Internal to the host's PVR instance.
#pragma once

#include "PvrInstance.h"

#include <set>
#include <string>
#include <vector>

namespace zelto::host
{

namespace pvr_support
{
constexpr int kStringBuffer = 1024;

enum CollectorKind
{
  kChannels,
  kGroups,
  kMembers,
  kEpg,
  kRecordings,
  kTimers,
  kTimerTypes,
  kProperties,
  kEdl
};
} // namespace pvr_support

struct PvrInstance::Collector
{
  explicit Collector(int k) : kind(k) {}
  int kind;
  std::vector<Channel> channels;
  std::vector<ChannelGroup> groups;
  std::vector<ChannelGroupMember> members;
  std::vector<EpgTag> epg;
  std::vector<Recording> recordings;
  std::vector<Timer> timers;
  std::vector<TimerType> timerTypes;
  std::vector<StreamProperty> properties;
  std::vector<EdlEntry> edl;
  std::set<unsigned int> knownChannels; // members must refer to one of these
  std::string groupName;
  size_t dropped = 0;
};

} // namespace zelto::host

#define ZELTO_REQUIRE(fn)                                                                          \
  if (!m_toAddon.fn)                                                                               \
    return PVR_ERROR_NOT_IMPLEMENTED;
