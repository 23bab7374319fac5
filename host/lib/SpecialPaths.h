// Maps Kodi's special:// paths onto the host's folders:
//   special://profile/ (also special://userdata/ and special://profile/addon_data/<id>/)
//                                         -> the profile folder
//   special://home/addons/<id>/, special://xbmc/addons/<id>/, special://xbmc/
//                                         -> the add-on folder
//   special://temp/                       -> <profile>/temp
// A path that climbs out of its root with ".." is refused, as is any other special:// root.
// Plain local paths pass through unchanged.
#pragma once

#include <string>

namespace zelto::host
{

class SpecialPaths
{
public:
  SpecialPaths() = default;
  SpecialPaths(std::string profileDir, std::string addonDir, std::string addonId);

  // True with the local path in `local`; false for a refused path.
  bool Translate(const std::string& path, std::string& local) const;

  const std::string& ProfileDir() const { return m_profileDir; }
  const std::string& AddonDir() const { return m_addonDir; }

private:
  std::string m_profileDir;
  std::string m_addonDir;
  std::string m_addonId;
};

} // namespace zelto::host
