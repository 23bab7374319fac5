// Value classes of the PVR records, each convertible from and to its C record. A record
// converted to C points into the object's own strings, so the object must outlive the C view.
#pragma once

#include "../c-api/pvr.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace kodi
{
namespace addon
{

// Holds one channel as owned C++ values. It is built empty with the member defaults or copied from
// a PVR_CHANNEL, edited through the setters, and turned back into a PVR_CHANNEL by ToC. Copying
// the object copies every string, so a C view taken from the original never points into the copy.
class PVRChannel
{
public:
  // Leaves every member at its initialiser below: zero, false or empty, except the client provider
  // uid, which starts at -1.
  PVRChannel() = default;
  // Copies every field out of the C record, so the record and the strings it points to may be
  // released once this returns. A null string pointer becomes an empty string, so the getters
  // never see null; for example, strMimeType == nullptr gives GetMimeType() == "".
  explicit PVRChannel(const PVR_CHANNEL& c)
  {
    // The conversion to unsigned int is modular. If the C field ever holds a negative number such
    // as -1, the stored value is the largest unsigned int, which is 4294967295 where that type is
    // 32 bits wide.
    m_UniqueId = static_cast<unsigned int>(c.iUniqueId);
    // Any nonzero value becomes true and zero becomes false, so a C flag of 2 reads back as true
    // and goes out of ToC as true.
    m_IsRadio = static_cast<bool>(c.bIsRadio);
    m_ChannelNumber = static_cast<unsigned int>(c.iChannelNumber);
    m_SubChannelNumber = static_cast<unsigned int>(c.iSubChannelNumber);
    m_ChannelName = c.strChannelName ? c.strChannelName : "";
    m_MimeType = c.strMimeType ? c.strMimeType : "";
    m_EncryptionSystem = static_cast<unsigned int>(c.iEncryptionSystem);
    m_IconPath = c.strIconPath ? c.strIconPath : "";
    m_IsHidden = static_cast<bool>(c.bIsHidden);
    m_HasArchive = static_cast<bool>(c.bHasArchive);
    m_Order = static_cast<int>(c.iOrder);
    // This overwrites the -1 default, and the body assigns every member the same way. The member
    // initialisers therefore only shape objects made by the default constructor.
    m_ClientProviderUid = static_cast<int>(c.iClientProviderUid);
  }

  void SetUniqueId(unsigned int value) { m_UniqueId = value; }
  unsigned int GetUniqueId() const { return m_UniqueId; }
  void SetIsRadio(bool value) { m_IsRadio = value; }
  bool GetIsRadio() const { return m_IsRadio; }
  void SetChannelNumber(unsigned int value) { m_ChannelNumber = value; }
  unsigned int GetChannelNumber() const { return m_ChannelNumber; }
  void SetSubChannelNumber(unsigned int value) { m_SubChannelNumber = value; }
  unsigned int GetSubChannelNumber() const { return m_SubChannelNumber; }
  // The string is copied in. Replacing it can free the old buffer, so the name pointer in a C view
  // taken earlier may dangle, while pointers to the other string members stay valid. Call ToC
  // again after any change.
  void SetChannelName(const std::string& value) { m_ChannelName = value; }
  // Returns a copy, so editing the result leaves the stored name unchanged.
  std::string GetChannelName() const { return m_ChannelName; }
  void SetMimeType(const std::string& value) { m_MimeType = value; }
  std::string GetMimeType() const { return m_MimeType; }
  void SetEncryptionSystem(unsigned int value) { m_EncryptionSystem = value; }
  unsigned int GetEncryptionSystem() const { return m_EncryptionSystem; }
  void SetIconPath(const std::string& value) { m_IconPath = value; }
  std::string GetIconPath() const { return m_IconPath; }
  void SetIsHidden(bool value) { m_IsHidden = value; }
  bool GetIsHidden() const { return m_IsHidden; }
  void SetHasArchive(bool value) { m_HasArchive = value; }
  bool GetHasArchive() const { return m_HasArchive; }
  void SetOrder(int value) { m_Order = value; }
  int GetOrder() const { return m_Order; }
  void SetClientProviderUid(int value) { m_ClientProviderUid = value; }
  int GetClientProviderUid() const { return m_ClientProviderUid; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_CHANNEL ToC() const
  {
    // The {} value-initialises the struct, which zeroes every field first, including any field the
    // assignments below do not set, so none of them is left indeterminate.
    PVR_CHANNEL c{};
    c.iUniqueId = m_UniqueId;
    c.bIsRadio = m_IsRadio;
    c.iChannelNumber = m_ChannelNumber;
    c.iSubChannelNumber = m_SubChannelNumber;
    // c_str() points into m_ChannelName. An empty name still gives a pointer to an empty string
    // rather than null, so a record built from a null pointer comes back through ToC as "" and not
    // as nullptr.
    c.strChannelName = m_ChannelName.c_str();
    c.strMimeType = m_MimeType.c_str();
    c.iEncryptionSystem = m_EncryptionSystem;
    c.strIconPath = m_IconPath.c_str();
    c.bIsHidden = m_IsHidden;
    c.bHasArchive = m_HasArchive;
    c.iOrder = m_Order;
    c.iClientProviderUid = m_ClientProviderUid;
    // The struct is returned by value, but its string pointers still refer to this object. A view
    // taken from a temporary, as in PVRChannel(rec).ToC(), dangles as soon as that full expression
    // ends.
    return c;
  }

private:
  unsigned int m_UniqueId = 0;
  bool m_IsRadio = false;
  unsigned int m_ChannelNumber = 0;
  unsigned int m_SubChannelNumber = 0;
  std::string m_ChannelName;
  std::string m_MimeType;
  unsigned int m_EncryptionSystem = 0;
  std::string m_IconPath;
  bool m_IsHidden = false;
  bool m_HasArchive = false;
  int m_Order = 0;
  // A default-built channel therefore reports -1 here through ToC, not 0.
  int m_ClientProviderUid = -1;
};

// Holds the name, the radio flag and the position of a channel group, converted to and from
// PVR_CHANNEL_GROUP the same way as the channel record.
class PVRChannelGroup
{
public:
  PVRChannelGroup() = default;
  // Takes a copy of the group name, with null mapped to "", so the C record need not outlive this
  // object.
  explicit PVRChannelGroup(const PVR_CHANNEL_GROUP& c)
  {
    m_GroupName = c.strGroupName ? c.strGroupName : "";
    m_IsRadio = static_cast<bool>(c.bIsRadio);
    // The position is stored as unsigned. A negative C value would wrap to a large number here,
    // for example -1 to the largest unsigned int.
    m_Position = static_cast<unsigned int>(c.iPosition);
  }

  void SetGroupName(const std::string& value) { m_GroupName = value; }
  std::string GetGroupName() const { return m_GroupName; }
  void SetIsRadio(bool value) { m_IsRadio = value; }
  bool GetIsRadio() const { return m_IsRadio; }
  void SetPosition(unsigned int value) { m_Position = value; }
  unsigned int GetPosition() const { return m_Position; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_CHANNEL_GROUP ToC() const
  {
    PVR_CHANNEL_GROUP c{};
    // The only pointer in this view. It stays valid until SetGroupName or destruction touches
    // m_GroupName.
    c.strGroupName = m_GroupName.c_str();
    c.bIsRadio = m_IsRadio;
    c.iPosition = m_Position;
    return c;
  }

private:
  std::string m_GroupName;
  bool m_IsRadio = false;
  // Zero by default, so a default-built group goes out of ToC with position 0, an empty name and
  // not radio.
  unsigned int m_Position = 0;
};

// Links one channel to a group by group name and channel unique id, along with its number,
// sub-number and order. The link is kept by value and converted to and from
// PVR_CHANNEL_GROUP_MEMBER.
class PVRChannelGroupMember
{
public:
  PVRChannelGroupMember() = default;
  // Every member is assigned here, so nothing from the default initialisers survives construction
  // from a C record.
  explicit PVRChannelGroupMember(const PVR_CHANNEL_GROUP_MEMBER& c)
  {
    // The group name is copied. A null pointer gives "", which then goes back out of ToC as a
    // non-null empty string.
    m_GroupName = c.strGroupName ? c.strGroupName : "";
    m_ChannelUniqueId = static_cast<unsigned int>(c.iChannelUniqueId);
    m_ChannelNumber = static_cast<unsigned int>(c.iChannelNumber);
    m_SubChannelNumber = static_cast<unsigned int>(c.iSubChannelNumber);
    // The order stays signed, unlike the channel numbers above, so negative values pass through
    // unchanged in both directions.
    m_Order = static_cast<int>(c.iOrder);
  }

  void SetGroupName(const std::string& value) { m_GroupName = value; }
  std::string GetGroupName() const { return m_GroupName; }
  void SetChannelUniqueId(unsigned int value) { m_ChannelUniqueId = value; }
  unsigned int GetChannelUniqueId() const { return m_ChannelUniqueId; }
  void SetChannelNumber(unsigned int value) { m_ChannelNumber = value; }
  unsigned int GetChannelNumber() const { return m_ChannelNumber; }
  void SetSubChannelNumber(unsigned int value) { m_SubChannelNumber = value; }
  unsigned int GetSubChannelNumber() const { return m_SubChannelNumber; }
  void SetOrder(int value) { m_Order = value; }
  int GetOrder() const { return m_Order; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_CHANNEL_GROUP_MEMBER ToC() const
  {
    PVR_CHANNEL_GROUP_MEMBER c{};
    // The group name pointer is tied to this object, so the view must not be kept past a
    // SetGroupName call or the object's end.
    c.strGroupName = m_GroupName.c_str();
    c.iChannelUniqueId = m_ChannelUniqueId;
    c.iChannelNumber = m_ChannelNumber;
    c.iSubChannelNumber = m_SubChannelNumber;
    c.iOrder = m_Order;
    return c;
  }

private:
  std::string m_GroupName;
  unsigned int m_ChannelUniqueId = 0;
  unsigned int m_ChannelNumber = 0;
  unsigned int m_SubChannelNumber = 0;
  // All numeric members start at zero, so a default-built member refers to channel unique id 0
  // until a setter or the C constructor says otherwise.
  int m_Order = 0;
};

// Holds one guide entry with its text, times, genre, rating and episode fields as owned values. It
// uses the same copy-in and view-out scheme as the other records. Objects kept in a std::vector
// move when it reallocates, which leaves earlier C views of them dangling, so take views only once
// the container has stopped growing.
class PVREPGTag
{
public:
  PVREPGTag() = default;
  // Copies all 28 members. Each of the 14 string fields is null-checked separately, so any mix of
  // null and set pointers in the C record is accepted.
  explicit PVREPGTag(const EPG_TAG& c)
  {
    m_UniqueBroadcastId = static_cast<unsigned int>(c.iUniqueBroadcastId);
    m_UniqueChannelId = static_cast<unsigned int>(c.iUniqueChannelId);
    m_Title = c.strTitle ? c.strTitle : "";
    // The times are kept as time_t exactly as given. Nothing here checks that the end time lies
    // after the start time.
    m_StartTime = static_cast<time_t>(c.startTime);
    m_EndTime = static_cast<time_t>(c.endTime);
    m_PlotOutline = c.strPlotOutline ? c.strPlotOutline : "";
    m_Plot = c.strPlot ? c.strPlot : "";
    m_OriginalTitle = c.strOriginalTitle ? c.strOriginalTitle : "";
    m_Cast = c.strCast ? c.strCast : "";
    m_Director = c.strDirector ? c.strDirector : "";
    m_Writer = c.strWriter ? c.strWriter : "";
    m_Year = static_cast<int>(c.iYear);
    m_IMDBNumber = c.strIMDBNumber ? c.strIMDBNumber : "";
    m_IconPath = c.strIconPath ? c.strIconPath : "";
    m_GenreType = static_cast<int>(c.iGenreType);
    m_GenreSubType = static_cast<int>(c.iGenreSubType);
    m_GenreDescription = c.strGenreDescription ? c.strGenreDescription : "";
    m_FirstAired = c.strFirstAired ? c.strFirstAired : "";
    m_ParentalRating = static_cast<int>(c.iParentalRating);
    m_StarRating = static_cast<int>(c.iStarRating);
    m_SeriesNumber = static_cast<int>(c.iSeriesNumber);
    m_EpisodeNumber = static_cast<int>(c.iEpisodeNumber);
    m_EpisodePartNumber = static_cast<int>(c.iEpisodePartNumber);
    m_EpisodeName = c.strEpisodeName ? c.strEpisodeName : "";
    // The flags are stored as a plain unsigned bit set and are not validated, so bits unknown to
    // this class round-trip unchanged through ToC.
    m_Flags = static_cast<unsigned int>(c.iFlags);
    m_SeriesLink = c.strSeriesLink ? c.strSeriesLink : "";
    m_ParentalRatingCode = c.strParentalRatingCode ? c.strParentalRatingCode : "";
    m_TitleExtraInfo = c.strTitleExtraInfo ? c.strTitleExtraInfo : "";
  }

  // The setters only assign. None of them enforces a range or a relation to another field, so a
  // caller can store a negative year or a zero unique id.
  void SetUniqueBroadcastId(unsigned int value) { m_UniqueBroadcastId = value; }
  unsigned int GetUniqueBroadcastId() const { return m_UniqueBroadcastId; }
  void SetUniqueChannelId(unsigned int value) { m_UniqueChannelId = value; }
  unsigned int GetUniqueChannelId() const { return m_UniqueChannelId; }
  void SetTitle(const std::string& value) { m_Title = value; }
  std::string GetTitle() const { return m_Title; }
  void SetStartTime(time_t value) { m_StartTime = value; }
  time_t GetStartTime() const { return m_StartTime; }
  // Because start and end are independent, setting an end before the start is accepted as is.
  void SetEndTime(time_t value) { m_EndTime = value; }
  time_t GetEndTime() const { return m_EndTime; }
  void SetPlotOutline(const std::string& value) { m_PlotOutline = value; }
  std::string GetPlotOutline() const { return m_PlotOutline; }
  void SetPlot(const std::string& value) { m_Plot = value; }
  std::string GetPlot() const { return m_Plot; }
  void SetOriginalTitle(const std::string& value) { m_OriginalTitle = value; }
  std::string GetOriginalTitle() const { return m_OriginalTitle; }
  void SetCast(const std::string& value) { m_Cast = value; }
  std::string GetCast() const { return m_Cast; }
  void SetDirector(const std::string& value) { m_Director = value; }
  std::string GetDirector() const { return m_Director; }
  void SetWriter(const std::string& value) { m_Writer = value; }
  std::string GetWriter() const { return m_Writer; }
  void SetYear(int value) { m_Year = value; }
  int GetYear() const { return m_Year; }
  void SetIMDBNumber(const std::string& value) { m_IMDBNumber = value; }
  std::string GetIMDBNumber() const { return m_IMDBNumber; }
  void SetIconPath(const std::string& value) { m_IconPath = value; }
  std::string GetIconPath() const { return m_IconPath; }
  void SetGenreType(int value) { m_GenreType = value; }
  int GetGenreType() const { return m_GenreType; }
  void SetGenreSubType(int value) { m_GenreSubType = value; }
  int GetGenreSubType() const { return m_GenreSubType; }
  void SetGenreDescription(const std::string& value) { m_GenreDescription = value; }
  std::string GetGenreDescription() const { return m_GenreDescription; }
  void SetFirstAired(const std::string& value) { m_FirstAired = value; }
  std::string GetFirstAired() const { return m_FirstAired; }
  void SetParentalRating(int value) { m_ParentalRating = value; }
  int GetParentalRating() const { return m_ParentalRating; }
  void SetStarRating(int value) { m_StarRating = value; }
  int GetStarRating() const { return m_StarRating; }
  void SetSeriesNumber(int value) { m_SeriesNumber = value; }
  int GetSeriesNumber() const { return m_SeriesNumber; }
  void SetEpisodeNumber(int value) { m_EpisodeNumber = value; }
  int GetEpisodeNumber() const { return m_EpisodeNumber; }
  void SetEpisodePartNumber(int value) { m_EpisodePartNumber = value; }
  int GetEpisodePartNumber() const { return m_EpisodePartNumber; }
  void SetEpisodeName(const std::string& value) { m_EpisodeName = value; }
  std::string GetEpisodeName() const { return m_EpisodeName; }
  void SetFlags(unsigned int value) { m_Flags = value; }
  unsigned int GetFlags() const { return m_Flags; }
  void SetSeriesLink(const std::string& value) { m_SeriesLink = value; }
  std::string GetSeriesLink() const { return m_SeriesLink; }
  void SetParentalRatingCode(const std::string& value) { m_ParentalRatingCode = value; }
  std::string GetParentalRatingCode() const { return m_ParentalRatingCode; }
  void SetTitleExtraInfo(const std::string& value) { m_TitleExtraInfo = value; }
  std::string GetTitleExtraInfo() const { return m_TitleExtraInfo; }

  // A C view of this record; valid while the object lives and is not changed.
  EPG_TAG ToC() const
  {
    // The zero-filled struct is completed field by field. There are 14 pointers into this object's
    // strings, and they all share its lifetime.
    EPG_TAG c{};
    c.iUniqueBroadcastId = m_UniqueBroadcastId;
    c.iUniqueChannelId = m_UniqueChannelId;
    // A change to any one string member affects only that member's pointer in an earlier view. The
    // other 13 stay valid while the object lives.
    c.strTitle = m_Title.c_str();
    c.startTime = m_StartTime;
    c.endTime = m_EndTime;
    c.strPlotOutline = m_PlotOutline.c_str();
    c.strPlot = m_Plot.c_str();
    c.strOriginalTitle = m_OriginalTitle.c_str();
    c.strCast = m_Cast.c_str();
    c.strDirector = m_Director.c_str();
    c.strWriter = m_Writer.c_str();
    c.iYear = m_Year;
    c.strIMDBNumber = m_IMDBNumber.c_str();
    c.strIconPath = m_IconPath.c_str();
    c.iGenreType = m_GenreType;
    c.iGenreSubType = m_GenreSubType;
    c.strGenreDescription = m_GenreDescription.c_str();
    c.strFirstAired = m_FirstAired.c_str();
    c.iParentalRating = m_ParentalRating;
    c.iStarRating = m_StarRating;
    c.iSeriesNumber = m_SeriesNumber;
    c.iEpisodeNumber = m_EpisodeNumber;
    c.iEpisodePartNumber = m_EpisodePartNumber;
    c.strEpisodeName = m_EpisodeName.c_str();
    c.iFlags = m_Flags;
    c.strSeriesLink = m_SeriesLink.c_str();
    c.strParentalRatingCode = m_ParentalRatingCode.c_str();
    c.strTitleExtraInfo = m_TitleExtraInfo.c_str();
    // Returned by value. Copying the returned EPG_TAG copies the pointers, not the strings, so
    // every copy depends on this object.
    return c;
  }

private:
  unsigned int m_UniqueBroadcastId = 0;
  unsigned int m_UniqueChannelId = 0;
  std::string m_Title;
  time_t m_StartTime = 0;
  time_t m_EndTime = 0;
  std::string m_PlotOutline;
  std::string m_Plot;
  std::string m_OriginalTitle;
  std::string m_Cast;
  std::string m_Director;
  std::string m_Writer;
  int m_Year = 0;
  std::string m_IMDBNumber;
  std::string m_IconPath;
  int m_GenreType = 0;
  int m_GenreSubType = 0;
  std::string m_GenreDescription;
  std::string m_FirstAired;
  int m_ParentalRating = 0;
  int m_StarRating = 0;
  // These three numbers start at EPG_TAG_INVALID_SERIES_EPISODE instead of 0, and a default-built
  // tag hands that value on through ToC until a setter replaces it.
  int m_SeriesNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int m_EpisodeNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int m_EpisodePartNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  std::string m_EpisodeName;
  // The flags begin at EPG_TAG_FLAG_UNDEFINED, so a default-built tag does not go out with a flag
  // value of its own choosing.
  unsigned int m_Flags = EPG_TAG_FLAG_UNDEFINED;
  std::string m_SeriesLink;
  std::string m_ParentalRatingCode;
  std::string m_TitleExtraInfo;
};

// Holds one recording, with identity, text, timing, playback state, channel, size and provider
// fields, as owned values. It is converted from PVR_RECORDING on construction and back through
// ToC.
class PVRRecording
{
public:
  PVRRecording() = default;
  // Every one of the 33 members is set from the C record. Strings are copied with null mapped to
  // "", and numbers are cast to the member types.
  explicit PVRRecording(const PVR_RECORDING& c)
  {
    m_RecordingId = c.strRecordingId ? c.strRecordingId : "";
    m_Title = c.strTitle ? c.strTitle : "";
    m_EpisodeName = c.strEpisodeName ? c.strEpisodeName : "";
    m_SeriesNumber = static_cast<int>(c.iSeriesNumber);
    m_EpisodeNumber = static_cast<int>(c.iEpisodeNumber);
    m_Year = static_cast<int>(c.iYear);
    m_Directory = c.strDirectory ? c.strDirectory : "";
    m_PlotOutline = c.strPlotOutline ? c.strPlotOutline : "";
    m_Plot = c.strPlot ? c.strPlot : "";
    m_GenreDescription = c.strGenreDescription ? c.strGenreDescription : "";
    m_ChannelName = c.strChannelName ? c.strChannelName : "";
    m_IconPath = c.strIconPath ? c.strIconPath : "";
    m_ThumbnailPath = c.strThumbnailPath ? c.strThumbnailPath : "";
    m_FanartPath = c.strFanartPath ? c.strFanartPath : "";
    m_RecordingTime = static_cast<time_t>(c.recordingTime);
    // The duration is cast to int as it stands, and no unit conversion is applied in either
    // direction.
    m_Duration = static_cast<int>(c.iDuration);
    m_Priority = static_cast<int>(c.iPriority);
    m_Lifetime = static_cast<int>(c.iLifetime);
    m_GenreType = static_cast<int>(c.iGenreType);
    m_GenreSubType = static_cast<int>(c.iGenreSubType);
    m_PlayCount = static_cast<int>(c.iPlayCount);
    m_LastPlayedPosition = static_cast<int>(c.iLastPlayedPosition);
    m_IsDeleted = static_cast<bool>(c.bIsDeleted);
    // The event id becomes unsigned here, while the neighbouring channel uid stays signed. A
    // negative C event id would therefore wrap, for example -1 to the largest unsigned int.
    m_EPGEventId = static_cast<unsigned int>(c.iEpgEventId);
    m_ChannelUid = static_cast<int>(c.iChannelUid);
    m_ChannelType = static_cast<int>(c.channelType);
    m_FirstAired = c.strFirstAired ? c.strFirstAired : "";
    m_Flags = static_cast<unsigned int>(c.iFlags);
    // Kept as 64-bit so that sizes beyond the 32-bit range, such as 5000000000, survive the trip
    // in and out unchanged.
    m_SizeInBytes = static_cast<int64_t>(c.sizeInBytes);
    m_ClientProviderUid = static_cast<int>(c.iClientProviderUid);
    m_ProviderName = c.strProviderName ? c.strProviderName : "";
    m_ParentalRatingCode = c.strParentalRatingCode ? c.strParentalRatingCode : "";
    m_TitleExtraInfo = c.strTitleExtraInfo ? c.strTitleExtraInfo : "";
  }

  // The id string is copied in. It replaces only m_RecordingId, so only that pointer in an older C
  // view is affected.
  void SetRecordingId(const std::string& value) { m_RecordingId = value; }
  std::string GetRecordingId() const { return m_RecordingId; }
  void SetTitle(const std::string& value) { m_Title = value; }
  std::string GetTitle() const { return m_Title; }
  void SetEpisodeName(const std::string& value) { m_EpisodeName = value; }
  std::string GetEpisodeName() const { return m_EpisodeName; }
  void SetSeriesNumber(int value) { m_SeriesNumber = value; }
  int GetSeriesNumber() const { return m_SeriesNumber; }
  void SetEpisodeNumber(int value) { m_EpisodeNumber = value; }
  int GetEpisodeNumber() const { return m_EpisodeNumber; }
  void SetYear(int value) { m_Year = value; }
  int GetYear() const { return m_Year; }
  void SetDirectory(const std::string& value) { m_Directory = value; }
  std::string GetDirectory() const { return m_Directory; }
  void SetPlotOutline(const std::string& value) { m_PlotOutline = value; }
  std::string GetPlotOutline() const { return m_PlotOutline; }
  void SetPlot(const std::string& value) { m_Plot = value; }
  std::string GetPlot() const { return m_Plot; }
  void SetGenreDescription(const std::string& value) { m_GenreDescription = value; }
  std::string GetGenreDescription() const { return m_GenreDescription; }
  void SetChannelName(const std::string& value) { m_ChannelName = value; }
  std::string GetChannelName() const { return m_ChannelName; }
  void SetIconPath(const std::string& value) { m_IconPath = value; }
  std::string GetIconPath() const { return m_IconPath; }
  void SetThumbnailPath(const std::string& value) { m_ThumbnailPath = value; }
  std::string GetThumbnailPath() const { return m_ThumbnailPath; }
  void SetFanartPath(const std::string& value) { m_FanartPath = value; }
  std::string GetFanartPath() const { return m_FanartPath; }
  void SetRecordingTime(time_t value) { m_RecordingTime = value; }
  time_t GetRecordingTime() const { return m_RecordingTime; }
  void SetDuration(int value) { m_Duration = value; }
  int GetDuration() const { return m_Duration; }
  void SetPriority(int value) { m_Priority = value; }
  int GetPriority() const { return m_Priority; }
  void SetLifetime(int value) { m_Lifetime = value; }
  int GetLifetime() const { return m_Lifetime; }
  void SetGenreType(int value) { m_GenreType = value; }
  int GetGenreType() const { return m_GenreType; }
  void SetGenreSubType(int value) { m_GenreSubType = value; }
  int GetGenreSubType() const { return m_GenreSubType; }
  void SetPlayCount(int value) { m_PlayCount = value; }
  int GetPlayCount() const { return m_PlayCount; }
  void SetLastPlayedPosition(int value) { m_LastPlayedPosition = value; }
  int GetLastPlayedPosition() const { return m_LastPlayedPosition; }
  void SetIsDeleted(bool value) { m_IsDeleted = value; }
  bool GetIsDeleted() const { return m_IsDeleted; }
  void SetEPGEventId(unsigned int value) { m_EPGEventId = value; }
  unsigned int GetEPGEventId() const { return m_EPGEventId; }
  void SetChannelUid(int value) { m_ChannelUid = value; }
  int GetChannelUid() const { return m_ChannelUid; }
  void SetChannelType(int value) { m_ChannelType = value; }
  int GetChannelType() const { return m_ChannelType; }
  void SetFirstAired(const std::string& value) { m_FirstAired = value; }
  std::string GetFirstAired() const { return m_FirstAired; }
  void SetFlags(unsigned int value) { m_Flags = value; }
  unsigned int GetFlags() const { return m_Flags; }
  // Takes the full int64_t. There is no check against negative values, so the -1 default can be
  // set back explicitly.
  void SetSizeInBytes(int64_t value) { m_SizeInBytes = value; }
  int64_t GetSizeInBytes() const { return m_SizeInBytes; }
  void SetClientProviderUid(int value) { m_ClientProviderUid = value; }
  int GetClientProviderUid() const { return m_ClientProviderUid; }
  void SetProviderName(const std::string& value) { m_ProviderName = value; }
  std::string GetProviderName() const { return m_ProviderName; }
  void SetParentalRatingCode(const std::string& value) { m_ParentalRatingCode = value; }
  std::string GetParentalRatingCode() const { return m_ParentalRatingCode; }
  void SetTitleExtraInfo(const std::string& value) { m_TitleExtraInfo = value; }
  std::string GetTitleExtraInfo() const { return m_TitleExtraInfo; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_RECORDING ToC() const
  {
    // The struct starts zeroed, then all 33 members are copied in. Its eighteen string pointers
    // refer to this object's members.
    PVR_RECORDING c{};
    // Like every string here, this is non-null even when the member is empty. Code reading the
    // view can rely on that for objects of this class.
    c.strRecordingId = m_RecordingId.c_str();
    c.strTitle = m_Title.c_str();
    c.strEpisodeName = m_EpisodeName.c_str();
    c.iSeriesNumber = m_SeriesNumber;
    c.iEpisodeNumber = m_EpisodeNumber;
    c.iYear = m_Year;
    c.strDirectory = m_Directory.c_str();
    c.strPlotOutline = m_PlotOutline.c_str();
    c.strPlot = m_Plot.c_str();
    c.strGenreDescription = m_GenreDescription.c_str();
    c.strChannelName = m_ChannelName.c_str();
    c.strIconPath = m_IconPath.c_str();
    c.strThumbnailPath = m_ThumbnailPath.c_str();
    c.strFanartPath = m_FanartPath.c_str();
    c.recordingTime = m_RecordingTime;
    c.iDuration = m_Duration;
    c.iPriority = m_Priority;
    c.iLifetime = m_Lifetime;
    c.iGenreType = m_GenreType;
    c.iGenreSubType = m_GenreSubType;
    c.iPlayCount = m_PlayCount;
    c.iLastPlayedPosition = m_LastPlayedPosition;
    c.bIsDeleted = m_IsDeleted;
    c.iEpgEventId = m_EPGEventId;
    c.iChannelUid = m_ChannelUid;
    c.channelType = m_ChannelType;
    c.strFirstAired = m_FirstAired.c_str();
    c.iFlags = m_Flags;
    c.sizeInBytes = m_SizeInBytes;
    c.iClientProviderUid = m_ClientProviderUid;
    c.strProviderName = m_ProviderName.c_str();
    c.strParentalRatingCode = m_ParentalRatingCode.c_str();
    c.strTitleExtraInfo = m_TitleExtraInfo.c_str();
    // The view shares this object's storage. Destroying, moving or reassigning a string member
    // ends the validity of the matching pointer.
    return c;
  }

private:
  std::string m_RecordingId;
  std::string m_Title;
  std::string m_EpisodeName;
  // The series and episode numbers start at the same EPG_TAG_INVALID_SERIES_EPISODE value as the
  // guide tag, and not at 0.
  int m_SeriesNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int m_EpisodeNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int m_Year = 0;
  std::string m_Directory;
  std::string m_PlotOutline;
  std::string m_Plot;
  std::string m_GenreDescription;
  std::string m_ChannelName;
  std::string m_IconPath;
  std::string m_ThumbnailPath;
  std::string m_FanartPath;
  time_t m_RecordingTime = 0;
  int m_Duration = 0;
  int m_Priority = 0;
  int m_Lifetime = 0;
  int m_GenreType = 0;
  int m_GenreSubType = 0;
  int m_PlayCount = 0;
  int m_LastPlayedPosition = 0;
  bool m_IsDeleted = false;
  unsigned int m_EPGEventId = 0;
  // The channel uid defaults to PVR_CHANNEL_INVALID_UID and the channel type to
  // PVR_RECORDING_CHANNEL_TYPE_UNKNOWN, so a default-built recording carries those constants
  // through ToC.
  int m_ChannelUid = PVR_CHANNEL_INVALID_UID;
  int m_ChannelType = PVR_RECORDING_CHANNEL_TYPE_UNKNOWN;
  std::string m_FirstAired;
  unsigned int m_Flags = 0;
  // The size starts at -1, not 0, so a default-built recording reports -1 until SetSizeInBytes or
  // the C constructor replaces it.
  int64_t m_SizeInBytes = -1;
  int m_ClientProviderUid = -1;
  std::string m_ProviderName;
  std::string m_ParentalRatingCode;
  std::string m_TitleExtraInfo;
};

// Holds one timer, with indexes, channel, time window, state, type, search text and recording
// rules, as owned values. It converts to and from PVR_TIMER with the same copy-in and view-out
// rules.
class PVRTimer
{
public:
  PVRTimer() = default;
  // Overwrites every default below. A timer built from a C record therefore takes its index,
  // parent, channel, state, type, weekdays and event uid from that record and not from the
  // constants.
  explicit PVRTimer(const PVR_TIMER& c)
  {
    m_ClientIndex = static_cast<unsigned int>(c.iClientIndex);
    m_ParentClientIndex = static_cast<unsigned int>(c.iParentClientIndex);
    m_ClientChannelUid = static_cast<int>(c.iClientChannelUid);
    m_StartTime = static_cast<time_t>(c.startTime);
    m_EndTime = static_cast<time_t>(c.endTime);
    m_StartAnyTime = static_cast<bool>(c.bStartAnyTime);
    m_EndAnyTime = static_cast<bool>(c.bEndAnyTime);
    // The state is held as a plain int. The cast keeps the numeric value, and ToC hands that value
    // back without checking it against any set of states.
    m_State = static_cast<int>(c.state);
    m_TimerType = static_cast<unsigned int>(c.iTimerType);
    m_Title = c.strTitle ? c.strTitle : "";
    m_EPGSearchString = c.strEpgSearchString ? c.strEpgSearchString : "";
    m_FullTextEpgSearch = static_cast<bool>(c.bFullTextEpgSearch);
    m_Directory = c.strDirectory ? c.strDirectory : "";
    m_Summary = c.strSummary ? c.strSummary : "";
    m_Priority = static_cast<int>(c.iPriority);
    m_Lifetime = static_cast<int>(c.iLifetime);
    m_MaxRecordings = static_cast<int>(c.iMaxRecordings);
    m_RecordingGroup = static_cast<unsigned int>(c.iRecordingGroup);
    m_FirstDay = static_cast<time_t>(c.firstDay);
    m_WeekDays = static_cast<unsigned int>(c.iWeekdays);
    m_PreventDuplicateEpisodes = static_cast<unsigned int>(c.iPreventDuplicateEpisodes);
    m_EPGUid = static_cast<unsigned int>(c.iEpgUid);
    m_MarginStart = static_cast<unsigned int>(c.iMarginStart);
    m_MarginEnd = static_cast<unsigned int>(c.iMarginEnd);
    m_GenreType = static_cast<int>(c.iGenreType);
    m_GenreSubType = static_cast<int>(c.iGenreSubType);
    // This is the last of the four string fields, and like the others a null pointer is turned
    // into "".
    m_SeriesLink = c.strSeriesLink ? c.strSeriesLink : "";
  }

  // The index setters store any unsigned value, including the values used as defaults below, so a
  // caller can reset a timer to those defaults by passing the same constants.
  void SetClientIndex(unsigned int value) { m_ClientIndex = value; }
  unsigned int GetClientIndex() const { return m_ClientIndex; }
  void SetParentClientIndex(unsigned int value) { m_ParentClientIndex = value; }
  unsigned int GetParentClientIndex() const { return m_ParentClientIndex; }
  void SetClientChannelUid(int value) { m_ClientChannelUid = value; }
  int GetClientChannelUid() const { return m_ClientChannelUid; }
  void SetStartTime(time_t value) { m_StartTime = value; }
  time_t GetStartTime() const { return m_StartTime; }
  void SetEndTime(time_t value) { m_EndTime = value; }
  time_t GetEndTime() const { return m_EndTime; }
  void SetStartAnyTime(bool value) { m_StartAnyTime = value; }
  bool GetStartAnyTime() const { return m_StartAnyTime; }
  void SetEndAnyTime(bool value) { m_EndAnyTime = value; }
  bool GetEndAnyTime() const { return m_EndAnyTime; }
  void SetState(int value) { m_State = value; }
  int GetState() const { return m_State; }
  void SetTimerType(unsigned int value) { m_TimerType = value; }
  unsigned int GetTimerType() const { return m_TimerType; }
  void SetTitle(const std::string& value) { m_Title = value; }
  std::string GetTitle() const { return m_Title; }
  void SetEPGSearchString(const std::string& value) { m_EPGSearchString = value; }
  std::string GetEPGSearchString() const { return m_EPGSearchString; }
  void SetFullTextEpgSearch(bool value) { m_FullTextEpgSearch = value; }
  bool GetFullTextEpgSearch() const { return m_FullTextEpgSearch; }
  void SetDirectory(const std::string& value) { m_Directory = value; }
  std::string GetDirectory() const { return m_Directory; }
  void SetSummary(const std::string& value) { m_Summary = value; }
  std::string GetSummary() const { return m_Summary; }
  void SetPriority(int value) { m_Priority = value; }
  int GetPriority() const { return m_Priority; }
  void SetLifetime(int value) { m_Lifetime = value; }
  int GetLifetime() const { return m_Lifetime; }
  void SetMaxRecordings(int value) { m_MaxRecordings = value; }
  int GetMaxRecordings() const { return m_MaxRecordings; }
  void SetRecordingGroup(unsigned int value) { m_RecordingGroup = value; }
  unsigned int GetRecordingGroup() const { return m_RecordingGroup; }
  void SetFirstDay(time_t value) { m_FirstDay = value; }
  time_t GetFirstDay() const { return m_FirstDay; }
  // The weekdays are kept as one unsigned value and are not validated. Whatever bits are set here
  // go out unchanged through ToC.
  void SetWeekdays(unsigned int value) { m_WeekDays = value; }
  unsigned int GetWeekdays() const { return m_WeekDays; }
  void SetPreventDuplicateEpisodes(unsigned int value) { m_PreventDuplicateEpisodes = value; }
  unsigned int GetPreventDuplicateEpisodes() const { return m_PreventDuplicateEpisodes; }
  void SetEPGUid(unsigned int value) { m_EPGUid = value; }
  unsigned int GetEPGUid() const { return m_EPGUid; }
  void SetMarginStart(unsigned int value) { m_MarginStart = value; }
  unsigned int GetMarginStart() const { return m_MarginStart; }
  void SetMarginEnd(unsigned int value) { m_MarginEnd = value; }
  unsigned int GetMarginEnd() const { return m_MarginEnd; }
  void SetGenreType(int value) { m_GenreType = value; }
  int GetGenreType() const { return m_GenreType; }
  void SetGenreSubType(int value) { m_GenreSubType = value; }
  int GetGenreSubType() const { return m_GenreSubType; }
  void SetSeriesLink(const std::string& value) { m_SeriesLink = value; }
  std::string GetSeriesLink() const { return m_SeriesLink; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_TIMER ToC() const
  {
    // The struct starts zeroed and then all 27 members are written. Only the four string fields
    // point back into this object.
    PVR_TIMER c{};
    c.iClientIndex = m_ClientIndex;
    c.iParentClientIndex = m_ParentClientIndex;
    c.iClientChannelUid = m_ClientChannelUid;
    c.startTime = m_StartTime;
    c.endTime = m_EndTime;
    c.bStartAnyTime = m_StartAnyTime;
    c.bEndAnyTime = m_EndAnyTime;
    // This assigns the stored int straight into the C state field, so the value set by SetState or
    // read from the C record is what the view carries.
    c.state = m_State;
    c.iTimerType = m_TimerType;
    c.strTitle = m_Title.c_str();
    c.strEpgSearchString = m_EPGSearchString.c_str();
    c.bFullTextEpgSearch = m_FullTextEpgSearch;
    c.strDirectory = m_Directory.c_str();
    c.strSummary = m_Summary.c_str();
    c.iPriority = m_Priority;
    c.iLifetime = m_Lifetime;
    c.iMaxRecordings = m_MaxRecordings;
    c.iRecordingGroup = m_RecordingGroup;
    c.firstDay = m_FirstDay;
    c.iWeekdays = m_WeekDays;
    c.iPreventDuplicateEpisodes = m_PreventDuplicateEpisodes;
    c.iEpgUid = m_EPGUid;
    c.iMarginStart = m_MarginStart;
    c.iMarginEnd = m_MarginEnd;
    c.iGenreType = m_GenreType;
    c.iGenreSubType = m_GenreSubType;
    c.strSeriesLink = m_SeriesLink.c_str();
    return c;
  }

private:
  // Unlike the other records, most identifying members start at named constants rather than 0. A
  // default-built timer therefore goes out of ToC with those constants and not with zeroes.
  unsigned int m_ClientIndex = PVR_TIMER_NO_CLIENT_INDEX;
  unsigned int m_ParentClientIndex = PVR_TIMER_NO_PARENT;
  int m_ClientChannelUid = PVR_TIMER_ANY_CHANNEL;
  time_t m_StartTime = 0;
  time_t m_EndTime = 0;
  bool m_StartAnyTime = false;
  bool m_EndAnyTime = false;
  int m_State = PVR_TIMER_STATE_NEW;
  unsigned int m_TimerType = PVR_TIMER_TYPE_NONE;
  std::string m_Title;
  std::string m_EPGSearchString;
  bool m_FullTextEpgSearch = false;
  std::string m_Directory;
  std::string m_Summary;
  int m_Priority = 0;
  int m_Lifetime = 0;
  int m_MaxRecordings = 0;
  unsigned int m_RecordingGroup = 0;
  time_t m_FirstDay = 0;
  // The weekdays start at PVR_WEEKDAY_NONE until set.
  unsigned int m_WeekDays = PVR_WEEKDAY_NONE;
  unsigned int m_PreventDuplicateEpisodes = 0;
  // The event uid starts at EPG_TAG_INVALID_UID, so a default-built timer is not tied to a guide
  // entry value of 0.
  unsigned int m_EPGUid = EPG_TAG_INVALID_UID;
  unsigned int m_MarginStart = 0;
  unsigned int m_MarginEnd = 0;
  int m_GenreType = 0;
  int m_GenreSubType = 0;
  std::string m_SeriesLink;
};

// Holds one edit-list span, made of a 64-bit start, a 64-bit end and a type. It has no strings, so
// its C view stays valid on its own after this object is gone.
class PVREDLEntry
{
public:
  PVREDLEntry() = default;
  // A plain field-by-field copy. Start and end are not compared, so an end before the start is
  // kept as given.
  explicit PVREDLEntry(const PVR_EDL_ENTRY& c)
  {
    // The positions are 64-bit on both sides, so large values, for example 9000000000, pass
    // through without truncation.
    m_Start = static_cast<int64_t>(c.start);
    m_End = static_cast<int64_t>(c.end);
    m_Type = static_cast<int>(c.type);
  }

  void SetStart(int64_t value) { m_Start = value; }
  int64_t GetStart() const { return m_Start; }
  void SetEnd(int64_t value) { m_End = value; }
  int64_t GetEnd() const { return m_End; }
  void SetType(int value) { m_Type = value; }
  int GetType() const { return m_Type; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_EDL_ENTRY ToC() const
  {
    // There are no pointers in this struct, so the returned value is fully independent of this
    // object, unlike the views of the string-carrying records.
    PVR_EDL_ENTRY c{};
    c.start = m_Start;
    c.end = m_End;
    c.type = m_Type;
    return c;
  }

private:
  int64_t m_Start = 0;
  int64_t m_End = 0;
  // A default-built entry has type PVR_EDL_TYPE_CUT, not 0, and zero start and end.
  int m_Type = PVR_EDL_TYPE_CUT;
};

// Holds a snapshot of adapter, service and mux names with four numeric readings, converted to and
// from PVR_SIGNAL_STATUS.
class PVRSignalStatus
{
public:
  PVRSignalStatus() = default;
  // The five strings are copied with null mapped to "". The numbers are cast to int or long as the
  // members declare.
  explicit PVRSignalStatus(const PVR_SIGNAL_STATUS& c)
  {
    m_AdapterName = c.strAdapterName ? c.strAdapterName : "";
    m_AdapterStatus = c.strAdapterStatus ? c.strAdapterStatus : "";
    m_ServiceName = c.strServiceName ? c.strServiceName : "";
    m_ProviderName = c.strProviderName ? c.strProviderName : "";
    m_MuxName = c.strMuxName ? c.strMuxName : "";
    m_SNR = static_cast<int>(c.iSNR);
    m_Signal = static_cast<int>(c.iSignal);
    // BER and UNC are stored as long, whose width depends on the platform, so values above the
    // 32-bit range are kept only where long is 64 bits wide.
    m_BER = static_cast<long>(c.iBER);
    m_UNC = static_cast<long>(c.iUNC);
  }

  void SetAdapterName(const std::string& value) { m_AdapterName = value; }
  std::string GetAdapterName() const { return m_AdapterName; }
  void SetAdapterStatus(const std::string& value) { m_AdapterStatus = value; }
  std::string GetAdapterStatus() const { return m_AdapterStatus; }
  void SetServiceName(const std::string& value) { m_ServiceName = value; }
  std::string GetServiceName() const { return m_ServiceName; }
  void SetProviderName(const std::string& value) { m_ProviderName = value; }
  std::string GetProviderName() const { return m_ProviderName; }
  void SetMuxName(const std::string& value) { m_MuxName = value; }
  std::string GetMuxName() const { return m_MuxName; }
  void SetSNR(int value) { m_SNR = value; }
  int GetSNR() const { return m_SNR; }
  void SetSignal(int value) { m_Signal = value; }
  int GetSignal() const { return m_Signal; }
  // Takes a long directly. The setters apply no scaling or range limit to any of the four
  // readings.
  void SetBER(long value) { m_BER = value; }
  long GetBER() const { return m_BER; }
  void SetUNC(long value) { m_UNC = value; }
  long GetUNC() const { return m_UNC; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_SIGNAL_STATUS ToC() const
  {
    // The zero-filled struct gets five pointers into this object and four numbers copied by value.
    PVR_SIGNAL_STATUS c{};
    c.strAdapterName = m_AdapterName.c_str();
    c.strAdapterStatus = m_AdapterStatus.c_str();
    c.strServiceName = m_ServiceName.c_str();
    c.strProviderName = m_ProviderName.c_str();
    c.strMuxName = m_MuxName.c_str();
    c.iSNR = m_SNR;
    c.iSignal = m_Signal;
    c.iBER = m_BER;
    c.iUNC = m_UNC;
    return c;
  }

private:
  std::string m_AdapterName;
  std::string m_AdapterStatus;
  std::string m_ServiceName;
  std::string m_ProviderName;
  std::string m_MuxName;
  int m_SNR = 0;
  int m_Signal = 0;
  // Every reading defaults to 0, and every name defaults to empty.
  long m_BER = 0;
  long m_UNC = 0;
};

// Holds one descrambling report of ids, timing, hop count and four text fields, converted to and
// from PVR_DESCRAMBLE_INFO.
class PVRDescrambleInfo
{
public:
  PVRDescrambleInfo() = default;
  // Copies all nine members. The four strings map null to "" as in the other records.
  explicit PVRDescrambleInfo(const PVR_DESCRAMBLE_INFO& c)
  {
    // The int casts keep the C values as they are, so -1 read from a C record looks the same as
    // the default of a fresh object.
    m_PID = static_cast<int>(c.iPid);
    m_CAID = static_cast<int>(c.iCaid);
    m_ProviderID = static_cast<int>(c.iProvid);
    m_ECMTime = static_cast<int>(c.iEcmTime);
    m_Hops = static_cast<int>(c.iHops);
    m_CardSystem = c.strCardSystem ? c.strCardSystem : "";
    m_Reader = c.strReader ? c.strReader : "";
    m_From = c.strFrom ? c.strFrom : "";
    m_Protocol = c.strProtocol ? c.strProtocol : "";
  }

  void SetPID(int value) { m_PID = value; }
  int GetPID() const { return m_PID; }
  void SetCAID(int value) { m_CAID = value; }
  int GetCAID() const { return m_CAID; }
  void SetProviderID(int value) { m_ProviderID = value; }
  int GetProviderID() const { return m_ProviderID; }
  void SetECMTime(int value) { m_ECMTime = value; }
  int GetECMTime() const { return m_ECMTime; }
  void SetHops(int value) { m_Hops = value; }
  int GetHops() const { return m_Hops; }
  void SetCardSystem(const std::string& value) { m_CardSystem = value; }
  std::string GetCardSystem() const { return m_CardSystem; }
  void SetReader(const std::string& value) { m_Reader = value; }
  std::string GetReader() const { return m_Reader; }
  void SetFrom(const std::string& value) { m_From = value; }
  std::string GetFrom() const { return m_From; }
  void SetProtocol(const std::string& value) { m_Protocol = value; }
  std::string GetProtocol() const { return m_Protocol; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_DESCRAMBLE_INFO ToC() const
  {
    // The five numbers are copied by value. The four string pointers depend on this object staying
    // alive and unchanged.
    PVR_DESCRAMBLE_INFO c{};
    c.iPid = m_PID;
    c.iCaid = m_CAID;
    c.iProvid = m_ProviderID;
    c.iEcmTime = m_ECMTime;
    c.iHops = m_Hops;
    c.strCardSystem = m_CardSystem.c_str();
    c.strReader = m_Reader.c_str();
    c.strFrom = m_From.c_str();
    c.strProtocol = m_Protocol.c_str();
    return c;
  }

private:
  // All five numeric members start at -1 rather than 0, so a default-built record reports -1 for
  // each through ToC.
  int m_PID = -1;
  int m_CAID = -1;
  int m_ProviderID = -1;
  int m_ECMTime = -1;
  int m_Hops = -1;
  std::string m_CardSystem;
  std::string m_Reader;
  std::string m_From;
  std::string m_Protocol;
};

// Holds one menu hook, made of a hook id, a localized string id and a category, with no strings.
// Its C view does not depend on this object.
class PVRMenuhook
{
public:
  PVRMenuhook() = default;
  // A direct copy of the three fields. The category is kept as a plain int, so no check is made
  // that it names a known category.
  explicit PVRMenuhook(const PVR_MENUHOOK& c)
  {
    m_HookId = static_cast<unsigned int>(c.iHookId);
    m_LocalizedStringId = static_cast<unsigned int>(c.iLocalizedStringId);
    m_Category = static_cast<int>(c.category);
  }

  void SetHookId(unsigned int value) { m_HookId = value; }
  unsigned int GetHookId() const { return m_HookId; }
  void SetLocalizedStringId(unsigned int value) { m_LocalizedStringId = value; }
  unsigned int GetLocalizedStringId() const { return m_LocalizedStringId; }
  void SetCategory(int value) { m_Category = value; }
  int GetCategory() const { return m_Category; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_MENUHOOK ToC() const
  {
    // Each value is copied, so the returned struct may outlive this object.
    PVR_MENUHOOK c{};
    c.iHookId = m_HookId;
    c.iLocalizedStringId = m_LocalizedStringId;
    c.category = m_Category;
    return c;
  }

private:
  unsigned int m_HookId = 0;
  unsigned int m_LocalizedStringId = 0;
  // Every member defaults to 0, so a default-built hook goes out as id 0, string id 0 and category
  // 0.
  int m_Category = 0;
};

// Holds a start time and three 64-bit stream positions, converted to and from PVR_STREAM_TIMES
// without any pointers.
class PVRStreamTimes
{
public:
  PVRStreamTimes() = default;
  // Copies the four values. The three positions are not checked against each other, so any order
  // among them is kept.
  explicit PVRStreamTimes(const PVR_STREAM_TIMES& c)
  {
    m_StartTime = static_cast<time_t>(c.startTime);
    // The 64-bit members keep large values intact on the way in and back out through ToC.
    m_PTSStart = static_cast<int64_t>(c.ptsStart);
    m_PTSBegin = static_cast<int64_t>(c.ptsBegin);
    m_PTSEnd = static_cast<int64_t>(c.ptsEnd);
  }

  void SetStartTime(time_t value) { m_StartTime = value; }
  time_t GetStartTime() const { return m_StartTime; }
  void SetPTSStart(int64_t value) { m_PTSStart = value; }
  int64_t GetPTSStart() const { return m_PTSStart; }
  void SetPTSBegin(int64_t value) { m_PTSBegin = value; }
  int64_t GetPTSBegin() const { return m_PTSBegin; }
  void SetPTSEnd(int64_t value) { m_PTSEnd = value; }
  int64_t GetPTSEnd() const { return m_PTSEnd; }

  // A C view of this record; valid while the object lives and is not changed.
  PVR_STREAM_TIMES ToC() const
  {
    // The struct holds only values, so it remains valid after this object is changed or destroyed.
    PVR_STREAM_TIMES c{};
    c.startTime = m_StartTime;
    c.ptsStart = m_PTSStart;
    c.ptsBegin = m_PTSBegin;
    c.ptsEnd = m_PTSEnd;
    return c;
  }

private:
  // All four members start at 0.
  time_t m_StartTime = 0;
  int64_t m_PTSStart = 0;
  int64_t m_PTSBegin = 0;
  int64_t m_PTSEnd = 0;
};

} // namespace addon
} // namespace kodi
