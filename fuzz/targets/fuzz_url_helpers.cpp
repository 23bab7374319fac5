// The URL helpers every outside address and server URL goes through. The first byte picks
// the helper; the rest is the text (two texts are split at the first NUL).
#include "utilities/WebUtils.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

using nuvrel::utilities::WebUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = text.find('\0');
  const std::string first = text.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : text.substr(nul + 1);

  switch (selector % 5)
  {
    case 0:
    {
      const std::string encoded = WebUtils::UrlEncode(text);
      for (unsigned char c : encoded)
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%'))
          __builtin_trap(); // nothing unsafe survives encoding
      break;
    }
    case 1:
    {
      const std::string redacted = WebUtils::RedactUrl(text);
      WebUtils::RedactUrl(redacted);
      break;
    }
    case 2:
    {
      WebUtils::UrlAuthority authority;
      if (WebUtils::SplitAuthority(text, authority))
      {
        if (authority.hostEnd > text.size() || authority.authorityEnd > text.size())
          __builtin_trap();
      }
      break;
    }
    case 3:
      WebUtils::IsOnOrigin(first, second);
      break;
    default:
      WebUtils::IsLoopbackHost(text);
      WebUtils::IsHttpUrl(text);
      WebUtils::IsSpecialUrl(text);
      break;
  }
  return 0;
}
