#include "PvrInstance.h"

namespace zelto::host
{

bool PvrInstance::OpenLiveStream(const Channel& channel)
{
  if (!m_toAddon.OpenLiveStream)
    return false;
  const PVR_CHANNEL c = channel.ToC();
  return m_toAddon.OpenLiveStream(Inst(), &c);
}

void PvrInstance::CloseLiveStream()
{
  if (m_toAddon.CloseLiveStream)
    m_toAddon.CloseLiveStream(Inst());
}

bool PvrInstance::OpenRecordedStream(const Recording& recording, int64_t& streamId)
{
  if (!m_toAddon.OpenRecordedStream)
    return false;
  const PVR_RECORDING c = recording.ToC();
  return m_toAddon.OpenRecordedStream(Inst(), &c, &streamId);
}

void PvrInstance::CloseRecordedStream(int64_t streamId)
{
  if (m_toAddon.CloseRecordedStream)
    m_toAddon.CloseRecordedStream(Inst(), streamId);
}

int PvrInstance::ReadRecordedStream(int64_t streamId, unsigned char* buffer, unsigned int size)
{
  return m_toAddon.ReadRecordedStream ? m_toAddon.ReadRecordedStream(Inst(), streamId, buffer, size)
                                      : -1;
}

int64_t PvrInstance::SeekRecordedStream(int64_t streamId, int64_t position, int whence)
{
  return m_toAddon.SeekRecordedStream
             ? m_toAddon.SeekRecordedStream(Inst(), streamId, position, whence)
             : -1;
}

int64_t PvrInstance::LengthRecordedStream(int64_t streamId)
{
  return m_toAddon.LengthRecordedStream ? m_toAddon.LengthRecordedStream(Inst(), streamId) : -1;
}

} // namespace zelto::host
