#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <lib/HttpFile.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using zelto::host::HttpFile;
using zelto::host::HttpSettings;

namespace
{

constexpr size_t kBigSize = 64u << 20;
constexpr size_t kRangedSize = 1u << 20;
constexpr size_t kCutSize = 1u << 20;
constexpr size_t kCutAfter = 100u << 10;

std::atomic<bool> s_releaseStall{false};

char PatternByte(size_t offset)
{
  return static_cast<char>(offset % 251);
}

// Serves the pattern from offset; httplib answers Range requests from such a provider.
bool ProvidePattern(size_t offset, size_t length, httplib::DataSink& sink)
{
  char chunk[16384];
  const size_t count = std::min(length, sizeof chunk);
  for (size_t i = 0; i < count; ++i)
    chunk[i] = PatternByte(offset + i);
  return sink.write(chunk, count);
}

std::string Base64(const std::string& text)
{
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (unsigned char c : text)
  {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6)
    {
      count -= 6;
      out += alphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0)
    out += alphabet[(bits << (6 - count)) & 0x3F];
  while (out.size() % 4 != 0)
    out += '=';
  return out;
}

size_t ResidentBytes()
{
  std::ifstream statm("/proc/self/statm");
  size_t total = 0;
  size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What the server saw of the last request to /echo.
struct SeenRequest
{
  std::string method;
  std::string body;
  httplib::Headers headers;
  httplib::Params params;
};

class Recorder
{
public:
  void Record(const httplib::Request& request)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = {request.method, request.body, request.headers, request.params};
  }
  SeenRequest Last()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
  }
  void Count(const std::string& path)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts[path];
  }
  int Requests(const std::string& path)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[path];
  }

private:
  std::mutex m_mutex;
  SeenRequest m_last;
  std::map<std::string, int> m_counts;
};

void AddRoutes(httplib::Server& server, Recorder& recorder, const int& otherPort)
{
  server.Get("/json", [](const httplib::Request&, httplib::Response& res)
             { res.set_content(R"({"ok":true})", "application/json"); });
  server.Get("/text",
             [](const httplib::Request&, httplib::Response& res)
             {
               std::string text;
               for (int i = 0; i < 4000; ++i)
                 text += "line " + std::to_string(i) + "\n";
               res.set_content(text, "text/plain");
             });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.Get(R"(/status/(\d+))",
             [](const httplib::Request& req, httplib::Response& res)
             {
               res.status = std::stoi(req.matches[1]);
               if (res.status != 204)
                 res.set_content("status " + std::string(req.matches[1]), "text/plain");
             });
  server.Get(R"(/redirect/(\d+))",
             [](const httplib::Request& req, httplib::Response& res)
             {
               const int left = std::stoi(req.matches[1]);
               if (left == 0)
                 res.set_content("arrived", "application/octet-stream");
               else
                 res.set_redirect("/redirect/" + std::to_string(left - 1));
             });
  server.Get("/hop-same",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  server.Get("/hop-other", [&otherPort](const httplib::Request&, httplib::Response& res)
             { res.set_redirect("http://127.0.0.1:" + std::to_string(otherPort) + "/echo"); });
  auto echo = [&recorder](const httplib::Request& req, httplib::Response& res)
  {
    recorder.Record(req);
    res.set_content("echo", "text/plain");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Put("/echo", echo);
  server.Delete("/echo", echo);
  server.Get("/big", [](const httplib::Request&, httplib::Response& res)
             { res.set_content_provider(kBigSize, "application/octet-stream", ProvidePattern); });
  server.Get("/ranged",
             [&recorder](const httplib::Request&, httplib::Response& res)
             {
               recorder.Count("/ranged");
               res.set_content_provider(kRangedSize, "application/octet-stream", ProvidePattern);
             });
  server.Get("/chunked",
             [](const httplib::Request&, httplib::Response& res)
             {
               res.set_chunked_content_provider("application/octet-stream",
                                                [](size_t offset, httplib::DataSink& sink)
                                                {
                                                  if (offset >= kRangedSize)
                                                  {
                                                    sink.done();
                                                    return true;
                                                  }
                                                  return ProvidePattern(offset,
                                                                        kRangedSize - offset, sink);
                                                });
             });
  server.Get("/basic",
             [](const httplib::Request& req, httplib::Response& res)
             {
               if (req.get_header_value("Authorization") == "Basic dXNlcjpwYXNz") // user:pass
               {
                 res.set_content("welcome", "text/plain");
                 return;
               }
               res.status = 401;
               res.set_header("WWW-Authenticate", R"(Basic realm="test")");
             });
  // Sends one chunk, then nothing until the test releases it.
  server.Get("/stall",
             [](const httplib::Request&, httplib::Response& res)
             {
               res.set_content_provider(kRangedSize, "application/octet-stream",
                                        [](size_t offset, size_t, httplib::DataSink& sink)
                                        {
                                          if (offset == 0)
                                            return ProvidePattern(0, 4096, sink);
                                          // Half a minute: an open or read that
                                          // ignored the abort would wait that long.
                                          for (int i = 0; i < 1500 && !s_releaseStall; ++i)
                                            std::this_thread::sleep_for(
                                                std::chrono::milliseconds(20));
                                          return false;
                                        });
             });
  // Promises kCutSize bytes, then drops the connection.
  server.Get("/cut",
             [](const httplib::Request&, httplib::Response& res)
             {
               res.set_content_provider(kCutSize, "application/octet-stream",
                                        [](size_t offset, size_t length, httplib::DataSink& sink)
                                        {
                                          if (offset >= kCutAfter)
                                            return false;
                                          return ProvidePattern(offset, kCutAfter - offset, sink);
                                        });
             });
}

struct LoopbackServer
{
  explicit LoopbackServer(std::unique_ptr<httplib::Server> created) : server(std::move(created)) {}
  void Start()
  {
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
  }
  ~LoopbackServer()
  {
    server->stop();
    if (thread.joinable())
      thread.join();
  }
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
};

// A socket that listens but never accepts: the connection is made, no answer ever comes.
class SilentListener
{
public:
  SilentListener()
  {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, 8);
    socklen_t size = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~SilentListener() { close(m_fd); }
  int Port() const { return m_port; }

private:
  int m_fd = -1;
  int m_port = 0;
};

std::string ReadAll(HttpFile& file)
{
  std::string body;
  char chunk[4096];
  ssize_t count;
  while ((count = file.Read(chunk, sizeof chunk)) > 0)
    body.append(chunk, static_cast<size_t>(count));
  return body;
}

std::string Header(const SeenRequest& seen, const std::string& name)
{
  const auto it = seen.headers.find(name);
  return it == seen.headers.end() ? "<none>" : it->second;
}

class HttpFileTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_recorder = new Recorder;
    s_main = new LoopbackServer(std::make_unique<httplib::Server>());
    s_other = new LoopbackServer(std::make_unique<httplib::Server>());
    AddRoutes(*s_main->server, *s_recorder, s_other->port);
    AddRoutes(*s_other->server, *s_recorder, s_other->port);
    s_other->Start();
    s_main->Start();
  }
  static void TearDownTestSuite()
  {
    delete s_main;
    delete s_other;
    delete s_recorder;
  }

  static std::string Url(const std::string& path, const LoopbackServer* server = nullptr)
  {
    return "http://127.0.0.1:" + std::to_string((server ? server : s_main)->port) + path;
  }

  static Recorder* s_recorder;
  static LoopbackServer* s_main;
  static LoopbackServer* s_other;
};

Recorder* HttpFileTest::s_recorder = nullptr;
LoopbackServer* HttpFileTest::s_main = nullptr;
LoopbackServer* HttpFileTest::s_other = nullptr;

TEST_F(HttpFileTest, OpenFollowsStatusRedirectsAndOptions)
{
  struct Case
  {
    const char* url; // path on the main server, options after '|'
    bool opens;
    long status;
    const char* body;
    int64_t length;
  };
  const Case cases[] = {
      {"/json|acceptencoding=", true, 200, R"({"ok":true})", 11},
      {"/status/204", true, 204, "", 0},
      {"/empty", true, 200, "", 0},
      {"/status/404", false, 404, "", 0},
      {"/status/500", false, 500, "", 0},
      {"/status/404|failonerror=false&acceptencoding=", true, 404, "status 404", 10},
      {"/redirect/3", true, 200, "arrived", 7},
      {"/redirect/5", true, 200, "arrived", 7},
      {"/redirect/6", false, 302, "", 0},
      {"/redirect/6|redirect-limit=6", true, 200, "arrived", 7},
      {"/redirect/2|redirect-limit=1", false, 302, "", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.url);
    HttpFile file(Url(c.url), {});
    ASSERT_EQ(file.Open(0), c.opens);
    EXPECT_EQ(file.ResponseCode(), c.status);
    if (!c.opens)
    {
      EXPECT_EQ(file.Read(nullptr, 16), -1);
      continue;
    }
    EXPECT_EQ(file.GetLength(), c.length);
    EXPECT_EQ(ReadAll(file), c.body);
    EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(std::string(c.body).size()));
  }
}

TEST_F(HttpFileTest, EffectiveUrlIsTheLastRedirectTarget)
{
  HttpFile file(Url("/redirect/2"), {});
  ASSERT_TRUE(file.Open(0));
  EXPECT_EQ(file.EffectiveUrl(), Url("/redirect/0"));
}

TEST_F(HttpFileTest, CompressedBodyIsDecodedAndHasNoLength)
{
  HttpFile plain(Url("/text|acceptencoding="), {});
  ASSERT_TRUE(plain.Open(0));
  const std::string expected = ReadAll(plain);
  EXPECT_EQ(plain.GetLength(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(Header(s_recorder->Last(), "Accept-Encoding"), "<none>");

  for (const char* encoding : {"|acceptencoding=gzip", "|encoding=gzip", ""})
  {
    SCOPED_TRACE(encoding);
    ASSERT_TRUE(HttpFile(Url(std::string("/echo") + encoding), {}).Open(0));
    EXPECT_NE(Header(s_recorder->Last(), "Accept-Encoding").find("gzip"), std::string::npos);

    HttpFile compressed(Url(std::string("/text") + encoding), {});
    ASSERT_TRUE(compressed.Open(0));
    EXPECT_EQ(compressed.GetLength(), 0);
    EXPECT_EQ(ReadAll(compressed), expected);
  }
}

TEST_F(HttpFileTest, PostDataAndCustomRequest)
{
  struct Case
  {
    std::vector<std::pair<int, std::pair<std::string, std::string>>> options;
    const char* method;
    std::string body;
  };
  const Case cases[] = {
      {{{HttpFile::kOptionProtocol, {"postdata", Base64("hello world+/")}}},
       "POST",
       "hello world+/"},
      {{{HttpFile::kOptionProtocol, {"postdata", ""}}}, "POST", ""},
      // Header options share the protocol map, so this is the keyword, not a header.
      {{{HttpFile::kOptionHeader, {"PostData", Base64("{}")}}}, "POST", "{}"},
      {{{HttpFile::kOptionProtocol, {"customrequest", "DELETE"}}}, "DELETE", ""},
      {{{HttpFile::kOptionProtocol, {"customrequest", "PUT"}},
        {HttpFile::kOptionProtocol, {"postdata", Base64("put body")}}},
       "PUT",
       "put body"},
      {{}, "GET", ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.method + (" " + c.body));
    HttpFile file(Url("/echo"), {});
    for (const auto& option : c.options)
      ASSERT_TRUE(file.AddOption(option.first, option.second.first, option.second.second));
    ASSERT_TRUE(file.Open(0));
    EXPECT_EQ(ReadAll(file), "echo");
    const SeenRequest seen = s_recorder->Last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.headers.count("postdata") + seen.headers.count("PostData"), 0u);
  }
}

TEST_F(HttpFileTest, RequestHeadersFromOptionsAndUrlSuffix)
{
  HttpFile file(Url("/echo|X-Suffix=a%20b+c&X-Plus=1%2B1%3D2&user-agent=Suffix%20Agent&=dropped"),
                {});
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionHeader, "X-Api", "first"));
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionProtocol, "x-api", "last"));
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionHeader, "!X-Hidden", "secret"));
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionHeader, "X-Injected", "a\r\nX-Evil: 1"));
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionHeader, "X-Bad\r\nX-Evil", "2"));
  EXPECT_TRUE(
      file.AddOption(HttpFile::kOptionHeader, "referer", "http://ref.example/\r\nX-Evil: 3"));
  EXPECT_TRUE(file.AddOption(HttpFile::kOptionQuery, "api key", "a&b"));
  EXPECT_FALSE(file.AddOption(7, "X", "y"));
  EXPECT_FALSE(file.AddOption(HttpFile::kOptionHeader, "", "y"));
  ASSERT_TRUE(file.Open(0));

  const SeenRequest seen = s_recorder->Last();
  const std::pair<const char*, const char*> expected[] = {
      {"X-Suffix", "a b c"},
      {"X-Plus", "1+1=2"},
      {"User-Agent", "Suffix Agent"},
      {"X-Api", "last"},
      {"X-Hidden", "secret"},
      {"X-Injected", "aX-Evil: 1"},
      {"X-BadX-Evil", "2"},
      {"X-Evil", "<none>"},
      {"Referer", "http://ref.example/X-Evil: 3"},
      {"Accept-Charset", "UTF-8,*;q=0.8"},
  };
  for (const auto& header : expected)
    EXPECT_EQ(Header(seen, header.first), header.second) << header.first;
  EXPECT_EQ(seen.headers.count("X-Api"), 1u);
  ASSERT_EQ(seen.params.count("api key"), 1u);
  EXPECT_EQ(seen.params.find("api key")->second, "a&b");
}

TEST_F(HttpFileTest, AuthorizationStaysWithTheOriginalHost)
{
  const std::pair<std::string, const char*> cases[] = {
      {Url("/hop-same"), "Bearer token"},
      {Url("/hop-other"), "<none>"},
      {Url("/echo", s_other), "Bearer token"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    HttpFile file(c.first, {});
    file.AddOption(HttpFile::kOptionHeader, "Authorization", "Bearer token");
    ASSERT_TRUE(file.Open(0));
    EXPECT_EQ(Header(s_recorder->Last(), "Authorization"), c.second);
  }
}

TEST_F(HttpFileTest, SeekReadsFromTheRightOffset)
{
  HttpFile file(Url("/ranged"), {});
  ASSERT_TRUE(file.Open(0));
  const int64_t length = static_cast<int64_t>(kRangedSize);
  ASSERT_EQ(file.GetLength(), length);

  struct Step
  {
    int64_t offset;
    int whence;
    int64_t expected; // -1: refused, position unchanged
  };
  const Step steps[] = {
      {500000, SEEK_SET, 500000}, {-1000, SEEK_CUR, 499064}, {-100, SEEK_END, length - 100},
      {length + 1, SEEK_SET, -1}, {1, SEEK_END, -1},         {-1, SEEK_SET, -1},
      {10, SEEK_SET, 10},         {0, SEEK_END, length},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(std::to_string(step.offset) + " whence " + std::to_string(step.whence));
    const int64_t before = file.GetPosition();
    ASSERT_EQ(file.Seek(step.offset, step.whence), step.expected);
    const int64_t at = step.expected < 0 ? before : step.expected;
    EXPECT_EQ(file.GetPosition(), at);
    char data[64];
    const ssize_t count = file.Read(data, sizeof data);
    ASSERT_EQ(count, std::min<int64_t>(sizeof data, length - at));
    for (ssize_t i = 0; i < count; ++i)
      ASSERT_EQ(data[i], PatternByte(static_cast<size_t>(at + i))) << "byte " << i;
  }
  EXPECT_EQ(file.Read(nullptr, 0), 0);
}

TEST_F(HttpFileTest, SeekInsideTheBufferNeedsNoRequest)
{
  HttpFile file(Url("/ranged"), {});
  ASSERT_TRUE(file.Open(0));
  char data[1000];
  ASSERT_EQ(file.Read(data, sizeof data), 1000);
  const int requests = s_recorder->Requests("/ranged");
  ASSERT_EQ(file.Seek(100, SEEK_SET), 100);
  ASSERT_EQ(file.Read(data, 1), 1);
  EXPECT_EQ(data[0], PatternByte(100));
  EXPECT_EQ(s_recorder->Requests("/ranged"), requests);
}

TEST_F(HttpFileTest, NoSeekWithoutLengthOrWhenDisabled)
{
  for (const char* path : {"/chunked", "/ranged|seekable=0"})
  {
    SCOPED_TRACE(path);
    HttpFile file(Url(path), {});
    ASSERT_TRUE(file.Open(0));
    char data[16];
    ASSERT_EQ(file.Read(data, sizeof data), 16);
    EXPECT_EQ(file.Seek(500000, SEEK_SET), -1);
    EXPECT_EQ(file.Seek(0, SEEK_END), -1);
    EXPECT_EQ(file.GetPosition(), 16);
  }
  HttpFile chunked(Url("/chunked"), {});
  ASSERT_TRUE(chunked.Open(0));
  EXPECT_EQ(chunked.GetLength(), 0);
  EXPECT_EQ(ReadAll(chunked).size(), kRangedSize);
}

TEST_F(HttpFileTest, LargeBodyStreamsInBoundedMemory)
{
  HttpFile file(Url("/big"), {});
  ASSERT_TRUE(file.Open(0));
  ASSERT_EQ(file.GetLength(), static_cast<int64_t>(kBigSize));
  const size_t baseline = ResidentBytes();
  size_t peak = baseline;
  size_t total = 0;
  char chunk[4096];
  ssize_t count;
  while ((count = file.Read(chunk, sizeof chunk)) > 0)
  {
    for (ssize_t i = 0; i < count; i += 997)
      ASSERT_EQ(chunk[i], PatternByte(total + static_cast<size_t>(i)));
    total += static_cast<size_t>(count);
    if (total % (1u << 20) == 0)
      peak = std::max(peak, ResidentBytes());
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(total, kBigSize);
  EXPECT_LT(peak - baseline, kBigSize / 4) << "resident memory grew with the body";
}

TEST_F(HttpFileTest, BodyCutShortIsAnError)
{
  for (unsigned int flags : {0u, HttpFile::kReadTruncated})
  {
    SCOPED_TRACE(flags);
    HttpFile file(Url("/cut"), {});
    ASSERT_TRUE(file.Open(flags));
    EXPECT_EQ(file.GetLength(), static_cast<int64_t>(kCutSize));
    std::vector<char> buffer(kCutSize);
    size_t total = 0;
    ssize_t count;
    while ((count = file.Read(buffer.data(), buffer.size())) > 0)
      total += static_cast<size_t>(count);
    EXPECT_EQ(count, -1);
    EXPECT_LT(total, kCutSize);
  }
}

TEST_F(HttpFileTest, TransportFailuresFailOpen)
{
  // A port that was just free: nothing listens there.
  int refusedPort;
  {
    SilentListener listener;
    refusedPort = listener.Port();
  }
  HttpFile refused("http://127.0.0.1:" + std::to_string(refusedPort) + "/", {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refused.Open(0));
  // No retrying a refused connection until the connect time-out: it fails at once, and even a
  // slow machine takes nowhere near this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(refused.ResponseCode(), 0);

  SilentListener silent;
  HttpSettings settings;
  settings.lowSpeedTimeSecs = 1;
  HttpFile stalled("http://127.0.0.1:" + std::to_string(silent.Port()) + "/", settings);
  EXPECT_FALSE(stalled.Open(0));
}

TEST_F(HttpFileTest, AbortEndsOpenAndReadThatGetNoAnswer)
{
  SilentListener silent;
  for (bool duringRead : {false, true})
  {
    SCOPED_TRACE(duringRead ? "read" : "open");
    HttpSettings settings;
    settings.abort = std::make_shared<std::atomic<bool>>(false);
    HttpFile file(duringRead ? Url("/stall")
                             : "http://127.0.0.1:" + std::to_string(silent.Port()) + "/",
                  settings);
    char data[4096];
    if (duringRead)
    {
      ASSERT_TRUE(file.Open(0));
      ASSERT_EQ(file.Read(data, sizeof data), 4096);
    }
    std::thread stopper(
        [abort = settings.abort]
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          abort->store(true);
        });
    const auto start = std::chrono::steady_clock::now();
    if (duringRead)
      EXPECT_EQ(file.Read(data, sizeof data), -1);
    else
      EXPECT_FALSE(file.Open(0));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stopper.join();
    // Without the abort the open waits for the 20-second low-speed cut and the read for the
    // half-minute stall; with it, both end within about 100 ms of it, far inside this bound.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
  }
  s_releaseStall = true;
}

TEST_F(HttpFileTest, CredentialsAnswerTheServersChallenge)
{
  struct Case
  {
    const char* user; // nullptr: no credentials
    const char* password;
    bool opens;
    long status;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, 401},
      {"user", "pass", true, 200},
      {"user", "wrong", false, 401},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.user ? std::string(c.user) + ":" + c.password : "none");
    HttpFile file(Url("/basic"), {});
    if (c.user)
    {
      ASSERT_TRUE(file.AddOption(HttpFile::kOptionCredentials, c.user, c.password));
    }
    EXPECT_EQ(file.Open(0), c.opens);
    EXPECT_EQ(file.ResponseCode(), c.status);
  }
}

TEST_F(HttpFileTest, LogLinesCarryNoSecrets)
{
  std::vector<std::string> lines;
  HttpSettings settings;
  settings.log = [&lines](int, const std::string& line) { lines.push_back(line); };
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(s_main->port);
  for (const std::string& url : {"http://user:pw-secret@" + hostAndPort + "/status/500",
                                 Url("/status/500?api_key=key-secret|X-Token=token-secret"),
                                 Url("/redirect/6?token=query-secret|verifypeer=false")})
  {
    HttpFile file(url, settings);
    file.AddOption(HttpFile::kOptionHeader, "Authorization", "header-secret");
    file.AddOption(HttpFile::kOptionCredentials, "user", "credential-secret");
    EXPECT_FALSE(file.Open(0));
  }
  ASSERT_GE(lines.size(), 3u);
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(HttpFileTest, ManyFilesOnManyThreads)
{
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
  {
    threads.emplace_back(
        [&good, i]
        {
          HttpFile file(Url(i % 2 ? "/ranged" : "/redirect/2"), {});
          if (file.Open(0) && !ReadAll(file).empty())
            ++good;
        });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(good.load(), 6);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT

// A CA and a server certificate for 127.0.0.1, made once for the suite.
class HttpsFileTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    char pattern[] = "/tmp/zelto-https-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    s_dir = pattern;
    const std::string d = s_dir + "/";
    std::ofstream(d + "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    const std::string commands =
        "(cd '" + d + "' && " +
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Zelto Test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf)";
    ASSERT_EQ(std::system((commands + " >/dev/null 2>&1").c_str()), 0);
    s_server = new LoopbackServer(std::make_unique<httplib::SSLServer>((d + "server.pem").c_str(),
                                                                       (d + "server.key").c_str()));
    s_server->server->Get("/secure", [](const httplib::Request&, httplib::Response& res)
                          { res.set_content("secret stuff", "text/plain"); });
    s_server->Start();
  }
  static void TearDownTestSuite()
  {
    delete s_server;
    std::system(("rm -rf '" + s_dir + "'").c_str());
  }
  static std::string s_dir;
  static LoopbackServer* s_server;
};

std::string HttpsFileTest::s_dir;
LoopbackServer* HttpsFileTest::s_server = nullptr;

TEST_F(HttpsFileTest, CertificatesAreVerified)
{
  struct Case
  {
    bool trustCa;
    const char* suffix;
    bool opens;
  };
  const Case cases[] = {
      {true, "", true},
      {false, "", false},
      {false, "|verifypeer=false", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.trustCa) + c.suffix);
    HttpSettings settings;
    if (c.trustCa)
      settings.extraCaFile = s_dir + "/ca.pem";
    HttpFile file("https://127.0.0.1:" + std::to_string(s_server->port) + "/secure" + c.suffix,
                  settings);
    ASSERT_EQ(file.Open(0), c.opens);
    if (c.opens)
    {
      EXPECT_EQ(ReadAll(file), "secret stuff");
    }
  }
}

#endif

} // namespace
