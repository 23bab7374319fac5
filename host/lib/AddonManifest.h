// What the host reads from an add-on folder's addon.xml before it touches the library.
#pragma once

#include <string>

namespace zelto::host
{

struct AddonManifest
{
  std::string id;
  std::string name;
  std::string version;
  std::string library;          // file name from the kodi.pvrclient extension
  std::string pvrApiVersion;    // <import addon="kodi.binary.instance.pvr" version=...>, may be ""
  std::string pvrApiMinVersion; // its minversion, may be ""

  // Reads <addonDir>/addon.xml. False with a one-line reason in `error`.
  static bool Load(const std::string& addonDir, AddonManifest& manifest, std::string& error);
  static bool Parse(const std::string& xml, AddonManifest& manifest, std::string& error);
};

} // namespace zelto::host
