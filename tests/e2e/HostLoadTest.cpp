// pvrhost against bad input: add-on folders and libraries it must refuse, bad usage, settings of
// the wrong type, a corrupt stored settings file; and what it shows of a good add-on.
#include "AddonHarness.h"

#include <SuiteHelpers.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>

using zelto::test::ParseJson;

namespace
{

using zelto::test::FixtureLibrary;
using zelto::test::MakeAddonFolder;
using zelto::test::RunPvrhost;
using zelto::test::TemporaryFolder;

size_t Lines(const std::string& text)
{
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HostLoadTest, RefusesBadAddonFoldersWithOneLine)
{
  TemporaryFolder temp;
  const std::string root = temp.Path();
  std::filesystem::create_directories(root + "/empty");
  std::filesystem::create_directories(root + "/broken");
  std::ofstream(root + "/broken/addon.xml") << "<addon id=\"pvr.x\" version=\"1\"><extension";
  const std::string notAddon = MakeAddonFolder(root + "/a", FixtureLibrary("not_an_addon"));
  const std::string oldApi = MakeAddonFolder(root + "/b", FixtureLibrary("old_pvr_api"));
  const std::string oldManifest =
      MakeAddonFolder(root + "/c", FixtureLibrary("old_pvr_api"), "8.0.0");

  struct Case
  {
    std::string folder;
    std::string expected;
  };
  const Case cases[] = {
      {root + "/missing", "does not exist"},
      {root + "/empty", "addon.xml"},
      {root + "/broken", "not valid XML"},
      {notAddon, "is not a Kodi add-on library"},
      {oldApi, "8.0.0"},
      {oldManifest, "requires PVR API 8.0.0"},
  };
  for (const auto& c : cases)
  {
    const auto run = RunPvrhost({"--profile", root + "/profile", "--addon", c.folder, "info"});
    EXPECT_EQ(run.exitCode, 2) << c.folder << "\n" << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(HostLoadTest, BadUsageShowsUsageAndExitsWithTwo)
{
  TemporaryFolder temp;
  struct Case
  {
    std::vector<std::string> arguments;
    std::string expected;
    bool usage;
  };
  const Case cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'", true},
      {{"--frob", "info"}, "unknown option '--frob'", true},
      {{}, "no command", true},
      {{"epg"}, "epg takes 1 argument", true},
      {{"epg", "12", "--start", "yesterday"}, "--start needs", false},
      {{"--set", "isLoggedIn=perhaps", "info"}, "'isLoggedIn' expects a boolean", false},
      {{"--set", "noSuchKey=1", "info"}, "unknown setting 'noSuchKey'", false},
      {{"set", "catchupDays", "five"}, "'catchupDays' expects an integer", false},
      // A recording command's usage error shows that command's usage line.
      {{"record"}, "record takes CHANNEL", true},
      {{"position", "rec1", "--", "-x"}, "position needs a position in seconds", true},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> arguments = {"--profile", temp.Path()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto run = RunPvrhost(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("usage: pvrhost") != std::string::npos, c.usage) << run.err;
  }
}

TEST(HostLoadTest, InfoReportsTheLoadedAddonAsJson)
{
  TemporaryFolder temp;
  const auto run = RunPvrhost({"--profile", temp.Path(), "--json", "info"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json::Value info = ParseJson(run.out);
  EXPECT_EQ(info["result"].asString(), "OK");
  EXPECT_EQ(info["addon"]["id"].asString(), "pvr.zelto");
  EXPECT_EQ(info["backendName"].asString(), "Zelto PVR");
  EXPECT_TRUE(info["capabilities"]["supportsEPG"].asBool());
  bool pvrListed = false;
  for (const auto& row : info["versions"])
    if (row["type"].asInt() == 107)
    {
      pvrListed = true;
      EXPECT_EQ(row["version"].asString(), "9.2.0");
      EXPECT_EQ(row["hostVersion"].asString(), "9.2.0");
    }
  EXPECT_TRUE(pvrListed);
  std::ifstream log(temp.Path() + "/kodi.log");
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first.rfind("\xEF\xBB\xBF", 0), 0u) << "kodi.log starts with a byte order mark";
  EXPECT_NE(first.find(" <general>: "), std::string::npos) << first;
}

TEST(HostLoadTest, CorruptStoredSettingsAreKeptAsideAndSecretsStayMasked)
{
  TemporaryFolder temp;
  const std::string garbage = "<settings version=\"2\"><setting id=\"catchupDays\">";
  std::ofstream(temp.Path() + "/settings.xml") << garbage;
  const std::string token = "0123456789abcdef0123456789abcdef";
  const auto run = RunPvrhost(
      {"--profile", temp.Path(), "--set", "jellyfinAccessToken=" + token, "--json", "settings"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("corrupt"), std::string::npos) << run.err;

  std::string keptAside;
  for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
    if (entry.path().filename().string().rfind("settings.xml.corrupt-", 0) == 0)
      keptAside = entry.path().string();
  ASSERT_FALSE(keptAside.empty());
  std::ifstream copy(keptAside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), garbage);

  const Json::Value settings = ParseJson(run.out);
  bool found = false;
  for (const auto& entry : settings["settings"])
    if (entry["id"].asString() == "jellyfinAccessToken")
    {
      found = true;
      EXPECT_EQ(entry["value"].asString(), "********");
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(run.out.find(token), std::string::npos);
  EXPECT_EQ(run.err.find(token), std::string::npos);
}

} // namespace
