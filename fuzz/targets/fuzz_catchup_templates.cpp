// The catchup URL template language: any template with any times expands without a crash.
// The first 16 bytes give the window and the zone; the rest is the template.
#include "catchup/CatchupTemplates.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 16)
    return 0;
  int32_t start = 0, duration = 0, shift = 0, offset = 0;
  std::memcpy(&start, data, 4);
  std::memcpy(&duration, data + 4, 4);
  std::memcpy(&shift, data + 8, 4);
  std::memcpy(&offset, data + 12, 4);
  const std::string urlTemplate(reinterpret_cast<const char*>(data) + 16, size - 16);
  const int64_t now = 1767225600; // 2026-01-01T00:00:00Z
  const auto zone = nuvrel::LocalTimeZone::FixedOffset(offset % (14 * 3600));
  nuvrel::FormatDateTime(urlTemplate, start, duration, now, zone);
  nuvrel::FormatDateTimeNowOnly(urlTemplate, shift, start, duration, now, zone);
  nuvrel::FormatDateTime(urlTemplate, now - 3600, 1800, now, nuvrel::LocalTimeZone::Device());
  return 0;
}
