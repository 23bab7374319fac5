// One pvrhost run: sets up the host from the command line, runs the command and prints its
// result as text or as one JSON document.
#pragma once

#include "CommandLine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <json/json.h>
#include <lib/Host.h>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelto::pvrhost
{

// A line on the terminal that counts seconds while the host waits for the add-on.
class ProgressLine
{
public:
  ProgressLine(bool enabled, std::string what) : m_what(std::move(what))
  {
    if (!enabled)
      return;
    m_thread = std::thread(
        [this]
        {
          const auto start = std::chrono::steady_clock::now();
          while (!m_stop)
          {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
            std::fprintf(stderr, "\r%s... %llds", m_what.c_str(), static_cast<long long>(seconds));
            std::fflush(stderr);
            for (int i = 0; i < 5 && !m_stop; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          std::fprintf(stderr, "\r\033[K");
          std::fflush(stderr);
        });
  }
  ~ProgressLine()
  {
    m_stop = true;
    if (m_thread.joinable())
      m_thread.join();
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

private:
  std::string m_what;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

constexpr int kExitOk = 0;
constexpr int kExitAddonError = 1;
constexpr int kExitUsage = 2;
// Default start of `epg`: this long before now.
constexpr std::time_t kEpgDefaultPastSecs = 6 * 3600;

class RecordingCommands;
// --addon-state ID=enabled|disabled|missing applied to the host's list of other add-ons.
void ApplyAddonStates(const std::vector<std::pair<std::string, std::string>>& states,
                      std::vector<host::InstalledAddon>& installed);

class Session
{
  friend class RecordingCommands;

public:
  explicit Session(CommandLine line);
  ~Session();
  int Run();

private:
  // Opens the add-on folder and profile, applies --set; false = usage-level failure (exit 2).
  bool Open(const std::string& profileDir);
  // Loads the library and creates the instance.
  bool Start();
  void Stop();

  int Info();
  int SettingsList();
  int Set();
  int PressButton(const std::string& id, const std::string& action);
  int Status();
  int DriveSpace();
  int Channels();
  int Groups();
  int Members();
  int Epg();
  // Text for the user: redacted unless --reveal-secrets was given.
  std::string Safe(const std::string& text);
  int Stream();
  int Demo();
  // Recording and timer commands (RecordingCommands.cpp).
  int RunRecordingCommand();
  // PlaylistCommands.cpp
  int Playlist();
  int StreamAfterEpg();

  // Sections shared by the commands and the demo.
  Json::Value InfoSection(int& result);
  Json::Value SettingsSection();
  Json::Value StatusSection(int state);
  Json::Value ChannelsSection(int& result);
  Json::Value NowNextSection(const std::vector<host::Channel>& channels, size_t count);
  Json::Value StreamSection(const host::Channel& channel, int& result);
  void PrintInfo(const Json::Value& info);
  void PrintSettings(const Json::Value& settings);
  void PrintStatus(const Json::Value& status);
  void PrintChannels(const Json::Value& channels);
  void PrintNowNext(const Json::Value& nowNext);
  void PrintStream(const Json::Value& stream);
  Json::Value RecordingsSection(int& result);
  Json::Value TimersSection(int& result);
  void PrintRecordings(const Json::Value& recordings);
  void PrintTimers(const Json::Value& timers);
  // The demo's part: recordings, timers, one timer scheduled, shown and deleted again.
  Json::Value DemoRecordingsAndTimers(int& result, bool json);
  // Deletes a listed timer and waits for the add-on to list the timers again.
  Json::Value DemoDeleteTimer(const host::Timer& timer, bool json);
  // Kodi's record button on `channel` for `minutes` (0: Kodi's default): the timer sent
  // (`timer`), the add-on's answer (`result`) and the timer as the add-on lists it (`listed`).
  Json::Value InstantRecordingSection(const host::Channel& channel, int minutes, int& result);
  void PrintInstantRecording(const Json::Value& section);
  // The demo's sample playlist merged into the line-up, and a catchup URL of a past programme.
  Json::Value DemoCatchupSection(const std::vector<host::Channel>& channels, int& result);
  void PrintDemoCatchup(const Json::Value& section);

  // Waits for the first connection check (with a progress line on a terminal). Returns the state.
  int WaitForConnection(std::chrono::seconds timeout, const std::string& what);
  // Waits for the connection and for the add-on's first channel and group updates.
  int WaitForLineup();
  // The channel the user named (unique id, number or name); prints why not on failure.
  bool FindChannel(const std::string& reference, host::Channel& channel);

  std::vector<std::string> Secrets();
  void Out(const std::string& text);
  // Text already redacted (or revealed on purpose), written as it is.
  void OutRedacted(std::string_view text);
  void Err(const std::string& text);
  int Emit(Json::Value document, int result, const std::function<void()>& printText);
  // The document as JSON on standard output, redacted as it is written.
  void OutJson(const Json::Value& document);
  int UsageError(const std::string& message);

  CommandLine m_line;
  std::unique_ptr<host::Host> m_host;
  bool m_stderrIsTerminal = false;
};

} // namespace zelto::pvrhost
