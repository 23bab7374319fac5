#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "settings/InstanceSettings.h"

#include <KodiTestEnvironment.h>
#include <SuiteHelpers.h>
#include <functional>
#include <gtest/gtest.h>
#include <json/json.h>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using zelto::test::ParseJson;

using nuvrel::InstanceSettings;
using nuvrel::jellyfin::ChannelOverrides;
using nuvrel::jellyfin::JellyfinChannelLoader;

namespace
{

const char* const Absent = "<absent>";

const char* const AllHdrTypes = "SDR|DOVI|DOVIWithEL|DOVIWithELHDR10Plus|DOVIWithHDR10|"
                                "DOVIWithHDR10Plus|DOVIWithHLG|DOVIWithSDR|HDR10|HDR10Plus|HLG|"
                                "DOVIInvalid";

struct ProfileCase
{
  const char* name;
  std::map<std::string, std::string> settings;
  ChannelOverrides overrides;
  // Path into the profile ("TranscodingProfiles/0/AudioCodec") -> expected JSON text, or Absent.
  std::vector<std::pair<std::string, std::string>> expected;
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const ProfileCase& c, std::ostream* out)
{
  *out << c.name;
}

ChannelOverrides Overrides(std::function<void(ChannelOverrides&)> change)
{
  ChannelOverrides overrides;
  change(overrides);
  return overrides;
}

// Follows a path of member names and array indexes; null pointer when something is missing.
const Json::Value* Resolve(const Json::Value& root, const std::string& path)
{
  const Json::Value* current = &root;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/'))
  {
    if (current->isArray())
    {
      const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(std::stoul(part));
      if (index >= current->size())
        return nullptr;
      current = &(*current)[index];
    }
    else if (current->isObject() && current->isMember(part))
    {
      current = &(*current)[part];
    }
    else
    {
      return nullptr;
    }
  }
  return current;
}

std::string CodecRangeProfile(const std::string& codec, const std::string& value)
{
  return R"({"Type":"Video","Codec":")" + codec +
         R"(","Conditions":[{"Condition":"EqualsAny","Property":"VideoRangeType","Value":")" +
         value + R"(","IsRequired":false}]})";
}

const std::string H264Depth =
    R"({"Type":"Video","Codec":"h264","Conditions":[{"Condition":"LessThanEqual","Property":"VideoBitDepth","Value":"8"}]})";
const std::string HevcProfile =
    R"({"Type":"Video","Codec":"hevc","Conditions":[{"Condition":"EqualsAny","Property":"VideoProfile","Value":"main|main 10"}]})";

class DeviceProfileTest : public testing::TestWithParam<ProfileCase>
{
};

TEST_P(DeviceProfileTest, Builds)
{
  const ProfileCase& c = GetParam();
  zelto::test::KodiTestEnvironment::Options options;
  options.storedSettings = c.settings;
  zelto::test::KodiTestEnvironment kodi(options);
  auto settings = std::make_shared<InstanceSettings>();
  JellyfinChannelLoader loader(nullptr, settings);

  const Json::Value profile = loader.BuildDeviceProfile(c.overrides);
  for (const auto& [path, expectedText] : c.expected)
  {
    const Json::Value* actual = Resolve(profile, path);
    if (expectedText == Absent)
    {
      EXPECT_EQ(actual, nullptr) << path;
      continue;
    }
    ASSERT_NE(actual, nullptr) << path;
    EXPECT_EQ(*actual, ParseJson(expectedText))
        << path << "\n actual: " << actual->toStyledString();
  }
}

const std::string DefaultDirectPlay =
    R"([{"Type":"Video","VideoCodec":"h264,hevc,av1,mpeg2video,vc1,vp9","AudioCodec":"aac,mp2,mp3,ac3,eac3,opus,flac,dts"},{"Type":"Audio"}])";

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceProfileTest,
    testing::Values(
        ProfileCase{
            "Defaults",
            {},
            {},
            {{"Name", R"("Kodi")"},
             {"MaxStreamingBitrate", "1000000000"},
             {"MaxStaticBitrate", "1000000000"},
             {"MusicStreamingTranscodingBitrate", "1280000"},
             {"TimelineOffsetSeconds", "5"},
             {"TranscodingProfiles/0",
              R"({"Container":"ts","Type":"Video","AudioCodec":"aac","VideoCodec":"h264,hevc,mpeg2video,vc1,vp9","Context":"Streaming","Protocol":"hls","MaxAudioChannels":"8","MinSegments":"1","BreakOnNonKeyFrames":true})"},
             {"TranscodingProfiles/1",
              R"({"Container":"mp4","Type":"Video","AudioCodec":"aac","VideoCodec":"av1","Context":"Streaming","Protocol":"hls","MaxAudioChannels":"8","MinSegments":"1","BreakOnNonKeyFrames":true})"},
             {"TranscodingProfiles/2", Absent},
             {"DirectPlayProfiles", DefaultDirectPlay},
             {"CodecProfiles", "[" + CodecRangeProfile("hevc", AllHdrTypes) + "," +
                                   CodecRangeProfile("av1", AllHdrTypes) + "," +
                                   CodecRangeProfile("vp9", "SDR|HDR10|HDR10Plus|HLG") + "]"},
             {"SubtitleProfiles/0", R"({"Format":"srt","Method":"Embed"})"},
             {"SubtitleProfiles/1", R"({"Format":"srt","Method":"External"})"},
             {"SubtitleProfiles/15", R"({"Format":"pgs","Method":"External"})"},
             {"SubtitleProfiles/16", Absent},
             {"ResponseProfiles", "[]"},
             {"ContainerProfiles", "[]"}}},
        ProfileCase{"BitrateIndex4",
                    {{"maxStreamingBitrate", "4"}},
                    {},
                    {{"MaxStreamingBitrate", "8000000"},
                     {"MaxStaticBitrate", "8000000"},
                     {"DirectPlayProfiles", "[]"}}},
        ProfileCase{"ChannelLimitReplacesTable",
                    {{"maxStreamingBitrate", "15"}},
                    Overrides([](ChannelOverrides& o) { o.maxBitrate = 5000000; }),
                    {{"MaxStreamingBitrate", "5000000"}, {"DirectPlayProfiles", "[]"}}},
        ProfileCase{"ChannelLimitIgnoredForRemuxOnly",
                    {},
                    Overrides(
                        [](ChannelOverrides& o)
                        {
                          o.maxBitrate = 5000000;
                          o.forceRemux = true;
                        }),
                    {{"MaxStreamingBitrate", "1000000000"}, {"DirectPlayProfiles", "[]"}}},
        ProfileCase{
            "PreferredOpus",
            {{"preferredAudioCodec", "3"}},
            {},
            {{"TranscodingProfiles/0/AudioCodec", R"("aac")"},
             {"TranscodingProfiles/1/AudioCodec", R"("opus")"},
             {"DirectPlayProfiles/0/AudioCodec", R"("opus,aac,mp2,mp3,ac3,eac3,flac,dts")"}}},
        ProfileCase{"PreferredAv1WithHevc",
                    {{"preferredVideoCodec", "2"}},
                    {},
                    {{"TranscodingProfiles/0/Container", R"("mp4")"},
                     {"TranscodingProfiles/1/Container", R"("ts")"},
                     {"TranscodingProfiles/1/VideoCodec", R"("hevc,h264,mpeg2video,vc1,vp9")"},
                     {"DirectPlayProfiles/0/VideoCodec", R"("h264,hevc,av1,mpeg2video,vc1,vp9")"}}},
        ProfileCase{"PreferredAv1Alone",
                    {{"preferredVideoCodec", "2"}, {"directPlayVideoCodecs", "av1"}},
                    {},
                    {{"TranscodingProfiles/1/VideoCodec", R"("")"},
                     {"DirectPlayProfiles/0/VideoCodec", R"("av1")"},
                     {"CodecProfiles", "[" + CodecRangeProfile("av1", AllHdrTypes) + "]"}}},
        ProfileCase{"PreferredHevcMissingFromList",
                    {{"preferredVideoCodec", "1"}, {"directPlayVideoCodecs", "h264,vp9"}},
                    {},
                    {{"TranscodingProfiles/0/VideoCodec", R"("hevc,h264,vp9")"},
                     {"DirectPlayProfiles/0/VideoCodec", R"("h264,vp9,hevc")"},
                     {"CodecProfiles/0", H264Depth},
                     {"CodecProfiles/1", CodecRangeProfile("vp9", "SDR|HDR10|HDR10Plus|HLG")},
                     {"CodecProfiles/2", Absent}}},
        ProfileCase{"PlainH264AndHevcGetConditions",
                    {{"directPlayVideoCodecs", "hevc,h264,h264"}},
                    {},
                    {{"CodecProfiles", "[" + H264Depth + "," + HevcProfile + "," +
                                           CodecRangeProfile("hevc", AllHdrTypes) + "]"}}},
        ProfileCase{"NoAllowedHdrTypes", {{"allowedHdrTypes", ""}}, {}, {{"CodecProfiles", "[]"}}},
        ProfileCase{"OnlyUnknownHdrTypes",
                    {{"allowedHdrTypes", "Foo,hdr10, HLG"}},
                    {},
                    {{"CodecProfiles", "[]"}}},
        ProfileCase{"Hdr10NotAllowed",
                    {{"allowedHdrTypes", "HLG,DOVI"}},
                    {},
                    {{"CodecProfiles/0", CodecRangeProfile("hevc", "SDR|DOVI|HLG")},
                     {"CodecProfiles/1", CodecRangeProfile("av1", "SDR|DOVI|HLG")},
                     {"CodecProfiles/2", CodecRangeProfile("vp9", "SDR|HLG")}}},
        ProfileCase{
            "DirectPlayForced",
            {{"maxStreamingBitrate", "4"},
             {"maxResolution", "2"},
             {"forceTranscoding", "true"},
             {"directPlayVideoCodecs", "h264,hevc,vp9"}},
            Overrides([](ChannelOverrides& o) { o.forceDirectPlay = true; }),
            {{"MaxStreamingBitrate", "1000000000"},
             {"DirectPlayProfiles",
              R"([{"Type":"Video","Container":"","VideoCodec":"","AudioCodec":""},{"Type":"Audio"}])"},
             {"CodecProfiles", "[" + H264Depth + "," + HevcProfile + "]"}}},
        ProfileCase{"DirectPlayOverrideFalse",
                    {},
                    Overrides([](ChannelOverrides& o) { o.forceDirectPlay = false; }),
                    {{"DirectPlayProfiles", DefaultDirectPlay}}},
        ProfileCase{
            "WidthLimit",
            {{"maxResolution", "2"}},
            {},
            {{"CodecProfiles/3",
              R"({"Type":"Video","Conditions":[{"Condition":"LessThanEqual","Property":"Width","Value":"1920","IsRequired":false}]})"},
             {"CodecProfiles/4", Absent}}},
        ProfileCase{"RemuxOnlySetting",
                    {{"forceTranscode", "true"}, {"maxStreamingBitrate", "4"}},
                    {},
                    {{"MaxStreamingBitrate", "1000000000"},
                     {"DirectPlayProfiles", "[]"},
                     {"TranscodingProfiles/0/MaxAudioChannels", Absent},
                     {"TranscodingProfiles/1/MaxAudioChannels", Absent},
                     {"TranscodingProfiles/0/AudioCodec", R"("aac,mp3,ac3,eac3")"},
                     {"TranscodingProfiles/0/VideoCodec", R"("h264,hevc,vp9")"},
                     {"TranscodingProfiles/1/AudioCodec", R"("aac,mp3,ac3,eac3,opus,flac,dts")"}}},
        ProfileCase{"RemuxOnlyOpusAndPreferredOutsideList",
                    {{"forceTranscode", "true"},
                     {"preferredAudioCodec", "3"},
                     {"directPlayAudioCodecs", "flac,,eac3,dts"}},
                    {},
                    {{"TranscodingProfiles/0/AudioCodec", R"("aac,eac3")"},
                     {"TranscodingProfiles/1/AudioCodec", R"("opus,flac,eac3,dts")"}}},
        ProfileCase{"RemuxOnlyWithoutTsVideo",
                    {{"forceTranscode", "true"},
                     {"preferredVideoCodec", "2"},
                     {"directPlayVideoCodecs", "av1,mpeg2video"}},
                    {},
                    {{"TranscodingProfiles/1/VideoCodec", R"("mpeg2video")"}}},
        ProfileCase{"RemuxAndTranscode",
                    {{"forceTranscode", "true"},
                     {"forceTranscoding", "true"},
                     {"maxStreamingBitrate", "2"}},
                    {},
                    {{"MaxStreamingBitrate", "3000000"},
                     {"DirectPlayProfiles", "[]"},
                     {"TranscodingProfiles/0/MaxAudioChannels", R"("8")"},
                     {"TranscodingProfiles/0/AudioCodec", R"("aac")"}}},
        ProfileCase{"RemuxSettingOverriddenByChannel",
                    {{"forceTranscode", "true"}},
                    Overrides([](ChannelOverrides& o) { o.forceRemux = false; }),
                    {{"DirectPlayProfiles", DefaultDirectPlay}}},
        ProfileCase{
            "AdaptiveAndChannels",
            {{"maxAudioChannels", "6"}},
            Overrides([](ChannelOverrides& o) { o.inputStreamAddon = "inputstream.adaptive"; }),
            {{"TranscodingProfiles/0/MinSegments", R"("3")"},
             {"TranscodingProfiles/1/MinSegments", R"("3")"},
             {"TranscodingProfiles/0/MaxAudioChannels", R"("6")"}}}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

} // namespace
