/*
 * Sets up the Host that loads and serves a PVR add-on. The constructor normalises folder paths,
 * wires the log into the dialogs, and fills m_toKodi, the callback table the add-on calls into,
 * with this Host as kodiBase. Open checks the add-on folder and addon.xml, refuses an unsupported
 * PVR API range, loads setting definitions and applies the time zone. It then calls OpenProfile,
 * which creates the profile folders and log, configures the file layer and reads setting values,
 * and finally loads the strings. OpenInProcess does the same without a manifest, and CheckVersions
 * compares the loaded library's reported interface versions against the host's.
 */
#include "Host.h"

#include "HostSupport.h"
#include "TextFile.h"
#include "TimeZone.h"
#include "Versions.h"

#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace zelto::host
{

using namespace host_support;

namespace
{
std::string StripTrailingSlashes(std::string path)
{
  // The size check keeps a lone "/" intact; "/a/b//" becomes "/a/b".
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
  // The table is reset first, so any callback not assigned below stays null. Setting kodiBase to
  // this lets the static callbacks find this Host.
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
  // m_global holds pointers into this Host's own members, so it is only valid while this object
  // lives at its address.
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
  // The temp subfolder is created along with the profile folder itself.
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
                    m_options.extraCaFile, &m_log, m_options.lowSpeedTimeSecs);
  m_settingsReport = m_settings.OpenValues(m_options.profileDir + "/settings.xml");
  // Settings warnings are both logged and kept in m_warnings; they do not make opening fail.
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
  // A missing strings file is normal and only gets a debug line; a file that fails to load becomes
  // a warning but does not fail Open.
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
  // A second Open after success returns true without repeating any step.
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
  // Read permission lets the folder be listed and execute permission lets it be entered; both are
  // needed to read addon.xml and the library.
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
  // Refuses the add-on when its declared PVR API version compares lower than the oldest version
  // this host supports. For example, with the host's oldest at 2.0.0, an add-on declaring 1.5.0 is
  // refused.
  if (!m_manifest.pvrApiVersion.empty() &&
      CompareVersions(m_manifest.pvrApiVersion, pvr->minVersion) < 0)
  {
    error = "add-on " + m_manifest.id + " requires PVR API " + m_manifest.pvrApiVersion +
            ", older than the oldest this host supports (" + pvr->minVersion + ")";
    return false;
  }
  // Refuses the add-on when its declared minimum compares higher than the version the host offers,
  // so neither end of the add-on's range lies outside what the host can serve.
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
  // The definitions file is optional; only a file that exists but fails to load stops Open.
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
  // These point into member strings, so they stay valid only while those strings are not changed.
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
  // Cleared first, so m_versions holds only this call's rows, including the rows collected before
  // a failure.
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
    // An interface the add-on does not use is skipped, except the PVR instance interface, which
    // the add-on must implement.
    if (!row.used)
    {
      if (host.type == ADDON_INSTANCE_PVR)
      {
        error = "'" + m_libraryPath + "' does not implement the PVR instance API";
        return false;
      }
      continue;
    }
    // The add-on's built version must not be older than the host's oldest supported version, and
    // its declared minimum must not be newer than the version the host offers.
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

} // namespace zelto::host
