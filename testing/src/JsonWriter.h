// A compact JSON writer that keeps property order (jsoncpp sorts keys), so answers come out in the
// real server's order and with exact byte control.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jellyfin_sim::detail
{

class JsonWriter
{
public:
  JsonWriter& BeginObject()
  {
    Separate();
    out += '{';
    first.push_back(true);
    return *this;
  }
  JsonWriter& EndObject()
  {
    out += '}';
    first.pop_back();
    return *this;
  }
  JsonWriter& BeginArray()
  {
    Separate();
    out += '[';
    first.push_back(true);
    return *this;
  }
  JsonWriter& EndArray()
  {
    out += ']';
    first.pop_back();
    return *this;
  }
  JsonWriter& Key(std::string_view name)
  {
    Separate();
    AppendString(name);
    out += ':';
    afterKey = true;
    return *this;
  }
  JsonWriter& String(std::string_view value)
  {
    Separate();
    AppendString(value);
    return *this;
  }
  JsonWriter& Int(long long value)
  {
    Separate();
    out += std::to_string(value);
    return *this;
  }
  JsonWriter& Bool(bool value)
  {
    Separate();
    out += value ? "true" : "false";
    return *this;
  }
  JsonWriter& Null()
  {
    Separate();
    out += "null";
    return *this;
  }
  JsonWriter& Double(double value);
  JsonWriter& Raw(std::string_view json)
  {
    Separate();
    out += json;
    return *this;
  }

  // Shorthands for "Key": value.
  JsonWriter& Field(std::string_view name, std::string_view value)
  {
    return Key(name).String(value);
  }
  JsonWriter& Field(std::string_view name, const char* value) { return Key(name).String(value); }
  JsonWriter& Field(std::string_view name, const std::string& value)
  {
    return Key(name).String(value);
  }
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  JsonWriter& Field(std::string_view name, T value)
  {
    return Key(name).Int(static_cast<long long>(value));
  }
  JsonWriter& Field(std::string_view name, bool value) { return Key(name).Bool(value); }
  // Writes the field only when value is not empty (the server omits nulls).
  JsonWriter& FieldIfNotEmpty(std::string_view name, std::string_view value)
  {
    if (!value.empty())
      Key(name).String(value);
    return *this;
  }
  // Flags the server computes as `bool? |= bool`: present only when true.
  JsonWriter& FlagIfTrue(std::string_view name, bool value)
  {
    if (value)
      Key(name).Bool(true);
    return *this;
  }

  std::string out;

private:
  void Separate()
  {
    if (afterKey)
    {
      afterKey = false;
      return;
    }
    if (!first.empty())
    {
      if (!first.back())
        out += ',';
      first.back() = false;
    }
  }
  void AppendString(std::string_view value);

  std::vector<bool> first;
  bool afterKey = false;
};

// A whole JSON string document: "value".
std::string JsonString(std::string_view value);

} // namespace jellyfin_sim::detail
