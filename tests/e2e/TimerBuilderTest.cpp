// The host builds timer records as Kodi's timer dialog does, within what each timer type allows.
#include <gtest/gtest.h>
#include <lib/TimerBuilder.h>
#include <vector>

using zelto::host::BuildTimer;
using zelto::host::EpgTag;
using zelto::host::Timer;
using zelto::host::TimerDefaults;
using zelto::host::TimerRequest;
using zelto::host::TimerType;

namespace
{

constexpr time_t kNow = 1760000000;

TimerType Type(unsigned int id, uint64_t attributes)
{
  TimerType type;
  type.id = id;
  type.attributes = attributes;
  return type;
}

// The add-on's four types: manual, guide entry, read-only child of a rule, series rule.
const TimerType kManual = Type(4, 0x30020061);
const TimerType kGuide = Type(1, 0x30220060);
const TimerType kChild = Type(2, 0x0402006C);
const TimerType kSeries = Type(3, 0x01800C22);

EpgTag Entry(bool series)
{
  EpgTag tag;
  tag.uniqueBroadcastId = 777;
  tag.uniqueChannelId = 42;
  tag.title = "Evening News";
  tag.startTime = kNow + 3600;
  tag.endTime = kNow + 5400;
  tag.episodeNumber = series ? 3 : -1;
  return tag;
}

TEST(TimerBuilderTest, GuideEntryFillsChannelTimesTitleAndEpgUid)
{
  TimerRequest request;
  request.epgTag = Entry(false);
  Timer timer;
  std::string error;
  ASSERT_TRUE(BuildTimer(kGuide, request, kNow, TimerDefaults(), timer, error)) << error;
  EXPECT_EQ(timer.timerType, 1u);
  EXPECT_EQ(timer.clientChannelUid, 42);
  EXPECT_EQ(timer.startTime, kNow + 3600);
  EXPECT_EQ(timer.endTime, kNow + 5400);
  EXPECT_EQ(timer.title, "Evening News");
  EXPECT_EQ(timer.epgUid, 777u);
  EXPECT_EQ(timer.state, PVR_TIMER_STATE_SCHEDULED);
  EXPECT_EQ(timer.clientIndex, 0u);
  EXPECT_EQ(timer.weekdays, 0u);
  EXPECT_EQ(timer.marginStart, 2u); // Kodi's default margins
  EXPECT_EQ(timer.marginEnd, 10u);
}

TEST(TimerBuilderTest, ManualTimerStartsNowForTwoHoursWithKodisTitle)
{
  TimerRequest request;
  request.channelUid = 42;
  request.marginStart = 0;
  request.marginEnd = 5;
  Timer timer;
  std::string error;
  ASSERT_TRUE(BuildTimer(kManual, request, kNow, TimerDefaults(), timer, error)) << error;
  EXPECT_EQ(timer.clientChannelUid, 42);
  EXPECT_EQ(timer.startTime, kNow);
  EXPECT_EQ(timer.endTime, kNow + 7200);
  EXPECT_EQ(timer.title, "New timer");
  EXPECT_EQ(timer.epgUid, 0u);
  EXPECT_EQ(timer.marginStart, 0u);
  EXPECT_EQ(timer.marginEnd, 5u);
}

TEST(TimerBuilderTest, SeriesRuleTakesWeekdaysAndNewEpisodesOnly)
{
  TimerRequest request;
  request.epgTag = Entry(true);
  request.newEpisodesOnly = true;
  Timer timer;
  std::string error;
  ASSERT_TRUE(BuildTimer(kSeries, request, kNow, TimerDefaults(), timer, error)) << error;
  EXPECT_EQ(timer.weekdays, static_cast<unsigned int>(PVR_WEEKDAY_ALLDAYS));
  EXPECT_EQ(timer.preventDuplicateEpisodes, 1u);
  EXPECT_EQ(timer.marginStart, 0u); // the type offers no margins
  EXPECT_EQ(timer.epgUid, 777u);

  unsigned int days = 0;
  ASSERT_TRUE(zelto::host::ParseWeekdays("Mon,sunday", days));
  request.weekdays = days;
  ASSERT_TRUE(BuildTimer(kSeries, request, kNow, TimerDefaults(), timer, error)) << error;
  EXPECT_EQ(timer.weekdays, 0x41u);
  EXPECT_EQ(zelto::host::WeekdayNames(timer.weekdays), "Mon,Sun");
}

TEST(TimerBuilderTest, RequestsTheTypeDoesNotAllowAreRefused)
{
  struct Case
  {
    const char* name;
    TimerType type;
    TimerRequest request;
    const char* reason;
  };
  auto with = [](auto change)
  {
    TimerRequest request;
    change(request);
    return request;
  };
  const Case cases[] = {
      {"ReadOnlyType", kChild, with([](TimerRequest& r) { r.epgTag = Entry(true); }),
       "cannot be created"},
      {"GuideTypeWithoutEntry", kGuide, with([](TimerRequest& r) { r.channelUid = 42; }),
       "guide entry"},
      {"SeriesRuleOnNonSeries", kSeries, with([](TimerRequest& r) { r.epgTag = Entry(false); }),
       "series"},
      {"WeekdaysOnOneShot", kManual,
       with(
           [](TimerRequest& r)
           {
             r.channelUid = 42;
             r.weekdays = 1;
           }),
       "weekdays"},
      {"MarginsOnSeriesRule", kSeries,
       with(
           [](TimerRequest& r)
           {
             r.epgTag = Entry(true);
             r.marginStart = 5;
           }),
       "margins"},
      {"ManualWithoutChannel", kManual, TimerRequest(), "channel"},
      {"AnyChannelOnGuideType", kGuide,
       with(
           [](TimerRequest& r)
           {
             r.epgTag = Entry(false);
             r.anyChannel = true;
           }),
       "does not support any channel"},
      {"EndBeforeStart", kManual,
       with(
           [](TimerRequest& r)
           {
             r.channelUid = 42;
             r.start = kNow + 100;
             r.end = kNow + 50;
           }),
       "after its start"},
  };
  for (const auto& c : cases)
  {
    Timer timer;
    std::string error;
    EXPECT_FALSE(BuildTimer(c.type, c.request, kNow, TimerDefaults(), timer, error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(TimerBuilderTest, AnyChannelSeriesRuleKeepsTheEntrysTimesAndTitle)
{
  TimerRequest request;
  request.epgTag = Entry(true);
  request.anyChannel = true;
  Timer timer;
  std::string error;
  ASSERT_TRUE(BuildTimer(kSeries, request, kNow, TimerDefaults(), timer, error)) << error;
  EXPECT_EQ(timer.clientChannelUid, PVR_TIMER_ANY_CHANNEL);
  EXPECT_EQ(timer.title, "Evening News");
  EXPECT_EQ(timer.startTime, kNow + 3600);
  EXPECT_EQ(timer.endTime, kNow + 5400);
  EXPECT_EQ(timer.epgUid, 777u);
}

TEST(TimerBuilderTest, InstantTimerTakesTheFirstManualOneShotTypeAndStartsNow)
{
  zelto::host::Channel channel;
  channel.uniqueId = 42;
  channel.channelName = "WNBC-HD";
  const TimerType repeatingManual = Type(9, PVR_TIMER_TYPE_IS_MANUAL | PVR_TIMER_TYPE_IS_REPEATING);
  const TimerType closedManual =
      Type(8, PVR_TIMER_TYPE_IS_MANUAL | PVR_TIMER_TYPE_FORBIDS_NEW_INSTANCES);
  struct Case
  {
    const char* name;
    std::vector<TimerType> types;
    int minutes;
    unsigned int type; // 0: refused
    time_t end;
  };
  const Case cases[] = {
      {"AddonOrder", {kGuide, kSeries, kManual}, 30, 4, kNow + 1800},
      {"DefaultLength", {kManual}, 0, 4, kNow + 7200},
      {"SkipsRepeatingAndClosedTypes", {repeatingManual, closedManual, kManual}, 1, 4, kNow + 60},
      {"NoManualOneShotType", {kGuide, kSeries, repeatingManual}, 30, 0, 0},
  };
  for (const auto& c : cases)
  {
    Timer timer;
    std::string error;
    const bool built = zelto::host::BuildInstantTimer(c.types, channel, c.minutes, kNow,
                                                      TimerDefaults(), timer, error);
    ASSERT_EQ(built, c.type != 0) << c.name << ": " << error;
    if (!built)
      continue;
    EXPECT_EQ(timer.timerType, c.type) << c.name;
    EXPECT_EQ(timer.startTime, 0) << c.name; // "now" to the add-on
    EXPECT_EQ(timer.endTime, c.end) << c.name;
    EXPECT_EQ(timer.marginStart, 0u) << c.name;
    EXPECT_EQ(timer.marginEnd, 10u) << c.name;
    EXPECT_EQ(timer.clientChannelUid, 42) << c.name;
    EXPECT_EQ(timer.title, "WNBC-HD") << c.name;
    EXPECT_EQ(timer.epgUid, 0u) << c.name;
    EXPECT_EQ(timer.state, PVR_TIMER_STATE_SCHEDULED) << c.name;
  }
}

TEST(TimerBuilderTest, WeekdayListsParseOrFail)
{
  unsigned int days = 0;
  EXPECT_TRUE(zelto::host::ParseWeekdays("Tue, Wed ,FRI", days));
  EXPECT_EQ(days, 0x16u);
  EXPECT_FALSE(zelto::host::ParseWeekdays("", days));
  EXPECT_FALSE(zelto::host::ParseWeekdays("Mon,Funday", days));
}

} // namespace
