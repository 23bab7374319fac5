#include "jellyfin/RecordingList.h"

#include "JellyfinRecordingManager.h"
#include "jellyfin/ItemFields.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "utilities/Clock.h"
#include "utilities/Guarded.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Guarded;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::Toast;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

constexpr time_t UserStoppedMarkSecs = 300;
constexpr time_t EarlyStopSecs = 120;
// Kodi's "not available" value of recording fields.
constexpr int NotAvailable = -1;

// Seconds as the host's int; a negative count or one beyond its range is no known value.
int KnownSeconds(int64_t seconds)
{
  return seconds < 0 || seconds > INT_MAX ? NotAvailable : static_cast<int>(seconds);
}

// Kodi's recording flag for a recording that is still being written.
constexpr unsigned int InProgressFlag = 1u << 4;

// The members of a recording item that the build reads.
enum class Field
{
  ChannelId,
  ChannelName,
  DateCreated,
  EndDate,
  EpisodeTitle,
  Genres,
  Id,
  ImageTags,
  IndexNumber,
  Name,
  Overview,
  ParentIndexNumber,
  ProductionYear,
  ProgramId,
  RunTimeTicks,
  SeriesName,
  StartDate,
  Status,
  UserData,
  Count
};
using RecordingFields = ItemFields<static_cast<std::size_t>(Field::Count)>;
constexpr RecordingFields::Keys RecordingKeys = {
    "ChannelId",      "ChannelName", "DateCreated",  "EndDate",
    "EpisodeTitle",   "Genres",      "Id",           "ImageTags",
    "IndexNumber",    "Name",        "Overview",     "ParentIndexNumber",
    "ProductionYear", "ProgramId",   "RunTimeTicks", "SeriesName",
    "StartDate",      "Status",      "UserData"};
static_assert(RecordingFields::InMemberOrder(RecordingKeys));

// One server item that survived the first pass.
struct ListedRecording
{
  RecordingFields fields;
  std::string id;
};

kodi::addon::PVRRecording Build(const RecordingFields& fields, const std::string& id,
                                bool inProgress, const RecordingContext& context);

} // namespace

PVR_ERROR JellyfinRecordingManager::LoadRecordings()
{
  return Guarded(__func__, "parsing recording data", PVR_ERROR_SERVER_ERROR,
                 [&] { return LoadRecordingsInternal(); });
}

PVR_ERROR JellyfinRecordingManager::LoadRecordingsInternal()
{
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  const std::string path =
      "/LiveTv/Recordings?UserId=" + WebUtils::UrlEncode(client->GetUserId()) +
      "&EnableImages=true&Fields=Overview,ChannelInfo,ProgramId,DateCreated,Genres";
  ListSource source;
  source.request = client->GetBaseUrl() + path;
  source.valid = client->SendGetText(path, source.answer);
  // Read before the build: a channel load that lands during it makes the next poll build again.
  source.channelMapsVersion = m_channelLoader ? m_channelLoader->GetChannelMapsVersion() : 0;

  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    source.programIdByTimerName = m_programIdByTimerName;
    source.channelUidByTimerName = m_channelUidByTimerName;
    if (source.Matches(m_recordingsSource))
    {
      Logger::Log(LogLevel::Info, "%s - Loaded %d recordings (%d in-progress)", __func__,
                  static_cast<int>(m_recordings.size()), static_cast<int>(m_inProgressIds.size()));
      return PVR_ERROR_NO_ERROR;
    }
  }

  const Json::Value response =
      source.valid ? client->ParseAnswer(source.answer, path) : Json::Value();
  const Json::Value* items = json::ItemList(response);
  if (!items)
  {
    // A request the instance's stop ended is no failure of the server.
    Logger::Log(client->IsStopping() ? LogLevel::Debug : LogLevel::Warning,
                "%s - Failed to load recordings, keeping previous data", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  // The new lists are built aside, without the lock, and replace the old ones only once they
  // are complete, so that nothing of the previous state is lost half-way.
  const RecordingContext context{source.programIdByTimerName, source.channelUidByTimerName,
                                 m_channelLoader.get(), *client};
  RecordingListing listing = ReadRecordings(*items, context);

  // A list whose every entry is unreadable is a broken answer, not an empty library.
  if (listing.recordings.empty() && !items->empty())
  {
    Logger::Log(LogLevel::Warning,
                "%s - Failed to load recordings (no readable item of %u), keeping previous data",
                __func__, items->size());
    return PVR_ERROR_SERVER_ERROR;
  }
  const uint64_t digest = RecordingsDigest(listing.recordings);
  const int loaded = static_cast<int>(listing.recordings.size());
  const int inProgress = static_cast<int>(listing.inProgressIds.size());

  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    std::map<std::string, InProgressRecording> previous = std::move(m_inProgressInfo);
    m_inProgressInfo = std::move(listing.inProgressInfo);
    m_inProgressIds.swap(listing.inProgressIds);
    m_recordings.swap(listing.recordings);
    m_recordingsDigest = digest;
    m_recordingsSource = std::move(source);
    m_listsChanged = true;

    const time_t now = Clock::NowSeconds();
    for (auto it = m_userStopped.begin(); it != m_userStopped.end();)
    {
      if (now - it->second > UserStoppedMarkSecs)
        it = m_userStopped.erase(it);
      else
        ++it;
    }
    ReportEndedRecordings(previous, now);
  }
  // The previous records are freed here, outside the lock.

  Logger::Log(LogLevel::Info, "%s - Loaded %d recordings (%d in-progress)", __func__, loaded,
              inProgress);
  return PVR_ERROR_NO_ERROR;
}

RecordingListing ReadRecordings(const Json::Value& items, const RecordingContext& context)
{
  const char* method = __func__;
  std::set<std::string> inProgressIds;
  std::vector<ListedRecording> listed;
  std::set<std::string> seen;
  for (const Json::Value& item : items)
  {
    try
    {
      RecordingFields fields(item, RecordingKeys);
      const Json::Value* idValue = fields[Field::Id];
      std::string id = idValue && idValue->isString() ? idValue->asString() : std::string();
      if (id.empty())
      {
        Logger::Log(LogLevel::Warning, "%s - Skipping a recording item without an Id", method);
        continue;
      }
      if (!seen.insert(id).second)
        continue;
      const std::string status = fields.Text(Field::Status);
      Logger::Log(LogLevel::Debug, "%s - /LiveTv/Recordings item: %s, status=%s, id=%s", method,
                  fields.Text(Field::Name).c_str(), status.empty() ? "(none)" : status.c_str(),
                  id.c_str());
      if (status == "InProgress")
        inProgressIds.insert(id);
      listed.push_back({fields, std::move(id)});
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Warning, "%s - Skipping a malformed recording item: %s", method,
                  e.what());
    }
  }
  Logger::Log(LogLevel::Info, "%s - Found %d recordings from /LiveTv/Recordings (%d in-progress)",
              method, static_cast<int>(listed.size()), static_cast<int>(inProgressIds.size()));

  std::vector<kodi::addon::PVRRecording> recordings;
  recordings.reserve(listed.size());
  std::map<std::string, InProgressRecording> inProgressInfo;
  for (const ListedRecording& entry : listed)
  {
    const RecordingFields& fields = entry.fields;
    const bool inProgress = inProgressIds.count(entry.id) > 0;
    try
    {
      recordings.push_back(Build(fields, entry.id, inProgress, context));
      if (inProgress && fields[Field::StartDate] && fields[Field::EndDate])
        inProgressInfo[entry.id] = {fields.Text(Field::Name), JellyfinChannelLoader::ParseIso8601(
                                                                  fields.Text(Field::EndDate))};
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Warning, "%s - Skipping malformed recording %s: %s", method,
                  entry.id.c_str(), e.what());
      inProgressIds.erase(entry.id);
    }
  }

  return {std::move(recordings), std::move(inProgressIds), std::move(inProgressInfo)};
}

kodi::addon::PVRRecording BuildRecording(const Json::Value& item, const std::string& id,
                                         bool inProgress, const RecordingContext& context)
{
  return Build(RecordingFields(item, RecordingKeys), id, inProgress, context);
}

namespace
{

kodi::addon::PVRRecording Build(const RecordingFields& fields, const std::string& id,
                                bool inProgress, const RecordingContext& context)
{
  const char* method = __func__;
  kodi::addon::PVRRecording recording;
  recording.SetSeriesNumber(NotAvailable);
  recording.SetEpisodeNumber(NotAvailable);
  recording.SetDuration(NotAvailable);
  recording.SetPriority(NotAvailable);
  recording.SetLifetime(NotAvailable);
  recording.SetGenreType(NotAvailable);
  recording.SetGenreSubType(NotAvailable);
  recording.SetPlayCount(NotAvailable);
  recording.SetLastPlayedPosition(NotAvailable);
  recording.SetChannelUid(NotAvailable);
  recording.SetSizeInBytes(NotAvailable);

  const std::string name = fields.Text(Field::Name);
  recording.SetRecordingId(id);
  recording.SetTitle(name);
  recording.SetFlags(inProgress ? InProgressFlag : 0);

  // Programme id: the server's own, else for a running recording the one of its timer.
  std::string programId = fields.Text(Field::ProgramId);
  if (!programId.empty())
  {
    Logger::Log(LogLevel::Debug, "%s - Recording '%s' has ProgramId from API: %s", method,
                name.c_str(), programId.c_str());
  }
  else if (inProgress)
  {
    auto found = context.programIdByTimerName.find(name);
    if (found != context.programIdByTimerName.end())
    {
      programId = found->second;
      Logger::Log(LogLevel::Debug, "%s - Recording '%s' got ProgramId from timer cross-ref: %s",
                  method, name.c_str(), programId.c_str());
    }
    else
    {
      Logger::Log(LogLevel::Warning,
                  "%s - Recording '%s' (in-progress): no ProgramId found (API or timer map, %d "
                  "entries)",
                  method, name.c_str(), static_cast<int>(context.programIdByTimerName.size()));
    }
  }
  if (!programId.empty())
  {
    const unsigned int epgId =
        static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(programId));
    recording.SetEPGEventId(epgId);
    Logger::Log(LogLevel::Debug, "%s - Recording '%s': SetEPGEventId(%u) from programId=%s", method,
                name.c_str(), epgId, programId.c_str());
  }

  if (const Json::Value* value = fields[Field::EpisodeTitle])
    recording.SetEpisodeName(value->asString());
  if (const Json::Value* value = fields[Field::Overview])
    recording.SetPlot(value->asString());
  if (const Json::Value* value = fields[Field::ChannelName])
    recording.SetChannelName(value->asString());

  const std::string channelJellyfinId = fields.Text(Field::ChannelId);
  int channelUid = 0;
  if (!channelJellyfinId.empty() && channelJellyfinId != "null" && context.channelLoader)
    channelUid = context.channelLoader->GetChannelUid(channelJellyfinId);
  if (inProgress && channelUid == 0)
  {
    auto found = context.channelUidByTimerName.find(name);
    if (found != context.channelUidByTimerName.end())
      channelUid = found->second;
  }
  if (channelUid != 0)
    recording.SetChannelUid(channelUid);
  Logger::Log(LogLevel::Debug, "%s - Recording '%s': channelUid=%d, channelJfId=%s, inProgress=%d",
              method, name.c_str(), channelUid,
              channelJellyfinId.empty() ? "(none)" : channelJellyfinId.c_str(), inProgress ? 1 : 0);

  const Json::Value* startDate = fields[Field::StartDate];
  const Json::Value* endDate = fields[Field::EndDate];
  const Json::Value* created = fields[Field::DateCreated];
  const Json::Value* timeSource = startDate ? startDate : created;
  time_t start = 0;
  bool startRead = false;
  if (timeSource)
  {
    const std::string text = timeSource->asString();
    startRead = JellyfinChannelLoader::TryParseIso8601(text, start);
    const time_t time = startRead ? start : 0;
    if (time == 0 && !text.empty())
      Logger::Log(LogLevel::Warning, "%s - Recording '%s': unreadable date '%s'", method,
                  name.c_str(), text.c_str());
    recording.SetRecordingTime(time);
    if (text.size() > 9)
      recording.SetFirstAired(text.substr(0, 10));
  }

  if (startDate && endDate)
  {
    // A date that cannot be read gives no duration, rather than one of decades. The time source
    // is the start date here, read above.
    time_t end = 0;
    const bool endRead = JellyfinChannelLoader::TryParseIso8601(endDate->asString(), end);
    recording.SetDuration(startRead && endRead ? KnownSeconds(end - start) : NotAvailable);
  }
  else if (const Json::Value* runTime = fields[Field::RunTimeTicks])
    recording.SetDuration(KnownSeconds(json::TicksToSeconds(*runTime)));

  if (const Json::Value* imageTags = fields[Field::ImageTags])
  {
    if (const Json::Value* primary = json::Member(*imageTags, "Primary"))
      recording.SetIconPath(context.client.BuildImageUrl(id, primary->asString()));
  }

  if (const Json::Value* value = fields[Field::IndexNumber])
    recording.SetEpisodeNumber(json::IntOrZero(*value));
  if (const Json::Value* value = fields[Field::ParentIndexNumber])
    recording.SetSeriesNumber(json::IntOrZero(*value));
  if (const Json::Value* value = fields[Field::ProductionYear])
    recording.SetYear(json::IntOrZero(*value));

  const Json::Value* genres = fields[Field::Genres];
  if (genres && genres->isArray() && !genres->empty())
    recording.SetGenreDescription((*genres)[0].asString());

  if (const Json::Value* userData = fields[Field::UserData])
  {
    recording.SetPlayCount(json::IsTrue(json::Member(*userData, "Played")) ? 1 : 0);
    if (const Json::Value* position = json::Member(*userData, "PlaybackPositionTicks"))
      recording.SetLastPlayedPosition(KnownSeconds(json::TicksToSeconds(*position)));
  }

  const std::string seriesName = fields.Text(Field::SeriesName);
  if (!seriesName.empty())
    recording.SetDirectory(seriesName);
  return recording;
}

} // namespace

void JellyfinRecordingManager::ReportEndedRecordings(
    const std::map<std::string, InProgressRecording>& previous, time_t now)
{
  const char* method = __func__;
  for (const auto& [id, info] : previous)
  {
    if (m_inProgressIds.count(id))
      continue;
    if (m_userStopped.count(id) || m_userStopped.count(info.name))
    {
      Logger::Log(LogLevel::Info, "%s - Recording '%s' stopped on user request, not reporting",
                  method, info.name.c_str());
      continue;
    }
    if (info.scheduledEnd - now > EarlyStopSecs)
    {
      Logger::Log(LogLevel::Warning, "%s - Recording '%s' stopped %ld min before its scheduled end",
                  method, info.name.c_str(), static_cast<long>((info.scheduledEnd - now) / 60));
      Toast::Warning(kodi::addon::GetLocalizedString(30830, "") + ": " + info.name);
      continue;
    }
    const std::string playing = m_channelLoader ? m_channelLoader->GetPlayingItemId() : "";
    if (!playing.empty() && playing == id)
    {
      Logger::Log(LogLevel::Info, "%s - Recording '%s' finished while being watched", method,
                  info.name.c_str());
      Toast::Info(kodi::addon::GetLocalizedString(30841, "") + ": " + info.name);
    }
  }
}

int JellyfinRecordingManager::GetRecordingsAmount()
{
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return static_cast<int>(m_recordings.size());
}

PVR_ERROR JellyfinRecordingManager::GetRecordings(kodi::addon::PVRRecordingsResultSet& results)
{
  std::lock_guard<std::mutex> lock(m_dataMutex);
  for (const auto& recording : m_recordings)
    results.Add(recording);
  Logger::Log(LogLevel::Debug, "%s - %d recordings", __func__,
              static_cast<int>(m_recordings.size()));
  return PVR_ERROR_NO_ERROR;
}

bool JellyfinRecordingManager::HasRecordingForEpgTag(unsigned int epgUid, int channelUid)
{
  return !GetRecordingIdForEpgTag(epgUid, channelUid).empty();
}

std::string JellyfinRecordingManager::GetRecordingIdForEpgTag(unsigned int epgUid, int channelUid)
{
  std::lock_guard<std::mutex> lock(m_dataMutex);
  for (const auto& recording : m_recordings)
  {
    if (recording.GetEPGEventId() == epgUid && recording.GetChannelUid() == channelUid)
      return recording.GetRecordingId();
  }
  return "";
}

} // namespace jellyfin
} // namespace nuvrel
