/*
 * Holds the out-of-line parts of JsonWriter: doubles, string quoting, and JsonString, which quotes
 * one value into a complete document through a throwaway writer. Escaping copies unescaped
 * stretches in bulk and escapes only quotes, backslashes and bytes below 0x20.
 */
#include "JsonWriter.h"

#include "SimUtil.h"

#include <cmath>

namespace jellyfin_sim::detail
{

JsonWriter& JsonWriter::Double(double value)
{
  Separate();
  // JSON has no NaN or infinity literal, so those values are written as 0.
  if (!std::isfinite(value))
    out += "0";
  else
    out += FormatDouble(value);
  return *this;
}

void JsonWriter::AppendString(std::string_view value)
{
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t run = 0; // start of the pending run of characters that need no escape
  for (size_t i = 0; i < value.size(); ++i)
  {
    auto c = static_cast<unsigned char>(value[i]);
    // Bytes from 0x80 up pass through, so UTF-8 text is copied unchanged.
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    out.append(value.data() + run, i - run);
    run = i + 1;
    switch (c)
    {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

std::string JsonString(std::string_view value)
{
  JsonWriter writer;
  writer.String(value);
  return writer.out;
}

} // namespace jellyfin_sim::detail
