// pvrhost's command line:
//   pvrhost [--profile DIR] [--addon DIR] [--set KEY=VALUE]... [--answer TEXT]...
//           [--answers-from FILE|-] [--addon-state ID=STATE]... [--json] [--verbose]
//           [--reveal-secrets] [--count] [--] COMMAND [ARGS]
// `--` ends the options; a negative number ("-5") is a value, not an option.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::pvrhost
{

struct CommandLine
{
  std::string profileDir; // "" = $PVRHOST_PROFILE, $XDG_DATA_HOME/pvrhost, ~/.local/share/pvrhost
  bool profileGiven = false;
  std::string addonDir;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> answers;
  bool answersGiven = false;
  bool json = false;
  bool verbose = false;
  // Print only the number of records (the baseline of the printing cost).
  bool count = false;
  // Print secrets as they are (for the user's own terminal); never implied by another option.
  bool revealSecrets = false;
  std::string command;
  std::vector<std::string> arguments;
  std::optional<std::time_t> start; // epg --start
  std::optional<std::time_t> end;   // epg --end
  // Options of the recording and timer commands, by name ("--type" -> "4"; flags -> "").
  std::map<std::string, std::string> options;
  // --addon-state ID=enabled|disabled|missing: other add-ons as Kodi would report them.
  std::vector<std::pair<std::string, std::string>> addonStates;
  std::optional<unsigned int> afterEpg; // stream --after-epg BROADCAST_UID
  // --help, `help [COMMAND]` or `COMMAND --help`: the command whose usage is asked for ("" all).
  std::string helpTopic;
};

// False with a one-line reason; `showUsage` tells whether the usage text should follow. Help
// asked for is false with `showUsage` and no reason (`line.helpTopic` names the command).
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error,
                      bool& showUsage);

// The whole usage, or that of one command.
std::string UsageText(const std::string& command = "");
bool IsCommand(const std::string& command);
// The arguments a command's usage names, without its options ("ID [SECONDS]" of
// "ID [SECONDS [--wait]]"); empty for an unknown command.
std::string CommandArguments(const std::string& command);

// "2025-03-01T20:00:00Z", "2025-03-01T20:00Z", "2025-03-01 20:00:00", "2025-03-01" (UTC)
// or Unix seconds.
bool ParseTime(const std::string& text, std::time_t& value);

// The profile folder when --profile is not given.
std::string DefaultProfileDir();

} // namespace zelto::pvrhost
