// fake-jellyfin: serves the simulated Jellyfin server until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

const char* kUsage =
    "usage: fake-jellyfin [options]\n"
    "  --address ADDR        address to listen on (default 127.0.0.1; loopback only)\n"
    "  --allow-remote        allow a non-loopback --address\n"
    "  --port N              port (default 0: a free port)\n"
    "  --data FILE           load a JSON data model\n"
    "  --demo                the demo line-up and the demo account (demo/demo)\n"
    "  --channels N          generate a line-up of N channels\n"
    "  --days D              guide days of the generated line-up (default 1)\n"
    "  --seed S              seed of the generated line-up (default 1)\n"
    "  --tls-cert FILE       serve HTTPS with this certificate (PEM)\n"
    "  --tls-key FILE        ... and this key (PEM)\n"
    "  --user NAME:PASSWORD[:admin]  add a user (repeatable)\n"
    "  --server-name NAME    the server name (default \"Zelto Test Server\")\n"
    "  --no-quick-connect    turn Quick Connect off\n"
    "  --playlist FILE       serve FILE at /playlists/<its name> (repeatable; \"{base}\" in it\n"
    "                        is replaced by the server's base URL)\n"
    "  --media FILE          real media: streams, HLS and recordings cut from this transport\n"
    "                        stream (H.264 video with key frames)\n"
    "  --journal FILE        append one JSON line per request (method, path, query without\n"
    "                        token values, user agent, body)\n"
    "The base URL is printed on standard output once the server listens.\n";

int UsageError(const std::string& message)
{
  std::fprintf(stderr, "fake-jellyfin: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool ParseNumber(const std::string& text, long long low, long long high, long long* value)
{
  if (text.empty())
    return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high)
    return false;
  *value = v;
  return true;
}

struct UserArg
{
  std::string name, password;
  bool admin = false;
};

} // namespace

int main(int argc, char** argv)
{
  jellyfin_sim::Options options;
  std::string dataFile;
  std::vector<std::string> playlistFiles;
  bool demo = false;
  long long channels = -1, days = -1, seed = 1;
  std::vector<UserArg> users;
  bool quickConnect = true;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    auto value = [&](std::string* out)
    {
      if (i + 1 >= args.size())
        return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h")
    {
      std::fputs(kUsage, stdout);
      return 0;
    }
    else if (arg == "--allow-remote")
      options.allowRemote = true;
    else if (arg == "--demo")
      demo = true;
    else if (arg == "--no-quick-connect")
      quickConnect = false;
    else if (arg == "--address")
    {
      if (!value(&options.address) || options.address.empty())
        return UsageError("--address needs an address");
    }
    else if (arg == "--port")
    {
      long long port = 0;
      if (!value(&v) || !ParseNumber(v, 0, 65535, &port))
        return UsageError("--port needs a number from 0 to 65535");
      options.port = static_cast<int>(port);
    }
    else if (arg == "--playlist")
    {
      if (!value(&v) || v.empty())
        return UsageError("--playlist needs a file");
      playlistFiles.push_back(v);
    }
    else if (arg == "--media")
    {
      if (!value(&options.mediaFile) || options.mediaFile.empty())
        return UsageError("--media needs a file");
    }
    else if (arg == "--journal")
    {
      if (!value(&options.journalFile) || options.journalFile.empty())
        return UsageError("--journal needs a file");
    }
    else if (arg == "--data")
    {
      if (!value(&dataFile) || dataFile.empty())
        return UsageError("--data needs a file");
    }
    else if (arg == "--channels")
    {
      if (!value(&v) || !ParseNumber(v, 0, 100000, &channels))
        return UsageError("--channels needs a number from 0 to 100000");
    }
    else if (arg == "--days")
    {
      if (!value(&v) || !ParseNumber(v, 0, 60, &days))
        return UsageError("--days needs a number from 0 to 60");
    }
    else if (arg == "--seed")
    {
      if (!value(&v) || !ParseNumber(v, 0, 4294967295LL, &seed))
        return UsageError("--seed needs a non-negative number");
    }
    else if (arg == "--tls-cert")
    {
      if (!value(&options.tlsCertFile) || options.tlsCertFile.empty())
        return UsageError("--tls-cert needs a file");
    }
    else if (arg == "--tls-key")
    {
      if (!value(&options.tlsKeyFile) || options.tlsKeyFile.empty())
        return UsageError("--tls-key needs a file");
    }
    else if (arg == "--server-name")
    {
      if (!value(&options.serverName) || options.serverName.empty())
        return UsageError("--server-name needs a name");
    }
    else if (arg == "--user")
    {
      if (!value(&v))
        return UsageError("--user needs NAME:PASSWORD");
      size_t colon = v.find(':');
      if (colon == std::string::npos || colon == 0)
        return UsageError("--user needs NAME:PASSWORD");
      UserArg user;
      user.name = v.substr(0, colon);
      user.password = v.substr(colon + 1);
      const std::string adminSuffix = ":admin";
      if (user.password.size() >= adminSuffix.size() &&
          user.password.compare(user.password.size() - adminSuffix.size(), adminSuffix.size(),
                                adminSuffix) == 0)
      {
        user.admin = true;
        user.password.resize(user.password.size() - adminSuffix.size());
      }
      users.push_back(user);
    }
    else
      return UsageError("unknown option " + arg);
  }
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty())
    return UsageError("--tls-cert and --tls-key go together");
  if (days >= 0 && channels < 0)
    return UsageError("--days needs --channels");
  if (!options.allowRemote && !jellyfin_sim::IsLoopbackAddress(options.address))
    return UsageError("--address " + options.address +
                      " is not a loopback address (add --allow-remote to use it anyway)");
  options.quickConnectEnabled = quickConnect;

  // Termination signals are taken synchronously by the main thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  jellyfin_sim::FakeJellyfin server(options);
  if (demo)
    jellyfin_sim::LoadDemoLineup(server);
  if (channels >= 0)
    jellyfin_sim::GenerateLineup(server, static_cast<int>(channels),
                                 static_cast<int>(days < 0 ? 1 : days),
                                 static_cast<unsigned>(seed));
  if (!dataFile.empty())
  {
    std::string error;
    if (!jellyfin_sim::LoadDataFile(server, dataFile, &error))
    {
      std::fprintf(stderr, "fake-jellyfin: %s\n", error.c_str());
      return 2;
    }
  }
  for (const auto& user : users)
    server.AddUser(user.name, user.password, user.admin);
  std::vector<std::pair<std::string, std::string>> playlists; // name, content
  for (const auto& file : playlistFiles)
  {
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
      std::fprintf(stderr, "fake-jellyfin: cannot read playlist %s\n", file.c_str());
      return 2;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const size_t slash = file.find_last_of('/');
    playlists.emplace_back(slash == std::string::npos ? file : file.substr(slash + 1),
                           content.str());
  }

  if (!server.Start())
  {
    std::fprintf(stderr, "fake-jellyfin: cannot listen on %s port %d\n", options.address.c_str(),
                 options.port);
    return 1;
  }
  // "{base}" in a playlist is the server's own base URL: its streams can then be served here.
  std::vector<std::string> playlistPaths;
  for (auto& playlist : playlists)
  {
    std::string& text = playlist.second;
    for (size_t at = text.find("{base}"); at != std::string::npos; at = text.find("{base}", at))
    {
      text.replace(at, 6, server.BaseUrl());
      at += server.BaseUrl().size();
    }
    playlistPaths.push_back(server.ServePlaylist(playlist.first, text));
  }
  std::printf("%s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "fake-jellyfin: %zu channels, %zu programmes; serving until interrupted\n",
               server.Channels().size(), server.ProgramCount());
  for (const auto& path : playlistPaths)
    std::fprintf(stderr, "fake-jellyfin: playlist %s%s\n", server.BaseUrl().c_str(), path.c_str());

  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  return 0;
}
