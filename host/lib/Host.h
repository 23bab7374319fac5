// The stand-in Kodi host for one PVR add-on: loads an add-on folder (addon.xml, version check,
// dlopen, ADDON_Create), serves the add-on's host calls (settings, strings, log, notifications,
// dialogs, files and HTTP, other add-ons) and runs one PVR instance.
//
// Two ways to use it:
//   library:    Open() -> [change stored settings] -> LoadLibrary() -> CreateInstance() ...
//               DestroyInstance() -> Unload()
//   in-process: OpenInProcess(definitions, strings) -> InProcessInterface() is handed to code
//               linked into the same program (unit tests of the add-on's sources); the test
//               may call PrepareInstance() to build a PVR instance record for its own objects.
#pragma once

#include "AddonManifest.h"
#include "Dialogs.h"
#include "FileLayer.h"
#include "HostLog.h"
#include "LocalizedStrings.h"
#include "Notifications.h"
#include "PvrInstance.h"
#include "Settings.h"

#include <atomic>
#include <kodi/c-api/addon_base.h>
#include <string>
#include <vector>

namespace zelto::host
{

struct InstalledAddon
{
  std::string id;
  std::string version;
  bool enabled = true;
};

// inputstream.ffmpegdirect and inputstream.adaptive, both installed and enabled.
std::vector<InstalledAddon> DefaultInstalledAddons();

struct HostOptions
{
  std::string addonDir;   // the add-on folder (addon.xml, library, resources/)
  std::string profileDir; // the add-on's user folder: settings.xml, kodi.log, temp/
  // Used when no addon.xml is read (in-process); a loaded manifest replaces them.
  std::string addonId = "pvr.zelto";
  std::string addonName = "Zelto PVR";
  std::string instanceId = "1";
  int epgMaxPastDays = 1;
  int epgMaxFutureDays = 3;
  LogLevel logLevel = LogLevel::Info; // lines below it are not written to kodi.log
  bool echoLog = false;               // copy kodi.log lines to stderr
  bool writeLogFile = true;           // <profile>/kodi.log
  std::string extraCaFile;            // trusted for HTTPS in addition to the system store
  // An HTTP transfer is cut off when it stays below 1 byte/s for this long (Kodi's is 20 s);
  // tests of stalled servers shorten it.
  int lowSpeedTimeSecs = 20;
  std::vector<InstalledAddon> installedAddons = DefaultInstalledAddons();
  // The add-on's local time zone (it runs in this process): "" keeps the TZ environment
  // variable; either way the zone is read again when the host opens (see lib/TimeZone.h).
  std::string timeZone;
};

// One row of the interface-version comparison made when the library was loaded.
struct ReportedVersion
{
  int type = 0;
  std::string name;
  std::string addonVersion;    // ADDON_GetTypeVersion
  std::string addonMinVersion; // ADDON_GetTypeMinVersion
  std::string hostVersion;
  std::string hostMinVersion;
  bool used = false;
};

class Host
{
public:
  explicit Host(HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- library mode ---
  // Checks the add-on folder, reads addon.xml, prepares the profile (log, settings, strings).
  bool Open(std::string& error);
  // dlopen, entry points, version check, ADDON_Create. Needs Open().
  bool LoadLibrary(std::string& error);
  // Creates the PVR instance and starts the host's worker thread.
  bool CreateInstance(std::string& error);
  // Stops the worker and destroys the instance (transfers in progress run on, as in Kodi).
  void DestroyInstance();
  // Destroys the instance if needed, then the add-on, and unloads the library.
  void Unload();
  // Destroy and create the instance again (after NEED_RESTART).
  bool RestartInstance(std::string& error);

  bool IsOpen() const { return m_open; }
  bool IsLoaded() const { return m_library != nullptr; }
  bool HasInstance() const { return m_instanceCreated; }
  ADDON_STATUS CreateStatus() const { return m_createStatus; }

  // --- in-process mode ---
  // `definitionsFile`: an add-on's resources/settings.xml; `stringsFile` may be "".
  bool OpenInProcess(const std::string& definitionsFile, const std::string& stringsFile,
                     std::string& error);
  AddonGlobalInterface* InProcessInterface() { return &m_global; }
  // A PVR instance record whose host side is this host; the caller's instance object fills the
  // add-on side. The worker thread runs until ReleaseInstance().
  KODI_ADDON_INSTANCE_STRUCT* PrepareInstance();
  void ReleaseInstance();

  // --- settings as Kodi's dialog changes them ---
  // Validates and stores `value` (persisted), then tells the add-on through the callback of
  // the setting's type. NEED_RESTART is remembered (RestartRequested()).
  ADDON_STATUS ChangeSetting(const std::string& id, const std::string& value, std::string& error);
  // Presses an action button: delivers its <data> text ("trigger").
  ADDON_STATUS PressButton(const std::string& id, std::string& error);
  // What Kodi does after its settings dialog is saved: every setting is delivered.
  ADDON_STATUS DeliverAllSettings();
  bool RestartRequested() const { return m_restartRequested.load(); }

  // Makes HTTP transfers in progress give up at once (set while an in-process instance record
  // is released, after the objects that used it are gone).
  void AbortTransfers(bool abort);

  // --- parts ---
  const HostOptions& Options() const { return m_options; }
  const AddonManifest& Manifest() const { return m_manifest; }
  const std::vector<ReportedVersion>& Versions() const { return m_versions; }
  const SettingsLoadReport& SettingsReport() const { return m_settingsReport; }
  // Problems found while opening that did not stop it (strings.po, settings values).
  const std::vector<std::string>& Warnings() const { return m_warnings; }
  std::string AddonId() const { return m_addonId; }
  std::string AddonName() const { return m_addonName; }
  std::string LibraryPath() const { return m_libraryPath; }

  Settings& GetSettings() { return m_settings; }
  LocalizedStrings& Strings() { return m_strings; }
  HostLog& Log() { return m_log; }
  Notifications& GetNotifications() { return m_notifications; }
  Dialogs& GetDialogs() { return m_dialogs; }
  FileLayer& Files() { return m_files; }
  PvrInstance& Pvr() { return m_pvr; }

private:
  bool OpenProfile(std::string& error);
  void LoadStrings(const std::string& path);
  bool CheckVersions(std::string& error);
  ADDON_STATUS Deliver(const SettingDefinition& definition, const std::string& text);
  void FillHostTable();
  void CloseLibrary();

  // C callbacks of AddonToKodiFuncTable_Addon.
  static Host* Self(KODI_HANDLE base) { return static_cast<Host*>(base); }
  static void CbLog(KODI_HANDLE, int, const char*);
  static char* CbAddonPath(KODI_HANDLE);
  static char* CbUserPath(KODI_HANDLE);
  static char* CbLocalizedString(KODI_HANDLE, long);
  static bool CbQueueNotification(KODI_HANDLE, int, const char*, const char*, const char*,
                                  unsigned int, bool, unsigned int);
  static bool CbIsAddonAvailable(KODI_HANDLE, const char*, char**, bool*);
  static void CbFreeString(KODI_HANDLE, char*);
  static bool CbGetBool(KODI_HANDLE, const char*, bool*);
  static bool CbGetInt(KODI_HANDLE, const char*, int*);
  static bool CbGetFloat(KODI_HANDLE, const char*, float*);
  static bool CbGetString(KODI_HANDLE, const char*, char**);
  static bool CbSetBool(KODI_HANDLE, const char*, bool);
  static bool CbSetInt(KODI_HANDLE, const char*, int);
  static bool CbSetFloat(KODI_HANDLE, const char*, float);
  static bool CbSetString(KODI_HANDLE, const char*, const char*);
  static KODI_FILE_HDL CbOpenFile(KODI_HANDLE, const char*, unsigned int);
  static KODI_FILE_HDL CbOpenFileForWrite(KODI_HANDLE, const char*, bool);
  static ssize_t CbReadFile(KODI_HANDLE, KODI_FILE_HDL, void*, size_t);
  static ssize_t CbWriteFile(KODI_HANDLE, KODI_FILE_HDL, const void*, size_t);
  static int64_t CbSeekFile(KODI_HANDLE, KODI_FILE_HDL, int64_t, int);
  static int64_t CbFilePosition(KODI_HANDLE, KODI_FILE_HDL);
  static int64_t CbFileLength(KODI_HANDLE, KODI_FILE_HDL);
  static void CbCloseFile(KODI_HANDLE, KODI_FILE_HDL);
  static KODI_FILE_HDL CbCurlCreate(KODI_HANDLE, const char*);
  static bool CbCurlAddOption(KODI_HANDLE, KODI_FILE_HDL, int, const char*, const char*);
  static bool CbCurlOpen(KODI_HANDLE, KODI_FILE_HDL, unsigned int);
  static char* CbGetPropertyValue(KODI_HANDLE, KODI_FILE_HDL, int, const char*);
  static bool CbFileExists(KODI_HANDLE, const char*, bool);
  static bool CbDirectoryExists(KODI_HANDLE, const char*);
  static bool CbCreateDirectory(KODI_HANDLE, const char*);
  static bool CbRemoveDirectory(KODI_HANDLE, const char*);
  static bool CbRenameFile(KODI_HANDLE, const char*, const char*);
  static bool CbDeleteFile(KODI_HANDLE, const char*);
  static bool CbKeyboard(KODI_HANDLE, const char*, char**, const char*, bool, bool, unsigned int);
  static int CbSelect(KODI_HANDLE, const char*, const char*[], unsigned int, int, unsigned int);
  static KODI_PROGRESS_HDL CbProgressNew(KODI_HANDLE);
  static void CbProgressDelete(KODI_HANDLE, KODI_PROGRESS_HDL);
  static void CbProgressOpen(KODI_HANDLE, KODI_PROGRESS_HDL);
  static void CbProgressHeading(KODI_HANDLE, KODI_PROGRESS_HDL, const char*);
  static void CbProgressLine(KODI_HANDLE, KODI_PROGRESS_HDL, unsigned int, const char*);
  static void CbProgressCanCancel(KODI_HANDLE, KODI_PROGRESS_HDL, bool);
  static bool CbProgressIsCanceled(KODI_HANDLE, KODI_PROGRESS_HDL);
  static void CbProgressSetPercentage(KODI_HANDLE, KODI_PROGRESS_HDL, int);
  static int CbProgressGetPercentage(KODI_HANDLE, KODI_PROGRESS_HDL);
  static void CbProgressShowBar(KODI_HANDLE, KODI_PROGRESS_HDL, bool);

  void SettingError(const char* call, const std::string& problem);

  HostOptions m_options;
  AddonManifest m_manifest;
  std::string m_addonId;
  std::string m_addonName;
  std::string m_libraryPath;
  std::vector<ReportedVersion> m_versions;
  std::vector<std::string> m_warnings;
  SettingsLoadReport m_settingsReport;

  HostLog m_log;
  Settings m_settings;
  LocalizedStrings m_strings;
  Notifications m_notifications;
  Dialogs m_dialogs;
  FileLayer m_files;
  PvrInstance m_pvr;

  AddonToKodiFuncTable_Addon m_toKodi{};
  KodiToAddonFuncTable_Addon m_toAddon{};
  AddonGlobalInterface m_global{};

  void* m_library = nullptr;
  bool m_open = false;
  bool m_instanceCreated = false;
  bool m_instancePrepared = false;
  ADDON_STATUS m_createStatus = ADDON_STATUS_UNKNOWN;
  std::atomic<bool> m_restartRequested{false};
};

} // namespace zelto::host
