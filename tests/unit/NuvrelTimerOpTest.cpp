// The instance's timer operations: Kodi's add-timer and delete-timer callbacks wait at most 3
// seconds (of the add-on's clock) for the server, and refresh Kodi once the operation is done.
#include "LiveTvTestSetup.h"
#include "addon/Nuvrel.h"
#include "data/Channels.h"
#include "utilities/Clock.h"

#include <SuiteHelpers.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using zelto::test::WaitUntil;

using nuvrel::utilities::Clock;
using zelto::host::UpdateKind;
using namespace std::chrono_literals;

namespace
{

class NuvrelTimerOpTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Three seconds of the add-on's clock pass in 0.6 s: long enough for a plain request on
    // loopback, short enough for the tests of held requests.
    Clock::SetScale(5);
    live.Start({{"timerRecordingPollInterval", "3600"}, {"connectioncheckinterval", "600"}});
    jellyfin_sim::Channel alpha;
    alpha.name = "Alpha";
    alpha.number = "1";
    alpha.id = jellyfin_sim::MakeId("Alpha");
    live.server.SetChannels({alpha});
    alphaId = alpha.id;
    const std::string streamUrl = live.server.BaseUrl() + "/LiveTv/Channels/" + alphaId;
    alphaUid = nuvrel::Channels::GenerateChannelId("Alpha", streamUrl.c_str());

    timerId = live.server.AddTimer(TimerAt(Clock::NowSeconds() + 86400, "Tomorrow"));
    PrepareServer();

    instance = live.kodi->MakePvrInstance<nuvrel::Nuvrel>();
    ASSERT_TRUE(instance->Initialise());
    // The first poll after connecting reports timers and recordings as changed.
    ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Timers, 1, 10s));
    ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Recordings, 1, 10s));
    ASSERT_TRUE(Pvr().WaitForIdle(10s));
  }

  virtual void PrepareServer() {}

  void TearDown() override
  {
    live.server.ReleaseHeld();
    instance.reset();
    Clock::SetScale(1);
  }

  jellyfin_sim::Timer TimerAt(time_t start, const std::string& name) const
  {
    jellyfin_sim::Timer timer;
    timer.channelId = alphaId;
    timer.name = name;
    timer.start = start;
    timer.end = start + 3600;
    return timer;
  }

  kodi::addon::PVRTimer ManualTimer() const
  {
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(4);
    timer.SetClientChannelUid(alphaUid);
    timer.SetTitle("Manual");
    timer.SetStartTime(Clock::NowSeconds() + 7200);
    timer.SetEndTime(Clock::NowSeconds() + 10800);
    return timer;
  }

  zelto::host::PvrInstance& Pvr() { return live.kodi->Pvr(); }

  std::vector<std::string> ErrorToasts() const
  {
    std::vector<std::string> messages;
    for (const auto& toast : live.kodi->Notifications())
    {
      if (toast.image == "DefaultIconError.png")
        messages.push_back(toast.message);
    }
    return messages;
  }

  zelto::test::LogCapture log;
  zelto::test::LiveTvTestSetup live;
  std::string alphaId, timerId;
  int alphaUid = 0;
  std::shared_ptr<nuvrel::Nuvrel> instance;
};

TEST_F(NuvrelTimerOpTest, TimerTypesAndTimersAfterConnecting)
{
  std::vector<zelto::host::TimerType> types;
  ASSERT_EQ(Pvr().GetTimerTypes(&types), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(types.size(), 4u);
  std::vector<zelto::host::Timer> timers;
  ASSERT_EQ(Pvr().GetTimers(&timers), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].title, "Tomorrow");
  EXPECT_EQ(timers[0].clientChannelUid, alphaUid);
}

TEST_F(NuvrelTimerOpTest, FastFailureIsKodisToShow)
{
  live.Fail("/LiveTv/Timers/Defaults");
  EXPECT_EQ(instance->AddTimer(ManualTimer()), PVR_ERROR_SERVER_ERROR);
  live.server.SetFault("/LiveTv/Timers/*", jellyfin_sim::Fault::WithStatus(404, "Not found"));
  kodi::addon::PVRTimer known;
  known.SetTimerType(1);
  known.SetClientIndex(
      static_cast<unsigned int>(nuvrel::jellyfin::JellyfinChannelLoader::GenerateUid(timerId)));
  EXPECT_EQ(instance->DeleteTimer(known, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(ErrorToasts().empty());
}

TEST_F(NuvrelTimerOpTest, SlowCreationIsDoneForKodiAndFailsLaterWithANotice)
{
  live.server.SetFault("/LiveTv/Timers/Defaults",
                       []
                       {
                         jellyfin_sim::Fault hold;
                         hold.kind = jellyfin_sim::Fault::Hold;
                         return hold;
                       }());

  EXPECT_EQ(instance->AddTimer(ManualTimer()), PVR_ERROR_NO_ERROR);
  ASSERT_TRUE(WaitUntil([this] { return live.server.HeldCount() == 1; }));
  EXPECT_TRUE(ErrorToasts().empty());

  live.server.SetFault("/LiveTv/Timers", jellyfin_sim::Fault::WithStatus(500));
  live.server.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([this] { return !ErrorToasts().empty(); }));
  EXPECT_EQ(ErrorToasts(), std::vector<std::string>{"The timer could not be created"});
}

TEST_F(NuvrelTimerOpTest, SlowDeleteRefreshesKodiWhenItIsDone)
{
  live.server.SetFault("/LiveTv/Timers/*",
                       []
                       {
                         jellyfin_sim::Fault hold;
                         hold.kind = jellyfin_sim::Fault::Hold;
                         return hold;
                       }());
  std::vector<zelto::host::Timer> timers;
  ASSERT_EQ(Pvr().GetTimers(&timers), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(timers.size(), 1u);
  const size_t timerUpdates = Pvr().TriggersReceived(UpdateKind::Timers);

  kodi::addon::PVRTimer timer;
  timer.SetTimerType(timers[0].timerType);
  timer.SetClientIndex(timers[0].clientIndex);
  timer.SetClientChannelUid(timers[0].clientChannelUid);
  timer.SetTitle(timers[0].title);
  EXPECT_EQ(instance->DeleteTimer(timer, false), PVR_ERROR_NO_ERROR);
  ASSERT_TRUE(WaitUntil([this] { return live.server.HeldCount() == 1; }));
  EXPECT_EQ(Pvr().TriggersReceived(UpdateKind::Timers), timerUpdates);

  live.server.ClearFaults();
  live.server.ReleaseHeld();
  const size_t recordingUpdates = Pvr().TriggersReceived(UpdateKind::Recordings);
  ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Timers, timerUpdates + 1, 10s));
  ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Recordings, recordingUpdates + 1, 10s));
  ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Epg, 1, 10s));
  ASSERT_TRUE(Pvr().WaitForIdle(10s));
  EXPECT_TRUE(Pvr().Timers().empty());
  EXPECT_TRUE(ErrorToasts().empty());
}

TEST_F(NuvrelTimerOpTest, EditsAreRefusedWithoutARefresh)
{
  const size_t timerUpdates = Pvr().TriggersReceived(UpdateKind::Timers);
  EXPECT_EQ(instance->UpdateTimer(ManualTimer()), PVR_ERROR_REJECTED);
  EXPECT_EQ(Pvr().TriggersReceived(UpdateKind::Timers), timerUpdates);
}

TEST_F(NuvrelTimerOpTest, UnchangedPollTriggersNothing)
{
  const size_t timerUpdates = Pvr().TriggersReceived(UpdateKind::Timers);
  const size_t recordingUpdates = Pvr().TriggersReceived(UpdateKind::Recordings);
  // A setting change makes the update thread reload the line-up; the poll interval is
  // shortened to its minimum so that the thread polls within a few ticks.
  const size_t loads = log.CountStartingWith("LoadRecordingsInternal - Loaded ");
  live.kodi->SetStoredSetting("timerRecordingPollInterval", "15");
  instance->HandleSettingChange("timerRecordingPollInterval", "15");
  ASSERT_TRUE(WaitUntil([this] { return log.Contains("Process - Polling timers/recordings"); }));
  ASSERT_TRUE(WaitUntil(
      [this, loads] { return log.CountStartingWith("LoadRecordingsInternal - Loaded ") > loads; }));
  EXPECT_EQ(Pvr().TriggersReceived(UpdateKind::Timers), timerUpdates);
  EXPECT_EQ(Pvr().TriggersReceived(UpdateKind::Recordings), recordingUpdates);
}

// A programme of the guide that is being recorded right now.
class NuvrelRunningRecordingTest : public NuvrelTimerOpTest
{
protected:
  void PrepareServer() override
  {
    jellyfin_sim::Timer running = TimerAt(time(nullptr) - 600, "On air");
    running.programId = jellyfin_sim::MakeId("on air");
    live.server.AddTimer(running);
  }

  kodi::addon::PVREPGTag Tag(const std::string& programId) const
  {
    kodi::addon::PVREPGTag tag;
    tag.SetUniqueBroadcastId(
        static_cast<unsigned int>(nuvrel::jellyfin::JellyfinChannelLoader::GenerateUid(programId)));
    tag.SetUniqueChannelId(static_cast<unsigned int>(alphaUid));
    tag.SetTitle("On air");
    tag.SetStartTime(time(nullptr) - 600);
    tag.SetEndTime(time(nullptr) + 3000);
    return tag;
  }
};

TEST_F(NuvrelRunningRecordingTest, GuideEntryPlaysItsRecording)
{
  bool playable = false;
  ASSERT_EQ(instance->IsEPGTagPlayable(Tag(jellyfin_sim::MakeId("on air")), playable),
            PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(playable);
  ASSERT_EQ(instance->IsEPGTagPlayable(Tag(jellyfin_sim::MakeId("other")), playable),
            PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(playable);

  std::vector<kodi::addon::PVRStreamProperty> properties;
  ASSERT_EQ(instance->GetEPGTagStreamProperties(Tag(jellyfin_sim::MakeId("on air")), properties),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties[0].GetName(), "streamurl");
  EXPECT_EQ(properties[1].GetName(), "isrealtimestream");
  EXPECT_EQ(properties[1].GetValue(), "true");
  EXPECT_EQ(properties[2].GetName(), "pvr.zelto.playsessionid");
  EXPECT_FALSE(properties[2].GetValue().empty());
  EXPECT_EQ(log.CountStartingWith("GetEPGTagStreamProperties - Playing recording "), 1u);
}

// A programme of the guide that is on air, not yet recorded.
class NuvrelOnAirTest : public NuvrelTimerOpTest
{
protected:
  void PrepareServer() override
  {
    jellyfin_sim::Program show;
    show.id = jellyfin_sim::MakeId("late show");
    show.channelId = alphaId;
    show.name = "Late Show";
    show.start = time(nullptr) - 600;
    show.end = time(nullptr) + 3000;
    live.server.SetPrograms({show});
    programme = show;
  }

  jellyfin_sim::Program programme;
};

TEST_F(NuvrelOnAirTest, TimerForAProgrammeOnAirShowsItsRecording)
{
  std::vector<zelto::host::EpgTag> guide;
  ASSERT_EQ(Pvr().GetEPGForChannel(alphaUid, programme.start - 3600, programme.end, &guide),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(guide.size(), 1u);
  const size_t recordingUpdates = Pvr().TriggersReceived(UpdateKind::Recordings);

  kodi::addon::PVRTimer timer;
  timer.SetTimerType(1);
  timer.SetClientChannelUid(alphaUid);
  timer.SetEPGUid(guide[0].uniqueBroadcastId);
  timer.SetTitle("Late Show");
  timer.SetStartTime(programme.start);
  timer.SetEndTime(programme.end);
  ASSERT_EQ(instance->AddTimer(timer), PVR_ERROR_NO_ERROR);

  ASSERT_TRUE(Pvr().WaitForUpdates(UpdateKind::Recordings, recordingUpdates + 1, 10s));
  ASSERT_TRUE(Pvr().WaitForIdle(10s));
  const auto recordings = Pvr().Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].title, "Late Show");
  EXPECT_EQ(recordings[0].flags, 16u);
  EXPECT_EQ(recordings[0].epgEventId, guide[0].uniqueBroadcastId);
  EXPECT_EQ(recordings[0].channelUid, alphaUid);
  bool playable = false;
  kodi::addon::PVREPGTag tag;
  tag.SetUniqueBroadcastId(guide[0].uniqueBroadcastId);
  tag.SetUniqueChannelId(static_cast<unsigned int>(alphaUid));
  ASSERT_EQ(instance->IsEPGTagPlayable(tag, playable), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(playable);
  const auto timers = Pvr().Timers();
  ASSERT_EQ(timers.size(), 2u);
  EXPECT_EQ(timers[0].title, "Late Show");
  EXPECT_EQ(timers[0].state, PVR_TIMER_STATE_RECORDING);
}

TEST_F(NuvrelOnAirTest, RefreshRoundsGoOnAcrossAReconnection)
{
  // The server's clock is behind: it starts recording only when the test moves it on.
  live.server.SetClock(programme.start - 600);
  std::vector<zelto::host::EpgTag> guide;
  ASSERT_EQ(Pvr().GetEPGForChannel(alphaUid, programme.start - 3600, programme.end, &guide),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(guide.size(), 1u);

  // The first pause between refresh rounds waits for the test, however slow the machine.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool armed = true;
  Clock::SetSleepObserver(
      [&](std::chrono::milliseconds duration)
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (duration != 2s || !armed)
          return;
        armed = false;
        changed.wait_for(lock, 60s, [&] { return released; });
      });
  struct Release
  {
    std::function<void()> release;
    ~Release() { release(); }
  } release{[&]
            {
              {
                std::lock_guard<std::mutex> lock(mutex);
                released = true;
              }
              changed.notify_all();
              Clock::SetSleepObserver({});
            }};

  const size_t epgUpdates = Pvr().TriggersReceived(UpdateKind::Epg);
  kodi::addon::PVRTimer timer;
  timer.SetTimerType(1);
  timer.SetClientChannelUid(alphaUid);
  timer.SetEPGUid(guide[0].uniqueBroadcastId);
  timer.SetTitle("Late Show");
  timer.SetStartTime(programme.start);
  timer.SetEndTime(programme.end);
  ASSERT_EQ(instance->AddTimer(timer), PVR_ERROR_NO_ERROR);
  // The first refresh has found no recording; the rounds are about to pause.
  ASSERT_TRUE(WaitUntil([&] { return Pvr().TriggersReceived(UpdateKind::Epg) > epgUpdates; }));
  ASSERT_TRUE(live.server.Recordings().empty());

  // The connection is set up again meanwhile (its own poll finds nothing yet) ...
  ASSERT_TRUE(instance->ConnectionEstablished());
  // ... then the server starts recording, and only the rounds are left to show it.
  live.server.AdvanceClock(900);
  release.release();
  const size_t recordingUpdates = Pvr().UpdatesDone(UpdateKind::Recordings);
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        const auto recordings = Pvr().Recordings();
        return Pvr().UpdatesDone(UpdateKind::Recordings) > recordingUpdates &&
               recordings.size() == 1 && recordings[0].title == "Late Show";
      }));
}

} // namespace
