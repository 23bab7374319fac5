#include "Output.h"
#include "Session.h"

#include <algorithm>

namespace zelto::pvrhost
{

// --- info and settings -------------------------------------------------------------------------

Json::Value Session::InfoSection(int& result)
{
  auto& pvr = m_host->Pvr();
  result = PVR_ERROR_NO_ERROR;
  auto note = [&](PVR_ERROR error)
  {
    if (error != PVR_ERROR_NO_ERROR && error != PVR_ERROR_NOT_IMPLEMENTED &&
        result == PVR_ERROR_NO_ERROR)
      result = error;
  };
  Json::Value info(Json::objectValue);
  const auto& manifest = m_host->Manifest();
  info["addon"]["id"] = manifest.id;
  info["addon"]["name"] = manifest.name;
  info["addon"]["version"] = manifest.version;
  info["addon"]["library"] = m_host->LibraryPath();
  info["addon"]["folder"] = m_host->Options().addonDir;
  info["addon"]["profile"] = m_host->Options().profileDir;

  std::string text;
  note(pvr.GetBackendName(text));
  info["backendName"] = text;
  text.clear();
  note(pvr.GetBackendVersion(text));
  info["backendVersion"] = text;
  text.clear();
  note(pvr.GetConnectionString(text));
  info["connectionString"] = text;
  host::Capabilities capabilities;
  note(pvr.GetCapabilities(capabilities));
  info["capabilities"] = ToJson(capabilities);

  Json::Value versions(Json::arrayValue);
  for (const auto& row : m_host->Versions())
  {
    Json::Value v(Json::objectValue);
    v["type"] = row.type;
    v["name"] = row.name;
    v["version"] = row.addonVersion;
    v["minVersion"] = row.addonMinVersion;
    v["hostVersion"] = row.hostVersion;
    v["hostMinVersion"] = row.hostMinVersion;
    v["used"] = row.used;
    versions.append(v);
  }
  info["versions"] = versions;
  return info;
}

void Session::PrintInfo(const Json::Value& info)
{
  std::string text;
  text += "Add-on:      " + info["addon"]["id"].asString() + " " +
          info["addon"]["version"].asString() + " (" + info["addon"]["name"].asString() + ")\n";
  text += "Library:     " + info["addon"]["library"].asString() + "\n";
  text += "Profile:     " + info["addon"]["profile"].asString() + "\n";
  text += "Backend:     " + info["backendName"].asString() + " " +
          info["backendVersion"].asString() + "\n";
  text += "Connection:  " + info["connectionString"].asString() + "\n";
  text += "Interface versions (add-on / host):\n";
  for (const auto& v : info["versions"])
  {
    text += "  " + Column(v["name"].asString(), 32);
    if (v["used"].asBool())
      text += Column(v["version"].asString() + " (min " + v["minVersion"].asString() + ")", 20) +
              v["hostVersion"].asString() + " (min " + v["hostMinVersion"].asString() + ")\n";
    else
      text += "not used\n";
  }
  text += "Capabilities:\n";
  std::string enabled;
  std::string disabled;
  for (const auto& name : info["capabilities"].getMemberNames())
  {
    if (name == "recordingsLifetimesSize")
      continue;
    (info["capabilities"][name].asBool() ? enabled : disabled) += " " + name;
  }
  text += "  yes:" + enabled + "\n  no: " + disabled + "\n";
  Out(text);
}

int Session::Info()
{
  int result = PVR_ERROR_NO_ERROR;
  Json::Value document = InfoSection(result);
  auto printText = [&]() { PrintInfo(document); };
  return Emit(document, result, printText);
}

Json::Value Session::SettingsSection()
{
  Json::Value list(Json::arrayValue);
  for (const auto& entry : m_host->GetSettings().Entries())
  {
    if (entry.definition && entry.definition->type == host::SettingType::Action)
      continue;
    Json::Value v(Json::objectValue);
    v["id"] = entry.id;
    v["type"] = entry.typeName;
    // Credentials are never shown, only whether one is stored.
    v["value"] =
        entry.secret && !entry.value.empty() && !m_line.revealSecrets ? "********" : entry.value;
    v["default"] = entry.defaultValue;
    v["isDefault"] = entry.isDefault;
    if (entry.secret)
      v["secret"] = true;
    if (!entry.defined)
      v["defined"] = false;
    list.append(v);
  }
  return list;
}

void Session::PrintSettings(const Json::Value& settings)
{
  size_t width = 10;
  for (const auto& v : settings)
    width = std::max(width, v["id"].asString().size());
  std::string text;
  for (const auto& v : settings)
  {
    text += Column(v["id"].asString(), width + 2) + Column(v["type"].asString(), 9);
    const std::string value = v["value"].asString();
    text += (value.empty() ? std::string("\"\"") : value);
    if (!v["isDefault"].asBool())
      text += "   (default: " +
              (v["default"].asString().empty() ? std::string("\"\"") : v["default"].asString()) +
              ")";
    text += "\n";
  }
  Out(text);
}

int Session::SettingsList()
{
  Json::Value document(Json::objectValue);
  document["settings"] = SettingsSection();
  auto printText = [&]() { PrintSettings(document["settings"]); };
  return Emit(document, PVR_ERROR_NO_ERROR, printText);
}

int Session::Set()
{
  const std::string& key = m_line.arguments[0];
  const std::string& value = m_line.arguments[1];
  auto& settings = m_host->GetSettings();
  std::string normalized;
  std::string error;
  if (!settings.Normalize(key, value, normalized, error))
    return UsageError(settings.IsSecret(key) ? "setting '" + key + "' refused the value" : error);
  if (!Start())
    return m_host->IsLoaded() ? kExitAddonError : kExitUsage;

  const ADDON_STATUS status = m_host->ChangeSetting(key, value, error);
  if (!error.empty())
    return UsageError(error);
  Json::Value document(Json::objectValue);
  document["key"] = key;
  document["status"] = status == ADDON_STATUS_OK             ? "OK"
                       : status == ADDON_STATUS_NEED_RESTART ? "NEED_RESTART"
                                                             : std::to_string(status);
  bool restarted = false;
  if (status == ADDON_STATUS_NEED_RESTART)
  {
    restarted = m_host->RestartInstance(error);
    if (!restarted)
      Err("pvrhost: restart failed: " + error);
  }
  document["restarted"] = restarted;
  const int result = status == ADDON_STATUS_OK || status == ADDON_STATUS_NEED_RESTART
                         ? PVR_ERROR_NO_ERROR
                         : PVR_ERROR_FAILED;
  auto printText = [&]()
  {
    Out(key + " set" + (settings.IsSecret(key) ? std::string() : " to '" + normalized + "'") +
        "; the add-on answered " + document["status"].asString() +
        (restarted ? " and was restarted" : "") + "\n");
  };
  return Emit(document, result, printText);
}

int Session::PressButton(const std::string& id, const std::string& action)
{
  const auto* definition = m_host->GetSettings().Find(id);
  if (!definition || !definition->IsActionButton())
    return UsageError("the add-on has no '" + id + "' button");
  if (!Start())
    return m_host->IsLoaded() ? kExitAddonError : kExitUsage;

  const size_t before = m_host->GetNotifications().Count();
  std::string error;
  const ADDON_STATUS status = m_host->PressButton(id, error);
  if (!error.empty())
    return UsageError(error);

  Json::Value document(Json::objectValue);
  document["action"] = action;
  Json::Value raised(Json::arrayValue);
  bool failed = status != ADDON_STATUS_OK && status != ADDON_STATUS_NEED_RESTART;
  const auto all = m_host->GetNotifications().All();
  for (size_t i = before; i < all.size(); ++i)
  {
    if (all[i].fromHost)
      continue;
    Json::Value n(Json::objectValue);
    n["level"] = host::NotificationLevelName(all[i].type);
    n["header"] = all[i].header;
    n["message"] = all[i].message;
    raised.append(n);
    failed = failed || all[i].type == QUEUE_WARNING || all[i].type == QUEUE_ERROR;
  }
  document["notifications"] = raised;
  if (m_host->GetSettings().Find("isLoggedIn"))
  {
    const bool loggedIn = m_host->GetSettings().ValueText("isLoggedIn").value_or("") == "true";
    document["loggedIn"] = loggedIn;
    if (action == "login" && !loggedIn)
      failed = true;
  }
  auto printText = [&]()
  {
    std::string text = action + (failed ? ": failed" : ": done");
    if (document.isMember("loggedIn"))
      text += document["loggedIn"].asBool() ? " (logged in)" : " (not logged in)";
    Out(text + "\n");
  };
  return Emit(document, failed ? PVR_ERROR_FAILED : PVR_ERROR_NO_ERROR, printText);
}

} // namespace zelto::pvrhost
