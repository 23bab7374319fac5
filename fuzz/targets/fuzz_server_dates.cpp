// Server dates and string ids: every date the server sends goes through the ISO 8601 reader,
// every string id through the id hash.
#include "jellyfin/JellyfinChannelLoader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using nuvrel::jellyfin::JellyfinChannelLoader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  const time_t parsed = JellyfinChannelLoader::ParseIso8601(text);
  JellyfinChannelLoader::FormatIso8601(parsed);
  if (JellyfinChannelLoader::GenerateUid(text) < 0)
    __builtin_trap(); // ids are never negative
  return 0;
}
