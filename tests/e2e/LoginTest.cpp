// The account buttons end to end: the built add-on, the host's scripted dialogs and the
// simulated server. A log-in takes effect without a restart, and no secret reaches the log.
#include "FaultMatrix.h"
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <jellyfin_sim/FakeJellyfin.h>
#include <thread>

using zelto::test::kWait;

using zelto::e2e::LoadedAddon;
using zelto::e2e::Stored;
using zelto::e2e::matrix::WaitUntil;
using zelto::host::DialogKind;
using zelto::host::UpdateKind;

namespace
{

const char* const kLoginPassword = "pa$$ \"word\" 100%";

class LoginTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("alice", kLoginPassword).id;
    jellyfin_sim::Channel channel;
    channel.id = jellyfin_sim::MakeId("one");
    channel.name = "Channel One";
    channel.number = "1";
    server.SetChannels({channel});
  }

  Stored LoggedOut() const
  {
    return {{"jellyfinServerAddress", server.BaseUrl()}, {"connectioncheckinterval", "5"}};
  }

  // Everything the host received from the add-on: the log file, captured lines, notifications.
  static std::string EverythingLogged(LoadedAddon& addon)
  {
    std::ifstream file(addon.Profile() + "/kodi.log");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const auto& message : addon.Messages())
      text += message + "\n";
    for (const auto& notification : addon.Host().GetNotifications().All())
      text += notification.header + " " + notification.message + "\n";
    return text;
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
};

TEST_F(LoginTest, PasswordLoginStoresTheAccountAndLoadsTheLineup)
{
  LoadedAddon addon(LoggedOut(), {"2", "alice", kLoginPassword});
  auto& pvr = addon.Pvr();
  ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
  std::string error;
  ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;

  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30711));
  EXPECT_EQ(addon.Stored("isLoggedIn"), "true");
  EXPECT_EQ(addon.Stored("jellyfinUserId"), userId);
  EXPECT_EQ(addon.Stored("jellyfinDisplayUsername"), "alice");
  EXPECT_EQ(addon.Stored("jellyfinServerName"), "Zelto Test Server");
  const std::string token = addon.Stored("jellyfinAccessToken");
  EXPECT_TRUE(server.IsTokenValid(token));

  const auto dialogs = addon.Host().GetDialogs().Shown();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Select);
  EXPECT_EQ(dialogs[0].entries, (std::vector<std::string>{addon.Text(30707), addon.Text(30706)}));
  EXPECT_EQ(dialogs[1].heading, addon.Text(30709));
  EXPECT_FALSE(dialogs[1].hidden);
  EXPECT_EQ(dialogs[2].heading, addon.Text(30710));
  EXPECT_TRUE(dialogs[2].hidden);

  // The new account is used without restarting the add-on.
  EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, 1, kWait));
  EXPECT_EQ(pvr.Channels().size(), 1u);

  // Log-out revokes the token on the server and clears the account.
  ASSERT_EQ(addon.Host().PressButton("logoutButton", error), ADDON_STATUS_OK) << error;
  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30712));
  EXPECT_EQ(addon.Stored("isLoggedIn"), "false");
  EXPECT_EQ(addon.Stored("jellyfinAccessToken"), "");
  EXPECT_FALSE(server.IsTokenValid(token));

  const std::string logged = EverythingLogged(addon);
  EXPECT_EQ(logged.find(token), std::string::npos);
  EXPECT_EQ(logged.find(kLoginPassword), std::string::npos);
}

TEST_F(LoginTest, QuickConnectShowsTheCodeAndWaitsForApproval)
{
  server.SetQuickConnectAutoApprove(userId, 300);
  LoadedAddon addon(LoggedOut(), {"1"});
  std::string error;
  ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;

  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30711));
  const std::string token = addon.Stored("jellyfinAccessToken");
  EXPECT_TRUE(server.IsTokenValid(token));
  EXPECT_EQ(addon.Stored("isLoggedIn"), "true");

  const auto dialogs = addon.Host().GetDialogs().Shown();
  ASSERT_EQ(dialogs.size(), 2u);
  const auto& progress = dialogs[1];
  EXPECT_EQ(progress.kind, DialogKind::Progress);
  EXPECT_EQ(progress.heading, "Zelto PVR - " + addon.Text(30707));
  ASSERT_EQ(progress.lines.size(), 3u);
  EXPECT_EQ(progress.lines[0], addon.Text(30857));
  EXPECT_TRUE(progress.canCancel);
  EXPECT_TRUE(progress.progressBar);
  EXPECT_TRUE(progress.closed);
  EXPECT_GE(progress.percentageUpdates, 1);

  // The code shown is the one the server handed out; the secret never reaches the log.
  std::string secret;
  for (const auto& entry : server.Journal())
  {
    if (entry.path == "/QuickConnect/Connect")
      secret = entry.query.substr(entry.query.find('=') + 1);
  }
  ASSERT_FALSE(secret.empty());
  const std::string logged = EverythingLogged(addon);
  EXPECT_EQ(logged.find(secret), std::string::npos);
  EXPECT_EQ(logged.find(token), std::string::npos);
}

TEST_F(LoginTest, CancellingQuickConnectLogsInNobody)
{
  LoadedAddon addon(LoggedOut(), {"1", "<cancel-after 2>"});
  std::string error;
  ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;
  EXPECT_TRUE(addon.Logged("Quick Connect cancelled by user"));
  EXPECT_TRUE(addon.NotificationTexts().empty());
  EXPECT_EQ(addon.Stored("isLoggedIn"), "false");
  EXPECT_EQ(addon.Stored("jellyfinAccessToken"), "");
}

TEST_F(LoginTest, WrongPasswordIsReportedAndKeepsEarlierCredentials)
{
  LoadedAddon addon(LoggedOut(), {"2", "alice", "not the password"});
  std::string error;
  ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;
  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30713));
  EXPECT_EQ(addon.Stored("isLoggedIn"), "false");
  EXPECT_EQ(addon.Stored("jellyfinAccessToken"), "");
  EXPECT_EQ(EverythingLogged(addon).find("not the password"), std::string::npos);
}

TEST_F(LoginTest, TestConnectionChecksTheStoredToken)
{
  const std::string token = server.IssueToken(userId, "e2e-device");
  Stored stored = LoggedOut();
  stored["deviceId"] = "e2e-device";
  stored["jellyfinAccessToken"] = token;
  stored["jellyfinUserId"] = userId;
  stored["isLoggedIn"] = "true";
  LoadedAddon addon(stored);
  std::string error;
  ASSERT_EQ(addon.Host().PressButton("testConnection", error), ADDON_STATUS_OK) << error;
  EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30837));
  EXPECT_EQ(EverythingLogged(addon).find(token), std::string::npos);
}

TEST_F(LoginTest, ARejectedTokenIsReportedOnce)
{
  Stored stored = LoggedOut();
  stored["jellyfinAccessToken"] = "0123456789abcdef0123456789abcdef";
  stored["jellyfinUserId"] = userId;
  stored["isLoggedIn"] = "true";
  LoadedAddon addon(stored);
  // Several checks come and go; each retries the authentication, one notification in all.
  ASSERT_TRUE(addon.WaitForLog("Authentication failed", kWait));
  const size_t validations = server.CountRequests("GET", "/Users/" + userId);
  EXPECT_TRUE(server.WaitForRequests("GET", "/Users/" + userId, validations + 3, 20000));
  const auto texts = addon.NotificationTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), addon.Text(30833)), 1);
  // The stored credentials are kept for the next attempt.
  EXPECT_EQ(addon.Stored("jellyfinAccessToken"), "0123456789abcdef0123456789abcdef");
}

// The connection checks the stored token while the user logs in again: the new log-in ends the
// device's old session, so that check is refused. The user hears of the log-in, not of the old
// token.
TEST_F(LoginTest, ATokenRefusedBecauseOfANewLogInIsNoAuthenticationFailure)
{
  Stored stored = LoggedOut();
  stored["deviceId"] = "e2e-device";
  stored["jellyfinAccessToken"] = server.IssueToken(userId, "e2e-device");
  stored["jellyfinUserId"] = userId;
  stored["isLoggedIn"] = "true";
  jellyfin_sim::Fault hold;
  hold.kind = jellyfin_sim::Fault::Hold;
  hold.remaining = 1;
  server.SetFault("/Users/" + userId, hold);
  LoadedAddon addon(stored, {"2", "alice", kLoginPassword});
  ASSERT_TRUE(server.WaitForRequests("GET", "/Users/" + userId, 1, 30000));
  ASSERT_TRUE(WaitUntil([&] { return server.HeldCount() == 1; }));

  std::string error;
  ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;
  ASSERT_NE(addon.Stored("jellyfinAccessToken"), stored["jellyfinAccessToken"]);
  // Counted while the check is held: the next set-up, which the log-in asked for, can only ask
  // once the refused one has ended, and on a busy machine it may ask before this thread has
  // read the log line below.
  const size_t checks = server.CountRequests("GET", "/Users/" + userId);
  server.ReleaseHeld();
  ASSERT_TRUE(addon.WaitForLog("Token may have expired", kWait));
  // The set-up that was refused has ended (with or without its notice) once the next one asks.
  ASSERT_TRUE(server.WaitForRequests("GET", "/Users/" + userId, checks + 1, 30000));

  const auto texts = addon.NotificationTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), addon.Text(30833)), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), addon.Text(30711)), 1);
}

TEST_F(LoginTest, AServerErrorDuringTheTokenCheckIsNoRejectedLogin)
{
  const std::string token = server.IssueToken(userId, "e2e-device");
  Stored stored = LoggedOut();
  stored["deviceId"] = "e2e-device";
  stored["jellyfinAccessToken"] = token;
  stored["jellyfinUserId"] = userId;
  stored["isLoggedIn"] = "true";
  for (const auto& fault : {jellyfin_sim::Fault::WithStatus(503),
                            jellyfin_sim::Fault::WithStatus(500, R"({"error":"x"})")})
  {
    server.ClearFaults();
    server.SetFault("/Users/*", fault);
    LoadedAddon addon(stored);
    ASSERT_TRUE(addon.WaitForLog("Could not check the stored log-in", kWait));
    const size_t validations = server.CountRequests("GET", "/Users/" + userId);
    // Retried at the next good connection check; once the server is well again, all is well.
    EXPECT_TRUE(server.WaitForRequests("GET", "/Users/" + userId, validations + 1, 20000));
    server.ClearFaults();
    ASSERT_TRUE(addon.WaitForLog("Authenticated, loading channels", kWait));
    const auto texts = addon.NotificationTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), addon.Text(30833)), 0);
    EXPECT_FALSE(addon.WaitForLog("Authentication failed", std::chrono::milliseconds(1)));
    EXPECT_EQ(addon.Stored("jellyfinAccessToken"), token);
  }
}

TEST_F(LoginTest, APasswordInTheServerAddressIsNeverLoggedOrShown)
{
  const std::string token = server.IssueToken(userId, "e2e-device");
  Stored stored = LoggedOut();
  std::string address = server.BaseUrl();
  address.insert(address.find("://") + 3, "alice:s3cr3t-in-url@");
  stored["jellyfinServerAddress"] = address;
  stored["deviceId"] = "e2e-device";
  stored["jellyfinAccessToken"] = token;
  stored["jellyfinUserId"] = userId;
  stored["isLoggedIn"] = "true";
  LoadedAddon addon(stored);
  ASSERT_TRUE(addon.WaitForLog("Authenticated, loading channels", kWait));
  ASSERT_TRUE(addon.Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));

  std::string connection;
  ASSERT_EQ(addon.Pvr().GetConnectionString(connection), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(connection.find("s3cr3t-in-url"), std::string::npos) << connection;
  EXPECT_NE(connection.find("USERNAME:PASSWORD@"), std::string::npos) << connection;
  for (const auto& report : addon.Pvr().ConnectionHistory())
    EXPECT_EQ(report.connectionString.find("s3cr3t-in-url"), std::string::npos);
  EXPECT_EQ(EverythingLogged(addon).find("s3cr3t-in-url"), std::string::npos);
}

TEST_F(LoginTest, ARefusedServerAddressIsToldAndNeverAskedFor)
{
  for (const std::string& address :
       {std::string("ftp://127.0.0.1/"), std::string("file:///etc/passwd"),
        server.BaseUrl() + "\r\n2026-12-17 00:00:00.000 T:1 error <general>: forged"})
  {
    SCOPED_TRACE(address);
    server.ClearJournal();
    Stored stored = LoggedOut();
    stored["jellyfinServerAddress"] = address;
    LoadedAddon addon(stored, {"2", "alice", kLoginPassword});
    std::string error;
    ASSERT_EQ(addon.Host().PressButton("loginButton", error), ADDON_STATUS_OK) << error;
    ASSERT_FALSE(addon.NotificationTexts().empty());
    EXPECT_EQ(addon.NotificationTexts().back(), addon.Text(30864));
    EXPECT_TRUE(addon.WaitForLog("Server address refused", kWait));
    EXPECT_EQ(server.Journal().size(), 0u) << "no request to a refused address";
    EXPECT_EQ(EverythingLogged(addon).find("forged"), std::string::npos);
  }
}

// The connection's set-up fetches the server and user names for the token its check validated.
// The user logs out while one of the set-up's answers is held; the server drops the revocation,
// so the token still works and every held answer comes back with data. Once the set-up has gone
// past the names, no account key may be stored.
TEST_F(LoginTest, ALogoutDuringTheConnectionSetUpLeavesNoAccountBehind)
{
  const std::string userPath = "/Users/" + userId;
  const struct
  {
    const char* name;
    std::vector<std::string> holds; // held one after the other; the log-out comes at the last
  } cases[] = {
      {"token check held: the fetch begins after the log-out", {userPath}},
      {"public information held", {"/System/Info/Public"}},
      {"user request of the display name held", {"/System/Info/Public", userPath}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.ClearJournal();
    server.SetFault("/Sessions/Logout", jellyfin_sim::Fault::WithStatus(500));
    jellyfin_sim::Fault hold;
    hold.kind = jellyfin_sim::Fault::Hold;
    hold.remaining = 1;
    Stored stored = LoggedOut();
    stored["deviceId"] = "e2e-device";
    stored["jellyfinAccessToken"] = server.IssueToken(userId, "e2e-device");
    stored["jellyfinUserId"] = userId;
    stored["isLoggedIn"] = "true";
    server.SetFault(c.holds.front(), hold);
    LoadedAddon addon(stored);

    bool held = false;
    for (size_t step = 0; step < c.holds.size(); ++step)
    {
      const std::string& path = c.holds[step];
      const size_t before = server.CountRequests("GET", path);
      if (step > 0)
      {
        server.SetFault(path, hold);
        server.ReleaseHeld();
      }
      held = server.WaitForRequests("GET", path, before + 1, 30000) &&
             WaitUntil([&] { return server.HeldCount() == 1; });
      if (!held)
        break;
    }
    std::string error;
    const ADDON_STATUS pressed =
        held ? addon.Host().PressButton("logoutButton", error) : ADDON_STATUS_UNKNOWN;
    server.ReleaseHeld();
    ASSERT_TRUE(held) << "the set-up never reached " << c.holds.back();
    ASSERT_EQ(pressed, ADDON_STATUS_OK) << error;

    // The channels are loaded after the names: the set-up has gone past them.
    ASSERT_TRUE(server.WaitForRequests("GET", "/LiveTv/Channels", 1, 30000));
    const auto journal = server.Journal();
    const auto answered =
        std::find_if(journal.rbegin(), journal.rend(),
                     [&](const auto& entry) { return entry.path == c.holds.back(); });
    ASSERT_NE(answered, journal.rend());
    EXPECT_EQ(answered->status, 200) << "the held answer came back with data";
    for (const char* key :
         {"jellyfinAccessToken", "jellyfinUserId", "jellyfinServerName", "jellyfinDisplayUsername"})
      EXPECT_EQ(addon.Stored(key), "") << key;
    EXPECT_EQ(addon.Stored("isLoggedIn"), "false");
  }
}

} // namespace
