// The server's clock, the recording schedule (timers start and end, series rules schedule
// episodes) and the data-model API for recordings, timers, series timers and segments.
#include "ServerImpl.h"

#include <algorithm>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

std::string NormalizeId(const std::string& id, const std::string& fallbackKey)
{
  if (id.empty())
    return MakeId(fallbackKey);
  std::string guid = NormalizeGuid(id);
  return guid.empty() ? MakeId(id) : guid;
}

int WeekdayOf(std::int64_t seconds) // 0 = Sunday, UTC
{
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  return static_cast<int>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
}

bool IsLive(const std::string& status)
{
  return !IEquals(status, "Cancelled") && !IEquals(status, "Completed") &&
         !IEquals(status, "Error");
}

} // namespace

namespace detail
{

std::int64_t RecordedStart(const Recording& r)
{
  return static_cast<std::int64_t>(r.start) - r.prePaddingSeconds;
}

std::int64_t ScheduledEnd(const Recording& r)
{
  return static_cast<std::int64_t>(r.end) + r.postPaddingSeconds;
}

std::int64_t RecordedEnd(const Recording& r)
{
  return r.stopped > 0 ? std::min<std::int64_t>(r.stopped, ScheduledEnd(r)) : ScheduledEnd(r);
}

bool InProgress(const Recording& r, std::int64_t now)
{
  return now < RecordedEnd(r);
}

long long FullFileSize(const Recording& r)
{
  if (r.sizeBytes > 0)
    return r.sizeBytes;
  // 3-4 MB, whole transport-stream packets.
  long long extra = std::stoll(Md5Hex("size:" + r.id).substr(0, 6), nullptr, 16) % (1 << 20);
  return (3LL * 1024 * 1024 + extra) / 188 * 188;
}

long long CurrentFileSize(const Recording& r, std::int64_t now)
{
  long long full = FullFileSize(r);
  std::int64_t begin = RecordedStart(r);
  std::int64_t span = ScheduledEnd(r) - begin;
  if (span <= 0)
    return full;
  std::int64_t upTo = std::min(now, RecordedEnd(r));
  if (upTo >= ScheduledEnd(r))
    return full;
  if (upTo <= begin)
    return 0;
  long double part = static_cast<long double>(full) * (upTo - begin) / span;
  return static_cast<long long>(part) / 188 * 188;
}

void FillRecordingBytes(const std::string& id, long long offset, char* out, size_t length)
{
  // Transport-stream-looking bytes: a sync byte every 188, the rest from a generator keyed by the
  // id and the 8-byte block, so any range can be produced alone.
  std::uint64_t seed = std::stoull(Md5Hex("bytes:" + id).substr(0, 16), nullptr, 16);
  for (size_t i = 0; i < length;)
  {
    long long position = offset + static_cast<long long>(i);
    std::uint64_t block = static_cast<std::uint64_t>(position) / 8;
    std::uint64_t z = seed + (block + 1) * 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (size_t b = static_cast<size_t>(position % 8); b < 8 && i < length; ++b, ++i)
    {
      long long at = offset + static_cast<long long>(i);
      out[i] = at % 188 == 0 ? static_cast<char>(0x47) : static_cast<char>((z >> (8 * b)) & 0xff);
    }
  }
}

std::string DayPattern(const std::vector<std::string>& days)
{
  bool has[7] = {};
  for (const auto& day : days)
  {
    for (int i = 0; i < 7; ++i)
    {
      if (IEquals(day, kDayNames[i]))
        has[i] = true;
    }
  }
  int count = static_cast<int>(std::count(std::begin(has), std::end(has), true));
  if (count == 7)
    return "Daily";
  if (count == 5 && !has[0] && !has[6])
    return "Weekdays";
  if (count == 2 && has[0] && has[6])
    return "Weekends";
  return "";
}

std::vector<std::string> AllDays()
{
  return std::vector<std::string>(std::begin(kDayNames), std::end(kDayNames));
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Clock and schedule

std::int64_t FakeJellyfin::Impl::Now() const
{
  if (clockFixed.load())
    return clockSeconds.load();
  return NowTicks() / kTicksPerSecond;
}

void FakeJellyfin::Impl::UpdateSchedule()
{
  std::int64_t now = Now();
  if (now < nextScheduleEvent.load())
    return;
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  RunScheduleLocked(now);
}

void FakeJellyfin::Impl::RunScheduleLocked(std::int64_t now)
{
  std::int64_t next = INT64_MAX;
  for (auto& timer : timers)
  {
    std::int64_t begin = static_cast<std::int64_t>(timer.start) - timer.prePaddingSeconds;
    std::int64_t finish = static_cast<std::int64_t>(timer.end) + timer.postPaddingSeconds;
    if (IEquals(timer.status, "New") || IEquals(timer.status, "ConflictedOk"))
    {
      if (now < begin)
      {
        next = std::min(next, begin);
        continue;
      }
      // The timer starts: a recording item appears in the recordings library.
      Recording r;
      r.id = MakeId("recording:" + timer.id + ":" + std::to_string(timer.start));
      r.channelId = timer.channelId;
      r.name = timer.name;
      r.overview = timer.overview;
      r.start = timer.start;
      r.end = timer.end;
      r.prePaddingSeconds = timer.prePaddingSeconds;
      r.postPaddingSeconds = timer.postPaddingSeconds;
      r.dateCreated = static_cast<std::time_t>(begin);
      r.timerId = timer.id;
      r.seriesTimerId = timer.seriesTimerId;
      std::string channel;
      if (const StoredProgram* p = FindProgram(timer.programId, timer.channelId, &channel))
      {
        r.episodeTitle = programs.Text(p->episodeTitle);
        for (std::uint32_t g : programs.genreLists[p->genres])
          r.genres.push_back(programs.Text(g));
        r.indexNumber = p->indexNumber;
        r.parentIndexNumber = p->parentIndexNumber;
        r.productionYear = p->productionYear;
        r.isMovie = p->flags & kIsMovie;
        r.isSeries = p->flags & kIsSeries;
        r.isNews = p->flags & kIsNews;
        r.isKids = p->flags & kIsKids;
        r.isSports = p->flags & kIsSports;
        r.isLive = p->flags & kIsLive;
        r.isPremiere = p->flags & kIsPremiere;
        r.isRepeat = p->flags & kIsRepeat;
        r.imageTag = programs.Text(p->imageTag);
        if (r.isSeries && (r.indexNumber >= 0 || !r.episodeTitle.empty()))
          r.seriesName = r.name;
      }
      if (!FindRecording(r.id))
        recordings.push_back(r);
      timer.recordingId = r.id;
      timer.status = "InProgress";
    }
    if (IEquals(timer.status, "InProgress"))
    {
      if (now < finish)
      {
        next = std::min(next, finish);
        continue;
      }
      timer.status = "Completed";
    }
  }
  nextScheduleEvent.store(next);
  RebuildTimerIndexLocked();
}

void FakeJellyfin::Impl::ScheduleSeriesLocked(const SeriesTimer& series, std::int64_t now)
{
  auto name = programs.stringIndex.find(series.name);
  if (name == programs.stringIndex.end())
    return;
  std::vector<std::string> days = series.days.empty() ? AllDays() : series.days;
  bool dayAllowed[7] = {};
  for (const auto& day : days)
  {
    for (int i = 0; i < 7; ++i)
    {
      if (IEquals(day, kDayNames[i]))
        dayAllowed[i] = true;
    }
  }
  std::int64_t timeOfDay = ((static_cast<std::int64_t>(series.start) % 86400) + 86400) % 86400;
  std::vector<std::string> channelIds;
  if (series.recordAnyChannel)
  {
    for (size_t index : channelOrder)
      channelIds.push_back(channels[index].id);
  }
  else
    channelIds.push_back(series.channelId);
  for (const auto& channelId : channelIds)
  {
    auto list = programs.byChannel.find(channelId);
    if (list == programs.byChannel.end())
      continue;
    for (const StoredProgram& p : list->second)
    {
      // Upcoming airings only: one that has begun is not joined half-way.
      if (p.name != name->second || p.start <= now || !dayAllowed[WeekdayOf(p.start)])
        continue;
      if (!series.recordAnyTime && ((p.start % 86400) + 86400) % 86400 != timeOfDay)
        continue;
      std::string programId = programs.IdOf(p);
      bool exists = std::any_of(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.programId == programId; });
      if (exists)
        continue;
      Timer timer;
      timer.id = NewTimerIdLocked("series:" + series.id + ":" + programId);
      timer.channelId = channelId;
      timer.programId = programId;
      timer.name = programs.Text(p.name);
      timer.overview = programs.Text(p.overview);
      timer.start = static_cast<std::time_t>(p.start);
      timer.end = static_cast<std::time_t>(p.end);
      timer.prePaddingSeconds = series.prePaddingSeconds;
      timer.postPaddingSeconds = series.postPaddingSeconds;
      timer.isPrePaddingRequired = series.isPrePaddingRequired;
      timer.isPostPaddingRequired = series.isPostPaddingRequired;
      timer.keepUntil = series.keepUntil;
      timer.seriesTimerId = series.id;
      bool skip = series.recordNewOnly && (p.flags & kIsRepeat);
      if (!skip && series.skipEpisodesInLibrary && p.indexNumber >= 0)
      {
        skip = std::any_of(recordings.begin(), recordings.end(),
                           [&](const Recording& r)
                           {
                             return IEquals(r.seriesName, series.name) &&
                                    r.indexNumber == p.indexNumber &&
                                    r.parentIndexNumber == p.parentIndexNumber;
                           });
      }
      timer.status = skip ? "Cancelled" : "New";
      timers.push_back(std::move(timer));
    }
  }
}

void FakeJellyfin::Impl::RescheduleSeriesLocked()
{
  if (seriesTimers.empty())
    return;
  std::int64_t now = Now();
  for (const auto& series : seriesTimers)
    ScheduleSeriesLocked(series, now);
  RunScheduleLocked(now);
}

void FakeJellyfin::Impl::RebuildTimerIndexLocked()
{
  timerByProgram.clear();
  std::int64_t next = nextScheduleEvent.load();
  for (const auto& timer : timers)
  {
    if (timer.programId.empty() || IEquals(timer.status, "Completed"))
      continue;
    ProgramTimer entry;
    if (IsLive(timer.status))
    {
      entry.timerId = timer.id;
      entry.status = timer.status;
    }
    entry.seriesTimerId = timer.seriesTimerId;
    if (entry.timerId.empty() && entry.seriesTimerId.empty())
      continue;
    timerByProgram[BinaryId(timer.programId)] = entry;
    std::int64_t begin = static_cast<std::int64_t>(timer.start) - timer.prePaddingSeconds;
    if (IEquals(timer.status, "New") && begin < next)
      next = begin;
  }
  nextScheduleEvent.store(next);
}

std::string FakeJellyfin::Impl::NewTimerIdLocked(const std::string& key)
{
  // The server's timer ids are MD5 digests of "Emby" + external id + "4".
  std::string external = MakeId("external:" + key);
  return MakeId(ToLower("Emby" + external + "4"));
}

Recording* FakeJellyfin::Impl::FindRecording(const std::string& id)
{
  for (auto& r : recordings)
  {
    if (r.id == id)
      return &r;
  }
  return nullptr;
}

const Recording* FakeJellyfin::Impl::FindRecording(const std::string& id) const
{
  for (const auto& r : recordings)
  {
    if (r.id == id)
      return &r;
  }
  return nullptr;
}

Timer* FakeJellyfin::Impl::FindTimer(const std::string& id)
{
  for (auto& t : timers)
  {
    if (t.id == id)
      return &t;
  }
  return nullptr;
}

SeriesTimer* FakeJellyfin::Impl::FindSeriesTimer(const std::string& id)
{
  for (auto& s : seriesTimers)
  {
    if (s.id == id)
      return &s;
  }
  return nullptr;
}

const StoredProgram* FakeJellyfin::Impl::FindProgram(const std::string& programId,
                                                     const std::string& channelId,
                                                     std::string* foundChannel) const
{
  if (programId.empty())
    return nullptr;
  std::string hex = NormalizeGuid(programId);
  auto wanted = BinaryId(hex.empty() ? MakeId(programId) : hex);
  auto search = [&](const std::string& channel,
                    const std::vector<StoredProgram>& list) -> const StoredProgram*
  {
    for (const auto& p : list)
    {
      if (p.id == wanted)
      {
        if (foundChannel)
          *foundChannel = channel;
        return &p;
      }
    }
    return nullptr;
  };
  if (!channelId.empty())
  {
    // Only the channel's own guide: a timer of a programme that left the guide must not make
    // every listing search millions of programmes.
    auto it = programs.byChannel.find(channelId);
    return it == programs.byChannel.end() ? nullptr : search(it->first, it->second);
  }
  for (const auto& entry : programs.byChannel)
  {
    if (const StoredProgram* p = search(entry.first, entry.second))
      return p;
  }
  return nullptr;
}

const StoredProgram* FakeJellyfin::Impl::FindProgramAt(const std::string& channelId,
                                                       std::int64_t start) const
{
  auto it = programs.byChannel.find(channelId);
  if (it == programs.byChannel.end())
    return nullptr;
  auto p = std::lower_bound(it->second.begin(), it->second.end(), start,
                            [](const StoredProgram& a, std::int64_t t) { return a.start < t; });
  return p != it->second.end() && p->start == start ? &*p : nullptr;
}

void FakeJellyfin::Impl::FillFromProgramLocked(std::string* channelId, std::string* programId,
                                               std::string* name, std::string* overview,
                                               std::time_t* start, std::time_t* end) const
{
  const StoredProgram* p = nullptr;
  std::string found = *channelId;
  if (!programId->empty())
    p = FindProgram(*programId, *channelId, &found);
  else if (*start > 0)
    p = FindProgramAt(*channelId, *start);
  if (!p)
    return;
  *channelId = found;
  *programId = programs.IdOf(*p);
  if (name->empty())
    *name = programs.Text(p->name);
  if (overview->empty())
    *overview = programs.Text(p->overview);
  if (*start <= 0)
    *start = static_cast<std::time_t>(p->start);
  if (*end <= 0)
    *end = static_cast<std::time_t>(p->end);
}

bool FakeJellyfin::Impl::ItemExists(const std::string& id) const
{
  return FindRecording(id) != nullptr || FindChannel(id) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Public API

static std::string RecordingsLibraryId()
{
  return MakeId("library:Recordings");
}

std::string FakeJellyfin::AddRecording(Recording r)
{
  if (!r.channelId.empty())
    r.channelId = NormalizeId(r.channelId, r.channelId);
  r.id = NormalizeId(r.id, "recording:" + r.channelId + ":" + std::to_string(r.start));
  if (r.libraryId.empty())
    r.libraryId = RecordingsLibraryId();
  if (r.dateCreated == 0)
    r.dateCreated = static_cast<std::time_t>(RecordedStart(r));
  std::map<std::string, UserItemData> data;
  for (auto& entry : r.userData)
    data[NormalizeId(entry.first, entry.first)] = entry.second;
  r.userData = std::move(data);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  if (Recording* existing = impl->FindRecording(r.id))
    *existing = r;
  else
    impl->recordings.push_back(r);
  return r.id;
}

bool FakeJellyfin::UpdateRecording(const std::string& id,
                                   const std::function<void(Recording&)>& change)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  Recording* r = impl->FindRecording(NormalizeId(id, id));
  if (!r)
    return false;
  std::string keep = r->id;
  change(*r);
  r->id = keep;
  return true;
}

std::vector<Recording> FakeJellyfin::Recordings() const
{
  impl->UpdateSchedule();
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  std::vector<Recording> list = impl->recordings;
  std::stable_sort(list.begin(), list.end(),
                   [](const Recording& a, const Recording& b)
                   { return a.dateCreated > b.dateCreated; });
  return list;
}

std::string FakeJellyfin::RecordingContent(const std::string& id) const
{
  impl->UpdateSchedule();
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  const Recording* r = impl->FindRecording(NormalizeId(id, id));
  if (!r)
    return "";
  std::string bytes(static_cast<size_t>(CurrentFileSize(*r, impl->Now())), '\0');
  FillRecordingBytes(r->id, 0, bytes.data(), bytes.size());
  return bytes;
}

std::string FakeJellyfin::AddTimer(Timer timer)
{
  if (!timer.channelId.empty())
    timer.channelId = NormalizeId(timer.channelId, timer.channelId);
  if (!timer.programId.empty())
    timer.programId = NormalizeId(timer.programId, timer.programId);
  if (!timer.seriesTimerId.empty())
    timer.seriesTimerId = NormalizeId(timer.seriesTimerId, timer.seriesTimerId);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->FillFromProgramLocked(&timer.channelId, &timer.programId, &timer.name, &timer.overview,
                              &timer.start, &timer.end);
  if (timer.id.empty())
    timer.id = impl->NewTimerIdLocked("timer:" + timer.channelId + ":" + timer.programId + ":" +
                                      std::to_string(timer.start));
  else
    timer.id = NormalizeId(timer.id, timer.id);
  if (Timer* existing = impl->FindTimer(timer.id))
    *existing = timer;
  else
    impl->timers.push_back(timer);
  impl->RunScheduleLocked(impl->Now());
  return timer.id;
}

std::vector<Timer> FakeJellyfin::Timers() const
{
  impl->UpdateSchedule();
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  return impl->timers;
}

std::string FakeJellyfin::AddSeriesTimer(SeriesTimer series)
{
  if (!series.channelId.empty())
    series.channelId = NormalizeId(series.channelId, series.channelId);
  if (!series.programId.empty())
    series.programId = NormalizeId(series.programId, series.programId);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->FillFromProgramLocked(&series.channelId, &series.programId, &series.name, &series.overview,
                              &series.start, &series.end);
  if (series.id.empty())
    series.id = impl->NewTimerIdLocked("series:" + series.channelId + ":" + series.name);
  else
    series.id = NormalizeId(series.id, series.id);
  if (SeriesTimer* existing = impl->FindSeriesTimer(series.id))
    *existing = series;
  else
    impl->seriesTimers.push_back(series);
  std::int64_t now = impl->Now();
  impl->ScheduleSeriesLocked(series, now);
  impl->RunScheduleLocked(now);
  return series.id;
}

std::vector<SeriesTimer> FakeJellyfin::SeriesTimers() const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  return impl->seriesTimers;
}

void FakeJellyfin::SetMediaSegments(const std::string& itemId, std::vector<MediaSegment> list)
{
  std::string id = NormalizeId(itemId, itemId);
  for (size_t i = 0; i < list.size(); ++i)
    list[i].id = NormalizeId(list[i].id, "segment:" + id + ":" + std::to_string(i));
  std::stable_sort(list.begin(), list.end(),
                   [](const MediaSegment& a, const MediaSegment& b)
                   { return a.startTicks < b.startTicks; });
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  if (list.empty())
    impl->segments.erase(id);
  else
    impl->segments[id] = std::move(list);
}

std::vector<MediaSegment> FakeJellyfin::MediaSegments(const std::string& itemId) const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  auto it = impl->segments.find(NormalizeId(itemId, itemId));
  return it == impl->segments.end() ? std::vector<MediaSegment>() : it->second;
}

UserItemData FakeJellyfin::GetUserItemData(const std::string& itemId,
                                           const std::string& userId) const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  const Recording* r = impl->FindRecording(NormalizeId(itemId, itemId));
  if (!r)
    return {};
  auto it = r->userData.find(NormalizeId(userId, userId));
  return it == r->userData.end() ? UserItemData() : it->second;
}

bool FakeJellyfin::SetUserCanDelete(const std::string& userId, bool canDelete)
{
  return UpdateUser(userId, [canDelete](User& user) { user.enableContentDeletion = canDelete; });
}

void FakeJellyfin::SetDefaultPadding(int preSeconds, int postSeconds)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->defaultPrePadding = preSeconds;
  impl->defaultPostPadding = postSeconds;
}

void FakeJellyfin::SetClock(std::time_t now)
{
  impl->clockSeconds.store(static_cast<std::int64_t>(now));
  impl->clockFixed.store(true);
  impl->UpdateSchedule();
}

void FakeJellyfin::AdvanceClock(long long seconds)
{
  if (!impl->clockFixed.load())
  {
    impl->clockSeconds.store(impl->Now());
    impl->clockFixed.store(true);
  }
  impl->clockSeconds.fetch_add(seconds);
  impl->UpdateSchedule();
}

void FakeJellyfin::UseWallClock()
{
  impl->clockFixed.store(false);
  impl->UpdateSchedule();
}

std::time_t FakeJellyfin::Now() const
{
  return static_cast<std::time_t>(impl->Now());
}

} // namespace jellyfin_sim
