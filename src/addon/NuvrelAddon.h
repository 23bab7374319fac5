#pragma once

#include <condition_variable>
#include <kodi/AddonBase.h>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nuvrel
{

class Nuvrel;

// The add-on object Kodi creates once: installs logging, creates and forgets PVR client
// instances and forwards setting changes to every live instance.
//
// Setting changes run on Kodi's setting thread and may take minutes (a login flow waits for the
// user); Kodi may destroy an instance on another thread meanwhile. The map is guarded by a lock,
// and an instance in a setting change is not let go before that change has ended: destroying it
// first stops it, which ends the change's dialogs and waits, then waits for the change.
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
  // The entry of this instance; end() when it has none. Called with the lock held.
  std::unordered_multimap<std::string, Nuvrel*>::iterator FindEntry(const Nuvrel* instance);

  // Not owning: Kodi's instance handle owns each instance. Kodi may give two instances one id,
  // so entries are told apart by their instance, never by the id.
  std::unordered_multimap<std::string, Nuvrel*> instances;
  // The number of setting changes running in each instance.
  std::map<const Nuvrel*, int> settingChangesRunning;
  std::mutex instancesMutex;
  std::condition_variable settingChangeEnded;
};

} // namespace nuvrel
