// Scale figures of the Live TV path, as ratios against a baseline measured in the same run:
//  - LoadChannels (request, parse, build, swap) of 10,000 channels with images against the same
//    GET plus the jsoncpp parse of its answer alone (bound 1.25);
//  - a guide request of 500 programmes through Kodi's guide call against the same GET + parse
//    (bound 1.25);
//  - GetChannels of 10,000 channels through the host against the load time (bound 5%);
//  - 10,000 channel lookups of Kodi's guide-tag calls (IsEPGTagPlayable, IsEPGTagRecordable)
//    against a 10,000-channel line-up, against the load time (bound 1%);
//  - the whole guide of a 1,000-channel, 3-day line-up through the host after a line-up load,
//    fetched ahead against the channels' own requests, both against the raw fetch of the same
//    programmes (bound 3);
//  - the resident size of this process before loading, at its peak and after a 10,000-channel
//    load plus 250,000 guide ids (lasting growth bound 48 MiB).
// The simulated servers run as child processes so that their memory is not counted here.
#include "BenchSupport.h"
#include "KodiTestEnvironment.h"
#include "addon/Nuvrel.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/GuideEntries.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using zelto::bench::Check;
using zelto::bench::MedianRatio;

constexpr int kChannels = 10000;
constexpr int kLookups = 10000;
const char* const kUser = "bench";
const char* const kPassword = "bench-password";

// A fake-jellyfin child process, stopped on destruction.
class ServerProcess
{
public:
  ServerProcess(int channels, int days)
  {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
      throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0)
    {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      const std::string channelText = std::to_string(channels);
      const std::string dayText = std::to_string(days);
      const std::string user = std::string(kUser) + ":" + kPassword;
      execl(FAKE_JELLYFIN_PATH, FAKE_JELLYFIN_PATH, "--port", "0", "--channels",
            channelText.c_str(), "--days", dayText.c_str(), "--user", user.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string line;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(pipeFds[0]);
    if (line.rfind("http", 0) != 0)
      throw std::runtime_error("fake-jellyfin did not start: " + line);
    m_baseUrl = line;
  }
  ~ServerProcess()
  {
    if (m_pid > 0)
    {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& BaseUrl() const { return m_baseUrl; }

private:
  pid_t m_pid = -1;
  std::string m_baseUrl;
};

long ResidentKiB()
{
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key)
  {
    if (key == "VmRSS:")
    {
      status >> value;
      return value;
    }
  }
  return 0;
}

long PeakResidentKiB()
{
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key)
  {
    if (key == "VmHWM:")
    {
      status >> value;
      return value;
    }
  }
  return 0;
}

void ResetPeakResident()
{
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Everything one benchmark needs: an in-process host, settings pointing at a server and a
// logged-in client.
struct Fixture
{
  explicit Fixture(const std::string& baseUrl)
      : kodi(zelto::bench::QuietHostOptions({{"jellyfinServerAddress", baseUrl}})),
        settings(std::make_shared<nuvrel::InstanceSettings>())
  {
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    if (!client->AuthenticateByPassword(kUser, kPassword))
      throw std::runtime_error("log-in to the benchmark server failed");
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    loader = std::make_shared<nuvrel::jellyfin::JellyfinChannelLoader>(client, settings);
  }

  std::string ChannelsPath() const
  {
    return "/LiveTv/Channels?UserId=" + client->GetUserId() +
           "&EnableImages=true&SortBy=SortName&Limit=10000";
  }

  zelto::test::KodiTestEnvironment kodi;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
  std::shared_ptr<nuvrel::jellyfin::JellyfinClient> client;
  std::shared_ptr<nuvrel::jellyfin::JellyfinChannelLoader> loader;
};

// Kodi copies each guide entry into its database; this result set counts and discards them,
// so that the figures measure the add-on and not the stand-in host's bookkeeping.
size_t g_transferred = 0;
AddonToKodiFuncTable_PVR g_discardingToKodi = []
{
  AddonToKodiFuncTable_PVR table{};
  table.TransferEpgEntry = [](KODI_HANDLE, PVR_HANDLE, const EPG_TAG*) { ++g_transferred; };
  return table;
}();
AddonInstance_PVR g_discarding{nullptr, &g_discardingToKodi, nullptr};

std::unique_ptr<ServerProcess> g_lineupServer;
std::unique_ptr<ServerProcess> g_guideServer;
std::unique_ptr<Fixture> g_lineup;

void BM_ChannelsGetAndParse(benchmark::State& state)
{
  const std::string path = g_lineup->ChannelsPath();
  for (auto _ : state)
  {
    Json::Value answer = g_lineup->client->SendGet(path);
    if (answer["Items"].size() != kChannels)
      state.SkipWithError("unexpected channel count");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_LoadChannels(benchmark::State& state)
{
  nuvrel::Channels current(g_lineup->settings);
  nuvrel::ChannelGroups currentGroups(current, g_lineup->settings);
  for (auto _ : state)
  {
    nuvrel::Channels fresh(g_lineup->settings);
    nuvrel::ChannelGroups freshGroups(fresh, g_lineup->settings);
    fresh.Init();
    freshGroups.Init();
    if (!g_lineup->loader->LoadChannels(fresh, freshGroups))
      state.SkipWithError("LoadChannels failed");
    current.TakeFrom(fresh);
    currentGroups.TakeFrom(freshGroups);
    if (current.GetChannelsAmount() != kChannels)
      state.SkipWithError("unexpected channel count");
  }
}

// Kodi's path: the instance connects, loads and is then asked for its channels and guide.
struct InstanceFixture
{
  InstanceFixture(const std::string& baseUrl, const std::string& token, const std::string& userId)
      : kodi(zelto::bench::QuietHostOptions({{"jellyfinServerAddress", baseUrl},
                                             {"jellyfinAccessToken", token},
                                             {"jellyfinUserId", userId},
                                             {"isLoggedIn", "true"}}))
  {
    instance = kodi.MakePvrInstance<nuvrel::Nuvrel>();
    instance->Initialise();
    if (!kodi.Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, std::chrono::seconds(60)))
      throw std::runtime_error("the instance did not connect");
    if (!kodi.Pvr().WaitForUpdates(zelto::host::UpdateKind::Channels, 1, std::chrono::seconds(60)))
      throw std::runtime_error("the instance did not load its channels");
  }

  zelto::test::KodiTestEnvironment kodi;
  std::shared_ptr<nuvrel::Nuvrel> instance;
};

std::unique_ptr<InstanceFixture> g_instance;
std::unique_ptr<Fixture> g_guide;
std::string g_guidePath;
int g_guideUid = 0;

void BM_GetChannelsThroughHost(benchmark::State& state)
{
  for (auto _ : state)
  {
    // Kodi asks for the TV channels and the radio stations.
    std::vector<zelto::host::Channel> channels;
    std::vector<zelto::host::Channel> radio;
    if (g_instance->kodi.Pvr().GetChannels(false, &channels) != PVR_ERROR_NO_ERROR ||
        g_instance->kodi.Pvr().GetChannels(true, &radio) != PVR_ERROR_NO_ERROR ||
        channels.size() + radio.size() != kChannels)
      state.SkipWithError("GetChannels failed");
  }
}

void BM_GuideGetAndParse(benchmark::State& state)
{
  for (auto _ : state)
  {
    Json::Value answer = g_guide->client->SendGet(g_guidePath);
    if (answer["Items"].size() != 500)
      state.SkipWithError("unexpected programme count");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_LoadEpg(benchmark::State& state)
{
  const time_t now = std::time(nullptr);
  for (auto _ : state)
  {
    g_transferred = 0;
    kodi::addon::PVREPGTagsResultSet results(&g_discarding, nullptr);
    if (g_guide->loader->LoadEpg(g_guideUid, now - 86400, now + 40 * 86400, results) !=
            PVR_ERROR_NO_ERROR ||
        g_transferred != 500)
      state.SkipWithError("guide request failed");
  }
}

double Seconds(const std::function<void()>& work)
{
  const double start = zelto::bench::WallSeconds();
  work();
  return zelto::bench::WallSeconds() - start;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The whole guide of a 1,000-channel, 3-day line-up as Kodi takes it after a line-up load: each
// channel's guide through the host, one channel after the other, in Kodi's window (a day back,
// three ahead). First pass: Kodi's first questions, answered from the guide fetched many channels
// per request after the load. Second pass: the same questions again, each answered by the
// channel's own request (the add-on's only way before the guide was fetched ahead). Both against
// fetching the same programmes back to back (each channel's request, GET + parse).
bool GuideOfALargeLineup()
{
  constexpr int kGuideChannels = 1000;
  constexpr int kRuns = 3;
  ServerProcess server(kGuideChannels, 3);
  Fixture fixture(server.BaseUrl());
  const time_t now = std::time(nullptr);
  std::vector<std::string> paths;
  const Json::Value lineup = fixture.client->SendGet(fixture.ChannelsPath());
  for (const auto& item : lineup["Items"])
    paths.push_back(nuvrel::jellyfin::GuideQueryPath(
        item["Id"].asString(), fixture.client->GetUserId(), now - 86400, now + 3 * 86400, 500));
  if (paths.size() != static_cast<size_t>(kGuideChannels))
    throw std::runtime_error("unexpected channel count on the guide server");

  size_t rawProgrammes = 0;
  std::vector<double> raw, ahead, own, fromCreation;
  long peakAheadKiB = 0;
  long peakOwnKiB = 0;
  for (int run = 0; run < kRuns; ++run)
  {
    raw.push_back(Seconds(
        [&]
        {
          rawProgrammes = 0;
          for (const auto& path : paths)
            rawProgrammes += fixture.client->SendGet(path)["Items"].size();
        }));

    malloc_trim(0);
    const long beforeKiB = ResidentKiB();
    ResetPeakResident();
    const double created = zelto::bench::WallSeconds();
    auto instance = std::make_unique<InstanceFixture>(
        server.BaseUrl(), fixture.client->GetAccessToken(), fixture.client->GetUserId());
    auto& pvr = instance->kodi.Pvr();
    std::vector<zelto::host::Channel> channels = pvr.Channels(false);
    const auto radio = pvr.Channels(true);
    channels.insert(channels.end(), radio.begin(), radio.end());
    size_t taken = 0;
    auto pass = [&]
    {
      taken = 0;
      const time_t at = std::time(nullptr);
      for (const auto& channel : channels)
      {
        std::vector<zelto::host::EpgTag> tags;
        pvr.GetEPGForChannel(static_cast<int>(channel.uniqueId), at - 86400, at + 3 * 86400, &tags);
        taken += tags.size();
      }
    };
    ahead.push_back(Seconds(pass));
    fromCreation.push_back(zelto::bench::WallSeconds() - created);
    peakAheadKiB = std::max(peakAheadKiB, PeakResidentKiB() - beforeKiB);
    if (taken != rawProgrammes)
      throw std::runtime_error("the guide fetched ahead holds " + std::to_string(taken) +
                               " programmes, the server " + std::to_string(rawProgrammes));
    ResetPeakResident();
    const long secondKiB = ResidentKiB();
    own.push_back(Seconds(pass));
    peakOwnKiB = std::max(peakOwnKiB, PeakResidentKiB() - secondKiB);
    if (taken != rawProgrammes)
      throw std::runtime_error("the channels' own requests hold " + std::to_string(taken) +
                               " programmes, the server " + std::to_string(rawProgrammes));
  }

  std::printf("\nWhole guide of %d channels, %zu programmes (medians of %d runs):\n",
              kGuideChannels, rawProgrammes, kRuns);
  std::printf("  raw fetch (each channel's request, GET + parse, back to back) %8.3f s\n",
              Median(raw));
  std::printf("  after the line-up load, fetched ahead                          %8.3f s "
              "(%.3f s from the instance's creation; peak growth %ld KiB)\n",
              Median(ahead), Median(fromCreation), peakAheadKiB);
  std::printf("  each channel's own request, one after the other               %8.3f s "
              "(peak growth %ld KiB)\n",
              Median(own), peakOwnKiB);
  std::printf("  ratio to the raw fetch: fetched ahead %.2f, own requests %.2f\n",
              Median(ahead) / Median(raw), Median(own) / Median(raw));
  return Check("Whole guide after a line-up load / raw fetch, 1,000 channels",
               Median(ahead) / Median(raw), 3.0);
}

} // namespace

int main(int argc, char** argv)
{
  // Without fast bins, memory is consolidated when it is freed. Otherwise the freeing of the
  // large parsed answer is only paid at the next big free, which may fall into the other side
  // of a comparison.
  mallopt(M_MXFAST, 0);
  benchmark::Initialize(&argc, argv);
  try
  {
    const long startKiB = ResidentKiB();
    g_lineupServer = std::make_unique<ServerProcess>(kChannels, 3);

    // A logged-in fixture for the channel figures; its token also serves the instance.
    g_lineup = std::make_unique<Fixture>(g_lineupServer->BaseUrl());

    // Memory: before loading, peak and lasting growth of a load plus 250,000 guide ids. Kodi
    // writes guide entries to its database, so the result set here counts and discards them.
    malloc_trim(0);
    const long beforeKiB = ResidentKiB();
    ResetPeakResident();
    nuvrel::Channels kept(g_lineup->settings);
    nuvrel::ChannelGroups keptGroups(kept, g_lineup->settings);
    kept.Init();
    keptGroups.Init();
    if (!g_lineup->loader->LoadChannels(kept, keptGroups))
      throw std::runtime_error("LoadChannels failed");
    size_t guideIds = 0;
    const time_t now = std::time(nullptr);
    for (const auto& channel : kept.GetChannelList())
    {
      kodi::addon::PVREPGTagsResultSet results(&g_discarding, nullptr);
      g_lineup->loader->LoadEpg(channel.uniqueId, now - 86400, now + 3 * 86400, results);
      guideIds = g_transferred;
      if (guideIds + 80 >= 249999) // stay below the point where the id map is emptied
        break;
    }
    malloc_trim(0);
    const long afterKiB = ResidentKiB();
    const long peakKiB = PeakResidentKiB();

    // Guide figures on a separate server whose channels have a month of programmes.
    g_guideServer = std::make_unique<ServerProcess>(5, 40);
    g_guide = std::make_unique<Fixture>(g_guideServer->BaseUrl());
    {
      Json::Value answer =
          g_guide->client->SendGet("/LiveTv/Channels?UserId=" + g_guide->client->GetUserId() +
                                   "&EnableImages=true&SortBy=SortName&Limit=10000");
      const std::string channelId = answer["Items"][0]["Id"].asString();
      const time_t start = now - 86400;
      const time_t end = now + 40 * 86400;
      g_guidePath = "/LiveTv/Programs?ChannelIds=" + channelId +
                    "&UserId=" + g_guide->client->GetUserId() + "&MinStartDate=" +
                    nuvrel::utilities::WebUtils::UrlEncode(
                        nuvrel::jellyfin::JellyfinChannelLoader::FormatIso8601(start)) +
                    "&MaxStartDate=" +
                    nuvrel::utilities::WebUtils::UrlEncode(
                        nuvrel::jellyfin::JellyfinChannelLoader::FormatIso8601(end)) +
                    "&Fields=Overview,ChannelInfo&EnableImages=true&SortBy=StartDate&Limit=500";
    }

    g_instance = std::make_unique<InstanceFixture>(g_lineupServer->BaseUrl(),
                                                   g_lineup->client->GetAccessToken(),
                                                   g_lineup->client->GetUserId());

    // One reporter for both runs: the library's default one cannot be used twice.
    benchmark::ConsoleReporter reporter;
    benchmark::RegisterBenchmark("ChannelsGetAndParse", BM_ChannelsGetAndParse)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0);
    benchmark::RegisterBenchmark("LoadChannels", BM_LoadChannels)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0);
    benchmark::RegisterBenchmark("GetChannelsThroughHost", BM_GetChannelsThroughHost)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);

    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The guide figure goes through a second instance connected to the guide server.
    // Ratios from interleaved pairs.
    const double loadRatio = MedianRatio(
        9, [] { g_lineup->client->SendGet(g_lineup->ChannelsPath()); },
        []
        {
          nuvrel::Channels fresh(g_lineup->settings);
          nuvrel::ChannelGroups freshGroups(fresh, g_lineup->settings);
          fresh.Init();
          freshGroups.Init();
          g_lineup->loader->LoadChannels(fresh, freshGroups);
        });
    const double transferRatio = MedianRatio(
        9,
        []
        {
          nuvrel::Channels fresh(g_lineup->settings);
          nuvrel::ChannelGroups freshGroups(fresh, g_lineup->settings);
          fresh.Init();
          freshGroups.Init();
          g_lineup->loader->LoadChannels(fresh, freshGroups);
        },
        []
        {
          g_instance->kodi.Pvr().GetChannels(false);
          g_instance->kodi.Pvr().GetChannels(true);
        });
    // Guide-tag calls as Kodi makes them while a guide is browsed: each looks its channel up.
    static std::vector<kodi::addon::PVREPGTag> tags;
    auto everyChannel = g_instance->kodi.Pvr().Channels(false);
    const auto stations = g_instance->kodi.Pvr().Channels(true);
    everyChannel.insert(everyChannel.end(), stations.begin(), stations.end());
    for (const auto& channel : everyChannel)
    {
      kodi::addon::PVREPGTag tag;
      tag.SetUniqueChannelId(channel.uniqueId);
      tag.SetStartTime(std::time(nullptr) - 3600);
      tag.SetEndTime(std::time(nullptr) - 1800);
      tags.push_back(tag);
    }
    if (tags.size() != static_cast<size_t>(kChannels))
      throw std::runtime_error("the instance does not show every channel");
    const double lookupRatio = MedianRatio(
        9,
        []
        {
          nuvrel::Channels fresh(g_lineup->settings);
          nuvrel::ChannelGroups freshGroups(fresh, g_lineup->settings);
          fresh.Init();
          freshGroups.Init();
          g_lineup->loader->LoadChannels(fresh, freshGroups);
        },
        []
        {
          bool answer = false;
          for (int i = 0; i < kLookups; ++i)
          {
            const auto& tag = tags[static_cast<size_t>(i) % tags.size()];
            if (i % 2 == 0)
              g_instance->instance->IsEPGTagPlayable(tag, answer);
            else
              g_instance->instance->IsEPGTagRecordable(tag, answer);
            benchmark::DoNotOptimize(answer);
          }
        });
    g_instance.reset();

    nuvrel::Channels guideChannels(g_guide->settings);
    nuvrel::ChannelGroups guideGroups(guideChannels, g_guide->settings);
    guideChannels.Init();
    guideGroups.Init();
    g_guide->loader->LoadChannels(guideChannels, guideGroups);
    g_guideUid = guideChannels.GetChannelList().at(0).uniqueId;
    const double guideRatio = MedianRatio(
        15, [] { g_guide->client->SendGet(g_guidePath); },
        []
        {
          const time_t at = std::time(nullptr);
          kodi::addon::PVREPGTagsResultSet results(&g_discarding, nullptr);
          g_guide->loader->LoadEpg(g_guideUid, at - 86400, at + 40 * 86400, results);
        });
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("GuideGetAndParse", BM_GuideGetAndParse)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("LoadEpg", BM_LoadEpg)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (medians of interleaved pairs):\n");
    bool ok = true;
    ok &= Check("LoadChannels / (GET + parse), 10,000 channels", loadRatio, 1.25);
    ok &= Check("LoadEpg / (GET + parse), 500 programmes", guideRatio, 1.25);
    ok &= Check("GetChannels through the host / LoadChannels", transferRatio, 0.05);
    ok &= Check("10,000 guide-tag channel lookups / LoadChannels", lookupRatio, 0.01);
    std::printf("\nResident size: at start %ld KiB, before loading %ld KiB, peak %ld KiB, after "
                "load + %zu guide ids %ld KiB\n",
                startKiB, beforeKiB, peakKiB, guideIds, afterKiB);
    ok &= Check("Lasting growth (MiB)", (afterKiB - beforeKiB) / 1024.0, 48.0);
    ok &= GuideOfALargeLineup();
    benchmark::Shutdown();
    return ok ? 0 : 1;
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 2;
  }
}
