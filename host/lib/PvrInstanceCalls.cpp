#include "HostLog.h"
#include "PvrInstance.h"
#include "PvrInstanceSupport.h"

namespace zelto::host
{

using namespace pvr_support;

// --- calls -----------------------------------------------------------------------------------

PVR_ERROR PvrInstance::Check(const char* call, PVR_ERROR result) const
{
  if (result != PVR_ERROR_NO_ERROR && result != PVR_ERROR_NOT_IMPLEMENTED)
    m_log.Write(LogLevel::Error, std::string("CPVRClient::") + call + " - Add-on '" +
                                     m_options.addonName +
                                     "' returned an error: " + PvrErrorName(result));
  return result;
}

PVR_ERROR PvrInstance::GetCapabilities(Capabilities& capabilities)
{
  ZELTO_REQUIRE(GetCapabilities)
  PVR_ADDON_CAPABILITIES c{};
  const PVR_ERROR result = Check("GetCapabilities", m_toAddon.GetCapabilities(Inst(), &c));
  if (result == PVR_ERROR_NO_ERROR)
  {
    capabilities = Capabilities::FromC(c);
    std::lock_guard<std::mutex> lock(m_viewMutex);
    m_capabilities = capabilities;
  }
  return result;
}

#define ZELTO_STRING_CALL(Name)                                                                    \
  PVR_ERROR PvrInstance::Name(std::string& text)                                                   \
  {                                                                                                \
    ZELTO_REQUIRE(Name)                                                                            \
    char buffer[kStringBuffer] = {};                                                               \
    const PVR_ERROR result = Check(#Name, m_toAddon.Name(Inst(), buffer, kStringBuffer));          \
    if (result == PVR_ERROR_NO_ERROR)                                                              \
    {                                                                                              \
      buffer[kStringBuffer - 1] = '\0';                                                            \
      text = buffer;                                                                               \
    }                                                                                              \
    return result;                                                                                 \
  }

ZELTO_STRING_CALL(GetBackendVersion)
ZELTO_STRING_CALL(GetBackendHostname)
ZELTO_STRING_CALL(GetConnectionString)
#undef ZELTO_STRING_CALL

PVR_ERROR PvrInstance::GetBackendName(std::string& name)
{
  ZELTO_REQUIRE(GetBackendName)
  char buffer[kStringBuffer] = {};
  const PVR_ERROR result =
      Check("GetBackendName", m_toAddon.GetBackendName(Inst(), buffer, kStringBuffer));
  if (result == PVR_ERROR_NO_ERROR)
  {
    buffer[kStringBuffer - 1] = '\0';
    name = buffer;
    std::lock_guard<std::mutex> lock(m_viewMutex);
    m_backendName = name;
  }
  return result;
}

PVR_ERROR PvrInstance::GetDriveSpace(uint64_t& totalKiB, uint64_t& usedKiB)
{
  ZELTO_REQUIRE(GetDriveSpace)
  uint64_t total = 0;
  uint64_t used = 0;
  const PVR_ERROR result = Check("GetDriveSpace", m_toAddon.GetDriveSpace(Inst(), &total, &used));
  if (result == PVR_ERROR_NO_ERROR)
  {
    totalKiB = total;
    usedKiB = used;
  }
  return result;
}

PVR_ERROR PvrInstance::GetSignalStatus(int channelUid, SignalStatus& status)
{
  ZELTO_REQUIRE(GetSignalStatus)
  PVR_SIGNAL_STATUS c{};
  const PVR_ERROR result =
      Check("GetSignalStatus", m_toAddon.GetSignalStatus(Inst(), channelUid, &c));
  if (result == PVR_ERROR_NO_ERROR)
  {
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    status.adapterName = text(c.strAdapterName);
    status.adapterStatus = text(c.strAdapterStatus);
    status.serviceName = text(c.strServiceName);
    status.providerName = text(c.strProviderName);
    status.muxName = text(c.strMuxName);
    status.snr = c.iSNR;
    status.signal = c.iSignal;
    status.ber = c.iBER;
    status.unc = c.iUNC;
    // The add-on allocated the strings; it releases them.
    if (m_toAddon.FreeSignalStatus)
      m_toAddon.FreeSignalStatus(Inst(), &c);
  }
  return result;
}

#define ZELTO_AMOUNT_CALL(Name)                                                                    \
  PVR_ERROR PvrInstance::Name(int& amount)                                                         \
  {                                                                                                \
    ZELTO_REQUIRE(Name)                                                                            \
    int value = 0;                                                                                 \
    const PVR_ERROR result = Check(#Name, m_toAddon.Name(Inst(), &value));                         \
    if (result == PVR_ERROR_NO_ERROR)                                                              \
      amount = value;                                                                              \
    return result;                                                                                 \
  }

ZELTO_AMOUNT_CALL(GetChannelsAmount)
ZELTO_AMOUNT_CALL(GetChannelGroupsAmount)
ZELTO_AMOUNT_CALL(GetTimersAmount)
#undef ZELTO_AMOUNT_CALL

PVR_ERROR PvrInstance::GetChannels(bool radio, std::vector<Channel>* out)
{
  ZELTO_REQUIRE(GetChannels)
  Collector collector(kChannels);
  Activate(collector);
  const PVR_ERROR result = Check("GetChannels", m_toAddon.GetChannels(Inst(), &collector, radio));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result; // Kodi keeps what it had
  if (out)
    *out = collector.channels;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_channels[radio ? 1 : 0] = std::move(collector.channels);
  return result;
}

PVR_ERROR PvrInstance::GetChannelGroups(bool radio, std::vector<ChannelGroup>* out)
{
  ZELTO_REQUIRE(GetChannelGroups)
  Collector collector(kGroups);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetChannelGroups", m_toAddon.GetChannelGroups(Inst(), &collector, radio));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.groups;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_groups[radio ? 1 : 0] = std::move(collector.groups);
  return result;
}

PVR_ERROR PvrInstance::GetChannelGroupMembers(const ChannelGroup& group,
                                              std::vector<ChannelGroupMember>* out)
{
  ZELTO_REQUIRE(GetChannelGroupMembers)
  Collector collector(kMembers);
  {
    std::lock_guard<std::mutex> lock(m_viewMutex);
    for (const auto& list : m_channels)
      for (const auto& channel : list)
        collector.knownChannels.insert(channel.uniqueId);
  }
  const PVR_CHANNEL_GROUP c = group.ToC();
  Activate(collector);
  const PVR_ERROR result =
      Check("GetChannelGroupMembers", m_toAddon.GetChannelGroupMembers(Inst(), &collector, &c));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.members;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_droppedMembers += collector.dropped;
  m_members[{group.isRadio, group.groupName}] = std::move(collector.members);
  return result;
}

PVR_ERROR PvrInstance::GetEPGForChannel(int channelUid, time_t start, time_t end,
                                        std::vector<EpgTag>* out)
{
  ZELTO_REQUIRE(GetEPGForChannel)
  Collector collector(kEpg);
  Activate(collector);
  const PVR_ERROR result = Check(
      "GetEPGForChannel", m_toAddon.GetEPGForChannel(Inst(), &collector, channelUid, start, end));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.epg;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_epg[static_cast<unsigned int>(channelUid)] = std::move(collector.epg);
  return result;
}

PVR_ERROR PvrInstance::IsEPGTagRecordable(const EpgTag& tag, bool& recordable)
{
  ZELTO_REQUIRE(IsEPGTagRecordable)
  const EPG_TAG c = tag.ToC();
  bool value = false;
  const PVR_ERROR result =
      Check("IsEPGTagRecordable", m_toAddon.IsEPGTagRecordable(Inst(), &c, &value));
  if (result == PVR_ERROR_NO_ERROR)
    recordable = value;
  return result;
}

PVR_ERROR PvrInstance::IsEPGTagPlayable(const EpgTag& tag, bool& playable)
{
  ZELTO_REQUIRE(IsEPGTagPlayable)
  const EPG_TAG c = tag.ToC();
  bool value = false;
  const PVR_ERROR result =
      Check("IsEPGTagPlayable", m_toAddon.IsEPGTagPlayable(Inst(), &c, &value));
  if (result == PVR_ERROR_NO_ERROR)
    playable = value;
  return result;
}

PVR_ERROR PvrInstance::GetEPGTagStreamProperties(const EpgTag& tag,
                                                 std::vector<StreamProperty>& properties)
{
  ZELTO_REQUIRE(GetEPGTagStreamProperties)
  const EPG_TAG c = tag.ToC();
  Collector collector(kProperties);
  Activate(collector);
  const PVR_ERROR result = Check("GetEPGTagStreamProperties",
                                 m_toAddon.GetEPGTagStreamProperties(Inst(), &c, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    properties = std::move(collector.properties);
  return result;
}

PVR_ERROR PvrInstance::GetChannelStreamProperties(const Channel& channel, int source,
                                                  std::vector<StreamProperty>& properties)
{
  ZELTO_REQUIRE(GetChannelStreamProperties)
  const PVR_CHANNEL c = channel.ToC();
  Collector collector(kProperties);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetChannelStreamProperties",
            m_toAddon.GetChannelStreamProperties(Inst(), &c, source, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    properties = std::move(collector.properties);
  return result;
}

PVR_ERROR PvrInstance::SetEPGMaxPastDays(int days)
{
  ZELTO_REQUIRE(SetEPGMaxPastDays)
  return Check("SetEPGMaxPastDays", m_toAddon.SetEPGMaxPastDays(Inst(), days));
}

PVR_ERROR PvrInstance::SetEPGMaxFutureDays(int days)
{
  ZELTO_REQUIRE(SetEPGMaxFutureDays)
  return Check("SetEPGMaxFutureDays", m_toAddon.SetEPGMaxFutureDays(Inst(), days));
}

} // namespace zelto::host
