// pvrhost's JSON output written in one pass: every string and member name is made valid UTF-8
// (U+FFFD for each broken sequence), redacted and escaped on its way out, so the finished text
// needs no second pass. The layout is exactly that of jsoncpp's stream writer with two-space
// indentation.
#pragma once

#include "Redactor.h"

#include <json/json.h>
#include <string>

namespace zelto::pvrhost
{

// `redactor` null: strings are written as they are (still as valid UTF-8).
std::string WriteJsonText(const Json::Value& value, const Redactor* redactor);

// Appends `text` with each broken UTF-8 sequence replaced by U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

} // namespace zelto::pvrhost
