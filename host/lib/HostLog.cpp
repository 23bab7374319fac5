#include "HostLog.h"

#include "SecretsAudit.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelto::host
{

namespace
{
// Keeps memory bounded in long runs; tests look at far fewer lines.
constexpr size_t kMaxRecords = 200000;

long CurrentThreadId()
{
  return static_cast<long>(::syscall(SYS_gettid));
}
} // namespace

const char* LogLevelName(LogLevel level)
{
  switch (level)
  {
  case LogLevel::Debug:
    return "debug";
  case LogLevel::Info:
    return "info";
  case LogLevel::Warning:
    return "warning";
  case LogLevel::Error:
    return "error";
  case LogLevel::Fatal:
    return "fatal";
  }
  return "debug";
}

LogLevel LogLevelFromAddon(int level)
{
  if (level >= 1 && level <= 4)
    return static_cast<LogLevel>(level);
  return LogLevel::Debug;
}

HostLog::~HostLog()
{
  Close();
}

bool HostLog::Open(const std::string& folder, std::string& error)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file)
  {
    std::fclose(m_file);
    m_file = nullptr;
  }
  const std::string path = folder + "/kodi.log";
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    std::filesystem::rename(path, folder + "/kodi.old.log", ec);
  m_file = std::fopen(path.c_str(), "we");
  if (!m_file)
  {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs("\xEF\xBB\xBF", m_file); // Kodi starts its log with a UTF-8 byte order mark
  std::fflush(m_file);
  m_path = path;
  return true;
}

void HostLog::Close()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file)
  {
    std::fclose(m_file);
    m_file = nullptr;
  }
}

std::string HostLog::FilePath() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_path;
}

void HostLog::SetMinimumLevel(LogLevel level)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_minimum = level;
}

LogLevel HostLog::MinimumLevel() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_minimum;
}

void HostLog::SetEcho(bool echo)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_echo = echo;
}

void HostLog::AddonMessage(const std::string& addonId, int addonLevel, const std::string& message)
{
  Emit(LogLevelFromAddon(addonLevel), true, message, "AddOnLog: " + addonId + ": " + message);
}

void HostLog::Write(LogLevel level, const std::string& message)
{
  Emit(level, false, message, message);
}

std::string HostLog::FormatLine(std::chrono::system_clock::time_point when, long threadId,
                                LogLevel level, const std::string& message)
{
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%s.%03d T:%-5ld %7s <general>: ", stamp,
                static_cast<int>(millis), threadId, LogLevelName(level));
  // Continuation lines of a multi-line message line up under its first character.
  const std::string padding(std::strlen(prefix), ' ');
  std::string line = prefix;
  for (char c : message)
  {
    line += c;
    if (c == '\n')
      line += padding;
  }
  return line;
}

void HostLog::Emit(LogLevel level, bool fromAddon, const std::string& message,
                   const std::string& text)
{
  // The secrets audit sees every line, also those below the minimum level (a debug log shows them).
  AuditSeen(std::string("log ") + LogLevelName(level), text);
  // Like Kodi, lines below the minimum level are dropped before anything is done with them.
  if (level < MinimumLevel())
    return;
  const std::string line =
      FormatLine(std::chrono::system_clock::now(), CurrentThreadId(), level, text);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_records.size() >= kMaxRecords)
    m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords / 10);
  m_records.push_back({level, fromAddon, message, line});
  m_changed.notify_all();
  if (m_file)
  {
    std::fputs(line.c_str(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
  }
  if (m_echo)
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<LogRecord> HostLog::AddonRecords() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<LogRecord> result;
  for (const auto& record : m_records)
    if (record.fromAddon)
      result.push_back(record);
  return result;
}

std::vector<LogRecord> HostLog::Records() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

void HostLog::ClearCapture()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.clear();
}

bool HostLog::WaitForAddonMessage(const std::string& text, std::chrono::milliseconds timeout) const
{
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout,
                            [&]
                            {
                              for (const auto& record : m_records)
                                if (record.fromAddon &&
                                    record.message.find(text) != std::string::npos)
                                  return true;
                              return false;
                            });
}

} // namespace zelto::host
