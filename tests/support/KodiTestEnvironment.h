// An in-process Kodi for unit tests of the add-on's code: a temporary profile, a host with the
// add-on's own settings definition and strings, installed as the host interface of the devkit's
// C++ wrapper (kodi::addon::CPrivateBase::m_interface) for the lifetime of the object.
//
//   zelto::test::KodiTestEnvironment kodi({{"jellyfinServerAddress", "http://127.0.0.1:8096"}});
//   nuvrel::InstanceSettings settings;               // reads through the host
//   EXPECT_EQ(kodi.PersistedSetting("deviceId")->size(), 36u);
#pragma once

#include <chrono>
#include <kodi/AddonBase.h>
#include <lib/Host.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::test
{

class KodiTestEnvironment
{
public:
  struct Options
  {
    Options() {} // not an aggregate: {{"key", "value"}} means the map constructor
    // Values stored in <profile>/settings.xml before anything reads them.
    std::map<std::string, std::string> storedSettings;
    // Scripted dialog answers (see lib/Dialogs.h for the forms).
    std::vector<std::string> answers;
    // Defaults: the add-on's own resources from the source tree.
    std::string definitionsFile;
    std::string stringsFile;
    std::string addonDir;
    zelto::host::LogLevel logLevel = zelto::host::LogLevel::Debug;
    std::vector<zelto::host::InstalledAddon> installedAddons =
        zelto::host::DefaultInstalledAddons();
    std::string extraCaFile;
  };

  KodiTestEnvironment();
  explicit KodiTestEnvironment(
      std::initializer_list<std::pair<const std::string, std::string>> storedSettings);
  explicit KodiTestEnvironment(Options options);
  ~KodiTestEnvironment();
  KodiTestEnvironment(const KodiTestEnvironment&) = delete;
  KodiTestEnvironment& operator=(const KodiTestEnvironment&) = delete;

  zelto::host::Host& Host() { return *m_host; }
  const std::string& ProfileDir() const { return m_profileDir; }
  // Path of a file in the profile folder.
  std::string ProfilePath(const std::string& relative) const;

  // --- settings ---
  // Stores a value as if the user had set it while the add-on was not running (no callback).
  // A value the definition refuses fails the current test.
  void SetStoredSetting(const std::string& id, const std::string& value);
  // Changes a setting as Kodi's dialog does: stored, then reported to an add-on created
  // in-process through ADDON_Create (if any).
  ADDON_STATUS ChangeSetting(const std::string& id, const std::string& value);
  // The host's current value (the default when nothing is stored).
  std::string SettingValue(const std::string& id) const;
  // The value as written in <profile>/settings.xml right now; nullopt when absent.
  std::optional<std::string> PersistedSetting(const std::string& id) const;
  // True when the file marks the value default="true".
  bool PersistedAsDefault(const std::string& id) const;

  // --- log and notifications ---
  // Messages the add-on logged (without the "AddOnLog: pvr.zelto: " prefix), all levels.
  std::vector<std::string> AddonLogMessages() const;
  std::vector<zelto::host::LogRecord> AddonLogRecords() const;
  bool LogContains(const std::string& text) const;
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<zelto::host::Notification> Notifications() const;
  void ClearCaptures(); // log lines, notifications and recorded dialogs

  // --- dialogs ---
  void AddAnswers(const std::vector<std::string>& answers);
  std::vector<zelto::host::DialogRecord> DialogsShown() const;

  // --- PVR instance ---
  // A PVR instance record served by this host, for constructing the add-on's instance class
  // directly: `Nuvrel instance(kodi::addon::IInstanceInfo(env.PvrInstanceStruct()))`.
  KODI_ADDON_INSTANCE_STRUCT* PvrInstanceStruct();
  zelto::host::PvrInstance& Pvr() { return m_host->Pvr(); }
  // Call after the test destroyed its instance object: forgets the add-on's callbacks.
  void ForgetPvrInstance();

  // Constructs the add-on's instance class on a record of this host. The deleter stops the
  // host's worker thread before the object goes, so no queued update calls into a dead object.
  template <class Instance, class... Args> std::shared_ptr<Instance> MakePvrInstance(Args&&... args)
  {
    kodi::addon::IInstanceInfo info(PvrInstanceStruct());
    return std::shared_ptr<Instance>(new Instance(info, std::forward<Args>(args)...),
                                     [this](Instance* instance)
                                     {
                                       m_host->ReleaseInstance();
                                       delete instance;
                                       m_host->Pvr().ResetAddonTable();
                                     });
  }

private:
  void Setup(Options options);

  std::string m_profileDir;
  std::unique_ptr<zelto::host::Host> m_host;
  AddonGlobalInterface* m_previousInterface = nullptr;
};

} // namespace zelto::test
