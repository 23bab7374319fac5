// pvrhost demo: the add-on against a simulated Jellyfin server on loopback, logged in by Quick
// Connect, with a sample reference playlist merged into the line-up, showing what the add-on
// offers: channels, groups, guide, a stream, a catchup URL of a past programme, recordings and
// timers.
#include "Output.h"
#include "RecordingCommands.h"
#include "Session.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/TimerBuilder.h>
#include <optional>

namespace zelto::pvrhost
{

namespace
{

// The demo's reference playlist: groups, logos, properties and catchup for some of the demo
// line-up's channels. Its stream URLs are only handed to Kodi, never opened by the add-on.
constexpr const char* kDemoPlaylist =
    "#EXTM3U\n"
    "#EXTINF:-1 tvg-logo=\"http://127.0.0.1:8554/logos/metro-news-24.png\" "
    "group-title=\"News;Local\" catchup=\"shift\" catchup-days=\"2\",Metro News 24\n"
    "http://127.0.0.1:8554/live/metro-news-24.m3u8\n"
    "#EXTINF:-1 tvg-logo=\"http://127.0.0.1:8554/logos/world-report.png\" group-title=\"News\" "
    "catchup=\"append\" catchup-days=\"3\" catchup-source=\"?start={utc}&end={utcend}\","
    "World Report Channel\n"
    "http://127.0.0.1:8554/live/world-report.m3u8\n"
    "#EXTINF:-1 group-title=\"Sports\",Arena Sports\n"
    "#EXTVLCOPT:http-user-agent=ZeltoDemo/1.0\n"
    "http://127.0.0.1:8554/live/arena-sports.ts\n"
    "#EXTINF:-1 group-title=\"Movies\" catchup=\"flussonic\" catchup-days=\"1\",Cinema Classics\n"
    "http://127.0.0.1:8554/cinema-classics/index.m3u8\n"
    "#EXTINF:-1 group-title=\"Kids\",Kids Zone\n"
    "#KODIPROP:zelto-disable-pvr=true\n"
    "http://127.0.0.1:8554/live/kids-zone.m3u8\n";

constexpr const char* kDemoCatchupChannel = "Metro News 24";

} // namespace

Json::Value Session::DemoCatchupSection(const std::vector<host::Channel>& channels, int& result)
{
  Json::Value section(Json::objectValue);
  section["channelName"] = kDemoCatchupChannel;
  result = PVR_ERROR_INVALID_PARAMETERS;
  const auto channel = std::find_if(channels.begin(), channels.end(),
                                    [](const host::Channel& candidate)
                                    { return candidate.channelName == kDemoCatchupChannel; });
  if (channel == channels.end())
    return section;

  // The last programme that has ended: a past programme inside the two catchup days.
  const std::time_t now = std::time(nullptr);
  std::vector<host::EpgTag> tags;
  m_host->Pvr().GetEPGForChannel(static_cast<int>(channel->uniqueId), now - 86400, now, &tags);
  const host::EpgTag* past = nullptr;
  for (const auto& tag : tags)
    if (tag.endTime < now)
      past = &tag;
  if (!past)
    return section;

  std::vector<host::StreamProperty> properties;
  result = m_host->Pvr().GetEPGTagStreamProperties(*past, properties);
  section["title"] = past->title;
  section["startTime"] = static_cast<Json::Int64>(past->startTime);
  section["endTime"] = static_cast<Json::Int64>(past->endTime);
  section["properties"] = ToJson(properties);
  for (const auto& property : properties)
    if (property.name == "streamurl")
      section["streamUrl"] = property.value;
  return section;
}

void Session::PrintDemoCatchup(const Json::Value& section)
{
  std::string text = "Catchup of a past programme on " + section["channelName"].asString() + ":\n";
  if (!section.isMember("title"))
    text += "  no finished programme in the guide\n";
  else if (!section.isMember("streamUrl"))
    text += "  '" + section["title"].asString() + "': " + section["result"].asString() + "\n";
  else
    text += "  '" + section["title"].asString() + "' " + LocalTime(section["startTime"].asInt64()) +
            " - " + LocalTime(section["endTime"].asInt64(), "%H:%M") + "\n  " +
            section["streamUrl"].asString() + "\n";
  Out(text);
}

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
  // The sample playlist, served by the simulated server, merged into the line-up.
  const std::string playlistUrl =
      server.BaseUrl() + server.ServePlaylist("demo.m3u", kDemoPlaylist);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"referencePlaylistEnabled", "true"},
                                                        {"referencePlaylistPathType", "1"},
                                                        {"referencePlaylistUrl", playlistUrl},
                                                        {"catchupEnabled", "true"}})
  {
    std::string error;
    if (!m_host->GetSettings().SetFromText(key, value, error))
      Err("pvrhost: demo: " + key + ": " + error);
  }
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
  document["playlist"] = playlistUrl;
  say("Simulated Jellyfin server at " + server.BaseUrl() + " (user demo, password demo)\n");
  say("Reference playlist at " + playlistUrl + "\n\n");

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

  if (!channels.empty())
  {
    int catchupResult = PVR_ERROR_NO_ERROR;
    document["catchup"] = DemoCatchupSection(channels, catchupResult);
    document["catchup"]["result"] = ResultName(catchupResult);
    if (!json)
    {
      Out("\n");
      PrintDemoCatchup(document["catchup"]);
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
  section["deleted"] = DemoDeleteTimer(*created, json);

  // Kodi's record button on the first channel: a minute from now.
  if (!json)
    Out("\nRecording a minute of " + channels.front().channelName +
        ", as Kodi's record button does\n");
  int recordResult = PVR_ERROR_NO_ERROR;
  Json::Value instant = InstantRecordingSection(channels.front(), 1, recordResult);
  if (!json)
    PrintInstantRecording(instant);
  if (instant.isMember("listed"))
  {
    const host::Timer listed = [&]
    {
      for (const auto& t : pvr.Timers())
        if (t.clientIndex == instant["listed"]["clientIndex"].asUInt())
          return t;
      return host::Timer();
    }();
    instant["deleted"] = DemoDeleteTimer(listed, json);
  }
  section["recorded"] = instant;
  return section;
}

Json::Value Session::DemoDeleteTimer(const host::Timer& timer, bool json)
{
  auto& pvr = m_host->Pvr();
  const size_t before = pvr.UpdatesDone(host::UpdateKind::Timers);
  const int deleted = pvr.DeleteTimer(timer, false);
  if (deleted == PVR_ERROR_NO_ERROR)
    pvr.WaitForUpdates(host::UpdateKind::Timers, before + 1, std::chrono::seconds(15));
  const auto timers = pvr.Timers();
  const bool gone =
      std::none_of(timers.begin(), timers.end(),
                   [&](const host::Timer& t) { return t.clientIndex == timer.clientIndex; });
  Json::Value removal(Json::objectValue);
  removal["result"] = ResultName(deleted);
  removal["gone"] = gone;
  if (!json)
    Out(deleted == PVR_ERROR_NO_ERROR && gone ? "Deleted it again.\n"
                                              : "DeleteTimer: " + ResultName(deleted) + "\n");
  return removal;
}

} // namespace zelto::pvrhost
