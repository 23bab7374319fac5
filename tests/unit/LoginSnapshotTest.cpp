// A log-in stores the account while a connection set-up may build its client from the same
// settings: every client built meanwhile has the old account or the new one, never a mix.
#include "KodiTestEnvironment.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using nuvrel::InstanceSettings;
using nuvrel::jellyfin::JellyfinClient;
using zelto::test::KodiTestEnvironment;

namespace
{

// The host's set-setting call, wrapped: while each account value is written to Kodi, a client
// is built from the settings as the connection thread would build one at that moment.
std::shared_ptr<InstanceSettings> g_settings;
std::vector<std::pair<std::string, std::string>> g_builtDuringWrites;
bool (*g_hostSetString)(KODI_HANDLE, const char*, const char*) = nullptr;

bool SetStringWhileBuildingClients(KODI_HANDLE base, const char* id, const char* value)
{
  const std::string key = id;
  if (g_settings &&
      (key == "jellyfinDisplayUsername" || key == "jellyfinAccessToken" || key == "jellyfinUserId"))
  {
    JellyfinClient client(g_settings);
    g_builtDuringWrites.emplace_back(client.GetAccessToken(), client.GetUserId());
  }
  return g_hostSetString(base, id, value);
}

class LoginSnapshotTest : public testing::Test
{
protected:
  void SetUp() override
  {
    KodiTestEnvironment::Options options;
    options.storedSettings = {{"jellyfinServerAddress", "http://127.0.0.1:8096"},
                              {"jellyfinAccessToken", "old-token"},
                              {"jellyfinUserId", "old-user"},
                              {"jellyfinDisplayUsername", "Old Name"}};
    kodi = std::make_unique<KodiTestEnvironment>(options);
    g_settings = std::make_shared<InstanceSettings>();
    g_builtDuringWrites.clear();
    table = kodi::addon::Host();
    g_hostSetString = table->set_setting_string;
    table->set_setting_string = SetStringWhileBuildingClients;
  }
  void TearDown() override
  {
    table->set_setting_string = g_hostSetString;
    g_settings.reset();
    kodi.reset();
  }

  std::unique_ptr<KodiTestEnvironment> kodi;
  AddonToKodiFuncTable_Addon* table = nullptr;
};

TEST_F(LoginSnapshotTest, ClientsBuiltDuringALogInSeeOneWholeAccount)
{
  Json::Value answer;
  answer["AccessToken"] = "new-token";
  answer["User"]["Id"] = "new-user";
  answer["User"]["Name"] = "New Name";
  JellyfinClient login(g_settings);
  login.SetAuthFromResponse(answer);

  ASSERT_EQ(g_builtDuringWrites.size(), 3u) << "each changed value is written to Kodi";
  for (const auto& [token, userId] : g_builtDuringWrites)
  {
    const bool oldAccount = token == "old-token" && userId == "old-user";
    const bool newAccount = token == "new-token" && userId == "new-user";
    EXPECT_TRUE(oldAccount || newAccount) << token << " with " << userId;
  }

  const auto values = g_settings->Snapshot();
  EXPECT_EQ(values->jellyfinAccessToken, "new-token");
  EXPECT_EQ(values->jellyfinUserId, "new-user");
  EXPECT_EQ(values->jellyfinDisplayUsername, "New Name");
  EXPECT_EQ(kodi->PersistedSetting("jellyfinAccessToken"), "new-token");
  EXPECT_EQ(kodi->PersistedSetting("jellyfinUserId"), "new-user");
  EXPECT_EQ(kodi->PersistedSetting("jellyfinDisplayUsername"), "New Name");
}

TEST_F(LoginSnapshotTest, AnAnswerWithoutUserKeepsTheUserIdAndName)
{
  Json::Value answer;
  answer["AccessToken"] = "new-token";
  JellyfinClient login(g_settings);
  login.SetAuthFromResponse(answer);

  ASSERT_EQ(g_builtDuringWrites.size(), 1u) << "only the token changed";
  const auto values = g_settings->Snapshot();
  EXPECT_EQ(values->jellyfinAccessToken, "new-token");
  EXPECT_EQ(values->jellyfinUserId, "old-user");
  EXPECT_EQ(values->jellyfinDisplayUsername, "Old Name");
}

TEST_F(LoginSnapshotTest, NothingIsStoredOnceWritingStopped)
{
  // What a login flow still running for an instance that is going away would store.
  g_settings->StopWriting();
  Json::Value answer;
  answer["AccessToken"] = "new-token";
  answer["User"]["Id"] = "new-user";
  answer["User"]["Name"] = "New Name";
  JellyfinClient login(g_settings);
  login.SetAuthFromResponse(answer);
  g_settings->SetLoggedIn(true);
  g_settings->SetJellyfinServerName("Server");

  EXPECT_TRUE(g_builtDuringWrites.empty()) << "nothing was written to Kodi";
  const auto values = g_settings->Snapshot();
  EXPECT_EQ(values->jellyfinAccessToken, "old-token");
  EXPECT_EQ(values->jellyfinUserId, "old-user");
  EXPECT_FALSE(values->isLoggedIn);
  EXPECT_EQ(kodi->PersistedSetting("jellyfinAccessToken"), "old-token");
  EXPECT_NE(kodi->PersistedSetting("isLoggedIn"), std::optional<std::string>("true"));
}

} // namespace
