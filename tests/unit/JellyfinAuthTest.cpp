// The account actions of the settings dialog, with the host's scripted dialogs and the simulated
// server over loopback.
#include "jellyfin/JellyfinAuth.h"

#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <kodi/AddonBase.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using zelto::test::ReadFile;

namespace
{

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using nuvrel::InstanceSettings;
using nuvrel::jellyfin::JellyfinAuth;
using nuvrel::jellyfin::JellyfinClient;
using nuvrel::utilities::Clock;
using zelto::host::DialogKind;
using zelto::test::KodiTestEnvironment;

// Looks up the host's localized text for an id, so assertions follow whatever strings file the
// host loaded rather than fixed English text.
std::string Text(int id)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(id));
}

// Each test gets a fresh simulated server with one user; kodi, settings and auth stay empty until
// StartKodi builds them.
class JellyfinAuthTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Every test talks to the server's BaseUrl over loopback, so nothing can run if it fails to
    // start.
    ASSERT_TRUE(server.Start());
    // The id is kept so tests can issue tokens for this user, auto-approve Quick Connect for it,
    // and compare it with the stored jellyfinUserId.
    userId = server.AddUser("alice", "wonderland").id;
    // Quick Connect waits three seconds between polls; 60 ms here.
    Clock::SetScale(50);
  }
  // The clock scale goes back to 1 so later tests run in real time; auth is released before
  // settings and the host, the reverse of the order StartKodi builds them.
  void TearDown() override
  {
    Clock::SetScale(1);
    auth.reset();
    settings.reset();
    kodi.reset();
  }

  // A fresh host with the server's address stored, and the add-on objects on top of it.
  void StartKodi(const std::vector<std::string>& answers, const std::string& address = "server",
                 KodiTestEnvironment::Options options = {})
  {
    // Any objects from an earlier call are dropped first, so a test may call this once per case
    // inside a loop.
    auth.reset();
    settings.reset();
    kodi.reset();
    // The scripted answers are consumed by the dialogs in the order they appear.
    options.answers = answers;
    // The literal "server" stands for the simulated server's own URL; any other value, including
    // an empty one, is stored as given.
    options.storedSettings["jellyfinServerAddress"] =
        address == "server" ? server.BaseUrl() : address;
    kodi = std::make_unique<KodiTestEnvironment>(options);
    settings = std::make_shared<InstanceSettings>();
    auth = std::make_unique<JellyfinAuth>(settings);
    // Clearing the journal here means request counts cover only what the test triggers after
    // setup.
    server.ClearJournal();
  }

  // Only the kinds are kept, so a whole sequence can be compared in one EXPECT.
  std::vector<DialogKind> DialogKinds() const
  {
    std::vector<DialogKind> kinds;
    for (const auto& dialog : kodi->DialogsShown())
      kinds.push_back(dialog.kind);
    return kinds;
  }

  // The localized ids of the notifications shown, in order.
  std::vector<int> NotificationIds() const
  {
    // Each notification message is matched against these ids' localized texts; a message matching
    // none becomes -1, so an unexpected notification still shows up and fails the comparison. The
    // inner loop does not stop at the first match, so if two ids shared a text, the later one
    // would win.
    static const int known[] = {30711, 30712, 30713, 30714, 30836,
                                30837, 30838, 30839, 30864, 30865};
    std::vector<int> ids;
    for (const auto& notification : kodi->Notifications())
    {
      int id = -1;
      for (int candidate : known)
        id = notification.message == Text(candidate) ? candidate : id;
      ids.push_back(id);
    }
    return ids;
  }

  FakeJellyfin server;
  std::string userId;
  zelto::test::AddonLogSink logSink;
  // Null until StartKodi; the helpers dereference it without a check.
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::shared_ptr<InstanceSettings> settings;
  std::unique_ptr<JellyfinAuth> auth;
};

// Table-driven: each case sets up the server, scripts the dialog answers, runs one login and
// checks dialogs, notifications, log and stored account settings.
TEST_F(JellyfinAuthTest, LoginFlows)
{
  using K = DialogKind;
  const struct
  {
    const char* name;
    bool quickConnect;        // the server offers Quick Connect
    bool quickConnectUnknown; // /QuickConnect/Enabled gives no answer
    // Answers in dialog order: "1" and "2" pick select entries, and "<cancel>" dismisses the
    // current dialog.
    std::vector<std::string> answers;
    bool loggedIn;
    // Expected dialog kinds, in the order shown.
    std::vector<DialogKind> dialogs;
    // Expected localized notification ids; empty when the flow ends without one.
    std::vector<int> notifications;
    // A substring the host log must contain; an empty string skips that check.
    const char* log;
  } cases[] = {
      {"password by choice",
       true,
       false,
       {"2", "alice", "wonderland"},
       true,
       {K::Select, K::Keyboard, K::Keyboard},
       {30711},
       "Authenticated, userId: "},
      {"no Quick Connect: straight to the user name",
       false,
       false,
       {"alice", "wonderland"},
       true,
       {K::Keyboard, K::Keyboard},
       {30711},
       ""},
      {"wrong password",
       false,
       false,
       {"alice", "nope"},
       false,
       {K::Keyboard, K::Keyboard},
       {30713},
       "Authentication failed for user 'alice'"},
      {"choice cancelled", true, false, {"<cancel>"}, false, {K::Select}, {}, ""},
      {"user name cancelled",
       true,
       false,
       {"2", "<cancel>"},
       false,
       {K::Select, K::Keyboard},
       {},
       ""},
      {"password cancelled",
       true,
       false,
       {"2", "alice", "<cancel>"},
       false,
       {K::Select, K::Keyboard, K::Keyboard},
       {},
       ""},
      {"Quick Connect approved",
       true,
       false,
       {"1", "<continue>"},
       true,
       {K::Select, K::Progress},
       {30711},
       "LoginWithQuickConnect - Quick Connect authenticated"},
      {"Quick Connect cancelled",
       true,
       false,
       {"1", "<cancel-after 2>"},
       false,
       {K::Select, K::Progress},
       {},
       "LoginWithQuickConnect - Quick Connect cancelled by user"},
      {"Quick Connect cannot start",
       false,
       true,
       {"1"},
       false,
       {K::Select},
       {30838},
       "LoginWithQuickConnect - Failed to initiate Quick Connect"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The server is shared by all cases, so Quick Connect availability and faults are reset on
    // every iteration.
    server.SetQuickConnectEnabled(c.quickConnect);
    server.ClearFaults();
    if (c.quickConnectUnknown)
      server.SetFault("/QuickConnect/Enabled", Fault::WithStatus(404));
    // Auto-approval is armed in every case, but it only matters where Quick Connect is actually
    // chosen.
    server.SetQuickConnectAutoApprove(userId, 150);
    StartKodi(c.answers);

    auth->RunLogin();

    EXPECT_EQ(DialogKinds(), c.dialogs);
    EXPECT_EQ(NotificationIds(), c.notifications);
    // Tests the first character, so only non-empty expectations are looked up.
    if (*c.log)
    {
      EXPECT_TRUE(kodi->LogContains(c.log));
    }
    EXPECT_EQ(kodi->SettingValue("isLoggedIn"), c.loggedIn ? "true" : "false");
    const std::string token = kodi->SettingValue("jellyfinAccessToken");
    // The stored token must be valid on the server exactly when the case logged in; a failed or
    // cancelled login leaves none the server accepts.
    EXPECT_EQ(server.IsTokenValid(token), c.loggedIn);
    if (c.loggedIn)
    {
      EXPECT_EQ(kodi->SettingValue("jellyfinUserId"), userId);
      EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), "alice");
      EXPECT_EQ(kodi->SettingValue("jellyfinServerName"), "Zelto Test Server");
    }
    for (const auto& dialog : kodi->DialogsShown())
    {
      if (dialog.kind == K::Select)
      {
        EXPECT_EQ(dialog.heading, Text(30708));
        // Entry order is fixed: answer "1" picks the first entry, whose text is also used in the
        // Quick Connect progress heading.
        EXPECT_EQ(dialog.entries, (std::vector<std::string>{Text(30707), Text(30706)}));
        EXPECT_EQ(dialog.preselect, -1);
      }
      if (dialog.kind == K::Progress)
      {
        // Every progress dialog must be closed by the end, whatever the outcome.
        EXPECT_TRUE(dialog.closed);
      }
    }
    // This holds only for the three cancelled-dialog cases: they have no notification, no login
    // and no expected log line.
    if (c.notifications.empty() && !c.loggedIn && !*c.log)
    {
      // A cancelled dialog ends the login silently.
      for (const auto& record : kodi->AddonLogRecords())
        EXPECT_NE(record.level, zelto::host::LogLevel::Error) << record.message;
    }
  }
}

TEST_F(JellyfinAuthTest, QuickConnectDialogShowsTheCodeAndAdvancesPerPoll)
{
  // Approval comes after several polls, so the dialog gets more than one percentage update.
  server.SetQuickConnectAutoApprove(userId, 200);
  StartKodi({"1", "<continue>"});
  auth->RunLogin();

  const auto dialogs = kodi->DialogsShown();
  // One select dialog for the choice, then the progress dialog.
  ASSERT_EQ(dialogs.size(), 2u);
  const auto& progress = dialogs[1];
  EXPECT_EQ(progress.heading, "Zelto PVR - " + Text(30707));
  ASSERT_EQ(progress.lines.size(), 3u);
  EXPECT_EQ(progress.lines[0], Text(30857));
  // The code line must show a six-digit code.
  EXPECT_TRUE(std::regex_match(progress.lines[1], std::regex("Code: [0-9]{6}")))
      << progress.lines[1];
  EXPECT_EQ(progress.lines[2], Text(30859));
  EXPECT_TRUE(progress.canCancel);
  EXPECT_TRUE(progress.progressBar);

  // One percent per poll: the poll index (the host records percentages once the dialog is open).
  const size_t polls = server.CountRequests("GET", "/QuickConnect/Connect");
  EXPECT_GE(polls, 2u);
  // For example, with three polls the host records three updates and the final percentage is 2, so
  // the first poll shows 0.
  EXPECT_EQ(progress.percentageUpdates, static_cast<int>(polls));
  EXPECT_EQ(progress.percentage, static_cast<int>(polls) - 1);
  // Approval leads to exactly one token exchange.
  EXPECT_EQ(server.CountRequests("POST", "/Users/AuthenticateWithQuickConnect"), 1u);
}

TEST_F(JellyfinAuthTest, QuickConnectGivesUpAfterFiveMinutes)
{
  // At scale 2000 the five-minute window lasts about 150 ms (300 s / 2000).
  Clock::SetScale(2000);
  StartKodi({"1", "<continue>"});
  auth->RunLogin();

  // One poll every three seconds at most: a hundred in the five minutes when polls are instant.
  const size_t polls = server.CountRequests("GET", "/QuickConnect/Connect");
  EXPECT_GE(polls, 1u);
  EXPECT_LE(polls, 100u);
  EXPECT_EQ(NotificationIds(), std::vector<int>{30839});
  EXPECT_TRUE(kodi->LogContains("LoginWithQuickConnect - Quick Connect timed out"));
  const auto dialogs = kodi->DialogsShown();
  ASSERT_EQ(dialogs.size(), 2u);
  // One update per poll started; the last may have been left before its request went out.
  EXPECT_GE(dialogs[1].percentageUpdates, static_cast<int>(polls));
  EXPECT_LE(dialogs[1].percentageUpdates, static_cast<int>(polls) + 1);
  EXPECT_TRUE(dialogs[1].closed);
  EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "false");
}

TEST_F(JellyfinAuthTest, AHangingPollNeitherStretchesTheWindowNorDelaysCancel)
{
  // A Hold fault keeps matching requests open until ReleaseHeld.
  Fault hold;
  hold.kind = Fault::Hold;
  const struct
  {
    const char* name;
    const char* progressAnswer;
    std::vector<int> notifications;
    const char* log;
  } cases[] = {
      // The window (5 min, 0.5 s here) ends while the first poll still hangs.
      {"window ends", "<continue>", {30839}, "LoginWithQuickConnect - Quick Connect timed out"},
      // Cancel is seen while the poll is in flight.
      {"cancel", "<cancel-after 3>", {}, "LoginWithQuickConnect - Quick Connect cancelled by user"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // At scale 600 the five-minute window is 0.5 s, much shorter than the held poll.
    Clock::SetScale(600);
    server.ClearFaults();
    server.SetFault("/QuickConnect/Connect", hold);
    StartKodi({"1", c.progressAnswer});
    auth->RunLogin();

    // The poll left behind reaches the server (if it had not yet) and stays held: the flow
    // ended without its answer.
    ASSERT_TRUE(server.WaitForRequests("GET", "/QuickConnect/Connect", 1, 10000));
    // Gives the server up to 1000 × 10 ms to register the request as held.
    for (int wait = 0; wait < 1000 && server.HeldCount() == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.HeldCount(), 1u) << "the flow ended while its poll was still held";
    // A single poll shows the flow did not start another while the first one hung.
    EXPECT_EQ(server.CountRequests("GET", "/QuickConnect/Connect"), 1u);
    EXPECT_EQ(NotificationIds(), c.notifications);
    EXPECT_TRUE(kodi->LogContains(c.log));
    EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "false");
    // Releasing the held request keeps it from leaking into the next case or into teardown.
    server.ReleaseHeld();
  }
}

TEST_F(JellyfinAuthTest, AFailedExchangeOrAnUnknownCodeEndsQuickConnectAtOnce)
{
  Fault oversized;
  oversized.kind = Fault::OversizedBody;
  // One byte past the client's response limit.
  oversized.bytes = JellyfinClient::MaxResponseBytes + 1;
  const struct
  {
    const char* name;
    const char* route;
    Fault fault;
    int notification;
    const char* log;
  } cases[] = {
      {"exchange server error", "/Users/AuthenticateWithQuickConnect", Fault::WithStatus(500),
       30713, "CheckQuickConnect - Quick Connect authorized but token exchange failed"},
      {"exchange without content", "/Users/AuthenticateWithQuickConnect", Fault::WithStatus(204),
       30713, "CheckQuickConnect - Quick Connect authorized but token exchange failed"},
      {"exchange html", "/Users/AuthenticateWithQuickConnect",
       Fault::WithStatus(200, "<html><body>proxy error</body></html>"), 30713,
       "CheckQuickConnect - Quick Connect authorized but token exchange failed"},
      {"exchange oversized", "/Users/AuthenticateWithQuickConnect", oversized, 30713,
       "CheckQuickConnect - Quick Connect authorized but token exchange failed"},
      {"exchange empty token", "/Users/AuthenticateWithQuickConnect",
       Fault::WithJson(R"({"AccessToken":"","User":{"Id":"u"}})"), 30713,
       "CheckQuickConnect - Quick Connect authorized but token exchange failed"},
      {"unknown code", "/QuickConnect/Connect", Fault::WithStatus(404, "\"Unknown secret\""), 30865,
       "LoginWithQuickConnect - Quick Connect code unknown or expired"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    server.SetFault(c.route, c.fault);
    // A zero delay approves at once, so the first poll already reports approval and the exchange
    // follows straight away; the "unknown code" case fails on that first poll instead.
    server.SetQuickConnectAutoApprove(userId, 0);
    StartKodi({"1", "<continue>"});
    auth->RunLogin();

    // Exactly one poll in every case proves the failure ended polling instead of waiting out the
    // window.
    EXPECT_EQ(server.CountRequests("GET", "/QuickConnect/Connect"), 1u) << "no polling on";
    EXPECT_EQ(NotificationIds(), std::vector<int>{c.notification});
    EXPECT_TRUE(kodi->LogContains(c.log));
    EXPECT_FALSE(kodi->LogContains("Quick Connect timed out"));
    EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "false");
    // A failed exchange must not leave a token behind.
    EXPECT_EQ(kodi->SettingValue("jellyfinAccessToken"), "");
    const auto dialogs = kodi->DialogsShown();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[1].closed);
  }
}

TEST_F(JellyfinAuthTest, CodeLineReplacesEveryPlaceholder)
{
  // Reads the add-on's English strings file from the source tree, so the edited copy differs from
  // it only in the code line.
  const std::string strings =
      ReadFile(std::string(ZELTO_SOURCE_DIR) +
               "/pvr.zelto/resources/language/resource.language.en_gb/strings.po");
  // The test stops early if the entry no longer has this exact form, since the replacement below
  // depends on it.
  const std::string original = "msgctxt \"#30858\"\nmsgid \"Code: %s\"";
  ASSERT_NE(strings.find(original), std::string::npos);

  const struct
  {
    const char* text;
    const char* pattern;
  } cases[] = {
      {"Approve the request in another app", "Approve the request in another app"},
      {"Enter %s now (%s)", "Enter ([0-9]{6}) now \\(\\1\\)"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::string changed = strings;
    changed.replace(changed.find(original), original.size(),
                    std::string("msgctxt \"#30858\"\nmsgid \"") + c.text + "\"");
    const std::string path = testing::TempDir() + "/zelto-strings-30858.po";
    // The edited file goes to a temporary path that the host loads through options.stringsFile.
    std::ofstream(path, std::ios::binary) << changed;

    server.SetQuickConnectAutoApprove(userId, 0);
    KodiTestEnvironment::Options options;
    options.stringsFile = path;
    StartKodi({"1", "<continue>"}, "server", options);
    auth->RunLogin();

    const auto dialogs = kodi->DialogsShown();
    ASSERT_EQ(dialogs.size(), 2u);
    // Index 1 is the code line of the progress dialog.
    EXPECT_TRUE(std::regex_match(dialogs[1].lines.at(1), std::regex(c.pattern)))
        << dialogs[1].lines.at(1);
  }
}

TEST_F(JellyfinAuthTest, NoServerAddressStopsEveryAction)
{
  StartKodi({"2", "alice", "wonderland"}, "");
  // With no address, both actions must stop before any dialog or request, each with its own
  // notification, so 30714 appears twice.
  auth->RunLogin();
  auth->TestConnection();
  EXPECT_TRUE(kodi->DialogsShown().empty());
  EXPECT_EQ(NotificationIds(), (std::vector<int>{30714, 30714}));
  EXPECT_EQ(server.Journal().size(), 0u);
}

TEST_F(JellyfinAuthTest, LoginWhenAlreadyLoggedInStillReports)
{
  StartKodi({"alice", "wonderland"});
  // Called after StartKodi, which leaves the server alone, so the login goes straight to the
  // keyboards without the select dialog.
  server.SetQuickConnectEnabled(false);
  // The stored flag already reads true, yet the login must still run and notify.
  kodi->SetStoredSetting("isLoggedIn", "true");
  auth->RunLogin();
  EXPECT_EQ(NotificationIds(), std::vector<int>{30711});
  EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "true");
}

TEST_F(JellyfinAuthTest, Logout)
{
  const struct
  {
    const char* name;
    bool token;
  } cases[] = {{"with a token", true}, {"without a token", false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    StartKodi({});
    // The token is bound to the settings' device id, the same one the client sends.
    const std::string token = server.IssueToken(userId, settings->GetDeviceId());
    kodi->SetStoredSetting("jellyfinAccessToken", c.token ? token : "");
    kodi->SetStoredSetting("jellyfinUserId", userId);
    kodi->SetStoredSetting("jellyfinServerName", "Old Server");
    kodi->SetStoredSetting("jellyfinDisplayUsername", "alice");
    kodi->SetStoredSetting("isLoggedIn", "true");
    // The stored values changed after InstanceSettings was built, so it must re-read them before
    // the logout can see the token.
    settings->ReadSettings();
    server.ClearJournal();

    auth->RunLogout();

    // The logout request is sent only when a token is stored; the local keys are cleared either
    // way.
    EXPECT_EQ(server.CountRequests("POST", "/Sessions/Logout"), c.token ? 1u : 0u);
    EXPECT_EQ(server.Journal().size(), c.token ? 1u : 0u);
    // A token that was never stored stays valid because nothing revoked it.
    EXPECT_EQ(server.IsTokenValid(token), !c.token) << "revoked on the server";
    for (const char* key :
         {"jellyfinAccessToken", "jellyfinUserId", "jellyfinServerName", "jellyfinDisplayUsername"})
      EXPECT_EQ(kodi->SettingValue(key), "") << key;
    EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "false");
    EXPECT_EQ(NotificationIds(), std::vector<int>{30712});
    EXPECT_TRUE(kodi->LogContains("RunLogout - User logged out"));
  }
}

TEST_F(JellyfinAuthTest, TestConnection)
{
  const struct
  {
    const char* name;
    bool credentials;
    int notification;
    // Number of requests the check should make.
    size_t requests;
    const char* log;
  } cases[] = {
      {"stored token valid", true, 30837, 1, "TestConnectionInternal - Test connection successful"},
      {"nothing stored", false, 30836, 0, "TestConnectionInternal - Test connection failed"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    StartKodi({});
    if (c.credentials)
    {
      kodi->SetStoredSetting("jellyfinAccessToken",
                             server.IssueToken(userId, settings->GetDeviceId()));
      kodi->SetStoredSetting("jellyfinUserId", userId);
    }
    // The test re-reads the settings itself: the user may just have typed them.
    auth->TestConnection();
    EXPECT_EQ(NotificationIds(), std::vector<int>{c.notification});
    EXPECT_EQ(server.Journal().size(), c.requests);
    EXPECT_TRUE(kodi->LogContains(c.log));
  }
}

TEST_F(JellyfinAuthTest, ServerNameBeforeAnyConnectionUsesAShortLivedClient)
{
  StartKodi({});
  kodi->SetStoredSetting("jellyfinAccessToken", server.IssueToken(userId, settings->GetDeviceId()));
  kodi->SetStoredSetting("jellyfinUserId", userId);
  settings->ReadSettings();

  // No client has been set yet, so the fetch must build one of its own.
  auth->FetchAndStoreServerName();
  EXPECT_EQ(kodi->SettingValue("jellyfinServerName"), "Zelto Test Server");
  EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), "alice");

  // Known display name: no user request.
  server.ClearJournal();
  // The display name is now stored, so this fetch should only ask for the public information.
  auth->SetClient(std::make_shared<JellyfinClient>(settings));
  auth->FetchAndStoreServerName();
  EXPECT_EQ(server.CountRequests("", "/Users/"), 0u);
  EXPECT_EQ(server.CountRequests("GET", "/System/Info/Public"), 1u);
}

// The names are fetched for the token the connection's check validated. The user logs out before
// the fetch begins or while one of its answers is held; the revocation is dropped, so the token
// still works and the held answer comes back with data. No account key may be left behind.
TEST_F(JellyfinAuthTest, NamesAreStoredOnlyForTheCheckedAccount)
{
  enum class Logout
  {
    Never,
    BeforeTheCheck, // the client is made afterwards, from settings without a token
    BeforeTheFetch,
    WhileHeld,
  };
  const std::string userPath = "/Users/" + userId;
  const struct
  {
    const char* name;
    Logout logout;
    std::string heldPath;
  } cases[] = {
      {"no log-out: both names stored", Logout::Never, ""},
      {"log-out before the check: no token, no names", Logout::BeforeTheCheck, ""},
      {"log-out between the check and the fetch", Logout::BeforeTheFetch, ""},
      {"log-out while the public information is held", Logout::WhileHeld, "/System/Info/Public"},
      {"log-out while the user request is held", Logout::WhileHeld, userPath},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    // The logout's revocation fails with 500, so only local state changes and the token stays
    // valid on the server.
    server.SetFault("/Sessions/Logout", Fault::WithStatus(500));
    StartKodi({});
    kodi->SetStoredSetting("jellyfinAccessToken",
                           server.IssueToken(userId, settings->GetDeviceId()));
    kodi->SetStoredSetting("jellyfinUserId", userId);
    kodi->SetStoredSetting("isLoggedIn", "true");
    settings->ReadSettings();

    if (c.logout == Logout::BeforeTheCheck)
      auth->RunLogout();
    const auto checked = std::make_shared<JellyfinClient>(settings);
    // Authentication succeeds only while settings still hold the token.
    ASSERT_EQ(checked->Authenticate(), c.logout != Logout::BeforeTheCheck);
    auth->SetClient(checked);
    if (c.logout == Logout::BeforeTheFetch)
      auth->RunLogout();
    server.ClearJournal();

    if (c.logout == Logout::WhileHeld)
    {
      Fault hold;
      hold.kind = Fault::Hold;
      // Only the next matching request is held.
      hold.remaining = 1;
      server.SetFault(c.heldPath, hold);
      // The fetch runs on its own thread because it blocks on the held request while the main
      // thread logs out.
      std::thread connection([&] { auth->FetchAndStoreServerName(checked); });
      bool held = false;
      // Waits up to 6000 × 5 ms for the fetch to reach the held path.
      for (int wait = 0; wait < 6000 && !held; ++wait)
      {
        held = server.HeldCount() == 1;
        if (!held)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (held)
        auth->RunLogout();
      // Released before join, otherwise join would wait on a request that never answers.
      server.ReleaseHeld();
      connection.join();
      // Asserted only after join: returning earlier would destroy a joinable thread and terminate
      // the process.
      ASSERT_TRUE(held) << "the fetch never reached " << c.heldPath;
      const auto journal = server.Journal();
      // Searches from the end for the last request to the held path, which is the one that was
      // released.
      const auto answered =
          std::find_if(journal.rbegin(), journal.rend(),
                       [&](const auto& entry) { return entry.path == c.heldPath; });
      ASSERT_NE(answered, journal.rend());
      EXPECT_EQ(answered->status, 200) << "the held answer came back with data";
    }
    else
    {
      auth->FetchAndStoreServerName(checked);
    }

    if (c.logout == Logout::Never)
    {
      EXPECT_EQ(kodi->SettingValue("jellyfinServerName"), "Zelto Test Server");
      EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), "alice");
      continue;
    }
    if (c.logout != Logout::WhileHeld)
    {
      // Outside the held cases, logging out first must stop the fetch before any request goes out.
      EXPECT_EQ(server.Journal().size(), 0u) << "nothing is fetched for an account that is gone";
    }
    for (const char* key :
         {"jellyfinAccessToken", "jellyfinUserId", "jellyfinServerName", "jellyfinDisplayUsername"})
      EXPECT_EQ(kodi->SettingValue(key), "") << key;
    EXPECT_EQ(kodi->SettingValue("isLoggedIn"), "false");
  }
}

// Password login, connection test, Quick Connect login with a failing poll and logout, all at
// debug level: no secret may reach the log, a notification or a dialog.
TEST_F(JellyfinAuthTest, SecretsNeverReachTheLogOrTheScreen)
{
  const std::string password = "wonderland";
  // Answers for both logins in turn: the password path first, then Quick Connect for the second
  // RunLogin.
  StartKodi({"2", "alice", password, "1", "<continue>"});
  server.SetQuickConnectAutoApprove(userId, 150);

  auth->RunLogin();
  const std::string passwordToken = kodi->SettingValue("jellyfinAccessToken");
  ASSERT_TRUE(server.IsTokenValid(passwordToken));
  auth->TestConnection();

  // Fails one poll with 500; the second login still ends with a valid token, so a later poll
  // succeeds.
  server.SetFault("/QuickConnect/Connect", Fault::WithStatus(500, "", 1));
  auth->RunLogin();
  const std::string quickConnectToken = kodi->SettingValue("jellyfinAccessToken");
  ASSERT_TRUE(server.IsTokenValid(quickConnectToken));
  EXPECT_TRUE(kodi->LogContains("HTTP status 500 for: ")) << "the failing poll was logged";

  // A fresh client on the current settings, so the logout uses the Quick Connect token.
  auth->SetClient(std::make_shared<JellyfinClient>(settings));
  auth->RunLogout();

  std::string quickConnectSecret;
  for (const auto& entry : server.Journal())
  {
    // The Quick Connect secret is taken from the poll's query string as the server received it.
    if (entry.path == "/QuickConnect/Connect" && entry.query.rfind("secret=", 0) == 0)
      quickConnectSecret = entry.query.substr(7);
  }
  // Proves a real secret was captured; an empty one would make the search below meaningless.
  ASSERT_EQ(quickConnectSecret.size(), 64u);

  std::vector<std::string> seen;
  for (const auto& record : kodi->AddonLogRecords())
  {
    seen.push_back(record.message);
    seen.push_back(record.line);
  }
  for (const auto& notification : kodi->Notifications())
    seen.push_back(notification.header + " " + notification.message);
  for (const auto& dialog : kodi->DialogsShown())
  {
    seen.push_back(dialog.heading + " " + dialog.text);
    seen.insert(seen.end(), dialog.lines.begin(), dialog.lines.end());
  }
  // The host's log file on disk is checked as well, not only the records passed through the
  // add-on.
  const std::string kodiLog = ReadFile(kodi->ProfilePath("kodi.log"));
  EXPECT_NE(kodiLog.find("Quick Connect"), std::string::npos) << "the log file was read";
  seen.push_back(kodiLog);
  // Ensures the collected texts are not empty, so finding no secret means something.
  ASSERT_GT(seen.size(), 20u);
  // The secret query was logged, but masked.
  EXPECT_TRUE(kodi->LogContains("secret=REDACTED"));

  // Every secret is searched for in every collected text; a hit reports both the secret and the
  // text.
  for (const std::string& secret : {password, passwordToken, quickConnectToken, quickConnectSecret})
  {
    for (const auto& text : seen)
      EXPECT_EQ(text.find(secret), std::string::npos) << "'" << secret << "' in: " << text;
  }
}

} // namespace
