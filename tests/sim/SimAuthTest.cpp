// Authorization, log-in, Quick Connect and the system endpoints of the simulated server.
#include "SimTestSupport.h"

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

using simtest::AuthHeader;
using simtest::ParseJson;

namespace
{

class SimAuthTest : public simtest::SimTest
{
};

// Every way a token can travel, and every way it can be wrong, against an [Authorize] endpoint.
TEST_F(SimAuthTest, AuthCarriersOnAnAuthorizedEndpoint)
{
  struct Case
  {
    const char* name;
    // Returns the path suffix (query) and fills headers.
    std::function<std::string(httplib::Headers&)> prepare;
    int status;
  };
  const std::string path = "/Users/" + alice;
  std::vector<Case> cases = {
      {"header token",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", AuthHeader(Login("alice", "secret")));
         return "";
       },
       200},
      {"ApiKey query", [&](httplib::Headers&) { return "?ApiKey=" + Login("alice", "secret"); },
       200},
      {"api_key query", [&](httplib::Headers&) { return "?api_key=" + Login("alice", "secret"); },
       200},
      {"query names are case-insensitive",
       [&](httplib::Headers&) { return "?APIKEY=" + Login("alice", "secret"); }, 200},
      {"X-Emby-Token",
       [&](httplib::Headers& h)
       {
         h.emplace("X-Emby-Token", Login("alice", "secret"));
         return "";
       },
       200},
      {"X-Emby-Authorization",
       [&](httplib::Headers& h)
       {
         h.emplace("X-Emby-Authorization", AuthHeader(Login("alice", "secret")));
         return "";
       },
       200},
      {"Emby scheme, lower-case MediaBrowser",
       [&](httplib::Headers& h)
       {
         std::string token = Login("alice", "secret");
         h.emplace("Authorization", "mediabrowser Token=\"" + token + "\"");
         return "";
       },
       200},
      {"API key",
       [&](httplib::Headers& h)
       {
         h.emplace("X-Emby-Token", server.AddApiKey("tests"));
         return "";
       },
       200},
      {"missing",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", AuthHeader());
         return "";
       },
       401},
      {"empty Token value",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", AuthHeader() + ", Token=\"\"");
         return "";
       },
       401},
      {"unknown token",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", AuthHeader("0123456789abcdef0123456789abcdef"));
         return "";
       },
       401},
      {"Bearer is not a scheme the server reads",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", "Bearer " + Login("alice", "secret"));
         return "";
       },
       401},
      {"keys are case-sensitive",
       [&](httplib::Headers& h)
       {
         h.emplace("Authorization", "MediaBrowser token=\"" + Login("alice", "secret") + "\"");
         return "";
       },
       401},
      {"revoked by logout",
       [&](httplib::Headers& h)
       {
         std::string token = Login("alice", "secret");
         Post("/Sessions/Logout", "{}", WithToken(token));
         h.emplace("Authorization", AuthHeader(token));
         return "";
       },
       401},
      {"revoked by a new login from the same device",
       [&](httplib::Headers& h)
       {
         std::string token = Login("alice", "secret", "box");
         EXPECT_FALSE(Login("alice", "secret", "box").empty());
         h.emplace("Authorization", AuthHeader(token));
         return "";
       },
       401},
      {"kept after a login from another device",
       [&](httplib::Headers& h)
       {
         std::string token = Login("alice", "secret", "box");
         EXPECT_FALSE(Login("alice", "secret", "phone").empty());
         h.emplace("Authorization", AuthHeader(token));
         return "";
       },
       200},
      {"token of a disabled user",
       [&](httplib::Headers& h)
       {
         std::string token = Login("alice", "secret");
         server.UpdateUser(alice, [](jellyfin_sim::User& u) { u.isDisabled = true; });
         h.emplace("Authorization", AuthHeader(token));
         return "";
       },
       401},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.UpdateUser(alice, [](jellyfin_sim::User& u) { u.isDisabled = false; });
    httplib::Headers headers;
    std::string query = c.prepare(headers);
    auto res = Get(path + query, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 401)
      EXPECT_EQ(res->body, ""); // the challenge has no body
    else
      EXPECT_EQ(ParseJson(res->body)["Id"].asString(), alice);
  }
}

TEST_F(SimAuthTest, AnonymousEndpointsIgnoreBadTokens)
{
  auto res = Get("/System/Info/Public?ApiKey=0123456789abcdef0123456789abcdef",
                 {{"Authorization", AuthHeader("ffffffffffffffffffffffffffffffff")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(ParseJson(res->body)["Id"].asString(), server.ServerId());
}

TEST_F(SimAuthTest, HeaderValuesAreUrlDecodedAndUnquoted)
{
  auto res =
      Post("/Users/AuthenticateByName", "{\"Username\":\"alice\",\"Pw\":\"secret\"}",
           {{"Authorization", "MediaBrowser Client=\"Zelto PVR\", Device=\"Living%20Room+TV\", "
                              "DeviceId=\"a,b\", Version=\"1\""}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json::Value session = ParseJson(res->body)["SessionInfo"];
  EXPECT_EQ(session["DeviceName"].asString(), "Living Room TV");
  EXPECT_EQ(session["DeviceId"].asString(), "a,b"); // commas inside quotes stay in the value
}

TEST_F(SimAuthTest, LoginErrors)
{
  const std::string frozen = server.AddUser("frozen", "pw").id;
  server.UpdateUser(frozen, [](jellyfin_sim::User& u) { u.isDisabled = true; });
  struct Case
  {
    const char* name;
    std::string authorization;
    std::string body;
    int status;
    const char* contentType;
  };
  const std::string good = "{\"Username\":\"alice\",\"Pw\":\"secret\"}";
  const std::vector<Case> cases = {
      {"missing Client", "MediaBrowser Device=\"Kodi\", DeviceId=\"d\", Version=\"1\"", good, 400,
       "text/plain"},
      {"missing Device", "MediaBrowser Client=\"c\", DeviceId=\"d\", Version=\"1\"", good, 400,
       "text/plain"},
      {"missing DeviceId", "MediaBrowser Client=\"c\", Device=\"Kodi\", Version=\"1\"", good, 400,
       "text/plain"},
      {"missing Version", "MediaBrowser Client=\"c\", Device=\"Kodi\", DeviceId=\"d\"", good, 400,
       "text/plain"},
      {"no header at all", "", good, 400, "text/plain"},
      {"missing Username", AuthHeader(), "{\"Pw\":\"secret\"}", 400, "text/plain"},
      {"no body", AuthHeader(), "", 400, "application/problem+json"},
      {"wrong password", AuthHeader(), "{\"Username\":\"alice\",\"Pw\":\"nope\"}", 401,
       "text/plain"},
      {"unknown user", AuthHeader(), "{\"Username\":\"mallory\",\"Pw\":\"x\"}", 401, "text/plain"},
      {"disabled user", AuthHeader(), "{\"Username\":\"frozen\",\"Pw\":\"pw\"}", 403, "text/plain"},
      {"body keys read case-insensitively", AuthHeader(),
       "{\"username\":\"ALICE\",\"pw\":\"secret\"}", 200, "application/json"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (!c.authorization.empty())
      headers.emplace("Authorization", c.authorization);
    auto res = Post("/Users/AuthenticateByName", c.body, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type").rfind(c.contentType, 0), 0u)
        << res->get_header_value("Content-Type");
  }
}

TEST_F(SimAuthTest, AuthenticationResultShape)
{
  auto res = Post("/Users/AuthenticateByName", "{\"Username\":\"alice\",\"Pw\":\"secret\"}",
                  {{"Authorization", AuthHeader("", "dev-9")}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json::Value answer = ParseJson(res->body);
  EXPECT_TRUE(std::regex_match(answer["AccessToken"].asString(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(answer["ServerId"].asString(), server.ServerId());
  EXPECT_EQ(answer["User"]["Id"].asString(), alice);
  EXPECT_EQ(answer["User"]["Name"].asString(), "alice");
  EXPECT_FALSE(answer["User"]["Policy"]["IsAdministrator"].asBool());
  EXPECT_EQ(answer["SessionInfo"]["DeviceId"].asString(), "dev-9");
  EXPECT_EQ(answer["SessionInfo"]["Client"].asString(), "Zelto PVR");
  EXPECT_EQ(answer["SessionInfo"]["LastPlaybackCheckIn"].asString(),
            "0001-01-01T00:00:00.0000000Z");
  EXPECT_TRUE(server.IsTokenValid(answer["AccessToken"].asString()));
}

TEST_F(SimAuthTest, QuickConnectLifecycle)
{
  const httplib::Headers identity = {{"Authorization", AuthHeader("", "qc-device")}};
  auto enabled = Get("/QuickConnect/Enabled");
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->body, "true");

  auto noIdentity = Post("/QuickConnect/Initiate", "{}");
  ASSERT_TRUE(noIdentity);
  EXPECT_EQ(noIdentity->status, 400);

  auto initiated = Post("/QuickConnect/Initiate", "{}", identity);
  ASSERT_TRUE(initiated);
  ASSERT_EQ(initiated->status, 200);
  Json::Value request = ParseJson(initiated->body);
  const std::string secret = request["Secret"].asString();
  const std::string code = request["Code"].asString();
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9A-F]{64}")));
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
  EXPECT_FALSE(request["Authenticated"].asBool());
  EXPECT_EQ(server.PendingQuickConnectCodes(), std::vector<std::string>{code});

  auto pending = Get("/QuickConnect/Connect?secret=" + secret);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(ParseJson(pending->body)["Authenticated"].asBool());
  const std::string exchange = "{\"Secret\":\"" + secret + "\"}";
  auto early = Post("/Users/AuthenticateWithQuickConnect", exchange);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 404);
  EXPECT_EQ(early->get_header_value("Content-Type"), "text/plain");

  EXPECT_FALSE(server.ApproveQuickConnect("000000" == code ? "111111" : "000000", alice));
  EXPECT_TRUE(server.ApproveQuickConnect(code, alice));

  auto approved = Get("/QuickConnect/Connect?secret=" + secret);
  ASSERT_TRUE(approved);
  EXPECT_TRUE(ParseJson(approved->body)["Authenticated"].asBool());
  auto result = Post("/Users/AuthenticateWithQuickConnect", exchange);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  Json::Value answer = ParseJson(result->body);
  const std::string token = answer["AccessToken"].asString();
  EXPECT_TRUE(server.IsTokenValid(token));
  EXPECT_EQ(answer["User"]["Id"].asString(), alice);
  EXPECT_EQ(answer["SessionInfo"]["DeviceId"].asString(), "qc-device"); // the initiating device
  // The same answer until the request expires.
  auto again = Post("/Users/AuthenticateWithQuickConnect", exchange);
  ASSERT_TRUE(again);
  EXPECT_EQ(ParseJson(again->body)["AccessToken"].asString(), token);

  auto unknown = Get("/QuickConnect/Connect?secret=ABC");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "\"Unknown secret\"");
  auto missing = Get("/QuickConnect/Connect");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
}

TEST_F(SimAuthTest, QuickConnectApprovalThroughTheApiAndAutomatically)
{
  const httplib::Headers identity = {{"Authorization", AuthHeader("", "qc-2")}};
  std::string code =
      ParseJson(Post("/QuickConnect/Initiate", "{}", identity)->body)["Code"].asString();
  auto authorize =
      Post("/QuickConnect/Authorize?code=" + code, "", WithToken(Login("alice", "secret")));
  ASSERT_TRUE(authorize);
  EXPECT_EQ(authorize->status, 200);
  EXPECT_EQ(authorize->body, "true");

  server.SetQuickConnectAutoApprove(alice, 0);
  std::string secret =
      ParseJson(Post("/QuickConnect/Initiate", "{}", identity)->body)["Secret"].asString();
  auto connect = Get("/QuickConnect/Connect?secret=" + secret);
  ASSERT_TRUE(connect);
  EXPECT_TRUE(ParseJson(connect->body)["Authenticated"].asBool());
}

TEST_F(SimAuthTest, QuickConnectDisabled)
{
  server.SetQuickConnectEnabled(false);
  EXPECT_EQ(Get("/QuickConnect/Enabled")->body, "false");
  auto initiate = Post("/QuickConnect/Initiate", "{}", {{"Authorization", AuthHeader()}});
  ASSERT_TRUE(initiate);
  EXPECT_EQ(initiate->status, 401);
  EXPECT_EQ(initiate->body, "\"Quick connect is disabled\"");
  auto exchange = Post("/Users/AuthenticateWithQuickConnect", "{\"Secret\":\"AB\"}");
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->status, 401);
}

TEST_F(SimAuthTest, SystemAndUserEndpoints)
{
  std::string user = Login("alice", "secret");
  std::string admin = Login("root", "toor");
  server.SetLibraries({{"", "Recordings", {{"/srv/recordings", 1000, 250}}}});
  struct Case
  {
    const char* name;
    const char* method;
    std::string path;
    std::string token;
    int status;
    std::string body; // exact body, or "" to skip
  };
  const std::vector<Case> cases = {
      {"ping", "GET", "/System/Ping", "", 200, "\"Jellyfin Server\""},
      {"ping by POST", "POST", "/System/Ping", "", 200, "\"Jellyfin Server\""},
      {"routes are case-insensitive", "GET", "/system/PING", "", 200, "\"Jellyfin Server\""},
      {"storage without token", "GET", "/System/Info/Storage", "", 401, ""},
      {"storage as a user", "GET", "/System/Info/Storage", user, 403, ""},
      {"storage as an admin", "GET", "/System/Info/Storage", admin, 200, "skip"},
      {"user not found", "GET", "/Users/0123456789abcdef0123456789abcdef", user, 404,
       "\"User not found\""},
      {"user id not a guid", "GET", "/Users/not-a-guid", user, 400, "skip"},
      {"logout without token", "POST", "/Sessions/Logout", "", 401, ""},
      {"unknown route", "GET", "/Nope/Nothing", "", 404, ""},
      {"wrong method", "DELETE", "/System/Info/Public", "", 405, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    httplib::Headers headers = c.token.empty() ? httplib::Headers{} : WithToken(c.token);
    auto client = Client();
    httplib::Result res = std::string(c.method) == "GET" ? client.Get(c.path.c_str(), headers)
                          : std::string(c.method) == "POST"
                              ? client.Post(c.path.c_str(), headers, "{}", "application/json")
                              : client.Delete(c.path.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.body != "skip")
    {
      EXPECT_EQ(res->body, c.body);
    }
  }
  Json::Value storage = ParseJson(Get("/System/Info/Storage", WithToken(admin))->body);
  EXPECT_EQ(storage["Libraries"][0]["Name"].asString(), "Recordings");
  EXPECT_EQ(storage["Libraries"][0]["Folders"][0]["FreeSpace"].asInt64(), 1000);
  EXPECT_EQ(storage["Libraries"][0]["Folders"][0]["UsedSpace"].asInt64(), 250);
  EXPECT_TRUE(storage.isMember("TranscodingTempFolder"));
  Json::Value problem = ParseJson(Get("/Users/not-a-guid", WithToken(user))->body);
  EXPECT_EQ(problem["status"].asInt(), 400);
  EXPECT_TRUE(problem["errors"].isMember("userId"));
}

} // namespace
