#include "TimeZone.h"

#include <cstdlib>
#include <ctime>

namespace zelto::host
{

void ApplyTimeZone(const std::string& zone)
{
  if (!zone.empty())
    ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

std::string CurrentTimeZone()
{
  const char* zone = std::getenv("TZ");
  return zone ? zone : "";
}

} // namespace zelto::host
