// pvrhost demo: the add-on against a simulated Jellyfin server on loopback, logged in by Quick
// Connect, showing what the add-on offers: line-up, guide, streams, recordings and timers.
#include "Output.h"
#include "RecordingCommands.h"
#include "Session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/TimerBuilder.h>
#include <optional>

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

  if (state == PVR_CONNECTION_STATE_CONNECTED)
  {
    int recordingsResult = PVR_ERROR_NO_ERROR;
    document["recordingsAndTimers"] = DemoRecordingsAndTimers(recordingsResult, json);
  }

  Stop();
  server.Stop();
  if (json)
    return Emit(document, result, [] {});
  return result == PVR_ERROR_NO_ERROR ? kExitOk : kExitAddonError;
}

Json::Value Session::DemoRecordingsAndTimers(int& result, bool json)
{
  auto& pvr = m_host->Pvr();
  Json::Value section(Json::objectValue);
  section["recordings"] = RecordingsSection(result);
  if (!json)
  {
    Out("\nRecordings:\n");
    if (result != PVR_ERROR_NO_ERROR)
      Out(std::string("no recordings (") + host::PvrErrorName(result) + ")\n");
    else
      PrintRecordings(section["recordings"]);
  }
  int timersResult = PVR_ERROR_NO_ERROR;
  section["timers"] = TimersSection(timersResult);
  if (!json)
  {
    Out("\nTimers:\n");
    if (timersResult != PVR_ERROR_NO_ERROR)
      Out(std::string("no timers (") + host::PvrErrorName(timersResult) + ")\n");
    else
      PrintTimers(section["timers"]);
  }

  // A timer on the next programme of the first channel, made as Kodi's guide window makes it.
  std::vector<host::TimerType> types;
  pvr.GetTimerTypes(&types);
  const auto type = std::find_if(
      types.begin(), types.end(),
      [](const host::TimerType& t)
      {
        return (t.attributes & PVR_TIMER_TYPE_REQUIRES_EPG_TAG_ON_CREATE) &&
               !(t.attributes & (PVR_TIMER_TYPE_IS_REPEATING | PVR_TIMER_TYPE_IS_READONLY));
      });
  const std::vector<host::Channel> channels = pvr.Channels(false);
  std::optional<host::EpgTag> next;
  const std::time_t now = std::time(nullptr);
  for (size_t i = 0; i < channels.size() && !next; ++i)
  {
    std::vector<host::EpgTag> tags;
    pvr.GetEPGForChannel(static_cast<int>(channels[i].uniqueId), now, now + 12 * 3600, &tags);
    for (const auto& tag : tags)
      if (tag.startTime > now)
      {
        next = tag;
        break;
      }
  }
  if (type == types.end() || !next)
  {
    if (!json)
      Out("\nNo guide entry to schedule a timer on.\n");
    return section;
  }

  host::TimerRequest request;
  request.epgTag = next;
  host::TimerDefaults defaults;
  defaults.newTimerTitle = m_host->Strings().Get(19056);
  host::Timer timer;
  std::string error;
  if (!host::BuildTimer(*type, request, now, defaults, timer, error))
  {
    if (!json)
      Out("\nNo timer: " + error + "\n");
    return section;
  }
  auto waitForTimers = [&](size_t after)
  { pvr.WaitForUpdates(host::UpdateKind::Timers, after + 1, std::chrono::seconds(15)); };
  auto findTimer = [&]() -> std::optional<host::Timer>
  {
    for (const auto& t : pvr.Timers())
      if (t.epgUid == timer.epgUid && t.clientChannelUid == timer.clientChannelUid)
        return t;
    return std::nullopt;
  };

  if (!json)
    Out("\nScheduling a timer on '" + timer.title + "' (" + LocalTime(timer.startTime) + " - " +
        LocalTime(timer.endTime, "%H:%M") + ")\n");
  size_t before = pvr.UpdatesDone(host::UpdateKind::Timers);
  const int added = pvr.AddTimer(timer);
  Json::Value scheduled(Json::objectValue);
  scheduled["request"] = ToJson(timer);
  scheduled["result"] = ResultName(added);
  if (added == PVR_ERROR_NO_ERROR)
    waitForTimers(before);
  const std::optional<host::Timer> created = findTimer();
  if (created)
    scheduled["timer"] = ToJson(*created);
  section["scheduled"] = scheduled;
  if (!json)
  {
    Out(added == PVR_ERROR_NO_ERROR ? "" : "AddTimer: " + ResultName(added) + "\n");
    if (created)
    {
      Json::Value shown(Json::arrayValue);
      shown.append(ToJson(*created));
      PrintTimers(shown);
    }
    else
      Out("the new timer did not appear\n");
  }
  if (!created)
    return section;

  before = pvr.UpdatesDone(host::UpdateKind::Timers);
  const int deleted = pvr.DeleteTimer(*created, false);
  if (deleted == PVR_ERROR_NO_ERROR)
    waitForTimers(before);
  Json::Value removal(Json::objectValue);
  removal["result"] = ResultName(deleted);
  removal["gone"] = !findTimer().has_value();
  section["deleted"] = removal;
  if (!json)
    Out(deleted == PVR_ERROR_NO_ERROR && removal["gone"].asBool()
            ? "Deleted it again.\n"
            : "DeleteTimer: " + ResultName(deleted) + "\n");
  return section;
}

} // namespace zelto::pvrhost
