// The connection monitor around a system sleep: checks resume as soon as the system wakes, and
// a set-up asked for while it sleeps is run after the wake, not dropped.
#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"
#include "connection/ConnectionManager.h"
#include "connection/IConnectionListener.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <memory>
#include <string>
#include <thread>

namespace
{

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using nuvrel::ConnectionManager;
using nuvrel::InstanceSettings;
using nuvrel::utilities::Clock;
using zelto::test::KodiTestEnvironment;
using namespace std::chrono_literals;

class EstablishCounter : public nuvrel::IConnectionListener
{
public:
  explicit EstablishCounter(const kodi::addon::IInstanceInfo& instance)
      : IConnectionListener(instance)
  {
  }

  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities&) override { return PVR_ERROR_NO_ERROR; }
  PVR_ERROR GetBackendName(std::string& name) override
  {
    name = "establish counter";
    return PVR_ERROR_NO_ERROR;
  }
  PVR_ERROR GetBackendVersion(std::string& version) override
  {
    version = "1";
    return PVR_ERROR_NO_ERROR;
  }

  void ConnectionLost() override {}
  bool ConnectionEstablished() override
  {
    ++established;
    return true;
  }

  std::atomic<int> established{0};
};

template <class Predicate> bool WaitUntil(Predicate predicate)
{
  for (int i = 0; i < 2000 && !predicate(); ++i)
    std::this_thread::sleep_for(5ms);
  return predicate();
}

class ConnectionWakeTest : public testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  void TearDown() override
  {
    server.ClearFaults();
    server.ReleaseHeld();
    manager.reset();
    listener.reset();
    Clock::SetScale(1);
  }

  // A monitor on the scaled clock, connected once.
  void StartConnected(int intervalSecs, double scale)
  {
    Clock::SetScale(scale);
    KodiTestEnvironment::Options options;
    options.storedSettings = {{"jellyfinServerAddress", server.BaseUrl()},
                              {"connectioncheckinterval", std::to_string(intervalSecs)},
                              {"connectionchecktimeout", "5"}};
    kodi = std::make_unique<KodiTestEnvironment>(options);
    settings = std::make_shared<InstanceSettings>();
    listener = kodi->MakePvrInstance<EstablishCounter>();
    manager = std::make_unique<ConnectionManager>(*listener, settings);
    manager->Start();
    ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, 10s));
    ASSERT_EQ(listener->established, 1);
  }

  size_t Pings() const { return server.CountRequests("GET", "/System/Ping"); }

  FakeJellyfin server;
  zelto::test::AddonLogSink logSink;
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::shared_ptr<InstanceSettings> settings;
  std::shared_ptr<EstablishCounter> listener;
  std::unique_ptr<ConnectionManager> manager;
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
