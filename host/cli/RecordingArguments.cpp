// The recording and timer commands' arguments and options, checked before the add-on is loaded
// so that bad usage never waits for a server.
#include "RecordingCommands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <lib/TimerBuilder.h>

namespace zelto::pvrhost
{

namespace
{

// How many arguments each command takes; their names are those of the usage.
struct CommandShape
{
  const char* name;
  size_t minArguments;
  size_t maxArguments;
};

constexpr CommandShape kShapes[] = {
    {"recordings", 0, 0},       {"timers", 0, 0},         {"timer-types", 0, 0},
    {"add-timer", 0, 0},        {"record", 1, 1},         {"delete-timer", 1, 1},
    {"delete-recording", 1, 1}, {"play-count", 2, 2},     {"position", 1, 2},
    {"recording-stream", 1, 1}, {"read-recording", 1, 1}, {"edl", 1, 1},
    {"epg-stream", 2, 2},
};

const CommandShape* Shape(const std::string& command)
{
  for (const auto& shape : kShapes)
    if (command == shape.name)
      return &shape;
  return nullptr;
}

// Digits only, at most `max`.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value)
{
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return value <= max;
}

// An int, negative ones included.
bool ParseSignedInt(const std::string& text)
{
  const bool negative = !text.empty() && text[0] == '-';
  unsigned long long magnitude = 0;
  return ParseNumber(negative ? text.substr(1) : text,
                     negative ? static_cast<unsigned long long>(INT_MAX) + 1 : INT_MAX, magnitude);
}

} // namespace

const std::string* CommandOption(const CommandLine& line, const std::string& name)
{
  const auto found = line.options.find(name);
  return found == line.options.end() ? nullptr : &found->second;
}

bool IsAnyChannel(const std::string& reference)
{
  std::string lower = reference;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "any";
}

bool IsRecordingCommand(const std::string& command)
{
  return Shape(command) != nullptr;
}

bool IsRecordingCommandOption(const std::string& command, const std::string& option,
                              bool& takesValue)
{
  takesValue = true;
  if (command == "add-timer")
  {
    if (option == "--new-only")
    {
      takesValue = false;
      return true;
    }
    return option == "--type" || option == "--channel" || option == "--epg" ||
           option == "--start" || option == "--end" || option == "--title" ||
           option == "--before" || option == "--after" || option == "--weekdays";
  }
  if (command == "read-recording")
    return option == "--seek" || option == "--bytes";
  if (command == "record")
    return option == "--minutes";
  if (command == "position" && option == "--wait")
  {
    takesValue = false;
    return true;
  }
  return false;
}

bool CheckRecordingArguments(const CommandLine& line, std::string& error)
{
  const CommandShape* shape = Shape(line.command);
  if (!shape)
    return false;
  const size_t count = line.arguments.size();
  if (count < shape->minArguments || count > shape->maxArguments)
  {
    error = line.command + (shape->maxArguments == 0 ? " takes no arguments"
                                                     : " takes " + CommandArguments(line.command));
    return false;
  }
  unsigned long long number = 0;
  auto needNumber = [&](const std::string& text, unsigned long long max, const std::string& what)
  {
    if (ParseNumber(text, max, number))
      return true;
    error = line.command + " needs " + what + ", not '" + text + "'";
    return false;
  };
  for (size_t i = 0; i < count; ++i)
    if (line.arguments[i].empty())
    {
      error = line.command + " needs non-empty arguments";
      return false;
    }

  const std::string& command = line.command;
  if (command == "delete-timer")
    return needNumber(line.arguments[0], UINT_MAX, "a timer's client index (a number)");
  if (command == "play-count")
    return needNumber(line.arguments[1], INT_MAX, "a play count (a number)");
  if (command == "position" && count == 2 && !ParseSignedInt(line.arguments[1]))
  {
    error = "position needs a position in seconds (a number), not '" + line.arguments[1] + "'";
    return false;
  }
  if (command == "position" && count == 1 && CommandOption(line, "--wait"))
  {
    error = "position --wait needs SECONDS to store";
    return false;
  }
  // A channel may be named by unique id, number or name; it is resolved against the line-up.
  if (command == "epg-stream")
    return needNumber(line.arguments[1], UINT_MAX, "a broadcast UID (a number)");
  if (command == "record")
  {
    // The range of Kodi's instant-recording duration setting.
    if (const std::string* minutes = CommandOption(line, "--minutes"))
      if (!ParseNumber(*minutes, 720, number) || number == 0)
      {
        error = "record needs minutes (1-720) after --minutes, not '" + *minutes + "'";
        return false;
      }
    return true;
  }
  if (command == "read-recording")
  {
    if (const std::string* seek = CommandOption(line, "--seek"))
      if (!needNumber(*seek, LLONG_MAX, "a byte position after --seek"))
        return false;
    if (const std::string* bytes = CommandOption(line, "--bytes"))
      if (!needNumber(*bytes, LLONG_MAX, "a byte count after --bytes"))
        return false;
    return true;
  }
  if (command == "add-timer")
  {
    const std::string* type = CommandOption(line, "--type");
    if (!type)
    {
      error = "add-timer needs --type ID (see timer-types)";
      return false;
    }
    if (!needNumber(*type, UINT_MAX, "a timer type id after --type"))
      return false;
    if (const std::string* channel = CommandOption(line, "--channel"); channel && channel->empty())
    {
      error = "--channel needs a channel (unique id, number or name) or any";
      return false;
    }
    if (const std::string* epg = CommandOption(line, "--epg"))
      if (!needNumber(*epg, UINT_MAX, "a broadcast UID after --epg"))
        return false;
    for (const char* name : {"--before", "--after"})
      if (const std::string* minutes = CommandOption(line, name))
        if (!needNumber(*minutes, 24 * 60, std::string("minutes (0-1440) after ") + name))
          return false;
    std::time_t start = 0;
    std::time_t end = 0;
    const std::string* startText = CommandOption(line, "--start");
    const std::string* endText = CommandOption(line, "--end");
    if (startText && !ParseTime(*startText, start))
    {
      error = "--start needs an ISO 8601 UTC time or Unix seconds, not '" + *startText + "'";
      return false;
    }
    if (endText && !ParseTime(*endText, end))
    {
      error = "--end needs an ISO 8601 UTC time or Unix seconds, not '" + *endText + "'";
      return false;
    }
    if (startText && endText && end <= start)
    {
      error = "add-timer: --end must be after --start";
      return false;
    }
    unsigned int weekdays = 0;
    if (const std::string* days = CommandOption(line, "--weekdays"))
      if (!host::ParseWeekdays(*days, weekdays))
      {
        error = "--weekdays needs day names such as Mon,Tue,Sun, not '" + *days + "'";
        return false;
      }
    if (const std::string* title = CommandOption(line, "--title"))
      if (title->empty())
      {
        error = "--title needs a text";
        return false;
      }
  }
  return true;
}

} // namespace zelto::pvrhost
