// Timers and series timers: the lists, the defaults, creating and cancelling them.
#include "ServerImpl.h"

#include <algorithm>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

const char* kEmptyGuid = "00000000000000000000000000000000";
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

std::string ExternalChannelId(const std::string& channelId)
{
  return "m3u_" + Md5Hex("m3u:" + channelId) + Md5Hex("m3u-url:" + channelId);
}

// "<xmltv channel id>_<start as DateTimeOffset "O">".
std::string ExternalProgramId(const Channel* channel, std::time_t start)
{
  std::string xmltv;
  for (char c : channel ? channel->name : std::string("channel"))
  {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      xmltv += c;
    else if (c >= 'A' && c <= 'Z')
      xmltv += static_cast<char>(c - 'A' + 'a');
  }
  std::string date = FormatDateSeconds(start);
  date.pop_back(); // "Z"
  return xmltv + ".sim_" + date + "+00:00";
}

// Reads a request body's fields as the server's JSON options do: names case-insensitive,
// numbers also from strings, strings only from strings, booleans only from booleans. A wrong type
// answers 400 problem+json and makes `ok` false.
struct BodyFields
{
  RequestContext& ctx;
  const Json::Value& body;
  bool ok = true;

  void Bad(const char* name)
  {
    if (ok)
      SendProblem(ctx, 400, {{std::string("$.") + name, "The JSON value could not be converted."}});
    ok = false;
  }
  bool Text(const char* name, std::string* out)
  {
    const Json::Value* v = FindMember(body, name);
    if (!v || v->isNull())
      return false;
    if (!v->isString())
    {
      Bad(name);
      return false;
    }
    *out = v->asString();
    return true;
  }
  bool Int(const char* name, int* out)
  {
    const Json::Value* v = FindMember(body, name);
    if (!v || v->isNull())
      return false;
    long long n = 0;
    if (v->isIntegral())
      n = v->asInt64();
    else if (!v->isString() || !ParseInt64(v->asString(), &n))
    {
      Bad(name);
      return false;
    }
    *out = static_cast<int>(n);
    return true;
  }
  bool Flag(const char* name, bool* out)
  {
    const Json::Value* v = FindMember(body, name);
    if (!v || v->isNull())
      return false;
    if (!v->isBool())
    {
      Bad(name);
      return false;
    }
    *out = v->asBool();
    return true;
  }
  // A date; the unset date (year 1) counts as absent.
  bool Date(const char* name, std::time_t* out)
  {
    std::string text;
    if (!Text(name, &text))
      return false;
    std::int64_t ticks = 0;
    if (!ParseDate(text, &ticks))
    {
      Bad(name);
      return false;
    }
    if (ticks <= 0)
      return false;
    *out = static_cast<std::time_t>(ticks / kTicksPerSecond);
    return true;
  }
  std::string Guid(const char* name)
  {
    std::string text;
    if (!Text(name, &text))
      return "";
    return NormalizeGuid(text);
  }
  bool Days(std::vector<std::string>* out)
  {
    const Json::Value* v = FindMember(body, "Days");
    if (!v || v->isNull())
      return false;
    if (!v->isArray())
    {
      Bad("Days");
      return false;
    }
    out->clear();
    for (const auto& day : *v)
    {
      if (day.isIntegral() && day.asInt() >= 0 && day.asInt() < 7)
        out->push_back(kDays[day.asInt()]);
      else if (day.isString())
      {
        auto known = std::find_if(std::begin(kDays), std::end(kDays),
                                  [&](const char* d) { return IEquals(d, day.asString()); });
        if (known == std::end(kDays))
        {
          Bad("Days");
          return false;
        }
        out->push_back(*known);
      }
      else
      {
        Bad("Days");
        return false;
      }
    }
    return true;
  }
};

template <typename T> void ReadPaddings(BodyFields& f, T* target)
{
  f.Int("PrePaddingSeconds", &target->prePaddingSeconds);
  f.Int("PostPaddingSeconds", &target->postPaddingSeconds);
  f.Flag("IsPrePaddingRequired", &target->isPrePaddingRequired);
  f.Flag("IsPostPaddingRequired", &target->isPostPaddingRequired);
  f.Text("KeepUntil", &target->keepUntil);
}

bool ServiceNameValid(BodyFields& f)
{
  std::string service;
  f.Text("ServiceName", &service);
  return IEquals(service, "Emby");
}

} // namespace

void FakeJellyfin::Impl::WriteTimerDto(JsonWriter& w, const Timer& t) const
{
  const Channel* channel = t.channelId.empty() ? nullptr : FindChannel(t.channelId);
  std::string programChannel;
  const StoredProgram* program = FindProgram(t.programId, t.channelId, &programChannel);
  w.BeginObject();
  w.Field("Id", t.id).Field("Type", "Timer").Field("ServerId", serverId);
  w.Field("ExternalId", MakeId("external:" + t.id));
  w.Field("ChannelId", t.channelId.empty() ? std::string(kEmptyGuid) : t.channelId);
  if (!t.channelId.empty())
    w.Field("ExternalChannelId", ExternalChannelId(t.channelId));
  if (channel)
  {
    w.Field("ChannelName", channel->name);
    w.FieldIfNotEmpty("ChannelPrimaryImageTag", channel->imageTag);
  }
  if (!t.programId.empty())
  {
    w.Field("ProgramId", t.programId);
    w.Field("ExternalProgramId", ExternalProgramId(channel, t.start));
  }
  w.Field("Name", t.name);
  w.FieldIfNotEmpty("Overview", t.overview);
  w.Field("StartDate", FormatDateSeconds(t.start)).Field("EndDate", FormatDateSeconds(t.end));
  w.Field("ServiceName", "Emby").Field("Priority", 0);
  w.Field("PrePaddingSeconds", t.prePaddingSeconds);
  w.Field("PostPaddingSeconds", t.postPaddingSeconds);
  w.Field("IsPrePaddingRequired", t.isPrePaddingRequired);
  w.Field("IsPostPaddingRequired", t.isPostPaddingRequired);
  w.Field("KeepUntil", t.keepUntil).Field("Status", t.status);
  if (!t.seriesTimerId.empty())
  {
    w.Field("SeriesTimerId", t.seriesTimerId);
    w.Field("ExternalSeriesTimerId", MakeId("external:" + t.seriesTimerId));
  }
  w.Field("RunTimeTicks", static_cast<long long>(t.end - t.start) * kTicksPerSecond);
  if (program)
  {
    // Built with every field and no user.
    const Channel* own = FindChannel(programChannel);
    w.Key("ProgramInfo");
    WriteProgramDto(w, *program, programChannel, own, true, true, true, true, false);
  }
  w.EndObject();
}

void FakeJellyfin::Impl::WriteSeriesTimerDto(JsonWriter& w, const SeriesTimer& s) const
{
  const Channel* channel = s.channelId.empty() ? nullptr : FindChannel(s.channelId);
  const StoredProgram* program = FindProgram(s.programId, s.channelId, nullptr);
  w.BeginObject();
  w.FieldIfNotEmpty("Id", s.id);
  w.Field("Type", "SeriesTimer").Field("ServerId", serverId);
  if (!s.id.empty())
    w.Field("ExternalId", MakeId("external:" + s.id));
  w.Field("ChannelId", s.channelId.empty() ? std::string(kEmptyGuid) : s.channelId);
  if (!s.channelId.empty())
    w.Field("ExternalChannelId", ExternalChannelId(s.channelId));
  if (channel)
    w.Field("ChannelName", channel->name);
  if (!s.programId.empty())
  {
    w.Field("ProgramId", s.programId);
    w.Field("ExternalProgramId", ExternalProgramId(channel, s.start));
  }
  w.FieldIfNotEmpty("Name", s.name);
  w.FieldIfNotEmpty("Overview", s.overview);
  w.Field("StartDate", s.start > 0 ? FormatDateSeconds(s.start) : std::string(kUnsetDate));
  w.Field("EndDate", s.end > 0 ? FormatDateSeconds(s.end) : std::string(kUnsetDate));
  w.Field("ServiceName", "Emby").Field("Priority", 0);
  w.Field("PrePaddingSeconds", s.prePaddingSeconds);
  w.Field("PostPaddingSeconds", s.postPaddingSeconds);
  w.Field("IsPrePaddingRequired", s.isPrePaddingRequired);
  w.Field("IsPostPaddingRequired", s.isPostPaddingRequired);
  w.Field("KeepUntil", s.keepUntil);
  w.Field("RecordAnyTime", s.recordAnyTime);
  w.Field("SkipEpisodesInLibrary", s.skipEpisodesInLibrary);
  w.Field("RecordAnyChannel", s.recordAnyChannel);
  w.Field("KeepUpTo", s.keepUpTo).Field("RecordNewOnly", s.recordNewOnly);
  std::vector<std::string> days = s.days.empty() ? AllDays() : s.days;
  w.Key("Days").BeginArray();
  for (const auto& day : days)
    w.String(day);
  w.EndArray();
  w.FieldIfNotEmpty("DayPattern", DayPattern(days));
  w.Key("ImageTags").BeginObject().EndObject();
  if (program)
  {
    w.Field("ParentPrimaryImageItemId", s.programId);
    w.FieldIfNotEmpty("ParentPrimaryImageTag", programs.Text(program->imageTag));
  }
  w.EndObject();
}

void FakeJellyfin::Impl::HandleTimers(RequestContext& ctx)
{
  std::optional<bool> isActive, isScheduled;
  if (!QueryBool(ctx, "isactive", "isActive", &isActive) ||
      !QueryBool(ctx, "isscheduled", "isScheduled", &isScheduled))
    return;
  std::string channelId = NormalizeGuid(ctx.Query("channelid"));
  std::string seriesTimerId = NormalizeGuid(ctx.Query("seriestimerid"));
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  std::vector<const Timer*> selected;
  for (const auto& t : timers)
  {
    if (IEquals(t.status, "Completed")) // the built-in service never lists completed timers
      continue;
    if (!channelId.empty() && t.channelId != channelId)
      continue;
    if (!seriesTimerId.empty() && t.seriesTimerId != seriesTimerId)
      continue;
    if (isActive && IEquals(t.status, "InProgress") != *isActive)
      continue;
    if (isScheduled && IEquals(t.status, "New") != *isScheduled)
      continue;
    selected.push_back(&t);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Timer* a, const Timer* b) { return a->start < b->start; });
  JsonWriter w;
  w.BeginObject().Key("Items").BeginArray();
  for (const Timer* t : selected)
    WriteTimerDto(w, *t);
  w.EndArray();
  w.Field("TotalRecordCount", static_cast<long long>(selected.size())).Field("StartIndex", 0);
  w.EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleSeriesTimers(RequestContext& ctx)
{
  bool byPriority = IEquals(Trim(ctx.Query("sortby")), "Priority");
  bool descending = IEquals(Trim(ctx.Query("sortorder")), "Descending");
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  std::vector<const SeriesTimer*> selected;
  for (const auto& s : seriesTimers)
    selected.push_back(&s);
  if (!byPriority) // every series timer has the default priority
    std::stable_sort(selected.begin(), selected.end(),
                     [](const SeriesTimer* a, const SeriesTimer* b)
                     { return ToLower(a->name) < ToLower(b->name); });
  if (descending)
    std::reverse(selected.begin(), selected.end());
  JsonWriter w;
  w.BeginObject().Key("Items").BeginArray();
  for (const SeriesTimer* s : selected)
    WriteSeriesTimerDto(w, *s);
  w.EndArray();
  w.Field("TotalRecordCount", static_cast<long long>(selected.size())).Field("StartIndex", 0);
  w.EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleTimerDefaults(RequestContext& ctx)
{
  std::string programId = ctx.Query("programid");
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  SeriesTimer defaults;
  defaults.prePaddingSeconds = defaultPrePadding;
  defaults.postPaddingSeconds = defaultPostPadding;
  defaults.recordAnyTime = true;
  defaults.recordNewOnly = true;
  defaults.skipEpisodesInLibrary = true;
  if (!programId.empty())
  {
    // An unknown or malformed programme id ends in a server error, not a 404.
    std::string guid = NormalizeGuid(programId);
    std::string channelId;
    const StoredProgram* p = guid.empty() ? nullptr : FindProgram(guid, "", &channelId);
    if (!p)
    {
      lock.unlock();
      SendException(ctx, 500);
      return;
    }
    defaults.programId = programs.IdOf(*p);
    defaults.channelId = channelId;
    defaults.name = programs.Text(p->name);
    defaults.overview = programs.Text(p->overview);
    defaults.start = static_cast<std::time_t>(p->start);
    defaults.end = static_cast<std::time_t>(p->end);
    defaults.recordNewOnly = !(p->flags & kIsRepeat);
  }
  JsonWriter w;
  WriteSeriesTimerDto(w, defaults);
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleCreateTimer(RequestContext& ctx)
{
  Json::Value body;
  if (!ReadJsonBody(ctx, true, &body))
    return;
  BodyFields f{ctx, body};
  bool service = ServiceNameValid(f);
  Timer timer;
  std::string channelId = f.Guid("ChannelId");
  std::string programId = f.Guid("ProgramId");
  std::time_t start = 0, end = 0;
  bool hasStart = f.Date("StartDate", &start);
  bool hasEnd = f.Date("EndDate", &end);
  std::string name, overview;
  f.Text("Name", &name);
  f.Text("Overview", &overview);
  ReadPaddings(f, &timer);
  if (!f.ok)
    return;
  if (!service)
  {
    SendException(ctx, 500); // no live TV service of that name
    return;
  }

  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  std::string programChannel;
  const StoredProgram* p = FindProgram(programId, channelId, &programChannel);
  if (!p && !channelId.empty())
    p = FindProgram(programId, "", &programChannel);
  if (!p && !channelId.empty() && hasStart)
  {
    p = FindProgramAt(channelId, start);
    programChannel = channelId;
  }
  if (p)
    channelId = programChannel;
  if (channelId.empty() || !FindChannel(channelId) || (!p && (!hasStart || !hasEnd)))
  {
    lock.unlock();
    SendException(ctx, 500);
    return;
  }
  timer.channelId = channelId;
  timer.start = hasStart ? start : 0;
  timer.end = hasEnd ? end : 0;
  if (p)
  {
    timer.programId = programs.IdOf(*p);
    if (!hasStart)
      timer.start = static_cast<std::time_t>(p->start);
    if (!hasEnd)
      timer.end = static_cast<std::time_t>(p->end);
    timer.name = name.empty() ? programs.Text(p->name) : name;
    timer.overview = overview.empty() ? programs.Text(p->overview) : overview;
    for (auto& existing : timers)
    {
      if (existing.programId != timer.programId)
        continue;
      if (!IEquals(existing.status, "Cancelled") && !IEquals(existing.status, "Completed"))
      {
        lock.unlock();
        SendException(ctx, 400); // a timer for this programme exists
        return;
      }
      // Re-creating a cancelled or completed timer revives it.
      existing.status = "New";
      existing.prePaddingSeconds = timer.prePaddingSeconds;
      existing.postPaddingSeconds = timer.postPaddingSeconds;
      existing.isPrePaddingRequired = timer.isPrePaddingRequired;
      existing.isPostPaddingRequired = timer.isPostPaddingRequired;
      existing.recordingId.clear();
      RunScheduleLocked(now);
      lock.unlock();
      SendEmpty(ctx, 204);
      return;
    }
  }
  else
  {
    timer.name = name;
    timer.overview = overview;
  }
  timer.id = NewTimerIdLocked("created:" + std::to_string(++createdTimers) + ":" + channelId + ":" +
                              std::to_string(timer.start));
  timers.push_back(timer);
  RunScheduleLocked(now);
  lock.unlock();
  SendEmpty(ctx, 204); // the new id is not returned
}

void FakeJellyfin::Impl::HandleCreateSeriesTimer(RequestContext& ctx)
{
  Json::Value body;
  if (!ReadJsonBody(ctx, true, &body))
    return;
  BodyFields f{ctx, body};
  bool service = ServiceNameValid(f);
  SeriesTimer series;
  std::string channelId = f.Guid("ChannelId");
  std::string programId = f.Guid("ProgramId");
  ReadPaddings(f, &series);
  f.Flag("RecordAnyTime", &series.recordAnyTime);
  f.Flag("SkipEpisodesInLibrary", &series.skipEpisodesInLibrary);
  f.Flag("RecordAnyChannel", &series.recordAnyChannel);
  f.Flag("RecordNewOnly", &series.recordNewOnly);
  f.Int("KeepUpTo", &series.keepUpTo);
  f.Days(&series.days);
  if (!f.ok)
    return;
  if (!service)
  {
    SendException(ctx, 500);
    return;
  }
  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  std::string programChannel;
  const StoredProgram* p = FindProgram(programId, channelId, &programChannel);
  if (!p && !channelId.empty())
    p = FindProgram(programId, "", &programChannel);
  if (!p) // the series is found through its programme
  {
    lock.unlock();
    SendException(ctx, 500);
    return;
  }
  series.programId = programs.IdOf(*p);
  series.channelId = programChannel;
  series.name = programs.Text(p->name);
  series.overview = programs.Text(p->overview);
  series.start = static_cast<std::time_t>(p->start);
  series.end = static_cast<std::time_t>(p->end);
  series.id = NewTimerIdLocked("created-series:" + std::to_string(++createdTimers) + ":" +
                               series.programId);
  seriesTimers.push_back(series);
  ScheduleSeriesLocked(series, now);
  RunScheduleLocked(now);
  lock.unlock();
  SendEmpty(ctx, 204);
}

void FakeJellyfin::Impl::HandleDeleteTimer(RequestContext& ctx)
{
  std::string raw = ctx.segments[2];
  std::string id = NormalizeGuid(raw);
  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  Timer* t = id.empty() ? nullptr : FindTimer(id);
  if (!t || IEquals(t->status, "Completed"))
  {
    lock.unlock();
    SendException(ctx, 404);
    return;
  }
  if (IEquals(t->status, "InProgress"))
  {
    if (Recording* r = FindRecording(t->recordingId))
      r->stopped = static_cast<std::time_t>(now); // cancelling stops the recording
  }
  if (!t->seriesTimerId.empty())
    t->status = "Cancelled"; // kept so that the series does not schedule it again
  else
    timers.erase(timers.begin() + (t - timers.data()));
  RunScheduleLocked(now);
  lock.unlock();
  SendEmpty(ctx, 204);
}

void FakeJellyfin::Impl::HandleDeleteSeriesTimer(RequestContext& ctx)
{
  std::string id = NormalizeGuid(ctx.segments[2]);
  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  SeriesTimer* s = id.empty() ? nullptr : FindSeriesTimer(id);
  if (!s)
  {
    lock.unlock();
    SendException(ctx, 404);
    return;
  }
  seriesTimers.erase(seriesTimers.begin() + (s - seriesTimers.data()));
  // Its timers go too, including one that is recording.
  for (auto it = timers.begin(); it != timers.end();)
  {
    if (it->seriesTimerId != id)
    {
      ++it;
      continue;
    }
    if (IEquals(it->status, "InProgress"))
    {
      if (Recording* r = FindRecording(it->recordingId))
        r->stopped = static_cast<std::time_t>(now);
    }
    it = timers.erase(it);
  }
  RunScheduleLocked(now);
  lock.unlock();
  SendEmpty(ctx, 204);
}

} // namespace jellyfin_sim
