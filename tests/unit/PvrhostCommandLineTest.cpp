// pvrhost's command line as the parser reads it: `--`, negative numbers as values, help, the
// new commands' forms and the refusals, each row one command line.
#include <CommandLine.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace
{

using zelto::pvrhost::CommandLine;

struct ParsedLine
{
  bool ok = false;
  bool showUsage = false;
  std::string error;
  CommandLine line;
};

ParsedLine ParseLine(std::vector<std::string> arguments)
{
  arguments.insert(arguments.begin(), "pvrhost");
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  ParsedLine parsed;
  parsed.line.profileDir = "/tmp/unused-profile";
  parsed.ok = zelto::pvrhost::ParseCommandLine(static_cast<int>(argv.size()), argv.data(),
                                               parsed.line, parsed.error, parsed.showUsage);
  return parsed;
}

TEST(PvrhostCommandLineTest, AcceptedFormsGiveTheirCommandArgumentsAndOptions)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> arguments;
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
  };
  const Case cases[] = {
      {"NegativePosition", {"position", "rec1", "-5"}, "position", {"rec1", "-5"}, {}},
      {"PositionWait",
       {"position", "rec1", "90", "--wait"},
       "position",
       {"rec1", "90"},
       {{"--wait", ""}}},
      {"EndOfOptions", {"--json", "--", "members", "--odd-group"}, "members", {"--odd-group"}, {}},
      {"EndOfOptionsBeforeCommand", {"--", "channels"}, "channels", {}, {}},
      {"NegativeSettingValue",
       {"set", "catchupCorrection", "-2"},
       "set",
       {"catchupCorrection", "-2"},
       {}},
      {"SettingValueAfterEnd",
       {"set", "--", "deviceName", "--box--"},
       "set",
       {"deviceName", "--box--"},
       {}},
      {"RecordDefault", {"record", "4.1"}, "record", {"4.1"}, {}},
      {"RecordMinutes",
       {"record", "WNBC-HD", "--minutes", "1"},
       "record",
       {"WNBC-HD"},
       {{"--minutes", "1"}}},
      {"AnyChannel",
       {"add-timer", "--type", "3", "--channel", "any", "--epg", "12"},
       "add-timer",
       {},
       {{"--type", "3"}, {"--channel", "any"}, {"--epg", "12"}}},
      {"ChannelNamedLikeAnOption", {"epg", "--", "-7 News"}, "epg", {"-7 News"}, {}},
  };
  for (const auto& c : cases)
  {
    const ParsedLine parsed = ParseLine(c.arguments);
    ASSERT_TRUE(parsed.ok) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.line.command, c.command) << c.name;
    EXPECT_EQ(parsed.line.arguments, c.positional) << c.name;
    EXPECT_EQ(parsed.line.options, c.options) << c.name;
  }
  EXPECT_TRUE(ParseLine({"--json", "--", "members", "--odd-group"}).line.json);
}

TEST(PvrhostCommandLineTest, HelpNamesTheCommandWhoseUsageIsPrinted)
{
  struct Case
  {
    std::vector<std::string> arguments;
    std::string topic;
  };
  const Case cases[] = {
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"help"}, ""},
      {{"help", "record"}, "record"},
      {{"record", "--help"}, "record"},
      {{"--help", "position"}, "position"},
      {{"position", "--help"}, "position"}, // its missing ID is no error when help is asked
  };
  for (const auto& c : cases)
  {
    const ParsedLine parsed = ParseLine(c.arguments);
    EXPECT_FALSE(parsed.ok);
    EXPECT_TRUE(parsed.showUsage);
    EXPECT_EQ(parsed.error, "") << c.arguments[0];
    EXPECT_EQ(parsed.line.helpTopic, c.topic) << c.arguments[0];
  }
  EXPECT_NE(zelto::pvrhost::UsageText("record").find("record CHANNEL [--minutes N]"),
            std::string::npos);
}

TEST(PvrhostCommandLineTest, EveryCommandsUsageLineNamesItsArguments)
{
  const std::string usage = zelto::pvrhost::UsageText();
  for (const char* line :
       {"  set KEY VALUE\n", "  members GROUP\n", "  epg CHANNEL [--start T] [--end T]\n",
        "  stream CHANNEL [--after-epg BROADCAST_UID]\n", "  playlist FILE|URL\n",
        "  record CHANNEL [--minutes N]\n", "  delete-timer CLIENT_INDEX\n",
        "  delete-recording ID\n", "  play-count ID N\n", "  position ID [SECONDS [--wait]]\n",
        "  recording-stream ID\n", "  read-recording ID [--seek POS] [--bytes N]\n", "  edl ID\n",
        "  epg-stream CHANNEL BROADCAST_UID\n", "  help [COMMAND]\n",
        "  add-timer --type ID [--channel CHANNEL|any]"})
    EXPECT_NE(usage.find(line), std::string::npos) << line;
}

TEST(PvrhostCommandLineTest, RefusalsSayWhy)
{
  struct Case
  {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"position", "rec1", "-x"}, "unknown option '-x'"},
      {{"position", "rec1", "ninety"}, "position needs a position in seconds"},
      {{"position", "rec1", "-99999999999"}, "position needs a position in seconds"},
      {{"position", "rec1", "--wait"}, "position --wait needs SECONDS"},
      {{"play-count", "rec1", "-1"}, "play-count needs a play count"},
      {{"read-recording", "rec1", "--seek", "-5"}, "needs a byte position after --seek"},
      {{"record"}, "record takes CHANNEL"},
      {{"record", "4", "--minutes", "0"}, "record needs minutes (1-720)"},
      {{"record", "4", "--minutes", "721"}, "record needs minutes (1-720)"},
      {{"record", "4", "--minutes", "-5"}, "record needs minutes (1-720)"},
      {{"record", "4", "5"}, "record takes CHANNEL"},
      // The names are the usage's, its options left out.
      {{"position"}, "position takes ID [SECONDS]"},
      {{"read-recording"}, "read-recording takes ID"},
      {{"epg-stream", "4"}, "epg-stream takes CHANNEL BROADCAST_UID"},
      {{"recordings", "x"}, "recordings takes no arguments"},
      {{"add-timer", "--type", "3", "--channel", ""}, "--channel needs a channel"},
      {{"help", "frob"}, "unknown command 'frob'"},
      {{"help", "record", "position"}, "help takes at most one COMMAND"},
      {{"--", "--json", "channels"}, "unknown command '--json'"},
      {{"channels", "--", "--json"}, "channels takes 0 arguments"},
  };
  for (const auto& c : cases)
  {
    const ParsedLine parsed = ParseLine(c.arguments);
    EXPECT_FALSE(parsed.ok) << c.error;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

} // namespace
