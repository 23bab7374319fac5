// Routes the add-on's logger into the in-process host's log, as the add-on entry does, so that
// KodiTestEnvironment captures the lines. Restores a silent sink when it goes.
#pragma once

#include "utilities/Logger.h"

#include <kodi/AddonBase.h>
#include <string>

namespace zelto::test
{

class AddonLogSink
{
public:
  AddonLogSink()
  {
    using nuvrel::utilities::Logger;
    using nuvrel::utilities::LogLevel;
    previousPrefix = Logger::GetInstance().GetPrefix();
    Logger::GetInstance().SetImplementation(
        [](LogLevel level, const std::string& text)
        {
          const int value = static_cast<int>(level);
          const AddonLog kodiLevel =
              value >= 1 && value <= 4 ? static_cast<AddonLog>(value) : ADDON_LOG_DEBUG;
          kodi::Log(kodiLevel, "%s", text.c_str());
        });
    Logger::GetInstance().SetPrefix("pvr.zelto");
  }
  ~AddonLogSink()
  {
    using nuvrel::utilities::Logger;
    using nuvrel::utilities::LogLevel;
    Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
    Logger::GetInstance().SetPrefix(previousPrefix);
  }
  AddonLogSink(const AddonLogSink&) = delete;
  AddonLogSink& operator=(const AddonLogSink&) = delete;

private:
  std::string previousPrefix;
};

} // namespace zelto::test
