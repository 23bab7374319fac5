#include "GuidePrefetch.h"

#include "jellyfin/ChannelLoaderSupport.h"
#include "jellyfin/GuideEntries.h"
#include "jellyfin/JellyfinClient.h"
#include "utilities/Clock.h"
#include "utilities/Guarded.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <utility>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

GuidePrefetch::~GuidePrefetch()
{
  Stop();
}

void GuidePrefetch::Start(std::shared_ptr<JellyfinClient> newClient,
                          std::vector<LineupChannel> newLineup, time_t start, time_t end)
{
  std::vector<Slot> dropped;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
      return;
    dropped = DropLocked();
    client = std::move(newClient);
    lineup = std::move(newLineup);
    slots.resize(lineup.size());
    indexByUid.reserve(lineup.size());
    for (std::size_t i = 0; i < lineup.size(); ++i)
      indexByUid.emplace(lineup[i].uid, i);
    windowStart = start;
    windowEnd = end;
    channelsPerRequest = ChannelsPerRequest;
    count = lineup.size();
    while (workers.size() < Workers)
      workers.emplace_back(&GuidePrefetch::Work, this);
  }
  changed.notify_all();
  Logger::Log(LogLevel::Debug, "%s - Fetching the guide of %zu channels in the background",
              __func__, count);
}

void GuidePrefetch::Stop()
{
  std::vector<Slot> dropped;
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    dropped = DropLocked();
    ending.swap(workers);
  }
  changed.notify_all();
  for (auto& worker : ending)
  {
    if (worker.joinable())
      worker.join();
  }
}

std::vector<GuidePrefetch::Slot> GuidePrefetch::DropLocked()
{
  ++generation;
  client.reset();
  lineup.clear();
  indexByUid.clear();
  nextChannel = 0;
  readyChannels = 0;
  std::vector<Slot> dropped;
  dropped.swap(slots);
  return dropped;
}

bool GuidePrefetch::Take(int uid, time_t start, time_t end, std::vector<Programme>& programmes)
{
  std::vector<Slot> dropped;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!client || stopping)
      return false;
    const auto found = indexByUid.find(uid);
    if (found == indexByUid.end())
      return false;
    if (start < windowStart || end > windowEnd)
    {
      // Kodi's window has moved on from the one fetched: nothing of it will be asked for.
      dropped = DropLocked();
      lock.unlock();
      Logger::Log(LogLevel::Debug, "%s - Guide window moved on, dropping the prefetched guide",
                  __func__);
      return false;
    }
    const std::size_t index = found->second;
    const unsigned int asked = generation;
    // A channel whose request is in flight, or goes out next, is worth waiting for: its own
    // request would cost as much. Each request is bounded by the client's deadline; a little
    // more covers the parse of its answer.
    const auto comingUp = [&]
    {
      const State state = slots[index].state;
      return state == State::InFlight ||
             (state == State::Pending && readyChannels < MaxReadyChannels && index >= nextChannel &&
              index < nextChannel + Workers * channelsPerRequest);
    };
    Clock::WaitFor(changed, lock, 2 * JellyfinClient::RequestDeadline + std::chrono::seconds(10),
                   [&] { return stopping || generation != asked || !comingUp(); });
    if (stopping || generation != asked)
      return false;
    Slot& slot = slots[index];
    if (slot.state != State::Ready)
    {
      // Asked before its turn, again, or after a failed request: the per-channel request
      // answers, and an answer of the prefetch arriving later is dropped.
      slot.state = State::Taken;
      return false;
    }
    programmes.swap(slot.programmes);
    slot.state = State::Taken;
    --readyChannels;
  }
  changed.notify_all();
  return true;
}

std::size_t GuidePrefetch::ReadyChannels()
{
  std::lock_guard<std::mutex> lock(mutex);
  return readyChannels;
}

void GuidePrefetch::Work()
{
  std::unique_lock<std::mutex> lock(mutex);
  while (true)
  {
    changed.wait(lock,
                 [this]
                 {
                   return stopping || (client && nextChannel < lineup.size() &&
                                       readyChannels < MaxReadyChannels);
                 });
    if (stopping)
      return;

    std::vector<LineupChannel> batch;
    const std::size_t last = std::min(lineup.size(), nextChannel + channelsPerRequest);
    for (; nextChannel < last; ++nextChannel)
    {
      if (slots[nextChannel].state != State::Pending)
        continue;
      slots[nextChannel].state = State::InFlight;
      batch.push_back(lineup[nextChannel]);
    }
    if (batch.empty())
      continue;
    const std::shared_ptr<JellyfinClient> batchClient = client;
    const unsigned int batchGeneration = generation;
    const time_t from = windowStart;
    const time_t to = windowEnd;
    lock.unlock();

    std::unordered_map<int, std::vector<Programme>> found;
    const Outcome outcome =
        utilities::Guarded(__func__, "parsing EPG data", Outcome::Failed,
                           [&] { return Fetch(*batchClient, batch, from, to, found); });

    lock.lock();
    if (stopping || generation != batchGeneration)
      continue;
    if (outcome == Outcome::Truncated)
      channelsPerRequest = std::max<std::size_t>(1, channelsPerRequest / 2);
    for (const auto& channel : batch)
    {
      Slot& slot = slots[indexByUid.at(channel.uid)];
      if (slot.state != State::InFlight)
        continue;
      if (outcome != Outcome::Complete)
      {
        slot.state = State::Failed;
        continue;
      }
      auto programmesOfChannel = found.find(channel.uid);
      if (programmesOfChannel != found.end())
        slot.programmes = std::move(programmesOfChannel->second);
      slot.state = State::Ready;
      ++readyChannels;
    }
    changed.notify_all();
  }
}

GuidePrefetch::Outcome GuidePrefetch::Fetch(const JellyfinClient& client,
                                            const std::vector<LineupChannel>& batch,
                                            time_t windowStart, time_t windowEnd,
                                            std::unordered_map<int, std::vector<Programme>>& found)
{
  std::string ids;
  std::unordered_map<std::string, int> uidByJellyfinId;
  for (const auto& channel : batch)
  {
    if (!ids.empty())
      ids += ',';
    ids += utilities::WebUtils::UrlEncode(channel.jellyfinId);
    uidByJellyfinId.emplace(channel.jellyfinId, channel.uid);
  }

  bool answered = false;
  const Json::Value response = client.SendGet(
      GuideQueryPath(ids, client.GetUserId(), windowStart, windowEnd, RequestLimit), answered);
  const Json::Value* items = json::Member(response, "Items");
  if (!answered || !items || !items->isArray())
  {
    Logger::Log(LogLevel::Debug, "%s - No guide for %zu channels; they are asked for one by one",
                __func__, batch.size());
    return Outcome::Failed;
  }
  if (static_cast<int>(items->size()) < TotalRecordCount(response))
  {
    Logger::Log(LogLevel::Debug,
                "%s - Guide of %zu channels truncated by the request limit; they are asked for "
                "one by one",
                __func__, batch.size());
    return Outcome::Truncated;
  }

  // Kodi's guide tag copies whenever it is moved: each is built in place, in vectors sized
  // beforehand, and never moved again until Kodi takes it.
  std::unordered_map<int, std::size_t> counts;
  for (const Json::Value& item : *items)
  {
    const auto channel = uidByJellyfinId.find(json::Text(item, "ChannelId"));
    if (channel != uidByJellyfinId.end())
      ++counts[channel->second];
  }
  for (const auto& count : counts)
    found[count.first].reserve(count.second);

  const std::string baseUrl = client.GetBaseUrl();
  for (const Json::Value& item : *items)
  {
    const auto channel = uidByJellyfinId.find(json::Text(item, "ChannelId"));
    if (channel == uidByJellyfinId.end())
      continue;
    std::vector<Programme>& programmes = found[channel->second];
    programmes.emplace_back();
    // A programme without readable times is skipped, as by the per-channel request.
    if (!BuildGuideEntry(item, channel->second, baseUrl, programmes.back().tag))
    {
      programmes.pop_back();
      continue;
    }
    programmes.back().programId = json::Text(item, "Id");
  }
  return Outcome::Complete;
}

} // namespace jellyfin
} // namespace nuvrel
