#include "Host.h"

#include "TextFile.h"
#include "TimeZone.h"
#include "Versions.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zelto::host
{

namespace
{

// How long the add-on's requests may run on after its instance is asked to go away.
constexpr std::chrono::milliseconds kAbortGrace{100};

char* Duplicate(const std::string& text)
{
  return ::strdup(text.c_str());
}

std::string Text(const char* text)
{
  return text ? text : "";
}

std::string StripTrailingSlashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

} // namespace

std::vector<InstalledAddon> DefaultInstalledAddons()
{
  return {{"inputstream.ffmpegdirect", "22.1.0", true}, {"inputstream.adaptive", "22.1.0", true}};
}

Host::Host(HostOptions options) : m_options(std::move(options)), m_pvr(m_log, m_notifications)
{
  m_options.addonDir = StripTrailingSlashes(m_options.addonDir);
  m_options.profileDir = StripTrailingSlashes(m_options.profileDir);
  m_addonId = m_options.addonId;
  m_addonName = m_options.addonName;
  m_dialogs.SetLog(&m_log);
  m_log.SetMinimumLevel(m_options.logLevel);
  m_log.SetEcho(m_options.echoLog);
  FillHostTable();
}

Host::~Host()
{
  Unload();
  ReleaseInstance();
}

void Host::FillHostTable()
{
  m_toKodi = {};
  m_toKodi.kodiBase = this;
  m_toKodi.addon_log_msg = CbLog;
  m_toKodi.get_addon_path = CbAddonPath;
  m_toKodi.get_user_path = CbUserPath;
  m_toKodi.get_localized_string = CbLocalizedString;
  m_toKodi.queue_notification = CbQueueNotification;
  m_toKodi.is_addon_available = CbIsAddonAvailable;
  m_toKodi.free_string = CbFreeString;
  m_toKodi.get_setting_bool = CbGetBool;
  m_toKodi.get_setting_int = CbGetInt;
  m_toKodi.get_setting_float = CbGetFloat;
  m_toKodi.get_setting_string = CbGetString;
  m_toKodi.set_setting_bool = CbSetBool;
  m_toKodi.set_setting_int = CbSetInt;
  m_toKodi.set_setting_float = CbSetFloat;
  m_toKodi.set_setting_string = CbSetString;
  m_toKodi.open_file = CbOpenFile;
  m_toKodi.open_file_for_write = CbOpenFileForWrite;
  m_toKodi.read_file = CbReadFile;
  m_toKodi.write_file = CbWriteFile;
  m_toKodi.seek_file = CbSeekFile;
  m_toKodi.get_file_position = CbFilePosition;
  m_toKodi.get_file_length = CbFileLength;
  m_toKodi.close_file = CbCloseFile;
  m_toKodi.curl_create = CbCurlCreate;
  m_toKodi.curl_add_option = CbCurlAddOption;
  m_toKodi.curl_open = CbCurlOpen;
  m_toKodi.get_property_value = CbGetPropertyValue;
  m_toKodi.file_exists = CbFileExists;
  m_toKodi.directory_exists = CbDirectoryExists;
  m_toKodi.create_directory = CbCreateDirectory;
  m_toKodi.remove_directory = CbRemoveDirectory;
  m_toKodi.rename_file = CbRenameFile;
  m_toKodi.delete_file = CbDeleteFile;
  m_toKodi.dialog_keyboard_show_and_get_input_with_head = CbKeyboard;
  m_toKodi.dialog_select_open = CbSelect;
  m_toKodi.dialog_progress_new = CbProgressNew;
  m_toKodi.dialog_progress_delete = CbProgressDelete;
  m_toKodi.dialog_progress_open = CbProgressOpen;
  m_toKodi.dialog_progress_set_heading = CbProgressHeading;
  m_toKodi.dialog_progress_set_line = CbProgressLine;
  m_toKodi.dialog_progress_set_can_cancel = CbProgressCanCancel;
  m_toKodi.dialog_progress_is_canceled = CbProgressIsCanceled;
  m_toKodi.dialog_progress_set_percentage = CbProgressSetPercentage;
  m_toKodi.dialog_progress_get_percentage = CbProgressGetPercentage;
  m_toKodi.dialog_progress_show_progress_bar = CbProgressShowBar;

  m_toAddon = {};
  m_global = {};
  m_global.toKodi = &m_toKodi;
  m_global.toAddon = &m_toAddon;
}

// --- opening -----------------------------------------------------------------------------------

bool Host::OpenProfile(std::string& error)
{
  if (m_options.profileDir.empty())
  {
    error = "no profile folder given";
    return false;
  }
  std::string problem;
  if (!CreateDirectories(m_options.profileDir, problem) ||
      !CreateDirectories(m_options.profileDir + "/temp", problem))
  {
    error = "cannot create the profile folder: " + problem;
    return false;
  }
  if (m_options.writeLogFile && !m_log.Open(m_options.profileDir, problem))
  {
    error = "cannot write the log: " + problem;
    return false;
  }
  m_files.Configure(SpecialPaths(m_options.profileDir, m_options.addonDir, m_addonId),
                    m_options.extraCaFile, &m_log);
  m_settingsReport = m_settings.OpenValues(m_options.profileDir + "/settings.xml");
  for (const auto& warning : m_settingsReport.warnings)
  {
    m_log.Write(LogLevel::Warning, "CAddonSettings[" + m_addonId + "]: " + warning);
    m_warnings.push_back(warning);
  }
  return true;
}

void Host::LoadStrings(const std::string& path)
{
  std::string problem;
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec))
  {
    m_log.Write(LogLevel::Debug, "CLocalizeStrings: no strings file " + path);
    return;
  }
  if (!m_strings.Load(path, problem))
  {
    const std::string warning = "localized strings not loaded: " + problem;
    m_log.Write(LogLevel::Error, "CLocalizeStrings: " + warning);
    m_warnings.push_back(warning);
  }
}

bool Host::Open(std::string& error)
{
  if (m_open)
    return true;
  std::error_code ec;
  if (m_options.addonDir.empty())
  {
    error = "no add-on folder given";
    return false;
  }
  if (!std::filesystem::exists(m_options.addonDir, ec))
  {
    error = "add-on folder '" + m_options.addonDir + "' does not exist";
    return false;
  }
  if (!std::filesystem::is_directory(m_options.addonDir, ec))
  {
    error = "'" + m_options.addonDir + "' is not a folder";
    return false;
  }
  if (::access(m_options.addonDir.c_str(), R_OK | X_OK) != 0)
  {
    error = "add-on folder '" + m_options.addonDir + "' is not readable";
    return false;
  }
  std::string problem;
  if (!AddonManifest::Load(m_options.addonDir, m_manifest, problem))
  {
    error = "bad add-on description: " + problem;
    return false;
  }
  // A version range in addon.xml that this host cannot serve is refused before any loading.
  const InterfaceVersion* pvr = FindHostInterfaceVersion(ADDON_INSTANCE_PVR);
  if (!m_manifest.pvrApiVersion.empty() &&
      CompareVersions(m_manifest.pvrApiVersion, pvr->minVersion) < 0)
  {
    error = "add-on " + m_manifest.id + " requires PVR API " + m_manifest.pvrApiVersion +
            ", older than the oldest this host supports (" + pvr->minVersion + ")";
    return false;
  }
  if (!m_manifest.pvrApiMinVersion.empty() &&
      CompareVersions(m_manifest.pvrApiMinVersion, pvr->version) > 0)
  {
    error = "add-on " + m_manifest.id + " requires PVR API " + m_manifest.pvrApiMinVersion +
            " or newer; this host offers " + pvr->version;
    return false;
  }
  m_addonId = m_manifest.id;
  m_addonName = m_manifest.name;
  m_libraryPath = m_options.addonDir + "/" + m_manifest.library;

  const std::string definitions = m_options.addonDir + "/resources/settings.xml";
  if (std::filesystem::exists(definitions, ec) && !m_settings.LoadDefinitions(definitions, problem))
  {
    error = "bad settings definition: " + problem;
    return false;
  }
  // Before the log opens: its time stamps are local times too.
  ApplyTimeZone(m_options.timeZone);
  if (!OpenProfile(error))
    return false;
  LoadStrings(m_options.addonDir + "/resources/language/resource.language.en_gb/strings.po");
  m_log.Write(LogLevel::Info, "CAddonMgr: add-on " + m_addonId + " " + m_manifest.version +
                                  " found in " + m_options.addonDir);
  m_open = true;
  return true;
}

bool Host::OpenInProcess(const std::string& definitionsFile, const std::string& stringsFile,
                         std::string& error)
{
  if (m_open)
    return true;
  std::string problem;
  if (!definitionsFile.empty() && !m_settings.LoadDefinitions(definitionsFile, problem))
  {
    error = "bad settings definition: " + problem;
    return false;
  }
  // Before the log opens: its time stamps are local times too.
  ApplyTimeZone(m_options.timeZone);
  if (!OpenProfile(error))
    return false;
  LoadStrings(stringsFile);
  m_global.libBasePath = m_options.addonDir.c_str();
  m_global.addonId = m_addonId.c_str();
  m_open = true;
  return true;
}

bool Host::CheckVersions(std::string& error)
{
  auto getVersion =
      reinterpret_cast<ADDON_GetTypeVersion_t>(::dlsym(m_library, "ADDON_GetTypeVersion"));
  auto getMinVersion =
      reinterpret_cast<ADDON_GetTypeMinVersion_t>(::dlsym(m_library, "ADDON_GetTypeMinVersion"));
  m_versions.clear();
  for (const auto& host : HostInterfaceVersions())
  {
    ReportedVersion row;
    row.type = host.type;
    row.name = host.name;
    row.addonVersion = Text(getVersion(host.type));
    row.addonMinVersion = Text(getMinVersion(host.type));
    row.hostVersion = host.version;
    row.hostMinVersion = host.minVersion;
    row.used = !IsUnusedVersion(row.addonVersion);
    m_versions.push_back(row);
    if (!row.used)
    {
      if (host.type == ADDON_INSTANCE_PVR)
      {
        error = "'" + m_libraryPath + "' does not implement the PVR instance API";
        return false;
      }
      continue;
    }
    if (CompareVersions(row.addonVersion, host.minVersion) < 0)
    {
      error = "add-on " + m_addonId + " was built for " + row.name + " " + row.addonVersion +
              "; this host supports " + host.minVersion + " to " + host.version;
      return false;
    }
    if (!row.addonMinVersion.empty() && CompareVersions(row.addonMinVersion, host.version) > 0)
    {
      error = "add-on " + m_addonId + " needs " + row.name + " " + row.addonMinVersion +
              " or newer; this host offers " + host.version;
      return false;
    }
  }
  return true;
}

void Host::CloseLibrary()
{
  if (m_library)
  {
    ::dlclose(m_library);
    m_library = nullptr;
  }
}

bool Host::LoadLibrary(std::string& error)
{
  if (m_library)
    return true;
  if (!m_open && !Open(error))
    return false;
  ::dlerror();
  m_library = ::dlopen(m_libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_library)
  {
    const char* reason = ::dlerror();
    error = "cannot load '" + m_libraryPath + "': " + Text(reason);
    return false;
  }
  auto create = reinterpret_cast<ADDON_Create_t>(::dlsym(m_library, "ADDON_Create"));
  const bool hasEntryPoints = create && ::dlsym(m_library, "ADDON_GetTypeVersion") &&
                              ::dlsym(m_library, "ADDON_GetTypeMinVersion");
  if (!hasEntryPoints)
  {
    error = "'" + m_libraryPath +
            "' is not a Kodi add-on library (ADDON_Create, ADDON_GetTypeVersion or "
            "ADDON_GetTypeMinVersion missing)";
    CloseLibrary();
    return false;
  }
  if (!CheckVersions(error))
  {
    m_log.Write(LogLevel::Error, "CAddonDll: " + error);
    CloseLibrary();
    return false;
  }

  m_toAddon = {};
  m_global.libBasePath = m_options.addonDir.c_str();
  m_global.addonId = m_addonId.c_str();
  m_global.addonBase = nullptr;
  m_log.Write(LogLevel::Info, "CAddonDll: loading " + m_libraryPath);
  m_createStatus = create(&m_global);
  if (m_createStatus == ADDON_STATUS_NEED_SETTINGS)
  {
    // Kodi hands over every current value once and then counts the add-on as started.
    DeliverAllSettings();
    m_createStatus = ADDON_STATUS_OK;
  }
  if (m_createStatus != ADDON_STATUS_OK)
  {
    error = "ADDON_Create of " + m_addonId + " failed with status " +
            std::to_string(static_cast<int>(m_createStatus));
    m_log.Write(LogLevel::Error, "CAddonDll: " + error);
    if (m_toAddon.destroy && m_global.addonBase)
      m_toAddon.destroy(m_global.addonBase);
    m_global.addonBase = nullptr;
    CloseLibrary();
    return false;
  }
  if (!m_toAddon.create_instance || !m_toAddon.destroy_instance)
  {
    error = "add-on " + m_addonId + " did not install its instance callbacks";
    if (m_toAddon.destroy && m_global.addonBase)
      m_toAddon.destroy(m_global.addonBase);
    m_global.addonBase = nullptr;
    CloseLibrary();
    return false;
  }
  return true;
}

KODI_ADDON_INSTANCE_STRUCT* Host::PrepareInstance()
{
  if (m_instancePrepared)
    return m_pvr.Struct();
  PvrInstanceOptions options;
  options.addonId = m_addonId;
  options.addonName = m_addonName;
  options.instanceId = m_options.instanceId;
  options.userPath = m_options.profileDir + "/";
  options.clientPath = m_options.addonDir;
  options.epgMaxPastDays = m_options.epgMaxPastDays;
  options.epgMaxFutureDays = m_options.epgMaxFutureDays;
  KODI_ADDON_INSTANCE_STRUCT* instance = m_pvr.Prepare(options);
  m_pvr.StartWorker();
  m_instancePrepared = true;
  return instance;
}

void Host::ReleaseInstance()
{
  if (!m_instancePrepared)
    return;
  AbortTransfers(true);
  m_pvr.StopWorker(false);
  AbortTransfers(false);
  m_instancePrepared = false;
}

bool Host::CreateInstance(std::string& error)
{
  if (m_instanceCreated)
    return true;
  if (!m_library || !m_global.addonBase)
  {
    error = "the add-on is not loaded";
    return false;
  }
  KODI_ADDON_INSTANCE_STRUCT* instance = PrepareInstance();
  const ADDON_STATUS status = m_toAddon.create_instance(m_global.addonBase, instance);
  if (status != ADDON_STATUS_OK || !instance->hdl)
  {
    error = status == ADDON_STATUS_OK
                ? "the add-on created no instance object"
                : "creating the PVR instance failed with status " + std::to_string(status);
    m_log.Write(LogLevel::Error, "CPVRClient: " + error);
    ReleaseInstance();
    m_pvr.ResetAddonTable();
    return false;
  }
  m_instanceCreated = true;
  m_log.Write(LogLevel::Info,
              "CPVRClient: instance " + m_options.instanceId + " of " + m_addonId + " created");
  return true;
}

void Host::DestroyInstance()
{
  if (!m_instanceCreated)
    return;
  // Blocked HTTP calls of the add-on's threads return promptly while it shuts down. They are
  // cut a moment after the destroy began rather than before it: the add-on has then seen its
  // stop and can tell a request cut by the stop from a failing server.
  std::mutex graceMutex;
  std::condition_variable graceOver;
  bool destroyed = false;
  std::thread cutter(
      [&]
      {
        std::unique_lock<std::mutex> lock(graceMutex);
        if (!graceOver.wait_for(lock, kAbortGrace, [&] { return destroyed; }))
          AbortTransfers(true);
      });
  m_pvr.StopWorker(false);
  m_instancePrepared = false;
  m_toAddon.destroy_instance(m_global.addonBase, m_pvr.Struct());
  {
    std::lock_guard<std::mutex> lock(graceMutex);
    destroyed = true;
  }
  graceOver.notify_all();
  cutter.join();
  m_pvr.ResetAddonTable();
  AbortTransfers(false);
  m_instanceCreated = false;
  m_log.Write(LogLevel::Info,
              "CPVRClient: instance " + m_options.instanceId + " of " + m_addonId + " destroyed");
}

bool Host::RestartInstance(std::string& error)
{
  DestroyInstance();
  m_restartRequested = false;
  return CreateInstance(error);
}

void Host::Unload()
{
  DestroyInstance();
  if (m_library)
  {
    if (m_toAddon.destroy && m_global.addonBase)
      m_toAddon.destroy(m_global.addonBase);
    m_global.addonBase = nullptr;
    m_toAddon = {};
    if (const size_t open = m_files.OpenHandles())
      m_log.Write(LogLevel::Warning,
                  "CAddonDll: the add-on left " + std::to_string(open) + " file handle(s) open");
    CloseLibrary();
    m_log.Write(LogLevel::Info, "CAddonDll: unloaded " + m_addonId);
  }
}

void Host::AbortTransfers(bool abort)
{
  m_files.AbortTransfers(abort);
}

// --- settings delivery -------------------------------------------------------------------------

ADDON_STATUS Host::Deliver(const SettingDefinition& definition, const std::string& text)
{
  if (!m_global.addonBase)
    return ADDON_STATUS_OK; // nobody to tell yet
  const char* id = definition.id.c_str();
  ADDON_STATUS status = ADDON_STATUS_OK;
  switch (definition.type)
  {
  case SettingType::Boolean:
    if (m_toAddon.setting_change_boolean)
      status = m_toAddon.setting_change_boolean(m_global.addonBase, id, text == "true");
    break;
  case SettingType::Integer:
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
  case SettingType::Action:
    break;
  }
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
  if (!m_settings.SetFromText(id, value, error))
    return ADDON_STATUS_UNKNOWN;
  m_log.Write(LogLevel::Debug, "CAddonSettings[" + m_addonId + "]: setting '" + id + "' changed");
  return Deliver(*definition, *m_settings.ValueText(id));
}

ADDON_STATUS Host::PressButton(const std::string& id, std::string& error)
{
  const SettingDefinition* definition = m_settings.Find(id);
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
  for (const auto& definition : m_settings.Definitions())
  {
    if (definition.type == SettingType::Action)
      continue;
    const auto value = m_settings.ValueText(definition.id);
    const ADDON_STATUS status = Deliver(definition, value ? *value : definition.defaultValue);
    if (status == ADDON_STATUS_NEED_RESTART ||
        (status != ADDON_STATUS_OK && result == ADDON_STATUS_OK))
      result = status;
  }
  return result;
}

// --- host callbacks ----------------------------------------------------------------------------

void Host::SettingError(const char* call, const std::string& problem)
{
  m_log.Write(LogLevel::Error, std::string("Interface_Base::") + call + " - " + problem +
                                   " (add-on '" + m_addonId + "')");
}

void Host::CbLog(KODI_HANDLE base, int level, const char* message)
{
  if (Host* self = Self(base))
    self->m_log.AddonMessage(self->m_addonId, level, Text(message));
}

char* Host::CbAddonPath(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? Duplicate(self->m_options.addonDir) : nullptr;
}

char* Host::CbUserPath(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? Duplicate(self->m_options.profileDir + "/") : nullptr;
}

char* Host::CbLocalizedString(KODI_HANDLE base, long id)
{
  Host* self = Self(base);
  if (!self || id < 0)
    return Duplicate("");
  return Duplicate(self->m_strings.Get(static_cast<uint32_t>(id)));
}

bool Host::CbQueueNotification(KODI_HANDLE base, int type, const char* header, const char* message,
                               const char* imageFile, unsigned int displayTime, bool withSound,
                               unsigned int)
{
  Host* self = Self(base);
  if (!self || !message)
    return false;
  Notification notification;
  notification.type = type;
  notification.header = Text(header).empty() ? self->m_addonName : Text(header);
  notification.message = message;
  notification.image = Text(imageFile);
  notification.displayTime = displayTime;
  notification.withSound = withSound;
  self->m_log.Write(LogLevel::Debug,
                    std::string("CGUIDialogKaiToast: ") + NotificationLevelName(type) +
                        " message: " + notification.header + " - " + notification.message);
  self->m_notifications.Add(notification);
  return true;
}

bool Host::CbIsAddonAvailable(KODI_HANDLE base, const char* id, char** version, bool* enabled)
{
  Host* self = Self(base);
  if (!self || !id)
    return false;
  for (const auto& addon : self->m_options.installedAddons)
  {
    if (addon.id != id)
      continue;
    if (version)
      *version = Duplicate(addon.version);
    if (enabled)
      *enabled = addon.enabled;
    return true;
  }
  if (enabled)
    *enabled = false;
  return false;
}

void Host::CbFreeString(KODI_HANDLE, char* text)
{
  std::free(text);
}

bool Host::CbGetBool(KODI_HANDLE base, const char* id, bool* value)
{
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
  if (!self || !id || !value)
    return false;
  std::string problem;
  if (self->m_settings.SetString(id, value, problem))
    return true;
  self->SettingError("set_setting_string", problem);
  return false;
}

namespace
{
FileLayer::Handle* AsFile(KODI_FILE_HDL file)
{
  return static_cast<FileLayer::Handle*>(file);
}
} // namespace

KODI_FILE_HDL Host::CbOpenFile(KODI_HANDLE base, const char* path, unsigned int flags)
{
  Host* self = Self(base);
  return self && path ? self->m_files.OpenFile(path, flags) : nullptr;
}

KODI_FILE_HDL Host::CbOpenFileForWrite(KODI_HANDLE base, const char* path, bool overwrite)
{
  Host* self = Self(base);
  return self && path ? self->m_files.OpenFileForWrite(path, overwrite) : nullptr;
}

ssize_t Host::CbReadFile(KODI_HANDLE base, KODI_FILE_HDL file, void* buffer, size_t size)
{
  Host* self = Self(base);
  return self ? self->m_files.Read(AsFile(file), buffer, size) : -1;
}

ssize_t Host::CbWriteFile(KODI_HANDLE base, KODI_FILE_HDL file, const void* buffer, size_t size)
{
  Host* self = Self(base);
  return self ? self->m_files.Write(AsFile(file), buffer, size) : -1;
}

int64_t Host::CbSeekFile(KODI_HANDLE base, KODI_FILE_HDL file, int64_t position, int whence)
{
  Host* self = Self(base);
  return self ? self->m_files.Seek(AsFile(file), position, whence) : -1;
}

int64_t Host::CbFilePosition(KODI_HANDLE base, KODI_FILE_HDL file)
{
  Host* self = Self(base);
  return self ? self->m_files.GetPosition(AsFile(file)) : -1;
}

int64_t Host::CbFileLength(KODI_HANDLE base, KODI_FILE_HDL file)
{
  Host* self = Self(base);
  return self ? self->m_files.GetLength(AsFile(file)) : -1;
}

void Host::CbCloseFile(KODI_HANDLE base, KODI_FILE_HDL file)
{
  if (Host* self = Self(base))
    self->m_files.Close(AsFile(file));
}

KODI_FILE_HDL Host::CbCurlCreate(KODI_HANDLE base, const char* url)
{
  Host* self = Self(base);
  return self && url ? self->m_files.CurlCreate(url) : nullptr;
}

bool Host::CbCurlAddOption(KODI_HANDLE base, KODI_FILE_HDL file, int type, const char* name,
                           const char* value)
{
  Host* self = Self(base);
  return self && name && value && self->m_files.CurlAddOption(AsFile(file), type, name, value);
}

bool Host::CbCurlOpen(KODI_HANDLE base, KODI_FILE_HDL file, unsigned int flags)
{
  Host* self = Self(base);
  return self && self->m_files.CurlOpen(AsFile(file), flags);
}

char* Host::CbGetPropertyValue(KODI_HANDLE base, KODI_FILE_HDL file, int type, const char* name)
{
  Host* self = Self(base);
  if (!self)
    return nullptr;
  const auto value = self->m_files.GetPropertyValue(AsFile(file), type, name ? name : "");
  return value ? Duplicate(*value) : nullptr;
}

bool Host::CbFileExists(KODI_HANDLE base, const char* path, bool)
{
  Host* self = Self(base);
  return self && path && self->m_files.FileExists(path);
}

bool Host::CbDirectoryExists(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.DirectoryExists(path);
}

bool Host::CbCreateDirectory(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.CreateDirectory(path);
}

bool Host::CbRemoveDirectory(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.RemoveDirectory(path);
}

bool Host::CbRenameFile(KODI_HANDLE base, const char* from, const char* to)
{
  Host* self = Self(base);
  return self && from && to && self->m_files.RenameFile(from, to);
}

bool Host::CbDeleteFile(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.DeleteFile(path);
}

bool Host::CbKeyboard(KODI_HANDLE base, const char* textIn, char** textOut, const char* heading,
                      bool allowEmptyResult, bool hiddenInput, unsigned int)
{
  Host* self = Self(base);
  if (!self || !textIn || !textOut || !heading)
    return false;
  std::string text;
  if (!self->m_dialogs.Keyboard(textIn, heading, allowEmptyResult, hiddenInput, text))
    return false;
  *textOut = Duplicate(text);
  return true;
}

int Host::CbSelect(KODI_HANDLE base, const char* heading, const char* entries[], unsigned int size,
                   int selected, unsigned int)
{
  Host* self = Self(base);
  if (!self || !heading || (!entries && size > 0))
    return -1;
  std::vector<std::string> list;
  for (unsigned int i = 0; i < size; ++i)
    list.push_back(Text(entries[i]));
  return self->m_dialogs.Select(heading, list, selected);
}

KODI_PROGRESS_HDL Host::CbProgressNew(KODI_HANDLE base)
{
  Host* self = Self(base);
  return self ? self->m_dialogs.NewProgress() : nullptr;
}

void Host::CbProgressDelete(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  if (Host* self = Self(base))
    self->m_dialogs.DeleteProgress(handle);
}

void Host::CbProgressOpen(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  if (Host* self = Self(base))
    self->m_dialogs.OpenProgress(handle);
}

void Host::CbProgressHeading(KODI_HANDLE base, KODI_PROGRESS_HDL handle, const char* heading)
{
  Host* self = Self(base);
  if (self && heading)
    self->m_dialogs.SetProgressHeading(handle, heading);
}

void Host::CbProgressLine(KODI_HANDLE base, KODI_PROGRESS_HDL handle, unsigned int line,
                          const char* text)
{
  Host* self = Self(base);
  if (self && text)
    self->m_dialogs.SetProgressLine(handle, line, text);
}

void Host::CbProgressCanCancel(KODI_HANDLE base, KODI_PROGRESS_HDL handle, bool canCancel)
{
  if (Host* self = Self(base))
    self->m_dialogs.SetProgressCanCancel(handle, canCancel);
}

bool Host::CbProgressIsCanceled(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  Host* self = Self(base);
  return self && self->m_dialogs.IsProgressCanceled(handle);
}

void Host::CbProgressSetPercentage(KODI_HANDLE base, KODI_PROGRESS_HDL handle, int percentage)
{
  if (Host* self = Self(base))
    self->m_dialogs.SetProgressPercentage(handle, percentage);
}

int Host::CbProgressGetPercentage(KODI_HANDLE base, KODI_PROGRESS_HDL handle)
{
  Host* self = Self(base);
  return self ? self->m_dialogs.GetProgressPercentage(handle) : 0;
}

void Host::CbProgressShowBar(KODI_HANDLE base, KODI_PROGRESS_HDL handle, bool show)
{
  if (Host* self = Self(base))
    self->m_dialogs.ShowProgressBar(handle, show);
}

} // namespace zelto::host
