// Destroying the instance while its requests are in flight. The host, like Kodi, lets every
// transfer run on, so the instance's own read loops must end on its stop: the destroy returns
// while the server is still dripping its answer, and the requests the stop ended are neither
// retried, nor logged as warnings or errors, nor reported to the user. (How long the destroy
// takes is measured by bench/StopBench.cpp; a test here only asserts what a slow machine
// cannot change.)
#include <AddonHarness.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

constexpr auto kStopWait = std::chrono::seconds(60);
// Dripped answers that last far longer than any machine takes to destroy an instance: 4,000
// bytes at one byte every 100 ms (6 minutes), a playlist of 2,000 bytes at one every 500 ms.
constexpr int kAnswerDripMs = 100;
constexpr int kPlaylistDripMs = 500;

std::string LongAnswer()
{
  return std::string(4000, ' ') + "{}";
}

std::string LongPlaylist()
{
  std::string playlist = "#EXTM3U\n";
  while (playlist.size() < 2000)
    playlist += "#EXTINF:-1 group-title=\"News\",Channel 1\nhttp://127.0.0.1:9/1.ts\n";
  return playlist;
}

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
    EXPECT_TRUE(addon.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kStopWait));
    EXPECT_TRUE(addon.Pvr().WaitForUpdates(zelto::host::UpdateKind::Channels, 1, kStopWait));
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
    return WaitUntil([&] { return server.HeldCount() > 0; });
  }

  // Two bytes of the drip have gone out: the add-on's read loop is running.
  bool WaitUntilDripping() const
  {
    return WaitUntil([&] { return server.DrippedBytes() >= 2; });
  }

  template <class Predicate> static bool WaitUntil(Predicate predicate)
  {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!predicate())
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
      EXPECT_LT(record.level, zelto::host::LogLevel::Warning) << "logged: " << record.message;
  }

  FakeJellyfin server;
  std::string userId;
  std::string token;
};

TEST_F(PromptStopTest, DestroyWhileEachRequestOfTheSetUpDripsEndsItQuietly)
{
  const std::vector<std::string> paths = SetUpPaths();
  // Ping, token check, server name and the line-up at least.
  ASSERT_GE(paths.size(), 4u);

  for (const auto& path : paths)
  {
    // The connection check reads no answer: it is over once the status line has come.
    if (path == "/System/Ping")
      continue;
    SCOPED_TRACE("dripping: " + path);
    server.SetFault(path, Fault::Dripping(kAnswerDripMs, LongAnswer(), 1));
    const size_t dripsDone = server.DripsCompleted();
    const size_t dripped = server.DrippedBytes();

    AddonHarness addon(LoggedIn());
    std::string error;
    ASSERT_TRUE(addon.Start(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return server.DrippedBytes() >= dripped + 2; }));

    const auto took = TimeDestroy(addon);
    std::cout << "destroy while " << path << " dripped: " << took.count() << " ms\n";
    // The destroy did not wait for the answer to end.
    EXPECT_EQ(server.DripsCompleted(), dripsDone);
    ExpectQuiet(addon);

    server.ClearFaults();
    // The request the stop ended was not tried again.
    EXPECT_EQ(server.CountRequests("", path), 1u);
    addon.Stop();
    server.ClearJournal();
  }
}

// The guide is fetched ahead in the background right after the line-up load; a destroy while
// its request drips ends it, and no channel is then asked for on its own.
TEST_F(PromptStopTest, DestroyWhileTheGuidePrefetchDripsEndsItQuietly)
{
  server.SetFault("/LiveTv/Programs", Fault::Dripping(kAnswerDripMs, LongAnswer()));
  AddonHarness addon(LoggedIn());
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(WaitUntilDripping());

  const auto took = TimeDestroy(addon);
  std::cout << "destroy while the guide prefetch dripped: " << took.count() << " ms\n";
  EXPECT_EQ(server.DripsCompleted(), 0u);
  ExpectQuiet(addon);
  // Three channels: one request of the prefetch, not retried, and no channel's own.
  EXPECT_EQ(server.CountRequests("", "/LiveTv/Programs"), 1u);
}

TEST_F(PromptStopTest, DestroyWhileThePlaylistDripsEndsTheReadQuietly)
{
  const std::string playlistPath = server.ServePlaylist("slow.m3u", LongPlaylist());
  server.SetFault(playlistPath, Fault::Dripping(kPlaylistDripMs));
  AddonHarness::Options options = LoggedIn();
  options.settings["referencePlaylistEnabled"] = "true";
  options.settings["referencePlaylistPathType"] = "1";
  options.settings["referencePlaylistUrl"] = server.BaseUrl() + playlistPath;
  AddonHarness addon(options);
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(WaitUntilDripping());

  const auto took = TimeDestroy(addon);
  std::cout << "destroy while the playlist dripped: " << took.count() << " ms\n";
  EXPECT_EQ(server.DripsCompleted(), 0u);
  ExpectQuiet(addon);
  EXPECT_EQ(server.CountRequests("", playlistPath), 1u);
}

TEST_F(PromptStopTest, DestroyWhileAQuickConnectPollDripsEndsTheLogInQuietly)
{
  AddonHarness addon(LoggedIn());
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(addon.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kStopWait));
  server.SetFault("/QuickConnect/Connect", Fault::Dripping(kAnswerDripMs, LongAnswer(), 1));

  // The log-in runs on Kodi's setting thread, its progress dialog open, while the instance goes.
  addon.Host().GetDialogs().SetAnswers({"1", "<continue>"});
  std::thread login(
      [&]
      {
        std::string pressError;
        addon.Host().PressButton("loginButton", pressError);
      });
  ASSERT_TRUE(WaitUntilDripping());
  const auto took = TimeDestroy(addon);
  login.join();
  std::cout << "destroy while a Quick Connect poll dripped: " << took.count() << " ms\n";
  EXPECT_EQ(server.DripsCompleted(), 0u);
  ExpectQuiet(addon);
  EXPECT_EQ(server.CountRequests("", "/QuickConnect/Connect"), 1u);
}

TEST_F(PromptStopTest, ATimerDeleteCutByTheStopShowsNoFailureNotice)
{
  jellyfin_sim::Timer timer;
  timer.channelId = server.Channels().front().id;
  timer.name = "Film";
  timer.start = std::time(nullptr) + 3600;
  timer.end = timer.start + 3600;
  const std::string timerId = server.AddTimer(timer);

  AddonHarness addon(LoggedIn());
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(zelto::host::UpdateKind::Timers, 1, kStopWait));
  ASSERT_TRUE(WaitUntil([&] { return addon.Pvr().Timers().size() == 1; }));
  const zelto::host::Timer shown = addon.Pvr().Timers().front();

  // The delete reaches the server, which holds it: Kodi's wait runs out and the worker goes on.
  Fault hold;
  hold.kind = Fault::Hold;
  hold.remaining = 1;
  server.SetFault("/LiveTv/Timers/" + timerId, hold);
  EXPECT_EQ(addon.Pvr().DeleteTimer(shown, false), PVR_ERROR_NO_ERROR);
  ASSERT_TRUE(WaitUntilHeld());

  // The instance stops while the delete is in flight; then the server goes away and the
  // delete fails.
  std::thread destroy([&] { addon.Host().DestroyInstance(); });
  ASSERT_TRUE(addon.Host().Log().WaitForAddonMessage("Connection lost", kStopWait));
  server.Stop();
  destroy.join();
  ExpectQuiet(addon);
}

TEST_F(PromptStopTest, DestroyDuringTheTokenCheckPauseIsPromptAndQuiet)
{
  // The add-on's clock runs ten times slower than real time here, so the check's two-second
  // pause between attempts lasts 20 s: a destroy that waited for it cannot pass below, however
  // slow the machine, and one that did not has 10 s to spare.
  ::setenv("ZELTO_TIME_SCALE", "0.1", 1);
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
  // pauses before its next attempt.
  ASSERT_TRUE(addon.Host().Log().WaitForAddonMessage("DoRequest", kStopWait));

  const auto took = TimeDestroy(addon);
  std::cout << "destroy during the token check's pause: " << took.count() << " ms\n";
  EXPECT_LT(took, std::chrono::seconds(10));
  for (const auto& notification : addon.Host().GetNotifications().All())
    EXPECT_TRUE(notification.fromHost) << "notification: " << notification.message;
}

TEST_F(PromptStopTest, DestroyOfAConnectedInstanceIsQuiet)
{
  AddonHarness addon(LoggedIn());
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  ASSERT_TRUE(addon.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kStopWait));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(zelto::host::UpdateKind::Channels, 1, kStopWait));

  const auto took = TimeDestroy(addon);
  std::cout << "destroy of a connected instance: " << took.count() << " ms\n";
  ExpectQuiet(addon);
}

} // namespace
