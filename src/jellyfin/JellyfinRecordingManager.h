#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <json/json.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/PVR.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nuvrel
{

class InstanceSettings;

namespace data
{
class Channel;
} // namespace data

namespace jellyfin
{

class JellyfinClient;
class JellyfinChannelLoader;

struct InProgressRecording
{
  std::string name;
  time_t scheduledEnd = 0;
};

// The timers of one answer, built aside so that they replace the previous ones whole.
struct TimerListing
{
  std::vector<kodi::addon::PVRTimer> timers;
  std::map<int, std::string> ids; // server id by the timer's client index
  // Of each timer, whether the server says it is recording (Kodi is shown that only while its
  // recording is listed).
  std::vector<bool> recordingOnServer;
  // The series rule of each timer that one scheduled, by the timer's client index.
  std::map<int, std::string> seriesIdByIndex;
  // Of the timers recording now (not filled for series rules): their programme and channel by
  // name, for the recordings in progress that lack their own.
  std::map<std::string, std::string> programIdByTimerName;
  std::map<std::string, int> channelUidByTimerName;
};

// What a list was built from: the request (base URL and path), the answer's bytes and, for
// recordings, the other state the build reads.
struct ListSource
{
  std::string request;
  std::string answer;
  std::map<std::string, std::string> programIdByTimerName;
  std::map<std::string, int> channelUidByTimerName;
  uint64_t channelMapsVersion = 0;
  bool valid = false;

  bool Matches(const ListSource& other) const
  {
    return valid && other.valid && request == other.request &&
           channelMapsVersion == other.channelMapsVersion && answer == other.answer &&
           programIdByTimerName == other.programIdByTimerName &&
           channelUidByTimerName == other.channelUidByTimerName;
  }
};

// Mirror of the server's recordings, timers and series rules for one PVR instance, with the
// recording operations, timer creation and deletion, the change poll, the recorded stream and
// commercial breaks. Its definitions live in files named for their subject: RecordingList.cpp,
// RecordingOperations.cpp (delete, play count, resume point), RecordedStream.cpp (stream
// properties, the stream, commercial breaks), TimerList.cpp (types, timers and series rules),
// TimerOperations.cpp (add, delete), RecordingChangePoll.cpp; JellyfinRecordingManager.cpp
// holds construction and wiring.
//
// Locks: m_dataMutex guards every list, map and digest; m_clientMutex guards the client and the
// channel lookup. The two are never held together, and neither is held across a request. The
// loads build their lists aside and hold m_dataMutex only to read what the build needs and to
// swap the result in, so that Kodi's reads never wait for a rebuild.
class JellyfinRecordingManager
{
public:
  // Finds a channel of the instance's line-up by uid; the instance takes its channel lock.
  using ChannelLookup = std::function<bool(int channelUid, data::Channel& channel)>;

  JellyfinRecordingManager(std::shared_ptr<JellyfinClient> client,
                           std::shared_ptr<JellyfinChannelLoader> channelLoader,
                           std::shared_ptr<InstanceSettings> settings);
  ~JellyfinRecordingManager();
  JellyfinRecordingManager(const JellyfinRecordingManager&) = delete;
  JellyfinRecordingManager& operator=(const JellyfinRecordingManager&) = delete;

  void SetClient(std::shared_ptr<JellyfinClient> client);
  void SetChannels(ChannelLookup lookup);

  // --- recordings ---
  PVR_ERROR LoadRecordings();
  int GetRecordingsAmount();
  PVR_ERROR GetRecordings(kodi::addon::PVRRecordingsResultSet& results);
  PVR_ERROR DeleteRecording(const kodi::addon::PVRRecording& recording);
  PVR_ERROR SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count);
  PVR_ERROR SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int position);
  PVR_ERROR GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int& position);
  PVR_ERROR GetRecordingStreamProperties(const kodi::addon::PVRRecording& recording,
                                         std::vector<kodi::addon::PVRStreamProperty>& properties);
  bool HasRecordingForEpgTag(unsigned int epgUid, int channelUid);
  std::string GetRecordingIdForEpgTag(unsigned int epgUid, int channelUid);
  void MarkUserStopped(const std::string& key);

  // --- timers, series rules and the poll ---
  // The four types are fixed: Kodi may ask for them before any connection.
  static PVR_ERROR GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types);
  int GetTimersAmount();
  PVR_ERROR GetTimers(kodi::addon::PVRTimersResultSet& results);
  PVR_ERROR AddTimer(const kodi::addon::PVRTimer& timer);
  PVR_ERROR DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete);
  PVR_ERROR UpdateTimer(const kodi::addon::PVRTimer& timer);
  PVR_ERROR LoadTimers();
  PVR_ERROR LoadSeriesTimers();
  // Reloads timers, series rules and recordings; bit 0 timers changed, bit 1 recordings changed.
  int PollChanges();

  // --- recorded stream and commercial breaks ---
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording);
  void CloseRecordedStream();
  int ReadRecordedStream(unsigned char* buffer, unsigned int size);
  int64_t SeekRecordedStream(int64_t position, int whence);
  int64_t LengthRecordedStream();
  PVR_ERROR GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                            std::vector<kodi::addon::PVREDLEntry>& entries);

  // Host records built from one server item; exposed for the tables of the tests.
  kodi::addon::PVRTimer BuildTimer(const Json::Value& item, const std::string& baseUrl) const;
  kodi::addon::PVRTimer BuildSeriesTimer(const Json::Value& item, const std::string& baseUrl) const;
  // The timers of a /LiveTv/Timers answer's "Items" (or the rules of a /LiveTv/SeriesTimers
  // one): every item with a text Id; an item that cannot be read is skipped with a warning,
  // never the whole list. They read no state but the channel loader's presence.
  //
  // Client indexes are the hash of the server id, made unique within the list: a timer of
  // `previousIds` (the last listing, server id by client index) keeps its index; a timer that
  // clashes with one taken already, in this list or by the other list's indexes (Kodi keeps
  // timers and series rules in one list), takes the next free value. Ids that clash with nothing
  // keep their hash, so stored Kodi data stays valid.
  TimerListing ReadTimers(const Json::Value& items, const std::string& baseUrl,
                          const std::map<int, std::string>& previousIds = {},
                          const std::set<int>& seriesIndexes = {}) const;
  TimerListing ReadSeriesTimers(const Json::Value& items, const std::string& baseUrl,
                                const std::map<int, std::string>& previousIds = {},
                                const std::set<int>& timerIndexes = {}) const;

private:
  PVR_ERROR LoadRecordingsInternal();
  PVR_ERROR LoadTimersInternal();
  PVR_ERROR LoadSeriesTimersInternal();
  PVR_ERROR AddTimerInternal(const kodi::addon::PVRTimer& timer);
  PVR_ERROR GetRecordingEdlInternal(const kodi::addon::PVRRecording& recording,
                                    std::vector<kodi::addon::PVREDLEntry>& entries);

  void ReportEndedRecordings(const std::map<std::string, InProgressRecording>& previous,
                             time_t now);
  // Points the timers scheduled by a series rule at the rule's client index. Needs m_dataMutex.
  void LinkSeriesEpisodes();

  // Programme id of a guide entry: the loader's map, else the server's programme at the
  // timer's channel and start.
  std::string FindProgramId(const JellyfinClient& client, const kodi::addon::PVRTimer& timer,
                            bool series);

  std::shared_ptr<JellyfinClient> GetClient() const;
  ChannelLookup GetChannelLookup() const;

  std::map<int, std::string> m_timerIds;
  std::map<int, std::string> m_seriesTimerIds;
  std::set<std::string> m_inProgressIds;
  std::map<std::string, InProgressRecording> m_inProgressInfo;
  std::map<std::string, time_t> m_userStopped;
  std::map<std::string, std::string> m_programIdByTimerName;
  std::map<std::string, int> m_channelUidByTimerName;
  std::vector<kodi::addon::PVRTimer> m_timers;
  std::vector<bool> m_timerRecordingOnServer;
  std::map<int, std::string> m_seriesIdByTimerIndex;
  std::vector<kodi::addon::PVRTimer> m_seriesTimers;
  std::vector<kodi::addon::PVRRecording> m_recordings;
  uint64_t m_recordingsDigest = 0;
  uint64_t m_lastTimersDigest = 0;
  uint64_t m_lastRecordingsDigest = 0;
  bool m_digestsValid = false;
  // A list was replaced since the poll last compared the digests.
  bool m_listsChanged = false;
  // What each list was last built from: an answer with the same bytes and inputs would build
  // the same list again, so the poll passes over it.
  ListSource m_timersSource;
  ListSource m_seriesSource;
  ListSource m_recordingsSource;
  mutable std::mutex m_dataMutex;

  mutable std::mutex m_clientMutex;
  std::shared_ptr<JellyfinClient> m_client;
  std::shared_ptr<JellyfinChannelLoader> m_channelLoader;
  std::shared_ptr<InstanceSettings> m_settings;
  // Guarded by m_clientMutex: it is set on the monitor thread and read on Kodi's threads.
  ChannelLookup m_channels;

  // Used from the host's playback thread only, one call at a time.
  kodi::vfs::CFile m_recordedStream;
  bool m_recordedStreamOpen = false;
};

} // namespace jellyfin
} // namespace nuvrel
