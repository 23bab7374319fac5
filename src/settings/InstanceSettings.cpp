#include "InstanceSettings.h"

#include "utilities/Logger.h"
#include "utilities/StringUtils.h"
#include "utilities/WebUtils.h"

#include <cctype>
#include <cstdio>
#include <kodi/AddonBase.h>
#include <random>

namespace nuvrel
{

using utilities::EndsWith;
using utilities::Logger;
using utilities::LogLevel;
using utilities::LowerAscii;
using utilities::StartsWith;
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
constexpr int MAX_CHECK_TIMEOUT_SECS = 60;
constexpr int MAX_CHECK_INTERVAL_SECS = 600;

// The range of a numeric setting as its definition declares it (for option lists: the first and
// last option).
struct NumericRange
{
  const char* key;
  int minimum;
  int maximum;
  int InstanceSettings::Values::*field;
};

std::string BoolText(bool value)
{
  return value ? "true" : "false";
}

std::string Trim(const std::string& text)
{
  const char* const blanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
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

  // A stored value can lie outside what the settings dialog offers (an edited or old settings
  // file): every number is held to the range its definition declares.
  const NumericRange ranges[] = {
      {"preferredVideoCodec", 0, 2, &Values::preferredVideoCodec},
      {"preferredAudioCodec", 0, 3, &Values::preferredAudioCodec},
      {"maxAudioChannels", 1, 8, &Values::maxAudioChannels},
      {"maxStreamingBitrate", 0, 15, &Values::maxStreamingBitrate},
      {"maxResolution", 0, 5, &Values::maxResolution},
      {"inputStream", 0, 2, &Values::inputStream},
      {"inProgressInputStream", 0, 1, &Values::inProgressInputStream},
      {"skipCommercialMode", 0, 2, &Values::skipCommercialMode},
      {"catchupDays", 1, 30, &Values::catchupDays},
      {"allChannelsCatchupMode", 0, 7, &Values::allChannelsCatchupMode},
      {"catchupWatchEpgBeginBufferMins", 0, 60, &Values::catchupWatchEpgBeginBufferMins},
      {"catchupWatchEpgEndBufferMins", 0, 60, &Values::catchupWatchEpgEndBufferMins},
      {"jellyfinUpdateIntervalHours", 1, 168, &Values::jellyfinUpdateIntervalHours},
      {"timerRecordingPollInterval", MIN_POLL_INTERVAL_SECS, MAX_POLL_INTERVAL_SECS,
       &Values::timerRecordingPollIntervalSecs},
      {"connectionchecktimeout", MIN_CHECK_TIMEOUT_SECS, MAX_CHECK_TIMEOUT_SECS,
       &Values::connectionCheckTimeoutSecs},
      {"connectioncheckinterval", MIN_CHECK_INTERVAL_SECS, MAX_CHECK_INTERVAL_SECS,
       &Values::connectionCheckIntervalSecs},
  };
  for (const NumericRange& range : ranges)
  {
    int& value = (*v).*(range.field);
    if (value >= range.minimum && value <= range.maximum)
      continue;
    const int clamped = value < range.minimum ? range.minimum : range.maximum;
    Logger::Log(LogLevel::Warning, "%s - Stored value %d of '%s' is outside %d-%d; using %d",
                "ReadSettings", value, range.key, range.minimum, range.maximum, clamped);
    value = clamped;
  }

  v->jellyfinBaseUrl = MakeBaseUrl(v->jellyfinServerAddress);
  const std::string problem = AddressProblem(v->jellyfinServerAddress);
  if (!problem.empty() && v->jellyfinServerAddress != previous->jellyfinServerAddress)
    Logger::Log(LogLevel::Error, "%s - Server address refused, nothing will be requested: %s",
                "ReadSettings", problem.c_str());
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

bool InstanceSettings::SetJellyfinServerNameForAccount(const std::string& accessToken,
                                                       const std::string& name)
{
  // The writer lock keeps a log-out's setters from running between the check and the write.
  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  if (accessToken.empty() || Snapshot()->jellyfinAccessToken != accessToken)
    return false;
  SetJellyfinServerName(name);
  return true;
}

bool InstanceSettings::SetJellyfinDisplayUsernameForAccount(const std::string& accessToken,
                                                            const std::string& name)
{
  std::lock_guard<std::recursive_mutex> writer(m_writerMutex);
  if (accessToken.empty() || Snapshot()->jellyfinAccessToken != accessToken)
    return false;
  SetJellyfinDisplayUsername(name);
  return true;
}

std::string InstanceSettings::AddressProblem(const std::string& address)
{
  const std::string text = Trim(address);
  for (unsigned char c : text)
  {
    if (c < 0x20 || c == 0x7f)
      return "it holds control characters";
  }
  const std::size_t separator = text.find("://");
  if (separator != std::string::npos)
  {
    const std::string scheme = LowerAscii(text.substr(0, separator));
    if (scheme != "http" && scheme != "https")
      return "only http:// and https:// addresses are supported";
  }
  return "";
}

std::string InstanceSettings::MakeBaseUrl(const std::string& address)
{
  // Refused addresses give no base URL, so that nothing is ever requested from them.
  if (!AddressProblem(address).empty())
    return "";
  const std::string text = Trim(address);
  if (text.empty())
    return "";

  std::string scheme = "http";
  std::string rest = text;
  const std::size_t separator = text.find("://");
  if (separator != std::string::npos)
  {
    scheme = LowerAscii(text.substr(0, separator));
    rest = text.substr(separator + 3);
  }

  // What follows '?' or '#' belongs to a page, not to the server (a pasted web-client address).
  const std::size_t fragment = rest.find_first_of("?#");
  if (fragment != std::string::npos)
    rest.resize(fragment);

  std::string authority = rest;
  std::string path;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos)
  {
    authority = rest.substr(0, slash);
    path = rest.substr(slash);
  }

  // A server behind a reverse proxy keeps its base path; the web client's own "/web" part and
  // anything after it is cut.
  for (std::size_t at = 0; at < path.size();)
  {
    const std::size_t next = path.find('/', at + 1);
    const std::string segment =
        path.substr(at + 1, (next == std::string::npos ? path.size() : next) - at - 1);
    if (LowerAscii(segment) == "web")
    {
      path.resize(at);
      break;
    }
    if (next == std::string::npos)
      break;
    at = next;
  }
  while (!path.empty() && path.back() == '/')
    path.pop_back();

  std::string candidate = scheme + "://" + authority;
  WebUtils::UrlAuthority parts;
  const bool hasPort = WebUtils::SplitAuthority(candidate, parts) &&
                       parts.hostEnd < candidate.size() && candidate[parts.hostEnd] == ':';
  if (!hasPort)
    candidate += scheme == "https" ? ":443" : ":8096";
  return candidate + path;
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

  const std::string host = LowerAscii(HostOfBaseUrl(baseUrl));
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
