// Real media answers (Options::mediaFile): paced live streams, sliding HLS windows, catchup
// playlists of the provider's streams and recordings cut from one short transport stream.
#include "ServerImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace jellyfin_sim
{

using namespace detail;

namespace
{

// A live stream starts with this much media at once, so that a player can probe it quickly.
constexpr double kLiveLeadSeconds = 2.0;
constexpr size_t kChunkPackets = 64;
// Segments listed in a live HLS window, and how far the window is ahead of its own start, so
// that the first request already sees a full window.
constexpr long long kWindowSegments = 5;
constexpr double kWindowHeadStartSeconds = 20.0;
// Catchup playlists are cut to this length.
constexpr std::int64_t kMaxVodSeconds = 4 * 3600;

std::string Seconds(double value)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", value);
  return text;
}

} // namespace

void FakeJellyfin::Impl::ServeLiveMedia(RequestContext& ctx)
{
  struct Position
  {
    long long offset = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  auto position = std::make_shared<Position>();
  const TransportMedia* source = media.get();
  ctx.res.status = 200;
  ctx.res.set_chunked_content_provider(
      "video/mp2t",
      [this, position, source](size_t, httplib::DataSink& sink)
      {
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - position->start)
                .count();
        if (source->TimeAt(position->offset) > elapsed + kLiveLeadSeconds)
          return WaitInterruptible(20); // Stop() ends the stream
        char chunk[kChunkPackets * 188];
        size_t packets = 0;
        while (packets < kChunkPackets &&
               source->TimeAt(position->offset + static_cast<long long>(packets) * 188) <=
                   elapsed + kLiveLeadSeconds)
          ++packets;
        source->Fill(position->offset, chunk, packets * 188);
        position->offset += static_cast<long long>(packets) * 188;
        return sink.write(chunk, packets * 188);
      });
}

void FakeJellyfin::Impl::ServeMediaPlaylist(RequestContext& ctx, const std::string& segmentPrefix,
                                            std::int64_t vodSeconds)
{
  long long first = 0, last = 0;
  if (vodSeconds > 0)
    last = media->SegmentAt(static_cast<double>(std::min(vodSeconds, kMaxVodSeconds)) - 0.001);
  else
  {
    double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - mediaEpoch).count() +
        kWindowHeadStartSeconds;
    // The last segment listed is the last one complete by now.
    last = std::max(0LL, media->SegmentAt(now) - 1);
    first = std::max(0LL, last - kWindowSegments + 1);
  }
  double target = 0;
  for (long long n = first; n <= last; ++n)
    target = std::max(target, media->SegmentSeconds(n));
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n";
  if (vodSeconds > 0)
    text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  text += "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<int>(std::ceil(target))) +
          "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (long long n = first; n <= last; ++n)
    text += "#EXTINF:" + Seconds(media->SegmentSeconds(n)) + ",\n" + segmentPrefix +
            std::to_string(n) + ".ts\n";
  if (vodSeconds > 0)
    text += "#EXT-X-ENDLIST\n";
  ctx.res.status = 200;
  ctx.res.set_content(text, "application/x-mpegURL");
}

void FakeJellyfin::Impl::ServeMediaSegment(RequestContext& ctx, const std::string& number)
{
  long long n = -1;
  if (!ParseInt64(number, &n) || n < 0)
  {
    SendException(ctx, 404);
    return;
  }
  ctx.res.status = 200;
  ctx.res.set_content(media->Segment(n), "video/mp2t");
}

long long FakeJellyfin::Impl::MediaRecordingSize(const Recording& r, std::int64_t now) const
{
  std::int64_t upTo = std::min(now, RecordedEnd(r));
  std::int64_t seconds = upTo - RecordedStart(r);
  return seconds <= 0 ? 0 : media->OffsetAt(static_cast<double>(seconds));
}

// The sample playlist's provider: "<name>.ts" is a paced live stream, "<name>.m3u8" a live HLS
// window, or with catchup times in the query ("start" and "end", or "utc" and "lutc") a
// playlist of that programme from its start.
void FakeJellyfin::Impl::HandleProviderStream(RequestContext& ctx)
{
  const std::string& name = ctx.segments[1];
  if (!media)
  {
    SendProblem(ctx, 404);
    return;
  }
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0)
  {
    ServeLiveMedia(ctx);
    return;
  }
  long long from = 0, to = 0;
  bool catchup = (ParseInt64(ctx.Query("start"), &from) && ParseInt64(ctx.Query("end"), &to)) ||
                 (ParseInt64(ctx.Query("utc"), &from) && ParseInt64(ctx.Query("lutc"), &to));
  ServeMediaPlaylist(ctx, "hls/", catchup ? std::max<long long>(to - from, 1) : 0);
}

void FakeJellyfin::Impl::HandleProviderSegment(RequestContext& ctx)
{
  std::string name = ctx.segments[2];
  if (!media || name.size() < 4)
  {
    SendProblem(ctx, 404);
    return;
  }
  ServeMediaSegment(ctx, name.substr(0, name.size() - 3));
}

} // namespace jellyfin_sim
