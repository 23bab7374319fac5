// The PlaybackInfo request body read with the server's type rules, device profile included.
#include "PlaybackDecision.h"

namespace jellyfin_sim::playback
{

namespace
{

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

} // namespace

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

} // namespace jellyfin_sim::playback
