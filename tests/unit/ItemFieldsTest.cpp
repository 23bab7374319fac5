#include "jellyfin/ItemFields.h"

#include "jellyfin/JsonFields.h"

#include <SuiteHelpers.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using zelto::test::ParseJson;

namespace
{

using nuvrel::jellyfin::ItemFields;
namespace json = nuvrel::jellyfin::json;

using Fields = ItemFields<8>;
// A prefix before its longer names, an empty name, and a byte above 0x7f after ASCII.
constexpr Fields::Keys Keys = {"", "A", "Id", "IdX", "Ids", "Name", "Z", "\xc3\x84re"};
static_assert(Fields::InMemberOrder(Keys));
static_assert(!ItemFields<2>::InMemberOrder({"Ids", "Id"}));
static_assert(!ItemFields<2>::InMemberOrder({"Id", "Id"}));

// Whatever the item holds, each field is the member a map search finds.
TEST(ItemFieldsTest, FindsWhatAMemberSearchFinds)
{
  const std::vector<std::string> items = {
      R"({"Id":"1","Name":"n","Z":3})",
      R"({"":"empty","A":null,"Id":"1","IdX":2,"Ids":[1],"Name":{"a":1},"Z":true,"Ähre":"x","Äre":4})",
      R"({"Ids":"only the longer name","Idx":"lower case","ID":"upper case"})",
      R"({"Aaa":1,"B":2,"Nam":3,"Names":4,"Y":5,"Äre!":6,"Ö":7})",
      R"({"Äre":"last","Id":"first"})",
      R"({})",
      R"([1, 2])",
      R"("Id")",
      R"(null)",
  };
  for (const std::string& text : items)
  {
    SCOPED_TRACE(text);
    const Json::Value item = ParseJson(text);
    const Fields fields(item, Keys);
    for (size_t i = 0; i < Keys.size(); ++i)
    {
      const std::string key(Keys[i]);
      SCOPED_TRACE(key);
      EXPECT_EQ(fields[i], json::Member(item, key.c_str()));
      if (fields[i] && !fields[i]->isObject() && !fields[i]->isArray())
      {
        EXPECT_EQ(fields.Text(i), json::Text(item, key.c_str()));
      }
    }
  }
}

TEST(ItemFieldsTest, TextFallsBackOnlyWhenTheMemberIsMissing)
{
  const Json::Value item = ParseJson(R"({"A":null,"Id":"x"})");
  const Fields fields(item, Keys);
  EXPECT_EQ(fields.Text(1, "fallback"), "");
  EXPECT_EQ(fields.Text(2, "fallback"), "x");
  EXPECT_EQ(fields.Text(5, "fallback"), "fallback");
  // A member that is no scalar throws, as a member search's text does.
  const Json::Value nested = ParseJson(R"({"Name":{"a":1}})");
  EXPECT_THROW(Fields(nested, Keys).Text(5), Json::Exception);
}

} // namespace
