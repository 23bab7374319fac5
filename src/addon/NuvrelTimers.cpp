// The instance's timer callbacks, and the workers that run timer operations off Kodi's thread
// with a bounded wait.
#include "Nuvrel.h"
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

constexpr int TimerCreationFailed = 30834;
constexpr int TimerDeletionFailed = 30835;

} // namespace

void Nuvrel::RefreshAfterTimerOp(unsigned int channelUid)
{
  if (auto manager = GetRecordingManager())
    manager->PollChanges();
  TriggerTimerUpdate();
  TriggerRecordingUpdate();
  TriggerEpgUpdate(channelUid);
}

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
