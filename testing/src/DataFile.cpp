// Loading a data model from a JSON file (fake-jellyfin --data).
#include "ServerImpl.h"

#include <fstream>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

// Reads optional typed members of a JSON object into caller-owned fields. A missing or null member
// leaves the field unchanged, so whatever default the caller set survives. Messages name the
// position in "$" path form, for example "$.Users[2].Name must be a string".
class Loader
{
public:
  // Holds the first failure message; empty means nothing has failed so far. Callers also check it
  // after List returns null, because null means either absent or not an array.
  std::string error;

  bool Text(const Json::Value& object, const char* name, const std::string& at, std::string* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return true;
    if (!v->isString())
      return Fail(at + "." + name + " must be a string");
    *out = v->asString();
    return true;
  }
  bool Flag(const Json::Value& object, const char* name, const std::string& at, bool* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return true;
    if (!v->isBool())
      return Fail(at + "." + name + " must be true or false");
    *out = v->asBool();
    return true;
  }
  // Accepts any JSON number. Floating-point targets read it as a double; integer targets read it
  // through asInt64 and then cast to T.
  template <typename T>
  bool Number(const Json::Value& object, const char* name, const std::string& at, T* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return true;
    if (!v->isNumeric())
      return Fail(at + "." + name + " must be a number");
    if constexpr (std::is_floating_point_v<T>)
      *out = static_cast<T>(v->asDouble());
    else
      *out = static_cast<T>(v->asInt64());
    return true;
  }
  // A time: ISO 8601 text or Unix seconds.
  bool Time(const Json::Value& object, const char* name, const std::string& at, std::time_t* out,
            bool* present)
  {
    // present becomes true whenever the member exists and is not null, even if parsing then fails.
    // Numbers are taken as Unix seconds unchanged. Strings go through ParseDate, which yields
    // ticks, and are divided by kTicksPerSecond.
    const Json::Value* v = FindMember(object, name);
    *present = v && !v->isNull();
    if (!*present)
      return true;
    if (v->isNumeric())
    {
      *out = static_cast<std::time_t>(v->asInt64());
      return true;
    }
    std::int64_t ticks = 0;
    if (!v->isString() || !ParseDate(v->asString(), &ticks))
      return Fail(at + "." + name + " must be an ISO 8601 date or Unix seconds");
    *out = static_cast<std::time_t>(ticks / kTicksPerSecond);
    return true;
  }
  // Returns null both for an absent member and for a non-array. Only the second case records an
  // error, so callers must check error to tell the two apart.
  const Json::Value* List(const Json::Value& object, const char* name, const std::string& at)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return nullptr;
    if (!v->isArray())
    {
      Fail(at + "." + name + " must be an array");
      return nullptr;
    }
    return v;
  }
  // StartDate/EndDate, or StartOffsetMinutes from now and DurationMinutes (default 30).
  bool Window(const Json::Value& object, const std::string& at, std::time_t now, std::time_t* start,
              std::time_t* end)
  {
    // Example: no dates, StartOffsetMinutes -10, no DurationMinutes gives start = now - 600 and
    // end = start + 1800. An explicit EndDate wins over DurationMinutes. A duration of 0 or less
    // falls back to 30 minutes. An EndDate equal to the start is rejected.
    bool hasStart = false, hasEnd = false;
    long long startOffset = 0, duration = 0;
    if (!Time(object, "StartDate", at, start, &hasStart) ||
        !Time(object, "EndDate", at, end, &hasEnd) ||
        !Number(object, "StartOffsetMinutes", at, &startOffset) ||
        !Number(object, "DurationMinutes", at, &duration))
      return false;
    if (!hasStart)
      *start = now + static_cast<std::time_t>(startOffset) * 60;
    if (!hasEnd)
      *end = *start + static_cast<std::time_t>(duration > 0 ? duration : 30) * 60;
    if (*end <= *start)
      return Fail(at + " ends before it starts");
    return true;
  }
  bool Strings(const Json::Value& object, const char* name, const std::string& at,
               std::vector<std::string>* out)
  {
    // When List returns null, this succeeds for an absent member and fails for a non-array. If a
    // non-string entry is found, the entries before it are already in out.
    const Json::Value* list = List(object, name, at);
    if (!list)
      return error.empty();
    for (const auto& entry : *list)
    {
      if (!entry.isString())
        return Fail(at + "." + name + " must hold strings");
      out->push_back(entry.asString());
    }
    return true;
  }
  // Keeps only the first message, so a later failure that follows cannot mask the real cause. It
  // always returns false, so callers can write `return Fail(...)`.
  bool Fail(const std::string& message)
  {
    if (error.empty())
      error = message;
    return false;
  }
};

// Reads one recording, plus its segments and per-user data, and validates them before touching the
// server. Any failure returns before AddRecording, so a bad entry adds nothing. Recordings loaded
// earlier stay added.
bool LoadRecording(FakeJellyfin& server, const Json::Value& r, const std::string& at, Loader& l)
{
  if (!r.isObject())
    return l.Fail(at + " must be an object");
  Recording rec;
  std::vector<MediaSegment> segments;
  if (!l.Text(r, "Id", at, &rec.id) || !l.Text(r, "ChannelId", at, &rec.channelId) ||
      !l.Text(r, "Name", at, &rec.name) || !l.Text(r, "EpisodeTitle", at, &rec.episodeTitle) ||
      !l.Text(r, "Overview", at, &rec.overview) ||
      !l.Window(r, at, server.Now(), &rec.start, &rec.end) ||
      !l.Number(r, "PrePaddingSeconds", at, &rec.prePaddingSeconds) ||
      !l.Number(r, "PostPaddingSeconds", at, &rec.postPaddingSeconds) ||
      !l.Strings(r, "Genres", at, &rec.genres) || !l.Text(r, "SeriesName", at, &rec.seriesName) ||
      !l.Number(r, "IndexNumber", at, &rec.indexNumber) ||
      !l.Number(r, "ParentIndexNumber", at, &rec.parentIndexNumber) ||
      !l.Number(r, "ProductionYear", at, &rec.productionYear) ||
      !l.Flag(r, "IsMovie", at, &rec.isMovie) || !l.Flag(r, "IsSeries", at, &rec.isSeries) ||
      !l.Flag(r, "IsNews", at, &rec.isNews) || !l.Flag(r, "IsKids", at, &rec.isKids) ||
      !l.Flag(r, "IsSports", at, &rec.isSports) || !l.Flag(r, "IsLive", at, &rec.isLive) ||
      !l.Flag(r, "IsPremiere", at, &rec.isPremiere) || !l.Flag(r, "IsRepeat", at, &rec.isRepeat) ||
      !l.Text(r, "OfficialRating", at, &rec.officialRating) ||
      !l.Text(r, "ImageTag", at, &rec.imageTag) || !l.Text(r, "TimerId", at, &rec.timerId) ||
      !l.Text(r, "SeriesTimerId", at, &rec.seriesTimerId) ||
      !l.Text(r, "ProgramId", at, &rec.programId) || !l.Text(r, "Path", at, &rec.path) ||
      !l.Text(r, "LibraryId", at, &rec.libraryId) || !l.Number(r, "SizeBytes", at, &rec.sizeBytes))
    return false;
  // Both times are optional, so present is shared between them and not inspected.
  bool present = false;
  if (!l.Time(r, "Stopped", at, &rec.stopped, &present) ||
      !l.Time(r, "DateCreated", at, &rec.dateCreated, &present))
    return false;
  if (const Json::Value* list = l.List(r, "Segments", at))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& sg = (*list)[i];
      std::string sat = at + ".Segments[" + std::to_string(i) + "]";
      MediaSegment segment;
      if (!sg.isObject())
        return l.Fail(sat + " must be an object");
      // Segment ticks are stored as given; nothing checks that StartTicks is below EndTicks.
      if (!l.Text(sg, "Id", sat, &segment.id) || !l.Text(sg, "Type", sat, &segment.type) ||
          !l.Number(sg, "StartTicks", sat, &segment.startTicks) ||
          !l.Number(sg, "EndTicks", sat, &segment.endTicks))
        return false;
      segments.push_back(segment);
    }
  }
  if (const Json::Value* list = l.List(r, "UserData", at))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& u = (*list)[i];
      std::string uat = at + ".UserData[" + std::to_string(i) + "]";
      if (!u.isObject())
        return l.Fail(uat + " must be an object");
      std::string name;
      UserItemData data;
      if (!l.Text(u, "User", uat, &name) ||
          !l.Number(u, "PlaybackPositionTicks", uat, &data.playbackPositionTicks) ||
          !l.Number(u, "PlayCount", uat, &data.playCount) ||
          !l.Flag(u, "Played", uat, &data.played) ||
          !l.Flag(u, "IsFavorite", uat, &data.isFavorite) ||
          !l.Time(u, "LastPlayedDate", uat, &data.lastPlayedDate, &present))
        return false;
      // Users are matched by Name, not Id, so they must be loaded before recordings; LoadDataFile
      // does this. When two entries name the same user, the later one replaces the earlier.
      std::string userId = server.FindUserId(name);
      if (userId.empty())
        return l.Fail(uat + ".User names no user: " + name);
      rec.userData[userId] = data;
    }
  }
  // Catches a Segments or UserData member that is not an array. In that case List returned null
  // and the loop was skipped, but an error was recorded.
  if (!l.error.empty())
    return false;
  if (rec.name.empty())
    return l.Fail(at + ".Name is required");
  // Segments are attached under the id that AddRecording returns, not rec.id, because the data may
  // leave Id empty.
  std::string id = server.AddRecording(rec);
  if (!segments.empty())
    server.SetMediaSegments(id, segments);
  return true;
}

// Reads the members shared by Timer and SeriesTimer; T must have all these fields. The && chain
// stops at the first failing member.
template <typename T>
bool LoadTimerCommon(FakeJellyfin& server, const Json::Value& t, const std::string& at, Loader& l,
                     T* timer)
{
  if (!t.isObject())
    return l.Fail(at + " must be an object");
  return l.Text(t, "Id", at, &timer->id) && l.Text(t, "ChannelId", at, &timer->channelId) &&
         l.Text(t, "ProgramId", at, &timer->programId) && l.Text(t, "Name", at, &timer->name) &&
         l.Text(t, "Overview", at, &timer->overview) &&
         l.Window(t, at, server.Now(), &timer->start, &timer->end) &&
         l.Number(t, "PrePaddingSeconds", at, &timer->prePaddingSeconds) &&
         l.Number(t, "PostPaddingSeconds", at, &timer->postPaddingSeconds) &&
         l.Flag(t, "IsPrePaddingRequired", at, &timer->isPrePaddingRequired) &&
         l.Flag(t, "IsPostPaddingRequired", at, &timer->isPostPaddingRequired) &&
         l.Text(t, "KeepUntil", at, &timer->keepUntil);
}

// Recordings, timers, series timers and paddings; `Clock` was applied first.
bool LoadRecordingsAndTimers(FakeJellyfin& server, const Json::Value& root, Loader& l)
{
  // Within the object, a missing PrePaddingSeconds or PostPaddingSeconds becomes 0. Supplying only
  // one of them therefore sets the other to zero.
  if (const Json::Value* padding = FindMember(root, "DefaultPadding"))
  {
    int pre = 0, post = 0;
    if (!padding->isObject())
      return l.Fail("$.DefaultPadding must be an object");
    if (!l.Number(*padding, "PrePaddingSeconds", "$.DefaultPadding", &pre) ||
        !l.Number(*padding, "PostPaddingSeconds", "$.DefaultPadding", &post))
      return false;
    server.SetDefaultPadding(pre, post);
  }
  // Each entry is added as soon as it validates, so a failure partway through leaves the entries
  // before it in the server.
  if (const Json::Value* list = l.List(root, "Recordings", "$"))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      if (!LoadRecording(server, (*list)[i], "$.Recordings[" + std::to_string(i) + "]", l))
        return false;
    }
  }
  if (const Json::Value* list = l.List(root, "SeriesTimers", "$"))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& t = (*list)[i];
      std::string at = "$.SeriesTimers[" + std::to_string(i) + "]";
      SeriesTimer series;
      if (!LoadTimerCommon(server, t, at, l, &series) ||
          !l.Flag(t, "RecordAnyTime", at, &series.recordAnyTime) ||
          !l.Flag(t, "SkipEpisodesInLibrary", at, &series.skipEpisodesInLibrary) ||
          !l.Flag(t, "RecordAnyChannel", at, &series.recordAnyChannel) ||
          !l.Flag(t, "RecordNewOnly", at, &series.recordNewOnly) ||
          !l.Number(t, "KeepUpTo", at, &series.keepUpTo) || !l.Strings(t, "Days", at, &series.days))
        return false;
      // Name is checked after all other members, so type errors are reported first.
      if (series.name.empty())
        return l.Fail(at + ".Name is required");
      server.AddSeriesTimer(series);
    }
  }
  if (const Json::Value* list = l.List(root, "Timers", "$"))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& t = (*list)[i];
      std::string at = "$.Timers[" + std::to_string(i) + "]";
      Timer timer;
      if (!LoadTimerCommon(server, t, at, l, &timer) || !l.Text(t, "Status", at, &timer.status) ||
          !l.Text(t, "SeriesTimerId", at, &timer.seriesTimerId))
        return false;
      if (timer.channelId.empty())
        return l.Fail(at + ".ChannelId is required");
      server.AddTimer(timer);
    }
  }
  // Fails when Recordings, SeriesTimers or Timers is not an array, since List records that without
  // stopping the flow.
  return l.error.empty();
}

} // namespace

// Reads the whole file, parses it as JSON and applies the top-level sections in a fixed order:
// Clock, QuickConnectEnabled, Generate, Users, QuickConnectAutoApprove, Channels, Programs,
// Libraries, then recordings and timers. Clock comes first so every relative start uses it. Users
// come before anything that refers to a user by name. Errors are prefixed with the path. Sections
// applied before a failure stay applied.
bool LoadDataFile(FakeJellyfin& server, const std::string& path, std::string* errorOut)
{
  auto fail = [&](const std::string& message)
  {
    if (errorOut)
      *errorOut = path + ": " + message;
    return false;
  };
  // Binary mode passes the bytes to the parser without line-ending translation.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail("cannot open the file");
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parseErrors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors))
    return fail("not valid JSON: " + parseErrors);
  if (!root.isObject())
    return fail("the top level must be an object");

  Loader l;
  // Only an explicit Clock changes the server's clock; without one, relative times are measured
  // from the server's own Now().
  if (FindMember(root, "Clock"))
  {
    std::time_t clock = 0;
    bool present = false;
    if (!l.Time(root, "Clock", "$", &clock, &present))
      return fail(l.error);
    server.SetClock(clock);
  }
  // If the member is present but null, Flag leaves this at true, and Quick Connect is enabled
  // explicitly.
  bool quickConnect = true;
  if (FindMember(root, "QuickConnectEnabled"))
  {
    if (!l.Flag(root, "QuickConnectEnabled", "$", &quickConnect))
      return fail(l.error);
    server.SetQuickConnectEnabled(quickConnect);
  }

  if (const Json::Value* generate = FindMember(root, "Generate"))
  {
    // Members missing from Generate default to 0 channels, 1 day and seed 1. The generated lineup
    // is applied before the Channels and Programs arrays, which are added after it.
    int channels = 0, days = 1;
    unsigned seed = 1;
    if (!generate->isObject())
      return fail("$.Generate must be an object");
    if (!l.Number(*generate, "Channels", "$.Generate", &channels) ||
        !l.Number(*generate, "Days", "$.Generate", &days) ||
        !l.Number(*generate, "Seed", "$.Generate", &seed))
      return fail(l.error);
    GenerateLineup(server, channels, days, seed);
  }

  if (const Json::Value* users = l.List(root, "Users", "$"))
  {
    for (Json::ArrayIndex i = 0; i < users->size(); ++i)
    {
      const Json::Value& u = (*users)[i];
      std::string at = "$.Users[" + std::to_string(i) + "]";
      if (!u.isObject())
        return fail(at + " must be an object");
      User user;
      if (!l.Text(u, "Id", at, &user.id) || !l.Text(u, "Name", at, &user.name) ||
          !l.Text(u, "Password", at, &user.password) ||
          !l.Flag(u, "IsAdministrator", at, &user.isAdministrator) ||
          !l.Flag(u, "IsDisabled", at, &user.isDisabled) ||
          !l.Flag(u, "EnableLiveTvAccess", at, &user.enableLiveTvAccess) ||
          !l.Flag(u, "EnableLiveTvManagement", at, &user.enableLiveTvManagement) ||
          !l.Flag(u, "EnableContentDeletion", at, &user.enableContentDeletion) ||
          !l.Flag(u, "EnableVideoPlaybackTranscoding", at, &user.enableVideoPlaybackTranscoding) ||
          !l.Flag(u, "EnablePlaybackRemuxing", at, &user.enablePlaybackRemuxing))
        return fail(l.error);
      if (user.name.empty())
        return fail(at + ".Name is required");
      server.AddUser(user);
    }
  }
  // A non-array Users member yields null from List above, so this second call exposes the recorded
  // error. Calling List again does not replace the message, because Fail keeps the first one.
  if (l.List(root, "Users", "$") == nullptr && !l.error.empty())
    return fail(l.error);

  if (const Json::Value* approve = FindMember(root, "QuickConnectAutoApprove"))
  {
    std::string name;
    // The delay is 3000 ms when DelayMs is missing.
    int delayMs = 3000;
    if (!approve->isObject())
      return fail("$.QuickConnectAutoApprove must be an object");
    if (!l.Text(*approve, "User", "$.QuickConnectAutoApprove", &name) ||
        !l.Number(*approve, "DelayMs", "$.QuickConnectAutoApprove", &delayMs))
      return fail(l.error);
    // The user must be among those loaded from Users above, matched by name.
    std::string id = server.FindUserId(name);
    if (id.empty())
      return fail("$.QuickConnectAutoApprove.User names no user: " + name);
    server.SetQuickConnectAutoApprove(id, delayMs);
  }

  if (const Json::Value* channels = l.List(root, "Channels", "$"))
  {
    // Unlike Users, which are added one at a time, channels are collected first. A bad entry
    // therefore adds no channel from this array.
    std::vector<Channel> list;
    for (Json::ArrayIndex i = 0; i < channels->size(); ++i)
    {
      const Json::Value& c = (*channels)[i];
      std::string at = "$.Channels[" + std::to_string(i) + "]";
      if (!c.isObject())
        return fail(at + " must be an object");
      Channel ch;
      if (!l.Text(c, "Id", at, &ch.id) || !l.Text(c, "Name", at, &ch.name) ||
          !l.Text(c, "Number", at, &ch.number) || !l.Flag(c, "Radio", at, &ch.radio) ||
          !l.Text(c, "ImageTag", at, &ch.imageTag) || !l.Text(c, "Container", at, &ch.container) ||
          !l.Text(c, "VideoCodec", at, &ch.videoCodec) ||
          !l.Text(c, "AudioCodec", at, &ch.audioCodec) || !l.Number(c, "Width", at, &ch.width) ||
          !l.Number(c, "Height", at, &ch.height) ||
          !l.Number(c, "VideoBitDepth", at, &ch.videoBitDepth) ||
          !l.Number(c, "AudioChannels", at, &ch.audioChannels) ||
          !l.Text(c, "VideoProfile", at, &ch.videoProfile) ||
          !l.Text(c, "VideoRangeType", at, &ch.videoRangeType) ||
          !l.Flag(c, "Interlaced", at, &ch.interlaced) ||
          !l.Number(c, "Bitrate", at, &ch.bitrate) || !l.Flag(c, "IsRemote", at, &ch.isRemote) ||
          !l.Flag(c, "DirectPlayable", at, &ch.directPlayable) ||
          !l.Number(c, "VideoLevel", at, &ch.videoLevel) ||
          !l.Number(c, "FrameRate", at, &ch.frameRate) ||
          !l.Flag(c, "IsFavorite", at, &ch.isFavorite) ||
          !l.Text(c, "StreamUrl", at, &ch.streamUrl))
        return fail(l.error);
      if (ch.name.empty())
        return fail(at + ".Name is required");
      // A missing Id is derived from number and name, for example "channel:5:News". Two channels
      // with the same number and name get the same id.
      if (ch.id.empty())
        ch.id = MakeId("channel:" + ch.number + ":" + ch.name);
      list.push_back(ch);
    }
    for (auto& ch : list)
      server.AddChannel(ch);
  }
  if (!l.error.empty())
    return fail(l.error);

  if (const Json::Value* programs = l.List(root, "Programs", "$"))
  {
    std::vector<Program> list;
    // Now is read once, so every relative program in the array shares the same reference time.
    std::time_t now = server.Now();
    for (Json::ArrayIndex i = 0; i < programs->size(); ++i)
    {
      const Json::Value& p = (*programs)[i];
      std::string at = "$.Programs[" + std::to_string(i) + "]";
      if (!p.isObject())
        return fail(at + " must be an object");
      Program pr;
      bool hasStart = false, hasEnd = false;
      long long startOffset = 0, duration = 0;
      if (!l.Text(p, "Id", at, &pr.id) || !l.Text(p, "ChannelId", at, &pr.channelId) ||
          !l.Text(p, "Name", at, &pr.name) || !l.Text(p, "EpisodeTitle", at, &pr.episodeTitle) ||
          !l.Text(p, "Overview", at, &pr.overview) ||
          !l.Text(p, "ShortOverview", at, &pr.shortOverview) ||
          !l.Time(p, "StartDate", at, &pr.start, &hasStart) ||
          !l.Time(p, "EndDate", at, &pr.end, &hasEnd) ||
          !l.Number(p, "StartOffsetMinutes", at, &startOffset) ||
          !l.Number(p, "DurationMinutes", at, &duration) ||
          !l.Number(p, "IndexNumber", at, &pr.indexNumber) ||
          !l.Number(p, "ParentIndexNumber", at, &pr.parentIndexNumber) ||
          !l.Number(p, "ProductionYear", at, &pr.productionYear) ||
          !l.Flag(p, "IsNew", at, &pr.isNew) || !l.Flag(p, "IsPremiere", at, &pr.isPremiere) ||
          !l.Flag(p, "IsSeries", at, &pr.isSeries) || !l.Flag(p, "IsMovie", at, &pr.isMovie) ||
          !l.Flag(p, "IsNews", at, &pr.isNews) || !l.Flag(p, "IsKids", at, &pr.isKids) ||
          !l.Flag(p, "IsSports", at, &pr.isSports) || !l.Flag(p, "IsLive", at, &pr.isLive) ||
          !l.Flag(p, "IsRepeat", at, &pr.isRepeat) || !l.Text(p, "ImageTag", at, &pr.imageTag))
        return fail(l.error);
      // The same defaulting as Loader::Window, with offsets in minutes and a 30-minute fallback
      // duration.
      if (!hasStart)
        pr.start = now + static_cast<std::time_t>(startOffset) * 60;
      if (!hasEnd)
        pr.end = pr.start + static_cast<std::time_t>(duration > 0 ? duration : 30) * 60;
      if (pr.end <= pr.start)
        return fail(at + " ends before it starts");
      if (const Json::Value* genres = l.List(p, "Genres", at))
      {
        for (const auto& g : *genres)
        {
          if (!g.isString())
            return fail(at + ".Genres must hold strings");
          pr.genres.push_back(g.asString());
        }
      }
      // Catches a Genres member that is not an array, which List reported without returning early.
      if (!l.error.empty())
        return fail(l.error);
      list.push_back(pr);
    }
    // Programs reach the server in one batch, only after every entry has validated.
    server.AppendPrograms(std::move(list));
  }
  if (!l.error.empty())
    return fail(l.error);

  if (const Json::Value* libraries = l.List(root, "Libraries", "$"))
  {
    std::vector<Library> list;
    for (Json::ArrayIndex i = 0; i < libraries->size(); ++i)
    {
      const Json::Value& lib = (*libraries)[i];
      std::string at = "$.Libraries[" + std::to_string(i) + "]";
      if (!lib.isObject())
        return fail(at + " must be an object");
      Library library;
      if (!l.Text(lib, "Id", at, &library.id) || !l.Text(lib, "Name", at, &library.name))
        return fail(l.error);
      // Folders is optional; when it is absent, the library gets no folders.
      if (const Json::Value* folders = l.List(lib, "Folders", at))
      {
        for (Json::ArrayIndex j = 0; j < folders->size(); ++j)
        {
          const Json::Value& f = (*folders)[j];
          std::string fat = at + ".Folders[" + std::to_string(j) + "]";
          if (!f.isObject())
            return fail(fat + " must be an object");
          StorageFolder folder;
          if (!l.Text(f, "Path", fat, &folder.path) ||
              !l.Number(f, "FreeSpace", fat, &folder.freeSpace) ||
              !l.Number(f, "UsedSpace", fat, &folder.usedSpace))
            return fail(l.error);
          library.folders.push_back(folder);
        }
      }
      if (!l.error.empty())
        return fail(l.error);
      list.push_back(library);
    }
    // Libraries are passed as one validated list, after the whole array has been read.
    server.SetLibraries(std::move(list));
  }
  if (!l.error.empty())
    return fail(l.error);
  // Runs last so that recording user data can resolve user names and relative windows use the
  // clock set above.
  if (!LoadRecordingsAndTimers(server, root, l))
    return fail(l.error);
  return true;
}

} // namespace jellyfin_sim
