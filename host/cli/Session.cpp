#include "Session.h"

#include "ChannelReference.h"
#include "JsonText.h"
#include "Output.h"
#include "RecordingCommands.h"
#include "Redactor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <lib/SecretsAudit.h>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#ifndef ZELTO_ADDON_DIR
#define ZELTO_ADDON_DIR ""
#endif

namespace zelto::pvrhost
{

namespace
{

using Clock = std::chrono::steady_clock;

std::string YesNo(bool value)
{
  return value ? "yes" : "no";
}

// What --count prints: the length of the document's list of records, 1 for a single record.
size_t RecordCount(const Json::Value& document)
{
  for (const char* name : {"channels", "groups", "members", "entries", "properties", "settings"})
    if (document.isMember(name) && document[name].isArray())
      return document[name].size();
  return 1;
}

} // namespace

Session::Session(CommandLine line) : m_line(std::move(line))
{
  m_stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
}

Session::~Session()
{
  Stop();
}

std::vector<std::string> Session::Secrets()
{
  std::vector<std::string> secrets;
  if (!m_host)
    return secrets;
  for (const auto& entry : m_host->GetSettings().Entries())
    if (entry.secret && !entry.value.empty())
      secrets.push_back(entry.value);
  return secrets;
}

std::string Session::Safe(const std::string& text)
{
  // Only what pvrhost prints is affected; the host's log redacts on its own, always.
  return m_line.revealSecrets ? text : Redact(text, Secrets());
}

void Session::Out(const std::string& text)
{
  const std::string safe = Safe(text);
  // What --reveal-secrets prints was asked for in the clear; the audit follows the rest.
  if (!m_line.revealSecrets)
    host::AuditSeen("pvrhost stdout", safe);
  std::fwrite(safe.data(), 1, safe.size(), stdout);
  std::fflush(stdout);
}

void Session::Err(const std::string& text)
{
  const std::string safe = Safe(text);
  // What --reveal-secrets prints was asked for in the clear; the audit follows the rest.
  if (!m_line.revealSecrets)
    host::AuditSeen("pvrhost stderr", safe);
  std::fprintf(stderr, "%s\n", safe.c_str());
}

int Session::UsageError(const std::string& message)
{
  Err("pvrhost: " + message);
  return kExitUsage;
}

void Session::OutJson(const Json::Value& document)
{
  const Redactor redactor(Secrets());
  std::string text = WriteJsonText(document, m_line.revealSecrets ? nullptr : &redactor);
  text += '\n';
  if (!m_line.revealSecrets)
    host::AuditSeen("pvrhost stdout", text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Session::Emit(Json::Value document, int result, const std::function<void()>& printText)
{
  document["result"] = ResultName(result);
  if (m_line.count)
    Out(std::to_string(RecordCount(document)) + "\n");
  else if (m_line.json)
    OutJson(document);
  else
    printText();
  return result == PVR_ERROR_NO_ERROR ? kExitOk : kExitAddonError;
}

bool Session::Open(const std::string& profileDir)
{
  host::HostOptions options;
  options.addonDir = m_line.addonDir.empty() ? ZELTO_ADDON_DIR : m_line.addonDir;
  options.profileDir = profileDir;
  options.logLevel = m_line.verbose ? host::LogLevel::Debug : host::LogLevel::Info;
  options.echoLog = m_line.verbose;
  ApplyAddonStates(m_line.addonStates, options.installedAddons);
  m_host = std::make_unique<host::Host>(options);

  std::string error;
  if (!m_host->Open(error))
  {
    Err("pvrhost: " + error);
    return false;
  }
  for (const auto& warning : m_host->Warnings())
    Err("pvrhost: warning: " + warning);
  for (const auto& [key, value] : m_line.sets)
  {
    if (!m_host->GetSettings().SetFromText(key, value, error))
    {
      Err("pvrhost: --set " + key + ": " + error);
      return false;
    }
  }

  auto& dialogs = m_host->GetDialogs();
  if (m_line.answersGiven)
  {
    dialogs.SetAnswers(m_line.answers);
    dialogs.SetEcho(true, m_stderrIsTerminal);
  }
  else if (::isatty(STDIN_FILENO) == 1 && m_stderrIsTerminal)
  {
    dialogs.SetInteractive(true);
  }
  else
  {
    dialogs.SetEcho(true, false); // nobody to ask: dialogs are cancelled, and shown as such
  }
  m_host->GetNotifications().SetListener(
      [this](const host::Notification& notification)
      {
        Err(std::string("notification [") + host::NotificationLevelName(notification.type) + "] " +
            notification.header + ": " + notification.message);
      });
  return true;
}

bool Session::Start()
{
  std::string error;
  if (!m_host->LoadLibrary(error))
  {
    Err("pvrhost: " + error);
    return false;
  }
  if (!m_host->CreateInstance(error))
  {
    Err("pvrhost: " + error);
    return false;
  }
  return true;
}

void Session::Stop()
{
  if (m_host)
    m_host->Unload();
}

int Session::Run()
{
  if (m_line.command == "demo")
    return Demo();
  if (m_line.command == "playlist")
    return Playlist();
  if (!Open(m_line.profileDir))
    return kExitUsage;
  if (m_line.command == "settings")
    return SettingsList();
  if (m_line.command == "set")
    return Set();
  if (m_line.command == "login" || m_line.command == "logout" ||
      m_line.command == "test-connection")
  {
    const std::string id = m_line.command == "login"    ? "loginButton"
                           : m_line.command == "logout" ? "logoutButton"
                                                        : "testConnection";
    return PressButton(id, m_line.command);
  }

  if (!m_host->IsLoaded())
  {
    std::string error;
    if (!m_host->LoadLibrary(error))
      return UsageError(error);
  }
  std::string error;
  if (!m_host->CreateInstance(error))
  {
    Err("pvrhost: " + error);
    return kExitAddonError;
  }
  if (m_line.command == "info")
    return Info();
  if (m_line.command == "status")
    return Status();
  if (m_line.command == "drive-space")
    return DriveSpace();
  if (m_line.command == "channels")
    return Channels();
  if (m_line.command == "groups")
    return Groups();
  if (m_line.command == "members")
    return Members();
  if (m_line.command == "epg")
    return Epg();
  if (m_line.command == "stream")
    return m_line.afterEpg ? StreamAfterEpg() : Stream();
  if (IsRecordingCommand(m_line.command))
    return RunRecordingCommand();
  return UsageError("unknown command '" + m_line.command + "'");
}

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

// --- connection --------------------------------------------------------------------------------

int Session::WaitForConnection(std::chrono::seconds timeout, const std::string& what)
{
  auto& pvr = m_host->Pvr();
  const auto address = m_host->GetSettings().ValueText("jellyfinServerAddress");
  if (address && address->empty())
    return pvr.ConnectionState(); // nothing to check without a server address
  ProgressLine line(m_stderrIsTerminal, what);
  return pvr.WaitForSettledState(timeout);
}

int Session::WaitForLineup()
{
  const int state = WaitForConnection(std::chrono::seconds(120), "Connecting and loading channels");
  if (state == PVR_CONNECTION_STATE_CONNECTED)
  {
    ProgressLine line(m_stderrIsTerminal, "Loading channels");
    m_host->Pvr().WaitForIdle(std::chrono::seconds(60));
  }
  return state;
}

Json::Value Session::StatusSection(int state)
{
  auto& settings = m_host->GetSettings();
  Json::Value status(Json::objectValue);
  status["state"] = host::ConnectionStateName(state);
  const auto history = m_host->Pvr().ConnectionHistory();
  status["connectionString"] = history.empty() ? "" : history.back().connectionString;
  status["message"] = history.empty() ? "" : history.back().message;
  status["serverName"] = settings.ValueText("jellyfinServerName").value_or("");
  status["user"] = settings.ValueText("jellyfinDisplayUsername").value_or("");
  status["loggedIn"] = settings.ValueText("isLoggedIn").value_or("") == "true";
  Json::Value reports(Json::arrayValue);
  for (const auto& report : history)
  {
    Json::Value r(Json::objectValue);
    r["state"] = host::ConnectionStateName(report.state);
    r["connectionString"] = report.connectionString;
    r["message"] = report.message;
    r["time"] = static_cast<Json::Int64>(std::chrono::system_clock::to_time_t(report.when));
    reports.append(r);
  }
  status["history"] = reports;
  return status;
}

void Session::PrintStatus(const Json::Value& status)
{
  std::string text;
  text += "State:       " + status["state"].asString() + "\n";
  text += "Server:      " + status["connectionString"].asString();
  if (!status["serverName"].asString().empty())
    text += " (" + status["serverName"].asString() + ")";
  text += "\n";
  text += "User:        " +
          (status["user"].asString().empty() ? std::string("-") : status["user"].asString()) +
          (status["loggedIn"].asBool() ? " (logged in)" : " (not logged in)") + "\n";
  if (!status["message"].asString().empty())
    text += "Message:     " + status["message"].asString() + "\n";
  Out(text);
}

int Session::Status()
{
  int timeoutSecs = 10;
  std::string ignored;
  m_host->GetSettings().GetInt("connectionchecktimeout", timeoutSecs, ignored);
  const int state = WaitForConnection(std::chrono::seconds(std::max(1, timeoutSecs) + 15),
                                      "Checking the connection");
  Json::Value document = StatusSection(state);
  auto printText = [&]() { PrintStatus(document); };
  return Emit(document, PVR_ERROR_NO_ERROR, printText);
}

int Session::DriveSpace()
{
  int timeoutSecs = 10;
  std::string ignored;
  m_host->GetSettings().GetInt("connectionchecktimeout", timeoutSecs, ignored);
  WaitForConnection(std::chrono::seconds(std::max(1, timeoutSecs) + 15), "Checking the connection");
  uint64_t total = 0;
  uint64_t used = 0;
  const PVR_ERROR result = m_host->Pvr().GetDriveSpace(total, used);
  Json::Value document(Json::objectValue);
  document["totalKiB"] = static_cast<Json::UInt64>(total);
  document["usedKiB"] = static_cast<Json::UInt64>(used);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("drive space: ") + host::PvrErrorName(result) + "\n");
    else
      Out("Total: " + std::to_string(total) + " KiB\nUsed:  " + std::to_string(used) +
          " KiB\nFree:  " + std::to_string(total >= used ? total - used : 0) + " KiB\n");
  };
  return Emit(document, result, printText);
}

// --- channels, groups, guide, streams ------------------------------------------------------------

Json::Value Session::ChannelsSection(int& result)
{
  auto& pvr = m_host->Pvr();
  Json::Value section(Json::objectValue);
  Json::Value list(Json::arrayValue);
  std::vector<host::Channel> tv;
  std::vector<host::Channel> radio;
  result = pvr.GetChannels(false, &tv);
  const PVR_ERROR radioResult = pvr.GetChannels(true, &radio);
  if (result == PVR_ERROR_NO_ERROR && radioResult != PVR_ERROR_NOT_IMPLEMENTED)
    result = radioResult;
  for (const auto* channels : {&tv, &radio})
    for (const auto& channel : *channels)
      list.append(ToJson(channel));
  section["channels"] = list;

  Json::Value groupMembers(Json::objectValue);
  for (bool isRadio : {false, true})
  {
    std::vector<host::ChannelGroup> groups;
    if (pvr.GetChannelGroups(isRadio, &groups) != PVR_ERROR_NO_ERROR)
      continue;
    for (const auto& group : groups)
    {
      std::vector<host::ChannelGroupMember> members;
      Json::Value ids(Json::arrayValue);
      if (pvr.GetChannelGroupMembers(group, &members) == PVR_ERROR_NO_ERROR)
        for (const auto& member : members)
          ids.append(member.channelUniqueId);
      groupMembers[group.groupName] = ids;
    }
  }
  section["groupMembers"] = groupMembers;
  return section;
}

void Session::PrintChannels(const Json::Value& section)
{
  std::map<unsigned int, std::string> groupsOf;
  for (const auto& name : section["groupMembers"].getMemberNames())
    for (const auto& uid : section["groupMembers"][name])
    {
      std::string& groups = groupsOf[uid.asUInt()];
      groups += (groups.empty() ? "" : ", ") + name;
    }
  const auto& channels = section["channels"];
  if (channels.empty())
  {
    Out("no channels\n");
    return;
  }
  std::string text = Column("Number", 8) + Column("Unique id", 12) + Column("Name", 32) +
                     Column("Group", 24) + "Logo\n";
  for (const auto& channel : channels)
  {
    const unsigned int uid = channel["uniqueId"].asUInt();
    text += Column(ChannelNumber(channel["channelNumber"].asUInt(),
                                 channel["subChannelNumber"].asUInt()),
                   8) +
            Column(std::to_string(uid), 12) + Column(channel["channelName"].asString(), 32) +
            Column(groupsOf.count(uid) ? groupsOf[uid] : "-", 24) +
            YesNo(!channel["iconPath"].asString().empty()) + "\n";
  }
  text += std::to_string(channels.size()) + " channel" + (channels.size() == 1 ? "" : "s") + "\n";
  Out(text);
}

int Session::Channels()
{
  WaitForLineup();
  int result = PVR_ERROR_NO_ERROR;
  Json::Value document = ChannelsSection(result);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("channels: ") + host::PvrErrorName(result) + "\n");
    else
      PrintChannels(document);
  };
  return Emit(document, result, printText);
}

int Session::Groups()
{
  WaitForLineup();
  std::vector<host::ChannelGroup> tv;
  std::vector<host::ChannelGroup> radio;
  int result = m_host->Pvr().GetChannelGroups(false, &tv);
  const int radioResult = m_host->Pvr().GetChannelGroups(true, &radio);
  if (result == PVR_ERROR_NO_ERROR && radioResult != PVR_ERROR_NOT_IMPLEMENTED)
    result = radioResult;
  Json::Value document(Json::objectValue);
  Json::Value list(Json::arrayValue);
  for (const auto* groups : {&tv, &radio})
    for (const auto& group : *groups)
      list.append(ToJson(group));
  document["groups"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("groups: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = list.empty() ? "no groups\n" : "";
    for (const auto& group : list)
      text += Column(std::to_string(group["position"].asUInt()), 6) +
              group["groupName"].asString() + (group["isRadio"].asBool() ? " (radio)" : "") + "\n";
    Out(text);
  };
  return Emit(document, result, printText);
}

int Session::Members()
{
  WaitForLineup();
  auto& pvr = m_host->Pvr();
  std::vector<host::Channel> channels;
  std::vector<host::Channel> radio;
  pvr.GetChannels(false, &channels); // members are only accepted for known channels
  pvr.GetChannels(true, &radio);
  channels.insert(channels.end(), radio.begin(), radio.end());
  host::ChannelGroup group;
  group.groupName = m_line.arguments[0];
  for (bool isRadio : {false, true})
  {
    std::vector<host::ChannelGroup> groups;
    if (pvr.GetChannelGroups(isRadio, &groups) == PVR_ERROR_NO_ERROR)
      for (const auto& known : groups)
        if (known.groupName == group.groupName)
          group = known;
  }
  std::vector<host::ChannelGroupMember> members;
  const int result = pvr.GetChannelGroupMembers(group, &members);
  Json::Value document(Json::objectValue);
  document["group"] = group.groupName;
  Json::Value list(Json::arrayValue);
  for (const auto& member : members)
    list.append(ToJson(member));
  document["members"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("members: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = members.empty() ? "no members\n" : "";
    for (const auto& member : members)
    {
      std::string name;
      unsigned int number = member.channelNumber;
      unsigned int subNumber = member.subChannelNumber;
      for (const auto& channel : channels)
        if (channel.uniqueId == member.channelUniqueId)
        {
          name = channel.channelName;
          if (number == 0)
          {
            // The member carries no number of its own: show the channel's.
            number = channel.channelNumber;
            subNumber = channel.subChannelNumber;
          }
        }
      text += Column(ChannelNumber(number, subNumber), 8) +
              Column(std::to_string(member.channelUniqueId), 12) + name + "\n";
    }
    Out(text);
  };
  return Emit(document, result, printText);
}

bool Session::FindChannel(const std::string& reference, host::Channel& channel)
{
  std::vector<host::Channel> all;
  for (bool radio : {false, true})
  {
    std::vector<host::Channel> channels;
    m_host->Pvr().GetChannels(radio, &channels);
    all.insert(all.end(), channels.begin(), channels.end());
  }
  std::string error;
  if (ResolveChannel(all, reference, channel, error))
    return true;
  Err("pvrhost: " + m_line.command + ": " + error);
  return false;
}

int Session::Epg()
{
  // Kodi asks from its "past days" setting; the guide is asked by start date, so a window that
  // began now would never show the programme on air.
  const std::time_t now = std::time(nullptr);
  const std::time_t start = m_line.start.value_or(now - kEpgDefaultPastSecs);
  const std::time_t end = m_line.end.value_or(std::max(start, now) + 24 * 3600);
  if (end <= start)
    return UsageError("epg: --end must be after --start");
  WaitForLineup();
  host::Channel channel;
  if (!FindChannel(m_line.arguments[0], channel))
  {
    Json::Value document(Json::objectValue);
    document["channel"] = m_line.arguments[0];
    document["entries"] = Json::Value(Json::arrayValue);
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }
  const unsigned int uid = channel.uniqueId;
  std::vector<host::EpgTag> tags;
  const int result = m_host->Pvr().GetEPGForChannel(static_cast<int>(uid), start, end, &tags);
  Json::Value document(Json::objectValue);
  document["channelUid"] = uid;
  document["start"] = static_cast<Json::Int64>(start);
  document["end"] = static_cast<Json::Int64>(end);
  Json::Value list(Json::arrayValue);
  for (const auto& tag : tags)
    list.append(ToJson(tag));
  document["entries"] = list;
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
    {
      Out(std::string("epg: ") + host::PvrErrorName(result) + "\n");
      return;
    }
    std::string text = tags.empty() ? "no guide entries\n" : "";
    for (const auto& tag : tags)
    {
      const bool onAir = tag.startTime <= now && now < tag.endTime;
      text += LocalTime(tag.startTime) + " - " + LocalTime(tag.endTime, "%H:%M") +
              (onAir ? " *" : "  ") + tag.title +
              (tag.episodeName.empty() ? "" : " (" + tag.episodeName + ")") +
              (onAir ? "  [on air]" : "") + "\n";
    }
    Out(text);
  };
  return Emit(document, result, printText);
}

Json::Value Session::StreamSection(const host::Channel& channel, int& result)
{
  std::vector<host::StreamProperty> properties;
  result = m_host->Pvr().GetChannelStreamProperties(channel, PVR_SOURCE_DEFAULT, properties);
  Json::Value section(Json::objectValue);
  section["channelUid"] = channel.uniqueId;
  section["channelName"] = channel.channelName;
  section["properties"] = ToJson(properties);
  return section;
}

void Session::PrintStream(const Json::Value& section)
{
  std::string text = "Stream of " + section["channelName"].asString() + ":\n";
  if (section["properties"].empty())
    text += "  no properties\n";
  for (const auto& property : section["properties"])
    text += "  " + property["name"].asString() + " = " + property["value"].asString() + "\n";
  Out(text);
}

int Session::Stream()
{
  WaitForLineup();
  host::Channel channel;
  if (!FindChannel(m_line.arguments[0], channel))
  {
    Json::Value document(Json::objectValue);
    document["channel"] = m_line.arguments[0];
    document["properties"] = Json::Value(Json::arrayValue);
    return Emit(document, PVR_ERROR_INVALID_PARAMETERS, [] {});
  }
  int result = PVR_ERROR_NO_ERROR;
  Json::Value document = StreamSection(channel, result);
  auto printText = [&]()
  {
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("stream: ") + host::PvrErrorName(result) + "\n");
    else
      PrintStream(document);
  };
  return Emit(document, result, printText);
}

Json::Value Session::NowNextSection(const std::vector<host::Channel>& channels, size_t count)
{
  Json::Value list(Json::arrayValue);
  const std::time_t now = std::time(nullptr);
  for (size_t i = 0; i < channels.size() && i < count; ++i)
  {
    std::vector<host::EpgTag> tags;
    m_host->Pvr().GetEPGForChannel(static_cast<int>(channels[i].uniqueId), now - 6 * 3600,
                                   now + 12 * 3600, &tags);
    Json::Value row(Json::objectValue);
    row["channelUid"] = channels[i].uniqueId;
    row["channelName"] = channels[i].channelName;
    for (size_t t = 0; t < tags.size(); ++t)
    {
      if (tags[t].startTime <= now && now < tags[t].endTime)
      {
        row["now"] = ToJson(tags[t]);
        if (t + 1 < tags.size())
          row["next"] = ToJson(tags[t + 1]);
        break;
      }
      if (tags[t].startTime > now)
      {
        row["next"] = ToJson(tags[t]);
        break;
      }
    }
    list.append(row);
  }
  return list;
}

void Session::PrintNowNext(const Json::Value& list)
{
  std::string text;
  auto entry = [](const Json::Value& tag)
  {
    if (tag.isNull())
      return std::string("-");
    return LocalTime(tag["startTime"].asInt64(), "%H:%M") + " " + tag["title"].asString();
  };
  for (const auto& row : list)
    text += Column(row["channelName"].asString(), 24) + "now " + Column(entry(row["now"]), 34) +
            "next " + entry(row["next"]) + "\n";
  Out(text.empty() ? "no guide\n" : text);
}

} // namespace zelto::pvrhost
