// Lifecycle, request dispatch, authorization, the journal and faults.
#include "ServerImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace jellyfin_sim
{

using namespace detail;

bool IsLoopbackAddress(const std::string& address)
{
  std::string a = ToLower(address);
  if (a.size() > 2 && a.front() == '[' && a.back() == ']')
    a = a.substr(1, a.size() - 2);
  if (a == "localhost" || a == "::1" || a == "0:0:0:0:0:0:0:1")
    return true;
  auto parts = Split(a, '.', true);
  if (parts.size() != 4 || parts[0] != "127")
    return false;
  for (const auto& part : parts)
  {
    long long v = 0;
    if (!ParseInt64(part, &v) || v < 0 || v > 255)
      return false;
  }
  return true;
}

namespace
{

// The authorization header as the server's AuthorizationContext reads it.
bool ParseAuthorization(const std::string& header, std::map<std::string, std::string>* out)
{
  std::string value = Trim(header);
  size_t space = value.find(' ');
  if (space == std::string::npos)
    return false;
  std::string scheme = value.substr(0, space);
  if (!IEquals(scheme, "MediaBrowser") && !IEquals(scheme, "Emby"))
    return false;
  std::string rest = value.substr(space + 1);
  std::vector<std::string> parts;
  bool quoted = false;
  std::string current;
  for (char c : rest)
  {
    if (c == '"')
      quoted = !quoted;
    if (c == ',' && !quoted)
    {
      parts.push_back(current);
      current.clear();
    }
    else
      current += c;
  }
  parts.push_back(current);
  for (const auto& part : parts)
  {
    size_t eq = part.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = Trim(part.substr(0, eq));
    std::string raw = Trim(part.substr(eq + 1));
    size_t begin = raw.find_first_not_of('"');
    size_t end = raw.find_last_not_of('"');
    raw = begin == std::string::npos ? std::string() : raw.substr(begin, end - begin + 1);
    (*out)[key] = UrlDecode(raw, true);
  }
  return true;
}

bool MatchSegment(const std::string& pattern, const std::string& segment)
{
  if (pattern == "{}")
    return !segment.empty();
  if (pattern.size() > 1 && pattern.back() == '*')
    return IStartsWith(segment, pattern.substr(0, pattern.size() - 1)) &&
           segment.size() > pattern.size() - 1;
  return IEquals(pattern, segment);
}

bool FaultRouteMatches(const std::string& route, const std::string& path)
{
  if (!route.empty() && route.back() == '*')
    return IStartsWith(path, route.substr(0, route.size() - 1));
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return IEquals(route, p);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Impl

FakeJellyfin::Impl::Impl(Options opts) : options(std::move(opts))
{
  serverId = options.serverId.empty() ? MakeId("server:" + options.serverName)
                                      : NormalizeItemId(options.serverId, options.serverName);
  quickConnectEnabled = options.quickConnectEnabled;
  RegisterRoutes();
}

void FakeJellyfin::Impl::RegisterRoutes()
{
  auto add = [this](std::vector<std::string> methods, const std::string& path, Access access,
                    void (Impl::*handler)(RequestContext&))
  {
    Route route;
    route.methods = std::move(methods);
    for (const auto& segment : Split(path, '/', false))
      route.pattern.push_back(ToLower(segment));
    route.access = access;
    route.handler = handler;
    routes.push_back(std::move(route));
  };
  // Literal routes first: they win over parameter routes on the same path.
  add({"GET", "POST"}, "/System/Ping", Access::Anonymous, &Impl::HandlePing);
  add({"GET"}, "/System/Info/Public", Access::Anonymous, &Impl::HandlePublicInfo);
  add({"GET"}, "/System/Info/Storage", Access::Admin, &Impl::HandleStorage);
  add({"GET"}, "/Users/Me", Access::User, &Impl::HandleUserMe);
  add({"POST"}, "/Users/AuthenticateByName", Access::Anonymous, &Impl::HandleAuthenticateByName);
  add({"POST"}, "/Users/AuthenticateWithQuickConnect", Access::Anonymous,
      &Impl::HandleAuthenticateWithQuickConnect);
  add({"GET"}, "/Users/{}", Access::User, &Impl::HandleUser);
  add({"GET"}, "/QuickConnect/Enabled", Access::Anonymous, &Impl::HandleQuickConnectEnabled);
  add({"POST", "GET"}, "/QuickConnect/Initiate", Access::Anonymous,
      &Impl::HandleQuickConnectInitiate);
  add({"GET"}, "/QuickConnect/Connect", Access::Anonymous, &Impl::HandleQuickConnectConnect);
  add({"POST"}, "/QuickConnect/Authorize", Access::User, &Impl::HandleQuickConnectAuthorize);
  add({"POST"}, "/Sessions/Logout", Access::User, &Impl::HandleLogout);
  add({"GET"}, "/LiveTv/Channels", Access::LiveTv, &Impl::HandleChannels);
  add({"GET"}, "/LiveTv/Channels/{}", Access::LiveTv, &Impl::HandleChannel);
  add({"GET", "POST"}, "/LiveTv/Programs", Access::LiveTv, &Impl::HandlePrograms);
  add({"GET"}, "/LiveTv/Recordings", Access::LiveTv, &Impl::HandleRecordings);
  add({"DELETE"}, "/LiveTv/Recordings/{}", Access::LiveTvManagement, &Impl::HandleDeleteRecording);
  add({"GET"}, "/LiveTv/Timers/Defaults", Access::LiveTv, &Impl::HandleTimerDefaults);
  add({"GET"}, "/LiveTv/Timers", Access::LiveTv, &Impl::HandleTimers);
  add({"POST"}, "/LiveTv/Timers", Access::LiveTvManagement, &Impl::HandleCreateTimer);
  add({"DELETE"}, "/LiveTv/Timers/{}", Access::LiveTvManagement, &Impl::HandleDeleteTimer);
  add({"GET"}, "/LiveTv/SeriesTimers", Access::LiveTv, &Impl::HandleSeriesTimers);
  add({"POST"}, "/LiveTv/SeriesTimers", Access::LiveTvManagement, &Impl::HandleCreateSeriesTimer);
  add({"DELETE"}, "/LiveTv/SeriesTimers/{}", Access::LiveTvManagement,
      &Impl::HandleDeleteSeriesTimer);
  add({"DELETE"}, "/Items/{}", Access::User, &Impl::HandleDeleteItem);
  add({"POST", "DELETE"}, "/UserPlayedItems/{}", Access::User, &Impl::HandlePlayedItem);
  add({"GET", "POST"}, "/UserItems/{}/UserData", Access::User, &Impl::HandleUserItemData);
  add({"GET"}, "/MediaSegments/{}", Access::User, &Impl::HandleMediaSegments);
  add({"GET"}, "/LiveTv/LiveStreamFiles/{}/stream.*", Access::Anonymous,
      &Impl::HandleLiveStreamFile);
  add({"POST"}, "/LiveStreams/Close", Access::User, &Impl::HandleCloseLiveStream);
  add({"GET", "POST"}, "/Items/{}/PlaybackInfo", Access::User, &Impl::HandlePlaybackInfo);
  add({"GET"}, "/Items/{}/Images/{}", Access::Anonymous, &Impl::HandleImage);
  add({"GET"}, "/Items/{}/Images/{}/{}", Access::Anonymous, &Impl::HandleImage);
  add({"GET"}, "/Videos/{}/live.m3u8", Access::User, &Impl::HandleLivePlaylist);
  add({"GET"}, "/Videos/{}/master.m3u8", Access::User, &Impl::HandleMasterPlaylist);
  add({"GET"}, "/Videos/{}/stream", Access::Anonymous, &Impl::HandleVideoStream);
  add({"GET"}, "/Videos/{}/stream.*", Access::Anonymous, &Impl::HandleVideoStream);
  add({"GET"}, "/Videos/{}/hls/{}/{}", Access::Anonymous, &Impl::HandleHlsSegment);
  // Not Jellyfin's: reference playlists for the add-on, served on the same origin.
  add({"GET"}, "/playlists/{}", Access::Anonymous, &Impl::HandlePlaylistFile);
  // Not Jellyfin's either: the provider's streams that the sample playlist names, real media
  // only (options.mediaFile).
  add({"GET"}, "/live/hls/{}", Access::Anonymous, &Impl::HandleProviderSegment);
  add({"GET"}, "/live/{}", Access::Anonymous, &Impl::HandleProviderStream);
}

std::string FakeJellyfin::Impl::BaseUrlLocked() const
{
  std::string host = options.address;
  if (host.find(':') != std::string::npos && host.front() != '[')
    host = "[" + host + "]";
  std::string scheme = options.tlsCertFile.empty() ? "http" : "https";
  return scheme + "://" + host + ":" + std::to_string(boundPort.load());
}

std::string FakeJellyfin::Impl::BaseUrl() const
{
  // No life lock: handlers call this, and Stop() waits for them while holding that lock.
  return BaseUrlLocked();
}

bool FakeJellyfin::Impl::TakeFault(const std::string& path, Fault* fault)
{
  std::lock_guard<std::mutex> lock(faultMutex);
  for (auto& entry : faults)
  {
    if (entry.second.kind == Fault::None || entry.second.remaining == 0)
      continue;
    if (!FaultRouteMatches(entry.first, path))
      continue;
    *fault = entry.second;
    if (entry.second.remaining > 0)
      --entry.second.remaining;
    return true;
  }
  return false;
}

bool FakeJellyfin::Impl::WaitInterruptible(int delayMs)
{
  std::unique_lock<std::mutex> lock(waitMutex);
  waitCv.wait_for(lock, std::chrono::milliseconds(std::max(0, delayMs)),
                  [this] { return stopping; });
  return !stopping;
}

void FakeJellyfin::Impl::WaitForRelease()
{
  std::unique_lock<std::mutex> lock(waitMutex);
  std::uint64_t generation = releaseGeneration;
  ++held;
  waitCv.wait(lock, [&] { return stopping || releaseGeneration != generation; });
  --held;
}

void FakeJellyfin::Impl::Handle(const httplib::Request& req, httplib::Response& res)
{
  size_t journalIndex = 0;
  {
    JournalEntry entry;
    entry.method = req.method;
    entry.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos)
      entry.query = req.target.substr(q + 1);
    for (const auto& header : req.headers)
    {
      static const char* internal[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
      if (std::any_of(std::begin(internal), std::end(internal),
                      [&](const char* name) { return header.first == name; }))
        continue;
      entry.headers[ToLower(header.first)] = header.second;
    }
    entry.body = req.body;
    std::lock_guard<std::mutex> lock(journalMutex);
    if (journalFile)
    {
      Json::Value line(Json::objectValue);
      line["method"] = entry.method;
      line["path"] = entry.path;
      // The query without token values: the file is for replaying and comparing requests.
      std::string query;
      for (const auto& part : Split(entry.query, '&', true))
      {
        std::string name = ToLower(part.substr(0, part.find('=')));
        query += (query.empty() ? "" : "&") +
                 (name == "apikey" || name == "api_key" ? name + "=REDACTED" : part);
      }
      line["query"] = query;
      line["userAgent"] = entry.headers.count("user-agent") ? entry.headers["user-agent"] : "";
      line["body"] = entry.body;
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      *journalFile << Json::writeString(writer, line) << '\n' << std::flush;
    }
    journal.push_back(std::move(entry));
    journalIndex = journal.size() - 1;
  }
  journalCv.notify_all();

  RequestContext ctx{req, res, {}, {}, {}, {}, false, false, {}, {}, {}, {}, {}};
  for (const auto& segment : Split(req.path, '/', false))
    ctx.segments.push_back(segment);
  for (const auto& param : req.params)
    ctx.query.emplace(ToLower(param.first), param.second);

  // A request that Stop() interrupted is cut off, like a server going away.
  auto cut = [&res]()
  {
    res.status = 200;
    res.body.clear();
    res.set_content_provider(1, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  };

  Fault fault;
  bool faulted = TakeFault(req.path, &fault);
  bool interrupted = false;
  if (faulted)
  {
    switch (fault.kind)
    {
    case Fault::Delay:
      interrupted = !WaitInterruptible(fault.delayMs);
      break;
    case Fault::Hold:
      WaitForRelease();
      {
        std::lock_guard<std::mutex> lock(waitMutex);
        interrupted = stopping;
      }
      break;
    case Fault::Status:
      ctx.res.status = fault.status;
      if (!fault.body.empty())
      {
        char first = fault.body.front();
        bool json = first == '{' || first == '[' || first == '"';
        res.set_content(fault.body, json ? "application/json; charset=utf-8" : "text/plain");
      }
      break;
    case Fault::Json:
      res.status = 200;
      res.set_content(fault.body, "application/json; charset=utf-8");
      break;
    case Fault::BodyFromFile:
    {
      std::ifstream in(fault.body, std::ios::binary);
      std::ostringstream contents;
      contents << in.rdbuf();
      res.status = in ? 200 : 500;
      res.set_content(contents.str(), "application/json; charset=utf-8");
      break;
    }
    case Fault::InvalidJson:
      res.status = 200;
      res.set_content(fault.body.empty() ? std::string("{\"Items\":[{\"Name\":\"Cut") : fault.body,
                      "application/json; charset=utf-8");
      break;
    default:
      break;
    }
  }

  bool answered = faulted && (fault.kind == Fault::Status || fault.kind == Fault::InvalidJson ||
                              fault.kind == Fault::Json || fault.kind == Fault::BodyFromFile ||
                              (fault.kind == Fault::Drip && !fault.body.empty()));
  if (faulted && fault.kind == Fault::Drip && !fault.body.empty())
  {
    res.status = 200;
    res.set_content(fault.body, "application/json; charset=utf-8");
  }
  if (interrupted)
  {
    cut();
    answered = true;
  }
  if (!answered)
  {
    try
    {
      Dispatch(ctx);
    }
    catch (const std::exception&)
    {
      SendException(ctx, 500);
    }
    if (res.status == -1)
      res.status = 200;

    if (faulted && fault.kind == Fault::OversizedBody)
    {
      std::string body = res.body;
      std::string type = res.get_header_value("Content-Type");
      size_t n = fault.bytes;
      if (type.find("json") != std::string::npos && !body.empty() && body.size() <= n)
        body.append(n - body.size(), ' ');
      else if (n >= 2)
        body = "\"" + std::string(n - 2, 'a') + "\"";
      else
        body = n == 1 ? "0" : "";
      res.headers.erase("Content-Type");
      res.status = 200;
      res.set_content(std::move(body), "application/json; charset=utf-8");
    }
    else if (faulted && fault.kind == Fault::CutMidBody)
    {
      auto full = std::make_shared<std::string>(fault.body.empty() ? res.body : fault.body);
      if (full->empty())
        *full = "{\"Items\":[" + std::string(4096, ' ') + "],\"TotalRecordCount\":0}";
      size_t send = fault.bytes > 0 && fault.bytes < full->size() ? fault.bytes : full->size() / 2;
      std::string type = res.get_header_value("Content-Type");
      if (type.empty())
        type = "application/json; charset=utf-8";
      res.headers.erase("Content-Type");
      res.body.clear();
      res.status = 200;
      res.set_content_provider(full->size(), type,
                               [full, send](size_t offset, size_t length, httplib::DataSink& sink)
                               {
                                 if (offset >= send)
                                   return false;
                                 size_t n = std::min(length, send - offset);
                                 return sink.write(full->data() + offset, n);
                               });
    }
  }
  if (faulted && fault.kind == Fault::Drip && !interrupted)
  {
    auto full = std::make_shared<std::string>(res.body);
    std::string type = res.get_header_value("Content-Type");
    if (type.empty())
      type = "application/json; charset=utf-8";
    res.headers.erase("Content-Type");
    res.body.clear();
    const int delayMs = fault.delayMs > 0 ? fault.delayMs : 1000;
    ++dripsStarted;
    res.set_content_provider(full->size(), type,
                             [this, full, delayMs](size_t offset, size_t, httplib::DataSink& sink)
                             {
                               // Stop() ends the drip: the connection is cut.
                               if (offset > 0 && !WaitInterruptible(delayMs))
                                 return false;
                               if (!sink.write(full->data() + offset, 1))
                                 return false;
                               ++drippedBytes;
                               if (offset + 1 == full->size())
                                 ++dripsCompleted;
                               return true;
                             });
  }

  {
    std::lock_guard<std::mutex> lock(journalMutex);
    if (journalIndex < journal.size())
      journal[journalIndex].status = res.status;
  }
  journalCv.notify_all();
}

void FakeJellyfin::Impl::Authenticate(RequestContext& ctx)
{
  const auto& req = ctx.req;
  bool parsed = false;
  if (req.has_header("Authorization"))
    parsed = ParseAuthorization(req.get_header_value("Authorization"), &ctx.authValues);
  if (!parsed && req.has_header("X-Emby-Authorization"))
    ParseAuthorization(req.get_header_value("X-Emby-Authorization"), &ctx.authValues);

  auto value = [&](const char* key)
  {
    auto it = ctx.authValues.find(key);
    return it == ctx.authValues.end() ? std::string() : it->second;
  };
  ctx.client = value("Client");
  ctx.device = value("Device");
  ctx.deviceId = value("DeviceId");
  ctx.version = value("Version");

  std::string token = value("Token");
  if (token.empty())
    token = req.get_header_value("X-Emby-Token");
  if (token.empty())
    token = req.get_header_value("X-MediaBrowser-Token");
  if (token.empty())
    token = ctx.Query("apikey");
  if (token.empty())
    token = ctx.Query("api_key");
  ctx.token = token;
  if (token.empty())
    return;

  std::shared_lock<std::shared_mutex> lock(dataMutex);
  auto session = sessions.find(token);
  if (session != sessions.end())
  {
    const User* user = FindUser(session->second.userId);
    if (!user || user->isDisabled)
      return;
    ctx.authenticated = true;
    ctx.userId = user->id;
    if (ctx.client.empty())
      ctx.client = session->second.client;
    if (ctx.device.empty())
      ctx.device = session->second.device;
    if (ctx.deviceId.empty())
      ctx.deviceId = session->second.deviceId;
    if (ctx.version.empty())
      ctx.version = session->second.version;
    return;
  }
  if (apiKeys.count(token))
  {
    ctx.authenticated = true;
    ctx.isApiKey = true;
  }
}

void FakeJellyfin::Impl::Dispatch(RequestContext& ctx)
{
  Authenticate(ctx);
  UpdateSchedule();

  std::string method = ctx.req.method == "HEAD" ? "GET" : ctx.req.method;
  const Route* found = nullptr;
  bool pathMatched = false;
  for (const auto& route : routes)
  {
    if (route.pattern.size() != ctx.segments.size())
      continue;
    bool match = true;
    for (size_t i = 0; i < route.pattern.size() && match; ++i)
      match = MatchSegment(route.pattern[i], ctx.segments[i]);
    if (!match)
      continue;
    pathMatched = true;
    if (std::find(route.methods.begin(), route.methods.end(), method) != route.methods.end())
    {
      found = &route;
      break;
    }
  }
  if (!found)
  {
    SendEmpty(ctx, pathMatched ? 405 : 404);
    return;
  }

  if (found->access != Access::Anonymous)
  {
    if (!ctx.authenticated)
    {
      SendEmpty(ctx, 401);
      return;
    }
    if (!ctx.isApiKey && found->access != Access::User)
    {
      std::shared_lock<std::shared_mutex> lock(dataMutex);
      const User* user = FindUser(ctx.userId);
      bool allowed = user != nullptr;
      if (allowed && found->access == Access::LiveTv)
        allowed = user->enableLiveTvAccess;
      if (allowed && found->access == Access::LiveTvManagement)
        allowed = user->enableLiveTvManagement;
      if (allowed && found->access == Access::Admin)
        allowed = user->isAdministrator;
      if (!allowed)
      {
        lock.unlock();
        SendEmpty(ctx, 403);
        return;
      }
    }
  }
  (this->*(found->handler))(ctx);
}

// ---------------------------------------------------------------------------------------------
// Public API

FakeJellyfin::FakeJellyfin(Options options) : impl(std::make_unique<Impl>(std::move(options))) {}

FakeJellyfin::~FakeJellyfin()
{
  Stop();
}

bool FakeJellyfin::Start()
{
  std::lock_guard<std::mutex> lock(impl->lifeMutex);
  if (impl->server)
    return true;
  const Options& options = impl->options;
  if (!options.allowRemote && !IsLoopbackAddress(options.address))
  {
    std::fprintf(stderr, "fake-jellyfin: refusing to listen on non-loopback address %s\n",
                 options.address.c_str());
    return false;
  }
  if (!options.mediaFile.empty() && !impl->media)
  {
    auto media = std::make_unique<detail::TransportMedia>();
    std::string error;
    if (!media->Load(options.mediaFile, &error))
    {
      std::fprintf(stderr, "fake-jellyfin: %s\n", error.c_str());
      return false;
    }
    impl->media = std::move(media);
    impl->mediaEpoch = std::chrono::steady_clock::now();
  }
  if (!options.journalFile.empty() && !impl->journalFile)
  {
    std::lock_guard<std::mutex> journalLock(impl->journalMutex);
    impl->journalFile = std::make_unique<std::ofstream>(options.journalFile, std::ios::app);
    if (!*impl->journalFile)
    {
      std::fprintf(stderr, "fake-jellyfin: cannot write %s\n", options.journalFile.c_str());
      impl->journalFile.reset();
      return false;
    }
  }
  std::unique_ptr<httplib::Server> server;
  if (!options.tlsCertFile.empty() || !options.tlsKeyFile.empty())
  {
    auto tls = std::make_unique<httplib::SSLServer>(options.tlsCertFile.c_str(),
                                                    options.tlsKeyFile.c_str());
    if (!tls->is_valid())
    {
      std::fprintf(stderr, "fake-jellyfin: cannot load TLS certificate %s / key %s\n",
                   options.tlsCertFile.c_str(), options.tlsKeyFile.c_str());
      return false;
    }
    server = std::move(tls);
  }
  else
    server = std::make_unique<httplib::Server>();

  size_t threads = static_cast<size_t>(std::max(2, options.threads));
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // One request per connection (the add-on asks for that anyway), so that an idle client
  // connection never keeps Stop() waiting.
  server->set_keep_alive_max_count(1);
  server->set_keep_alive_timeout(2);
  // Accepted sockets inherit TCP_NODELAY: without it a header and body written separately
  // wait for the client's delayed acknowledgement.
  server->set_tcp_nodelay(true);
  auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
  server->set_socket_options(
      [listener](socket_t sock)
      {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        *listener = sock;
      });
  auto handler = [this](const httplib::Request& req, httplib::Response& res)
  { impl->Handle(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Patch(".*", handler);
  server->Options(".*", handler);

  int port = options.port != 0 ? options.port : impl->boundPort.load();
  if (port == 0)
  {
    port = server->bind_to_any_port(options.address);
    if (port <= 0)
      return false;
  }
  else if (!server->bind_to_port(options.address, port))
    return false;
  impl->boundPort = port;
  // The library listens with a backlog of 5: a burst of concurrent clients would see dropped
  // connection attempts and a one-second retry. Listening again raises the backlog.
  if (*listener != INVALID_SOCKET)
    ::listen(*listener, SOMAXCONN);
  {
    std::lock_guard<std::mutex> waitLock(impl->waitMutex);
    impl->stopping = false;
  }
  httplib::Server* raw = server.get();
  impl->thread = std::thread([raw] { raw->listen_after_bind(); });
  for (int i = 0; i < 5000 && !raw->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl->server = std::move(server);
  impl->running = true;
  return true;
}

void FakeJellyfin::Stop()
{
  std::lock_guard<std::mutex> lock(impl->lifeMutex);
  if (!impl->server)
    return;
  {
    std::lock_guard<std::mutex> waitLock(impl->waitMutex);
    impl->stopping = true;
  }
  impl->waitCv.notify_all();
  impl->server->stop();
  if (impl->thread.joinable())
    impl->thread.join();
  impl->server.reset();
  impl->running = false;
}

bool FakeJellyfin::IsRunning() const
{
  return impl->running;
}

int FakeJellyfin::Port() const
{
  std::lock_guard<std::mutex> lock(impl->lifeMutex);
  return impl->boundPort.load();
}

std::string FakeJellyfin::BaseUrl() const
{
  return impl->BaseUrl();
}

std::string FakeJellyfin::ServerId() const
{
  return impl->serverId;
}

const Options& FakeJellyfin::GetOptions() const
{
  return impl->options;
}

std::vector<JournalEntry> FakeJellyfin::Journal() const
{
  std::lock_guard<std::mutex> lock(impl->journalMutex);
  return impl->journal;
}

void FakeJellyfin::ClearJournal()
{
  std::lock_guard<std::mutex> lock(impl->journalMutex);
  impl->journal.clear();
}

static size_t CountLocked(const std::vector<JournalEntry>& journal, const std::string& method,
                          const std::string& pathPrefix)
{
  size_t count = 0;
  for (const auto& entry : journal)
  {
    if ((method.empty() || IEquals(entry.method, method)) && IStartsWith(entry.path, pathPrefix))
      ++count;
  }
  return count;
}

size_t FakeJellyfin::CountRequests(const std::string& method, const std::string& pathPrefix) const
{
  std::lock_guard<std::mutex> lock(impl->journalMutex);
  return CountLocked(impl->journal, method, pathPrefix);
}

bool FakeJellyfin::WaitForRequests(const std::string& method, const std::string& pathPrefix,
                                   size_t count, int timeoutMs) const
{
  std::unique_lock<std::mutex> lock(impl->journalMutex);
  return impl->journalCv.wait_for(
      lock, std::chrono::milliseconds(timeoutMs),
      [&] { return CountLocked(impl->journal, method, pathPrefix) >= count; });
}

void FakeJellyfin::SetFault(const std::string& route, Fault fault)
{
  std::lock_guard<std::mutex> lock(impl->faultMutex);
  for (auto& entry : impl->faults)
  {
    if (IEquals(entry.first, route))
    {
      entry.second = std::move(fault);
      return;
    }
  }
  impl->faults.emplace_back(route, std::move(fault));
}

void FakeJellyfin::ClearFaults()
{
  std::lock_guard<std::mutex> lock(impl->faultMutex);
  impl->faults.clear();
}

void FakeJellyfin::ReleaseHeld()
{
  {
    std::lock_guard<std::mutex> lock(impl->waitMutex);
    ++impl->releaseGeneration;
  }
  impl->waitCv.notify_all();
}

size_t FakeJellyfin::HeldCount() const
{
  std::lock_guard<std::mutex> lock(impl->waitMutex);
  return impl->held;
}

size_t FakeJellyfin::DripsStarted() const
{
  return impl->dripsStarted;
}

size_t FakeJellyfin::DripsCompleted() const
{
  return impl->dripsCompleted;
}

size_t FakeJellyfin::DrippedBytes() const
{
  return impl->drippedBytes;
}

} // namespace jellyfin_sim
