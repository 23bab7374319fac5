// End-to-end helpers: the built add-on (ZELTO_ADDON_DIR) loaded through the host with a
// temporary profile and preset settings, and a runner for the pvrhost program.
//
//   zelto::test::AddonHarness addon({AddonHarness::ServerSettings(server.BaseUrl(), token, id)});
//   ASSERT_TRUE(addon.Start());
//   addon.Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, std::chrono::seconds(10));
#pragma once

#include <chrono>
#include <lib/Host.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelto::test
{

class AddonHarness
{
public:
  struct Options
  {
    Options() {}
    std::map<std::string, std::string> settings; // stored before the add-on starts
    std::vector<std::string> answers;            // scripted dialog answers
    bool createInstance = true;
    std::string addonDir = ZELTO_ADDON_DIR;
    std::string profileDir; // "" = a temporary folder, removed at the end
    zelto::host::LogLevel logLevel = zelto::host::LogLevel::Debug;
    std::string extraCaFile;
    std::vector<zelto::host::InstalledAddon> installedAddons =
        zelto::host::DefaultInstalledAddons();
  };

  explicit AddonHarness(Options options = Options());
  ~AddonHarness();
  AddonHarness(const AddonHarness&) = delete;
  AddonHarness& operator=(const AddonHarness&) = delete;

  // Opens the folder, stores the settings, loads the library and (unless disabled) creates the
  // instance. False with the reason in `error`.
  bool Start(std::string* error = nullptr);
  void Stop();

  zelto::host::Host& Host() { return *m_host; }
  zelto::host::PvrInstance& Pvr() { return m_host->Pvr(); }
  const std::string& ProfileDir() const { return m_profileDir; }

  bool WaitForState(int state, std::chrono::milliseconds timeout);
  std::string SettingValue(const std::string& id) const;
  std::vector<std::string> AddonLogMessages() const;
  bool LogContains(const std::string& text) const;

  // Every place the host recorded text that came from the add-on: log lines (all levels),
  // notifications, dialog texts and the kodi.log file. Returns the places containing `secret`.
  std::vector<std::string> FindSecret(const std::string& secret) const;

  // Settings that point the add-on at a server, optionally with a stored login.
  static std::map<std::string, std::string> ServerSettings(const std::string& baseUrl,
                                                           const std::string& token = "",
                                                           const std::string& userId = "");

private:
  Options m_options;
  std::string m_profileDir;
  bool m_temporaryProfile = false;
  std::unique_ptr<zelto::host::Host> m_host;
};

struct ProcessResult
{
  int exitCode = -1; // 128 + signal when killed
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs pvrhost (PVRHOST_PATH) with `arguments`, extra environment and standard input.
ProcessResult RunPvrhost(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A test library built next to pvrhost: "not_an_addon" or "old_pvr_api".
std::string FixtureLibrary(const std::string& name);

// Writes an add-on folder under `parent` with an addon.xml naming `library` (copied in).
std::string MakeAddonFolder(const std::string& parent, const std::string& library,
                            const std::string& pvrApiVersion = "9.2.0");

// A fresh temporary folder; the caller removes it (or uses TemporaryFolder).
std::string MakeTemporaryFolder(const std::string& prefix = "zelto-test");

class TemporaryFolder
{
public:
  explicit TemporaryFolder(const std::string& prefix = "zelto-test");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& Path() const { return m_path; }

private:
  std::string m_path;
};

} // namespace zelto::test
