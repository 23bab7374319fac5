// Live TV channels and the guide.
#include "ServerImpl.h"

#include <algorithm>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

const char* kBlurHash = "e5Q9%Xxu00Rj_3ofj[ayWBWB00ay~qj[M{ayj[ay%MRj00of?bj[Rj";
bool ListHas(const std::vector<std::string>& list, const char* value)
{
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return IEquals(Trim(entry), value); });
}

void WriteImageBlocks(JsonWriter& w, const std::string& tag, bool images)
{
  if (images && !tag.empty())
    w.Key("ImageTags").BeginObject().Field("Primary", tag).EndObject();
  w.Key("BackdropImageTags").BeginArray().EndArray();
  w.Key("ImageBlurHashes").BeginObject();
  if (images && !tag.empty())
    w.Key("Primary").BeginObject().Field(tag, kBlurHash).EndObject();
  w.EndObject();
}

const StoredProgram* CurrentProgramOf(const std::vector<StoredProgram>& list, std::int64_t now)
{
  auto it = std::upper_bound(list.begin(), list.end(), now,
                             [](std::int64_t t, const StoredProgram& p) { return t < p.start; });
  if (it == list.begin())
    return nullptr;
  --it;
  return it->end > now ? &*it : nullptr;
}

struct ProgramQuery
{
  std::vector<std::string> channelIds;
  std::string userId;
  std::optional<std::int64_t> minStart, maxStart, minEnd, maxEnd; // ticks
  std::optional<bool> hasAired, isAiring, isMovie, isSeries, isNews, isKids, isSports;
  std::optional<long long> startIndex, limit;
  std::vector<std::string> sortBy, sortOrder, genres, fields;
  bool enableImages = true, enableUserData = true, enableTotalRecordCount = true;
};

bool JsonStringList(const Json::Value* value, std::vector<std::string>* out)
{
  out->clear();
  if (!value || value->isNull())
    return true;
  if (value->isString())
  {
    *out = Split(value->asString(), ',', false);
    return true;
  }
  if (!value->isArray())
    return false;
  for (const auto& entry : *value)
  {
    if (!entry.isString())
      return false;
    out->push_back(entry.asString());
  }
  return true;
}

} // namespace

void FakeJellyfin::Impl::WriteUserData(JsonWriter& w, const std::string& itemId,
                                       bool favorite) const
{
  w.Key("UserData").BeginObject();
  w.Field("PlaybackPositionTicks", 0).Field("PlayCount", 0).Field("IsFavorite", favorite);
  w.Field("Played", false).Field("Key", DashedGuid(itemId)).Field("ItemId", itemId);
  w.EndObject();
}

void FakeJellyfin::Impl::WriteChannelDto(JsonWriter& w, const Channel& channel, bool images,
                                         bool userData, bool currentProgram, std::int64_t now) const
{
  w.BeginObject();
  w.Field("Name", channel.name).Field("ServerId", serverId).Field("Id", channel.id);
  w.Key("ChannelId").Null();
  w.FieldIfNotEmpty("Number", channel.number);
  w.FieldIfNotEmpty("ChannelNumber", channel.number);
  w.Field("IsFolder", false).Field("Type", "TvChannel");
  if (userData)
    WriteUserData(w, channel.id, channel.isFavorite);
  WriteImageBlocks(w, channel.imageTag, images);
  w.Field("LocationType", "Remote");
  w.Field("MediaType", channel.radio ? "Audio" : "Video");
  w.Field("ChannelType", channel.radio ? "Radio" : "TV");
  if (currentProgram)
  {
    auto it = programs.byChannel.find(channel.id);
    if (it != programs.byChannel.end())
    {
      if (const StoredProgram* current = CurrentProgramOf(it->second, now))
      {
        w.Key("CurrentProgram");
        WriteProgramDto(w, *current, channel.id, &channel, false, false, false, images, userData);
      }
    }
  }
  w.EndObject();
}

void FakeJellyfin::Impl::WriteProgramDto(JsonWriter& w, const StoredProgram& p,
                                         const std::string& channelId, const Channel* channel,
                                         bool overview, bool genres, bool channelInfo, bool images,
                                         bool userData) const
{
  std::string id = programs.IdOf(p);
  const ProgramTimer* timer = nullptr;
  if (!timerByProgram.empty())
  {
    auto it = timerByProgram.find(p.id);
    if (it != timerByProgram.end())
      timer = &it->second;
  }
  w.BeginObject();
  w.Field("Name", programs.Text(p.name)).Field("ServerId", serverId).Field("Id", id);
  w.Field("ChannelId", channelId);
  if (channelInfo && channel)
    w.Field("ChannelName", channel->name);
  if (overview)
  {
    w.FieldIfNotEmpty("Overview", programs.Text(p.overview));
    w.FieldIfNotEmpty("ShortOverview", programs.Text(p.shortOverview));
  }
  if (genres)
  {
    w.Key("Genres").BeginArray();
    for (std::uint32_t genre : programs.genreLists[p.genres])
      w.String(programs.Text(genre));
    w.EndArray();
  }
  w.Field("RunTimeTicks", (p.end - p.start) * kTicksPerSecond);
  if (p.productionYear > 0)
    w.Field("ProductionYear", p.productionYear);
  if (channelInfo && channel)
    w.FieldIfNotEmpty("ChannelNumber", channel->number);
  if (p.indexNumber >= 0)
    w.Field("IndexNumber", p.indexNumber);
  if (p.parentIndexNumber >= 0)
    w.Field("ParentIndexNumber", p.parentIndexNumber);
  w.Field("Type", "Program");
  if (userData)
  {
    w.Key("UserData").BeginObject();
    w.Field("PlaybackPositionTicks", 0).Field("PlayCount", 0).Field("IsFavorite", false);
    w.Field("Played", false);
    if (p.flags & kIsSeries)
      w.Field("Key", "Program-" + programs.Text(p.name) + programs.Text(p.episodeTitle));
    else
      w.Field("Key", DashedGuid(id));
    w.Field("ItemId", id);
    w.EndObject();
  }
  if (timer)
    w.FieldIfNotEmpty("SeriesTimerId", timer->seriesTimerId);
  WriteImageBlocks(w, programs.Text(p.imageTag), images);
  w.Field("MediaType", channelInfo && channel ? (channel->radio ? "Audio" : "Video") : "Unknown");
  w.Field("EndDate", FormatDateSeconds(static_cast<std::time_t>(p.end)));
  w.Field("StartDate", FormatDateSeconds(static_cast<std::time_t>(p.start)));
  w.FlagIfTrue("IsRepeat", p.flags & kIsRepeat);
  w.FieldIfNotEmpty("EpisodeTitle", programs.Text(p.episodeTitle));
  w.FlagIfTrue("IsMovie", p.flags & kIsMovie);
  w.FlagIfTrue("IsSports", p.flags & kIsSports);
  w.FlagIfTrue("IsSeries", p.flags & kIsSeries);
  w.FlagIfTrue("IsLive", p.flags & kIsLive);
  w.FlagIfTrue("IsNews", p.flags & kIsNews);
  w.FlagIfTrue("IsKids", p.flags & kIsKids);
  w.FlagIfTrue("IsPremiere", p.flags & kIsPremiere);
  w.FlagIfTrue("IsNew", p.flags & kIsNew);
  if (timer && !timer->timerId.empty())
    w.Field("TimerId", timer->timerId).Field("Status", timer->status);
  w.EndObject();
}

void FakeJellyfin::Impl::HandleChannels(RequestContext& ctx)
{
  std::optional<long long> startIndex, limit;
  std::optional<bool> enableImages, enableUserData, addCurrentProgram, isFavorite,
      enableFavoriteSorting;
  if (!QueryInt(ctx, "startindex", "startIndex", &startIndex) ||
      !QueryInt(ctx, "limit", "limit", &limit) ||
      !QueryBool(ctx, "enableimages", "enableImages", &enableImages) ||
      !QueryBool(ctx, "enableuserdata", "enableUserData", &enableUserData) ||
      !QueryBool(ctx, "addcurrentprogram", "addCurrentProgram", &addCurrentProgram) ||
      !QueryBool(ctx, "isfavorite", "isFavorite", &isFavorite) ||
      !QueryBool(ctx, "enablefavoritesorting", "enableFavoriteSorting", &enableFavoriteSorting))
    return;
  std::string type = ctx.Query("type");
  int radioFilter = -1;
  if (!type.empty())
  {
    if (IEquals(type, "TV"))
      radioFilter = 0;
    else if (IEquals(type, "Radio"))
      radioFilter = 1;
    else
    {
      SendProblem(ctx, 400, {{"type", "The value '" + type + "' is not valid."}});
      return;
    }
  }
  std::string userId;
  if (!ResolveUserId(ctx, ctx.Query("userid"), &userId))
    return;
  std::vector<std::string> sortBy = Split(ctx.Query("sortby"), ',', false);
  std::vector<std::string> sortOrder = Split(ctx.Query("sortorder"), ',', false);

  std::int64_t now = Now();
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  bool userData = enableUserData.value_or(true) && FindUser(userId) != nullptr;
  std::vector<size_t> selected;
  selected.reserve(channelOrder.size());
  for (size_t index : channelOrder)
  {
    const Channel& channel = channels[index];
    if (radioFilter >= 0 && channel.radio != (radioFilter == 1))
      continue;
    if (isFavorite && channel.isFavorite != *isFavorite)
      continue;
    selected.push_back(index);
  }
  if (!sortBy.empty() && IEquals(Trim(sortBy.front()), "Name"))
  {
    std::stable_sort(selected.begin(), selected.end(),
                     [this](size_t a, size_t b)
                     { return ToLower(channels[a].name) < ToLower(channels[b].name); });
  }
  if (!sortOrder.empty() && IEquals(Trim(sortOrder.front()), "Descending"))
    std::reverse(selected.begin(), selected.end());
  if (enableFavoriteSorting.value_or(false))
  {
    std::stable_partition(selected.begin(), selected.end(),
                          [this](size_t i) { return channels[i].isFavorite; });
  }

  size_t begin = static_cast<size_t>(std::max(0LL, startIndex.value_or(0)));
  size_t end = selected.size();
  if (limit && *limit >= 0)
    end = std::min(end, begin + static_cast<size_t>(*limit));
  JsonWriter w;
  w.out.reserve(std::min<size_t>(end > begin ? end - begin : 0, 20000) * 1200 + 64);
  w.BeginObject().Key("Items").BeginArray();
  for (size_t i = begin; i < end; ++i)
    WriteChannelDto(w, channels[selected[i]], enableImages.value_or(true), userData,
                    addCurrentProgram.value_or(true), now);
  w.EndArray();
  w.Field("TotalRecordCount", static_cast<long long>(selected.size()));
  w.Field("StartIndex", static_cast<long long>(startIndex.value_or(0)));
  w.EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandleChannel(RequestContext& ctx)
{
  const std::string& raw = ctx.segments[2];
  std::string id = NormalizeGuid(raw);
  if (id.empty())
  {
    SendProblem(ctx, 400, {{"channelId", "The value '" + raw + "' is not valid."}});
    return;
  }
  std::string userId;
  if (!ResolveUserId(ctx, ctx.Query("userid"), &userId))
    return;
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  const Channel* channel = FindChannel(id);
  if (!channel)
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  JsonWriter w;
  WriteChannelDto(w, *channel, true, FindUser(userId) != nullptr, true, Now());
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

void FakeJellyfin::Impl::HandlePrograms(RequestContext& ctx)
{
  ProgramQuery q;
  std::string requestedUser;
  if (ctx.req.method == "POST")
  {
    Json::Value body;
    if (!ReadJsonBody(ctx, false, &body))
      return;
    auto bad = [&](const char* name)
    {
      SendProblem(ctx, 400, {{std::string("$.") + name, "The JSON value could not be converted."}});
      return;
    };
    std::vector<std::string> ids;
    if (!JsonStringList(FindMember(body, "ChannelIds"), &ids))
      return bad("ChannelIds");
    for (const auto& id : ids)
    {
      std::string guid = NormalizeGuid(Trim(id));
      if (!guid.empty())
        q.channelIds.push_back(guid);
    }
    if (!BodyString(ctx, body, "UserId", &requestedUser))
      return;
    struct DateField
    {
      const char* name;
      std::optional<std::int64_t>* target;
    } dates[] = {{"MinStartDate", &q.minStart},
                 {"MaxStartDate", &q.maxStart},
                 {"MinEndDate", &q.minEnd},
                 {"MaxEndDate", &q.maxEnd}};
    for (auto& field : dates)
    {
      const Json::Value* v = FindMember(body, field.name);
      if (!v || v->isNull())
        continue;
      std::int64_t ticks = 0;
      if (!v->isString() || !ParseDate(v->asString(), &ticks))
        return bad(field.name);
      *field.target = ticks;
    }
    struct BoolField
    {
      const char* name;
      std::optional<bool>* target;
    } bools[] = {{"HasAired", &q.hasAired}, {"IsAiring", &q.isAiring}, {"IsMovie", &q.isMovie},
                 {"IsSeries", &q.isSeries}, {"IsNews", &q.isNews},     {"IsKids", &q.isKids},
                 {"IsSports", &q.isSports}};
    for (auto& field : bools)
    {
      const Json::Value* v = FindMember(body, field.name);
      if (!v || v->isNull())
        continue;
      if (!v->isBool())
        return bad(field.name);
      *field.target = v->asBool();
    }
    for (auto field :
         {std::make_pair("StartIndex", &q.startIndex), std::make_pair("Limit", &q.limit)})
    {
      const Json::Value* v = FindMember(body, field.first);
      if (!v || v->isNull())
        continue;
      long long n = 0;
      if (v->isIntegral())
        n = v->asInt64();
      else if (!v->isString() || !ParseInt64(v->asString(), &n))
        return bad(field.first);
      *field.second = n;
    }
    if (!JsonStringList(FindMember(body, "SortBy"), &q.sortBy))
      return bad("SortBy");
    if (!JsonStringList(FindMember(body, "SortOrder"), &q.sortOrder))
      return bad("SortOrder");
    if (!JsonStringList(FindMember(body, "Genres"), &q.genres))
      return bad("Genres");
    if (!JsonStringList(FindMember(body, "Fields"), &q.fields))
      return bad("Fields");
    for (auto field : {std::make_pair("EnableImages", &q.enableImages),
                       std::make_pair("EnableUserData", &q.enableUserData),
                       std::make_pair("EnableTotalRecordCount", &q.enableTotalRecordCount)})
    {
      const Json::Value* v = FindMember(body, field.first);
      if (v && v->isBool())
        *field.second = v->asBool();
    }
  }
  else
  {
    for (const auto& id : Split(ctx.Query("channelids"), ',', false))
    {
      std::string guid = NormalizeGuid(Trim(id));
      if (!guid.empty()) // unparseable entries are dropped, as the server's list binder does
        q.channelIds.push_back(guid);
    }
    requestedUser = ctx.Query("userid");
    std::optional<bool> images, userData, total;
    if (!QueryDate(ctx, "minstartdate", "minStartDate", &q.minStart) ||
        !QueryDate(ctx, "maxstartdate", "maxStartDate", &q.maxStart) ||
        !QueryDate(ctx, "minenddate", "minEndDate", &q.minEnd) ||
        !QueryDate(ctx, "maxenddate", "maxEndDate", &q.maxEnd) ||
        !QueryBool(ctx, "hasaired", "hasAired", &q.hasAired) ||
        !QueryBool(ctx, "isairing", "isAiring", &q.isAiring) ||
        !QueryBool(ctx, "ismovie", "isMovie", &q.isMovie) ||
        !QueryBool(ctx, "isseries", "isSeries", &q.isSeries) ||
        !QueryBool(ctx, "isnews", "isNews", &q.isNews) ||
        !QueryBool(ctx, "iskids", "isKids", &q.isKids) ||
        !QueryBool(ctx, "issports", "isSports", &q.isSports) ||
        !QueryInt(ctx, "startindex", "startIndex", &q.startIndex) ||
        !QueryInt(ctx, "limit", "limit", &q.limit) ||
        !QueryBool(ctx, "enableimages", "enableImages", &images) ||
        !QueryBool(ctx, "enableuserdata", "enableUserData", &userData) ||
        !QueryBool(ctx, "enabletotalrecordcount", "enableTotalRecordCount", &total))
      return;
    q.enableImages = images.value_or(true);
    q.enableUserData = userData.value_or(true);
    q.enableTotalRecordCount = total.value_or(true);
    q.sortBy = Split(ctx.Query("sortby"), ',', false);
    q.sortOrder = Split(ctx.Query("sortorder"), ',', false);
    q.genres = Split(ctx.Query("genres"), '|', false);
    q.fields = Split(ctx.Query("fields"), ',', false);
  }
  if (!ResolveUserId(ctx, requestedUser, &q.userId))
    return;

  bool overview = ListHas(q.fields, "Overview");
  bool genres = ListHas(q.fields, "Genres");
  bool channelInfo = ListHas(q.fields, "ChannelInfo");
  std::int64_t now = Now();

  std::shared_lock<std::shared_mutex> lock(dataMutex);
  bool userData = q.enableUserData && FindUser(q.userId) != nullptr;

  // Channels in line-up order, so that equal start times keep a stable, believable order.
  std::vector<size_t> channelPositions;
  if (q.channelIds.empty())
    channelPositions = channelOrder;
  else
  {
    std::vector<size_t> rank(channels.size());
    for (size_t i = 0; i < channelOrder.size(); ++i)
      rank[channelOrder[i]] = i;
    for (const auto& id : q.channelIds)
    {
      auto it = channelIndex.find(id);
      if (it != channelIndex.end() && std::find(channelPositions.begin(), channelPositions.end(),
                                                it->second) == channelPositions.end())
        channelPositions.push_back(it->second);
    }
    std::sort(channelPositions.begin(), channelPositions.end(),
              [&](size_t a, size_t b) { return rank[a] < rank[b]; });
  }

  struct Match
  {
    const StoredProgram* program;
    std::uint32_t channel; // position in channels
    std::uint32_t order;   // rank of the channel in the line-up
  };
  std::vector<Match> matches;
  std::vector<std::uint32_t> genreFilter;
  for (const auto& g : q.genres)
  {
    for (std::uint32_t i = 1; i < programs.strings.size(); ++i)
    {
      if (IEquals(programs.strings[i], Trim(g)))
        genreFilter.push_back(i);
    }
  }
  auto toSeconds = [](std::int64_t ticks, bool roundUp)
  {
    std::int64_t s = ticks / kTicksPerSecond;
    if (roundUp && ticks % kTicksPerSecond > 0)
      ++s;
    return s;
  };
  for (size_t rank = 0; rank < channelPositions.size(); ++rank)
  {
    size_t position = channelPositions[rank];
    auto it = programs.byChannel.find(channels[position].id);
    if (it == programs.byChannel.end())
      continue;
    const auto& list = it->second;
    auto first = list.begin();
    auto last = list.end();
    if (q.minStart)
    {
      std::int64_t min = toSeconds(*q.minStart, true);
      first = std::lower_bound(list.begin(), list.end(), min,
                               [](const StoredProgram& p, std::int64_t t) { return p.start < t; });
    }
    if (q.maxStart)
    {
      std::int64_t max = toSeconds(*q.maxStart, false);
      last = std::upper_bound(first, list.end(), max,
                              [](std::int64_t t, const StoredProgram& p) { return t < p.start; });
    }
    for (auto p = first; p < last; ++p)
    {
      if (q.minEnd && p->end * kTicksPerSecond < *q.minEnd)
        continue;
      if (q.maxEnd && p->end * kTicksPerSecond > *q.maxEnd)
        continue;
      if (q.hasAired && (p->end <= now) != *q.hasAired)
        continue;
      if (q.isAiring && (p->start <= now && now < p->end) != *q.isAiring)
        continue;
      if (q.isMovie && ((p->flags & kIsMovie) != 0) != *q.isMovie)
        continue;
      if (q.isSeries && ((p->flags & kIsSeries) != 0) != *q.isSeries)
        continue;
      if (q.isNews && ((p->flags & kIsNews) != 0) != *q.isNews)
        continue;
      if (q.isKids && ((p->flags & kIsKids) != 0) != *q.isKids)
        continue;
      if (q.isSports && ((p->flags & kIsSports) != 0) != *q.isSports)
        continue;
      if (!q.genres.empty())
      {
        const auto& own = programs.genreLists[p->genres];
        bool any = std::any_of(
            own.begin(), own.end(),
            [&](std::uint32_t g)
            { return std::find(genreFilter.begin(), genreFilter.end(), g) != genreFilter.end(); });
        if (!any)
          continue;
      }
      matches.push_back(
          {&*p, static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(rank)});
    }
  }

  std::string sortKey = q.sortBy.empty() ? "StartDate" : Trim(q.sortBy.front());
  bool descending = !q.sortOrder.empty() && IEquals(Trim(q.sortOrder.front()), "Descending");
  bool byName = IEquals(sortKey, "Name") || IEquals(sortKey, "SortName");
  bool byEnd = IEquals(sortKey, "EndDate");
  if (channelPositions.size() > 1 || byName || byEnd || descending)
  {
    auto less = [&](const Match& a, const Match& b)
    {
      if (byName)
      {
        const std::string& an = programs.Text(a.program->name);
        const std::string& bn = programs.Text(b.program->name);
        if (an != bn)
          return an < bn;
      }
      if (byEnd && a.program->end != b.program->end)
        return a.program->end < b.program->end;
      if (a.program->start != b.program->start)
        return a.program->start < b.program->start;
      return a.order < b.order;
    };
    if (descending)
      std::stable_sort(matches.begin(), matches.end(),
                       [&](const Match& a, const Match& b) { return less(b, a); });
    else
      std::stable_sort(matches.begin(), matches.end(), less);
  }

  size_t begin = static_cast<size_t>(std::max(0LL, q.startIndex.value_or(0)));
  size_t end = matches.size();
  if (q.limit && *q.limit >= 0)
    end = std::min(end, begin + static_cast<size_t>(*q.limit));
  JsonWriter w;
  w.BeginObject().Key("Items").BeginArray();
  for (size_t i = begin; i < end; ++i)
  {
    const Channel& channel = channels[matches[i].channel];
    WriteProgramDto(w, *matches[i].program, channel.id, &channel, overview, genres, channelInfo,
                    q.enableImages, userData);
  }
  w.EndArray();
  long long total = q.enableTotalRecordCount
                        ? static_cast<long long>(matches.size())
                        : static_cast<long long>(end > begin ? end - begin : 0);
  w.Field("TotalRecordCount", total);
  w.Field("StartIndex", static_cast<long long>(q.startIndex.value_or(0)));
  w.EndObject();
  lock.unlock();
  SendJson(ctx, 200, std::move(w.out));
}

} // namespace jellyfin_sim
