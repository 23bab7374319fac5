// The host's settings store: definitions, Kodi's stored format, typed access, corrupt files.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lib/Settings.h>
#include <sstream>
#include <unistd.h>

namespace
{

using zelto::host::Settings;

const char* kDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<settings version="1">
  <section id="pvr.test">
    <category id="main" label="30000">
      <group id="1">
        <setting id="address" type="string" label="30001">
          <level>0</level><default>http://nas</default>
          <control type="edit" format="string"/>
        </setting>
        <setting id="enabled" type="boolean"><level>0</level><default>true</default></setting>
        <setting id="count" type="integer"><level>0</level><default>5</default>
          <constraints><minimum>1</minimum><maximum>10</maximum></constraints></setting>
        <setting id="ratio" type="number"><level>0</level><default>1.5</default></setting>
        <setting id="mode" type="integer"><level>0</level><default>0</default>
          <constraints><options><option label="1">0</option><option label="2">2</option>
          </options></constraints></setting>
        <setting id="password" type="string"><level>0</level><default/>
          <control type="edit" format="string"><hidden>true</hidden></control></setting>
        <setting id="loginButton" type="string"><level>0</level><default/>
          <data>trigger</data><control type="button" format="action"/></setting>
        <setting id="about" type="action"><data>RunScript(x)</data>
          <control type="button" format="action"/></setting>
      </group>
    </category>
  </section>
</settings>)";

class HostSettingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_folder = std::filesystem::temp_directory_path() /
               ("zelto-settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_folder);
    std::filesystem::create_directories(m_folder);
    m_file = (m_folder / "settings.xml").string();
    std::string error;
    ASSERT_TRUE(m_settings.ParseDefinitions(kDefinitions, error)) << error;
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  static std::string Read(const std::string& path)
  {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& text) { std::ofstream(m_file) << text; }

  std::filesystem::path m_folder;
  std::string m_file;
  Settings m_settings;
};

TEST_F(HostSettingsTest, DefinitionsGiveTypesDefaultsAndButtons)
{
  ASSERT_EQ(m_settings.Definitions().size(), 8u);
  EXPECT_EQ(m_settings.Find("count")->type, zelto::host::SettingType::Integer);
  EXPECT_EQ(m_settings.Find("count")->maximum.value_or(0), 10);
  EXPECT_EQ(m_settings.Find("ratio")->type, zelto::host::SettingType::Number);
  EXPECT_TRUE(m_settings.Find("loginButton")->IsActionButton());
  EXPECT_EQ(m_settings.Find("loginButton")->actionData, "trigger");
  EXPECT_EQ(m_settings.Find("about")->type, zelto::host::SettingType::Action);
  EXPECT_TRUE(m_settings.IsSecret("password"));
  EXPECT_FALSE(m_settings.IsSecret("address"));

  std::string error;
  Settings broken;
  EXPECT_FALSE(broken.ParseDefinitions("<settings version=\"1\"><section><category><group>"
                                       "<setting id=\"x\" type=\"integer\"><default>abc</default>"
                                       "</setting></group></category></section></settings>",
                                       error));
  EXPECT_NE(error.find("'x'"), std::string::npos) << error;
}

TEST_F(HostSettingsTest, StoresKodiFormatWithDefaultMarksAndReadsItBack)
{
  m_settings.OpenValues(m_file);
  std::string error;
  ASSERT_TRUE(m_settings.SetInt("count", 7, error)) << error;
  ASSERT_TRUE(m_settings.SetString("address", "http://nas", error)) << error; // equal to default

  const std::string stored = Read(m_file);
  EXPECT_NE(stored.find("<settings version=\"2\">"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<setting id=\"count\">7</setting>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<setting id=\"address\" default=\"true\">http://nas</setting>"),
            std::string::npos)
      << stored;
  EXPECT_NE(stored.find("<setting id=\"enabled\" default=\"true\">true</setting>"),
            std::string::npos);
  EXPECT_EQ(stored.find("\"about\""), std::string::npos) << "actions have no stored value";

  Settings reopened;
  ASSERT_TRUE(reopened.ParseDefinitions(kDefinitions, error));
  EXPECT_FALSE(reopened.OpenValues(m_file).corrupt);
  int count = 0;
  ASSERT_TRUE(reopened.GetInt("count", count, error));
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(std::filesystem::exists(m_file + ".tmp-" + std::to_string(::getpid())));
}

TEST_F(HostSettingsTest, CorruptFileIsKeptAsideAndDefaultsAreUsed)
{
  const std::string garbage = "<settings version=\"2\"><setting id=\"count\">9</sett";
  Write(garbage);
  const auto report = m_settings.OpenValues(m_file);
  ASSERT_TRUE(report.corrupt);
  ASSERT_FALSE(report.keptAsidePath.empty());
  EXPECT_NE(report.keptAsidePath.find("settings.xml.corrupt-"), std::string::npos);
  EXPECT_EQ(Read(report.keptAsidePath), garbage);
  EXPECT_FALSE(std::filesystem::exists(m_file));
  EXPECT_EQ(m_settings.ValueText("count"), "5");

  std::string error;
  ASSERT_TRUE(m_settings.SetBool("enabled", false, error));
  EXPECT_EQ(Read(report.keptAsidePath), garbage) << "a later write must not touch the copy";
}

TEST_F(HostSettingsTest, BadStoredValuesFallBackAndUnknownOnesSurviveRewrite)
{
  Write("<settings version=\"2\"><setting id=\"count\">many</setting>"
        "<setting id=\"legacyKey\">keep me</setting>"
        "<setting id=\"enabled\">false</setting></settings>");
  const auto report = m_settings.OpenValues(m_file);
  EXPECT_FALSE(report.corrupt);
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("count"), std::string::npos);
  EXPECT_EQ(m_settings.ValueText("count"), "5");
  EXPECT_EQ(m_settings.ValueText("enabled"), "false");

  std::string error;
  ASSERT_TRUE(m_settings.SetInt("count", 3, error));
  EXPECT_NE(Read(m_file).find("<setting id=\"legacyKey\">keep me</setting>"), std::string::npos);
}

TEST_F(HostSettingsTest, StoredValuesOutsideTheirConstraintsFallBackToTheDefault)
{
  Write("<settings version=\"2\"><setting id=\"count\">2147483647</setting>"
        "<setting id=\"mode\">1</setting><setting id=\"ratio\">2.5</setting></settings>");
  const auto report = m_settings.OpenValues(m_file);
  ASSERT_EQ(report.warnings.size(), 2u);
  EXPECT_NE(report.warnings[0].find("'count' ignored, using the default"), std::string::npos);
  EXPECT_NE(report.warnings[1].find("'mode' ignored, using the default"), std::string::npos);
  EXPECT_EQ(m_settings.ValueText("count"), "5");
  EXPECT_EQ(m_settings.ValueText("mode"), "0");
  EXPECT_EQ(m_settings.ValueText("ratio"), "2.5");
}

TEST_F(HostSettingsTest, TypedAccessRefusesTheWrongType)
{
  m_settings.OpenValues(m_file);
  std::string error;
  bool flag = false;
  int number = 0;
  float ratio = 0;
  std::string text;
  EXPECT_FALSE(m_settings.GetBool("address", flag, error));
  EXPECT_NE(error.find("address"), std::string::npos);
  EXPECT_FALSE(m_settings.GetString("count", text, error));
  EXPECT_FALSE(m_settings.GetFloat("count", ratio, error));
  EXPECT_FALSE(m_settings.GetInt("missing", number, error));
  EXPECT_NE(error.find("unknown setting 'missing'"), std::string::npos);
  EXPECT_FALSE(m_settings.SetInt("enabled", 1, error));
  EXPECT_FALSE(std::filesystem::exists(m_file)) << "a refused set writes nothing";

  ASSERT_TRUE(m_settings.GetInt("ratio", number, error)) << "the integer getter serves numbers";
  EXPECT_EQ(number, 1);
  ASSERT_TRUE(m_settings.GetFloat("ratio", ratio, error));
  EXPECT_FLOAT_EQ(ratio, 1.5f);
}

TEST_F(HostSettingsTest, TextValuesAreCheckedAgainstTheDefinition)
{
  struct Case
  {
    const char* id;
    const char* text;
    const char* normalized; // nullptr: refused
    const char* expected;   // part of the refusal
  };
  const Case cases[] = {
      {"enabled", "TRUE", "true", nullptr},
      {"enabled", "0", "false", nullptr},
      {"enabled", "yes", nullptr, "boolean"},
      {"count", "-12", nullptr, "allows 1 to 10"},
      {"count", "10", "10", nullptr},
      {"count", "2147483647", nullptr, "allows 1 to 10"},
      {"mode", "2", "2", nullptr},
      {"mode", "1", nullptr, "allows only 0, 2"},
      {"count", "12abc", nullptr, "integer"},
      {"count", "99999999999", nullptr, "integer"},
      {"count", "", nullptr, "integer"},
      {"ratio", "2.25", "2.25", nullptr},
      {"ratio", "nan", nullptr, "number"},
      {"address", "", "", nullptr},
      {"about", "x", nullptr, "action"},
      {"nope", "x", nullptr, "unknown setting"},
  };
  for (const auto& c : cases)
  {
    std::string normalized;
    std::string error;
    const bool ok = m_settings.Normalize(c.id, c.text, normalized, error);
    EXPECT_EQ(ok, c.normalized != nullptr) << c.id << "=" << c.text;
    if (ok)
    {
      EXPECT_EQ(normalized, c.normalized) << c.id << "=" << c.text;
    }
    else
    {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
      EXPECT_NE(error.find(c.id), std::string::npos) << error;
    }
  }
}

} // namespace
