#pragma once

#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/GuidePrefetch.h"
#include "utilities/KodiCompat.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <json/json.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kodi
{
namespace addon
{
class PVREPGTagsResultSet;
} // namespace addon
} // namespace kodi

namespace nuvrel
{

class Channels;
class ChannelGroups;
class InstanceSettings;
class M3UParser;

namespace data
{
class Channel;
} // namespace data

namespace jellyfin
{

class JellyfinClient;
struct PlaybackSource;

struct LivePlaybackResult
{
  std::string url;                 // empty when nothing can be played
  bool playlistDirectPlay = false; // url is the reference playlist's own URL
  std::string playSessionId;       // the session this resolution recorded; empty when none
};

// Builds the line-up and the guide from the server, resolves playback URLs and keeps the
// current playback session (published as files for a companion service).
//
// Locks: idMapsMutex and clientMutex are held only for a lookup, a map swap or a pointer copy,
// never across a request and never together. sessionMutex guards the session members and is
// never held across a request either: a resolution builds its whole session without it and
// publishes it in one step (session members and files together; the last to publish wins), so
// resolutions on different threads cannot mix their sessions and closing a stream never waits
// for the server.
class JellyfinChannelLoader
{
public:
  JellyfinChannelLoader(std::shared_ptr<JellyfinClient> client,
                        std::shared_ptr<InstanceSettings> settings);

  // Replaces the server client after a reconnection; running requests keep the old one.
  void SetClient(std::shared_ptr<JellyfinClient> client);

  // Channels and guide.
  bool LoadChannels(Channels& channels, ChannelGroups& groups);
  bool LoadChannelsInternal(Channels& channels, ChannelGroups& groups);
  // The line-up from a channel list already fetched, merged with the playlist when one is
  // given (null: none in use); replaces the channel id maps. Returns the number of channels the
  // playlist matched. A part of LoadChannelsInternal, public so that it can be timed alone.
  int BuildLineup(const Json::Value& items, const std::string& baseUrl, const M3UParser* playlist,
                  Channels& channels, ChannelGroups& groups);
  PVR_ERROR LoadEpg(int channelUid, time_t start, time_t end,
                    kodi::addon::PVREPGTagsResultSet& results);
  PVR_ERROR LoadEpgInternal(int channelUid, time_t start, time_t end,
                            kodi::addon::PVREPGTagsResultSet& results);

  // After a line-up load: fetches the line-up's guide ahead for Kodi's window of these days
  // around now (and a little more, as Kodi's window moves on while it asks). With an unlimited
  // window (a negative number of days) Kodi's next guide question gives the window instead.
  void PrefetchGuide(int pastDays, int futureDays);
  // Fetches the guide of the last line-up loaded for this window in the background, many
  // channels per request; LoadEpg then answers from it where it can. Replaces a running fetch.
  void StartGuidePrefetch(time_t start, time_t end);
  void StopGuidePrefetch();
  std::size_t GuidePrefetchReadyChannels() { return guidePrefetch.ReadyChannels(); }

  // Id translation; 0 or an empty string when unknown.
  int GetChannelUid(const std::string& jellyfinChannelId) const;
  std::string GetJellyfinId(int channelUid) const;
  // Changes whenever a channel load replaces the channel id maps.
  uint64_t GetChannelMapsVersion() const;
  // The programme of a guide entry of that channel. Broadcast ids are hashes and may clash
  // across channels, so an entry counts only for its own channel; for any channel
  // (PVR_TIMER_ANY_CHANNEL) only a broadcast id that a single channel holds counts.
  std::string GetJellyfinProgramId(unsigned int epgUid, int channelUid) const;

  static int GenerateUid(const std::string& text);
  static std::string FormatIso8601(time_t time);
  // 0 when the text does not parse or lies outside the years MinIsoYear-MaxIsoYear.
  static time_t ParseIso8601(const std::string& text);
  // False (result untouched) for a text that does not parse or is out of range.
  static bool TryParseIso8601(const std::string& text, time_t& result);
  static constexpr long MinIsoYear = 1900;
  static constexpr long MaxIsoYear = 9999;

  // Playback resolution; an empty URL means not playable.
  std::string GetItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides);
  std::string GetRecordingStreamUrl(const std::string& itemId, bool inProgress,
                                    const ChannelOverrides& overrides);
  std::string GetLiveStreamUrl(const std::string& jellyfinChannelId,
                               const ChannelOverrides& overrides);
  LivePlaybackResult ResolveLivePlayback(const data::Channel& channel,
                                         const ChannelOverrides& overrides, bool catchupRequested);

  // The URL that plays an item from the media source of its PlaybackInfo answer: the server's
  // transcoding URL, the source's own network path, else the server's HLS stream of the live
  // stream; empty when the source offers nothing playable. `playMethod` gets "Transcode" or
  // "DirectPlay".
  // The token goes with the URL as the authorization header where the route needs it
  // (AuthorizeStreamUrl).
  std::string ItemStreamUrlFromSource(const PlaybackSource& found, const std::string& id,
                                      const std::string& baseUrl, const std::string& accessToken,
                                      const std::string& authorizationHeader,
                                      const ChannelOverrides& overrides, int maxBitrate,
                                      std::string& playMethod) const;
  // The same for a recording: the transcoding URL, else the server's static stream of its file.
  std::string RecordingStreamUrlFromSource(const PlaybackSource& found, const std::string& id,
                                           const std::string& baseUrl,
                                           const std::string& accessToken,
                                           const std::string& authorizationHeader,
                                           const ChannelOverrides& effective, int maxBitrate,
                                           std::string& playMethod) const;
  std::string PostProcessTranscodingUrl(const std::string& baseUrl,
                                        const std::string& transcodingUrl, bool adaptive,
                                        bool forceTranscode, bool forceRemux) const;
  void RewriteLocalhost(std::string& url) const;
  static void RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl);

  // Device profile of every PlaybackInfo request.
  Json::Value BuildDeviceProfile(const ChannelOverrides& overrides) const;

  // Playback session.
  void WriteSessionFile();
  // Returns the play-session id it recorded.
  std::string WritePlaylistSessionFile(const std::string& jellyfinChannelId);
  void CloseLiveStream();
  std::string GetPlayingItemId() const;
  std::string GetPlaySessionId() const;

private:
  // What one resolution found out about its playback session.
  struct PlaybackSession
  {
    std::string liveStreamId;
    std::string itemId;
    std::string mediaSourceId;
    std::string playSessionId;
    std::string playMethod;
    bool inProgress = false;
    int maxStreamingBitrate = 0;
    int sourceBitrate = 0;
  };

  // The resolutions fill `session` and publish it themselves; the caller gets its id.
  std::string GetItemStreamUrlInternal(const std::string& itemId, const ChannelOverrides& overrides,
                                       PlaybackSession& session);
  std::string GetRecordingStreamUrlInternal(const std::string& itemId, bool inProgress,
                                            const ChannelOverrides& overrides,
                                            PlaybackSession& session);
  // GetItemStreamUrl with the session id of the resolution.
  std::string ResolveItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides,
                                   std::string& playSessionId);
  // Makes `session` the current one and writes its files, under the session lock.
  void PublishSession(const PlaybackSession& session);
  std::string PostProcessTranscodingUrl(const std::string& baseUrl,
                                        const std::string& transcodingUrl, bool adaptive,
                                        bool forceTranscode, bool forceRemux, int limit) const;
  std::shared_ptr<JellyfinClient> GetClient() const;
  // The bitrate setting in bit/s, replaced by the channel's limit when it has one.
  int RequestBitrate(const ChannelOverrides& overrides) const;
  // Posts PlaybackInfo for an item with the given device profile and fills `session` from its
  // first media source; takes no lock. Null (after an error line) when the server offers no
  // source; `response` keeps the answer the returned source points into.
  const Json::Value* RequestPlaybackInfo(const JellyfinClient& client, const std::string& id,
                                         Json::Value profile, const ChannelOverrides& overrides,
                                         const char* what, Json::Value& response,
                                         PlaybackSession& session) const;

  // Remembers the programmes handed to Kodi, for timers made from their guide entries.
  void RememberProgramIds(int channelUid,
                          const std::vector<std::pair<unsigned int, std::string>>& programs);

  mutable std::mutex idMapsMutex;
  // The line-up's channels in the server's order, for the guide prefetch.
  std::vector<GuidePrefetch::LineupChannel> lineupChannels;
  std::map<std::string, int> channelUidByJellyfinId;
  std::map<int, std::string> jellyfinIdByChannelUid;
  uint64_t channelMapsVersion = 0;
  // Keyed by broadcast id and channel uid: programmes whose ids hash alike stay apart.
  std::map<std::pair<unsigned int, int>, std::string> programIdByEpgUid;

  // Recursive: the session operations call each other.
  mutable std::recursive_mutex sessionMutex;
  std::string liveStreamId;
  std::string itemId;
  std::string mediaSourceId;
  std::string playSessionId;
  std::string playMethod;
  bool inProgress = false;
  int maxStreamingBitrate = 0;
  int sourceBitrate = 0;

  mutable std::mutex clientMutex;
  std::shared_ptr<JellyfinClient> client;
  std::shared_ptr<InstanceSettings> settings;
  std::atomic<bool> guidePrefetchArmed{false};
  // Last: its threads end before anything above goes.
  GuidePrefetch guidePrefetch;
};

} // namespace jellyfin
} // namespace nuvrel
