// Scale figures of merging the reference playlist into the line-up, as ratios measured in one
// run:
//  - the line-up built from a fetched channel list with the real 5,011-entry playlist merged,
//    10,000 channels against 5,000 (bound 2.2); every channel carries a name of the playlist,
//    so every channel is merged (JellyfinChannelLoader::BuildLineup, no network in the timing);
//  - for the reader, the merge's own share: the build with the playlist less the same build
//    without it, in milliseconds at both sizes (no bound: it is small against the build and a
//    difference of two timings, so a busy machine blurs it);
//  - for the reader, a whole LoadChannels of 5,000 channels (request, parse of the answer and of
//    the playlist, build) with the playlist against one without it.
// Each figure is the median of rounds in which the compared runs come back to back. The
// playlist is looked up in ../shared/playlists beside the source tree; without it the benchmark
// says so and stops.
#include "KodiTestEnvironment.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

const std::string kPlaylist =
    std::string(ZELTO_SOURCE_DIR) + "/../shared/playlists/aptv_ya_large_5011.m3u";
constexpr int kSmall = 5000;
constexpr int kLarge = 10000;
constexpr int kRounds = 9;
const char* const kUser = "bench";
const char* const kPassword = "bench-password";

double Seconds(const std::function<void()>& work)
{
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Check(const char* what, double ratio, double bound)
{
  const bool ok = ratio <= bound;
  std::printf("%-62s %8.3f  (bound %.3f)  %s\n", what, ratio, bound, ok ? "ok" : "OVER");
  return ok;
}

// The playlist's entry names in playlist order, as the add-on's parser reads them.
std::vector<std::string> PlaylistNames(const std::shared_ptr<nuvrel::InstanceSettings>& settings)
{
  std::ifstream file(kPlaylist, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  nuvrel::M3UParser parser(settings);
  parser.ParseContent(content, 0, 5);
  std::vector<std::string> names;
  for (const auto& entry : parser.GetEntries())
    names.push_back(entry.name);
  return names;
}

// `count` server channels named after the playlist's entries, in turn.
std::vector<jellyfin_sim::Channel> Lineup(const std::vector<std::string>& names, int count)
{
  std::vector<jellyfin_sim::Channel> channels;
  channels.reserve(count);
  for (int i = 0; i < count; ++i)
  {
    jellyfin_sim::Channel channel;
    channel.id = jellyfin_sim::MakeId("merge:" + std::to_string(i));
    channel.name = names[static_cast<size_t>(i) % names.size()];
    channel.number = std::to_string(i + 1);
    channel.imageTag = jellyfin_sim::MakeId("logo:" + std::to_string(i));
    channels.push_back(std::move(channel));
  }
  return channels;
}

struct Fixture
{
  explicit Fixture(jellyfin_sim::FakeJellyfin& server)
      : kodi(Options(server.BaseUrl())), settings(std::make_shared<nuvrel::InstanceSettings>())
  {
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    if (!client->AuthenticateByPassword(kUser, kPassword))
      throw std::runtime_error("log-in to the benchmark server failed");
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    loader = std::make_shared<nuvrel::jellyfin::JellyfinChannelLoader>(client, settings);
  }

  static zelto::test::KodiTestEnvironment::Options Options(const std::string& baseUrl)
  {
    zelto::test::KodiTestEnvironment::Options options;
    options.storedSettings = {{"jellyfinServerAddress", baseUrl},
                              {"referencePlaylistPathType", "0"},
                              {"referencePlaylistPath", kPlaylist},
                              {"catchupEnabled", "true"}};
    // Debug lines are dropped by the host, as in Kodi without debug logging.
    options.logLevel = zelto::host::LogLevel::Info;
    return options;
  }

  void UsePlaylist(bool use)
  {
    kodi.SetStoredSetting("referencePlaylistEnabled", use ? "true" : "false");
    settings->ReadSettings();
  }

  // One load into fresh collections; returns the number of channels with a playlist URL.
  size_t Load(int expected)
  {
    nuvrel::Channels channels(settings);
    nuvrel::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    if (!loader->LoadChannels(channels, groups) || channels.GetChannelsAmount() != expected)
      throw std::runtime_error("LoadChannels failed");
    size_t merged = 0;
    for (const auto& channel : channels.GetChannelList())
      merged += channel.playlistURL.empty() ? 0 : 1;
    return merged;
  }

  zelto::test::KodiTestEnvironment kodi;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
  std::shared_ptr<nuvrel::jellyfin::JellyfinClient> client;
  std::shared_ptr<nuvrel::jellyfin::JellyfinChannelLoader> loader;
};

} // namespace

int main()
{
  mallopt(M_MXFAST, 0);
  if (!std::ifstream(kPlaylist))
  {
    std::printf("merge benchmark skipped: %s not found\n", kPlaylist.c_str());
    return 0;
  }
  try
  {
    jellyfin_sim::FakeJellyfin server;
    server.AddUser(kUser, kPassword);
    if (!server.Start())
      throw std::runtime_error("the simulated server did not start");
    Fixture fixture(server);
    const std::vector<std::string> names = PlaylistNames(fixture.settings);
    const auto small = Lineup(names, kSmall);
    const auto large = Lineup(names, kLarge);
    std::printf("playlist entries: %zu; line-ups of %d and %d channels\n", names.size(), kSmall,
                kLarge);

    // The server's answers, fetched once: the timings below are the add-on's own work.
    const std::string path = "/LiveTv/Channels?UserId=" + fixture.client->GetUserId() +
                             "&EnableImages=true&SortBy=SortName&Limit=10000";
    server.SetChannels(small);
    const Json::Value smallAnswer = fixture.client->SendGet(path);
    server.SetChannels(large);
    const Json::Value largeAnswer = fixture.client->SendGet(path);
    if (smallAnswer["Items"].size() != kSmall || largeAnswer["Items"].size() != kLarge)
      throw std::runtime_error("unexpected channel answers");
    fixture.UsePlaylist(true);
    nuvrel::M3UParser playlist(fixture.settings);
    if (!playlist.Parse())
      throw std::runtime_error("the playlist did not parse");
    const std::string baseUrl = fixture.client->GetBaseUrl();

    auto build = [&](const Json::Value& answer, const nuvrel::M3UParser* parser)
    {
      int matched = 0;
      const double seconds = Seconds(
          [&]
          {
            nuvrel::Channels channels(fixture.settings);
            nuvrel::ChannelGroups groups(channels, fixture.settings);
            channels.Init();
            groups.Init();
            matched =
                fixture.loader->BuildLineup(answer["Items"], baseUrl, parser, channels, groups);
          });
      if (parser && matched != static_cast<int>(answer["Items"].size()))
        throw std::runtime_error("not every channel was merged");
      return seconds;
    };

    std::vector<double> buildRatios, mergeSmall, mergeLarge, shareRatios;
    for (int round = 0; round < kRounds; ++round)
    {
      // Alternate the order so that neither side always follows the other.
      const bool largeFirst = round % 2 == 1;
      double with[2] = {0, 0};
      double without[2] = {0, 0};
      for (int step = 0; step < 2; ++step)
      {
        const int size = (step == 0) == largeFirst ? 1 : 0;
        const Json::Value& answer = size == 0 ? smallAnswer : largeAnswer;
        with[size] = build(answer, &playlist);
        without[size] = build(answer, nullptr);
      }
      buildRatios.push_back(with[1] / with[0]);
      mergeSmall.push_back(with[0] - without[0]);
      mergeLarge.push_back(with[1] - without[1]);

      server.SetChannels(small);
      fixture.UsePlaylist(true);
      const double loadWith = Seconds([&] { fixture.Load(kSmall); });
      fixture.UsePlaylist(false);
      const double loadWithout = Seconds([&] { fixture.Load(kSmall); });
      shareRatios.push_back(loadWith / loadWithout);
      if (std::getenv("ZELTO_BENCH_VERBOSE"))
        std::printf("  round %d: build with %.1f / %.1f ms, without %.1f / %.1f ms; load %.1f / "
                    "%.1f ms\n",
                    round, with[0] * 1000, with[1] * 1000, without[0] * 1000, without[1] * 1000,
                    loadWith * 1000, loadWithout * 1000);
    }

    std::printf("\nRatios (medians of %d rounds):\n", kRounds);
    bool ok =
        Check("line-up built with the playlist, 10,000 / 5,000 channels", Median(buildRatios), 2.2);
    std::printf("%-62s %.1f / %.1f ms  (no bound)\n",
                "merge alone (with - without playlist), 5,000 / 10,000 ch.",
                Median(mergeSmall) * 1000, Median(mergeLarge) * 1000);
    std::printf("%-62s %8.3f  (no bound)\n",
                "LoadChannels of 5,000 channels with the playlist / without", Median(shareRatios));
    server.Stop();
    return ok ? 0 : 1;
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
}
