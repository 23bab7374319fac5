#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nuvrel
{
namespace utilities
{

// The stop request of one instance, shared by everything that waits on the instance's behalf:
// once set, every wait made through it (Clock::SleepFor with this signal) returns at once, and
// a request that fails afterwards is taken as stopped rather than as a server failure.
class StopSignal
{
public:
  void Stop();
  // Makes the signal usable again after a stop (a monitor that is started anew).
  void Reset();
  bool IsStopped() const { return stopped.load(); }

  // Waits until the real-time deadline or the stop; true when stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
  std::atomic<bool> stopped{false};
  mutable std::mutex mutex;
  mutable std::condition_variable wake;
};

} // namespace utilities
} // namespace nuvrel
