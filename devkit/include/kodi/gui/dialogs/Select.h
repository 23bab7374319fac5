#pragma once

#include "../../AddonBase.h"

#include <vector>

namespace kodi
{
namespace gui
{
namespace dialogs
{
namespace Select
{

// Shows a selection list; returns the chosen index or -1 when cancelled.
inline int Show(const std::string& heading,
                const std::vector<std::string>& entries,
                int selected = -1,
                unsigned int autoclose = 0)
{
  auto* host = kodi::addon::Host();
  if (!host)
    return -1;
  std::vector<const char*> cEntries;
  cEntries.reserve(entries.size());
  for (const auto& entry : entries)
    cEntries.push_back(entry.c_str());
  return host->dialog_select_open(host->kodiBase, heading.c_str(), cEntries.data(),
                                  static_cast<unsigned int>(cEntries.size()), selected, autoclose);
}

} // namespace Select
} // namespace dialogs
} // namespace gui
} // namespace kodi
