// Host recordings from the server's /LiveTv/Recordings answer.
#pragma once

#include "jellyfin/JellyfinRecordingManager.h"

#include <cstdint>
#include <json/json.h>
#include <kodi/addon-instance/PVR.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nuvrel
{
namespace jellyfin
{

class JellyfinChannelLoader;
class JellyfinClient;

// What a recording record is built from besides its item: the running timers' programme ids
// and channels by name (a recording in progress may lack its own), the line-up's id map
// (loader, may be null) and the server's image URLs (client).
struct RecordingContext
{
  const std::map<std::string, std::string>& programIdByTimerName;
  const std::map<std::string, int>& channelUidByTimerName;
  const JellyfinChannelLoader* channelLoader;
  const JellyfinClient& client;
};

// The recordings of one answer, built aside so that they replace the previous ones whole.
struct RecordingListing
{
  std::vector<kodi::addon::PVRRecording> recordings;
  std::set<std::string> inProgressIds;
  std::map<std::string, InProgressRecording> inProgressInfo;
};

// Every item of the answer's "Items" with a text Id, each once; an item that cannot be read
// is skipped with a warning, never the whole list.
RecordingListing ReadRecordings(const Json::Value& items, const RecordingContext& context);

// The change digest of a recording list; it does not depend on the order of the records.
uint64_t RecordingsDigest(const std::vector<kodi::addon::PVRRecording>& recordings);

// The host record of one item. A field of the wrong kind (an object where a text belongs)
// throws the JSON library's exception.
kodi::addon::PVRRecording BuildRecording(const Json::Value& item, const std::string& id,
                                         bool inProgress, const RecordingContext& context);

} // namespace jellyfin
} // namespace nuvrel
