#include "JsonWriter.h"

#include "SimUtil.h"

#include <cmath>

namespace jellyfin_sim::detail
{

JsonWriter& JsonWriter::Double(double value)
{
  Separate();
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
  for (unsigned char c : value)
  {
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
      if (c < 0x20)
      {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      else
        out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string JsonString(std::string_view value)
{
  JsonWriter writer;
  writer.String(value);
  return writer.out;
}

} // namespace jellyfin_sim::detail
