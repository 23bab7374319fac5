// The guide-entry builder: every programme item of a /LiveTv/Programs answer becomes a guide
// entry placed at its own times, is skipped for unreadable times, or fails the channel's guide
// request cleanly through the JSON library's exception (which the loader reports as a server
// error, so that the host keeps the guide it has).
#include "../JsonFuzzInput.h"
#include "jellyfin/ChannelLoaderSupport.h"
#include "jellyfin/GuideEntries.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JsonFields.h"
#include "utilities/WebUtils.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>

using nuvrel::jellyfin::JellyfinChannelLoader;
namespace json = nuvrel::jellyfin::json;
namespace support = nuvrel::jellyfin::loader_support;

namespace
{

const std::vector<const char*> ProgrammeKeys = {
    "Id",      "Name",       "EpisodeTitle", "Overview",          "ShortOverview",  "StartDate",
    "EndDate", "ImageTags",  "IndexNumber",  "ParentIndexNumber", "ProductionYear", "Genres",
    "IsNew",   "IsPremiere", "ChannelId"};
const std::map<std::string, std::vector<const char*>> Nested = {{"ImageTags", {"Primary"}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  zelto::fuzz::FuzzHost::Get({{"jellyfinServerAddress", zelto::fuzz::BaseUrl}});

  Json::Value answer;
  if (!zelto::fuzz::ParseJson(data, size, answer))
  {
    zelto::fuzz::ByteReader in(data, size);
    answer = zelto::fuzz::FuzzListAnswer(in, ProgrammeKeys, Nested);
  }

  const Json::Value* items = json::Member(answer, "Items");
  if (!items)
    return 0;
  // Both only feed log lines; neither may fail the request.
  items->size();
  nuvrel::jellyfin::TotalRecordCount(answer);

  const int channelUid = 1234567;
  const std::string baseUrl = zelto::fuzz::BaseUrl;
  try
  {
    for (const Json::Value& item : *items)
    {
      kodi::addon::PVREPGTag tag;
      if (!nuvrel::jellyfin::BuildGuideEntry(item, channelUid, baseUrl, tag))
      {
        // Skipped only for a start or end that is no readable date.
        time_t start = 0, end = 0;
        if (support::ReadServerTime(item, "StartDate", start) &&
            support::ReadServerTime(item, "EndDate", end))
          __builtin_trap();
        continue;
      }
      const std::string id = json::Text(item, "Id");
      if (tag.GetUniqueBroadcastId() !=
          static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(id)))
        __builtin_trap();
      if (tag.GetUniqueChannelId() != static_cast<unsigned int>(channelUid))
        __builtin_trap();
      // Placed at the item's own times.
      if (tag.GetStartTime() != JellyfinChannelLoader::ParseIso8601(item["StartDate"].asString()) ||
          tag.GetEndTime() != JellyfinChannelLoader::ParseIso8601(item["EndDate"].asString()))
        __builtin_trap();
      // The id is one encoded path segment of the image URL.
      const std::string ownImages =
          baseUrl + "/Items/" + nuvrel::utilities::WebUtils::EncodePathSegment(id) + "/";
      if (!tag.GetIconPath().empty() && tag.GetIconPath().rfind(ownImages, 0) != 0)
        __builtin_trap();
    }
  }
  catch (const std::exception&)
  {
    return 0; // the guide request fails; the host keeps its guide
  }
  return 0;
}
