// Recordings: the list, deletion, played state and resume position, media segments and the
// recorded files.
#include "ServerImpl.h"

#include <algorithm>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

const char* kRecordingBlurHash = "dVHC9[%MbHt7~qt7ofWB%MofWBWB-;ofWBayM{WBofay";
const char* const kSegmentTypes[] = {"Unknown", "Commercial", "Preview", "Recap", "Outro", "Intro"};

bool FieldsHave(const std::vector<std::string>& fields, const char* name)
{
  return std::any_of(fields.begin(), fields.end(),
                     [&](const std::string& field) { return IEquals(Trim(field), name); });
}

std::string RecordingsFolder()
{
  return "/var/lib/jellyfin/data/livetv/recordings";
}

// "<Name>/<Name> yyyy_MM_dd_HH_mm_ss.ts" or "<Name>/Season N/<Name> SxxEyy - <episode>.ts".
std::string DefaultPath(const Recording& r)
{
  char buffer[64];
  if (!r.seriesName.empty() && r.parentIndexNumber >= 0 && r.indexNumber >= 0)
  {
    std::snprintf(buffer, sizeof(buffer), "S%02dE%02d", r.parentIndexNumber, r.indexNumber);
    std::string file = r.seriesName + " " + buffer;
    if (!r.episodeTitle.empty())
      file += " - " + r.episodeTitle;
    return RecordingsFolder() + "/" + r.seriesName + "/Season " +
           std::to_string(r.parentIndexNumber) + "/" + file + ".ts";
  }
  std::time_t t = static_cast<std::time_t>(RecordedStart(r));
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buffer, sizeof(buffer), "%Y_%m_%d_%H_%M_%S", &tm);
  return RecordingsFolder() + "/" + r.name + "/" + r.name + " " + buffer + ".ts";
}

std::string SeriesIdOf(const Recording& r)
{
  return MakeId("series:" + r.seriesName);
}

std::string UserDataKey(const Recording& r)
{
  if (!r.seriesName.empty() && r.parentIndexNumber >= 0 && r.indexNumber >= 0)
  {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "%03d%03d", r.parentIndexNumber, r.indexNumber);
    return DashedGuid(SeriesIdOf(r)) + suffix;
  }
  return DashedGuid(r.id);
}

void WriteImages(JsonWriter& w, const std::string& tag, bool images)
{
  if (images && !tag.empty())
    w.Key("ImageTags").BeginObject().Field("Primary", tag).EndObject();
  w.Key("BackdropImageTags").BeginArray().EndArray();
  w.Key("ImageBlurHashes").BeginObject();
  if (images && !tag.empty())
    w.Key("Primary").BeginObject().Field(tag, kRecordingBlurHash).EndObject();
  w.EndObject();
}

// The item id of a route, or a 400 answered.
bool RouteId(RequestContext& ctx, size_t segment, std::string* id)
{
  *id = NormalizeGuid(ctx.segments[segment]);
  if (id->empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + ctx.segments[segment] + "' is not valid."}});
    return false;
  }
  return true;
}

} // namespace

std::string detail::RecordingPath(const Recording& r)
{
  return r.path.empty() ? DefaultPath(r) : r.path;
}

void FakeJellyfin::Impl::WriteUserItemData(JsonWriter& w, const Recording& r,
                                           const UserItemData& data, std::int64_t now) const
{
  w.BeginObject();
  long long runtime =
      InProgress(r, now) ? 0 : (RecordedEnd(r) - RecordedStart(r)) * kTicksPerSecond;
  if (data.playbackPositionTicks > 0 && runtime > 0)
    w.Key("PlayedPercentage")
        .Double(100.0 * static_cast<double>(data.playbackPositionTicks) /
                static_cast<double>(runtime));
  w.Field("PlaybackPositionTicks", data.playbackPositionTicks);
  w.Field("PlayCount", data.playCount).Field("IsFavorite", data.isFavorite);
  if (data.lastPlayedDate > 0)
    w.Field("LastPlayedDate", FormatDateSeconds(data.lastPlayedDate));
  w.Field("Played", data.played).Field("Key", UserDataKey(r)).Field("ItemId", r.id);
  w.EndObject();
}

void FakeJellyfin::Impl::WriteRecordingDto(JsonWriter& w, const Recording& r,
                                           const std::string& userId, bool images, bool userData,
                                           const std::vector<std::string>& fields,
                                           std::int64_t now) const
{
  bool inProgress = InProgress(r, now);
  bool episode = !r.seriesName.empty();
  const Channel* channel = r.channelId.empty() ? nullptr : FindChannel(r.channelId);
  // A finished episode is named by its episode title, as the library resolves the file.
  std::string name = !inProgress && episode && !r.episodeTitle.empty() ? r.episodeTitle : r.name;
  w.BeginObject();
  w.Field("Name", name).Field("ServerId", serverId).Field("Id", r.id);
  if (FieldsHave(fields, "DateCreated"))
    w.Field("DateCreated", FormatDateSeconds(r.dateCreated));
  if (inProgress)
    w.Field("CanDownload", false);
  w.Field("Container", "ts");
  if (FieldsHave(fields, "Path"))
    w.Field("Path", RecordingPath(r));
  w.FieldIfNotEmpty("OfficialRating", r.officialRating);
  w.Key("ChannelId").Null();
  if (inProgress && channel)
    w.Field("ChannelName", channel->name);
  if (FieldsHave(fields, "Overview"))
    w.FieldIfNotEmpty("Overview", r.overview);
  if (FieldsHave(fields, "Genres"))
  {
    w.Key("Genres").BeginArray();
    for (const auto& genre : r.genres)
      w.String(genre);
    w.EndArray();
  }
  if (!inProgress)
    w.Field("RunTimeTicks", (RecordedEnd(r) - RecordedStart(r)) * kTicksPerSecond);
  if (r.productionYear > 0)
    w.Field("ProductionYear", r.productionYear);
  if (r.indexNumber >= 0)
    w.Field("IndexNumber", r.indexNumber);
  if (r.parentIndexNumber >= 0)
    w.Field("ParentIndexNumber", r.parentIndexNumber);
  w.FieldIfNotEmpty("ProgramId", r.programId);
  w.Field("IsFolder", false);
  w.Field("Type", inProgress ? "Recording" : episode ? "Episode" : r.isMovie ? "Movie" : "Video");
  if (userData)
  {
    auto it = r.userData.find(userId);
    w.Key("UserData");
    WriteUserItemData(w, r, it == r.userData.end() ? UserItemData() : it->second, now);
  }
  if (episode)
  {
    w.Field("SeriesName", r.seriesName).Field("SeriesId", SeriesIdOf(r));
    if (r.parentIndexNumber >= 0)
    {
      w.Field("SeasonId",
              MakeId("season:" + r.seriesName + ":" + std::to_string(r.parentIndexNumber)));
      w.Field("SeasonName", "Season " + std::to_string(r.parentIndexNumber));
    }
  }
  if (inProgress)
    w.FieldIfNotEmpty("SeriesTimerId", r.seriesTimerId);
  w.Field("VideoType", "VideoFile");
  WriteImages(w, r.imageTag, images);
  w.Field("LocationType", "FileSystem").Field("MediaType", "Video");
  if (inProgress)
  {
    w.Field("EndDate", FormatDateSeconds(r.end));
    if (channel)
      w.FieldIfNotEmpty("ChannelPrimaryImageTag", channel->imageTag);
    w.Field("StartDate", FormatDateSeconds(r.start));
    w.Field("CompletionPercentage", 0);
    w.Field("IsRepeat", r.isRepeat).Field("IsMovie", r.isMovie).Field("IsSports", r.isSports);
    w.Field("IsSeries", r.isSeries).Field("IsLive", r.isLive).Field("IsNews", r.isNews);
    w.Field("IsKids", r.isKids).Field("IsPremiere", r.isPremiere);
    w.FieldIfNotEmpty("TimerId", r.timerId);
    w.Field("Status", "InProgress");
  }
  w.EndObject();
}

void FakeJellyfin::Impl::HandleRecordings(RequestContext& ctx)
{
  std::optional<long long> startIndex, limit;
  std::optional<bool> isInProgress, enableImages, enableUserData, isMovie, isSeries, isKids,
      isSports, enableTotal;
  if (!QueryInt(ctx, "startindex", "startIndex", &startIndex) ||
      !QueryInt(ctx, "limit", "limit", &limit) ||
      !QueryBool(ctx, "isinprogress", "isInProgress", &isInProgress) ||
      !QueryBool(ctx, "enableimages", "enableImages", &enableImages) ||
      !QueryBool(ctx, "enableuserdata", "enableUserData", &enableUserData) ||
      !QueryBool(ctx, "ismovie", "isMovie", &isMovie) ||
      !QueryBool(ctx, "isseries", "isSeries", &isSeries) ||
      !QueryBool(ctx, "iskids", "isKids", &isKids) ||
      !QueryBool(ctx, "issports", "isSports", &isSports) ||
      !QueryBool(ctx, "enabletotalrecordcount", "enableTotalRecordCount", &enableTotal))
    return;
  // channelId, status, seriesTimerId, isNews and isLibraryItem are accepted and ignored.
  std::string userId;
  if (!ResolveUserId(ctx, ctx.Query("userid"), &userId))
    return;
  std::vector<std::string> fields = Split(ctx.Query("fields"), ',', false);
  std::int64_t now = Now();

  std::shared_lock<std::shared_mutex> lock(dataMutex);
  bool knownUser = FindUser(userId) != nullptr;
  std::vector<const Recording*> selected;
  if (knownUser) // without a user (an API key alone) the list is empty
  {
    for (const auto& r : recordings)
    {
      if (isInProgress && InProgress(r, now) != *isInProgress)
        continue;
      if ((isMovie && r.isMovie != *isMovie) || (isSeries && r.isSeries != *isSeries) ||
          (isKids && r.isKids != *isKids) || (isSports && r.isSports != *isSports))
        continue;
      selected.push_back(&r);
    }
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Recording* a, const Recording* b)
                   { return a->dateCreated > b->dateCreated; });
  size_t begin = static_cast<size_t>(std::max(0LL, startIndex.value_or(0)));
  size_t end = selected.size();
  if (limit && *limit >= 0)
    end = std::min(end, begin + static_cast<size_t>(*limit));
  JsonWriter w;
  w.BeginObject().Key("Items").BeginArray();
  for (size_t i = begin; i < end; ++i)
    WriteRecordingDto(w, *selected[i], userId, enableImages.value_or(true),
                      enableUserData.value_or(true), fields, now);
  w.EndArray();
  long long total = enableTotal.value_or(true)
                        ? static_cast<long long>(selected.size())
                        : static_cast<long long>(end > begin ? end - begin : 0);
  w.Field("TotalRecordCount", total);
  w.Field("StartIndex", static_cast<long long>(startIndex.value_or(0)));
  w.EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleDeleteItem(RequestContext& ctx)
{
  std::string id;
  if (!RouteId(ctx, 1, &id))
    return;
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  if (!ItemExists(id))
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  const Recording* r = FindRecording(id);
  // A 401 that does not mean a bad token: the user may not delete this item.
  bool allowed = ctx.isApiKey;
  if (!allowed && r)
  {
    const User* user = FindUser(ctx.userId);
    allowed = user && (user->enableContentDeletion ||
                       std::find(user->enableContentDeletionFromFolders.begin(),
                                 user->enableContentDeletionFromFolders.end(),
                                 r->libraryId) != user->enableContentDeletionFromFolders.end());
  }
  if (!allowed || !r)
  {
    lock.unlock();
    SendJsonString(ctx, 401, "Unauthorized access");
    return;
  }
  recordings.erase(recordings.begin() + (r - recordings.data()));
  segments.erase(id);
  lock.unlock();
  SendEmpty(ctx, 204);
}

void FakeJellyfin::Impl::HandleDeleteRecording(RequestContext& ctx)
{
  std::string id;
  if (!RouteId(ctx, 2, &id))
    return;
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  Recording* r = FindRecording(id);
  if (!r)
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  // The library entry goes; the file would stay on disk.
  recordings.erase(recordings.begin() + (r - recordings.data()));
  segments.erase(id);
  lock.unlock();
  SendEmpty(ctx, 204);
}

void FakeJellyfin::Impl::HandlePlayedItem(RequestContext& ctx)
{
  std::string id;
  if (!RouteId(ctx, 1, &id))
    return;
  std::optional<std::int64_t> datePlayed;
  if (!QueryDate(ctx, "dateplayed", "datePlayed", &datePlayed))
    return;
  std::string userId;
  if (!ResolveUserId(ctx, ctx.Query("userid"), &userId))
    return;
  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  Recording* r = FindRecording(id);
  if (!r || !FindUser(userId))
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  UserItemData& data = r->userData[userId];
  if (ctx.req.method == "POST")
  {
    if (datePlayed)
      ++data.playCount;
    else
      data.playCount = std::max(data.playCount, 1);
    data.played = true;
    data.playbackPositionTicks = 0;
    data.lastPlayedDate =
        static_cast<std::time_t>(datePlayed ? *datePlayed / kTicksPerSecond : now);
  }
  else
  {
    data.played = false;
    data.playCount = 0;
    data.playbackPositionTicks = 0;
    data.lastPlayedDate = 0;
  }
  JsonWriter w;
  WriteUserItemData(w, *r, data, now);
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleUserItemData(RequestContext& ctx)
{
  std::string id;
  if (!RouteId(ctx, 1, &id))
    return;
  bool update = ctx.req.method == "POST";
  std::string userId = ctx.userId;
  std::string requested = ctx.Query("userid");
  if (!requested.empty())
  {
    userId = NormalizeGuid(requested);
    if (userId.empty())
    {
      SendProblem(ctx, 400, {{"userId", "The value '" + requested + "' is not valid."}});
      return;
    }
  }
  Json::Value body;
  if (update && !ReadJsonBody(ctx, true, &body))
    return;
  UserItemData change;
  struct
  {
    const Json::Value* position;
    const Json::Value* playCount;
    const Json::Value* favorite;
    const Json::Value* played;
    const Json::Value* lastPlayed;
  } sent{};
  if (update)
  {
    auto bad = [&](const char* name) {
      SendProblem(ctx, 400, {{std::string("$.") + name, "The JSON value could not be converted."}});
    };
    auto number = [&](const char* name, const Json::Value** slot, long long* out)
    {
      const Json::Value* v = FindMember(body, name);
      if (!v || v->isNull())
        return true;
      if (v->isIntegral())
        *out = v->asInt64();
      else if (!v->isString() || !ParseInt64(v->asString(), out))
      {
        bad(name);
        return false;
      }
      *slot = v;
      return true;
    };
    auto flag = [&](const char* name, const Json::Value** slot, bool* out)
    {
      const Json::Value* v = FindMember(body, name);
      if (!v || v->isNull())
        return true;
      if (!v->isBool())
      {
        bad(name);
        return false;
      }
      *out = v->asBool();
      *slot = v;
      return true;
    };
    long long playCount = 0;
    if (!number("PlaybackPositionTicks", &sent.position, &change.playbackPositionTicks) ||
        !number("PlayCount", &sent.playCount, &playCount) ||
        !flag("IsFavorite", &sent.favorite, &change.isFavorite) ||
        !flag("Played", &sent.played, &change.played))
      return;
    change.playCount = static_cast<int>(playCount);
    if (const Json::Value* v = FindMember(body, "LastPlayedDate"); v && !v->isNull())
    {
      std::int64_t ticks = 0;
      if (!v->isString() || !ParseDate(v->asString(), &ticks))
        return bad("LastPlayedDate");
      change.lastPlayedDate = static_cast<std::time_t>(ticks / kTicksPerSecond);
      sent.lastPlayed = v;
    }
  }

  std::int64_t now = Now();
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  const User* caller = FindUser(ctx.userId);
  if (userId != ctx.userId && !ctx.isApiKey && !(caller && caller->isAdministrator))
  {
    lock.unlock();
    SendJsonString(ctx, 403,
                   update ? "User is not allowed to update this item user data."
                          : "User is not allowed to view this item user data.");
    return;
  }
  Recording* r = FindRecording(id);
  if (!r || !FindUser(userId))
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  UserItemData& data = r->userData[userId];
  if (sent.position)
    data.playbackPositionTicks = change.playbackPositionTicks;
  if (sent.playCount)
    data.playCount = change.playCount;
  if (sent.favorite)
    data.isFavorite = change.isFavorite;
  if (sent.played)
    data.played = change.played;
  if (sent.lastPlayed)
    data.lastPlayedDate = change.lastPlayedDate;
  JsonWriter w;
  WriteUserItemData(w, *r, data, now);
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleMediaSegments(RequestContext& ctx)
{
  std::string id;
  if (!RouteId(ctx, 1, &id))
    return;
  // includeSegmentTypes is repeated, not comma separated; omitted means all.
  std::vector<std::string> types;
  auto range = ctx.query.equal_range("includesegmenttypes");
  for (auto it = range.first; it != range.second; ++it)
  {
    auto known = std::find_if(std::begin(kSegmentTypes), std::end(kSegmentTypes),
                              [&](const char* type) { return IEquals(type, Trim(it->second)); });
    if (known == std::end(kSegmentTypes))
    {
      SendProblem(ctx, 400,
                  {{"includeSegmentTypes", "The value '" + it->second + "' is not valid."}});
      return;
    }
    types.push_back(*known);
  }
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  if (!ItemExists(id))
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  JsonWriter w;
  w.BeginObject().Key("Items").BeginArray();
  long long count = 0;
  auto it = segments.find(id);
  if (it != segments.end())
  {
    for (const auto& segment : it->second)
    {
      if (!types.empty() &&
          std::none_of(types.begin(), types.end(),
                       [&](const std::string& t) { return IEquals(t, segment.type); }))
        continue;
      w.BeginObject().Field("Id", segment.id).Field("ItemId", id).Field("Type", segment.type);
      w.Field("StartTicks", segment.startTicks).Field("EndTicks", segment.endTicks).EndObject();
      ++count;
    }
  }
  w.EndArray().Field("TotalRecordCount", count).Field("StartIndex", 0).EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

bool FakeJellyfin::Impl::ServeRecordingFile(RequestContext& ctx, const std::string& id)
{
  long long size = 0;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    const Recording* r = FindRecording(id);
    if (!r)
      return false;
    size = media ? MediaRecordingSize(*r, Now()) : CurrentFileSize(*r, Now());
  }
  // One byte range ("bytes=a-b", "bytes=a-", "bytes=-n") is answered with 206 and that part; the
  // library cuts a sized content provider to the range and writes Content-Range itself when the
  // status is 206. Anything else is served whole.
  bool ranged = false;
  std::string range = Trim(ctx.req.get_header_value("Range"));
  if (IStartsWith(range, "bytes=") && range.find(',') == std::string::npos)
  {
    std::string spec = Trim(range.substr(6));
    size_t dash = spec.find('-');
    long long a = 0, b = 0;
    bool hasA = dash != std::string::npos && dash > 0 && ParseInt64(spec.substr(0, dash), &a);
    bool hasB = dash != std::string::npos && dash + 1 < spec.size() &&
                ParseInt64(spec.substr(dash + 1), &b);
    if (hasA && a >= 0 && (!hasB || b >= a))
    {
      if (a >= size)
      {
        ctx.res.status = 416;
        ctx.res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return true;
      }
      ranged = true;
    }
    else if (!hasA && dash == 0 && hasB && b > 0 && size > 0)
      ranged = true;
  }
  ctx.res.status = ranged ? 206 : 200;
  ctx.res.set_header("Accept-Ranges", "bytes");
  const TransportMedia* source = media.get();
  ctx.res.set_content_provider(
      static_cast<size_t>(size), "video/mp2t",
      [id, source](size_t offset, size_t want, httplib::DataSink& sink)
      {
        std::string chunk(std::min<size_t>(want, 65536), '\0');
        if (source)
          source->Fill(static_cast<long long>(offset), chunk.data(), chunk.size());
        else
          FillRecordingBytes(id, static_cast<long long>(offset), chunk.data(), chunk.size());
        return sink.write(chunk.data(), chunk.size());
      });
  return true;
}

} // namespace jellyfin_sim
