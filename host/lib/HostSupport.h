// Small helpers the Host files share for the strings that cross the add-on boundary. Internal
// to the host.
#pragma once

#include <cstring>
#include <string>

namespace zelto::host
{
namespace host_support
{

inline char* Duplicate(const std::string& text)
{
  return ::strdup(text.c_str());
}

inline std::string Text(const char* text)
{
  return text ? text : "";
}

} // namespace host_support
} // namespace zelto::host
