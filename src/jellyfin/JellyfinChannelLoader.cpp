#include "JellyfinChannelLoader.h"

#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/ChannelLoaderSupport.h"
#include "jellyfin/GuideEntries.h"
#include "jellyfin/JellyfinClient.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Guarded.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/PVR.h>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Guarded;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

namespace
{

// The guide prefetch's window reaches this far past Kodi's: Kodi asks a little after the
// line-up load, and its window moves on with its clock while it goes through the line-up.
constexpr time_t kPrefetchLeadSecs = 300;
constexpr time_t kPrefetchSlackSecs = 3600;

// A playlist's URLs reach Kodi's player and image loader as written: only network streams and
// plugin:// may pass, never a local file or another of the host's own schemes. False (and a
// warning naming the channel) for a URL that is refused.
bool AcceptPlaylistUrl(const char* what, const std::string& channelName, const std::string& url)
{
  if (url.empty() || WebUtils::IsAllowedPlaylistUrl(url))
    return true;
  Logger::Log(LogLevel::Warning, "%s - Playlist entry '%s': %s %s refused, not a network URL",
              __func__, channelName.c_str(), what, WebUtils::RedactUrl(url).c_str());
  return false;
}

} // namespace

// --- construction, client, id maps -----------------------------------------------------------

JellyfinChannelLoader::JellyfinChannelLoader(std::shared_ptr<JellyfinClient> client,
                                             std::shared_ptr<InstanceSettings> settings)
    : client(std::move(client)), settings(std::move(settings))
{
}

void JellyfinChannelLoader::SetClient(std::shared_ptr<JellyfinClient> newClient)
{
  std::lock_guard<std::mutex> lock(clientMutex);
  client.swap(newClient);
  // The old client is released here, after the lock, when this was its last owner.
}

std::shared_ptr<JellyfinClient> JellyfinChannelLoader::GetClient() const
{
  std::lock_guard<std::mutex> lock(clientMutex);
  return client;
}

int JellyfinChannelLoader::GetChannelUid(const std::string& jellyfinChannelId) const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  auto it = channelUidByJellyfinId.find(jellyfinChannelId);
  return it != channelUidByJellyfinId.end() ? it->second : 0;
}

uint64_t JellyfinChannelLoader::GetChannelMapsVersion() const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  return channelMapsVersion;
}

std::string JellyfinChannelLoader::GetJellyfinId(int channelUid) const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  auto it = jellyfinIdByChannelUid.find(channelUid);
  return it != jellyfinIdByChannelUid.end() ? it->second : std::string();
}

std::string JellyfinChannelLoader::GetJellyfinProgramId(unsigned int epgUid, int channelUid) const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  if (channelUid != PVR_TIMER_ANY_CHANNEL)
  {
    auto it = programIdByEpgUid.find({epgUid, channelUid});
    return it != programIdByEpgUid.end() ? it->second : std::string();
  }
  auto first = programIdByEpgUid.lower_bound({epgUid, INT_MIN});
  if (first == programIdByEpgUid.end() || first->first.first != epgUid)
    return "";
  auto next = std::next(first);
  const bool single = next == programIdByEpgUid.end() || next->first.first != epgUid;
  return single ? first->second : std::string();
}

int JellyfinChannelLoader::GenerateUid(const std::string& text)
{
  // c_str() ends the hash at an embedded NUL, like the channel id hash.
  return Channels::GenerateChannelId(text.c_str(), "");
}

std::string JellyfinChannelLoader::FormatIso8601(time_t time)
{
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

time_t JellyfinChannelLoader::ParseIso8601(const std::string& text)
{
  time_t result = 0;
  return TryParseIso8601(text, result) ? result : 0;
}

bool JellyfinChannelLoader::TryParseIso8601(const std::string& text, time_t& result)
{
  // strtol rather than sscanf: a field of any length cannot overflow, and every field is
  // checked against its range before it reaches the calendar arithmetic.
  struct Field
  {
    long minimum;
    long maximum;
    char separator; // expected after the field; '\0' for the last one
  };
  static constexpr Field fields[] = {
      {MinIsoYear, MaxIsoYear, '-'},
      {1, 12, '-'},
      {1, 31, 'T'},
      {0, 23, ':'},
      {0, 59, ':'},
      {0, 60, '\0'},
  };
  long values[6] = {};
  const char* cursor = text.c_str();
  for (std::size_t i = 0; i < 6; ++i)
  {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(cursor, &end, 10);
    if (end == cursor || errno == ERANGE || value < fields[i].minimum || value > fields[i].maximum)
      return false;
    values[i] = value;
    cursor = end;
    if (fields[i].separator != '\0')
    {
      if (*cursor != fields[i].separator)
        return false;
      ++cursor;
    }
  }
  std::tm utc{};
  utc.tm_year = static_cast<int>(values[0] - 1900);
  utc.tm_mon = static_cast<int>(values[1] - 1);
  utc.tm_mday = static_cast<int>(values[2]);
  utc.tm_hour = static_cast<int>(values[3]);
  utc.tm_min = static_cast<int>(values[4]);
  utc.tm_sec = static_cast<int>(values[5]);
  utc.tm_isdst = 0;
  result = timegm(&utc);
  return true;
}

// --- channels --------------------------------------------------------------------------------

bool JellyfinChannelLoader::LoadChannels(Channels& channels, ChannelGroups& groups)
{
  try
  {
    return LoadChannelsInternal(channels, groups);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing channel data: %s", __func__, e.what());
    channels.loadFailed = true;
    groups.loadFailed = true;
    return false;
  }
}

bool JellyfinChannelLoader::LoadChannelsInternal(Channels& channels, ChannelGroups& groups)
{
  Logger::Log(LogLevel::Info, "%s - Loading channels from Jellyfin", __func__);

  auto currentClient = GetClient();
  if (!currentClient)
  {
    channels.loadFailed = true;
    groups.loadFailed = true;
    return false;
  }

  const Json::Value response = currentClient->SendGet(
      "/LiveTv/Channels?UserId=" + WebUtils::UrlEncode(currentClient->GetUserId()) +
      "&EnableImages=true&SortBy=SortName&Limit=" + std::to_string(ChannelRequestLimit));
  const Json::Value* items = json::Member(response, "Items");
  if (!items || !items->isArray())
  {
    // A request cut by the instance's stop is no failure of the server.
    Logger::Log(currentClient->IsStopping() ? LogLevel::Debug : LogLevel::Error,
                "%s - Failed to load channels from Jellyfin", __func__);
    channels.loadFailed = true;
    groups.loadFailed = true;
    return false;
  }

  const int fetched = static_cast<int>(items->size());
  const int total = TotalRecordCount(response);
  if (fetched < total)
    Logger::Log(LogLevel::Warning,
                "%s - Channel list truncated by the request limit: server has %d channels, "
                "fetched %d",
                __func__, total, fetched);
  if (fetched == 0)
  {
    Logger::Log(LogLevel::Warning, "%s - No channels returned from Jellyfin", __func__);
    return true;
  }

  // A playlist that cannot be read (no answer, an error status, an HTML page instead of M3U)
  // costs its extras, never the server's line-up.
  M3UParser playlist(settings);
  playlist.SetStopSignal(currentClient->GetStopSignal());
  bool playlistInUse = false;
  const std::string playlistLocation = settings->GetReferencePlaylistLocation();
  if (settings->IsReferencePlaylistEnabled() && !playlistLocation.empty())
  {
    playlistInUse = playlist.Parse();
    if (!playlistInUse && currentClient->IsStopping())
    {
      // The instance is going away: a line-up without its playlist would be a wrong one.
      channels.loadFailed = true;
      groups.loadFailed = true;
      return false;
    }
    if (!playlistInUse)
      Logger::Log(LogLevel::Warning,
                  "%s - Reference playlist %s gave no channel entries; loading the channels "
                  "without it",
                  __func__, WebUtils::RedactUrl(playlistLocation).c_str());
  }

  const int matched = BuildLineup(*items, currentClient->GetBaseUrl(),
                                  playlistInUse ? &playlist : nullptr, channels, groups);
  Logger::Log(LogLevel::Info,
              "%s - Loaded %d channels from Jellyfin (%d matched in reference playlist)", __func__,
              fetched, matched);
  return true;
}

int JellyfinChannelLoader::BuildLineup(const Json::Value& items, const std::string& baseUrl,
                                       const M3UParser* playlist, Channels& channels,
                                       ChannelGroups& groups)
{
  const bool playlistInUse = playlist != nullptr;
  const int fetched = static_cast<int>(items.size());
  data::ChannelGroup jellyfinGroup;
  jellyfinGroup.groupName = JellyfinGroupName;
  const int jellyfinGroupId = groups.AddChannelGroup(jellyfinGroup);
  if (data::ChannelGroup* stored = groups.GetChannelGroup(jellyfinGroupId))
    stored->memberChannelIndexes.reserve(stored->memberChannelIndexes.size() + fetched);

  std::map<std::string, int> playlistGroupIds;
  if (playlistInUse)
  {
    for (const auto& name : playlist->GetGroups())
    {
      data::ChannelGroup group;
      group.groupName = name;
      playlistGroupIds[name] = groups.AddChannelGroup(group);
    }
  }

  const bool catchupAllowed =
      settings->IsCatchupEnabled() && settings->IsReferencePlaylistEnabled();
  const int defaultCatchupDays = settings->GetCatchupDays();
  // The same base for every channel of this load.
  const std::string channelUrlPrefix = baseUrl + "/LiveTv/Channels/";

  // Radio stations go to radio groups of the same names, made when the first one needs them, so
  // that a line-up without radio keeps its groups exactly as they were.
  std::map<std::string, int> radioGroupIds;
  auto radioGroupId = [&](const std::string& name)
  {
    auto found = radioGroupIds.find(name);
    if (found != radioGroupIds.end())
      return found->second;
    data::ChannelGroup group;
    group.groupName = name;
    group.radio = true;
    const int id = groups.AddChannelGroup(group);
    radioGroupIds.emplace(name, id);
    return id;
  };

  std::map<std::string, int> uidByJellyfinId;
  std::map<int, std::string> jellyfinIdByUid;
  std::vector<GuidePrefetch::LineupChannel> ordered;
  ordered.reserve(fetched);
  int matched = 0;
  std::vector<int> groupIds;
  channels.Reserve(channels.GetChannelList().size() + fetched);

  int position = 0;
  for (const Json::Value& item : items)
  {
    ++position;
    data::Channel channel(settings);
    std::string id = json::Text(item, "Id");
    channel.channelName = json::Text(item, "Name");

    const std::string number = json::Text(item, "ChannelNumber");
    if (!number.empty())
    {
      const std::size_t dot = number.find('.');
      channel.channelNumber = ParseInt(number.c_str());
      if (dot != std::string::npos)
        channel.subChannelNumber = ParseInt(number.c_str() + dot + 1);
    }
    // Kodi's channel numbers are unsigned: a negative one is no number, like a missing one.
    if (number.empty() || channel.channelNumber < 0)
      channel.channelNumber = position;
    if (channel.subChannelNumber < 0)
      channel.subChannelNumber = 0;

    if (const Json::Value* imageTags = json::Member(item, "ImageTags"))
    {
      if (const Json::Value* primary = json::Member(*imageTags, "Primary"))
        channel.iconPath = JellyfinClient::ImageUrl(baseUrl, id, primary->asString());
    }

    channel.SetStreamURL(channelUrlPrefix + WebUtils::EncodePathSegment(id));
    channel.jellyfinId = id;

    const bool radio = json::Text(item, "ChannelType") == "Radio";
    groupIds.clear();
    groupIds.push_back(radio ? radioGroupId(JellyfinGroupName) : jellyfinGroupId);

    if (playlistInUse)
    {
      const M3UChannelInfo* entry = playlist->GetChannelInfo(channel.channelName);
      // Without a playable stream URL the entry is dropped whole, as if the playlist had none.
      if (entry && !AcceptPlaylistUrl("stream URL", channel.channelName, entry->url))
        entry = nullptr;
      if (entry)
      {
        ++matched;
        if (!entry->url.empty())
          channel.playlistURL = entry->url;

        if (catchupAllowed && entry->hasCatchup && !entry->url.empty())
        {
          channel.hasCatchup = true;
          channel.catchupMode = entry->catchupMode;
          channel.SetCatchupDays(entry->catchupDays < 1 ? defaultCatchupDays : entry->catchupDays);
          // An append source is a query for the stream URL; every other mode that uses its
          // source takes it as the whole URL.
          if (!entry->catchupSource.empty() &&
              (entry->catchupMode == CatchupMode::Append ||
               AcceptPlaylistUrl("catchup source", channel.channelName, entry->catchupSource)))
            channel.catchupSource = entry->catchupSource;
          if (entry->catchupCorrection != 0.0f)
          {
            const float seconds = entry->catchupCorrection * 3600.0f;
            channel.catchupCorrectionSecs = static_cast<int>(seconds);
          }
          channel.ConfigureCatchupMode();
        }

        for (const auto& property : entry->kodiProps)
        {
          auto renamed = RenameKodiProperty(property.first, property.second);
          channel.AddProperty(renamed.first, renamed.second);
        }
        for (const auto& property : entry->zeltoProps)
          channel.AddProperty(property.first, property.second);

        if (!entry->logo.empty() && AcceptPlaylistUrl("logo", channel.channelName, entry->logo))
          channel.iconPath = entry->logo;

        for (const auto& groupName : entry->groups)
        {
          auto found = playlistGroupIds.find(groupName);
          if (found != playlistGroupIds.end())
            groupIds.push_back(radio ? radioGroupId(groupName) : found->second);
        }
      }
    }

    if (channels.AddChannel(std::move(channel), groupIds, groups, true))
    {
      const data::Channel& added = channels.GetChannelList().back();
      const int uid = added.uniqueId;
      uidByJellyfinId[id] = uid;
      Logger::Log(LogLevel::Debug, "%s - Added channel '%s' (uid=%d, jellyfinId=%s, groups=%zu)",
                  __func__, added.channelName.c_str(), uid, id.c_str(), groupIds.size());
      ordered.push_back({uid, id});
      jellyfinIdByUid[uid] = std::move(id);
    }
  }

  {
    std::lock_guard<std::mutex> lock(idMapsMutex);
    channelUidByJellyfinId.swap(uidByJellyfinId);
    jellyfinIdByChannelUid.swap(jellyfinIdByUid);
    ++channelMapsVersion;
    lineupChannels.swap(ordered);
  }
  // The previous maps are destroyed here, outside the lock.

  groups.RemoveEmptyGroups();
  return matched;
}

// --- programme guide -------------------------------------------------------------------------

void JellyfinChannelLoader::StartGuidePrefetch(time_t start, time_t end)
{
  std::vector<GuidePrefetch::LineupChannel> channels;
  {
    std::lock_guard<std::mutex> lock(idMapsMutex);
    channels = lineupChannels;
  }
  auto currentClient = GetClient();
  if (!currentClient || channels.empty())
    return;
  guidePrefetch.Start(std::move(currentClient), std::move(channels), start, end);
}

void JellyfinChannelLoader::PrefetchGuide(int pastDays, int futureDays)
{
  if (pastDays < 0 || futureDays < 0)
  {
    guidePrefetchArmed = true;
    return;
  }
  guidePrefetchArmed = false;
  // Kodi's window starts at its now, a little later than this one.
  const time_t now = std::time(nullptr);
  StartGuidePrefetch(now - static_cast<time_t>(pastDays) * 86400 - kPrefetchLeadSecs,
                     now + static_cast<time_t>(futureDays) * 86400 + kPrefetchSlackSecs);
}

void JellyfinChannelLoader::StopGuidePrefetch()
{
  guidePrefetch.Stop();
}

void JellyfinChannelLoader::RememberProgramIds(
    int channelUid, const std::vector<std::pair<unsigned int, std::string>>& programs)
{
  std::map<std::pair<unsigned int, int>, std::string> forgotten;
  {
    std::lock_guard<std::mutex> lock(idMapsMutex);
    for (const auto& program : programs)
    {
      if (programIdByEpgUid.size() > EpgMapCap)
      {
        // Kept to be freed outside the lock; a second clearing within one channel cannot happen
        // (a channel holds far fewer programmes than the cap).
        if (forgotten.empty())
          forgotten.swap(programIdByEpgUid);
        else
          programIdByEpgUid.clear();
      }
      programIdByEpgUid[{program.first, channelUid}] = program.second;
    }
  }
  // Logged and freed outside the lock: the lookups of other threads need not wait for it.
  if (!forgotten.empty())
    Logger::Log(LogLevel::Info, "%s - EPG UID map reached %zu entries, clearing", __func__,
                forgotten.size());
}

PVR_ERROR JellyfinChannelLoader::LoadEpg(int channelUid, time_t start, time_t end,
                                         kodi::addon::PVREPGTagsResultSet& results)
{
  return Guarded(__func__, "parsing EPG data", PVR_ERROR_SERVER_ERROR,
                 [&] { return LoadEpgInternal(channelUid, start, end, results); });
}

PVR_ERROR JellyfinChannelLoader::LoadEpgInternal(int channelUid, time_t start, time_t end,
                                                 kodi::addon::PVREPGTagsResultSet& results)
{
  const auto asked = Clock::SteadyNow();
  std::string jellyfinChannelId;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(idMapsMutex);
    auto it = jellyfinIdByChannelUid.find(channelUid);
    if (it != jellyfinIdByChannelUid.end())
    {
      jellyfinChannelId = it->second;
      known = true;
    }
  }
  if (!known)
  {
    Logger::Log(LogLevel::Error, "%s - No Jellyfin ID for channel UID %d", __func__, channelUid);
    return PVR_ERROR_INVALID_PARAMETERS;
  }

  auto currentClient = GetClient();
  if (!currentClient)
    return PVR_ERROR_SERVER_ERROR;

  // Kodi goes through the whole line-up with the same window, moving on with its clock.
  if (guidePrefetchArmed.exchange(false))
    StartGuidePrefetch(start, end + kPrefetchSlackSecs);
  std::vector<GuidePrefetch::Programme> prefetched;
  if (guidePrefetch.Take(channelUid, start, end, prefetched))
  {
    const auto taken = Clock::SteadyNow();
    std::vector<std::pair<unsigned int, std::string>> programIds;
    programIds.reserve(prefetched.size());
    int added = 0;
    for (auto& programme : prefetched)
    {
      if (programme.tag.GetEndTime() < start || programme.tag.GetStartTime() > end)
        continue;
      programIds.emplace_back(programme.tag.GetUniqueBroadcastId(), std::move(programme.programId));
      ++added;
    }
    RememberProgramIds(channelUid, programIds);
    const auto handing = Clock::SteadyNow();
    for (const auto& programme : prefetched)
    {
      if (programme.tag.GetEndTime() >= start && programme.tag.GetStartTime() <= end)
        results.Add(programme.tag);
    }
    // The time spent in this call, how much of it waited for the prefetch and how much went to
    // Kodi's taking the entries over tell the add-on's share of a guide update from Kodi's own.
    const auto micros = [](std::chrono::steady_clock::duration spent)
    {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
    };
    Logger::Log(LogLevel::Debug,
                "%s - Loaded %d EPG entries for channel %d (prefetched; %lld us, %lld us of it "
                "waiting, %lld us in Kodi's transfer)",
                __func__, added, channelUid, micros(Clock::SteadyNow() - asked),
                micros(taken - asked), micros(Clock::SteadyNow() - handing));
    return PVR_ERROR_NO_ERROR;
  }

  const std::string path = GuideQueryPath(WebUtils::UrlEncode(jellyfinChannelId),
                                          currentClient->GetUserId(), start, end, EpgRequestLimit);
  bool answered = false;
  const Json::Value response = currentClient->SendGet(path, answered);
  if (!answered)
  {
    // Kodi keeps the guide it has and asks again; an empty result would replace it.
    Logger::Log(LogLevel::Error, "%s - Guide request failed for channel %d", __func__, channelUid);
    return PVR_ERROR_SERVER_ERROR;
  }
  const Json::Value* items = json::Member(response, "Items");
  if (!items)
  {
    Logger::Log(LogLevel::Warning, "%s - No EPG data for channel %d", __func__, channelUid);
    return PVR_ERROR_NO_ERROR;
  }

  const int fetched = static_cast<int>(items->size());
  const int total = TotalRecordCount(response);
  if (fetched < total)
    Logger::Log(LogLevel::Warning,
                "%s - EPG window truncated by the request limit for channel %d: server has %d "
                "programmes, fetched %d",
                __func__, channelUid, total, fetched);

  const std::string baseUrl = currentClient->GetBaseUrl();
  int skipped = 0;
  std::vector<std::pair<unsigned int, std::string>> programIds;
  programIds.reserve(items->size());
  for (const Json::Value& item : *items)
  {
    kodi::addon::PVREPGTag tag;
    if (!BuildGuideEntry(item, channelUid, baseUrl, tag))
    {
      Logger::Log(LogLevel::Debug, "%s - Skipping programme %s of channel %d: invalid dates",
                  __func__, json::Text(item, "Id").c_str(), channelUid);
      ++skipped;
      continue;
    }
    programIds.emplace_back(tag.GetUniqueBroadcastId(), json::Text(item, "Id"));
    results.Add(tag);
  }
  RememberProgramIds(channelUid, programIds);

  if (skipped > 0)
    Logger::Log(LogLevel::Warning, "%s - Skipped %d programmes with invalid dates for channel %d",
                __func__, skipped, channelUid);
  Logger::Log(LogLevel::Debug, "%s - Loaded %d EPG entries for channel %d", __func__,
              fetched - skipped, channelUid);
  return PVR_ERROR_NO_ERROR;
}

} // namespace jellyfin
} // namespace nuvrel
