/*
 * Converts between the add-on API's C records and host-owned C++ structs. Each FromC copies the
 * fields the host struct keeps, turning C strings into std::string through S so that the host copy
 * owns its text and does not depend on the add-on's buffers. Each ToC goes the other way: it
 * builds a zeroed C struct whose string fields point into the host struct's own std::string
 * members. TimerType::FromC also copies the add-on's value arrays into vectors through Values. The
 * file ends with name lookups for PVR error codes and connection states, and
 * ConnectionStateFromName parses the state names back.
 */
#include "PvrRecords.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zelto::host
{

namespace
{
// Turns a null pointer into an empty string, because constructing std::string from a null char
// pointer is undefined behavior. Every FromC routes its C strings through this.
std::string S(const char* text)
{
  return text ? text : "";
}

// Copies `size` (value, description) pairs from a C array. The loop tests `values` on every pass,
// so a null array gives an empty vector whatever `size` says: values=nullptr with size=3 gives {}.
std::vector<TimerTypeValue> Values(const PVR_ATTRIBUTE_INT_VALUE* values, unsigned int size)
{
  std::vector<TimerTypeValue> result;
  for (unsigned int i = 0; values && i < size; ++i)
    result.push_back({values[i].iValue, S(values[i].strDescription)});
  return result;
}
} // namespace

// A plain field-by-field copy of the capability flags and the lifetimes count, with no checks. A
// flag that is false on the C side stays false here.
Capabilities Capabilities::FromC(const PVR_ADDON_CAPABILITIES& c)
{
  Capabilities r;
  r.supportsEPG = c.bSupportsEPG;
  r.supportsEPGEdl = c.bSupportsEPGEdl;
  r.supportsTV = c.bSupportsTV;
  r.supportsRadio = c.bSupportsRadio;
  r.supportsRecordings = c.bSupportsRecordings;
  r.supportsRecordingsUndelete = c.bSupportsRecordingsUndelete;
  r.supportsTimers = c.bSupportsTimers;
  r.supportsProviders = c.bSupportsProviders;
  r.supportsChannelGroups = c.bSupportsChannelGroups;
  r.supportsChannelScan = c.bSupportsChannelScan;
  r.supportsChannelSettings = c.bSupportsChannelSettings;
  r.handlesInputStream = c.bHandlesInputStream;
  r.handlesDemuxing = c.bHandlesDemuxing;
  r.supportsRecordingPlayCount = c.bSupportsRecordingPlayCount;
  r.supportsLastPlayedPosition = c.bSupportsLastPlayedPosition;
  r.supportsRecordingEdl = c.bSupportsRecordingEdl;
  r.supportsRecordingsRename = c.bSupportsRecordingsRename;
  r.supportsRecordingsLifetimeChange = c.bSupportsRecordingsLifetimeChange;
  r.supportsDescrambleInfo = c.bSupportsDescrambleInfo;
  r.supportsAsyncEPGTransfer = c.bSupportsAsyncEPGTransfer;
  r.supportsRecordingSize = c.bSupportsRecordingSize;
  r.supportsRecordingsDelete = c.bSupportsRecordingsDelete;
  r.supportsMultipleRecordedStreams = c.bSupportsMultipleRecordedStreams;
  // Only the count is copied. The lifetime values themselves are not kept in Capabilities.
  r.recordingsLifetimesSize = c.iRecordingsLifetimesSize;
  return r;
}

// Builds 23 pairs, one for each bool member. recordingsLifetimesSize is left out because it is a
// count, not a flag, so a caller looping over Flags() never sees it.
std::vector<std::pair<std::string, bool>> Capabilities::Flags() const
{
  return {
      {"supportsEPG", supportsEPG},
      {"supportsEPGEdl", supportsEPGEdl},
      {"supportsTV", supportsTV},
      {"supportsRadio", supportsRadio},
      {"supportsRecordings", supportsRecordings},
      {"supportsRecordingsUndelete", supportsRecordingsUndelete},
      {"supportsTimers", supportsTimers},
      {"supportsProviders", supportsProviders},
      {"supportsChannelGroups", supportsChannelGroups},
      {"supportsChannelScan", supportsChannelScan},
      {"supportsChannelSettings", supportsChannelSettings},
      {"handlesInputStream", handlesInputStream},
      {"handlesDemuxing", handlesDemuxing},
      {"supportsRecordingPlayCount", supportsRecordingPlayCount},
      {"supportsLastPlayedPosition", supportsLastPlayedPosition},
      {"supportsRecordingEdl", supportsRecordingEdl},
      {"supportsRecordingsRename", supportsRecordingsRename},
      {"supportsRecordingsLifetimeChange", supportsRecordingsLifetimeChange},
      {"supportsDescrambleInfo", supportsDescrambleInfo},
      {"supportsAsyncEPGTransfer", supportsAsyncEPGTransfer},
      {"supportsRecordingSize", supportsRecordingSize},
      {"supportsRecordingsDelete", supportsRecordingsDelete},
      {"supportsMultipleRecordedStreams", supportsMultipleRecordedStreams},
  };
}

// Copies every member of Channel from the C record. The three strings go through S, so null names,
// mime types or icon paths become "".
Channel Channel::FromC(const PVR_CHANNEL& c)
{
  Channel r;
  r.uniqueId = c.iUniqueId;
  r.isRadio = c.bIsRadio;
  r.channelNumber = c.iChannelNumber;
  r.subChannelNumber = c.iSubChannelNumber;
  r.channelName = S(c.strChannelName);
  r.mimeType = S(c.strMimeType);
  r.encryptionSystem = c.iEncryptionSystem;
  r.iconPath = S(c.strIconPath);
  r.isHidden = c.bIsHidden;
  r.hasArchive = c.bHasArchive;
  r.order = c.iOrder;
  r.clientProviderUid = c.iClientProviderUid;
  return r;
}

// The result borrows its strings: strChannelName, strMimeType and strIconPath are this object's
// c_str() buffers. It stays valid only while this Channel lives and its strings are not modified,
// so hand it to the add-on before the Channel goes away or changes.
PVR_CHANNEL Channel::ToC() const
{
  // Value-initialized so that any C field this struct does not carry is zero rather than
  // indeterminate.
  PVR_CHANNEL c{};
  c.iUniqueId = uniqueId;
  c.bIsRadio = isRadio;
  c.iChannelNumber = channelNumber;
  c.iSubChannelNumber = subChannelNumber;
  c.strChannelName = channelName.c_str();
  c.strMimeType = mimeType.c_str();
  c.iEncryptionSystem = encryptionSystem;
  c.strIconPath = iconPath.c_str();
  c.bIsHidden = isHidden;
  c.bHasArchive = hasArchive;
  c.iOrder = order;
  c.iClientProviderUid = clientProviderUid;
  return c;
}

// Brace initialization follows the member order in the header (groupName, isRadio, position).
// Reordering those members would silently mix up the values.
ChannelGroup ChannelGroup::FromC(const PVR_CHANNEL_GROUP& c)
{
  return {S(c.strGroupName), c.bIsRadio, c.iPosition};
}

// Same borrowing rule as Channel::ToC: strGroupName points into groupName and is valid only as
// long as this object is unchanged.
PVR_CHANNEL_GROUP ChannelGroup::ToC() const
{
  PVR_CHANNEL_GROUP c{};
  c.strGroupName = groupName.c_str();
  c.bIsRadio = isRadio;
  c.iPosition = position;
  return c;
}

// There is no ToC for members. This record only travels from the add-on to the host.
ChannelGroupMember ChannelGroupMember::FromC(const PVR_CHANNEL_GROUP_MEMBER& c)
{
  return {S(c.strGroupName), c.iChannelUniqueId, c.iChannelNumber, c.iSubChannelNumber, c.iOrder};
}

// Copies every EPG field. Each string goes through S, so an add-on that leaves optional texts null
// yields empty strings.
EpgTag EpgTag::FromC(const EPG_TAG& c)
{
  EpgTag r;
  r.uniqueBroadcastId = c.iUniqueBroadcastId;
  r.uniqueChannelId = c.iUniqueChannelId;
  r.title = S(c.strTitle);
  r.startTime = c.startTime;
  r.endTime = c.endTime;
  r.plotOutline = S(c.strPlotOutline);
  r.plot = S(c.strPlot);
  r.originalTitle = S(c.strOriginalTitle);
  r.cast = S(c.strCast);
  r.director = S(c.strDirector);
  r.writer = S(c.strWriter);
  r.year = c.iYear;
  r.imdbNumber = S(c.strIMDBNumber);
  r.iconPath = S(c.strIconPath);
  r.genreType = c.iGenreType;
  r.genreSubType = c.iGenreSubType;
  r.genreDescription = S(c.strGenreDescription);
  r.firstAired = S(c.strFirstAired);
  r.parentalRating = c.iParentalRating;
  r.starRating = c.iStarRating;
  r.seriesNumber = c.iSeriesNumber;
  r.episodeNumber = c.iEpisodeNumber;
  r.episodePartNumber = c.iEpisodePartNumber;
  r.episodeName = S(c.strEpisodeName);
  r.flags = c.iFlags;
  r.seriesLink = S(c.strSeriesLink);
  r.parentalRatingCode = S(c.strParentalRatingCode);
  r.titleExtraInfo = S(c.strTitleExtraInfo);
  return r;
}

// Zero-initialized, then filled. Every string field points into this EpgTag's members, so the
// returned EPG_TAG must not outlive this object or any change to its strings.
EPG_TAG EpgTag::ToC() const
{
  EPG_TAG c{};
  c.iUniqueBroadcastId = uniqueBroadcastId;
  c.iUniqueChannelId = uniqueChannelId;
  c.strTitle = title.c_str();
  c.startTime = startTime;
  c.endTime = endTime;
  c.strPlotOutline = plotOutline.c_str();
  c.strPlot = plot.c_str();
  c.strOriginalTitle = originalTitle.c_str();
  c.strCast = cast.c_str();
  c.strDirector = director.c_str();
  c.strWriter = writer.c_str();
  c.iYear = year;
  c.strIMDBNumber = imdbNumber.c_str();
  c.strIconPath = iconPath.c_str();
  c.iGenreType = genreType;
  c.iGenreSubType = genreSubType;
  c.strGenreDescription = genreDescription.c_str();
  c.strFirstAired = firstAired.c_str();
  c.iParentalRating = parentalRating;
  c.iStarRating = starRating;
  c.iSeriesNumber = seriesNumber;
  c.iEpisodeNumber = episodeNumber;
  c.iEpisodePartNumber = episodePartNumber;
  c.strEpisodeName = episodeName.c_str();
  c.iFlags = flags;
  c.strSeriesLink = seriesLink.c_str();
  c.strParentalRatingCode = parentalRatingCode.c_str();
  c.strTitleExtraInfo = titleExtraInfo.c_str();
  return c;
}

// Copies the recording record. Strings go through S; numeric fields, including sizeInBytes and
// channelType, are copied without range checks.
Recording Recording::FromC(const PVR_RECORDING& c)
{
  Recording r;
  r.recordingId = S(c.strRecordingId);
  r.title = S(c.strTitle);
  r.episodeName = S(c.strEpisodeName);
  r.seriesNumber = c.iSeriesNumber;
  r.episodeNumber = c.iEpisodeNumber;
  r.year = c.iYear;
  r.directory = S(c.strDirectory);
  r.plotOutline = S(c.strPlotOutline);
  r.plot = S(c.strPlot);
  r.genreDescription = S(c.strGenreDescription);
  r.channelName = S(c.strChannelName);
  r.iconPath = S(c.strIconPath);
  r.thumbnailPath = S(c.strThumbnailPath);
  r.fanartPath = S(c.strFanartPath);
  r.recordingTime = c.recordingTime;
  r.duration = c.iDuration;
  r.priority = c.iPriority;
  r.lifetime = c.iLifetime;
  r.genreType = c.iGenreType;
  r.genreSubType = c.iGenreSubType;
  r.playCount = c.iPlayCount;
  r.lastPlayedPosition = c.iLastPlayedPosition;
  r.isDeleted = c.bIsDeleted;
  r.epgEventId = c.iEpgEventId;
  r.channelUid = c.iChannelUid;
  r.channelType = c.channelType;
  r.firstAired = S(c.strFirstAired);
  r.flags = c.iFlags;
  r.sizeInBytes = c.sizeInBytes;
  r.clientProviderUid = c.iClientProviderUid;
  r.providerName = S(c.strProviderName);
  r.parentalRatingCode = S(c.strParentalRatingCode);
  r.titleExtraInfo = S(c.strTitleExtraInfo);
  return r;
}

// The returned PVR_RECORDING borrows all its char pointers from this Recording, including
// strRecordingId, which the add-on uses to identify the recording.
PVR_RECORDING Recording::ToC() const
{
  PVR_RECORDING c{};
  c.strRecordingId = recordingId.c_str();
  c.strTitle = title.c_str();
  c.strEpisodeName = episodeName.c_str();
  c.iSeriesNumber = seriesNumber;
  c.iEpisodeNumber = episodeNumber;
  c.iYear = year;
  c.strDirectory = directory.c_str();
  c.strPlotOutline = plotOutline.c_str();
  c.strPlot = plot.c_str();
  c.strGenreDescription = genreDescription.c_str();
  c.strChannelName = channelName.c_str();
  c.strIconPath = iconPath.c_str();
  c.strThumbnailPath = thumbnailPath.c_str();
  c.strFanartPath = fanartPath.c_str();
  c.recordingTime = recordingTime;
  c.iDuration = duration;
  c.iPriority = priority;
  c.iLifetime = lifetime;
  c.iGenreType = genreType;
  c.iGenreSubType = genreSubType;
  c.iPlayCount = playCount;
  c.iLastPlayedPosition = lastPlayedPosition;
  c.bIsDeleted = isDeleted;
  c.iEpgEventId = epgEventId;
  c.iChannelUid = channelUid;
  c.channelType = channelType;
  c.strFirstAired = firstAired.c_str();
  c.iFlags = flags;
  c.sizeInBytes = sizeInBytes;
  c.iClientProviderUid = clientProviderUid;
  c.strProviderName = providerName.c_str();
  c.strParentalRatingCode = parentalRatingCode.c_str();
  c.strTitleExtraInfo = titleExtraInfo.c_str();
  return c;
}

// Copies the timer record. Times, indexes and the timer type id are taken as given, and string
// fields go through S.
Timer Timer::FromC(const PVR_TIMER& c)
{
  Timer r;
  r.clientIndex = c.iClientIndex;
  r.parentClientIndex = c.iParentClientIndex;
  r.clientChannelUid = c.iClientChannelUid;
  r.startTime = c.startTime;
  r.endTime = c.endTime;
  r.startAnyTime = c.bStartAnyTime;
  r.endAnyTime = c.bEndAnyTime;
  r.state = c.state;
  r.timerType = c.iTimerType;
  r.title = S(c.strTitle);
  r.epgSearchString = S(c.strEpgSearchString);
  r.fullTextEpgSearch = c.bFullTextEpgSearch;
  r.directory = S(c.strDirectory);
  r.summary = S(c.strSummary);
  r.priority = c.iPriority;
  r.lifetime = c.iLifetime;
  r.maxRecordings = c.iMaxRecordings;
  r.recordingGroup = c.iRecordingGroup;
  r.firstDay = c.firstDay;
  r.weekdays = c.iWeekdays;
  r.preventDuplicateEpisodes = c.iPreventDuplicateEpisodes;
  r.epgUid = c.iEpgUid;
  r.marginStart = c.iMarginStart;
  r.marginEnd = c.iMarginEnd;
  r.genreType = c.iGenreType;
  r.genreSubType = c.iGenreSubType;
  r.seriesLink = S(c.strSeriesLink);
  return r;
}

// Builds a zeroed PVR_TIMER. Its title, search string, directory, summary and series link point
// into this Timer, so the Timer must stay alive and unchanged while the C struct is in use.
PVR_TIMER Timer::ToC() const
{
  PVR_TIMER c{};
  c.iClientIndex = clientIndex;
  c.iParentClientIndex = parentClientIndex;
  c.iClientChannelUid = clientChannelUid;
  c.startTime = startTime;
  c.endTime = endTime;
  c.bStartAnyTime = startAnyTime;
  c.bEndAnyTime = endAnyTime;
  c.state = state;
  c.iTimerType = timerType;
  c.strTitle = title.c_str();
  c.strEpgSearchString = epgSearchString.c_str();
  c.bFullTextEpgSearch = fullTextEpgSearch;
  c.strDirectory = directory.c_str();
  c.strSummary = summary.c_str();
  c.iPriority = priority;
  c.iLifetime = lifetime;
  c.iMaxRecordings = maxRecordings;
  c.iRecordingGroup = recordingGroup;
  c.firstDay = firstDay;
  c.iWeekdays = weekdays;
  c.iPreventDuplicateEpisodes = preventDuplicateEpisodes;
  c.iEpgUid = epgUid;
  c.iMarginStart = marginStart;
  c.iMarginEnd = marginEnd;
  c.iGenreType = genreType;
  c.iGenreSubType = genreSubType;
  c.strSeriesLink = seriesLink.c_str();
  return c;
}

// Each of the five choice lists is copied with Values, paired with its own size field. The
// matching default is copied as a plain int and is not checked against the list.
TimerType TimerType::FromC(const PVR_TIMER_TYPE& c)
{
  TimerType r;
  r.id = c.iId;
  r.attributes = c.iAttributes;
  r.description = S(c.strDescription);
  r.priorities = Values(c.priorities, c.iPrioritiesSize);
  r.prioritiesDefault = c.iPrioritiesDefault;
  r.lifetimes = Values(c.lifetimes, c.iLifetimesSize);
  r.lifetimesDefault = c.iLifetimesDefault;
  r.preventDuplicateEpisodes = Values(c.preventDuplicateEpisodes, c.iPreventDuplicateEpisodesSize);
  r.preventDuplicateEpisodesDefault = c.iPreventDuplicateEpisodesDefault;
  // On the C side the array is named recordingGroup (singular) and its size iRecordingGroupSize.
  // Here they become the recordingGroups vector.
  r.recordingGroups = Values(c.recordingGroup, c.iRecordingGroupSize);
  r.recordingGroupsDefault = c.iRecordingGroupDefault;
  r.maxRecordings = Values(c.maxRecordings, c.iMaxRecordingsSize);
  r.maxRecordingsDefault = c.iMaxRecordingsDefault;
  return r;
}

// Any code not listed, for example a value from a newer API, falls back to "UNKNOWN", the same
// text as PVR_ERROR_UNKNOWN, so the two cannot be told apart by name.
const char* PvrErrorName(int error)
{
  switch (error)
  {
  case PVR_ERROR_NO_ERROR:
    return "NO_ERROR";
  case PVR_ERROR_UNKNOWN:
    return "UNKNOWN";
  case PVR_ERROR_NOT_IMPLEMENTED:
    return "NOT_IMPLEMENTED";
  case PVR_ERROR_SERVER_ERROR:
    return "SERVER_ERROR";
  case PVR_ERROR_SERVER_TIMEOUT:
    return "SERVER_TIMEOUT";
  case PVR_ERROR_REJECTED:
    return "REJECTED";
  case PVR_ERROR_ALREADY_PRESENT:
    return "ALREADY_PRESENT";
  case PVR_ERROR_INVALID_PARAMETERS:
    return "INVALID_PARAMETERS";
  case PVR_ERROR_RECORDING_RUNNING:
    return "RECORDING_RUNNING";
  case PVR_ERROR_FAILED:
    return "FAILED";
  default:
    return "UNKNOWN";
  }
}

namespace
{
// Eight names, where index i is the name used for state value i. This is why both lookups below
// bound values to 0..7.
const char* const kStateNames[] = {"UNKNOWN",          "SERVER_UNREACHABLE", "SERVER_MISMATCH",
                                   "VERSION_MISMATCH", "ACCESS_DENIED",      "CONNECTED",
                                   "DISCONNECTED",     "CONNECTING"};
}

const char* ConnectionStateName(int state)
{
  // Out-of-range values get "UNKNOWN", the same text as index 0.
  if (state < 0 || state > 7)
    return "UNKNOWN";
  return kStateNames[state];
}

int ConnectionStateFromName(const std::string& name)
{
  // Upper-cases a copy so that "connected", "Connected" and "CONNECTED" all match the table.
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Names are tried before numbers: "connecting" returns 7.
  for (int i = 0; i <= 7; ++i)
    if (upper == kStateNames[i])
      return i;
  // Falls back to a plain decimal: "5" gives 5 and "9" gives -1. "-1" contains a sign, so all_of
  // fails and it gives -1. The empty check comes first because all_of is true on an empty string.
  if (!upper.empty() && std::all_of(upper.begin(), upper.end(), ::isdigit))
  {
    const int value = std::atoi(upper.c_str());
    return value >= 0 && value <= 7 ? value : -1;
  }
  return -1;
}

} // namespace zelto::host
