#include "JellyfinRecordingManager.h"
#include "data/Channel.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/StreamUtils.h"
#include "utilities/WebUtils.h"

#include <exception>
#include <utility>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::StreamUtils;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

constexpr int64_t TicksPerMillisecond = 10000;

} // namespace

PVR_ERROR JellyfinRecordingManager::GetRecordingStreamProperties(
    const kodi::addon::PVRRecording& recording,
    std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  const std::string id = recording.GetRecordingId();
  bool inProgress = false;
  int channelUid = 0;
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    inProgress = m_inProgressIds.count(id) > 0;
    if (inProgress)
    {
      for (const auto& listed : m_recordings)
      {
        if (listed.GetRecordingId() == id)
        {
          channelUid = listed.GetChannelUid();
          break;
        }
      }
    }
  }

  ChannelOverrides overrides;
  if (inProgress && channelUid > 0)
  {
    // The lookup takes the instance's channel lock; no lock of ours is held here.
    auto lookup = GetChannelLookup();
    data::Channel channel(m_settings);
    if (lookup && lookup(channelUid, channel))
      overrides = ChannelOverrides::FromChannel(channel);
  }

  std::string url =
      m_channelLoader ? m_channelLoader->GetRecordingStreamUrl(id, inProgress, overrides) : "";
  if (url.empty())
  {
    Logger::Log(LogLevel::Error, "%s - Failed to get recording stream URL for %s", __func__,
                id.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  Logger::Log(LogLevel::Debug, "%s - Recording stream URL (id=%s, inProgress=%d): %s", __func__,
              id.c_str(), inProgress ? 1 : 0, WebUtils::RedactUrl(url).c_str());

  const bool adaptive = inProgress && m_settings->GetInProgressInputStream() == 0;
  std::vector<std::pair<std::string, std::string>> adaptiveHeaders;
  if (adaptive)
    adaptiveHeaders = StreamUtils::TakeAdaptiveHeaders(url);
  properties.emplace_back("streamurl", url);
  properties.emplace_back("isrealtimestream", inProgress ? "true" : "false");
  if (adaptive)
  {
    properties.emplace_back("inputstream", "inputstream.adaptive");
    properties.emplace_back("mimetype", "application/vnd.apple.mpegurl");
    properties.emplace_back("inputstream.adaptive.manifest_type", "hls");
    properties.emplace_back("inputstream.adaptive.play_timeshift_buffer", "true");
    for (const auto& [key, value] : adaptiveHeaders)
      properties.emplace_back(key, value);
  }
  return PVR_ERROR_NO_ERROR;
}

bool JellyfinRecordingManager::OpenRecordedStream(const kodi::addon::PVRRecording& recording)
{
  if (m_recordedStreamOpen)
    CloseRecordedStream();

  auto client = GetClient();
  if (!client)
    return false;

  const std::string id = recording.GetRecordingId();
  const std::string url =
      client->GetBaseUrl() + "/Videos/" + WebUtils::EncodePathSegment(id) + "/stream?static=true";
  Logger::Log(LogLevel::Info, "%s - Opening recording stream for %s", __func__, id.c_str());

  if (m_recordedStream.CURLCreate(url) &&
      m_recordedStream.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Authorization",
                                     client->BuildAuthHeader()) &&
      m_recordedStream.CURLOpen(ADDON_READ_NO_CACHE))
  {
    m_recordedStreamOpen = true;
    const int64_t length = m_recordedStream.GetLength();
    Logger::Log(LogLevel::Info, "%s - Recording stream open, length: %lld", __func__,
                static_cast<long long>(length));
    if (length == 0)
      Logger::Log(LogLevel::Warning, "%s - The server sent an empty recording stream for %s",
                  __func__, id.c_str());
    return true;
  }

  Logger::Log(LogLevel::Error, "%s - Failed to open recording stream: %s", __func__, id.c_str());
  m_recordedStream.Close();
  return false;
}

void JellyfinRecordingManager::CloseRecordedStream()
{
  if (!m_recordedStreamOpen)
    return;
  Logger::Log(LogLevel::Info, "%s - Closing recording stream", __func__);
  m_recordedStream.Close();
  m_recordedStreamOpen = false;
}

int JellyfinRecordingManager::ReadRecordedStream(unsigned char* buffer, unsigned int size)
{
  if (!m_recordedStreamOpen)
    return -1;
  const ssize_t read = m_recordedStream.Read(buffer, size);
  if (read < 0)
  {
    Logger::Log(LogLevel::Error, "%s - Recording stream read failed at %lld", __func__,
                static_cast<long long>(m_recordedStream.GetPosition()));
  }
  else if (static_cast<size_t>(read) < size)
  {
    // Short of the announced length: the transfer broke off.
    const int64_t length = m_recordedStream.GetLength();
    const int64_t position = m_recordedStream.GetPosition();
    if (length > 0 && position < length)
      Logger::Log(LogLevel::Error, "%s - Recording stream broke off at %lld of %lld bytes",
                  __func__, static_cast<long long>(position), static_cast<long long>(length));
  }
  return static_cast<int>(read);
}

int64_t JellyfinRecordingManager::SeekRecordedStream(int64_t position, int whence)
{
  if (!m_recordedStreamOpen)
    return -1;
  return m_recordedStream.Seek(position, whence);
}

int64_t JellyfinRecordingManager::LengthRecordedStream()
{
  if (!m_recordedStreamOpen)
    return -1;
  return m_recordedStream.GetLength();
}

PVR_ERROR JellyfinRecordingManager::GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                                                    std::vector<kodi::addon::PVREDLEntry>& entries)
{
  const std::size_t before = entries.size();
  try
  {
    return GetRecordingEdlInternal(recording, entries);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception reading commercial breaks: %s", __func__,
                e.what());
    entries.resize(before);
    return PVR_ERROR_SERVER_ERROR;
  }
}

PVR_ERROR
JellyfinRecordingManager::GetRecordingEdlInternal(const kodi::addon::PVRRecording& recording,
                                                  std::vector<kodi::addon::PVREDLEntry>& entries)
{
  if (!m_settings->IsMediaSegmentsEnabled() || m_settings->GetSkipCommercialMode() != 1)
    return PVR_ERROR_NO_ERROR;

  const std::string id = recording.GetRecordingId();
  {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    if (m_inProgressIds.count(id))
    {
      Logger::Log(LogLevel::Debug,
                  "%s - recording %s is still being written: the service script skips its breaks",
                  __func__, id.c_str());
      return PVR_ERROR_NO_ERROR;
    }
  }

  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  const Json::Value response = client->SendGet("/MediaSegments/" + WebUtils::EncodePathSegment(id) +
                                               "?includeSegmentTypes=Commercial");
  const Json::Value* items = json::Member(response, "Items");
  if (!items || !items->isArray())
  {
    // Played without skipping: the breaks are an extra, not a reason to refuse playback.
    Logger::Log(LogLevel::Warning, "%s - No readable commercial breaks for recording %s", __func__,
                id.c_str());
    return PVR_ERROR_NO_ERROR;
  }

  int count = 0;
  for (const Json::Value& segment : *items)
  {
    const Json::Value* type = segment.isObject() ? json::Member(segment, "Type") : nullptr;
    if (!type || !type->isString())
    {
      Logger::Log(LogLevel::Warning, "%s - skipping a segment without a type for recording %s",
                  __func__, id.c_str());
      continue;
    }
    try
    {
      if (type->asString() != "Commercial")
        continue;
      const int64_t start = segment.get("StartTicks", 0).asInt64() / TicksPerMillisecond;
      const int64_t end = segment.get("EndTicks", 0).asInt64() / TicksPerMillisecond;
      if (start >= end)
        continue;
      kodi::addon::PVREDLEntry entry;
      entry.SetStart(start);
      entry.SetEnd(end);
      entry.SetType(PVR_EDL_TYPE_COMBREAK);
      entries.push_back(entry);
      ++count;
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Warning, "%s - skipping a malformed segment of recording %s: %s",
                  __func__, id.c_str(), e.what());
    }
  }
  Logger::Log(LogLevel::Debug, "%s - %d commercial breaks for recording %s", __func__, count,
              id.c_str());
  return PVR_ERROR_NO_ERROR;
}

} // namespace jellyfin
} // namespace nuvrel
