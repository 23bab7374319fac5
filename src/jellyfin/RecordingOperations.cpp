#include "JellyfinRecordingManager.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JsonFields.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <json/json.h>
#include <mutex>
#include <string>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{

void JellyfinRecordingManager::MarkUserStopped(const std::string& key)
{
  if (key.empty())
    return;
  std::lock_guard<std::mutex> lock(m_dataMutex);
  m_userStopped[key] = Clock::NowSeconds();
}

PVR_ERROR JellyfinRecordingManager::DeleteRecording(const kodi::addon::PVRRecording& recording)
{
  const std::string id = recording.GetRecordingId();
  Logger::Log(LogLevel::Info, "%s - Deleting recording %s", __func__, id.c_str());
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  MarkUserStopped(id);
  const std::string segment = WebUtils::EncodePathSegment(id);
  if (!client->SendDelete("/Items/" + segment) &&
      !client->SendDelete("/LiveTv/Recordings/" + segment))
    return PVR_ERROR_SERVER_ERROR;
  // The caller polls, off Kodi's thread, and raises the updates the poll reports.
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR
JellyfinRecordingManager::SetRecordingPlayCount(const kodi::addon::PVRRecording& recording,
                                                int count)
{
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  const std::string id = recording.GetRecordingId();
  const std::string path = "/UserPlayedItems/" + WebUtils::EncodePathSegment(id) +
                           "?userId=" + WebUtils::UrlEncode(client->GetUserId());
  bool ok = false;
  if (count < 1)
  {
    Logger::Log(LogLevel::Info, "%s - Marking unwatched: %s", __func__, id.c_str());
    ok = client->SendDelete(path);
  }
  else
  {
    Logger::Log(LogLevel::Info, "%s - Marking watched: %s", __func__, id.c_str());
    ok = client->SendPostExpectSuccess(path, "{}");
  }
  return ok ? PVR_ERROR_NO_ERROR : PVR_ERROR_SERVER_ERROR;
}

PVR_ERROR
JellyfinRecordingManager::SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                         int position)
{
  auto client = GetClient();
  if (!client)
    return PVR_ERROR_SERVER_ERROR;

  const int seconds = position < 0 ? 0 : position;
  Json::Value body(Json::objectValue);
  body["PlaybackPositionTicks"] = static_cast<Json::Int64>(seconds) * 10000000;
  const std::string id = recording.GetRecordingId();
  Logger::Log(LogLevel::Debug, "%s - Setting resume position %ds for %s", __func__, seconds,
              id.c_str());
  const bool ok =
      client->SendPostExpectSuccess("/UserItems/" + WebUtils::EncodePathSegment(id) + "/UserData" +
                                        "?userId=" + WebUtils::UrlEncode(client->GetUserId()),
                                    json::WriteCompact(body));
  return ok ? PVR_ERROR_NO_ERROR : PVR_ERROR_SERVER_ERROR;
}

PVR_ERROR
JellyfinRecordingManager::GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                         int& position)
{
  // The resume point reaches Kodi with the recording record itself.
  position = -1;
  return PVR_ERROR_NOT_IMPLEMENTED;
}

} // namespace jellyfin
} // namespace nuvrel
