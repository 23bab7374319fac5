#pragma once

#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <KodiTestEnvironment.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <jellyfin_sim/FakeJellyfin.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::test
{

// Collects the add-on's log lines (without prefix) while it lives.
class LogCapture
{
public:
  LogCapture()
  {
    using nuvrel::utilities::Logger;
    m_previousPrefix = Logger::GetInstance().GetPrefix();
    Logger::GetInstance().SetPrefix("");
    Logger::GetInstance().SetImplementation(
        [this](nuvrel::utilities::LogLevel, const std::string& text)
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_lines.push_back(text);
        });
  }
  ~LogCapture()
  {
    using nuvrel::utilities::Logger;
    Logger::GetInstance().SetImplementation([](nuvrel::utilities::LogLevel, const std::string&) {});
    Logger::GetInstance().SetPrefix(m_previousPrefix);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(const std::string& line) const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
  }
  size_t CountStartingWith(const std::string& prefix) const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                             [&](const std::string& line)
                                             { return line.rfind(prefix, 0) == 0; }));
  }
  void Clear()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::string m_previousPrefix;
};

// A simulated server with one logged-in user, an in-process host whose settings point at it,
// and a channel loader wired to both, as the instance wires them after a connection.
struct LiveTvTestSetup
{
  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::shared_ptr<nuvrel::InstanceSettings> settings;
  std::shared_ptr<nuvrel::jellyfin::JellyfinClient> client;
  std::unique_ptr<nuvrel::jellyfin::JellyfinChannelLoader> loader;

  // extraSettings are stored before the settings are read; "-" as a value removes a key.
  void Start(const std::map<std::string, std::string>& extraSettings = {})
  {
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("viewer", "secret").id;
    token = server.IssueToken(userId, "0f0e0d0c-0b0a-4098-8765-432100000000");

    KodiTestEnvironment::Options options;
    options.storedSettings = {{"jellyfinServerAddress", server.BaseUrl()},
                              {"jellyfinAccessToken", token},
                              {"jellyfinUserId", userId},
                              {"deviceId", "0f0e0d0c-0b0a-4098-8765-432100000000"},
                              {"isLoggedIn", "true"}};
    for (const auto& [key, value] : extraSettings)
    {
      if (value == "-")
        options.storedSettings.erase(key);
      else
        options.storedSettings[key] = value;
    }
    kodi = std::make_unique<KodiTestEnvironment>(options);
    settings = std::make_shared<nuvrel::InstanceSettings>();
    client = std::make_shared<nuvrel::jellyfin::JellyfinClient>(settings);
    loader = std::make_unique<nuvrel::jellyfin::JellyfinChannelLoader>(client, settings);
  }

  // The next answers of a route are this JSON text with status 200.
  void Answer(const std::string& route, const std::string& json, int times = -1)
  {
    server.SetFault(route, jellyfin_sim::Fault::WithStatus(200, json, times));
  }

  void Fail(const std::string& route, int status = 500)
  {
    server.SetFault(route, jellyfin_sim::Fault::WithStatus(status, R"({"error":"injected"})"));
  }

  // Tear down the loader before the host whose file layer it uses.
  ~LiveTvTestSetup()
  {
    loader.reset();
    client.reset();
    settings.reset();
    kodi.reset();
    server.Stop();
  }
};

} // namespace zelto::test
