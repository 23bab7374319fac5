#include "Nuvrel.h"

#if defined(ZELTO_KODI_PVR_API_8)

// Kodi 20 (PVR API 8) calls these forms; they forward to the current ones.

namespace nuvrel
{

PVR_ERROR
Nuvrel::GetChannelStreamProperties(const kodi::addon::PVRChannel& channel,
                                   std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  return GetChannelStreamProperties(channel, PVR_SOURCE_DEFAULT, properties);
}

bool Nuvrel::OpenRecordedStream(const kodi::addon::PVRRecording& recording)
{
  // Kodi 20 closes a recorded stream before it opens the next, but a stale one is closed here
  // all the same so that no stream is left open.
  const int64_t previous = kodi8RecordedStreamId.exchange(-1);
  if (previous >= 0)
    CloseRecordedStream(previous);
  int64_t streamId = -1;
  if (!OpenRecordedStream(recording, streamId))
    return false;
  kodi8RecordedStreamId = streamId;
  return true;
}

void Nuvrel::CloseRecordedStream()
{
  const int64_t streamId = kodi8RecordedStreamId.exchange(-1);
  if (streamId >= 0)
    CloseRecordedStream(streamId);
}

int Nuvrel::ReadRecordedStream(unsigned char* buffer, unsigned int size)
{
  const int64_t streamId = kodi8RecordedStreamId;
  return streamId >= 0 ? ReadRecordedStream(streamId, buffer, size) : -1;
}

int64_t Nuvrel::SeekRecordedStream(int64_t position, int whence)
{
  const int64_t streamId = kodi8RecordedStreamId;
  return streamId >= 0 ? SeekRecordedStream(streamId, position, whence) : -1;
}

int64_t Nuvrel::LengthRecordedStream()
{
  const int64_t streamId = kodi8RecordedStreamId;
  return streamId >= 0 ? LengthRecordedStream(streamId) : -1;
}

} // namespace nuvrel

#endif
