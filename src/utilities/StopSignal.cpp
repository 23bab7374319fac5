#include "StopSignal.h"

namespace nuvrel
{
namespace utilities
{

void StopSignal::Stop()
{
  {
    // Set under the lock so that a waiter between its check and its wait cannot miss it.
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  wake.notify_all();
}

void StopSignal::Reset()
{
  std::lock_guard<std::mutex> lock(mutex);
  stopped = false;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) const
{
  std::unique_lock<std::mutex> lock(mutex);
  return wake.wait_until(lock, deadline, [this] { return stopped.load(); });
}

} // namespace utilities
} // namespace nuvrel
