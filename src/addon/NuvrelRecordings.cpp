// The instance's recording callbacks and the wiring of its recording manager.
#include "Nuvrel.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "utilities/StopSignal.h"

namespace nuvrel
{
namespace
{

// Bits of the poll's change mask.
constexpr int PollTimersChanged = 1;
constexpr int PollRecordingsChanged = 2;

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

} // namespace nuvrel
