#pragma once

#include <memory>
#include <mutex>

namespace nuvrel
{

class InstanceSettings;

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

  std::shared_ptr<InstanceSettings> settings;
  std::mutex clientMutex;
  std::shared_ptr<JellyfinClient> client;
};

} // namespace jellyfin
} // namespace nuvrel
