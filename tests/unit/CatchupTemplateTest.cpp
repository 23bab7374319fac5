#include "catchup/CatchupTemplates.h"
#include "data/Channel.h"

#include <gtest/gtest.h>
#include <string>

using nuvrel::BuildEpgTagUrl;
using nuvrel::FormatDateTime;
using nuvrel::FormatDateTimeNowOnly;
using nuvrel::LocalTimeZone;
using nuvrel::data::Channel;

namespace
{

// 2024-03-05 18:30:00 UTC, a Tuesday.
constexpr long long START = 1709663400;
// Ten hours later.
constexpr long long TEMPLATE_NOW = START + 36000;

const LocalTimeZone UTC = LocalTimeZone::FixedOffset(0);
const LocalTimeZone PLUS_ONE = LocalTimeZone::FixedOffset(3600);

// --- catchup form: each placeholder alone and embedded
// --------------------------------------------

struct FormatCase
{
  const char* name;
  std::string urlTemplate;
  long long start;
  long long duration;
  std::string expected;
};

class FormatDateTimeTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatDateTimeTest, FillsThePlaceholders)
{
  const auto& c = GetParam();
  EXPECT_EQ(FormatDateTime(c.urlTemplate, c.start, c.duration, TEMPLATE_NOW, UTC), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatDateTimeTest,
    testing::Values(
        FormatCase{"Year", "{Y}", START, 60, "2024"}, FormatCase{"Month", "{m}", START, 60, "03"},
        FormatCase{"Day", "{d}", START, 60, "05"}, FormatCase{"Hour", "{H}", START, 60, "18"},
        FormatCase{"Minute", "{M}", START, 60, "30"},
        FormatCase{"Second", "{S}", START + 7, 60, "07"},
        FormatCase{"LettersEveryOccurrence", "{Y}/{Y}-{d}{d}", START, 60, "2024/2024-0505"},
        // A run of date placeholders is built in one pass; a value is not searched again.
        FormatCase{"LettersInARun", "{Y}{Y}{Y}{Y}{Y}{Y}{Y}{Y}", START, 60,
                   "20242024202420242024202420242024"},
        FormatCase{"LetterValuesNotRescanned", "{{Y}}{m}}", START, 60, "{2024}03}"},
        FormatCase{"Utc", "{utc}", START, 60, "1709663400"},
        FormatCase{"DollarStart", "${start}", START, 60, "1709663400"},
        FormatCase{"UtcEnd", "{utcend}", START, 60, "1709663460"},
        FormatCase{"DollarEnd", "${end}", START, 60, "1709663460"},
        FormatCase{"Lutc", "{lutc}", START, 60, "1709699400"},
        FormatCase{"DollarNow", "${now}", START, 60, "1709699400"},
        FormatCase{"DollarTimestamp", "${timestamp}", START, 60, "1709699400"},
        FormatCase{"Duration", "{duration}", START, 5400, "5400"},
        FormatCase{"DollarDuration", "${duration}", START, 5400, "5400"},
        FormatCase{"DollarOffset", "${offset}", START, 60, "36000"},
        FormatCase{"DurationDivided", "{duration:60}", START, 5400, "90"},
        FormatCase{"DurationDividedTruncates", "{duration:7}", START, 100, "14"},
        FormatCase{"OffsetDivided", "{offset:60}", START, 60, "600"},
        FormatCase{"OffsetDividedNegativeIsZero", "{offset:1}", TEMPLATE_NOW + 100, 60, "0"},
        FormatCase{"DividedByZeroStays", "{duration:0}", START, 60, "{duration:0}"},
        FormatCase{"DividedHugeDivisorStays", "{duration:99999999999999999999}", START, 60,
                   "{duration:99999999999999999999}"},
        FormatCase{"DividedWithoutDigitsStays", "{duration:}", START, 60, "{duration:}"},
        FormatCase{"UtcFormatted", "{utc:Y-m-d H:M:S}", START, 60, "2024-03-05 18:30:00"},
        FormatCase{"DollarStartFormatted", "${start:YmdHMS}", START, 60, "20240305183000"},
        FormatCase{"UtcEndFormatted", "{utcend:H-M}", START, 5400, "20-00"},
        FormatCase{"DollarEndFormatted", "${end:H}", START, 3600, "19"},
        FormatCase{"LutcFormatted", "{lutc:d H}", START, 60, "06 04"},
        FormatCase{"DollarNowFormatted", "${now:H}", START, 60, "04"},
        FormatCase{"DollarTimestampFormatted", "${timestamp:M}", START, 60, "30"},
        FormatCase{"FormatPercentInterpreted", "{utc:%j}", START, 60, "065"},
        FormatCase{"FormatNeedsOneCharacter", "{utc:}x}", START, 60, "}x"},
        FormatCase{"FormatUnclosedStays", "{utc:Y", START, 60, "{utc:Y"},
        FormatCase{"FormatWithOtherConversions", "{utc:%p}", START, 60, "PM"},
        FormatCase{"Example", "http://h/{Y}/{m}/{d}/{H}-{M}.ts?dur={duration:60}", START, 5400,
                   "http://h/2024/03/05/18-30.ts?dur=90"},
        FormatCase{"EmbeddedEpochs", "http://h/a?s={utc}&e={utcend}&n={lutc}&d={duration}", START,
                   60, "http://h/a?s=1709663400&e=1709663460&n=1709699400&d=60"},
        FormatCase{"EpochFirstOccurrenceOnly", "{utc}-{utc}", START, 60, "1709663400-{utc}"},
        FormatCase{"DividedOnePerCall", "{duration:60}/{duration:60}", START, 5400,
                   "90/{duration:60}"},
        FormatCase{"DividedLastNameWinsFirstOccurrenceReplaced", "{duration:60}/{duration:30}",
                   START, 5400, "{duration:60}/180"},
        FormatCase{"UnknownPlaceholdersUntouched", "http://h/{PSID}/{catchup-id}/{X}/${foo}", START,
                   60, "http://h/{PSID}/{catchup-id}/{X}/${foo}"},
        FormatCase{"NoPlaceholders", "http://h/plain", START, 60, "http://h/plain"},
        FormatCase{"Empty", "", START, 60, ""}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(CatchupTemplateZone, BrokenDownTimesUseTheGivenZoneEpochsDoNot)
{
  EXPECT_EQ(FormatDateTime("{H}:{M} {utc} {utc:H}", START, 60, TEMPLATE_NOW, UTC),
            "18:30 1709663400 18");
  EXPECT_EQ(FormatDateTime("{H}:{M} {utc} ${start:H}", START, 60, TEMPLATE_NOW, PLUS_ONE),
            "19:30 1709663400 19");
  EXPECT_EQ(
      FormatDateTime("{lutc:H}", START, 60, TEMPLATE_NOW, LocalTimeZone::FixedOffset(-5 * 3600)),
      "23");
}

TEST(CatchupTemplateZone, DeviceZoneFollowsLocaltime)
{
  std::tm expected{};
  const std::time_t start = START;
  localtime_r(&start, &expected);
  char hour[8];
  std::strftime(hour, sizeof(hour), "%H", &expected);
  EXPECT_EQ(FormatDateTime("{H}", START, 60, TEMPLATE_NOW, LocalTimeZone::Device()), hour);
}

// --- live form
// ------------------------------------------------------------------------------------

struct LiveCase
{
  const char* name;
  std::string urlTemplate;
  int shift;
  int programmeStart;
  int duration;
  std::string expected;
};

class FormatDateTimeNowOnlyTest : public testing::TestWithParam<LiveCase>
{
};

TEST_P(FormatDateTimeNowOnlyTest, FillsNowAndProgrammePlaceholders)
{
  const auto& c = GetParam();
  EXPECT_EQ(FormatDateTimeNowOnly(c.urlTemplate, c.shift, c.programmeStart, c.duration,
                                  TEMPLATE_NOW, UTC),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatDateTimeNowOnlyTest,
    testing::Values(LiveCase{"NowOnly", "{lutc}/${now}/${timestamp}/{lutc:H}", 0, 0, 0,
                             "1709699400/1709699400/1709699400/04"},
                    LiveCase{"NowShifted", "{lutc}/${now:H}", 3600, 0, 0, "1709695800/03"},
                    LiveCase{"NoProgrammeLeavesStart", "{utc}/{Y}/{duration}", 0, 0, 0,
                             "{utc}/{Y}/{duration}"},
                    LiveCase{"ProgrammeFilled", "{utc}/{utcend}/{duration}/{Y}{m}{d}/{utc:H}", 0,
                             static_cast<int>(START), 60, "1709663400/1709663460/60/20240305/18"},
                    LiveCase{"ProgrammeShifted", "{utc}/${start:H}", 7200, static_cast<int>(START),
                             60, "1709656200/16"},
                    LiveCase{"ShiftMakesStartNonPositive", "{utc}", 10, 5, 60, "{utc}"},
                    LiveCase{"FutureProgrammeDividedOffsetIsZero", "{offset:1}|${offset}", 0,
                             static_cast<int>(TEMPLATE_NOW + 600), 60, "0|-600"},
                    LiveCase{"UnknownUntouched", "{PSID}{lutc}", 0, 0, 0, "{PSID}1709699400"}),
    [](const testing::TestParamInfo<LiveCase>& info) { return info.param.name; });

// --- catchup or live ----------------------------------------------------------------------------

TEST(CatchupTemplateEpgUrl, PastProgrammeUsesTheCatchupSourceWithOffsetAndShift)
{
  Channel channel(nullptr);
  channel.SetStreamURL("http://live/{lutc}");
  channel.catchupSource = "http://c/{utc}/{duration}";
  EXPECT_EQ(BuildEpgTagUrl(START, 3600, channel, 300, 60, TEMPLATE_NOW, UTC),
            "http://c/" + std::to_string(START + 300 - 60) + "/3600");
}

TEST(CatchupTemplateEpgUrl, RecentOrFutureProgrammePlaysLive)
{
  Channel channel(nullptr);
  channel.SetStreamURL("http://live/{lutc}?s={utc}");
  channel.catchupSource = "http://c/{utc}";
  // Began 4 seconds ago: too recent for the archive.
  EXPECT_EQ(BuildEpgTagUrl(TEMPLATE_NOW - 4, 60, channel, 0, 0, TEMPLATE_NOW, UTC),
            "http://live/1709699400?s=" + std::to_string(TEMPLATE_NOW - 4));
  EXPECT_EQ(BuildEpgTagUrl(TEMPLATE_NOW - 6, 60, channel, 0, 0, TEMPLATE_NOW, UTC),
            "http://c/" + std::to_string(TEMPLATE_NOW - 6));
  EXPECT_EQ(BuildEpgTagUrl(0, 60, channel, 0, 0, TEMPLATE_NOW, UTC),
            "http://live/1709699400?s={utc}");
}

} // namespace
