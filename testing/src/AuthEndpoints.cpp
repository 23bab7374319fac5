// System information, users, password and Quick Connect log-in, log-out.
#include "ServerImpl.h"

#include <memory>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace detail
{

bool ReadJsonBody(RequestContext& ctx, bool required, Json::Value* body)
{
  *body = Json::Value();
  if (Trim(ctx.req.body).empty())
  {
    if (required)
    {
      SendProblem(ctx, 400, {{"", "A non-empty request body is required."}});
      return false;
    }
    return true;
  }
  std::string type = ToLower(ctx.req.get_header_value("Content-Type"));
  if (type.find("json") == std::string::npos)
  {
    SendProblem(ctx, 415);
    return false;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* begin = ctx.req.body.data();
  if (!reader->parse(begin, begin + ctx.req.body.size(), body, &errors))
  {
    SendProblem(ctx, 400, {{"$", "The JSON value could not be converted."}});
    return false;
  }
  if (!body->isObject() && !body->isNull())
  {
    SendProblem(ctx, 400, {{"$", "The JSON value could not be converted."}});
    return false;
  }
  return true;
}

bool BodyString(RequestContext& ctx, const Json::Value& object, const char* name, std::string* out)
{
  out->clear();
  const Json::Value* value = FindMember(object, name);
  if (!value || value->isNull())
    return true;
  if (!value->isString())
  {
    SendProblem(
        ctx, 400,
        {{std::string("$.") + name, "The JSON value could not be converted to System.String."}});
    return false;
  }
  *out = value->asString();
  return true;
}

} // namespace detail

namespace
{

constexpr std::int64_t kQuickConnectLifetime = 600 * kTicksPerSecond;
const char* kProductName = "Jellyfin Server";

void WriteStorageFolder(JsonWriter& w, const std::string& path, long long freeSpace,
                        long long usedSpace)
{
  w.BeginObject().Field("Path", path).Field("FreeSpace", freeSpace).Field("UsedSpace", usedSpace);
  if (freeSpace >= 0)
  {
    std::string device = "/";
    if (path.rfind("/mnt/", 0) == 0)
    {
      size_t next = path.find('/', 5);
      device = next == std::string::npos ? path : path.substr(0, next);
    }
    w.Field("StorageType", "Fixed").Field("DeviceId", device);
  }
  w.EndObject();
}

} // namespace

void FakeJellyfin::Impl::WriteUserDto(JsonWriter& w, const User& user) const
{
  w.BeginObject();
  w.Field("Name", user.name).Field("ServerId", serverId).Field("Id", user.id);
  w.Field("HasPassword", !user.password.empty());
  w.Field("HasConfiguredPassword", !user.password.empty());
  w.Field("HasConfiguredEasyPassword", false);
  w.Field("EnableAutoLogin", false);
  auto login = lastLogin.find(user.id);
  if (login != lastLogin.end())
  {
    w.Field("LastLoginDate", FormatDate(login->second));
    w.Field("LastActivityDate", FormatDate(login->second));
  }
  w.Key("Configuration").BeginObject();
  w.Field("AudioLanguagePreference", "").Field("PlayDefaultAudioTrack", true);
  w.Field("SubtitleLanguagePreference", "").Field("DisplayMissingEpisodes", false);
  w.Key("GroupedFolders").BeginArray().EndArray();
  w.Field("SubtitleMode", "Default").Field("DisplayCollectionsView", false);
  w.Field("EnableLocalPassword", false);
  w.Key("OrderedViews").BeginArray().EndArray();
  w.Key("LatestItemsExcludes").BeginArray().EndArray();
  w.Key("MyMediaExcludes").BeginArray().EndArray();
  w.Field("HidePlayedInLatest", true).Field("RememberAudioSelections", true);
  w.Field("RememberSubtitleSelections", true).Field("EnableNextEpisodeAutoPlay", true);
  w.Field("CastReceiverId", "F007D354");
  w.EndObject();
  w.Key("Policy").BeginObject();
  w.Field("IsAdministrator", user.isAdministrator).Field("IsHidden", !user.isAdministrator);
  w.Field("EnableCollectionManagement", user.isAdministrator);
  w.Field("EnableSubtitleManagement", user.isAdministrator);
  w.Field("EnableLyricManagement", user.isAdministrator);
  w.Field("IsDisabled", user.isDisabled);
  w.Key("BlockedTags").BeginArray().EndArray();
  w.Key("AllowedTags").BeginArray().EndArray();
  w.Field("EnableUserPreferenceAccess", true);
  w.Key("AccessSchedules").BeginArray().EndArray();
  w.Key("BlockUnratedItems").BeginArray().EndArray();
  w.Field("EnableRemoteControlOfOtherUsers", user.isAdministrator);
  w.Field("EnableSharedDeviceControl", true).Field("EnableRemoteAccess", true);
  w.Field("EnableLiveTvManagement", user.enableLiveTvManagement);
  w.Field("EnableLiveTvAccess", user.enableLiveTvAccess);
  w.Field("EnableMediaPlayback", user.enableMediaPlayback);
  w.Field("EnableAudioPlaybackTranscoding", true);
  w.Field("EnableVideoPlaybackTranscoding", user.enableVideoPlaybackTranscoding);
  w.Field("EnablePlaybackRemuxing", user.enablePlaybackRemuxing);
  w.Field("ForceRemoteSourceTranscoding", false);
  w.Field("EnableContentDeletion", user.enableContentDeletion);
  w.Key("EnableContentDeletionFromFolders").BeginArray();
  for (const auto& folder : user.enableContentDeletionFromFolders)
    w.String(folder);
  w.EndArray();
  w.Field("EnableContentDownloading", true).Field("EnableSyncTranscoding", true);
  w.Field("EnableMediaConversion", true);
  w.Key("EnabledDevices").BeginArray().EndArray();
  w.Field("EnableAllDevices", true);
  w.Key("EnabledChannels").BeginArray().EndArray();
  w.Field("EnableAllChannels", true);
  w.Key("EnabledFolders").BeginArray().EndArray();
  w.Field("EnableAllFolders", true).Field("InvalidLoginAttemptCount", 0);
  w.Field("LoginAttemptsBeforeLockout", -1).Field("MaxActiveSessions", 0);
  w.Field("EnablePublicSharing", true);
  w.Key("BlockedMediaFolders").BeginArray().EndArray();
  w.Key("BlockedChannels").BeginArray().EndArray();
  w.Field("RemoteClientBitrateLimit", 0);
  w.Field("AuthenticationProviderId",
          "Jellyfin.Server.Implementations.Users.DefaultAuthenticationProvider");
  w.Field("PasswordResetProviderId",
          "Jellyfin.Server.Implementations.Users.DefaultPasswordResetProvider");
  w.Field("SyncPlayAccess", "CreateAndJoinGroups");
  w.EndObject();
  w.EndObject();
}

void FakeJellyfin::Impl::WriteAuthenticationResult(JsonWriter& w, const User& user,
                                                   const Session& session,
                                                   const std::string& remote) const
{
  w.BeginObject();
  w.Key("User");
  WriteUserDto(w, user);
  w.Key("SessionInfo").BeginObject();
  w.Key("PlayState").BeginObject();
  w.Field("CanSeek", false).Field("IsPaused", false).Field("IsMuted", false);
  w.Field("RepeatMode", "RepeatNone").Field("PlaybackOrder", "Default");
  w.EndObject();
  w.Key("AdditionalUsers").BeginArray().EndArray();
  w.Key("Capabilities").BeginObject();
  w.Key("PlayableMediaTypes").BeginArray().EndArray();
  w.Key("SupportedCommands").BeginArray().EndArray();
  w.Field("SupportsMediaControl", false).Field("SupportsPersistentIdentifier", true);
  w.EndObject();
  w.FieldIfNotEmpty("RemoteEndPoint", remote);
  w.Key("PlayableMediaTypes").BeginArray().EndArray();
  w.Field("Id", MakeId(session.client + session.deviceId));
  w.Field("UserId", user.id).Field("UserName", user.name);
  w.FieldIfNotEmpty("Client", session.client);
  w.Field("LastActivityDate", FormatDate(session.lastActivity));
  w.Field("LastPlaybackCheckIn", kUnsetDate);
  w.FieldIfNotEmpty("DeviceName", session.device);
  w.FieldIfNotEmpty("DeviceId", session.deviceId);
  w.FieldIfNotEmpty("ApplicationVersion", session.version);
  w.Field("IsActive", true).Field("SupportsMediaControl", false);
  w.Field("SupportsRemoteControl", false);
  w.Key("NowPlayingQueue").BeginArray().EndArray();
  w.Key("NowPlayingQueueFullItems").BeginArray().EndArray();
  w.Field("HasCustomDeviceName", false).Field("ServerId", serverId);
  w.Key("SupportedCommands").BeginArray().EndArray();
  w.EndObject();
  w.Field("AccessToken", session.token);
  w.Field("ServerId", serverId);
  w.EndObject();
}

void FakeJellyfin::Impl::WriteQuickConnectResult(JsonWriter& w, const QuickConnectRequest& r) const
{
  w.BeginObject();
  w.Field("Authenticated", r.authenticated).Field("Secret", r.secret).Field("Code", r.code);
  w.Field("DeviceId", r.deviceId).Field("DeviceName", r.deviceName);
  w.Field("AppName", r.appName).Field("AppVersion", r.appVersion);
  w.Field("DateAdded", FormatDate(r.dateAdded));
  w.EndObject();
}

bool FakeJellyfin::Impl::ApproveLocked(QuickConnectRequest& request, const std::string& userId)
{
  const User* user = FindUser(userId);
  if (!user)
    return false;
  if (request.authenticated)
    return true;
  // The session is made now, with the device data the client sent when it initiated.
  request.token = CreateSession(userId, request.deviceId, request.appName, request.deviceName,
                                request.appVersion);
  request.userId = userId;
  request.authenticated = true;
  // Approval keeps the request alive one more minute.
  request.dateAdded = NowTicks() + 60 * kTicksPerSecond;
  lastLogin[userId] = NowTicks();
  return true;
}

void FakeJellyfin::Impl::ApplyAutoApprovals()
{
  std::int64_t now = NowTicks();
  quickConnect.erase(std::remove_if(quickConnect.begin(), quickConnect.end(),
                                    [now](const QuickConnectRequest& r)
                                    { return r.dateAdded + kQuickConnectLifetime <= now; }),
                     quickConnect.end());
  for (auto& request : quickConnect)
  {
    if (!request.authenticated && request.autoApproveAt != 0 && request.autoApproveAt <= now)
      ApproveLocked(request, request.autoApproveUserId);
  }
}

void FakeJellyfin::Impl::HandlePing(RequestContext& ctx)
{
  SendJsonString(ctx, 200, kProductName);
}

void FakeJellyfin::Impl::HandlePublicInfo(RequestContext& ctx)
{
  JsonWriter w;
  w.BeginObject();
  w.Field("LocalAddress", BaseUrl()).Field("ServerName", options.serverName);
  w.Field("Version", options.version).Field("ProductName", kProductName);
  w.Field("OperatingSystem", "").Field("Id", serverId).Field("StartupWizardCompleted", true);
  w.EndObject();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleStorage(RequestContext& ctx)
{
  const long long freeSpace = 402653184000LL;
  const long long usedSpace = 97710505984LL;
  static const std::pair<const char*, const char*> folders[] = {
      {"ProgramDataFolder", "/var/lib/jellyfin"},
      {"WebFolder", "/usr/share/jellyfin/web"},
      {"ImageCacheFolder", "/var/cache/jellyfin/images"},
      {"CacheFolder", "/var/cache/jellyfin"},
      {"LogFolder", "/var/log/jellyfin"},
      {"InternalMetadataFolder", "/var/lib/jellyfin/metadata"},
      {"TranscodingTempFolder", "/var/cache/jellyfin/transcodes"},
  };
  JsonWriter w;
  w.BeginObject();
  for (const auto& folder : folders)
  {
    w.Key(folder.first);
    WriteStorageFolder(w, folder.second, freeSpace, usedSpace);
  }
  w.Key("Libraries").BeginArray();
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    for (const auto& library : libraries)
    {
      w.BeginObject().Field("Id", library.id).Field("Name", library.name);
      w.Key("Folders").BeginArray();
      for (const auto& folder : library.folders)
        WriteStorageFolder(w, folder.path, folder.freeSpace, folder.usedSpace);
      w.EndArray().EndObject();
    }
  }
  w.EndArray().EndObject();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleUserMe(RequestContext& ctx)
{
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  const User* user = FindUser(ctx.userId);
  if (!user)
  {
    lock.unlock();
    SendException(ctx, 400);
    return;
  }
  JsonWriter w;
  WriteUserDto(w, *user);
  lock.unlock();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleUser(RequestContext& ctx)
{
  const std::string& raw = ctx.segments[1];
  std::string id = NormalizeGuid(raw);
  if (id.empty())
  {
    SendProblem(ctx, 400, {{"userId", "The value '" + raw + "' is not valid."}});
    return;
  }
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  const User* user = FindUser(id);
  if (!user)
  {
    lock.unlock();
    SendJsonString(ctx, 404, "User not found");
    return;
  }
  JsonWriter w;
  WriteUserDto(w, *user);
  lock.unlock();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleAuthenticateByName(RequestContext& ctx)
{
  Json::Value body;
  if (!ReadJsonBody(ctx, true, &body))
    return;
  std::string username, password;
  if (!BodyString(ctx, body, "Username", &username) || !BodyString(ctx, body, "Pw", &password))
    return;
  if (ctx.client.empty() || ctx.device.empty() || ctx.deviceId.empty() || ctx.version.empty() ||
      username.empty())
  {
    SendException(ctx, 400);
    return;
  }
  FakeJellyfin::AuditSecret(password); // also a wrong one: it is what someone typed
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  User* user = FindUserByName(username);
  if (user && user->isDisabled)
  {
    lock.unlock();
    SendException(ctx, 403);
    return;
  }
  if (!user || user->password != password)
  {
    lock.unlock();
    SendException(ctx, 401);
    return;
  }
  std::string token = CreateSession(user->id, ctx.deviceId, ctx.client, ctx.device, ctx.version);
  lastLogin[user->id] = NowTicks();
  JsonWriter w;
  WriteAuthenticationResult(w, *user, sessions[token], ctx.req.remote_addr);
  lock.unlock();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleQuickConnectEnabled(RequestContext& ctx)
{
  bool enabled = false;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    enabled = quickConnectEnabled;
  }
  SendJson(ctx, 200, enabled ? "true" : "false");
}

void FakeJellyfin::Impl::HandleQuickConnectInitiate(RequestContext& ctx)
{
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  if (!quickConnectEnabled)
  {
    lock.unlock();
    SendJsonString(ctx, 401, "Quick connect is disabled");
    return;
  }
  if (ctx.client.empty() || ctx.device.empty() || ctx.deviceId.empty() || ctx.version.empty())
  {
    lock.unlock();
    SendException(ctx, 400);
    return;
  }
  ApplyAutoApprovals();
  QuickConnectRequest request;
  request.secret = RandomHex(64, true);
  FakeJellyfin::AuditSecret(request.secret);
  for (;;)
  {
    request.code = RandomDigits(6);
    bool taken = std::any_of(quickConnect.begin(), quickConnect.end(),
                             [&](const QuickConnectRequest& r) { return r.code == request.code; });
    if (!taken)
      break;
  }
  request.deviceId = ctx.deviceId;
  request.deviceName = ctx.device;
  request.appName = ctx.client;
  request.appVersion = ctx.version;
  request.dateAdded = NowTicks();
  if (!autoApproveUserId.empty() && autoApproveDelayMs >= 0)
  {
    request.autoApproveUserId = autoApproveUserId;
    request.autoApproveAt =
        request.dateAdded + static_cast<std::int64_t>(autoApproveDelayMs) * 10000;
    if (request.autoApproveAt == 0)
      request.autoApproveAt = 1;
  }
  quickConnect.push_back(request);
  JsonWriter w;
  WriteQuickConnectResult(w, request);
  lock.unlock();
  SendJson(ctx, 200, w.out);
}

void FakeJellyfin::Impl::HandleQuickConnectConnect(RequestContext& ctx)
{
  std::string secret = ctx.Query("secret");
  if (secret.empty())
  {
    SendProblem(ctx, 400, {{"secret", "The secret field is required."}});
    return;
  }
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  if (!quickConnectEnabled)
  {
    lock.unlock();
    SendJsonString(ctx, 401, "Quick connect is disabled");
    return;
  }
  ApplyAutoApprovals();
  for (const auto& request : quickConnect)
  {
    if (request.secret == secret)
    {
      JsonWriter w;
      WriteQuickConnectResult(w, request);
      lock.unlock();
      SendJson(ctx, 200, w.out);
      return;
    }
  }
  lock.unlock();
  SendJsonString(ctx, 404, "Unknown secret");
}

void FakeJellyfin::Impl::HandleQuickConnectAuthorize(RequestContext& ctx)
{
  std::string code = ctx.Query("code");
  if (code.empty())
  {
    SendProblem(ctx, 400, {{"code", "The code field is required."}});
    return;
  }
  std::string userId;
  if (!ResolveUserId(ctx, ctx.Query("userid"), &userId))
    return;
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  if (!quickConnectEnabled)
  {
    lock.unlock();
    SendJsonString(ctx, 401, "Quick connect is disabled");
    return;
  }
  ApplyAutoApprovals();
  for (auto& request : quickConnect)
  {
    if (request.code == code)
    {
      bool ok = ApproveLocked(request, userId);
      lock.unlock();
      if (ok)
        SendJson(ctx, 200, "true");
      else
        SendException(ctx, 404);
      return;
    }
  }
  lock.unlock();
  SendException(ctx, 404);
}

void FakeJellyfin::Impl::HandleAuthenticateWithQuickConnect(RequestContext& ctx)
{
  Json::Value body;
  if (!ReadJsonBody(ctx, true, &body))
    return;
  std::string secret;
  if (!BodyString(ctx, body, "Secret", &secret))
    return;
  if (secret.empty())
  {
    SendProblem(ctx, 400, {{"Secret", "The Secret field is required."}});
    return;
  }
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  if (!quickConnectEnabled)
  {
    lock.unlock();
    SendException(ctx, 401);
    return;
  }
  ApplyAutoApprovals();
  for (const auto& request : quickConnect)
  {
    if (request.secret != secret || !request.authenticated)
      continue;
    auto session = sessions.find(request.token);
    const User* user = FindUser(request.userId);
    if (session == sessions.end() || !user)
      break;
    JsonWriter w;
    WriteAuthenticationResult(w, *user, session->second, ctx.req.remote_addr);
    lock.unlock();
    SendJson(ctx, 200, w.out);
    return;
  }
  lock.unlock();
  SendException(ctx, 404);
}

void FakeJellyfin::Impl::HandleLogout(RequestContext& ctx)
{
  {
    std::unique_lock<std::shared_mutex> lock(dataMutex);
    sessions.erase(ctx.token);
  }
  SendEmpty(ctx, 204);
}

} // namespace jellyfin_sim
