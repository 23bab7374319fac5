#include "CommandLine.h"
#include "Session.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
  std::signal(SIGPIPE, SIG_IGN);
  zelto::pvrhost::CommandLine line;
  std::string error;
  bool showUsage = false;
  if (!zelto::pvrhost::ParseCommandLine(argc, argv, line, error, showUsage))
  {
    if (error.empty() && showUsage)
    {
      std::fputs(zelto::pvrhost::UsageText(line.helpTopic).c_str(), stdout);
      return zelto::pvrhost::kExitOk;
    }
    std::fprintf(stderr, "pvrhost: %s\n", error.c_str());
    if (showUsage)
      std::fputs(zelto::pvrhost::UsageText(line.helpTopic.empty() ? line.command : "").c_str(),
                 stderr);
    return zelto::pvrhost::kExitUsage;
  }
  zelto::pvrhost::Session session(std::move(line));
  return session.Run();
}
