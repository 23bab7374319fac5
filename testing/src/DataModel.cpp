// The data model: users, tokens, Quick Connect, channels, programmes, libraries.
#include "ServerImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace jellyfin_sim
{

using namespace detail;

namespace detail
{

std::string NormalizeItemId(const std::string& id, const std::string& fallbackKey)
{
  if (id.empty())
    return MakeId(fallbackKey);
  std::string guid = NormalizeGuid(id);
  return guid.empty() ? MakeId(id) : guid;
}

} // namespace detail

namespace
{

std::string ChannelSortName(const Channel& channel)
{
  const std::string& n = channel.number;
  bool numeric = !n.empty();
  int dots = 0;
  for (char c : n)
  {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      numeric = false;
  }
  if (numeric && dots <= 1 && n.front() != '.' && n.back() != '.')
  {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%07.1f", std::strtod(n.c_str(), nullptr));
    return std::string(buffer) + "-" + channel.name;
  }
  return channel.name;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Data helpers

User* FakeJellyfin::Impl::FindUser(const std::string& id)
{
  for (auto& user : users)
  {
    if (user.id == id)
      return &user;
  }
  return nullptr;
}

const User* FakeJellyfin::Impl::FindUser(const std::string& id) const
{
  for (const auto& user : users)
  {
    if (user.id == id)
      return &user;
  }
  return nullptr;
}

User* FakeJellyfin::Impl::FindUserByName(const std::string& name)
{
  for (auto& user : users)
  {
    if (IEquals(user.name, name))
      return &user;
  }
  return nullptr;
}

const Channel* FakeJellyfin::Impl::FindChannel(const std::string& id) const
{
  auto it = channelIndex.find(id);
  return it == channelIndex.end() ? nullptr : &channels[it->second];
}

std::string FakeJellyfin::Impl::CreateSession(const std::string& userId,
                                              const std::string& deviceId,
                                              const std::string& client, const std::string& device,
                                              const std::string& version)
{
  // A new log-in from the same device and user ends that device's previous session.
  for (auto it = sessions.begin(); it != sessions.end();)
  {
    if (it->second.userId == userId && it->second.deviceId == deviceId)
      it = sessions.erase(it);
    else
      ++it;
  }
  Session session;
  session.token = RandomHex(32);
  FakeJellyfin::AuditSecret(session.token);
  session.userId = userId;
  session.deviceId = deviceId;
  session.client = client;
  session.device = device;
  session.version = version;
  session.lastActivity = NowTicks();
  sessions[session.token] = session;
  return session.token;
}

void FakeJellyfin::Impl::RebuildChannelOrder()
{
  channelIndex.clear();
  for (size_t i = 0; i < channels.size(); ++i)
    channelIndex[channels[i].id] = i;
  std::vector<std::pair<std::string, size_t>> keyed;
  keyed.reserve(channels.size());
  for (size_t i = 0; i < channels.size(); ++i)
    keyed.emplace_back(ToLower(ChannelSortName(channels[i])), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  channelOrder.clear();
  for (const auto& entry : keyed)
    channelOrder.push_back(entry.second);
}

bool FakeJellyfin::Impl::ResolveUserId(RequestContext& ctx, const std::string& requested,
                                       std::string* userId)
{
  if (requested.empty())
  {
    *userId = ctx.userId;
    return true;
  }
  std::string guid = NormalizeGuid(requested);
  if (guid.empty())
  {
    SendProblem(ctx, 400, {{"userId", "The value '" + requested + "' is not valid."}});
    return false;
  }
  if (guid != ctx.userId && !ctx.isApiKey)
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    const User* caller = FindUser(ctx.userId);
    if (!caller || !caller->isAdministrator)
    {
      lock.unlock();
      SendException(ctx, 403);
      return false;
    }
  }
  *userId = guid;
  return true;
}

User& FakeJellyfin::AddUser(const std::string& name, const std::string& password, bool admin)
{
  User user;
  user.name = name;
  user.password = password;
  user.isAdministrator = admin;
  return AddUser(user);
}

void FakeJellyfin::AuditSecret(const std::string& secret)
{
  static std::mutex mutex;
  static std::FILE* file = []() -> std::FILE*
  {
    const char* folder = std::getenv("ZELTO_SECRETS_AUDIT_DIR");
    if (!folder || !*folder)
      return nullptr;
    const std::string path =
        std::string(folder) + "/secrets-" + std::to_string(static_cast<long>(::getpid())) + ".txt";
    std::FILE* opened = std::fopen(path.c_str(), "ae");
    if (!opened)
      std::fprintf(stderr, "secrets audit: cannot write %s\n", path.c_str());
    return opened; // never closed: every record is flushed
  }();
  if (!file || secret.empty())
    return;
  std::string line;
  for (char c : secret)
  {
    if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else if (c == '\t')
      line += "\\t";
    else
      line += c;
  }
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

User& FakeJellyfin::AddUser(const User& user)
{
  AuditSecret(user.password);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  std::string id = NormalizeItemId(user.id, "user:" + user.name);
  for (auto& existing : impl->users)
  {
    if (existing.id == id)
    {
      existing = user;
      existing.id = id;
      return existing;
    }
  }
  impl->users.push_back(user);
  impl->users.back().id = id;
  return impl->users.back();
}

bool FakeJellyfin::UpdateUser(const std::string& userId, const std::function<void(User&)>& change)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  User* user = impl->FindUser(NormalizeItemId(userId, userId));
  if (!user)
    return false;
  std::string id = user->id;
  change(*user);
  user->id = id;
  AuditSecret(user->password);
  return true;
}

std::string FakeJellyfin::FindUserId(const std::string& name) const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  for (const auto& user : impl->users)
  {
    if (IEquals(user.name, name))
      return user.id;
  }
  return "";
}

std::string FakeJellyfin::IssueToken(const std::string& userId, const std::string& deviceId)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  std::string id = NormalizeItemId(userId, userId);
  if (!impl->FindUser(id))
    return "";
  return impl->CreateSession(id, deviceId, "Test Client", "Test Device", "1.0.0");
}

bool FakeJellyfin::IsTokenValid(const std::string& token) const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  auto it = impl->sessions.find(token);
  if (it != impl->sessions.end())
  {
    const User* user = impl->FindUser(it->second.userId);
    return user && !user->isDisabled;
  }
  return impl->apiKeys.count(token) > 0;
}

std::string FakeJellyfin::AddApiKey(const std::string& appName)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  std::string token = RandomHex(32);
  AuditSecret(token);
  impl->apiKeys[token] = appName;
  return token;
}

void FakeJellyfin::SetQuickConnectEnabled(bool enabled)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->quickConnectEnabled = enabled;
}

void FakeJellyfin::SetQuickConnectAutoApprove(const std::string& userId, int delayMs)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->autoApproveUserId = userId.empty() ? std::string() : NormalizeItemId(userId, userId);
  impl->autoApproveDelayMs = delayMs;
}

bool FakeJellyfin::ApproveQuickConnect(const std::string& code, const std::string& userId)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->ApplyAutoApprovals();
  std::int64_t now = NowTicks();
  for (auto& request : impl->quickConnect)
  {
    if (request.code == code && request.dateAdded + 600 * kTicksPerSecond > now)
      return impl->ApproveLocked(request, NormalizeItemId(userId, userId));
  }
  return false;
}

std::vector<std::string> FakeJellyfin::PendingQuickConnectCodes() const
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->ApplyAutoApprovals();
  std::vector<std::string> codes;
  std::int64_t now = NowTicks();
  for (const auto& request : impl->quickConnect)
  {
    if (!request.authenticated && request.dateAdded + 600 * kTicksPerSecond > now)
      codes.push_back(request.code);
  }
  return codes;
}

static void NormalizeChannel(Channel& channel)
{
  channel.id = NormalizeItemId(channel.id, "channel:" + channel.number + ":" + channel.name);
}

std::string FakeJellyfin::ServePlaylist(const std::string& name, std::string content)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->playlists[name] = std::move(content);
  return "/playlists/" + name;
}

void FakeJellyfin::Impl::HandlePlaylistFile(RequestContext& ctx)
{
  std::shared_lock<std::shared_mutex> lock(dataMutex);
  auto found = playlists.find(ctx.segments.back());
  if (found == playlists.end())
  {
    SendEmpty(ctx, 404);
    return;
  }
  ctx.res.status = 200;
  ctx.res.set_content(found->second, "audio/x-mpegurl");
}

void FakeJellyfin::SetChannels(std::vector<Channel> list)
{
  for (auto& channel : list)
    NormalizeChannel(channel);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->channels = std::move(list);
  impl->RebuildChannelOrder();
}

void FakeJellyfin::AddChannel(Channel channel)
{
  NormalizeChannel(channel);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  auto it = impl->channelIndex.find(channel.id);
  if (it != impl->channelIndex.end())
    impl->channels[it->second] = std::move(channel);
  else
    impl->channels.push_back(std::move(channel));
  impl->RebuildChannelOrder();
}

std::vector<Channel> FakeJellyfin::Channels() const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  std::vector<Channel> list;
  for (size_t index : impl->channelOrder)
    list.push_back(impl->channels[index]);
  return list;
}

void FakeJellyfin::SetPrograms(std::vector<Program> list)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->programs.Clear();
  impl->programs.Append(std::move(list));
  impl->RescheduleSeriesLocked();
}

void FakeJellyfin::AppendPrograms(std::vector<Program> list)
{
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->programs.Append(std::move(list));
  impl->RescheduleSeriesLocked();
}

size_t FakeJellyfin::ProgramCount() const
{
  std::shared_lock<std::shared_mutex> lock(impl->dataMutex);
  return impl->programs.count;
}

void FakeJellyfin::SetLibraries(std::vector<Library> list)
{
  for (auto& library : list)
    library.id = NormalizeItemId(library.id, "library:" + library.name);
  std::unique_lock<std::shared_mutex> lock(impl->dataMutex);
  impl->libraries = std::move(list);
}

std::string MakeId(const std::string& key)
{
  return Md5Hex(key);
}

} // namespace jellyfin_sim
