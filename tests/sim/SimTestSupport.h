// Small helpers for the simulated server's tests: a loopback HTTP client and JSON parsing.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <memory>
#include <string>

namespace simtest
{

inline std::string AuthHeader(const std::string& token = "", const std::string& deviceId = "dev-1",
                              const std::string& client = "Zelto PVR")
{
  std::string header = "MediaBrowser Client=\"" + client + "\", Device=\"Kodi\", DeviceId=\"" +
                       deviceId + "\", Version=\"22.20.1\"";
  if (!token.empty())
    header += ", Token=\"" + token + "\"";
  return header;
}

inline Json::Value ParseJson(const std::string& text, bool* ok = nullptr)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  bool parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  if (ok)
    *ok = parsed;
  return value;
}

inline std::string Compact(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A fixture with a running server, one user ("alice", not an administrator) and an admin ("root").
class SimTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    alice = server.AddUser("alice", "secret").id;
    root = server.AddUser("root", "toor", true).id;
    ASSERT_TRUE(server.Start());
  }

  httplib::Client Client() const
  {
    httplib::Client client(server.BaseUrl());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client;
  }

  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) const
  {
    return Client().Get(path.c_str(), headers);
  }

  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) const
  {
    return Client().Post(path.c_str(), headers, body, "application/json");
  }

  // Logs in through the HTTP endpoint, as a client would.
  std::string Login(const std::string& name, const std::string& password,
                    const std::string& deviceId = "dev-1")
  {
    auto res = Post("/Users/AuthenticateByName",
                    "{\"Username\":\"" + name + "\",\"Pw\":\"" + password + "\"}",
                    {{"Authorization", AuthHeader("", deviceId)}});
    if (!res || res->status != 200)
      return "";
    return ParseJson(res->body)["AccessToken"].asString();
  }

  static httplib::Headers WithToken(const std::string& token)
  {
    return {{"Authorization", AuthHeader(token)}};
  }

  jellyfin_sim::FakeJellyfin server;
  std::string alice, root;
};

} // namespace simtest
