// The interface versions this host offers, and version comparison as Kodi does it when it
// decides whether an add-on library may be loaded.
#pragma once

#include <string>
#include <vector>

namespace zelto::host
{

struct InterfaceVersion
{
  int type;               // add-on type id (0..6 global parts, 107 PVR instance)
  const char* name;       // e.g. "kodi.binary.instance.pvr"
  const char* version;    // what the host implements
  const char* minVersion; // the oldest add-on version the host still accepts
};

// The host's table: the global parts 0..6 and the PVR instance (107).
const std::vector<InterfaceVersion>& HostInterfaceVersions();
const InterfaceVersion* FindHostInterfaceVersion(int type);

// Compares dotted numeric versions ("9.2.0" < "9.10"); missing parts count as 0.
// Returns <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

// True for "", "0", "0.0.0": the add-on does not use that part.
bool IsUnusedVersion(const std::string& version);

} // namespace zelto::host
