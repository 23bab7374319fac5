#include "JsonText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zelto::pvrhost
{

namespace
{

// Whether any of the eight bytes at `bytes` is a control character, a quote or a backslash
// (bytes from 0x80 on never are).
bool NeedsEscape(const char* bytes)
{
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  const bool control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return control || hasZero(word ^ (kOnes * '"')) || hasZero(word ^ (kOnes * '\\'));
}

bool AnyNeedsEscape(std::string_view text)
{
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8)
  {
    if (NeedsEscape(text.data() + i))
      return true;
  }
  for (; i < text.size(); ++i)
  {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\')
      return true;
  }
  return false;
}

} // namespace

JsonTextWriter::JsonTextWriter(std::string& out, const Redactor* redactor)
    : m_out(out), m_redactor(redactor)
{
}

void JsonTextWriter::Value(const Json::Value& value, size_t depth, bool memberValue)
{
  switch (value.type())
  {
  case Json::nullValue:
    m_out += "null";
    break;
  case Json::intValue:
    m_out += Json::valueToString(value.asLargestInt());
    break;
  case Json::uintValue:
    m_out += Json::valueToString(value.asLargestUInt());
    break;
  case Json::realValue:
    m_out += Json::valueToString(value.asDouble());
    break;
  case Json::booleanValue:
    m_out += value.asBool() ? "true" : "false";
    break;
  case Json::stringValue:
  {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    String(std::string_view(begin, static_cast<size_t>(end - begin)));
    break;
  }
  case Json::arrayValue:
    Array(value, depth, memberValue);
    break;
  case Json::objectValue:
    Object(value, depth, memberValue);
    break;
  }
}

void JsonTextWriter::Indent(size_t depth)
{
  m_out += '\n';
  m_out.append(depth * 2, ' ');
}

// A non-empty object or array that is a member's value starts on a line of its own.
void JsonTextWriter::Object(const Json::Value& value, size_t depth, bool memberValue)
{
  if (value.empty())
  {
    m_out += "{}";
    return;
  }
  if (memberValue)
    Indent(depth);
  m_out += '{';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it)
  {
    if (!first)
      m_out += ',';
    first = false;
    Indent(depth + 1);
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    String(std::string_view(begin, static_cast<size_t>(end - begin)));
    m_out += " : ";
    Value(*it, depth + 1, true);
  }
  Indent(depth);
  m_out += '}';
}

void JsonTextWriter::Array(const Json::Value& value, size_t depth, bool memberValue)
{
  const Json::ArrayIndex size = value.size();
  if (size == 0)
  {
    m_out += "[]";
    return;
  }
  if (memberValue)
    Indent(depth);
  m_out += '[';
  for (Json::ArrayIndex i = 0; i < size; ++i)
  {
    if (i > 0)
      m_out += ',';
    Indent(depth + 1);
    Value(value[i], depth + 1, false);
  }
  Indent(depth);
  m_out += ']';
}

void JsonTextWriter::String(std::string_view text)
{
  std::string_view plain = text;
  // ASCII is valid UTF-8 as it stands; only other text is copied to be repaired.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
  {
    m_valid.clear();
    AppendValidUtf8(m_valid, text);
    plain = m_valid;
  }
  m_out += '"';
  if (m_redactor && m_redactor->MayRedact(plain))
  {
    // Redacted straight into the output; set aside to be escaped only when it needs escapes.
    const size_t start = m_out.size();
    m_redactor->AppendRedacted(m_out, plain);
    if (!AnyNeedsEscape(std::string_view(m_out).substr(start)))
    {
      m_out += '"';
      return;
    }
    m_redacted.assign(m_out, start, std::string::npos);
    m_out.resize(start);
    plain = m_redacted;
  }
  size_t copied = 0;
  for (size_t i = 0; i < plain.size(); ++i)
  {
    // Eight bytes at a time over text that needs no escapes (nearly all of it).
    while (i + 8 <= plain.size() && !NeedsEscape(plain.data() + i))
      i += 8;
    if (i >= plain.size())
      break;
    const unsigned char c = static_cast<unsigned char>(plain[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    m_out.append(plain.data() + copied, i - copied);
    copied = i + 1;
    switch (c)
    {
    case '"':
      m_out += "\\\"";
      break;
    case '\\':
      m_out += "\\\\";
      break;
    case '\b':
      m_out += "\\b";
      break;
    case '\f':
      m_out += "\\f";
      break;
    case '\n':
      m_out += "\\n";
      break;
    case '\r':
      m_out += "\\r";
      break;
    case '\t':
      m_out += "\\t";
      break;
    default:
    {
      static const char hex[] = "0123456789abcdef";
      m_out += "\\u00";
      m_out += hex[c >> 4];
      m_out += hex[c & 0xf];
    }
    }
  }
  m_out.append(plain.data() + copied, plain.size() - copied);
  m_out += '"';
}

void AppendValidUtf8(std::string& out, std::string_view text)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  size_t copied = 0;
  while (i < size)
  {
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
    {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned int minimum = 0;
    unsigned int code = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
    {
      length = 2;
      code = lead & 0x1f;
      minimum = 0x80;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
      length = 3;
      code = lead & 0x0f;
      minimum = 0x800;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
      length = 4;
      code = lead & 0x07;
      minimum = 0x10000;
    }
    size_t taken = 1;
    bool valid = length > 0 && i + length <= size;
    for (; valid && taken < length; ++taken)
    {
      const unsigned char next = bytes[i + taken];
      if ((next & 0xc0) != 0x80)
      {
        valid = false;
        break;
      }
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
    if (valid && (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)))
      valid = false;
    if (valid)
    {
      i += length;
      continue;
    }
    // One replacement character per broken sequence: the bytes up to the one that broke it.
    out.append(text.data() + copied, i - copied);
    out += "\xEF\xBF\xBD";
    i += std::max<size_t>(1, taken);
    copied = i;
  }
  out.append(text.data() + copied, size - copied);
}

std::string WriteJsonText(const Json::Value& value, const Redactor* redactor)
{
  std::string out;
  JsonTextWriter(out, redactor).Value(value, 0, false);
  return out;
}

} // namespace zelto::pvrhost
