#include "Nuvrel.h"

#include "catchup/CatchupController.h"
#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/JellyfinAuth.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StopSignal.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <algorithm>

using nuvrel::utilities::Clock;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::Toast;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace
{

constexpr const char* kBackendName = "Zelto PVR";
constexpr const char* kBackendVersion = "22.20.1";

// Nominal seconds between retries of a channel reload that failed.
constexpr int kReloadRetrySecs = 30;

} // namespace

Nuvrel::Nuvrel(const kodi::addon::IInstanceInfo& instance)
  : IConnectionListener(instance),
    settings(std::make_shared<InstanceSettings>()),
    stopSignal(std::make_shared<utilities::StopSignal>()),
    channels(settings),
    channelGroups(channels, settings),
    epgPastDays(EpgMaxPastDays()),
    epgFutureDays(EpgMaxFutureDays())
{
  channels.Clear();
  channelGroups.Clear();
  if (settings->IsLoggedIn())
  {
    channels.loadFailed = true;
    channelGroups.loadFailed = true;
  }
  connectionManager = std::make_unique<ConnectionManager>(*this, settings);
  auth = std::make_shared<jellyfin::JellyfinAuth>(settings);
  auth->SetStopSignal(stopSignal);
}

Nuvrel::~Nuvrel()
{
  // Before anything else, so that a token check, a reload or a pause in progress ends now.
  stopSignal->Stop();
  connectionManager->Stop();

  Logger::Log(LogLevel::Debug, "%s Stopping update thread...", "~Nuvrel");
  StopUpdateThread();
  JoinTimerOpThreads();

  if (auto loader = GetChannelLoader())
  {
    loader->StopGuidePrefetch();
    loader->CloseLiveStream();
  }

  {
    std::lock_guard<std::mutex> lock(channelMutex);
    channels.Clear();
    channelGroups.Clear();
    connectionManager.reset();
  }

  {
    std::lock_guard<std::mutex> lock(catchupMutex);
    catchupController.reset();
  }
  auth.reset();
  std::atomic_store(&recordingManager, std::shared_ptr<jellyfin::JellyfinRecordingManager>());
  std::atomic_store(&channelLoader, std::shared_ptr<jellyfin::JellyfinChannelLoader>());
  {
    std::lock_guard<std::mutex> lock(clientMutex);
    client.reset();
  }
  // Where the add-on's own part of a destroy ends: every thread of the instance is joined.
  Logger::Log(LogLevel::Debug, "%s - Instance stopped", "~Nuvrel");
}

void Nuvrel::PrepareForDestroy()
{
  // Writes first: from here on the flow can store nothing, whatever point it has reached.
  settings->StopWriting();
  stopSignal->Stop();
}

bool Nuvrel::Initialise()
{
  std::lock_guard<std::mutex> lock(channelMutex);
  connectionManager->AnnounceRefusedAddress();
  connectionManager->Start();
  return true;
}

void Nuvrel::HandleSettingChange(const std::string& name, const std::string& value)
{
  static const char* const kIgnored[] = {
      "isLoggedIn",       "jellyfinServerName",   "jellyfinDisplayUsername",
      "jellyfinAccessToken", "jellyfinUserId",    "sessionItemId",
      "sessionMediaSourceId", "sessionPlaySessionId", "sessionLiveStreamId",
      "sessionPlayMethod"};

  auto isAction = [&name](const char* key) { return name == key; };
  if (isAction("loginButton") || isAction("logoutButton") || isAction("testConnection") ||
      isAction("restartAddon"))
  {
    if (value != "trigger")
      return;
    // Reset first so that the next press is again a change.
    kodi::addon::SetSettingString(name, "");
    if (name == "loginButton")
    {
      auth->RunLogin();
      // The connection picks new credentials up at its next set-up; ask for it now rather
      // than after the next outage or restart.
      if (!stopSignal->IsStopped() && settings->IsLoggedIn() &&
          !settings->GetJellyfinAccessToken().empty())
        connectionManager->RequestEstablish();
    }
    else if (name == "logoutButton")
      auth->RunLogout();
    else if (name == "testConnection")
      auth->TestConnection();
    else
      restartRequired = true;
    return;
  }

  for (const char* ignored : kIgnored)
  {
    if (name == ignored)
      return;
  }

  settings->ReadSettings();
  if (name == "jellyfinServerAddress")
    connectionManager->AnnounceRefusedAddress();
  bool expected = false;
  reloadRequested.compare_exchange_strong(expected, true);
}

// --- backend identity ------------------------------------------------------------------------

PVR_ERROR Nuvrel::GetCapabilities(kodi::addon::PVRCapabilities& capabilities)
{
  capabilities.SetSupportsEPG(true);
  capabilities.SetSupportsTV(true);
  capabilities.SetSupportsRadio(true);
  capabilities.SetSupportsRecordings(true);
  capabilities.SetSupportsTimers(true);
  capabilities.SetSupportsChannelGroups(true);
  capabilities.SetSupportsRecordingPlayCount(true);
  capabilities.SetSupportsLastPlayedPosition(true);
  capabilities.SetSupportsRecordingEdl(true);
  capabilities.SetSupportsRecordingsDelete(true);
  capabilities.SetSupportsRecordingsRename(false);
  capabilities.SetSupportsRecordingsLifetimeChange(false);
  capabilities.SetSupportsDescrambleInfo(false);
  capabilities.SetSupportsProviders(false);
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetBackendName(std::string& name)
{
  name = kBackendName;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetBackendVersion(std::string& version)
{
  version = kBackendVersion;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetConnectionString(std::string& connection)
{
  // Kodi shows it: user information of the address is not for the screen.
  connection = WebUtils::RedactApiUrl(settings->GetJellyfinBaseUrl());
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetDriveSpace(uint64_t& total, uint64_t& used)
{
  std::shared_ptr<jellyfin::JellyfinClient> current;
  {
    std::lock_guard<std::mutex> lock(clientMutex);
    current = client;
  }
  if (!current || settings->GetJellyfinAccessToken().empty())
    return PVR_ERROR_NOT_IMPLEMENTED;

  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  bool adminOnly = false;
  if (!current->GetStorageInfo(totalBytes, usedBytes, &adminOnly))
  {
    if (adminOnly && !driveSpaceRefusalLogged.exchange(true))
      Logger::Log(LogLevel::Info, "%s - drive space is only shown to administrators", __func__);
    return PVR_ERROR_NOT_IMPLEMENTED;
  }
  total = totalBytes / 1024;
  used = usedBytes / 1024;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetSignalStatus(int channelUid, kodi::addon::PVRSignalStatus& signalStatus)
{
  signalStatus.SetAdapterName("Zelto Jellyfin PVR");
  signalStatus.SetAdapterStatus(kodi::addon::GetLocalizedString(186));
  return PVR_ERROR_NO_ERROR;
}

// --- channels and groups ---------------------------------------------------------------------

PVR_ERROR Nuvrel::GetChannelsAmount(int& amount)
{
  std::lock_guard<std::mutex> lock(channelMutex);
  amount = channels.GetChannelsAmount();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results)
{
  std::lock_guard<std::mutex> lock(channelMutex);
  return channels.GetChannels(results, radio);
}

PVR_ERROR Nuvrel::GetChannelGroupsAmount(int& amount)
{
  std::lock_guard<std::mutex> lock(channelMutex);
  amount = channelGroups.GetChannelGroupsAmount();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results)
{
  std::lock_guard<std::mutex> lock(channelMutex);
  return channelGroups.GetChannelGroups(results, radio);
}

PVR_ERROR Nuvrel::GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                         kodi::addon::PVRChannelGroupMembersResultSet& results)
{
  std::lock_guard<std::mutex> lock(channelMutex);
  return channelGroups.GetChannelGroupMembers(group, results);
}

// --- programme guide -------------------------------------------------------------------------

PVR_ERROR Nuvrel::GetEPGForChannel(int channelUid,
                                   time_t start,
                                   time_t end,
                                   kodi::addon::PVREPGTagsResultSet& results)
{
  auto loader = GetChannelLoader();
  if (!loader)
    return PVR_ERROR_NO_ERROR;
  return loader->LoadEpg(channelUid, start, end, results);
}

std::shared_ptr<const data::Channel> Nuvrel::FindChannel(int uniqueId) const
{
  std::lock_guard<std::mutex> lock(channelMutex);
  return channels.FindChannel(uniqueId);
}

PVR_ERROR Nuvrel::IsEPGTagRecordable(const kodi::addon::PVREPGTag& tag, bool& isRecordable)
{
  const auto channel = FindChannel(static_cast<int>(tag.GetUniqueChannelId()));
  isRecordable = !(channel && channel->GetProperty("zelto-disable-pvr") == "true");
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::IsEPGTagPlayable(const kodi::addon::PVREPGTag& tag, bool& isPlayable)
{
  const auto channel = FindChannel(static_cast<int>(tag.GetUniqueChannelId()));
  if (channel && CatchupController::IsInCatchupWindow(
                     *channel, tag.GetStartTime(), tag.GetEndTime(), Clock::NowSeconds(),
                     settings->IsCatchupOnlyOnFinishedProgrammes()))
  {
    isPlayable = true;
    return PVR_ERROR_NO_ERROR;
  }

  // A finished or running recording of the programme makes it playable.
  isPlayable = false;
  if (auto manager = GetRecordingManager())
    isPlayable = manager->HasRecordingForEpgTag(tag.GetUniqueBroadcastId(),
                                                static_cast<int>(tag.GetUniqueChannelId()));
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::GetEPGTagStreamProperties(const kodi::addon::PVREPGTag& tag,
                                            std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  // A recording of the programme plays before any catchup.
  if (auto manager = GetRecordingManager())
  {
    const std::string recordingId = manager->GetRecordingIdForEpgTag(
        tag.GetUniqueBroadcastId(), static_cast<int>(tag.GetUniqueChannelId()));
    if (!recordingId.empty())
    {
      Logger::Log(LogLevel::Info, "%s - Playing recording %s for EPG '%s'", __func__,
                  recordingId.c_str(), tag.GetTitle().c_str());
      kodi::addon::PVRRecording recording;
      recording.SetRecordingId(recordingId);
      const PVR_ERROR result = manager->GetRecordingStreamProperties(recording, properties);
      if (result == PVR_ERROR_NO_ERROR)
        AddPlaySessionProperty(properties);
      return result;
    }
  }

  // Otherwise the programme is played by catchup.
  return GetEPGTagCatchupStreamProperties(tag, properties);
}

PVR_ERROR Nuvrel::SetEPGMaxPastDays(int pastDays)
{
  epgPastDays = pastDays;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::SetEPGMaxFutureDays(int futureDays)
{
  epgFutureDays = futureDays;
  return PVR_ERROR_NO_ERROR;
}


// --- power and streams -----------------------------------------------------------------------

PVR_ERROR Nuvrel::OnSystemSleep()
{
  connectionManager->OnSleep();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Nuvrel::OnSystemWake()
{
  connectionManager->OnWake();
  return PVR_ERROR_NO_ERROR;
}

bool Nuvrel::OpenLiveStream(const kodi::addon::PVRChannel& channel)
{
  Logger::Log(LogLevel::Debug, "%s - Opening live stream for channel UID %d", __func__,
              static_cast<int>(channel.GetUniqueId()));
  return true;
}

void Nuvrel::CloseLiveStream()
{
  Logger::Log(LogLevel::Info, "%s - CloseLiveStream called by Kodi", __func__);
  if (auto loader = GetChannelLoader())
    loader->CloseLiveStream();
}

// --- connection lifecycle --------------------------------------------------------------------

void Nuvrel::ConnectionLost()
{
  Logger::Log(LogLevel::Info, "%s Connection lost.", __func__);
}

bool Nuvrel::ConnectionEstablished()
{
  settings->ReadSettings();
  if (!settings->IsLoggedIn())
  {
    Logger::Log(LogLevel::Info,
                "%s - Not logged in, skipping authentication. Use addon settings to log in.",
                __func__);
    return true;
  }

  if (!insecureWarningShown.load() && settings->IsInsecureRemoteConnection())
  {
    insecureWarningShown = true;
    Toast::Warning(30727);
  }

  auto fresh = std::make_shared<jellyfin::JellyfinClient>(settings);
  fresh->SetStopSignal(stopSignal);
  {
    std::lock_guard<std::mutex> lock(clientMutex);
    client = fresh;
  }
  auth->SetClient(fresh);

  Logger::Log(LogLevel::Info, "%s Connecting to Jellyfin at %s", __func__,
              WebUtils::RedactApiUrl(fresh->GetBaseUrl()).c_str());

  jellyfin::JellyfinClient::TokenCheck tokenCheck = jellyfin::JellyfinClient::TokenCheck::Rejected;
  if (!fresh->Authenticate(&tokenCheck))
  {
    // Cut by the instance's stop: nothing failed that the user should hear of.
    if (stopSignal->IsStopped())
      return false;
    // A server error or no answer says nothing about the log-in: try again at the next check.
    if (tokenCheck != jellyfin::JellyfinClient::TokenCheck::Rejected)
    {
      Logger::Log(LogLevel::Error,
                  "%s - Could not check the stored log-in (server error or no answer); trying "
                  "again at the next connection check",
                  __func__);
      return false;
    }
    Logger::Log(LogLevel::Error,
                "%s - Authentication failed. Token may have expired — please log in again.",
                __func__);
    // A log-in under way (a new log-in of this device also revokes the old token) or done
    // meanwhile replaces the account: the user hears of that log-in, not of the old token.
    const bool superseded =
        auth->IsLoginRunning() || settings->GetJellyfinAccessToken() != fresh->GetAccessToken();
    if (!authFailureShown && !superseded)
    {
      Toast::Error(30833);
      authFailureShown = true;
    }
    return false;
  }

  authFailureShown = false;
  Logger::Log(LogLevel::Info, "%s Authenticated, loading channels", __func__);
  // The names belong to the token this check validated, whatever the settings hold by now.
  auth->FetchAndStoreServerName(fresh);
  if (stopSignal->IsStopped())
    return false;

  auto loader = GetChannelLoader();
  if (loader)
  {
    loader->SetClient(fresh);
  }
  else
  {
    loader = std::make_shared<jellyfin::JellyfinChannelLoader>(fresh, settings);
    std::atomic_store(&channelLoader, loader);
  }

  const bool loaded = ReloadChannels(loader);
  if (stopSignal->IsStopped())
    return false;

  auto manager = WireRecordingManager(fresh, loader);
  const int changes = manager->PollChanges();

  // Written with the host's log call directly, without the logger's prefix.
  kodi::Log(ADDON_LOG_INFO, "%s Starting separate client update thread...", __func__);
  StopUpdateThread();
  updateRunning = true;
  updateThread = std::thread(&Nuvrel::Process, this);

  if (loaded)
  {
    TriggerChannelUpdate();
    TriggerChannelGroupsUpdate();
  }
  TriggerPollResult(changes);
  return loaded;
}

bool Nuvrel::ReloadChannels(const std::shared_ptr<jellyfin::JellyfinChannelLoader>& loader)
{
  // One load at a time, from the request to the swap: the loader's id maps and the line-up
  // swapped in below then always come from the same load.
  std::lock_guard<std::mutex> reload(reloadMutex);
  Channels freshChannels(settings);
  ChannelGroups freshGroups(freshChannels, settings);
  freshChannels.Init();
  freshGroups.Init();
  const bool loaded = loader->LoadChannels(freshChannels, freshGroups);

  // A load cut by the stop changes nothing.
  if (!loaded && stopSignal->IsStopped())
    return false;

  {
    std::lock_guard<std::mutex> lock(channelMutex);
    if (!loaded && lineupLoaded)
    {
      Logger::Log(LogLevel::Warning,
                  "%s - Channel load failed, keeping previous data (%d channels)", __func__,
                  channels.GetChannelsAmount());
      return false;
    }
    channels.TakeFrom(freshChannels);
    channelGroups.TakeFrom(freshGroups);
    if (loaded)
      lineupLoaded = true;
  }
  // Kodi asks for the guide of every channel soon after a line-up load: fetch it ahead now.
  if (loaded && !stopSignal->IsStopped())
    loader->PrefetchGuide(epgPastDays, epgFutureDays);
  return loaded;
}

void Nuvrel::Process()
{
  double pollCounterSecs = 0;
  double reloadCounterSecs = 0;
  double retryWaitSecs = 0;
  auto last = Clock::Now();

  while (updateRunning)
  {
    {
      // The tick ends early only when the thread is being stopped.
      std::unique_lock<std::mutex> lock(updateWakeMutex);
      Clock::WaitFor(updateWake, lock, std::chrono::seconds(2), [this] { return !updateRunning; });
    }
    if (!updateRunning || stopSignal->IsStopped())
      break;
    const auto now = Clock::Now();
    const double elapsed = std::chrono::duration<double>(now - last).count();

    reloadCounterSecs += elapsed;
    const int intervalHours = std::max(1, settings->GetJellyfinUpdateIntervalHours());
    if (reloadCounterSecs >= intervalHours * 3600.0)
      reloadRequested = true;
    pollCounterSecs += elapsed;
    retryWaitSecs -= elapsed;

    if (settings->GetJellyfinAccessToken().empty())
    {
      last = now;
      continue;
    }

    auto manager = GetRecordingManager();
    if (updateRunning && manager && pollCounterSecs >= settings->GetTimerRecordingPollInterval())
    {
      Logger::Log(LogLevel::Debug, "%s - Polling timers/recordings", __func__);
      const int changes = manager->PollChanges();
      TriggerPollResult(changes);
      if (changes != 0)
        Logger::Log(LogLevel::Debug, "%s - Poll changed timers=%s recordings=%s", __func__,
                    (changes & 1) ? "yes" : "no", (changes & 2) ? "yes" : "no");
      pollCounterSecs = 0;
    }

    if (updateRunning && reloadRequested && retryWaitSecs <= 0)
    {
      if (!Clock::SleepFor(std::chrono::seconds(1), *stopSignal))
        break;
      // Taken before the settings are read: a change that comes while this load runs asks for
      // the next one instead of being swallowed when this one ends.
      reloadRequested = false;
      settings->ReadSettings();
      auto loader = GetChannelLoader();
      bool ok = true;
      if (loader)
      {
        ok = ReloadChannels(loader);
        if (ok)
        {
          TriggerChannelUpdate();
          TriggerChannelGroupsUpdate();
        }
      }
      if (ok)
      {
        reloadCounterSecs = 0;
        retryWaitSecs = 0;
      }
      else
      {
        // Keep the request and try again shortly instead of a day later.
        reloadRequested = true;
        retryWaitSecs = kReloadRetrySecs;
      }
    }
    last = Clock::Now();
  }
}

void Nuvrel::StopUpdateThread()
{
  {
    std::lock_guard<std::mutex> lock(updateWakeMutex);
    updateRunning = false;
  }
  updateWake.notify_all();
  if (updateThread.joinable())
    updateThread.join();
}

std::shared_ptr<jellyfin::JellyfinChannelLoader> Nuvrel::GetChannelLoader() const
{
  return std::atomic_load(&channelLoader);
}

} // namespace nuvrel
