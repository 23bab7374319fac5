#include "InstanceSettings.h"

#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cctype>
#include <cstdio>
#include <kodi/AddonBase.h>
#include <random>

namespace nuvrel
{

using utilities::Logger;
using utilities::LogLevel;
using utilities::WebUtils;

namespace
{

// Keys not mirrored by a field: the reference playlist's location and its older spelling.
constexpr const char* REFERENCE_PLAYLIST_PATH_TYPE = "referencePlaylistPathType";
constexpr const char* REFERENCE_PLAYLIST_PATH = "referencePlaylistPath";
constexpr const char* REFERENCE_PLAYLIST_URL = "referencePlaylistUrl";
constexpr const char* LEGACY_PATH = "catchupM3UPath";
constexpr const char* LEGACY_URL = "catchupM3UUrl";
constexpr const char* LEGACY_PATH_TYPE = "catchupM3UPathType";

constexpr int UNSET_PATH_TYPE = -1;
constexpr int MIGRATED_INPUT_STREAM = 3;
constexpr int MIN_POLL_INTERVAL_SECS = 15;
constexpr int MAX_POLL_INTERVAL_SECS = 3600;
constexpr int MIN_CHECK_TIMEOUT_SECS = 1;
constexpr int MIN_CHECK_INTERVAL_SECS = 5;

std::string BoolText(bool value)
{
  return value ? "true" : "false";
}

bool StartsWith(const std::string& text, const char* prefix)
{
  return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const char* suffix)
{
  const std::string tail = suffix;
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ToLower(std::string text)
{
  for (char& c : text)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

} // namespace

const std::vector<InstanceSettings::KeyDefinition>& InstanceSettings::KeyDefinitions()
{
  static const std::vector<KeyDefinition> definitions = []
  {
    const Values d;
    const auto s = KeyType::String;
    const auto b = KeyType::Boolean;
    const auto i = KeyType::Integer;
    return std::vector<KeyDefinition>{
        {"jellyfinServerAddress", s, d.jellyfinServerAddress},
        {"isLoggedIn", b, BoolText(d.isLoggedIn)},
        {"jellyfinServerName", s, d.jellyfinServerName},
        {"jellyfinDisplayUsername", s, d.jellyfinDisplayUsername},
        {"deviceId", s, ""},
        {"jellyfinAccessToken", s, d.jellyfinAccessToken},
        {"jellyfinUserId", s, d.jellyfinUserId},
        {"forceTranscode", b, BoolText(d.forceTranscode)},
        {"forceTranscoding", b, BoolText(d.forceTranscoding)},
        {"directPlayVideoCodecs", s, d.directPlayVideoCodecs},
        {"directPlayAudioCodecs", s, d.directPlayAudioCodecs},
        {"allowedHdrTypes", s, d.allowedHdrTypes},
        {"preferredVideoCodec", i, std::to_string(d.preferredVideoCodec)},
        {"preferredAudioCodec", i, std::to_string(d.preferredAudioCodec)},
        {"maxAudioChannels", i, std::to_string(d.maxAudioChannels)},
        {"maxStreamingBitrate", i, std::to_string(d.maxStreamingBitrate)},
        {"maxResolution", i, std::to_string(d.maxResolution)},
        {"inputStream", i, std::to_string(d.inputStream)},
        {"timeshiftEnabled", b, BoolText(d.timeshiftEnabled)},
        {"inProgressInputStream", i, std::to_string(d.inProgressInputStream)},
        {"mediaSegmentsEnabled", b, BoolText(d.mediaSegmentsEnabled)},
        {"skipCommercialMode", i, std::to_string(d.skipCommercialMode)},
        {REFERENCE_PLAYLIST_PATH_TYPE, i, std::to_string(UNSET_PATH_TYPE)},
        {REFERENCE_PLAYLIST_PATH, s, ""},
        {REFERENCE_PLAYLIST_URL, s, ""},
        {LEGACY_PATH, s, ""},
        {LEGACY_URL, s, ""},
        {LEGACY_PATH_TYPE, i, "0"},
        {"referencePlaylistEnabled", b, BoolText(d.referencePlaylistEnabled)},
        {"catchupEnabled", b, BoolText(d.catchupEnabled)},
        {"catchupQueryFormat", s, d.catchupQueryFormat},
        {"catchupDays", i, std::to_string(d.catchupDays)},
        {"allChannelsCatchupMode", i, std::to_string(d.allChannelsCatchupMode)},
        {"catchupPlayEpgAsLive", b, BoolText(d.catchupPlayEpgAsLive)},
        {"catchupWatchEpgBeginBufferMins", i, std::to_string(d.catchupWatchEpgBeginBufferMins)},
        {"catchupWatchEpgEndBufferMins", i, std::to_string(d.catchupWatchEpgEndBufferMins)},
        {"catchupOnlyOnFinishedProgrammes", b, BoolText(d.catchupOnlyOnFinishedProgrammes)},
        {"jellyfinUpdateIntervalHours", i, std::to_string(d.jellyfinUpdateIntervalHours)},
        {"timerRecordingPollInterval", i, std::to_string(d.timerRecordingPollIntervalSecs)},
        {"connectionchecktimeout", i, std::to_string(d.connectionCheckTimeoutSecs)},
        {"connectioncheckinterval", i, std::to_string(d.connectionCheckIntervalSecs)},
        // Read elsewhere.
        {"showNotifications", b, "true"},
        {"loginButton", s, ""},
        {"logoutButton", s, ""},
        {"testConnection", s, ""},
        {"restartAddon", s, ""},
        {"sessionItemId", s, ""},
        {"sessionMediaSourceId", s, ""},
        {"sessionPlaySessionId", s, ""},
        {"sessionLiveStreamId", s, ""},
        {"sessionPlayMethod", s, ""},
    };
  }();
  return definitions;
}

InstanceSettings::InstanceSettings() : m_values(std::make_shared<const Values>())
{
  ReadSettings();
}

std::shared_ptr<const InstanceSettings::Values> InstanceSettings::Snapshot() const
{
  std::lock_guard<std::mutex> lock(m_snapshotMutex);
  return m_values;
}

void InstanceSettings::Publish(std::shared_ptr<const Values> values)
{
  std::lock_guard<std::mutex> lock(m_snapshotMutex);
  m_values = std::move(values);
}

std::string InstanceSettings::GenerateDeviceId()
{
  std::random_device device("default");
  std::mt19937 generator(device());
  const unsigned int a = static_cast<unsigned int>(generator());
  const unsigned int b = static_cast<unsigned int>(generator());
  const unsigned int c = static_cast<unsigned int>(generator());
  const unsigned int d = static_cast<unsigned int>(generator());
  const unsigned int e = static_cast<unsigned int>(generator());
  const unsigned int f = static_cast<unsigned int>(generator());
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%08x%04x", a, b & 0xffffu,
                (c & 0x0fffu) | 0x4000u, (d & 0x3fffu) | 0x8000u, e, f & 0xffffu);
  return text;
}

void InstanceSettings::ReadSettings()
{
  using kodi::addon::GetSettingBoolean;
  using kodi::addon::GetSettingInt;
  using kodi::addon::GetSettingString;

  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  const auto previous = Snapshot();
  const Values defaults;
  auto v = std::make_shared<Values>();

  // The device id identifies this Kodi to the server; it is made once and then kept.
  v->deviceId = GetSettingString("deviceId", "");
  if (v->deviceId.empty())
  {
    v->deviceId = GenerateDeviceId();
    kodi::addon::SetSettingString("deviceId", v->deviceId);
    Logger::Log(LogLevel::Info, "%s - Generated a new device id", "ReadSettings");
  }

  v->jellyfinServerAddress =
      GetSettingString("jellyfinServerAddress", defaults.jellyfinServerAddress);
  v->isLoggedIn = GetSettingBoolean("isLoggedIn", defaults.isLoggedIn);
  v->jellyfinServerName = GetSettingString("jellyfinServerName", defaults.jellyfinServerName);
  v->jellyfinDisplayUsername =
      GetSettingString("jellyfinDisplayUsername", defaults.jellyfinDisplayUsername);
  v->jellyfinAccessToken = GetSettingString("jellyfinAccessToken", defaults.jellyfinAccessToken);
  v->jellyfinUserId = GetSettingString("jellyfinUserId", defaults.jellyfinUserId);
  v->forceTranscode = GetSettingBoolean("forceTranscode", defaults.forceTranscode);
  v->forceTranscoding = GetSettingBoolean("forceTranscoding", defaults.forceTranscoding);
  // A list the host cannot read keeps its last value rather than falling back.
  v->directPlayVideoCodecs =
      GetSettingString("directPlayVideoCodecs", previous->directPlayVideoCodecs);
  v->directPlayAudioCodecs =
      GetSettingString("directPlayAudioCodecs", previous->directPlayAudioCodecs);
  v->allowedHdrTypes = GetSettingString("allowedHdrTypes", previous->allowedHdrTypes);
  v->preferredVideoCodec = GetSettingInt("preferredVideoCodec", defaults.preferredVideoCodec);
  v->preferredAudioCodec = GetSettingInt("preferredAudioCodec", defaults.preferredAudioCodec);
  v->maxAudioChannels = GetSettingInt("maxAudioChannels", defaults.maxAudioChannels);
  v->maxStreamingBitrate = GetSettingInt("maxStreamingBitrate", defaults.maxStreamingBitrate);
  v->maxResolution = GetSettingInt("maxResolution", defaults.maxResolution);

  v->inputStream = GetSettingInt("inputStream", defaults.inputStream);
  if (v->inputStream == MIGRATED_INPUT_STREAM)
  {
    // That choice no longer exists; its successor is the first entry.
    v->inputStream = 0;
    kodi::addon::SetSettingInt("inputStream", 0);
  }

  v->timeshiftEnabled = GetSettingBoolean("timeshiftEnabled", defaults.timeshiftEnabled);
  v->inProgressInputStream = GetSettingInt("inProgressInputStream", defaults.inProgressInputStream);
  v->mediaSegmentsEnabled =
      GetSettingBoolean("mediaSegmentsEnabled", defaults.mediaSegmentsEnabled);
  v->skipCommercialMode = GetSettingInt("skipCommercialMode", defaults.skipCommercialMode);

  const std::string path = GetSettingString(REFERENCE_PLAYLIST_PATH, "");
  const std::string url = GetSettingString(REFERENCE_PLAYLIST_URL, "");
  const int pathType = GetSettingInt(REFERENCE_PLAYLIST_PATH_TYPE, UNSET_PATH_TYPE);
  const std::string legacyPath = GetSettingString(LEGACY_PATH, "");
  const std::string legacyUrl = GetSettingString(LEGACY_URL, "");
  const int legacyPathType = GetSettingInt(LEGACY_PATH_TYPE, 0);
  if (pathType == 0)
  {
    v->referencePlaylistLocation = path;
  }
  else if (pathType > 0)
  {
    v->referencePlaylistLocation = url;
  }
  else if (legacyPath.empty() && legacyUrl.empty())
  {
    v->referencePlaylistLocation = path;
  }
  else
  {
    // Older versions kept the playlist under catchup keys: move it over once.
    kodi::addon::SetSettingInt(REFERENCE_PLAYLIST_PATH_TYPE, legacyPathType);
    kodi::addon::SetSettingString(REFERENCE_PLAYLIST_PATH, legacyPath);
    kodi::addon::SetSettingString(REFERENCE_PLAYLIST_URL, legacyUrl);
    v->referencePlaylistLocation = legacyPathType != 0 ? legacyUrl : legacyPath;
    if (GetSettingBoolean("catchupEnabled", false))
      kodi::addon::SetSettingBoolean("referencePlaylistEnabled", true);
    Logger::Log(LogLevel::Info, "%s - Moved the reference playlist settings to their new keys",
                "ReadSettings");
  }
  v->referencePlaylistEnabled =
      GetSettingBoolean("referencePlaylistEnabled", defaults.referencePlaylistEnabled);
  v->catchupEnabled = GetSettingBoolean("catchupEnabled", defaults.catchupEnabled);

  v->catchupQueryFormat = GetSettingString("catchupQueryFormat", defaults.catchupQueryFormat);
  v->catchupDays = GetSettingInt("catchupDays", defaults.catchupDays);
  v->allChannelsCatchupMode =
      GetSettingInt("allChannelsCatchupMode", defaults.allChannelsCatchupMode);
  v->catchupPlayEpgAsLive =
      GetSettingBoolean("catchupPlayEpgAsLive", defaults.catchupPlayEpgAsLive);
  v->catchupWatchEpgBeginBufferMins =
      GetSettingInt("catchupWatchEpgBeginBufferMins", defaults.catchupWatchEpgBeginBufferMins);
  v->catchupWatchEpgEndBufferMins =
      GetSettingInt("catchupWatchEpgEndBufferMins", defaults.catchupWatchEpgEndBufferMins);
  v->catchupOnlyOnFinishedProgrammes = GetSettingBoolean("catchupOnlyOnFinishedProgrammes",
                                                         defaults.catchupOnlyOnFinishedProgrammes);
  v->jellyfinUpdateIntervalHours =
      GetSettingInt("jellyfinUpdateIntervalHours", defaults.jellyfinUpdateIntervalHours);
  v->timerRecordingPollIntervalSecs =
      GetSettingInt("timerRecordingPollInterval", defaults.timerRecordingPollIntervalSecs);
  v->connectionCheckTimeoutSecs =
      GetSettingInt("connectionchecktimeout", defaults.connectionCheckTimeoutSecs);
  v->connectionCheckIntervalSecs =
      GetSettingInt("connectioncheckinterval", defaults.connectionCheckIntervalSecs);

  if (v->catchupWatchEpgBeginBufferMins < 0)
    v->catchupWatchEpgBeginBufferMins = 0;
  if (v->catchupWatchEpgEndBufferMins < 0)
    v->catchupWatchEpgEndBufferMins = 0;
  if (v->timerRecordingPollIntervalSecs < MIN_POLL_INTERVAL_SECS)
    v->timerRecordingPollIntervalSecs = MIN_POLL_INTERVAL_SECS;
  else if (v->timerRecordingPollIntervalSecs > MAX_POLL_INTERVAL_SECS)
    v->timerRecordingPollIntervalSecs = MAX_POLL_INTERVAL_SECS;
  if (v->connectionCheckTimeoutSecs < MIN_CHECK_TIMEOUT_SECS)
    v->connectionCheckTimeoutSecs = MIN_CHECK_TIMEOUT_SECS;
  if (v->connectionCheckIntervalSecs < MIN_CHECK_INTERVAL_SECS)
    v->connectionCheckIntervalSecs = MIN_CHECK_INTERVAL_SECS;

  v->jellyfinBaseUrl = MakeBaseUrl(v->jellyfinServerAddress);
  v->jellyfinHost = HostOfBaseUrl(v->jellyfinBaseUrl);
  v->insecureRemoteConnection = IsInsecureRemoteBaseUrl(v->jellyfinBaseUrl);

  Publish(std::move(v));
}

template <class T, class Persist>
void InstanceSettings::Update(T Values::*field, const T& value, Persist persist)
{
  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  if (m_writesStopped || (*Snapshot()).*field == value)
    return;
  persist(value);
  // Taken after the write: a host that reported the change back on this thread may have
  // re-read everything meanwhile.
  auto updated = std::make_shared<Values>(*Snapshot());
  (*updated).*field = value;
  Publish(std::move(updated));
}

void InstanceSettings::SetJellyfinDisplayUsername(const std::string& name)
{
  Update(&Values::jellyfinDisplayUsername, name,
         [](const std::string& value)
         { kodi::addon::SetSettingString("jellyfinDisplayUsername", value); });
}

void InstanceSettings::SetJellyfinAccessToken(const std::string& token)
{
  Update(&Values::jellyfinAccessToken, token,
         [](const std::string& value)
         { kodi::addon::SetSettingString("jellyfinAccessToken", value); });
}

void InstanceSettings::SetJellyfinUserId(const std::string& userId)
{
  Update(&Values::jellyfinUserId, userId,
         [](const std::string& value) { kodi::addon::SetSettingString("jellyfinUserId", value); });
}

void InstanceSettings::SetJellyfinServerName(const std::string& name)
{
  Update(&Values::jellyfinServerName, name,
         [](const std::string& value)
         { kodi::addon::SetSettingString("jellyfinServerName", value); });
}

void InstanceSettings::SetLoggedIn(bool loggedIn)
{
  Update(&Values::isLoggedIn, loggedIn,
         [](bool value) { kodi::addon::SetSettingBoolean("isLoggedIn", value); });
}

void InstanceSettings::StopWriting()
{
  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  m_writesStopped = true;
}

void InstanceSettings::SetJellyfinLogin(const std::string* displayName, const std::string& token,
                                        const std::string& userId)
{
  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  if (m_writesStopped)
    return;
  const auto current = Snapshot();
  const bool nameChanged = displayName && current->jellyfinDisplayUsername != *displayName;
  const bool tokenChanged = current->jellyfinAccessToken != token;
  const bool userChanged = current->jellyfinUserId != userId;
  if (!nameChanged && !tokenChanged && !userChanged)
    return;
  // Every value is written to Kodi first; the new snapshot then shows all of them at once.
  if (nameChanged)
    kodi::addon::SetSettingString("jellyfinDisplayUsername", *displayName);
  if (tokenChanged)
    kodi::addon::SetSettingString("jellyfinAccessToken", token);
  if (userChanged)
    kodi::addon::SetSettingString("jellyfinUserId", userId);
  auto updated = std::make_shared<Values>(*Snapshot());
  if (displayName)
    updated->jellyfinDisplayUsername = *displayName;
  updated->jellyfinAccessToken = token;
  updated->jellyfinUserId = userId;
  Publish(std::move(updated));
}

std::string InstanceSettings::MakeBaseUrl(const std::string& address)
{
  if (address.empty())
    return "";

  std::string text = address;
  while (!text.empty() && text.back() == '/')
    text.pop_back();

  // Case-sensitive on purpose: the address is used exactly as typed.
  std::string scheme = "http";
  std::string rest = text;
  if (StartsWith(text, "https://"))
  {
    scheme = "https";
    rest = text.substr(8);
  }
  else if (StartsWith(text, "http://"))
  {
    rest = text.substr(7);
  }

  const size_t slash = rest.find('/');
  if (slash != std::string::npos)
    rest.resize(slash);

  const std::string candidate = scheme + "://" + rest;
  WebUtils::UrlAuthority authority;
  if (WebUtils::SplitAuthority(candidate, authority) && authority.hostEnd < candidate.size() &&
      candidate[authority.hostEnd] == ':')
    return candidate;

  return candidate + (scheme == "https" ? ":443" : ":8096");
}

std::string InstanceSettings::HostOfBaseUrl(const std::string& baseUrl)
{
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(baseUrl, authority))
    return "";
  return baseUrl.substr(authority.hostStart, authority.hostEnd - authority.hostStart);
}

bool InstanceSettings::IsInsecureRemoteBaseUrl(const std::string& baseUrl)
{
  if (!StartsWith(baseUrl, "http://"))
    return false;

  const std::string host = ToLower(HostOfBaseUrl(baseUrl));
  if (host.empty() || WebUtils::IsLoopbackHost(host))
    return false;
  if (host.size() > 6 && EndsWith(host, ".local"))
    return false;

  if (host[0] == '[')
  {
    // Unique-local (fc00::/7) and link-local (fe80::/10) addresses stay on the local network.
    const std::string two = host.substr(1, 2);
    if (two == "fc" || two == "fd")
      return false;
    if (host.size() > 3)
    {
      const std::string three = host.substr(1, 3);
      return !(three == "fe8" || three == "fe9" || three == "fea" || three == "feb");
    }
    return true;
  }

  // A single-label name can only be resolved locally.
  if (host.find('.') == std::string::npos)
    return false;

  if (StartsWith(host, "10.") || StartsWith(host, "192.168.") || StartsWith(host, "169.254."))
    return false;
  if (StartsWith(host, "172."))
  {
    int second = 0;
    for (size_t i = 4; i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])); ++i)
    {
      second = second * 10 + (host[i] - '0');
      if (second > 255)
        break;
    }
    return !(second >= 16 && second <= 31);
  }
  return true;
}

} // namespace nuvrel
