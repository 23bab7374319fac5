#include "NuvrelAddon.h"

#include "Nuvrel.h"
#include "utilities/Logger.h"

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{

ADDON_STATUS CNuvrelAddon::Create()
{
  Logger::GetInstance().SetImplementation([](LogLevel level, const std::string& message) {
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
  for (const auto& entry : instances)
  {
    Nuvrel* instance = entry.second;
    if (!instance)
      continue;
    instance->HandleSettingChange(settingName, value);
    if (instance->restartRequired.load())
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
  instances.emplace(instance.GetID(), client); // an existing entry is kept
  return ADDON_STATUS_OK;
}

void CNuvrelAddon::DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                                   const KODI_ADDON_INSTANCE_HDL hdl)
{
  if (instance.IsType(ADDON_INSTANCE_PVR))
    instances.erase(instance.GetID());
}

} // namespace nuvrel

ADDONCREATOR(nuvrel::CNuvrelAddon)
