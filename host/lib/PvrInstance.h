// The host side of one PVR instance: the instance record handed to the add-on, the result-set
// callbacks that collect into host-side copies (Kodi's view), the trigger and connection-state
// callbacks, and typed calls into the add-on's PVR functions.
//
// Triggers are queued and handled on the instance's own worker thread, never on the thread
// that raised them, as Kodi does:
//   TriggerChannelUpdate       -> GetChannels(TV), GetChannels(radio)
//   TriggerChannelGroupsUpdate -> GetChannelGroups(TV, radio), GetChannelGroupMembers per group
//   TriggerEpgUpdate(uid)      -> GetEPGForChannel(uid, now - past days, now + future days)
//   TriggerRecordingUpdate     -> GetRecordings(false)
//   TriggerTimerUpdate         -> GetTimerTypes (once), GetTimers
//   ConnectionStateChange      -> recorded at once; CONNECTED re-reads capabilities and names
#pragma once

#include "PvrRecords.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <kodi/c-api/addon_base.h>
#include <kodi/c-api/pvr.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelto::host
{

class HostLog;
class Notifications;

enum class UpdateKind
{
  Channels = 0,
  ChannelGroups,
  Epg,
  Recordings,
  Timers,
  BackendInfo, // after CONNECTED: capabilities and backend strings
};
constexpr size_t kUpdateKinds = 6;
const char* UpdateKindName(UpdateKind kind);

struct ConnectionReport
{
  int state = PVR_CONNECTION_STATE_UNKNOWN;
  std::string connectionString;
  std::string message;
  bool repeated = false; // same state as before: Kodi ignores it
  std::chrono::system_clock::time_point when;
};

struct PvrInstanceOptions
{
  std::string addonId = "pvr.zelto";
  std::string addonName = "pvr.zelto";
  std::string instanceId = "1";
  std::string apiVersion = "9.2.0";
  std::string userPath;   // profile folder, ending with "/"
  std::string clientPath; // add-on folder
  int epgMaxPastDays = 1;
  int epgMaxFutureDays = 3;
};

class PvrInstance
{
public:
  PvrInstance(HostLog& log, Notifications& notifications);
  ~PvrInstance();
  PvrInstance(const PvrInstance&) = delete;
  PvrInstance& operator=(const PvrInstance&) = delete;

  // Fills the instance record: info (type 107), properties and the host's callbacks; the
  // add-on's table is empty until the add-on's instance object fills it.
  KODI_ADDON_INSTANCE_STRUCT* Prepare(const PvrInstanceOptions& options);
  KODI_ADDON_INSTANCE_STRUCT* Struct() { return &m_instance; }
  const PvrInstanceOptions& Options() const { return m_options; }
  // Forgets the add-on's table (after the add-on destroyed its instance object).
  void ResetAddonTable();
  bool HasAddonTable() const;

  // The worker thread that handles triggers. Stop before the instance is destroyed;
  // `drain` handles what is queued first, otherwise it is dropped.
  void StartWorker();
  void StopWorker(bool drain = false);
  bool WorkerRunning() const;

  // --- calls into the add-on (NOT_IMPLEMENTED when the add-on left a function empty) ---
  PVR_ERROR GetCapabilities(Capabilities& capabilities);
  PVR_ERROR GetBackendName(std::string& name);
  PVR_ERROR GetBackendVersion(std::string& version);
  PVR_ERROR GetBackendHostname(std::string& hostname);
  PVR_ERROR GetConnectionString(std::string& connection);
  PVR_ERROR GetDriveSpace(uint64_t& totalKiB, uint64_t& usedKiB);
  PVR_ERROR GetSignalStatus(int channelUid, SignalStatus& status);
  PVR_ERROR GetChannelsAmount(int& amount);
  // Result-set calls also update Kodi's view on success; `out` may be null.
  PVR_ERROR GetChannels(bool radio, std::vector<Channel>* out = nullptr);
  PVR_ERROR GetChannelGroupsAmount(int& amount);
  PVR_ERROR GetChannelGroups(bool radio, std::vector<ChannelGroup>* out = nullptr);
  PVR_ERROR GetChannelGroupMembers(const ChannelGroup& group,
                                   std::vector<ChannelGroupMember>* out = nullptr);
  PVR_ERROR GetEPGForChannel(int channelUid, time_t start, time_t end,
                             std::vector<EpgTag>* out = nullptr);
  PVR_ERROR IsEPGTagRecordable(const EpgTag& tag, bool& recordable);
  PVR_ERROR IsEPGTagPlayable(const EpgTag& tag, bool& playable);
  PVR_ERROR GetEPGTagStreamProperties(const EpgTag& tag, std::vector<StreamProperty>& properties);
  PVR_ERROR GetChannelStreamProperties(const Channel& channel, int source,
                                       std::vector<StreamProperty>& properties);
  PVR_ERROR SetEPGMaxPastDays(int days);
  PVR_ERROR SetEPGMaxFutureDays(int days);
  PVR_ERROR GetRecordingsAmount(bool deleted, int& amount);
  PVR_ERROR GetRecordings(bool deleted, std::vector<Recording>* out = nullptr);
  PVR_ERROR DeleteRecording(const Recording& recording);
  PVR_ERROR SetRecordingPlayCount(const Recording& recording, int count);
  PVR_ERROR SetRecordingLastPlayedPosition(const Recording& recording, int position);
  PVR_ERROR GetRecordingLastPlayedPosition(const Recording& recording, int& position);
  PVR_ERROR GetRecordingEdl(const Recording& recording, std::vector<EdlEntry>& edl);
  PVR_ERROR GetRecordingSize(const Recording& recording, int64_t& size);
  PVR_ERROR GetRecordingStreamProperties(const Recording& recording,
                                         std::vector<StreamProperty>& properties);
  PVR_ERROR GetTimerTypes(std::vector<TimerType>* out = nullptr);
  PVR_ERROR GetTimersAmount(int& amount);
  PVR_ERROR GetTimers(std::vector<Timer>* out = nullptr);
  PVR_ERROR AddTimer(const Timer& timer);
  PVR_ERROR DeleteTimer(const Timer& timer, bool force);
  PVR_ERROR UpdateTimer(const Timer& timer);
  PVR_ERROR OnSystemSleep();
  PVR_ERROR OnSystemWake();
  bool OpenLiveStream(const Channel& channel);
  void CloseLiveStream();
  bool OpenRecordedStream(const Recording& recording, int64_t& streamId);
  void CloseRecordedStream(int64_t streamId);
  int ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size);
  int64_t SeekRecordedStream(int64_t streamId, int64_t position, int whence);
  int64_t LengthRecordedStream(int64_t streamId);

  // --- Kodi's view: what the add-on delivered (copies) ---
  std::vector<Channel> Channels(bool radio = false) const;
  std::vector<ChannelGroup> Groups(bool radio = false) const;
  // Kodi keeps a TV group and a radio group of the same name apart.
  std::vector<ChannelGroupMember> Members(const std::string& groupName, bool radio = false) const;
  std::vector<EpgTag> Epg(unsigned int channelUid) const;
  std::vector<Recording> Recordings() const;
  std::vector<Timer> Timers() const;
  std::vector<TimerType> TimerTypes() const;
  Capabilities LastCapabilities() const;
  std::string LastBackendName() const;
  // Members dropped because their channel was not delivered by GetChannels.
  size_t DroppedMembers() const;
  // Transfers that arrived outside of the call that owned the result set.
  size_t StrayTransfers() const;

  // --- triggers and connection state ---
  // Queues an update as the add-on's trigger would (tests and the CLI may use it too).
  void QueueUpdate(UpdateKind kind, unsigned int channelUid = 0);
  size_t TriggersReceived(UpdateKind kind) const;
  size_t UpdatesDone(UpdateKind kind) const;
  bool WaitForUpdates(UpdateKind kind, size_t count, std::chrono::milliseconds timeout) const;
  // True when nothing is queued or running.
  bool WaitForIdle(std::chrono::milliseconds timeout) const;

  std::vector<ConnectionReport> ConnectionHistory() const;
  int ConnectionState() const; // the last reported state; UNKNOWN before any report
  // Waits until the current state is `state`.
  bool WaitForState(int state, std::chrono::milliseconds timeout) const;
  // Waits until a connection check has settled: the current state is neither UNKNOWN nor
  // CONNECTING. Returns the state then (or the current one on time-out).
  int WaitForSettledState(std::chrono::milliseconds timeout) const;
  // Waits until any report arrived (`count` reports in total).
  bool WaitForReports(size_t count, std::chrono::milliseconds timeout) const;
  struct RecordingEvent
  {
    std::string name;
    std::string file;
    bool on = false;
  };
  std::vector<RecordingEvent> RecordingEvents() const;

private:
  struct Collector;
  struct WorkItem
  {
    UpdateKind kind;
    unsigned int channelUid;
  };

  const AddonInstance_PVR* Inst() const { return &m_pvr; }
  PVR_ERROR Check(const char* call, PVR_ERROR result) const;
  void Activate(Collector& collector);
  void Deactivate(Collector& collector);
  Collector* Active(PVR_HANDLE handle, int kind);
  void WorkerLoop();
  void Handle(const WorkItem& item);
  void OnConnectionStateChange(const char* connection, int state, const char* message);

  // C callbacks.
  static PvrInstance* Self(KODI_HANDLE handle) { return static_cast<PvrInstance*>(handle); }
  static void CbTransferChannel(KODI_HANDLE, PVR_HANDLE, const PVR_CHANNEL*);
  static void CbTransferGroup(KODI_HANDLE, PVR_HANDLE, const PVR_CHANNEL_GROUP*);
  static void CbTransferMember(KODI_HANDLE, PVR_HANDLE, const PVR_CHANNEL_GROUP_MEMBER*);
  static void CbTransferEpg(KODI_HANDLE, PVR_HANDLE, const EPG_TAG*);
  static void CbTransferRecording(KODI_HANDLE, PVR_HANDLE, const PVR_RECORDING*);
  static void CbTransferTimer(KODI_HANDLE, PVR_HANDLE, const PVR_TIMER*);
  static void CbTransferTimerType(KODI_HANDLE, PVR_HANDLE, const PVR_TIMER_TYPE*);
  static void CbTransferProperty(KODI_HANDLE, PVR_HANDLE, const PVR_NAMED_VALUE*);
  static void CbTransferEdl(KODI_HANDLE, PVR_HANDLE, const PVR_EDL_ENTRY*);
  static void CbTriggerChannels(KODI_HANDLE);
  static void CbTriggerGroups(KODI_HANDLE);
  static void CbTriggerEpg(KODI_HANDLE, unsigned int);
  static void CbTriggerRecordings(KODI_HANDLE);
  static void CbTriggerTimers(KODI_HANDLE);
  static void CbConnectionState(KODI_HANDLE, const char*, int, const char*);
  static void CbRecordingNotification(KODI_HANDLE, const char*, const char*, bool);

  HostLog& m_log;
  Notifications& m_notifications;
  PvrInstanceOptions m_options;

  KODI_ADDON_INSTANCE_INFO m_info{};
  KODI_ADDON_INSTANCE_STRUCT m_instance{};
  AddonInstance_PVR m_pvr{};
  AddonProperties_PVR m_props{};
  AddonToKodiFuncTable_PVR m_toKodi{};
  KodiToAddonFuncTable_PVR m_toAddon{};

  // Kodi's view.
  mutable std::mutex m_viewMutex;
  std::vector<Channel> m_channels[2]; // [radio]
  std::vector<ChannelGroup> m_groups[2];
  std::map<std::pair<bool, std::string>, std::vector<ChannelGroupMember>> m_members;
  std::map<unsigned int, std::vector<EpgTag>> m_epg;
  std::vector<Recording> m_recordings;
  std::vector<Timer> m_timers;
  std::vector<TimerType> m_timerTypes;
  bool m_timerTypesLoaded = false;
  Capabilities m_capabilities;
  std::string m_backendName;
  size_t m_droppedMembers = 0;

  // Result sets of calls in progress.
  mutable std::mutex m_collectorsMutex;
  std::set<Collector*> m_collectors;
  std::atomic<size_t> m_strayTransfers{0};

  // Work queue.
  mutable std::mutex m_queueMutex;
  mutable std::condition_variable m_queueChanged;
  std::deque<WorkItem> m_queue;
  bool m_busy = false;
  bool m_stopping = false;
  bool m_workerRunning = false;
  std::array<size_t, kUpdateKinds> m_triggers{};
  std::array<size_t, kUpdateKinds> m_done{};
  std::thread m_worker;

  // Connection state.
  mutable std::mutex m_stateMutex;
  mutable std::condition_variable m_stateChanged;
  std::vector<ConnectionReport> m_history;
  int m_state = PVR_CONNECTION_STATE_UNKNOWN;
  std::vector<RecordingEvent> m_recordingEvents;
};

} // namespace zelto::host
