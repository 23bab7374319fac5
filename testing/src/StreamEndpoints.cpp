// Images, live-stream files, HLS playlists and segments, and closing live streams.
#include "ServerImpl.h"

#include <algorithm>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47,
    0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A few KB of MPEG-TS null packets: enough for a client to see a stream begin.
const std::string& TransportStreamBytes()
{
  static const std::string bytes = []
  {
    std::string out;
    for (int i = 0; i < 40; ++i)
    {
      std::string packet(188, static_cast<char>(0xff));
      packet[0] = 0x47;
      packet[1] = 0x1f;
      packet[2] = static_cast<char>(0xff);
      packet[3] = static_cast<char>(0x10 | (i & 0x0f));
      out += packet;
    }
    return out;
  }();
  return bytes;
}

} // namespace

void FakeJellyfin::Impl::HandleImage(RequestContext& ctx)
{
  const std::string& raw = ctx.segments[1];
  const std::string& type = ctx.segments[3];
  static const char* types[] = {"Primary", "Art",     "Backdrop", "Banner",     "Logo",
                                "Thumb",   "Disc",    "Box",      "Screenshot", "Menu",
                                "Chapter", "BoxRear", "Profile"};
  std::string typeName;
  for (const char* t : types)
  {
    if (IEquals(t, type))
      typeName = t;
  }
  std::string id = NormalizeGuid(raw);
  if (id.empty() || typeName.empty())
  {
    SendProblem(ctx, 400,
                {{id.empty() ? "itemId" : "imageType",
                  "The value '" + (id.empty() ? raw : type) + "' is not valid."}});
    return;
  }
  std::string name, tag;
  bool found = false;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    if (const Channel* channel = FindChannel(id))
    {
      found = true;
      name = channel->name;
      tag = channel->imageTag;
    }
    else
    {
      auto binary = BinaryId(id);
      for (const auto& entry : programs.byChannel)
      {
        for (const auto& p : entry.second)
        {
          if (p.id == binary)
          {
            found = true;
            name = programs.Text(p.name);
            tag = programs.Text(p.imageTag);
            break;
          }
        }
        if (found)
          break;
      }
    }
  }
  if (!found)
  {
    SendProblem(ctx, 404);
    return;
  }
  if (typeName != "Primary" || tag.empty())
  {
    SendJsonString(ctx, 404, name + " does not have an image of type " + typeName);
    return;
  }
  if (ctx.HasQuery("tag"))
    ctx.res.set_header("Cache-Control", "public, max-age=31536000");
  ctx.res.status = 200;
  ctx.res.set_content(reinterpret_cast<const char*>(kPng), sizeof(kPng), "image/png");
}

void FakeJellyfin::Impl::HandleLiveStreamFile(RequestContext& ctx)
{
  std::string uuid = ToLower(ctx.segments[2]);
  bool known = false;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    known = liveStreams.count(uuid) > 0;
  }
  if (!known)
  {
    SendProblem(ctx, 404);
    return;
  }
  if (media)
  {
    ServeLiveMedia(ctx);
    return;
  }
  ctx.res.status = 200;
  ctx.res.set_content(TransportStreamBytes(), "video/mp2t");
}

void FakeJellyfin::Impl::HandleVideoStream(RequestContext& ctx)
{
  std::string id = NormalizeGuid(ctx.segments[1]);
  if (id.empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + ctx.segments[1] + "' is not valid."}});
    return;
  }
  if (ServeRecordingFile(ctx, id))
    return;
  bool known = false;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    known = FindChannel(id) != nullptr;
  }
  if (!known)
  {
    SendException(ctx, 404);
    return;
  }
  if (media)
  {
    ServeLiveMedia(ctx);
    return;
  }
  ctx.res.status = 200;
  ctx.res.set_content(TransportStreamBytes(), "video/mp2t");
}

void FakeJellyfin::Impl::HandleHlsSegment(RequestContext& ctx)
{
  std::string id = NormalizeGuid(ctx.segments[1]);
  bool known = false;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    known = !id.empty() && ItemExists(id);
  }
  if (!known)
  {
    SendException(ctx, 404);
    return;
  }
  if (media)
  {
    // "<playlist id><segment number>.ts", as the media playlist names them.
    const std::string& name = ctx.segments[4];
    const std::string& playlistId = ctx.segments[3];
    if (name.size() < playlistId.size() + 4 || name.compare(0, playlistId.size(), playlistId) != 0)
    {
      SendException(ctx, 404);
      return;
    }
    ServeMediaSegment(ctx, name.substr(playlistId.size(), name.size() - playlistId.size() - 3));
    return;
  }
  ctx.res.status = 200;
  ctx.res.set_content(TransportStreamBytes(), "video/mp2t");
}

void FakeJellyfin::Impl::HandleLivePlaylist(RequestContext& ctx)
{
  std::string id = NormalizeGuid(ctx.segments[1]);
  if (id.empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + ctx.segments[1] + "' is not valid."}});
    return;
  }
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    if (!ItemExists(id))
    {
      lock.unlock();
      SendException(ctx, 404);
      return;
    }
  }
  std::string session = ctx.Query("playsessionid");
  std::string playlistId = MakeId(id + (session.empty() ? ctx.deviceId : session));
  if (media)
  {
    ServeMediaPlaylist(ctx, "hls/" + playlistId + "/" + playlistId, 0);
    return;
  }
  std::string text = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-VERSION:3\n"
                     "#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 3; ++i)
  {
    text += "#EXTINF:3.000000, nodesc\n";
    text += "hls/" + playlistId + "/" + playlistId + std::to_string(i) + ".ts\n";
  }
  ctx.res.status = 200;
  ctx.res.set_content(text, "application/x-mpegURL");
}

void FakeJellyfin::Impl::HandleMasterPlaylist(RequestContext& ctx)
{
  std::string id = NormalizeGuid(ctx.segments[1]);
  if (id.empty())
  {
    SendProblem(ctx, 400, {{"itemId", "The value '" + ctx.segments[1] + "' is not valid."}});
    return;
  }
  if (ctx.Query("mediasourceid").empty())
  {
    SendProblem(ctx, 400, {{"mediaSourceId", "The mediaSourceId field is required."}});
    return;
  }
  int width = 1920, height = 1080;
  {
    std::shared_lock<std::shared_mutex> lock(dataMutex);
    const Channel* channel = FindChannel(id);
    const Recording* recording = channel ? nullptr : FindRecording(id);
    if (!channel && !recording)
    {
      lock.unlock();
      SendException(ctx, 404);
      return;
    }
    if (recording)
      channel = FindChannel(recording->channelId);
    if (channel)
    {
      width = channel->width;
      height = channel->height;
    }
  }
  long long video = 0, audio = 0;
  ParseInt64(ctx.Query("videobitrate"), &video);
  ParseInt64(ctx.Query("audiobitrate"), &audio);
  long long bandwidth = video + audio > 0 ? video + audio : 20000000;
  std::string query;
  size_t q = ctx.req.target.find('?');
  if (q != std::string::npos)
    query = ctx.req.target.substr(q + 1);
  std::string text = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) +
                     ",AVERAGE-BANDWIDTH=" + std::to_string(bandwidth) +
                     ",CODECS=\"avc1.640028,mp4a.40.2\",RESOLUTION=" + std::to_string(width) + "x" +
                     std::to_string(height) + "\nlive.m3u8?" + query + "\n";
  ctx.res.status = 200;
  ctx.res.set_content(text, "application/x-mpegURL");
}

void FakeJellyfin::Impl::HandleCloseLiveStream(RequestContext& ctx)
{
  std::string liveStreamId = ctx.Query("livestreamid");
  if (liveStreamId.empty())
  {
    SendProblem(ctx, 400, {{"liveStreamId", "The liveStreamId field is required."}});
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(dataMutex);
    for (auto it = liveStreams.begin(); it != liveStreams.end();)
    {
      if (it->second.liveStreamId == liveStreamId)
        it = liveStreams.erase(it);
      else
        ++it;
    }
  }
  SendEmpty(ctx, 204);
}

} // namespace jellyfin_sim
