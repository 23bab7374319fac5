#include "Session.h"

#include "JsonText.h"
#include "Output.h"
#include "RecordingCommands.h"
#include "Redactor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <lib/SecretsAudit.h>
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

void Session::OutRedacted(std::string_view text)
{
  if (!m_line.revealSecrets && host::SecretsAuditEnabled())
    host::AuditSeen("pvrhost stdout", std::string(text));
  std::fwrite(text.data(), 1, text.size(), stdout);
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

} // namespace zelto::pvrhost
