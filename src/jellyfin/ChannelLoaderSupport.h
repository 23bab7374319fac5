// What the channel loader's files share: server times, the bitrate and resolution tables
// of the settings, and small text helpers. Internal to the loader.
#pragma once

#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JsonFields.h"
#include "utilities/Logger.h"
#include "utilities/StringUtils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <json/json.h>
#include <string>
#include <utility>
#include <vector>

namespace nuvrel
{
namespace jellyfin
{
namespace loader_support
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
inline int TableBitrateKbps(int index)
{
  if (index < 0 || index >= static_cast<int>(sizeof(BitrateTableKbps) / sizeof(int)))
    return 0;
  return BitrateTableKbps[index];
}

inline int TableBitrate(int index)
{
  const int kbps = TableBitrateKbps(index);
  return kbps > 0 ? kbps * 1000 : NoBitrateLimit;
}

inline int TableWidth(int index)
{
  if (index < 0 || index >= static_cast<int>(sizeof(WidthTable) / sizeof(int)))
    return 0;
  return WidthTable[index];
}

// A server time given as an ISO 8601 string within the accepted years; false for anything else
// (missing, null, not a string, not a date, out of range).
inline bool ReadServerTime(const Json::Value& object, const char* key, time_t& result)
{
  const Json::Value* value = json::Member(object, key);
  return value && value->isString() &&
         JellyfinChannelLoader::TryParseIso8601(value->asString(), result);
}

inline bool IsPlayableNetworkScheme(const std::string& scheme)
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
inline int ParseInt(const char* text)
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
inline std::vector<std::string> Split(const std::string& text, char separator)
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

inline std::string Join(const std::vector<std::string>& parts, char separator)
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

// Host stream properties of the playlist that name the old ffmpeg input stream add-on.
inline std::pair<std::string, std::string> RenameKodiProperty(const std::string& key,
                                                       const std::string& value)
{
  static const std::string oldAddon = "inputstream.vesko";
  static const std::string newAddon = "inputstream.ffmpegdirect";
  if (key == "inputstream" && value == oldAddon)
    return {key, newAddon};
  if (key.size() > oldAddon.size() && utilities::StartsWith(key, oldAddon) &&
      key[oldAddon.size()] == '.')
    return {newAddon + key.substr(oldAddon.size()), value};
  return {key, value};
}

} // namespace loader_support
} // namespace jellyfin
} // namespace nuvrel
