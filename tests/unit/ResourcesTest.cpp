// The add-on's resource files against its code: the settings definition must offer exactly the
// keys the code reads, with the same types and defaults, and every text the code or the dialog
// refers to must exist in the English strings.
#include "settings/InstanceSettings.h"

#include <SuiteHelpers.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lib/LocalizedStrings.h>
#include <lib/Settings.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using zelto::test::ReadFile;

using nuvrel::InstanceSettings;

namespace
{

const std::string ADDON_DIR = std::string(ZELTO_SOURCE_DIR) + "/pvr.zelto";
const std::string SETTINGS_FILE = ADDON_DIR + "/resources/settings.xml";
const std::string STRINGS_FILE =
    ADDON_DIR + "/resources/language/resource.language.en_gb/strings.po";

std::set<int> NumbersMatching(const std::string& text, const std::regex& pattern)
{
  std::set<int> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    numbers.insert(std::stoi((*it)[1].str()));
  return numbers;
}

class ResourcesTest : public testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(m_settings.LoadDefinitions(SETTINGS_FILE, error)) << error;
    ASSERT_TRUE(m_strings.Load(STRINGS_FILE, error)) << error;
  }

  zelto::host::Settings m_settings;
  zelto::host::LocalizedStrings m_strings;
};

const char* TypeName(InstanceSettings::KeyType type)
{
  switch (type)
  {
  case InstanceSettings::KeyType::Boolean:
    return "boolean";
  case InstanceSettings::KeyType::Integer:
    return "integer";
  default:
    return "string";
  }
}

const char* TypeName(zelto::host::SettingType type)
{
  switch (type)
  {
  case zelto::host::SettingType::Boolean:
    return "boolean";
  case zelto::host::SettingType::Integer:
    return "integer";
  case zelto::host::SettingType::String:
    return "string";
  default:
    return "other";
  }
}

TEST_F(ResourcesTest, SettingsDefinitionMatchesTheCode)
{
  std::set<std::string> codeKeys;
  for (const auto& key : InstanceSettings::KeyDefinitions())
  {
    codeKeys.insert(key.key);
    const auto* definition = m_settings.Find(key.key);
    ASSERT_NE(definition, nullptr) << key.key << " is read but not defined";
    EXPECT_STREQ(TypeName(definition->type), TypeName(key.type)) << key.key;
    EXPECT_EQ(definition->defaultValue, key.defaultValue) << key.key;
    if (key.type == InstanceSettings::KeyType::String && key.defaultValue.empty())
    {
      EXPECT_TRUE(definition->allowEmpty) << key.key << " needs allowempty for its empty default";
    }
  }
  for (const auto& definition : m_settings.Definitions())
    EXPECT_EQ(codeKeys.count(definition.id), 1u) << definition.id << " is defined but never read";
}

TEST_F(ResourcesTest, ActionButtonsDeliverTrigger)
{
  for (const char* id : {"loginButton", "logoutButton", "testConnection", "restartAddon"})
  {
    const auto* definition = m_settings.Find(id);
    ASSERT_NE(definition, nullptr) << id;
    EXPECT_TRUE(definition->IsActionButton()) << id;
    EXPECT_EQ(definition->actionData, "trigger") << id;
  }
}

TEST_F(ResourcesTest, CredentialsAndSessionKeysAreHidden)
{
  for (const char* id :
       {"isLoggedIn", "jellyfinAccessToken", "jellyfinUserId", "deviceId", "catchupM3UPath",
        "catchupM3UUrl", "catchupM3UPathType", "sessionItemId", "sessionMediaSourceId",
        "sessionPlaySessionId", "sessionLiveStreamId", "sessionPlayMethod"})
  {
    const auto* definition = m_settings.Find(id);
    ASSERT_NE(definition, nullptr) << id;
    EXPECT_EQ(definition->level, 4) << id;
  }
}

TEST_F(ResourcesTest, EverySettingsLabelHasAText)
{
  const std::string xml = ReadFile(SETTINGS_FILE);
  const std::set<int> ids = NumbersMatching(xml, std::regex(R"re((?:label|help)="(\d+)")re"));
  const std::set<int> headings = NumbersMatching(xml, std::regex(R"(<heading>(\d+)</heading>)"));
  ASSERT_GT(ids.size(), 50u);
  for (int id : ids)
    EXPECT_FALSE(m_strings.Get(static_cast<uint32_t>(id)).empty()) << "label " << id;
  for (int id : headings)
    EXPECT_FALSE(m_strings.Get(static_cast<uint32_t>(id)).empty()) << "heading " << id;
  for (const auto& definition : m_settings.Definitions())
  {
    EXPECT_FALSE(definition.label.empty()) << definition.id << " has no label";
    for (const auto& option : definition.options)
      EXPECT_FALSE(m_strings.Get(static_cast<uint32_t>(std::stoul(option.label))).empty())
          << definition.id << " option " << option.value;
  }
}

TEST_F(ResourcesTest, EveryMessageIdHasAText)
{
  // Message ids of the notifications, dialogs and timer types.
  std::set<int> ids = {30706, 30707, 30708, 30709, 30710, 30711, 30712, 30713, 30714, 30727,
                       30830, 30833, 30834, 30835, 30836, 30837, 30838, 30839, 30840, 30841,
                       30857, 30858, 30859, 30860, 30861, 30862, 30863, 30866};

  // And whatever the sources use from that range, however they name it.
  const std::regex messageId(R"(\b(30[78]\d\d)\b)");
  size_t filesScanned = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(ZELTO_SOURCE_DIR) + "/src"))
  {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
      continue;
    ++filesScanned;
    for (int id : NumbersMatching(ReadFile(entry.path().string()), messageId))
      ids.insert(id);
  }
  ASSERT_GT(filesScanned, 10u);

  for (int id : ids)
    EXPECT_FALSE(m_strings.Get(static_cast<uint32_t>(id)).empty()) << "message " << id;
  EXPECT_NE(m_strings.Get(30858).find("%s"), std::string::npos)
      << "the Quick Connect line needs a place for the code";
}

} // namespace
