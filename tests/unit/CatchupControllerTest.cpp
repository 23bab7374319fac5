#include "catchup/CatchupController.h"

#include "KodiTestEnvironment.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <gtest/gtest.h>
#include <kodi/addon-instance/PVR.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using nuvrel::CatchupController;
using nuvrel::CatchupMode;
using nuvrel::InstanceSettings;
using nuvrel::LocalTimeZone;
using nuvrel::data::Channel;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using zelto::test::KodiTestEnvironment;

namespace
{

constexpr std::time_t NOW = 1709699400; // 2024-03-06 04:30:00 UTC
const std::string P = "inputstream.ffmpegdirect.";

class CatchupControllerTest : public testing::Test
{
protected:
  // Settings as stored by the user; the controller reads them at construction of each test.
  void Configure(std::map<std::string, std::string> stored)
  {
    for (const auto& [key, value] : stored)
      kodi.SetStoredSetting(key, value);
    settings = std::make_shared<InstanceSettings>();
    controller = std::make_unique<CatchupController>(
        settings, [this] { return now; }, LocalTimeZone::FixedOffset(0));
  }

  Channel MakeChannel(const std::string& source, CatchupMode mode = CatchupMode::Default)
  {
    Channel channel(settings);
    channel.channelName = "Chan";
    channel.SetStreamURL("http://live/chan.m3u8?now={lutc}");
    channel.hasCatchup = true;
    channel.catchupMode = mode;
    channel.SetCatchupDays(3);
    channel.catchupSource = source;
    channel.ConfigureCatchupMode();
    return channel;
  }

  static kodi::addon::PVREPGTag Tag(std::time_t start, std::time_t end)
  {
    kodi::addon::PVREPGTag tag;
    tag.SetStartTime(start);
    tag.SetEndTime(end);
    tag.SetTitle("Programme");
    return tag;
  }

  KodiTestEnvironment kodi;
  std::shared_ptr<InstanceSettings> settings;
  std::unique_ptr<CatchupController> controller;
  std::time_t now = NOW;
};

TEST_F(CatchupControllerTest, LiveWithoutEarlierGuideEntryHasNoWindow)
{
  Configure({});
  const Channel channel = MakeChannel("http://c/{utc}/{duration}");
  ASSERT_TRUE(channel.validTimeshiftingSource);
  CatchupController::Properties props;
  controller->ProcessChannelForPlayback(channel, props);
  EXPECT_EQ(props.at(P + "catchup_buffer_start_time"), "0");
  EXPECT_EQ(props.at(P + "catchup_url_format_string"), "");
  EXPECT_EQ(props.at("epgplaybackaslive"), "true");
  EXPECT_EQ(props.at(P + "playback_as_live"), "true");
  EXPECT_EQ(controller->GetCatchupUrl(channel), "");
  EXPECT_EQ(controller->ProcessStreamUrl(channel), "http://live/chan.m3u8?now=1709699400");
}

TEST_F(CatchupControllerTest, LiveWithoutTimeshiftingSourceAddsNothing)
{
  Configure({});
  const Channel channel = MakeChannel("http://c/archive");
  CatchupController::Properties props;
  controller->ProcessChannelForPlayback(channel, props);
  EXPECT_TRUE(props.empty());
}

TEST_F(CatchupControllerTest, VideoPlaybackOfAFinishedProgrammeAddsBothBuffers)
{
  Configure({{"catchupWatchEpgBeginBufferMins", "5"}, {"catchupWatchEpgEndBufferMins", "15"}});
  // Non-timeshifting source: no properties, window start = start - 300, 80 minutes.
  Channel plain = MakeChannel("http://c/archive?s={utc}");
  plain.validTimeshiftingSource = false;
  const std::time_t start = NOW - 4 * 3600;
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, start + 3600), plain, props);
  EXPECT_TRUE(props.empty());
  EXPECT_EQ(controller->GetCatchupBufferStartTime(), start - 300);
  EXPECT_EQ(controller->GetCatchupBufferEndTime(), start + 3600 + 900);
  EXPECT_EQ(controller->GetLiveBufferStartTime(), 0);
  EXPECT_TRUE(controller->IsEpgVideoPlayback());
  EXPECT_FALSE(controller->IsFromTimeshiftedEpgTag());
  EXPECT_EQ(controller->GetCatchupUrl(plain), "http://c/archive?s=" + std::to_string(start - 300));

  plain.catchupSource = "http://c/{utc}/{duration}";
  EXPECT_EQ(controller->GetCatchupUrl(plain),
            "http://c/" + std::to_string(start - 300) + "/" + std::to_string(3600 + 1200));
}

TEST_F(CatchupControllerTest, VideoPlaybackOfATimeshiftingSourceSetsTheOffset)
{
  Configure({{"catchupWatchEpgBeginBufferMins", "5"}, {"catchupWatchEpgEndBufferMins", "15"}});
  const Channel channel = MakeChannel("http://c/{utc}/{duration}");
  const std::time_t start = NOW - 4 * 3600;
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, start + 3600), channel, props);
  EXPECT_EQ(controller->GetCatchupBufferOffset(), 300);
  EXPECT_EQ(controller->GetLiveBufferStartTime(), start - 300);
  EXPECT_EQ(props.at("epgplaybackaslive"), "false");
  EXPECT_EQ(props.at(P + "playback_as_live"), "false");
  EXPECT_EQ(props.at(P + "is_realtime_stream"), "true");
  EXPECT_EQ(props.at(P + "stream_mode"), "catchup");
  EXPECT_EQ(props.at(P + "default_url"), channel.streamURL);
  EXPECT_EQ(props.at(P + "catchup_url_format_string"), "http://c/{utc}/{duration}");
  EXPECT_EQ(props.at(P + "catchup_buffer_start_time"), std::to_string(start - 300));
  EXPECT_EQ(props.at(P + "catchup_buffer_end_time"), std::to_string(start + 3600 + 900));
  EXPECT_EQ(props.at(P + "catchup_buffer_offset"), "300");
  EXPECT_EQ(props.at(P + "timezone_shift"), "0");
  EXPECT_EQ(props.at(P + "catchup_terminates"), "true");
  EXPECT_EQ(props.at(P + "catchup_granularity"), "1");
  EXPECT_EQ(props.size(), 12u);
  // Window start + offset is the programme start.
  EXPECT_EQ(controller->GetCatchupUrl(channel),
            "http://c/" + std::to_string(start) + "/" + std::to_string(3600 + 1200));
}

TEST_F(CatchupControllerTest, RunningProgrammeIsRequestedUpToNow)
{
  Configure({{"catchupWatchEpgBeginBufferMins", "0"}, {"catchupWatchEpgEndBufferMins", "0"}});
  Channel channel = MakeChannel("http://c/{utc}/{duration}");
  const std::time_t start = NOW - 600;
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, start + 3600), channel, props);
  EXPECT_EQ(controller->GetCatchupUrl(channel), "http://c/" + std::to_string(start) + "/600");
}

TEST_F(CatchupControllerTest, EntryWithoutValidTimesGetsOneHour)
{
  Configure({{"catchupWatchEpgBeginBufferMins", "0"}, {"catchupWatchEpgEndBufferMins", "0"}});
  Channel channel = MakeChannel("http://c/{utc}/{duration}");
  const std::time_t start = NOW - 7200;
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, start), channel, props);
  EXPECT_EQ(controller->GetCatchupUrl(channel), "http://c/" + std::to_string(start) + "/3600");
}

TEST_F(CatchupControllerTest, TimeshiftedPlaybackOpensTheWholeWindow)
{
  Configure({{"catchupPlayEpgAsLive", "true"}});
  const Channel channel = MakeChannel("http://c/{utc}/{duration}");
  const std::time_t start = NOW - 600;
  CatchupController::Properties props;
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(start, start + 3600), channel, props);
  EXPECT_EQ(controller->GetCatchupBufferStartTime(), NOW - 3 * 86400);
  EXPECT_EQ(controller->GetCatchupBufferEndTime(), NOW);
  EXPECT_EQ(controller->GetLiveBufferStartTime(), NOW - 3 * 86400);
  EXPECT_EQ(controller->GetCatchupBufferOffset(), 3 * 86400 - 600);
  EXPECT_TRUE(controller->IsFromTimeshiftedEpgTag());
  EXPECT_EQ(props.at("epgplaybackaslive"), "true");
  EXPECT_EQ(props.at(P + "playback_as_live"), "true");
  // The running programme is asked from its start up to now.
  EXPECT_EQ(controller->GetCatchupUrl(channel), "http://c/" + std::to_string(start) + "/600");

  // The next live request for the channel continues in that window.
  CatchupController::Properties live;
  controller->ProcessChannelForPlayback(channel, live);
  EXPECT_FALSE(controller->IsFromTimeshiftedEpgTag());
  EXPECT_EQ(live.at(P + "catchup_buffer_start_time"), std::to_string(NOW - 3 * 86400));
}

// A window prepared as live belongs to the channel of its guide entry: another channel's live
// request must not play it (for example after the first playback was cancelled).
TEST_F(CatchupControllerTest, TimeshiftedWindowBelongsToItsChannel)
{
  Configure({{"catchupPlayEpgAsLive", "true"}});
  Channel a = MakeChannel("http://a/{utc}/{duration}");
  a.uniqueId = 101;
  Channel b = MakeChannel("http://b/{utc}/{duration}");
  b.uniqueId = 202;
  CatchupController::Properties props;
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(NOW - 600, NOW + 3000), a, props);

  struct
  {
    int uid;
    bool pending;
  } cases[] = {{101, true}, {202, false}, {0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(controller->IsFromTimeshiftedEpgTag(c.uid), c.pending) << c.uid;

  // A video preparation of B ends A's pending window as well.
  controller->ProcessEPGTagForVideoPlayback(Tag(NOW - 7200, NOW - 3600), b, props);
  EXPECT_FALSE(controller->IsFromTimeshiftedEpgTag(101));
}

TEST_F(CatchupControllerTest, TimeshiftedPlaybackWithDaysMinusOneStartsAtTheProgramme)
{
  Configure({{"catchupPlayEpgAsLive", "true"}});
  Channel channel = MakeChannel("http://c/{utc}/{duration}");
  channel.SetCatchupDays(-1);
  const std::time_t start = NOW - 600;
  CatchupController::Properties props;
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(start, start + 3600), channel, props);
  EXPECT_EQ(controller->GetCatchupBufferStartTime(), start);
  EXPECT_EQ(controller->GetCatchupBufferOffset(), 0);
}

TEST_F(CatchupControllerTest, TimeshiftedPlaybackOfANonTimeshiftingSource)
{
  Configure({{"catchupPlayEpgAsLive", "true"}});
  const Channel channel = MakeChannel("", CatchupMode::Vod);
  ASSERT_EQ(channel.catchupSource, "{catchup-id}");
  const std::time_t start = NOW - 7200;
  CatchupController::Properties props;
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(start, start + 3600), channel, props);
  EXPECT_EQ(props, (CatchupController::Properties{{"epgplaybackaslive", "true"}}));
  EXPECT_EQ(controller->GetCatchupBufferStartTime(), start);
  EXPECT_EQ(controller->GetCatchupBufferEndTime(), start + 3600);
  // The programme identifier is not ours to fill.
  EXPECT_EQ(controller->GetCatchupUrl(channel), "{catchup-id}");
}

TEST_F(CatchupControllerTest, ExistingPropertiesAreNotOverwritten)
{
  Configure({});
  const Channel channel = MakeChannel("http://c/{utc}/{duration}");
  CatchupController::Properties props{{"epgplaybackaslive", "keep"}};
  controller->ProcessChannelForPlayback(channel, props);
  EXPECT_EQ(props.at("epgplaybackaslive"), "keep");
}

TEST_F(CatchupControllerTest, CorrectionShiftsTheWindowAndIsReported)
{
  Configure({{"catchupWatchEpgBeginBufferMins", "0"}, {"catchupWatchEpgEndBufferMins", "0"}});
  Channel channel = MakeChannel("http://c/{utc}");
  channel.catchupCorrectionSecs = 3600;
  const std::time_t start = NOW - 7200;
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, start + 1800), channel, props);
  EXPECT_EQ(props.at(P + "timezone_shift"), "3600");
  EXPECT_EQ(controller->GetTimezoneShift(channel), 3600);
  EXPECT_EQ(controller->GetCatchupUrl(channel), "http://c/" + std::to_string(start - 3600));
}

TEST_F(CatchupControllerTest, LogLinesCarryNoCredentials)
{
  Configure({});
  std::vector<std::string> lines;
  Logger::GetInstance().SetImplementation([&lines](LogLevel, const std::string& text)
                                          { lines.push_back(text); });
  Channel channel(settings);
  channel.SetStreamURL("http://user:pw1@live/ch?token=tok1");
  channel.hasCatchup = true;
  channel.catchupMode = CatchupMode::Default;
  channel.SetCatchupDays(3);
  channel.catchupSource = "http://user:pw2@c/{utc}/{duration}?password=pw3";
  channel.ConfigureCatchupMode();
  CatchupController::Properties props;
  controller->ProcessEPGTagForVideoPlayback(Tag(NOW - 7200, NOW - 3600), channel, props);
  const std::string url = controller->GetCatchupUrl(channel);
  Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
  EXPECT_NE(url.find("pw2"), std::string::npos);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
  {
    for (const char* secret : {"pw1", "pw2", "pw3", "tok1"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

struct WindowCase
{
  const char* name;
  int days;
  bool hasCatchup;
  std::time_t start;
  std::time_t end;
  bool onlyFinished;
  bool inWindow;
};

class CatchupWindowTest : public testing::TestWithParam<WindowCase>
{
};

TEST_P(CatchupWindowTest, Playable)
{
  const auto& c = GetParam();
  Channel channel(nullptr);
  channel.hasCatchup = c.hasCatchup;
  channel.catchupMode = CatchupMode::Shift;
  channel.SetCatchupDays(c.days);
  EXPECT_EQ(CatchupController::IsInCatchupWindow(channel, c.start, c.end, NOW, c.onlyFinished),
            c.inWindow);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatchupWindowTest,
    testing::Values(
        WindowCase{"Inside", 3, true, NOW - 86400, NOW - 82800, false, true},
        WindowCase{"AtTheWindowStart", 3, true, NOW - 3 * 86400, NOW, false, true},
        WindowCase{"BeforeTheWindow", 3, true, NOW - 3 * 86400 - 1, NOW, false, false},
        WindowCase{"Future", 3, true, NOW + 1, NOW + 60, false, false},
        WindowCase{"RunningAllowed", 3, true, NOW - 60, NOW + 60, false, true},
        WindowCase{"RunningRefusedWhenOnlyFinished", 3, true, NOW - 60, NOW + 60, true, false},
        WindowCase{"FinishedWhenOnlyFinished", 3, true, NOW - 120, NOW - 60, true, true},
        WindowCase{"NoCatchup", 3, false, NOW - 60, NOW - 30, false, false},
        WindowCase{"DaysMinusOneNotSupported", -1, true, NOW - 60, NOW - 30, false, false}),
    [](const testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

} // namespace
