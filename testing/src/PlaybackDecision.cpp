// The server's direct-play and transcoding checks of a channel's source against a device profile.
#include "PlaybackDecision.h"

#include <algorithm>

namespace jellyfin_sim::playback
{

namespace
{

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

} // namespace

// Tests each bit i of reasons against kReasonNames[i], so names come out in ascending bit order
// and bits past the table's 26 entries are ignored; e.g. kContainer|kVideoCodec (0b11) gives
// "ContainerNotSupported,VideoCodecNotSupported", and 0 gives an empty list to Join.
std::string ReasonList(unsigned reasons)
{
  std::vector<std::string> names;
  // The bound is the array's element count, so index i always lines up with bit 1u << i.
  for (size_t i = 0; i < sizeof(kReasonNames) / sizeof(kReasonNames[0]); ++i)
  {
    if (reasons & (1u << i))
      names.push_back(kReasonNames[i]);
  }
  return Join(names, ",");
}

// Thresholds are tried from the widest down and the first one met wins; e.g. 1920 gives 20000000,
// 1280 gives 8000000, 720 gives 2000000, and anything under 700 gives 0, which Source treats as an
// unknown video bitrate.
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

// ac3 and eac3 switch to the higher rate only at 6 or more channels, while mp2 and every other
// codec switch above 2; e.g. ac3 with 4 channels gives 192000, aac with 4 gives 384000, and aac
// stereo gives 128000.
long long SourceAudioBitrate(const std::string& codec, int channels)
{
  if (IEquals(codec, "ac3") || IEquals(codec, "eac3"))
    return channels >= 6 ? 384000 : 192000;
  if (IEquals(codec, "mp2"))
    return channels > 2 ? 384000 : 192000;
  return channels > 2 ? 384000 : 128000;
}

// Turns a channel's declared formats into the Source that the profile checks and the response
// read, filling each missing value with a default.
Source Describe(const Channel& c)
{
  Source s;
  s.container = c.container;
  // Radio channels and channels without a video codec become audio-only sources; hasVideo then
  // gates every video check and video field later on.
  s.hasVideo = !c.radio && !c.videoCodec.empty();
  // Codecs are lowered here so later plain comparisons such as == "h264" match regardless of the
  // channel's spelling.
  s.videoCodec = ToLower(c.videoCodec);
  s.videoProfile = c.videoProfile;
  s.rangeType = c.videoRangeType.empty() ? "SDR" : c.videoRangeType;
  s.width = c.width;
  s.height = c.height;
  s.bitDepth = c.videoBitDepth;
  s.interlaced = c.interlaced;
  s.level = c.videoLevel;
  // Level 0 means the channel gave none; h264 defaults to 40, hevc to 150 at widths of 3000 or
  // more and 120 otherwise, and mpeg2video to 4. Any other codec keeps 0, which Property then
  // reports as an unknown videolevel.
  if (s.level == 0)
  {
    if (s.videoCodec == "h264")
      s.level = 40;
    else if (s.videoCodec == "hevc")
      s.level = s.width >= 3000 ? 150 : 120;
    else if (s.videoCodec == "mpeg2video")
      s.level = 4;
  }
  // With no declared rate, progressive 720-line video is assumed at 59.94006 and everything else
  // at 29.97003; e.g. 1080i gives 29.97003, and so does 720i.
  s.frameRate =
      c.frameRate > 0 ? c.frameRate : (!c.interlaced && c.height == 720 ? 59.94006 : 29.97003);
  s.audioCodec = ToLower(c.audioCodec);
  s.channels = c.audioChannels;
  // Only aac gets a profile ("LC"); for other codecs the empty string makes audioprofile
  // conditions see an unknown value.
  s.audioProfile = s.audioCodec == "aac" ? "LC" : "";
  s.audioBitrate = SourceAudioBitrate(s.audioCodec, s.channels);
  // A known total is split into video and audio by subtracting the audio estimate, with the result
  // clamped at 0; e.g. 8000000 total with stereo ac3 (192000) leaves 7808000 for video. Without a
  // total, the video figure comes from the width ladder and the total is the sum of the two.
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
  // Unknown marks a recognised property that has no value for this source; Satisfied then passes
  // the condition only if it is not required.
  enum Kind
  {
    Unknown,
    Int,
    Real,
    Text,
    Flag,
    Unsupported // a property we do not model: conditions on it pass
  } kind = Unknown;
  // Only the member matching kind is set; the others keep their zero defaults.
  long long i = 0;
  double d = 0;
  std::string s;
  bool b = false;
};

// Maps a condition's property name, compared in lower case, to the source's value and always sets
// *reason to the flag a failure should report, even when the value is unknown. Unrecognised names
// leave *reason untouched and return Unsupported.
PropertyValue Property(const std::string& name, const Source& src, unsigned* reason)
{
  PropertyValue v;
  // The reason is set unconditionally, but the value is filled in only when known, so width on an
  // audio-only source stays Unknown.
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
    // Frame rate is always known because Describe fills in a default.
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
    // An empty profile or range type is treated as unknown rather than compared as an empty
    // string.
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
    // isanamorphic is always false here, and isavc is true only for h264.
    v.b = p == "isinterlaced" ? src.interlaced : p == "isavc" ? src.videoCodec == "h264" : false;
  }
  else if (p == "videocodectag")
    *reason = kVideoCodecTag;
  else
    v.kind = PropertyValue::Unsupported;
  return v;
}

// Decides one condition against the source. Unsupported properties always pass, unknown values
// pass unless the condition is required, and an unknown operator or an unparsable value fails the
// condition.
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
    // Ints are widened to double so both numeric kinds share one set of comparisons.
    double current = v.kind == PropertyValue::Int ? static_cast<double>(v.i) : v.d;
    // EqualsAny splits on '|', skips parts that do not start with a number, and matches within
    // 1e-6; e.g. "25|29.97003" matches a rate of 29.97003.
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
    // The other operators need the whole trimmed value to parse, so "1920px" or an empty value
    // makes the condition fail.
    std::string text = Trim(c.value);
    char* end = nullptr;
    double expected = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
      return false;
    if (op == "equals")
      return std::fabs(current - expected) < 1e-6;
    if (op == "notequals")
      return std::fabs(current - expected) >= 1e-6;
    // The 1e-9 slack keeps bounds inclusive despite floating-point rounding; e.g. a level of 40
    // against "40" passes.
    if (op == "lessthanequal")
      return current <= expected + 1e-9;
    if (op == "greaterthanequal")
      return current >= expected - 1e-9;
    return false;
  }
  case PropertyValue::Text:
  {
    // Text comparisons ignore case, so a profile of "high" equals "High".
    if (op == "equals")
      return IEquals(v.s, c.value);
    if (op == "notequals")
      return !IEquals(v.s, c.value);
    if (op == "equalsany")
    {
      // Each part is compared ignoring case; the first match passes.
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
    // A value that does not parse as a boolean fails the condition whatever the operator.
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
  // Every enumerator returns inside the switch; this covers only a kind outside them.
  return true;
}

// Conditions of the codec profiles that apply to one stream (video or audio).
unsigned CodecConditionReasons(const DeviceProfile& profile, const Source& src, bool video,
                               const std::string& codec, const std::string& container,
                               std::vector<const ProfileCondition*>* failed)
{
  // ORs together the reasons of every failing condition in every codec profile that matches the
  // stream's type, codec and container and whose apply conditions all hold.
  unsigned reasons = 0;
  for (const auto& cp : profile.codec)
  {
    // Audio streams are matched only against "VideoAudio" codec profiles, so profiles of type
    // "Audio" are never consulted here.
    bool typeMatches = video ? IEquals(cp.type, "Video") : IEquals(cp.type, "VideoAudio");
    if (!typeMatches)
      continue;
    if (!ListContains(cp.codec, codec) || !ListContains(cp.container, container))
      continue;
    bool applies = true;
    for (const auto& condition : cp.applyConditions)
    {
      // Apply conditions only gate whether the profile counts, so their reasons are discarded.
      unsigned ignored = 0;
      if (!Satisfied(condition, src, &ignored))
        applies = false;
    }
    if (!applies)
      continue;
    // There is no early exit: all conditions are checked, so reasons collects every failing flag
    // and failed receives each failing condition.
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

// Each step clears the lowest set bit; e.g. 0b110 becomes 0b100 and then 0, giving 2.
int PopCount(unsigned v)
{
  int n = 0;
  for (; v; v &= v - 1)
    ++n;
  return n;
}

// Picks, among direct-play profiles of the source's type, the one with the fewest failing
// container or codec checks, stopping at a perfect match. No profile of that type gives kContainer
// alone. Codec-profile conditions are evaluated only when some profile accepts container and
// codecs.
unsigned DirectPlayReasons(const DeviceProfile& profile, const Source& src)
{
  const char* wanted = src.hasVideo ? "Video" : "Audio";
  bool any = false;
  // Starting from all three flags means a profile replaces the best only by failing fewer than
  // three; e.g. one failing only the audio codec leaves kAudioCodec.
  unsigned best = kContainer | kVideoCodec | kAudioCodec;
  for (const auto& dp : profile.directPlay)
  {
    if (!IEquals(dp.type, wanted))
      continue;
    any = true;
    unsigned reasons = 0;
    if (!ListContains(dp.container, src.container))
      reasons |= kContainer;
    // The video codec is checked only when there is video; the audio codec is always checked.
    if (src.hasVideo && !ListContains(dp.videoCodec, src.videoCodec))
      reasons |= kVideoCodec;
    if (!ListContains(dp.audioCodec, src.audioCodec))
      reasons |= kAudioCodec;
    // The comparison is strict, so on a tie the earlier profile's reasons are kept.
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

// Gives the target bitrate for a transcoded audio stream; the codec is lowered first, so "AAC"
// with 2 channels gives 384000. The lossy group gives 128000 for 1 channel or fewer, 384000 for 2
// to 5, and 640000 for 6 or more. flac and alac give 768000 up to stereo and 3584000 above that.
// Any other codec gives 192000.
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

// Splits a comma list, trims and lowers each entry, then drops empties, duplicates and, when
// allowed is non-empty, anything not in it, keeping first-seen order; e.g. "H264,
// hevc,h264,mpeg2video" with the HLS video list gives {"h264","hevc"}.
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

// The rotation brings the found element to the front while keeping the others in order; e.g. {aac,
// mp3, ac3} with ac3 becomes {ac3, aac, mp3}. An absent value leaves the list unchanged.
void MoveToFront(std::vector<std::string>& list, const std::string& value)
{
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end())
    std::rotate(list.begin(), it, it + 1);
}

// Video titles are "4K" from 2000 lines up, else the height plus i or p, then the upper-cased
// codec and SDR or HDR; e.g. "1080i H264 SDR". Audio titles name ac3 and eac3 as Dolby formats;
// e.g. ac3 with 6 channels gives "Dolby Digital - 5.1", and 3 channels gives "3 ch".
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

} // namespace jellyfin_sim::playback
