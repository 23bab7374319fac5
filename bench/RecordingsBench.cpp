// Scale figures of recordings and timers, as ratios against baselines measured in the same run:
//  - the poll (timers, series rules, recordings, change digests) of 1,000 recordings and 500
//    timers against the three GETs plus the jsoncpp parse of their answers alone: a poll whose
//    answers are the bytes seen before (bound 1.05), and one that builds every list (a manager
//    that has seen nothing yet; bound 1.25);
//  - a poll over unchanged server data raises no update in the host (bound: none);
//  - GetRecordings of 1,000 recordings through the host against the poll that builds them
//    (bound 5%);
//  - reading a 64 MiB recorded stream through the add-on and the host's file layer against a
//    plain libcurl download of the same bytes from the same server (throughput bound >= 0.5).
// The simulated server runs in this process with its clock held still, so nothing changes
// between polls.
#include "BenchSupport.h"
#include "KodiTestEnvironment.h"
#include "addon/Nuvrel.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "settings/InstanceSettings.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/RecordedStream.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using zelto::bench::Check;
using zelto::bench::MedianRatio;

constexpr int kRecordings = 1000;
constexpr int kTimers = 500;
constexpr int kChannels = 20;
constexpr long long kStreamBytes = 64LL * 1024 * 1024 / 188 * 188;

struct Server
{
  Server()
  {
    const std::time_t now = std::time(nullptr);
    server.SetClock(now);
    if (!server.Start())
      throw std::runtime_error("the simulated server did not start");
    userId = server.AddUser("bench", "bench-password").id;
    token = server.IssueToken(userId, "bench-device");
    std::vector<jellyfin_sim::Channel> channels;
    for (int i = 0; i < kChannels; ++i)
    {
      jellyfin_sim::Channel channel;
      channel.id = jellyfin_sim::MakeId("channel" + std::to_string(i));
      channel.name = "Channel " + std::to_string(i + 1);
      channel.number = std::to_string(i + 1);
      channels.push_back(channel);
    }
    server.SetChannels(channels);
    for (int i = 0; i < kRecordings; ++i)
    {
      jellyfin_sim::Recording recording;
      recording.channelId = channels[i % kChannels].id;
      recording.name = "Programme " + std::to_string(i / 4);
      recording.episodeTitle = "Episode " + std::to_string(i);
      recording.overview = "An episode recorded some days ago, with a plot of a few words.";
      recording.seriesName = i % 3 == 0 ? "Series " + std::to_string(i % 17) : "";
      recording.indexNumber = i % 12 + 1;
      recording.parentIndexNumber = i % 5 + 1;
      recording.genres = {"Drama"};
      recording.start = now - 86400 * 3 - i * 3600;
      recording.end = recording.start + 3000;
      recording.sizeBytes = i == 0 ? kStreamBytes : 0;
      const std::string id = server.AddRecording(recording);
      if (i == 0)
        streamId = id;
    }
    for (int i = 0; i < kTimers; ++i)
    {
      jellyfin_sim::Timer timer;
      timer.channelId = channels[i % kChannels].id;
      timer.name = "Upcoming " + std::to_string(i);
      timer.overview = "Scheduled from the guide.";
      timer.start = now + 3600 + i * 1800;
      timer.end = timer.start + 1800;
      timer.prePaddingSeconds = 60;
      timer.postPaddingSeconds = 300;
      server.AddTimer(timer);
    }
  }

  std::map<std::string, std::string> Settings(int pollSeconds) const
  {
    return {{"jellyfinServerAddress", server.BaseUrl()},
            {"jellyfinAccessToken", token},
            {"jellyfinUserId", userId},
            {"isLoggedIn", "true"},
            {"deviceId", "bench-device"},
            {"timerRecordingPollInterval", std::to_string(pollSeconds)},
            {"jellyfinUpdateIntervalHours", "168"}};
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
  std::string streamId;
};

// A connected instance in an in-process host, plus a manager of its own for the poll figures.
struct Fixture
{
  Fixture(const Server& server, int pollSeconds)
      : kodi(zelto::bench::QuietHostOptions(server.Settings(pollSeconds)))
  {
    instance = kodi.MakePvrInstance<nuvrel::Nuvrel>();
    instance->Initialise();
    if (!kodi.Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, std::chrono::seconds(60)))
      throw std::runtime_error("the instance did not connect");
    if (!kodi.Pvr().WaitForUpdates(zelto::host::UpdateKind::Recordings, 1,
                                   std::chrono::seconds(60)))
      throw std::runtime_error("the instance did not list its recordings");
    kodi.Pvr().WaitForIdle(std::chrono::seconds(60));

    settings = std::make_shared<nuvrel::InstanceSettings>();
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    loader = std::make_shared<nuvrel::jellyfin::JellyfinChannelLoader>(client, settings);
    nuvrel::Channels channels(settings);
    nuvrel::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    if (!loader->LoadChannels(channels, groups))
      throw std::runtime_error("LoadChannels failed");
    manager =
        std::make_shared<nuvrel::jellyfin::JellyfinRecordingManager>(client, loader, settings);
    recordingsPath = "/LiveTv/Recordings?UserId=" + client->GetUserId() +
                     "&EnableImages=true&Fields=Overview,ChannelInfo,ProgramId,DateCreated,Genres";
  }

  // A poll that builds every list: nothing has been seen before.
  void ChangedPoll() const
  {
    nuvrel::jellyfin::JellyfinRecordingManager fresh(client, loader, settings);
    if (fresh.PollChanges() != 3)
      throw std::runtime_error("a first poll must report both lists");
  }

  void GetAndParse() const
  {
    const Json::Value timers = client->SendGet("/LiveTv/Timers");
    const Json::Value series = client->SendGet("/LiveTv/SeriesTimers");
    const Json::Value recordings = client->SendGet(recordingsPath);
    if (timers["Items"].size() != kTimers || recordings["Items"].size() != kRecordings ||
        !series.isMember("Items"))
      throw std::runtime_error("unexpected answers");
  }

  zelto::test::KodiTestEnvironment kodi;
  std::shared_ptr<nuvrel::Nuvrel> instance;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
  std::shared_ptr<nuvrel::jellyfin::JellyfinClient> client;
  std::shared_ptr<nuvrel::jellyfin::JellyfinChannelLoader> loader;
  std::shared_ptr<nuvrel::jellyfin::JellyfinRecordingManager> manager;
  std::string recordingsPath;
};

std::unique_ptr<Server> g_server;
std::unique_ptr<Fixture> g_fixture;
zelto::host::Recording g_streamRecording;

size_t Discard(char*, size_t size, size_t count, void*)
{
  return size * count;
}

// A plain libcurl download of the recorded file, the body thrown away.
void CurlDownload()
{
  CURL* easy = curl_easy_init();
  const std::string url =
      g_server->server.BaseUrl() + "/Videos/" + g_server->streamId + "/stream?static=true";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_off_t bytes = 0;
  if (curl_easy_perform(easy) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes) != CURLE_OK ||
      bytes != kStreamBytes)
  {
    curl_easy_cleanup(easy);
    throw std::runtime_error("the plain download failed");
  }
  curl_easy_cleanup(easy);
}

// The same bytes as Kodi's player reads them: the add-on's recorded-stream calls through the
// host's file layer.
void HostRead()
{
  zelto::host::RecordedStreamOptions options;
  zelto::host::RecordedStreamResult result;
  if (!zelto::host::ReadRecordedStream(g_fixture->kodi.Pvr(), g_streamRecording, options, result) ||
      static_cast<long long>(result.bytesRead) != kStreamBytes)
    throw std::runtime_error("the recorded stream read failed");
}

void GetRecordingsThroughHost()
{
  std::vector<zelto::host::Recording> recordings;
  if (g_fixture->kodi.Pvr().GetRecordings(false, &recordings) != PVR_ERROR_NO_ERROR ||
      recordings.size() != kRecordings)
    throw std::runtime_error("GetRecordings failed");
}

void BM_PollGetAndParse(benchmark::State& state)
{
  for (auto _ : state)
    g_fixture->GetAndParse();
}

void BM_Poll(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(g_fixture->manager->PollChanges());
}

void BM_ChangedPoll(benchmark::State& state)
{
  for (auto _ : state)
    g_fixture->ChangedPoll();
}

void BM_GetRecordingsThroughHost(benchmark::State& state)
{
  for (auto _ : state)
    GetRecordingsThroughHost();
}

void BM_StreamPlainCurl(benchmark::State& state)
{
  for (auto _ : state)
    CurlDownload();
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

void BM_StreamThroughHost(benchmark::State& state)
{
  for (auto _ : state)
    HostRead();
  state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

// With a 15-second poll on a clock 20 times faster, the instance polls about every 0.75 s:
// several polls of unchanged data must raise no timer or recording update in the host; one
// changed title must raise exactly a recording update.
bool CheckUnchangedPolls()
{
  Fixture fixture(*g_server, 15);
  auto& pvr = fixture.kodi.Pvr();
  pvr.WaitForIdle(std::chrono::seconds(30));
  const size_t timers = pvr.TriggersReceived(zelto::host::UpdateKind::Timers);
  const size_t recordings = pvr.TriggersReceived(zelto::host::UpdateKind::Recordings);
  const size_t polls = g_server->server.CountRequests("GET", "/LiveTv/SeriesTimers");
  const int wanted = 5;
  if (!g_server->server.WaitForRequests("GET", "/LiveTv/SeriesTimers", polls + wanted, 60000))
    throw std::runtime_error("the instance did not poll");
  // The last poll may still be running; let it finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t timerUpdates = pvr.TriggersReceived(zelto::host::UpdateKind::Timers) - timers;
  const size_t recordingUpdates =
      pvr.TriggersReceived(zelto::host::UpdateKind::Recordings) - recordings;
  std::printf("%-64s %8zu  (timer updates %zu, recording updates %zu)  %s\n",
              "Polls of unchanged data", static_cast<size_t>(wanted), timerUpdates,
              recordingUpdates, timerUpdates + recordingUpdates == 0 ? "ok" : "OVER");

  g_server->server.UpdateRecording(g_server->streamId,
                                   [](jellyfin_sim::Recording& r)
                                   {
                                     r.name = "Renamed";
                                     r.episodeTitle = "Renamed";
                                   });
  const bool changed = pvr.WaitForUpdates(zelto::host::UpdateKind::Recordings,
                                          pvr.UpdatesDone(zelto::host::UpdateKind::Recordings) + 1,
                                          std::chrono::seconds(30));
  std::printf("%-64s %8s\n", "A changed title raises a recording update", changed ? "yes" : "NO");
  return timerUpdates + recordingUpdates == 0 && changed;
}

} // namespace

int main(int argc, char** argv)
{
  mallopt(M_MXFAST, 0);
  // The add-on's schedules run 20 times faster (the unchanged-poll check); the measured code
  // paths do not wait on the clock.
  setenv("ZELTO_TIME_SCALE", "20", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  try
  {
    g_server = std::make_unique<Server>();
    // The instance of the host-side figures polls only once an hour (3 real minutes).
    g_fixture = std::make_unique<Fixture>(*g_server, 3600);
    for (const auto& recording : g_fixture->kodi.Pvr().Recordings())
      if (recording.recordingId == g_server->streamId)
        g_streamRecording = recording;
    if (g_streamRecording.recordingId.empty())
      throw std::runtime_error("the large recording is not listed");
    g_fixture->manager->PollChanges(); // digests in place: later polls see unchanged data

    benchmark::ConsoleReporter reporter;
    benchmark::RegisterBenchmark("PollGetAndParse", BM_PollGetAndParse)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("Poll", BM_Poll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
    benchmark::RegisterBenchmark("ChangedPoll", BM_ChangedPoll)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("GetRecordingsThroughHost", BM_GetRecordingsThroughHost)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark("StreamPlainCurl", BM_StreamPlainCurl)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("StreamThroughHost", BM_StreamThroughHost)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double pollRatio = MedianRatio(
        15, [] { g_fixture->GetAndParse(); }, [] { g_fixture->manager->PollChanges(); });
    const double changedPollRatio = MedianRatio(
        15, [] { g_fixture->GetAndParse(); }, [] { g_fixture->ChangedPoll(); });
    // Against the poll that loads the recordings: an unchanged poll no longer builds them.
    const double transferRatio = MedianRatio(
        15, [] { g_fixture->ChangedPoll(); }, [] { GetRecordingsThroughHost(); });
    // Time of the plain download over time through the host: the host's share of the
    // plain throughput.
    const double throughputRatio = 1.0 / MedianRatio(9, CurlDownload, HostRead);

    std::printf("\nRatios (medians of interleaved pairs):\n");
    bool ok = true;
    ok &= Check("Unchanged poll / (GETs + parse), 1,000 recordings + 500 timers", pollRatio, 1.05);
    ok &= Check("Changed poll / (GETs + parse), 1,000 recordings + 500 timers", changedPollRatio,
                1.25);
    ok &= Check("GetRecordings through the host / changed poll, 1,000 recordings", transferRatio,
                0.05);
    ok &= Check("Recorded stream through the host / plain libcurl, throughput", throughputRatio,
                0.5, false);
    g_fixture.reset();
    ok &= CheckUnchangedPolls();
    benchmark::Shutdown();
    g_server.reset();
    return ok ? 0 : 1;
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 2;
  }
}
