// The in-process host as the add-on's code sees it through the devkit wrapper: settings,
// strings, log, notifications, dialogs and local files.
#include "KodiTestEnvironment.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/gui/dialogs/Keyboard.h>
#include <kodi/gui/dialogs/Progress.h>
#include <kodi/gui/dialogs/Select.h>

namespace
{

using zelto::host::DialogKind;
using zelto::test::KodiTestEnvironment;

TEST(HostInProcessTest, SettingsReadTypedAndPersistAtOnce)
{
  KodiTestEnvironment kodi({{"connectioncheckinterval", "30"}});
  EXPECT_EQ(kodi::addon::GetSettingInt("connectioncheckinterval", 1), 30);
  EXPECT_EQ(kodi::addon::GetSettingString("jellyfinServerAddress", "unset"), "");
  // Wrong type and unknown keys fail, so the wrapper hands back the caller's default.
  EXPECT_TRUE(kodi::addon::GetSettingBoolean("connectioncheckinterval", true));
  EXPECT_EQ(kodi::addon::GetSettingInt("noSuchKey", -4), -4);
  EXPECT_TRUE(kodi.Host().Log().Records().back().message.find("noSuchKey") != std::string::npos);

  kodi::addon::SetSettingString("jellyfinServerAddress", "http://nas:8096");
  EXPECT_EQ(kodi.PersistedSetting("jellyfinServerAddress"), "http://nas:8096");
  EXPECT_FALSE(kodi.PersistedAsDefault("jellyfinServerAddress"));
  EXPECT_TRUE(kodi.PersistedAsDefault("isLoggedIn"));
}

TEST(HostInProcessTest, PathsStringsLogAndNotifications)
{
  KodiTestEnvironment kodi;
  EXPECT_EQ(kodi::addon::GetUserPath(), kodi.ProfileDir() + "/");
  EXPECT_EQ(kodi::addon::GetLocalizedString(99999999, "fallback"), "fallback");
  EXPECT_FALSE(kodi::addon::GetLocalizedString(30711).empty());

  kodi::Log(ADDON_LOG_DEBUG, "%s", "100% literal");
  EXPECT_TRUE(kodi.LogContains("100% literal"));
  EXPECT_EQ(kodi.AddonLogRecords().back().level, zelto::host::LogLevel::Debug);

  kodi::QueueNotification(QUEUE_WARNING, "", "Careful");
  ASSERT_EQ(kodi.Notifications().size(), 1u);
  EXPECT_EQ(kodi.Notifications()[0].type, QUEUE_WARNING);
  EXPECT_EQ(kodi.Notifications()[0].header, "Zelto PVR") << "an empty header is the add-on name";

  std::string version;
  bool enabled = false;
  EXPECT_TRUE(kodi::IsAddonAvailable("inputstream.adaptive", version, enabled));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(kodi::IsAddonAvailable("inputstream.other", version, enabled));
}

TEST(HostInProcessTest, ScriptedKeyboardAndSelect)
{
  KodiTestEnvironment::Options options;
  options.answers = {"alice", "s3cret", "<cancel>", "", "2", "quick connect", "nothing", "0"};
  KodiTestEnvironment kodi(options);
  namespace dialogs = kodi::gui::dialogs;

  std::string text = "keep";
  EXPECT_TRUE(dialogs::Keyboard::ShowAndGetInput(text, "User", false));
  EXPECT_EQ(text, "alice");
  EXPECT_TRUE(dialogs::Keyboard::ShowAndGetInput(text, "Password", false, true));
  EXPECT_EQ(text, "s3cret");
  text = "keep";
  EXPECT_FALSE(dialogs::Keyboard::ShowAndGetInput(text, "User", false));
  EXPECT_FALSE(dialogs::Keyboard::ShowAndGetInput(text, "User", false)) << "empty not allowed";
  EXPECT_EQ(text, "keep");

  const std::vector<std::string> entries = {"Quick Connect", "User name and password"};
  EXPECT_EQ(dialogs::Select::Show("Method", entries), 1) << "numbers count from 1";
  EXPECT_EQ(dialogs::Select::Show("Method", entries), 0) << "entry text, any case";
  EXPECT_EQ(dialogs::Select::Show("Method", entries), -1) << "no match cancels";
  EXPECT_EQ(dialogs::Select::Show("Method", entries), -1) << "0 is not an entry";
  EXPECT_EQ(dialogs::Select::Show("Method", entries), -1) << "an exhausted script cancels";

  const auto shown = kodi.DialogsShown();
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[0].text, "alice");
  EXPECT_TRUE(shown[1].hidden);
  EXPECT_EQ(shown[1].text, "") << "hidden input is never recorded";
  EXPECT_EQ(shown[4].entries, entries);
  EXPECT_EQ(shown[4].selected, 1);
}

TEST(HostInProcessTest, ScriptedProgressCancelsAtTheRequestedCheck)
{
  KodiTestEnvironment::Options options;
  options.answers = {"<cancel-after 2>", "next answer"};
  KodiTestEnvironment kodi(options);
  {
    kodi::gui::dialogs::CProgress progress;
    progress.SetHeading("Zelto PVR - Quick Connect");
    progress.SetLine(1, "Code 123456");
    progress.SetCanCancel(true);
    progress.ShowProgressBar(true);
    progress.Open();
    int checks = 0;
    while (!progress.IsCanceled() && checks < 10)
      progress.SetPercentage(++checks);
    EXPECT_EQ(checks, 2);
  }
  const auto shown = kodi.DialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, DialogKind::Progress);
  EXPECT_EQ(shown[0].lines[1], "Code 123456");
  EXPECT_TRUE(shown[0].cancelled);
  EXPECT_TRUE(shown[0].closed);
  EXPECT_EQ(shown[0].percentage, 2);
  EXPECT_EQ(kodi.Host().GetDialogs().RemainingAnswers(), 1u) << "other answers stay queued";
}

TEST(HostInProcessTest, LocalFilesThroughSpecialPaths)
{
  KodiTestEnvironment kodi;
  ASSERT_TRUE(kodi::vfs::CreateDirectory("special://profile/pending/a/b"));
  {
    kodi::vfs::CFile file;
    ASSERT_TRUE(file.OpenFileForWrite("special://profile/pending/a/b/x.json", true));
    EXPECT_EQ(file.Write("{}", 2), 2);
  }
  EXPECT_TRUE(std::filesystem::exists(kodi.ProfilePath("pending/a/b/x.json")));
  EXPECT_TRUE(
      kodi::vfs::RenameFile("special://profile/pending/a/b/x.json", kodi.ProfilePath("y.json")));
  kodi::vfs::CFile file;
  ASSERT_TRUE(file.OpenFile("special://profile/y.json"));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 2);
  EXPECT_EQ(file.GetLength(), 2);
  file.Close();
  EXPECT_TRUE(kodi::vfs::DeleteFile("special://profile/y.json"));
  EXPECT_FALSE(kodi::vfs::FileExists("special://profile/y.json"));
  EXPECT_TRUE(kodi::vfs::DirectoryExists("special://temp/"));
  EXPECT_FALSE(kodi::vfs::RemoveDirectory("special://profile/pending/a")) << "not empty";
  EXPECT_EQ(kodi.Host().Files().OpenHandles(), 0u);
}

TEST(HostInProcessTest, SpecialPathsMapAndRefuseEscapes)
{
  const zelto::host::SpecialPaths paths("/p", "/a", "pvr.zelto");
  struct Case
  {
    const char* path;
    const char* local; // nullptr: refused
  };
  const Case cases[] = {
      {"special://profile/session.json", "/p/session.json"},
      {"special://profile/addon_data/pvr.zelto/x", "/p/x"},
      {"special://userdata/a/../b", "/p/b"},
      {"special://home/addons/pvr.zelto/resources/", "/a/resources/"},
      {"special://xbmc/addons/pvr.zelto/icon.png", "/a/icon.png"},
      {"special://temp/t", "/p/temp/t"},
      {"special://profile/../etc/passwd", nullptr},
      {"special://profile/a/../../x", nullptr},
      {"special://temp/../../x", nullptr},
      {"special://masterprofile/x", nullptr},
      {"special://profilex/y", nullptr},
      {"/var/tmp/plain", "/var/tmp/plain"},
  };
  for (const auto& c : cases)
  {
    std::string local;
    const bool ok = paths.Translate(c.path, local);
    EXPECT_EQ(ok, c.local != nullptr) << c.path << " -> " << local;
    if (ok && c.local)
    {
      EXPECT_EQ(local, c.local) << c.path;
    }
  }
}

} // namespace
