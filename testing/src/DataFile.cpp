// Loading a data model from a JSON file (fake-jellyfin --data).
#include "ServerImpl.h"

#include <fstream>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

class Loader
{
public:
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
  bool Fail(const std::string& message)
  {
    if (error.empty())
      error = message;
    return false;
  }
};

} // namespace

bool LoadDataFile(FakeJellyfin& server, const std::string& path, std::string* errorOut)
{
  auto fail = [&](const std::string& message)
  {
    if (errorOut)
      *errorOut = path + ": " + message;
    return false;
  };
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
  bool quickConnect = true;
  if (FindMember(root, "QuickConnectEnabled"))
  {
    if (!l.Flag(root, "QuickConnectEnabled", "$", &quickConnect))
      return fail(l.error);
    server.SetQuickConnectEnabled(quickConnect);
  }

  if (const Json::Value* generate = FindMember(root, "Generate"))
  {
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
  if (l.List(root, "Users", "$") == nullptr && !l.error.empty())
    return fail(l.error);

  if (const Json::Value* approve = FindMember(root, "QuickConnectAutoApprove"))
  {
    std::string name;
    int delayMs = 3000;
    if (!approve->isObject())
      return fail("$.QuickConnectAutoApprove must be an object");
    if (!l.Text(*approve, "User", "$.QuickConnectAutoApprove", &name) ||
        !l.Number(*approve, "DelayMs", "$.QuickConnectAutoApprove", &delayMs))
      return fail(l.error);
    std::string id = server.FindUserId(name);
    if (id.empty())
      return fail("$.QuickConnectAutoApprove.User names no user: " + name);
    server.SetQuickConnectAutoApprove(id, delayMs);
  }

  if (const Json::Value* channels = l.List(root, "Channels", "$"))
  {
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
    std::time_t now = std::time(nullptr);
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
      if (!l.error.empty())
        return fail(l.error);
      list.push_back(pr);
    }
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
    server.SetLibraries(std::move(list));
  }
  if (!l.error.empty())
    return fail(l.error);
  return true;
}

} // namespace jellyfin_sim
