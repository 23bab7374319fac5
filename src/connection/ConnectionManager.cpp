#include "ConnectionManager.h"

#include "connection/IConnectionListener.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StopSignal.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

constexpr int StateUnreachable = PVR_CONNECTION_STATE_SERVER_UNREACHABLE;
constexpr int StateConnected = PVR_CONNECTION_STATE_CONNECTED;
constexpr int StateConnecting = PVR_CONNECTION_STATE_CONNECTING;

// Sleeping in slices keeps a stop request waiting at most one slice.
constexpr int SliceMs = 500;
// The first failures of a series are retried at half the interval.
constexpr int FastRetries = 5;
constexpr int TextAddressRefused = 30864;

} // namespace

ConnectionManager::ConnectionManager(IConnectionListener& listenerIn,
                                     std::shared_ptr<InstanceSettings> settingsIn)
    : listener(listenerIn), settings(std::move(settingsIn)),
      stop(std::make_unique<utilities::StopSignal>())
{
}

ConnectionManager::~ConnectionManager()
{
  Stop();
  settings.reset();
}

void ConnectionManager::Start()
{
  // A second Start restarts the thread rather than leaking the first one.
  if (!StopThread())
    return;
  stop->Reset();
  SetState(StateConnecting);
  running = true;
  thread = std::thread(&ConnectionManager::Process, this);
}

bool ConnectionManager::Stop()
{
  if (!StopThread())
    return false;
  std::lock_guard<std::mutex> lock(stateMutex);
  listener.ConnectionLost();
  return true;
}

bool ConnectionManager::StopThread()
{
  // A thread cannot join itself, and a detached one would run on in an object that is going
  // away.
  if (monitorId.load() == std::this_thread::get_id())
  {
    Logger::Log(LogLevel::Error, "%s - refused: called on the monitor thread", __func__);
    return false;
  }
  running = false;
  // Wakes the pause between checks.
  stop->Stop();
  if (thread.joinable())
    thread.join();
  monitorId = std::thread::id();
  return true;
}

void ConnectionManager::OnSleep()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  Logger::Log(LogLevel::Debug, "%s going to sleep", "OnSleep");
  suspended = true;
}

void ConnectionManager::OnWake()
{
  std::lock_guard<std::mutex> lock(stateMutex);
  Logger::Log(LogLevel::Debug, "%s Waking up", "OnWake");
  suspended = false;
}

bool ConnectionManager::SetState(int newState, const std::string& message)
{
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Nothing is reported while the system sleeps.
    if (newState == state || suspended)
      return false;
    const int oldState = state;
    state = newState;
    Logger::Log(LogLevel::Debug, "connection state change (%d -> %d)", oldState, newState);
  }

  // The listener runs without the lock: setting up a connection takes requests.
  if (newState == StateUnreachable)
    listener.ConnectionLost();
  if (newState == StateConnected)
    retryEstablish = !listener.ConnectionEstablished();

  static_cast<kodi::addon::CInstancePVRClient&>(listener).ConnectionStateChange(
      WebUtils::RedactApiUrl(settings->GetJellyfinBaseUrl()),
      static_cast<PVR_CONNECTION_STATE>(newState), message);
  return true;
}

void ConnectionManager::AnnounceRefusedAddress()
{
  const std::string address = settings->GetJellyfinServerAddress();
  const bool refused = !InstanceSettings::AddressProblem(address).empty();
  {
    std::lock_guard<std::mutex> lock(refusedMutex);
    if (!refused)
    {
      // Stored again later, the same refused value is news again.
      announcedRefusedAddress.clear();
      return;
    }
    if (address == announcedRefusedAddress)
      return;
    announcedRefusedAddress = address;
  }
  // Not gated by "showNotifications": without it the add-on would only seem to connect forever.
  utilities::Toast::Reply::Warning(TextAddressRefused);
}

void ConnectionManager::SteppedSleep(int ms)
{
  for (int offset = 0; offset <= ms; offset += SliceMs)
  {
    // A requested set-up (new credentials) is not made to wait for the end of the interval.
    if (running && !establishRequested &&
        !utilities::Clock::SleepFor(std::chrono::milliseconds(SliceMs), *stop))
      return;
  }
}

void ConnectionManager::SuspendedSleep(int ms)
{
  // Ends at the first slice after the wake, so that checks resume at once; a set-up requested
  // meanwhile waits for the wake like everything else.
  for (int offset = 0; offset <= ms && running && suspended; offset += SliceMs)
  {
    if (!utilities::Clock::SleepFor(std::chrono::milliseconds(SliceMs), *stop))
      return;
  }
}

void ConnectionManager::RequestEstablish()
{
  establishRequested = true;
}

void ConnectionManager::Process()
{
  monitorId = std::this_thread::get_id();
  // The interval is fixed for the life of the thread.
  const int intervalSecs = std::max(5, settings->GetConnectionCheckIntervalSecs());
  const int fullWaitMs = intervalSecs * 1000;
  const int shortWaitMs = intervalSecs * 500;

  while (running)
  {
    while (suspended && running)
    {
      Logger::Log(LogLevel::Debug, "%s - suspended, waiting for wakeup...", "Process");
      SuspendedSleep(fullWaitMs);
    }
    if (!running)
      break;

    const std::string url = settings->GetJellyfinBaseUrl() + "/System/Ping";
    const int timeoutSecs = std::max(1, settings->GetConnectionCheckTimeoutSecs());

    // No address, or one that was refused: nothing to ask.
    if (settings->GetJellyfinBaseUrl().empty())
    {
      const std::string problem =
          InstanceSettings::AddressProblem(settings->GetJellyfinServerAddress());
      if (!problem.empty())
        SetState(StateUnreachable, "Server address refused: " + problem);
      SteppedSleep(fullWaitMs);
      continue;
    }

    if (WebUtils::Check(url, timeoutSecs, false))
    {
      const bool requested = establishRequested.exchange(false);
      if (SetState(StateConnected))
      {
        // The set-up just ran and served the request.
        failureCount = 0;
      }
      else if ((retryEstablish || requested) && !suspended)
      {
        retryEstablish = !listener.ConnectionEstablished();
        failureCount = 0;
      }
      else
      {
        // Asleep since the check began: nothing was set up, so a request stays for the wake.
        if (requested)
          establishRequested = true;
        failureCount = 0;
      }
      SteppedSleep(fullWaitMs);
    }
    else if (stop->IsStopped())
    {
      // The check was cut by the stop: no outage to report.
      break;
    }
    else
    {
      // Only the first failure of a series reaches the log.
      if (failureCount == 0)
        Logger::Log(LogLevel::Error, "%s - unable to connect to: %s", "Process",
                    WebUtils::RedactApiUrl(url).c_str());
      SetState(StateUnreachable);
      ++failureCount;
      SteppedSleep(failureCount > FastRetries ? fullWaitMs : shortWaitMs);
    }
  }
}

} // namespace nuvrel
