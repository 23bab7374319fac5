#include "JellyfinRecordingManager.h"
#include "jellyfin/RecordingList.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nuvrel
{
namespace jellyfin
{
namespace
{

// Mixes one value into a running 64-bit digest (FNV-style multiply after xor).
class Digest
{
public:
  Digest& Add(const std::string& text)
  {
    Mix(std::hash<std::string>{}(text));
    return *this;
  }
  Digest& Add(int64_t value)
  {
    Mix(static_cast<uint64_t>(value));
    return *this;
  }
  uint64_t Value() const { return m_value; }

private:
  void Mix(uint64_t value)
  {
    m_value ^= value + 0x9e3779b97f4a7c15ULL + (m_value << 6) + (m_value >> 2);
    m_value *= 0x100000001b3ULL;
  }
  uint64_t m_value = 0xcbf29ce484222325ULL;
};

uint64_t TimerDigest(const kodi::addon::PVRTimer& timer)
{
  return Digest()
      .Add(timer.GetClientIndex())
      .Add(timer.GetParentClientIndex())
      .Add(timer.GetState())
      .Add(timer.GetTimerType())
      .Add(timer.GetTitle())
      .Add(timer.GetSummary())
      .Add(timer.GetClientChannelUid())
      .Add(static_cast<int64_t>(timer.GetStartTime()))
      .Add(static_cast<int64_t>(timer.GetEndTime()))
      .Add(timer.GetMarginStart())
      .Add(timer.GetMarginEnd())
      .Add(timer.GetEPGUid())
      .Add(timer.GetWeekdays())
      .Add(timer.GetPreventDuplicateEpisodes())
      .Value();
}

uint64_t RecordingDigest(const kodi::addon::PVRRecording& recording)
{
  return Digest()
      .Add(recording.GetRecordingId())
      .Add(recording.GetTitle())
      .Add(recording.GetEpisodeName())
      .Add(recording.GetPlot())
      .Add(recording.GetChannelName())
      .Add(recording.GetIconPath())
      .Add(recording.GetDirectory())
      .Add(recording.GetFirstAired())
      .Add(recording.GetGenreDescription())
      .Add(recording.GetFlags())
      .Add(recording.GetEPGEventId())
      .Add(recording.GetChannelUid())
      .Add(static_cast<int64_t>(recording.GetRecordingTime()))
      .Add(recording.GetDuration())
      .Add(recording.GetSeriesNumber())
      .Add(recording.GetEpisodeNumber())
      .Add(recording.GetYear())
      .Add(recording.GetPlayCount())
      .Add(recording.GetLastPlayedPosition())
      .Value();
}

// Sum of the items' digests, so that the order of the items does not matter, and their count.
template <class Record>
uint64_t ListDigest(const std::vector<Record>& records, uint64_t (*itemDigest)(const Record&))
{
  uint64_t sum = 0;
  for (const auto& record : records)
    sum += itemDigest(record);
  return Digest().Add(static_cast<int64_t>(sum)).Add(static_cast<int64_t>(records.size())).Value();
}

} // namespace

uint64_t RecordingsDigest(const std::vector<kodi::addon::PVRRecording>& recordings)
{
  return ListDigest(recordings, &RecordingDigest);
}

int JellyfinRecordingManager::PollChanges()
{
  // The recording load reads the cross-reference maps that the timer load has just rebuilt.
  LoadTimers();
  LoadSeriesTimers();
  LoadRecordings();

  std::lock_guard<std::mutex> lock(m_dataMutex);
  // Nothing replaced: the digests are those of the last comparison.
  if (m_digestsValid && !m_listsChanged)
    return 0;
  m_listsChanged = false;

  // A timer shows as recording only while its recording is listed.
  for (size_t i = 0; i < m_timers.size() && i < m_timerRecordingOnServer.size(); ++i)
  {
    auto& timer = m_timers[i];
    if (!m_timerRecordingOnServer[i] || timer.GetEPGUid() == 0)
      continue;
    bool listed = false;
    for (const auto& recording : m_recordings)
    {
      if (recording.GetEPGEventId() == timer.GetEPGUid() &&
          recording.GetChannelUid() == timer.GetClientChannelUid())
      {
        listed = true;
        break;
      }
    }
    timer.SetState(listed ? PVR_TIMER_STATE_RECORDING : PVR_TIMER_STATE_SCHEDULED);
  }

  const uint64_t timersDigest =
      Digest()
          .Add(static_cast<int64_t>(ListDigest(m_timers, &TimerDigest)))
          .Add(static_cast<int64_t>(ListDigest(m_seriesTimers, &TimerDigest)))
          .Value();
  const uint64_t recordingsDigest = m_recordingsDigest;

  int changes = 3;
  if (m_digestsValid)
  {
    changes = 0;
    if (timersDigest != m_lastTimersDigest)
      changes |= 1;
    if (recordingsDigest != m_lastRecordingsDigest)
      changes |= 2;
  }
  m_lastTimersDigest = timersDigest;
  m_lastRecordingsDigest = recordingsDigest;
  m_digestsValid = true;
  return changes;
}

} // namespace jellyfin
} // namespace nuvrel
