// <profile>/kodi.log in Kodi's line format, an optional echo to stderr, and an in-memory capture
// of every line the add-on sent (also those below the minimum level) so tests can scan it.
//
//   2025-01-16 12:37:04.906 T:4711     info <general>: AddOnLog: pvr.zelto: message
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::host
{

enum class LogLevel
{
  Debug = 0,
  Info = 1,
  Warning = 2,
  Error = 3,
  Fatal = 4
};

const char* LogLevelName(LogLevel level);
// Maps the add-on's ADDON_LOG_* value; unknown values are debug, as in Kodi.
LogLevel LogLevelFromAddon(int level);

struct LogRecord
{
  LogLevel level = LogLevel::Info;
  bool fromAddon = false;
  std::string message; // as the sender gave it (without the "AddOnLog: <id>: " prefix)
  std::string line;    // the formatted kodi.log line
};

class HostLog
{
public:
  HostLog() = default;
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Starts <folder>/kodi.log; an existing one becomes kodi.old.log. Without Open the log only
  // captures in memory.
  bool Open(const std::string& folder, std::string& error);
  void Close();
  std::string FilePath() const;

  void SetMinimumLevel(LogLevel level);
  LogLevel MinimumLevel() const;
  void SetEcho(bool echo); // copy written lines to stderr

  // An add-on line: "AddOnLog: <addonId>: <message>".
  void AddonMessage(const std::string& addonId, int addonLevel, const std::string& message);
  // A line of the host itself.
  void Write(LogLevel level, const std::string& message);

  // Everything the add-on sent at or above the minimum level (lower lines are dropped, as
  // Kodi drops them).
  std::vector<LogRecord> AddonRecords() const;
  // Every record (host and add-on) kept in memory.
  std::vector<LogRecord> Records() const;
  void ClearCapture();
  // Waits until an add-on message containing `text` was captured.
  bool WaitForAddonMessage(const std::string& text, std::chrono::milliseconds timeout) const;

  // Kodi's line layout for one message (exposed for tests).
  static std::string FormatLine(std::chrono::system_clock::time_point when, long threadId,
                                LogLevel level, const std::string& message);

private:
  void Emit(LogLevel level, bool fromAddon, const std::string& message, const std::string& text);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::FILE* m_file = nullptr;
  std::string m_path;
  LogLevel m_minimum = LogLevel::Info;
  bool m_echo = false;
  std::vector<LogRecord> m_records;
};

} // namespace zelto::host
