// Hostile playlist inputs cost time in proportion to their size. Each figure is the time of an
// input eight times as large against the base input, as the median of interleaved pairs of
// thread CPU time (bound 12: linear work gives about 8, work that grows with the square of the
// input about 64). The default sizes fit the processor's caches: beyond them every lookup in
// the group index of a huge entry misses the caches, which slows each step without changing the
// order of growth. The figures:
//  - one playlist entry whose group-title lists N groups (M3UParser::ParseContent);
//  - a catchup source of '}' followed by N '{' (Channel::ConfigureCatchupMode, which counts the
//    template's placeholders);
//  - a catchup source of N date placeholders "{Y}" (FormatDateTime, as a play call expands it).
// ZELTO_BENCH_BASE sets N (default 1000) and ZELTO_BENCH_PAIRS the number of pairs (default 7);
// the base and large times of each pair are printed with ZELTO_BENCH_VERBOSE=1.
#include "BenchSupport.h"
#include "catchup/CatchupTemplates.h"
#include "data/Channel.h"
#include "playlist/M3UParser.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

namespace
{

constexpr size_t kFactor = 8;
constexpr double kBound = 12.0;
constexpr int kRepeats = 10;
constexpr long long kStart = 1709663400;

size_t EnvironmentNumber(const char* name, size_t fallback)
{
  const char* text = std::getenv(name);
  if (!text || *text == '\0')
    return fallback;
  const long long value = std::atoll(text);
  return value > 0 ? static_cast<size_t>(value) : fallback;
}

// CPU time of this thread: other processes on a shared machine do not count.
double ThreadSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string ManyGroupsPlaylist(size_t groups)
{
  std::string text = "#EXTM3U\n#EXTINF:-1 group-title=\"";
  for (size_t i = 0; i < groups; ++i)
    text += "g" + std::to_string(i) + ";";
  text += "\",Many Groups\nhttp://127.0.0.1:9/many.m3u8\n";
  return text;
}

std::string OpenBraces(size_t braces)
{
  return "http://127.0.0.1:9/c?x=}" + std::string(braces, '{');
}

std::string DatePlaceholders(size_t count)
{
  std::string text = "http://127.0.0.1:9/c/";
  text.reserve(text.size() + count * 3);
  for (size_t i = 0; i < count; ++i)
    text += "{Y}";
  return text;
}

size_t ParseGroups(const std::string& content)
{
  nuvrel::M3UParser parser(nullptr);
  parser.ParseContent(content, 0, 3);
  return parser.GetGroups().size();
}

bool ConfigureBraces(const std::string& source)
{
  nuvrel::data::Channel channel(nullptr);
  channel.channelName = "Braces";
  channel.hasCatchup = true;
  channel.catchupMode = nuvrel::CatchupMode::Default;
  channel.catchupDays = 3;
  channel.catchupSource = source;
  channel.SetStreamURL("http://127.0.0.1:9/c.m3u8");
  channel.ConfigureCatchupMode();
  return channel.validTimeshiftingSource;
}

size_t ExpandDates(const std::string& source)
{
  return nuvrel::FormatDateTime(source, kStart, 5400, kStart + 36000,
                                nuvrel::LocalTimeZone::FixedOffset(0))
      .size();
}

// Time of the large input against the base input; each side repeats its work, so that a
// sample lasts long enough for the thread clock.
double GrowthRatio(int pairs, const std::string& base, const std::string& large,
                   const std::function<void(const std::string&)>& work)
{
  auto repeated = [&work](const std::string& input)
  {
    for (int i = 0; i < kRepeats; ++i)
      work(input);
  };
  return zelto::bench::MedianRatio(
      pairs, [&] { repeated(base); }, [&] { repeated(large); }, ThreadSeconds);
}

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  const size_t n = EnvironmentNumber("ZELTO_BENCH_BASE", 1000);
  const int pairs = static_cast<int>(EnvironmentNumber("ZELTO_BENCH_PAIRS", 7));
  // Debug lines are dropped, as in Kodi without debug logging.
  zelto::test::KodiTestEnvironment kodi(zelto::bench::QuietHostOptions({}));

  std::printf("Growth with the input, %zu -> %zu (same run, thread CPU time):\n", n, n * kFactor);
  bool ok = true;
  auto figure = [&](const char* what, const std::string& base, const std::string& large,
                    const std::function<void(const std::string&)>& work)
  {
    const double start = ThreadSeconds();
    work(large);
    const double largeSeconds = ThreadSeconds() - start;
    const double ratio = GrowthRatio(pairs, base, large, work);
    char line[160];
    std::snprintf(line, sizeof(line), "%s (large: %.3f s)", what, largeSeconds);
    ok &= zelto::bench::Check(line, ratio, kBound);
  };
  figure("group-title with N groups, parse", ManyGroupsPlaylist(n), ManyGroupsPlaylist(n * kFactor),
         [](const std::string& text) { benchmark::DoNotOptimize(ParseGroups(text)); });
  figure("catchup source '}' + N '{', configure", OpenBraces(n), OpenBraces(n * kFactor),
         [](const std::string& text) { benchmark::DoNotOptimize(ConfigureBraces(text)); });
  figure("catchup source of N {Y}, expand", DatePlaceholders(n), DatePlaceholders(n * kFactor),
         [](const std::string& text) { benchmark::DoNotOptimize(ExpandDates(text)); });
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
