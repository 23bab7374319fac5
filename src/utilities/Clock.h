#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

namespace nuvrel
{
namespace utilities
{

class StopSignal;

// The add-on's only way to read the clock and to wait. In a shipped build it is the real clock,
// read without a lock. Test builds (ZELTO_TEST_CLOCK) let tests speed it up: with a scale of N,
// every wait takes 1/N of its nominal time and the clock runs N times faster, so schedules of
// tens of seconds run in milliseconds while their arithmetic stays the same. A scale below 1
// (down to 0.01) slows it down instead. The scale comes from the environment variable
// ZELTO_TIME_SCALE (read once) or from SetScale; in a shipped build both are ignored.
class Clock
{
public:
  static std::chrono::system_clock::time_point Now();
  static std::time_t NowSeconds();
  static long long NowMilliseconds();
  static std::chrono::steady_clock::time_point SteadyNow();

  // Sleeps for the nominal duration (scaled), resuming after interruptions.
  static void SleepFor(std::chrono::milliseconds duration);
  // The same, but over as soon as `stop` is set; false when the sleep ended by the stop.
  // Every wait of the add-on's own threads goes through this one, so that destroying an
  // instance never waits for a pause to run out.
  static bool SleepFor(std::chrono::milliseconds duration, const StopSignal& stop);

  // Waits on `condition` until `predicate` holds or the nominal duration has passed.
  // Returns the predicate's final value, like std::condition_variable::wait_for.
  template <class Predicate>
  static bool WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      std::chrono::milliseconds duration, Predicate predicate)
  {
    return condition.wait_for(lock, Scaled(duration), predicate);
  }

  static void SetScale(double scale);
  static double Scale();

  // A nominal duration converted to the real time it takes at the current scale.
  static std::chrono::microseconds Scaled(std::chrono::milliseconds duration);

  // Lets a test follow the schedule the add-on keeps, whatever a busy machine does to the real
  // length of each wait: the observer is called on the waiting thread with the nominal duration
  // of every SleepFor about to wait. None by default; an empty function removes it.
  using SleepObserver = std::function<void(std::chrono::milliseconds)>;
  static void SetSleepObserver(SleepObserver observer);
};

} // namespace utilities
} // namespace nuvrel
