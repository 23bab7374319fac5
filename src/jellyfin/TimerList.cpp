#include "JellyfinRecordingManager.h"
#include "data/Channels.h"
#include "jellyfin/ItemFields.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "jellyfin/TimerTypes.h"
#include "utilities/Guarded.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <exception>
#include <utility>

using nuvrel::utilities::Guarded;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

struct TimerTypeDefinition
{
  unsigned int id;
  uint64_t attributes;
  int descriptionId;
};

// In the order Kodi offers them.
constexpr TimerTypeDefinition TimerTypes[] = {
    {TimerTypeManual, 0x30020061ULL, 30860},
    {TimerTypeGuide, 0x30220060ULL, 30861},
    {TimerTypeSeriesEpisode, 0x0402006CULL, 30862},
    {TimerTypeSeriesRule, 0x01800C22ULL, 30863},
};

int TimerState(const std::string& status)
{
  if (status == "New" || status == "Scheduled")
    return PVR_TIMER_STATE_SCHEDULED;
  if (status == "InProgress")
    return PVR_TIMER_STATE_RECORDING;
  if (status == "Completed")
    return PVR_TIMER_STATE_COMPLETED;
  if (status == "Cancelled" || status == "Canceled")
    return PVR_TIMER_STATE_CANCELLED;
  if (status == "ConflictedOk")
    return PVR_TIMER_STATE_CONFLICT_OK;
  if (status == "ConflictedNotOk")
    return PVR_TIMER_STATE_CONFLICT_NOK;
  if (status == "Error")
    return PVR_TIMER_STATE_ERROR;
  return PVR_TIMER_STATE_NEW;
}

// Padding seconds in whole minutes; a value that is no integer gives 0.
unsigned int PaddingMinutes(const Json::Value* value)
{
  if (!value)
    return 0;
  const int seconds = json::IntOrZero(*value);
  return seconds > 0 ? static_cast<unsigned int>(seconds / 60) : 0;
}

kodi::addon::PVRTimer DefaultTimer()
{
  kodi::addon::PVRTimer timer;
  timer.SetClientChannelUid(PVR_TIMER_ANY_CHANNEL);
  timer.SetPriority(-1);
  timer.SetLifetime(-1);
  timer.SetMaxRecordings(-1);
  timer.SetGenreType(-1);
  timer.SetGenreSubType(-1);
  return timer;
}

// The members of a timer item that the build reads.
enum class Field
{
  ChannelId,
  ChannelName,
  EndDate,
  Id,
  IsManual,
  Name,
  Overview,
  PostPaddingSeconds,
  PrePaddingSeconds,
  ProgramId,
  SeriesTimerId,
  StartDate,
  Status,
  Count
};
using TimerFields = ItemFields<static_cast<std::size_t>(Field::Count)>;
constexpr TimerFields::Keys TimerKeys = {"ChannelId", "ChannelName",        "EndDate",
                                         "Id",        "IsManual",           "Name",
                                         "Overview",  "PostPaddingSeconds", "PrePaddingSeconds",
                                         "ProgramId", "SeriesTimerId",      "StartDate",
                                         "Status"};
static_assert(TimerFields::InMemberOrder(TimerKeys));

// The timer record of one item; a timer's channel uid needs the line-up (`lineupKnown`).
kodi::addon::PVRTimer BuildTimerRecord(const TimerFields& fields, const std::string& baseUrl,
                                       bool lineupKnown)
{
  kodi::addon::PVRTimer timer = DefaultTimer();
  timer.SetClientIndex(
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(fields.Text(Field::Id))));
  timer.SetTitle(fields.Text(Field::Name));
  timer.SetSummary(fields.Text(Field::Overview));

  const std::string seriesTimerId = fields.Text(Field::SeriesTimerId);
  if (!seriesTimerId.empty())
  {
    timer.SetTimerType(TimerTypeSeriesEpisode);
    timer.SetParentClientIndex(
        static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(seriesTimerId)));
  }
  else
  {
    timer.SetTimerType(json::IsTrue(fields[Field::IsManual]) ? TimerTypeManual : TimerTypeGuide);
  }

  if (fields[Field::ChannelId])
  {
    const std::string url =
        baseUrl + "/LiveTv/Channels/" + WebUtils::EncodePathSegment(fields.Text(Field::ChannelId));
    timer.SetClientChannelUid(
        lineupKnown
            ? Channels::GenerateChannelId(fields.Text(Field::ChannelName).c_str(), url.c_str())
            : 0);
  }
  if (fields[Field::StartDate])
    timer.SetStartTime(JellyfinChannelLoader::ParseIso8601(fields.Text(Field::StartDate)));
  if (fields[Field::EndDate])
    timer.SetEndTime(JellyfinChannelLoader::ParseIso8601(fields.Text(Field::EndDate)));
  timer.SetMarginStart(PaddingMinutes(fields[Field::PrePaddingSeconds]));
  timer.SetMarginEnd(PaddingMinutes(fields[Field::PostPaddingSeconds]));
  timer.SetState(static_cast<PVR_TIMER_STATE>(TimerState(fields.Text(Field::Status, "New"))));
  if (fields[Field::ProgramId])
    timer.SetEPGUid(static_cast<unsigned int>(
        JellyfinChannelLoader::GenerateUid(fields.Text(Field::ProgramId))));
  return timer;
}

// The value after a client index that is taken; 0 is no index to Kodi.
int NextClientIndex(int index)
{
  return index >= 0x7fffffff || index < 1 ? 1 : index + 1;
}

// Gives each timer of a listing a client index of its own (see ReadTimers). The timers carry
// the hash of their server id (`serverIds`, in the same order) on entry. `otherList` holds the
// indexes of the other list (timers or series rules): Kodi keeps both in one list by index.
void AssignClientIndexes(TimerListing& listing, const std::vector<std::string>& serverIds,
                         const std::map<int, std::string>& previousIds,
                         const std::set<int>& otherList)
{
  const auto taken = [&](int index) { return listing.ids.count(index) || otherList.count(index); };
  std::map<std::string, int> assigned;
  std::map<std::string, int> previousIndex;
  for (const auto& [index, id] : previousIds)
    previousIndex.emplace(id, index);
  // Timers listed before keep their index, so a clash never moves one that Kodi knows.
  for (const std::string& id : serverIds)
  {
    auto previous = previousIndex.find(id);
    if (previous != previousIndex.end() && !assigned.count(id) && !taken(previous->second))
    {
      listing.ids[previous->second] = id;
      assigned[id] = previous->second;
    }
  }
  for (size_t i = 0; i < listing.timers.size(); ++i)
  {
    kodi::addon::PVRTimer& timer = listing.timers[i];
    const std::string& id = serverIds[i];
    auto known = assigned.find(id);
    if (known == assigned.end())
    {
      const int hash = static_cast<int>(timer.GetClientIndex());
      int index = hash;
      while (taken(index))
        index = NextClientIndex(index);
      if (index != hash)
        Logger::Log(LogLevel::Debug, "%s - Timer %s: index %d is taken, listed as %d", __func__,
                    id.c_str(), hash, index);
      listing.ids[index] = id;
      known = assigned.emplace(id, index).first;
    }
    // The same server id twice is one timer: it lists under one index.
    timer.SetClientIndex(static_cast<unsigned int>(known->second));
  }
}

} // namespace

PVR_ERROR JellyfinRecordingManager::GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types)
{
  for (const auto& definition : TimerTypes)
  {
    kodi::addon::PVRTimerType type;
    type.SetId(definition.id);
    type.SetAttributes(definition.attributes);
    type.SetDescription(kodi::addon::GetLocalizedString(definition.descriptionId, ""));
    types.push_back(std::move(type));
  }
  Logger::Log(LogLevel::Info, "%s - Registered %d timer types", __func__,
              static_cast<int>(sizeof(TimerTypes) / sizeof(TimerTypes[0])));
  return PVR_ERROR_NO_ERROR;
}

int JellyfinRecordingManager::GetTimersAmount()
{
  std::lock_guard<std::mutex> lock(m_dataMutex);
  return static_cast<int>(m_timers.size() + m_seriesTimers.size());
}

PVR_ERROR JellyfinRecordingManager::GetTimers(kodi::addon::PVRTimersResultSet& results)
{
  std::lock_guard<std::mutex> lock(m_dataMutex);
  for (const auto& timer : m_timers)
    results.Add(timer);
  for (const auto& timer : m_seriesTimers)
    results.Add(timer);
  Logger::Log(LogLevel::Debug, "%s - %d timers + %d series timers", __func__,
              static_cast<int>(m_timers.size()), static_cast<int>(m_seriesTimers.size()));
  return PVR_ERROR_NO_ERROR;
}

kodi::addon::PVRTimer JellyfinRecordingManager::BuildTimer(const Json::Value& item,
                                                           const std::string& baseUrl) const
{
  return BuildTimerRecord(TimerFields(item, TimerKeys), baseUrl, m_channelLoader != nullptr);
}

kodi::addon::PVRTimer JellyfinRecordingManager::BuildSeriesTimer(const Json::Value& item,
                                                                 const std::string& baseUrl) const
{
  kodi::addon::PVRTimer timer = DefaultTimer();
  timer.SetClientIndex(
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(json::Text(item, "Id"))));
  timer.SetTimerType(TimerTypeSeriesRule);
  timer.SetState(PVR_TIMER_STATE_SCHEDULED);
  timer.SetTitle(json::Text(item, "Name"));

  const std::string channelId = json::Text(item, "ChannelId");
  if (!channelId.empty())
  {
    const std::string url = baseUrl + "/LiveTv/Channels/" + WebUtils::EncodePathSegment(channelId);
    timer.SetClientChannelUid(
        Channels::GenerateChannelId(json::Text(item, "ChannelName").c_str(), url.c_str()));
  }
  timer.SetPreventDuplicateEpisodes(json::IsTrue(json::Member(item, "RecordNewOnly")) ? 1 : 0);

  unsigned int weekdays = 0;
  const Json::Value* days = json::Member(item, "Days");
  if (days && days->isArray())
  {
    for (const Json::Value& day : *days)
    {
      if (!day.isString())
        continue;
      for (unsigned int bit = 0; bit < 7; ++bit)
      {
        if (day.asString() == DayNames[bit])
          weekdays |= 1u << bit;
      }
    }
  }
  timer.SetWeekdays(weekdays == 0 ? static_cast<unsigned int>(PVR_WEEKDAY_ALLDAYS) : weekdays);
  timer.SetMarginStart(PaddingMinutes(json::Member(item, "PrePaddingSeconds")));
  timer.SetMarginEnd(PaddingMinutes(json::Member(item, "PostPaddingSeconds")));
  return timer;
}

TimerListing
JellyfinRecordingManager::ReadTimers(const Json::Value& items, const std::string& baseUrl,
                                     const std::map<int, std::string>& previousIds,
                                     const std::set<int>& seriesIndexes) const
{
  const char* method = __func__;
  TimerListing listing;
  std::vector<std::string> serverIds;
  std::vector<std::string> seriesIds;
  for (const Json::Value& item : items)
  {
    try
    {
      const TimerFields fields(item, TimerKeys);
      const Json::Value* idValue = fields[Field::Id];
      const std::string id = idValue && idValue->isString() ? idValue->asString() : std::string();
      if (id.empty())
      {
        Logger::Log(LogLevel::Warning, "%s - Skipping a timer item without an Id", method);
        continue;
      }
      kodi::addon::PVRTimer timer = BuildTimerRecord(fields, baseUrl, m_channelLoader != nullptr);
      const std::string name = fields.Text(Field::Name);
      const std::string status = fields.Text(Field::Status);
      Logger::Log(LogLevel::Debug, "%s - Timer %s: status=%s", method, name.c_str(),
                  status.c_str());
      const std::string programId = fields.Text(Field::ProgramId);
      if (status == "InProgress" && !programId.empty())
      {
        listing.programIdByTimerName[name] = programId;
        if (timer.GetClientChannelUid() != 0)
          listing.channelUidByTimerName[name] = timer.GetClientChannelUid();
      }
      listing.recordingOnServer.push_back(timer.GetState() == PVR_TIMER_STATE_RECORDING);
      seriesIds.push_back(fields.Text(Field::SeriesTimerId));
      serverIds.push_back(id);
      listing.timers.push_back(std::move(timer));
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Warning, "%s - Skipping a malformed timer item: %s", method, e.what());
    }
  }

  AssignClientIndexes(listing, serverIds, previousIds, seriesIndexes);
  for (size_t i = 0; i < listing.timers.size(); ++i)
  {
    if (!seriesIds[i].empty())
      listing.seriesIdByIndex[static_cast<int>(listing.timers[i].GetClientIndex())] = seriesIds[i];
  }
  return listing;
}

TimerListing
JellyfinRecordingManager::ReadSeriesTimers(const Json::Value& items, const std::string& baseUrl,
                                           const std::map<int, std::string>& previousIds,
                                           const std::set<int>& timerIndexes) const
{
  const char* method = __func__;
  TimerListing listing;
  std::vector<std::string> serverIds;
  for (const Json::Value& item : items)
  {
    try
    {
      const std::string id = json::ItemId(item);
      if (id.empty())
      {
        Logger::Log(LogLevel::Warning, "%s - Skipping a series timer item without an Id", method);
        continue;
      }
      kodi::addon::PVRTimer timer = BuildSeriesTimer(item, baseUrl);
      serverIds.push_back(id);
      listing.recordingOnServer.push_back(false);
      listing.timers.push_back(std::move(timer));
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Warning, "%s - Skipping a malformed series timer item: %s", method,
                  e.what());
    }
  }

  AssignClientIndexes(listing, serverIds, previousIds, timerIndexes);
  return listing;
}

PVR_ERROR JellyfinRecordingManager::LoadTimers()
{
  return Guarded(__func__, "parsing timer data", PVR_ERROR_SERVER_ERROR,
                 [&] { return LoadTimersInternal(); });
}

PVR_ERROR JellyfinRecordingManager::LoadTimersInternal()
{
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;
  const std::string path = "/LiveTv/Timers";
  const std::string baseUrl = client->GetBaseUrl();
  ListSource source;
  source.request = baseUrl + path;
  source.valid = client->SendGetText(path, source.answer);

  std::map<int, std::string> previousIds;
  std::set<int> seriesIndexes;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    if (source.Matches(m_timersSource))
    {
      Logger::Log(LogLevel::Info, "%s - Loaded %d timers", __func__,
                  static_cast<int>(m_timers.size()));
      return PVR_ERROR_NO_ERROR;
    }
    previousIds = m_timerIds;
    for (const auto& entry : m_seriesTimerIds)
      seriesIndexes.insert(entry.first);
  }

  const Json::Value response =
      source.valid ? client->ParseAnswer(source.answer, path) : Json::Value();
  const Json::Value* items = json::ItemList(response);
  if (!items)
  {
    Logger::Log(client->IsStopping() ? LogLevel::Debug : LogLevel::Warning,
                "%s - Failed to load timers, keeping previous data", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  TimerListing listing = ReadTimers(*items, baseUrl, previousIds, seriesIndexes);
  // A list whose every entry is unreadable is a broken answer, not an empty schedule.
  if (listing.timers.empty() && !items->empty())
  {
    Logger::Log(LogLevel::Warning,
                "%s - Failed to load timers (no readable item of %u), keeping previous data",
                __func__, items->size());
    return PVR_ERROR_SERVER_ERROR;
  }
  const int loaded = static_cast<int>(listing.timers.size());
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_timers.swap(listing.timers);
    m_timerIds.swap(listing.ids);
    m_timerRecordingOnServer.swap(listing.recordingOnServer);
    m_seriesIdByTimerIndex.swap(listing.seriesIdByIndex);
    m_programIdByTimerName.swap(listing.programIdByTimerName);
    m_channelUidByTimerName.swap(listing.channelUidByTimerName);
    m_timersSource = std::move(source);
    m_listsChanged = true;
    LinkSeriesEpisodes();
  }
  // The previous lists are freed here, outside the lock.
  Logger::Log(LogLevel::Info, "%s - Loaded %d timers", __func__, loaded);
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR JellyfinRecordingManager::LoadSeriesTimers()
{
  return Guarded(__func__, "parsing series timer data", PVR_ERROR_SERVER_ERROR,
                 [&] { return LoadSeriesTimersInternal(); });
}

PVR_ERROR JellyfinRecordingManager::LoadSeriesTimersInternal()
{
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;
  const std::string path = "/LiveTv/SeriesTimers";
  const std::string baseUrl = client->GetBaseUrl();
  ListSource source;
  source.request = baseUrl + path;
  source.valid = client->SendGetText(path, source.answer);

  std::map<int, std::string> previousIds;
  std::set<int> timerIndexes;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    if (source.Matches(m_seriesSource))
    {
      Logger::Log(LogLevel::Info, "%s - Loaded %d series timers", __func__,
                  static_cast<int>(m_seriesTimers.size()));
      return PVR_ERROR_NO_ERROR;
    }
    previousIds = m_seriesTimerIds;
    for (const auto& entry : m_timerIds)
      timerIndexes.insert(entry.first);
  }

  const Json::Value response =
      source.valid ? client->ParseAnswer(source.answer, path) : Json::Value();
  const Json::Value* items = json::ItemList(response);
  if (!items)
  {
    Logger::Log(client->IsStopping() ? LogLevel::Debug : LogLevel::Warning,
                "%s - Failed to load series timers, keeping previous data", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  TimerListing listing = ReadSeriesTimers(*items, baseUrl, previousIds, timerIndexes);
  if (listing.timers.empty() && !items->empty())
  {
    Logger::Log(LogLevel::Warning,
                "%s - Failed to load series timers (no readable item of %u), keeping previous "
                "data",
                __func__, items->size());
    return PVR_ERROR_SERVER_ERROR;
  }
  const int loaded = static_cast<int>(listing.timers.size());
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_seriesTimers.swap(listing.timers);
    m_seriesTimerIds.swap(listing.ids);
    m_seriesSource = std::move(source);
    m_listsChanged = true;
    LinkSeriesEpisodes();
  }
  Logger::Log(LogLevel::Info, "%s - Loaded %d series timers", __func__, loaded);
  return PVR_ERROR_NO_ERROR;
}

void JellyfinRecordingManager::LinkSeriesEpisodes()
{
  if (m_seriesIdByTimerIndex.empty())
    return;
  std::map<std::string, int> ruleIndex;
  for (const auto& [index, id] : m_seriesTimerIds)
    ruleIndex.emplace(id, index);
  for (auto& timer : m_timers)
  {
    auto series = m_seriesIdByTimerIndex.find(static_cast<int>(timer.GetClientIndex()));
    if (series == m_seriesIdByTimerIndex.end())
      continue;
    // A rule not listed (yet) keeps the hash of its id, as the server named it.
    auto rule = ruleIndex.find(series->second);
    timer.SetParentClientIndex(static_cast<unsigned int>(
        rule != ruleIndex.end() ? rule->second
                                : JellyfinChannelLoader::GenerateUid(series->second)));
  }
}

} // namespace jellyfin
} // namespace nuvrel
