#include "AddonHarness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zelto::test
{

std::string MakeTemporaryFolder(const std::string& prefix)
{
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* created = ::mkdtemp(buffer.data());
  if (!created)
  {
    ADD_FAILURE() << "cannot create a temporary folder: " << std::strerror(errno);
    return "/tmp";
  }
  return created;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) : m_path(MakeTemporaryFolder(prefix)) {}

TemporaryFolder::~TemporaryFolder()
{
  std::error_code ec;
  if (m_path != "/tmp")
    std::filesystem::remove_all(m_path, ec);
}

AddonHarness::AddonHarness(Options options) : m_options(std::move(options))
{
  m_profileDir = m_options.profileDir;
  if (m_profileDir.empty())
  {
    m_profileDir = MakeTemporaryFolder("zelto-addon");
    m_temporaryProfile = true;
  }
  zelto::host::HostOptions hostOptions;
  hostOptions.addonDir = m_options.addonDir;
  hostOptions.profileDir = m_profileDir;
  hostOptions.logLevel = m_options.logLevel;
  hostOptions.extraCaFile = m_options.extraCaFile;
  hostOptions.installedAddons = m_options.installedAddons;
  m_host = std::make_unique<zelto::host::Host>(hostOptions);
}

AddonHarness::~AddonHarness()
{
  Stop();
  m_host.reset();
  std::error_code ec;
  if (m_temporaryProfile)
    std::filesystem::remove_all(m_profileDir, ec);
}

bool AddonHarness::Start(std::string* error)
{
  std::string problem;
  auto fail = [&](const std::string& reason)
  {
    if (error)
      *error = reason;
    return false;
  };
  if (!m_host->Open(problem))
    return fail(problem);
  for (const auto& [id, value] : m_options.settings)
    if (!m_host->GetSettings().SetFromText(id, value, problem))
      return fail(problem);
  m_host->GetDialogs().SetAnswers(m_options.answers);
  if (!m_host->LoadLibrary(problem))
    return fail(problem);
  if (m_options.createInstance && !m_host->CreateInstance(problem))
    return fail(problem);
  return true;
}

void AddonHarness::Stop()
{
  if (m_host)
    m_host->Unload();
}

bool AddonHarness::WaitForState(int state, std::chrono::milliseconds timeout)
{
  return m_host->Pvr().WaitForState(state, timeout);
}

std::string AddonHarness::SettingValue(const std::string& id) const
{
  return m_host->GetSettings().ValueText(id).value_or("");
}

std::vector<std::string> AddonHarness::AddonLogMessages() const
{
  std::vector<std::string> messages;
  for (const auto& record : m_host->Log().AddonRecords())
    messages.push_back(record.message);
  return messages;
}

bool AddonHarness::LogContains(const std::string& text) const
{
  for (const auto& message : AddonLogMessages())
    if (message.find(text) != std::string::npos)
      return true;
  return false;
}

std::vector<std::string> AddonHarness::FindSecret(const std::string& secret) const
{
  std::vector<std::string> places;
  if (secret.empty())
    return places;
  for (const auto& record : m_host->Log().Records())
    if (record.line.find(secret) != std::string::npos)
      places.push_back("log: " + record.line);
  for (const auto& notification : m_host->GetNotifications().All())
    if ((notification.header + notification.message).find(secret) != std::string::npos)
      places.push_back("notification: " + notification.message);
  for (const auto& dialog : m_host->GetDialogs().Shown())
  {
    std::string text = dialog.heading + dialog.text;
    for (const auto& line : dialog.lines)
      text += line;
    for (const auto& entry : dialog.entries)
      text += entry;
    if (text.find(secret) != std::string::npos)
      places.push_back("dialog: " + dialog.heading);
  }
  std::ifstream file(m_profileDir + "/kodi.log");
  std::string line;
  while (std::getline(file, line))
    if (line.find(secret) != std::string::npos)
      places.push_back("kodi.log: " + line);
  return places;
}

std::map<std::string, std::string> AddonHarness::ServerSettings(const std::string& baseUrl,
                                                                const std::string& token,
                                                                const std::string& userId)
{
  std::map<std::string, std::string> settings = {{"jellyfinServerAddress", baseUrl}};
  if (!token.empty())
  {
    settings["jellyfinAccessToken"] = token;
    settings["jellyfinUserId"] = userId;
    settings["isLoggedIn"] = "true";
  }
  return settings;
}

ProcessResult RunPvrhost(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input, std::chrono::milliseconds timeout)
{
  ProcessResult result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
  {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::vector<std::string> argv = {PVRHOST_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cArgs;
  for (auto& arg : argv)
    cArgs.push_back(arg.data());
  cArgs.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0)
  {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (const auto& [name, value] : environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(cArgs[0], cArgs.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0)
  {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  // Small inputs fit the pipe buffer; the child reads them when it needs them.
  std::signal(SIGPIPE, SIG_IGN);
  if (!input.empty())
  {
    const ssize_t written = ::write(in[1], input.data(), input.size());
    (void)written;
  }
  ::close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool outOpen = true;
  bool errOpen = true;
  char buffer[4096];
  while (outOpen || errOpen)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
    {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200))) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i)
    {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0)
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      else
        (i == 0 ? outOpen : errOpen) = false;
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

std::string FixtureLibrary(const std::string& name)
{
  return std::filesystem::path(PVRHOST_PATH).parent_path().string() + "/fixtures/" + name + ".so";
}

std::string MakeAddonFolder(const std::string& parent, const std::string& library,
                            const std::string& pvrApiVersion)
{
  const std::string folder = parent + "/pvr.fake";
  std::filesystem::create_directories(folder);
  const std::string file = std::filesystem::path(library).filename().string();
  std::error_code ec;
  std::filesystem::copy_file(library, folder + "/" + file,
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    ADD_FAILURE() << "cannot copy " << library << ": " << ec.message();
  std::ofstream(folder + "/addon.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<addon id=\"pvr.fake\" version=\"1.0.0\" name=\"Fake PVR\">\n"
      << "  <requires><import addon=\"kodi.binary.instance.pvr\" minversion=\"" << pvrApiVersion
      << "\" version=\"" << pvrApiVersion << "\"/></requires>\n"
      << "  <extension point=\"kodi.pvrclient\" library_linux=\"" << file << "\"/>\n"
      << "</addon>\n";
  return folder;
}

} // namespace zelto::test
