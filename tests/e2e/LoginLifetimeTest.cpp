// Kodi destroys the instance while a login flow runs in it on the settings thread: the destroy
// waits for the flow, the flow ends at once, and nothing of it is stored or shown afterwards.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <chrono>
#include <jellyfin_sim/FakeJellyfin.h>
#include <string>
#include <thread>

using zelto::test::kWait;

using zelto::e2e::LoadedAddon;
using zelto::e2e::Stored;

namespace
{

class LoginLifetimeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("alice", "secret").id;
  }

  Stored LoggedOut() const
  {
    return {{"jellyfinServerAddress", server.BaseUrl()}, {"connectioncheckinterval", "5"}};
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
};

TEST_F(LoginLifetimeTest, DestroyDuringQuickConnectEndsTheFlowAndStoresNothing)
{
  // Quick Connect is chosen; the progress dialog then runs on until something ends it.
  LoadedAddon addon(LoggedOut(), {"1"});
  ASSERT_TRUE(addon.Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));

  ADDON_STATUS pressed = ADDON_STATUS_UNKNOWN;
  std::thread settingsThread(
      [&]
      {
        std::string error;
        pressed = addon.Host().PressButton("loginButton", error);
      });
  ASSERT_TRUE(server.WaitForRequests("GET", "/QuickConnect/Connect", 1, 20000));
  const auto codes = server.PendingQuickConnectCodes();
  ASSERT_EQ(codes.size(), 1u);

  // Kodi destroys the instance from another thread while the flow polls.
  std::thread kodiThread([&] { addon.Host().DestroyInstance(); });
  kodiThread.join();

  // The code is approved only now: a flow still polling would log in and store the account.
  server.ApproveQuickConnect(codes[0], userId);
  settingsThread.join();
  EXPECT_EQ(pressed, ADDON_STATUS_OK);

  EXPECT_NE(addon.Stored("isLoggedIn"), "true");
  EXPECT_EQ(addon.Stored("jellyfinAccessToken"), "");
  EXPECT_EQ(addon.Stored("jellyfinUserId"), "");
  const auto texts = addon.NotificationTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), addon.Text(30711)), 0)
      << "no login success is shown for a destroyed instance";
  EXPECT_EQ(server.CountRequests("POST", "/Users/AuthenticateWithQuickConnect"), 0u);
}

} // namespace
