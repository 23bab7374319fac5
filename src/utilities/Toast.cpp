#include "Toast.h"

#include <kodi/AddonBase.h>
#include <kodi/General.h>

namespace nuvrel
{
namespace utilities
{
namespace
{

constexpr unsigned int DISPLAY_TIME_MS = 5000;
constexpr unsigned int MESSAGE_TIME_MS = 1000;

bool NotificationsEnabled()
{
  return kodi::addon::GetSettingBoolean("showNotifications", true);
}

std::string Localized(int messageId)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(messageId), "");
}

void ShowOwnStyle(const std::string& message, const std::string& image)
{
  kodi::QueueNotification(QUEUE_OWN_STYLE, Toast::HEADER, message, image, DISPLAY_TIME_MS, false,
                          MESSAGE_TIME_MS);
}

void ShowInfo(const std::string& message)
{
  const std::string addonPath = kodi::addon::GetAddonPath();
  if (!addonPath.empty())
  {
    ShowOwnStyle(message, addonPath + "/icon.png");
    return;
  }
  // Without our folder there is no icon to show: fall back to Kodi's own info toast.
  kodi::QueueNotification(QUEUE_INFO, Toast::HEADER, message, "", DISPLAY_TIME_MS, true,
                          MESSAGE_TIME_MS);
}

} // namespace

void Toast::Info(const std::string& message)
{
  if (NotificationsEnabled())
    ShowInfo(message);
}

void Toast::Warning(const std::string& message)
{
  if (NotificationsEnabled())
    ShowOwnStyle(message, WARNING_IMAGE);
}

void Toast::Error(const std::string& message)
{
  if (NotificationsEnabled())
    ShowOwnStyle(message, ERROR_IMAGE);
}

void Toast::Info(int messageId)
{
  if (NotificationsEnabled())
    ShowInfo(Localized(messageId));
}

void Toast::Warning(int messageId)
{
  if (NotificationsEnabled())
    ShowOwnStyle(Localized(messageId), WARNING_IMAGE);
}

void Toast::Error(int messageId)
{
  if (NotificationsEnabled())
    ShowOwnStyle(Localized(messageId), ERROR_IMAGE);
}

void Toast::Reply::Info(int messageId)
{
  ShowInfo(Localized(messageId));
}

void Toast::Reply::Warning(int messageId)
{
  ShowOwnStyle(Localized(messageId), WARNING_IMAGE);
}

void Toast::Reply::Error(int messageId)
{
  ShowOwnStyle(Localized(messageId), ERROR_IMAGE);
}

} // namespace utilities
} // namespace nuvrel
