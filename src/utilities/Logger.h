#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nuvrel
{
namespace utilities
{

enum class LogLevel : int
{
  Debug = 0,
  Info = 1,
  Warning = 2,
  Error = 3,
  Fatal = 4,
};

// Process-wide logger. Every line is "<prefix> - <formatted text>" handed to the installed sink.
// Until the add-on entry installs the host's sink, lines go to a sink that drops them.
class Logger
{
public:
  using Sink = std::function<void(LogLevel level, const std::string& text)>;

  static Logger& GetInstance();

  // printf-style; the finished text is never cut, whatever its length.
  static void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // A line already written by the caller (no format): "<method> - <text>" behind the prefix.
  // For lines logged in bulk, where formatting would cost more than the work they report.
  static void LogText(LogLevel level, const char* method, const std::string& text);
  // Control characters (line breaks included) written as "\\xNN"; done to every line.
  static std::string EscapeControlCharacters(const std::string& text);

  void SetImplementation(Sink implementation);
  void SetPrefix(const std::string& prefix);

  std::string GetPrefix() const;

private:
  // Sink and prefix are swapped as one immutable pair, so a line being written on another
  // thread keeps the sink it started with alive.
  struct State
  {
    Sink implementation;
    std::string prefix;
  };

  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  std::shared_ptr<const State> Current() const;
  void Replace(std::shared_ptr<const State> state);

  std::shared_ptr<const State> m_state;
};

} // namespace utilities
} // namespace nuvrel
