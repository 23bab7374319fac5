// The simulated server's internals, shared by its source files.
#pragma once

#include "JsonWriter.h"
#include "SimUtil.h"
#include "TransportMedia.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <httplib.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace jellyfin_sim
{
namespace detail
{

struct Session
{
  std::string token, userId, deviceId, client, device, version;
  std::int64_t lastActivity = 0;
};

struct QuickConnectRequest
{
  std::string secret, code, deviceId, deviceName, appName, appVersion;
  std::int64_t dateAdded = 0; // ticks
  bool authenticated = false;
  std::string token, userId;
  std::int64_t autoApproveAt = 0; // ticks; 0 = no automatic approval
  std::string autoApproveUserId;
};

// Programmes are kept compact (strings pooled, ids binary): a 10,000-channel, 14-day guide has
// close to three million of them.
struct StoredProgram
{
  std::int64_t start = 0, end = 0; // seconds
  std::array<std::uint8_t, 16> id{};
  std::uint32_t name = 0, episodeTitle = 0, overview = 0, shortOverview = 0, imageTag = 0,
                genres = 0;
  std::int32_t indexNumber = -1, parentIndexNumber = -1, productionYear = 0;
  std::uint16_t flags = 0;
};

enum ProgramFlag : std::uint16_t
{
  kIsNew = 1,
  kIsPremiere = 2,
  kIsSeries = 4,
  kIsMovie = 8,
  kIsNews = 16,
  kIsKids = 32,
  kIsSports = 64,
  kIsLive = 128,
  kIsRepeat = 256,
};

struct ProgramStore
{
  std::vector<std::string> strings{std::string()}; // index 0 is the empty text
  std::unordered_map<std::string, std::uint32_t> stringIndex;
  std::vector<std::vector<std::uint32_t>> genreLists{{}};
  std::map<std::vector<std::uint32_t>, std::uint32_t> genreIndex;
  std::unordered_map<std::string, std::vector<StoredProgram>> byChannel; // sorted by start
  std::map<std::array<std::uint8_t, 16>, std::string> oddIds;            // ids that were not 32 hex
  size_t count = 0;

  void Clear();
  void Append(std::vector<Program>&& programs);
  std::uint32_t Intern(const std::string& text);
  std::uint32_t InternGenres(const std::vector<std::string>& genres);
  std::string IdOf(const StoredProgram& program) const;
  const std::string& Text(std::uint32_t index) const { return strings[index]; }
};

std::array<std::uint8_t, 16> BinaryId(const std::string& hex32);
std::string HexId(const std::array<std::uint8_t, 16>& id);
// A client-given id as a 32-hex id; an empty or non-Guid id becomes MakeId of a key.
std::string NormalizeItemId(const std::string& id, const std::string& fallbackKey);

// The recording state a guide programme shows (TimerId, Status, SeriesTimerId).
struct ProgramTimer
{
  std::string timerId, status, seriesTimerId; // timerId "" for a cancelled series episode
};

struct OpenStream
{
  std::string uuid, itemId, liveStreamId;
};

enum class Access
{
  Anonymous,
  User,             // [Authorize]
  LiveTv,           // LiveTvAccess policy
  LiveTvManagement, // LiveTvManagement policy
  Admin             // RequiresElevation
};

struct RequestContext
{
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> segments;             // path segments, decoded, original case
  std::multimap<std::string, std::string> query; // lower-case names

  std::map<std::string, std::string> authValues; // pairs of the authorization header
  std::string token;                             // the token presented (may be invalid)
  bool authenticated = false;
  bool isApiKey = false;
  std::string userId; // the token's user
  std::string client, device, deviceId, version;

  bool HasQuery(const std::string& lowerName) const { return query.count(lowerName) > 0; }
  std::string Query(const std::string& lowerName) const
  {
    auto it = query.find(lowerName);
    return it == query.end() ? std::string() : it->second;
  }
};

struct Route
{
  std::vector<std::string> methods;
  std::vector<std::string> pattern; // lower-case segments; "{}" any, "name.*" prefix
  Access access;
  void (FakeJellyfin::Impl::*handler)(RequestContext&);
};

// Parsed body fields of PlaybackInfo's DeviceProfile.
struct ProfileCondition
{
  std::string condition, property, value;
  bool isRequired = true;
};

struct CodecProfile
{
  std::string type, codec, container;
  std::vector<ProfileCondition> conditions, applyConditions;
};

struct DirectPlayProfile
{
  std::string container, audioCodec, videoCodec, type;
};

struct TranscodingProfile
{
  std::string container, type, videoCodec, audioCodec, protocol, context;
  int maxAudioChannels = 0;
  int minSegments = 0;
  int segmentLength = 0;
  bool breakOnNonKeyFrames = false;
};

struct DeviceProfile
{
  std::string id, name;
  long long maxStreamingBitrate = 0;
  std::vector<DirectPlayProfile> directPlay;
  std::vector<TranscodingProfile> transcoding;
  std::vector<CodecProfile> codec;
};

// Recordings: times of the recorded file, its size and bytes (Recordings.cpp).
std::int64_t RecordedStart(const Recording& r);
std::int64_t ScheduledEnd(const Recording& r);
std::int64_t RecordedEnd(const Recording& r);
bool InProgress(const Recording& r, std::int64_t now);
long long FullFileSize(const Recording& r);
long long CurrentFileSize(const Recording& r, std::int64_t now);
void FillRecordingBytes(const std::string& id, long long offset, char* out, size_t length);
// The recording's file: its Path, or the server's default recording path.
std::string RecordingPath(const Recording& r);
std::string DayPattern(const std::vector<std::string>& days); // "Daily", "Weekdays", ... or ""
std::vector<std::string> AllDays();                           // Sunday first

// Status answers.
void SendJson(RequestContext& ctx, int status, std::string body);
void SendJsonString(RequestContext& ctx, int status, const std::string& text);
void SendText(RequestContext& ctx, int status, const std::string& text);
void SendEmpty(RequestContext& ctx, int status);
// What the server's exception middleware writes (text/plain).
void SendException(RequestContext& ctx, int status);
// application/problem+json; errors: field -> message (model-binding failures).
void SendProblem(RequestContext& ctx, int status,
                 const std::vector<std::pair<std::string, std::string>>& errors = {});

// Query helpers that answer 400 problem+json themselves and return false on bad values.
bool QueryInt(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
              std::optional<long long>* value);
bool QueryBool(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::optional<bool>* value);
bool QueryDate(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::optional<std::int64_t>* ticks);
bool QueryGuid(RequestContext& ctx, const std::string& lowerName, const std::string& displayName,
               std::string* id);

// Case-insensitive member lookup in a JSON object (the server reads bodies case-insensitively).
const Json::Value* FindMember(const Json::Value& object, const char* name);
// Reads a JSON request body as [FromBody] does; answers 415/400 itself and returns false.
// An empty body gives a null value (allowed unless `required`).
bool ReadJsonBody(RequestContext& ctx, bool required, Json::Value* body);
// Reads a string member (null/absent -> ""); answers 400 for other types.
bool BodyString(RequestContext& ctx, const Json::Value& object, const char* name, std::string* out);

} // namespace detail

struct FakeJellyfin::Impl
{
  explicit Impl(Options options);

  // Lifecycle.
  Options options;
  mutable std::mutex lifeMutex;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Read by request handlers without the life lock: Stop() holds that lock while it waits for
  // the handlers to finish.
  std::atomic<int> boundPort{0};
  std::atomic<bool> running{false};
  std::string serverId;

  // Stop / hold / delay signalling.
  mutable std::mutex waitMutex;
  std::condition_variable waitCv;
  bool stopping = false;
  std::uint64_t releaseGeneration = 0;
  size_t held = 0;
  // Dripped answers: begun, sent to their last byte, and the bytes sent so far.
  std::atomic<size_t> dripsStarted{0};
  std::atomic<size_t> dripsCompleted{0};
  std::atomic<size_t> drippedBytes{0};

  // Data model.
  mutable std::shared_mutex dataMutex;
  std::deque<User> users;                          // stable references
  std::map<std::string, std::int64_t> lastLogin;   // user id -> ticks
  std::map<std::string, detail::Session> sessions; // by token
  std::map<std::string, std::string> apiKeys;      // token -> app name
  bool quickConnectEnabled = true;
  std::string autoApproveUserId;
  int autoApproveDelayMs = -1;
  std::vector<detail::QuickConnectRequest> quickConnect;
  std::vector<Channel> channels;
  std::unordered_map<std::string, size_t> channelIndex; // id -> position in channels
  std::vector<size_t> channelOrder;                     // positions sorted by SortName
  detail::ProgramStore programs;
  std::vector<Library> libraries;
  std::map<std::string, detail::OpenStream> liveStreams; // by uuid
  std::vector<Recording> recordings;
  std::vector<Timer> timers;
  std::vector<SeriesTimer> seriesTimers;
  std::map<std::string, std::vector<MediaSegment>> segments; // by item id
  std::map<std::array<std::uint8_t, 16>, detail::ProgramTimer> timerByProgram;
  int defaultPrePadding = 0, defaultPostPadding = 0;
  std::uint64_t createdTimers = 0; // makes the ids of timers created over HTTP unique

  // The server's clock (seconds); wall time unless fixed.
  std::atomic<bool> clockFixed{false};
  std::atomic<std::int64_t> clockSeconds{0};
  // The next clock time at which a timer starts or ends (the schedule runs then).
  std::atomic<std::int64_t> nextScheduleEvent{INT64_MAX};
  std::map<std::string, std::string> playlists; // served file name -> content

  // Journal.
  mutable std::mutex journalMutex;
  mutable std::condition_variable journalCv;
  std::vector<JournalEntry> journal;
  std::unique_ptr<std::ofstream> journalFile; // under journalMutex

  // Real media (options.mediaFile), loaded before the server starts and only read afterwards.
  std::unique_ptr<detail::TransportMedia> media;
  std::chrono::steady_clock::time_point mediaEpoch;

  // Faults.
  mutable std::mutex faultMutex;
  std::vector<std::pair<std::string, Fault>> faults;

  std::vector<detail::Route> routes;

  // Clock and schedule (Recordings.cpp).
  std::int64_t Now() const;
  // Starts and ends timers the clock has passed; cheap when nothing is due.
  void UpdateSchedule();
  void RunScheduleLocked(std::int64_t now); // callers hold dataMutex exclusively
  void ScheduleSeriesLocked(const SeriesTimer& series, std::int64_t now);
  void RebuildTimerIndexLocked();
  void RescheduleSeriesLocked(); // after the guide changed

  Recording* FindRecording(const std::string& id);
  const Recording* FindRecording(const std::string& id) const;
  Timer* FindTimer(const std::string& id);
  SeriesTimer* FindSeriesTimer(const std::string& id);
  // The programme with this id (32 hex) on the channel ("" = any channel).
  const detail::StoredProgram* FindProgram(const std::string& programId,
                                           const std::string& channelId,
                                           std::string* foundChannel) const;
  const detail::StoredProgram* FindProgramAt(const std::string& channelId,
                                             std::int64_t start) const;
  bool ItemExists(const std::string& id) const; // a channel or a recording
  // Completes a timer's programme id (or finds it by channel and start), name, overview, times.
  void FillFromProgramLocked(std::string* channelId, std::string* programId, std::string* name,
                             std::string* overview, std::time_t* start, std::time_t* end) const;
  std::string NewTimerIdLocked(const std::string& key);

  // Request handling (FakeJellyfin.cpp).
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Dispatch(detail::RequestContext& ctx);
  void Authenticate(detail::RequestContext& ctx);
  bool TakeFault(const std::string& path, Fault* fault);
  bool WaitInterruptible(int delayMs);
  void WaitForRelease();
  std::string BaseUrlLocked() const;
  std::string BaseUrl() const;
  void RebuildChannelOrder();
  void RegisterRoutes();

  // Data helpers (callers hold dataMutex).
  User* FindUser(const std::string& id);
  const User* FindUser(const std::string& id) const;
  User* FindUserByName(const std::string& name);
  const Channel* FindChannel(const std::string& id) const;
  std::string CreateSession(const std::string& userId, const std::string& deviceId,
                            const std::string& client, const std::string& device,
                            const std::string& version);
  void ApplyAutoApprovals();
  bool ApproveLocked(detail::QuickConnectRequest& request, const std::string& userId);
  // Resolves the userId query/body value against the caller; answers 400/403 itself.
  bool ResolveUserId(detail::RequestContext& ctx, const std::string& requested,
                     std::string* userId);

  // DTO writers (callers hold dataMutex).
  void WriteUserDto(detail::JsonWriter& w, const User& user) const;
  void WriteUserData(detail::JsonWriter& w, const std::string& itemId, bool favorite) const;
  void WriteAuthenticationResult(detail::JsonWriter& w, const User& user,
                                 const detail::Session& session, const std::string& remote) const;
  void WriteChannelDto(detail::JsonWriter& w, const Channel& channel, bool images, bool userData,
                       bool currentProgram, std::int64_t now) const;
  void WriteProgramDto(detail::JsonWriter& w, const detail::StoredProgram& program,
                       const std::string& channelId, const Channel* channel, bool overview,
                       bool genres, bool channelInfo, bool images, bool userData) const;
  void WriteQuickConnectResult(detail::JsonWriter& w, const detail::QuickConnectRequest& r) const;

  // Endpoints: system, users, authentication, Quick Connect (AuthEndpoints.cpp).
  void HandlePing(detail::RequestContext& ctx);
  void HandlePublicInfo(detail::RequestContext& ctx);
  void HandleStorage(detail::RequestContext& ctx);
  void HandleUserMe(detail::RequestContext& ctx);
  void HandleUser(detail::RequestContext& ctx);
  void HandleAuthenticateByName(detail::RequestContext& ctx);
  void HandleQuickConnectEnabled(detail::RequestContext& ctx);
  void HandleQuickConnectInitiate(detail::RequestContext& ctx);
  void HandleQuickConnectConnect(detail::RequestContext& ctx);
  void HandleQuickConnectAuthorize(detail::RequestContext& ctx);
  void HandleAuthenticateWithQuickConnect(detail::RequestContext& ctx);
  void HandleLogout(detail::RequestContext& ctx);

  // Endpoints: Live TV, images, streams (LiveTvEndpoints.cpp).
  void HandleChannels(detail::RequestContext& ctx);
  void HandleChannel(detail::RequestContext& ctx);
  void HandlePrograms(detail::RequestContext& ctx);
  void HandleImage(detail::RequestContext& ctx);
  void HandleLiveStreamFile(detail::RequestContext& ctx);
  void HandleVideoStream(detail::RequestContext& ctx);
  void HandleHlsSegment(detail::RequestContext& ctx);
  void HandleLivePlaylist(detail::RequestContext& ctx);
  void HandleMasterPlaylist(detail::RequestContext& ctx);
  void HandleCloseLiveStream(detail::RequestContext& ctx);
  void HandlePlaylistFile(detail::RequestContext& ctx);
  void HandleProviderStream(detail::RequestContext& ctx);
  void HandleProviderSegment(detail::RequestContext& ctx);
  // Real media answers (options.mediaFile).
  void ServeLiveMedia(detail::RequestContext& ctx);
  void ServeMediaPlaylist(detail::RequestContext& ctx, const std::string& segmentPrefix,
                          std::int64_t vodSeconds);
  void ServeMediaSegment(detail::RequestContext& ctx, const std::string& name);
  long long MediaRecordingSize(const Recording& r, std::int64_t now) const;

  // Recordings, user data, segments, recorded files (RecordingEndpoints.cpp).
  void WriteRecordingDto(detail::JsonWriter& w, const Recording& r, const std::string& userId,
                         bool images, bool userData, const std::vector<std::string>& fields,
                         std::int64_t now) const;
  void WriteUserItemData(detail::JsonWriter& w, const Recording& r, const UserItemData& data,
                         std::int64_t now) const;
  void HandleRecordings(detail::RequestContext& ctx);
  void HandleDeleteItem(detail::RequestContext& ctx);
  void HandleDeleteRecording(detail::RequestContext& ctx);
  void HandlePlayedItem(detail::RequestContext& ctx);
  void HandleUserItemData(detail::RequestContext& ctx);
  void HandleMediaSegments(detail::RequestContext& ctx);
  // Serves a recording's file when `id` is one; false otherwise.
  bool ServeRecordingFile(detail::RequestContext& ctx, const std::string& id);

  // Timers, series timers, defaults (TimerEndpoints.cpp).
  void WriteTimerDto(detail::JsonWriter& w, const Timer& timer) const;
  void WriteSeriesTimerDto(detail::JsonWriter& w, const SeriesTimer& series) const;
  void HandleTimers(detail::RequestContext& ctx);
  void HandleCreateTimer(detail::RequestContext& ctx);
  void HandleDeleteTimer(detail::RequestContext& ctx);
  void HandleSeriesTimers(detail::RequestContext& ctx);
  void HandleCreateSeriesTimer(detail::RequestContext& ctx);
  void HandleDeleteSeriesTimer(detail::RequestContext& ctx);
  void HandleTimerDefaults(detail::RequestContext& ctx);

  // PlaybackInfo (PlaybackInfo.cpp).
  void HandlePlaybackInfo(detail::RequestContext& ctx);
};

} // namespace jellyfin_sim
