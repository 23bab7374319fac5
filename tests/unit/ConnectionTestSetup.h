// What the connection monitor's tests share: a listener that only counts, and a fixture with the
// simulated server, the in-process host recording Kodi's connection reports and a monitor on the
// scaled clock.
#pragma once

#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"
#include "connection/ConnectionManager.h"
#include "connection/IConnectionListener.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zelto::test
{

class CountingListener : public nuvrel::IConnectionListener
{
public:
  explicit CountingListener(const kodi::addon::IInstanceInfo& instance)
      : IConnectionListener(instance)
  {
  }

  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities&) override { return PVR_ERROR_NO_ERROR; }
  PVR_ERROR GetBackendName(std::string& name) override
  {
    name = "counting listener";
    return PVR_ERROR_NO_ERROR;
  }
  PVR_ERROR GetBackendVersion(std::string& version) override
  {
    version = "1";
    return PVR_ERROR_NO_ERROR;
  }

  void ConnectionLost() override { ++lost; }
  bool ConnectionEstablished() override
  {
    ++established;
    if (onEstablished)
      onEstablished();
    return establishSucceeds;
  }

  // Runs on the monitor thread inside ConnectionEstablished (set before the monitor starts).
  std::function<void()> onEstablished;

  std::atomic<int> lost{0};
  std::atomic<int> established{0};
  std::atomic<bool> establishSucceeds{true};
};

class ConnectionTest : public testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  void TearDown() override
  {
    // A check held by the server would keep the monitor from stopping.
    server.ClearFaults();
    server.ReleaseHeld();
    manager.reset();
    listener.reset();
    nuvrel::utilities::Clock::SetScale(1);
  }

  // A monitor on a clock `scale` times faster; "server" stands for the simulated server's address.
  void StartManager(double scale, const std::string& address = "server", int intervalSecs = 60,
                    int timeoutSecs = 1, std::function<void()> onEstablished = nullptr)
  {
    nuvrel::utilities::Clock::SetScale(scale);
    KodiTestEnvironment::Options options;
    options.storedSettings = {
        {"jellyfinServerAddress", address == "server" ? server.BaseUrl() : address},
        {"connectioncheckinterval", std::to_string(intervalSecs)},
        {"connectionchecktimeout", std::to_string(timeoutSecs)}};
    kodi = std::make_unique<KodiTestEnvironment>(options);
    settings = std::make_shared<nuvrel::InstanceSettings>();
    listener = kodi->MakePvrInstance<CountingListener>();
    listener->onEstablished = std::move(onEstablished);
    manager = std::make_unique<nuvrel::ConnectionManager>(*listener, settings);
    manager->Start();
  }

  std::vector<int> ReportedStates() const
  {
    std::vector<int> states;
    for (const auto& report : kodi->Pvr().ConnectionHistory())
      states.push_back(report.state);
    return states;
  }

  size_t Pings() const { return server.CountRequests("GET", "/System/Ping"); }
  bool WaitForPings(size_t count) const
  {
    return server.WaitForRequests("GET", "/System/Ping", count, 10000);
  }
  template <class Predicate> static bool WaitUntil(Predicate predicate)
  {
    for (int i = 0; i < 2000 && !predicate(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return predicate();
  }

  jellyfin_sim::FakeJellyfin server;
  AddonLogSink logSink;
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
  std::shared_ptr<CountingListener> listener;
  std::unique_ptr<nuvrel::ConnectionManager> manager;
};

} // namespace zelto::test
