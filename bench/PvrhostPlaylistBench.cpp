// `pvrhost playlist` on a large playlist costs little beyond the add-on's parser: a playlist of
// ZELTO_BENCH_ENTRIES entries (default 1,000,000, about 100 MB, generated into a temporary
// folder and removed afterwards) is
//  - parsed alone: this program again, in a child process that runs M3UParser::Parse on it in
//    an in-process host (the baseline);
//  - shown by pvrhost with --count, as text and as JSON (output to /dev/null).
// Figures, each the median of ZELTO_BENCH_ROUNDS rounds (default 3) of CPU time and peak
// resident size of the child processes: pvrhost's time against the parse (bound 1.5) and its
// peak memory against the parse's (bound 2.0).
#include "BenchSupport.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Usage
{
  double cpuSeconds = 0;
  double peakMegabytes = 0;
  bool ok = false;
};

size_t EnvironmentNumber(const char* name, size_t fallback)
{
  const char* text = std::getenv(name);
  const long long value = text ? std::atoll(text) : 0;
  return value > 0 ? static_cast<size_t>(value) : fallback;
}

// Entries as real provider playlists write them: attributes, a user agent, now and then
// catchup and credentials in the URL.
void WritePlaylist(const std::string& path, size_t entries)
{
  std::ofstream out(path, std::ios::binary);
  out << "#EXTM3U\n";
  std::string text;
  for (size_t i = 0; i < entries; ++i)
  {
    const std::string n = std::to_string(i);
    text = "#EXTINF:-1 tvg-logo=\"http://127.0.0.1:9/l/" + n + ".png\" group-title=\"G" +
           std::to_string(i % 300) + "\"";
    if (i % 10 == 0)
      text += " catchup=\"shift\" catchup-days=\"3\"";
    text += ",Channel " + n + "\n";
    if (i % 10 == 1)
      text += "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11)\n";
    text += i % 10 == 2 ? "http://bob:pw@127.0.0.1:9/live/bob/pw/" + n + ".ts\n"
                        : "http://127.0.0.1:9/s/" + n + ".m3u8\n";
    out << text;
  }
}

// The child: parses the playlist as the add-on does, in an in-process host.
int ParseOnly(const std::string& path)
{
  zelto::test::KodiTestEnvironment kodi(
      zelto::bench::QuietHostOptions({{"referencePlaylistEnabled", "true"},
                                      {"referencePlaylistPathType", "0"},
                                      {"referencePlaylistPath", path}}));
  nuvrel::M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  if (!parser.Parse())
    return 1;
  std::printf("%zu\n", parser.GetEntries().size());
  return 0;
}

Usage Run(const std::vector<std::string>& arguments)
{
  std::vector<char*> argv;
  std::vector<std::string> copy = arguments;
  for (auto& argument : copy)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::unsetenv("ZELTO_SECRETS_AUDIT_DIR");
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Usage usage;
  int status = 0;
  rusage resources{};
  if (pid < 0 || ::wait4(pid, &status, 0, &resources) != pid)
    return usage;
  usage.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  usage.cpuSeconds =
      static_cast<double>(resources.ru_utime.tv_sec + resources.ru_stime.tv_sec) +
      static_cast<double>(resources.ru_utime.tv_usec + resources.ru_stime.tv_usec) / 1e6;
  usage.peakMegabytes = static_cast<double>(resources.ru_maxrss) / 1024.0;
  return usage;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "--parse-only") == 0)
    return ParseOnly(argv[2]);

  const size_t entries = EnvironmentNumber("ZELTO_BENCH_ENTRIES", 1000000);
  const size_t rounds = EnvironmentNumber("ZELTO_BENCH_ROUNDS", 3);
  char pattern[] = "/tmp/zelto-playlist-bench-XXXXXX";
  if (!::mkdtemp(pattern))
    return 1;
  const std::string folder = pattern;
  const std::string playlist = folder + "/large.m3u";
  WritePlaylist(playlist, entries);
  std::printf("pvrhost playlist, %zu entries (%.0f MB), median of %zu rounds:\n", entries,
              static_cast<double>(std::filesystem::file_size(playlist)) / 1e6, rounds);

  struct Case
  {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<double> seconds, megabytes;
  };
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::vector<Case> cases = {{"parse alone", {self, "--parse-only", playlist}, {}, {}},
                             {"--count", {PVRHOST_PATH, "--count", "playlist", playlist}, {}, {}},
                             {"text", {PVRHOST_PATH, "playlist", playlist}, {}, {}},
                             {"--json", {PVRHOST_PATH, "--json", "playlist", playlist}, {}, {}}};
  bool ok = true;
  for (size_t round = 0; round < rounds; ++round)
  {
    for (auto& c : cases)
    {
      const Usage usage = Run(c.arguments);
      if (!usage.ok)
      {
        std::printf("%s failed\n", c.name);
        ok = false;
      }
      c.seconds.push_back(usage.cpuSeconds);
      c.megabytes.push_back(usage.peakMegabytes);
      if (std::getenv("ZELTO_BENCH_VERBOSE"))
        std::printf("  %-12s %.2f s  %.0f MB\n", c.name, usage.cpuSeconds, usage.peakMegabytes);
    }
  }
  std::filesystem::remove_all(folder);

  const double parseSeconds = Median(cases[0].seconds);
  const double parseMegabytes = Median(cases[0].megabytes);
  std::printf("parse alone: %.2f s CPU, %.0f MB peak\n", parseSeconds, parseMegabytes);
  for (size_t i = 1; i < cases.size(); ++i)
  {
    const double seconds = Median(cases[i].seconds);
    const double megabytes = Median(cases[i].megabytes);
    std::printf("pvrhost playlist %s: %.2f s CPU, %.0f MB peak\n", cases[i].name, seconds,
                megabytes);
    const std::string what = std::string("pvrhost playlist ") + cases[i].name;
    ok &= zelto::bench::Check((what + ": time / parse").c_str(), seconds / parseSeconds, 1.5);
    ok &= zelto::bench::Check((what + ": peak memory / parse").c_str(), megabytes / parseMegabytes,
                              2.0);
  }
  return ok ? 0 : 1;
}
