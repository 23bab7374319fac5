// The parts of PlaybackInfo shared by its files: the source a channel offers, the server's
// direct-play and transcoding checks, and the request body with the server's type rules.
#pragma once

#include "ServerImpl.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace jellyfin_sim::playback
{

using namespace detail;

// TranscodeReason flags (the bit numbers are the server's).
enum Reason : unsigned
{
  kContainer = 1u << 0,
  kVideoCodec = 1u << 1,
  kAudioCodec = 1u << 2,
  kVideoProfile = 1u << 6,
  kVideoLevel = 1u << 7,
  kVideoResolution = 1u << 8,
  kVideoBitDepth = 1u << 9,
  kVideoFramerate = 1u << 10,
  kRefFrames = 1u << 11,
  kAnamorphic = 1u << 12,
  kInterlaced = 1u << 13,
  kAudioChannels = 1u << 14,
  kAudioProfile = 1u << 15,
  kAudioSampleRate = 1u << 16,
  kAudioBitDepth = 1u << 17,
  kContainerBitrate = 1u << 18,
  kVideoBitrate = 1u << 19,
  kAudioBitrate = 1u << 20,
  kVideoRangeType = 1u << 24,
  kVideoCodecTag = 1u << 25,
};

// The names of the reasons set in `reasons`, comma-separated in the order of their values.
std::string ReasonList(unsigned reasons);

struct Source
{
  std::string container;
  bool hasVideo = true;
  std::string videoCodec, videoProfile, rangeType;
  int width = 0, height = 0, bitDepth = 8, level = 0, refFrames = 1;
  bool interlaced = false;
  double frameRate = 29.97003;
  long long videoBitrate = 0; // 0 = unknown
  std::string audioCodec, audioProfile;
  int channels = 2, sampleRate = 48000;
  long long audioBitrate = 0;
  long long total = 0; // 0 = unknown
};

Source Describe(const Channel& c);
// Conditions of the codec profiles that apply to one stream (video or audio).
unsigned CodecConditionReasons(const DeviceProfile& profile, const Source& src, bool video,
                               const std::string& codec, const std::string& container,
                               std::vector<const ProfileCondition*>* failed = nullptr);
unsigned DirectPlayReasons(const DeviceProfile& profile, const Source& src);
long long DefaultAudioBitrate(const std::string& codec, int channels);
std::vector<std::string> FilterCodecs(const std::string& list,
                                      const std::vector<std::string>& allowed);
void MoveToFront(std::vector<std::string>& list, const std::string& value);
std::string MediaStreamTitle(const Source& s, bool video);

// Body reading with the server's type rules: numbers may arrive as strings, strings must be
// strings, booleans must be booleans.
struct BodyReader
{
  RequestContext& ctx;
  bool failed = false;

  void Fail(const std::string& path)
  {
    if (!failed)
      SendProblem(ctx, 400, {{path, "The JSON value could not be converted."}});
    failed = true;
  }
  void Text(const Json::Value& object, const char* name, const std::string& path, std::string* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return;
    if (!v->isString())
      return Fail(path + "." + name);
    *out = v->asString();
  }
  void Number(const Json::Value& object, const char* name, const std::string& path,
              std::optional<long long>* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return;
    long long n = 0;
    if (v->isIntegral())
      n = v->asInt64();
    else if (v->isDouble() && std::floor(v->asDouble()) == v->asDouble())
      n = static_cast<long long>(v->asDouble());
    else if (!v->isString() || !ParseInt64(v->asString(), &n))
      return Fail(path + "." + name);
    *out = n;
  }
  void Flag(const Json::Value& object, const char* name, const std::string& path,
            std::optional<bool>* out)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return;
    if (!v->isBool())
      return Fail(path + "." + name);
    *out = v->asBool();
  }
  const Json::Value* Array(const Json::Value& object, const char* name, const std::string& path)
  {
    const Json::Value* v = FindMember(object, name);
    if (!v || v->isNull())
      return nullptr;
    if (!v->isArray())
    {
      Fail(path + "." + name);
      return nullptr;
    }
    return v;
  }
};

bool ReadDeviceProfile(BodyReader& r, const Json::Value& p, DeviceProfile* profile);

struct PlaybackRequest
{
  std::string userId, mediaSourceId, liveStreamId;
  std::optional<long long> maxStreamingBitrate, startTimeTicks, audioStreamIndex,
      subtitleStreamIndex, maxAudioChannels;
  std::optional<bool> enableDirectPlay, enableDirectStream, enableTranscoding, allowVideoStreamCopy,
      allowAudioStreamCopy, autoOpenLiveStream, alwaysBurnInSubtitleWhenTranscoding;
  bool hasProfile = false;
  DeviceProfile profile;
};

} // namespace jellyfin_sim::playback
