#include "KodiTestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <kodi/AddonBase.h>
#include <tinyxml2.h>

namespace zelto::test
{

namespace
{
const tinyxml2::XMLElement* FindStored(const tinyxml2::XMLDocument& document, const std::string& id)
{
  const auto* root = document.RootElement();
  for (const auto* setting = root ? root->FirstChildElement("setting") : nullptr; setting;
       setting = setting->NextSiblingElement("setting"))
  {
    const char* settingId = setting->Attribute("id");
    if (settingId && id == settingId)
      return setting;
  }
  return nullptr;
}
} // namespace

KodiTestEnvironment::KodiTestEnvironment() : KodiTestEnvironment(Options()) {}

KodiTestEnvironment::KodiTestEnvironment(
    std::initializer_list<std::pair<const std::string, std::string>> storedSettings)
{
  Options options;
  options.storedSettings = storedSettings;
  Setup(std::move(options));
}

KodiTestEnvironment::KodiTestEnvironment(Options options)
{
  Setup(std::move(options));
}

void KodiTestEnvironment::Setup(Options options)
{
  const std::string source = ZELTO_SOURCE_DIR;
  if (options.addonDir.empty())
    options.addonDir = source + "/pvr.zelto";
  if (options.definitionsFile.empty())
    options.definitionsFile = options.addonDir + "/resources/settings.xml";
  if (options.stringsFile.empty())
    options.stringsFile =
        options.addonDir + "/resources/language/resource.language.en_gb/strings.po";

  char pattern[] = "/tmp/zelto-kodi-XXXXXX";
  const char* created = ::mkdtemp(pattern);
  if (!created)
    ADD_FAILURE() << "cannot create a temporary profile: " << std::strerror(errno);
  m_profileDir = created ? created : "/tmp";

  zelto::host::HostOptions hostOptions;
  hostOptions.addonDir = options.addonDir;
  hostOptions.profileDir = m_profileDir;
  hostOptions.logLevel = options.logLevel;
  hostOptions.installedAddons = options.installedAddons;
  hostOptions.extraCaFile = options.extraCaFile;
  m_host = std::make_unique<zelto::host::Host>(hostOptions);
  std::string error;
  if (!m_host->OpenInProcess(options.definitionsFile, options.stringsFile, error))
    ADD_FAILURE() << "in-process host: " << error;
  for (const auto& [id, value] : options.storedSettings)
    SetStoredSetting(id, value);
  m_host->GetDialogs().SetAnswers(options.answers);

  m_previousInterface = kodi::addon::CPrivateBase::m_interface;
  kodi::addon::CPrivateBase::m_interface = m_host->InProcessInterface();
}

KodiTestEnvironment::~KodiTestEnvironment()
{
  m_host->ReleaseInstance();
  kodi::addon::CPrivateBase::m_interface = m_previousInterface;
  m_host.reset();
  std::error_code ec;
  if (m_profileDir.rfind("/tmp/zelto-kodi-", 0) == 0)
    std::filesystem::remove_all(m_profileDir, ec);
}

std::string KodiTestEnvironment::ProfilePath(const std::string& relative) const
{
  return m_profileDir + "/" + relative;
}

void KodiTestEnvironment::SetStoredSetting(const std::string& id, const std::string& value)
{
  std::string error;
  if (!m_host->GetSettings().SetFromText(id, value, error))
    ADD_FAILURE() << "cannot store setting: " << error;
}

ADDON_STATUS KodiTestEnvironment::ChangeSetting(const std::string& id, const std::string& value)
{
  std::string error;
  const ADDON_STATUS status = m_host->ChangeSetting(id, value, error);
  if (!error.empty())
    ADD_FAILURE() << "cannot change setting: " << error;
  return status;
}

std::string KodiTestEnvironment::SettingValue(const std::string& id) const
{
  return m_host->GetSettings().ValueText(id).value_or("");
}

std::optional<std::string> KodiTestEnvironment::PersistedSetting(const std::string& id) const
{
  tinyxml2::XMLDocument document;
  if (document.LoadFile(ProfilePath("settings.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return std::nullopt;
  const auto* setting = FindStored(document, id);
  if (!setting)
    return std::nullopt;
  return std::string(setting->GetText() ? setting->GetText() : "");
}

bool KodiTestEnvironment::PersistedAsDefault(const std::string& id) const
{
  tinyxml2::XMLDocument document;
  if (document.LoadFile(ProfilePath("settings.xml").c_str()) != tinyxml2::XML_SUCCESS)
    return false;
  const auto* setting = FindStored(document, id);
  return setting && setting->Attribute("default", "true");
}

std::vector<std::string> KodiTestEnvironment::AddonLogMessages() const
{
  std::vector<std::string> messages;
  for (const auto& record : m_host->Log().AddonRecords())
    messages.push_back(record.message);
  return messages;
}

std::vector<zelto::host::LogRecord> KodiTestEnvironment::AddonLogRecords() const
{
  return m_host->Log().AddonRecords();
}

bool KodiTestEnvironment::LogContains(const std::string& text) const
{
  for (const auto& record : m_host->Log().AddonRecords())
    if (record.message.find(text) != std::string::npos)
      return true;
  return false;
}

bool KodiTestEnvironment::WaitForLog(const std::string& text,
                                     std::chrono::milliseconds timeout) const
{
  return m_host->Log().WaitForAddonMessage(text, timeout);
}

std::vector<zelto::host::Notification> KodiTestEnvironment::Notifications() const
{
  return m_host->GetNotifications().All();
}

void KodiTestEnvironment::ClearCaptures()
{
  m_host->Log().ClearCapture();
  m_host->GetNotifications().Clear();
  m_host->GetDialogs().ClearShown();
}

void KodiTestEnvironment::AddAnswers(const std::vector<std::string>& answers)
{
  for (const auto& answer : answers)
    m_host->GetDialogs().AddAnswer(answer);
}

std::vector<zelto::host::DialogRecord> KodiTestEnvironment::DialogsShown() const
{
  return m_host->GetDialogs().Shown();
}

KODI_ADDON_INSTANCE_STRUCT* KodiTestEnvironment::PvrInstanceStruct()
{
  return m_host->PrepareInstance();
}

void KodiTestEnvironment::ForgetPvrInstance()
{
  m_host->ReleaseInstance();
  m_host->Pvr().ResetAddonTable();
}

} // namespace zelto::test
