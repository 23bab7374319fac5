#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nuvrel
{

class IConnectionListener;
class InstanceSettings;

namespace utilities
{
class StopSignal;
} // namespace utilities

// Watches whether the Jellyfin server answers, on a thread of its own: pings the server every
// "connectioncheckinterval" seconds, keeps Kodi's view of the connection state current and tells
// the listener when the server becomes reachable or unreachable. Pauses while the system sleeps.
class ConnectionManager
{
public:
  // The manager's pauses end on its own stop signal. The listener's set-up in progress ends on
  // the instance's stop, which the instance owns and sets before it stops the manager.
  ConnectionManager(IConnectionListener& listener, std::shared_ptr<InstanceSettings> settings);
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  void Start();
  // Ends the monitor thread and joins it, then reports the connection lost. Refused (false,
  // logged) on the monitor thread itself, which cannot join itself: the listener ends a set-up
  // through the instance's stop instead.
  bool Stop();
  void OnSleep();
  void OnWake();

  // Runs the listener's set-up again at the next successful check, which comes at once: used
  // after a log-in, so that the new account is used without waiting for an outage.
  void RequestEstablish();

  // Reports a new state (a Kodi PVR_CONNECTION_STATE value) with the message Kodi shows for it;
  // true when it changed.
  bool SetState(int newState, const std::string& message = "");

  // A stored server address that is refused is told to the user once for that value, when the
  // settings are read (start, a changed address); the monitor's state then names the cause.
  void AnnounceRefusedAddress();

private:
  void Process();
  void SteppedSleep(int ms);
  // The pause of a suspended monitor: over when the system wakes (or on stop).
  void SuspendedSleep(int ms);
  bool StopThread();

  IConnectionListener& listener;
  std::atomic<bool> running{false};
  std::thread thread;
  // Set by the monitor thread itself: it may look at it, never at `thread`, which its owner
  // assigns while the thread already runs.
  std::atomic<std::thread::id> monitorId{};
  std::mutex stateMutex;
  std::atomic<bool> suspended{false};
  int state = 0;
  int failureCount = 0;
  bool retryEstablish = false;
  std::atomic<bool> establishRequested{false};
  std::mutex refusedMutex;
  std::string announcedRefusedAddress; // guarded by refusedMutex
  std::shared_ptr<InstanceSettings> settings;
  std::unique_ptr<utilities::StopSignal> stop;
};

} // namespace nuvrel
