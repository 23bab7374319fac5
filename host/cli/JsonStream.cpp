#include "JsonStream.h"

#include <charconv>
#include <cmath>

namespace zelto::pvrhost
{

namespace
{

// Large enough that writing costs one system call per many records.
constexpr size_t kChunkBytes = 64 * 1024;

} // namespace

JsonStream::JsonStream(Sink sink, const Redactor* redactor)
    : m_sink(std::move(sink)), m_writer(m_out, redactor)
{
}

void JsonStream::Indent(size_t depth)
{
  static constexpr std::string_view kLineAndSpaces = "\n                                ";
  if (depth * 2 + 1 <= kLineAndSpaces.size())
  {
    m_out.append(kLineAndSpaces.data(), depth * 2 + 1);
    return;
  }
  m_out += '\n';
  m_out.append(depth * 2, ' ');
}

void JsonStream::Open(Frame& frame)
{
  // A non-empty container that is a member's value starts on a line of its own.
  if (frame.memberValue)
    Indent(frame.depth);
  m_out += frame.object ? '{' : '[';
}

void JsonStream::BeforeValue()
{
  if (m_afterKey || m_frames.empty())
    return;
  Frame& frame = m_frames.back(); // an array: an object's values follow their keys
  if (frame.count == 0)
    Open(frame);
  else
    m_out += ',';
  Indent(frame.depth + 1);
  ++frame.count;
}

void JsonStream::FlushIfFull()
{
  if (m_out.size() < kChunkBytes)
    return;
  m_sink(m_out);
  m_out.clear();
}

void JsonStream::Begin(bool object)
{
  BeforeValue();
  const bool memberValue = m_afterKey;
  m_afterKey = false;
  const size_t depth = m_frames.empty() ? 0 : m_frames.back().depth + 1;
  m_frames.push_back(Frame{object, memberValue, depth});
}

void JsonStream::End(bool object)
{
  const Frame frame = m_frames.back();
  m_frames.pop_back();
  if (frame.count == 0)
  {
    m_out += object ? "{}" : "[]";
  }
  else
  {
    Indent(frame.depth);
    m_out += object ? '}' : ']';
  }
  FlushIfFull();
}

void JsonStream::BeginObject()
{
  Begin(true);
}

void JsonStream::EndObject()
{
  End(true);
}

void JsonStream::BeginArray()
{
  Begin(false);
}

void JsonStream::EndArray()
{
  End(false);
}

void JsonStream::BeforeKey()
{
  Frame& frame = m_frames.back();
  if (frame.count == 0)
    Open(frame);
  else
    m_out += ',';
  Indent(frame.depth + 1);
  ++frame.count;
}

void JsonStream::Key(std::string_view name)
{
  BeforeKey();
  m_writer.String(name);
  m_out += " : ";
  m_afterKey = true;
}

void JsonStream::LiteralKey(std::string_view name)
{
  BeforeKey();
  m_out += '"';
  m_out.append(name.data(), name.size());
  m_out.append("\" : ", 4);
  m_afterKey = true;
}

void JsonStream::String(std::string_view text)
{
  BeforeValue();
  m_afterKey = false;
  m_writer.String(text);
  FlushIfFull();
}

void JsonStream::Int(long long value)
{
  BeforeValue();
  m_afterKey = false;
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof(digits), value);
  m_out.append(digits, static_cast<size_t>(written.ptr - digits));
}

void JsonStream::Double(double value)
{
  BeforeValue();
  m_afterKey = false;
  // Records repeat their numbers (a correction of 0 in nearly every entry): formatting one
  // costs more than the rest of its line.
  if (!m_lastDouble || *m_lastDouble != value || std::signbit(*m_lastDouble) != std::signbit(value))
  {
    m_lastDouble = value;
    m_lastDoubleText = Json::valueToString(value);
  }
  m_out += m_lastDoubleText;
}

void JsonStream::Bool(bool value)
{
  BeforeValue();
  m_afterKey = false;
  m_out += value ? "true" : "false";
}

void JsonStream::Value(const Json::Value& value)
{
  BeforeValue();
  const bool memberValue = m_afterKey;
  m_afterKey = false;
  const size_t depth = m_frames.empty() ? 0 : m_frames.back().depth + 1;
  m_writer.Value(value, depth, memberValue);
  FlushIfFull();
}

void JsonStream::Finish()
{
  if (!m_out.empty())
    m_sink(m_out);
  m_out.clear();
}

} // namespace zelto::pvrhost
