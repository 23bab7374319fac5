// The PlaybackInfo reader and the stream URLs built from its media source, for a channel or an
// item and for a recording, under every mix of the playback overrides. The URL handed to the
// player is empty, or a network stream; one built from the server's transcoding URL stays on the
// server. A field of the wrong kind may fail the resolution (the JSON library's exception, which
// the loader turns into "not playable"), but only a field the URL is made of.
#include "../JsonFuzzInput.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JsonFields.h"
#include "jellyfin/PlaybackInfo.h"
#include "utilities/WebUtils.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

using nuvrel::jellyfin::ChannelOverrides;
using nuvrel::jellyfin::JellyfinChannelLoader;
using nuvrel::jellyfin::PlaybackSource;
using nuvrel::utilities::WebUtils;
namespace json = nuvrel::jellyfin::json;

namespace
{

const std::vector<const char*> SourceKeys = {"Id",
                                             "Path",
                                             "Protocol",
                                             "LiveStreamId",
                                             "TranscodingUrl",
                                             "SupportsDirectPlay",
                                             "Bitrate",
                                             "Container",
                                             "IsRemote",
                                             "SupportsTranscoding",
                                             "RequiredHttpHeaders"};

// An answer of the PlaybackInfo shape from the recipe bytes.
Json::Value FuzzPlaybackAnswer(zelto::fuzz::ByteReader& in)
{
  Json::Value answer(Json::objectValue);
  const uint8_t shape = in.Byte();
  if (shape % 8 == 0)
    answer["MediaSources"] = zelto::fuzz::FuzzValue(in, 1);
  else
  {
    Json::Value sources(Json::arrayValue);
    const int count = shape % 3;
    for (int i = 0; i < count; ++i)
      sources.append(zelto::fuzz::FuzzObject(in, SourceKeys));
    answer["MediaSources"] = std::move(sources);
  }
  if (shape & 8)
    answer["PlaySessionId"] = zelto::fuzz::FuzzValue(in, 1);
  if (shape & 16)
    answer["ErrorCode"] = zelto::fuzz::FuzzValue(in, 1);
  return answer;
}

ChannelOverrides OverridesFrom(uint8_t bits)
{
  ChannelOverrides overrides;
  if (bits & 1)
    overrides.forceRemux = (bits & 2) != 0;
  if (bits & 4)
    overrides.forceTranscode = (bits & 8) != 0;
  if (bits & 16)
    overrides.maxBitrate = (bits & 32) ? 1 : 120000000;
  if (bits & 64)
    overrides.inputStreamAddon = "inputstream.adaptive";
  return overrides;
}

bool IsPlayerUrl(const std::string& url)
{
  static const char* const schemes[] = {"http", "https", "rtsp", "rtp", "udp", "rtmp"};
  const std::string scheme = WebUtils::SchemeOf(url);
  for (const char* allowed : schemes)
    if (scheme == allowed)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto& host = zelto::fuzz::FuzzHost::Get({{"jellyfinServerAddress", zelto::fuzz::BaseUrl}});
  static JellyfinChannelLoader loader(nullptr, host.settings);

  Json::Value answer;
  zelto::fuzz::ByteReader in(data, size);
  if (!zelto::fuzz::ParseJson(data, size, answer))
    answer = FuzzPlaybackAnswer(in);
  const uint8_t bits = size > 0 ? data[size - 1] : 0;
  const ChannelOverrides overrides = OverridesFrom(bits);
  const int maxBitrate = (bits & 128) ? 0 : 8000000;
  const std::string base = zelto::fuzz::BaseUrl;
  const std::string token = "0123456789abcdef0123456789abcdef";

  PlaybackSource found;
  try
  {
    if (!nuvrel::jellyfin::ReadPlaybackSource(answer, found))
      return 0; // no media source: nothing to play
  }
  catch (const std::exception&)
  {
    // Only the session's text fields are read here.
    const Json::Value* sources = json::Member(answer, "MediaSources");
    const Json::Value& source = (*sources)[0];
    if (zelto::fuzz::ReadsAsText(json::Member(source, "LiveStreamId")) &&
        zelto::fuzz::ReadsAsText(json::Member(source, "Id")) &&
        zelto::fuzz::ReadsAsText(json::Member(answer, "PlaySessionId")))
      __builtin_trap();
    return 0;
  }
  if (!found.source)
    __builtin_trap();

  const Json::Value& source = *found.source;
  const Json::Value* transcodingUrl = json::Member(source, "TranscodingUrl");
  const bool urlFieldsAreText = zelto::fuzz::ReadsAsText(transcodingUrl) &&
                                zelto::fuzz::ReadsAsText(json::Member(source, "Path"));
  const bool transcoding = transcodingUrl && !transcodingUrl->isNull() &&
                           !transcodingUrl->isArray() && !transcodingUrl->isObject() &&
                           !transcodingUrl->asString().empty();

  for (int recording = 0; recording < 2; ++recording)
  {
    std::string playMethod;
    std::string url;
    try
    {
      const std::string authorization = "MediaBrowser Token=\"" + token + "\"";
      url = recording
                ? loader.RecordingStreamUrlFromSource(found, "item", base, token, authorization,
                                                      overrides, maxBitrate, playMethod)
                : loader.ItemStreamUrlFromSource(found, "item", base, token, authorization,
                                                 overrides, maxBitrate, playMethod);
    }
    catch (const std::exception&)
    {
      // Only the fields the URL is made of may fail the resolution.
      if (urlFieldsAreText)
        __builtin_trap();
      continue;
    }
    if (url.empty())
      continue;
    if (!IsPlayerUrl(url))
      __builtin_trap(); // never a local file or another of the host's schemes
    if (transcoding && !WebUtils::IsOnOrigin(url, base))
      __builtin_trap(); // a transcoding URL elsewhere is refused
    if (playMethod != (transcoding ? "Transcode" : "DirectPlay"))
      __builtin_trap();
  }
  return 0;
}
