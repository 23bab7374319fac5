#include "HostLog.h"
#include "PvrInstance.h"
#include "PvrInstanceSupport.h"

namespace zelto::host
{

using namespace pvr_support;

namespace
{
const char* const kCollectorNames[] = {"channel",    "channel group",   "channel group member",
                                       "EPG tag",    "recording",       "timer",
                                       "timer type", "stream property", "EDL entry"};
} // namespace

// --- result sets -----------------------------------------------------------------------------

void PvrInstance::Activate(Collector& collector)
{
  std::lock_guard<std::mutex> lock(m_collectorsMutex);
  m_collectors.insert(&collector);
}

void PvrInstance::Deactivate(Collector& collector)
{
  std::lock_guard<std::mutex> lock(m_collectorsMutex);
  m_collectors.erase(&collector);
}

PvrInstance::Collector* PvrInstance::Active(PVR_HANDLE handle, int kind)
{
  auto* collector = static_cast<Collector*>(handle);
  // Caller holds m_collectorsMutex.
  if (collector && m_collectors.count(collector) && collector->kind == kind)
    return collector;
  ++m_strayTransfers;
  m_log.Write(LogLevel::Error, std::string("CPVRClient: the add-on transferred a ") +
                                   kCollectorNames[kind] +
                                   " outside of the call that asked for it; dropped");
  return nullptr;
}

#define ZELTO_TRANSFER(Name, CType, Kind, Body)                                                    \
  void PvrInstance::Name(KODI_HANDLE kodi, PVR_HANDLE handle, const CType* entry)                  \
  {                                                                                                \
    PvrInstance* self = Self(kodi);                                                                \
    if (!self || !entry)                                                                           \
      return;                                                                                      \
    std::lock_guard<std::mutex> lock(self->m_collectorsMutex);                                     \
    Collector* c = self->Active(handle, Kind);                                                     \
    if (!c)                                                                                        \
      return;                                                                                      \
    Body;                                                                                          \
  }

ZELTO_TRANSFER(CbTransferChannel, PVR_CHANNEL, kChannels,
               c->channels.push_back(Channel::FromC(*entry)))
ZELTO_TRANSFER(CbTransferGroup, PVR_CHANNEL_GROUP, kGroups,
               c->groups.push_back(ChannelGroup::FromC(*entry)))
ZELTO_TRANSFER(CbTransferEpg, EPG_TAG, kEpg, c->epg.push_back(EpgTag::FromC(*entry)))
ZELTO_TRANSFER(CbTransferRecording, PVR_RECORDING, kRecordings,
               c->recordings.push_back(Recording::FromC(*entry)))
ZELTO_TRANSFER(CbTransferTimer, PVR_TIMER, kTimers, c->timers.push_back(Timer::FromC(*entry)))
ZELTO_TRANSFER(CbTransferTimerType, PVR_TIMER_TYPE, kTimerTypes,
               c->timerTypes.push_back(TimerType::FromC(*entry)))
ZELTO_TRANSFER(CbTransferProperty, PVR_NAMED_VALUE, kProperties,
               c->properties.push_back({entry->strName ? entry->strName : "",
                                        entry->strValue ? entry->strValue : ""}))
ZELTO_TRANSFER(CbTransferEdl, PVR_EDL_ENTRY, kEdl,
               c->edl.push_back({entry->start, entry->end, entry->type}))
ZELTO_TRANSFER(CbTransferMember, PVR_CHANNEL_GROUP_MEMBER, kMembers, {
  ChannelGroupMember member = ChannelGroupMember::FromC(*entry);
  // Kodi accepts a member only for a channel it already knows from GetChannels.
  if (!c->knownChannels.count(member.channelUniqueId))
  {
    ++c->dropped;
    self->m_log.Write(LogLevel::Warning, "CPVRChannelGroup: Cannot find group '" +
                                             member.groupName + "' or channel '" +
                                             std::to_string(member.channelUniqueId) + "'");
    return;
  }
  c->members.push_back(std::move(member));
})
#undef ZELTO_TRANSFER

} // namespace zelto::host
