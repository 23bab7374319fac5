// Guide entries from the server's programme items.
#pragma once

#include <ctime>
#include <json/json.h>
#include <kodi/addon-instance/PVR.h>
#include <string>

namespace nuvrel
{
namespace jellyfin
{

// The server's programme query of a window for the channels (Jellyfin ids, each URL-encoded,
// comma-separated).
std::string GuideQueryPath(const std::string& channelIds, const std::string& userId, time_t start,
                           time_t end, int limit);

// The guide entry of one programme item of a /LiveTv/Programs answer for the channel
// `channelUid`; `baseUrl` is the server's, for the image URL. False (tag
// incomplete) when the item has no readable start or end: it cannot be placed in the guide. A
// field of the wrong kind (an object where a text belongs) throws the JSON library's exception.
bool BuildGuideEntry(const Json::Value& item, int channelUid, const std::string& baseUrl,
                     kodi::addon::PVREPGTag& tag);

// Kodi's genre type for a programme item's IsKids, IsSports, IsNews and IsMovie flags; 0 when it
// has none of them.
int GuideGenreType(const Json::Value& item);

// The server's count of all the items of a list answer ("TotalRecordCount"), 0 when it gives
// none or no int. Only a warning about a truncated list depends on it, so a count of the wrong
// kind must not cost the list itself.
int TotalRecordCount(const Json::Value& response);

} // namespace jellyfin
} // namespace nuvrel
