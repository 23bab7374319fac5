#include "Clock.h"

#include "StopSignal.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace nuvrel
{
namespace utilities
{

#ifdef ZELTO_TEST_CLOCK

namespace
{

// Below 1 the clock runs slower than real time: a test can make a pause long enough that no
// busy machine mistakes waiting it out for ending it early.
constexpr double kMinScale = 0.01;

// A scale the clock can run at; anything else (out of range, not a number) is real time.
double UsableScale(double scale)
{
  return scale >= kMinScale ? scale : 1.0;
}

struct ClockState
{
  std::mutex mutex;
  // Read without the lock: an unscaled clock is the real one.
  std::atomic<bool> scaled{false};
  double scale = 1.0;
  std::chrono::steady_clock::time_point realBase = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point wallBase = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steadyVirtualBase = std::chrono::steady_clock::now();
  Clock::SleepObserver sleepObserver;
  std::atomic<bool> observed{false};

  ClockState()
  {
    if (const char* text = std::getenv("ZELTO_TIME_SCALE"))
    {
      scale = UsableScale(std::strtod(text, nullptr));
    }
    scaled = scale != 1.0;
  }
};

ClockState& State()
{
  static ClockState state;
  return state;
}

// Called outside the lock, so that the observer may read the clock.
void ObserveSleep(std::chrono::milliseconds duration)
{
  auto& state = State();
  if (!state.observed)
    return;
  Clock::SleepObserver observer;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    observer = state.sleepObserver;
  }
  if (observer)
    observer(duration);
}

template <class Duration> Duration Stretch(std::chrono::steady_clock::duration real, double scale)
{
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(
      std::chrono::duration<double, std::nano>(real).count() * scale));
}

} // namespace

std::chrono::system_clock::time_point Clock::Now()
{
  auto& state = State();
  if (!state.scaled)
    return std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.scale == 1.0)
    return std::chrono::system_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - state.realBase;
  return state.wallBase + Stretch<std::chrono::system_clock::duration>(elapsed, state.scale);
}

std::chrono::steady_clock::time_point Clock::SteadyNow()
{
  auto& state = State();
  if (!state.scaled)
    return std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.scale == 1.0)
    return std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - state.realBase;
  return state.steadyVirtualBase +
         Stretch<std::chrono::steady_clock::duration>(elapsed, state.scale);
}

void Clock::SetScale(double scale)
{
  scale = UsableScale(scale);
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Re-base so that the clock stays continuous across the change.
  auto realNow = std::chrono::steady_clock::now();
  auto elapsed = realNow - state.realBase;
  if (state.scale == 1.0)
  {
    state.wallBase = std::chrono::system_clock::now();
    state.steadyVirtualBase = realNow;
  }
  else
  {
    state.wallBase += Stretch<std::chrono::system_clock::duration>(elapsed, state.scale);
    state.steadyVirtualBase += Stretch<std::chrono::steady_clock::duration>(elapsed, state.scale);
  }
  state.realBase = realNow;
  state.scale = scale;
  state.scaled = scale != 1.0;
}

void Clock::SetSleepObserver(SleepObserver observer)
{
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.observed = static_cast<bool>(observer);
  state.sleepObserver = std::move(observer);
}

double Clock::Scale()
{
  auto& state = State();
  if (!state.scaled)
    return 1.0;
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.scale;
}

#else

// The shipped clock: the real one, read without any lock; the test hooks do nothing.
namespace
{
void ObserveSleep(std::chrono::milliseconds) {}
} // namespace

std::chrono::system_clock::time_point Clock::Now()
{
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Clock::SteadyNow()
{
  return std::chrono::steady_clock::now();
}

void Clock::SetScale(double) {}

void Clock::SetSleepObserver(SleepObserver) {}

double Clock::Scale()
{
  return 1.0;
}

#endif

std::time_t Clock::NowSeconds()
{
  return std::chrono::system_clock::to_time_t(Now());
}

long long Clock::NowMilliseconds()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

void Clock::SleepFor(std::chrono::milliseconds duration)
{
  if (duration.count() <= 0)
    return;
  ObserveSleep(duration);
  // sleep_until resumes after signals on its own; the deadline keeps the total right.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + Scaled(duration));
}

bool Clock::SleepFor(std::chrono::milliseconds duration, const StopSignal& stop)
{
  if (stop.IsStopped())
    return false;
  if (duration.count() <= 0)
    return true;
  ObserveSleep(duration);
  return !stop.WaitUntil(std::chrono::steady_clock::now() + Scaled(duration));
}

std::chrono::microseconds Clock::Scaled(std::chrono::milliseconds duration)
{
  const double scale = Scale();
  if (scale == 1.0)
    return duration;
  return std::chrono::microseconds(
      static_cast<long long>(static_cast<double>(duration.count()) * 1000.0 / scale));
}

} // namespace utilities
} // namespace nuvrel
