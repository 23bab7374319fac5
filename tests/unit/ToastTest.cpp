#include "utilities/Toast.h"

#include "KodiTestEnvironment.h"
#include "utilities/FileUtils.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using nuvrel::utilities::FileUtils;
using nuvrel::utilities::Toast;
using zelto::test::KodiTestEnvironment;

namespace
{

constexpr int OWN_STYLE = 3;

struct ToastCase
{
  const char* name;
  std::function<void()> show;
  bool gated;
  const char* image; // nullptr: the add-on's icon
  const char* message;
};

const ToastCase CASES[] = {
    {"Info(text)", [] { Toast::Info("hello"); }, true, nullptr, "hello"},
    {"Warning(text)", [] { Toast::Warning("careful"); }, true, "DefaultIconWarning.png", "careful"},
    {"Error(text)", [] { Toast::Error("broken"); }, true, "DefaultIconError.png", "broken"},
    {"Info(id)", [] { Toast::Info(30837); }, true, nullptr, "Connection test successful"},
    {"Warning(id)", [] { Toast::Warning(30836); }, true, "DefaultIconWarning.png",
     "Connection test failed"},
    {"Error(id)", [] { Toast::Error(30836); }, true, "DefaultIconError.png",
     "Connection test failed"},
    {"Reply::Info", [] { Toast::Reply::Info(30837); }, false, nullptr,
     "Connection test successful"},
    {"Reply::Warning", [] { Toast::Reply::Warning(30836); }, false, "DefaultIconWarning.png",
     "Connection test failed"},
    {"Reply::Error", [] { Toast::Reply::Error(30836); }, false, "DefaultIconError.png",
     "Connection test failed"},
    // An id without a text still notifies, with an empty message.
    {"Reply::Error(unknown id)", [] { Toast::Reply::Error(30998); }, false, "DefaultIconError.png",
     ""},
};

TEST(Toast, ShowsOwnStyleNotificationsAndHonoursTheSetting)
{
  for (bool enabled : {true, false})
  {
    for (const auto& c : CASES)
    {
      SCOPED_TRACE(std::string(c.name) + (enabled ? " enabled" : " disabled"));
      KodiTestEnvironment::Options options;
      options.storedSettings = {{"showNotifications", enabled ? "true" : "false"}};
      KodiTestEnvironment kodi(options);
      c.show();

      const auto shown = kodi.Notifications();
      if (c.gated && !enabled)
      {
        EXPECT_TRUE(shown.empty());
        continue;
      }
      ASSERT_EQ(shown.size(), 1u);
      const auto& notification = shown[0];
      EXPECT_EQ(notification.type, OWN_STYLE);
      EXPECT_EQ(notification.header, "Zelto PVR");
      EXPECT_EQ(notification.message, c.message);
      EXPECT_EQ(notification.image,
                c.image ? std::string(c.image) : kodi.Host().Options().addonDir + "/icon.png");
      EXPECT_EQ(notification.displayTime, 5000u);
      EXPECT_FALSE(notification.withSound);
    }
  }
}

TEST(Toast, InfoWithoutAddonFolderFallsBackToPlainInfo)
{
  KodiTestEnvironment kodi;
  auto* table = kodi.Host().InProcessInterface()->toKodi;
  const auto addonPath = table->get_addon_path;
  table->get_addon_path = [](KODI_HANDLE) -> char* { return nullptr; };
  Toast::Info("hello");
  table->get_addon_path = addonPath;

  const auto shown = kodi.Notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].type, 0); // QUEUE_INFO
  EXPECT_EQ(shown[0].header, "Zelto PVR");
  EXPECT_EQ(shown[0].message, "hello");
  EXPECT_EQ(shown[0].image, "");
  EXPECT_TRUE(shown[0].withSound);
}

TEST(FileUtils, FileExistsAsksTheHost)
{
  KodiTestEnvironment kodi;
  const std::string path = kodi.ProfilePath("present.txt");
  std::ofstream(path) << "x";
  EXPECT_TRUE(FileUtils::FileExists(path));
  EXPECT_FALSE(FileUtils::FileExists(kodi.ProfilePath("absent.txt")));
  EXPECT_FALSE(FileUtils::FileExists(""));
}

} // namespace
