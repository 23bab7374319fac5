// Real media for players: one short MPEG transport stream (made by the tests with ffmpeg) played
// as an endless stream by repeating it with its timestamps carried on, so that a live stream, a
// sliding HLS window and a recording of any length can all be cut from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace jellyfin_sim::detail
{

class TransportMedia
{
public:
  // Reads and indexes the file: whole 188-byte packets, a video stream with timestamps and at
  // least one key frame marked as a random access point.
  bool Load(const std::string& path, std::string* error);

  long long PassBytes() const { return static_cast<long long>(m_data.size()); }
  double PassSeconds() const { return static_cast<double>(m_pass90k) / 90000.0; }

  // Bytes of the endless stream from `offset` (a multiple of 188 not required).
  void Fill(long long offset, char* out, size_t length) const;
  // Seconds into the endless stream at which the packet holding byte `offset` is due.
  double TimeAt(long long offset) const;
  // Byte offset of the endless stream at `seconds` (whole packets).
  long long OffsetAt(double seconds) const;

  // Segments of the endless stream, cut at the key frames: segment n is segment n % count of
  // one pass, in pass n / count.
  size_t SegmentsPerPass() const { return m_segmentStarts.size(); }
  double SegmentSeconds(long long n) const;
  double SegmentStartSeconds(long long n) const;
  // The segment that is playing `seconds` into the endless stream.
  long long SegmentAt(double seconds) const;
  // The segment's bytes, with the stream tables in front so that it can be played alone.
  std::string Segment(long long n) const;

private:
  void CopyPacket(long long pass, size_t packet, char* out) const;

  std::string m_data;
  std::string m_tables;                    // the PAT and PMT packets, for segments
  std::vector<std::int64_t> m_packetTime;  // 90 kHz ticks from the first PCR, per packet
  std::vector<size_t> m_segmentStarts;     // packet index of each key frame
  std::vector<std::int64_t> m_segmentTime; // 90 kHz ticks of each key frame from the pass start
  std::int64_t m_pass90k = 0;              // one pass, in 90 kHz ticks
  std::map<int, int> m_payloadPackets;     // per pid, for continuity counters across passes
};

} // namespace jellyfin_sim::detail
