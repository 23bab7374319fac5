// The recording and timer commands of pvrhost: their names, options and argument checks (used
// by the command-line parser) and the JSON forms of their records.
#pragma once

#include "CommandLine.h"

#include <json/json.h>
#include <lib/PvrRecords.h>
#include <string>

namespace zelto::pvrhost
{

bool IsRecordingCommand(const std::string& command);
// Whether `option` ("--type", ...) belongs to `command`, and whether a value follows it.
bool IsRecordingCommandOption(const std::string& command, const std::string& option,
                              bool& takesValue);
// Checks the positional arguments and option values of a recording or timer command.
bool CheckRecordingArguments(const CommandLine& line, std::string& error);
// The value of a command's option ("--type"), null when it was not given.
const std::string* CommandOption(const CommandLine& line, const std::string& name);
// `add-timer --channel any`: Kodi's "any channel" of a series rule (any case).
bool IsAnyChannel(const std::string& reference);

Json::Value ToJson(const host::Recording& recording);
Json::Value ToJson(const host::Timer& timer);
Json::Value ToJson(const host::TimerType& type);
Json::Value ToJson(const host::EdlEntry& entry);

} // namespace zelto::pvrhost
