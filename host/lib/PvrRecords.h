// Host-side copies of the PVR records (Kodi's view of what the add-on delivered), with
// conversions from and to the C records that cross the library boundary.
#pragma once

#include <cstdint>
#include <ctime>
#include <kodi/c-api/pvr.h>
#include <string>
#include <vector>

namespace zelto::host
{

// Every flag starts false, so a default-constructed Capabilities reports no support until FromC
// fills it.
struct Capabilities
{
  bool supportsEPG = false;
  bool supportsEPGEdl = false;
  bool supportsTV = false;
  bool supportsRadio = false;
  bool supportsRecordings = false;
  bool supportsRecordingsUndelete = false;
  bool supportsTimers = false;
  bool supportsProviders = false;
  bool supportsChannelGroups = false;
  bool supportsChannelScan = false;
  bool supportsChannelSettings = false;
  bool handlesInputStream = false;
  bool handlesDemuxing = false;
  bool supportsRecordingPlayCount = false;
  bool supportsLastPlayedPosition = false;
  bool supportsRecordingEdl = false;
  bool supportsRecordingsRename = false;
  bool supportsRecordingsLifetimeChange = false;
  bool supportsDescrambleInfo = false;
  bool supportsAsyncEPGTransfer = false;
  bool supportsRecordingSize = false;
  bool supportsRecordingsDelete = false;
  bool supportsMultipleRecordedStreams = false;
  // How many lifetime values the add-on announced. The values themselves are not held here.
  unsigned int recordingsLifetimesSize = 0;

  static Capabilities FromC(const PVR_ADDON_CAPABILITIES& c);
  // (name, value) pairs in declaration order, names in lowerCamelCase.
  std::vector<std::pair<std::string, bool>> Flags() const;
};

struct Channel
{
  unsigned int uniqueId = 0;
  bool isRadio = false;
  unsigned int channelNumber = 0;
  unsigned int subChannelNumber = 0;
  std::string channelName;
  std::string mimeType;
  unsigned int encryptionSystem = 0;
  std::string iconPath;
  bool isHidden = false;
  bool hasArchive = false;
  int order = 0;
  // Defaults to -1 rather than 0, and FromC always overwrites it with the add-on's value.
  int clientProviderUid = -1;

  static Channel FromC(const PVR_CHANNEL& c);
  // Because of the borrowed pointers, a PVR_CHANNEL taken from a temporary Channel dangles as soon
  // as that temporary is destroyed.
  PVR_CHANNEL ToC() const; // points into this object's strings
};

struct ChannelGroup
{
  std::string groupName;
  bool isRadio = false;
  unsigned int position = 0;

  static ChannelGroup FromC(const PVR_CHANNEL_GROUP& c);
  PVR_CHANNEL_GROUP ToC() const;
};

struct ChannelGroupMember
{
  std::string groupName;
  unsigned int channelUniqueId = 0;
  unsigned int channelNumber = 0;
  unsigned int subChannelNumber = 0;
  int order = 0;

  static ChannelGroupMember FromC(const PVR_CHANNEL_GROUP_MEMBER& c);
};

struct EpgTag
{
  unsigned int uniqueBroadcastId = 0;
  unsigned int uniqueChannelId = 0;
  std::string title;
  time_t startTime = 0;
  time_t endTime = 0;
  std::string plotOutline;
  std::string plot;
  std::string originalTitle;
  std::string cast;
  std::string director;
  std::string writer;
  int year = 0;
  std::string imdbNumber;
  std::string iconPath;
  int genreType = 0;
  int genreSubType = 0;
  std::string genreDescription;
  std::string firstAired;
  int parentalRating = 0;
  int starRating = 0;
  // Series, episode and part numbers default to the API's invalid marker instead of 0, so an
  // unfilled tag does not claim episode 0.
  int seriesNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int episodeNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int episodePartNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  std::string episodeName;
  unsigned int flags = 0;
  std::string seriesLink;
  std::string parentalRatingCode;
  std::string titleExtraInfo;

  static EpgTag FromC(const EPG_TAG& c);
  EPG_TAG ToC() const;
};

struct Recording
{
  std::string recordingId;
  std::string title;
  std::string episodeName;
  // Series and episode default to -1, not 0, for the same reason as in EpgTag.
  int seriesNumber = -1;
  int episodeNumber = -1;
  int year = 0;
  std::string directory;
  std::string plotOutline;
  std::string plot;
  std::string genreDescription;
  std::string channelName;
  std::string iconPath;
  std::string thumbnailPath;
  std::string fanartPath;
  time_t recordingTime = 0;
  int duration = 0;
  int priority = 0;
  int lifetime = 0;
  int genreType = 0;
  int genreSubType = 0;
  int playCount = 0;
  int lastPlayedPosition = 0;
  bool isDeleted = false;
  unsigned int epgEventId = 0;
  int channelUid = PVR_CHANNEL_INVALID_UID;
  int channelType = PVR_RECORDING_CHANNEL_TYPE_UNKNOWN;
  std::string firstAired;
  unsigned int flags = 0;
  // Defaults to -1, which keeps it distinct from a real size of 0 bytes.
  int64_t sizeInBytes = -1;
  int clientProviderUid = -1;
  std::string providerName;
  std::string parentalRatingCode;
  std::string titleExtraInfo;

  static Recording FromC(const PVR_RECORDING& c);
  PVR_RECORDING ToC() const;
};

struct Timer
{
  unsigned int clientIndex = 0;
  unsigned int parentClientIndex = 0;
  // A default-constructed Timer is not tied to one channel: it starts as PVR_TIMER_ANY_CHANNEL, in
  // state NEW, with type NONE.
  int clientChannelUid = PVR_TIMER_ANY_CHANNEL;
  time_t startTime = 0;
  time_t endTime = 0;
  bool startAnyTime = false;
  bool endAnyTime = false;
  int state = PVR_TIMER_STATE_NEW;
  unsigned int timerType = PVR_TIMER_TYPE_NONE;
  std::string title;
  std::string epgSearchString;
  bool fullTextEpgSearch = false;
  std::string directory;
  std::string summary;
  int priority = 0;
  int lifetime = 0;
  int maxRecordings = 0;
  unsigned int recordingGroup = 0;
  time_t firstDay = 0;
  unsigned int weekdays = 0;
  unsigned int preventDuplicateEpisodes = 0;
  unsigned int epgUid = 0;
  unsigned int marginStart = 0;
  unsigned int marginEnd = 0;
  int genreType = 0;
  int genreSubType = 0;
  std::string seriesLink;

  static Timer FromC(const PVR_TIMER& c);
  PVR_TIMER ToC() const;
};

// One entry of a timer type's choice list, copied from a PVR_ATTRIBUTE_INT_VALUE. The description
// is "" when the add-on gave none.
struct TimerTypeValue
{
  int value = 0;
  std::string description;
};

// Host copy of a timer type. Each vector is the add-on's list of allowed values for one timer
// field, and the *Default member next to it is the value the add-on named as default.
struct TimerType
{
  unsigned int id = 0;
  uint64_t attributes = 0;
  std::string description;
  std::vector<TimerTypeValue> priorities;
  int prioritiesDefault = 0;
  std::vector<TimerTypeValue> lifetimes;
  int lifetimesDefault = 0;
  std::vector<TimerTypeValue> preventDuplicateEpisodes;
  int preventDuplicateEpisodesDefault = 0;
  std::vector<TimerTypeValue> recordingGroups;
  int recordingGroupsDefault = 0;
  std::vector<TimerTypeValue> maxRecordings;
  int maxRecordingsDefault = 0;

  static TimerType FromC(const PVR_TIMER_TYPE& c);
};

// A name/value pair of strings.
struct StreamProperty
{
  std::string name;
  std::string value;
};

struct EdlEntry
{
  int64_t start = 0; // milliseconds
  int64_t end = 0;
  // Defaults to PVR_EDL_TYPE_CUT when the type is not set.
  int type = PVR_EDL_TYPE_CUT;
};

// Signal figures start at zero and texts empty until filled.
struct SignalStatus
{
  std::string adapterName;
  std::string adapterStatus;
  std::string serviceName;
  std::string providerName;
  std::string muxName;
  int snr = 0;
  int signal = 0;
  long ber = 0;
  long unc = 0;
};

// "NO_ERROR", "SERVER_ERROR", ...; "OK" is what pvrhost prints for NO_ERROR.
const char* PvrErrorName(int error);
// "UNKNOWN", "SERVER_UNREACHABLE", ..., "CONNECTING".
const char* ConnectionStateName(int state);
// Parses the names above (case-insensitive) or the number; -1 when unknown.
int ConnectionStateFromName(const std::string& name);

} // namespace zelto::host
