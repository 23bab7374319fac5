// A long run of everything at once: the built add-on, loaded through the host, against the
// simulated server that keeps going away and coming back, while the add-on reloads its line-up
// every few seconds, another thread plays live channels and recordings, the account logs out
// and in again, timers are added and deleted, and the instance is destroyed and created again.
// At the end nothing may be left behind: no file or socket, no thread, and the resident size
// must have stopped growing once warmed up.
//
// The run lasts ZELTO_SOAK_SECONDS real seconds (default: a bounded run for CI); the add-on's
// clock runs kTimeScale times faster, so the default covers more than ten minutes of it. A slow
// machine gets through fewer cycles in that time: the run then goes on until every kind of cycle
// has succeeded at least once (up to kLongestRunFactor times the length), so that how busy the
// machine is decides how long the run takes, never whether it passes.
#include "LoadedAddon.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <httplib.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/RecordedStream.h>
#include <lib/SecretsAudit.h>
#include <lib/TimerBuilder.h>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

constexpr auto kSoakWait = std::chrono::seconds(30);
constexpr int kDefaultSeconds = 36;
constexpr int kLongestRunFactor = 8;
const char* const kSoakPassword = "soak-password";
// A reference playlist that gives the first channel catchup; its stream URL is a closed port
// that only Kodi would open.
constexpr const char* kSoakPlaylist =
    "#EXTM3U\n"
    "#EXTINF:-1 group-title=\"News\" catchup=\"append\" catchup-days=\"3\" "
    "catchup-source=\"?utc={utc}&start={Y}-{m}-{d}T{H}:{M}\",News One\n"
    "http://127.0.0.1:9/streams/news.m3u8\n";

int SoakSeconds()
{
  const char* text = std::getenv("ZELTO_SOAK_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : kDefaultSeconds;
}

// Entries of a /proc folder (the open descriptor of the listing itself not counted).
int CountEntries(const char* folder)
{
  DIR* dir = opendir(folder);
  if (!dir)
    return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
  {
    if (entry->d_name[0] != '.')
      ++count;
  }
  closedir(dir);
  return folder == std::string("/proc/self/fd") ? count - 1 : count;
}

long ResidentKiB()
{
  // Free pages the allocator keeps in its arenas (one per thread that ever allocated, so more
  // on a busy machine where timer threads overlap) are not the add-on's: hand them back first,
  // so that what stays resident is what is in use.
  malloc_trim(0);
  // Only the anonymous pages count: the pages of the program's and the libraries' files (code
  // and data read from disk) become resident as code paths first run, which a late rare path
  // does at any point of the run, and are not memory the run keeps.
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (!file)
    return -1;
  long size = 0;
  long resident = 0;
  long shared = 0;
  const int read = std::fscanf(file, "%ld %ld %ld", &size, &resident, &shared);
  std::fclose(file);
  return read == 3 ? (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELTO_SOAK_SANITIZED 1
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the allocator has handed out and not got back, without the pages it keeps for reuse.
long HeapInUseKiB()
{
#ifdef ZELTO_SOAK_SANITIZED
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  // glibc counts its main arena only: a trend, not the whole heap.
  return static_cast<long>(mallinfo2().uordblks / 1024);
#endif
}

long Median(std::vector<long> values)
{
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Kodi stops calling into an instance before it destroys it: the workers pass this gate for
// each call, and a restart closes it and waits until they are out.
class Gate
{
public:
  bool Enter(const std::atomic<bool>& stop)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_closed || stop.load(); });
    if (stop)
      return false;
    ++m_inside;
    return true;
  }
  void Leave()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_inside;
    }
    m_changed.notify_all();
  }
  void Close()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.wait(lock, [&] { return m_inside == 0; });
  }
  void Open()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = false;
    }
    m_changed.notify_all();
  }
  void WakeAll() { m_changed.notify_all(); }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_closed = false;
  int m_inside = 0;
};

// Runs `work` through the gate every `pause` until stopped.
std::thread Worker(Gate& gate, const std::atomic<bool>& stop, std::chrono::milliseconds pause,
                   std::function<void()> work)
{
  return std::thread(
      [&gate, &stop, pause, work = std::move(work)]
      {
        while (!stop)
        {
          if (!gate.Enter(stop))
            break;
          work();
          gate.Leave();
          std::this_thread::sleep_for(pause);
        }
      });
}

struct Counters
{
  std::atomic<int> streams{0}, streamsServed{0}, recordedReads{0}, recordedReadsServed{0};
  std::atomic<int> catchups{0}, catchupsServed{0};
  std::atomic<int> logins{0}, loginsDone{0}, logouts{0}, settingChanges{0};
  std::atomic<int> timersAdded{0}, timersDeleted{0}, timerOpsRefused{0};
  std::atomic<int> outages{0}, restarts{0}, hostTriggers{0};
};

} // namespace

TEST(SoakTest, OutagesReloadsStreamsLoginsAndTimersLeaveNothingBehind)
{
  const int seconds = SoakSeconds();
  // A sanitizer's runtime starts its own helper thread with the first thread of the process:
  // start one here so that it is counted before as well as after.
  std::thread([] {}).join();
  // The secrets audit of a test run (when enabled) keeps one file of each side open for the
  // life of the process: opened here, they are counted before as well as after.
  zelto::host::AuditSeen("soak", "start");
  jellyfin_sim::FakeJellyfin::AuditSecret("zelto-soak-audit-opened-7f3a9c");
  const int fdsBefore = CountEntries("/proc/self/fd");
  const int threadsBefore = CountEntries("/proc/self/task");
  ASSERT_GT(fdsBefore, 0);
  ASSERT_GT(threadsBefore, 0);

  Counters counters;
  size_t reloads = 0;
  struct Sample
  {
    double at;           // seconds into the run
    long resident, heap; // KiB
  };
  double ranSeconds = 0;
  std::vector<Sample> samples;
  {
    jellyfin_sim::FakeJellyfin server;
    ASSERT_TRUE(server.Start());
    const std::string userId = server.AddUser("alice", kSoakPassword, true).id;
    const std::string token = server.IssueToken(userId, "soak-device");

    std::vector<jellyfin_sim::Channel> channels;
    const char* const names[] = {"News One", "Sports Two", "Movies Three", "Music Four"};
    for (int i = 0; i < 4; ++i)
    {
      jellyfin_sim::Channel channel;
      channel.id = jellyfin_sim::MakeId(names[i]);
      channel.name = names[i];
      channel.number = std::to_string(i + 1);
      channel.imageTag = jellyfin_sim::MakeId(std::string(names[i]) + "-logo");
      if (i == 1)
        channel.videoCodec = "mpeg4"; // transcoded
      channels.push_back(channel);
    }
    server.SetChannels(channels);
    const std::time_t now = std::time(nullptr);
    std::vector<jellyfin_sim::Program> programs;
    for (const auto& channel : channels)
    {
      for (int i = 0; i < 24; ++i)
      {
        jellyfin_sim::Program program;
        program.channelId = channel.id;
        program.name = channel.name + " at " + std::to_string(i);
        program.start = now - 3600 * 2 + i * 1800;
        program.end = program.start + 1800;
        programs.push_back(program);
      }
    }
    server.SetPrograms(programs);
    for (int i = 0; i < 2; ++i)
    {
      jellyfin_sim::Recording recording;
      recording.channelId = channels[0].id;
      recording.name = "Recorded " + std::to_string(i);
      recording.start = now - 86400 * (i + 1);
      recording.end = recording.start + 3600;
      const std::string id = server.AddRecording(recording);
      jellyfin_sim::MediaSegment advert;
      advert.startTicks = 600000000LL;
      advert.endTicks = 900000000LL;
      server.SetMediaSegments(id, {advert});
    }

    // The companion service that reports playback ends the server's live streams the add-on
    // opened; without it the server would keep one record per stream request.
    const std::string companionKey = server.AddApiKey("soak-companion");
    auto closeLiveStreams = [&]
    {
      httplib::Client client("127.0.0.1", server.Port());
      client.set_connection_timeout(1);
      client.set_read_timeout(2);
      for (const auto& channel : channels)
      {
        // The id the server gives every live stream of a channel's tuner source.
        const std::string liveStreamId = "e2329f4997b378e64ccf8fa396deb76e_"
                                         "af999c25a00715699361240d4c6c7a53_" +
                                         jellyfin_sim::MakeId("source:" + channel.id);
        client.Post("/LiveStreams/Close?liveStreamId=" + liveStreamId + "&api_key=" + companionKey);
      }
    };
    const std::string playlistPath = server.ServePlaylist("soak.m3u", kSoakPlaylist);
    const Stored stored =
        LoggedInSettings(server.BaseUrl(), userId, token,
                         {{"timerRecordingPollInterval", "15"},
                          {"mediaSegmentsEnabled", "true"},
                          {"skipCommercialMode", "1"},
                          {"referencePlaylistEnabled", "true"},
                          {"referencePlaylistPathType", "1"},
                          {"referencePlaylistUrl", server.BaseUrl() + playlistPath},
                          {"catchupEnabled", "true"}},
                         "soak-device");
    // Every line is still captured in memory; the file gets the informative ones only.
    LoadedAddon addon(stored, {}, true,
                      [](zelto::host::HostOptions& options)
                      { options.logLevel = zelto::host::LogLevel::Info; });
    auto& pvr = addon.Pvr();
    auto& host = addon.Host();
    ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kSoakWait));
    ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, 1, kSoakWait));
    const size_t channelUpdatesAtStart = pvr.TriggersReceived(UpdateKind::Channels);

    Gate gate;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;

    // Kodi's player: live channels (resolved and closed) and recordings (opened, read, closed).
    workers.push_back(Worker(
        gate, stop, std::chrono::milliseconds(40),
        [&, round = 0]() mutable
        {
          ++round;
          const auto lineup = pvr.Channels();
          if (!lineup.empty())
          {
            std::vector<zelto::host::StreamProperty> properties;
            ++counters.streams;
            if (pvr.GetChannelStreamProperties(lineup[round % lineup.size()], 0, properties) ==
                PVR_ERROR_NO_ERROR)
              ++counters.streamsServed;
            pvr.CloseLiveStream();
          }
          // Catchup of a finished programme of the first channel.
          if (round % 2 == 0 && !lineup.empty())
          {
            std::vector<zelto::host::EpgTag> tags;
            const std::time_t now = std::time(nullptr);
            pvr.GetEPGForChannel(static_cast<int>(lineup[0].uniqueId), now - 86400, now, &tags);
            const auto past = std::find_if(tags.begin(), tags.end(),
                                           [now](const zelto::host::EpgTag& tag)
                                           { return tag.endTime < now - 600; });
            if (past != tags.end())
            {
              std::vector<zelto::host::StreamProperty> properties;
              ++counters.catchups;
              if (pvr.GetEPGTagStreamProperties(*past, properties) == PVR_ERROR_NO_ERROR)
                ++counters.catchupsServed;
            }
          }
          const auto recordings = pvr.Recordings();
          if (round % 3 == 0 && !recordings.empty())
          {
            const auto& recording = recordings[round % recordings.size()];
            zelto::host::RecordedStreamOptions options;
            options.seek = (round * 7919) % 500000;
            options.bytes = 96 * 1024;
            options.chunkSize = 32 * 1024;
            zelto::host::RecordedStreamResult result;
            ++counters.recordedReads;
            if (zelto::host::ReadRecordedStream(pvr, recording, options, result))
              ++counters.recordedReadsServed;
            std::vector<zelto::host::EdlEntry> edl;
            pvr.GetRecordingEdl(recording, edl);
          }
        }));

    // Kodi's settings thread: a setting change (a reload of the line-up) every few seconds of
    // the add-on's clock, and now and then a log-out and a log-in by name and password.
    workers.push_back(Worker(gate, stop, std::chrono::milliseconds(150),
                             [&, round = 0]() mutable
                             {
                               ++round;
                               std::string error;
                               if (round % 8 != 0)
                               {
                                 host.ChangeSetting("timeshiftEnabled",
                                                    round % 2 ? "true" : "false", error);
                                 ++counters.settingChanges;
                                 return;
                               }
                               ++counters.logouts;
                               host.PressButton("logoutButton", error);
                               host.GetDialogs().SetAnswers({"2", "alice", kSoakPassword});
                               ++counters.logins;
                               host.PressButton("loginButton", error);
                               if (addon.Stored("isLoggedIn") == "true")
                                 ++counters.loginsDone;
                             }));

    // Kodi's timer dialog: a manual timer a day ahead, added and, once listed, deleted.
    workers.push_back(
        Worker(gate, stop, std::chrono::milliseconds(100),
               [&, round = 0]() mutable
               {
                 ++round;
                 for (const auto& listed : pvr.Timers())
                 {
                   if (listed.title.rfind("Soak ", 0) != 0)
                     continue;
                   if (pvr.DeleteTimer(listed, false) == PVR_ERROR_NO_ERROR)
                     ++counters.timersDeleted;
                   else
                     ++counters.timerOpsRefused;
                 }
                 const auto types = pvr.TimerTypes();
                 const auto manual =
                     std::find_if(types.begin(), types.end(),
                                  [](const zelto::host::TimerType& type)
                                  {
                                    return (type.attributes & PVR_TIMER_TYPE_IS_MANUAL) &&
                                           !(type.attributes & PVR_TIMER_TYPE_IS_REPEATING);
                                  });
                 const auto lineup = pvr.Channels();
                 if (manual == types.end() || lineup.empty())
                   return;
                 const std::time_t start = std::time(nullptr) + 86400 + (round % 48) * 1800;
                 zelto::host::TimerRequest request;
                 request.channelUid = static_cast<int>(lineup[round % lineup.size()].uniqueId);
                 request.start = start;
                 request.end = start + 1800;
                 request.title = "Soak " + std::to_string(round);
                 request.marginStart = 0;
                 request.marginEnd = 0;
                 zelto::host::Timer timer;
                 std::string error;
                 ASSERT_TRUE(zelto::host::BuildTimer(*manual, request, std::time(nullptr),
                                                     zelto::host::TimerDefaults(), timer, error))
                     << error;
                 if (pvr.AddTimer(timer) == PVR_ERROR_NO_ERROR)
                   ++counters.timersAdded;
                 else
                   ++counters.timerOpsRefused;
               }));

    // The main thread is the rest of the world: outages, Kodi's own update requests, instance
    // restarts, and the resident size sampled all along.
    const auto started = std::chrono::steady_clock::now();
    const auto length = std::chrono::seconds(seconds);
    auto elapsed = [&] { return std::chrono::steady_clock::now() - started; };
    auto nextOutage = std::chrono::seconds(4);
    auto nextRestart = length / 5;
    int tick = 0;
    auto everyCycleSucceeded = [&]
    {
      return pvr.TriggersReceived(UpdateKind::Channels) - channelUpdatesAtStart > 2 &&
             counters.streamsServed > 0 && counters.recordedReadsServed > 0 &&
             counters.catchupsServed > 0 && counters.loginsDone > 0 && counters.timersAdded > 0 &&
             counters.timersDeleted > 0 && counters.outages > 2 && counters.restarts > 1;
    };
    while (elapsed() < length || (!everyCycleSucceeded() && elapsed() < length * kLongestRunFactor))
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ++tick;
      samples.push_back(
          {std::chrono::duration<double>(elapsed()).count(), ResidentKiB(), HeapInUseKiB()});
      if (tick % 10 == 0)
      {
        for (UpdateKind kind : {UpdateKind::Channels, UpdateKind::ChannelGroups,
                                UpdateKind::Recordings, UpdateKind::Timers})
          pvr.QueueUpdate(kind);
        const auto lineup = pvr.Channels();
        if (!lineup.empty())
          pvr.QueueUpdate(UpdateKind::Epg, lineup[tick % lineup.size()].uniqueId);
        counters.hostTriggers += 5;
        // The test's own records would grow with the run; the add-on's must not.
        closeLiveStreams();
        server.ClearJournal();
        host.Log().ClearCapture();
        host.GetNotifications().Clear();
        host.GetDialogs().ClearShown();
      }
      if (elapsed() >= nextOutage)
      {
        server.Stop();
        ++counters.outages;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        if (!server.Start())
        {
          ADD_FAILURE() << "the simulated server did not start again";
          break;
        }
        nextOutage += std::chrono::seconds(5);
      }
      if (elapsed() >= nextRestart)
      {
        gate.Close();
        host.DestroyInstance();
        std::string error;
        const bool created = host.CreateInstance(error);
        gate.Open();
        if (!created)
        {
          ADD_FAILURE() << "instance not created again: " << error;
          break;
        }
        ++counters.restarts;
        nextRestart += length / 5;
      }
    }
    ranSeconds = std::chrono::duration<double>(elapsed()).count();
    stop = true;
    gate.WakeAll();
    for (auto& worker : workers)
      worker.join();

    // The add-on is still alive and comes back to a reachable server.
    std::string error;
    host.GetDialogs().SetAnswers({"2", "alice", kSoakPassword});
    if (addon.Stored("isLoggedIn") != "true")
    {
      EXPECT_EQ(host.PressButton("loginButton", error), ADDON_STATUS_OK) << error;
    }
    EXPECT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kSoakWait));
    // A log-in just made loads the line-up on the add-on's own threads.
    const auto deadline = std::chrono::steady_clock::now() + kSoakWait;
    std::vector<zelto::host::Channel> lineup;
    while ((pvr.GetChannels(false, &lineup) != PVR_ERROR_NO_ERROR ||
            lineup.size() != channels.size()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lineup.size(), channels.size());
    reloads = pvr.TriggersReceived(UpdateKind::Channels) - channelUpdatesAtStart;
  }
  const int fdsAfter = CountEntries("/proc/self/fd");
  const int threadsAfter = CountEntries("/proc/self/task");

  // Warm-up is the first half; a leak shows as the second quarter's resident size below the
  // last one's. Medians, so that a sample taken during a large read does not count.
  std::vector<long> second, last, secondHeap, lastHeap;
  for (const auto& sample : samples)
  {
    const double share = sample.at / ranSeconds;
    if (share > 0.25 && share <= 0.5)
    {
      second.push_back(sample.resident);
      secondHeap.push_back(sample.heap);
    }
    else if (share > 0.75)
    {
      last.push_back(sample.resident);
      lastHeap.push_back(sample.heap);
    }
  }
  const long q2 = Median(second);
  const long q4 = Median(last);
  const long growth = q4 - q2;
  const long heapGrowth = Median(lastHeap) - Median(secondHeap);

  std::printf("soak: add-on clock %d min, real %d s, rss q2 %ld KiB q4 %ld KiB growth %ld KiB "
              "(heap in use q2 %ld KiB q4 %ld KiB growth %ld KiB), "
              "fds %d/%d, threads %d/%d, cycles: reloads %zu (setting changes %d, host "
              "triggers %d), streams %d (served %d), catchups %d (served %d), recorded reads %d "
              "(served %d), logins %d "
              "(done %d), logouts %d, timer ops %d (added %d, deleted %d, refused %d), "
              "outages %d, instance restarts %d\n",
              static_cast<int>(ranSeconds) * std::atoi(zelto::e2e::kTimeScale) / 60,
              static_cast<int>(ranSeconds), q2, q4, growth, Median(secondHeap), Median(lastHeap),
              heapGrowth, fdsBefore, fdsAfter, threadsBefore, threadsAfter, reloads,
              counters.settingChanges.load(), counters.hostTriggers.load(), counters.streams.load(),
              counters.streamsServed.load(), counters.catchups.load(),
              counters.catchupsServed.load(), counters.recordedReads.load(),
              counters.recordedReadsServed.load(), counters.logins.load(),
              counters.loginsDone.load(), counters.logouts.load(),
              counters.timersAdded + counters.timersDeleted + counters.timerOpsRefused,
              counters.timersAdded.load(), counters.timersDeleted.load(),
              counters.timerOpsRefused.load(), counters.outages.load(), counters.restarts.load());
  std::fflush(stdout);

  EXPECT_GE(seconds * std::atoi(zelto::e2e::kTimeScale), 600) << "less than ten minutes";
  EXPECT_EQ(fdsAfter, fdsBefore) << "files or sockets left open";
  EXPECT_EQ(threadsAfter, threadsBefore) << "threads left running";
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(last.empty());
#ifdef ZELTO_SOAK_SANITIZED
  // A sanitizer's runtime keeps memory of its own for every thread that ever ran (about 32 KiB
  // each under AddressSanitizer; the add-on starts one per timer operation, the simulated
  // server a pool per start), so the resident size grows with the run whatever the add-on
  // does; the allocator's live bytes are the measure there.
  EXPECT_LT(heapGrowth, 2048) << "heap still growing after warm-up";
#else
  EXPECT_LT(growth, 2048) << "resident size still growing after warm-up";
  EXPECT_LT(heapGrowth, 2048) << "heap still growing after warm-up";
#endif

  // Every kind of cycle ran, and each also succeeded now and then.
  EXPECT_GT(reloads, 2u);
  EXPECT_GT(counters.streamsServed, 0);
  EXPECT_GT(counters.recordedReadsServed, 0);
  EXPECT_GT(counters.catchupsServed, 0);
  EXPECT_GT(counters.loginsDone, 0);
  EXPECT_GT(counters.timersAdded, 0);
  EXPECT_GT(counters.timersDeleted, 0);
  EXPECT_GT(counters.outages, 2);
  EXPECT_GT(counters.restarts, 1);
}
