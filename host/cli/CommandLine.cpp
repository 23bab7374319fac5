#include "CommandLine.h"

#include "RecordingCommands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace zelto::pvrhost
{

namespace
{

// "-5": a value where a number is expected, never an option.
bool IsNegativeNumber(const std::string& text)
{
  return text.size() > 1 && text[0] == '-' &&
         std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsNumber(const std::string& text)
{
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool ReadAnswers(const std::string& source, std::vector<std::string>& answers, std::string& error)
{
  std::istream* in = &std::cin;
  std::ifstream file;
  if (source != "-")
  {
    file.open(source);
    if (!file)
    {
      error = "cannot read answers from '" + source + "'";
      return false;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line))
  {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    answers.push_back(line);
  }
  return true;
}

} // namespace

bool ParseTime(const std::string& text, std::time_t& value)
{
  if (text.empty())
    return false;
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
  {
    if (text.size() > 12)
      return false;
    value = static_cast<std::time_t>(std::strtoll(text.c_str(), nullptr, 10));
    return true;
  }
  std::tm parts{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 ||
      consumed != 10)
    return false;
  std::string rest = text.substr(10);
  if (!rest.empty())
  {
    separator = rest[0];
    if (separator != 'T' && separator != ' ')
      return false;
    rest = rest.substr(1);
    int used = 0;
    if (std::sscanf(rest.c_str(), "%2d:%2d%n", &hour, &minute, &used) != 2 || used != 5)
      return false;
    rest = rest.substr(5);
    if (!rest.empty() && rest[0] == ':')
    {
      if (std::sscanf(rest.c_str(), ":%2d%n", &second, &used) != 1 || used != 3)
        return false;
      rest = rest.substr(3);
    }
    if (rest == "Z" || rest == "+00:00")
      rest.clear();
    if (!rest.empty())
      return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  value = ::timegm(&parts);
  return true;
}

std::string DefaultProfileDir()
{
  if (const char* profile = std::getenv("PVRHOST_PROFILE"); profile && *profile)
    return profile;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/pvrhost";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share/pvrhost";
  return ".pvrhost";
}

bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error, bool& showUsage)
{
  showUsage = false;
  auto needValue = [&](int& i, const std::string& option, std::string& value)
  {
    if (i + 1 >= argc)
    {
      error = "option " + option + " needs a value";
      showUsage = true;
      return false;
    }
    value = argv[++i];
    return true;
  };

  bool optionsEnded = false;
  bool helpAsked = false;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    std::string value;
    const bool optionLike =
        !optionsEnded && arg.size() > 1 && arg[0] == '-' && !IsNegativeNumber(arg);
    if (!optionLike)
    {
      if (line.command.empty())
      {
        if (!IsCommand(arg))
        {
          error = "unknown command '" + arg + "'";
          showUsage = true;
          return false;
        }
        line.command = arg;
      }
      else
        line.arguments.push_back(arg);
    }
    else if (arg == "--")
      optionsEnded = true;
    else if (arg == "--profile")
    {
      if (!needValue(i, arg, line.profileDir))
        return false;
      line.profileGiven = true;
    }
    else if (arg == "--addon")
    {
      if (!needValue(i, arg, line.addonDir))
        return false;
    }
    else if (arg == "--set")
    {
      if (!needValue(i, arg, value))
        return false;
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0)
      {
        error = "--set needs KEY=VALUE, not '" + value + "'";
        return false;
      }
      line.sets.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    else if (arg == "--answer")
    {
      if (!needValue(i, arg, value))
        return false;
      line.answers.push_back(value);
      line.answersGiven = true;
    }
    else if (arg == "--answers-from")
    {
      if (!needValue(i, arg, value) || !ReadAnswers(value, line.answers, error))
        return false;
      line.answersGiven = true;
    }
    else if (arg == "--addon-state")
    {
      if (!needValue(i, arg, value))
        return false;
      const size_t equals = value.find('=');
      const std::string state = equals == std::string::npos ? "" : value.substr(equals + 1);
      if (equals == std::string::npos || equals == 0 ||
          (state != "enabled" && state != "disabled" && state != "missing"))
      {
        error = "--addon-state needs ID=enabled|disabled|missing, not '" + value + "'";
        return false;
      }
      line.addonStates.emplace_back(value.substr(0, equals), state);
    }
    else if (arg == "--after-epg" && line.command == "stream")
    {
      if (!needValue(i, arg, value))
        return false;
      if (!IsNumber(value) || std::strtoull(value.c_str(), nullptr, 10) > 0xffffffffull)
      {
        error = "--after-epg needs a broadcast UID (a number), not '" + value + "'";
        return false;
      }
      line.afterEpg = static_cast<unsigned int>(std::strtoull(value.c_str(), nullptr, 10));
    }
    else if (arg == "--json")
      line.json = true;
    else if (arg == "--verbose")
      line.verbose = true;
    else if (arg == "--count")
      line.count = true;
    else if (arg == "--reveal-secrets")
      line.revealSecrets = true;
    else if (arg == "--help" || arg == "-h")
      helpAsked = true;
    else if ((arg == "--start" || arg == "--end") && line.command == "epg")
    {
      if (!needValue(i, arg, value))
        return false;
      std::time_t time = 0;
      if (!ParseTime(value, time))
      {
        error = arg + " needs an ISO 8601 UTC time or Unix seconds, not '" + value + "'";
        return false;
      }
      (arg == "--start" ? line.start : line.end) = time;
    }
    else if (bool takesValue = false; IsRecordingCommandOption(line.command, arg, takesValue))
    {
      if (takesValue && !needValue(i, arg, value))
        return false;
      line.options[arg] = value;
    }
    else if (line.command == "set" && line.arguments.size() == 1)
      line.arguments.push_back(arg); // a setting's value may begin with '-'
    else
    {
      error = "unknown option '" + arg + "'";
      showUsage = true;
      return false;
    }
  }

  if (helpAsked || line.command == "help")
  {
    if (line.command == "help" && line.arguments.size() > 1)
    {
      error = "help takes at most one COMMAND";
      return false;
    }
    line.helpTopic = line.command != "help"   ? line.command
                     : line.arguments.empty() ? std::string()
                                              : line.arguments[0];
    if (!line.helpTopic.empty() && !IsCommand(line.helpTopic))
    {
      error = "unknown command '" + line.helpTopic + "'";
      showUsage = true;
      return false;
    }
    showUsage = true;
    error.clear();
    return false;
  }
  if (line.command.empty())
  {
    error = "no command given";
    showUsage = true;
    return false;
  }
  if (IsRecordingCommand(line.command))
  {
    // The command's own usage (a few lines) follows any of its usage errors.
    if (!CheckRecordingArguments(line, error))
    {
      showUsage = true;
      return false;
    }
    if (line.profileDir.empty())
      line.profileDir = DefaultProfileDir();
    return true;
  }
  size_t expected = 0;
  if (line.command == "set")
    expected = 2;
  else if (line.command == "members" || line.command == "epg" || line.command == "stream" ||
           line.command == "playlist")
    expected = 1;
  if (line.arguments.size() != expected)
  {
    error = line.command + " takes " + std::to_string(expected) + " argument" +
            (expected == 1 ? "" : "s");
    showUsage = true;
    return false;
  }
  // A channel is named by its unique id, number or name; which one is settled once the line-up
  // is known.
  if ((line.command == "epg" || line.command == "stream") && line.arguments[0].empty())
  {
    error = line.command + " needs a channel (unique id, number or name)";
    return false;
  }
  if (line.profileDir.empty())
    line.profileDir = DefaultProfileDir();
  return true;
}

} // namespace zelto::pvrhost
