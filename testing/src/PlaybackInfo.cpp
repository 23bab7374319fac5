// POST /Items/{id}/PlaybackInfo: the server's choice between direct play and a transcoding URL
// (remux or transcode), in its main lines.
#include "ServerImpl.h"

#include <algorithm>
#include <cmath>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

// Constant for every server with the built-in tuner providers.
const char* kLiveStreamPrefix =
    "e2329f4997b378e64ccf8fa396deb76e_af999c25a00715699361240d4c6c7a53_";
const char* kOpenTokenPrefix = "e2329f4997b378e64ccf8fa396deb76e_LiveTvChannel_";
const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                         "like Gecko) Chrome/122.0.0.0 Safari/537.36";

// TranscodeReason flags, in the order of their values (the URL lists them in that order).
const char* kReasonNames[] = {"ContainerNotSupported",
                              "VideoCodecNotSupported",
                              "AudioCodecNotSupported",
                              "SubtitleCodecNotSupported",
                              "AudioIsExternal",
                              "SecondaryAudioNotSupported",
                              "VideoProfileNotSupported",
                              "VideoLevelNotSupported",
                              "VideoResolutionNotSupported",
                              "VideoBitDepthNotSupported",
                              "VideoFramerateNotSupported",
                              "RefFramesNotSupported",
                              "AnamorphicVideoNotSupported",
                              "InterlacedVideoNotSupported",
                              "AudioChannelsNotSupported",
                              "AudioProfileNotSupported",
                              "AudioSampleRateNotSupported",
                              "AudioBitDepthNotSupported",
                              "ContainerBitrateExceedsLimit",
                              "VideoBitrateNotSupported",
                              "AudioBitrateNotSupported",
                              "UnknownVideoStreamInfo",
                              "UnknownAudioStreamInfo",
                              "DirectPlayError",
                              "VideoRangeTypeNotSupported",
                              "VideoCodecTagNotSupported"};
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

std::string ReasonList(unsigned reasons)
{
  std::vector<std::string> names;
  for (size_t i = 0; i < sizeof(kReasonNames) / sizeof(kReasonNames[0]); ++i)
  {
    if (reasons & (1u << i))
      names.push_back(kReasonNames[i]);
  }
  return Join(names, ",");
}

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

long long EstimateVideoBitrate(int width)
{
  // The live-TV estimate for unprobed streams.
  if (width >= 3000)
    return 30000000;
  if (width >= 1900)
    return 20000000;
  if (width >= 1200)
    return 8000000;
  if (width >= 700)
    return 2000000;
  return 0;
}

long long SourceAudioBitrate(const std::string& codec, int channels)
{
  if (IEquals(codec, "ac3") || IEquals(codec, "eac3"))
    return channels >= 6 ? 384000 : 192000;
  if (IEquals(codec, "mp2"))
    return channels > 2 ? 384000 : 192000;
  return channels > 2 ? 384000 : 128000;
}

Source Describe(const Channel& c)
{
  Source s;
  s.container = c.container;
  s.hasVideo = !c.radio && !c.videoCodec.empty();
  s.videoCodec = ToLower(c.videoCodec);
  s.videoProfile = c.videoProfile;
  s.rangeType = c.videoRangeType.empty() ? "SDR" : c.videoRangeType;
  s.width = c.width;
  s.height = c.height;
  s.bitDepth = c.videoBitDepth;
  s.interlaced = c.interlaced;
  s.level = c.videoLevel;
  if (s.level == 0)
  {
    if (s.videoCodec == "h264")
      s.level = 40;
    else if (s.videoCodec == "hevc")
      s.level = s.width >= 3000 ? 150 : 120;
    else if (s.videoCodec == "mpeg2video")
      s.level = 4;
  }
  s.frameRate =
      c.frameRate > 0 ? c.frameRate : (!c.interlaced && c.height == 720 ? 59.94006 : 29.97003);
  s.audioCodec = ToLower(c.audioCodec);
  s.channels = c.audioChannels;
  s.audioProfile = s.audioCodec == "aac" ? "LC" : "";
  s.audioBitrate = SourceAudioBitrate(s.audioCodec, s.channels);
  if (c.bitrate > 0)
  {
    s.total = c.bitrate;
    s.videoBitrate = s.hasVideo ? std::max(0LL, c.bitrate - s.audioBitrate) : 0;
  }
  else
  {
    s.videoBitrate = s.hasVideo ? EstimateVideoBitrate(c.width) : 0;
    s.total = s.videoBitrate + s.audioBitrate;
  }
  return s;
}

// A stream property's value as the condition processor sees it.
struct PropertyValue
{
  enum Kind
  {
    Unknown,
    Int,
    Real,
    Text,
    Flag,
    Unsupported // a property we do not model: conditions on it pass
  } kind = Unknown;
  long long i = 0;
  double d = 0;
  std::string s;
  bool b = false;
};

PropertyValue Property(const std::string& name, const Source& src, unsigned* reason)
{
  PropertyValue v;
  auto integer = [&](long long value, bool known, unsigned r)
  {
    *reason = r;
    if (known)
    {
      v.kind = PropertyValue::Int;
      v.i = value;
    }
  };
  std::string p = ToLower(name);
  if (p == "width")
    integer(src.width, src.hasVideo, kVideoResolution);
  else if (p == "height")
    integer(src.height, src.hasVideo, kVideoResolution);
  else if (p == "videobitdepth")
    integer(src.bitDepth, src.hasVideo, kVideoBitDepth);
  else if (p == "videolevel")
    integer(src.level, src.hasVideo && src.level > 0, kVideoLevel);
  else if (p == "refframes")
    integer(src.refFrames, src.hasVideo, kRefFrames);
  else if (p == "videobitrate")
    integer(src.videoBitrate, src.videoBitrate > 0, kVideoBitrate);
  else if (p == "audiochannels")
    integer(src.channels, true, kAudioChannels);
  else if (p == "audiobitrate")
    integer(src.audioBitrate, src.audioBitrate > 0, kAudioBitrate);
  else if (p == "audiosamplerate")
    integer(src.sampleRate, true, kAudioSampleRate);
  else if (p == "audiobitdepth")
    *reason = kAudioBitDepth;
  else if (p == "videoframerate")
  {
    *reason = kVideoFramerate;
    v.kind = PropertyValue::Real;
    v.d = src.frameRate;
  }
  else if (p == "videoprofile" || p == "audioprofile" || p == "videorangetype")
  {
    *reason = p == "videoprofile"   ? kVideoProfile
              : p == "audioprofile" ? kAudioProfile
                                    : kVideoRangeType;
    const std::string& text = p == "videoprofile"   ? src.videoProfile
                              : p == "audioprofile" ? src.audioProfile
                                                    : src.rangeType;
    if (!text.empty())
    {
      v.kind = PropertyValue::Text;
      v.s = text;
    }
  }
  else if (p == "isinterlaced" || p == "isanamorphic" || p == "isavc")
  {
    *reason = p == "isinterlaced" ? kInterlaced : p == "isanamorphic" ? kAnamorphic : kVideoCodec;
    v.kind = PropertyValue::Flag;
    v.b = p == "isinterlaced" ? src.interlaced : p == "isavc" ? src.videoCodec == "h264" : false;
  }
  else if (p == "videocodectag")
    *reason = kVideoCodecTag;
  else
    v.kind = PropertyValue::Unsupported;
  return v;
}

bool Satisfied(const ProfileCondition& c, const Source& src, unsigned* reason)
{
  PropertyValue v = Property(c.property, src, reason);
  std::string op = ToLower(c.condition);
  switch (v.kind)
  {
  case PropertyValue::Unsupported:
    return true;
  case PropertyValue::Unknown:
    return !c.isRequired;
  case PropertyValue::Int:
  case PropertyValue::Real:
  {
    double current = v.kind == PropertyValue::Int ? static_cast<double>(v.i) : v.d;
    if (op == "equalsany")
    {
      for (const auto& part : Split(c.value, '|', false))
      {
        char* end = nullptr;
        double expected = std::strtod(part.c_str(), &end);
        if (end != part.c_str() && std::fabs(expected - current) < 1e-6)
          return true;
      }
      return false;
    }
    std::string text = Trim(c.value);
    char* end = nullptr;
    double expected = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
      return false;
    if (op == "equals")
      return std::fabs(current - expected) < 1e-6;
    if (op == "notequals")
      return std::fabs(current - expected) >= 1e-6;
    if (op == "lessthanequal")
      return current <= expected + 1e-9;
    if (op == "greaterthanequal")
      return current >= expected - 1e-9;
    return false;
  }
  case PropertyValue::Text:
  {
    if (op == "equals")
      return IEquals(v.s, c.value);
    if (op == "notequals")
      return !IEquals(v.s, c.value);
    if (op == "equalsany")
    {
      for (const auto& part : Split(c.value, '|', false))
      {
        if (IEquals(part, v.s))
          return true;
      }
      return false;
    }
    return false;
  }
  case PropertyValue::Flag:
  {
    bool expected = false;
    if (!ParseBool(c.value, &expected))
      return false;
    if (op == "equals")
      return v.b == expected;
    if (op == "notequals")
      return v.b != expected;
    return false;
  }
  }
  return true;
}

// Conditions of the codec profiles that apply to one stream (video or audio).
unsigned CodecConditionReasons(const DeviceProfile& profile, const Source& src, bool video,
                               const std::string& codec, const std::string& container,
                               std::vector<const ProfileCondition*>* failed = nullptr)
{
  unsigned reasons = 0;
  for (const auto& cp : profile.codec)
  {
    bool typeMatches = video ? IEquals(cp.type, "Video") : IEquals(cp.type, "VideoAudio");
    if (!typeMatches)
      continue;
    if (!ListContains(cp.codec, codec) || !ListContains(cp.container, container))
      continue;
    bool applies = true;
    for (const auto& condition : cp.applyConditions)
    {
      unsigned ignored = 0;
      if (!Satisfied(condition, src, &ignored))
        applies = false;
    }
    if (!applies)
      continue;
    for (const auto& condition : cp.conditions)
    {
      unsigned reason = 0;
      if (!Satisfied(condition, src, &reason))
      {
        reasons |= reason;
        if (failed)
          failed->push_back(&condition);
      }
    }
  }
  return reasons;
}

int PopCount(unsigned v)
{
  int n = 0;
  for (; v; v &= v - 1)
    ++n;
  return n;
}

unsigned DirectPlayReasons(const DeviceProfile& profile, const Source& src)
{
  const char* wanted = src.hasVideo ? "Video" : "Audio";
  bool any = false;
  unsigned best = kContainer | kVideoCodec | kAudioCodec;
  for (const auto& dp : profile.directPlay)
  {
    if (!IEquals(dp.type, wanted))
      continue;
    any = true;
    unsigned reasons = 0;
    if (!ListContains(dp.container, src.container))
      reasons |= kContainer;
    if (src.hasVideo && !ListContains(dp.videoCodec, src.videoCodec))
      reasons |= kVideoCodec;
    if (!ListContains(dp.audioCodec, src.audioCodec))
      reasons |= kAudioCodec;
    if (PopCount(reasons) < PopCount(best))
      best = reasons;
    if (reasons == 0)
      break;
  }
  if (!any)
    return kContainer;
  if (best != 0)
    return best;
  unsigned reasons = 0;
  if (src.hasVideo)
    reasons |= CodecConditionReasons(profile, src, true, src.videoCodec, src.container);
  reasons |= CodecConditionReasons(profile, src, false, src.audioCodec, src.container);
  return reasons;
}

long long DefaultAudioBitrate(const std::string& codec, int channels)
{
  std::string c = ToLower(codec);
  if (c == "aac" || c == "ac3" || c == "eac3" || c == "mp3")
  {
    if (channels <= 1)
      return 128000;
    if (channels < 6)
      return 384000;
    return 640000;
  }
  if (c == "flac" || c == "alac")
    return channels <= 2 ? 768000 : 3584000;
  return 192000;
}

std::vector<std::string> FilterCodecs(const std::string& list,
                                      const std::vector<std::string>& allowed)
{
  std::vector<std::string> out;
  for (const auto& entry : Split(list, ',', false))
  {
    std::string codec = ToLower(Trim(entry));
    if (codec.empty())
      continue;
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), codec) == allowed.end())
      continue;
    if (std::find(out.begin(), out.end(), codec) == out.end())
      out.push_back(codec);
  }
  return out;
}

void MoveToFront(std::vector<std::string>& list, const std::string& value)
{
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end())
    std::rotate(list.begin(), it, it + 1);
}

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

void ReadConditions(BodyReader& r, const Json::Value* list, const std::string& path,
                    std::vector<ProfileCondition>* out)
{
  if (!list)
    return;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i)
  {
    const Json::Value& c = (*list)[i];
    std::string at = path + "[" + std::to_string(i) + "]";
    if (!c.isObject())
      return r.Fail(at);
    ProfileCondition condition;
    r.Text(c, "Condition", at, &condition.condition);
    r.Text(c, "Property", at, &condition.property);
    r.Text(c, "Value", at, &condition.value);
    std::optional<bool> required;
    r.Flag(c, "IsRequired", at, &required);
    condition.isRequired = required.value_or(true);
    out->push_back(condition);
  }
}

bool ReadDeviceProfile(BodyReader& r, const Json::Value& p, DeviceProfile* profile)
{
  const std::string path = "$.DeviceProfile";
  if (!p.isObject())
  {
    r.Fail(path);
    return false;
  }
  r.Text(p, "Id", path, &profile->id);
  r.Text(p, "Name", path, &profile->name);
  std::optional<long long> bitrate;
  r.Number(p, "MaxStreamingBitrate", path, &bitrate);
  profile->maxStreamingBitrate = bitrate.value_or(0);
  if (const Json::Value* list = r.Array(p, "DirectPlayProfiles", path))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& e = (*list)[i];
      std::string at = path + ".DirectPlayProfiles[" + std::to_string(i) + "]";
      if (!e.isObject())
        r.Fail(at);
      DirectPlayProfile dp;
      r.Text(e, "Container", at, &dp.container);
      r.Text(e, "AudioCodec", at, &dp.audioCodec);
      r.Text(e, "VideoCodec", at, &dp.videoCodec);
      r.Text(e, "Type", at, &dp.type);
      profile->directPlay.push_back(dp);
    }
  }
  if (const Json::Value* list = r.Array(p, "TranscodingProfiles", path))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& e = (*list)[i];
      std::string at = path + ".TranscodingProfiles[" + std::to_string(i) + "]";
      if (!e.isObject())
        r.Fail(at);
      TranscodingProfile tp;
      std::string maxAudioChannels;
      r.Text(e, "Container", at, &tp.container);
      r.Text(e, "Type", at, &tp.type);
      r.Text(e, "VideoCodec", at, &tp.videoCodec);
      r.Text(e, "AudioCodec", at, &tp.audioCodec);
      r.Text(e, "Protocol", at, &tp.protocol);
      r.Text(e, "Context", at, &tp.context);
      r.Text(e, "MaxAudioChannels", at, &maxAudioChannels); // a string in the server's model
      std::optional<long long> minSegments, segmentLength;
      std::optional<bool> breakOnNonKeyFrames;
      r.Number(e, "MinSegments", at, &minSegments);
      r.Number(e, "SegmentLength", at, &segmentLength);
      r.Flag(e, "BreakOnNonKeyFrames", at, &breakOnNonKeyFrames);
      long long channels = 0;
      if (ParseInt64(maxAudioChannels, &channels))
        tp.maxAudioChannels = static_cast<int>(channels);
      tp.minSegments = static_cast<int>(minSegments.value_or(0));
      tp.segmentLength = static_cast<int>(segmentLength.value_or(0));
      tp.breakOnNonKeyFrames = breakOnNonKeyFrames.value_or(false);
      profile->transcoding.push_back(tp);
    }
  }
  if (const Json::Value* list = r.Array(p, "CodecProfiles", path))
  {
    for (Json::ArrayIndex i = 0; i < list->size(); ++i)
    {
      const Json::Value& e = (*list)[i];
      std::string at = path + ".CodecProfiles[" + std::to_string(i) + "]";
      if (!e.isObject())
        r.Fail(at);
      CodecProfile cp;
      r.Text(e, "Type", at, &cp.type);
      r.Text(e, "Codec", at, &cp.codec);
      r.Text(e, "Container", at, &cp.container);
      ReadConditions(r, r.Array(e, "Conditions", at), at + ".Conditions", &cp.conditions);
      ReadConditions(r, r.Array(e, "ApplyConditions", at), at + ".ApplyConditions",
                     &cp.applyConditions);
      profile->codec.push_back(cp);
    }
  }
  return !r.failed;
}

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

std::string MediaStreamTitle(const Source& s, bool video)
{
  if (video)
  {
    std::string codec = ToUpper(s.videoCodec);
    std::string range = s.rangeType == "SDR" ? "SDR" : "HDR";
    std::string lines =
        s.height >= 2000 ? "4K" : std::to_string(s.height) + (s.interlaced ? "i" : "p");
    return lines + " " + codec + " " + range;
  }
  std::string codec = s.audioCodec == "ac3"    ? "Dolby Digital"
                      : s.audioCodec == "eac3" ? "Dolby Digital+"
                                               : ToUpper(s.audioCodec);
  return codec + " - " +
         (s.channels == 1   ? "Mono"
          : s.channels == 2 ? "Stereo"
          : s.channels == 6 ? "5.1"
          : s.channels == 8 ? "7.1"
                            : std::to_string(s.channels) + " ch");
}

} // namespace

void FakeJellyfin::Impl::HandlePlaybackInfo(RequestContext& ctx)
{
  const std::string& raw = ctx.segments[1];
  std::string itemId = NormalizeGuid(raw);
  if (itemId.empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + raw + "' is not valid."}});
    return;
  }

  PlaybackRequest request;
  if (ctx.req.method == "POST")
  {
    Json::Value body;
    if (!ReadJsonBody(ctx, false, &body))
      return;
    BodyReader r{ctx};
    if (body.isObject())
    {
      const std::string path = "$";
      r.Text(body, "UserId", path, &request.userId);
      r.Number(body, "MaxStreamingBitrate", path, &request.maxStreamingBitrate);
      r.Number(body, "StartTimeTicks", path, &request.startTimeTicks);
      r.Number(body, "AudioStreamIndex", path, &request.audioStreamIndex);
      r.Number(body, "SubtitleStreamIndex", path, &request.subtitleStreamIndex);
      r.Number(body, "MaxAudioChannels", path, &request.maxAudioChannels);
      r.Text(body, "MediaSourceId", path, &request.mediaSourceId);
      r.Text(body, "LiveStreamId", path, &request.liveStreamId);
      r.Flag(body, "EnableDirectPlay", path, &request.enableDirectPlay);
      r.Flag(body, "EnableDirectStream", path, &request.enableDirectStream);
      r.Flag(body, "EnableTranscoding", path, &request.enableTranscoding);
      r.Flag(body, "AllowVideoStreamCopy", path, &request.allowVideoStreamCopy);
      r.Flag(body, "AllowAudioStreamCopy", path, &request.allowAudioStreamCopy);
      r.Flag(body, "AutoOpenLiveStream", path, &request.autoOpenLiveStream);
      r.Flag(body, "AlwaysBurnInSubtitleWhenTranscoding", path,
             &request.alwaysBurnInSubtitleWhenTranscoding);
      const Json::Value* profile = FindMember(body, "DeviceProfile");
      if (profile && !profile->isNull() && !r.failed)
        request.hasProfile = ReadDeviceProfile(r, *profile, &request.profile);
    }
    if (r.failed)
      return;
  }

  // The deprecated query parameters win over the body.
  if (ctx.HasQuery("userid"))
    request.userId = ctx.Query("userid");
  std::optional<long long> number;
  struct
  {
    const char* lower;
    const char* name;
    std::optional<long long>* target;
  } numbers[] = {{"maxstreamingbitrate", "maxStreamingBitrate", &request.maxStreamingBitrate},
                 {"starttimeticks", "startTimeTicks", &request.startTimeTicks},
                 {"audiostreamindex", "audioStreamIndex", &request.audioStreamIndex},
                 {"subtitlestreamindex", "subtitleStreamIndex", &request.subtitleStreamIndex},
                 {"maxaudiochannels", "maxAudioChannels", &request.maxAudioChannels}};
  for (auto& field : numbers)
  {
    std::optional<long long> v;
    if (!QueryInt(ctx, field.lower, field.name, &v))
      return;
    if (v)
      *field.target = v;
  }
  struct
  {
    const char* lower;
    const char* name;
    std::optional<bool>* target;
  } flags[] = {{"enabledirectplay", "enableDirectPlay", &request.enableDirectPlay},
               {"enabledirectstream", "enableDirectStream", &request.enableDirectStream},
               {"enabletranscoding", "enableTranscoding", &request.enableTranscoding},
               {"allowvideostreamcopy", "allowVideoStreamCopy", &request.allowVideoStreamCopy},
               {"allowaudiostreamcopy", "allowAudioStreamCopy", &request.allowAudioStreamCopy},
               {"autoopenlivestream", "autoOpenLiveStream", &request.autoOpenLiveStream}};
  for (auto& field : flags)
  {
    std::optional<bool> v;
    if (!QueryBool(ctx, field.lower, field.name, &v))
      return;
    if (v)
      *field.target = v;
  }
  if (ctx.HasQuery("mediasourceid"))
    request.mediaSourceId = ctx.Query("mediasourceid");
  if (ctx.HasQuery("livestreamid"))
    request.liveStreamId = ctx.Query("livestreamid");

  std::string userId;
  if (!ResolveUserId(ctx, request.userId, &userId))
    return;

  std::unique_lock<std::shared_mutex> lock(dataMutex);
  const Channel* found = FindChannel(itemId);
  const Recording* recording = found ? nullptr : FindRecording(itemId);
  if (!found && !recording)
  {
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  // A recording is a file in the library, with the formats of the channel it was recorded from.
  // One being recorded cannot be played directly, only streamed.
  bool recordingInProgress = recording && InProgress(*recording, Now());
  Channel recorded;
  if (recording)
  {
    if (const Channel* from = FindChannel(recording->channelId))
      recorded = *from;
    recorded.id = recording->id;
    recorded.directPlayable = !recordingInProgress;
    recorded.isRemote = false;
  }
  const Channel channel = recording ? recorded : *found;
  const std::string recordingPath = recording ? RecordingPath(*recording) : std::string();
  const long long recordingTicks =
      recording && !recordingInProgress
          ? (RecordedEnd(*recording) - RecordedStart(*recording)) * kTicksPerSecond
          : 0;
  const bool hasSegments = recording && segments.count(recording->id) > 0;
  const User* userPtr = FindUser(userId);
  if (request.hasProfile && !userPtr)
  {
    lock.unlock();
    SendException(ctx, 404);
    return;
  }
  User user = userPtr ? *userPtr : User();
  if (!userPtr)
    user.isAdministrator = true; // an API key acts as administrator

  Source src = Describe(channel);
  std::string sourceId = recording ? channel.id : MakeId("source:" + channel.id);
  if (!request.mediaSourceId.empty() && NormalizeGuid(request.mediaSourceId) != sourceId)
  {
    lock.unlock();
    SendJson(ctx, 200, "{\"MediaSources\":[],\"ErrorCode\":\"NoCompatibleStream\"}");
    return;
  }

  // Open the live stream (a tuner allocation) when asked, or re-use the one named.
  bool opened = false;
  std::string uuid, liveStreamId;
  if (!request.liveStreamId.empty())
  {
    for (const auto& stream : liveStreams)
    {
      if (stream.second.liveStreamId == request.liveStreamId && stream.second.itemId == channel.id)
      {
        opened = true;
        uuid = stream.first;
        liveStreamId = stream.second.liveStreamId;
        break;
      }
    }
  }
  if (!recording && !opened && request.autoOpenLiveStream.value_or(false))
  {
    opened = true;
    uuid = RandomHex(32);
    liveStreamId = kLiveStreamPrefix + sourceId;
    liveStreams[uuid] = OpenStream{uuid, channel.id, liveStreamId};
  }
  std::string base = BaseUrl();
  std::string path;
  {
    std::string streamUuid = opened ? uuid : MakeId("tuner:" + channel.id);
    std::string pattern = channel.streamUrl.empty()
                              ? "{base}/LiveTv/LiveStreamFiles/{uuid}/stream.ts"
                              : channel.streamUrl;
    auto replace = [&](const std::string& key, const std::string& value)
    {
      for (size_t pos = pattern.find(key); pos != std::string::npos;
           pos = pattern.find(key, pos + value.size()))
        pattern.replace(pos, key.size(), value);
    };
    replace("{base}", base);
    replace("{port}", std::to_string(boundPort.load()));
    replace("{uuid}", streamUuid);
    path = recording ? recordingPath : pattern;
  }
  lock.unlock();

  // Decide.
  bool directPlay = false;
  bool transcode = false;
  unsigned reasons = 0;
  const TranscodingProfile* chosen = nullptr;
  std::vector<std::string> videoCodecs, audioCodecs;
  bool copyVideo = false, copyAudio = false;
  long long limit = 0;
  long long audioBitrate = 0;
  std::vector<const ProfileCondition*> targetConditions;
  bool noCompatible = false;

  if (request.hasProfile)
  {
    const DeviceProfile& profile = request.profile;
    limit = request.maxStreamingBitrate.value_or(0) > 0 ? *request.maxStreamingBitrate
                                                        : profile.maxStreamingBitrate;
    reasons = DirectPlayReasons(profile, src);
    long long effective = src.total > 0 ? src.total : 40000000;
    if (limit > 0 && !channel.isRemote && effective > limit)
      reasons |= kContainerBitrate;
    directPlay = reasons == 0 && channel.directPlayable &&
                 request.enableDirectPlay.value_or(true) && user.enableMediaPlayback;

    if (!directPlay && request.enableTranscoding.value_or(true) &&
        (user.enableVideoPlaybackTranscoding || user.enablePlaybackRemuxing))
    {
      std::vector<const TranscodingProfile*> candidates;
      for (const auto& tp : profile.transcoding)
      {
        bool typeOk = IEquals(tp.type, src.hasVideo ? "Video" : "Audio");
        bool contextOk = tp.context.empty() || IEquals(tp.context, "Streaming");
        // Live-TV sources ask for the most compatible profile: MPEG-TS only.
        bool containerOk =
            !src.hasVideo || IEquals(tp.container, "ts") || IEquals(tp.container, "mpegts");
        if (typeOk && contextOk && containerOk)
          candidates.push_back(&tp);
      }
      static const std::vector<std::string> hlsVideo = {"h264", "hevc", "vp9", "av1"};
      static const std::vector<std::string> hlsTsAudio = {"aac", "ac3", "eac3", "mp3"};
      auto lists = [&](const TranscodingProfile& tp, std::vector<std::string>* v,
                       std::vector<std::string>* a)
      {
        bool hls = IEquals(tp.protocol, "hls");
        *v = src.hasVideo ? FilterCodecs(tp.videoCodec, hls ? hlsVideo : std::vector<std::string>{})
                          : std::vector<std::string>{};
        *a = FilterCodecs(tp.audioCodec, hls ? hlsTsAudio : std::vector<std::string>{});
        if (a->empty())
          a->push_back("aac");
      };
      bool allowVideoCopy =
          request.allowVideoStreamCopy.value_or(true) && user.enablePlaybackRemuxing;
      // First a profile that can copy the video stream, then one that can copy the audio,
      // then the first that fits at all.
      for (int pass = 0; pass < 3 && !chosen; ++pass)
      {
        for (const auto* tp : candidates)
        {
          std::vector<std::string> v, a;
          lists(*tp, &v, &a);
          if (src.hasVideo && v.empty())
            continue;
          bool videoFits =
              src.hasVideo && allowVideoCopy &&
              std::find(v.begin(), v.end(), src.videoCodec) != v.end() &&
              CodecConditionReasons(profile, src, true, src.videoCodec, tp->container) == 0 &&
              !(limit > 0 && src.videoBitrate > limit);
          bool audioFits = std::find(a.begin(), a.end(), src.audioCodec) != a.end();
          if ((pass == 0 && videoFits) || (pass == 1 && audioFits) || pass == 2)
          {
            chosen = tp;
            videoCodecs = v;
            audioCodecs = a;
            copyVideo = videoFits;
            break;
          }
        }
      }
      if (chosen && !copyVideo && src.hasVideo && !user.enableVideoPlaybackTranscoding)
        chosen = nullptr; // remuxing only, and the video cannot be copied
      if (chosen)
      {
        transcode = true;
        if (copyVideo)
          MoveToFront(videoCodecs, src.videoCodec);
        int maxChannels = src.channels;
        if (chosen->maxAudioChannels > 0)
          maxChannels = std::min(maxChannels, chosen->maxAudioChannels);
        if (request.maxAudioChannels.value_or(0) > 0)
          maxChannels = std::min<long long>(maxChannels, *request.maxAudioChannels);
        copyAudio = request.allowAudioStreamCopy.value_or(true) &&
                    std::find(audioCodecs.begin(), audioCodecs.end(), src.audioCodec) !=
                        audioCodecs.end() &&
                    src.channels <= maxChannels;
        if (copyAudio)
          MoveToFront(audioCodecs, src.audioCodec);
        audioBitrate =
            copyAudio ? src.audioBitrate : DefaultAudioBitrate(audioCodecs.front(), maxChannels);
        // Conditions the profile sets for the target codec travel as codec options.
        if (src.hasVideo)
        {
          for (const auto& cp : profile.codec)
          {
            if (IEquals(cp.type, "Video") && !cp.codec.empty() &&
                ListContains(cp.codec, videoCodecs.front()))
            {
              for (const auto& condition : cp.conditions)
                targetConditions.push_back(&condition);
            }
          }
        }
      }
    }
    noCompatible = !directPlay && !transcode;
  }

  if (noCompatible)
  {
    SendJson(ctx, 200, "{\"MediaSources\":[],\"ErrorCode\":\"NoCompatibleStream\"}");
    return;
  }

  std::string playSessionId = RandomHex(32);
  std::string transcodingUrl;
  if (transcode)
  {
    const TranscodingProfile& tp = *chosen;
    bool hls = IEquals(tp.protocol, "hls");
    std::string url = "/videos/" + DashedGuid(channel.id) +
                      (hls ? "/master.m3u8" : "/stream." + ToLower(tp.container)) + "?";
    auto add = [&url](const std::string& name, const std::string& value)
    { url += "&" + name + "=" + value; };
    if (!request.profile.id.empty())
      add("DeviceProfileId", EscapeDataString(request.profile.id));
    add("DeviceId", EscapeDataString(ctx.deviceId));
    add("MediaSourceId", sourceId);
    if (src.hasVideo)
      add("VideoCodec", Join(videoCodecs, ","));
    add("AudioCodec", Join(audioCodecs, ","));
    add("AudioStreamIndex", std::to_string(request.audioStreamIndex.value_or(-1)));
    if (request.subtitleStreamIndex && *request.subtitleStreamIndex >= 0)
      add("SubtitleStreamIndex", std::to_string(*request.subtitleStreamIndex));
    if (src.hasVideo && limit > 0)
      add("VideoBitrate", std::to_string(std::max(64000LL, limit - audioBitrate)));
    add("AudioBitrate", std::to_string(audioBitrate));
    if (copyAudio)
      add("AudioSampleRate", std::to_string(src.sampleRate));
    if (src.hasVideo)
      add("MaxFramerate", FormatFloat(static_cast<float>(src.frameRate)));
    for (const auto* condition : targetConditions)
    {
      if (IEquals(condition->property, "Width") && IEquals(condition->condition, "LessThanEqual"))
        add("MaxWidth", Trim(condition->value));
      if (IEquals(condition->property, "Height") && IEquals(condition->condition, "LessThanEqual"))
        add("MaxHeight", Trim(condition->value));
    }
    if (hls)
    {
      add("SegmentContainer", ToLower(tp.container));
      if (tp.segmentLength > 0)
        add("SegmentLength", std::to_string(tp.segmentLength));
      if (tp.minSegments > 0)
        add("MinSegments", std::to_string(tp.minSegments));
      add("BreakOnNonKeyFrames", tp.breakOnNonKeyFrames ? "True" : "False");
    }
    else if (request.startTimeTicks.value_or(0) != 0)
      add("StartTimeTicks", std::to_string(*request.startTimeTicks));
    add("PlaySessionId", playSessionId);
    add("ApiKey", ctx.token);
    if (opened)
      add("LiveStreamId", liveStreamId);
    if (tp.maxAudioChannels > 0)
      add("TranscodingMaxAudioChannels", std::to_string(tp.maxAudioChannels));
    add("RequireAvc", "false");
    add("EnableAudioVbrEncoding", "true");
    // Options copied from the source stream.
    if (src.hasVideo)
    {
      if (src.level > 0)
        add(src.videoCodec + "-level", std::to_string(src.level));
      add(src.videoCodec + "-videobitdepth", std::to_string(src.bitDepth));
      if (!src.videoProfile.empty())
        add(src.videoCodec + "-profile", ToLower(src.videoProfile));
      if (copyAudio)
        add(src.videoCodec + "-audiochannels", std::to_string(src.channels));
    }
    if (copyAudio && !src.audioProfile.empty())
      add(src.audioCodec + "-profile", ToLower(src.audioProfile));
    // Options from the profile's conditions on the target codec.
    if (src.hasVideo && !copyVideo)
    {
      const std::string& target = videoCodecs.front();
      for (const auto* condition : targetConditions)
      {
        std::string property = ToLower(condition->property);
        std::string op = ToLower(condition->condition);
        std::string value = condition->value;
        if (property == "videoprofile" && op == "equalsany")
        {
          value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
          std::replace(value.begin(), value.end(), '|', ',');
          add(target + "-profile", ToLower(value));
        }
        else if (property == "videolevel" && op == "lessthanequal")
          add(target + "-level", Trim(value));
        else if (property == "videobitdepth" && op == "lessthanequal")
          add(target + "-videobitdepth", Trim(value));
        else if (property == "videorangetype" && op == "equalsany")
        {
          std::replace(value.begin(), value.end(), '|', ',');
          add(target + "-rangetype", value);
        }
        else if (property == "isinterlaced" && op == "notequals" && IEquals(Trim(value), "true") &&
                 src.interlaced)
          add(target + "-deinterlace", "true");
      }
    }
    if (reasons)
      add("TranscodeReasons", ReasonList(reasons));
    if (!request.allowVideoStreamCopy.value_or(true))
      url += "&allowVideoStreamCopy=false";
    if (!request.allowAudioStreamCopy.value_or(true))
      url += "&allowAudioStreamCopy=false";
    if (request.alwaysBurnInSubtitleWhenTranscoding.value_or(false))
      url += "&alwaysBurnInSubtitleWhenTranscoding=true";
    transcodingUrl = url;
  }

  bool supportsDirect = request.hasProfile ? directPlay : channel.directPlayable;
  JsonWriter w;
  w.BeginObject().Key("MediaSources").BeginArray().BeginObject();
  w.Field("Protocol", recording ? "File" : "Http").Field("Id", sourceId).Field("Path", path);
  w.Field("Type", "Default");
  w.Field("Container", ToLower(src.container)).Field("IsRemote", channel.isRemote);
  w.Field("ReadAtNativeFramerate", false).Field("IgnoreDts", true).Field("IgnoreIndex", false);
  w.Field("GenPtsInput", false);
  w.Field("SupportsTranscoding", request.hasProfile ? transcode || directPlay : true);
  w.Field("SupportsDirectStream", supportsDirect).Field("SupportsDirectPlay", supportsDirect);
  if (recording && !recordingInProgress)
    w.Field("RunTimeTicks", recordingTicks);
  w.Field("IsInfiniteStream", !recording || recordingInProgress);
  w.Field("UseMostCompatibleTranscodingProfile", !recording);
  w.Field("RequiresOpening", !recording);
  if (!opened && !recording)
    w.Field("OpenToken", std::string(kOpenTokenPrefix) + channel.id + "_" + sourceId);
  w.Field("RequiresClosing", !recording);
  if (opened)
    w.Field("LiveStreamId", liveStreamId);
  else if (!recording)
    w.Field("BufferMs", 1500);
  if (recordingInProgress)
    w.Field("EncoderPath", base + "/LiveTv/LiveRecordings/" + channel.id + "/stream");
  w.Field("RequiresLooping", false).Field("SupportsProbing", true);
  w.Key("MediaStreams").BeginArray();
  if (src.hasVideo)
  {
    w.BeginObject();
    w.Field("Codec", src.videoCodec).Field("ColorRange", "tv").Field("TimeBase", "1/90000");
    w.Field("VideoRange", src.rangeType == "SDR" ? "SDR" : "HDR")
        .Field("VideoRangeType", src.rangeType);
    w.Field("AudioSpatialFormat", "None").Field("DisplayTitle", MediaStreamTitle(src, true));
    w.Field("IsInterlaced", src.interlaced);
    if (src.videoBitrate > 0)
      w.Field("BitRate", src.videoBitrate);
    w.Field("BitDepth", src.bitDepth).Field("RefFrames", src.refFrames);
    w.Field("IsDefault", false).Field("IsForced", false).Field("IsHearingImpaired", false);
    w.Field("Height", src.height).Field("Width", src.width);
    float rate = static_cast<float>(src.frameRate);
    w.Key("AverageFrameRate").Raw(FormatFloat(rate));
    w.Key("RealFrameRate").Raw(FormatFloat(rate));
    w.Key("ReferenceFrameRate").Raw(FormatFloat(rate));
    w.FieldIfNotEmpty("Profile", src.videoProfile);
    w.Field("Type", "Video");
    double aspect = src.height > 0 ? static_cast<double>(src.width) / src.height : 0;
    w.Field("AspectRatio", std::fabs(aspect - 16.0 / 9.0) < 0.05 ? "16:9" : "4:3");
    w.Field("Index", -1).Field("IsExternal", false).Field("IsTextSubtitleStream", false);
    w.Field("SupportsExternalStream", false);
    w.Field("PixelFormat", src.bitDepth > 8 ? "yuv420p10le" : "yuv420p");
    w.Field("Level", src.level).Field("IsAnamorphic", false);
    w.EndObject();
  }
  w.BeginObject();
  w.Field("Codec", src.audioCodec).Field("TimeBase", "1/90000");
  w.Field("VideoRange", "Unknown").Field("VideoRangeType", "Unknown");
  w.Field("AudioSpatialFormat", "None").Field("LocalizedDefault", "Default");
  w.Field("LocalizedExternal", "External").Field("DisplayTitle", MediaStreamTitle(src, false));
  w.Field("IsInterlaced", false);
  w.Field("ChannelLayout", src.channels == 1   ? "mono"
                           : src.channels == 2 ? "stereo"
                           : src.channels == 6 ? "5.1(side)"
                           : src.channels == 8 ? "7.1"
                                               : std::to_string(src.channels) + " channels");
  w.Field("BitRate", src.audioBitrate).Field("Channels", src.channels);
  w.Field("SampleRate", src.sampleRate);
  w.Field("IsDefault", false).Field("IsForced", false).Field("IsHearingImpaired", false);
  w.FieldIfNotEmpty("Profile", src.audioProfile);
  w.Field("Type", "Audio").Field("Index", -1).Field("IsExternal", false);
  w.Field("IsTextSubtitleStream", false).Field("SupportsExternalStream", false).Field("Level", 0);
  w.EndObject();
  w.EndArray();
  w.Key("MediaAttachments").BeginArray().EndArray();
  w.Key("Formats").BeginArray().EndArray();
  if (src.total > 0)
    w.Field("Bitrate", src.total);
  w.Field("FallbackMaxStreamingBitrate", 30000000);
  w.Key("RequiredHttpHeaders").BeginObject().Field("User-Agent", kUserAgent).EndObject();
  if (transcode)
  {
    w.Field("TranscodingUrl", transcodingUrl);
    w.Field("TranscodingSubProtocol",
            ToLower(chosen->protocol.empty() ? "http" : chosen->protocol));
    w.Field("TranscodingContainer", ToLower(chosen->container));
  }
  else
    w.Field("TranscodingSubProtocol", "http");
  if (opened)
    w.Field("AnalyzeDurationMs", 3000);
  w.Field("DefaultAudioStreamIndex", -1).Field("HasSegments", hasSegments);
  w.EndObject().EndArray();
  w.Field("PlaySessionId", playSessionId);
  w.EndObject();
  SendJson(ctx, 200, std::move(w.out));
}

} // namespace jellyfin_sim
