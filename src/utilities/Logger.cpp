#include "Logger.h"

#include <cstdarg>
#include <cstdio>

namespace nuvrel
{
namespace utilities
{

std::string Logger::EscapeControlCharacters(const std::string& text)
{
  static const char hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (unsigned char c : text)
  {
    if (c < 0x20 || c == 0x7f)
    {
      escaped += "\\x";
      escaped += hex[c >> 4];
      escaped += hex[c & 0x0f];
    }
    else
    {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

Logger::Logger()
    : m_state(std::make_shared<const State>(State{[](LogLevel, const std::string&) {}, ""}))
{
}

Logger& Logger::GetInstance()
{
  static Logger instance;
  return instance;
}

std::shared_ptr<const Logger::State> Logger::Current() const
{
  return std::atomic_load(&m_state);
}

void Logger::Replace(std::shared_ptr<const State> state)
{
  std::atomic_store(&m_state, std::move(state));
}

void Logger::SetImplementation(Sink implementation)
{
  auto current = Current();
  Replace(std::make_shared<const State>(State{std::move(implementation), current->prefix}));
}

void Logger::SetPrefix(const std::string& prefix)
{
  auto current = Current();
  Replace(std::make_shared<const State>(State{current->implementation, prefix}));
}

std::string Logger::GetPrefix() const
{
  return Current()->prefix;
}

void Logger::LogText(LogLevel level, const char* method, const std::string& text)
{
  const auto state = GetInstance().Current();
  if (!state->implementation || !method)
    return;
  std::string line;
  line.reserve(state->prefix.size() + std::char_traits<char>::length(method) + text.size() + 6);
  if (!state->prefix.empty())
  {
    line += state->prefix;
    line += " - ";
  }
  line += method;
  line += " - ";
  line += text;
  state->implementation(level, line);
}

void Logger::Log(LogLevel level, const char* format, ...)
{
  const auto state = GetInstance().Current();
  if (!state->implementation || !format)
    return;

  // The prefix is ours, not a format: it is copied in front as it is (a '%' in it stays
  // literal). Most lines then fit a small buffer and are formatted once; only longer ones are
  // formatted a second time into a string of the right size (nothing is ever cut).
  std::string text;
  if (!state->prefix.empty())
  {
    text.reserve(state->prefix.size() + 128);
    text += state->prefix;
    text += " - ";
  }
  const size_t offset = text.size();
  char buffer[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (needed > 0 && static_cast<size_t>(needed) < sizeof(buffer))
  {
    text.append(buffer, static_cast<size_t>(needed));
  }
  else if (needed > 0)
  {
    text.resize(offset + static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data() + offset, static_cast<size_t>(needed) + 1, format, again);
    text.resize(offset + static_cast<size_t>(needed));
  }
  else
  {
    text.clear();
  }
  va_end(again);

  // Texts from outside (server answers, addresses, file names) end up in lines: a control
  // character must not be able to start a forged line or upset a terminal.
  for (unsigned char c : text)
  {
    if (c < 0x20 || c == 0x7f)
    {
      text = EscapeControlCharacters(text);
      break;
    }
  }

  state->implementation(level, text);
}

} // namespace utilities
} // namespace nuvrel
