// The connection monitor around a system sleep: checks resume as soon as the system wakes, and
// a set-up asked for while it sleeps is run after the wake, not dropped.
#include "ConnectionTestSetup.h"
#include "connection/ConnectionManager.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace
{

using jellyfin_sim::Fault;
using namespace std::chrono_literals;

class ConnectionWakeTest : public zelto::test::ConnectionTest
{
protected:
  // A monitor on the scaled clock, connected once.
  void StartConnected(int intervalSecs, double scale)
  {
    StartManager(scale, "server", intervalSecs, 5);
    ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));
    ASSERT_EQ(listener->established, 1);
  }
};

TEST_F(ConnectionWakeTest, ChecksResumeAtTheWakeNotAtTheEndOfTheInterval)
{
  // Ten minutes between checks: 6 s of real time at this scale, three times the wait below.
  StartConnected(600, 100);
  manager->OnSleep();
  ASSERT_TRUE(kodi->WaitForLog("Process - suspended, waiting for wakeup...", 40s));
  const size_t before = Pings();

  manager->OnWake();
  EXPECT_TRUE(server.WaitForRequests("GET", "/System/Ping", before + 1, 2000))
      << "no check after the wake";
}

TEST_F(ConnectionWakeTest, ASetUpRequestedAsTheSystemFallsAsleepRunsAfterTheWake)
{
  StartConnected(5, 20);

  // A check is under way (held by the server) when a log-in asks for a set-up and the system
  // goes to sleep; the check then succeeds while the system sleeps.
  Fault hold;
  hold.kind = Fault::Hold;
  hold.remaining = 1;
  server.SetFault("/System/Ping", hold);
  ASSERT_TRUE(WaitUntil([&] { return server.HeldCount() == 1; }));
  manager->RequestEstablish();
  manager->OnSleep();
  server.ReleaseHeld();
  ASSERT_TRUE(kodi->WaitForLog("Process - suspended, waiting for wakeup...", 10s));
  EXPECT_EQ(listener->established, 1) << "nothing is set up while asleep";

  manager->OnWake();
  EXPECT_TRUE(WaitUntil([&] { return listener->established == 2; }))
      << "the request made before the sleep was lost";
}

} // namespace
