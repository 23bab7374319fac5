#include "AddonManifest.h"

#include "TextFile.h"

#include <cstring>
#include <tinyxml2.h>

namespace zelto::host
{

namespace
{
std::string Attribute(const tinyxml2::XMLElement* element, const char* name)
{
  const char* value = element->Attribute(name);
  return value ? value : "";
}
} // namespace

bool AddonManifest::Load(const std::string& addonDir, AddonManifest& manifest, std::string& error)
{
  const std::string path = addonDir + "/addon.xml";
  std::string text;
  if (!ReadTextFile(path, text, error))
    return false;
  if (!Parse(text, manifest, error))
  {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool AddonManifest::Parse(const std::string& xml, AddonManifest& manifest, std::string& error)
{
  tinyxml2::XMLDocument document;
  if (document.Parse(xml.c_str(), xml.size()) != tinyxml2::XML_SUCCESS)
  {
    error = std::string("not valid XML (") + document.ErrorStr() + ")";
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (!root || std::strcmp(root->Name(), "addon") != 0)
  {
    error = "the root element is not <addon>";
    return false;
  }
  AddonManifest result;
  result.id = Attribute(root, "id");
  result.name = Attribute(root, "name");
  result.version = Attribute(root, "version");
  if (result.id.empty() || result.version.empty())
  {
    error = "<addon> lacks an id or a version";
    return false;
  }

  if (const auto* requires = root->FirstChildElement("requires"))
  {
    for (const auto* import = requires->FirstChildElement("import"); import;
         import = import->NextSiblingElement("import"))
    {
      if (Attribute(import, "addon") == "kodi.binary.instance.pvr")
      {
        result.pvrApiVersion = Attribute(import, "version");
        result.pvrApiMinVersion = Attribute(import, "minversion");
      }
    }
  }

  bool isPvrClient = false;
  for (const auto* extension = root->FirstChildElement("extension"); extension;
       extension = extension->NextSiblingElement("extension"))
  {
    if (Attribute(extension, "point") != "kodi.pvrclient")
      continue;
    isPvrClient = true;
    // Kodi prefers the attribute for its own platform and falls back to the plain one.
    result.library = Attribute(extension, "library_linux");
    if (result.library.empty())
      result.library = Attribute(extension, "library");
  }
  if (!isPvrClient)
  {
    error = "no kodi.pvrclient extension: not a PVR client add-on";
    return false;
  }
  if (result.library.empty())
  {
    error = "the kodi.pvrclient extension names no library";
    return false;
  }
  if (result.library.find('/') != std::string::npos || result.library == ".." ||
      result.library == ".")
  {
    error = "the library name must be a plain file name";
    return false;
  }
  if (result.name.empty())
    result.name = result.id;
  manifest = result;
  return true;
}

} // namespace zelto::host
