// pvrhost's JSON output written in one pass: every string and member name is made valid UTF-8
// (U+FFFD for each broken sequence), redacted and escaped on its way out, so the finished text
// needs no second pass. The layout is exactly that of jsoncpp's stream writer with two-space
// indentation.
#pragma once

#include "Redactor.h"

#include <json/json.h>
#include <string>
#include <string_view>

namespace zelto::pvrhost
{

// Appends JSON text to a string: values at a given depth, and single strings (valid UTF-8,
// redacted, escaped).
class JsonTextWriter
{
public:
  // `redactor` null: strings are written as they are (still as valid UTF-8).
  JsonTextWriter(std::string& out, const Redactor* redactor);

  // `value` at `depth` (two spaces each); memberValue: it follows a member's name.
  void Value(const Json::Value& value, size_t depth, bool memberValue);
  void String(std::string_view text);

private:
  void Indent(size_t depth);
  void Object(const Json::Value& value, size_t depth, bool memberValue);
  void Array(const Json::Value& value, size_t depth, bool memberValue);

  std::string& m_out;
  const Redactor* m_redactor;
  std::string m_valid;
  std::string m_redacted;
};

// `redactor` null: strings are written as they are (still as valid UTF-8).
std::string WriteJsonText(const Json::Value& value, const Redactor* redactor);

// Appends `text` with each broken UTF-8 sequence replaced by U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

} // namespace zelto::pvrhost
