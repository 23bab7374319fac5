#pragma once

#include <array>
#include <cstddef>
#include <json/json.h>
#include <string>
#include <string_view>

namespace nuvrel
{
namespace jellyfin
{

// The members of one server item that a builder reads, found in one walk over the item. A
// list build reads a dozen or more members of each of thousands of items; one search of the
// item's member map per member costs more than the parse of the answer around them.
//
// `Keys` lists the member names, indexed by the builder's field enumeration, in the order in
// which the JSON library keeps an object's members (bytewise, a prefix before its longer
// names); the constructor walks the item and the names side by side.
template <std::size_t N> class ItemFields
{
public:
  using Keys = std::array<std::string_view, N>;

  static constexpr bool InMemberOrder(const Keys& keys)
  {
    for (std::size_t i = 1; i < N; ++i)
      if (!(keys[i - 1] < keys[i]))
        return false;
    return true;
  }

  ItemFields(const Json::Value& item, const Keys& keys)
  {
    m_values.fill(nullptr);
    if (!item.isObject())
      return;
    std::size_t next = 0;
    const auto end = item.end();
    for (auto it = item.begin(); it != end && next < N; ++it)
    {
      const char* nameEnd = nullptr;
      const char* name = it.memberName(&nameEnd);
      const std::string_view key(name, static_cast<std::size_t>(nameEnd - name));
      while (next < N && keys[next] < key)
        ++next;
      if (next < N && keys[next] == key)
        m_values[next++] = &*it;
    }
  }

  // The member, or nullptr when the item has none (or is no object).
  template <class Field> const Json::Value* operator[](Field field) const
  {
    return m_values[static_cast<std::size_t>(field)];
  }

  // The member as text, fallback when absent. A member that is no scalar throws the JSON
  // library's exception, which makes the caller skip the whole item.
  template <class Field>
  std::string Text(Field field, const std::string& fallback = std::string()) const
  {
    const Json::Value* value = (*this)[field];
    return value ? value->asString() : fallback;
  }

private:
  std::array<const Json::Value*, N> m_values;
};

} // namespace jellyfin
} // namespace nuvrel
