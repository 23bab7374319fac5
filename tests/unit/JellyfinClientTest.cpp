// The Jellyfin client against the simulated server over loopback, through the in-process host's
// real HTTP file layer.
#include "jellyfin/JellyfinClient.h"

#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"

#include <SuiteHelpers.h>
#include <chrono>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using zelto::test::ParseJson;

namespace
{

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using nuvrel::InstanceSettings;
using nuvrel::jellyfin::AuthorizeStreamUrl;
using nuvrel::jellyfin::JellyfinClient;
using nuvrel::utilities::Clock;
using zelto::test::KodiTestEnvironment;

// Builds a fault of the given kind with a byte count; callers use it for the size-limit cases and
// for a transfer that breaks off after that many bytes.
Fault SizedFault(Fault::Kind kind, size_t bytes)
{
  Fault fault;
  fault.kind = kind;
  fault.bytes = bytes;
  return fault;
}

// A whole JSON document in the first 40 bytes of a longer announced answer, then a cut.
Fault CutAfterDocument()
{
  // The JSON object is 34 bytes and five spaces follow it in the literal, so the 40 bytes sent
  // hold the whole object plus one space of the 4000 padding; the rest of the announced body never
  // comes.
  Fault fault = SizedFault(Fault::CutMidBody, 40);
  fault.body = R"({"ServerName":"Zelto Test Server"}     )" + std::string(4000, ' ');
  return fault;
}

class JellyfinClientTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Everything below reads the server's address, so the test stops here if the loopback server
    // cannot start.
    ASSERT_TRUE(server.Start());
    kodi = std::make_unique<KodiTestEnvironment>();
    // Each client built later reads this address from the host, which is how it reaches the
    // simulated server.
    kodi->SetStoredSetting("jellyfinServerAddress", server.BaseUrl());
    // alice's id is kept for StoreLogin and for comparing what the client stores after a login.
    userId = server.AddUser("alice", "wonderland").id;
  }
  void TearDown() override
  {
    // Some cases speed up the add-on's clock; putting the scale back keeps the next test on real
    // time.
    Clock::SetScale(1);
    logSink.reset();
    kodi.reset();
  }

  // Stores a session token of alice for this device, as a past login would have.
  std::string StoreLogin(std::shared_ptr<InstanceSettings>& settings)
  {
    // The token is issued for the device id the settings hold, so it matches the device the client
    // names in its header.
    const std::string token = server.IssueToken(userId, settings->GetDeviceId());
    kodi->SetStoredSetting("jellyfinAccessToken", token);
    kodi->SetStoredSetting("jellyfinUserId", userId);
    // The settings object keeps what it read at construction until asked again, so the stored
    // token and user id reach it only through this call.
    settings->ReadSettings();
    return token;
  }

  // Counts records at exactly the Error level; a record above Error is not counted here.
  size_t ErrorLines() const
  {
    size_t count = 0;
    for (const auto& record : kodi->AddonLogRecords())
      count += record.level == zelto::host::LogLevel::Error ? 1 : 0;
    return count;
  }

  // A fresh simulated server for each test, so journals, faults and users never carry over between
  // tests.
  FakeJellyfin server;
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::unique_ptr<zelto::test::AddonLogSink> logSink =
      std::make_unique<zelto::test::AddonLogSink>();
  std::string userId;
};

// Covers each padding length: one input byte gives two characters and "==", two give three and
// "=", three give four with no padding.
TEST(JellyfinClientBase64Test, EncodesRfc4648Vectors)
{
  // The last case is built with an explicit length of 4 so its zero byte stays in the input; built
  // from the literal alone, the string would end before it.
  const struct
  {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"{}", "e30="},
      {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
  };
  // The size goes into the message because the binary input does not print readably.
  for (const auto& c : cases)
    EXPECT_EQ(JellyfinClient::Base64Encode(c.in), c.out) << "input size " << c.in.size();
}

// Routes anyone may fetch lose any ApiKey or api_key query value and get no header, while other
// routes get the token as an Authorization option after '|', URL-encoded (space as %20, '=' as
// %3d, quote as %22). Only URLs on the exact origin are touched: another host, the port 80960 that
// merely begins with 8096, and https all stay as they are.
TEST(JellyfinClientStreamAuthTest, TokenOnlyAsAHeaderAndOnlyWhereTheRouteNeedsIt)
{
  const std::string origin = "http://10.0.0.2:8096";
  // The encoded form of MediaBrowser Token="tok", the header passed in each call below.
  const std::string header = "|Authorization=MediaBrowser%20Token%3d%22tok%22";
  const struct
  {
    std::string url, origin, expected;
  } cases[] = {
      // Routes the server hands out to anyone: no token at all, a server-written one removed.
      {origin + "/Videos/1/stream?static=true&ApiKey=old", origin,
       origin + "/Videos/1/stream?static=true"},
      {origin + "/videos/1/stream.ts?&DeviceId=d&api_key=old&Tag=t", origin,
       origin + "/videos/1/stream.ts?&DeviceId=d&Tag=t"},
      {origin + "/LiveTv/LiveStreamFiles/ab/stream.ts?ApiKey=old", origin,
       origin + "/LiveTv/LiveStreamFiles/ab/stream.ts"},
      {origin + "/LiveTv/LiveRecordings/ab/stream", origin,
       origin + "/LiveTv/LiveRecordings/ab/stream"},
      {origin + "/Videos/1/hls/p/p0.ts", origin, origin + "/Videos/1/hls/p/p0.ts"},
      // Playlists need it: as the header, whatever the query held.
      {origin + "/videos/1/master.m3u8?&DeviceId=d&ApiKey=old&LiveStreamId=l", origin,
       origin + "/videos/1/master.m3u8?&DeviceId=d&LiveStreamId=l" + header},
      {origin + "/Videos/1/live.m3u8?LiveStreamId=l&MediaSourceId=m", origin,
       origin + "/Videos/1/live.m3u8?LiveStreamId=l&MediaSourceId=m" + header},
      {origin + "/Videos/1/stream/extra", origin, origin + "/Videos/1/stream/extra" + header},
      {origin + "/LiveTv/LiveStreamFiles/ab/other.ts", origin,
       origin + "/LiveTv/LiveStreamFiles/ab/other.ts" + header},
      {origin, origin, origin + header},
      // Headers already there stay, and so does a fragment.
      {origin + "/videos/1/master.m3u8?a=1#f|User-Agent=x", origin,
       origin + "/videos/1/master.m3u8?a=1#f|User-Agent=x&" + header.substr(1)},
      // Other origins, a longer port, another scheme: untouched, token or not.
      {"http://10.0.0.3:8096/a.m3u8?ApiKey=k", origin, "http://10.0.0.3:8096/a.m3u8?ApiKey=k"},
      {"http://10.0.0.2:80960/a", origin, "http://10.0.0.2:80960/a"},
      {"https://10.0.0.2:8096/a", origin, "https://10.0.0.2:8096/a"},
      {"", origin, ""},
      {origin + "/a", "", origin + "/a"},
  };
  for (const auto& c : cases)
  {
    // AuthorizeStreamUrl rewrites its argument in place, so each case works on a copy.
    std::string url = c.url;
    AuthorizeStreamUrl(url, c.origin, "tok", "MediaBrowser Token=\"tok\"");
    EXPECT_EQ(url, c.expected) << c.url << " on " << c.origin;
  }

  // Without a token there is nothing to send.
  std::string url = origin + "/videos/1/master.m3u8?ApiKey=";
  // With an empty token the stale ApiKey= is still removed, together with the '?' it leaves
  // behind, and no header is added.
  AuthorizeStreamUrl(url, origin, "", "MediaBrowser Client=\"x\"");
  EXPECT_EQ(url, origin + "/videos/1/master.m3u8");
}

// Route matching starts after the origin's path: under .../jellyfin the LiveStreamFiles stream
// stays anonymous, while /videos/1/live.m3u8 gets the header.
TEST(JellyfinClientStreamAuthTest, AnonymousRoutesUnderABasePath)
{
  const std::string origin = "http://nas:8920/jellyfin";
  std::string url = origin + "/LiveTv/LiveStreamFiles/ab/stream.ts";
  // The header text "T" needs no encoding, so it appears unchanged after Authorization=.
  AuthorizeStreamUrl(url, origin, "tok", "T");
  EXPECT_EQ(url, origin + "/LiveTv/LiveStreamFiles/ab/stream.ts");
  // The base path itself is not part of the route.
  url = origin + "/videos/1/live.m3u8";
  AuthorizeStreamUrl(url, origin, "tok", "T");
  EXPECT_EQ(url, origin + "/videos/1/live.m3u8|Authorization=T");
}

TEST_F(JellyfinClientTest, BuildsUrlsFromTheBaseUrl)
{
  // A base path (a server behind a reverse proxy) is kept for every URL built on the base.
  kodi->SetStoredSetting("jellyfinServerAddress", "nas:8920/jellyfin/");
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  EXPECT_EQ(client.GetBaseUrl(), "http://nas:8920/jellyfin");
  EXPECT_EQ(client.BuildUrl("/Users/x?a=b c"), "http://nas:8920/jellyfin/Users/x?a=b c");
  EXPECT_EQ(client.BuildImageUrl("abc", "t1"),
            "http://nas:8920/jellyfin/Items/abc/Images/Primary?tag=t1");
  // An empty tag drops the whole ?tag= query.
  EXPECT_EQ(client.BuildImageUrl("abc", ""), "http://nas:8920/jellyfin/Items/abc/Images/Primary");

  // Ids and tags from the server stay one path segment or one query value; ordinary ids (hex
  // GUIDs, dashed ones) come out as they are.
  struct
  {
    const char* id;
    const char* tag;
    const char* expected;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", "fedcba9876543210",
       "http://nas:8920/jellyfin/Items/0123456789abcdef0123456789abcdef/Images/"
       "Primary?tag=fedcba9876543210"},
      {"0f0e0d0c-0b0a-4098-8765-432100000000", "",
       "http://nas:8920/jellyfin/Items/0f0e0d0c-0b0a-4098-8765-432100000000/Images/Primary"},
      {"../../System/Info", "a&b=c#d",
       "http://nas:8920/jellyfin/Items/..%2f..%2fSystem%2fInfo/Images/Primary?tag=a%26b%3dc%23d"},
      {"..", "", "http://nas:8920/jellyfin/Items/%2e%2e/Images/Primary"},
      {".", "", "http://nas:8920/jellyfin/Items/%2e/Images/Primary"},
      {"a b?c", "", "http://nas:8920/jellyfin/Items/a%20b%3fc/Images/Primary"},
  };
  // Slashes become %2f and the query breakers &, = and # become %26, %3d and %23; dots are encoded
  // only when the whole id is "." or "..", so "../../System/Info" keeps its dots but stays one
  // path segment.
  for (const auto& c : cases)
    EXPECT_EQ(client.BuildImageUrl(c.id, c.tag), c.expected) << c.id;
}

// Quotes, carriage returns and line feeds are removed from the device id and token before they
// enter the header, while commas, colons and spaces stay; "de\"v\r\nX-Injected: 1, a b" becomes
// devX-Injected: 1, a b inside the quotes, and no separate X-Injected header reaches the server.
TEST_F(JellyfinClientTest, AuthorizationHeaderIsSentCleaned)
{
  const std::string prefix = "MediaBrowser Client=\"Zelto PVR\", Device=\"Kodi\"";
  const struct
  {
    const char* name;
    std::string deviceId, token, expected;
  } cases[] = {
      {"no token", "dev-1", "", prefix + ", DeviceId=\"dev-1\", Version=\"22.20.1\""},
      {"token", "dev-1", "abc123",
       prefix + ", DeviceId=\"dev-1\", Version=\"22.20.1\", Token=\"abc123\""},
      {"breakers removed", "de\"v\r\nX-Injected: 1, a b", "ab\"c\r\n1",
       prefix + ", DeviceId=\"devX-Injected: 1, a b\", Version=\"22.20.1\", Token=\"abc1\""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kodi->SetStoredSetting("deviceId", c.deviceId);
    kodi->SetStoredSetting("jellyfinAccessToken", c.token);
    auto settings = std::make_shared<InstanceSettings>();
    // The stored device id comes back unchanged, so the cleaning seen below happens in the client,
    // not in the settings.
    ASSERT_EQ(settings->GetDeviceId(), c.deviceId) << "the host keeps the value as stored";
    JellyfinClient client(settings);
    EXPECT_EQ(client.BuildAuthHeader(), c.expected);

    // The journal is cleared for each case so the one request sent is its only entry.
    server.ClearJournal();
    client.SendGet("/System/Info/Public");
    const auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].headers.at("authorization"), c.expected);
    EXPECT_EQ(journal[0].headers.count("x-injected"), 0u);
    // Even this GET carries a JSON content type.
    EXPECT_EQ(journal[0].headers.at("content-type"), "application/json");
  }
}

// SendPost picks the method from the body alone: an empty body is sent as a GET, any other as a
// POST with the body unchanged.
TEST_F(JellyfinClientTest, EmptyBodyIsAGetAndABodyIsAPost)
{
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  const struct
  {
    std::string body, method;
  } cases[] = {{"", "GET"}, {"{}", "POST"}, {"{\"a\":[1,2]}", "POST"}};
  for (const auto& c : cases)
  {
    server.ClearJournal();
    client.SendPost("/System/Ping", c.body);
    const auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 1u) << c.body;
    EXPECT_EQ(journal[0].method, c.method) << c.body;
    EXPECT_EQ(journal[0].body, c.body);
  }
}

TEST_F(JellyfinClientTest, AnswersAndFailures)
{
  // Either would leave the ok flag and SendPostExpectSuccess unchecked for a case.
  enum class Ok
  {
    False,
    True,
    Either
  };
  const std::string html = "<!DOCTYPE html><html><body>Jellyfin</body></html>";
  // errorLines is the exact count of Error lines expected; logText, when not empty, must appear
  // somewhere in the log.
  const struct
  {
    const char* name;
    Fault fault;
    bool parsed;
    Ok ok;
    size_t errorLines;
    const char* logText;
    double timeScale = 1; // the deadline case runs on a fast clock
  } cases[] = {
      {"no content", Fault::WithStatus(204), false, Ok::True, 0, ""},
      {"html", Fault::WithStatus(200, html), false, Ok::True, 1, "JSON parse error"},
      {"error status", Fault::WithStatus(500), false, Ok::False, 1, "CURLOpen failed for"},
      {"limit exactly", SizedFault(Fault::OversizedBody, 33554432), true, Ok::True, 0, ""},
      {"one byte over", SizedFault(Fault::OversizedBody, 33554433), false, Ok::False, 1,
       "Response exceeds 32 MB, aborting"},
      {"cut mid-body", SizedFault(Fault::CutMidBody, 10), false, Ok::False, 1,
       "Transfer broke off after 10 bytes"},
      // The part that arrived is a whole document; it is still not the answer.
      {"cut after a whole document", CutAfterDocument(), false, Ok::False, 1,
       "Transfer broke off after 40 bytes"},
      // About one byte per second: the host's low-speed rule never trips, the deadline does.
      {"dripped", Fault::Dripping(1000, std::string(4000, ' ') + "{}"), false, Ok::False, 1,
       "No complete answer within 60 s, aborting", 3000},
  };
  // A 204 and an HTML page both leave ok true with nothing parsed, but only the HTML logs an
  // error; 33554432 bytes (32 × 1024 × 1024) is still accepted and parsed while one byte more is
  // refused; a cut transfer fails even when the bytes that arrived form a valid document.
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  const std::string path = "/System/Info/Public";
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Faults are cleared first so only this case's fault applies to the path.
    server.ClearFaults();
    server.SetFault(path, c.fault);
    // Captured log lines are cleared so the error count covers this case alone.
    kodi->ClearCaptures();
    // Each case sets the scale, so the fast clock of the dripping answer never carries into
    // another case.
    Clock::SetScale(c.timeScale);

    // ok starts as the opposite of the expected value, so the check below passes only if DoRequest
    // wrote the flag.
    bool ok = !(c.ok == Ok::True);
    const Json::Value answer = client.DoRequest(client.BuildUrl(path), "", &ok);
    // A null value means nothing was parsed: the failures, the empty 204 and the HTML page all
    // come back null.
    EXPECT_EQ(!answer.isNull(), c.parsed);
    if (c.parsed)
    {
      EXPECT_EQ(answer["ServerName"].asString(), "Zelto Test Server");
    }
    if (c.ok != Ok::Either)
    {
      EXPECT_EQ(ok, c.ok == Ok::True);
    }
    EXPECT_EQ(ErrorLines(), c.errorLines);
    if (*c.logText)
    {
      EXPECT_TRUE(kodi->LogContains(c.logText));
    }

    if (c.ok != Ok::Either)
    {
      // With the fault still in place, SendPostExpectSuccess sends the same request with an empty
      // body and must report the same outcome as the ok flag.
      EXPECT_EQ(client.SendPostExpectSuccess(path, ""), c.ok == Ok::True);
    }
  }
}

// The server fails every /Items/ path, so the request is logged as a failure with its URL; the
// api_key value must read REDACTED while the other query values stay.
TEST_F(JellyfinClientTest, FailureLogLinesCarryTheRedactedUrl)
{
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  server.SetFault("/Items/*", Fault::WithStatus(500));
  client.SendGet("/Items/1/Download?api_key=s3cr3t&x=1");
  EXPECT_TRUE(kodi->LogContains("/Items/1/Download?api_key=REDACTED&x=1"));
  // Every captured message is checked, not only the failure line, so no log line may carry the
  // secret.
  for (const auto& message : kodi->AddonLogMessages())
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
}

// A 204 counts as accepted and a 404 as refused; the refusal is logged with the full URL.
TEST_F(JellyfinClientTest, DeleteReportsWhetherTheServerAccepted)
{
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  server.SetFault("/LiveTv/Timers/ok", Fault::WithStatus(204));
  server.SetFault("/LiveTv/Timers/gone", Fault::WithStatus(404));
  EXPECT_TRUE(client.SendDelete("/LiveTv/Timers/ok"));
  EXPECT_FALSE(client.SendDelete("/LiveTv/Timers/gone"));
  EXPECT_TRUE(kodi->LogContains("DELETE failed for: " + server.BaseUrl() + "/LiveTv/Timers/gone"));
  const auto journal = server.Journal();
  // Each fixture starts a new server, so the two DELETEs are the whole journal.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method, "DELETE");
  // A DELETE carries no body.
  EXPECT_EQ(journal[0].body, "");

  // An API path of ids is no IPTV panel URL: its digits are not taken for credentials.
  server.SetFault("/LiveTv/Timers/1234", Fault::WithStatus(404));
  // The digits stay as they are in the logged URL.
  EXPECT_FALSE(client.SendDelete("/LiveTv/Timers/1234"));
  EXPECT_TRUE(kodi->LogContains("DELETE failed for: " + server.BaseUrl() + "/LiveTv/Timers/1234"));
}

// The stored token is checked with one request; a missing token or user id fails with no request
// and no log line, and a server answering 503 is tried four times before the client gives up.
TEST_F(JellyfinClientTest, AuthenticateValidatesTheStoredToken)
{
  const struct
  {
    const char* name;
    bool token, user;
    bool failing;
    bool expected;
    size_t requests;
  } cases[] = {
      {"valid", true, true, false, true, 1},
      {"no user id", true, false, false, false, 0},
      {"no token", false, true, false, false, 0},
      {"server not ready", true, true, true, false, 4},
  };
  // Fast enough to keep the suite quick, slow enough that request time stays small against
  // the pauses on the scaled clock.
  Clock::SetScale(10);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<InstanceSettings>();
    // StoreLogin writes both values; the cases without one blank it afterwards and read the
    // settings again before the client is built.
    const std::string token = StoreLogin(settings);
    if (!c.token)
      kodi->SetStoredSetting("jellyfinAccessToken", "");
    if (!c.user)
      kodi->SetStoredSetting("jellyfinUserId", "");
    settings->ReadSettings();
    // Faults from the previous case are cleared so only the failing case sees the 503s on /Users/.
    server.ClearFaults();
    if (c.failing)
      server.SetFault("/Users/*", Fault::WithStatus(503));
    server.ClearJournal();
    kodi->ClearCaptures();

    JellyfinClient client(settings);
    // The pauses as the client asks for them, on the add-on's clock: a busy machine that
    // stretches each one does not change them.
    std::vector<long long> pauses;
    std::mutex pausesMutex;
    // The lock keeps the vector consistent should a pause be reported from another thread.
    Clock::SetSleepObserver(
        [&](std::chrono::milliseconds duration)
        {
          std::lock_guard<std::mutex> lock(pausesMutex);
          pauses.push_back(duration.count());
        });
    EXPECT_EQ(client.Authenticate(), c.expected);
    // The observer captures this iteration's locals by reference, so it is removed before they go
    // out of scope.
    Clock::SetSleepObserver(nullptr);

    EXPECT_EQ(server.CountRequests("", "/"), c.requests);
    if (c.requests == 4)
    {
      // Three pauses of two seconds between the four attempts, and no fourth.
      EXPECT_EQ(pauses, (std::vector<long long>{2000, 2000, 2000}));
      EXPECT_TRUE(kodi->LogContains("Could not validate stored token after 4 attempts"));
      // A server that is not ready does not cost the login: the token stays in the client, the
      // settings object and the store, and so does the user id.
      EXPECT_EQ(client.GetAccessToken(), token);
      EXPECT_EQ(settings->GetJellyfinAccessToken(), token);
      EXPECT_EQ(kodi->SettingValue("jellyfinAccessToken"), token);
      EXPECT_EQ(kodi->SettingValue("jellyfinUserId"), userId);
    }
    if (c.expected)
    {
      EXPECT_TRUE(kodi->LogContains("Existing token is valid for user " + userId));
    }
    if (c.requests == 0)
    {
      EXPECT_TRUE(kodi->AddonLogMessages().empty());
    }
  }
}

// A wrong password leaves the client without a token and logs the failure; the right one stores
// the token, user id and display name in the client and in the host's settings.
TEST_F(JellyfinClientTest, PasswordLoginStoresTheCredentials)
{
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  EXPECT_FALSE(client.AuthenticateByPassword("alice", "wrong"));
  EXPECT_TRUE(client.GetAccessToken().empty());
  EXPECT_TRUE(kodi->LogContains("Authentication failed for user 'alice'"));

  ASSERT_TRUE(client.AuthenticateByPassword("alice", "wonderland"));
  EXPECT_TRUE(server.IsTokenValid(client.GetAccessToken()));
  EXPECT_EQ(client.GetUserId(), userId);
  EXPECT_EQ(kodi->SettingValue("jellyfinAccessToken"), client.GetAccessToken());
  EXPECT_EQ(kodi->SettingValue("jellyfinUserId"), userId);
  EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), "alice");
  const auto journal = server.Journal();
  // The request body is written without whitespace, with Pw before Username.
  EXPECT_EQ(journal.back().body, "{\"Pw\":\"wonderland\",\"Username\":\"alice\"}")
      << "compact, one line";
}

// Each answer lacks a usable token (empty, null, a number) or user id (no User, no Id, an empty
// Id), or is not an object; every login must fail and the stored t1, u1 and Alice must remain.
TEST_F(JellyfinClientTest, LoginAnswersWithoutTokenOrUserFailAndStoreNothing)
{
  const struct
  {
    const char* name;
    const char* answer;
  } cases[] = {
      {"empty token", R"({"AccessToken":"","User":{"Id":"u2","Name":"Bob"}})"},
      {"null token", R"({"AccessToken":null,"User":{"Id":"u2","Name":"Bob"}})"},
      {"numeric token", R"({"AccessToken":5,"User":{"Id":"u2","Name":"Bob"}})"},
      {"no User", R"({"AccessToken":"t2"})"},
      {"User without Id", R"({"AccessToken":"t2","User":{"Name":"Bob"}})"},
      {"empty user id", R"({"AccessToken":"t2","User":{"Id":"","Name":"Bob"}})"},
      {"not an object", R"(["t2"])"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kodi->SetStoredSetting("jellyfinAccessToken", "t1");
    kodi->SetStoredSetting("jellyfinUserId", "u1");
    kodi->SetStoredSetting("jellyfinDisplayUsername", "Alice");
    // The fault replaces the server's login answer with this JSON.
    server.SetFault("/Users/AuthenticateByName", Fault::WithJson(c.answer));
    auto settings = std::make_shared<InstanceSettings>();
    JellyfinClient client(settings);
    EXPECT_FALSE(client.AuthenticateByPassword("alice", "wonderland"));
    EXPECT_EQ(kodi->SettingValue("jellyfinAccessToken"), "t1");
    EXPECT_EQ(kodi->SettingValue("jellyfinUserId"), "u1");
    EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), "Alice");
  }
}

// A missing User or Id keeps the stored user id, and a Name is taken even without an Id; the token
// differs: an answer without AccessToken sets it to empty, as the last case shows.
TEST_F(JellyfinClientTest, SetAuthFromResponseKeepsWhatTheAnswerLacks)
{
  const struct
  {
    const char* name;
    const char* answer;
    const char* token;
    const char* user;
    const char* display;
  } cases[] = {
      {"full", R"({"AccessToken":"t2","User":{"Id":"u2","Name":"Bob"}})", "t2", "u2", "Bob"},
      {"no User", R"({"AccessToken":"t2"})", "t2", "u1", "Alice"},
      {"User without Id", R"({"AccessToken":"t2","User":{"Name":"Bob"}})", "t2", "u1", "Bob"},
      {"no token", R"({"User":{"Id":"u2"}})", "", "u2", "Alice"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kodi->SetStoredSetting("jellyfinAccessToken", "t1");
    kodi->SetStoredSetting("jellyfinUserId", "u1");
    kodi->SetStoredSetting("jellyfinDisplayUsername", "Alice");
    auto settings = std::make_shared<InstanceSettings>();
    JellyfinClient client(settings);

    client.SetAuthFromResponse(ParseJson(c.answer));
    EXPECT_EQ(client.GetAccessToken(), c.token);
    EXPECT_EQ(client.GetUserId(), c.user);
    EXPECT_EQ(kodi->SettingValue("jellyfinAccessToken"), c.token);
    EXPECT_EQ(kodi->SettingValue("jellyfinUserId"), c.user);
    EXPECT_EQ(kodi->SettingValue("jellyfinDisplayUsername"), c.display);
  }
}

// The client compares the answer with what the settings object already holds, so values equal to
// t1, u1 and Alice are not written to the store.
TEST_F(JellyfinClientTest, UnchangedCredentialsAreNotWrittenAgain)
{
  kodi->SetStoredSetting("jellyfinAccessToken", "t1");
  kodi->SetStoredSetting("jellyfinUserId", "u1");
  kodi->SetStoredSetting("jellyfinDisplayUsername", "Alice");
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);

  // Change the store behind the settings object's back: a write would overwrite these.
  for (const char* key : {"jellyfinAccessToken", "jellyfinUserId", "jellyfinDisplayUsername"})
    kodi->SetStoredSetting(key, "sentinel");

  client.SetAuthFromResponse(
      ParseJson(R"({"AccessToken":"t1","User":{"Id":"u1","Name":"Alice"}})"));
  for (const char* key : {"jellyfinAccessToken", "jellyfinUserId", "jellyfinDisplayUsername"})
    EXPECT_EQ(kodi->SettingValue(key), "sentinel") << key;
}

// In the "free and used" case total is 100 + 50 = 150 and used 50: neither the second folder's 9
// nor the second Recordings library's 3 is added, and a library named "recordings" does not match.
// Negative values count as 0, and sums past 2^64 stop at UINT64_MAX instead of wrapping.
TEST_F(JellyfinClientTest, StorageInfoOfTheRecordingsLibrary)
{
  const struct
  {
    const char* name;
    const char* answer;
    bool expected;
    uint64_t total, used;
  } cases[] = {
      {"no Libraries", R"({"CacheFolder":{}})", false, 7, 7},
      {"no Recordings", R"({"Libraries":[{"Name":"Movies","Folders":[{"FreeSpace":5}]}]})", false,
       0, 0},
      {"name is case-sensitive",
       R"({"Libraries":[{"Name":"recordings","Folders":[{"FreeSpace":5}]}]})", false, 0, 0},
      {"no Folders", R"({"Libraries":[{"Name":"Recordings"}]})", false, 0, 0},
      {"empty Folders", R"({"Libraries":[{"Name":"Recordings","Folders":[]}]})", false, 0, 0},
      {"free and used",
       R"({"Libraries":[{"Name":"Movies","Folders":[{"FreeSpace":1}]},
           {"Name":"Recordings","Folders":[{"FreeSpace":100,"UsedSpace":50},{"FreeSpace":9}]},
           {"Name":"Recordings","Folders":[{"FreeSpace":3}]}]})",
       true, 150, 50},
      {"no UsedSpace", R"({"Libraries":[{"Name":"Recordings","Folders":[{"FreeSpace":100}]}]})",
       true, 100, 0},
      {"unreadable drive",
       R"({"Libraries":[{"Name":"Recordings","Folders":[{"FreeSpace":-1,"UsedSpace":-1}]}]})", true,
       0, 0},
      {"Folders not a list", R"({"Libraries":[{"Name":"Recordings","Folders":"x"}]})", false, 0, 0},
      // Sizes a server should never send: nothing wraps.
      {"sum beyond 64 bits",
       R"({"Libraries":[{"Name":"Recordings","Folders":[{"FreeSpace":18446744073709551615,
           "UsedSpace":18446744073709551615}]}]})",
       true, UINT64_MAX, UINT64_MAX},
      {"above 2^64",
       R"({"Libraries":[{"Name":"Recordings","Folders":[{"FreeSpace":1e30,"UsedSpace":5}]}]})",
       true, UINT64_MAX, 5},
      {"negative used", R"({"Libraries":[{"Name":"Recordings","Folders":[{"FreeSpace":10,
           "UsedSpace":-20}]}]})",
       true, 10, 0},
  };
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinClient client(settings);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.SetFault("/System/Info/Storage", Fault::WithStatus(200, c.answer));
    // Both start at 7 so a case that returns before writing shows: only "no Libraries" leaves them
    // at 7, every other case sets them, to 0 when it fails.
    uint64_t total = 7, used = 7;
    EXPECT_EQ(client.GetStorageInfo(total, used), c.expected);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(used, c.used);
  }
  // At least one case fails on an exception while reading the answer and logs this line.
  EXPECT_TRUE(kodi->LogContains("GetStorageInfo - Exception parsing storage info: "));
}

// The server answers from its own libraries: total 1400 is 1000 + 400 from /recordings, while the
// 5 and 5 of /more are not added.
TEST_F(JellyfinClientTest, StorageInfoFromTheServer)
{
  server.UpdateUser(userId, [](jellyfin_sim::User& user) { user.isAdministrator = true; });
  server.SetLibraries({{"", "Movies", {{"/movies", 1, 2}}},
                       {"", "Recordings", {{"/recordings", 1000, 400}, {"/more", 5, 5}}}});
  auto settings = std::make_shared<InstanceSettings>();
  StoreLogin(settings);
  JellyfinClient client(settings);
  uint64_t total = 0, used = 0;
  ASSERT_TRUE(client.GetStorageInfo(total, used));
  EXPECT_EQ(total, 1400u);
  EXPECT_EQ(used, 400u);
}

// The server answers the storage question to administrators only: the refusal of an ordinary
// user is told apart from a failure and logged by the caller, not here.
TEST_F(JellyfinClientTest, StorageInfoRefusedToAnOrdinaryUser)
{
  // Only the non-administrator case sets adminOnly; a 500 or a 401 is an ordinary failure that
  // leaves it false and logs an error.
  const struct
  {
    bool administrator;
    int status; // 0: the server's own answer
    bool expected;
    bool adminOnly;
  } cases[] = {
      {false, 0, false, true},
      {true, 0, true, false},
      {true, 500, false, false},
      {true, 401, false, false},
  };
  server.SetLibraries({{"", "Recordings", {{"/recordings", 10, 4}}}});
  auto settings = std::make_shared<InstanceSettings>();
  StoreLogin(settings);
  JellyfinClient client(settings);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.administrator) + " " + std::to_string(c.status));
    // The administrator flag changes per case on the same user, who keeps the same token.
    server.UpdateUser(userId,
                      [&](jellyfin_sim::User& user) { user.isAdministrator = c.administrator; });
    server.ClearFaults();
    // Status 0 leaves the route to the server, which decides by the user's administrator flag.
    if (c.status != 0)
      server.SetFault("/System/Info/Storage", Fault::WithStatus(c.status, "{}"));
    kodi->ClearCaptures();
    uint64_t total = 0, used = 0;
    // adminOnly starts opposite to the expected value so the check proves the client wrote it.
    bool adminOnly = !c.adminOnly;
    EXPECT_EQ(client.GetStorageInfo(total, used, &adminOnly), c.expected);
    EXPECT_EQ(adminOnly, c.adminOnly);
    // A failure is an error line; the refusal is none.
    bool errorLogged = false;
    for (const auto& record : kodi->AddonLogRecords())
      errorLogged = errorLogged || record.level >= zelto::host::LogLevel::Error;
    EXPECT_EQ(errorLogged, c.status != 0);
  }
}

} // namespace
