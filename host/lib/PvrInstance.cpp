#include "PvrInstance.h"

#include <algorithm>

namespace zelto::host
{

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

std::vector<ChannelGroupMember> PvrInstance::Members(const std::string& groupName, bool radio) const
{
  std::lock_guard<std::mutex> lock(m_viewMutex);
  auto found = m_members.find({radio, groupName});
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

} // namespace zelto::host
