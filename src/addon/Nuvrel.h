#pragma once

#include "connection/ConnectionManager.h"
#include "connection/IConnectionListener.h"
#include "data/Channel.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel
{

class InstanceSettings;

namespace jellyfin
{
class JellyfinAuth;
class JellyfinChannelLoader;
class JellyfinClient;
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
      std::vector<kodi::addon::PVRStreamProperty>& properties) override;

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
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording, int64_t& streamId) override;
  void CloseRecordedStream(int64_t streamId) override;
  int ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size) override;
  int64_t SeekRecordedStream(int64_t streamId, int64_t position, int whence) override;
  int64_t LengthRecordedStream(int64_t streamId) override;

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

  std::shared_ptr<jellyfin::JellyfinChannelLoader> GetChannelLoader() const;
  // The line-up's record of a channel (null when unknown), looked up under the channel lock.
  std::shared_ptr<const data::Channel> FindChannel(int uniqueId) const;
  void StopUpdateThread();

  std::shared_ptr<InstanceSettings> settings;
  // Set first thing by the destructor: every wait of the instance's threads ends with it, and
  // requests cut by it are neither retried nor reported.
  std::shared_ptr<utilities::StopSignal> stopSignal;
  // The record of the channel last asked for a stream; shared with the line-up, not copied.
  std::shared_ptr<const data::Channel> currentChannel;
  Channels channels;
  ChannelGroups channelGroups;
  std::unique_ptr<ConnectionManager> connectionManager;
  std::mutex clientMutex;
  std::shared_ptr<jellyfin::JellyfinClient> client;
  // Set once by the first successful connection, read by Kodi's callback threads.
  std::shared_ptr<jellyfin::JellyfinChannelLoader> channelLoader;
  std::shared_ptr<jellyfin::JellyfinAuth> auth;
  std::atomic<bool> updateRunning{false};
  std::thread updateThread;
  std::mutex updateWakeMutex;
  std::condition_variable updateWake;
  mutable std::mutex channelMutex;
  // Held for a whole channel load and its swap (taken before channelMutex, never inside it).
  std::mutex reloadMutex;
  std::atomic<bool> insecureWarningShown{false};
  bool authFailureShown = false;
  // True once a line-up has been loaded successfully; until then a failed load shows as a
  // server error to Kodi, afterwards the previous line-up is kept.
  bool lineupLoaded = false;
};

} // namespace nuvrel
