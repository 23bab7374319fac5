#include "JellyfinClient.h"

#include "jellyfin/JsonFields.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StopSignal.h"
#include "utilities/StreamUtils.h"
#include "utilities/StringUtils.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <kodi/Filesystem.h>
#include <string_view>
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

const char* const IdentityPrefix = "MediaBrowser Client=\"Zelto PVR\", Device=\"Kodi\"";
const char* const ClientVersion = "22.20.1";
constexpr std::size_t ReadChunkBytes = 4096;
constexpr int AuthenticateAttempts = 4;
constexpr std::chrono::milliseconds AuthenticatePause{2000};

// A header value must not be able to end the header line or the quoted pair.
std::string StripHeaderBreakers(const std::string& value)
{
  std::string result;
  result.reserve(value.size());
  for (char c : value)
  {
    if (c != '\r' && c != '\n' && c != '"')
      result += c;
  }
  return result;
}

// A byte count as the server sent it, held to 0..2^64-1 (a drive that cannot be read is -1).
uint64_t ClampedByteCount(const Json::Value& value)
{
  if (value.isUInt64())
    return value.asUInt64();
  if (!value.isNumeric())
    return 0;
  const double number = value.asDouble();
  if (!(number > 0))
    return 0;
  if (number >= 18446744073709551615.0)
    return UINT64_MAX;
  return static_cast<uint64_t>(number);
}

} // namespace

bool IsAnonymousStreamRoute(const std::string& route)
{
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= route.size())
  {
    std::size_t end = route.find('/', start);
    if (end == std::string::npos)
      end = route.size();
    segments.push_back(utilities::LowerAscii(route.substr(start, end - start)));
    start = end + 1;
  }
  // The route starts with '/', so the first segment is empty.
  if (segments.size() < 2 || !segments[0].empty())
    return false;
  const std::size_t count = segments.size() - 1;
  const auto at = [&](std::size_t index) -> const std::string& { return segments[index + 1]; };
  const auto isStream = [](const std::string& name)
  { return name == "stream" || utilities::StartsWith(name, "stream."); };
  // /LiveTv/LiveStreamFiles/{id}/stream.{container}, /LiveTv/LiveRecordings/{id}/stream
  if (count == 4 && at(0) == "livetv" && !at(2).empty())
  {
    if (at(1) == "livestreamfiles")
      return utilities::StartsWith(at(3), "stream.") && at(3).size() > 7;
    if (at(1) == "liverecordings")
      return at(3) == "stream";
  }
  // /Videos/{id}/stream, /Videos/{id}/stream.{container}
  if (count == 3 && at(0) == "videos" && !at(1).empty())
    return isStream(at(2));
  // /Videos/{id}/hls/{playlist id}/{segment}
  if (count == 5 && at(0) == "videos" && !at(1).empty() && at(2) == "hls")
    return !at(3).empty() && !at(4).empty();
  return false;
}

void AuthorizeStreamUrl(std::string& url, const std::string& origin, const std::string& token,
                        const std::string& authorizationHeader)
{
  if (!WebUtils::IsOnOrigin(url, origin))
    return;
  const std::size_t bar = url.find('|');
  std::string headers = bar == std::string::npos ? std::string() : url.substr(bar);
  std::string address = url.substr(0, bar);
  const std::size_t fragment = address.find('#');
  const std::string fragmentText =
      fragment == std::string::npos ? std::string() : address.substr(fragment);
  address.resize(std::min(fragment, address.size()));

  const std::size_t question = address.find('?');
  const std::string route = address.substr(
      origin.size(), question == std::string::npos ? std::string::npos : question - origin.size());
  if (question != std::string::npos)
  {
    // The server writes its token into the URLs it builds ("ApiKey", "api_key" before 10.11).
    std::string kept;
    bool first = true;
    std::size_t start = question + 1;
    while (start <= address.size())
    {
      std::size_t end = address.find('&', start);
      if (end == std::string::npos)
        end = address.size();
      const std::string parameter = address.substr(start, end - start);
      const std::string name = utilities::LowerAscii(parameter.substr(0, parameter.find('=')));
      if (name != "apikey" && name != "api_key")
      {
        if (!first)
          kept += '&';
        kept += parameter;
        first = false;
      }
      start = end + 1;
    }
    address.resize(question);
    if (!first)
      address += "?" + kept;
  }
  url = address + fragmentText + headers;
  if (!token.empty() && !IsAnonymousStreamRoute(route))
    url = StreamUtils::AddHeader(url, "Authorization", authorizationHeader, true);
}

JellyfinClient::JellyfinClient(std::shared_ptr<InstanceSettings> settingsIn)
    : settings(std::move(settingsIn))
{
  // Token and user id from one snapshot: a log-in stored meanwhile gives both or neither.
  const auto values = settings->Snapshot();
  accessToken = values->jellyfinAccessToken;
  userId = values->jellyfinUserId;
}

void JellyfinClient::SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop)
{
  stopSignal = std::move(stop);
}

const std::shared_ptr<const utilities::StopSignal>& JellyfinClient::GetStopSignal() const
{
  return stopSignal;
}

bool JellyfinClient::IsStopping() const
{
  return stopSignal && stopSignal->IsStopped();
}

bool JellyfinClient::Pause(std::chrono::milliseconds duration) const
{
  if (!stopSignal)
  {
    utilities::Clock::SleepFor(duration);
    return true;
  }
  return utilities::Clock::SleepFor(duration, *stopSignal);
}

std::string JellyfinClient::GetBaseUrl() const
{
  return settings->GetJellyfinBaseUrl();
}

std::string JellyfinClient::BuildUrl(const std::string& path) const
{
  return GetBaseUrl() + path;
}

std::string JellyfinClient::BuildImageUrl(const std::string& itemId, const std::string& tag) const
{
  return ImageUrl(GetBaseUrl(), itemId, tag);
}

std::string JellyfinClient::ImageUrl(const std::string& baseUrl, const std::string& itemId,
                                     const std::string& tag)
{
  // Built in one buffer: a guide answer asks for hundreds of these.
  static constexpr std::string_view kItems = "/Items/";
  static constexpr std::string_view kImage = "/Images/Primary";
  static constexpr std::string_view kTag = "?tag=";
  const std::string id = WebUtils::EncodePathSegment(itemId);
  const std::string encodedTag = tag.empty() ? std::string() : WebUtils::UrlEncode(tag);
  std::string url;
  url.reserve(baseUrl.size() + kItems.size() + id.size() + kImage.size() + kTag.size() +
              encodedTag.size());
  url.append(baseUrl).append(kItems).append(id).append(kImage);
  if (!encodedTag.empty())
    url.append(kTag).append(encodedTag);
  return url;
}

std::string JellyfinClient::Base64Encode(const std::string& data)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3)
  {
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(data[i + 2]));
    out += alphabet[(n >> 18) & 0x3f];
    out += alphabet[(n >> 12) & 0x3f];
    out += alphabet[(n >> 6) & 0x3f];
    out += alphabet[n & 0x3f];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1)
  {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    out += alphabet[(n >> 18) & 0x3f];
    out += alphabet[(n >> 12) & 0x3f];
    out += "==";
  }
  else if (rest == 2)
  {
    const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8);
    out += alphabet[(n >> 18) & 0x3f];
    out += alphabet[(n >> 12) & 0x3f];
    out += alphabet[(n >> 6) & 0x3f];
    out += '=';
  }
  return out;
}

std::string JellyfinClient::BuildAuthHeader() const
{
  std::string header = IdentityPrefix;
  header += ", DeviceId=\"" + StripHeaderBreakers(settings->GetDeviceId()) + "\"";
  header += ", Version=\"" + std::string(ClientVersion) + "\"";
  if (!accessToken.empty())
    header += ", Token=\"" + StripHeaderBreakers(accessToken) + "\"";
  return header;
}

Json::Value JellyfinClient::DoRequest(const std::string& url, const std::string& body, bool* ok,
                                      bool* answered, int* status, std::string* text,
                                      int expectedStatus) const
{
  Json::Value result;
  if (ok)
    *ok = false;
  if (answered)
    *answered = false;
  if (status)
    *status = 0;

  kodi::vfs::CFile file;
  if (!file.CURLCreate(url))
  {
    Logger::Log(IsStopping() ? LogLevel::Debug : LogLevel::Error, "%s - CURLCreate failed for: %s",
                "DoRequest", WebUtils::RedactApiUrl(url).c_str());
    return result;
  }

  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Authorization", BuildAuthHeader());
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Content-Type", "application/json");
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Connection", "close");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "10");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "acceptencoding", "gzip, deflate");
  if (!body.empty())
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "postdata", Base64Encode(body));
  // The caller wants the status: an error status then opens, and is read from the status line.
  if (status)
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "failonerror", "false");

  // Short reads let the loop look at the deadline whenever data arrives, however slowly.
  const auto deadline = utilities::Clock::SteadyNow() + RequestDeadline;
  if (!file.CURLOpen(ADDON_READ_NO_CACHE | ADDON_READ_TRUNCATED))
  {
    // A request cut by the instance's stop is no failure of the server.
    Logger::Log(IsStopping() ? LogLevel::Debug : LogLevel::Error, "%s - CURLOpen failed for: %s",
                "DoRequest", WebUtils::RedactApiUrl(url).c_str());
    file.Close();
    return result;
  }

  if (status)
  {
    // "HTTP/1.1 401 Unauthorized": the number after the first space.
    const std::string line = file.GetPropertyValue(ADDON_FILE_PROPERTY_RESPONSE_PROTOCOL, "");
    const std::size_t space = line.find(' ');
    *status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    if (*status >= 400)
    {
      if (*status != expectedStatus)
        Logger::Log(LogLevel::Error, "%s - HTTP status %d for: %s", "DoRequest", *status,
                    WebUtils::RedactApiUrl(url).c_str());
      file.Close();
      return result;
    }
  }

  if (ok)
    *ok = true;

  const int64_t length = file.GetLength();
  std::string response;
  char buffer[ReadChunkBytes];
  while (true)
  {
    const ssize_t count = file.Read(buffer, sizeof(buffer));
    if (count == 0)
      break;
    if (count < 0)
    {
      // The host reports a transfer that broke off (or ended before its announced length):
      // what arrived is not the answer.
      Logger::Log(IsStopping() ? LogLevel::Debug : LogLevel::Error,
                  "%s - Transfer broke off after %zu bytes: %s", "DoRequest", response.size(),
                  WebUtils::RedactApiUrl(url).c_str());
      file.Close();
      if (ok)
        *ok = false;
      return Json::Value();
    }
    response.append(buffer, static_cast<std::size_t>(count));
    // Kodi finishes a read whatever happens to the instance: the loop itself must end on the
    // stop, or a server dripping its answer holds the destroy until the deadline.
    if (IsStopping())
    {
      Logger::Log(LogLevel::Debug, "%s - Request ended by the stop after %zu bytes: %s",
                  "DoRequest", response.size(), WebUtils::RedactApiUrl(url).c_str());
      file.Close();
      if (ok)
        *ok = false;
      return Json::Value();
    }
    // An answer whose announced length has arrived is complete, however late.
    const bool complete = length > 0 && response.size() >= static_cast<std::size_t>(length);
    if (!complete && utilities::Clock::SteadyNow() > deadline)
    {
      // A server dripping its answer never trips the host's low-speed cut-off.
      Logger::Log(LogLevel::Error, "%s - No complete answer within %lld s, aborting: %s",
                  "DoRequest", static_cast<long long>(RequestDeadline.count()),
                  WebUtils::RedactApiUrl(url).c_str());
      file.Close();
      if (ok)
        *ok = false;
      return Json::Value();
    }
    if (response.size() > MaxResponseBytes)
    {
      Logger::Log(LogLevel::Error, "%s - Response exceeds %zu MB, aborting: %s", "DoRequest",
                  static_cast<std::size_t>(32), WebUtils::RedactApiUrl(url).c_str());
      file.Close();
      if (ok)
        *ok = false;
      return Json::Value();
    }
  }
  file.Close();

  if (text)
  {
    if (answered)
      *answered = true;
    *text = std::move(response);
    return result;
  }
  // No content (204) is a normal answer, not a failure.
  if (response.empty())
  {
    if (answered)
      *answered = true;
    return result;
  }
  if (!ParseJson(response, url, result))
    return Json::Value();
  if (answered)
    *answered = true;
  return result;
}

bool JellyfinClient::ParseJson(const std::string& text, const std::string& url, Json::Value& result)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (reader->parse(text.data(), text.data() + text.size(), &result, &errors))
    return true;
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
    errors.pop_back();
  Logger::Log(LogLevel::Error, "%s - JSON parse error: %s (url: %s)", "DoRequest", errors.c_str(),
              WebUtils::RedactApiUrl(url).c_str());
  return false;
}

Json::Value JellyfinClient::SendGet(const std::string& path) const
{
  return DoRequest(BuildUrl(path), "");
}

Json::Value JellyfinClient::SendGet(const std::string& path, bool& answered) const
{
  return DoRequest(BuildUrl(path), "", nullptr, &answered);
}

bool JellyfinClient::SendGetText(const std::string& path, std::string& text) const
{
  bool answered = false;
  DoRequest(BuildUrl(path), "", nullptr, &answered, nullptr, &text);
  return answered;
}

Json::Value JellyfinClient::ParseAnswer(const std::string& text, const std::string& path) const
{
  Json::Value result;
  if (text.empty() || !ParseJson(text, BuildUrl(path), result))
    return Json::Value();
  return result;
}

Json::Value JellyfinClient::SendPost(const std::string& path, const std::string& body) const
{
  return DoRequest(BuildUrl(path), body);
}

bool JellyfinClient::SendPostExpectSuccess(const std::string& path, const std::string& body) const
{
  bool ok = false;
  DoRequest(BuildUrl(path), body, &ok);
  return ok;
}

bool JellyfinClient::SendDelete(const std::string& path) const
{
  const std::string url = BuildUrl(path);
  kodi::vfs::CFile file;
  if (!file.CURLCreate(url))
  {
    Logger::Log(LogLevel::Error, "%s - CURLCreate failed for: %s", "SendDelete",
                WebUtils::RedactApiUrl(url).c_str());
    return false;
  }

  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "customrequest", "DELETE");
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Authorization", BuildAuthHeader());
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Content-Type", "application/json");
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Connection", "close");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "10");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "acceptencoding", "gzip, deflate");

  const bool opened = file.CURLOpen(ADDON_READ_NO_CACHE);
  if (!opened)
    Logger::Log(LogLevel::Error, "%s - DELETE failed for: %s", "SendDelete",
                WebUtils::RedactApiUrl(url).c_str());
  file.Close();
  return opened;
}

bool JellyfinClient::Authenticate(TokenCheck* outcome) const
{
  try
  {
    return AuthenticateInternal(outcome);
  }
  catch (const std::exception& e)
  {
    if (outcome)
      *outcome = TokenCheck::Unavailable;
    Logger::Log(LogLevel::Error, "%s - Exception validating token: %s", "Authenticate", e.what());
    return false;
  }
}

bool JellyfinClient::AuthenticateInternal(TokenCheck* outcome) const
{
  TokenCheck ignored = TokenCheck::Rejected;
  TokenCheck& result = outcome ? *outcome : ignored;
  result = TokenCheck::Rejected;
  if (accessToken.empty() || userId.empty())
    return false;

  for (int attempt = 1; attempt <= AuthenticateAttempts; ++attempt)
  {
    result = CheckToken();
    if (result == TokenCheck::Valid)
    {
      Logger::Log(LogLevel::Info, "%s - Existing token is valid for user %s",
                  "AuthenticateInternal", userId.c_str());
      return true;
    }
    // The server answered and said no: asking again changes nothing.
    if (result == TokenCheck::Rejected)
    {
      Logger::Log(LogLevel::Error, "%s - The server rejected the stored token of user %s",
                  "AuthenticateInternal", userId.c_str());
      return false;
    }
    // A check that failed because the instance is stopping is not retried.
    if (IsStopping())
    {
      Logger::Log(LogLevel::Debug, "%s - Token check ended by stop", "AuthenticateInternal");
      return false;
    }
    // A server that is still starting answers nothing for a few seconds.
    if (attempt < AuthenticateAttempts && !Pause(AuthenticatePause))
    {
      Logger::Log(LogLevel::Debug, "%s - Token check ended by stop", "AuthenticateInternal");
      return false;
    }
  }

  Logger::Log(LogLevel::Warning,
              "%s - Could not validate stored token after %d attempts (server not ready or token "
              "expired); keeping credentials for retry",
              "AuthenticateInternal", AuthenticateAttempts);
  return false;
}

JellyfinClient::TokenCheck JellyfinClient::CheckToken() const
{
  if (accessToken.empty() || userId.empty())
    return TokenCheck::Rejected;
  bool answered = false;
  int status = 0;
  const Json::Value answer = DoRequest(BuildUrl("/Users/" + WebUtils::EncodePathSegment(userId)),
                                       "", nullptr, &answered, &status);
  if (status == 401 || status == 403)
    return TokenCheck::Rejected;
  // The user's record names its id: an answer without one is no user, whatever its status.
  if (answered && answer.isObject() && answer["Id"].isString())
    return TokenCheck::Valid;
  return TokenCheck::Unavailable;
}

bool JellyfinClient::AuthenticateByPassword(const std::string& user, const std::string& password)
{
  Json::Value body(Json::objectValue);
  body["Username"] = user;
  body["Pw"] = password;

  const Json::Value answer =
      DoRequest(BuildUrl("/Users/AuthenticateByName"), json::WriteCompact(body));
  if (!IsCompleteAuthAnswer(answer))
  {
    Logger::Log(LogLevel::Error, "%s - Authentication failed for user '%s'",
                "AuthenticateByPassword", user.c_str());
    return false;
  }
  SetAuthFromResponse(answer);
  return true;
}

bool JellyfinClient::IsCompleteAuthAnswer(const Json::Value& answer)
{
  // Without a token and the user it belongs to there is nothing to log in with.
  if (!answer.isObject())
    return false;
  const Json::Value& token = answer["AccessToken"];
  const Json::Value& user = answer["User"];
  if (!token.isString() || token.asString().empty() || !user.isObject())
    return false;
  const Json::Value& id = user["Id"];
  return id.isString() && !id.asString().empty();
}

void JellyfinClient::SetAuthFromResponse(const Json::Value& answer)
{
  accessToken = answer.get("AccessToken", "").asString();

  const bool hasUser = answer.isMember("User");
  if (hasUser && answer["User"].isMember("Id"))
    userId = answer["User"]["Id"].asString();
  std::string displayName;
  const bool hasName = hasUser && answer["User"].isMember("Name");
  if (hasName)
    displayName = answer["User"]["Name"].asString();

  // Name, token and user id reach the settings together.
  settings->SetJellyfinLogin(hasName ? &displayName : nullptr, accessToken, userId);

  Logger::Log(LogLevel::Info, "%s - Authenticated, userId: %s", "SetAuthFromResponse",
              userId.c_str());
}

bool JellyfinClient::IsQuickConnectEnabled() const
{
  const Json::Value answer = SendGet("/QuickConnect/Enabled");
  if (answer.isBool())
    return answer.asBool();
  Logger::Log(LogLevel::Info, "%s - Quick Connect availability unknown; offering it anyway",
              "IsQuickConnectEnabled");
  return true;
}

bool JellyfinClient::StartQuickConnect(std::string& code)
{
  Logger::Log(LogLevel::Info, "%s - Initiating Quick Connect", "StartQuickConnect");

  const Json::Value answer = SendPost("/QuickConnect/Initiate", "{}");
  if (!answer.isNull() && answer.isMember("Code") && answer.isMember("Secret"))
  {
    code = answer["Code"].asString();
    quickConnectSecret = answer["Secret"].asString();
    Logger::Log(LogLevel::Info, "%s - Quick Connect code: %s", "StartQuickConnect", code.c_str());
    return true;
  }

  Logger::Log(LogLevel::Error, "%s - Quick Connect initiation failed", "StartQuickConnect");
  return false;
}

bool JellyfinClient::CheckQuickConnect(std::string& userIdOut, std::string& tokenOut)
{
  if (PollQuickConnect() != QuickConnectPoll::Approved)
    return false;
  return ExchangeQuickConnect(userIdOut, tokenOut);
}

JellyfinClient::QuickConnectPoll JellyfinClient::PollQuickConnect() const
{
  if (quickConnectSecret.empty())
    return QuickConnectPoll::Failed;

  bool answered = false;
  int status = 0;
  const Json::Value state =
      DoRequest(BuildUrl("/QuickConnect/Connect?secret=" + WebUtils::UrlEncode(quickConnectSecret)),
                "", nullptr, &answered, &status);
  // The server forgets a code when it expires ("Unknown secret"): polling on cannot succeed.
  if (status == 404)
    return QuickConnectPoll::UnknownCode;
  if (!answered || !state.isObject())
    return QuickConnectPoll::Failed;
  const Json::Value& authenticated = state["Authenticated"];
  return authenticated.isBool() && authenticated.asBool() ? QuickConnectPoll::Approved
                                                          : QuickConnectPoll::Pending;
}

bool JellyfinClient::ExchangeQuickConnect(std::string& userIdOut, std::string& tokenOut)
{
  if (quickConnectSecret.empty())
    return false;

  Logger::Log(LogLevel::Info, "%s - Quick Connect authorized, exchanging for access token",
              "CheckQuickConnect");

  Json::Value body(Json::objectValue);
  body["Secret"] = quickConnectSecret;
  const Json::Value answer =
      SendPost("/Users/AuthenticateWithQuickConnect", json::WriteCompact(body));

  // Checked before anything is applied, so a useless answer stores nothing.
  const bool exchanged = IsCompleteAuthAnswer(answer);
  if (exchanged)
    SetAuthFromResponse(answer);
  if (!exchanged)
  {
    Logger::Log(LogLevel::Error, "%s - Quick Connect authorized but token exchange failed",
                "CheckQuickConnect");
    quickConnectSecret.clear();
    return false;
  }

  userIdOut = userId;
  tokenOut = accessToken;
  quickConnectSecret.clear();
  Logger::Log(LogLevel::Info, "%s - Quick Connect authenticated, userId: %s", "CheckQuickConnect",
              userId.c_str());
  return true;
}

void JellyfinClient::Logout() const
{
  if (accessToken.empty())
    return;
  SendPost("/Sessions/Logout", "{}");
  Logger::Log(LogLevel::Info, "%s - Requested server-side token revocation", "Logout");
}

bool JellyfinClient::FetchServerInfo(std::string& serverName) const
{
  const Json::Value answer = SendGet("/System/Info/Public");
  if (answer.isNull() || !answer.isMember("ServerName"))
    return false;
  serverName = answer["ServerName"].asString();
  return true;
}

bool JellyfinClient::GetStorageInfo(uint64_t& total, uint64_t& used, bool* adminOnly) const
{
  if (adminOnly)
    *adminOnly = false;
  try
  {
    return GetStorageInfoInternal(total, used, adminOnly);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception parsing storage info: %s", "GetStorageInfo",
                e.what());
    return false;
  }
}

bool JellyfinClient::GetStorageInfoInternal(uint64_t& total, uint64_t& used, bool* adminOnly) const
{
  // The server answers this question to administrators only; an ordinary user gets 403, which
  // is no fault of the connection.
  constexpr int kForbidden = 403;
  int status = 0;
  const Json::Value answer = DoRequest(BuildUrl("/System/Info/Storage"), "", nullptr, nullptr,
                                       &status, nullptr, kForbidden);
  if (status == kForbidden)
  {
    if (adminOnly)
      *adminOnly = true;
    return false;
  }
  if (!answer.isObject() || !answer["Libraries"].isArray())
  {
    Logger::Log(LogLevel::Warning, "%s - No storage information in the server's answer", __func__);
    return false;
  }

  total = 0;
  used = 0;

  const Json::Value* recordings = nullptr;
  for (const Json::Value& library : answer["Libraries"])
  {
    if (library.get("Name", "").asString() == "Recordings")
    {
      recordings = &library;
      break;
    }
  }
  if (!recordings)
    return false;

  if (!recordings->isMember("Folders") || (*recordings)["Folders"].empty())
    return false;

  const Json::Value& folder = (*recordings)["Folders"][0];
  const Json::Value& freeValue = folder["FreeSpace"];
  const Json::Value& usedValue = folder["UsedSpace"];
  const uint64_t freeSpace = ClampedByteCount(freeValue);
  const uint64_t usedSpace = ClampedByteCount(usedValue);

  // Negative sizes read as 0 above; a sum beyond 64 bits stays at the largest value.
  total = freeSpace > UINT64_MAX - usedSpace ? UINT64_MAX : freeSpace + usedSpace;
  used = usedSpace;
  return true;
}

} // namespace jellyfin
} // namespace nuvrel
