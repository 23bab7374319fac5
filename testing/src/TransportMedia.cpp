#include "TransportMedia.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace jellyfin_sim::detail
{

namespace
{

constexpr size_t kPacket = 188;
constexpr std::int64_t kWrap = std::int64_t(1) << 33;

using Byte = unsigned char;

struct PacketView
{
  int pid = -1;
  bool unitStart = false;
  bool randomAccess = false;
  bool hasPcr = false;
  bool hasPayload = false;
  size_t payload = kPacket; // offset of the payload in the packet
};

PacketView Inspect(const Byte* p)
{
  PacketView v;
  v.pid = ((p[1] & 0x1f) << 8) | p[2];
  v.unitStart = (p[1] & 0x40) != 0;
  int control = (p[3] >> 4) & 3;
  v.hasPayload = (control & 1) != 0;
  size_t at = 4;
  if (control & 2)
  {
    size_t length = p[4];
    if (length > 0 && 5 + length <= kPacket)
    {
      v.randomAccess = (p[5] & 0x40) != 0;
      v.hasPcr = (p[5] & 0x10) != 0 && length >= 7;
    }
    at = 5 + length;
  }
  v.payload = std::min(at, kPacket);
  return v;
}

std::int64_t ReadPcrBase(const Byte* p)
{
  return (std::int64_t(p[6]) << 25) | (std::int64_t(p[7]) << 17) | (std::int64_t(p[8]) << 9) |
         (std::int64_t(p[9]) << 1) | (p[10] >> 7);
}

void WritePcrBase(Byte* p, std::int64_t base)
{
  p[6] = static_cast<Byte>(base >> 25);
  p[7] = static_cast<Byte>(base >> 17);
  p[8] = static_cast<Byte>(base >> 9);
  p[9] = static_cast<Byte>(base >> 1);
  p[10] = static_cast<Byte>(((base & 1) << 7) | (p[10] & 0x7f));
}

std::int64_t ReadTimestamp(const Byte* t)
{
  return (std::int64_t((t[0] >> 1) & 7) << 30) | (std::int64_t(t[1]) << 22) |
         (std::int64_t(t[2] >> 1) << 15) | (std::int64_t(t[3]) << 7) | (t[4] >> 1);
}

void WriteTimestamp(Byte* t, std::int64_t v)
{
  t[0] = static_cast<Byte>((t[0] & 0xf1) | (((v >> 30) & 7) << 1));
  t[1] = static_cast<Byte>(v >> 22);
  t[2] = static_cast<Byte>(((v >> 14) & 0xfe) | (t[2] & 1));
  t[3] = static_cast<Byte>(v >> 7);
  t[4] = static_cast<Byte>(((v << 1) & 0xfe) | (t[4] & 1));
}

// The PES header's timestamps: offsets of PTS and DTS in the packet (0 when absent).
void FindTimestamps(const Byte* p, const PacketView& v, size_t* pts, size_t* dts)
{
  *pts = *dts = 0;
  if (!v.unitStart || !v.hasPayload || v.payload + 14 > kPacket)
    return;
  const Byte* pes = p + v.payload;
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
    return;
  Byte id = pes[3];
  bool av = (id >= 0xc0 && id <= 0xef) || id == 0xbd;
  if (!av)
    return;
  int flags = pes[7] >> 6;
  if (flags & 2)
    *pts = v.payload + 9;
  if (flags == 3 && v.payload + 19 <= kPacket)
    *dts = v.payload + 14;
}

bool IsVideoPes(const Byte* p, const PacketView& v)
{
  if (!v.unitStart || !v.hasPayload || v.payload + 4 > kPacket)
    return false;
  const Byte* pes = p + v.payload;
  return pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] >= 0xe0 && pes[3] <= 0xef;
}

} // namespace

bool TransportMedia::Load(const std::string& path, std::string* error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  m_data = content.str();
  m_data.resize(m_data.size() / kPacket * kPacket);
  const size_t packets = m_data.size() / kPacket;

  int videoPid = -1, pmtPid = -1;
  std::int64_t firstPcr = -1, lastPcr = 0, firstVideoPts = -1;
  std::vector<std::int64_t> videoPts;
  std::map<int, int> payloadPackets;
  m_packetTime.assign(packets, 0);
  m_segmentStarts.clear();
  m_segmentTime.clear();
  std::string pat, pmt;
  for (size_t i = 0; i < packets; ++i)
  {
    const Byte* p = reinterpret_cast<const Byte*>(m_data.data()) + i * kPacket;
    if (p[0] != 0x47)
    {
      *error =
          path + " is not a transport stream (no sync byte at packet " + std::to_string(i) + ")";
      return false;
    }
    PacketView v = Inspect(p);
    if (v.hasPayload)
      ++payloadPackets[v.pid];
    if (v.pid == 0 && pat.empty() && v.unitStart && v.hasPayload)
    {
      pat.assign(reinterpret_cast<const char*>(p), kPacket);
      size_t table = v.payload + 1 + p[v.payload];
      // The first program that is not the network information gives the PMT's pid.
      for (size_t at = table + 8; at + 4 <= kPacket && pmtPid < 0; at += 4)
      {
        int program = (p[at] << 8) | p[at + 1];
        if (program != 0)
          pmtPid = ((p[at + 2] & 0x1f) << 8) | p[at + 3];
      }
    }
    if (v.pid == pmtPid && pmt.empty() && v.unitStart)
      pmt.assign(reinterpret_cast<const char*>(p), kPacket);
    if (v.hasPcr)
    {
      lastPcr = ReadPcrBase(p);
      if (firstPcr < 0)
        firstPcr = lastPcr;
    }
    m_packetTime[i] = firstPcr < 0 ? 0 : lastPcr - firstPcr;
    if (videoPid < 0 && IsVideoPes(p, v))
      videoPid = v.pid;
    if (v.pid == videoPid && IsVideoPes(p, v))
    {
      size_t pts = 0, dts = 0;
      FindTimestamps(p, v, &pts, &dts);
      if (pts)
      {
        std::int64_t value = ReadTimestamp(p + pts);
        if (firstVideoPts < 0)
          firstVideoPts = value;
        videoPts.push_back(value);
        if (v.randomAccess)
        {
          m_segmentStarts.push_back(m_segmentStarts.empty() ? 0 : i);
          m_segmentTime.push_back(m_segmentTime.empty() ? 0 : value - firstVideoPts);
        }
      }
    }
  }
  if (videoPts.size() < 2 || m_segmentStarts.empty() || pat.empty() || pmt.empty())
  {
    *error = path + " needs a video stream with timestamps, key frames and stream tables";
    return false;
  }
  std::sort(videoPts.begin(), videoPts.end());
  std::int64_t frame = kWrap;
  for (size_t i = 1; i < videoPts.size(); ++i)
  {
    if (videoPts[i] > videoPts[i - 1])
      frame = std::min(frame, videoPts[i] - videoPts[i - 1]);
  }
  m_pass90k = videoPts.back() - videoPts.front() + frame;
  m_tables = pat + pmt;
  m_payloadPackets = std::move(payloadPackets);
  return true;
}

void TransportMedia::CopyPacket(long long pass, size_t packet, char* out) const
{
  std::memcpy(out, m_data.data() + packet * kPacket, kPacket);
  if (pass == 0)
    return;
  Byte* p = reinterpret_cast<Byte*>(out);
  PacketView v = Inspect(p);
  std::int64_t shift = (pass * m_pass90k) % kWrap;
  if (v.hasPcr)
    WritePcrBase(p, (ReadPcrBase(p) + shift) % kWrap);
  size_t pts = 0, dts = 0;
  FindTimestamps(p, v, &pts, &dts);
  if (pts)
    WriteTimestamp(p + pts, (ReadTimestamp(p + pts) + shift) % kWrap);
  if (dts)
    WriteTimestamp(p + dts, (ReadTimestamp(p + dts) + shift) % kWrap);
  // Continuity counters go on from the previous pass.
  if (v.hasPayload)
  {
    auto count = m_payloadPackets.find(v.pid);
    long long step = count == m_payloadPackets.end() ? 0 : count->second;
    p[3] = static_cast<Byte>((p[3] & 0xf0) | (((p[3] & 0x0f) + pass * step) & 0x0f));
  }
}

void TransportMedia::Fill(long long offset, char* out, size_t length) const
{
  const long long passBytes = PassBytes();
  char packet[kPacket];
  size_t done = 0;
  while (done < length)
  {
    long long at = offset + static_cast<long long>(done);
    long long pass = at / passBytes;
    long long within = at % passBytes;
    size_t index = static_cast<size_t>(within / static_cast<long long>(kPacket));
    size_t skip = static_cast<size_t>(within % static_cast<long long>(kPacket));
    CopyPacket(pass, index, packet);
    size_t n = std::min(kPacket - skip, length - done);
    std::memcpy(out + done, packet + skip, n);
    done += n;
  }
}

double TransportMedia::TimeAt(long long offset) const
{
  long long pass = offset / PassBytes();
  size_t index = static_cast<size_t>(offset % PassBytes() / static_cast<long long>(kPacket));
  return (static_cast<double>(pass) * static_cast<double>(m_pass90k) +
          static_cast<double>(m_packetTime[index])) /
         90000.0;
}

long long TransportMedia::OffsetAt(double seconds) const
{
  if (seconds <= 0)
    return 0;
  std::int64_t ticks = static_cast<std::int64_t>(seconds * 90000.0);
  long long pass = ticks / m_pass90k;
  std::int64_t within = ticks % m_pass90k;
  size_t index = static_cast<size_t>(
      std::lower_bound(m_packetTime.begin(), m_packetTime.end(), within) - m_packetTime.begin());
  return pass * PassBytes() + static_cast<long long>(index * kPacket);
}

double TransportMedia::SegmentStartSeconds(long long n) const
{
  long long count = static_cast<long long>(m_segmentStarts.size());
  return (static_cast<double>(n / count) * static_cast<double>(m_pass90k) +
          static_cast<double>(m_segmentTime[static_cast<size_t>(n % count)])) /
         90000.0;
}

long long TransportMedia::SegmentAt(double seconds) const
{
  if (seconds <= 0)
    return 0;
  std::int64_t ticks = static_cast<std::int64_t>(seconds * 90000.0);
  long long pass = ticks / m_pass90k;
  std::int64_t within = ticks % m_pass90k;
  long long index =
      std::upper_bound(m_segmentTime.begin(), m_segmentTime.end(), within) - m_segmentTime.begin();
  return pass * static_cast<long long>(m_segmentStarts.size()) + std::max(0LL, index - 1);
}

double TransportMedia::SegmentSeconds(long long n) const
{
  return SegmentStartSeconds(n + 1) - SegmentStartSeconds(n);
}

std::string TransportMedia::Segment(long long n) const
{
  long long count = static_cast<long long>(m_segmentStarts.size());
  long long pass = n / count;
  size_t i = static_cast<size_t>(n % count);
  size_t first = m_segmentStarts[i];
  size_t last = i + 1 < m_segmentStarts.size() ? m_segmentStarts[i + 1] : m_data.size() / kPacket;
  std::string out = first == 0 ? std::string() : m_tables;
  size_t at = out.size();
  out.resize(at + (last - first) * kPacket);
  for (size_t packet = first; packet < last; ++packet, at += kPacket)
    CopyPacket(pass, packet, &out[at]);
  return out;
}

} // namespace jellyfin_sim::detail
