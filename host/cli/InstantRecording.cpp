// Kodi's record button on a channel (its "record for a fixed period" action): an instant timer
// that starts now, sent with AddTimer, then looked up in the timers the add-on lists.
#include "Output.h"
#include "RecordingCommands.h"
#include "Session.h"

#include <algorithm>
#include <lib/TimerBuilder.h>
#include <set>

namespace zelto::pvrhost
{

namespace
{

// How long the timer may take to appear after the add-on accepted it: its timer worker polls
// right after the add, so this is only a bound for a slow machine.
constexpr std::chrono::seconds kTimerListedWithin{20};

} // namespace

Json::Value Session::InstantRecordingSection(const host::Channel& channel, int minutes, int& result)
{
  auto& pvr = m_host->Pvr();
  Json::Value section(Json::objectValue);
  section["channelUid"] = channel.uniqueId;
  section["channelName"] = channel.channelName;
  std::vector<host::TimerType> types;
  result = pvr.GetTimerTypes(&types);
  section["result"] = ResultName(result);
  if (result != PVR_ERROR_NO_ERROR)
    return section;

  host::TimerDefaults defaults;
  host::Timer timer;
  std::string error;
  if (!host::BuildInstantTimer(types, channel, minutes, std::time(nullptr), defaults, timer, error))
  {
    Err("pvrhost: record: " + error);
    result = PVR_ERROR_NOT_IMPLEMENTED;
    section["result"] = ResultName(result);
    return section;
  }

  std::set<unsigned int> known;
  std::vector<host::Timer> listed;
  pvr.GetTimers(&listed);
  for (const auto& existing : listed)
    known.insert(existing.clientIndex);
  size_t updates = pvr.UpdatesDone(host::UpdateKind::Timers);
  result = pvr.AddTimer(timer);
  section["timer"] = ToJson(timer);
  section["result"] = ResultName(result);
  if (result != PVR_ERROR_NO_ERROR)
    return section;

  // The new timer is the one on this channel that was not listed before.
  const auto deadline = std::chrono::steady_clock::now() + kTimerListedWithin;
  for (;;)
  {
    for (const auto& candidate : pvr.Timers())
      if (!known.count(candidate.clientIndex) &&
          candidate.clientChannelUid == timer.clientChannelUid)
      {
        section["listed"] = ToJson(candidate);
        return section;
      }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      break;
    pvr.WaitForUpdates(host::UpdateKind::Timers, ++updates,
                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
  Err("pvrhost: record: the add-on accepted the timer but has not listed it");
  return section;
}

void Session::PrintInstantRecording(const Json::Value& section)
{
  const Json::Value& timer = section["timer"];
  std::string text = "Recording " + section["channelName"].asString();
  if (!timer.isNull())
    text += " from now until " + LocalTime(timer["endTime"].asInt64(), "%H:%M");
  text += "\n";
  if (section["result"].asString() != "OK")
    text += "AddTimer: " + section["result"].asString() + "\n";
  Out(text);
  if (section.isMember("listed"))
  {
    Json::Value shown(Json::arrayValue);
    shown.append(section["listed"]);
    PrintTimers(shown);
  }
}

} // namespace zelto::pvrhost
