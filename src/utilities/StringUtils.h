#pragma once

#include <string>
#include <string_view>

namespace nuvrel
{
namespace utilities
{

inline bool StartsWith(std::string_view text, std::string_view prefix)
{
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

inline bool EndsWith(std::string_view text, std::string_view suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ASCII letters only: keys, schemes and host names are ASCII, and a locale must not change
// what they compare equal to.
inline std::string LowerAscii(std::string_view text)
{
  std::string result(text);
  for (char& c : result)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

} // namespace utilities
} // namespace nuvrel
