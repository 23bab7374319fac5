#include "HostLog.h"
#include "PvrInstance.h"
#include "PvrInstanceSupport.h"

namespace zelto::host
{

using namespace pvr_support;

PVR_ERROR PvrInstance::GetRecordingsAmount(bool deleted, int& amount)
{
  ZELTO_REQUIRE(GetRecordingsAmount)
  int value = 0;
  const PVR_ERROR result =
      Check("GetRecordingsAmount", m_toAddon.GetRecordingsAmount(Inst(), deleted, &value));
  if (result == PVR_ERROR_NO_ERROR)
    amount = value;
  return result;
}

PVR_ERROR PvrInstance::GetRecordings(bool deleted, std::vector<Recording>* out)
{
  ZELTO_REQUIRE(GetRecordings)
  Collector collector(kRecordings);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetRecordings", m_toAddon.GetRecordings(Inst(), &collector, deleted));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.recordings;
  if (!deleted)
  {
    std::lock_guard<std::mutex> lock(m_viewMutex);
    m_recordings = std::move(collector.recordings);
  }
  return result;
}

#define ZELTO_RECORDING_CALL(Name, ...)                                                            \
  ZELTO_REQUIRE(Name)                                                                              \
  const PVR_RECORDING c = recording.ToC();                                                         \
  return Check(#Name, m_toAddon.Name(Inst(), &c, ##__VA_ARGS__));

PVR_ERROR PvrInstance::DeleteRecording(const Recording& recording){
    ZELTO_RECORDING_CALL(DeleteRecording)}

PVR_ERROR PvrInstance::SetRecordingPlayCount(const Recording& recording, int count){
    ZELTO_RECORDING_CALL(SetRecordingPlayCount, count)}

PVR_ERROR PvrInstance::SetRecordingLastPlayedPosition(const Recording& recording, int position){
    ZELTO_RECORDING_CALL(SetRecordingLastPlayedPosition, position)}

PVR_ERROR PvrInstance::GetRecordingLastPlayedPosition(const Recording& recording, int& position){
    ZELTO_RECORDING_CALL(GetRecordingLastPlayedPosition, &position)}

PVR_ERROR PvrInstance::GetRecordingSize(const Recording& recording, int64_t& size){
    ZELTO_RECORDING_CALL(GetRecordingSize, &size)}
#undef ZELTO_RECORDING_CALL

PVR_ERROR PvrInstance::GetRecordingEdl(const Recording& recording, std::vector<EdlEntry>& edl)
{
  ZELTO_REQUIRE(GetRecordingEdl)
  const PVR_RECORDING c = recording.ToC();
  Collector collector(kEdl);
  Activate(collector);
  const PVR_ERROR result =
      Check("GetRecordingEdl", m_toAddon.GetRecordingEdl(Inst(), &c, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    edl = std::move(collector.edl);
  return result;
}

PVR_ERROR PvrInstance::GetRecordingStreamProperties(const Recording& recording,
                                                    std::vector<StreamProperty>& properties)
{
  ZELTO_REQUIRE(GetRecordingStreamProperties)
  const PVR_RECORDING c = recording.ToC();
  Collector collector(kProperties);
  Activate(collector);
  const PVR_ERROR result = Check("GetRecordingStreamProperties",
                                 m_toAddon.GetRecordingStreamProperties(Inst(), &c, &collector));
  Deactivate(collector);
  if (result == PVR_ERROR_NO_ERROR)
    properties = std::move(collector.properties);
  return result;
}

PVR_ERROR PvrInstance::GetTimerTypes(std::vector<TimerType>* out)
{
  ZELTO_REQUIRE(GetTimerTypes)
  Collector collector(kTimerTypes);
  Activate(collector);
  const PVR_ERROR result = Check("GetTimerTypes", m_toAddon.GetTimerTypes(Inst(), &collector));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.timerTypes;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_timerTypes = std::move(collector.timerTypes);
  m_timerTypesLoaded = true;
  return result;
}

PVR_ERROR PvrInstance::GetTimers(std::vector<Timer>* out)
{
  ZELTO_REQUIRE(GetTimers)
  Collector collector(kTimers);
  Activate(collector);
  const PVR_ERROR result = Check("GetTimers", m_toAddon.GetTimers(Inst(), &collector));
  Deactivate(collector);
  if (result != PVR_ERROR_NO_ERROR)
    return result;
  if (out)
    *out = collector.timers;
  std::lock_guard<std::mutex> lock(m_viewMutex);
  m_timers = std::move(collector.timers);
  return result;
}

PVR_ERROR PvrInstance::AddTimer(const Timer& timer)
{
  ZELTO_REQUIRE(AddTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("AddTimer", m_toAddon.AddTimer(Inst(), &c));
}

PVR_ERROR PvrInstance::DeleteTimer(const Timer& timer, bool force)
{
  ZELTO_REQUIRE(DeleteTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("DeleteTimer", m_toAddon.DeleteTimer(Inst(), &c, force));
}

PVR_ERROR PvrInstance::UpdateTimer(const Timer& timer)
{
  ZELTO_REQUIRE(UpdateTimer)
  const PVR_TIMER c = timer.ToC();
  return Check("UpdateTimer", m_toAddon.UpdateTimer(Inst(), &c));
}

PVR_ERROR PvrInstance::OnSystemSleep()
{
  ZELTO_REQUIRE(OnSystemSleep)
  return Check("OnSystemSleep", m_toAddon.OnSystemSleep(Inst()));
}

PVR_ERROR PvrInstance::OnSystemWake()
{
  ZELTO_REQUIRE(OnSystemWake)
  return Check("OnSystemWake", m_toAddon.OnSystemWake(Inst()));
}

} // namespace zelto::host
