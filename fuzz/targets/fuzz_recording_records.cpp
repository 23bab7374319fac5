// The recording builder: whatever a /LiveTv/Recordings answer holds, every item with an id
// becomes one recording or is skipped alone, never the whole list, and the records keep Kodi's
// conventions (-1 for what is not known, no other negative time).
#include "../JsonFuzzInput.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "jellyfin/RecordingList.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

using namespace nuvrel::jellyfin;

namespace
{

const std::vector<const char*> RecordingKeys = {"Id",
                                                "Name",
                                                "Status",
                                                "ProgramId",
                                                "EpisodeTitle",
                                                "Overview",
                                                "ChannelName",
                                                "ChannelId",
                                                "StartDate",
                                                "EndDate",
                                                "DateCreated",
                                                "RunTimeTicks",
                                                "ImageTags",
                                                "IndexNumber",
                                                "ParentIndexNumber",
                                                "ProductionYear",
                                                "Genres",
                                                "UserData",
                                                "SeriesName",
                                                "TimerId"};
const std::map<std::string, std::vector<const char*>> Nested = {
    {"ImageTags", {"Primary"}}, {"UserData", {"Played", "PlaybackPositionTicks"}}};

// Kodi's recording flag for a recording that is still being written.
constexpr unsigned int InProgressFlag = 1u << 4;

// The line-up the recordings' channel ids are looked up in: the sample server's first channel.
JellyfinChannelLoader& Loader(const std::shared_ptr<nuvrel::InstanceSettings>& settings)
{
  static JellyfinChannelLoader* loader = [&settings]
  {
    auto* created = new JellyfinChannelLoader(nullptr, settings);
    Json::Value items;
    std::string errors;
    std::istringstream text(R"([{"Id":"3c9dc82d77a35f74ef6ef1c2657c066f","Name":"WNBC-HD",
                                 "ChannelNumber":"4.1"}])");
    Json::parseFromStream(Json::CharReaderBuilder(), text, &items, &errors);
    nuvrel::Channels channels(settings);
    nuvrel::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    created->BuildLineup(items, zelto::fuzz::BaseUrl, nullptr, channels, groups);
    return created;
  }();
  return *loader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto& host = zelto::fuzz::FuzzHost::Get({{"jellyfinServerAddress", zelto::fuzz::BaseUrl}});
  static const JellyfinClient client(host.settings);
  // A running timer of the seeds, for the recordings in progress without their own programme.
  static const std::map<std::string, std::string> programIdByTimerName = {
      {"Evening News", "3bd28c0e84564f7b8d5ec0990f350ed8"}};
  static const std::map<std::string, int> channelUidByTimerName = {{"Evening News", 4242}};

  Json::Value answer;
  if (!zelto::fuzz::ParseJson(data, size, answer))
  {
    zelto::fuzz::ByteReader in(data, size);
    answer = zelto::fuzz::FuzzListAnswer(in, RecordingKeys, Nested);
  }
  const Json::Value* items = json::Member(answer, "Items");
  if (!items || !items->isArray())
    return 0; // the load keeps the previous recordings

  const RecordingContext context{programIdByTimerName, channelUidByTimerName,
                                 size % 2 ? &Loader(host.settings) : nullptr, client};
  // Item errors are the builder's own business: nothing may escape it.
  const RecordingListing listing = ReadRecordings(*items, context);

  if (listing.recordings.size() > items->size())
    __builtin_trap();
  std::set<std::string> ids;
  for (const auto& recording : listing.recordings)
  {
    const std::string id = recording.GetRecordingId();
    if (id.empty() || !ids.insert(id).second)
      __builtin_trap(); // each recording once, by its id
    const bool flagged = (recording.GetFlags() & InProgressFlag) != 0;
    if (flagged != (listing.inProgressIds.count(id) > 0))
      __builtin_trap();
    if (recording.GetDuration() < -1 || recording.GetLastPlayedPosition() < -1)
      __builtin_trap(); // -1 is "not known"; nothing else is negative
  }
  for (const auto& id : listing.inProgressIds)
    if (!ids.count(id))
      __builtin_trap();
  for (const auto& entry : listing.inProgressInfo)
    if (!listing.inProgressIds.count(entry.first))
      __builtin_trap();
  return 0;
}
