// The stop request that ends every wait of an instance's threads.
#include "utilities/Clock.h"
#include "utilities/StopSignal.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using nuvrel::utilities::Clock;
using nuvrel::utilities::StopSignal;

TEST(StopSignalTest, StopEndsALongSleepOfAnotherThread)
{
  StopSignal stop;
  bool completed = true;
  // An hour: only the stop can end it within the test's life.
  std::thread sleeper([&] { completed = Clock::SleepFor(std::chrono::hours(1), stop); });
  stop.Stop();
  sleeper.join();
  EXPECT_FALSE(completed);
  EXPECT_TRUE(stop.IsStopped());
}

TEST(StopSignalTest, SleepAfterTheStopReturnsAtOnceAndResetRearms)
{
  StopSignal stop;
  EXPECT_TRUE(Clock::SleepFor(std::chrono::milliseconds(1), stop));
  stop.Stop();
  EXPECT_FALSE(Clock::SleepFor(std::chrono::hours(1), stop));
  EXPECT_FALSE(Clock::SleepFor(std::chrono::milliseconds(0), stop));
  stop.Reset();
  EXPECT_FALSE(stop.IsStopped());
  EXPECT_TRUE(Clock::SleepFor(std::chrono::milliseconds(1), stop));
}

} // namespace
