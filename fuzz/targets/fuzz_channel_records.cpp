// The line-up builder: whatever a /LiveTv/Channels answer holds, the add-on builds the channels
// it can (with and without a reference playlist to merge), or gives up the load cleanly through
// the JSON library's exception, which the loader turns into a failed load.
#include "../JsonFuzzInput.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/GuideEntries.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JsonFields.h"
#include "playlist/M3UParser.h"
#include "utilities/WebUtils.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

using nuvrel::jellyfin::JellyfinChannelLoader;

namespace
{

// A playlist naming two of the seeds' channels, with catchup, properties and groups.
constexpr const char* Playlist = R"(#EXTM3U catchup="append" catchup-days="3"
#EXTINF:-1 tvg-logo="http://127.0.0.1/a.png" group-title="News;Local" catchup="shift" catchup-correction="1.5",WNBC-HD
#KODIPROP:inputstream=inputstream.vesko
#KODIPROP:inputstream.vesko.is_realtime_stream=true
http://127.0.0.1:9000/1.ts
#EXTINF:-1 catchup="flussonic" catchup-days="-4",WNYW-HD
http://127.0.0.1:9000/alpha/index.m3u8
)";

const std::vector<const char*> ChannelKeys = {"Id",     "Name", "ChannelNumber", "ImageTags",
                                              "Number", "Type", "ChannelType"};
const std::map<std::string, std::vector<const char*>> Nested = {{"ImageTags", {"Primary"}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto& host = zelto::fuzz::FuzzHost::Get({{"jellyfinServerAddress", zelto::fuzz::BaseUrl},
                                           {"referencePlaylistEnabled", "true"},
                                           {"catchupEnabled", "true"}});
  static JellyfinChannelLoader loader(nullptr, host.settings);
  static nuvrel::M3UParser* playlist = []
  {
    auto* parser = new nuvrel::M3UParser(zelto::fuzz::FuzzHost::Get({}).settings);
    parser->ParseContent(Playlist, 0, 7);
    return parser;
  }();

  Json::Value answer;
  if (!zelto::fuzz::ParseJson(data, size, answer))
  {
    zelto::fuzz::ByteReader in(data, size);
    answer = zelto::fuzz::FuzzListAnswer(in, ChannelKeys, Nested);
  }

  // The answer-level reads of the load: the list must be an array; the count only warns.
  const Json::Value* items = nuvrel::jellyfin::json::Member(answer, "Items");
  if (!items || !items->isArray())
    return 0;
  nuvrel::jellyfin::TotalRecordCount(answer);

  const bool withPlaylist = size > 0 && (data[size - 1] & 1);
  nuvrel::Channels channels(host.settings);
  nuvrel::ChannelGroups groups(channels, host.settings);
  channels.Init();
  groups.Init();
  try
  {
    loader.BuildLineup(*items, zelto::fuzz::BaseUrl, withPlaylist ? playlist : nullptr, channels,
                       groups);
  }
  catch (const std::exception&)
  {
    return 0; // a failed load: the previous line-up stays
  }

  const std::string streamPrefix = std::string(zelto::fuzz::BaseUrl) + "/LiveTv/Channels/";
  for (const auto& channel : channels.GetChannelList())
  {
    // Kodi's channel numbers are unsigned.
    if (channel.channelNumber < 0 || channel.subChannelNumber < 0)
      __builtin_trap();
    // Every channel plays from the server's channel URL of its own id, one path segment.
    if (channel.streamURL !=
        streamPrefix + nuvrel::utilities::WebUtils::EncodePathSegment(channel.jellyfinId))
      __builtin_trap();
  }
  // No item is dropped: each one is a channel, whatever it lacks.
  if (channels.GetChannelList().size() != items->size())
    __builtin_trap();
  return 0;
}
