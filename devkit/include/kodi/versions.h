// Interface versions this add-on was built against and the minimum host versions it accepts,
// per add-on type id. Types not listed answer "0.0.0".
#pragma once

namespace kodi
{
namespace addon
{

struct TypeVersion
{
  int type;
  const char* version;
  const char* minVersion;
};

inline constexpr TypeVersion kTypeVersions[] = {
    {0, "2.0.4", "2.0.3"},    // global main
    {1, "5.15.1", "5.15.0"},  // global GUI
    {2, "0.0.0", "1.1.0"},    // global audio engine (not used)
    {3, "1.0.6", "1.0.4"},    // global general
    {4, "1.0.4", "1.0.0"},    // global network
    {5, "1.1.11", "1.1.11"},  // global filesystem
    {6, "1.0.4", "1.0.0"},    // global tools
    {102, "0.0.0", "4.0.0"},  // audio decoder
    {103, "0.0.0", "3.0.0"},  // audio encoder
    {104, "0.0.0", "8.2.0"},  // game
    {105, "0.0.0", "3.4.0"},  // input stream
    {106, "0.0.0", "3.0.0"},  // peripheral
    {107, "9.2.0", "9.2.0"},  // PVR
    {108, "0.0.0", "2.2.0"},  // screensaver
    {109, "0.0.0", "5.0.0"},  // visualization
    {110, "0.0.0", "3.0.1"},  // VFS
    {111, "0.0.0", "3.1.0"},  // image decoder
    {112, "0.0.0", "2.1.0"},  // video codec
    {113, "0.0.0", "1.1.0"},  // shader preset
};

inline const char* GetTypeVersion(int type)
{
  for (const auto& entry : kTypeVersions)
    if (entry.type == type)
      return entry.version;
  return "0.0.0";
}

inline const char* GetTypeMinVersion(int type)
{
  for (const auto& entry : kTypeVersions)
    if (entry.type == type)
      return entry.minVersion;
  return "0.0.0";
}

} // namespace addon
} // namespace kodi
