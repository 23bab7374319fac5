// The fake-jellyfin program: usage errors and serving until a termination signal.
#include "SimTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct Child
{
  pid_t pid = -1;
  int out = -1; // standard output
  int err = -1; // standard error
};

Child Spawn(const std::vector<std::string>& args)
{
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return {};
  pid_t pid = fork();
  if (pid == 0)
  {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(FAKE_JELLYFIN_PATH));
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(FAKE_JELLYFIN_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads until end of file or until `stopAt` appears; gives up after timeoutMs.
std::string ReadFrom(int fd, int timeoutMs, const std::string& stopAt = "")
{
  std::string text;
  char buffer[4096];
  for (int waited = 0; waited < timeoutMs; waited += 50)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0)
      continue;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
    if (!stopAt.empty() && text.find(stopAt) != std::string::npos)
      break;
  }
  return text;
}

int Wait(pid_t pid)
{
  int status = 0;
  for (int i = 0; i < 200; ++i)
  {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(25000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(SimProgramTest, UsageErrorsExitWithTwo)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--port", "http"}, "--port needs a number"},
      {{"--port", "70000"}, "--port needs a number"},
      {{"--channels"}, "--channels needs a number"},
      {{"--days", "3"}, "--days needs --channels"},
      {{"--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--user", "nopassword"}, "--user needs NAME:PASSWORD"},
      {{"--address", "192.168.1.20"}, "not a loopback address"},
      {{"--data", "/nonexistent/model.json"}, "cannot open the file"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.args[0]);
    Child child = Spawn(c.args);
    ASSERT_GT(child.pid, 0);
    std::string err = ReadFrom(child.err, 5000);
    EXPECT_EQ(Wait(child.pid), 2);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    close(child.out);
    close(child.err);
  }
}

TEST(SimProgramTest, ServesUntilTerminated)
{
  Child child = Spawn({"--port", "0", "--channels", "5", "--days", "1", "--user", "amy:pw"});
  ASSERT_GT(child.pid, 0);
  std::string line = ReadFrom(child.out, 10000, "\n");
  ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;
  httplib::Client client(line.substr(0, line.find('\n')));
  auto ping = client.Get("/System/Ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, "\"Jellyfin Server\"");
  auto login = client.Post("/Users/AuthenticateByName", {{"Authorization", simtest::AuthHeader()}},
                           "{\"Username\":\"amy\",\"Pw\":\"pw\"}", "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(Wait(child.pid), 0);
  close(child.out);
  close(child.err);
}

} // namespace
