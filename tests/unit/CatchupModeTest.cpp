#include "KodiTestEnvironment.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using nuvrel::CatchupMode;
using nuvrel::InstanceSettings;
using nuvrel::data::Channel;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using zelto::test::KodiTestEnvironment;

namespace
{

// --- template generation per mode
// -----------------------------------------------------------------

struct ModeCase
{
  const char* name;
  CatchupMode mode;
  std::string streamUrl;
  std::string playlistUrl;
  std::string source; // the playlist's catchup-source
  std::string queryFormat;
  // expected
  CatchupMode resultMode;
  bool hasCatchup;
  std::string resultSource;
  bool tsStream;
};

class CatchupModeTest : public testing::TestWithParam<ModeCase>
{
};

TEST_P(CatchupModeTest, GeneratesTheTemplate)
{
  const auto& c = GetParam();
  KodiTestEnvironment kodi;
  if (!c.queryFormat.empty())
    kodi.SetStoredSetting("catchupQueryFormat", c.queryFormat);
  Channel channel(std::make_shared<InstanceSettings>());
  channel.channelName = "Chan";
  channel.SetStreamURL(c.streamUrl);
  channel.playlistURL = c.playlistUrl;
  channel.hasCatchup = true;
  channel.catchupMode = c.mode;
  channel.catchupSource = c.source;
  channel.ConfigureCatchupMode();
  EXPECT_EQ(channel.catchupMode, c.resultMode);
  EXPECT_EQ(channel.hasCatchup, c.hasCatchup);
  EXPECT_EQ(channel.catchupSource, c.resultSource);
  EXPECT_EQ(channel.catchupTsStream, c.tsStream);

  // The playback path configures its copy again: the same template comes out.
  channel.ConfigureCatchupMode();
  EXPECT_EQ(channel.catchupSource, c.resultSource) << "second run";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatchupModeTest,
    testing::Values(
        ModeCase{"DisabledClearsSource", CatchupMode::Disabled, "http://h/1", "", "x{utc}", "",
                 CatchupMode::Disabled, false, "", false},
        ModeCase{"DefaultKeepsPlaylistSource", CatchupMode::Default, "http://h/1", "",
                 "http://c/{utc}", "", CatchupMode::Default, true, "http://c/{utc}", false},
        ModeCase{"DefaultSourceGetsOptions", CatchupMode::Default, "http://h/1|User-Agent=X", "",
                 "http://c/{utc}", "", CatchupMode::Default, true, "http://c/{utc}|User-Agent=X",
                 false},
        ModeCase{"DefaultWithoutSourceUsesQueryFormat", CatchupMode::Default, "http://h/1", "", "",
                 "?t={utc}", CatchupMode::Default, true, "http://h/1?t={utc}", false},
        ModeCase{"DefaultWithNothingDisables", CatchupMode::Default, "http://h/1", "", "", "",
                 CatchupMode::Disabled, false, "", false},
        ModeCase{"AppendPlaylistSuffix", CatchupMode::Append, "http://h/live/1.m3u8", "",
                 "?start={utc}", "", CatchupMode::Append, true, "http://h/live/1.m3u8?start={utc}",
                 false},
        ModeCase{"AppendPrefersPlaylistUrl", CatchupMode::Append, "http://server/ch", "http://p/1",
                 "?s={utc}", "", CatchupMode::Append, true, "http://p/1?s={utc}", false},
        ModeCase{"AppendWithOptions", CatchupMode::Append, "http://h/1|Referer=r", "", "?s={utc}",
                 "", CatchupMode::Append, true, "http://h/1?s={utc}|Referer=r", false},
        ModeCase{"AppendQueryFormat", CatchupMode::Append, "http://h/1", "", "", "?q={lutc}",
                 CatchupMode::Append, true, "http://h/1?q={lutc}", false},
        ModeCase{"AppendWithNothingDisables", CatchupMode::Append, "http://h/1", "", "", "",
                 CatchupMode::Disabled, false, "", false},
        ModeCase{"ShiftWithQuery", CatchupMode::Shift, "http://h/ch1.m3u8?id=1", "", "", "",
                 CatchupMode::Shift, true, "http://h/ch1.m3u8?id=1&utc={utc}&lutc={lutc}", false},
        ModeCase{"ShiftWithoutQuery", CatchupMode::Shift, "http://h/ch1.m3u8", "", "", "",
                 CatchupMode::Shift, true, "http://h/ch1.m3u8?utc={utc}&lutc={lutc}", false},
        ModeCase{"ShiftKeepsOptionsBehind", CatchupMode::Shift, "http://h/ch1.m3u8|User-Agent=X",
                 "", "", "", CatchupMode::Shift, true,
                 "http://h/ch1.m3u8?utc={utc}&lutc={lutc}|User-Agent=X", false},
        ModeCase{"ShiftEmptyUrl", CatchupMode::Shift, "", "", "", "", CatchupMode::Shift, true,
                 "?utc={utc}&lutc={lutc}", false},
        ModeCase{"TimeshiftLikeShift", CatchupMode::Timeshift, "http://h/a", "", "", "",
                 CatchupMode::Timeshift, true, "http://h/a?utc={utc}&lutc={lutc}", false},
        ModeCase{"FlussonicMpegts", CatchupMode::Flussonic, "http://h/ch1/mpegts", "", "", "",
                 CatchupMode::Flussonic, true, "http://h/ch1/timeshift_abs-${start}.ts", true},
        ModeCase{"FlussonicIndex", CatchupMode::Flussonic, "http://h/ch1/index.m3u8", "", "", "",
                 CatchupMode::Flussonic, true, "http://h/ch1/timeshift_rel-{offset:1}.m3u8", false},
        ModeCase{"FlussonicOtherList", CatchupMode::Flussonic, "http://h/ch1/video.m3u8", "", "",
                 "", CatchupMode::Flussonic, true,
                 "http://h/ch1/video-timeshift_rel-{offset:1}.m3u8", false},
        ModeCase{"FlussonicMpegtsQuery", CatchupMode::Flussonic, "http://h/ch1/mpegts?id=1", "", "",
                 "", CatchupMode::Flussonic, true, "http://h/ch1/timeshift_abs-${start}.ts?id=1",
                 true},
        ModeCase{"FlussonicIndexQuery", CatchupMode::Flussonic, "https://h/ch1/index.m3u8?id=1", "",
                 "", "", CatchupMode::Flussonic, true,
                 "https://h/ch1/timeshift_rel-{offset:1}.m3u8?id=1", false},
        ModeCase{"FlussonicVideoQuery", CatchupMode::Flussonic, "http://h/ch1/video.m3u8?id=1", "",
                 "", "", CatchupMode::Flussonic, true,
                 "http://h/ch1/video-timeshift_rel-{offset:1}.m3u8?id=1", false},
        ModeCase{"FlussonicShortForm", CatchupMode::Flussonic, "http://h/ch1/stream", "", "", "",
                 CatchupMode::Flussonic, true, "http://h/ch1/timeshift_rel-{offset:1}.m3u8", false},
        ModeCase{"FlussonicNoSchemeDisables", CatchupMode::Flussonic, "h/ch1/mpegts", "", "", "",
                 CatchupMode::Disabled, false, "", false},
        ModeCase{
            "XtreamWithExtension", CatchupMode::XtreamCodes,
            "http://h:8080/live/user/pass/123.m3u8", "", "", "", CatchupMode::XtreamCodes, true,
            "http://h:8080/timeshift/user/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.m3u8", false},
        ModeCase{"XtreamWithoutLiveOrExtension", CatchupMode::XtreamCodes, "http://h/user/pass/123",
                 "", "", "", CatchupMode::XtreamCodes, true,
                 "http://h/timeshift/user/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.ts", true},
        ModeCase{"XtreamNoSchemeDisables", CatchupMode::XtreamCodes, "h/live/u/p/1.ts", "", "", "",
                 CatchupMode::Disabled, false, "", false},
        ModeCase{"VodWithoutSource", CatchupMode::Vod, "http://h/1", "", "", "", CatchupMode::Vod,
                 true, "{catchup-id}", false},
        ModeCase{"VodWithOptions", CatchupMode::Vod, "http://h/1|A=B", "", "", "", CatchupMode::Vod,
                 true, "{catchup-id}|A=B", false},
        ModeCase{"VodKeepsSource", CatchupMode::Vod, "http://h/1", "", "http://v/{catchup-id}", "",
                 CatchupMode::Vod, true, "http://v/{catchup-id}", false},
        // The playlist's user agent and referrer reach the archive as they reach live TV.
        ModeCase{"DefaultSourceGetsPlaylistHeaders", CatchupMode::Default,
                 "http://h/1|user-agent=Agent X&referer=http://r/", "http://h/1", "http://c/{utc}",
                 "", CatchupMode::Default, true,
                 "http://c/{utc}|user-agent=Agent X&referer=http://r/", false},
        ModeCase{"ShiftGetsPlaylistHeaders", CatchupMode::Shift, "http://h/1|user-agent=Agent X",
                 "http://h/1", "", "", CatchupMode::Shift, true,
                 "http://h/1?utc={utc}&lutc={lutc}|user-agent=Agent X", false},
        ModeCase{"HeadersNotRepeated", CatchupMode::Shift,
                 "http://h/1|user-agent=Agent X&referer=R", "http://h/1|user-agent=Agent X", "", "",
                 CatchupMode::Shift, true,
                 "http://h/1?utc={utc}&lutc={lutc}|user-agent=Agent X&referer=R", false},
        ModeCase{"VodPluginSourceWithoutHeaders", CatchupMode::Vod, "http://h/1|user-agent=Agent X",
                 "http://h/1", "plugin://p/?id={catchup-id}", "", CatchupMode::Vod, true,
                 "plugin://p/?id={catchup-id}", false},
        ModeCase{"UnknownModeAppendsOptions", static_cast<CatchupMode>(42), "http://h/1|A=B", "",
                 "http://s/{utc}", "", static_cast<CatchupMode>(42), true, "http://s/{utc}|A=B",
                 false}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(CatchupModeRegex, HugeUrlsDoNotMatchTheSchemePatterns)
{
  Channel channel(nullptr);
  channel.SetStreamURL("http://h/" + std::string(1 << 20, 'a') + "/mpegts");
  channel.hasCatchup = true;
  channel.catchupMode = CatchupMode::Flussonic;
  channel.ConfigureCatchupMode();
  EXPECT_EQ(channel.catchupMode, CatchupMode::Disabled);
  EXPECT_FALSE(channel.hasCatchup);
}

// --- template classification
// ----------------------------------------------------------------------

struct ClassCase
{
  const char* name;
  std::string source;
  CatchupMode mode;
  bool timeshifting;
  bool terminating;
  int granularity;
};

class TemplateClassificationTest : public testing::TestWithParam<ClassCase>
{
};

TEST_P(TemplateClassificationTest, Verdicts)
{
  const auto& c = GetParam();
  Channel channel(nullptr);
  channel.hasCatchup = true;
  channel.catchupMode = c.mode;
  channel.catchupSource = c.source;
  channel.ConfigureCatchupMode();
  EXPECT_EQ(channel.validTimeshiftingSource, c.timeshifting);
  EXPECT_EQ(channel.terminatingSource, c.terminating);
  EXPECT_EQ(channel.catchupGranularitySecs, c.granularity);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemplateClassificationTest,
    testing::Values(
        ClassCase{"UtcAndDuration", "http://h/{utc}/{duration}", CatchupMode::Default, true, true,
                  1},
        ClassCase{"OffsetOne", "http://h/{offset:1}", CatchupMode::Default, true, false, 1},
        ClassCase{"DateLetters", "http://h/{Y}{m}{d}", CatchupMode::Default, true, false, 60},
        ClassCase{"CatchupIdAlone", "{catchup-id}", CatchupMode::Vod, false, false, 60},
        ClassCase{"CatchupIdAndUtcInDefault", "http://h/{catchup-id}?t={utc}", CatchupMode::Default,
                  true, false, 1},
        ClassCase{"VodNeverTimeshifts", "http://h/{utc}/{catchup-id}", CatchupMode::Vod, false,
                  false, 1},
        ClassCase{"NoPlaceholder", "http://h/archive", CatchupMode::Default, false, false, 60},
        ClassCase{"EmptyBracesNotCounted", "http://h/{}", CatchupMode::Default, false, false, 60},
        ClassCase{"UnknownPlaceholderCounts", "http://h/{PSID}", CatchupMode::Default, true, false,
                  60},
        ClassCase{"LutcTerminates", "http://h/?a={lutc}", CatchupMode::Default, true, true, 60},
        ClassCase{"DollarTimestampTerminates", "http://h/${timestamp}", CatchupMode::Default, true,
                  true, 60},
        ClassCase{"UtcendFormatTerminates", "http://h/{utcend:YmdHMS}", CatchupMode::Default, true,
                  true, 60},
        ClassCase{"DollarEndTerminates", "http://h/${end}", CatchupMode::Default, true, true, 60},
        ClassCase{"DollarStartFine", "http://h/${start:Y}", CatchupMode::Default, true, false, 1},
        ClassCase{"SecondsFine", "http://h/{H}{M}{S}", CatchupMode::Default, true, false, 1},
        ClassCase{"OffsetSixtyCoarse", "http://h/{offset:60}", CatchupMode::Default, true, false,
                  60}),
    [](const testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

TEST(CatchupModeHeaders, PropertiesBecomeHeadersOfTheTemplateOnEveryRun)
{
  Channel channel(nullptr);
  channel.channelName = "Chan";
  channel.SetStreamURL("http://server/ch");
  channel.playlistURL = "http://h/1.m3u8";
  channel.AddProperty("http-user-agent", "Agent Y (X11)");
  channel.AddProperty("http-referrer", "http://r/");
  channel.hasCatchup = true;
  channel.catchupMode = CatchupMode::Append;
  channel.catchupSource = "?s={utc}";
  channel.ConfigureCatchupMode();
  const std::string expected = "http://h/1.m3u8?s={utc}|user-agent=Agent Y (X11)&referer=http://r/";
  EXPECT_EQ(channel.catchupSource, expected);

  // The playback path moves the properties into the live URL, then configures its copy again.
  channel.SetStreamURL(channel.playlistURL);
  EXPECT_EQ(channel.streamURL, "http://h/1.m3u8|user-agent=Agent Y (X11)&referer=http://r/");
  channel.ConfigureCatchupMode();
  EXPECT_EQ(channel.catchupSource, expected);
}

struct CountCase
{
  const char* name;
  std::string text;
  size_t count;
};

class PlaceholderCountTest : public testing::TestWithParam<CountCase>
{
};

TEST_P(PlaceholderCountTest, CountsLikeTheBracePattern)
{
  EXPECT_EQ(Channel::CountTemplatePlaceholders(GetParam().text), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceholderCountTest,
    testing::Values(CountCase{"Empty", "", 0}, CountCase{"One", "{a}", 1},
                    CountCase{"Two", "x{a}y{b}z", 2}, CountCase{"EmptyBraces", "{}", 0},
                    CountCase{"EmptyBracesThenClose", "{}}", 1}, CountCase{"NestedOpen", "{{a}", 1},
                    CountCase{"UnclosedThenClosed", "{a{b}", 1},
                    CountCase{"LongestRunToLastClose", "{a}b}c{d}", 2},
                    CountCase{"Unclosed", "{abc", 0},
                    // A '}' before a run of '{': no closing brace lies after any of them.
                    CountCase{"CloseThenOpens", "}{{{{{{{{", 0},
                    CountCase{"CloseThenOpensThenPlaceholder", "x}{{{{{{a}", 1}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(CatchupModeLog, ConfigurationLineCarriesNoCredentials)
{
  std::vector<std::string> lines;
  Logger::GetInstance().SetImplementation([&lines](LogLevel, const std::string& text)
                                          { lines.push_back(text); });
  Channel channel(nullptr);
  channel.channelName = "Chan";
  channel.SetStreamURL("http://h/live/someuser/s3cret/123.m3u8");
  channel.hasCatchup = true;
  channel.catchupMode = CatchupMode::XtreamCodes;
  channel.ConfigureCatchupMode();
  Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
  ASSERT_FALSE(lines.empty());
  bool sawConfigureLine = false;
  for (const auto& line : lines)
  {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    sawConfigureLine |=
        line.find("ConfigureCatchupMode - Xtream codes - Chan: ") != std::string::npos;
  }
  EXPECT_TRUE(sawConfigureLine);
}

} // namespace
