// Destroying the instance while its connection is being set up: the destroy returns promptly
// whatever the instance's threads are doing, and the requests it cuts are neither retried,
// nor logged as errors, nor reported to the user.
#include <AddonHarness.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <jellyfin_sim/FakeJellyfin.h>
#include <string>
#include <thread>
#include <vector>

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using zelto::test::AddonHarness;

namespace
{

constexpr auto kWait = std::chrono::seconds(20);
// The one time bound of the suite: what a user waits for when Kodi stops the add-on.
constexpr auto kDestroyBound = std::chrono::milliseconds(500);

class PromptStopTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Real time: the pauses between attempts last as long as in Kodi.
    ::setenv("ZELTO_TIME_SCALE", "1", 1);
    userId = server.AddUser("alice", "secret").id;
    for (int i = 1; i <= 3; ++i)
    {
      jellyfin_sim::Channel channel;
      channel.id = jellyfin_sim::MakeId("channel" + std::to_string(i));
      channel.name = "Channel " + std::to_string(i);
      channel.number = std::to_string(i);
      server.AddChannel(channel);
    }
    ASSERT_TRUE(server.Start());
    token = server.IssueToken(userId, "zelto-stop-test");
  }

  AddonHarness::Options LoggedIn() const
  {
    AddonHarness::Options options;
    options.settings = AddonHarness::ServerSettings(server.BaseUrl(), token, userId);
    return options;
  }

  // The paths of a whole connection set-up, in the order the add-on asks for them.
  std::vector<std::string> SetUpPaths()
  {
    AddonHarness addon(LoggedIn());
    std::string error;
    EXPECT_TRUE(addon.Start(&error)) << error;
    EXPECT_TRUE(addon.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
    EXPECT_TRUE(addon.Pvr().WaitForUpdates(zelto::host::UpdateKind::Channels, 1, kWait));
    std::vector<std::string> paths;
    for (const auto& entry : server.Journal())
    {
      bool seen = false;
      for (const auto& path : paths)
        seen = seen || path == entry.path;
      if (!seen)
        paths.push_back(entry.path);
    }
    addon.Stop();
    server.ClearJournal();
    return paths;
  }

  // The journal sees a request as it arrives, the hold a moment later.
  bool WaitUntilHeld() const
  {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (server.HeldCount() == 0)
    {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Destroys the instance; the time it took.
  static std::chrono::milliseconds TimeDestroy(AddonHarness& addon)
  {
    const auto start = std::chrono::steady_clock::now();
    addon.Host().DestroyInstance();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  static void ExpectQuiet(AddonHarness& addon)
  {
    for (const auto& notification : addon.Host().GetNotifications().All())
      EXPECT_TRUE(notification.fromHost) << "notification: " << notification.message;
    for (const auto& record : addon.Host().Log().AddonRecords())
      EXPECT_LT(record.level, zelto::host::LogLevel::Error) << "logged: " << record.message;
  }

  FakeJellyfin server;
  std::string userId;
  std::string token;
};

TEST_F(PromptStopTest, DestroyDuringEachRequestOfTheSetUpIsPromptAndQuiet)
{
  const std::vector<std::string> paths = SetUpPaths();
  // Ping, token check, server name and the line-up at least.
  ASSERT_GE(paths.size(), 4u);

  for (const auto& path : paths)
  {
    SCOPED_TRACE("held: " + path);
    Fault hold;
    hold.kind = Fault::Hold;
    hold.remaining = 1;
    server.SetFault(path, hold);

    AddonHarness addon(LoggedIn());
    std::string error;
    ASSERT_TRUE(addon.Start(&error)) << error;
    ASSERT_TRUE(WaitUntilHeld());

    const auto took = TimeDestroy(addon);
    std::cout << "destroy while " << path << " was held: " << took.count() << " ms\n";
    EXPECT_LT(took, kDestroyBound);
    ExpectQuiet(addon);

    server.ReleaseHeld();
    server.ClearFaults();
    // The cut request was not tried again.
    EXPECT_EQ(server.CountRequests("", path), 1u);
    addon.Stop();
    server.ClearJournal();
  }
}

TEST_F(PromptStopTest, DestroyDuringTheTokenCheckPauseIsPromptAndQuiet)
{
  // A server that is gone while the stored token is checked: the check pauses between attempts.
  AddonHarness::Options options = LoggedIn();
  Fault hold;
  hold.kind = Fault::Hold;
  hold.remaining = 1;
  server.SetFault("/Users/" + userId, hold);
  AddonHarness addon(options);
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(WaitUntilHeld());
  server.Stop();
  server.ReleaseHeld();
  // The failed first attempt is logged at debug level with the cut request; the check then
  // waits two seconds before its next attempt.
  ASSERT_TRUE(addon.Host().Log().WaitForAddonMessage("DoRequest", kWait));

  const auto took = TimeDestroy(addon);
  std::cout << "destroy during the token check's pause: " << took.count() << " ms\n";
  EXPECT_LT(took, kDestroyBound);
  for (const auto& notification : addon.Host().GetNotifications().All())
    EXPECT_TRUE(notification.fromHost) << "notification: " << notification.message;
}

TEST_F(PromptStopTest, DestroyOfAConnectedInstanceIsPromptAndQuiet)
{
  AddonHarness addon(LoggedIn());
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(addon.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(zelto::host::UpdateKind::Channels, 1, kWait));

  const auto took = TimeDestroy(addon);
  std::cout << "destroy of a connected instance: " << took.count() << " ms\n";
  EXPECT_LT(took, kDestroyBound);
  ExpectQuiet(addon);
}

} // namespace
