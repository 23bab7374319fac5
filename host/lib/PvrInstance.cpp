#include "PvrInstance.h"

#include "HostLog.h"
#include "Notifications.h"

#include <algorithm>
#include <cstring>

namespace zelto::host
{

namespace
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

const char* const kCollectorNames[] = {"channel",    "channel group",   "channel group member",
                                       "EPG tag",    "recording",       "timer",
                                       "timer type", "stream property", "EDL entry"};

// Kodi's own wording for a state when the add-on gives no message.
const char* StockConnectionText(int state)
{
  switch (state)
  {
  case PVR_CONNECTION_STATE_SERVER_UNREACHABLE:
    return "Server is unreachable";
  case PVR_CONNECTION_STATE_SERVER_MISMATCH:
    return "Server does not respond properly";
  case PVR_CONNECTION_STATE_VERSION_MISMATCH:
    return "Server version is not compatible";
  case PVR_CONNECTION_STATE_ACCESS_DENIED:
    return "Access denied";
  case PVR_CONNECTION_STATE_CONNECTED:
    return "Connection established";
  case PVR_CONNECTION_STATE_DISCONNECTED:
    return "Connection lost";
  case PVR_CONNECTION_STATE_CONNECTING:
    return "Connecting";
  default:
    return "Unknown";
  }
}
} // namespace

const char* UpdateKindName(UpdateKind kind)
{
  switch (kind)
  {
  case UpdateKind::Channels:
    return "channels";
  case UpdateKind::ChannelGroups:
    return "channel groups";
  case UpdateKind::Epg:
    return "EPG";
  case UpdateKind::Recordings:
    return "recordings";
  case UpdateKind::Timers:
    return "timers";
  case UpdateKind::BackendInfo:
    return "backend info";
  }
  return "update";
}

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

PvrInstance::PvrInstance(HostLog& log, Notifications& notifications)
    : m_log(log), m_notifications(notifications)
{
}

PvrInstance::~PvrInstance()
{
  StopWorker(false);
}

KODI_ADDON_INSTANCE_STRUCT* PvrInstance::Prepare(const PvrInstanceOptions& options)
{
  m_options = options;
  m_info = {};
  m_info.type = ADDON_INSTANCE_PVR;
  m_info.number = 1;
  m_info.id = m_options.instanceId.c_str();
  m_info.version = m_options.apiVersion.c_str();
  m_info.kodi = this;
  m_info.firstInstance = true;

  m_props = {};
  m_props.strUserPath = m_options.userPath.c_str();
  m_props.strClientPath = m_options.clientPath.c_str();
  m_props.iEpgMaxPastDays = m_options.epgMaxPastDays;
  m_props.iEpgMaxFutureDays = m_options.epgMaxFutureDays;

  m_toKodi = {};
  m_toKodi.kodiInstance = this;
  m_toKodi.TransferChannelEntry = CbTransferChannel;
  m_toKodi.TransferChannelGroup = CbTransferGroup;
  m_toKodi.TransferChannelGroupMember = CbTransferMember;
  m_toKodi.TransferEpgEntry = CbTransferEpg;
  m_toKodi.TransferRecordingEntry = CbTransferRecording;
  m_toKodi.TransferTimerEntry = CbTransferTimer;
  m_toKodi.TransferTimerType = CbTransferTimerType;
  m_toKodi.TransferStreamProperty = CbTransferProperty;
  m_toKodi.TransferEdlEntry = CbTransferEdl;
  m_toKodi.TriggerChannelUpdate = CbTriggerChannels;
  m_toKodi.TriggerChannelGroupsUpdate = CbTriggerGroups;
  m_toKodi.TriggerEpgUpdate = CbTriggerEpg;
  m_toKodi.TriggerRecordingUpdate = CbTriggerRecordings;
  m_toKodi.TriggerTimerUpdate = CbTriggerTimers;
  m_toKodi.ConnectionStateChange = CbConnectionState;
  m_toKodi.RecordingNotification = CbRecordingNotification;

  m_toAddon = {};
  m_pvr.props = &m_props;
  m_pvr.toKodi = &m_toKodi;
  m_pvr.toAddon = &m_toAddon;

  m_instance = {};
  m_instance.info = &m_info;
  m_instance.pvr = &m_pvr;
  return &m_instance;
}

void PvrInstance::ResetAddonTable()
{
  m_toAddon = {};
  m_instance.hdl = nullptr;
}

bool PvrInstance::HasAddonTable() const
{
  return m_toAddon.addonInstance != nullptr || m_toAddon.GetCapabilities != nullptr;
}

// --- worker ----------------------------------------------------------------------------------

void PvrInstance::StartWorker()
{
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_workerRunning)
    return;
  m_stopping = false;
  m_workerRunning = true;
  m_worker = std::thread([this] { WorkerLoop(); });
}

void PvrInstance::StopWorker(bool drain)
{
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_workerRunning)
      return;
    m_stopping = true;
    if (!drain)
      m_queue.clear();
  }
  m_queueChanged.notify_all();
  if (m_worker.joinable())
    m_worker.join();
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_workerRunning = false;
    m_queue.clear();
  }
  m_queueChanged.notify_all();
}

bool PvrInstance::WorkerRunning() const
{
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_workerRunning && !m_stopping;
}

void PvrInstance::QueueUpdate(UpdateKind kind, unsigned int channelUid)
{
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    ++m_triggers[static_cast<size_t>(kind)];
    if (!m_workerRunning || m_stopping)
    {
      m_queueChanged.notify_all();
      return;
    }
    // Like Kodi's job queue: an update already waiting covers a new request of the same kind.
    const bool queued = std::any_of(m_queue.begin(), m_queue.end(),
                                    [&](const WorkItem& item)
                                    { return item.kind == kind && item.channelUid == channelUid; });
    if (!queued)
      m_queue.push_back({kind, channelUid});
  }
  m_queueChanged.notify_all();
}

void PvrInstance::WorkerLoop()
{
  while (true)
  {
    WorkItem item{};
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueChanged.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty())
        return; // stopping and drained
      item = m_queue.front();
      m_queue.pop_front();
      m_busy = true;
    }
    Handle(item);
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      m_busy = false;
      ++m_done[static_cast<size_t>(item.kind)];
    }
    m_queueChanged.notify_all();
  }
}

void PvrInstance::Handle(const WorkItem& item)
{
  if (!HasAddonTable())
    return;
  switch (item.kind)
  {
  case UpdateKind::Channels:
    GetChannels(false);
    GetChannels(true);
    break;
  case UpdateKind::ChannelGroups:
  {
    std::vector<ChannelGroup> all;
    for (bool radio : {false, true})
    {
      std::vector<ChannelGroup> groups;
      if (GetChannelGroups(radio, &groups) == PVR_ERROR_NO_ERROR)
        all.insert(all.end(), groups.begin(), groups.end());
    }
    for (const auto& group : all)
      GetChannelGroupMembers(group);
    break;
  }
  case UpdateKind::Epg:
  {
    const time_t now = std::time(nullptr);
    GetEPGForChannel(static_cast<int>(item.channelUid),
                     now - static_cast<time_t>(m_options.epgMaxPastDays) * 86400,
                     now + static_cast<time_t>(m_options.epgMaxFutureDays) * 86400);
    break;
  }
  case UpdateKind::Recordings:
    GetRecordings(false);
    break;
  case UpdateKind::Timers:
  {
    bool typesLoaded = false;
    {
      std::lock_guard<std::mutex> lock(m_viewMutex);
      typesLoaded = m_timerTypesLoaded;
    }
    if (!typesLoaded)
      GetTimerTypes();
    GetTimers();
    break;
  }
  case UpdateKind::BackendInfo:
  {
    Capabilities capabilities;
    GetCapabilities(capabilities);
    std::string text;
    GetBackendName(text);
    GetBackendVersion(text);
    GetConnectionString(text);
    break;
  }
  }
}

size_t PvrInstance::TriggersReceived(UpdateKind kind) const
{
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_triggers[static_cast<size_t>(kind)];
}

size_t PvrInstance::UpdatesDone(UpdateKind kind) const
{
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_done[static_cast<size_t>(kind)];
}

bool PvrInstance::WaitForUpdates(UpdateKind kind, size_t count,
                                 std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_queueMutex);
  return m_queueChanged.wait_for(lock, timeout,
                                 [&] { return m_done[static_cast<size_t>(kind)] >= count; });
}

bool PvrInstance::WaitForIdle(std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_queueMutex);
  return m_queueChanged.wait_for(lock, timeout, [&] { return m_queue.empty() && !m_busy; });
}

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

// --- calls -----------------------------------------------------------------------------------

PVR_ERROR PvrInstance::Check(const char* call, PVR_ERROR result) const
{
  if (result != PVR_ERROR_NO_ERROR && result != PVR_ERROR_NOT_IMPLEMENTED)
    m_log.Write(LogLevel::Error, std::string("CPVRClient::") + call + " - Add-on '" +
                                     m_options.addonName +
                                     "' returned an error: " + PvrErrorName(result));
  return result;
}

#define ZELTO_REQUIRE(fn)                                                                          \
  if (!m_toAddon.fn)                                                                               \
    return PVR_ERROR_NOT_IMPLEMENTED;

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
  m_members[group.groupName] = std::move(collector.members);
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

PVR_ERROR PvrInstance::GetRecordingsAmount(bool deleted, int& amount)
{
  ZELTO_REQUIRE(GetRecordingsAmount)
  int value = 0;
  const PVR_ERROR result =
      Check("GetRecordingsAmount", m_toAddon.GetRecordingsAmount(Inst(), deleted, &value));
  if (result == PVR_ERROR_NO_ERROR)
    amount = value;
  return result;
}

PVR_ERROR PvrInstance::GetRecordings(bool deleted, std::vector<Recording>* out)
{
  ZELTO_REQUIRE(GetRecordings)
  Collector collector(kRecordings);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetRecordings", m_toAddon.GetRecordings(Inst(), &collector, deleted));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.recordings;
  if (!deleted)
  {
    std::lock_guard<std::mutex> lock(m_viewMutex);
    m_recordings = std::move(collector.recordings);
  }
  return result;
}

#define ZELTO_RECORDING_CALL(Name, ...)                                                            \
  ZELTO_REQUIRE(Name)                                                                              \
  const PVR_RECORDING c = recording.ToC();                                                         \
  return Check(#Name, m_toAddon.Name(Inst(), &c, ##__VA_ARGS__));

PVR_ERROR PvrInstance::DeleteRecording(const Recording& recording){
    ZELTO_RECORDING_CALL(DeleteRecording)}

PVR_ERROR PvrInstance::SetRecordingPlayCount(const Recording& recording, int count){
    ZELTO_RECORDING_CALL(SetRecordingPlayCount, count)}

PVR_ERROR PvrInstance::SetRecordingLastPlayedPosition(const Recording& recording, int position){
    ZELTO_RECORDING_CALL(SetRecordingLastPlayedPosition, position)}

PVR_ERROR PvrInstance::GetRecordingLastPlayedPosition(const Recording& recording, int& position){
    ZELTO_RECORDING_CALL(GetRecordingLastPlayedPosition, &position)}

PVR_ERROR PvrInstance::GetRecordingSize(const Recording& recording, int64_t& size){
    ZELTO_RECORDING_CALL(GetRecordingSize, &size)}
#undef ZELTO_RECORDING_CALL

PVR_ERROR PvrInstance::GetRecordingEdl(const Recording& recording, std::vector<EdlEntry>& edl)
{
  ZELTO_REQUIRE(GetRecordingEdl)
  const PVR_RECORDING c = recording.ToC();
  Collector collector(kEdl);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetRecordingEdl", m_toAddon.GetRecordingEdl(Inst(), &c, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    edl = std::move(collector.edl);
  return result;
}

PVR_ERROR PvrInstance::GetRecordingStreamProperties(const Recording& recording,
                                                    std::vector<StreamProperty>& properties)
{
  ZELTO_REQUIRE(GetRecordingStreamProperties)
  const PVR_RECORDING c = recording.ToC();
  Collector collector(kProperties);
  Activate(collector);
  const PVR_ERROR result = Check("GetRecordingStreamProperties",
                                 m_toAddon.GetRecordingStreamProperties(Inst(), &c, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    properties = std::move(collector.properties);
  return result;
}

PVR_ERROR PvrInstance::GetTimerTypes(std::vector<TimerType>* out)
{
  ZELTO_REQUIRE(GetTimerTypes)
  Collector collector(kTimerTypes);
  Activate(collector);
  const PVR_ERROR result = Check("GetTimerTypes", m_toAddon.GetTimerTypes(Inst(), &collector));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.timerTypes;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_timerTypes = std::move(collector.timerTypes);
  m_timerTypesLoaded = true;
  return result;
}

PVR_ERROR PvrInstance::GetTimers(std::vector<Timer>* out)
{
  ZELTO_REQUIRE(GetTimers)
  Collector collector(kTimers);
  Activate(collector);
  const PVR_ERROR result = Check("GetTimers", m_toAddon.GetTimers(Inst(), &collector));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.timers;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_timers = std::move(collector.timers);
  return result;
}

PVR_ERROR PvrInstance::AddTimer(const Timer& timer)
{
  ZELTO_REQUIRE(AddTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("AddTimer", m_toAddon.AddTimer(Inst(), &c));
}

PVR_ERROR PvrInstance::DeleteTimer(const Timer& timer, bool force)
{
  ZELTO_REQUIRE(DeleteTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("DeleteTimer", m_toAddon.DeleteTimer(Inst(), &c, force));
}

PVR_ERROR PvrInstance::UpdateTimer(const Timer& timer)
{
  ZELTO_REQUIRE(UpdateTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("UpdateTimer", m_toAddon.UpdateTimer(Inst(), &c));
}

PVR_ERROR PvrInstance::OnSystemSleep()
{
  ZELTO_REQUIRE(OnSystemSleep)
  return Check("OnSystemSleep", m_toAddon.OnSystemSleep(Inst()));
}

PVR_ERROR PvrInstance::OnSystemWake()
{
  ZELTO_REQUIRE(OnSystemWake)
  return Check("OnSystemWake", m_toAddon.OnSystemWake(Inst()));
}
#undef ZELTO_REQUIRE

bool PvrInstance::OpenLiveStream(const Channel& channel)
{
  if (!m_toAddon.OpenLiveStream)
    return false;
  const PVR_CHANNEL c = channel.ToC();
  return m_toAddon.OpenLiveStream(Inst(), &c);
}

void PvrInstance::CloseLiveStream()
{
  if (m_toAddon.CloseLiveStream)
    m_toAddon.CloseLiveStream(Inst());
}

bool PvrInstance::OpenRecordedStream(const Recording& recording, int64_t& streamId)
{
  if (!m_toAddon.OpenRecordedStream)
    return false;
  const PVR_RECORDING c = recording.ToC();
  return m_toAddon.OpenRecordedStream(Inst(), &c, &streamId);
}

void PvrInstance::CloseRecordedStream(int64_t streamId)
{
  if (m_toAddon.CloseRecordedStream)
    m_toAddon.CloseRecordedStream(Inst(), streamId);
}

int PvrInstance::ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size)
{
  return m_toAddon.ReadRecordedStream ? m_toAddon.ReadRecordedStream(Inst(), streamId, buffer, size)
                                      : -1;
}

int64_t PvrInstance::SeekRecordedStream(int64_t streamId, int64_t position, int whence)
{
  return m_toAddon.SeekRecordedStream
             ? m_toAddon.SeekRecordedStream(Inst(), streamId, position, whence)
             : -1;
}

int64_t PvrInstance::LengthRecordedStream(int64_t streamId)
{
  return m_toAddon.LengthRecordedStream ? m_toAddon.LengthRecordedStream(Inst(), streamId) : -1;
}

// --- view ------------------------------------------------------------------------------------

std::vector<Channel> PvrInstance::Channels(bool radio) const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_channels[radio ? 1 : 0];
}

std::vector<ChannelGroup> PvrInstance::Groups(bool radio) const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_groups[radio ? 1 : 0];
}

std::vector<ChannelGroupMember> PvrInstance::Members(const std::string& groupName) const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  auto found = m_members.find(groupName);
  return found == m_members.end() ? std::vector<ChannelGroupMember>() : found->second;
}

std::vector<EpgTag> PvrInstance::Epg(unsigned int channelUid) const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  auto found = m_epg.find(channelUid);
  return found == m_epg.end() ? std::vector<EpgTag>() : found->second;
}

std::vector<Recording> PvrInstance::Recordings() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_recordings;
}

std::vector<Timer> PvrInstance::Timers() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_timers;
}

std::vector<TimerType> PvrInstance::TimerTypes() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_timerTypes;
}

Capabilities PvrInstance::LastCapabilities() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_capabilities;
}

std::string PvrInstance::LastBackendName() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_backendName;
}

size_t PvrInstance::DroppedMembers() const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  return m_droppedMembers;
}

size_t PvrInstance::StrayTransfers() const
{
  return m_strayTransfers.load();
}

// --- triggers and connection state -----------------------------------------------------------

void PvrInstance::CbTriggerChannels(KODI_HANDLE kodi)
{
  if (PvrInstance* self = Self(kodi))
    self->QueueUpdate(UpdateKind::Channels);
}

void PvrInstance::CbTriggerGroups(KODI_HANDLE kodi)
{
  if (PvrInstance* self = Self(kodi))
    self->QueueUpdate(UpdateKind::ChannelGroups);
}

void PvrInstance::CbTriggerEpg(KODI_HANDLE kodi, unsigned int channelUid)
{
  if (PvrInstance* self = Self(kodi))
    self->QueueUpdate(UpdateKind::Epg, channelUid);
}

void PvrInstance::CbTriggerRecordings(KODI_HANDLE kodi)
{
  if (PvrInstance* self = Self(kodi))
    self->QueueUpdate(UpdateKind::Recordings);
}

void PvrInstance::CbTriggerTimers(KODI_HANDLE kodi)
{
  if (PvrInstance* self = Self(kodi))
    self->QueueUpdate(UpdateKind::Timers);
}

void PvrInstance::CbConnectionState(KODI_HANDLE kodi, const char* connection, int state,
                                    const char* message)
{
  if (PvrInstance* self = Self(kodi))
    self->OnConnectionStateChange(connection, state, message);
}

void PvrInstance::OnConnectionStateChange(const char* connection, int state, const char* message)
{
  ConnectionReport report;
  report.state = state;
  report.connectionString = connection ? connection : "";
  report.message = message ? message : "";
  report.when = std::chrono::system_clock::now();
  int previous = PVR_CONNECTION_STATE_UNKNOWN;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    previous = m_state;
    report.repeated = state == previous;
    m_history.push_back(report);
    m_state = state;
  }
  m_stateChanged.notify_all();

  m_log.Write(report.repeated ? LogLevel::Debug : LogLevel::Info,
              std::string("CPVRClient: connection state of '") + m_options.addonId + "' " +
                  (report.repeated ? "unchanged: " : "changed to ") + ConnectionStateName(state) +
                  (report.connectionString.empty() ? "" : " (" + report.connectionString + ")"));
  if (report.repeated)
    return;

  // Kodi's own toast for the change: the add-on's message or a stock text, plus the connection.
  bool show = true;
  if ((state == PVR_CONNECTION_STATE_SERVER_UNREACHABLE ||
       state == PVR_CONNECTION_STATE_CONNECTED) &&
      (previous == PVR_CONNECTION_STATE_UNKNOWN || previous == PVR_CONNECTION_STATE_CONNECTING))
    show = false;
  if (state == PVR_CONNECTION_STATE_CONNECTING || state == PVR_CONNECTION_STATE_UNKNOWN)
    show = false;
  if (show)
  {
    Notification toast;
    toast.type = state == PVR_CONNECTION_STATE_CONNECTED ? 0 : 2;
    toast.header = m_options.addonName;
    toast.message =
        (report.message.empty() ? std::string(StockConnectionText(state)) : report.message) +
        (report.connectionString.empty() ? "" : " (" + report.connectionString + ")");
    toast.displayTime = 5000;
    toast.fromHost = true;
    m_notifications.Add(toast);
  }
  if (state == PVR_CONNECTION_STATE_CONNECTED)
    QueueUpdate(UpdateKind::BackendInfo);
}

void PvrInstance::CbRecordingNotification(KODI_HANDLE kodi, const char* name, const char* file,
                                          bool on)
{
  PvrInstance* self = Self(kodi);
  if (!self)
    return;
  RecordingEvent event{name ? name : "", file ? file : "", on};
  {
    std::lock_guard<std::mutex> lock(self->m_stateMutex);
    self->m_recordingEvents.push_back(event);
  }
  Notification toast;
  toast.type = 0;
  toast.header = self->m_options.addonName;
  toast.message = (on ? "Started recording: " : "Finished recording: ") + event.name;
  toast.displayTime = 5000;
  toast.fromHost = true;
  self->m_notifications.Add(toast);
}

std::vector<ConnectionReport> PvrInstance::ConnectionHistory() const
{
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_history;
}

int PvrInstance::ConnectionState() const
{
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state;
}

bool PvrInstance::WaitForState(int state, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_stateMutex);
  return m_stateChanged.wait_for(lock, timeout, [&] { return m_state == state; });
}

int PvrInstance::WaitForSettledState(std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_stateMutex);
  m_stateChanged.wait_for(lock, timeout,
                          [&] {
                            return m_state != PVR_CONNECTION_STATE_UNKNOWN &&
                                   m_state != PVR_CONNECTION_STATE_CONNECTING;
                          });
  return m_state;
}

bool PvrInstance::WaitForReports(size_t count, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_stateMutex);
  return m_stateChanged.wait_for(lock, timeout, [&] { return m_history.size() >= count; });
}

std::vector<PvrInstance::RecordingEvent> PvrInstance::RecordingEvents() const
{
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_recordingEvents;
}

} // namespace zelto::host
