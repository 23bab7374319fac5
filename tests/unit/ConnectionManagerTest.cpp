// The connection monitor's schedule against the simulated server, on the scaled clock, with a
// listener that only counts and the in-process host recording Kodi's connection reports.
#include "connection/ConnectionManager.h"

#include "ConnectionTestSetup.h"
#include "utilities/Clock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using jellyfin_sim::Fault;
using nuvrel::utilities::Clock;
using namespace std::chrono_literals;

class ConnectionManagerTest : public zelto::test::ConnectionTest
{
protected:
  void TearDown() override
  {
    ConnectionTest::TearDown(); // the monitor has stopped: nothing waits any more
    Clock::SetSleepObserver(nullptr);
  }

  // The monitor's waits on the add-on's clock, in nominal milliseconds, summed by the number of
  // checks the server had received when each began.
  void FollowWaits()
  {
    Clock::SetSleepObserver(
        [this](std::chrono::milliseconds duration)
        {
          const size_t pings = Pings();
          std::lock_guard<std::mutex> lock(waitsMutex);
          waitedAfterPing[pings] += duration.count();
        });
  }
  long long WaitedAfterPing(size_t ping)
  {
    std::lock_guard<std::mutex> lock(waitsMutex);
    const auto found = waitedAfterPing.find(ping);
    return found == waitedAfterPing.end() ? 0 : found->second;
  }

  std::mutex waitsMutex;
  std::map<size_t, long long> waitedAfterPing;
};

TEST_F(ConnectionManagerTest, DeadServerIsRetriedFastThenSlowAndComesBackOnce)
{
  server.SetFault("/System/Ping", Fault::WithStatus(503));
  // With a 5 s interval: five retries after 3 s (6 slices of 500 ms), then one every 5.5 s
  // (11 slices). The waits are taken as the monitor asks for them, on the add-on's clock, so a
  // busy machine that stretches each slice does not change them.
  FollowWaits();
  const auto started = Clock::SteadyNow();
  StartManager(20, "server", 5);
  ASSERT_TRUE(WaitForPings(9));
  EXPECT_EQ(WaitedAfterPing(0), 0) << "the first check is made at once";
  for (size_t ping = 1; ping <= 8; ++ping)
    EXPECT_EQ(WaitedAfterPing(ping), ping <= 5 ? 3000 : 5500) << "wait after check " << ping;
  // A wait never ends early, however late it may end: the waits were really waited.
  EXPECT_GE(Clock::SteadyNow() - started, 5 * 3000ms + 3 * 5500ms);

  size_t failureLines = 0;
  const std::string failure =
      "Process - unable to connect to: " + server.BaseUrl() + "/System/Ping";
  for (const auto& message : kodi->AddonLogMessages())
    failureLines += message.find(failure) != std::string::npos ? 1 : 0;
  EXPECT_EQ(failureLines, 1u) << "only the first failure of a series is logged";
  EXPECT_EQ(listener->lost, 1);
  EXPECT_EQ(listener->established, 0);
  EXPECT_EQ(ReportedStates(), (std::vector<int>{7, 1}));
  EXPECT_EQ(kodi->Pvr().ConnectionHistory()[0].connectionString, server.BaseUrl());

  server.ClearFaults();
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));
  const size_t pings = Pings();
  ASSERT_TRUE(WaitForPings(pings + 2));
  EXPECT_EQ(listener->established, 1);
  EXPECT_EQ(listener->lost, 1);
  EXPECT_EQ(ReportedStates(), (std::vector<int>{7, 1, 5}));
  EXPECT_TRUE(kodi->LogContains("connection state change (1 -> 5)"));
}

TEST_F(ConnectionManagerTest, FailedSetUpIsRetriedAfterEachGoodCheck)
{
  // The first two set-ups fail, whenever the monitor's first check comes.
  StartManager(200, "server", 60, 1,
               [this] { listener->establishSucceeds = listener->established >= 3; });
  ASSERT_TRUE(WaitUntil([&] { return listener->established >= 3; }));
  const int calls = listener->established;

  ASSERT_TRUE(WaitForPings(Pings() + 2));
  EXPECT_EQ(listener->established, calls) << "no more calls once the set-up succeeded";
  EXPECT_EQ(ReportedStates(), (std::vector<int>{7, 5})) << "one connected report";
  EXPECT_EQ(listener->lost, 0);
}

TEST_F(ConnectionManagerTest, NothingIsReportedWhileAsleep)
{
  StartManager(200);
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));

  manager->OnSleep();
  server.SetFault("/System/Ping", Fault::WithStatus(503));
  ASSERT_TRUE(kodi->WaitForLog("Process - suspended, waiting for wakeup...", 10s));
  Clock::SleepFor(150s);
  EXPECT_EQ(listener->lost, 0);
  EXPECT_EQ(ReportedStates(), (std::vector<int>{7, 5}));
  EXPECT_TRUE(kodi->LogContains("OnSleep going to sleep"));

  manager->OnWake();
  EXPECT_TRUE(kodi->LogContains("OnWake Waking up"));
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, 10s));
  EXPECT_EQ(listener->lost, 1);
  EXPECT_EQ(ReportedStates(), (std::vector<int>{7, 5, 1}));
}

TEST_F(ConnectionManagerTest, EmptyAddressIsNeverChecked)
{
  StartManager(1000, "");
  Clock::SleepFor(200s);
  EXPECT_EQ(ReportedStates(), std::vector<int>{7});
  EXPECT_EQ(listener->established, 0);
  EXPECT_EQ(listener->lost, 0);
  EXPECT_EQ(server.Journal().size(), 0u);
}

TEST_F(ConnectionManagerTest, StopEndsTheIntervalsSleep)
{
  // Real time: the ten-minute interval is slept in 500 ms slices. A stop that waited for the
  // interval would take ten minutes; the bound is far from both that and a slow machine (how
  // prompt the stop is, zelto_stop_bench measures).
  StartManager(1, "server", 600);
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));
  std::this_thread::sleep_for(100ms);

  const auto start = std::chrono::steady_clock::now();
  manager->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 60s);
  EXPECT_EQ(listener->lost, 1) << "stopping reports the connection lost";
  EXPECT_EQ(Pings(), 1u);
}

TEST_F(ConnectionManagerTest, AStopFromTheMonitorThreadIsRefusedAndTheOwnersStopJoins)
{
  std::atomic<int> selfStops{0};
  std::atomic<bool> selfStopResult{true};
  StartManager(20, "server", 60, 1,
               [&]
               {
                 selfStopResult = manager->Stop();
                 ++selfStops;
               });
  ASSERT_TRUE(WaitUntil([&] { return selfStops.load() == 1; }));
  EXPECT_FALSE(selfStopResult.load());
  EXPECT_TRUE(kodi->LogContains("refused: called on the monitor thread"));
  // The refused stop changed nothing: the monitor still checks, and no loss was reported.
  EXPECT_EQ(listener->lost.load(), 0);
  const size_t pings = Pings();
  manager->RequestEstablish();
  EXPECT_TRUE(WaitForPings(pings + 1));

  EXPECT_TRUE(manager->Stop());
  EXPECT_EQ(listener->lost.load(), 1);
}

} // namespace
