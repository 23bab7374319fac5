// The built pvr.zelto.so loaded through the stand-in host with a temporary profile, as Kodi
// would run it. The add-on's clock runs 20 times faster so that schedules of seconds pass
// quickly.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <lib/Host.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelto::e2e
{

constexpr const char* kTimeScale = "20";

using Stored = std::map<std::string, std::string>;

class LoadedAddon
{
public:
  // `adjust` changes the host's options before it opens (time zone, other add-ons).
  explicit LoadedAddon(const Stored& stored, const std::vector<std::string>& answers = {},
                       bool createInstance = true,
                       const std::function<void(host::HostOptions&)>& adjust = {})
  {
    setenv("ZELTO_TIME_SCALE", kTimeScale, 1);
    char pattern[] = "/tmp/zelto-e2e-XXXXXX";
    m_profile = mkdtemp(pattern);
    host::HostOptions options;
    options.addonDir = ZELTO_ADDON_DIR;
    options.profileDir = m_profile;
    options.logLevel = host::LogLevel::Debug;
    if (adjust)
      adjust(options);
    m_host = std::make_unique<host::Host>(options);
    std::string error;
    if (!m_host->Open(error))
      ADD_FAILURE() << error;
    for (const auto& [id, value] : stored)
    {
      if (!m_host->GetSettings().SetFromText(id, value, error))
        ADD_FAILURE() << id << ": " << error;
    }
    m_host->GetDialogs().SetAnswers(answers);
    if (!m_host->LoadLibrary(error))
      ADD_FAILURE() << error;
    if (createInstance && !m_host->CreateInstance(error))
      ADD_FAILURE() << error;
  }

  LoadedAddon(const LoadedAddon&) = delete;
  LoadedAddon& operator=(const LoadedAddon&) = delete;
  ~LoadedAddon()
  {
    m_host->Unload();
    std::error_code ignored;
    std::filesystem::remove_all(m_profile, ignored);
  }

  host::Host& Host() { return *m_host; }
  host::PvrInstance& Pvr() { return m_host->Pvr(); }
  const std::string& Profile() const { return m_profile; }

  std::string Stored(const std::string& id) const
  {
    return m_host->GetSettings().ValueText(id).value_or("");
  }

  // Every message the add-on logged, all levels.
  std::vector<std::string> Messages() const
  {
    std::vector<std::string> messages;
    for (const auto& record : m_host->Log().AddonRecords())
      messages.push_back(record.message);
    return messages;
  }

  bool Logged(const std::string& text) const
  {
    for (const auto& message : Messages())
      if (message.find(text) != std::string::npos)
        return true;
    return false;
  }

  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const
  {
    return m_host->Log().WaitForAddonMessage(text, timeout);
  }

  // The texts of the notifications the add-on raised, in order.
  std::vector<std::string> NotificationTexts() const
  {
    std::vector<std::string> texts;
    for (const auto& notification : m_host->GetNotifications().All())
      if (!notification.fromHost)
        texts.push_back(notification.message);
    return texts;
  }

  std::string Text(int id) const { return m_host->Strings().Get(id); }

private:
  std::string m_profile;
  std::unique_ptr<host::Host> m_host;
};

// The stored settings that a log-in of `userId` to the server at `baseUrl` leaves on the device
// `deviceId`, with the connection checked every 5 s; `extra` adds keys or replaces them.
inline Stored LoggedInSettings(const std::string& baseUrl, const std::string& userId,
                               const std::string& token, const Stored& extra = {},
                               const std::string& deviceId = "e2e-device")
{
  Stored stored{{"jellyfinServerAddress", baseUrl},
                {"deviceId", deviceId},
                {"isLoggedIn", "true"},
                {"jellyfinAccessToken", token},
                {"jellyfinUserId", userId},
                {"connectioncheckinterval", "5"}};
  for (const auto& [id, value] : extra)
    stored[id] = value;
  return stored;
}

// The add-on loaded with `stored`, once it has connected and Kodi has read its channels (and,
// with `groups`, its channel groups).
inline std::unique_ptr<LoadedAddon>
LoadConnected(const Stored& stored, std::chrono::milliseconds wait, bool groups = false,
              const std::function<void(host::HostOptions&)>& adjust = {})
{
  auto addon = std::make_unique<LoadedAddon>(stored, std::vector<std::string>{}, true, adjust);
  auto& pvr = addon->Pvr();
  EXPECT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, wait));
  EXPECT_TRUE(pvr.WaitForUpdates(host::UpdateKind::Channels, 1, wait));
  if (groups)
  {
    EXPECT_TRUE(pvr.WaitForUpdates(host::UpdateKind::ChannelGroups, 1, wait));
  }
  return addon;
}

// The channel of the host's view named `name`, null when there is none.
inline const host::Channel* ChannelNamed(const std::vector<host::Channel>& channels,
                                         const std::string& name)
{
  for (const auto& channel : channels)
    if (channel.channelName == name)
      return &channel;
  return nullptr;
}

// The value of the stream property `name`, "" when it is not set.
inline std::string PropertyValue(const std::vector<host::StreamProperty>& properties,
                                 const std::string& name)
{
  for (const auto& property : properties)
    if (property.name == name)
      return property.value;
  return "";
}

inline bool HasProperty(const std::vector<host::StreamProperty>& properties,
                        const std::string& name)
{
  return std::any_of(properties.begin(), properties.end(),
                     [&](const host::StreamProperty& p) { return p.name == name; });
}

} // namespace zelto::e2e
