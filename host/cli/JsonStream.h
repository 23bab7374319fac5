// One JSON document written piece by piece in the layout of WriteJsonText, handed to a sink in
// chunks: a list of a million records is never held whole, neither as values nor as text.
#pragma once

#include "JsonText.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::pvrhost
{

class JsonStream
{
public:
  using Sink = std::function<void(std::string_view)>;

  // `redactor` null: strings are written as they are (still as valid UTF-8).
  JsonStream(Sink sink, const Redactor* redactor);
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  // Containers and values, each where a value may stand: at the top, as an array element or
  // right after Key.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  // A member name of the program's own: plain ASCII that needs neither escaping nor redaction.
  void LiteralKey(std::string_view name);
  void String(std::string_view text);
  void Int(long long value);
  void Double(double value);
  void Bool(bool value);
  // A whole value, as WriteJsonText writes it in this place.
  void Value(const Json::Value& value);

  // Hands what is left to the sink; the document must be complete.
  void Finish();

private:
  struct Frame
  {
    bool object;
    bool memberValue; // the container is a member's value
    size_t depth;
    size_t count = 0;
  };

  // Before a value: the separator and indentation its place asks for.
  void BeforeValue();
  // Before a container's first child: the opening that an empty container does without.
  void Open(Frame& frame);
  void Begin(bool object);
  void End(bool object);
  void Indent(size_t depth);
  void FlushIfFull();
  // Before a member's name: the separator and indentation.
  void BeforeKey();

  Sink m_sink;
  std::string m_out;
  JsonTextWriter m_writer;
  std::vector<Frame> m_frames;
  bool m_afterKey = false;
  std::optional<double> m_lastDouble;
  std::string m_lastDoubleText;
};

} // namespace zelto::pvrhost
