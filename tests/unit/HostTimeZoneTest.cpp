// The host's time zone: the add-on runs in the host's process and writes local times with
// localtime_r, which reads TZ once per process unless the host reads it again.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <lib/TimeZone.h>
#include <optional>
#include <string>

namespace
{

struct ZoneCase
{
  const char* name;
  const char* zone;
  long offsetSecs; // east of UTC, the whole year
};

class HostTimeZoneTest : public ::testing::TestWithParam<ZoneCase>
{
protected:
  void SetUp() override
  {
    if (const char* zone = std::getenv("TZ"))
      previous = zone;
  }
  void TearDown() override
  {
    if (previous)
      setenv("TZ", previous->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  std::optional<std::string> previous;
};

TEST_P(HostTimeZoneTest, LocalTimeFollowsTheZoneSetAfterTheFirstLocalTime)
{
  const std::time_t moment = 1709663400; // 2024-03-05 18:30:00 UTC
  std::tm first{};
  localtime_r(&moment, &first); // the process has read its zone once already

  zelto::host::ApplyTimeZone(GetParam().zone);
  EXPECT_EQ(zelto::host::CurrentTimeZone(), GetParam().zone);
  std::tm local{};
  localtime_r(&moment, &local);
  std::tm expected{};
  const std::time_t shifted = moment + GetParam().offsetSecs;
  gmtime_r(&shifted, &expected);
  EXPECT_EQ(local.tm_hour, expected.tm_hour);
  EXPECT_EQ(local.tm_min, expected.tm_min);
  EXPECT_EQ(local.tm_mday, expected.tm_mday);
}

INSTANTIATE_TEST_SUITE_P(Zones, HostTimeZoneTest,
                         ::testing::Values(ZoneCase{"Utc", "UTC", 0},
                                           ZoneCase{"Kolkata", "Asia/Kolkata", 19800},
                                           ZoneCase{"PosixRule", "ZLT-5", 18000},
                                           ZoneCase{"Honolulu", "Pacific/Honolulu", -36000}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
