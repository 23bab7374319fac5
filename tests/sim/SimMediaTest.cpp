// Real media (Options::mediaFile): a small made-up transport stream served as an endless stream,
// its timestamps and continuity counters carried on from pass to pass.
#include "SimTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{

using namespace simtest;

constexpr int kVideoPid = 0x100;
constexpr long long kFirstPts = 126000; // 1.4 s, as ffmpeg starts
constexpr long long kFrameTicks = 3600; // 25 frames per second at 90 kHz
constexpr int kFrames = 8;              // key frames at 0 and 4: two segments of 0.16 s

std::string Packet(int pid, int counter, bool unitStart)
{
  std::string p(188, static_cast<char>(0xff));
  p[0] = 0x47;
  p[1] = static_cast<char>((unitStart ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<char>(pid & 0xff);
  p[3] = static_cast<char>(0x10 | (counter & 0x0f));
  return p;
}

void PutTimestamp(std::string& p, size_t at, long long v, int prefix)
{
  p[at] = static_cast<char>((prefix << 4) | (((v >> 30) & 7) << 1) | 1);
  p[at + 1] = static_cast<char>(v >> 22);
  p[at + 2] = static_cast<char>(((v >> 14) & 0xfe) | 1);
  p[at + 3] = static_cast<char>(v >> 7);
  p[at + 4] = static_cast<char>(((v << 1) & 0xfe) | 1);
}

long long GetTimestamp(const std::string& p, size_t at)
{
  auto b = [&](size_t i) { return static_cast<long long>(static_cast<unsigned char>(p[at + i])); };
  return (((b(0) >> 1) & 7) << 30) | (b(1) << 22) | ((b(2) >> 1) << 15) | (b(3) << 7) | (b(4) >> 1);
}

// PAT, PMT, then one packet per video frame: PCR, PES header with PTS, key frames marked.
std::string MakeStream()
{
  std::string pat = Packet(0, 0, true);
  const unsigned char patBody[] = {0x00, 0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00, 0x00,
                                   0x00, 0x01, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(std::begin(patBody), std::end(patBody), pat.begin() + 4);
  std::string pmt = Packet(0x1000, 0, true);
  const unsigned char pmtBody[] = {0x00, 0x02, 0xb0, 0x12, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xe1, 0x00,
                                   0xf0, 0x00, 0x1b, 0xe1, 0x00, 0xf0, 0x00, 0,    0,    0,    0};
  std::copy(std::begin(pmtBody), std::end(pmtBody), pmt.begin() + 4);
  std::string out = pat + pmt;
  for (int f = 0; f < kFrames; ++f)
  {
    std::string p = Packet(kVideoPid, f, true);
    p[3] = static_cast<char>(0x30 | (f & 0x0f)); // adaptation field and payload
    p[4] = 7;
    p[5] = static_cast<char>(0x10 | (f % 4 == 0 ? 0x40 : 0)); // PCR, random access
    long long pcr = kFirstPts + f * kFrameTicks;
    p[6] = static_cast<char>(pcr >> 25);
    p[7] = static_cast<char>(pcr >> 17);
    p[8] = static_cast<char>(pcr >> 9);
    p[9] = static_cast<char>(pcr >> 1);
    p[10] = static_cast<char>(((pcr & 1) << 7) | 0x7e);
    p[11] = 0;
    const size_t pes = 12;
    const unsigned char header[] = {0x00, 0x00, 0x01, 0xe0, 0x00, 0x00, 0x80, 0x80, 0x05};
    std::copy(std::begin(header), std::end(header), p.begin() + pes);
    PutTimestamp(p, pes + 9, kFirstPts + f * kFrameTicks, 2);
    out += p;
  }
  return out;
}

struct VideoPacket
{
  long long pts;
  int counter;
};

std::vector<VideoPacket> VideoPackets(const std::string& bytes)
{
  std::vector<VideoPacket> found;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
  {
    std::string p = bytes.substr(at, 188);
    int pid = ((p[1] & 0x1f) << 8) | static_cast<unsigned char>(p[2]);
    if (pid == kVideoPid)
      found.push_back({GetTimestamp(p, 21), p[3] & 0x0f});
  }
  return found;
}

class SimMediaTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    file = std::filesystem::temp_directory_path() /
           ("sim-media-" + std::to_string(::getpid()) + ".ts");
    std::ofstream(file, std::ios::binary) << MakeStream();
    jellyfin_sim::Options options;
    options.mediaFile = file.string();
    server = std::make_unique<jellyfin_sim::FakeJellyfin>(options);
    ASSERT_TRUE(server->Start());
  }
  void TearDown() override
  {
    server.reset();
    std::filesystem::remove(file);
  }
  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {})
  {
    httplib::Client client(server->BaseUrl());
    client.set_read_timeout(10);
    return client.Get(path, headers);
  }

  std::filesystem::path file;
  std::unique_ptr<jellyfin_sim::FakeJellyfin> server;
};

TEST_F(SimMediaTest, HlsSegmentsContinueTheTimestampsOfEarlierPasses)
{
  auto playlist = Get("/live/channel.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_NE(playlist->body.find("#EXTINF:0.160000,\nhls/"), std::string::npos) << playlist->body;
  EXPECT_EQ(playlist->body.find("#EXT-X-ENDLIST"), std::string::npos); // live

  // Segment 3: the second half of the second pass, with the stream tables in front.
  auto segment = Get("/live/hls/3.ts");
  ASSERT_TRUE(segment);
  ASSERT_EQ(segment->body.size(), 6u * 188);
  EXPECT_EQ(segment->body[5], 0x00); // the PAT first
  std::vector<VideoPacket> video = VideoPackets(segment->body);
  ASSERT_EQ(video.size(), 4u);
  const long long pass = kFrames * kFrameTicks;
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(video[i].pts, kFirstPts + pass + (4 + i) * kFrameTicks) << i;
    EXPECT_EQ(video[i].counter, (kFrames + 4 + i) & 0x0f) << i;
  }

  auto catchup = Get("/live/channel.m3u8?utc=1000&lutc=1001");
  ASSERT_TRUE(catchup);
  // One second of 0.16 s segments from the start, closed.
  EXPECT_NE(catchup->body.find("#EXT-X-MEDIA-SEQUENCE:0\n"), std::string::npos);
  EXPECT_NE(catchup->body.find("hls/6.ts\n#EXT-X-ENDLIST\n"), std::string::npos) << catchup->body;
}

TEST_F(SimMediaTest, RecordingsAreTheEndlessStreamCutToTheirLength)
{
  jellyfin_sim::Recording recording;
  recording.name = "Film";
  recording.end = server->Now() - 60;
  recording.start = recording.end - 2; // 2 s: six and a quarter passes of 0.32 s
  std::string id = server->AddRecording(recording);
  auto whole = Get("/Videos/" + id + "/stream?static=true");
  ASSERT_TRUE(whole);
  const long long passBytes = (2 + kFrames) * 188;
  EXPECT_EQ(static_cast<long long>(whole->body.size()), 6 * passBytes + 2 * 188 + 2 * 188);

  // Pass 5 alone, by a byte range: its video six passes on, counters continued.
  auto part = Get("/Videos/" + id + "/stream?static=true",
                  {{"Range", "bytes=" + std::to_string(5 * passBytes) + "-" +
                                 std::to_string(6 * passBytes - 1)}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  std::vector<VideoPacket> video = VideoPackets(part->body);
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(video[0].pts, kFirstPts + 5 * kFrames * kFrameTicks);
  EXPECT_EQ(video[0].counter, (5 * kFrames) & 0x0f);
  EXPECT_EQ(part->body, whole->body.substr(5 * passBytes, passBytes));
}

TEST_F(SimMediaTest, LiveStreamsStartTheEndlessStreamAtOnce)
{
  jellyfin_sim::Recording recording;
  recording.name = "Film";
  recording.end = server->Now() - 60;
  recording.start = recording.end - 2;
  auto reference = Get("/Videos/" + server->AddRecording(recording) + "/stream?static=true");
  ASSERT_TRUE(reference);

  // Three passes are 0.96 s of media: within what a live stream sends before pacing.
  const size_t want = 3 * (2 + kFrames) * 188;
  std::string received;
  httplib::Client client(server->BaseUrl());
  client.set_read_timeout(30);
  client.Get("/live/channel.ts",
             [&](const char* data, size_t length)
             {
               received.append(data, length);
               return received.size() < want;
             });
  ASSERT_GE(received.size(), want);
  EXPECT_EQ(received.substr(0, want), reference->body.substr(0, want));
}

TEST(SimMediaLoad, RefusesWhatIsNotAPlayableTransportStream)
{
  const auto file = std::filesystem::temp_directory_path() /
                    ("sim-media-bad-" + std::to_string(::getpid()) + ".ts");
  const std::string cases[] = {std::string(188 * 4, 'x'), MakeStream().substr(0, 2 * 188)};
  for (const auto& content : cases)
  {
    std::ofstream(file, std::ios::binary) << content;
    jellyfin_sim::Options options;
    options.mediaFile = file.string();
    jellyfin_sim::FakeJellyfin server(options);
    EXPECT_FALSE(server.Start());
  }
  std::filesystem::remove(file);
}

} // namespace
