// Header-only C++ wrapper around the stand-in C interface: the add-on base class, instance
// bookkeeping, settings, localized strings, paths, logging and notifications.
#pragma once

#include "c-api/addon_base.h"
#include "versions.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kodi
{
namespace addon
{

// Holds the host interface record for every host call the add-on makes. One per loaded library.
class CPrivateBase
{
public:
  static inline AddonGlobalInterface* m_interface = nullptr;
};

inline AddonToKodiFuncTable_Addon* Host()
{
  return CPrivateBase::m_interface ? CPrivateBase::m_interface->toKodi : nullptr;
}

// Copies a host-allocated string and releases it through the host.
inline std::string TakeHostString(char* value)
{
  std::string result;
  if (value)
  {
    result = value;
    if (Host() && Host()->free_string)
      Host()->free_string(Host()->kodiBase, value);
  }
  return result;
}

// A setting value as Kodi hands it to SetSetting: its text form ("1"/"0" for booleans,
// the decimal number for integers, "%f" for floats).
class CSettingValue
{
public:
  explicit CSettingValue(std::string value) : m_value(std::move(value)) {}
  bool empty() const { return m_value.empty(); }
  std::string GetString() const { return m_value; }
  int GetInt() const { return std::atoi(m_value.c_str()); }
  unsigned int GetUInt() const { return static_cast<unsigned int>(std::strtoul(m_value.c_str(), nullptr, 10)); }
  bool GetBoolean() const { return m_value == "1" || m_value == "true"; }
  float GetFloat() const { return std::strtof(m_value.c_str(), nullptr); }

private:
  std::string m_value;
};

class IInstanceInfo
{
public:
  explicit IInstanceInfo(KODI_ADDON_INSTANCE_STRUCT* instance) : m_instance(instance) {}
  int GetType() const { return m_instance->info->type; }
  bool IsType(int type) const { return m_instance->info->type == type; }
  uint32_t GetNumber() const { return m_instance->info->number; }
  std::string GetID() const { return m_instance->info->id ? m_instance->info->id : ""; }
  std::string GetAPIVersion() const
  {
    return m_instance->info->version ? m_instance->info->version : "";
  }
  bool FirstInstance() const { return m_instance->info->firstInstance; }
  KODI_ADDON_INSTANCE_STRUCT* GetCStructure() const { return m_instance; }

private:
  KODI_ADDON_INSTANCE_STRUCT* m_instance;
};

class IAddonInstance
{
public:
  explicit IAddonInstance(const IInstanceInfo& instance) : m_instance(instance.GetCStructure()) {}
  virtual ~IAddonInstance() = default;

protected:
  KODI_ADDON_INSTANCE_STRUCT* m_instance;
};

using KODI_ADDON_INSTANCE_HDL = ::KODI_ADDON_INSTANCE_HDL;

class CAddonBase
{
public:
  CAddonBase() = default;
  virtual ~CAddonBase() = default;

  virtual ADDON_STATUS Create() { return ADDON_STATUS_OK; }

  virtual ADDON_STATUS SetSetting(const std::string& settingName,
                                  const kodi::addon::CSettingValue& settingValue)
  {
    return ADDON_STATUS_UNKNOWN;
  }

  virtual ADDON_STATUS CreateInstance(const kodi::addon::IInstanceInfo& instance,
                                      KODI_ADDON_INSTANCE_HDL& hdl)
  {
    return ADDON_STATUS_NOT_IMPLEMENTED;
  }

  virtual void DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                               const KODI_ADDON_INSTANCE_HDL hdl)
  {
  }

  // The C callbacks the host calls; installed by ADDONCREATOR.
  static void ADDONBASE_Destroy(KODI_ADDON_HDL addon) { delete static_cast<CAddonBase*>(addon); }

  static ADDON_STATUS ADDONBASE_CreateInstance(KODI_ADDON_HDL addon,
                                               KODI_ADDON_INSTANCE_STRUCT* instance)
  {
    auto* base = static_cast<CAddonBase*>(addon);
    IInstanceInfo info(instance);
    KODI_ADDON_INSTANCE_HDL hdl = nullptr;
    ADDON_STATUS status = base->CreateInstance(info, hdl);
    if (status == ADDON_STATUS_OK && hdl == nullptr)
      return ADDON_STATUS_PERMANENT_FAILURE;
    instance->hdl = hdl;
    return status;
  }

  static void ADDONBASE_DestroyInstance(KODI_ADDON_HDL addon, KODI_ADDON_INSTANCE_STRUCT* instance)
  {
    auto* base = static_cast<CAddonBase*>(addon);
    IInstanceInfo info(instance);
    base->DestroyInstance(info, instance->hdl);
    delete static_cast<IAddonInstance*>(instance->hdl);
    instance->hdl = nullptr;
  }

  static ADDON_STATUS ADDONBASE_SettingChangeString(KODI_ADDON_HDL addon,
                                                    const char* name,
                                                    const char* value)
  {
    return static_cast<CAddonBase*>(addon)->SetSetting(name ? name : "",
                                                        CSettingValue(value ? value : ""));
  }

  static ADDON_STATUS ADDONBASE_SettingChangeBoolean(KODI_ADDON_HDL addon,
                                                     const char* name,
                                                     bool value)
  {
    return static_cast<CAddonBase*>(addon)->SetSetting(name ? name : "",
                                                        CSettingValue(value ? "1" : "0"));
  }

  static ADDON_STATUS ADDONBASE_SettingChangeInteger(KODI_ADDON_HDL addon,
                                                     const char* name,
                                                     int value)
  {
    return static_cast<CAddonBase*>(addon)->SetSetting(name ? name : "",
                                                        CSettingValue(std::to_string(value)));
  }

  static ADDON_STATUS ADDONBASE_SettingChangeFloat(KODI_ADDON_HDL addon,
                                                   const char* name,
                                                   float value)
  {
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return static_cast<CAddonBase*>(addon)->SetSetting(name ? name : "", CSettingValue(text));
  }
};

// --- Paths and strings -----------------------------------------------------------------------

inline std::string GetAddonPath(const std::string& append = "")
{
  if (!Host())
    return "";
  std::string path = TakeHostString(Host()->get_addon_path(Host()->kodiBase));
  if (!append.empty())
  {
    if (append[0] != '/' && append[0] != '\\')
      path += "/";
    path += append;
  }
  return path;
}

inline std::string GetUserPath(const std::string& append = "")
{
  if (!Host())
    return "";
  std::string path = TakeHostString(Host()->get_user_path(Host()->kodiBase));
  if (!append.empty())
  {
    if (append[0] != '/' && append[0] != '\\')
      path += "/";
    path += append;
  }
  return path;
}

inline std::string GetLocalizedString(uint32_t labelId, const std::string& defaultStr = "")
{
  if (!Host())
    return defaultStr;
  std::string text = TakeHostString(Host()->get_localized_string(Host()->kodiBase, labelId));
  return text.empty() ? defaultStr : text;
}

// --- Settings --------------------------------------------------------------------------------

inline bool CheckSettingString(const std::string& settingName, std::string& settingValue)
{
  if (!Host())
    return false;
  char* value = nullptr;
  bool ok = Host()->get_setting_string(Host()->kodiBase, settingName.c_str(), &value);
  if (ok && value)
    settingValue = TakeHostString(value);
  else if (value)
    TakeHostString(value);
  return ok;
}

inline std::string GetSettingString(const std::string& settingName,
                                    const std::string& defaultValue = "")
{
  std::string value = defaultValue;
  CheckSettingString(settingName, value);
  return value;
}

inline void SetSettingString(const std::string& settingName, const std::string& settingValue)
{
  if (Host())
    Host()->set_setting_string(Host()->kodiBase, settingName.c_str(), settingValue.c_str());
}

inline bool CheckSettingInt(const std::string& settingName, int& settingValue)
{
  return Host() && Host()->get_setting_int(Host()->kodiBase, settingName.c_str(), &settingValue);
}

inline int GetSettingInt(const std::string& settingName, int defaultValue = 0)
{
  int value = defaultValue;
  if (!CheckSettingInt(settingName, value))
    value = defaultValue;
  return value;
}

inline void SetSettingInt(const std::string& settingName, int settingValue)
{
  if (Host())
    Host()->set_setting_int(Host()->kodiBase, settingName.c_str(), settingValue);
}

inline bool CheckSettingBoolean(const std::string& settingName, bool& settingValue)
{
  return Host() && Host()->get_setting_bool(Host()->kodiBase, settingName.c_str(), &settingValue);
}

inline bool GetSettingBoolean(const std::string& settingName, bool defaultValue = false)
{
  bool value = defaultValue;
  if (!CheckSettingBoolean(settingName, value))
    value = defaultValue;
  return value;
}

inline void SetSettingBoolean(const std::string& settingName, bool settingValue)
{
  if (Host())
    Host()->set_setting_bool(Host()->kodiBase, settingName.c_str(), settingValue);
}

inline bool CheckSettingFloat(const std::string& settingName, float& settingValue)
{
  return Host() && Host()->get_setting_float(Host()->kodiBase, settingName.c_str(), &settingValue);
}

inline float GetSettingFloat(const std::string& settingName, float defaultValue = 0.0f)
{
  float value = defaultValue;
  if (!CheckSettingFloat(settingName, value))
    value = defaultValue;
  return value;
}

inline void SetSettingFloat(const std::string& settingName, float settingValue)
{
  if (Host())
    Host()->set_setting_float(Host()->kodiBase, settingName.c_str(), settingValue);
}

} // namespace addon

// --- Logging, notifications, other add-ons ---------------------------------------------------

inline void Log(const AddonLog loglevel, const char* format, ...)
{
  auto* host = addon::Host();
  if (!host || !host->addon_log_msg || !format)
    return;
  va_list args;
  va_start(args, format);
  // A finished text handed over with "%s" needs no second formatting pass.
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0')
  {
    const char* text = va_arg(args, const char*);
    va_end(args);
    host->addon_log_msg(host->kodiBase, loglevel, text ? text : "(null)");
    return;
  }
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0)
  {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  host->addon_log_msg(host->kodiBase, loglevel, text.c_str());
}

inline void QueueNotification(QueueMsg type,
                              const std::string& header,
                              const std::string& message,
                              const std::string& imageFile = "",
                              unsigned int displayTime = 5000,
                              bool withSound = true,
                              unsigned int messageTime = 1000)
{
  auto* host = addon::Host();
  if (!host)
    return;
  host->queue_notification(host->kodiBase, type, header.c_str(), message.c_str(),
                           imageFile.c_str(), displayTime, withSound, messageTime);
}

inline bool IsAddonAvailable(const std::string& id, std::string& version, bool& enabled)
{
  auto* host = addon::Host();
  if (!host)
    return false;
  char* cVersion = nullptr;
  bool installed = host->is_addon_available(host->kodiBase, id.c_str(), &cVersion, &enabled);
  version = addon::TakeHostString(cVersion);
  return installed;
}

} // namespace kodi

// Defines the three exported entry points for the add-on class `AddonClass`.
#define ADDONCREATOR(AddonClass) \
  extern "C" ATTR_DLL_EXPORT ADDON_STATUS ADDON_Create(AddonGlobalInterface* addonInterface) \
  { \
    if (!addonInterface || !addonInterface->toKodi || !addonInterface->toAddon) \
      return ADDON_STATUS_UNKNOWN; \
    kodi::addon::CPrivateBase::m_interface = addonInterface; \
    auto* base = new AddonClass; \
    addonInterface->addonBase = base; \
    addonInterface->toAddon->destroy = kodi::addon::CAddonBase::ADDONBASE_Destroy; \
    addonInterface->toAddon->create_instance = kodi::addon::CAddonBase::ADDONBASE_CreateInstance; \
    addonInterface->toAddon->destroy_instance = \
        kodi::addon::CAddonBase::ADDONBASE_DestroyInstance; \
    addonInterface->toAddon->setting_change_string = \
        kodi::addon::CAddonBase::ADDONBASE_SettingChangeString; \
    addonInterface->toAddon->setting_change_boolean = \
        kodi::addon::CAddonBase::ADDONBASE_SettingChangeBoolean; \
    addonInterface->toAddon->setting_change_integer = \
        kodi::addon::CAddonBase::ADDONBASE_SettingChangeInteger; \
    addonInterface->toAddon->setting_change_float = \
        kodi::addon::CAddonBase::ADDONBASE_SettingChangeFloat; \
    return base->Create(); \
  } \
  extern "C" ATTR_DLL_EXPORT const char* ADDON_GetTypeVersion(int type) \
  { \
    return kodi::addon::GetTypeVersion(type); \
  } \
  extern "C" ATTR_DLL_EXPORT const char* ADDON_GetTypeMinVersion(int type) \
  { \
    return kodi::addon::GetTypeMinVersion(type); \
  }
