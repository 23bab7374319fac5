#include "jellyfin/ChannelOverrides.h"

#include "data/Channel.h"

#include <climits>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using nuvrel::data::Channel;
using nuvrel::jellyfin::ChannelOverrides;

namespace
{

struct FlagCase
{
  const char* value;
  bool expected;
};

TEST(ChannelOverridesTest, FlagsAreSetWhateverTheirValue)
{
  const FlagCase cases[] = {{"true", true}, {"TRUE", true}, {"1", true},
                            {"Yes", true},  {"ON", true},   {"false", false},
                            {"2", false},   {"", false},    {" yes", false}};
  for (const char* key : {"zelto-force-remux", "zelto-force-transcode", "zelto-force-direct-play"})
  {
    for (const auto& c : cases)
    {
      Channel channel(nullptr);
      channel.AddProperty(key, c.value);
      const ChannelOverrides overrides = ChannelOverrides::FromChannel(channel);
      const std::string name = std::string(key) + "=" + c.value;
      const std::optional<bool>& field =
          std::string(key) == "zelto-force-remux"       ? overrides.forceRemux
          : std::string(key) == "zelto-force-transcode" ? overrides.forceTranscode
                                                        : overrides.forceDirectPlay;
      ASSERT_TRUE(field.has_value()) << name;
      EXPECT_EQ(*field, c.expected) << name;
      EXPECT_EQ(overrides.maxBitrate, std::nullopt) << name;
    }
  }
}

TEST(ChannelOverridesTest, BitrateLimitInKbitPerSecond)
{
  const std::pair<const char*, int> cases[] = {
      {"8000", 8000000},
      {"8000kbit", 8000000},
      {"0", 1000000000},
      {"-5", 1000000000},
      {"fast", 1000000000},
      {"", 1000000000},
      {"2147483", 2147483000},
      {"2147484", INT_MAX}, // the bit/s value would not fit an int
      {"99999999999999999999", INT_MAX},
  };
  for (const auto& c : cases)
  {
    Channel channel(nullptr);
    channel.AddProperty("zelto-bitrate-limit", c.first);
    const ChannelOverrides overrides = ChannelOverrides::FromChannel(channel);
    ASSERT_TRUE(overrides.maxBitrate.has_value()) << c.first;
    EXPECT_EQ(*overrides.maxBitrate, c.second) << c.first;
  }
}

TEST(ChannelOverridesTest, InputStreamAndAbsentProperties)
{
  Channel channel(nullptr);
  channel.AddProperty("zelto-unrelated", "true");
  ChannelOverrides overrides = ChannelOverrides::FromChannel(channel);
  EXPECT_FALSE(overrides.forceRemux || overrides.maxBitrate || overrides.forceTranscode ||
               overrides.forceDirectPlay || overrides.inputStreamAddon);
  EXPECT_FALSE(overrides.IsAdaptive());

  channel.AddProperty("inputstream", "inputstream.adaptive");
  overrides = ChannelOverrides::FromChannel(channel);
  EXPECT_EQ(overrides.inputStreamAddon, std::optional<std::string>("inputstream.adaptive"));
  EXPECT_TRUE(overrides.IsAdaptive());
}

} // namespace
