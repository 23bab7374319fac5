#include "playlist/M3UParser.h"

#include "AddonLogSink.h"
#include "KodiTestEnvironment.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using nuvrel::CatchupMode;
using nuvrel::M3UChannelInfo;
using nuvrel::M3UParser;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using zelto::test::KodiTestEnvironment;

namespace
{

using Props = std::map<std::string, std::string>;
using Groups = std::vector<std::string>;

// Parses playlist text with the defaults the settings give (no all-channels mode, 5 days).
struct Parsed
{
  explicit Parsed(const std::string& text, int allChannelsMode = 0, int days = 5) : parser(nullptr)
  {
    parser.ParseContent(text, allChannelsMode, days);
  }
  const M3UChannelInfo& At(const std::string& name) const
  {
    const M3UChannelInfo* info = parser.GetChannelInfo(name);
    if (!info)
      throw std::runtime_error("no entry " + name);
    return *info;
  }
  M3UParser parser;
};

// --- #EXTINF attributes ------------------------------------------------------------------------

struct ExtinfCase
{
  const char* name;
  std::string line;
  std::string lookup; // channel name to look up; empty: no entry expected
  Groups groups;
  std::string logo;
};

class ExtinfTest : public testing::TestWithParam<ExtinfCase>
{
};

TEST_P(ExtinfTest, NameLogoAndGroups)
{
  const auto& c = GetParam();
  Parsed parsed(c.line + "\nhttp://stream/1\n");
  if (c.lookup.empty())
  {
    EXPECT_TRUE(parsed.parser.GetEntries().empty());
    return;
  }
  const M3UChannelInfo* info = parsed.parser.GetChannelInfo(c.lookup);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->groups, c.groups);
  EXPECT_EQ(info->logo, c.logo);
  EXPECT_EQ(info->url, "http://stream/1");
  EXPECT_EQ(parsed.parser.GetEntries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtinfTest,
    testing::Values(
        ExtinfCase{"NameAfterLastComma",
                   R"(#EXTINF:-1 tvg-name="News HD" group-title="News;Local",City One)",
                   "CITY ONE",
                   {"News", "Local"},
                   ""},
        ExtinfCase{"NameTrimmed", "#EXTINF:-1,  Spaced Name \t", "spaced name", {}, ""},
        ExtinfCase{
            "BlankNameTakesTvgName", R"(#EXTINF:-1 tvg-name="News HD",   )", "news hd", {}, ""},
        ExtinfCase{"NoCommaTakesTvgName", R"(#EXTINF:-1 tvg-name="Only Tvg")", "only tvg", {}, ""},
        ExtinfCase{"NoNameDropped", "#EXTINF:-1 tvg-logo=x,", "", {}, ""},
        ExtinfCase{"UnquotedGroupKeepsSpaces",
                   "#EXTINF:-1 tvg-logo=http://l/a.png group-title=Sports Extra,Chan",
                   "chan",
                   {"Sports Extra,Chan"},
                   "http://l/a.png"},
        ExtinfCase{"UnquotedLogoEndsAtSpace",
                   R"(#EXTINF:-1 tvg-logo=http://l/a.png tvg-id="x",Chan)",
                   "chan",
                   {},
                   "http://l/a.png"},
        ExtinfCase{"GroupsTrimmedDeduplicated",
                   R"(#EXTINF:-1 group-title=" A ; ;B;A;",Chan)",
                   "chan",
                   {"A", "B"},
                   ""},
        ExtinfCase{"RepeatedGroupsOnce",
                   R"(#EXTINF:-1 group-title="A;A;B;A;B",Chan)",
                   "chan",
                   {"A", "B"},
                   ""},
        // Past the few groups an entry usually names, repeats are found through an index.
        ExtinfCase{"ManyGroupsEachOnce",
                   R"(#EXTINF:-1 group-title="g1;g2;g3;g4;g5;g6;g7;g8;g9;g10;g11;g12;g13;g14;g15;)"
                   R"(g16;g17;g18;g19;g20;g3;g20;g1;g21",Chan)",
                   "chan",
                   {"g1",  "g2",  "g3",  "g4",  "g5",  "g6",  "g7",  "g8",  "g9",  "g10", "g11",
                    "g12", "g13", "g14", "g15", "g16", "g17", "g18", "g19", "g20", "g21"},
                   ""},
        ExtinfCase{"AttributesGluedTogether",
                   R"(#EXTINF:-1 tvg-logo="L"group-title="G",Chan)",
                   "chan",
                   {"G"},
                   "L"},
        ExtinfCase{"UnterminatedQuoteRunsToEnd",
                   R"(#EXTINF:-1 tvg-logo="http://l/x.png,Chan)",
                   "chan",
                   {},
                   "http://l/x.png,Chan"},
        ExtinfCase{"MarkerWithoutValue", "#EXTINF:-1 tvg-logo=", "", {}, ""}),
    [](const testing::TestParamInfo<ExtinfCase>& info) { return info.param.name; });

// --- catchup attributes ------------------------------------------------------------------------

struct CatchupCase
{
  const char* name;
  std::string attributes;
  int allChannelsMode;
  CatchupMode mode;
  bool hasCatchup;
  int days;
  std::string source;
  float correction;
};

class CatchupAttributeTest : public testing::TestWithParam<CatchupCase>
{
};

TEST_P(CatchupAttributeTest, ModeDaysSourceCorrection)
{
  const auto& c = GetParam();
  Parsed parsed("#EXTINF:-1 " + c.attributes + ",Chan\nhttp://s/1\n", c.allChannelsMode, 5);
  const M3UChannelInfo& info = parsed.At("chan");
  EXPECT_EQ(info.catchupMode, c.mode);
  EXPECT_EQ(info.hasCatchup, c.hasCatchup);
  EXPECT_EQ(info.catchupDays, c.days);
  EXPECT_EQ(info.catchupSource, c.source);
  EXPECT_FLOAT_EQ(info.catchupCorrection, c.correction);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatchupAttributeTest,
    testing::Values(
        CatchupCase{"None", "", 0, CatchupMode::Disabled, false, 5, "", 0},
        CatchupCase{"Default", R"(catchup="default")", 0, CatchupMode::Default, true, 5, "", 0},
        CatchupCase{"Append", R"(catchup="append")", 0, CatchupMode::Append, true, 5, "", 0},
        CatchupCase{"Shift", R"(catchup="shift")", 0, CatchupMode::Shift, true, 5, "", 0},
        CatchupCase{"Flussonic", R"(catchup="flussonic")", 0, CatchupMode::Flussonic, true, 5, "",
                    0},
        CatchupCase{"FlussonicHls", R"(catchup="flussonic-hls")", 0, CatchupMode::Flussonic, true,
                    5, "", 0},
        CatchupCase{"FlussonicTs", R"(catchup="flussonic-ts")", 0, CatchupMode::Flussonic, true, 5,
                    "", 0},
        CatchupCase{"FsUpperCase", R"(catchup="FS")", 0, CatchupMode::Flussonic, true, 5, "", 0},
        CatchupCase{"Xc", R"(catchup="xc")", 0, CatchupMode::XtreamCodes, true, 5, "", 0},
        CatchupCase{"Timeshift", R"(catchup="timeshift")", 0, CatchupMode::Timeshift, true, 5, "",
                    0},
        CatchupCase{"Vod", R"(catchup="vod")", 0, CatchupMode::Vod, true, 5, "", 0},
        CatchupCase{"UnknownValueDisables", R"(catchup="xtream" timeshift="3")", 4,
                    CatchupMode::Disabled, false, 3, "", 0},
        CatchupCase{"CatchupTypeFallback", R"(catchup-type="append")", 0, CatchupMode::Append, true,
                    5, "", 0},
        CatchupCase{"CatchupWinsOverType", R"(catchup="shift" catchup-type="append")", 0,
                    CatchupMode::Shift, true, 5, "", 0},
        CatchupCase{"TimeshiftAloneIsShift", R"(timeshift="3")", 0, CatchupMode::Shift, true, 3, "",
                    0},
        CatchupCase{"TimeshiftZeroIsNoCatchup", R"(timeshift="0")", 0, CatchupMode::Disabled, false,
                    0, "", 0},
        CatchupCase{"CatchupDaysWinOverTimeshift", R"(catchup-days="7" timeshift="3")", 0,
                    CatchupMode::Shift, true, 7, "", 0},
        CatchupCase{"AllChannelsMode", "", 2, CatchupMode::Append, true, 5, "", 0},
        CatchupCase{"NonNumericDays", R"(catchup="default" catchup-days="abc")", 0,
                    CatchupMode::Default, true, 0, "", 0},
        CatchupCase{"DaysLeadingSpaceAndSign", R"(catchup="default" catchup-days=" +4d")", 0,
                    CatchupMode::Default, true, 4, "", 0},
        CatchupCase{"Source", R"(catchup="default" catchup-source="http://h/{utc}?a=1&b=2")", 0,
                    CatchupMode::Default, true, 5, "http://h/{utc}?a=1&b=2", 0},
        CatchupCase{"CorrectionFractional", R"(catchup-correction="-1.5")", 0,
                    CatchupMode::Disabled, false, 5, "", -1.5f},
        CatchupCase{"CorrectionUnquoted", "catchup-correction=2", 0, CatchupMode::Disabled, false,
                    5, "", 2.0f},
        CatchupCase{"CorrectionNotANumber", R"(catchup-correction="nan")", 0, CatchupMode::Disabled,
                    false, 5, "", 0},
        CatchupCase{"CorrectionHugeClamped", R"(catchup-correction="1e30")", 0,
                    CatchupMode::Disabled, false, 5, "", 596523.0f}),
    [](const testing::TestParamInfo<CatchupCase>& info) { return info.param.name; });

// --- groups and #EXTGRP -------------------------------------------------------------------------

TEST(M3UParserGroups, ExtgrpAppliesUntilTheNextExtgrp)
{
  Parsed parsed("#EXTM3U\n"
                "#EXTGRP:Movies\n"
                "#EXTINF:-1,One\nhttp://s/1\n"
                "#EXTINF:-1,Two\nhttp://s/2\n"
                "#EXTINF:-1 group-title=\"Own\",Three\nhttp://s/3\n"
                "#EXTGRP:\n"
                "#EXTINF:-1,Four\nhttp://s/4\n");
  EXPECT_EQ(parsed.At("one").groups, Groups{"Movies"});
  EXPECT_EQ(parsed.At("two").groups, Groups{"Movies"});
  EXPECT_EQ(parsed.At("three").groups, Groups{"Own"});
  EXPECT_EQ(parsed.At("four").groups, Groups{});
  EXPECT_EQ(parsed.parser.GetGroups(), (Groups{"Movies", "Own"}));
}

TEST(M3UParserGroups, ExtgrpAfterExtinfFillsAnEntryWithoutGroups)
{
  Parsed parsed("#EXTINF:-1,One\n#EXTGRP:Late;Later\nhttp://s/1\n"
                "#EXTINF:-1 group-title=\"Kept\",Two\n#EXTGRP:Other\nhttp://s/2\n");
  EXPECT_EQ(parsed.At("one").groups, (Groups{"Late", "Later"}));
  EXPECT_EQ(parsed.At("two").groups, Groups{"Kept"});
  EXPECT_EQ(parsed.parser.GetGroups(), (Groups{"Late", "Later", "Kept", "Other"}));
}

TEST(M3UParserGroups, GroupsSharedBetweenEntriesBelongToEach)
{
  Parsed parsed("#EXTINF:-1 group-title=\"A\",One\nhttp://s/1\n"
                "#EXTINF:-1 group-title=\"A;B;A\",Two\nhttp://s/2\n"
                "#EXTGRP:B;A;B\n"
                "#EXTINF:-1,Three\nhttp://s/3\n");
  EXPECT_EQ(parsed.At("one").groups, Groups{"A"});
  EXPECT_EQ(parsed.At("two").groups, (Groups{"A", "B"}));
  EXPECT_EQ(parsed.At("three").groups, (Groups{"B", "A"}));
  EXPECT_EQ(parsed.parser.GetGroups(), (Groups{"A", "B"}));
}

TEST(M3UParserGroups, GroupsOncePerPlaylistInFirstSeenOrder)
{
  Parsed parsed("#EXTINF:-1 group-title=\"B;A\",One\nhttp://s/1\n"
                "#EXTINF:-1 group-title=\"A;C\",Two\nhttp://s/2\n");
  EXPECT_EQ(parsed.parser.GetGroups(), (Groups{"B", "A", "C"}));
}

// --- property lines ----------------------------------------------------------------------------

struct PropertyCase
{
  const char* name;
  std::string lines;
  Props kodiProps;
  Props zeltoProps;
};

class PropertyLineTest : public testing::TestWithParam<PropertyCase>
{
};

TEST_P(PropertyLineTest, StoredByMarkerAndKey)
{
  const auto& c = GetParam();
  Parsed parsed("#EXTINF:-1,Chan\n" + c.lines + "\nhttp://s/1\n");
  const M3UChannelInfo& info = parsed.At("chan");
  EXPECT_EQ(info.kodiProps, c.kodiProps);
  EXPECT_EQ(info.zeltoProps, c.zeltoProps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PropertyLineTest,
    testing::Values(PropertyCase{"InputStreamAddonRenamed",
                                 "#KODIPROP:InputStreamAddon=inputstream.adaptive",
                                 {{"inputstream", "inputstream.adaptive"}},
                                 {}},
                    PropertyCase{"InputStreamClassRenamed",
                                 "#KODIPROP:inputstreamclass=inputstream.ffmpegdirect",
                                 {{"inputstream", "inputstream.ffmpegdirect"}},
                                 {}},
                    PropertyCase{"InputStreamSubKeys",
                                 "#KODIPROP:inputstream.adaptive.manifest_type = mpd \n"
                                 "#KODIPROP:mimetype=application/dash+xml",
                                 {{"inputstream.adaptive.manifest_type", "mpd"},
                                  {"mimetype", "application/dash+xml"}},
                                 {}},
                    PropertyCase{"ZeltoKeysOwnMap",
                                 "#KODIPROP:Zelto-Disable-PVR=true",
                                 {},
                                 {{"zelto-disable-pvr", "true"}}},
                    PropertyCase{"UnknownKodipropIgnored", "#KODIPROP:something=else", {}, {}},
                    PropertyCase{"NoEqualsIgnored", "#KODIPROP:inputstream", {}, {}},
                    PropertyCase{"LaterValueReplaces",
                                 "#KODIPROP:inputstream=a\n#KODIPROP:inputstreamaddon=b",
                                 {{"inputstream", "b"}},
                                 {}},
                    // Real playlists write user agents unquoted: the value is the rest of
                    // the line.
                    PropertyCase{"VlcUserAgentUnquotedRunsToTheLineEnd",
                                 "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; "
                                 "x64) \r",
                                 {{"http-user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"}},
                                 {}},
                    PropertyCase{"VlcValueQuotedAlone",
                                 "#EXTVLCOPT:http-user-agent=\"Mozilla/5.0 (X11)\"",
                                 {{"http-user-agent", "Mozilla/5.0 (X11)"}},
                                 {}},
                    PropertyCase{"VlcReferrerWithSpaces",
                                 "#EXTVLCOPT: http-referrer = http://r/a b",
                                 {{"http-referrer", "http://r/a b"}},
                                 {}},
                    PropertyCase{"VlcUserAgentQuotedKeepsSpaces",
                                 "#EXTVLCOPT:\"http-user-agent=Mozilla/5.0 (X11)\"",
                                 {{"http-user-agent", "Mozilla/5.0 (X11)"}},
                                 {}},
                    PropertyCase{"VlcReferrerAndProgram",
                                 "#EXTVLCOPT:http-referrer=http://r/\n#EXTVLCOPT:program=1101",
                                 {{"http-referrer", "http://r/"}, {"program", "1101"}},
                                 {}},
                    PropertyCase{"VlcOtherKeyIgnored", "#EXTVLCOPT:network-caching=1000", {}, {}},
                    PropertyCase{"VlcDashesReconnect",
                                 "#EXTVLCOPT--http-reconnect=true",
                                 {{"http-reconnect", "true"}},
                                 {}},
                    PropertyCase{
                        "VlcDashesOtherKeyIgnored", "#EXTVLCOPT--http-user-agent=x", {}, {}}),
    [](const testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

TEST(M3UParserProperties, PropertyLinesBeforeAnyEntryAreIgnored)
{
  Parsed parsed("#KODIPROP:inputstream=x\n#EXTVLCOPT:program=1\n#EXTINF:-1,Chan\nhttp://s/1\n");
  EXPECT_TRUE(parsed.At("chan").kodiProps.empty());
}

TEST(M3UParserProperties, PropertiesAfterTheUrlBelongToNoEntry)
{
  Parsed parsed("#EXTINF:-1,One\nhttp://s/1\n#KODIPROP:inputstream=x\n"
                "#EXTINF:-1,Two\nhttp://s/2\n");
  EXPECT_TRUE(parsed.At("one").kodiProps.empty());
  EXPECT_TRUE(parsed.At("two").kodiProps.empty());
}

// --- line structure and malformed input -------------------------------------------------------

TEST(M3UParserLines, WindowsLineEndsParseLikeUnixOnes)
{
  const std::string unix = "#EXTM3U\n#EXTINF:-1 group-title=\"G\" tvg-logo=\"L\",Chan\n"
                           "#KODIPROP:inputstream=x\nhttp://s/1\n";
  std::string windows;
  for (char c : unix)
    windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Parsed a(unix);
  Parsed b(windows);
  ASSERT_EQ(b.parser.GetEntries().size(), 1u);
  EXPECT_EQ(b.At("chan").url, a.At("chan").url);
  EXPECT_EQ(b.At("chan").groups, a.At("chan").groups);
  EXPECT_EQ(b.At("chan").kodiProps, a.At("chan").kodiProps);
  EXPECT_EQ(b.At("chan").logo, "L");
}

TEST(M3UParserLines, SameNameTwiceKeepsTheLaterEntryOnce)
{
  Logger::GetInstance().SetPrefix("");
  std::vector<std::string> lines;
  Logger::GetInstance().SetImplementation([&lines](LogLevel, const std::string& text)
                                          { lines.push_back(text); });
  Parsed parsed("#EXTINF:-1,Chan\nhttp://s/first\n#EXTINF:-1,CHAN\nhttp://s/second\n");
  Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
  EXPECT_EQ(parsed.parser.GetEntries().size(), 1u);
  EXPECT_EQ(parsed.At("chan").url, "http://s/second");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ParseContent - Parsed 1 entries, 0 unique groups from reference playlist"),
            lines.end());
}

TEST(M3UParserLines, EachStoredEntryIsLoggedAtDebugLevel)
{
  const std::string previousPrefix = Logger::GetInstance().GetPrefix();
  Logger::GetInstance().SetPrefix("pvr.zelto");
  std::vector<std::pair<LogLevel, std::string>> lines;
  Logger::GetInstance().SetImplementation([&lines](LogLevel level, const std::string& text)
                                          { lines.emplace_back(level, text); });
  Parsed parsed("#EXTINF:-1 group-title=\"News;Local\" catchup=\"shift\",City One\n"
                "#KODIPROP:inputstream=x\n#KODIPROP:zelto-a=1\nhttp://s/1\n"
                "#EXTINF:-1,Nameless URL\n#EXTINF:-1,\n");
  Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
  Logger::GetInstance().SetPrefix(previousPrefix);
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogLevel::Debug, "pvr.zelto - CommitPending - Parsed 'City One': groups=2 kodiProps=1 "
                        "zeltoProps=1 catchup=yes url=yes"},
      {LogLevel::Debug, "pvr.zelto - CommitPending - Parsed 'Nameless URL': groups=0 kodiProps=0 "
                        "zeltoProps=0 catchup=no url=no"},
      {LogLevel::Info,
       "pvr.zelto - ParseContent - Parsed 2 entries, 2 unique groups from reference playlist"}};
  EXPECT_EQ(lines, expected);
}

struct MalformedCase
{
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> entries; // name -> url
};

class MalformedTest : public testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedTest, KeepsWhatIsReadable)
{
  const auto& c = GetParam();
  Parsed parsed(c.text);
  EXPECT_EQ(parsed.parser.GetEntries().size(), c.entries.size());
  for (const auto& [name, url] : c.entries)
  {
    const M3UChannelInfo* info = parsed.parser.GetChannelInfo(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->url, url) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedTest,
    testing::Values(
        MalformedCase{"Empty", "", {}},
        MalformedCase{"NoHeader", "#EXTINF:-1,A\nhttp://s/a\n", {{"a", "http://s/a"}}},
        MalformedCase{"ByteOrderMarkBeforeExtinf",
                      "\xEF\xBB\xBF#EXTINF:-1,A\nhttp://s/a\n",
                      {{"a", "http://s/a"}}},
        MalformedCase{"ByteOrderMarkBeforeHeader",
                      "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,A\nhttp://s/a",
                      {{"a", "http://s/a"}}},
        MalformedCase{"BlankLinesAndUnknownDirectives",
                      "#EXTM3U x-tvg-url=\"u\"\n\n#EXT-X-APP APTV\n#EXTINF:-1,A\n\n#EXTBYT:1\n"
                      "  http://s/a  \n\n",
                      {{"a", "http://s/a"}}},
        MalformedCase{"EntryWithoutUrlIsStillKept",
                      "#EXTINF:-1,A\n#EXTINF:-1,B\nhttp://s/b\n",
                      {{"a", ""}, {"b", "http://s/b"}}},
        MalformedCase{"UrlWithoutEntryIgnored",
                      "http://s/x\n#EXTINF:-1,A\nhttp://s/a\n",
                      {{"a", "http://s/a"}}},
        MalformedCase{"InvalidUtf8Kept",
                      "#EXTINF:-1,Bad\xC3\x28\xFF Name\nhttp://s/\xFE\n",
                      {{"bad\xC3\x28\xFF name", "http://s/\xFE"}}},
        MalformedCase{"NulBytesInside",
                      std::string("#EXTINF:-1,A\0B\nhttp://s/a\n", 26),
                      {{std::string("a\0b", 3), "http://s/a"}}},
        MalformedCase{
            "OtherSchemesStoredAsWritten",
            "#EXTINF:-1,P\npipe:///bin/sh -c 'rm -rf /'\n#EXTINF:-1,F\nfile:///etc/passwd\n",
            {{"p", "pipe:///bin/sh -c 'rm -rf /'"}, {"f", "file:///etc/passwd"}}},
        MalformedCase{"OnlyCarriageReturns", "\r\r\r", {}},
        MalformedCase{"HtmlPage", "<!DOCTYPE html>\n<html><body>Not found</body></html>\n", {}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(M3UParserLines, HugeLinesParse)
{
  const std::string longName(1 << 20, 'n');
  const std::string longUrl = "http://s/" + std::string(1 << 20, 'u');
  Parsed parsed("#EXTINF:-1 tvg-logo=\"" + std::string(1 << 20, 'l') + "\" catchup=\"" +
                std::string(100000, 'x') + "\"," + longName + "\n" + longUrl + "\n");
  const M3UChannelInfo& info = parsed.At(longName);
  EXPECT_EQ(info.url, longUrl);
  EXPECT_EQ(info.logo.size(), size_t{1} << 20);
  EXPECT_FALSE(info.hasCatchup);
}

// --- reading through the settings ---------------------------------------------------------------

class M3UParserFileTest : public testing::Test
{
protected:
  std::string WritePlaylist(KodiTestEnvironment& kodi, const std::string& text)
  {
    const std::string path = kodi.ProfilePath("playlist.m3u");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(M3UParserFileTest, LocalPathFromTheSettings)
{
  KodiTestEnvironment kodi;
  zelto::test::AddonLogSink sink;
  const std::string path =
      WritePlaylist(kodi, "#EXTM3U\n#EXTINF:-1 group-title=\"G\",A\nhttp://s/a\n");
  kodi.SetStoredSetting("referencePlaylistPathType", "0");
  kodi.SetStoredSetting("referencePlaylistPath", path);
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_TRUE(parser.Parse());
  ASSERT_NE(parser.GetChannelInfo("A"), nullptr);
  EXPECT_EQ(parser.GetGroups(), Groups{"G"});
  EXPECT_TRUE(
      kodi.LogContains("ParseContent - Parsed 1 entries, 1 unique groups from reference playlist"));
}

TEST_F(M3UParserFileTest, UrlLocationReadThroughTheHostFileLayer)
{
  KodiTestEnvironment kodi;
  WritePlaylist(kodi, "#EXTINF:-1 catchup=\"shift\",A\nhttp://s/a\n");
  kodi.SetStoredSetting("referencePlaylistPathType", "1");
  kodi.SetStoredSetting("referencePlaylistUrl", "special://profile/playlist.m3u");
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_TRUE(parser.Parse());
  ASSERT_NE(parser.GetChannelInfo("a"), nullptr);
  EXPECT_EQ(parser.GetChannelInfo("a")->catchupMode, CatchupMode::Shift);
}

TEST_F(M3UParserFileTest, SettingsDaysAndAllChannelsModeApply)
{
  KodiTestEnvironment kodi;
  const std::string path = WritePlaylist(kodi, "#EXTINF:-1,A\nhttp://s/a\n");
  kodi.SetStoredSetting("referencePlaylistPathType", "0");
  kodi.SetStoredSetting("referencePlaylistPath", path);
  kodi.SetStoredSetting("catchupDays", "9");
  kodi.SetStoredSetting("allChannelsCatchupMode", "3");
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(parser.GetChannelInfo("a")->catchupDays, 9);
  EXPECT_EQ(parser.GetChannelInfo("a")->catchupMode, CatchupMode::Shift);
  EXPECT_TRUE(parser.GetChannelInfo("a")->hasCatchup);
}

TEST_F(M3UParserFileTest, LegacyLocationIsMigrated)
{
  KodiTestEnvironment kodi;
  const std::string path = WritePlaylist(kodi, "#EXTINF:-1,A\nhttp://s/a\n");
  kodi.SetStoredSetting("catchupM3UPathType", "0");
  kodi.SetStoredSetting("catchupM3UPath", path);
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_TRUE(parser.Parse());
  EXPECT_EQ(kodi.PersistedSetting("referencePlaylistPath"), path);
}

TEST_F(M3UParserFileTest, UnopenableLocationsFailWithARedactedErrorLine)
{
  KodiTestEnvironment kodi;
  zelto::test::AddonLogSink sink;
  kodi.SetStoredSetting("referencePlaylistPathType", "1");
  kodi.SetStoredSetting("referencePlaylistUrl",
                        "special://profile/missing.m3u?username=bob&password=hunter2&token=abc");
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_FALSE(parser.Parse());
  EXPECT_TRUE(parser.GetEntries().empty());
  EXPECT_TRUE(kodi.LogContains("Parse - Failed to open reference playlist: special://profile/"));
  for (const auto& line : kodi.AddonLogMessages())
  {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("abc"), std::string::npos) << line;
  }
}

TEST_F(M3UParserFileTest, EmptyLocationFailsSilently)
{
  KodiTestEnvironment kodi;
  zelto::test::AddonLogSink sink;
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_FALSE(parser.Parse());
  EXPECT_FALSE(kodi.LogContains("reference playlist"));
}

TEST_F(M3UParserFileTest, HtmlAnswerIsNamedInTheLog)
{
  KodiTestEnvironment kodi;
  zelto::test::AddonLogSink sink;
  const std::string path = WritePlaylist(kodi, "  <html><body>login</body></html>\n");
  kodi.SetStoredSetting("referencePlaylistPathType", "0");
  kodi.SetStoredSetting("referencePlaylistPath", path);
  M3UParser parser(std::make_shared<nuvrel::InstanceSettings>());
  EXPECT_FALSE(parser.Parse());
  EXPECT_TRUE(kodi.LogContains("it is a web page, not an M3U playlist"));
}

// --- the real playlists --------------------------------------------------------------------------

struct RealPlaylistCase
{
  const char* name;
  const char* file;
  size_t entries; // distinct names, case-insensitively (repeated names collapse)
  size_t groups;
  const char* sampleName;
  size_t sampleKodiProps;
};

class RealPlaylistTest : public testing::TestWithParam<RealPlaylistCase>
{
};

TEST_P(RealPlaylistTest, ParsedWithoutLoss)
{
  const auto& c = GetParam();
  const std::string path = std::string(ZELTO_SOURCE_DIR) + "/../shared/playlists/" + c.file;
  std::string content;
  if (!M3UParser::ReadPlaylist(path, content))
    GTEST_SKIP() << "missing " << path;

  M3UParser parser(nullptr);
  parser.ParseContent(content, 0, 5);
  EXPECT_EQ(parser.GetEntries().size(), c.entries);
  EXPECT_EQ(parser.GetGroups().size(), c.groups);
  const M3UChannelInfo* sample = parser.GetChannelInfo(c.sampleName);
  ASSERT_NE(sample, nullptr);
  EXPECT_FALSE(sample->url.empty());
  EXPECT_EQ(sample->kodiProps.size(), c.sampleKodiProps);
  for (const auto& [name, info] : parser.GetEntries())
  {
    EXPECT_FALSE(info.url.empty()) << name;
    EXPECT_EQ(parser.GetChannelInfo(name), &info) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealPlaylistTest,
    testing::Values(RealPlaylistCase{"AptvLarge", "aptv_ya_large_5011.m3u", 4569, 271,
                                     "\xe8\x99\x8e\xe7\x89\x99\xe8\x8b\xb1\xe9\x9b\x84\xe8\x81\x94"
                                     "\xe7\x9b\x9f\xe8\xb5\x9b\xe4\xba\x8b",
                                     0},
                    RealPlaylistCase{"FreeTv", "freetv_playlist_2059.m3u8", 2032, 97,
                                     "Kanali 7 \xe2\x93\x88", 0},
                    RealPlaylistCase{"KodinerdsDash", "kodinerds_dash_kodiprop.m3u", 42, 6,
                                     "Das Erste HD", 2},
                    RealPlaylistCase{"IptvOrgCh", "iptv_org_streams_ch.m3u", 32, 0,
                                     "Canal Alpha Jura (360p)", 0}),
    [](const testing::TestParamInfo<RealPlaylistCase>& info) { return info.param.name; });

} // namespace

namespace
{

// Playlist and catchup URLs carry credentials in places the server's own URLs do not.
struct RedactCase
{
  const char* name;
  std::string url;
  std::string expected;
};

class PlaylistUrlRedactionTest : public testing::TestWithParam<RedactCase>
{
};

TEST_P(PlaylistUrlRedactionTest, HidesCredentials)
{
  EXPECT_EQ(nuvrel::utilities::WebUtils::RedactUrl(GetParam().url), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaylistUrlRedactionTest,
    testing::Values(
        RedactCase{"GetPhpQuery", "http://h/get.php?username=bob&password=pw&type=m3u",
                   "http://h/get.php?username=REDACTED&password=REDACTED&type=m3u"},
        RedactCase{"PassAndPwd", "http://h/x?PASS=a&pwd=b#f",
                   "http://h/x?PASS=REDACTED&pwd=REDACTED#f"},
        RedactCase{"SimilarKeysKept", "http://h/x?passage=a&userid=b",
                   "http://h/x?passage=a&userid=b"},
        RedactCase{"XtreamLive", "http://h:8080/live/bob/pw/123.ts",
                   "http://h:8080/live/USERNAME/PASSWORD/123.ts"},
        RedactCase{"XtreamTimeshiftTemplate",
                   "http://h/timeshift/bob/pw/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.ts",
                   "http://h/timeshift/USERNAME/PASSWORD/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.ts"},
        RedactCase{"XtreamWithoutLive", "http://h:8080/bob/pw/123",
                   "http://h:8080/USERNAME/PASSWORD/123"},
        RedactCase{"XtreamWithoutLiveExtensionAndHeaders",
                   "http://h/bob/pw/123.m3u8|User-Agent=x/y/1",
                   "http://h/USERNAME/PASSWORD/123.m3u8|User-Agent=x/y/1"},
        RedactCase{"ThreeSegmentsNotAStreamNumberKept", "http://h/Items/12ab/Images",
                   "http://h/Items/12ab/Images"},
        RedactCase{"FourSegmentsKept", "http://h/a/b/c/123", "http://h/a/b/c/123"},
        RedactCase{"LiveHostNotAPath", "http://live/a/b/c", "http://live/a/b/c"},
        RedactCase{"TwoSegmentLivePathKept", "http://h/live/channel/index.m3u8",
                   "http://h/live/channel/index.m3u8"},
        RedactCase{"MarkerInQueryKept", "http://h/a?r=/live/x/y/z", "http://h/a?r=/live/x/y/z"},
        RedactCase{"UserInfoUpperCaseScheme", "HTTP://bob:pw@h/1.ts",
                   "HTTP://USERNAME:PASSWORD@h/1.ts"},
        RedactCase{"UserInfoRtmp", "rtmp://bob:pw@h:1935/app/stream",
                   "rtmp://USERNAME:PASSWORD@h:1935/app/stream"},
        RedactCase{"AuthorizationHeader", "http://h/1.m3u8|Authorization=Bearer%20abc",
                   "http://h/1.m3u8|Authorization=REDACTED"},
        RedactCase{"CookieAndTokenHeadersOthersKept",
                   "http://h/1.m3u8|User-Agent=Mozilla/5.0 (X11)&cookie=sid=1&X-Auth-Token=t&"
                   "Referer=http://r/",
                   "http://h/1.m3u8|User-Agent=Mozilla/5.0 (X11)&cookie=REDACTED&"
                   "X-Auth-Token=REDACTED&Referer=http://r/"},
        RedactCase{"ApiKeyHeaderWithQuery", "http://h/1.ts?a=1|X-Api-Key=k&Accept=*/*",
                   "http://h/1.ts?a=1|X-Api-Key=REDACTED&Accept=*/*"},
        RedactCase{"EmptyHeaderValueKept",
                   "http://h/1.ts|Authorization=", "http://h/1.ts|Authorization="}),
    [](const testing::TestParamInfo<RedactCase>& info) { return info.param.name; });

} // namespace

namespace
{

TEST(M3UParserLines, ManyEntriesBeyondTheReservationStayFindable)
{
  std::string text;
  for (int i = 0; i < 70000; ++i)
    text += "#EXTINF:-1,Channel " + std::to_string(i) + "\nhttp://s/" + std::to_string(i) + "\n";
  // A repeat of an early name after the entries have grown past the first reservation.
  text += "#EXTINF:-1,CHANNEL 5\nhttp://s/again\n";
  Parsed parsed(text);
  EXPECT_EQ(parsed.parser.GetEntries().size(), 70000u);
  EXPECT_EQ(parsed.At("channel 69999").url, "http://s/69999");
  EXPECT_EQ(parsed.At("Channel 5").url, "http://s/again");
  EXPECT_EQ(parsed.parser.GetEntries()[5].name, "CHANNEL 5");
}

} // namespace
