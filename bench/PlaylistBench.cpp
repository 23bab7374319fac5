// Scale figures of the reference playlist and the catchup templates:
//  - parsing the real 5,011-entry playlist (M3UParser::Parse: read, split, parse, store) against
//    reading the same file and splitting it into lines alone (bound 2.0), as the median of
//    interleaved pairs;
//  - one URL template expansion, catchup and live form, in microseconds per call (bound 5).
// The playlist is looked up in ../shared/playlists beside the source tree; without it the
// parse figures are skipped.
#include "BenchSupport.h"
#include "KodiTestEnvironment.h"
#include "catchup/CatchupTemplates.h"
#include "data/Channel.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

const std::string kPlaylist =
    std::string(ZELTO_SOURCE_DIR) + "/../shared/playlists/aptv_ya_large_5011.m3u";

const nuvrel::LocalTimeZone kZone = nuvrel::LocalTimeZone::Device();
constexpr long long kStart = 1709663400;
constexpr long long kNow = kStart + 36000;

const char* const kXtreamTemplate =
    "http://panel.example:8080/timeshift/user/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.ts";
const char* const kMixedTemplate =
    "http://h/ch/index.m3u8?utc={utc}&lutc={lutc}&start=${start:Y-m-dTH:M:S}&d={duration}"
    "&o={offset:60}";
const char* const kLiveTemplate = "http://h/ch.m3u8?now={lutc}&at=${now:YmdHMS}&p={PSID}";

// Reading the file and splitting it into lines alone: the floor under any parser.
size_t ReadAndSplit(const std::string& path)
{
  std::ifstream stream(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size())
  {
    size_t end = content.find('\n', start);
    if (end == std::string::npos)
      end = content.size();
    lines.emplace_back(content, start, end - start);
    start = end + 1;
  }
  return lines.size();
}

struct ParseFixture
{
  ParseFixture() : kodi(Options()), settings(std::make_shared<nuvrel::InstanceSettings>()) {}
  static zelto::test::KodiTestEnvironment::Options Options()
  {
    zelto::test::KodiTestEnvironment::Options options;
    options.storedSettings = {{"referencePlaylistEnabled", "true"},
                              {"referencePlaylistPathType", "0"},
                              {"referencePlaylistPath", kPlaylist}};
    options.logLevel = zelto::host::LogLevel::Info;
    return options;
  }
  size_t Parse() const
  {
    nuvrel::M3UParser parser(settings);
    parser.Parse();
    return parser.GetEntries().size();
  }
  zelto::test::KodiTestEnvironment kodi;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
};

std::unique_ptr<ParseFixture> g_parse;

void BM_ReadAndSplit(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(ReadAndSplit(kPlaylist));
}

void BM_Parse(benchmark::State& state)
{
  for (auto _ : state)
  {
    if (g_parse->Parse() == 0)
      state.SkipWithError("no entries parsed");
  }
}

void BM_ExpandCatchup(benchmark::State& state, const char* urlTemplate)
{
  const std::string text = urlTemplate;
  for (auto _ : state)
    benchmark::DoNotOptimize(nuvrel::FormatDateTime(text, kStart, 5400, kNow, kZone));
}

void BM_ExpandLive(benchmark::State& state)
{
  const std::string text = kLiveTemplate;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        nuvrel::FormatDateTimeNowOnly(text, 0, static_cast<int>(kStart), 5400, kNow, kZone));
}

// CPU time of this thread: both sides run on it alone, and other processes on a shared machine
// do not count.
double ThreadSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Mean microseconds of thread CPU time of one call over many calls.
template <class Work> double MicrosecondsPerCall(int calls, Work work)
{
  const double start = ThreadSeconds();
  for (int i = 0; i < calls; ++i)
    work();
  return (ThreadSeconds() - start) * 1e6 / calls;
}

bool Check(const char* what, double value, double bound)
{
  const bool ok = value <= bound;
  std::printf("%-62s %8.3f  (bound %.3f)  %s\n", what, value, bound, ok ? "ok" : "OVER");
  return ok;
}

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  const bool havePlaylist = std::ifstream(kPlaylist).good();
  if (havePlaylist)
  {
    g_parse = std::make_unique<ParseFixture>();
    benchmark::RegisterBenchmark("ReadAndSplitLines/aptv_5011", BM_ReadAndSplit)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("M3UParser::Parse/aptv_5011", BM_Parse)
        ->Unit(benchmark::kMillisecond);
  }
  else
  {
    std::printf("Playlist %s missing: parse figures skipped\n", kPlaylist.c_str());
  }
  benchmark::RegisterBenchmark("FormatDateTime/xtream", BM_ExpandCatchup, kXtreamTemplate)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FormatDateTime/mixed", BM_ExpandCatchup, kMixedTemplate)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FormatDateTimeNowOnly/live", BM_ExpandLive)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nFigures (same run):\n");
  bool ok = true;
  if (havePlaylist)
  {
    const double parseRatio = zelto::bench::MedianRatio(
        21, [] { benchmark::DoNotOptimize(ReadAndSplit(kPlaylist)); },
        [] { benchmark::DoNotOptimize(g_parse->Parse()); }, ThreadSeconds);
    ok &= Check("Parse / (read + split into lines), 5,011 entries", parseRatio, 2.0);
  }
  const std::string xtream = kXtreamTemplate;
  const std::string mixed = kMixedTemplate;
  const std::string live = kLiveTemplate;
  ok &= Check("FormatDateTime, xtream template (us per call)",
              MicrosecondsPerCall(20000,
                                  [&] {
                                    benchmark::DoNotOptimize(
                                        nuvrel::FormatDateTime(xtream, kStart, 5400, kNow, kZone));
                                  }),
              5.0);
  ok &= Check("FormatDateTime, mixed template (us per call)",
              MicrosecondsPerCall(20000,
                                  [&] {
                                    benchmark::DoNotOptimize(
                                        nuvrel::FormatDateTime(mixed, kStart, 5400, kNow, kZone));
                                  }),
              5.0);
  ok &= Check("FormatDateTimeNowOnly, live template (us per call)",
              MicrosecondsPerCall(20000,
                                  [&]
                                  {
                                    benchmark::DoNotOptimize(nuvrel::FormatDateTimeNowOnly(
                                        live, 0, static_cast<int>(kStart), 5400, kNow, kZone));
                                  }),
              5.0);
  g_parse.reset();
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
