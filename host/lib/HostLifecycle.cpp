#include "Host.h"
#include "HostSupport.h"

#include <dlfcn.h>

namespace zelto::host
{

using namespace host_support;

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
  // Like Kodi, the host lets the add-on's transfers run on while the instance goes away: a
  // read in progress ends when its data comes (or the low-speed cut-off), so the add-on's own
  // threads must end their reads on the stop.
  m_pvr.StopWorker(false);
  m_instancePrepared = false;
  m_toAddon.destroy_instance(m_global.addonBase, m_pvr.Struct());
  m_pvr.ResetAddonTable();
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

} // namespace zelto::host
