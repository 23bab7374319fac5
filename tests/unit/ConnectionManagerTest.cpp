// The connection monitor's schedule against the simulated server, on the scaled clock, with a
// listener that only counts and the in-process host recording Kodi's connection reports.
#include "connection/ConnectionManager.h"

#include "ConnectionTestSetup.h"
#include "utilities/Clock.h"

#include <chrono>
#include <gtest/gtest.h>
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
};

TEST_F(ConnectionManagerTest, DeadServerIsRetriedFastThenSlowAndComesBackOnce)
{
  server.SetFault("/System/Ping", Fault::WithStatus(503));
  // With a 5 s interval: five retries after 3 s (5 slices of 500 ms plus one), then one every
  // 5.5 s. The small interval keeps the slices long in real time, so their jitter stays small.
  StartManager(20, "server", 5);
  std::vector<std::chrono::steady_clock::time_point> seen;
  for (size_t ping = 1; ping <= 8; ++ping)
  {
    ASSERT_TRUE(WaitForPings(ping));
    seen.push_back(Clock::SteadyNow());
  }
  // Every 500 ms slice oversleeps a little on a busy machine, which the scaled clock magnifies:
  // the gaps are checked against their nominal minimum and against each other.
  std::vector<double> gaps;
  for (size_t i = 1; i < seen.size(); ++i)
    gaps.push_back(std::chrono::duration<double>(seen[i] - seen[i - 1]).count());
  const double shortGap = (gaps[0] + gaps[1] + gaps[2] + gaps[3] + gaps[4]) / 5;
  for (size_t i = 0; i < gaps.size(); ++i)
  {
    const bool fast = i < 5;
    EXPECT_GT(gaps[i], fast ? 2.9 : 5.4) << "retry " << i + 1;
    EXPECT_GT(gaps[i] / shortGap, fast ? 0.8 : 1.5) << "retry " << i + 1 << " of " << gaps[i];
    EXPECT_LT(gaps[i] / shortGap, fast ? 1.2 : 2.2) << "retry " << i + 1 << " of " << gaps[i];
  }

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
  StartManager(200);
  listener->establishSucceeds = false;
  ASSERT_TRUE(WaitUntil([&] { return listener->established >= 2; }));
  listener->establishSucceeds = true;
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

TEST_F(ConnectionManagerTest, StopReturnsWithinAboutHalfASecond)
{
  // Real time: the ten-minute interval is slept in 500 ms slices.
  StartManager(1, "server", 600);
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));
  std::this_thread::sleep_for(100ms);

  const auto start = std::chrono::steady_clock::now();
  manager->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(listener->lost, 1) << "stopping reports the connection lost";
  EXPECT_EQ(Pings(), 1u);
}

} // namespace
