#include "JellyfinAuth.h"

#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/StopSignal.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <kodi/AddonBase.h>
#include <kodi/gui/dialogs/Keyboard.h>
#include <kodi/gui/dialogs/Progress.h>
#include <kodi/gui/dialogs/Select.h>
#include <string>
#include <utility>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;
using nuvrel::utilities::Toast;
using nuvrel::utilities::WebUtils;

namespace nuvrel
{
namespace jellyfin
{
namespace
{

// Localized text numbers.
constexpr int TextLoginWithPassword = 30706;
constexpr int TextLoginWithQuickConnect = 30707;
constexpr int TextLoginMethodHeading = 30708;
constexpr int TextUserNameHeading = 30709;
constexpr int TextPasswordHeading = 30710;
constexpr int TextLoginSucceeded = 30711;
constexpr int TextLoggedOut = 30712;
constexpr int TextLoginFailed = 30713;
constexpr int TextNoServerAddress = 30714;
constexpr int TextAddressRefused = 30864;
constexpr int TextTestFailed = 30836;
constexpr int TextTestSucceeded = 30837;
constexpr int TextQuickConnectNotStarted = 30838;
constexpr int TextQuickConnectTimedOut = 30839;
constexpr int TextQuickConnectCodeUnknown = 30865;
constexpr int TextQuickConnectLine1 = 30857;
constexpr int TextQuickConnectLine2 = 30858;
constexpr int TextQuickConnectLine3 = 30859;

// Quick Connect polling: about five minutes in all, cancellable every 200 ms.
constexpr std::chrono::minutes QuickConnectWindow{5};
constexpr int QuickConnectWaitSlices = 15;
constexpr std::chrono::milliseconds QuickConnectSlice{200};

std::string Text(int id)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(id));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos)
  {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

} // namespace

JellyfinAuth::JellyfinAuth(std::shared_ptr<InstanceSettings> settingsIn)
    : settings(std::move(settingsIn))
{
}

JellyfinAuth::~JellyfinAuth()
{
  // An abandoned Quick Connect poll ends with its request (bounded by the request deadline).
  if (pollWorker.joinable())
    pollWorker.join();
}

void JellyfinAuth::SetClient(std::shared_ptr<JellyfinClient> newClient)
{
  std::lock_guard<std::mutex> lock(clientMutex);
  client = std::move(newClient);
}

void JellyfinAuth::SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop)
{
  stopSignal = std::move(stop);
}

bool JellyfinAuth::IsStopping() const
{
  return stopSignal && stopSignal->IsStopped();
}

JellyfinClient JellyfinAuth::NewClient() const
{
  JellyfinClient fresh(settings);
  fresh.SetStopSignal(stopSignal);
  return fresh;
}

std::shared_ptr<JellyfinClient> JellyfinAuth::CurrentOrNewClient()
{
  std::shared_ptr<JellyfinClient> current;
  {
    std::lock_guard<std::mutex> lock(clientMutex);
    current = client;
  }
  if (!current)
    current = std::make_shared<JellyfinClient>(NewClient());
  return current;
}

bool JellyfinAuth::RefuseAddress() const
{
  const std::string problem =
      InstanceSettings::AddressProblem(settings->GetJellyfinServerAddress());
  if (problem.empty())
    return false;
  Logger::Log(LogLevel::Error, "%s - Server address refused: %s", "RefuseAddress", problem.c_str());
  Toast::Reply::Warning(TextAddressRefused);
  return true;
}

bool JellyfinAuth::ReadUsableAddress() const
{
  // The user may have just typed the server address in the settings dialog.
  settings->ReadSettings();
  if (settings->GetJellyfinServerAddress().empty())
  {
    Toast::Reply::Warning(TextNoServerAddress);
    return false;
  }
  return !RefuseAddress();
}

void JellyfinAuth::RunLogin()
{
  ++loginsRunning;
  struct Done
  {
    std::atomic<int>& running;
    ~Done() { --running; }
  } done{loginsRunning};
  try
  {
    RunLoginInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception during login: %s", "RunLogin", e.what());
    Toast::Reply::Error(TextLoginFailed);
  }
}

void JellyfinAuth::RunLoginInternal()
{
  if (!ReadUsableAddress())
    return;

  std::shared_ptr<JellyfinClient> loggedIn;
  if (JellyfinClient(settings).IsQuickConnectEnabled())
  {
    const std::vector<std::string> entries = {Text(TextLoginWithQuickConnect),
                                              Text(TextLoginWithPassword)};
    const int choice =
        kodi::gui::dialogs::Select::Show(Text(TextLoginMethodHeading), entries, -1, 0);
    if (choice == 0)
      loggedIn = LoginWithQuickConnect();
    else if (choice == 1)
      loggedIn = LoginWithPassword();
    else
      return;
  }
  else
  {
    loggedIn = LoginWithPassword();
  }

  // An instance going away keeps nothing of the flow: no account stored, nothing shown.
  if (!loggedIn || IsStopping())
    return;

  FetchAndStoreServerName(loggedIn);
  settings->SetLoggedIn(true);
  Toast::Reply::Info(TextLoginSucceeded);
}

std::shared_ptr<JellyfinClient> JellyfinAuth::LoginWithPassword()
{
  std::string user;
  if (!kodi::gui::dialogs::Keyboard::ShowAndGetInput(user, Text(TextUserNameHeading), false, false,
                                                     0))
    return nullptr;
  if (user.empty())
    return nullptr;

  std::string password;
  if (!kodi::gui::dialogs::Keyboard::ShowAndGetInput(password, Text(TextPasswordHeading), false,
                                                     true, 0))
    return nullptr;
  // The instance may have begun to go away while the user typed.
  if (IsStopping())
    return nullptr;

  auto loginClient = std::make_shared<JellyfinClient>(NewClient());
  if (loginClient->AuthenticateByPassword(user, password))
    return loginClient;
  if (!IsStopping())
    Toast::Reply::Error(TextLoginFailed);
  return nullptr;
}

std::shared_ptr<JellyfinClient> JellyfinAuth::LoginWithQuickConnect()
{
  auto loginClient = std::make_shared<JellyfinClient>(NewClient());
  std::string code;
  if (!loginClient->StartQuickConnect(code))
  {
    if (IsStopping())
      return nullptr;
    Logger::Log(LogLevel::Error, "%s - Failed to initiate Quick Connect", "LoginWithQuickConnect");
    Toast::Reply::Error(TextQuickConnectNotStarted);
    return nullptr;
  }

  // Destroying the dialog object closes the dialog, also when a request throws.
  auto progress = std::make_unique<kodi::gui::dialogs::CProgress>();
  progress->SetHeading("Zelto PVR - " + Text(TextLoginWithQuickConnect));
  progress->SetLine(0, Text(TextQuickConnectLine1));
  progress->SetLine(1, ReplaceAll(Text(TextQuickConnectLine2), "%s", code));
  progress->SetLine(2, Text(TextQuickConnectLine3));
  progress->SetCanCancel(true);
  progress->SetPercentage(0);
  progress->ShowProgressBar(true);
  progress->Open();

  // The window is time on the add-on's clock, not a number of polls: a poll that hangs uses up
  // the window instead of stretching it.
  const auto windowEnd = utilities::Clock::SteadyNow() + QuickConnectWindow;
  auto windowOver = [&] { return utilities::Clock::SteadyNow() >= windowEnd; };
  auto cancelled = [&]
  {
    if (!progress->IsCanceled())
      return false;
    Logger::Log(LogLevel::Info, "%s - Quick Connect cancelled by user", "LoginWithQuickConnect");
    progress.reset();
    return true;
  };

  for (int poll = 0; !windowOver(); ++poll)
  {
    if (cancelled())
      return nullptr;
    if (IsStopping())
    {
      Logger::Log(LogLevel::Debug, "%s - Quick Connect ended by stop", "LoginWithQuickConnect");
      return nullptr;
    }
    progress->SetPercentage(std::min(poll, 99));

    // The poll runs beside this thread, so that Cancel acts at once even while it is in flight.
    JellyfinClient::QuickConnectPoll state = JellyfinClient::QuickConnectPoll::Failed;
    if (!RunQuickConnectPoll(loginClient, state,
                             [&]
                             { return progress->IsCanceled() || IsStopping() || windowOver(); }))
    {
      if (cancelled())
        return nullptr;
      if (IsStopping())
        return nullptr;
      break; // the window ended during the poll
    }

    if (state == JellyfinClient::QuickConnectPoll::Approved)
    {
      std::string userId;
      std::string token;
      const bool exchanged = loginClient->ExchangeQuickConnect(userId, token);
      progress.reset();
      if (!exchanged)
      {
        // The approval is used up: waiting on cannot help, and it was no time-out.
        if (!IsStopping())
          Toast::Reply::Error(TextLoginFailed);
        return nullptr;
      }
      Logger::Log(LogLevel::Info, "%s - Quick Connect authenticated", "LoginWithQuickConnect");
      return loginClient;
    }
    if (state == JellyfinClient::QuickConnectPoll::UnknownCode)
    {
      progress.reset();
      Logger::Log(LogLevel::Error, "%s - Quick Connect code unknown or expired",
                  "LoginWithQuickConnect");
      Toast::Reply::Warning(TextQuickConnectCodeUnknown);
      return nullptr;
    }

    for (int slice = 0; slice < QuickConnectWaitSlices && !windowOver(); ++slice)
    {
      if (progress->IsCanceled())
        break;
      if (!stopSignal)
        utilities::Clock::SleepFor(QuickConnectSlice);
      else if (!utilities::Clock::SleepFor(QuickConnectSlice, *stopSignal))
        break;
    }
  }

  progress.reset();
  Logger::Log(LogLevel::Error, "%s - Quick Connect timed out", "LoginWithQuickConnect");
  Toast::Reply::Warning(TextQuickConnectTimedOut);
  return nullptr;
}

bool JellyfinAuth::RunQuickConnectPoll(const std::shared_ptr<JellyfinClient>& loginClient,
                                       JellyfinClient::QuickConnectPoll& state,
                                       const std::function<bool()>& abandon)
{
  // A poll abandoned earlier may still hang in its request; it must end before the next starts.
  if (pollWorker.joinable())
    pollWorker.join();

  struct Outcome
  {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    JellyfinClient::QuickConnectPoll state = JellyfinClient::QuickConnectPoll::Failed;
  };
  auto outcome = std::make_shared<Outcome>();
  // The worker holds its own references: the poll only reads the client and stores nothing,
  // so leaving it behind is harmless.
  pollWorker = std::thread(
      [outcome, loginClient]
      {
        JellyfinClient::QuickConnectPoll result = JellyfinClient::QuickConnectPoll::Failed;
        try
        {
          result = loginClient->PollQuickConnect();
        }
        catch (const std::exception& e)
        {
          Logger::Log(LogLevel::Error, "%s - Exception polling Quick Connect: %s",
                      "RunQuickConnectPoll", e.what());
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->state = result;
        outcome->finished = true;
        outcome->done.notify_all();
      });

  std::unique_lock<std::mutex> lock(outcome->mutex);
  while (!utilities::Clock::WaitFor(outcome->done, lock, QuickConnectSlice,
                                    [&] { return outcome->finished; }))
  {
    lock.unlock();
    const bool giveUp = abandon();
    lock.lock();
    if (giveUp && !outcome->finished)
      return false;
  }
  state = outcome->state;
  lock.unlock();
  pollWorker.join();
  return true;
}

void JellyfinAuth::FetchAndStoreServerName()
{
  FetchAndStoreServerName(CurrentOrNewClient());
}

void JellyfinAuth::FetchAndStoreServerName(const std::shared_ptr<JellyfinClient>& checkedClient)
{
  try
  {
    FetchAndStoreServerNameInternal(*checkedClient);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception fetching server info: %s",
                "FetchAndStoreServerName", e.what());
  }
}

void JellyfinAuth::FetchAndStoreServerNameInternal(const JellyfinClient& checkedClient)
{
  // The names belong to the account of the client's token, not to whatever the settings hold
  // when the fetch begins: a log-out may have cleared them since the token was checked, and the
  // public information answers without any token. A log-out (or another log-in) that finishes
  // before or during the requests therefore leaves nothing behind.
  const std::string token = checkedClient.GetAccessToken();
  auto stillStored = [&] { return !token.empty() && settings->GetJellyfinAccessToken() == token; };
  auto accountGone = []
  {
    Logger::Log(LogLevel::Debug, "%s - Account changed meanwhile; names not stored",
                "FetchAndStoreServerNameInternal");
  };
  if (!stillStored())
  {
    accountGone();
    return;
  }

  std::string serverName;
  if (!checkedClient.FetchServerInfo(serverName))
    Logger::Log(checkedClient.IsStopping() ? LogLevel::Debug : LogLevel::Warning,
                "%s - Server name not available; keeping the stored one",
                "FetchAndStoreServerNameInternal");
  else if (!settings->SetJellyfinServerNameForAccount(token, serverName))
  {
    accountGone();
    return;
  }

  const std::string userId = checkedClient.GetUserId();
  if (!settings->GetJellyfinDisplayUsername().empty() || userId.empty())
    return;
  if (!stillStored())
  {
    accountGone();
    return;
  }
  const Json::Value user = checkedClient.SendGet("/Users/" + WebUtils::EncodePathSegment(userId));
  if (!user.isNull() && user.isMember("Name") &&
      !settings->SetJellyfinDisplayUsernameForAccount(token, user["Name"].asString()))
    accountGone();
}

void JellyfinAuth::RunLogout()
{
  if (!settings->GetJellyfinAccessToken().empty())
  {
    const std::shared_ptr<JellyfinClient> current = CurrentOrNewClient();
    try
    {
      current->Logout();
    }
    catch (const std::exception& e)
    {
      Logger::Log(LogLevel::Error, "%s - Exception during server-side logout: %s", "RunLogout",
                  e.what());
    }
    settings->SetJellyfinAccessToken("");
  }

  settings->SetJellyfinUserId("");
  settings->SetJellyfinServerName("");
  settings->SetJellyfinDisplayUsername("");
  settings->SetLoggedIn(false);

  Toast::Reply::Info(TextLoggedOut);
  Logger::Log(LogLevel::Info, "%s - User logged out", "RunLogout");
}

void JellyfinAuth::TestConnection()
{
  try
  {
    TestConnectionInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception during connection test: %s", "TestConnection",
                e.what());
    Toast::Reply::Error(TextTestFailed);
  }
}

void JellyfinAuth::TestConnectionInternal()
{
  if (!ReadUsableAddress())
    return;

  if (NewClient().Authenticate())
  {
    Toast::Reply::Info(TextTestSucceeded);
    Logger::Log(LogLevel::Info, "%s - Test connection successful", "TestConnectionInternal");
  }
  else if (!IsStopping())
  {
    Toast::Reply::Error(TextTestFailed);
    Logger::Log(LogLevel::Error, "%s - Test connection failed", "TestConnectionInternal");
  }
}

} // namespace jellyfin
} // namespace nuvrel
