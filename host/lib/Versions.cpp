#include "Versions.h"

#include <algorithm>
#include <cstdlib>

namespace zelto::host
{

const std::vector<InterfaceVersion>& HostInterfaceVersions()
{
  // Kodi 22 with the PVR API 9.2.0; a 9.2 host refuses add-ons built against anything older.
  static const std::vector<InterfaceVersion> table = {
      {0, "kodi.binary.global.main", "2.0.4", "2.0.3"},
      {1, "kodi.binary.global.gui", "5.15.1", "5.15.0"},
      {2, "kodi.binary.global.audioengine", "1.1.1", "1.1.0"},
      {3, "kodi.binary.global.general", "1.0.6", "1.0.4"},
      {4, "kodi.binary.global.network", "1.0.4", "1.0.0"},
      {5, "kodi.binary.global.filesystem", "1.1.11", "1.1.11"},
      {6, "kodi.binary.global.tools", "1.0.4", "1.0.0"},
      {107, "kodi.binary.instance.pvr", "9.2.0", "9.2.0"},
  };
  return table;
}

const InterfaceVersion* FindHostInterfaceVersion(int type)
{
  for (const auto& entry : HostInterfaceVersions())
    if (entry.type == type)
      return &entry;
  return nullptr;
}

namespace
{
std::vector<long> Split(const std::string& version)
{
  std::vector<long> parts;
  size_t start = 0;
  while (start <= version.size())
  {
    size_t dot = version.find('.', start);
    if (dot == std::string::npos)
      dot = version.size();
    parts.push_back(std::strtol(version.substr(start, dot - start).c_str(), nullptr, 10));
    start = dot + 1;
  }
  return parts;
}
} // namespace

int CompareVersions(const std::string& a, const std::string& b)
{
  const auto left = Split(a);
  const auto right = Split(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i)
  {
    const long l = i < left.size() ? left[i] : 0;
    const long r = i < right.size() ? right[i] : 0;
    if (l != r)
      return l < r ? -1 : 1;
  }
  return 0;
}

bool IsUnusedVersion(const std::string& version)
{
  return version.empty() || CompareVersions(version, "0.0.0") == 0;
}

} // namespace zelto::host
