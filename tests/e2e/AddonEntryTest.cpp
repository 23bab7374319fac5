// The add-on as Kodi loads it, before any server connection: entry points, versions,
// instance creation, backend identity, setting actions and the answers of an unconnected
// instance.
#include "LoadedAddon.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>

using zelto::e2e::LoadedAddon;
using zelto::e2e::Stored;

namespace
{

// Nothing listens on port 1 of the loopback address: checks fail at once.
const std::string kDeadServer = "http://127.0.0.1:1";

std::string LibraryPath()
{
  return std::string(ZELTO_ADDON_DIR) + "/pvr.zelto.so";
}

} // namespace

TEST(AddonLibrary, ExportsExactlyTheThreeEntryPoints)
{
  const std::string command = "nm -D --defined-only " + LibraryPath();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> symbols;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe))
  {
    std::string text(line.data());
    const auto lastSpace = text.find_last_of(' ');
    std::string name = text.substr(lastSpace + 1);
    name.erase(name.find_last_not_of("\r\n") + 1);
    symbols.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(symbols, (std::set<std::string>{"ADDON_Create", "ADDON_GetTypeMinVersion",
                                            "ADDON_GetTypeVersion"}));
}

TEST(AddonLibrary, ReportsItsInterfaceVersions)
{
  void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto version = reinterpret_cast<ADDON_GetTypeVersion_t>(dlsym(library, "ADDON_GetTypeVersion"));
  auto minVersion =
      reinterpret_cast<ADDON_GetTypeMinVersion_t>(dlsym(library, "ADDON_GetTypeMinVersion"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(minVersion, nullptr);

  struct Row
  {
    int type;
    const char* version;
    const char* minVersion;
  };
  const Row rows[] = {
      {0, "2.0.4", "2.0.3"},   {1, "5.15.1", "5.15.0"}, {2, "0.0.0", "1.1.0"},
      {3, "1.0.6", "1.0.4"},   {4, "1.0.4", "1.0.0"},   {5, "1.1.11", "1.1.11"},
      {6, "1.0.4", "1.0.0"},   {102, "0.0.0", "4.0.0"}, {103, "0.0.0", "3.0.0"},
      {104, "0.0.0", "8.2.0"}, {105, "0.0.0", "3.4.0"}, {106, "0.0.0", "3.0.0"},
      {107, "9.2.0", "9.2.0"}, {108, "0.0.0", "2.2.0"}, {109, "0.0.0", "5.0.0"},
      {110, "0.0.0", "3.0.1"}, {111, "0.0.0", "3.1.0"}, {112, "0.0.0", "2.1.0"},
      {113, "0.0.0", "1.1.0"}, {7, "0.0.0", "0.0.0"},   {101, "0.0.0", "0.0.0"},
      {-1, "0.0.0", "0.0.0"},  {114, "0.0.0", "0.0.0"},
  };
  for (const auto& row : rows)
  {
    EXPECT_STREQ(version(row.type), row.version) << "type " << row.type;
    EXPECT_STREQ(minVersion(row.type), row.minVersion) << "type " << row.type;
  }
  dlclose(library);
}

TEST(AddonInstance, AnswersAsABackendBeforeAnyConnection)
{
  LoadedAddon addon(Stored{{"jellyfinServerAddress", "127.0.0.1:1/jellyfin/"}});
  auto& pvr = addon.Pvr();

  std::string text;
  EXPECT_EQ(pvr.GetBackendName(text), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(text, "Zelto PVR");
  EXPECT_EQ(pvr.GetBackendVersion(text), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(text, "22.20.1");
  EXPECT_EQ(pvr.GetConnectionString(text), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(text, "http://127.0.0.1:1/jellyfin") << "the base path is kept";

  zelto::host::Capabilities caps;
  ASSERT_EQ(pvr.GetCapabilities(caps), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(caps.supportsEPG && caps.supportsTV && caps.supportsRecordings &&
              caps.supportsTimers && caps.supportsChannelGroups &&
              caps.supportsRecordingPlayCount && caps.supportsLastPlayedPosition &&
              caps.supportsRecordingEdl && caps.supportsRecordingsDelete && caps.supportsRadio);
  EXPECT_FALSE(caps.supportsRecordingsRename ||
               caps.supportsRecordingsLifetimeChange || caps.supportsDescrambleInfo ||
               caps.supportsProviders || caps.supportsEPGEdl || caps.supportsRecordingsUndelete ||
               caps.supportsChannelScan || caps.supportsChannelSettings ||
               caps.handlesInputStream || caps.handlesDemuxing ||
               caps.supportsAsyncEPGTransfer || caps.supportsRecordingSize);

  zelto::host::SignalStatus signal;
  EXPECT_EQ(pvr.GetSignalStatus(1, signal), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(signal.adapterName, "Zelto Jellyfin PVR");

  // Not logged in: the channel-less queries succeed with nothing.
  std::vector<zelto::host::Channel> channels;
  EXPECT_EQ(pvr.GetChannels(false, &channels), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(channels.empty());
  std::vector<zelto::host::ChannelGroup> groups;
  EXPECT_EQ(pvr.GetChannelGroups(false, &groups), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(groups.empty());
  std::vector<zelto::host::EpgTag> tags;
  EXPECT_EQ(pvr.GetEPGForChannel(1, 0, 100, &tags), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(tags.empty());

  int amount = -1;
  EXPECT_EQ(pvr.GetRecordingsAmount(false, amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 0);
  EXPECT_EQ(pvr.GetTimersAmount(amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 0);
  std::vector<zelto::host::Recording> recordings;
  EXPECT_EQ(pvr.GetRecordings(false, &recordings), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(recordings.empty());

  uint64_t total = 0;
  uint64_t used = 0;
  EXPECT_EQ(pvr.GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(pvr.AddTimer(zelto::host::Timer{}), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(pvr.DeleteRecording(zelto::host::Recording{}), PVR_ERROR_NOT_IMPLEMENTED);

  int64_t streamId = 0;
  EXPECT_FALSE(pvr.OpenRecordedStream(zelto::host::Recording{}, streamId));
  EXPECT_EQ(streamId, 1);
  EXPECT_EQ(pvr.ReadRecordedStream(1, nullptr, 0), -1);
}

TEST(AddonInstance, LoggedInWithoutLineupAnswersServerErrorForChannelsOnly)
{
  LoadedAddon addon(Stored{{"jellyfinServerAddress", kDeadServer},
                     {"isLoggedIn", "true"},
                     {"jellyfinAccessToken", "0123456789abcdef0123456789abcdef"},
                     {"jellyfinUserId", "fedcba9876543210fedcba9876543210"}});
  auto& pvr = addon.Pvr();
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_SERVER_ERROR);
  // Radio stations are part of the same line-up.
  EXPECT_EQ(pvr.GetChannels(true), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(true), PVR_ERROR_SERVER_ERROR);
  // The dead server is reported unreachable.
  EXPECT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, std::chrono::seconds(10)));
}

TEST(AddonInstance, StartsLoggingWithItsPrefix)
{
  LoadedAddon addon(Stored{{"jellyfinServerAddress", kDeadServer}});
  EXPECT_TRUE(addon.Logged("pvr.zelto - Create starting Zelto PVR client..."));
}

TEST(SettingActions, ButtonsResetThemselvesAndRunTheirFlow)
{
  // Without a server address, each account button answers with its warning.
  LoadedAddon addon(Stored{});
  auto& host = addon.Host();
  std::string error;

  struct Row
  {
    const char* key;
    const char* value;
    bool runs;
  };
  const Row rows[] = {
      {"loginButton", "trigger", true},
      {"testConnection", "trigger", true},
      {"loginButton", "pressed", false},
      {"testConnection", "", false},
  };
  for (const auto& row : rows)
  {
    const size_t before = addon.NotificationTexts().size();
    EXPECT_EQ(host.ChangeSetting(row.key, row.value, error), ADDON_STATUS_OK) << error;
    EXPECT_EQ(addon.Stored(row.key), row.runs ? "" : row.value) << row.key << "=" << row.value;
    const auto texts = addon.NotificationTexts();
    if (row.runs)
    {
      ASSERT_EQ(texts.size(), before + 1) << row.key;
      EXPECT_EQ(texts.back(), addon.Text(30714));
    }
    else
    {
      EXPECT_EQ(texts.size(), before) << row.key << "=" << row.value;
    }
  }

  // Log-out works without a server: it clears what is stored and confirms.
  EXPECT_EQ(host.PressButton("logoutButton", error), ADDON_STATUS_OK) << error;
  EXPECT_EQ(addon.Stored("logoutButton"), "");
  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30712));
}

TEST(SettingActions, RestartIsRequestedOnTheSameCallAndStays)
{
  LoadedAddon addon(Stored{{"jellyfinServerAddress", kDeadServer}});
  auto& host = addon.Host();
  std::string error;
  EXPECT_EQ(host.ChangeSetting("catchupDays", "3", error), ADDON_STATUS_OK) << error;
  EXPECT_EQ(host.ChangeSetting("restartAddon", "trigger", error), ADDON_STATUS_NEED_RESTART);
  EXPECT_EQ(addon.Stored("restartAddon"), "");
  // Every later change asks for the restart too, reserved keys included.
  EXPECT_EQ(host.ChangeSetting("catchupDays", "4", error), ADDON_STATUS_NEED_RESTART);
  EXPECT_EQ(host.ChangeSetting("jellyfinUserId", "x", error), ADDON_STATUS_NEED_RESTART);
}
