// The timer and series-rule builders: whatever a /LiveTv/Timers or /LiveTv/SeriesTimers answer
// holds, every item with an id becomes one host timer or is skipped alone, and each timer is of
// one of the add-on's types with a state and weekdays Kodi knows.
#include "../JsonFuzzInput.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "jellyfin/JsonFields.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using namespace nuvrel::jellyfin;

namespace
{

const std::vector<const char*> TimerKeys = {"Id",
                                            "Name",
                                            "Overview",
                                            "SeriesTimerId",
                                            "IsManual",
                                            "ChannelId",
                                            "ChannelName",
                                            "StartDate",
                                            "EndDate",
                                            "PrePaddingSeconds",
                                            "PostPaddingSeconds",
                                            "Status",
                                            "ProgramId",
                                            "RecordNewOnly",
                                            "Days",
                                            "RecordAnyChannel",
                                            "RecordAnyTime",
                                            "KeepUpTo",
                                            "Priority"};
const std::map<std::string, std::vector<const char*>> Nested = {};

// The add-on's timer types: guide, series episode, series rule, manual.
bool KnownType(unsigned int type)
{
  return type >= 1 && type <= 4;
}

void Check(const TimerListing& listing, const Json::Value& items, bool series)
{
  if (listing.timers.size() > items.size() || listing.ids.size() > listing.timers.size())
    __builtin_trap();
  for (const auto& entry : listing.ids)
    if (entry.second.empty())
      __builtin_trap(); // only items with an id are kept
  for (const auto& timer : listing.timers)
  {
    if (!KnownType(timer.GetTimerType()) || (series != (timer.GetTimerType() == 3)))
      __builtin_trap();
    const int state = timer.GetState();
    if (state < PVR_TIMER_STATE_NEW || state > PVR_TIMER_STATE_DISABLED)
      __builtin_trap();
    if (series && (timer.GetWeekdays() == 0 || timer.GetWeekdays() > PVR_WEEKDAY_ALLDAYS))
      __builtin_trap();
    if (!listing.ids.count(static_cast<int>(timer.GetClientIndex())))
      __builtin_trap();
  }
  if (series && (!listing.programIdByTimerName.empty() || !listing.channelUidByTimerName.empty()))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto& host = zelto::fuzz::FuzzHost::Get({{"jellyfinServerAddress", zelto::fuzz::BaseUrl}});
  static const auto loader = std::make_shared<JellyfinChannelLoader>(nullptr, host.settings);
  static const JellyfinRecordingManager withLoader(nullptr, loader, host.settings);
  static const JellyfinRecordingManager withoutLoader(nullptr, nullptr, host.settings);

  Json::Value answer;
  if (!zelto::fuzz::ParseJson(data, size, answer))
  {
    zelto::fuzz::ByteReader in(data, size);
    answer = zelto::fuzz::FuzzListAnswer(in, TimerKeys, Nested);
  }
  const Json::Value* items = json::Member(answer, "Items");
  if (!items || !items->isArray())
    return 0; // the load keeps the previous timers

  const JellyfinRecordingManager& manager = size % 2 ? withLoader : withoutLoader;
  // Item errors are the builders' own business: nothing may escape them. The same answer goes
  // through both, as either list may hold anything.
  Check(manager.ReadTimers(*items, zelto::fuzz::BaseUrl), *items, false);
  Check(manager.ReadSeriesTimers(*items, zelto::fuzz::BaseUrl), *items, true);
  return 0;
}
