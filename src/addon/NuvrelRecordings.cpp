// The instance's recording and timer callbacks, and the bounded wait of timer operations.
#include "Nuvrel.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "utilities/Clock.h"
#include "utilities/StopSignal.h"
#include "utilities/Toast.h"

using nuvrel::utilities::Clock;
using nuvrel::utilities::Toast;

namespace nuvrel
{
namespace
{

// How long Kodi's add-timer and delete-timer callbacks wait for the server.
constexpr std::chrono::milliseconds TimerOpWait{3000};
// Refreshes after a timer for a programme on air, until its recording is listed.
constexpr int OnAirRefreshRounds = 5;
constexpr std::chrono::milliseconds OnAirRefreshPause{2000};

// Bits of the poll's change mask.
constexpr int PollTimersChanged = 1;
constexpr int PollRecordingsChanged = 2;

constexpr int TimerCreationFailed = 30834;
constexpr int TimerDeletionFailed = 30835;

} // namespace

std::shared_ptr<jellyfin::JellyfinRecordingManager> Nuvrel::GetRecordingManager() const
{
  return std::atomic_load(&recordingManager);
}

std::shared_ptr<jellyfin::JellyfinRecordingManager>
Nuvrel::WireRecordingManager(const std::shared_ptr<jellyfin::JellyfinClient>& fresh,
                             const std::shared_ptr<jellyfin::JellyfinChannelLoader>& loader)
{
  auto manager = GetRecordingManager();
  if (manager)
  {
    manager->SetClient(fresh);
  }
  else
  {
    manager = std::make_shared<jellyfin::JellyfinRecordingManager>(fresh, loader, settings);
    std::atomic_store(&recordingManager, manager);
  }
  // The manager never reads the line-up itself: the instance's channel lock guards it.
  manager->SetChannels([this](int channelUid, data::Channel& channel)
                       { return LookupChannel(channelUid, channel); });
  return manager;
}

bool Nuvrel::LookupChannel(int channelUid, data::Channel& channel) const
{
  // The record is shared under the lock and copied outside it.
  const auto found = FindChannel(channelUid);
  if (!found)
    return false;
  found->UpdateTo(channel);
  return true;
}

void Nuvrel::TriggerPollResult(int changes)
{
  if (changes & PollTimersChanged)
    TriggerTimerUpdate();
  if (changes & PollRecordingsChanged)
    TriggerRecordingUpdate();
}

void Nuvrel::RefreshAfterTimerOp(unsigned int channelUid)
{
  if (auto manager = GetRecordingManager())
    manager->PollChanges();
  TriggerTimerUpdate();
  TriggerRecordingUpdate();
  TriggerEpgUpdate(channelUid);
}

// --- recordings ------------------------------------------------------------------------------

PVR_ERROR Nuvrel::GetRecordingsAmount(bool deleted, int& amount)
{
  auto manager = GetRecordingManager();
  amount = deleted || !manager ? 0 : manager->GetRecordingsAmount();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetRecordings(bool deleted, kodi::addon::PVRRecordingsResultSet& results)
{
  auto manager = GetRecordingManager();
  if (deleted || !manager)
    return PVR_ERROR_NO_ERROR;
  return manager->GetRecordings(results);
}

PVR_ERROR Nuvrel::DeleteRecording(const kodi::addon::PVRRecording& recording)
{
  auto manager = GetRecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  const PVR_ERROR result = manager->DeleteRecording(recording);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  // The poll runs off Kodi's thread. Every kind it reports changed is raised: deleting a running
  // recording changes its timer too, and later polls would not report that change again.
  RunTimerOpAsync(
      [this, manager]()
      {
        if (stopSignal->IsStopped())
          return;
        TriggerPollResult(manager->PollChanges() | PollRecordingsChanged);
      });
  return result;
}

PVR_ERROR Nuvrel::SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count)
{
  auto manager = GetRecordingManager();
  return manager ? manager->SetRecordingPlayCount(recording, count) : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR Nuvrel::SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                 int lastplayedposition)
{
  auto manager = GetRecordingManager();
  return manager ? manager->SetRecordingLastPlayedPosition(recording, lastplayedposition)
                 : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR Nuvrel::GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                 int& position)
{
  auto manager = GetRecordingManager();
  return manager ? manager->GetRecordingLastPlayedPosition(recording, position)
                 : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR Nuvrel::GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                                  std::vector<kodi::addon::PVREDLEntry>& edl)
{
  auto manager = GetRecordingManager();
  return manager ? manager->GetRecordingEdl(recording, edl) : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR
Nuvrel::GetRecordingStreamProperties(const kodi::addon::PVRRecording& recording,
                                     std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  auto manager = GetRecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  const PVR_ERROR result = manager->GetRecordingStreamProperties(recording, properties);
  if (result == PVR_ERROR_NO_ERROR)
    AddPlaySessionProperty(properties);
  return result;
}

bool Nuvrel::OpenRecordedStream(const kodi::addon::PVRRecording& recording, int64_t& streamId)
{
  streamId = 1;
  auto manager = GetRecordingManager();
  return manager && manager->OpenRecordedStream(recording);
}

void Nuvrel::CloseRecordedStream(int64_t streamId)
{
  if (auto manager = GetRecordingManager())
    manager->CloseRecordedStream();
}

int Nuvrel::ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size)
{
  auto manager = GetRecordingManager();
  return manager ? manager->ReadRecordedStream(buffer, size) : -1;
}

int64_t Nuvrel::SeekRecordedStream(int64_t streamId, int64_t position, int whence)
{
  auto manager = GetRecordingManager();
  return manager ? manager->SeekRecordedStream(position, whence) : -1;
}

int64_t Nuvrel::LengthRecordedStream(int64_t streamId)
{
  auto manager = GetRecordingManager();
  return manager ? manager->LengthRecordedStream() : -1;
}

// --- timers ----------------------------------------------------------------------------------

PVR_ERROR Nuvrel::GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types)
{
  // Kodi asks while it creates the instance, before any connection: without the types then it
  // warns that the add-on supports none.
  return jellyfin::JellyfinRecordingManager::GetTimerTypes(types);
}

PVR_ERROR Nuvrel::GetTimersAmount(int& amount)
{
  auto manager = GetRecordingManager();
  amount = manager ? manager->GetTimersAmount() : 0;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetTimers(kodi::addon::PVRTimersResultSet& results)
{
  auto manager = GetRecordingManager();
  return manager ? manager->GetTimers(results) : PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::AddTimer(const kodi::addon::PVRTimer& timer)
{
  auto manager = GetRecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;

  auto followUp = [this, manager, timer]()
  {
    const unsigned int channelUid = static_cast<unsigned int>(timer.GetClientChannelUid());
    RefreshAfterTimerOp(channelUid);

    // A programme already on air: the server starts recording at once; show it when it is there.
    // Only the instance's stop ends the rounds: a reconnection meanwhile restarts the update
    // thread, which says nothing about this recording.
    const time_t now = Clock::NowSeconds();
    if (!(timer.GetStartTime() <= now && now < timer.GetEndTime()))
      return;
    for (int round = 0; round < OnAirRefreshRounds; ++round)
    {
      if (manager->HasRecordingForEpgTag(timer.GetEPGUid(), timer.GetClientChannelUid()))
        break;
      if (!Clock::SleepFor(OnAirRefreshPause, *stopSignal))
        break;
      RefreshAfterTimerOp(channelUid);
    }
  };
  return RunTimerOp([manager, timer]() { return manager->AddTimer(timer); }, followUp,
                    TimerCreationFailed);
}

PVR_ERROR Nuvrel::DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete)
{
  auto manager = GetRecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;

  const unsigned int channelUid = static_cast<unsigned int>(timer.GetClientChannelUid());
  return RunTimerOp([manager, timer, forceDelete]()
                    { return manager->DeleteTimer(timer, forceDelete); },
                    [this, channelUid]() { RefreshAfterTimerOp(channelUid); }, TimerDeletionFailed);
}

PVR_ERROR Nuvrel::UpdateTimer(const kodi::addon::PVRTimer& timer)
{
  auto manager = GetRecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  const PVR_ERROR result = manager->UpdateTimer(timer);
  if (result == PVR_ERROR_NO_ERROR)
    TriggerTimerUpdate();
  return result;
}

// --- timer workers ---------------------------------------------------------------------------

PVR_ERROR Nuvrel::RunTimerOp(std::function<PVR_ERROR()> operation, std::function<void()> followUp,
                             int errorMessageId)
{
  struct Answer
  {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    PVR_ERROR result = PVR_ERROR_NO_ERROR;
  };
  auto answer = std::make_shared<Answer>();

  RunTimerOpAsync(
      [answer, stop = stopSignal, operation = std::move(operation), followUp = std::move(followUp),
       errorMessageId]()
      {
        PVR_ERROR result = operation();
        // An operation the stop cut short did not fail: its outcome is unknown, as after the
        // time-out, and the next start of the instance reads the server's state again.
        if (stop->IsStopped())
          result = PVR_ERROR_NO_ERROR;
        bool abandoned = false;
        {
          std::lock_guard<std::mutex> lock(answer->mutex);
          answer->finished = true;
          answer->result = result;
          abandoned = answer->abandoned;
        }
        answer->done.notify_all();
        if (result != PVR_ERROR_NO_ERROR)
        {
          // Kodi shows failures that it is told about itself.
          if (abandoned)
            Toast::Error(errorMessageId);
        }
        else if (!stop->IsStopped())
        {
          followUp();
        }
      });

  std::unique_lock<std::mutex> lock(answer->mutex);
  if (Clock::WaitFor(answer->done, lock, TimerOpWait, [&answer] { return answer->finished; }))
    return answer->result;
  answer->abandoned = true;
  return PVR_ERROR_NO_ERROR;
}

void Nuvrel::RunTimerOpAsync(std::function<void()> work)
{
  std::lock_guard<std::mutex> lock(timerOpsMutex);
  for (auto it = timerOpThreads.begin(); it != timerOpThreads.end();)
  {
    if (it->completed->load())
    {
      if (it->thread.joinable())
        it->thread.join();
      it = timerOpThreads.erase(it);
    }
    else
    {
      ++it;
    }
  }

  auto completed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(
      [work = std::move(work), completed]()
      {
        work();
        completed->store(true);
      });
  timerOpThreads.push_back({std::move(thread), completed});
}

void Nuvrel::JoinTimerOpThreads()
{
  std::lock_guard<std::mutex> lock(timerOpsMutex);
  for (auto& worker : timerOpThreads)
  {
    if (worker.thread.joinable())
      worker.thread.join();
  }
  timerOpThreads.clear();
}

} // namespace nuvrel
