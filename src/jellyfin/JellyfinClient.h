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

// Appends "ApiKey=<token>" to url when it lies on origin and carries no ApiKey yet, so a stream
// URL of the server itself can be opened without headers while the token never leaves that
// server.
void AppendApiKeyIfOnOrigin(std::string& url, const std::string& origin, const std::string& token);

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

  explicit JellyfinClient(std::shared_ptr<InstanceSettings> settings);

  std::string GetAccessToken() const { return accessToken; }
  std::string GetUserId() const { return userId; }
  const std::shared_ptr<InstanceSettings>& GetSettings() const { return settings; }

  // The instance's stop request. Pauses between attempts end with it, and a request that fails
  // once it is set failed because of it: not retried and not logged as an error.
  void SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop);
  bool IsStopping() const;

  // URL building.
  std::string GetBaseUrl() const;
  std::string BuildUrl(const std::string& path) const;
  std::string BuildImageUrl(const std::string& itemId, const std::string& tag) const;
  static std::string Base64Encode(const std::string& data);

  // Value of the "Authorization" header of every request.
  std::string BuildAuthHeader() const;

  // The request primitive: GET when body is empty, POST with body otherwise. url is a full URL.
  // ok (optional) tells a request that reached the server apart from one that did not.
  Json::Value DoRequest(const std::string& url, const std::string& body, bool* ok = nullptr) const;
  // The wrappers take a path relative to the base URL ("/Users/...").
  Json::Value SendGet(const std::string& path) const;
  Json::Value SendPost(const std::string& path, const std::string& body) const;
  bool SendPostExpectSuccess(const std::string& path, const std::string& body) const;
  bool SendDelete(const std::string& path) const;

  // Authentication and server information.
  bool Authenticate() const;
  bool AuthenticateInternal() const;
  bool ValidateToken() const;
  bool AuthenticateByPassword(const std::string& user, const std::string& password);
  void SetAuthFromResponse(const Json::Value& answer);
  bool IsQuickConnectEnabled() const;
  bool StartQuickConnect(std::string& code);
  bool CheckQuickConnect(std::string& userIdOut, std::string& tokenOut);
  void Logout() const;
  bool FetchServerInfo(std::string& serverName) const;
  bool GetStorageInfo(uint64_t& total, uint64_t& used) const;
  bool GetStorageInfoInternal(uint64_t& total, uint64_t& used) const;

private:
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
