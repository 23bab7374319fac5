#pragma once

#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <kodi/addon-instance/PVR.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nuvrel
{
namespace jellyfin
{

class JellyfinClient;

// The guide of a whole line-up, fetched many channels per request on background threads right
// after a line-up load, ahead of Kodi's per-channel questions, so that those are answered from
// memory without a request each. Two requests at a time keep the fetch ahead of Kodi on a busy
// machine; more would each cost an allocator arena of resident size for little gain.
//
// Bounded: at most MaxReadyChannels channels wait for Kodi at a time (the threads pause until
// Kodi takes some), and what Kodi has taken is dropped. A channel that is not ready (its request
// failed, Kodi asked before its turn or asks again, the window has moved on) is left to the
// per-channel request. No lock is held across a request; a request in flight when the line-up
// changes is discarded, and Stop ends the threads (the client's stop signal cuts a request).
class GuidePrefetch
{
public:
  // Small requests: a channel Kodi reaches while its request is in flight waits for less, and
  // each request's answer costs less memory while it is parsed.
  static constexpr std::size_t ChannelsPerRequest = 3;
  static constexpr std::size_t Workers = 2;
  static constexpr std::size_t MaxReadyChannels = 60;
  // Programmes per request; an answer that does not hold them all leaves its channels to the
  // per-channel request and halves the channels of the requests after it.
  static constexpr int RequestLimit = 10000;

  struct Programme
  {
    kodi::addon::PVREPGTag tag;
    std::string programId;
  };
  struct LineupChannel
  {
    int uid = 0;
    std::string jellyfinId;
  };

  GuidePrefetch() = default;
  ~GuidePrefetch();
  GuidePrefetch(const GuidePrefetch&) = delete;
  GuidePrefetch& operator=(const GuidePrefetch&) = delete;

  // Fetches the programmes of these channels (in this order) that end at or after windowStart
  // and start at or before windowEnd, replacing what an earlier line-up left.
  void Start(std::shared_ptr<JellyfinClient> client, std::vector<LineupChannel> lineup,
             time_t windowStart, time_t windowEnd);
  // Ends the threads for good and drops everything; Start does nothing afterwards and Take
  // answers false.
  void Stop();

  // Hands over (swaps into `programmes`) the channel's programmes of the fetched window, when
  // the window start..end lies within it; the caller keeps those that end at or after start and
  // start at or before end. Waits while the channel's request is in flight. False: the channel's
  // guide must be asked for on its own.
  bool Take(int uid, time_t start, time_t end, std::vector<Programme>& programmes);

  // Channels fetched and not yet taken by Kodi.
  std::size_t ReadyChannels();

private:
  enum class State
  {
    Pending,
    InFlight,
    Ready,
    Failed,
    Taken,
  };
  struct Slot
  {
    State state = State::Pending;
    std::vector<Programme> programmes;
  };
  enum class Outcome
  {
    Complete,
    Truncated,
    Failed,
  };

  void Work();
  // One request for the batch; no lock held.
  static Outcome Fetch(const JellyfinClient& client, const std::vector<LineupChannel>& batch,
                       time_t windowStart, time_t windowEnd,
                       std::unordered_map<int, std::vector<Programme>>& found);
  // Forgets the line-up; the caller frees what it hands back outside the lock.
  std::vector<Slot> DropLocked();

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  unsigned int generation = 0;
  std::shared_ptr<JellyfinClient> client;
  std::vector<LineupChannel> lineup;
  std::unordered_map<int, std::size_t> indexByUid;
  std::vector<Slot> slots;
  std::size_t nextChannel = 0;
  std::size_t readyChannels = 0;
  std::size_t channelsPerRequest = ChannelsPerRequest;
  time_t windowStart = 0;
  time_t windowEnd = 0;
  std::vector<std::thread> workers;
};

} // namespace jellyfin
} // namespace nuvrel
