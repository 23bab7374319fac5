#pragma once

#include <kodi/AddonBase.h>

#include <string>
#include <unordered_map>

namespace nuvrel
{

class Nuvrel;

// The add-on object Kodi creates once: installs logging, creates and forgets PVR client
// instances and forwards setting changes to every live instance.
class CNuvrelAddon : public kodi::addon::CAddonBase
{
public:
  CNuvrelAddon() = default;

  ADDON_STATUS Create() override;
  ADDON_STATUS SetSetting(const std::string& settingName,
                          const kodi::addon::CSettingValue& settingValue) override;
  ADDON_STATUS CreateInstance(const kodi::addon::IInstanceInfo& instance,
                              KODI_ADDON_INSTANCE_HDL& hdl) override;
  void DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                       const KODI_ADDON_INSTANCE_HDL hdl) override;

private:
  // Not owning: Kodi's instance handle owns each instance.
  std::unordered_map<std::string, Nuvrel*> instances;
};

} // namespace nuvrel
