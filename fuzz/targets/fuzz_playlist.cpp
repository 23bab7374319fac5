// The reference playlist parser: whatever a playlist holds, parsing keeps what it can and
// never crashes.
#include "playlist/M3UParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  // The first byte picks the all-channels catchup mode, as the setting would.
  const int allChannelsMode = size ? data[0] % 6 : 0;
  nuvrel::M3UParser parser(nullptr);
  parser.ParseContent(content, allChannelsMode, 7);
  for (const auto& entry : parser.GetEntries())
    if (!parser.GetChannelInfo(entry.name))
      __builtin_trap(); // every stored entry is found by its own name
  return 0;
}
