#pragma once

#include <cstdint>
#include <cstring>
#include <json/json.h>
#include <string>

namespace nuvrel
{
namespace jellyfin
{
namespace json
{

// Member lookup that neither inserts nor throws on non-objects.
inline const Json::Value* Member(const Json::Value& object, const char* key)
{
  if (!object.isObject())
    return nullptr;
  return object.find(key, key + std::strlen(key));
}

// The member as text, fallback when absent. A member that is no scalar throws the JSON
// library's exception, which makes the caller skip the whole item.
inline std::string Text(const Json::Value& object, const char* key,
                        const std::string& fallback = std::string())
{
  const Json::Value* value = Member(object, key);
  return value ? value->asString() : fallback;
}

// The answer's "Items" member when it is a list, else nullptr.
inline const Json::Value* ItemList(const Json::Value& response)
{
  const Json::Value* items = Member(response, "Items");
  return items && items->isArray() ? items : nullptr;
}

// The item's "Id" when it is text, else empty; an item without one is skipped.
inline std::string ItemId(const Json::Value& item)
{
  const Json::Value* id = Member(item, "Id");
  return id && id->isString() ? id->asString() : std::string();
}

// Integer members: the value when it is an int, else 0.
inline int IntOrZero(const Json::Value& value)
{
  return value.isInt() ? value.asInt() : 0;
}

// Tick members (100 ns) in whole seconds; 0 when the value is no 64-bit integer.
inline int64_t TicksToSeconds(const Json::Value& value)
{
  return value.isInt64() ? value.asInt64() / 10000000 : 0;
}

inline bool IsTrue(const Json::Value* value)
{
  return value && value->isBool() && value->asBool();
}

// Writes a request body compactly.
inline std::string WriteCompact(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

} // namespace json
} // namespace jellyfin
} // namespace nuvrel
