// pvrhost demo: the add-on against a simulated Jellyfin server on loopback, logged in by Quick
// Connect, showing what the add-on offers so far.
#include "Output.h"
#include "Session.h"

#include <cstdlib>
#include <filesystem>
#include <jellyfin_sim/FakeJellyfin.h>

namespace zelto::pvrhost
{

int Session::Demo()
{
  const bool json = m_line.json;
  auto say = [&](const std::string& text)
  {
    if (!json)
      Out(text);
  };

  jellyfin_sim::FakeJellyfin server;
  jellyfin_sim::LoadDemoLineup(server);
  if (!server.Start())
  {
    Err("pvrhost: demo: the simulated Jellyfin server did not start");
    return kExitAddonError;
  }
  // Approval after a few seconds, so the Quick Connect progress is seen.
  server.SetQuickConnectAutoApprove(server.FindUserId("demo"), 4000);

  std::string profile = m_line.profileDir;
  const bool temporary = !m_line.profileGiven;
  if (temporary)
  {
    char pattern[] = "/tmp/pvrhost-demo-XXXXXX";
    const char* created = ::mkdtemp(pattern);
    if (!created)
    {
      Err("pvrhost: demo: cannot create a temporary profile");
      return kExitUsage;
    }
    profile = created;
  }
  struct Cleanup
  {
    std::string folder;
    ~Cleanup()
    {
      std::error_code ec;
      if (!folder.empty())
        std::filesystem::remove_all(folder, ec);
    }
  } cleanup{temporary ? profile : std::string()};

  if (!Open(profile))
    return kExitUsage;
  if (!m_line.answersGiven)
  {
    const std::string quickConnect = m_host->Strings().Get(30707);
    m_host->GetDialogs().SetInteractive(false);
    m_host->GetDialogs().SetAnswers({quickConnect.empty() ? "1" : quickConnect});
    m_host->GetDialogs().SetEcho(!json, m_stderrIsTerminal && !json);
  }
  if (!Start())
    return m_host->IsLoaded() ? kExitAddonError : kExitUsage;

  Json::Value document(Json::objectValue);
  document["server"] = server.BaseUrl();
  say("Simulated Jellyfin server at " + server.BaseUrl() + " (user demo, password demo)\n\n");

  // Enter the server address as in the settings dialog, then press the login button.
  std::string error;
  m_host->ChangeSetting("jellyfinServerAddress", server.BaseUrl(), error);

  int result = PVR_ERROR_NO_ERROR;
  document["info"] = InfoSection(result);
  if (!json)
    PrintInfo(document["info"]);
  say("\nLogging in by Quick Connect (the server approves the code after about 4 seconds)\n");
  const size_t before = m_host->GetNotifications().Count();
  m_host->PressButton("loginButton", error);
  const bool loggedIn = m_host->GetSettings().ValueText("isLoggedIn").value_or("") == "true";
  Json::Value login(Json::objectValue);
  login["loggedIn"] = loggedIn;
  Json::Value raised(Json::arrayValue);
  const auto all = m_host->GetNotifications().All();
  for (size_t i = before; i < all.size(); ++i)
    raised.append(all[i].message);
  login["notifications"] = raised;
  document["login"] = login;
  say(loggedIn ? "Logged in.\n" : "Login did not complete; showing what the add-on offers.\n");

  int state = m_host->Pvr().ConnectionState();
  if (loggedIn)
  {
    // The add-on connects with the new account by itself right after the login.
    ProgressLine line(m_stderrIsTerminal && !json, "Connecting and loading channels");
    m_host->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, std::chrono::seconds(20));
    m_host->Pvr().WaitForUpdates(host::UpdateKind::Channels, 1, std::chrono::seconds(20));
    m_host->Pvr().WaitForIdle(std::chrono::seconds(20));
    state = m_host->Pvr().ConnectionState();
  }
  document["status"] = StatusSection(state);
  if (!json)
  {
    Out("\n");
    PrintStatus(document["status"]);
  }

  document["settings"] = SettingsSection();
  if (!json)
  {
    Out("\nSettings:\n");
    PrintSettings(document["settings"]);
  }

  int channelsResult = PVR_ERROR_NO_ERROR;
  document["channels"] = ChannelsSection(channelsResult);
  if (!json)
  {
    Out("\nChannel line-up:\n");
    if (channelsResult != PVR_ERROR_NO_ERROR)
      Out(std::string("no channels (") + host::PvrErrorName(channelsResult) + ")\n");
    else
      PrintChannels(document["channels"]);
  }

  std::vector<host::Channel> channels = m_host->Pvr().Channels(false);
  document["nowNext"] = NowNextSection(channels, 5);
  if (!json && !channels.empty())
  {
    Out("\nNow and next:\n");
    PrintNowNext(document["nowNext"]);
  }

  if (!channels.empty())
  {
    int streamResult = PVR_ERROR_NO_ERROR;
    document["stream"] = StreamSection(channels.front(), streamResult);
    document["stream"]["result"] = ResultName(streamResult);
    if (!json)
    {
      Out("\n");
      if (streamResult == PVR_ERROR_NO_ERROR)
        PrintStream(document["stream"]);
      else
        Out("Stream of " + channels.front().channelName + ": " + ResultName(streamResult) + "\n");
    }
  }

  Stop();
  server.Stop();
  if (json)
    return Emit(document, result, [] {});
  return result == PVR_ERROR_NO_ERROR ? kExitOk : kExitAddonError;
}

} // namespace zelto::pvrhost
