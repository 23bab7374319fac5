#pragma once

#include "jellyfin/JellyfinClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nuvrel
{

class InstanceSettings;

namespace utilities
{
class StopSignal;
} // namespace utilities

namespace jellyfin
{

// The account actions the user starts from the settings dialog (log in by password or Quick
// Connect, log out, test the connection), plus fetching the server and user display names once
// a connection is up. Runs on the host thread that delivers setting actions.
//
// Logins and tests use short-lived clients of their own, so they never change the credentials
// of the connection's client; the new credentials travel through the settings.
class JellyfinAuth
{
public:
  explicit JellyfinAuth(std::shared_ptr<InstanceSettings> settings);
  ~JellyfinAuth();
  JellyfinAuth(const JellyfinAuth&) = delete;
  JellyfinAuth& operator=(const JellyfinAuth&) = delete;

  // The connection's current client, used by logout and the server-name fetch.
  void SetClient(std::shared_ptr<JellyfinClient> newClient);
  // The instance's stop request: the flows' clients and waits end with it, quietly.
  void SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop);

  void RunLogin();
  void RunLoginInternal();
  // Whether a log-in flow is under way: the account it makes replaces the stored one.
  bool IsLoginRunning() const { return loginsRunning.load() > 0; }
  // The client that now holds the new log-in, or none when the log-in did not happen.
  std::shared_ptr<JellyfinClient> LoginWithPassword();
  std::shared_ptr<JellyfinClient> LoginWithQuickConnect();
  void RunLogout();
  void TestConnection();
  void TestConnectionInternal();
  // The server's and the user's names for the account of `checkedClient`, whose token has just
  // been checked (by the connection) or issued (by a log-in). They are stored only while that
  // token is still the stored one, never for an empty token.
  void FetchAndStoreServerName(const std::shared_ptr<JellyfinClient>& checkedClient);
  void FetchAndStoreServerNameInternal(const JellyfinClient& checkedClient);
  // The same with the connection's client, or a short-lived one from the settings.
  void FetchAndStoreServerName();

private:
  // The connection's client if there is one, else a short-lived client from the settings.
  std::shared_ptr<JellyfinClient> CurrentOrNewClient();
  // A short-lived client of the flows, bound to the instance's stop request.
  JellyfinClient NewClient() const;
  bool IsStopping() const;
  // An address the add-on will not use: logged and told to the user; true when refused.
  bool RefuseAddress() const;
  // Reads the settings; false, with the reason shown, when the server address is missing or
  // refused.
  bool ReadUsableAddress() const;
  // One Quick Connect poll on pollWorker. False when `abandon` said so before the poll ended
  // (the worker is then left to finish on its own and joined later).
  bool RunQuickConnectPoll(const std::shared_ptr<JellyfinClient>& loginClient,
                           JellyfinClient::QuickConnectPoll& state,
                           const std::function<bool()>& abandon);

  std::shared_ptr<InstanceSettings> settings;
  std::atomic<int> loginsRunning{0};
  std::mutex clientMutex;
  std::shared_ptr<JellyfinClient> client;
  std::shared_ptr<const utilities::StopSignal> stopSignal;
  std::thread pollWorker;
};

} // namespace jellyfin
} // namespace nuvrel
