// POST /Items/{id}/PlaybackInfo: the server's choice between direct play and a transcoding URL
// (remux or transcode), in its main lines.
#include "PlaybackDecision.h"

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
// Followed by the channel id, '_' and the source id, this forms the OpenToken returned when no
// live stream is open.
const char* kOpenTokenPrefix = "e2329f4997b378e64ccf8fa396deb76e_LiveTvChannel_";
// Returned as the User-Agent in RequiredHttpHeaders of every successful answer.
const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                         "like Gecko) Chrome/122.0.0.0 Safari/537.36";

} // namespace

using namespace playback;

// Validates the item id, reads the POST body and lets query parameters override it, then resolves
// the user. Under the data lock it finds the channel or recording, opens or reuses a live stream
// and builds the stream path. After unlocking it decides between direct play and a transcoding
// profile, builds the transcoding URL if one was chosen, and writes a single MediaSource.
void FakeJellyfin::Impl::HandlePlaybackInfo(RequestContext& ctx)
{
  // segments[1] is the item id from the route; an id NormalizeGuid rejects gets a 400 naming the
  // raw value.
  const std::string& raw = ctx.segments[1];
  std::string itemId = NormalizeGuid(raw);
  if (itemId.empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + raw + "' is not valid."}});
    return;
  }

  // Only POST requests have their body read; any other method relies on the query string alone.
  PlaybackRequest request;
  if (ctx.req.method == "POST")
  {
    Json::Value body;
    // On false the handler returns without writing anything further.
    if (!ReadJsonBody(ctx, false, &body))
      return;
    // BodyReader sends one 400 on the first type error and only records later ones, so the
    // remaining reads are harmless after a failure.
    BodyReader r{ctx};
    // A body that is not an object is ignored and every field keeps its default.
    if (body.isObject())
    {
      // "$" is the JSON path root, so errors name members such as "$.UserId".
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
      // The profile is parsed only if no earlier field failed, and hasProfile is true only when
      // ReadDeviceProfile succeeds.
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
  // A query value replaces the body's value only when present; QueryInt returning false ends the
  // handler.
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
  // Media source and live stream ids from the query also replace the body's values when present.
  if (ctx.HasQuery("mediasourceid"))
    request.mediaSourceId = ctx.Query("mediasourceid");
  if (ctx.HasQuery("livestreamid"))
    request.liveStreamId = ctx.Query("livestreamid");

  std::string userId;
  // ResolveUserId returning false ends the handler.
  if (!ResolveUserId(ctx, request.userId, &userId))
    return;

  // The lock is exclusive because liveStreams may gain an entry below; all shared data is read or
  // copied before the unlock that follows the path is built.
  std::unique_lock<std::shared_mutex> lock(dataMutex);
  const Channel* found = FindChannel(itemId);
  // Channels are searched first; an id is looked up as a recording only when no channel has it.
  const Recording* recording = found ? nullptr : FindRecording(itemId);
  if (!found && !recording)
  {
    // The lock is released before sending, as on every early return below.
    lock.unlock();
    SendProblem(ctx, 404);
    return;
  }
  // A recording is a file in the library, with the formats of the channel it was recorded from.
  // One being recorded cannot be played directly, only streamed.
  bool recordingInProgress = recording && InProgress(*recording, Now());
  // If the recording's channel no longer exists, recorded stays a default Channel with only the
  // fields set below.
  Channel recorded;
  if (recording)
  {
    if (const Channel* from = FindChannel(recording->channelId))
      recorded = *from;
    recorded.id = recording->id;
    // A recording still in progress cannot be played directly, only streamed.
    recorded.directPlayable = !recordingInProgress;
    recorded.isRemote = false;
  }
  // A copy, so the channel stays valid after the lock is released.
  const Channel channel = recording ? recorded : *found;
  const std::string recordingPath = recording ? RecordingPath(*recording) : std::string();
  // Duration in seconds times kTicksPerSecond; 0 while recording, when no RunTimeTicks is written.
  const long long recordingTicks =
      recording && !recordingInProgress
          ? (RecordedEnd(*recording) - RecordedStart(*recording)) * kTicksPerSecond
          : 0;
  const bool hasSegments = recording && segments.count(recording->id) > 0;
  const User* userPtr = FindUser(userId);
  // With a device profile an unknown user gets a 404 exception; without one the request goes on
  // with a default User.
  if (request.hasProfile && !userPtr)
  {
    lock.unlock();
    SendException(ctx, 404);
    return;
  }
  // Copied so the user's flags can be read after unlocking.
  User user = userPtr ? *userPtr : User();
  if (!userPtr)
    user.isAdministrator = true; // an API key acts as administrator

  Source src = Describe(channel);
  // A recording's source id is its own id, while a channel's is derived from "source:" plus its
  // id; a requested MediaSourceId that normalises to anything else gets an empty
  // NoCompatibleStream answer with status 200.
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
  // An existing stream is reused only if both its live stream id and its item match this channel.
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
  // Auto-open applies only to channels; it registers a new stream under a random 32-hex-digit key.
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
    // Without an open stream the path uses a stable id derived from "tuner:" plus the channel id.
    std::string streamUuid = opened ? uuid : MakeId("tuner:" + channel.id);
    std::string pattern = channel.streamUrl.empty()
                              ? "{base}/LiveTv/LiveStreamFiles/{uuid}/stream.ts"
                              : channel.streamUrl;
    // The next search starts after the inserted value, so a value that itself contains the key is
    // not expanded again.
    auto replace = [&](const std::string& key, const std::string& value)
    {
      for (size_t pos = pattern.find(key); pos != std::string::npos;
           pos = pattern.find(key, pos + value.size()))
        pattern.replace(pos, key.size(), value);
    };
    replace("{base}", base);
    replace("{port}", std::to_string(boundPort.load()));
    replace("{uuid}", streamUuid);
    // Recordings use their file path and ignore the pattern.
    path = recording ? recordingPath : pattern;
  }
  // Everything after this works on local copies only.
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

  // Without a device profile nothing is decided: directPlay and transcode stay false, and the
  // response falls back to channel.directPlayable.
  if (request.hasProfile)
  {
    const DeviceProfile& profile = request.profile;
    // A positive MaxStreamingBitrate from the request wins over the profile's limit.
    limit = request.maxStreamingBitrate.value_or(0) > 0 ? *request.maxStreamingBitrate
                                                        : profile.maxStreamingBitrate;
    reasons = DirectPlayReasons(profile, src);
    // An unknown total is taken as 40000000; e.g. with a 20000000 limit, an unprobed local channel
    // gets kContainerBitrate. Remote channels never get this reason.
    long long effective = src.total > 0 ? src.total : 40000000;
    if (limit > 0 && !channel.isRemote && effective > limit)
      reasons |= kContainerBitrate;
    // Direct play needs no reasons at all, a directly playable channel, the request not disabling
    // it, and a user allowed media playback.
    directPlay = reasons == 0 && channel.directPlayable &&
                 request.enableDirectPlay.value_or(true) && user.enableMediaPlayback;

    // Transcoding needs the request not to disable it and a user allowed either to transcode video
    // or to remux.
    if (!directPlay && request.enableTranscoding.value_or(true) &&
        (user.enableVideoPlaybackTranscoding || user.enablePlaybackRemuxing))
    {
      // Candidates keep the profile order and must match the source type and have an empty or
      // Streaming context; audio-only sources accept any container.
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
      // HLS profiles are limited to these codecs; other protocols pass an empty allowed list, so
      // their lists are used as given.
      static const std::vector<std::string> hlsVideo = {"h264", "hevc", "vp9", "av1"};
      static const std::vector<std::string> hlsTsAudio = {"aac", "ac3", "eac3", "mp3"};
      auto lists = [&](const TranscodingProfile& tp, std::vector<std::string>* v,
                       std::vector<std::string>* a)
      {
        bool hls = IEquals(tp.protocol, "hls");
        *v = src.hasVideo ? FilterCodecs(tp.videoCodec, hls ? hlsVideo : std::vector<std::string>{})
                          : std::vector<std::string>{};
        *a = FilterCodecs(tp.audioCodec, hls ? hlsTsAudio : std::vector<std::string>{});
        // An empty audio list falls back to aac, so audioCodecs.front() always exists later.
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
          // A video source skips profiles left without any usable video codec.
          if (src.hasVideo && v.empty())
            continue;
          // The video can be copied only if remuxing is allowed, the profile lists the source
          // codec, the codec conditions hold for this profile's container, and the source video
          // bitrate is within the limit.
          bool videoFits =
              src.hasVideo && allowVideoCopy &&
              std::find(v.begin(), v.end(), src.videoCodec) != v.end() &&
              CodecConditionReasons(profile, src, true, src.videoCodec, tp->container) == 0 &&
              !(limit > 0 && src.videoBitrate > limit);
          bool audioFits = std::find(a.begin(), a.end(), src.audioCodec) != a.end();
          // Pass 0 takes only a profile that can copy video, pass 1 one that lists the source
          // audio codec, and pass 2 the first candidate. videoFits can be true only in pass 0,
          // because pass 0 would have taken any such profile.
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
      // A user who may only remux gets no transcode when the video cannot be copied.
      if (chosen && !copyVideo && src.hasVideo && !user.enableVideoPlaybackTranscoding)
        chosen = nullptr; // remuxing only, and the video cannot be copied
      if (chosen)
      {
        transcode = true;
        // When copying, the source codec goes first in the list.
        if (copyVideo)
          MoveToFront(videoCodecs, src.videoCodec);
        // The audio channel limit is the smallest of the source, the profile's positive limit and
        // the request's positive limit; e.g. a 6-channel source with a profile limit of 2 gives 2.
        int maxChannels = src.channels;
        if (chosen->maxAudioChannels > 0)
          maxChannels = std::min(maxChannels, chosen->maxAudioChannels);
        if (request.maxAudioChannels.value_or(0) > 0)
          maxChannels = std::min<long long>(maxChannels, *request.maxAudioChannels);
        // The audio is copied only if allowed, listed by the profile and within the channel limit;
        // e.g. 6-channel ac3 limited to 2 is not copied, and with aac first the bitrate becomes
        // 384000.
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
          // The conditions of each Video codec profile that names the target codec are collected;
          // their apply conditions are not checked.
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
    // noCompatible can only be set when a profile was given.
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
    // The path ends in master.m3u8 for HLS, else stream. plus the container; since each parameter
    // is added with a leading '&', the query begins "?&".
    std::string url = "/videos/" + DashedGuid(channel.id) +
                      (hls ? "/master.m3u8" : "/stream." + ToLower(tp.container)) + "?";
    auto add = [&url](const std::string& name, const std::string& value)
    { url += "&" + name + "=" + value; };
    // Only the profile id and device id are escaped; other values are added as they are.
    if (!request.profile.id.empty())
      add("DeviceProfileId", EscapeDataString(request.profile.id));
    add("DeviceId", EscapeDataString(ctx.deviceId));
    add("MediaSourceId", sourceId);
    if (src.hasVideo)
      add("VideoCodec", Join(videoCodecs, ","));
    add("AudioCodec", Join(audioCodecs, ","));
    // The audio stream index is -1 when the request gives none.
    add("AudioStreamIndex", std::to_string(request.audioStreamIndex.value_or(-1)));
    if (request.subtitleStreamIndex && *request.subtitleStreamIndex >= 0)
      add("SubtitleStreamIndex", std::to_string(*request.subtitleStreamIndex));
    // The video gets the limit minus the audio bitrate, floored at 64000; e.g. 8000000 minus
    // 384000 gives 7616000, and a 100000 limit gives 64000.
    if (src.hasVideo && limit > 0)
      add("VideoBitrate", std::to_string(std::max(64000LL, limit - audioBitrate)));
    add("AudioBitrate", std::to_string(audioBitrate));
    if (copyAudio)
      add("AudioSampleRate", std::to_string(src.sampleRate));
    if (src.hasVideo)
      add("MaxFramerate", FormatFloat(static_cast<float>(src.frameRate)));
    // Each LessThanEqual condition on Width or Height adds its own parameter, so two such
    // conditions add the parameter twice.
    for (const auto* condition : targetConditions)
    {
      if (IEquals(condition->property, "Width") && IEquals(condition->condition, "LessThanEqual"))
        add("MaxWidth", Trim(condition->value));
      if (IEquals(condition->property, "Height") && IEquals(condition->condition, "LessThanEqual"))
        add("MaxHeight", Trim(condition->value));
    }
    // HLS URLs carry the segment settings; other protocols instead carry a non-zero start time.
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
      // These options, keyed by the source codec, describe the source stream as it is.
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
      // Options for the target codec are added only when the video is transcoded, taken from the
      // collected conditions.
      const std::string& target = videoCodecs.front();
      for (const auto* condition : targetConditions)
      {
        std::string property = ToLower(condition->property);
        std::string op = ToLower(condition->condition);
        std::string value = condition->value;
        if (property == "videoprofile" && op == "equalsany")
        {
          // Spaces are removed, '|' becomes ',', and the result is lowered; e.g. "High | Main"
          // becomes "high,main".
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
          // Only the separator changes here; case and spaces in range types are kept.
          std::replace(value.begin(), value.end(), '|', ',');
          add(target + "-rangetype", value);
        }
        else if (property == "isinterlaced" && op == "notequals" && IEquals(Trim(value), "true") &&
                 src.interlaced)
          add(target + "-deinterlace", "true");
      }
    }
    // The reasons come from the direct-play check and are listed in bit order.
    if (reasons)
      add("TranscodeReasons", ReasonList(reasons));
    // Opt-outs are appended with lower-camel names only when the request gives false.
    if (!request.allowVideoStreamCopy.value_or(true))
      url += "&allowVideoStreamCopy=false";
    if (!request.allowAudioStreamCopy.value_or(true))
      url += "&allowAudioStreamCopy=false";
    if (request.alwaysBurnInSubtitleWhenTranscoding.value_or(false))
      url += "&alwaysBurnInSubtitleWhenTranscoding=true";
    transcodingUrl = url;
  }

  // With a profile this is the direct-play decision; without one it is the channel's own flag, and
  // it is used for both DirectStream and DirectPlay.
  bool supportsDirect = request.hasProfile ? directPlay : channel.directPlayable;
  JsonWriter w;
  w.BeginObject().Key("MediaSources").BeginArray().BeginObject();
  w.Field("Protocol", recording ? "File" : "Http").Field("Id", sourceId).Field("Path", path);
  w.Field("Type", "Default");
  w.Field("Container", ToLower(src.container)).Field("IsRemote", channel.isRemote);
  w.Field("ReadAtNativeFramerate", false).Field("IgnoreDts", true).Field("IgnoreIndex", false);
  w.Field("GenPtsInput", false);
  // Without a profile, transcoding is always advertised.
  w.Field("SupportsTranscoding", request.hasProfile ? transcode || directPlay : true);
  w.Field("SupportsDirectStream", supportsDirect).Field("SupportsDirectPlay", supportsDirect);
  if (recording && !recordingInProgress)
    w.Field("RunTimeTicks", recordingTicks);
  // Channels and recordings still in progress are infinite; only finished recordings report
  // RunTimeTicks.
  w.Field("IsInfiniteStream", !recording || recordingInProgress);
  w.Field("UseMostCompatibleTranscodingProfile", !recording);
  w.Field("RequiresOpening", !recording);
  // An OpenToken is offered only for a channel that has no open stream; an open one reports its
  // LiveStreamId instead, and unopened channels also get BufferMs.
  if (!opened && !recording)
    w.Field("OpenToken", std::string(kOpenTokenPrefix) + channel.id + "_" + sourceId);
  w.Field("RequiresClosing", !recording);
  if (opened)
    w.Field("LiveStreamId", liveStreamId);
  else if (!recording)
    w.Field("BufferMs", 1500);
  // An in-progress recording points to its live recording stream.
  if (recordingInProgress)
    w.Field("EncoderPath", base + "/LiveTv/LiveRecordings/" + channel.id + "/stream");
  w.Field("RequiresLooping", false).Field("SupportsProbing", true);
  w.Key("MediaStreams").BeginArray();
  if (src.hasVideo)
  {
    w.BeginObject();
    w.Field("Codec", src.videoCodec).Field("ColorRange", "tv").Field("TimeBase", "1/90000");
    // Any range type other than SDR is reported as HDR, with the exact type in VideoRangeType.
    w.Field("VideoRange", src.rangeType == "SDR" ? "SDR" : "HDR")
        .Field("VideoRangeType", src.rangeType);
    w.Field("AudioSpatialFormat", "None").Field("DisplayTitle", MediaStreamTitle(src, true));
    w.Field("IsInterlaced", src.interlaced);
    // BitRate is omitted when the video bitrate is unknown (0).
    if (src.videoBitrate > 0)
      w.Field("BitRate", src.videoBitrate);
    w.Field("BitDepth", src.bitDepth).Field("RefFrames", src.refFrames);
    w.Field("IsDefault", false).Field("IsForced", false).Field("IsHearingImpaired", false);
    w.Field("Height", src.height).Field("Width", src.width);
    // The same float value is written unquoted to all three frame-rate keys.
    float rate = static_cast<float>(src.frameRate);
    w.Key("AverageFrameRate").Raw(FormatFloat(rate));
    w.Key("RealFrameRate").Raw(FormatFloat(rate));
    w.Key("ReferenceFrameRate").Raw(FormatFloat(rate));
    w.FieldIfNotEmpty("Profile", src.videoProfile);
    w.Field("Type", "Video");
    // Ratios within 0.05 of 16/9 are "16:9"; all others, including zero height, are "4:3". E.g.
    // 1920x1080 is 16:9 and 720x576 (1.25) is 4:3.
    double aspect = src.height > 0 ? static_cast<double>(src.width) / src.height : 0;
    w.Field("AspectRatio", std::fabs(aspect - 16.0 / 9.0) < 0.05 ? "16:9" : "4:3");
    w.Field("Index", -1).Field("IsExternal", false).Field("IsTextSubtitleStream", false);
    w.Field("SupportsExternalStream", false);
    // The pixel format follows the bit depth: above 8 bits it is 10-bit.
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
  // E.g. 6 channels give "5.1(side)" and 3 give "3 channels".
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
  // Bitrate is omitted when the total is unknown.
  if (src.total > 0)
    w.Field("Bitrate", src.total);
  w.Field("FallbackMaxStreamingBitrate", 30000000);
  w.Key("RequiredHttpHeaders").BeginObject().Field("User-Agent", kUserAgent).EndObject();
  if (transcode)
  {
    w.Field("TranscodingUrl", transcodingUrl);
    // The protocol falls back to http when the chosen profile names none.
    w.Field("TranscodingSubProtocol",
            ToLower(chosen->protocol.empty() ? "http" : chosen->protocol));
    w.Field("TranscodingContainer", ToLower(chosen->container));
  }
  else
    w.Field("TranscodingSubProtocol", "http");
  // AnalyzeDurationMs is written only when a live stream is open.
  if (opened)
    w.Field("AnalyzeDurationMs", 3000);
  w.Field("DefaultAudioStreamIndex", -1).Field("HasSegments", hasSegments);
  w.EndObject().EndArray();
  w.Field("PlaySessionId", playSessionId);
  w.EndObject();
  SendJson(ctx, 200, std::move(w.out));
}

} // namespace jellyfin_sim
