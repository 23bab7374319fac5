// How long destroying an instance takes while a server drips a request's answer to it, through
// the built add-on and the host (which, like Kodi, lets transfers run on while an instance goes
// away): 20 destroys with the line-up answer dripping one byte every 100 ms and 20 with the
// reference playlist dripping one byte every 500 ms. Bound: every destroy within 0.5 s.
// A read that waits for the next byte cannot end before it comes (Kodi's read has no way to be
// woken), so a destroy takes up to one drip interval; the destroys are spread evenly over the
// interval (the n-th of 20 comes (n + 0.5) / 20 of it after a byte), as a stop comes at any
// moment of a drip. Prints each case's median, mean and slowest destroy; exit status 1 when a
// case is over.
#include "AddonHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <jellyfin_sim/FakeJellyfin.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using zelto::test::AddonHarness;

constexpr int kRuns = 20;
constexpr double kBoundSeconds = 0.5;
constexpr auto kWait = std::chrono::seconds(30);

struct Case
{
  const char* name;
  bool playlist; // the playlist drips; otherwise the line-up answer
  int dripMs;
};

template <class Predicate> bool WaitUntil(Predicate predicate)
{
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!predicate())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One destroy's seconds, or a negative value when the drip never began.
double MeasureOnce(FakeJellyfin& server, const Case& run, const std::string& token,
                   const std::string& userId, const std::string& playlistPath, double phase)
{
  AddonHarness::Options options;
  options.settings = AddonHarness::ServerSettings(server.BaseUrl(), token, userId);
  options.logLevel = zelto::host::LogLevel::Info;
  // Another build of the add-on, to compare with.
  if (const char* folder = std::getenv("ZELTO_STOP_BENCH_ADDON_DIR"))
    options.addonDir = folder;
  if (run.playlist)
  {
    options.settings["referencePlaylistEnabled"] = "true";
    options.settings["referencePlaylistPathType"] = "1";
    options.settings["referencePlaylistUrl"] = server.BaseUrl() + playlistPath;
    server.SetFault(playlistPath, Fault::Dripping(run.dripMs, "", 1));
  }
  else
  {
    server.SetFault("/LiveTv/Channels",
                    Fault::Dripping(run.dripMs, std::string(4000, ' ') + "{}", 1));
  }
  const size_t dripped = server.DrippedBytes();
  AddonHarness addon(options);
  std::string error;
  if (!addon.Start(&error))
  {
    std::fprintf(stderr, "the add-on did not start: %s\n", error.c_str());
    return -1;
  }
  if (!WaitUntil([&] { return server.DrippedBytes() >= dripped + 2; }))
    return -1;
  const size_t sent = server.DrippedBytes();
  std::this_thread::sleep_for(
      std::chrono::microseconds(static_cast<long long>(phase * run.dripMs * 1000)));
  if (server.DrippedBytes() != sent)
    std::fprintf(stderr, "  (a byte came during the phase wait)\n");
  const auto start = std::chrono::steady_clock::now();
  addon.Host().DestroyInstance();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.ClearFaults();
  return seconds;
}

} // namespace

int main()
{
  // Real time: the add-on's pauses last as long as in Kodi.
  ::setenv("ZELTO_TIME_SCALE", "1", 1);
  FakeJellyfin server;
  const std::string userId = server.AddUser("bench", "bench-password").id;
  for (int i = 1; i <= 3; ++i)
  {
    jellyfin_sim::Channel channel;
    channel.id = jellyfin_sim::MakeId("channel" + std::to_string(i));
    channel.name = "Channel " + std::to_string(i);
    channel.number = std::to_string(i);
    server.AddChannel(channel);
  }
  std::string playlist = "#EXTM3U\n";
  while (playlist.size() < 2000)
    playlist += "#EXTINF:-1 group-title=\"News\",Channel 1\nhttp://127.0.0.1:9/1.ts\n";
  const std::string playlistPath = server.ServePlaylist("slow.m3u", playlist);
  if (!server.Start())
  {
    std::fprintf(stderr, "the simulated server did not start\n");
    return 1;
  }
  const std::string token = server.IssueToken(userId, "bench-device");

  const Case cases[] = {{"destroy with a dripping server answer (100 ms a byte)", false, 100},
                        {"destroy with a dripping playlist (500 ms a byte)", true, 500}};
  bool allOk = true;
  for (const auto& run : cases)
  {
    std::vector<double> seconds;
    const char* runsText = std::getenv("ZELTO_STOP_BENCH_RUNS");
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : kRuns;
    for (int i = 0; i < runs; ++i)
    {
      const double took = MeasureOnce(server, run, token, userId, playlistPath, (i + 0.5) / runs);
      if (took < 0)
      {
        std::fprintf(stderr, "%s: the drip did not begin\n", run.name);
        return 1;
      }
      seconds.push_back(took);
      if (std::getenv("ZELTO_BENCH_VERBOSE"))
        std::printf("  run %d: %.1f ms\n", i, took * 1000);
    }
    std::sort(seconds.begin(), seconds.end());
    double sum = 0;
    for (double s : seconds)
      sum += s;
    const double slowest = seconds.back();
    const bool ok = slowest <= kBoundSeconds;
    allOk = allOk && ok;
    std::printf("%-56s median %6.1f ms  mean %6.1f ms  slowest %6.1f ms  (bound %.0f ms, %d runs)  "
                "%s\n",
                run.name, seconds[seconds.size() / 2] * 1000, sum / seconds.size() * 1000,
                slowest * 1000, kBoundSeconds * 1000, runs, ok ? "ok" : "OVER");
  }
  return allOk ? 0 : 1;
}
