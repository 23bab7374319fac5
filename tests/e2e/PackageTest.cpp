// The installable zip: scripts/package.sh packs the built add-on folder; unpacked, the zip holds
// one folder pvr.zelto/ with everything Kodi needs, and the host loads the add-on from it.
#include <AddonHarness.h>
#include <SuiteHelpers.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>

using zelto::test::ReadFile;

namespace fs = std::filesystem;
using zelto::test::AddonHarness;
using zelto::test::TemporaryFolder;

namespace
{

// Runs a command line; its standard output, or "" with a test failure when it fails.
std::string RunCommand(const std::string& command)
{
  // Reads the pipe in chunks of up to 4096 bytes until fread returns 0, then takes the exit status
  // from pclose. A nonzero status is recorded as a test failure and turns the result into "", so
  // callers can treat an empty answer as a failed command.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
  {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, count);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return status == 0 ? out : "";
}

// Wraps a path in single quotes so the shell keeps a path with spaces as one word.
std::string Quote(const std::string& text)
{
  return "'" + text + "'";
}

TEST(PackageTest, TheZipUnpacksToAnAddonFolderTheHostLoads)
{
  TemporaryFolder out("zelto-package-out");
  TemporaryFolder unpacked("zelto-package-unpacked");
  // With stderr merged in by "2>&1", the script's output is expected to be the zip's path. The
  // loop below strips trailing newlines, and an empty answer means the script failed or printed
  // nothing.
  std::string zip = RunCommand(std::string(ZELTO_SOURCE_DIR) + "/scripts/package.sh --addon-dir " +
                               Quote(ZELTO_ADDON_DIR) + " --out " + Quote(out.Path()) + " 2>&1");
  while (!zip.empty() && zip.back() == '\n')
    zip.pop_back();
  ASSERT_FALSE(zip.empty());

  const std::string manifest = ReadFile(fs::path(ZELTO_ADDON_DIR) / "addon.xml");
  const size_t at = manifest.find("\n  version=\"");
  ASSERT_NE(at, std::string::npos);
  // The search text "\n  version=\"" is 12 characters long, so at + 12 is the first character of
  // the value. For a manifest line `  version="1.2.3"` this takes everything up to the next quote
  // and yields "1.2.3".
  const std::string version = manifest.substr(at + 12, manifest.find('"', at + 12) - at - 12);
  EXPECT_EQ(fs::path(zip).filename().string(), "pvr.zelto-" + version + ".zip");

  // The archive is unpacked inside the empty temporary folder, so every top-level entry counted
  // below comes from the zip.
  RunCommand("cd " + Quote(unpacked.Path()) + " && cmake -E tar xf " + Quote(zip));
  // One top-level folder named after the add-on id.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(unpacked.Path()))
  {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "pvr.zelto");
  }
  EXPECT_EQ(entries, 1u);
  const fs::path folder = fs::path(unpacked.Path()) / "pvr.zelto";
  for (const char* file :
       {"addon.xml", "pvr.zelto.so", "icon.png", "changelog.txt", "LICENSE.txt",
        "resources/settings.xml", "resources/language/resource.language.en_gb/strings.po"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  EXPECT_NE(ReadFile(folder / "LICENSE.txt").find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
  // The latest change-log entry is the add-on's news.
  const std::string changelog = ReadFile(folder / "changelog.txt");
  // rfind(…, 0) == 0 is a starts-with check: the change log must open with "v<version>" on a line
  // of its own.
  EXPECT_EQ(changelog.rfind("v" + version + "\n", 0), 0u);
  // The latest entry runs up to the first blank line. With its trailing newlines removed, it must
  // appear verbatim inside the manifest's news element.
  std::string latest = changelog.substr(0, changelog.find("\n\n"));
  while (!latest.empty() && latest.back() == '\n')
    latest.pop_back();
  const std::string unpackedManifest = ReadFile(folder / "addon.xml");
  EXPECT_NE(unpackedManifest.find("<news>\n" + latest + "\n    </news>"), std::string::npos);

  AddonHarness::Options options;
  options.addonDir = folder.string();
  // The add-on is loaded from the unpacked folder rather than the build folder, so it proves the
  // zip alone holds what the host needs.
  AddonHarness addon(options);
  std::string error;
  ASSERT_TRUE(addon.Start(&error)) << error;
  EXPECT_TRUE(addon.LogContains("starting Zelto PVR client"));
}

} // namespace
