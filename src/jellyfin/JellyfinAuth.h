#pragma once

#include <memory>
#include <mutex>

namespace nuvrel
{

class InstanceSettings;

namespace utilities
{
class StopSignal;
} // namespace utilities

namespace jellyfin
{

class JellyfinClient;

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

  // The connection's current client, used by logout and the server-name fetch.
  void SetClient(std::shared_ptr<JellyfinClient> newClient);
  // The instance's stop request: the flows' clients and waits end with it, quietly.
  void SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop);

  void RunLogin();
  void RunLoginInternal();
  bool LoginWithPassword();
  bool LoginWithQuickConnect();
  void RunLogout();
  void TestConnection();
  void TestConnectionInternal();
  void FetchAndStoreServerName();
  void FetchAndStoreServerNameInternal();

private:
  // The connection's client if there is one, else a short-lived client from the settings.
  std::shared_ptr<JellyfinClient> CurrentOrNewClient();
  // A short-lived client of the flows, bound to the instance's stop request.
  JellyfinClient NewClient() const;
  bool IsStopping() const;

  std::shared_ptr<InstanceSettings> settings;
  std::mutex clientMutex;
  std::shared_ptr<JellyfinClient> client;
  std::shared_ptr<const utilities::StopSignal> stopSignal;
};

} // namespace jellyfin
} // namespace nuvrel
