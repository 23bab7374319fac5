#include "NuvrelAddon.h"

#include "Nuvrel.h"
#include "utilities/Logger.h"

#include <algorithm>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{

ADDON_STATUS CNuvrelAddon::Create()
{
  Logger::GetInstance().SetImplementation(
      [](LogLevel level, const std::string& message)
      {
        AddonLog kodiLevel = ADDON_LOG_DEBUG;
        switch (static_cast<int>(level))
        {
        case ADDON_LOG_INFO:
        case ADDON_LOG_WARNING:
        case ADDON_LOG_ERROR:
        case ADDON_LOG_FATAL:
          kodiLevel = static_cast<AddonLog>(static_cast<int>(level));
          break;
        default:
          break;
        }
        // "%s" so that '%' in the finished text is not interpreted again.
        kodi::Log(kodiLevel, "%s", message.c_str());
      });
  Logger::GetInstance().SetPrefix("pvr.zelto");
  Logger::Log(LogLevel::Info, "%s starting Zelto PVR client...", __func__);
  return ADDON_STATUS_OK;
}

ADDON_STATUS CNuvrelAddon::SetSetting(const std::string& settingName,
                                      const kodi::addon::CSettingValue& settingValue)
{
  const std::string value = settingValue.GetString();
  std::vector<Nuvrel*> live;
  {
    std::lock_guard<std::mutex> lock(instancesMutex);
    for (const auto& entry : instances)
      live.push_back(entry.second);
  }
  for (Nuvrel* instance : live)
  {
    {
      // Found and marked busy under the lock: a destroy from now on waits for this change.
      std::lock_guard<std::mutex> lock(instancesMutex);
      if (!instance || FindEntry(instance) == instances.end())
        continue;
      ++settingChangesRunning[instance];
    }
    instance->HandleSettingChange(settingName, value);
    const bool restart = instance->restartRequired.load();
    {
      std::lock_guard<std::mutex> lock(instancesMutex);
      if (--settingChangesRunning[instance] == 0)
        settingChangesRunning.erase(instance);
    }
    settingChangeEnded.notify_all();
    if (restart)
      return ADDON_STATUS_NEED_RESTART;
  }
  return ADDON_STATUS_OK;
}

ADDON_STATUS CNuvrelAddon::CreateInstance(const kodi::addon::IInstanceInfo& instance,
                                          KODI_ADDON_INSTANCE_HDL& hdl)
{
  if (!instance.IsType(ADDON_INSTANCE_PVR))
    return ADDON_STATUS_UNKNOWN;

  auto* client = new Nuvrel(instance);
  if (!client->Initialise())
  {
    delete client;
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
  hdl = client;
  std::lock_guard<std::mutex> lock(instancesMutex);
  instances.emplace(instance.GetID(), client);
  return ADDON_STATUS_OK;
}

std::unordered_multimap<std::string, Nuvrel*>::iterator
CNuvrelAddon::FindEntry(const Nuvrel* instance)
{
  return std::find_if(instances.begin(), instances.end(),
                      [instance](const auto& entry) { return entry.second == instance; });
}

void CNuvrelAddon::DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                                   const KODI_ADDON_INSTANCE_HDL hdl)
{
  if (!instance.IsType(ADDON_INSTANCE_PVR))
    return;
  auto* client = static_cast<Nuvrel*>(hdl);
  // Where the time of a destroy is measured from (Kodi deletes the instance after this).
  Logger::Log(LogLevel::Debug, "%s - Destroying instance %s", __func__, instance.GetID().c_str());
  std::unique_lock<std::mutex> lock(instancesMutex);
  const auto entry = FindEntry(client);
  if (entry != instances.end())
    instances.erase(entry);
  if (!client || settingChangesRunning.count(client) == 0)
    return;
  // A setting change still runs in the instance: stop the instance so that the change ends
  // soon, and let Kodi delete it only after that.
  lock.unlock();
  client->PrepareForDestroy();
  lock.lock();
  settingChangeEnded.wait(lock, [&] { return settingChangesRunning.count(client) == 0; });
}

} // namespace nuvrel

ADDONCREATOR(nuvrel::CNuvrelAddon)
