// The channel loader: playback resolution through PlaybackInfo, transcoding URL post-processing.
#include "JellyfinChannelLoader.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/ChannelLoaderSupport.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/PlaybackInfo.h"
#include "playlist/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StringUtils.h"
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
using nuvrel::utilities::StartsWith;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
using namespace loader_support;

// --- playback resolution ---------------------------------------------------------------------

LivePlaybackResult JellyfinChannelLoader::ResolveLivePlayback(const data::Channel& channel,
                                                              const ChannelOverrides& overrides,
                                                              bool catchupRequested)
{
  // No lock here: each way records its session in one step and hands back the session's id.
  const bool directPlay =
      catchupRequested || (overrides.forceDirectPlay && *overrides.forceDirectPlay);
  if (!channel.playlistURL.empty() &&
      (directPlay || (!overrides.IsRemux(*settings) && !overrides.IsTranscode(*settings))))
  {
    std::string url = channel.playlistURL;
    RewriteLocalhost(url);
    std::string playSessionId = WritePlaylistSessionFile(channel.jellyfinId);
    Logger::Log(LogLevel::Debug, "%s - Playlist direct play: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return {url, true, std::move(playSessionId)};
  }

  if (channel.playlistURL.empty() && catchupRequested)
    return {"", false, ""};

  if (channel.jellyfinId.empty())
    return {"", false, ""};
  LivePlaybackResult result;
  result.url = ResolveItemStreamUrl(channel.jellyfinId, overrides, result.playSessionId);
  if (result.url.empty())
    result.playSessionId.clear();
  return result;
}

std::string JellyfinChannelLoader::GetLiveStreamUrl(const std::string& jellyfinChannelId,
                                                    const ChannelOverrides& overrides)
{
  return GetItemStreamUrl(jellyfinChannelId, overrides);
}

std::string JellyfinChannelLoader::GetItemStreamUrl(const std::string& id,
                                                    const ChannelOverrides& overrides)
{
  std::string playSessionId;
  return ResolveItemStreamUrl(id, overrides, playSessionId);
}

std::string JellyfinChannelLoader::ResolveItemStreamUrl(const std::string& id,
                                                        const ChannelOverrides& overrides,
                                                        std::string& playSessionId)
{
  try
  {
    PlaybackSession session;
    std::string url = GetItemStreamUrlInternal(id, overrides, session);
    playSessionId = session.playSessionId;
    return url;
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing PlaybackInfo: %s", __func__, e.what());
    return "";
  }
}

std::string JellyfinChannelLoader::GetRecordingStreamUrl(const std::string& id,
                                                         bool recordingInProgress,
                                                         const ChannelOverrides& overrides)
{
  try
  {
    PlaybackSession session;
    return GetRecordingStreamUrlInternal(id, recordingInProgress, overrides, session);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing PlaybackInfo: %s", __func__, e.what());
    return "";
  }
}

int JellyfinChannelLoader::RequestBitrate(const ChannelOverrides& overrides) const
{
  return overrides.maxBitrate ? *overrides.maxBitrate
                              : TableBitrate(settings->GetMaxStreamingBitrate());
}

const Json::Value*
JellyfinChannelLoader::RequestPlaybackInfo(const JellyfinClient& client, const std::string& id,
                                           Json::Value profile, const ChannelOverrides& overrides,
                                           const char* what, Json::Value& response,
                                           PlaybackSession& session) const
{
  Json::Value request(Json::objectValue);
  request["UserId"] = client.GetUserId();
  request["DeviceProfile"] = std::move(profile);
  request["AutoOpenLiveStream"] = true;
  const std::string body = json::WriteCompact(request);
  Logger::Log(LogLevel::Debug, "%s - PlaybackInfo request body: %s", __func__, body.c_str());

  session.maxStreamingBitrate = RequestBitrate(overrides);

  response = client.SendPost("/Items/" + WebUtils::EncodePathSegment(id) + "/PlaybackInfo", body);
  PlaybackSource found;
  if (!ReadPlaybackSource(response, found))
  {
    Logger::Log(LogLevel::Error, "%s - PlaybackInfo returned no media sources for %s %s", __func__,
                what, id.c_str());
    return nullptr;
  }

  // The session of this playback; the caller records whether it is a recording in progress.
  session.sourceBitrate = found.bitrate;
  session.liveStreamId = std::move(found.liveStreamId);
  session.playSessionId = std::move(found.playSessionId);
  session.mediaSourceId = std::move(found.mediaSourceId);
  session.itemId = id;
  return found.source;
}

bool ReadPlaybackSource(const Json::Value& response, PlaybackSource& found)
{
  const Json::Value* sources = json::Member(response, "MediaSources");
  if (!sources || !sources->isArray() || sources->empty())
    return false;
  const Json::Value& source = (*sources)[0];
  const Json::Value* bitrate = json::Member(source, "Bitrate");
  PlaybackSource read;
  read.source = &source;
  read.bitrate = bitrate ? json::IntOrZero(*bitrate) : 0;
  read.liveStreamId = json::Text(source, "LiveStreamId");
  read.playSessionId = json::Text(response, "PlaySessionId");
  read.mediaSourceId = json::Text(source, "Id");
  found = std::move(read);
  return true;
}

void JellyfinChannelLoader::PublishSession(const PlaybackSession& session)
{
  std::lock_guard<std::recursive_mutex> lock(sessionMutex);
  liveStreamId = session.liveStreamId;
  itemId = session.itemId;
  mediaSourceId = session.mediaSourceId;
  playSessionId = session.playSessionId;
  playMethod = session.playMethod;
  inProgress = session.inProgress;
  maxStreamingBitrate = session.maxStreamingBitrate;
  sourceBitrate = session.sourceBitrate;
  WriteSessionFile();
}

std::string JellyfinChannelLoader::GetItemStreamUrlInternal(const std::string& id,
                                                            const ChannelOverrides& overrides,
                                                            PlaybackSession& session)
{
  Logger::Log(LogLevel::Debug, "%s - Getting stream URL for item %s", __func__, id.c_str());
  CloseLiveStream();

  auto currentClient = GetClient();
  if (!currentClient)
    return "";

  Json::Value response;
  const Json::Value* found = RequestPlaybackInfo(*currentClient, id, BuildDeviceProfile(overrides),
                                                 overrides, "item", response, session);
  if (!found)
    return "";
  session.inProgress = false;
  const PlaybackSource source{found, session.liveStreamId, session.mediaSourceId,
                              session.playSessionId, session.sourceBitrate};
  const std::string url = ItemStreamUrlFromSource(
      source, id, currentClient->GetBaseUrl(), currentClient->GetAccessToken(),
      currentClient->BuildAuthHeader(), overrides, session.maxStreamingBitrate, session.playMethod);
  if (url.empty())
    return "";

  Logger::Log(LogLevel::Debug, "%s - Stream URL: %s", __func__, WebUtils::RedactUrl(url).c_str());
  PublishSession(session);
  return url;
}

std::string JellyfinChannelLoader::ItemStreamUrlFromSource(
    const PlaybackSource& found, const std::string& id, const std::string& baseUrl,
    const std::string& accessToken, const std::string& authorizationHeader,
    const ChannelOverrides& overrides, int maxBitrate, std::string& playMethod) const
{
  const char* method = __func__;
  const Json::Value& source = *found.source;
  const std::string transcodingUrl = json::Text(source, "TranscodingUrl");
  const bool transcoding = !transcodingUrl.empty();
  playMethod = transcoding ? "Transcode" : "DirectPlay";
  // Only logged: a value of another kind counts as false rather than failing the playback.
  const Json::Value* directPlayValue = json::Member(source, "SupportsDirectPlay");
  const bool supportsDirectPlay =
      directPlayValue && directPlayValue->isBool() && directPlayValue->asBool();
  Logger::Log(LogLevel::Debug,
              "%s - LiveStreamId: %s, PlaySessionId: %s, PlayMethod: %s, SupportsDirectPlay: %s, "
              "Bitrate: %d",
              method, found.liveStreamId.c_str(), found.playSessionId.c_str(), playMethod.c_str(),
              supportsDirectPlay ? "true" : "false", found.bitrate);

  std::string url;
  if (transcoding)
  {
    url = PostProcessTranscodingUrl(baseUrl, transcodingUrl, overrides.IsAdaptive(),
                                    overrides.IsTranscode(*settings), overrides.IsRemux(*settings),
                                    maxBitrate);
    if (url.empty())
      return "";
  }
  else
  {
    const std::string path = json::Text(source, "Path");
    if (!path.empty())
    {
      // The player opens whatever it is given: from the server only network streams, never a
      // local file or another of the host's own schemes.
      if (!IsPlayableNetworkScheme(WebUtils::SchemeOf(path)))
      {
        Logger::Log(LogLevel::Error, "%s - Refusing a stream path that is not a network URL: %s",
                    method, WebUtils::RedactUrl(path).c_str());
        return "";
      }
      url = path;
      RebaseLoopbackStreamFile(url, baseUrl);
    }
  }
  if (url.empty())
  {
    url = baseUrl + "/Videos/" + WebUtils::EncodePathSegment(id) + "/live.m3u8" +
          "?LiveStreamId=" + WebUtils::UrlEncode(found.liveStreamId) +
          "&MediaSourceId=" + WebUtils::UrlEncode(found.mediaSourceId);
  }

  RewriteLocalhost(url);
  AuthorizeStreamUrl(url, baseUrl, accessToken, authorizationHeader);
  return url;
}

std::string JellyfinChannelLoader::GetRecordingStreamUrlInternal(const std::string& id,
                                                                 bool recordingInProgress,
                                                                 const ChannelOverrides& overrides,
                                                                 PlaybackSession& session)
{
  Logger::Log(LogLevel::Debug, "%s - Getting recording stream URL for %s", __func__, id.c_str());
  CloseLiveStream();

  auto currentClient = GetClient();
  if (!currentClient)
    return "";

  ChannelOverrides effective = overrides;
  if (recordingInProgress)
  {
    // A recording still being written cannot be played from its file; the server remuxes it.
    effective.forceRemux = true;
    effective.forceDirectPlay = false;
  }
  Json::Value profile = BuildDeviceProfile(effective);
  if (recordingInProgress)
    profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  for (Json::Value& transcodingProfile : profile["TranscodingProfiles"])
    transcodingProfile["MinSegments"] = "3";

  Json::Value response;
  const Json::Value* found = RequestPlaybackInfo(*currentClient, id, std::move(profile), effective,
                                                 "recording", response, session);
  if (!found)
    return "";
  session.inProgress = recordingInProgress;
  const PlaybackSource source{found, session.liveStreamId, session.mediaSourceId,
                              session.playSessionId, session.sourceBitrate};
  const std::string url = RecordingStreamUrlFromSource(
      source, id, currentClient->GetBaseUrl(), currentClient->GetAccessToken(),
      currentClient->BuildAuthHeader(), effective, session.maxStreamingBitrate, session.playMethod);
  if (url.empty())
    return "";

  Logger::Log(LogLevel::Debug, "%s - Recording stream URL: %s", __func__,
              WebUtils::RedactUrl(url).c_str());
  PublishSession(session);
  return url;
}

std::string JellyfinChannelLoader::RecordingStreamUrlFromSource(
    const PlaybackSource& found, const std::string& id, const std::string& baseUrl,
    const std::string& accessToken, const std::string& authorizationHeader,
    const ChannelOverrides& effective, int maxBitrate, std::string& playMethod) const
{
  const Json::Value& source = *found.source;
  const std::string transcodingUrl = json::Text(source, "TranscodingUrl");
  const bool transcoding = !transcodingUrl.empty();
  playMethod = transcoding ? "Transcode" : "DirectPlay";
  Logger::Log(LogLevel::Debug, "%s - LiveStreamId: %s, PlayMethod: %s, TranscodingUrl: %s",
              __func__, found.liveStreamId.c_str(), playMethod.c_str(),
              transcoding ? "present" : "absent");

  std::string url;
  if (transcoding)
  {
    url = PostProcessTranscodingUrl(baseUrl, transcodingUrl, true, effective.IsTranscode(*settings),
                                    effective.IsRemux(*settings), maxBitrate);
    if (url.empty())
      return "";
  }
  else
    url = baseUrl + "/Videos/" + WebUtils::EncodePathSegment(id) + "/stream?static=true";

  RewriteLocalhost(url);
  AuthorizeStreamUrl(url, baseUrl, accessToken, authorizationHeader);
  return url;
}

std::string JellyfinChannelLoader::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                             const std::string& transcodingUrl,
                                                             bool adaptive, bool forceTranscode,
                                                             bool forceRemux) const
{
  int limit;
  {
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    limit = maxStreamingBitrate;
  }
  return PostProcessTranscodingUrl(baseUrl, transcodingUrl, adaptive, forceTranscode, forceRemux,
                                   limit);
}

std::string JellyfinChannelLoader::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                             const std::string& transcodingUrl,
                                                             bool adaptive, bool forceTranscode,
                                                             bool forceRemux, int limit) const
{
  // The server normally gives a path; an absolute URL is taken as it is when it lies on the
  // server itself (the token is appended to it) and refused anywhere else. A path must start
  // with '/': appended to the base URL, anything else would go on its authority ("@host/..."
  // or ".example/..." would name another host).
  std::string relative = transcodingUrl;
  bool onServer = relative.empty() || relative[0] == '/';
  if (!WebUtils::SchemeOf(transcodingUrl).empty())
  {
    std::string absolute = transcodingUrl;
    RewriteLocalhost(absolute);
    onServer = WebUtils::IsOnOrigin(absolute, baseUrl);
    if (onServer)
      relative = absolute.substr(baseUrl.size());
  }
  if (!onServer)
  {
    Logger::Log(LogLevel::Error, "%s - Refusing a transcoding URL outside the server: %s", __func__,
                WebUtils::RedactUrl(transcodingUrl).c_str());
    return "";
  }

  const std::size_t questionMark = relative.find('?');
  if (questionMark == std::string::npos)
    return baseUrl + relative;

  std::string path = relative.substr(0, questionMark);
  const std::vector<std::string> parameters = Split(relative.substr(questionMark + 1), '&');

  const int tableKbps = TableBitrateKbps(settings->GetMaxStreamingBitrate());
  if (limit < 1)
    limit = tableKbps > 0 ? tableKbps * 1000 : NoBitrateLimit;
  const bool unlimited = limit > 999999999 || tableKbps == 0;
  const bool remuxOnly = forceRemux && !forceTranscode;

  std::string query;
  bool first = true;
  for (const auto& parameter : parameters)
  {
    if (StartsWith(parameter, "allowVideoStreamCopy="))
      continue;
    if (forceTranscode && StartsWith(parameter, "allowAudioStreamCopy="))
      continue;
    if (!remuxOnly && !unlimited &&
        (StartsWith(parameter, "AudioBitrate=") || StartsWith(parameter, "VideoBitrate=")))
      continue;
    if (!first)
      query += '&';
    query += parameter;
    first = false;
  }

  const auto append = [&query](const std::string& parameter)
  {
    if (!query.empty())
      query += '&';
    query += parameter;
  };
  if (!remuxOnly)
  {
    if (!unlimited)
    {
      const int audio = limit < 3840000 ? limit / 10 : 384000;
      const int video = limit - audio;
      append("VideoBitrate=" + std::to_string(video));
      append("AudioBitrate=" + std::to_string(audio));
    }
    if (forceTranscode)
    {
      append("allowVideoStreamCopy=false");
      append("allowAudioStreamCopy=false");
    }
  }

  // Kodi's own HLS reader wants the media playlist, not the master playlist.
  if (!adaptive)
  {
    std::size_t at = path.find("stream");
    if (at != std::string::npos)
    {
      path.replace(at, 6, "live");
    }
    else
    {
      at = path.find("master");
      if (at != std::string::npos)
        path.replace(at, 6, "live");
    }
  }

  return baseUrl + path + "?" + query;
}

void JellyfinChannelLoader::RewriteLocalhost(std::string& url) const
{
  const std::string host = settings->GetJellyfinHost();
  if (host.empty())
    return;
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(url, authority))
    return;
  const std::size_t length = authority.hostEnd - authority.hostStart;
  if (WebUtils::IsLoopbackHost(url.substr(authority.hostStart, length)))
    url.replace(authority.hostStart, length, host);
}

void JellyfinChannelLoader::RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl)
{
  static const std::string streamFiles = "/LiveTv/LiveStreamFiles/";
  if (baseUrl.empty())
    return;
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(url, authority))
    return;
  const std::string host = url.substr(authority.hostStart, authority.hostEnd - authority.hostStart);
  if (WebUtils::IsLoopbackHost(host) &&
      url.compare(authority.authorityEnd, streamFiles.size(), streamFiles) == 0)
    url = baseUrl + url.substr(authority.authorityEnd);
}

} // namespace jellyfin
} // namespace nuvrel
