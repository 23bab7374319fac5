#include "HostLog.h"
#include "Notifications.h"
#include "PvrInstance.h"

namespace zelto::host
{

namespace
{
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
