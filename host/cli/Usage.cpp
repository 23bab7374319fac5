// pvrhost's usage: one entry per command, with the arguments it takes, so that `--help`,
// `help COMMAND` and the parser's list of commands come from one table.
#include "CommandLine.h"

#include <sstream>

namespace zelto::pvrhost
{

namespace
{

struct CommandUsage
{
  const char* name;
  const char* arguments;
  const char* description; // lines separated by '\n'
};

constexpr CommandUsage kCommandUsage[] = {
    {"info", "", "add-on, backend identity, capabilities, interface versions"},
    {"settings", "", "every setting with its value and default"},
    {"set", "KEY VALUE", "change a setting as Kodi's settings dialog does"},
    {"login", "", "press the add-on's log-in button"},
    {"logout", "", "press the add-on's log-out button"},
    {"test-connection", "", "press the add-on's connection-test button"},
    {"status", "", "connection state, server and user"},
    {"drive-space", "", "the backend's recording space"},
    {"channels", "", "the channel line-up"},
    {"groups", "", "the channel groups"},
    {"members", "GROUP", "the channels of a group"},
    {"epg", "CHANNEL [--start T] [--end T]",
     "the guide of a channel (T: ISO 8601 UTC or Unix seconds;\n"
     "default from 6 hours ago to 24 hours ahead)"},
    {"stream", "CHANNEL [--after-epg BROADCAST_UID]",
     "stream properties of a channel (after preparing a guide entry of it\n"
     "for catchup, as Kodi does when it plays one as live)"},
    {"playlist", "FILE|URL", "what the add-on reads in a reference playlist (no server)"},
    {"recordings", "", "the recordings"},
    {"timers", "", "the timers, series rules included"},
    {"timer-types", "", "the timer types the add-on offers"},
    {"add-timer",
     "--type ID [--channel CHANNEL|any] [--epg BROADCAST_UID]\n"
     "[--start T --end T] [--title TEXT] [--before MIN] [--after MIN]\n"
     "[--weekdays Mon,Tue,...] [--new-only]",
     "a timer built as Kodi's timer dialog builds it; --channel any is\n"
     "Kodi's \"any channel\" for a type that supports it"},
    {"record", "CHANNEL [--minutes N]",
     "record a channel from now for N minutes (1-720, default 120), as\n"
     "Kodi's record button does"},
    {"delete-timer", "CLIENT_INDEX", "delete a timer or series rule"},
    {"delete-recording", "ID", "delete a recording"},
    {"play-count", "ID N", "mark a recording watched (N > 0) or unwatched (0)"},
    {"position", "ID [SECONDS [--wait]]",
     "a recording's resume point, or store SECONDS as Kodi does (answers at\n"
     "once); --wait then reads it back after the add-on's next poll, waiting\n"
     "at most its poll interval plus 10 s"},
    {"recording-stream", "ID", "stream properties of a recording"},
    {"read-recording", "ID [--seek POS] [--bytes N]", "read a recorded stream, with its SHA-256"},
    {"edl", "ID", "commercial breaks of a recording"},
    {"epg-stream", "CHANNEL BROADCAST_UID", "playable, recordable and stream of a guide entry"},
    {"demo", "", "run the add-on against a simulated Jellyfin server"},
    {"help", "[COMMAND]", "this text, or the usage of one command"},
};

const CommandUsage* Find(const std::string& command)
{
  for (const auto& usage : kCommandUsage)
    if (command == usage.name)
      return &usage;
  return nullptr;
}

// `lead` + "name ARGUMENTS" (continued lines aligned under the arguments), then the
// description indented below it.
std::string Entry(const CommandUsage& usage, const std::string& lead)
{
  const std::string name = usage.name;
  std::string text = lead + name;
  std::istringstream arguments(usage.arguments);
  std::string line;
  bool first = true;
  while (std::getline(arguments, line))
  {
    text += first ? " " + line : "\n" + std::string(lead.size() + name.size() + 1, ' ') + line;
    first = false;
  }
  text += "\n";
  std::istringstream description(usage.description);
  while (std::getline(description, line))
    text += "      " + line + "\n";
  return text;
}

} // namespace

bool IsCommand(const std::string& command)
{
  return Find(command) != nullptr;
}

std::string CommandArguments(const std::string& command)
{
  const CommandUsage* usage = Find(command);
  if (!usage)
    return "";
  // Every bracketed group that starts with an option goes, with the space before it.
  const std::string text = usage->arguments;
  std::string arguments;
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text.compare(i, 3, "[--") == 0)
    {
      int depth = 0;
      for (; i < text.size(); ++i)
      {
        depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
        if (depth == 0)
          break;
      }
      while (!arguments.empty() && arguments.back() == ' ')
        arguments.pop_back();
      continue;
    }
    arguments += text[i] == '\n' ? ' ' : text[i];
  }
  return arguments;
}

std::string UsageText(const std::string& command)
{
  if (const CommandUsage* usage = Find(command))
    return Entry(*usage, "usage: pvrhost [OPTIONS] ") + "(pvrhost --help lists the OPTIONS)\n";
  std::string text =
      "usage: pvrhost [--profile DIR] [--addon DIR] [--set KEY=VALUE]... [--answer TEXT]...\n"
      "               [--answers-from FILE|-] [--addon-state ID=STATE]... [--json] [--verbose]\n"
      "               [--reveal-secrets] [--count] [--] COMMAND [ARGS]\n"
      "  --reveal-secrets  print tokens and passwords as they are (your own terminal only;\n"
      "                    kodi.log stays redacted)\n"
      "  --count           print only the number of records the command found\n"
      "  --                end of options: what follows is the command and its arguments\n"
      "  A negative number is a value, not an option (position ID -5).\n"
      "  CHANNEL: a channel's unique id, its number as shown (4.1) or its name.\n"
      "commands:\n";
  for (const auto& usage : kCommandUsage)
    text += Entry(usage, "  ");
  return text;
}

} // namespace zelto::pvrhost
