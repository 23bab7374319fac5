// PlaybackInfo decisions of the simulated server: direct play, remux, transcode,
// NoCompatibleStream.
#include "SimTestSupport.h"

#include <regex>

using simtest::Compact;
using simtest::ParseJson;

namespace
{

Json::Value Profile(long long maxBitrate, Json::Value directPlay, Json::Value transcoding,
                    Json::Value codecProfiles = Json::Value(Json::arrayValue))
{
  Json::Value p;
  p["Name"] = "Kodi";
  p["MaxStreamingBitrate"] = static_cast<Json::Int64>(maxBitrate);
  p["DirectPlayProfiles"] = std::move(directPlay);
  p["TranscodingProfiles"] = std::move(transcoding);
  p["CodecProfiles"] = std::move(codecProfiles);
  return p;
}

Json::Value List(std::initializer_list<Json::Value> items)
{
  Json::Value list(Json::arrayValue);
  for (const auto& item : items)
    list.append(item);
  return list;
}

Json::Value DirectPlay(const char* container, const char* video, const char* audio)
{
  Json::Value p;
  p["Type"] = "Video";
  if (container)
    p["Container"] = container;
  p["VideoCodec"] = video;
  p["AudioCodec"] = audio;
  return p;
}

Json::Value TsProfile(const char* video = "h264", const char* audio = "aac")
{
  Json::Value p;
  p["Container"] = "ts";
  p["Type"] = "Video";
  p["VideoCodec"] = video;
  p["AudioCodec"] = audio;
  p["Protocol"] = "hls";
  p["Context"] = "Streaming";
  p["MaxAudioChannels"] = "2";
  p["MinSegments"] = "1"; // numbers may arrive as strings
  p["BreakOnNonKeyFrames"] = true;
  return p;
}

Json::Value CodecProfile(const char* codec, const char* condition, const char* property,
                         const char* value)
{
  Json::Value c;
  c["Condition"] = condition;
  c["Property"] = property;
  c["Value"] = value;
  c["IsRequired"] = false;
  Json::Value p;
  p["Type"] = "Video";
  p["Codec"] = codec;
  p["Conditions"] = List({c});
  return p;
}

class SimPlaybackInfoTest : public simtest::SimTest
{
protected:
  void SetUp() override
  {
    SimTest::SetUp();
    jellyfin_sim::Channel h264;
    h264.id = jellyfin_sim::MakeId("h264");
    h264.name = "WNBC-HD";
    h264.number = "4.1";
    h264.width = 1280;
    h264.height = 720;
    jellyfin_sim::Channel mpeg2 = h264;
    mpeg2.id = jellyfin_sim::MakeId("mpeg2");
    mpeg2.name = "WNYW-HD";
    mpeg2.number = "5.1";
    mpeg2.videoCodec = "mpeg2video";
    mpeg2.audioCodec = "ac3";
    mpeg2.audioChannels = 6;
    mpeg2.width = 1920;
    mpeg2.height = 1080;
    mpeg2.interlaced = true;
    mpeg2.videoProfile = "Main";
    jellyfin_sim::Channel hevc = h264;
    hevc.id = jellyfin_sim::MakeId("hevc");
    hevc.name = "UHD";
    hevc.number = "6.1";
    hevc.videoCodec = "hevc";
    hevc.width = 3840;
    hevc.height = 2160;
    hevc.videoBitDepth = 10;
    hevc.videoProfile = "Main 10";
    hevc.videoRangeType = "HDR10";
    jellyfin_sim::Channel tuner = h264;
    tuner.id = jellyfin_sim::MakeId("tuner");
    tuner.name = "Tuner";
    tuner.number = "7.1";
    tuner.directPlayable = false;
    jellyfin_sim::Channel full = h264;
    full.id = jellyfin_sim::MakeId("full");
    full.name = "Full HD";
    full.number = "8.1";
    full.width = 1920;
    full.height = 1080;
    server.SetChannels({h264, mpeg2, hevc, tuner, full});
    token = Login("alice", "secret");
  }

  // POSTs a PlaybackInfo body for a channel; returns the answer.
  Json::Value Play(const std::string& key, const Json::Value& profile, bool autoOpen = true,
                   int* status = nullptr)
  {
    Json::Value body;
    body["UserId"] = alice;
    if (!profile.isNull())
      body["DeviceProfile"] = profile;
    if (autoOpen)
      body["AutoOpenLiveStream"] = true;
    auto res = Post("/Items/" + jellyfin_sim::MakeId(key) + "/PlaybackInfo", Compact(body),
                    WithToken(token));
    EXPECT_TRUE(res);
    if (!res)
      return Json::Value();
    if (status)
      *status = res->status;
    else
      EXPECT_EQ(res->status, 200);
    return ParseJson(res->body);
  }

  std::string token;
};

std::string QueryValue(const std::string& url, const std::string& name)
{
  std::smatch match;
  if (std::regex_search(url, match, std::regex("[?&]" + name + "=([^&]*)")))
    return match[1];
  return "<absent>";
}

TEST_F(SimPlaybackInfoTest, Decisions)
{
  const Json::Value tsOnly = List({TsProfile()});
  struct Case
  {
    const char* name;
    const char* channel;
    Json::Value profile;
    bool directPlay;
    std::string videoCodec; // of the TranscodingUrl
    std::string audioCodec;
    std::string reasons;
  };
  const std::vector<Case> cases = {
      {"direct play, any container", "h264",
       Profile(1000000000, List({DirectPlay(nullptr, "h264,hevc", "aac,ac3")}), tsOnly), true, "",
       "", ""},
      {"remux: the container is not direct-playable", "h264",
       Profile(20000000, List({DirectPlay("mp4,mkv", "h264", "aac")}), tsOnly), false, "h264",
       "aac", "ContainerNotSupported"},
      {"transcode: codecs not direct-playable", "mpeg2",
       Profile(40000000, List({DirectPlay("ts,mp4,mkv", "h264,hevc", "aac,mp3")}), tsOnly), false,
       "h264", "aac", "VideoCodecNotSupported,AudioCodecNotSupported"},
      {"bitrate gate: an unprobed 1080-line stream is estimated at 20 Mbit/s plus audio", "full",
       Profile(20000000, List({DirectPlay(nullptr, "h264", "aac")}), tsOnly), false, "h264", "aac",
       "ContainerBitrateExceedsLimit"},
      {"bitrate within the limit", "full",
       Profile(20200000, List({DirectPlay(nullptr, "h264", "aac")}), tsOnly), true, "", "", ""},
      {"range type not allowed", "hevc",
       Profile(1000000000, List({DirectPlay(nullptr, "hevc", "aac")}),
               List({TsProfile("hevc,h264")}),
               List({CodecProfile("hevc", "EqualsAny", "VideoRangeType", "SDR")})),
       false, "hevc,h264", "aac", "VideoRangeTypeNotSupported"},
      {"range type allowed", "hevc",
       Profile(1000000000, List({DirectPlay(nullptr, "hevc", "aac")}), tsOnly,
               List({CodecProfile("hevc", "EqualsAny", "VideoRangeType", "SDR|HDR10|HLG")})),
       true, "", "", ""},
      {"bit depth limited: the video is transcoded", "hevc",
       Profile(1000000000, List({DirectPlay(nullptr, "hevc,h264", "aac")}), tsOnly,
               List({CodecProfile("hevc", "LessThanEqual", "VideoBitDepth", "8")})),
       false, "h264", "aac", "VideoBitDepthNotSupported"},
      {"profile list compared case-insensitively", "hevc",
       Profile(1000000000, List({DirectPlay(nullptr, "hevc", "aac")}), tsOnly,
               List({CodecProfile("hevc", "EqualsAny", "VideoProfile", "main|MAIN 10")})),
       true, "", "", ""},
      {"width limit", "hevc",
       Profile(1000000000, List({DirectPlay(nullptr, "hevc", "aac")}), tsOnly,
               List({CodecProfile("hevc", "LessThanEqual", "Width", "1920")})),
       false, "h264", "aac", "VideoResolutionNotSupported"},
      {"tuner sources are never direct-playable", "tuner",
       Profile(1000000000, List({DirectPlay(nullptr, "", "")}), tsOnly), false, "h264", "aac", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Json::Value answer = Play(c.channel, c.profile);
    ASSERT_EQ(answer["MediaSources"].size(), 1u) << Compact(answer);
    const Json::Value& source = answer["MediaSources"][0];
    EXPECT_EQ(source["SupportsDirectPlay"].asBool(), c.directPlay);
    EXPECT_EQ(source["SupportsDirectStream"].asBool(), c.directPlay);
    EXPECT_TRUE(std::regex_match(answer["PlaySessionId"].asString(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(source["LiveStreamId"].asString().find("_" + source["Id"].asString()) !=
                std::string::npos);
    if (c.directPlay)
    {
      EXPECT_FALSE(source.isMember("TranscodingUrl"));
      EXPECT_EQ(source["TranscodingSubProtocol"].asString(), "http");
      EXPECT_TRUE(std::regex_match(
          source["Path"].asString(),
          std::regex(
              "http://127\\.0\\.0\\.1:[0-9]+/LiveTv/LiveStreamFiles/[0-9a-f]{32}/stream\\.ts")));
      continue;
    }
    const std::string url = source["TranscodingUrl"].asString();
    EXPECT_EQ(url.rfind("/videos/", 0), 0u) << url;
    EXPECT_NE(url.find("/master.m3u8?&DeviceId=dev-1&MediaSourceId="), std::string::npos) << url;
    EXPECT_EQ(QueryValue(url, "VideoCodec"), c.videoCodec);
    EXPECT_EQ(QueryValue(url, "AudioCodec"), c.audioCodec);
    EXPECT_EQ(QueryValue(url, "TranscodeReasons"), c.reasons.empty() ? "<absent>" : c.reasons);
    EXPECT_EQ(QueryValue(url, "ApiKey"), token);
    EXPECT_EQ(QueryValue(url, "PlaySessionId"), answer["PlaySessionId"].asString());
    EXPECT_EQ(QueryValue(url, "LiveStreamId"), source["LiveStreamId"].asString());
    EXPECT_EQ(QueryValue(url, "SegmentContainer"), "ts");
    EXPECT_EQ(QueryValue(url, "MinSegments"), "1");
    EXPECT_EQ(QueryValue(url, "BreakOnNonKeyFrames"), "True");
    EXPECT_EQ(QueryValue(url, "TranscodingMaxAudioChannels"), "2");
    EXPECT_EQ(source["TranscodingSubProtocol"].asString(), "hls");
    EXPECT_EQ(source["TranscodingContainer"].asString(), "ts");
  }
}

TEST_F(SimPlaybackInfoTest, TranscodeUrlMatchesTheRealAnatomy)
{
  Json::Value profile = Profile(40000000, List({DirectPlay("ts,mp4,mkv", "h264,hevc", "aac,mp3")}),
                                List({TsProfile()}),
                                List({CodecProfile("h264", "NotEquals", "IsInterlaced", "true")}));
  Json::Value answer = Play("mpeg2", profile);
  const std::string url = answer["MediaSources"][0]["TranscodingUrl"].asString();
  const std::string id = jellyfin_sim::MakeId("mpeg2");
  const std::string dashed = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) +
                             "-" + id.substr(16, 4) + "-" + id.substr(20);
  EXPECT_EQ(url.rfind("/videos/" + dashed + "/master.m3u8?&DeviceId=", 0), 0u) << url;
  EXPECT_EQ(QueryValue(url, "AudioStreamIndex"), "-1");
  EXPECT_EQ(QueryValue(url, "AudioBitrate"), "384000"); // 5.1 AC-3 down to stereo AAC
  EXPECT_EQ(QueryValue(url, "VideoBitrate"), "39616000");
  EXPECT_EQ(QueryValue(url, "MaxFramerate"), "29.97003");
  EXPECT_EQ(QueryValue(url, "RequireAvc"), "false");
  EXPECT_EQ(QueryValue(url, "EnableAudioVbrEncoding"), "true");
  EXPECT_EQ(QueryValue(url, "h264-deinterlace"), "true");
  EXPECT_EQ(answer["MediaSources"][0]["Bitrate"].asInt64(), 20384000);
}

TEST_F(SimPlaybackInfoTest, RequestVariants)
{
  const Json::Value strict =
      Profile(1000000000, List({DirectPlay("mkv", "vp9", "opus")}), Json::Value(Json::arrayValue));
  Json::Value none = Play("h264", strict);
  EXPECT_EQ(Compact(none), "{\"ErrorCode\":\"NoCompatibleStream\",\"MediaSources\":[]}");
  EXPECT_FALSE(none.isMember("PlaySessionId"));

  Json::Value closed = Play(
      "h264", Profile(1000000000, List({DirectPlay(nullptr, "h264", "aac")}), List({TsProfile()})),
      false);
  const Json::Value& source = closed["MediaSources"][0];
  EXPECT_FALSE(source.isMember("LiveStreamId"));
  EXPECT_TRUE(source.isMember("OpenToken"));
  EXPECT_EQ(source["BufferMs"].asInt(), 1500);

  Json::Value asIs = Play("mpeg2", Json::Value());
  EXPECT_FALSE(asIs["MediaSources"][0].isMember("TranscodingUrl"));

  Json::Value first = Play("h264", Json::Value());
  Json::Value second = Play("h264", Json::Value());
  EXPECT_NE(first["PlaySessionId"].asString(), second["PlaySessionId"].asString());

  struct Case
  {
    const char* name;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  Json::Value badChannels = Profile(1000000000, List({}), List({TsProfile()}));
  badChannels["TranscodingProfiles"][0]["MaxAudioChannels"] = 2; // a string in the server's model
  const std::string item = "/Items/" + jellyfin_sim::MakeId("h264") + "/PlaybackInfo";
  const std::vector<Case> cases = {
      {"empty body", item, "", WithToken(token), 200},
      {"no token", item, "{}", {}, 401},
      {"unknown item", "/Items/0123456789abcdef0123456789abcdef/PlaybackInfo", "{}",
       WithToken(token), 404},
      {"not a guid", "/Items/xyz/PlaybackInfo", "{}", WithToken(token), 400},
      {"another user's id", item + "?userId=" + root, "{}", WithToken(token), 403},
      {"a number where the server wants a string", item,
       "{\"DeviceProfile\":" + Compact(badChannels) + "}", WithToken(token), 400},
      {"not JSON", item, "{nope", WithToken(token), 400},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto res = Post(c.path, c.body, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 404)
    {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/problem+json; charset=utf-8");
    }
  }
}

TEST_F(SimPlaybackInfoTest, OpenedStreamAndPlaylistsCanBeFetched)
{
  Json::Value direct = Play(
      "h264", Profile(1000000000, List({DirectPlay(nullptr, "h264", "aac")}), List({TsProfile()})));
  std::string path = direct["MediaSources"][0]["Path"].asString();
  auto stream = Get(path.substr(path.find("/LiveTv/")));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 200);
  EXPECT_EQ(stream->get_header_value("Content-Type"), "video/mp2t");
  EXPECT_EQ(stream->body[0], 0x47);
  EXPECT_EQ(Get("/LiveTv/LiveStreamFiles/0123456789abcdef0123456789abcdef/stream.ts")->status, 404);

  Json::Value transcoded = Play("mpeg2", Profile(40000000, List({}), List({TsProfile()})));
  std::string url = transcoded["MediaSources"][0]["TranscodingUrl"].asString();
  auto master = Get(url);
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  EXPECT_NE(master->body.find("live.m3u8?"), std::string::npos);
  std::string live = url;
  live.replace(live.find("master.m3u8"), 11, "live.m3u8");
  auto playlist = Get(live);
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/x-mpegURL");
  EXPECT_EQ(playlist->body.rfind("#EXTM3U", 0), 0u);
  std::string withoutKey = live.substr(0, live.find("&ApiKey="));
  EXPECT_EQ(Get(withoutKey)->status, 401);
}

} // namespace
