// What the benchmark programs share: ratios from interleaved pairs of runs, the line that checks
// a ratio against its bound, and the host options of a quiet benchmark.
#pragma once

#include "KodiTestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace zelto::bench
{

// Seconds on the steady clock: what a figure that includes waiting for a server measures.
inline double WallSeconds()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Medians of paired, interleaved samples: each pair runs back to back, so that the load of
// the machine changes both sides of a ratio alike; the order within a pair alternates so that
// neither side always pays for what the other left behind (freed memory, server caches).
// `now` is the clock both sides are timed on.
template <class Baseline, class Measured>
double MedianRatio(int pairs, Baseline baseline, Measured measured, double (*now)() = WallSeconds)
{
  auto seconds = [now](auto&& work)
  {
    const double start = now();
    work();
    return now() - start;
  };
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i)
  {
    double base = 0;
    double value = 0;
    if (i % 2 == 0)
    {
      base = seconds(baseline);
      value = seconds(measured);
    }
    else
    {
      value = seconds(measured);
      base = seconds(baseline);
    }
    ratios.push_back(value / base);
    if (std::getenv("ZELTO_BENCH_VERBOSE"))
      std::printf("  pair %d: %.3f ms / %.3f ms\n", i, value * 1000, base * 1000);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

inline bool Check(const char* what, double ratio, double bound, bool lowerIsBetter = true)
{
  const bool ok = lowerIsBetter ? ratio <= bound : ratio >= bound;
  std::printf("%-64s %8.3f  (bound %s%.3f)  %s\n", what, ratio,
              lowerIsBetter ? "<= " : ">= ", bound,
              ok              ? "ok"
              : lowerIsBetter ? "OVER"
                              : "UNDER");
  return ok;
}

// An in-process host with these stored settings. Debug lines are dropped by the host, as in
// Kodi without debug logging.
inline zelto::test::KodiTestEnvironment::Options
QuietHostOptions(std::map<std::string, std::string> storedSettings)
{
  zelto::test::KodiTestEnvironment::Options options;
  options.storedSettings = std::move(storedSettings);
  options.logLevel = zelto::host::LogLevel::Info;
  return options;
}

} // namespace zelto::bench
