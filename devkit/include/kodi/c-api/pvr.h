/*
 * Stand-in for the C side of the PVR instance interface (API 9.2.0): records, result-set
 * transfer callbacks of the host and the add-on's callback table. One consistent layout is
 * used by both sides; strings are `const char*` owned by whoever fills the record and valid
 * for the duration of the call.
 */
#ifndef ZELTO_DEVKIT_C_API_PVR_H
#define ZELTO_DEVKIT_C_API_PVR_H

#include "addon_base.h"

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* PVR_HANDLE; /* opaque result set of the host, valid during one callback */

typedef enum PVR_ERROR
{
  PVR_ERROR_NO_ERROR = 0,
  PVR_ERROR_UNKNOWN = -1,
  PVR_ERROR_NOT_IMPLEMENTED = -2,
  PVR_ERROR_SERVER_ERROR = -3,
  PVR_ERROR_SERVER_TIMEOUT = -4,
  PVR_ERROR_REJECTED = -5,
  PVR_ERROR_ALREADY_PRESENT = -6,
  PVR_ERROR_INVALID_PARAMETERS = -7,
  PVR_ERROR_RECORDING_RUNNING = -8,
  PVR_ERROR_FAILED = -9
} PVR_ERROR;

typedef enum PVR_CONNECTION_STATE
{
  PVR_CONNECTION_STATE_UNKNOWN = 0,
  PVR_CONNECTION_STATE_SERVER_UNREACHABLE = 1,
  PVR_CONNECTION_STATE_SERVER_MISMATCH = 2,
  PVR_CONNECTION_STATE_VERSION_MISMATCH = 3,
  PVR_CONNECTION_STATE_ACCESS_DENIED = 4,
  PVR_CONNECTION_STATE_CONNECTED = 5,
  PVR_CONNECTION_STATE_DISCONNECTED = 6,
  PVR_CONNECTION_STATE_CONNECTING = 7
} PVR_CONNECTION_STATE;

typedef enum PVR_SOURCE
{
  PVR_SOURCE_DEFAULT = 0,
  PVR_SOURCE_EPG_AS_LIVE = 1
} PVR_SOURCE;

typedef enum EPG_EVENT_FLAG
{
  EPG_TAG_FLAG_UNDEFINED = 0,
  EPG_TAG_FLAG_IS_SERIES = 1 << 0,
  EPG_TAG_FLAG_IS_NEW = 1 << 1,
  EPG_TAG_FLAG_IS_PREMIERE = 1 << 2,
  EPG_TAG_FLAG_IS_FINALE = 1 << 3,
  EPG_TAG_FLAG_IS_LIVE = 1 << 4
} EPG_EVENT_FLAG;

// Flags of a recording (iFlags): the same bits as a guide entry's.
typedef enum PVR_RECORDING_FLAG
{
  PVR_RECORDING_FLAG_UNDEFINED = 0,
  PVR_RECORDING_FLAG_IS_SERIES = 1 << 0,
  PVR_RECORDING_FLAG_IS_NEW = 1 << 1,
  PVR_RECORDING_FLAG_IS_PREMIERE = 1 << 2,
  PVR_RECORDING_FLAG_IS_FINALE = 1 << 3,
  PVR_RECORDING_FLAG_IS_LIVE = 1 << 4
} PVR_RECORDING_FLAG;

#define EPG_TAG_INVALID_UID 0
#define EPG_TAG_INVALID_SERIES_EPISODE -1
#define EPG_GENRE_USE_STRING 0x100

  // Main genre types of a guide entry (iGenreType); Kodi colours the guide by them.
  typedef enum EPG_EVENT_CONTENTMASK
  {
    EPG_EVENT_CONTENTMASK_UNDEFINED = 0x00,
    EPG_EVENT_CONTENTMASK_MOVIEDRAMA = 0x10,
    EPG_EVENT_CONTENTMASK_NEWSCURRENTAFFAIRS = 0x20,
    EPG_EVENT_CONTENTMASK_SHOW = 0x30,
    EPG_EVENT_CONTENTMASK_SPORTS = 0x40,
    EPG_EVENT_CONTENTMASK_CHILDRENYOUTH = 0x50,
    EPG_EVENT_CONTENTMASK_MUSICBALLETDANCE = 0x60,
    EPG_EVENT_CONTENTMASK_ARTSCULTURE = 0x70,
    EPG_EVENT_CONTENTMASK_SOCIALPOLITICALECONOMICS = 0x80,
    EPG_EVENT_CONTENTMASK_EDUCATIONALSCIENCE = 0x90,
    EPG_EVENT_CONTENTMASK_LEISUREHOBBIES = 0xA0,
    EPG_EVENT_CONTENTMASK_SPECIAL = 0xB0,
    EPG_EVENT_CONTENTMASK_USERDEFINED = 0xF0
  } EPG_EVENT_CONTENTMASK;
#define PVR_CHANNEL_INVALID_UID -1
#define PVR_TIMER_NO_CLIENT_INDEX 0
#define PVR_TIMER_NO_PARENT 0
#define PVR_TIMER_ANY_CHANNEL -1
#define PVR_TIMER_VALUE_NOT_AVAILABLE -1
#define PVR_TIMER_TYPE_NONE 0
#define PVR_ADDON_EDL_LENGTH 64

typedef enum PVR_TIMER_STATE
{
  PVR_TIMER_STATE_NEW = 0,
  PVR_TIMER_STATE_SCHEDULED = 1,
  PVR_TIMER_STATE_RECORDING = 2,
  PVR_TIMER_STATE_COMPLETED = 3,
  PVR_TIMER_STATE_ABORTED = 4,
  PVR_TIMER_STATE_CANCELLED = 5,
  PVR_TIMER_STATE_CONFLICT_OK = 6,
  PVR_TIMER_STATE_CONFLICT_NOK = 7,
  PVR_TIMER_STATE_ERROR = 8,
  PVR_TIMER_STATE_DISABLED = 9
} PVR_TIMER_STATE;

typedef enum PVR_WEEKDAY
{
  PVR_WEEKDAY_NONE = 0,
  PVR_WEEKDAY_MONDAY = 1 << 0,
  PVR_WEEKDAY_TUESDAY = 1 << 1,
  PVR_WEEKDAY_WEDNESDAY = 1 << 2,
  PVR_WEEKDAY_THURSDAY = 1 << 3,
  PVR_WEEKDAY_FRIDAY = 1 << 4,
  PVR_WEEKDAY_SATURDAY = 1 << 5,
  PVR_WEEKDAY_SUNDAY = 1 << 6,
  PVR_WEEKDAY_ALLDAYS = 0x7F
} PVR_WEEKDAY;

/* Timer type attribute bits. */
#define PVR_TIMER_TYPE_ATTRIBUTE_NONE 0ULL
#define PVR_TIMER_TYPE_IS_MANUAL (1ULL << 0)
#define PVR_TIMER_TYPE_IS_REPEATING (1ULL << 1)
#define PVR_TIMER_TYPE_IS_READONLY (1ULL << 2)
#define PVR_TIMER_TYPE_FORBIDS_NEW_INSTANCES (1ULL << 3)
#define PVR_TIMER_TYPE_SUPPORTS_ENABLE_DISABLE (1ULL << 4)
#define PVR_TIMER_TYPE_SUPPORTS_CHANNELS (1ULL << 5)
#define PVR_TIMER_TYPE_SUPPORTS_START_TIME (1ULL << 6)
#define PVR_TIMER_TYPE_SUPPORTS_TITLE_EPG_MATCH (1ULL << 7)
#define PVR_TIMER_TYPE_SUPPORTS_FULLTEXT_EPG_MATCH (1ULL << 8)
#define PVR_TIMER_TYPE_SUPPORTS_FIRST_DAY (1ULL << 9)
#define PVR_TIMER_TYPE_SUPPORTS_WEEKDAYS (1ULL << 10)
#define PVR_TIMER_TYPE_SUPPORTS_RECORD_ONLY_NEW_EPISODES (1ULL << 11)
#define PVR_TIMER_TYPE_SUPPORTS_START_END_MARGIN (1ULL << 12)
#define PVR_TIMER_TYPE_SUPPORTS_PRIORITY (1ULL << 13)
#define PVR_TIMER_TYPE_SUPPORTS_LIFETIME (1ULL << 14)
#define PVR_TIMER_TYPE_SUPPORTS_RECORDING_FOLDERS (1ULL << 15)
#define PVR_TIMER_TYPE_SUPPORTS_RECORDING_GROUP (1ULL << 16)
#define PVR_TIMER_TYPE_SUPPORTS_END_TIME (1ULL << 17)
#define PVR_TIMER_TYPE_SUPPORTS_START_ANYTIME (1ULL << 18)
#define PVR_TIMER_TYPE_SUPPORTS_END_ANYTIME (1ULL << 19)
#define PVR_TIMER_TYPE_SUPPORTS_MAX_RECORDINGS (1ULL << 20)
#define PVR_TIMER_TYPE_REQUIRES_EPG_TAG_ON_CREATE (1ULL << 21)
#define PVR_TIMER_TYPE_FORBIDS_EPG_TAG_ON_CREATE (1ULL << 22)
#define PVR_TIMER_TYPE_REQUIRES_EPG_SERIES_ON_CREATE (1ULL << 23)
#define PVR_TIMER_TYPE_SUPPORTS_ANY_CHANNEL (1ULL << 24)
#define PVR_TIMER_TYPE_REQUIRES_EPG_SERIESLINK_ON_CREATE (1ULL << 25)
#define PVR_TIMER_TYPE_SUPPORTS_READONLY_DELETE (1ULL << 26)
#define PVR_TIMER_TYPE_IS_REMINDER (1ULL << 27)
#define PVR_TIMER_TYPE_SUPPORTS_START_MARGIN (1ULL << 28)
#define PVR_TIMER_TYPE_SUPPORTS_END_MARGIN (1ULL << 29)

typedef enum PVR_RECORDING_CHANNEL_TYPE
{
  PVR_RECORDING_CHANNEL_TYPE_UNKNOWN = 0,
  PVR_RECORDING_CHANNEL_TYPE_TV = 1,
  PVR_RECORDING_CHANNEL_TYPE_RADIO = 2
} PVR_RECORDING_CHANNEL_TYPE;

typedef enum PVR_EDL_TYPE
{
  PVR_EDL_TYPE_CUT = 0,
  PVR_EDL_TYPE_MUTE = 1,
  PVR_EDL_TYPE_SCENE = 2,
  PVR_EDL_TYPE_COMBREAK = 3
} PVR_EDL_TYPE;

typedef struct PVR_ADDON_CAPABILITIES
{
  bool bSupportsEPG;
  bool bSupportsEPGEdl;
  bool bSupportsTV;
  bool bSupportsRadio;
  bool bSupportsRecordings;
  bool bSupportsRecordingsUndelete;
  bool bSupportsTimers;
  bool bSupportsProviders;
  bool bSupportsChannelGroups;
  bool bSupportsChannelScan;
  bool bSupportsChannelSettings;
  bool bHandlesInputStream;
  bool bHandlesDemuxing;
  bool bSupportsRecordingPlayCount;
  bool bSupportsLastPlayedPosition;
  bool bSupportsRecordingEdl;
  bool bSupportsRecordingsRename;
  bool bSupportsRecordingsLifetimeChange;
  bool bSupportsDescrambleInfo;
  bool bSupportsAsyncEPGTransfer;
  bool bSupportsRecordingSize;
  bool bSupportsRecordingsDelete;
  bool bSupportsMultipleRecordedStreams;
  unsigned int iRecordingsLifetimesSize;
} PVR_ADDON_CAPABILITIES;

typedef struct PVR_CHANNEL
{
  unsigned int iUniqueId;
  bool bIsRadio;
  unsigned int iChannelNumber;
  unsigned int iSubChannelNumber;
  const char* strChannelName;
  const char* strMimeType;
  unsigned int iEncryptionSystem;
  const char* strIconPath;
  bool bIsHidden;
  bool bHasArchive;
  int iOrder;
  int iClientProviderUid;
} PVR_CHANNEL;

typedef struct PVR_CHANNEL_GROUP
{
  const char* strGroupName;
  bool bIsRadio;
  unsigned int iPosition;
} PVR_CHANNEL_GROUP;

typedef struct PVR_CHANNEL_GROUP_MEMBER
{
  const char* strGroupName;
  unsigned int iChannelUniqueId;
  unsigned int iChannelNumber;
  unsigned int iSubChannelNumber;
  int iOrder;
} PVR_CHANNEL_GROUP_MEMBER;

typedef struct EPG_TAG
{
  unsigned int iUniqueBroadcastId;
  unsigned int iUniqueChannelId;
  const char* strTitle;
  time_t startTime;
  time_t endTime;
  const char* strPlotOutline;
  const char* strPlot;
  const char* strOriginalTitle;
  const char* strCast;
  const char* strDirector;
  const char* strWriter;
  int iYear;
  const char* strIMDBNumber;
  const char* strIconPath;
  int iGenreType;
  int iGenreSubType;
  const char* strGenreDescription;
  const char* strFirstAired;
  int iParentalRating;
  int iStarRating;
  int iSeriesNumber;
  int iEpisodeNumber;
  int iEpisodePartNumber;
  const char* strEpisodeName;
  unsigned int iFlags;
  const char* strSeriesLink;
  const char* strParentalRatingCode;
  const char* strTitleExtraInfo;
} EPG_TAG;

typedef struct PVR_RECORDING
{
  const char* strRecordingId;
  const char* strTitle;
  const char* strEpisodeName;
  int iSeriesNumber;
  int iEpisodeNumber;
  int iYear;
  const char* strDirectory;
  const char* strPlotOutline;
  const char* strPlot;
  const char* strGenreDescription;
  const char* strChannelName;
  const char* strIconPath;
  const char* strThumbnailPath;
  const char* strFanartPath;
  time_t recordingTime;
  int iDuration;
  int iPriority;
  int iLifetime;
  int iGenreType;
  int iGenreSubType;
  int iPlayCount;
  int iLastPlayedPosition;
  bool bIsDeleted;
  unsigned int iEpgEventId;
  int iChannelUid;
  int channelType;
  const char* strFirstAired;
  unsigned int iFlags;
  int64_t sizeInBytes;
  int iClientProviderUid;
  const char* strProviderName;
  const char* strParentalRatingCode;
  const char* strTitleExtraInfo;
} PVR_RECORDING;

typedef struct PVR_TIMER
{
  unsigned int iClientIndex;
  unsigned int iParentClientIndex;
  int iClientChannelUid;
  time_t startTime;
  time_t endTime;
  bool bStartAnyTime;
  bool bEndAnyTime;
  int state;
  unsigned int iTimerType;
  const char* strTitle;
  const char* strEpgSearchString;
  bool bFullTextEpgSearch;
  const char* strDirectory;
  const char* strSummary;
  int iPriority;
  int iLifetime;
  int iMaxRecordings;
  unsigned int iRecordingGroup;
  time_t firstDay;
  unsigned int iWeekdays;
  unsigned int iPreventDuplicateEpisodes;
  unsigned int iEpgUid;
  unsigned int iMarginStart;
  unsigned int iMarginEnd;
  int iGenreType;
  int iGenreSubType;
  const char* strSeriesLink;
} PVR_TIMER;

typedef struct PVR_ATTRIBUTE_INT_VALUE
{
  int iValue;
  const char* strDescription;
} PVR_ATTRIBUTE_INT_VALUE;

typedef struct PVR_TIMER_TYPE
{
  unsigned int iId;
  uint64_t iAttributes;
  const char* strDescription;
  const PVR_ATTRIBUTE_INT_VALUE* priorities;
  unsigned int iPrioritiesSize;
  int iPrioritiesDefault;
  const PVR_ATTRIBUTE_INT_VALUE* lifetimes;
  unsigned int iLifetimesSize;
  int iLifetimesDefault;
  const PVR_ATTRIBUTE_INT_VALUE* preventDuplicateEpisodes;
  unsigned int iPreventDuplicateEpisodesSize;
  int iPreventDuplicateEpisodesDefault;
  const PVR_ATTRIBUTE_INT_VALUE* recordingGroup;
  unsigned int iRecordingGroupSize;
  int iRecordingGroupDefault;
  const PVR_ATTRIBUTE_INT_VALUE* maxRecordings;
  unsigned int iMaxRecordingsSize;
  int iMaxRecordingsDefault;
} PVR_TIMER_TYPE;

typedef struct PVR_NAMED_VALUE
{
  const char* strName;
  const char* strValue;
} PVR_NAMED_VALUE;

typedef struct PVR_EDL_ENTRY
{
  int64_t start; /* milliseconds */
  int64_t end;   /* milliseconds */
  int type;
} PVR_EDL_ENTRY;

typedef struct PVR_SIGNAL_STATUS
{
  const char* strAdapterName;
  const char* strAdapterStatus;
  const char* strServiceName;
  const char* strProviderName;
  const char* strMuxName;
  int iSNR;
  int iSignal;
  long iBER;
  long iUNC;
} PVR_SIGNAL_STATUS;

typedef struct PVR_DESCRAMBLE_INFO
{
  int iPid;
  int iCaid;
  int iProvid;
  int iEcmTime;
  int iHops;
  const char* strCardSystem;
  const char* strReader;
  const char* strFrom;
  const char* strProtocol;
} PVR_DESCRAMBLE_INFO;

typedef struct PVR_MENUHOOK
{
  unsigned int iHookId;
  unsigned int iLocalizedStringId;
  int category;
} PVR_MENUHOOK;

typedef struct PVR_STREAM_TIMES
{
  time_t startTime;
  int64_t ptsStart;
  int64_t ptsBegin;
  int64_t ptsEnd;
} PVR_STREAM_TIMES;

typedef struct AddonProperties_PVR
{
  const char* strUserPath;
  const char* strClientPath;
  int iEpgMaxPastDays;
  int iEpgMaxFutureDays;
} AddonProperties_PVR;

/* Host side of a PVR instance. */
typedef struct AddonToKodiFuncTable_PVR
{
  KODI_HANDLE kodiInstance;

  void (*TransferChannelEntry)(KODI_HANDLE kodiInstance, PVR_HANDLE handle, const PVR_CHANNEL* entry);
  void (*TransferChannelGroup)(KODI_HANDLE kodiInstance,
                               PVR_HANDLE handle,
                               const PVR_CHANNEL_GROUP* entry);
  void (*TransferChannelGroupMember)(KODI_HANDLE kodiInstance,
                                     PVR_HANDLE handle,
                                     const PVR_CHANNEL_GROUP_MEMBER* entry);
  void (*TransferEpgEntry)(KODI_HANDLE kodiInstance, PVR_HANDLE handle, const EPG_TAG* entry);
  void (*TransferRecordingEntry)(KODI_HANDLE kodiInstance,
                                 PVR_HANDLE handle,
                                 const PVR_RECORDING* entry);
  void (*TransferTimerEntry)(KODI_HANDLE kodiInstance, PVR_HANDLE handle, const PVR_TIMER* entry);
  void (*TransferTimerType)(KODI_HANDLE kodiInstance, PVR_HANDLE handle, const PVR_TIMER_TYPE* entry);
  void (*TransferStreamProperty)(KODI_HANDLE kodiInstance,
                                 PVR_HANDLE handle,
                                 const PVR_NAMED_VALUE* entry);
  void (*TransferEdlEntry)(KODI_HANDLE kodiInstance, PVR_HANDLE handle, const PVR_EDL_ENTRY* entry);

  void (*TriggerChannelUpdate)(KODI_HANDLE kodiInstance);
  void (*TriggerChannelGroupsUpdate)(KODI_HANDLE kodiInstance);
  void (*TriggerEpgUpdate)(KODI_HANDLE kodiInstance, unsigned int channelUid);
  void (*TriggerRecordingUpdate)(KODI_HANDLE kodiInstance);
  void (*TriggerTimerUpdate)(KODI_HANDLE kodiInstance);
  void (*ConnectionStateChange)(KODI_HANDLE kodiInstance,
                                const char* connectionString,
                                int newState,
                                const char* message);
  void (*RecordingNotification)(KODI_HANDLE kodiInstance,
                                const char* recordingName,
                                const char* fileName,
                                bool on);
} AddonToKodiFuncTable_PVR;

struct AddonInstance_PVR;
typedef const struct AddonInstance_PVR* PVR_INST;

/* Add-on side of a PVR instance: one function per PVR callback. */
typedef struct KodiToAddonFuncTable_PVR
{
  KODI_ADDON_INSTANCE_HDL addonInstance;

  PVR_ERROR (*GetCapabilities)(PVR_INST inst, PVR_ADDON_CAPABILITIES* capabilities);
  PVR_ERROR (*GetBackendName)(PVR_INST inst, char* str, int memSize);
  PVR_ERROR (*GetBackendVersion)(PVR_INST inst, char* str, int memSize);
  PVR_ERROR (*GetBackendHostname)(PVR_INST inst, char* str, int memSize);
  PVR_ERROR (*GetConnectionString)(PVR_INST inst, char* str, int memSize);
  PVR_ERROR (*GetDriveSpace)(PVR_INST inst, uint64_t* total, uint64_t* used);
  PVR_ERROR (*CallSettingsMenuHook)(PVR_INST inst, const PVR_MENUHOOK* menuhook);

  PVR_ERROR (*GetChannelsAmount)(PVR_INST inst, int* amount);
  PVR_ERROR (*GetChannels)(PVR_INST inst, PVR_HANDLE handle, bool radio);
  PVR_ERROR (*GetChannelStreamProperties)(PVR_INST inst,
                                          const PVR_CHANNEL* channel,
                                          int source,
                                          PVR_HANDLE handle);
  PVR_ERROR (*GetSignalStatus)(PVR_INST inst, int channelUid, PVR_SIGNAL_STATUS* signal);
  void (*FreeSignalStatus)(PVR_INST inst, PVR_SIGNAL_STATUS* signal);
  PVR_ERROR (*GetDescrambleInfo)(PVR_INST inst, int channelUid, PVR_DESCRAMBLE_INFO* info);
  PVR_ERROR (*GetProvidersAmount)(PVR_INST inst, int* amount);
  PVR_ERROR (*GetProviders)(PVR_INST inst, PVR_HANDLE handle);
  PVR_ERROR (*GetChannelGroupsAmount)(PVR_INST inst, int* amount);
  PVR_ERROR (*GetChannelGroups)(PVR_INST inst, PVR_HANDLE handle, bool radio);
  PVR_ERROR (*GetChannelGroupMembers)(PVR_INST inst,
                                      PVR_HANDLE handle,
                                      const PVR_CHANNEL_GROUP* group);
  PVR_ERROR (*DeleteChannel)(PVR_INST inst, const PVR_CHANNEL* channel);
  PVR_ERROR (*RenameChannel)(PVR_INST inst, const PVR_CHANNEL* channel);
  PVR_ERROR (*OpenDialogChannelSettings)(PVR_INST inst, const PVR_CHANNEL* channel);
  PVR_ERROR (*OpenDialogChannelAdd)(PVR_INST inst, const PVR_CHANNEL* channel);
  PVR_ERROR (*OpenDialogChannelScan)(PVR_INST inst);
  PVR_ERROR (*CallChannelMenuHook)(PVR_INST inst,
                                   const PVR_MENUHOOK* menuhook,
                                   const PVR_CHANNEL* channel);

  PVR_ERROR (*GetEPGForChannel)(
      PVR_INST inst, PVR_HANDLE handle, int channelUid, time_t start, time_t end);
  PVR_ERROR (*IsEPGTagRecordable)(PVR_INST inst, const EPG_TAG* tag, bool* isRecordable);
  PVR_ERROR (*IsEPGTagPlayable)(PVR_INST inst, const EPG_TAG* tag, bool* isPlayable);
  PVR_ERROR (*GetEPGTagEdl)(PVR_INST inst, const EPG_TAG* tag, PVR_HANDLE handle);
  PVR_ERROR (*GetEPGTagStreamProperties)(PVR_INST inst, const EPG_TAG* tag, PVR_HANDLE handle);
  PVR_ERROR (*SetEPGMaxPastDays)(PVR_INST inst, int pastDays);
  PVR_ERROR (*SetEPGMaxFutureDays)(PVR_INST inst, int futureDays);
  PVR_ERROR (*CallEPGMenuHook)(PVR_INST inst, const PVR_MENUHOOK* menuhook, const EPG_TAG* tag);

  PVR_ERROR (*GetRecordingsAmount)(PVR_INST inst, bool deleted, int* amount);
  PVR_ERROR (*GetRecordings)(PVR_INST inst, PVR_HANDLE handle, bool deleted);
  PVR_ERROR (*DeleteRecording)(PVR_INST inst, const PVR_RECORDING* recording);
  PVR_ERROR (*UndeleteRecording)(PVR_INST inst, const PVR_RECORDING* recording);
  PVR_ERROR (*DeleteAllRecordingsFromTrash)(PVR_INST inst);
  PVR_ERROR (*RenameRecording)(PVR_INST inst, const PVR_RECORDING* recording);
  PVR_ERROR (*SetRecordingLifetime)(PVR_INST inst, const PVR_RECORDING* recording);
  PVR_ERROR (*SetRecordingPlayCount)(PVR_INST inst, const PVR_RECORDING* recording, int count);
  PVR_ERROR (*SetRecordingLastPlayedPosition)(PVR_INST inst,
                                              const PVR_RECORDING* recording,
                                              int lastPlayedPosition);
  PVR_ERROR (*GetRecordingLastPlayedPosition)(PVR_INST inst,
                                              const PVR_RECORDING* recording,
                                              int* position);
  PVR_ERROR (*GetRecordingEdl)(PVR_INST inst, const PVR_RECORDING* recording, PVR_HANDLE handle);
  PVR_ERROR (*GetRecordingSize)(PVR_INST inst, const PVR_RECORDING* recording, int64_t* size);
  PVR_ERROR (*GetRecordingStreamProperties)(PVR_INST inst,
                                            const PVR_RECORDING* recording,
                                            PVR_HANDLE handle);
  PVR_ERROR (*CallRecordingMenuHook)(PVR_INST inst,
                                     const PVR_MENUHOOK* menuhook,
                                     const PVR_RECORDING* recording);

  PVR_ERROR (*GetTimerTypes)(PVR_INST inst, PVR_HANDLE handle);
  PVR_ERROR (*GetTimersAmount)(PVR_INST inst, int* amount);
  PVR_ERROR (*GetTimers)(PVR_INST inst, PVR_HANDLE handle);
  PVR_ERROR (*AddTimer)(PVR_INST inst, const PVR_TIMER* timer);
  PVR_ERROR (*DeleteTimer)(PVR_INST inst, const PVR_TIMER* timer, bool forceDelete);
  PVR_ERROR (*UpdateTimer)(PVR_INST inst, const PVR_TIMER* timer);
  PVR_ERROR (*CallTimerMenuHook)(PVR_INST inst,
                                 const PVR_MENUHOOK* menuhook,
                                 const PVR_TIMER* timer);

  PVR_ERROR (*OnSystemSleep)(PVR_INST inst);
  PVR_ERROR (*OnSystemWake)(PVR_INST inst);
  PVR_ERROR (*OnPowerSavingActivated)(PVR_INST inst);
  PVR_ERROR (*OnPowerSavingDeactivated)(PVR_INST inst);

  bool (*OpenLiveStream)(PVR_INST inst, const PVR_CHANNEL* channel);
  void (*CloseLiveStream)(PVR_INST inst);
  int (*ReadLiveStream)(PVR_INST inst, unsigned char* buffer, unsigned int size);
  int64_t (*SeekLiveStream)(PVR_INST inst, int64_t position, int whence);
  int64_t (*LengthLiveStream)(PVR_INST inst);
  PVR_ERROR (*GetStreamReadChunkSize)(PVR_INST inst, int* chunksize);
  bool (*CanPauseStream)(PVR_INST inst);
  void (*PauseStream)(PVR_INST inst, bool paused);
  bool (*CanSeekStream)(PVR_INST inst);
  bool (*SeekTime)(PVR_INST inst, double time, bool backwards, double* startpts);
  void (*SetSpeed)(PVR_INST inst, int speed);
  void (*FillBuffer)(PVR_INST inst, bool mode);
  bool (*IsRealTimeStream)(PVR_INST inst);
  PVR_ERROR (*GetStreamTimes)(PVR_INST inst, PVR_STREAM_TIMES* times);
  void (*DemuxReset)(PVR_INST inst);
  void (*DemuxAbort)(PVR_INST inst);
  void (*DemuxFlush)(PVR_INST inst);
  void* (*DemuxRead)(PVR_INST inst);

  bool (*OpenRecordedStream)(PVR_INST inst, const PVR_RECORDING* recording, int64_t* streamId);
  void (*CloseRecordedStream)(PVR_INST inst, int64_t streamId);
  int (*ReadRecordedStream)(PVR_INST inst,
                            int64_t streamId,
                            unsigned char* buffer,
                            unsigned int size);
  int64_t (*SeekRecordedStream)(PVR_INST inst, int64_t streamId, int64_t position, int whence);
  int64_t (*LengthRecordedStream)(PVR_INST inst, int64_t streamId);
} KodiToAddonFuncTable_PVR;

typedef struct AddonInstance_PVR
{
  AddonProperties_PVR* props;
  AddonToKodiFuncTable_PVR* toKodi;
  KodiToAddonFuncTable_PVR* toAddon;
} AddonInstance_PVR;

#ifdef __cplusplus
}
#endif

#endif
