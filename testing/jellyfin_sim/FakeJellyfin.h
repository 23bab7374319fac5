// A simulated Jellyfin 10.11 server for tests, benchmarks and the demo.
//
// It speaks HTTP(S) on a loopback port and answers the endpoints the add-on uses with the real
// server's paths, status codes, authorization rules, error-body shapes and JSON fields. Tests
// fill its data model, read its request journal and inject faults per route.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jellyfin_sim
{

struct User
{
  std::string id, name, password;
  bool isAdministrator = false, isDisabled = false, enableLiveTvAccess = true;
  // Further policy flags of the real UserDto.Policy.
  bool enableLiveTvManagement = true;
  bool enableContentDeletion = false;
  bool enableMediaPlayback = true;
  bool enableVideoPlaybackTranscoding = true;
  bool enablePlaybackRemuxing = true;
  std::vector<std::string> enableContentDeletionFromFolders;
};

struct Channel
{
  std::string id, name, number /* "4.1" or "" */;
  bool radio = false;
  std::string imageTag /* "" = no image */;
  std::string container = "ts", videoCodec = "h264", audioCodec = "aac";
  int width = 1920, height = 1080, videoBitDepth = 8, audioChannels = 2;
  std::string videoProfile = "High", videoRangeType = "SDR";
  bool interlaced = false;
  long long bitrate = 0 /* 0 unknown -> estimate */;
  bool isRemote = false;
  bool directPlayable = true /* false like HDHomeRun */;
  // Extras.
  int videoLevel = 0;      // 0: typical for the codec (h264 40, hevc 120, mpeg2video 4)
  double frameRate = 0;    // 0: 29.97003 (59.94006 for 720-line progressive)
  bool isFavorite = false; // UserData.IsFavorite
  std::string streamUrl;   // Path of an opened stream; "" = <BaseUrl>/LiveTv/LiveStreamFiles/
                           // <uuid>/stream.ts. "{base}", "{port}", "{uuid}" are substituted.
};

struct Program
{
  std::string id /* "" = derived from channel and start */, channelId, name, episodeTitle, overview,
      shortOverview;
  std::time_t start = 0, end = 0;
  std::vector<std::string> genres;
  int indexNumber = -1, parentIndexNumber = -1, productionYear = 0;
  bool isNew = false, isPremiere = false, isSeries = false, isMovie = false, isNews = false,
       isKids = false, isSports = false, isLive = false, isRepeat = false;
  std::string imageTag;
};

struct StorageFolder
{
  std::string path;
  long long freeSpace = 0, usedSpace = 0; // -1: the drive cannot be read
};

struct Library
{
  std::string id /* "" = derived from the name */, name;
  std::vector<StorageFolder> folders;
};

// One user's data on a library item (UserItemDataDto).
struct UserItemData
{
  long long playbackPositionTicks = 0;
  int playCount = 0;
  bool played = false, isFavorite = false;
  std::time_t lastPlayedDate = 0; // 0: never
};

// A recording: a video item in the recordings library. It is in progress while the server's clock
// is before its recorded end (end + postPaddingSeconds, or `stopped` when that is set).
struct Recording
{
  std::string id /* "" = derived from channel and start */, channelId, name, episodeTitle, overview;
  std::time_t start = 0, end = 0; // the programme's times
  int prePaddingSeconds = 0, postPaddingSeconds = 0;
  std::time_t stopped = 0;     // recording cut short at this time (0: ran to its end)
  std::time_t dateCreated = 0; // 0: when the recording began (start - prePaddingSeconds)
  std::vector<std::string> genres;
  std::string seriesName; // not empty: a series episode (Type "Episode")
  int indexNumber = -1, parentIndexNumber = -1, productionYear = 0;
  bool isMovie = false, isSeries = false, isNews = false, isKids = false, isSports = false,
       isLive = false, isPremiere = false, isRepeat = false;
  std::string officialRating, imageTag;
  std::string timerId, seriesTimerId; // the timer that records it (sent while in progress)
  std::string programId;              // "" (the real server sends none); else sent as ProgramId
  std::string path;                   // "" = the server's default recording path
  std::string libraryId;              // "" = MakeId("library:Recordings")
  long long sizeBytes = 0;            // size of the finished file; 0 = 3-4 MB derived from the id
  std::map<std::string, UserItemData> userData; // by user id
};

// A scheduled recording (TimerInfoDto). Status: New, InProgress, Completed, Cancelled,
// ConflictedOk, ConflictedNotOk, Error. The server's clock moves New to InProgress at start -
// prePadding (making a Recording) and InProgress to Completed (no longer listed) at end +
// postPadding.
struct Timer
{
  std::string id /* "" = derived */, channelId, programId /* "" = none */, name, overview;
  std::time_t start = 0, end = 0;
  int prePaddingSeconds = 0, postPaddingSeconds = 0;
  bool isPrePaddingRequired = false, isPostPaddingRequired = false;
  std::string keepUntil = "UntilDeleted";
  std::string status = "New";
  std::string seriesTimerId;
  std::string recordingId; // the recording it made (set when it starts)
};

// A series rule (SeriesTimerInfoDto). It schedules a Timer for each guide programme with its name
// (on its channel unless recordAnyChannel; on `days`; at its time of day unless recordAnyTime);
// repeats get Cancelled timers when recordNewOnly is set.
struct SeriesTimer
{
  std::string id /* "" = derived */, channelId, programId, name, overview;
  std::time_t start = 0, end = 0;
  int prePaddingSeconds = 0, postPaddingSeconds = 0;
  bool isPrePaddingRequired = false, isPostPaddingRequired = false;
  std::string keepUntil = "UntilDeleted";
  bool recordAnyTime = true, skipEpisodesInLibrary = false, recordAnyChannel = false,
       recordNewOnly = false;
  int keepUpTo = 0;
  std::vector<std::string> days; // "Sunday".."Saturday"; empty = every day
};

// A media segment (MediaSegmentDto), e.g. a commercial break of a recording.
struct MediaSegment
{
  std::string id /* "" = derived */, type = "Commercial"; // Unknown, Commercial, Preview, Recap,
                                                          // Outro, Intro
  long long startTicks = 0, endTicks = 0;
};

struct Fault
{
  enum Kind
  {
    None,
    Delay,         // wait delayMs, then answer normally
    Status,        // answer `status` with `body`
    InvalidJson,   // 200 with `body` (default: a cut-off JSON document)
    OversizedBody, // 200 with a valid JSON document of exactly `bytes` bytes
    CutMidBody,    // announce the full Content-Length of the answer (or of `body` when given),
                   // send `bytes` (default half), then close
    Hold,          // wait until ReleaseHeld() or Stop(), then answer normally
    Drip,          // 200 with `body` (default: the real answer), one byte every delayMs (def. 1000)
    BodyFromFile,  // 200 with the contents of the file named by `body` (JSON content type)
    Json           // 200 with `body` as the JSON answer, whatever it holds (null, 5, "x", ...)
  } kind = None;
  int status = 500;
  std::string body;
  int delayMs = 0;
  size_t bytes = 0;
  int remaining = -1 /* -1 forever, else count of requests it applies to */;

  // An answer of `status` with `body`, for `remaining` requests (-1: all).
  static Fault WithStatus(int status, std::string body = "", int remaining = -1)
  {
    Fault fault;
    fault.kind = Status;
    fault.status = status;
    fault.body = std::move(body);
    fault.remaining = remaining;
    return fault;
  }

  // A 200 answer with this JSON text, for `remaining` requests (-1: all).
  static Fault WithJson(std::string json, int remaining = -1)
  {
    Fault fault;
    fault.kind = Json;
    fault.body = std::move(json);
    fault.remaining = remaining;
    return fault;
  }

  // The answer (or `body` when given) sent one byte every `delayMs`.
  static Fault Dripping(int delayMs = 1000, std::string body = "", int remaining = -1)
  {
    Fault fault;
    fault.kind = Drip;
    fault.delayMs = delayMs;
    fault.body = std::move(body);
    fault.remaining = remaining;
    return fault;
  }

  // A 200 answer with the contents of a file (large or odd answers kept on disk).
  static Fault FromFile(std::string path, int remaining = -1)
  {
    Fault fault;
    fault.kind = BodyFromFile;
    fault.body = std::move(path);
    fault.remaining = remaining;
    return fault;
  }
};

struct JournalEntry
{
  std::string method, path, query;
  std::map<std::string, std::string> headers /* lower-case names */;
  std::string body;
  int status = 0; // 0 while the request is still being answered
};

struct Options
{
  std::string address = "127.0.0.1";
  int port = 0;
  std::string tlsCertFile, tlsKeyFile;
  std::string serverName = "Zelto Test Server";
  bool quickConnectEnabled = true;
  // Extras.
  bool allowRemote = false; // refuse to bind anything but loopback unless set
  std::string serverId;     // "" = derived from the server name
  std::string version = "10.11.11";
  int threads = 32; // worker threads (held requests each occupy one)
  // Real media for players (a transport stream with H.264 video): live streams paced at real
  // time, a sliding HLS window for transcoded streams, recordings cut from it. Empty: the few
  // null packets that only show a stream beginning.
  std::string mediaFile;
  // Appends one JSON line per request (method, path, query, user agent, body) for tests that drive
  // the server from another process. Empty: no file.
  std::string journalFile;
};

class FakeJellyfin
{
public:
  explicit FakeJellyfin(Options options = {});
  ~FakeJellyfin(); // stops
  FakeJellyfin(const FakeJellyfin&) = delete;
  FakeJellyfin& operator=(const FakeJellyfin&) = delete;

  // Secrets audit of the test run: with ZELTO_SECRETS_AUDIT_DIR set, every secret the server
  // issues or is given (access tokens, API keys, Quick Connect secrets, user passwords) is
  // appended to <folder>/secrets-<pid>.txt, which tests/audit/scan_secrets.py looks for in what
  // the host showed. Tests call this for further secrets of their own (playlist credentials).
  // A no-op without the variable.
  static void AuditSecret(const std::string& secret);

  // Binds (re-uses the previous port after Stop when options.port was 0) and serves on a thread.
  bool Start();
  // Closes the listener and the connections; returns promptly even with held requests.
  void Stop();
  bool IsRunning() const;
  int Port() const;
  std::string BaseUrl() const; // e.g. "http://127.0.0.1:41234"
  std::string ServerId() const;
  const Options& GetOptions() const;

  // Data model. Thread-safe; tests change it while the server runs. The reference AddUser returns
  // may be changed only before requests can see the user; afterwards use UpdateUser.
  User& AddUser(const std::string& name, const std::string& password, bool admin = false);
  User& AddUser(const User& user); // keeps user.id when it is 32 hex, else derives one
  bool UpdateUser(const std::string& userId, const std::function<void(User&)>& change);
  std::string FindUserId(const std::string& name) const; // "" when unknown
  std::string IssueToken(const std::string& userId,
                         const std::string& deviceId); // a valid session token
  bool IsTokenValid(const std::string& token) const;
  std::string AddApiKey(const std::string& appName); // an admin API key (no user)
  void SetQuickConnectEnabled(bool);
  // Approve each new code after delayMs (userId "" or delayMs < 0 turns it off).
  void SetQuickConnectAutoApprove(const std::string& userId, int delayMs);
  bool ApproveQuickConnect(const std::string& code,
                           const std::string& userId); // like POST /QuickConnect/Authorize
  std::vector<std::string> PendingQuickConnectCodes() const;
  void SetChannels(std::vector<Channel>);
  void AddChannel(Channel);
  std::vector<Channel> Channels() const;
  void SetPrograms(std::vector<Program>);
  void AppendPrograms(std::vector<Program>); // adds to the guide without clearing it
  size_t ProgramCount() const;
  void SetLibraries(std::vector<Library>); // for /System/Info/Storage
  // Serves `content` as an M3U reference playlist at "/playlists/<name>" (GET, no token; not a
  // Jellyfin endpoint) and returns that path: BaseUrl() + path is the playlist's URL. Serving the
  // same name again replaces the content; faults apply to the path like to any route.
  std::string ServePlaylist(const std::string& name, std::string content);

  // Recordings, timers, series rules, segments. Ids that are not 32 hex are replaced by MakeId;
  // the Add functions return the id used.
  std::string AddRecording(Recording);
  bool UpdateRecording(const std::string& id, const std::function<void(Recording&)>& change);
  std::vector<Recording> Recordings() const; // newest first, as listed
  // The bytes /Videos/{id}/stream serves now (an in-progress recording grows with the clock).
  std::string RecordingContent(const std::string& id) const;
  std::string AddTimer(Timer);
  std::vector<Timer> Timers() const;       // Completed ones included
  std::string AddSeriesTimer(SeriesTimer); // also schedules its timers
  std::vector<SeriesTimer> SeriesTimers() const;
  void SetMediaSegments(const std::string& itemId, std::vector<MediaSegment>);
  std::vector<MediaSegment> MediaSegments(const std::string& itemId) const;
  UserItemData GetUserItemData(const std::string& itemId, const std::string& userId) const;
  // EnableContentDeletion of the user's policy (DELETE /Items/{id}).
  bool SetUserCanDelete(const std::string& userId, bool canDelete);
  // Paddings /LiveTv/Timers/Defaults offers (the real server's default is 0 and 0).
  void SetDefaultPadding(int preSeconds, int postSeconds);

  // The server's clock: wall time until SetClock; from then on it moves only by AdvanceClock.
  // Timers start and end, and recordings progress, as the clock passes their times.
  void SetClock(std::time_t now);
  void AdvanceClock(long long seconds);
  void UseWallClock();
  std::time_t Now() const;

  // Journal.
  std::vector<JournalEntry> Journal() const;
  void ClearJournal();
  // method "" = any; pathPrefix compared case-insensitively.
  size_t CountRequests(const std::string& method, const std::string& pathPrefix) const;
  // Waits until CountRequests reaches count; false on time-out.
  bool WaitForRequests(const std::string& method, const std::string& pathPrefix, size_t count,
                       int timeoutMs) const;

  // Fault injection per route; route = exact path or a prefix ending in '*', case-insensitive,
  // e.g. "/LiveTv/Channels", "/Items/*".
  void SetFault(const std::string& route, Fault fault);
  void ClearFaults();
  void ReleaseHeld(); // lets requests held by a Hold fault continue
  size_t HeldCount() const;
  // Answers sent by a Drip fault: begun, sent whole, and the bytes dripped so far (all drips).
  size_t DripsStarted() const;
  size_t DripsCompleted() const;
  size_t DrippedBytes() const;

  struct Impl;

private:
  // The generators fill the guide store directly: millions of programmes, no per-programme
  // strings.
  friend void GenerateLineup(FakeJellyfin& server, int channelCount, int guideDays, unsigned seed);
  friend void LoadDemoLineup(FakeJellyfin& server);
  std::unique_ptr<Impl> impl;
};

// Line-up generation (deterministic with a seed): believable names, numbers (some "7.1"
// sub-numbers), image tags, codecs (mostly h264/aac ts, some mpeg2video+ac3 1080i, some hevc),
// and a guide of `guideDays` days (programmes of 30-120 min back to back from now - 1 day).
void GenerateLineup(FakeJellyfin& server, int channelCount, int guideDays, unsigned seed = 1);
// A believable demo line-up of a few dozen channels + 2 days guide, a "Recordings" library with a
// few recordings (one in progress, one with commercial breaks, series episodes), timers and a
// series rule, and the demo user "demo"/"demo" whose Quick Connect codes are approved after a few
// seconds.
void LoadDemoLineup(FakeJellyfin& server);
// 32 lowercase hex id from a key (MD5 of the key).
std::string MakeId(const std::string& key);
// 127.0.0.0/8, ::1 or localhost: the only addresses the server listens on unless allowed.
bool IsLoopbackAddress(const std::string& address);
// Loads a JSON data model (users, channels, programmes, libraries, recordings, timers, series
// timers, media segments; see testing/README.md).
bool LoadDataFile(FakeJellyfin& server, const std::string& path, std::string* error);
// Writes a self-signed certificate for 127.0.0.1, ::1 and localhost (PEM); usable as its own CA.
bool WriteSelfSignedCertificate(const std::string& certFile, const std::string& keyFile,
                                std::string* error = nullptr);

} // namespace jellyfin_sim
