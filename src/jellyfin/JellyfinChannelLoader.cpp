#include "JellyfinChannelLoader.h"

#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/PVR.h>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

constexpr const char* JellyfinGroupName = "Jellyfin";
constexpr int ChannelRequestLimit = 10000;
constexpr int EpgRequestLimit = 500;
constexpr std::size_t EpgMapCap = 249999;
constexpr int NoBitrateLimit = 1000000000;

// Choices of the "maxStreamingBitrate" setting in kbit/s; 0 means no limit.
constexpr int BitrateTableKbps[] = {1000,  2000,  3000,  5000,  8000,  10000,  15000,  20000,
                                    25000, 30000, 40000, 60000, 80000, 100000, 120000, 0};
// Choices of the "maxResolution" setting as widths in pixels; 0 means no limit.
constexpr int WidthTable[] = {854, 1280, 1920, 2560, 3840, 0};

// 0 when the index selects no limit or lies outside the table.
int TableBitrateKbps(int index)
{
  if (index < 0 || index >= static_cast<int>(sizeof(BitrateTableKbps) / sizeof(int)))
    return 0;
  return BitrateTableKbps[index];
}

int TableBitrate(int index)
{
  const int kbps = TableBitrateKbps(index);
  return kbps > 0 ? kbps * 1000 : NoBitrateLimit;
}

int TableWidth(int index)
{
  if (index < 0 || index >= static_cast<int>(sizeof(WidthTable) / sizeof(int)))
    return 0;
  return WidthTable[index];
}

// Member lookup that neither inserts nor throws on non-objects; one map search per key.
const Json::Value* Member(const Json::Value& object, const char* key)
{
  if (!object.isObject())
    return nullptr;
  return object.find(key, key + std::strlen(key));
}

// A server time given as an ISO 8601 string within the accepted years; false for anything else
// (missing, null, not a string, not a date, out of range).
bool ReadServerTime(const Json::Value& object, const char* key, time_t& result)
{
  const Json::Value* value = Member(object, key);
  return value && value->isString() &&
         JellyfinChannelLoader::TryParseIso8601(value->asString(), result);
}

std::string StringMember(const Json::Value& object, const char* key)
{
  const Json::Value* value = Member(object, key);
  return value ? value->asString() : std::string();
}

bool IsPlayableNetworkScheme(const std::string& scheme)
{
  static const char* const schemes[] = {"http", "https", "rtsp", "rtp", "udp", "rtmp"};
  for (const char* allowed : schemes)
  {
    if (scheme == allowed)
      return true;
  }
  return false;
}

// Leading decimal digits like strtol, clamped to the int range.
int ParseInt(const char* text)
{
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

// Splits at every separator; empty entries are kept, except that nothing follows a trailing
// separator.
std::vector<std::string> Split(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size())
  {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos)
    {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator)
{
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i)
  {
    if (i > 0)
      joined += separator;
    joined += parts[i];
  }
  return joined;
}

bool StartsWith(const std::string& text, const char* prefix)
{
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string WriteCompact(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Host stream properties of the playlist that name the old ffmpeg input stream add-on.
std::pair<std::string, std::string> RenameKodiProperty(const std::string& key,
                                                       const std::string& value)
{
  static const std::string oldAddon = "inputstream.vesko";
  static const std::string newAddon = "inputstream.ffmpegdirect";
  if (key == "inputstream" && value == oldAddon)
    return {key, newAddon};
  if (key.size() > oldAddon.size() && key.compare(0, oldAddon.size(), oldAddon) == 0 &&
      key[oldAddon.size()] == '.')
    return {newAddon + key.substr(oldAddon.size()), value};
  return {key, value};
}

// --- device profile helpers -----------------------------------------------------------------

const std::set<std::string>& HdrRangeTypes()
{
  static const std::set<std::string> types = {"HDR10",
                                              "HLG",
                                              "HDR10Plus",
                                              "DOVI",
                                              "DOVIWithHDR10",
                                              "DOVIWithHLG",
                                              "DOVIWithSDR",
                                              "DOVIWithEL",
                                              "DOVIWithHDR10Plus",
                                              "DOVIWithELHDR10Plus"};
  return types;
}

const std::set<std::string>& Vp9RangeTypes()
{
  static const std::set<std::string> types = {"HDR10", "HLG", "HDR10Plus"};
  return types;
}

const std::set<std::string>& Mp4AudioCodecs()
{
  static const std::set<std::string> codecs = {"aac",  "ac3",  "eac3", "mp3",   "alac",
                                               "flac", "opus", "dts",  "truehd"};
  return codecs;
}

const std::set<std::string>& TsAudioCodecs()
{
  static const std::set<std::string> codecs = {"aac", "ac3", "eac3", "mp3"};
  return codecs;
}

const std::set<std::string>& TsVideoCodecs()
{
  static const std::set<std::string> codecs = {"h264", "hevc", "vp9"};
  return codecs;
}

// The entries of list that the allowed set holds, headed by the preferred codec when allowed
// (else by the first allowed entry); empty when nothing is allowed.
std::string FilterCodecs(const std::string& list, const std::string& preferred,
                         const std::set<std::string>& allowed)
{
  std::vector<std::string> entries;
  for (auto& entry : Split(list, ','))
  {
    if (!entry.empty())
      entries.push_back(std::move(entry));
  }

  std::string head;
  if (allowed.count(preferred))
  {
    head = preferred;
  }
  else
  {
    for (const auto& entry : entries)
    {
      if (allowed.count(entry))
      {
        head = entry;
        break;
      }
    }
    if (head.empty())
      return "";
  }

  std::vector<std::string> result{head};
  for (const auto& entry : entries)
  {
    if (entry != head && allowed.count(entry))
      result.push_back(entry);
  }
  return Join(result, ',');
}

Json::Value Condition(const char* condition, const char* property, const std::string& value,
                      bool optional)
{
  Json::Value result(Json::objectValue);
  result["Condition"] = condition;
  result["Property"] = property;
  result["Value"] = value;
  if (optional)
    result["IsRequired"] = false;
  return result;
}

Json::Value CodecProfile(const char* codec, Json::Value condition)
{
  Json::Value profile(Json::objectValue);
  profile["Type"] = "Video";
  if (codec)
    profile["Codec"] = codec;
  profile["Conditions"] = Json::Value(Json::arrayValue);
  profile["Conditions"].append(std::move(condition));
  return profile;
}

// --- session file helpers --------------------------------------------------------------------

std::string SanitiseFileName(const std::string& id)
{
  std::string name = id;
  for (char& c : name)
  {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep)
      c = '_';
  }
  return name;
}

bool OpenForWrite(kodi::vfs::CFile& file, const std::string& path)
{
  if (file.OpenFileForWrite(path, true))
    return true;

  // The folder may not exist yet (first start, or removed by someone else).
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos)
    return false;
  const std::string folder = path.substr(0, slash + 1);
  if (!kodi::vfs::DirectoryExists(folder) && !kodi::vfs::CreateDirectory(folder))
    return false;
  return file.OpenFileForWrite(path, true);
}

// Writes through a temporary sibling and a rename, so readers see the old or the new file,
// never a partial one.
void SafeWrite(const std::string& text, const std::string& path)
{
  const std::string temporary = path + ".tmp";
  {
    kodi::vfs::CFile file;
    if (!OpenForWrite(file, temporary))
      return;
    const ssize_t written = file.Write(text.data(), text.size());
    file.Close();
    if (written < 0 || static_cast<std::size_t>(written) < text.size())
    {
      kodi::vfs::DeleteFile(temporary);
      return;
    }
  }

  if (kodi::vfs::RenameFile(temporary, path))
    return;
  // Some file layers refuse to rename onto an existing file.
  kodi::vfs::DeleteFile(path);
  if (!kodi::vfs::RenameFile(temporary, path))
    kodi::vfs::DeleteFile(temporary);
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

std::string JellyfinChannelLoader::GetJellyfinId(int channelUid) const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  auto it = jellyfinIdByChannelUid.find(channelUid);
  return it != jellyfinIdByChannelUid.end() ? it->second : std::string();
}

std::string JellyfinChannelLoader::GetJellyfinProgramId(unsigned int epgUid) const
{
  std::lock_guard<std::mutex> lock(idMapsMutex);
  auto it = programIdByEpgUid.find(epgUid);
  return it != programIdByEpgUid.end() ? it->second : std::string();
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
      "/LiveTv/Channels?UserId=" + currentClient->GetUserId() +
      "&EnableImages=true&SortBy=SortName&Limit=" + std::to_string(ChannelRequestLimit));
  const Json::Value* items = Member(response, "Items");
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
  const int total = response.get("TotalRecordCount", 0).asInt();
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
  bool playlistInUse = false;
  const std::string playlistLocation = settings->GetReferencePlaylistLocation();
  if (settings->IsReferencePlaylistEnabled() && !playlistLocation.empty())
  {
    playlistInUse = playlist.Parse();
    if (!playlistInUse)
      Logger::Log(LogLevel::Warning,
                  "%s - Reference playlist %s gave no channel entries; loading the channels "
                  "without it",
                  __func__, WebUtils::RedactUrl(playlistLocation).c_str());
  }

  const int matched =
      BuildLineup(*items, currentClient->GetBaseUrl(), playlistInUse ? &playlist : nullptr,
                  channels, groups);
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
  // The same base for every channel of this load. The logo URL is the one
  // JellyfinClient::BuildImageUrl makes.
  const std::string channelUrlPrefix = baseUrl + "/LiveTv/Channels/";
  const std::string imageUrlPrefix = baseUrl + "/Items/";

  std::map<std::string, int> uidByJellyfinId;
  std::map<int, std::string> jellyfinIdByUid;
  int matched = 0;
  std::vector<int> groupIds;
  channels.Reserve(channels.GetChannelList().size() + fetched);

  int position = 0;
  for (const Json::Value& item : items)
  {
    ++position;
    data::Channel channel(settings);
    std::string id = StringMember(item, "Id");
    channel.channelName = StringMember(item, "Name");

    const Json::Value* numberValue = Member(item, "ChannelNumber");
    const std::string number = numberValue ? numberValue->asString() : std::string();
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

    if (const Json::Value* imageTags = Member(item, "ImageTags"))
    {
      if (const Json::Value* primary = Member(*imageTags, "Primary"))
      {
        const std::string tag = primary->asString();
        channel.iconPath = imageUrlPrefix + id + "/Images/Primary";
        if (!tag.empty())
          channel.iconPath += "?tag=" + tag;
      }
    }

    channel.SetStreamURL(channelUrlPrefix + id);
    channel.jellyfinId = id;

    groupIds.clear();
    groupIds.push_back(jellyfinGroupId);

    if (playlistInUse)
    {
      if (const M3UChannelInfo* entry = playlist->GetChannelInfo(channel.channelName))
      {
        ++matched;
        if (!entry->url.empty())
          channel.playlistURL = entry->url;

        if (catchupAllowed && entry->hasCatchup && !entry->url.empty())
        {
          channel.hasCatchup = true;
          channel.catchupMode = entry->catchupMode;
          channel.SetCatchupDays(entry->catchupDays < 1 ? defaultCatchupDays : entry->catchupDays);
          if (!entry->catchupSource.empty())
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

        if (!entry->logo.empty())
          channel.iconPath = entry->logo;

        for (const auto& groupName : entry->groups)
        {
          auto found = playlistGroupIds.find(groupName);
          if (found != playlistGroupIds.end())
            groupIds.push_back(found->second);
        }
      }
    }

    if (channels.AddChannel(std::move(channel), groupIds, groups, true))
    {
      const data::Channel& added = channels.GetChannelList().back();
      const int uid = added.uniqueId;
      uidByJellyfinId[id] = uid;
      Logger::Log(LogLevel::Debug, "%s - Added channel '%s' (uid=%d, jellyfinId=%s, groups=%zu)",
                  "LoadChannelsInternal", added.channelName.c_str(), uid, id.c_str(), groupIds.size());
      jellyfinIdByUid[uid] = std::move(id);
    }
  }

  {
    std::lock_guard<std::mutex> lock(idMapsMutex);
    channelUidByJellyfinId.swap(uidByJellyfinId);
    jellyfinIdByChannelUid.swap(jellyfinIdByUid);
  }
  // The previous maps are destroyed here, outside the lock.

  groups.RemoveEmptyGroups();
  return matched;
}

// --- programme guide -------------------------------------------------------------------------

PVR_ERROR JellyfinChannelLoader::LoadEpg(int channelUid, time_t start, time_t end,
                                         kodi::addon::PVREPGTagsResultSet& results)
{
  try
  {
    return LoadEpgInternal(channelUid, start, end, results);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing EPG data: %s", __func__, e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

PVR_ERROR JellyfinChannelLoader::LoadEpgInternal(int channelUid, time_t start, time_t end,
                                                 kodi::addon::PVREPGTagsResultSet& results)
{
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

  const std::string path =
      "/LiveTv/Programs?ChannelIds=" + jellyfinChannelId + "&UserId=" + currentClient->GetUserId() +
      "&MinStartDate=" + WebUtils::UrlEncode(FormatIso8601(start)) +
      "&MaxStartDate=" + WebUtils::UrlEncode(FormatIso8601(end)) +
      "&Fields=Overview,ChannelInfo,Genres" +
      "&EnableImages=true" + "&SortBy=StartDate" + "&Limit=" + std::to_string(EpgRequestLimit);
  bool answered = false;
  const Json::Value response = currentClient->SendGet(path, answered);
  if (!answered)
  {
    // Kodi keeps the guide it has and asks again; an empty result would replace it.
    Logger::Log(LogLevel::Error, "%s - Guide request failed for channel %d", __func__, channelUid);
    return PVR_ERROR_SERVER_ERROR;
  }
  const Json::Value* items = Member(response, "Items");
  if (!items)
  {
    Logger::Log(LogLevel::Warning, "%s - No EPG data for channel %d", __func__, channelUid);
    return PVR_ERROR_NO_ERROR;
  }

  const int fetched = static_cast<int>(items->size());
  const int total = response.get("TotalRecordCount", 0).asInt();
  if (fetched < total)
    Logger::Log(LogLevel::Warning,
                "%s - EPG window truncated by the request limit for channel %d: server has %d "
                "programmes, fetched %d",
                __func__, channelUid, total, fetched);

  const std::string imageUrlPrefix = currentClient->GetBaseUrl() + "/Items/";
  int skipped = 0;
  for (const Json::Value& item : *items)
  {
    // A programme without readable times cannot be placed in the guide.
    time_t startTime = 0;
    time_t endTime = 0;
    if (!ReadServerTime(item, "StartDate", startTime) || !ReadServerTime(item, "EndDate", endTime))
    {
      Logger::Log(LogLevel::Debug, "%s - Skipping programme %s of channel %d: invalid dates",
                  __func__, StringMember(item, "Id").c_str(), channelUid);
      ++skipped;
      continue;
    }

    kodi::addon::PVREPGTag tag;
    tag.SetSeriesNumber(EPG_TAG_INVALID_SERIES_EPISODE);
    tag.SetEpisodeNumber(EPG_TAG_INVALID_SERIES_EPISODE);
    tag.SetEpisodePartNumber(EPG_TAG_INVALID_SERIES_EPISODE);

    std::string programId = StringMember(item, "Id");
    const unsigned int broadcastId = static_cast<unsigned int>(GenerateUid(programId));
    std::map<unsigned int, std::string> forgotten;
    {
      std::lock_guard<std::mutex> lock(idMapsMutex);
      if (programIdByEpgUid.size() > EpgMapCap)
        forgotten.swap(programIdByEpgUid);
      programIdByEpgUid[broadcastId] = programId;
    }
    // Logged and freed outside the lock: the lookups of other threads need not wait for it.
    if (!forgotten.empty())
      Logger::Log(LogLevel::Info, "%s - EPG UID map reached %zu entries, clearing", __func__,
                  forgotten.size());

    tag.SetUniqueBroadcastId(broadcastId);
    tag.SetUniqueChannelId(static_cast<unsigned int>(channelUid));
    tag.SetTitle(StringMember(item, "Name"));

    if (const Json::Value* value = Member(item, "EpisodeTitle"))
      tag.SetEpisodeName(value->asString());
    if (const Json::Value* value = Member(item, "Overview"))
      tag.SetPlot(value->asString());
    if (const Json::Value* value = Member(item, "ShortOverview"))
      tag.SetPlotOutline(value->asString());
    tag.SetStartTime(startTime);
    tag.SetEndTime(endTime);
    if (const Json::Value* imageTags = Member(item, "ImageTags"))
    {
      if (const Json::Value* primary = Member(*imageTags, "Primary"))
      {
        // The URL JellyfinClient::BuildImageUrl makes, with the base read once per request.
        const std::string imageTag = primary->asString();
        std::string icon = imageUrlPrefix + programId + "/Images/Primary";
        if (!imageTag.empty())
          icon += "?tag=" + imageTag;
        tag.SetIconPath(icon);
      }
    }

    if (const Json::Value* value = Member(item, "IndexNumber"))
      tag.SetEpisodeNumber(value->isInt() ? value->asInt() : 0);
    if (const Json::Value* value = Member(item, "ParentIndexNumber"))
      tag.SetSeriesNumber(value->isInt() ? value->asInt() : 0);
    if (const Json::Value* value = Member(item, "ProductionYear"))
      tag.SetYear(value->isInt() ? value->asInt() : 0);

    if (const Json::Value* genres = Member(item, "Genres"))
    {
      if (genres->isArray() && !genres->empty())
        tag.SetGenreDescription((*genres)[0].asString());
    }

    unsigned int flags = EPG_TAG_FLAG_UNDEFINED;
    const Json::Value* isNew = Member(item, "IsNew");
    if (isNew && isNew->isBool() && isNew->asBool())
      flags |= EPG_TAG_FLAG_IS_NEW;
    const Json::Value* isPremiere = Member(item, "IsPremiere");
    if (isPremiere && isPremiere->isBool() && isPremiere->asBool())
      flags |= EPG_TAG_FLAG_IS_PREMIERE;
    tag.SetFlags(flags);

    results.Add(tag);
  }

  if (skipped > 0)
    Logger::Log(LogLevel::Warning, "%s - Skipped %d programmes with invalid dates for channel %d",
                __func__, skipped, channelUid);
  Logger::Log(LogLevel::Debug, "%s - Loaded %d EPG entries for channel %d", __func__,
              fetched - skipped, channelUid);
  return PVR_ERROR_NO_ERROR;
}

// --- playback resolution ---------------------------------------------------------------------

LivePlaybackResult JellyfinChannelLoader::ResolveLivePlayback(const data::Channel& channel,
                                                              const ChannelOverrides& overrides,
                                                              bool catchupRequested)
{
  // No lock here: each way records its session in one step and hands back the session's id.
  const bool directPlay =
      catchupRequested || (overrides.forceDirectPlay && *overrides.forceDirectPlay);
  if (!channel.playlistURL.empty() &&
      (directPlay || (!overrides.IsRemux(*settings) && !overrides.IsTranscode(*settings))))
  {
    std::string url = channel.playlistURL;
    RewriteLocalhost(url);
    std::string playSessionId = WritePlaylistSessionFile(channel.jellyfinId);
    Logger::Log(LogLevel::Debug, "%s - Playlist direct play: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return {url, true, std::move(playSessionId)};
  }

  if (channel.playlistURL.empty() && catchupRequested)
    return {"", false, ""};

  if (channel.jellyfinId.empty())
    return {"", false, ""};
  LivePlaybackResult result;
  result.url = ResolveItemStreamUrl(channel.jellyfinId, overrides, result.playSessionId);
  if (result.url.empty())
    result.playSessionId.clear();
  return result;
}

std::string JellyfinChannelLoader::GetLiveStreamUrl(const std::string& jellyfinChannelId,
                                                    const ChannelOverrides& overrides)
{
  return GetItemStreamUrl(jellyfinChannelId, overrides);
}

std::string JellyfinChannelLoader::GetItemStreamUrl(const std::string& id,
                                                    const ChannelOverrides& overrides)
{
  std::string playSessionId;
  return ResolveItemStreamUrl(id, overrides, playSessionId);
}

std::string JellyfinChannelLoader::ResolveItemStreamUrl(const std::string& id,
                                                        const ChannelOverrides& overrides,
                                                        std::string& playSessionId)
{
  try
  {
    PlaybackSession session;
    std::string url = GetItemStreamUrlInternal(id, overrides, session);
    playSessionId = session.playSessionId;
    return url;
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing PlaybackInfo: %s", "GetItemStreamUrl",
                e.what());
    return "";
  }
}

std::string JellyfinChannelLoader::GetRecordingStreamUrl(const std::string& id,
                                                         bool recordingInProgress,
                                                         const ChannelOverrides& overrides)
{
  try
  {
    PlaybackSession session;
    return GetRecordingStreamUrlInternal(id, recordingInProgress, overrides, session);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing PlaybackInfo: %s", __func__, e.what());
    return "";
  }
}

int JellyfinChannelLoader::RequestBitrate(const ChannelOverrides& overrides) const
{
  return overrides.maxBitrate ? *overrides.maxBitrate
                              : TableBitrate(settings->GetMaxStreamingBitrate());
}

const Json::Value* JellyfinChannelLoader::RequestPlaybackInfo(const JellyfinClient& client,
                                                              const std::string& id,
                                                              Json::Value profile,
                                                              const ChannelOverrides& overrides,
                                                              const char* caller,
                                                              const char* what,
                                                              Json::Value& response,
                                                              PlaybackSession& session) const
{
  Json::Value request(Json::objectValue);
  request["UserId"] = client.GetUserId();
  request["DeviceProfile"] = std::move(profile);
  request["AutoOpenLiveStream"] = true;
  const std::string body = WriteCompact(request);
  Logger::Log(LogLevel::Debug, "%s - PlaybackInfo request body: %s", caller, body.c_str());

  session.maxStreamingBitrate = RequestBitrate(overrides);

  response = client.SendPost("/Items/" + id + "/PlaybackInfo", body);
  const Json::Value* sources = Member(response, "MediaSources");
  if (!sources || !sources->isArray() || sources->empty())
  {
    Logger::Log(LogLevel::Error, "%s - PlaybackInfo returned no media sources for %s %s", caller,
                what, id.c_str());
    return nullptr;
  }

  // The session of this playback; the caller records whether it is a recording in progress.
  const Json::Value& source = (*sources)[0];
  const Json::Value* bitrate = Member(source, "Bitrate");
  session.sourceBitrate = bitrate && bitrate->isInt() ? bitrate->asInt() : 0;
  session.liveStreamId = StringMember(source, "LiveStreamId");
  session.playSessionId = StringMember(response, "PlaySessionId");
  session.mediaSourceId = StringMember(source, "Id");
  session.itemId = id;
  return &source;
}

void JellyfinChannelLoader::PublishSession(const PlaybackSession& session)
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  liveStreamId = session.liveStreamId;
  itemId = session.itemId;
  mediaSourceId = session.mediaSourceId;
  playSessionId = session.playSessionId;
  playMethod = session.playMethod;
  inProgress = session.inProgress;
  maxStreamingBitrate = session.maxStreamingBitrate;
  sourceBitrate = session.sourceBitrate;
  WriteSessionFile();
}

std::string JellyfinChannelLoader::GetItemStreamUrlInternal(const std::string& id,
                                                            const ChannelOverrides& overrides,
                                                            PlaybackSession& session)
{
  Logger::Log(LogLevel::Debug, "%s - Getting stream URL for item %s", __func__, id.c_str());
  CloseLiveStream();

  auto currentClient = GetClient();
  if (!currentClient)
    return "";

  Json::Value response;
  const Json::Value* found =
      RequestPlaybackInfo(*currentClient, id, BuildDeviceProfile(overrides), overrides, __func__,
                          "item", response, session);
  if (!found)
    return "";
  const Json::Value& source = *found;
  session.inProgress = false;

  const std::string transcodingUrl = StringMember(source, "TranscodingUrl");
  const bool transcoding = !transcodingUrl.empty();
  session.playMethod = transcoding ? "Transcode" : "DirectPlay";
  const Json::Value* directPlayValue = Member(source, "SupportsDirectPlay");
  const bool supportsDirectPlay = directPlayValue && directPlayValue->asBool();
  Logger::Log(LogLevel::Debug,
              "%s - LiveStreamId: %s, PlaySessionId: %s, PlayMethod: %s, SupportsDirectPlay: %s, "
              "Bitrate: %d",
              __func__, session.liveStreamId.c_str(), session.playSessionId.c_str(),
              session.playMethod.c_str(), supportsDirectPlay ? "true" : "false",
              session.sourceBitrate);

  const std::string baseUrl = currentClient->GetBaseUrl();
  std::string url;
  if (transcoding)
  {
    url = PostProcessTranscodingUrl(baseUrl, transcodingUrl, overrides.IsAdaptive(),
                                    overrides.IsTranscode(*settings), overrides.IsRemux(*settings),
                                    session.maxStreamingBitrate);
    if (url.empty())
      return "";
  }
  else
  {
    const std::string path = StringMember(source, "Path");
    if (!path.empty())
    {
      // The player opens whatever it is given: from the server only network streams, never a
      // local file or another of the host's own schemes.
      if (!IsPlayableNetworkScheme(WebUtils::SchemeOf(path)))
      {
        Logger::Log(LogLevel::Error, "%s - Refusing a stream path that is not a network URL: %s",
                    __func__, WebUtils::RedactUrl(path).c_str());
        return "";
      }
      url = path;
      RebaseLoopbackStreamFile(url, baseUrl);
    }
  }
  if (url.empty())
  {
    url = baseUrl + "/Videos/" + id + "/live.m3u8" +
          "?LiveStreamId=" + WebUtils::UrlEncode(session.liveStreamId) +
          "&MediaSourceId=" + WebUtils::UrlEncode(session.mediaSourceId) +
          "&ApiKey=" + currentClient->GetAccessToken();
  }

  RewriteLocalhost(url);
  AppendApiKeyIfOnOrigin(url, baseUrl, currentClient->GetAccessToken());

  Logger::Log(LogLevel::Debug, "%s - Stream URL: %s", __func__, WebUtils::RedactUrl(url).c_str());
  PublishSession(session);
  return url;
}

std::string JellyfinChannelLoader::GetRecordingStreamUrlInternal(const std::string& id,
                                                                 bool recordingInProgress,
                                                                 const ChannelOverrides& overrides,
                                                                 PlaybackSession& session)
{
  Logger::Log(LogLevel::Debug, "%s - Getting recording stream URL for %s", __func__, id.c_str());
  CloseLiveStream();

  auto currentClient = GetClient();
  if (!currentClient)
    return "";

  ChannelOverrides effective = overrides;
  if (recordingInProgress)
  {
    // A recording still being written cannot be played from its file; the server remuxes it.
    effective.forceRemux = true;
    effective.forceDirectPlay = false;
  }
  Json::Value profile = BuildDeviceProfile(effective);
  if (recordingInProgress)
    profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  for (Json::Value& transcodingProfile : profile["TranscodingProfiles"])
    transcodingProfile["MinSegments"] = "3";

  Json::Value response;
  const Json::Value* found = RequestPlaybackInfo(*currentClient, id, std::move(profile), effective,
                                                 __func__, "recording", response, session);
  if (!found)
    return "";
  const Json::Value& source = *found;
  session.inProgress = recordingInProgress;

  const std::string transcodingUrl = StringMember(source, "TranscodingUrl");
  const bool transcoding = !transcodingUrl.empty();
  session.playMethod = transcoding ? "Transcode" : "DirectPlay";
  Logger::Log(LogLevel::Debug, "%s - LiveStreamId: %s, PlayMethod: %s, TranscodingUrl: %s",
              __func__, session.liveStreamId.c_str(), session.playMethod.c_str(),
              transcoding ? "present" : "absent");

  const std::string baseUrl = currentClient->GetBaseUrl();
  std::string url;
  if (transcoding)
  {
    url = PostProcessTranscodingUrl(baseUrl, transcodingUrl, true, effective.IsTranscode(*settings),
                                    effective.IsRemux(*settings), session.maxStreamingBitrate);
    if (url.empty())
      return "";
  }
  else
    url =
        baseUrl + "/Videos/" + id + "/stream?static=true&ApiKey=" + currentClient->GetAccessToken();

  RewriteLocalhost(url);
  AppendApiKeyIfOnOrigin(url, baseUrl, currentClient->GetAccessToken());

  Logger::Log(LogLevel::Debug, "%s - Recording stream URL: %s", __func__,
              WebUtils::RedactUrl(url).c_str());
  PublishSession(session);
  return url;
}

std::string JellyfinChannelLoader::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                             const std::string& transcodingUrl,
                                                             bool adaptive, bool forceTranscode,
                                                             bool forceRemux) const
{
  int limit;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    limit = maxStreamingBitrate;
  }
  return PostProcessTranscodingUrl(baseUrl, transcodingUrl, adaptive, forceTranscode, forceRemux,
                                   limit);
}

std::string JellyfinChannelLoader::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                             const std::string& transcodingUrl,
                                                             bool adaptive, bool forceTranscode,
                                                             bool forceRemux, int limit) const
{
  // The server normally gives a path; an absolute URL is taken as it is when it lies on the
  // server itself (the token is appended to it) and refused anywhere else.
  std::string relative = transcodingUrl;
  if (!WebUtils::SchemeOf(transcodingUrl).empty())
  {
    std::string absolute = transcodingUrl;
    RewriteLocalhost(absolute);
    if (!WebUtils::IsOnOrigin(absolute, baseUrl))
    {
      Logger::Log(LogLevel::Error, "%s - Refusing a transcoding URL outside the server: %s",
                  __func__, WebUtils::RedactUrl(transcodingUrl).c_str());
      return "";
    }
    relative = absolute.substr(baseUrl.size());
  }

  const std::size_t questionMark = relative.find('?');
  if (questionMark == std::string::npos)
    return baseUrl + relative;

  std::string path = relative.substr(0, questionMark);
  const std::vector<std::string> parameters = Split(relative.substr(questionMark + 1), '&');

  const int tableKbps = TableBitrateKbps(settings->GetMaxStreamingBitrate());
  if (limit < 1)
    limit = tableKbps > 0 ? tableKbps * 1000 : NoBitrateLimit;
  const bool unlimited = limit > 999999999 || tableKbps == 0;
  const bool remuxOnly = forceRemux && !forceTranscode;

  std::string query;
  bool first = true;
  for (const auto& parameter : parameters)
  {
    if (StartsWith(parameter, "allowVideoStreamCopy="))
      continue;
    if (forceTranscode && StartsWith(parameter, "allowAudioStreamCopy="))
      continue;
    if (!remuxOnly && !unlimited &&
        (StartsWith(parameter, "AudioBitrate=") || StartsWith(parameter, "VideoBitrate=")))
      continue;
    if (!first)
      query += '&';
    query += parameter;
    first = false;
  }

  const auto append = [&query](const std::string& parameter)
  {
    if (!query.empty())
      query += '&';
    query += parameter;
  };
  if (!remuxOnly)
  {
    if (!unlimited)
    {
      const int audio = limit < 3840000 ? limit / 10 : 384000;
      const int video = limit - audio;
      append("VideoBitrate=" + std::to_string(video));
      append("AudioBitrate=" + std::to_string(audio));
    }
    if (forceTranscode)
    {
      append("allowVideoStreamCopy=false");
      append("allowAudioStreamCopy=false");
    }
  }

  // Kodi's own HLS reader wants the media playlist, not the master playlist.
  if (!adaptive)
  {
    std::size_t at = path.find("stream");
    if (at != std::string::npos)
    {
      path.replace(at, 6, "live");
    }
    else
    {
      at = path.find("master");
      if (at != std::string::npos)
        path.replace(at, 6, "live");
    }
  }

  return baseUrl + path + "?" + query;
}

void JellyfinChannelLoader::RewriteLocalhost(std::string& url) const
{
  const std::string host = settings->GetJellyfinHost();
  if (host.empty())
    return;
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(url, authority))
    return;
  const std::size_t length = authority.hostEnd - authority.hostStart;
  if (WebUtils::IsLoopbackHost(url.substr(authority.hostStart, length)))
    url.replace(authority.hostStart, length, host);
}

void JellyfinChannelLoader::RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl)
{
  static const std::string streamFiles = "/LiveTv/LiveStreamFiles/";
  if (baseUrl.empty())
    return;
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(url, authority))
    return;
  const std::string host = url.substr(authority.hostStart, authority.hostEnd - authority.hostStart);
  if (WebUtils::IsLoopbackHost(host) &&
      url.compare(authority.authorityEnd, streamFiles.size(), streamFiles) == 0)
    url = baseUrl + url.substr(authority.authorityEnd);
}

// --- device profile --------------------------------------------------------------------------

Json::Value JellyfinChannelLoader::BuildDeviceProfile(const ChannelOverrides& overrides) const
{
  // One snapshot, so the whole profile comes from one version of the settings.
  const auto values = settings->Snapshot();
  const int videoIndex = values->preferredVideoCodec;
  const std::string preferredVideo = videoIndex == 1 ? "hevc" : (videoIndex == 2 ? "av1" : "h264");
  const int audioIndex = values->preferredAudioCodec;
  const std::string preferredAudio = audioIndex == 1   ? "ac3"
                                     : audioIndex == 2 ? "mp3"
                                     : audioIndex == 3 ? "opus"
                                                       : "aac";

  const bool directPlay = overrides.forceDirectPlay && *overrides.forceDirectPlay;
  const bool remux = overrides.forceRemux.value_or(values->forceTranscode);
  const bool transcode = overrides.forceTranscode.value_or(values->forceTranscoding);
  const bool remuxOnly = remux && !transcode;

  int profileBitrate = NoBitrateLimit;
  if (!remuxOnly && !directPlay)
    profileBitrate = overrides.maxBitrate.value_or(TableBitrate(values->maxStreamingBitrate));

  const std::string& audioCodecs = values->directPlayAudioCodecs;
  std::vector<std::string> directPlayAudio{preferredAudio};
  for (auto& codec : Split(audioCodecs, ','))
  {
    if (codec != preferredAudio)
      directPlayAudio.push_back(std::move(codec));
  }

  // Transcoding audio: HLS in TS cannot carry opus.
  const std::string tsPreferredAudio = preferredAudio == "opus" ? "aac" : preferredAudio;
  std::string mp4Audio = preferredAudio;
  std::string tsAudio = tsPreferredAudio;
  if (remuxOnly)
  {
    mp4Audio = FilterCodecs(audioCodecs, preferredAudio, Mp4AudioCodecs());
    if (mp4Audio.empty())
      mp4Audio = preferredAudio;
    tsAudio = FilterCodecs(audioCodecs, tsPreferredAudio, TsAudioCodecs());
    if (tsAudio.empty())
      tsAudio = tsPreferredAudio;
  }

  std::set<std::string> videoSet;
  for (auto& codec : Split(values->directPlayVideoCodecs, ','))
    videoSet.insert(std::move(codec));
  const bool hasH264 = videoSet.count("h264") > 0;
  const bool hasH264TenBit = videoSet.count("h264_10bit") > 0;
  const bool hasHevc = videoSet.count("hevc") > 0;
  const bool hasHevcRext = videoSet.count("hevc_rext") > 0;
  std::vector<std::string> videoList;
  if (hasH264 || hasH264TenBit)
    videoList.push_back("h264");
  if (hasHevc || hasHevcRext)
    videoList.push_back("hevc");
  for (const auto& codec : videoSet)
  {
    if (codec != "h264" && codec != "h264_10bit" && codec != "hevc" && codec != "hevc_rext")
      videoList.push_back(codec);
  }
  const std::string videoListText = Join(videoList, ',');

  const std::string minSegments = overrides.IsAdaptive() ? "3" : "1";
  const std::string maxAudioChannels = std::to_string(values->maxAudioChannels);

  const std::string tsHeadVideo =
      (preferredVideo == "av1" && (hasHevc || hasHevcRext)) ? "hevc" : preferredVideo;
  std::vector<std::string> tsVideoList;
  if (tsHeadVideo != "av1")
    tsVideoList.push_back(tsHeadVideo);
  for (const auto& codec : videoList)
  {
    if (codec != tsHeadVideo && codec != "av1")
      tsVideoList.push_back(codec);
  }
  std::string tsVideo = Join(tsVideoList, ',');
  if (remuxOnly)
  {
    std::string filtered = FilterCodecs(tsVideo, tsHeadVideo, TsVideoCodecs());
    if (!filtered.empty())
      tsVideo = std::move(filtered);
  }

  std::string directPlayVideo = videoListText;
  if (directPlayVideo.find(preferredVideo) == std::string::npos)
    directPlayVideo =
        directPlayVideo.empty() ? preferredVideo : directPlayVideo + "," + preferredVideo;

  const auto transcodingProfile =
      [&](const char* container, const std::string& audio, const std::string& video)
  {
    Json::Value profile(Json::objectValue);
    profile["Container"] = container;
    profile["Type"] = "Video";
    profile["AudioCodec"] = audio;
    profile["VideoCodec"] = video;
    profile["Context"] = "Streaming";
    profile["Protocol"] = "hls";
    if (!remuxOnly)
      profile["MaxAudioChannels"] = maxAudioChannels;
    profile["MinSegments"] = minSegments;
    profile["BreakOnNonKeyFrames"] = true;
    return profile;
  };
  Json::Value tsProfile = transcodingProfile("ts", tsAudio, tsVideo);
  Json::Value mp4Profile = transcodingProfile("mp4", mp4Audio, "av1");
  Json::Value transcodingProfiles(Json::arrayValue);
  if (preferredVideo == "av1")
  {
    transcodingProfiles.append(std::move(mp4Profile));
    transcodingProfiles.append(std::move(tsProfile));
  }
  else
  {
    transcodingProfiles.append(std::move(tsProfile));
    transcodingProfiles.append(std::move(mp4Profile));
  }

  Json::Value audioProfile(Json::objectValue);
  audioProfile["Type"] = "Audio";
  Json::Value directPlayProfiles(Json::arrayValue);
  if (directPlay)
  {
    Json::Value any(Json::objectValue);
    any["Type"] = "Video";
    any["Container"] = "";
    any["VideoCodec"] = "";
    any["AudioCodec"] = "";
    directPlayProfiles.append(std::move(any));
    directPlayProfiles.append(audioProfile);
  }
  else if (!remux && !transcode && profileBitrate >= NoBitrateLimit && !directPlayVideo.empty())
  {
    Json::Value video(Json::objectValue);
    video["Type"] = "Video";
    video["VideoCodec"] = directPlayVideo;
    video["AudioCodec"] = Join(directPlayAudio, ',');
    directPlayProfiles.append(std::move(video));
    directPlayProfiles.append(audioProfile);
  }

  Json::Value codecProfiles(Json::arrayValue);
  if (hasH264 && !hasH264TenBit)
    codecProfiles.append(
        CodecProfile("h264", Condition("LessThanEqual", "VideoBitDepth", "8", false)));
  if (hasHevc && !hasHevcRext)
    codecProfiles.append(
        CodecProfile("hevc", Condition("EqualsAny", "VideoProfile", "main|main 10", false)));

  if (!directPlay)
  {
    std::set<std::string> allowed;
    for (auto& type : Split(values->allowedHdrTypes, ','))
    {
      if (HdrRangeTypes().count(type))
        allowed.insert(std::move(type));
    }
    const auto rangeTypeProfile = [&](const char* codec, const std::set<std::string>& supported,
                                      bool doviInvalid, bool enabled)
    {
      if (!enabled)
        return;
      std::string value = "SDR";
      bool any = false;
      for (const auto& type : HdrRangeTypes())
      {
        if (supported.count(type) && allowed.count(type))
        {
          value += "|" + type;
          any = true;
        }
      }
      if (!any)
        return;
      if (doviInvalid && allowed.count("HDR10"))
        value += "|DOVIInvalid";
      codecProfiles.append(
          CodecProfile(codec, Condition("EqualsAny", "VideoRangeType", value, true)));
    };
    rangeTypeProfile("hevc", HdrRangeTypes(), true, hasHevc || hasHevcRext);
    rangeTypeProfile("av1", HdrRangeTypes(), true, videoSet.count("av1") > 0);
    rangeTypeProfile("vp9", Vp9RangeTypes(), false, videoSet.count("vp9") > 0);

    const int width = TableWidth(values->maxResolution);
    if (width != 0)
      codecProfiles.append(
          CodecProfile(nullptr, Condition("LessThanEqual", "Width", std::to_string(width), true)));
  }

  Json::Value subtitleProfiles(Json::arrayValue);
  for (const char* format : {"srt", "ass", "sub", "ssa", "smi", "pgssub", "dvdsub", "pgs"})
  {
    for (const char* method : {"Embed", "External"})
    {
      Json::Value subtitle(Json::objectValue);
      subtitle["Format"] = format;
      subtitle["Method"] = method;
      subtitleProfiles.append(std::move(subtitle));
    }
  }

  Json::Value profile(Json::objectValue);
  profile["Name"] = "Kodi";
  profile["MaxStreamingBitrate"] = profileBitrate;
  profile["MaxStaticBitrate"] = profileBitrate;
  profile["MusicStreamingTranscodingBitrate"] = 1280000;
  profile["TimelineOffsetSeconds"] = 5;
  profile["TranscodingProfiles"] = std::move(transcodingProfiles);
  profile["DirectPlayProfiles"] = std::move(directPlayProfiles);
  profile["CodecProfiles"] = std::move(codecProfiles);
  profile["SubtitleProfiles"] = std::move(subtitleProfiles);
  profile["ResponseProfiles"] = Json::Value(Json::arrayValue);
  profile["ContainerProfiles"] = Json::Value(Json::arrayValue);
  return profile;
}

// --- playback session ------------------------------------------------------------------------

void JellyfinChannelLoader::WriteSessionFile()
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  const std::string folder = kodi::addon::GetUserPath();

  Json::Value session(Json::objectValue);
  session["ItemId"] = itemId;
  session["MediaSourceId"] = mediaSourceId;
  session["PlaySessionId"] = playSessionId;
  session["LiveStreamId"] = liveStreamId;
  session["PlayMethod"] = playMethod;
  session["InProgress"] = inProgress;
  session["WrittenAtMs"] = static_cast<Json::Int64>(Clock::NowMilliseconds());
  session["BaseUrl"] = settings->GetJellyfinBaseUrl();
  const std::string text = WriteCompact(session);

  SafeWrite(text, folder + "session.json");

  if (liveStreamId.empty() || playSessionId.empty())
    return;
  const std::string pending = folder + "pending/";
  if (!kodi::vfs::DirectoryExists(pending) && !kodi::vfs::CreateDirectory(pending))
    return;
  SafeWrite(text, pending + SanitiseFileName(playSessionId) + ".json");
}

std::string JellyfinChannelLoader::WritePlaylistSessionFile(const std::string& jellyfinChannelId)
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  CloseLiveStream();
  itemId = jellyfinChannelId;
  inProgress = false;
  playMethod = "DirectPlay";
  playSessionId = jellyfinChannelId + "-" + std::to_string(Clock::NowSeconds());
  WriteSessionFile();
  return playSessionId;
}

void JellyfinChannelLoader::CloseLiveStream()
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  if (liveStreamId.empty() && playSessionId.empty())
    return;
  Logger::Log(LogLevel::Info, "%s - Clearing session %s, stream %s", __func__,
              playSessionId.c_str(), liveStreamId.c_str());
  liveStreamId.clear();
  playSessionId.clear();
  mediaSourceId.clear();
  itemId.clear();
  playMethod.clear();
}

std::string JellyfinChannelLoader::GetPlaySessionId() const
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  return playSessionId;
}

std::string JellyfinChannelLoader::GetPlayingItemId() const
{
  kodi::vfs::CFile file;
  if (!file.OpenFile(kodi::addon::GetUserPath() + "session.json", ADDON_READ_NO_CACHE))
    return "";
  std::string content;
  char buffer[1024];
  ssize_t read;
  while ((read = file.Read(buffer, sizeof(buffer))) > 0)
    content.append(buffer, static_cast<std::size_t>(read));
  file.Close();
  if (content.empty())
    return "";

  Json::CharReaderBuilder builder;
  Json::Value session;
  std::string errors;
  std::istringstream stream(content);
  if (!Json::parseFromStream(builder, stream, &session, &errors))
    return "";
  const Json::Value* value = Member(session, "ItemId");
  if (!value || !value->isConvertibleTo(Json::stringValue))
    return "";
  return value->asString();
}

} // namespace jellyfin
} // namespace nuvrel
