#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <json/json.h>
#include <memory>
#include <string>

namespace nuvrel
{

class InstanceSettings;

namespace utilities
{
class StopSignal;
} // namespace utilities

namespace jellyfin
{

// Whether the server hands out this route of its own (the part of a stream URL after the base
// URL, without the query) to anyone: live-stream files, live recordings, static and progressive
// video streams and HLS segments. Its playlists need the token.
bool IsAnonymousStreamRoute(const std::string& route);

// Makes a stream URL of the server openable by Kodi without the token in its text: Kodi writes
// stream URLs whole into its debug log, which users attach to bug reports. Any token in the
// query goes; a route that needs one gets the authorization header in Kodi's header notation
// ("url|Authorization=..."), which is sent but not logged by most of Kodi. URLs of other origins
// are left alone, so the token never leaves the server.
void AuthorizeStreamUrl(std::string& url, const std::string& origin, const std::string& token,
                        const std::string& authorizationHeader);

// The add-on's only way to talk to the Jellyfin server. Every request goes through the host's
// file layer; every answer is a JSON value, null meaning "no usable answer".
//
// A client shared by several objects is only read; the login flows change the credentials of
// their own short-lived clients.
class JellyfinClient
{
public:
  // Largest answer accepted; one byte more and the request fails.
  static constexpr std::size_t MaxResponseBytes = 33554432;
  // Longest a request may take from open to its last byte (on the add-on's clock), enough for a
  // line-up of 10,000 channels on a slow link. Recorded streams are not requests of this kind.
  static constexpr std::chrono::seconds RequestDeadline{60};

  explicit JellyfinClient(std::shared_ptr<InstanceSettings> settings);

  std::string GetAccessToken() const { return accessToken; }
  std::string GetUserId() const { return userId; }
  const std::shared_ptr<InstanceSettings>& GetSettings() const { return settings; }

  // The instance's stop request. Pauses between attempts end with it, and a request that fails
  // once it is set failed because of it: not retried and not logged as an error.
  void SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop);
  bool IsStopping() const;
  const std::shared_ptr<const utilities::StopSignal>& GetStopSignal() const;

  // URL building.
  std::string GetBaseUrl() const;
  std::string BuildUrl(const std::string& path) const;
  std::string BuildImageUrl(const std::string& itemId, const std::string& tag) const;
  // The same for a base URL read once for many items.
  static std::string ImageUrl(const std::string& baseUrl, const std::string& itemId,
                              const std::string& tag);
  static std::string Base64Encode(const std::string& data);

  // Value of the "Authorization" header of every request.
  std::string BuildAuthHeader() const;

  // The request primitive: GET when body is empty, POST with body otherwise. url is a full URL.
  // ok (optional) tells a request that reached the server apart from one that did not.
  // answered (optional) is true only for a usable answer: a JSON document or no content.
  // status (optional) receives the HTTP status (0 when none arrived); an error status then
  // fails the request like any other.
  // text (optional) receives a usable answer as it arrived, unparsed (the result is then null).
  // expectedStatus (optional) is an error status the caller reports itself: not logged here.
  Json::Value DoRequest(const std::string& url, const std::string& body, bool* ok = nullptr,
                        bool* answered = nullptr, int* status = nullptr,
                        std::string* text = nullptr, int expectedStatus = 0) const;
  // The wrappers take a path relative to the base URL ("/Users/...").
  Json::Value SendGet(const std::string& path) const;
  // Where a failure must not pass for an empty answer: answered is false for a transport
  // failure, an error status, a cut, oversized or late answer, or one that is not JSON.
  Json::Value SendGet(const std::string& path, bool& answered) const;
  // A GET whose answer is handed over as it arrived, so that a caller can pass over an answer it
  // has seen before without parsing it again; false when no usable answer arrived (as
  // `answered` above). ParseAnswer then reads it as SendGet would: null when it is no JSON.
  bool SendGetText(const std::string& path, std::string& text) const;
  Json::Value ParseAnswer(const std::string& text, const std::string& path) const;
  Json::Value SendPost(const std::string& path, const std::string& body) const;
  bool SendPostExpectSuccess(const std::string& path, const std::string& body) const;
  bool SendDelete(const std::string& path) const;

  // Authentication and server information.
  // What a check of the stored token found: only Rejected means the user must log in again.
  enum class TokenCheck
  {
    Valid,
    Rejected,    // 401 or 403, or no token to check
    Unavailable, // no usable answer: transport failure, time-out, another error status
  };
  bool Authenticate(TokenCheck* outcome = nullptr) const;
  bool AuthenticateInternal(TokenCheck* outcome = nullptr) const;
  TokenCheck CheckToken() const;
  bool AuthenticateByPassword(const std::string& user, const std::string& password);
  void SetAuthFromResponse(const Json::Value& answer);
  // An authentication answer with a non-empty token and user id (both strings).
  static bool IsCompleteAuthAnswer(const Json::Value& answer);
  bool IsQuickConnectEnabled() const;
  bool StartQuickConnect(std::string& code);
  bool CheckQuickConnect(std::string& userIdOut, std::string& tokenOut);
  // The two halves of CheckQuickConnect. The poll only reads and stores nothing, so it may run
  // on a thread of its own and be abandoned; the exchange stores the credentials.
  enum class QuickConnectPoll
  {
    Pending,     // not approved yet
    Approved,    // ready for the exchange
    UnknownCode, // the server does not know the code (expired or never issued)
    Failed,      // no usable answer this time
  };
  QuickConnectPoll PollQuickConnect() const;
  bool ExchangeQuickConnect(std::string& userIdOut, std::string& tokenOut);
  void Logout() const;
  bool FetchServerInfo(std::string& serverName) const;
  // adminOnly (optional) is set when the server refused the question because the user is no
  // administrator; nothing is logged for that refusal.
  bool GetStorageInfo(uint64_t& total, uint64_t& used, bool* adminOnly = nullptr) const;
  bool GetStorageInfoInternal(uint64_t& total, uint64_t& used, bool* adminOnly = nullptr) const;

private:
  // Parses an answer; false (after the error line, which names the URL) when it is no JSON.
  static bool ParseJson(const std::string& text, const std::string& url, Json::Value& result);
  // Sleeps the nominal pause; false when the instance is stopping (at once or during it).
  bool Pause(std::chrono::milliseconds duration) const;

  std::shared_ptr<InstanceSettings> settings;
  std::shared_ptr<const utilities::StopSignal> stopSignal;
  std::string accessToken;
  std::string userId;
  std::string quickConnectSecret;
};

} // namespace jellyfin
} // namespace nuvrel
