// The host's reader of an add-on's strings.po.
#include <lib/LocalizedStrings.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  zelto::host::LocalizedStrings strings;
  std::string error;
  if (strings.Parse(text, error))
    for (uint32_t id : {30000u, 30706u, 30866u})
      strings.Get(id);
  zelto::host::LocalizedStrings::Unescape(text);
  return 0;
}
