// The channel loader: the playback session files for the companion service.
#include "JellyfinChannelLoader.h"

#include "jellyfin/ChannelLoaderSupport.h"

#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/PVR.h>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

namespace
{

// --- session file helpers --------------------------------------------------------------------

std::string SanitiseFileName(const std::string& id)
{
  std::string name = id;
  for (char& c : name)
  {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!keep)
      c = '_';
  }
  return name;
}

bool OpenForWrite(kodi::vfs::CFile& file, const std::string& path)
{
  if (file.OpenFileForWrite(path, true))
    return true;

  // The folder may not exist yet (first start, or removed by someone else).
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos)
    return false;
  const std::string folder = path.substr(0, slash + 1);
  if (!kodi::vfs::DirectoryExists(folder) && !kodi::vfs::CreateDirectory(folder))
    return false;
  return file.OpenFileForWrite(path, true);
}

// Writes through a temporary sibling and a rename, so readers see the old or the new file,
// never a partial one.
void SafeWrite(const std::string& text, const std::string& path)
{
  const std::string temporary = path + ".tmp";
  {
    kodi::vfs::CFile file;
    if (!OpenForWrite(file, temporary))
      return;
    const ssize_t written = file.Write(text.data(), text.size());
    file.Close();
    if (written < 0 || static_cast<std::size_t>(written) < text.size())
    {
      kodi::vfs::DeleteFile(temporary);
      return;
    }
  }

  if (kodi::vfs::RenameFile(temporary, path))
    return;
  // Some file layers refuse to rename onto an existing file.
  kodi::vfs::DeleteFile(path);
  if (!kodi::vfs::RenameFile(temporary, path))
    kodi::vfs::DeleteFile(temporary);
}

} // namespace

// --- playback session ------------------------------------------------------------------------

void JellyfinChannelLoader::WriteSessionFile()
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  const std::string folder = kodi::addon::GetUserPath();

  Json::Value session(Json::objectValue);
  session["ItemId"] = itemId;
  session["MediaSourceId"] = mediaSourceId;
  session["PlaySessionId"] = playSessionId;
  session["LiveStreamId"] = liveStreamId;
  session["PlayMethod"] = playMethod;
  session["InProgress"] = inProgress;
  session["WrittenAtMs"] = static_cast<Json::Int64>(Clock::NowMilliseconds());
  session["BaseUrl"] = settings->GetJellyfinBaseUrl();
  const std::string text = json::WriteCompact(session);

  SafeWrite(text, folder + "session.json");

  if (liveStreamId.empty() || playSessionId.empty())
    return;
  const std::string pending = folder + "pending/";
  if (!kodi::vfs::DirectoryExists(pending) && !kodi::vfs::CreateDirectory(pending))
    return;
  SafeWrite(text, pending + SanitiseFileName(playSessionId) + ".json");
}

std::string JellyfinChannelLoader::WritePlaylistSessionFile(const std::string& jellyfinChannelId)
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  CloseLiveStream();
  itemId = jellyfinChannelId;
  inProgress = false;
  playMethod = "DirectPlay";
  playSessionId = jellyfinChannelId + "-" + std::to_string(Clock::NowSeconds());
  WriteSessionFile();
  return playSessionId;
}

void JellyfinChannelLoader::CloseLiveStream()
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  if (liveStreamId.empty() && playSessionId.empty())
    return;
  Logger::Log(LogLevel::Info, "%s - Clearing session %s, stream %s", __func__,
              playSessionId.c_str(), liveStreamId.c_str());
  liveStreamId.clear();
  playSessionId.clear();
  mediaSourceId.clear();
  itemId.clear();
  playMethod.clear();
}

std::string JellyfinChannelLoader::GetPlaySessionId() const
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  return playSessionId;
}

std::string JellyfinChannelLoader::GetPlayingItemId() const
{
  kodi::vfs::CFile file;
  if (!file.OpenFile(kodi::addon::GetUserPath() + "session.json", ADDON_READ_NO_CACHE))
    return "";
  std::string content;
  char buffer[1024];
  ssize_t read;
  while ((read = file.Read(buffer, sizeof(buffer))) > 0)
    content.append(buffer, static_cast<std::size_t>(read));
  file.Close();
  if (content.empty())
    return "";

  Json::CharReaderBuilder builder;
  Json::Value session;
  std::string errors;
  std::istringstream stream(content);
  if (!Json::parseFromStream(builder, stream, &session, &errors))
    return "";
  const Json::Value* value = json::Member(session, "ItemId");
  if (!value || !value->isConvertibleTo(Json::stringValue))
    return "";
  return value->asString();
}

} // namespace jellyfin
} // namespace nuvrel
