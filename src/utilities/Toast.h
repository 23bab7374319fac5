#pragma once

#include <string>

namespace nuvrel
{
namespace utilities
{

// On-screen notifications with the add-on's header. The plain variants respect the user's
// "showNotifications" setting; Reply answers an action the user just started, so it always
// shows.
class Toast
{
public:
  static void Info(const std::string& message);
  static void Warning(const std::string& message);
  static void Error(const std::string& message);

  // Localized message ids.
  static void Info(int messageId);
  static void Warning(int messageId);
  static void Error(int messageId);

  class Reply
  {
  public:
    static void Info(int messageId);
    static void Warning(int messageId);
    static void Error(int messageId);
  };

  static constexpr const char* HEADER = "Zelto PVR";
  static constexpr const char* WARNING_IMAGE = "DefaultIconWarning.png";
  static constexpr const char* ERROR_IMAGE = "DefaultIconError.png";
};

} // namespace utilities
} // namespace nuvrel
