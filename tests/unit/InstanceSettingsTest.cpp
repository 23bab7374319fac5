#include "settings/InstanceSettings.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

using nuvrel::InstanceSettings;

namespace
{

TEST(InstanceSettingsAddress, BaseUrlAndHost)
{
  struct
  {
    const char* address;
    const char* baseUrl;
    const char* host;
  } cases[] = {
      {"", "", ""},
      {"192.168.1.5", "http://192.168.1.5:8096", "192.168.1.5"},
      {"https://203.0.113.7/jellyfin/", "https://203.0.113.7:443", "203.0.113.7"},
      {"http://[::1]", "http://[::1]:8096", "[::1]"},
      {"nas:8920", "http://nas:8920", "nas"},
      {"http://nas:8920/", "http://nas:8920", "nas"},
      {"https://media.example.org", "https://media.example.org:443", "media.example.org"},
      {"https://media.example.org:8920///", "https://media.example.org:8920", "media.example.org"},
      {"http://user@nas/path", "http://user@nas:8096", "nas"},
      {"[fd00::5]:8096/web", "http://[fd00::5]:8096", "[fd00::5]"},
      // The scheme is matched case-sensitively: this is not taken as HTTPS,
      // so the text up to the first '/' becomes the host and its ':' an empty port.
      {"HTTPS://nas", "http://HTTPS:", "HTTPS"},
  };
  for (const auto& c : cases)
  {
    const std::string baseUrl = InstanceSettings::MakeBaseUrl(c.address);
    EXPECT_EQ(baseUrl, c.baseUrl) << c.address;
    EXPECT_EQ(InstanceSettings::HostOfBaseUrl(baseUrl), c.host) << c.address;
  }
}

TEST(InstanceSettingsAddress, InsecureRemoteVerdict)
{
  struct
  {
    const char* address;
    bool insecure;
  } cases[] = {
      {"203.0.113.7", true},
      {"nas", false},
      {"tv.local", false},
      {"TV.LOCAL", false},
      {".local", true}, // too short to count as a name under .local
      {"a.local", false},
      {"172.20.0.3", false},
      {"172.16.0.1", false},
      {"172.31.255.1", false},
      {"172.15.0.1", true},
      {"172.32.0.3", true},
      {"172.x.0.1", true},
      {"10.1.2.3", false},
      {"192.168.0.10", false},
      {"169.254.1.1", false},
      {"192.169.0.1", true},
      {"https://203.0.113.7", false},
      {"HTTPS://203.0.113.7", false}, // taken as the single-label host "HTTPS"
      {"HTTPS://media.example.org:80", false},
      {"", false},
      {"localhost", false},
      {"127.0.0.1:8096", false},
      {"http://[::1]", false},
      {"[fd12::1]", false},
      {"[FC00::1]", false},
      {"[fe80::1%eth0]", false},
      {"[feb0::1]", false},
      {"[fec0::1]", true},
      {"[2001:db8::1]", true},
      {"media.example.org", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstanceSettings::IsInsecureRemoteBaseUrl(InstanceSettings::MakeBaseUrl(c.address)),
              c.insecure)
        << c.address;
}

TEST(InstanceSettingsDeviceId, VersionFourLayoutAndFresh)
{
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i)
  {
    const std::string id = InstanceSettings::GenerateDeviceId();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(InstanceSettingsKeys, DefinitionsAreUniqueAndTyped)
{
  std::set<std::string> keys;
  for (const auto& definition : InstanceSettings::KeyDefinitions())
  {
    EXPECT_TRUE(keys.insert(definition.key).second) << "duplicate " << definition.key;
    if (definition.type == InstanceSettings::KeyType::Boolean)
    {
      EXPECT_TRUE(definition.defaultValue == "true" || definition.defaultValue == "false")
          << definition.key;
    }
    if (definition.type == InstanceSettings::KeyType::Integer)
    {
      EXPECT_TRUE(std::regex_match(definition.defaultValue, std::regex("-?[0-9]+")))
          << definition.key;
    }
  }
  EXPECT_EQ(keys.count("referencePlaylistPathType"), 1u);
  EXPECT_EQ(keys.count("showNotifications"), 1u);
}

} // namespace
