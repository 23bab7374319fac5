#pragma once

#include "connection/ConnectionManager.h"
#include "connection/IConnectionListener.h"
#include "data/Channel.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "utilities/KodiCompat.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel
{

class CatchupController;
class InstanceSettings;

namespace jellyfin
{
class JellyfinAuth;
class JellyfinChannelLoader;
class JellyfinClient;
class JellyfinRecordingManager;
struct ChannelOverrides;
} // namespace jellyfin

namespace utilities
{
class StopSignal;
} // namespace utilities

// One configured PVR client: owns the settings, the line-up, the connection monitor, the
// Jellyfin objects and the background update thread, and answers Kodi's PVR callbacks.
class Nuvrel : public IConnectionListener
{
public:
  explicit Nuvrel(const kodi::addon::IInstanceInfo& instance);
  ~Nuvrel() override;

  bool Initialise();
  // Called by the add-on object before Kodi destroys this instance while a setting change
  // still runs in it: sets the stop, which ends the change's waits (a login flow then closes its
  // dialog), and stops settings writes, so that the flow stores nothing for a going instance.
  void PrepareForDestroy();

  // Setting change delivered by the add-on object; runs action buttons on this thread.
  void HandleSettingChange(const std::string& name, const std::string& value);

  // --- Kodi PVR callbacks ---
  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities& capabilities) override;
  PVR_ERROR GetBackendName(std::string& name) override;
  PVR_ERROR GetBackendVersion(std::string& version) override;
  PVR_ERROR GetConnectionString(std::string& connection) override;
  PVR_ERROR GetDriveSpace(uint64_t& total, uint64_t& used) override;
  PVR_ERROR GetSignalStatus(int channelUid, kodi::addon::PVRSignalStatus& signalStatus) override;

  PVR_ERROR GetChannelsAmount(int& amount) override;
  PVR_ERROR GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results) override;
  PVR_ERROR GetChannelGroupsAmount(int& amount) override;
  PVR_ERROR GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results) override;
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results) override;
  PVR_ERROR GetChannelStreamProperties(
      const kodi::addon::PVRChannel& channel,
      PVR_SOURCE source,
      std::vector<kodi::addon::PVRStreamProperty>& properties) ZELTO_OVERRIDE_PVR9;

  PVR_ERROR GetEPGForChannel(int channelUid,
                             time_t start,
                             time_t end,
                             kodi::addon::PVREPGTagsResultSet& results) override;
  PVR_ERROR IsEPGTagRecordable(const kodi::addon::PVREPGTag& tag, bool& isRecordable) override;
  PVR_ERROR IsEPGTagPlayable(const kodi::addon::PVREPGTag& tag, bool& isPlayable) override;
  PVR_ERROR GetEPGTagStreamProperties(
      const kodi::addon::PVREPGTag& tag,
      std::vector<kodi::addon::PVRStreamProperty>& properties) override;
  PVR_ERROR SetEPGMaxPastDays(int pastDays) override;
  PVR_ERROR SetEPGMaxFutureDays(int futureDays) override;

  PVR_ERROR GetRecordingsAmount(bool deleted, int& amount) override;
  PVR_ERROR GetRecordings(bool deleted, kodi::addon::PVRRecordingsResultSet& results) override;
  PVR_ERROR DeleteRecording(const kodi::addon::PVRRecording& recording) override;
  PVR_ERROR SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count) override;
  PVR_ERROR SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int lastplayedposition) override;
  PVR_ERROR GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int& position) override;
  PVR_ERROR GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                            std::vector<kodi::addon::PVREDLEntry>& edl) override;
  PVR_ERROR GetRecordingStreamProperties(
      const kodi::addon::PVRRecording& recording,
      std::vector<kodi::addon::PVRStreamProperty>& properties) override;

  PVR_ERROR GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types) override;
  PVR_ERROR GetTimersAmount(int& amount) override;
  PVR_ERROR GetTimers(kodi::addon::PVRTimersResultSet& results) override;
  PVR_ERROR AddTimer(const kodi::addon::PVRTimer& timer) override;
  PVR_ERROR DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete) override;
  PVR_ERROR UpdateTimer(const kodi::addon::PVRTimer& timer) override;

  PVR_ERROR OnSystemSleep() override;
  PVR_ERROR OnSystemWake() override;

  bool OpenLiveStream(const kodi::addon::PVRChannel& channel) override;
  void CloseLiveStream() override;
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording,
                          int64_t& streamId) ZELTO_OVERRIDE_PVR9;
  void CloseRecordedStream(int64_t streamId) ZELTO_OVERRIDE_PVR9;
  int ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size)
      ZELTO_OVERRIDE_PVR9;
  int64_t SeekRecordedStream(int64_t streamId, int64_t position, int whence) ZELTO_OVERRIDE_PVR9;
  int64_t LengthRecordedStream(int64_t streamId) ZELTO_OVERRIDE_PVR9;

#if defined(ZELTO_KODI_PVR_API_8)
  // API 8 forms: no stream source, and one recorded stream at a time without an id.
  PVR_ERROR GetChannelStreamProperties(
      const kodi::addon::PVRChannel& channel,
      std::vector<kodi::addon::PVRStreamProperty>& properties) override;
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording) override;
  void CloseRecordedStream() override;
  int ReadRecordedStream(unsigned char* buffer, unsigned int size) override;
  int64_t SeekRecordedStream(int64_t position, int whence) override;
  int64_t LengthRecordedStream() override;

private:
  std::atomic<int64_t> kodi8RecordedStreamId{-1};

public:
#endif

  // --- connection listener ---
  void ConnectionLost() override;
  bool ConnectionEstablished() override;

  // Read by the add-on object after each setting change; never cleared once set.
  std::atomic<bool> restartRequired{false};
  // Consumed by the update thread.
  std::atomic<bool> reloadRequested{false};

private:
  void Process();

  // Loads a fresh line-up with the loader and swaps it in under the channel lock. A failed
  // load never replaces a line-up that loaded before; it only marks an empty model failed.
  bool ReloadChannels(const std::shared_ptr<jellyfin::JellyfinChannelLoader>& loader);

  void AppendStreamProperties(std::vector<kodi::addon::PVRStreamProperty>& properties,
                              const std::string& url,
                              bool tsFallback,
                              const std::string& inputStream) const;
  void AddPlaySessionProperty(std::vector<kodi::addon::PVRStreamProperty>& properties,
                              const std::string& playSessionId) const;
  // Recordings and catchup: the loader's current session (their resolutions do not hand one
  // back).
  void AddPlaySessionProperty(std::vector<kodi::addon::PVRStreamProperty>& properties) const;

  // NuvrelCatchup.cpp: a guide entry played by catchup (after the recording check), and the
  // catchup processing of a live request that follows a guide entry prepared as live.
  PVR_ERROR GetEPGTagCatchupStreamProperties(
      const kodi::addon::PVREPGTag& tag, std::vector<kodi::addon::PVRStreamProperty>& properties);
  std::string ProcessLiveCatchup(data::Channel& channel, const std::string& url,
                                 std::vector<kodi::addon::PVRStreamProperty>& properties);
  bool IsLiveCatchupPending(int channelUid) const;
  // Catchup streams are always played by inputstream.ffmpegdirect, unlimited and untouched.
  static void SetCatchupOverrides(jellyfin::ChannelOverrides& overrides);

  std::shared_ptr<jellyfin::JellyfinChannelLoader> GetChannelLoader() const;
  std::shared_ptr<jellyfin::JellyfinRecordingManager> GetRecordingManager() const;
  // The line-up's record of a channel (null when unknown), looked up under the channel lock.
  std::shared_ptr<const data::Channel> FindChannel(int uniqueId) const;
  void StopUpdateThread();

  // Creates the recording manager on the first connection, or gives it the new client.
  std::shared_ptr<jellyfin::JellyfinRecordingManager> WireRecordingManager(
      const std::shared_ptr<jellyfin::JellyfinClient>& fresh,
      const std::shared_ptr<jellyfin::JellyfinChannelLoader>& loader);
  // Copies a channel of the line-up under the channel lock.
  bool LookupChannel(int channelUid, data::Channel& channel) const;
  // Raises Kodi's timer and recording updates for a poll's change mask.
  void TriggerPollResult(int changes);
  // Poll and the updates Kodi needs after a timer was added or deleted.
  void RefreshAfterTimerOp(unsigned int channelUid);

  // Runs a server operation on a worker thread and waits for it at most 3 seconds. A slower
  // operation is reported as done; its later failure shows as a notification with
  // errorMessageId, its later success runs followUp.
  PVR_ERROR RunTimerOp(std::function<PVR_ERROR()> operation,
                       std::function<void()> followUp,
                       int errorMessageId);
  void RunTimerOpAsync(std::function<void()> work);
  void JoinTimerOpThreads();

  std::shared_ptr<InstanceSettings> settings;
  // Set first thing by the destructor: every wait of the instance's threads ends with it, and
  // requests cut by it are neither retried nor reported.
  std::shared_ptr<utilities::StopSignal> stopSignal;
  Channels channels;
  ChannelGroups channelGroups;
  std::unique_ptr<ConnectionManager> connectionManager;
  std::mutex clientMutex;
  std::shared_ptr<jellyfin::JellyfinClient> client;
  // Set once by the first successful connection, read by Kodi's callback threads.
  std::shared_ptr<jellyfin::JellyfinChannelLoader> channelLoader;
  // Set once by the first successful connection, read by Kodi's callback threads.
  std::shared_ptr<jellyfin::JellyfinRecordingManager> recordingManager;
  std::shared_ptr<jellyfin::JellyfinAuth> auth;
  std::atomic<bool> updateRunning{false};
  std::thread updateThread;
  std::mutex updateWakeMutex;
  std::condition_variable updateWake;
  mutable std::mutex channelMutex;
  // Held for a whole channel load and its swap (taken before channelMutex, never inside it).
  std::mutex reloadMutex;
  std::atomic<bool> insecureWarningShown{false};
  // The server shows drive space to administrators only; that is said once, not at every ask.
  std::atomic<bool> driveSpaceRefusalLogged{false};
  // Kodi's guide window in days around its now (negative: unlimited), for the guide prefetch.
  std::atomic<int> epgPastDays{1};
  std::atomic<int> epgFutureDays{3};
  bool authFailureShown = false;
  // Created by the first guide entry played by catchup. Its window carries over from a guide
  // entry to the next live request, so every use of it takes catchupMutex (never across a
  // network request).
  mutable std::mutex catchupMutex;
  std::unique_ptr<CatchupController> catchupController;
  // True once a line-up has been loaded successfully; until then a failed load shows as a
  // server error to Kodi, afterwards the previous line-up is kept.
  bool lineupLoaded = false;

  struct TimerOpThread
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> completed;
  };
  std::mutex timerOpsMutex;
  std::vector<TimerOpThread> timerOpThreads;
};

} // namespace nuvrel
