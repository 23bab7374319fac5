/*
 * Passes setting values between the host's settings store and the add-on in both directions.
 * ChangeSetting checks and stores a new value, then Deliver turns the stored text into the
 * definition's type and calls the matching add-on callback. PressButton sends an action button's
 * actionData through ChangeSetting, and DeliverAllSettings replays every non-action value. The
 * static Cb* functions get the Host back from the add-on's handle via Self, forward the add-on's
 * get and set calls to m_settings, and log failures through SettingError. A NEED_RESTART answer
 * from the add-on sets m_restartRequested.
 */
#include "Host.h"
#include "HostSupport.h"

#include <cstdlib>

namespace zelto::host
{

using namespace host_support;
// --- settings delivery -------------------------------------------------------------------------

ADDON_STATUS Host::Deliver(const SettingDefinition& definition, const std::string& text)
{
  // Before the add-on instance exists, a change is only stored; OK is returned so callers treat it
  // as accepted.
  if (!m_global.addonBase)
    return ADDON_STATUS_OK; // nobody to tell yet
  const char* id = definition.id.c_str();
  ADDON_STATUS status = ADDON_STATUS_OK;
  // Any callback pointer may be null; a missing callback leaves status at OK, so the change counts
  // as delivered.
  switch (definition.type)
  {
  case SettingType::Boolean:
    // Only the exact text "true" gives true; "True" or "1" deliver false.
    if (m_toAddon.setting_change_boolean)
      status = m_toAddon.setting_change_boolean(m_global.addonBase, id, text == "true");
    break;
  case SettingType::Integer:
    // atoi gives 0 for text that does not start with a number ("abc" gives 0) and stops at the
    // first non-digit ("42x" gives 42).
    if (m_toAddon.setting_change_integer)
      status = m_toAddon.setting_change_integer(m_global.addonBase, id, std::atoi(text.c_str()));
    break;
  case SettingType::Number:
    if (m_toAddon.setting_change_float)
      status = m_toAddon.setting_change_float(m_global.addonBase, id,
                                              std::strtof(text.c_str(), nullptr));
    break;
  case SettingType::String:
    if (m_toAddon.setting_change_string)
      status = m_toAddon.setting_change_string(m_global.addonBase, id, text.c_str());
    break;
  // Actions carry no value, so nothing is sent and OK is returned.
  case SettingType::Action:
    break;
  }
  // The restart flag is only ever set here, never cleared. Any other non-OK status is logged and
  // returned to the caller.
  if (status == ADDON_STATUS_NEED_RESTART)
  {
    m_restartRequested = true;
    m_log.Write(LogLevel::Info,
                "CAddonSettings[" + m_addonId + "]: the add-on asked for a restart");
  }
  else if (status != ADDON_STATUS_OK)
  {
    m_log.Write(LogLevel::Warning, "CAddonSettings[" + m_addonId + "]: change of '" +
                                       definition.id + "' answered status " +
                                       std::to_string(status));
  }
  return status;
}

ADDON_STATUS Host::ChangeSetting(const std::string& id, const std::string& value,
                                 std::string& error)
{
  // The lookup comes before storing, so unknown ids and actions are rejected without touching the
  // store.
  const SettingDefinition* definition = m_settings.Find(id);
  if (!definition)
  {
    error = "unknown setting '" + id + "'";
    return ADDON_STATUS_UNKNOWN;
  }
  if (definition->type == SettingType::Action)
  {
    error = "setting '" + id + "' is an action without a value";
    return ADDON_STATUS_UNKNOWN;
  }
  // On failure the caller gets whatever SetFromText left in error.
  if (!m_settings.SetFromText(id, value, error))
    return ADDON_STATUS_UNKNOWN;
  m_log.Write(LogLevel::Debug, "CAddonSettings[" + m_addonId + "]: setting '" + id + "' changed");
  // Delivers the text as the store now holds it, not the raw argument. This relies on ValueText
  // returning a value after a successful SetFromText.
  return Deliver(*definition, *m_settings.ValueText(id));
}

ADDON_STATUS Host::PressButton(const std::string& id, std::string& error)
{
  const SettingDefinition* definition = m_settings.Find(id);
  // The press goes through ChangeSetting, so it is checked, stored and delivered like any typed
  // change with actionData as its text.
  if (!definition || !definition->IsActionButton())
  {
    error = "'" + id + "' is not an action button";
    return ADDON_STATUS_UNKNOWN;
  }
  return ChangeSetting(id, definition->actionData, error);
}

ADDON_STATUS Host::DeliverAllSettings()
{
  ADDON_STATUS result = ADDON_STATUS_OK;
  // Every setting is delivered even after an earlier one fails. NEED_RESTART always wins;
  // otherwise the first non-OK status is kept. For example, UNKNOWN then NEED_RESTART gives
  // NEED_RESTART, and UNKNOWN then another error gives UNKNOWN.
  for (const auto& definition : m_settings.Definitions())
  {
    if (definition.type == SettingType::Action)
      continue;
    const auto value = m_settings.ValueText(definition.id);
    // A setting with no stored value is sent its defaultValue text.
    const ADDON_STATUS status = Deliver(definition, value ? *value : definition.defaultValue);
    if (status == ADDON_STATUS_NEED_RESTART ||
        (status != ADDON_STATUS_OK && result == ADDON_STATUS_OK))
      result = status;
  }
  return result;
}

void Host::SettingError(const char* call, const std::string& problem)
{
  m_log.Write(LogLevel::Error, std::string("Interface_Base::") + call + " - " + problem +
                                   " (add-on '" + m_addonId + "')");
}

bool Host::CbGetBool(KODI_HANDLE base, const char* id, bool* value)
{
  // A null handle, id or out pointer gives false without logging; SettingError is only used for
  // failures reported by the store.
  Host* self = Self(base);
  if (!self || !id || !value)
    return false;
  std::string problem;
  if (self->m_settings.GetBool(id, *value, problem))
    return true;
  self->SettingError("get_setting_bool", problem);
  return false;
}

bool Host::CbGetInt(KODI_HANDLE base, const char* id, int* value)
{
  Host* self = Self(base);
  if (!self || !id || !value)
    return false;
  std::string problem;
  if (self->m_settings.GetInt(id, *value, problem))
    return true;
  self->SettingError("get_setting_int", problem);
  return false;
}

bool Host::CbGetFloat(KODI_HANDLE base, const char* id, float* value)
{
  Host* self = Self(base);
  if (!self || !id || !value)
    return false;
  std::string problem;
  if (self->m_settings.GetFloat(id, *value, problem))
    return true;
  self->SettingError("get_setting_float", problem);
  return false;
}

bool Host::CbGetString(KODI_HANDLE base, const char* id, char** value)
{
  Host* self = Self(base);
  if (!self || !id || !value)
    return false;
  std::string text;
  std::string problem;
  if (!self->m_settings.GetString(id, text, problem))
  {
    self->SettingError("get_setting_string", problem);
    return false;
  }
  *value = Duplicate(text);
  return true;
}

// Generates the bool, int and float setters. The value is passed by value, so only the handle and
// id need a null check.
#define ZELTO_SET_CALLBACK(Name, Type, Method, CallName)                                           \
  bool Host::Name(KODI_HANDLE base, const char* id, Type value)                                    \
  {                                                                                                \
    Host* self = Self(base);                                                                       \
    if (!self || !id)                                                                              \
      return false;                                                                                \
    std::string problem;                                                                           \
    if (self->m_settings.Method(id, value, problem))                                               \
      return true;                                                                                 \
    self->SettingError(CallName, problem);                                                         \
    return false;                                                                                  \
  }

ZELTO_SET_CALLBACK(CbSetBool, bool, SetBool, "set_setting_bool")
ZELTO_SET_CALLBACK(CbSetInt, int, SetInt, "set_setting_int")
ZELTO_SET_CALLBACK(CbSetFloat, float, SetFloat, "set_setting_float")
#undef ZELTO_SET_CALLBACK

bool Host::CbSetString(KODI_HANDLE base, const char* id, const char* value)
{
  Host* self = Self(base);
  // Unlike the generated setters, the string setter also rejects a null value.
  if (!self || !id || !value)
    return false;
  std::string problem;
  if (self->m_settings.SetString(id, value, problem))
    return true;
  self->SettingError("set_setting_string", problem);
  return false;
}

} // namespace zelto::host
