// The channel loader: the device profile sent with PlaybackInfo.
#include "JellyfinChannelLoader.h"

#include "jellyfin/ChannelLoaderSupport.h"

#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/PVR.h>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

namespace
{

// --- device profile helpers -----------------------------------------------------------------

const std::set<std::string>& HdrRangeTypes()
{
  static const std::set<std::string> types = {"HDR10",
                                              "HLG",
                                              "HDR10Plus",
                                              "DOVI",
                                              "DOVIWithHDR10",
                                              "DOVIWithHLG",
                                              "DOVIWithSDR",
                                              "DOVIWithEL",
                                              "DOVIWithHDR10Plus",
                                              "DOVIWithELHDR10Plus"};
  return types;
}

const std::set<std::string>& Vp9RangeTypes()
{
  static const std::set<std::string> types = {"HDR10", "HLG", "HDR10Plus"};
  return types;
}

const std::set<std::string>& Mp4AudioCodecs()
{
  static const std::set<std::string> codecs = {"aac",  "ac3",  "eac3", "mp3",   "alac",
                                               "flac", "opus", "dts",  "truehd"};
  return codecs;
}

const std::set<std::string>& TsAudioCodecs()
{
  static const std::set<std::string> codecs = {"aac", "ac3", "eac3", "mp3"};
  return codecs;
}

const std::set<std::string>& TsVideoCodecs()
{
  static const std::set<std::string> codecs = {"h264", "hevc", "vp9"};
  return codecs;
}

// The entries of list that the allowed set holds, headed by the preferred codec when allowed
// (else by the first allowed entry); empty when nothing is allowed.
std::string FilterCodecs(const std::string& list, const std::string& preferred,
                         const std::set<std::string>& allowed)
{
  std::vector<std::string> entries;
  for (auto& entry : Split(list, ','))
  {
    if (!entry.empty())
      entries.push_back(std::move(entry));
  }

  std::string head;
  if (allowed.count(preferred))
  {
    head = preferred;
  }
  else
  {
    for (const auto& entry : entries)
    {
      if (allowed.count(entry))
      {
        head = entry;
        break;
      }
    }
    if (head.empty())
      return "";
  }

  std::vector<std::string> result{head};
  for (const auto& entry : entries)
  {
    if (entry != head && allowed.count(entry))
      result.push_back(entry);
  }
  return Join(result, ',');
}

Json::Value Condition(const char* condition, const char* property, const std::string& value,
                      bool optional)
{
  Json::Value result(Json::objectValue);
  result["Condition"] = condition;
  result["Property"] = property;
  result["Value"] = value;
  if (optional)
    result["IsRequired"] = false;
  return result;
}

Json::Value CodecProfile(const char* codec, Json::Value condition)
{
  Json::Value profile(Json::objectValue);
  profile["Type"] = "Video";
  if (codec)
    profile["Codec"] = codec;
  profile["Conditions"] = Json::Value(Json::arrayValue);
  profile["Conditions"].append(std::move(condition));
  return profile;
}

} // namespace

// --- device profile --------------------------------------------------------------------------

Json::Value JellyfinChannelLoader::BuildDeviceProfile(const ChannelOverrides& overrides) const
{
  // One snapshot, so the whole profile comes from one version of the settings.
  const auto values = settings->Snapshot();
  const int videoIndex = values->preferredVideoCodec;
  const std::string preferredVideo = videoIndex == 1 ? "hevc" : (videoIndex == 2 ? "av1" : "h264");
  const int audioIndex = values->preferredAudioCodec;
  const std::string preferredAudio = audioIndex == 1   ? "ac3"
                                     : audioIndex == 2 ? "mp3"
                                     : audioIndex == 3 ? "opus"
                                                       : "aac";

  const bool directPlay = overrides.forceDirectPlay && *overrides.forceDirectPlay;
  const bool remux = overrides.forceRemux.value_or(values->forceTranscode);
  const bool transcode = overrides.forceTranscode.value_or(values->forceTranscoding);
  const bool remuxOnly = remux && !transcode;

  int profileBitrate = NoBitrateLimit;
  if (!remuxOnly && !directPlay)
    profileBitrate = overrides.maxBitrate.value_or(TableBitrate(values->maxStreamingBitrate));

  const std::string& audioCodecs = values->directPlayAudioCodecs;
  std::vector<std::string> directPlayAudio{preferredAudio};
  for (auto& codec : Split(audioCodecs, ','))
  {
    if (codec != preferredAudio)
      directPlayAudio.push_back(std::move(codec));
  }

  // Transcoding audio: HLS in TS cannot carry opus.
  const std::string tsPreferredAudio = preferredAudio == "opus" ? "aac" : preferredAudio;
  std::string mp4Audio = preferredAudio;
  std::string tsAudio = tsPreferredAudio;
  if (remuxOnly)
  {
    mp4Audio = FilterCodecs(audioCodecs, preferredAudio, Mp4AudioCodecs());
    if (mp4Audio.empty())
      mp4Audio = preferredAudio;
    tsAudio = FilterCodecs(audioCodecs, tsPreferredAudio, TsAudioCodecs());
    if (tsAudio.empty())
      tsAudio = tsPreferredAudio;
  }

  std::set<std::string> videoSet;
  for (auto& codec : Split(values->directPlayVideoCodecs, ','))
    videoSet.insert(std::move(codec));
  const bool hasH264 = videoSet.count("h264") > 0;
  const bool hasH264TenBit = videoSet.count("h264_10bit") > 0;
  const bool hasHevc = videoSet.count("hevc") > 0;
  const bool hasHevcRext = videoSet.count("hevc_rext") > 0;
  std::vector<std::string> videoList;
  if (hasH264 || hasH264TenBit)
    videoList.push_back("h264");
  if (hasHevc || hasHevcRext)
    videoList.push_back("hevc");
  for (const auto& codec : videoSet)
  {
    if (codec != "h264" && codec != "h264_10bit" && codec != "hevc" && codec != "hevc_rext")
      videoList.push_back(codec);
  }
  const std::string videoListText = Join(videoList, ',');

  const std::string minSegments = overrides.IsAdaptive() ? "3" : "1";
  const std::string maxAudioChannels = std::to_string(values->maxAudioChannels);

  const std::string tsHeadVideo =
      (preferredVideo == "av1" && (hasHevc || hasHevcRext)) ? "hevc" : preferredVideo;
  std::vector<std::string> tsVideoList;
  if (tsHeadVideo != "av1")
    tsVideoList.push_back(tsHeadVideo);
  for (const auto& codec : videoList)
  {
    if (codec != tsHeadVideo && codec != "av1")
      tsVideoList.push_back(codec);
  }
  std::string tsVideo = Join(tsVideoList, ',');
  if (remuxOnly)
  {
    std::string filtered = FilterCodecs(tsVideo, tsHeadVideo, TsVideoCodecs());
    if (!filtered.empty())
      tsVideo = std::move(filtered);
  }

  std::string directPlayVideo = videoListText;
  if (directPlayVideo.find(preferredVideo) == std::string::npos)
    directPlayVideo =
        directPlayVideo.empty() ? preferredVideo : directPlayVideo + "," + preferredVideo;

  const auto transcodingProfile =
      [&](const char* container, const std::string& audio, const std::string& video)
  {
    Json::Value profile(Json::objectValue);
    profile["Container"] = container;
    profile["Type"] = "Video";
    profile["AudioCodec"] = audio;
    profile["VideoCodec"] = video;
    profile["Context"] = "Streaming";
    profile["Protocol"] = "hls";
    if (!remuxOnly)
      profile["MaxAudioChannels"] = maxAudioChannels;
    profile["MinSegments"] = minSegments;
    profile["BreakOnNonKeyFrames"] = true;
    return profile;
  };
  Json::Value tsProfile = transcodingProfile("ts", tsAudio, tsVideo);
  Json::Value mp4Profile = transcodingProfile("mp4", mp4Audio, "av1");
  Json::Value transcodingProfiles(Json::arrayValue);
  if (preferredVideo == "av1")
  {
    transcodingProfiles.append(std::move(mp4Profile));
    transcodingProfiles.append(std::move(tsProfile));
  }
  else
  {
    transcodingProfiles.append(std::move(tsProfile));
    transcodingProfiles.append(std::move(mp4Profile));
  }

  Json::Value audioProfile(Json::objectValue);
  audioProfile["Type"] = "Audio";
  Json::Value directPlayProfiles(Json::arrayValue);
  if (directPlay)
  {
    Json::Value any(Json::objectValue);
    any["Type"] = "Video";
    any["Container"] = "";
    any["VideoCodec"] = "";
    any["AudioCodec"] = "";
    directPlayProfiles.append(std::move(any));
    directPlayProfiles.append(audioProfile);
  }
  else if (!remux && !transcode && profileBitrate >= NoBitrateLimit && !directPlayVideo.empty())
  {
    Json::Value video(Json::objectValue);
    video["Type"] = "Video";
    video["VideoCodec"] = directPlayVideo;
    video["AudioCodec"] = Join(directPlayAudio, ',');
    directPlayProfiles.append(std::move(video));
    directPlayProfiles.append(audioProfile);
  }

  Json::Value codecProfiles(Json::arrayValue);
  if (hasH264 && !hasH264TenBit)
    codecProfiles.append(
        CodecProfile("h264", Condition("LessThanEqual", "VideoBitDepth", "8", false)));
  if (hasHevc && !hasHevcRext)
    codecProfiles.append(
        CodecProfile("hevc", Condition("EqualsAny", "VideoProfile", "main|main 10", false)));

  if (!directPlay)
  {
    std::set<std::string> allowed;
    for (auto& type : Split(values->allowedHdrTypes, ','))
    {
      if (HdrRangeTypes().count(type))
        allowed.insert(std::move(type));
    }
    const auto rangeTypeProfile = [&](const char* codec, const std::set<std::string>& supported,
                                      bool doviInvalid, bool enabled)
    {
      if (!enabled)
        return;
      std::string value = "SDR";
      bool any = false;
      for (const auto& type : HdrRangeTypes())
      {
        if (supported.count(type) && allowed.count(type))
        {
          value += "|" + type;
          any = true;
        }
      }
      if (!any)
        return;
      if (doviInvalid && allowed.count("HDR10"))
        value += "|DOVIInvalid";
      codecProfiles.append(
          CodecProfile(codec, Condition("EqualsAny", "VideoRangeType", value, true)));
    };
    rangeTypeProfile("hevc", HdrRangeTypes(), true, hasHevc || hasHevcRext);
    rangeTypeProfile("av1", HdrRangeTypes(), true, videoSet.count("av1") > 0);
    rangeTypeProfile("vp9", Vp9RangeTypes(), false, videoSet.count("vp9") > 0);

    const int width = TableWidth(values->maxResolution);
    if (width != 0)
      codecProfiles.append(
          CodecProfile(nullptr, Condition("LessThanEqual", "Width", std::to_string(width), true)));
  }

  Json::Value subtitleProfiles(Json::arrayValue);
  for (const char* format : {"srt", "ass", "sub", "ssa", "smi", "pgssub", "dvdsub", "pgs"})
  {
    for (const char* method : {"Embed", "External"})
    {
      Json::Value subtitle(Json::objectValue);
      subtitle["Format"] = format;
      subtitle["Method"] = method;
      subtitleProfiles.append(std::move(subtitle));
    }
  }

  Json::Value profile(Json::objectValue);
  profile["Name"] = "Kodi";
  profile["MaxStreamingBitrate"] = profileBitrate;
  profile["MaxStaticBitrate"] = profileBitrate;
  profile["MusicStreamingTranscodingBitrate"] = 1280000;
  profile["TimelineOffsetSeconds"] = 5;
  profile["TranscodingProfiles"] = std::move(transcodingProfiles);
  profile["DirectPlayProfiles"] = std::move(directPlayProfiles);
  profile["CodecProfiles"] = std::move(codecProfiles);
  profile["SubtitleProfiles"] = std::move(subtitleProfiles);
  profile["ResponseProfiles"] = Json::Value(Json::arrayValue);
  profile["ContainerProfiles"] = Json::Value(Json::arrayValue);
  return profile;
}

} // namespace jellyfin
} // namespace nuvrel
