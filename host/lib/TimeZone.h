// The local time zone of the host process, which is also the add-on's: the add-on runs in the
// host's process and writes broken-down times with localtime_r.
#pragma once

#include <string>

namespace zelto::host
{

// Makes the process use `zone` ("Europe/Berlin", "UTC", a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3") for local time; "" keeps the TZ environment variable as it is.
// Either way the zone is read again (tzset): glibc's localtime_r reads TZ only once per process,
// so a TZ set after the first local time would otherwise be ignored.
//
// The environment is process-wide: call it before threads that read local time are running.
void ApplyTimeZone(const std::string& zone);

// The TZ environment variable ("" when unset, which means the system zone).
std::string CurrentTimeZone();

} // namespace zelto::host
