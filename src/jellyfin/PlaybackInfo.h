// Reading a PlaybackInfo answer: the media source the add-on plays and what its playback
// session keeps of it.
#pragma once

#include <json/json.h>
#include <string>

namespace nuvrel
{
namespace jellyfin
{

// The first media source of a PlaybackInfo answer with the fields the session records.
struct PlaybackSource
{
  const Json::Value* source = nullptr; // points into the answer
  std::string liveStreamId;
  std::string mediaSourceId;
  std::string playSessionId;
  int bitrate = 0; // 0 when the source gives none (or no int)
};

// False (found untouched) when the answer offers no media source. A field of the wrong kind
// (an object where a text belongs) throws the JSON library's exception.
bool ReadPlaybackSource(const Json::Value& response, PlaybackSource& found);

} // namespace jellyfin
} // namespace nuvrel
