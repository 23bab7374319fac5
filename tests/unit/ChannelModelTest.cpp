#include "PvrResultCollector.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "utilities/Logger.h"

#include <gtest/gtest.h>
#include <kodi/addon-instance/PVR.h>
#include <string>
#include <vector>

using nuvrel::CatchupMode;
using nuvrel::ChannelGroups;
using nuvrel::Channels;
using nuvrel::data::Channel;
using nuvrel::data::ChannelGroup;
using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace
{

using ResultCollector = zelto::test::PvrResultCollector;

class ChannelModelTest : public testing::Test
{
protected:
  void SetUp() override
  {
    previousPrefix = Logger::GetInstance().GetPrefix();
    Logger::GetInstance().SetPrefix("");
    Logger::GetInstance().SetImplementation([this](LogLevel level, const std::string& text)
                                            { lines.push_back(text); });
  }
  void TearDown() override
  {
    Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
    Logger::GetInstance().SetPrefix(previousPrefix);
  }

  int AddGroup(const std::string& name, bool radio = false)
  {
    ChannelGroup group;
    group.groupName = name;
    group.radio = radio;
    return groups.AddChannelGroup(group);
  }

  bool AddChannel(const std::string& name, const std::vector<int>& groupIds, bool hadGroups = true,
                  int number = 0)
  {
    Channel channel(nullptr);
    channel.channelName = name;
    channel.channelNumber = number;
    channel.SetStreamURL("http://server/LiveTv/Channels/" + name);
    return channels.AddChannel(channel, groupIds, groups, hadGroups);
  }

  bool Logged(const std::string& text) const
  {
    for (const auto& line : lines)
    {
      if (line == text)
        return true;
    }
    return false;
  }

  Channels channels{nullptr};
  ChannelGroups groups{channels, nullptr};
  std::vector<std::string> lines;
  std::string previousPrefix;
};

struct IdCase
{
  const char* name;
  const char* url;
  int expected;
};

TEST(ChannelIdTest, HashTable)
{
  const IdCase cases[] = {
      {"", "", 0},
      {"a", "", 97},
      {"ab", "", 3299},
      {"a", "b", 3299},
      {"lmpteye", "", 0}, // running hash ends at INT32_MIN
      {"lmpt", "eye", 0},
      {"zzzzzzz", "", 725943402},        // negative hash, absolute value taken
      {"\xc3\x84\xc3\x96", "", 7158048}, // bytes above 0x7f count as unsigned
      {"Das Erste HD", "http://127.0.0.1:8096/LiveTv/Channels/abc", 1478223742},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Channels::GenerateChannelId(c.name, c.url), c.expected)
        << "'" << c.name << "' + '" << c.url << "'";
    EXPECT_EQ(nuvrel::jellyfin::JellyfinChannelLoader::GenerateUid(std::string(c.name) + c.url),
              c.expected);
  }
  EXPECT_EQ(nuvrel::jellyfin::JellyfinChannelLoader::GenerateUid(std::string("ab\0cd", 5)), 3299)
      << "the hash stops at an embedded NUL";
}

TEST_F(ChannelModelTest, GroupsAreDeduplicatedByExactName)
{
  EXPECT_EQ(AddGroup("Jellyfin"), 1);
  EXPECT_EQ(AddGroup("News"), 2);
  EXPECT_EQ(AddGroup("news"), 3) << "names differing in case are different groups";
  EXPECT_EQ(AddGroup("News"), 2);
  EXPECT_TRUE(
      Logged("AddChannelGroup - Did not add group: News, as it already exists with uniqueId: 2"));
  EXPECT_TRUE(Logged("AddChannelGroup - Added group: news, with uniqueId: 3"));
  ASSERT_EQ(groups.GetChannelGroupsAmount(), 3);
  EXPECT_EQ(groups.GetChannelGroupList()[0].position, 0);
  EXPECT_EQ(groups.GetChannelGroupList()[2].position, 2);
  ASSERT_NE(groups.FindChannelGroup("news"), nullptr);
  EXPECT_EQ(groups.FindChannelGroup("news")->uniqueId, 3);
  EXPECT_EQ(groups.FindChannelGroup("NEWS"), nullptr);
  EXPECT_EQ(groups.GetChannelGroup(4), nullptr);
}

TEST_F(ChannelModelTest, AddChannelJoinsKnownGroupsOnly)
{
  const int tv = AddGroup("TV");
  const int radio = AddGroup("Radio", true);

  EXPECT_TRUE(AddChannel("One", {tv}));
  EXPECT_TRUE(AddChannel("Two", {tv, 99, radio})) << "unknown ids are skipped";
  EXPECT_FALSE(AddChannel("Lost", {99})) << "only unknown groups and had groups: dropped";
  EXPECT_TRUE(AddChannel("Free", {99}, false));
  EXPECT_TRUE(AddChannel("One", {tv})) << "duplicates are kept";

  const auto& list = channels.GetChannelList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].uniqueId, Channels::GenerateChannelId("One", list[0].streamURL.c_str()));
  EXPECT_EQ(list[3].uniqueId, list[0].uniqueId);
  EXPECT_FALSE(list[0].radio);
  EXPECT_TRUE(list[1].radio) << "the last valid group decides radio";
  EXPECT_EQ(list[2].channelName, "Free");
  EXPECT_EQ(groups.GetChannelGroup(tv)->memberChannelIndexes, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(groups.GetChannelGroup(radio)->memberChannelIndexes, (std::vector<int>{1}));
}

TEST_F(ChannelModelTest, TransfersChannelsGroupsAndMembers)
{
  const int tv = AddGroup("TV");
  const int radio = AddGroup("Radio", true);
  AddGroup("Empty");
  AddChannel("One", {tv}, true, 1);
  AddChannel("Wave", {radio}, true, 2);
  AddChannel("Two", {tv}, true, 3);
  groups.GetChannelGroup(tv)->memberChannelIndexes.push_back(7); // outside the list: skipped

  ResultCollector host;
  kodi::addon::PVRChannelsResultSet channelResults(&host.instance, nullptr);
  EXPECT_EQ(channels.GetChannels(channelResults, false), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(host.channels.size(), 2u);
  EXPECT_EQ(host.channels[0].GetChannelName(), "One");
  EXPECT_EQ(host.channels[1].GetChannelName(), "Two");
  EXPECT_EQ(host.channels[1].GetChannelNumber(), 3u);
  EXPECT_EQ(host.channels[1].GetOrder(), 1);
  EXPECT_FALSE(host.channels[1].GetIsHidden());
  const int oneId = channels.GetChannelList()[0].uniqueId;
  EXPECT_TRUE(Logged("GetChannels - Transfer channel 'One', ChannelId '" + std::to_string(oneId) +
                     "', ChannelNumber: '1'"));
  EXPECT_TRUE(Logged("GetChannels - channels available '3', radio = 0"));

  kodi::addon::PVRChannelGroupsResultSet groupResults(&host.instance, nullptr);
  EXPECT_EQ(groups.GetChannelGroups(groupResults, true), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(host.groups.size(), 1u);
  EXPECT_EQ(host.groups[0].GetGroupName(), "Radio");
  EXPECT_TRUE(host.groups[0].GetIsRadio());
  EXPECT_EQ(host.groups[0].GetPosition(), 1u);
  EXPECT_TRUE(Logged("GetChannelGroups - channel groups available '3'"));

  kodi::addon::PVRChannelGroup kodiGroup;
  kodiGroup.SetGroupName("TV");
  kodi::addon::PVRChannelGroupMembersResultSet memberResults(&host.instance, nullptr);
  EXPECT_EQ(groups.GetChannelGroupMembers(kodiGroup, memberResults), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(host.members.size(), 2u);
  EXPECT_EQ(host.members[0].GetGroupName(), "TV");
  EXPECT_EQ(host.members[0].GetChannelUniqueId(), static_cast<unsigned int>(oneId));
  EXPECT_EQ(host.members[1].GetOrder(), 1);
  EXPECT_EQ(host.members[1].GetChannelNumber(), 0u);
  EXPECT_TRUE(
      Logged("GetChannelGroupMembers - Transfer channel group 'TV' member 'One', ChannelId '" +
             std::to_string(oneId) + "', ChannelOrder: '2'"));
  EXPECT_TRUE(
      Logged("GetChannelGroupMembers - Transfer channel group 'TV' member 'Two', ChannelId '" +
             std::to_string(channels.GetChannelList()[2].uniqueId) + "', ChannelOrder: '3'"));

  host.members.clear();
  for (const char* name : {"Empty", "Unknown"})
  {
    kodiGroup.SetGroupName(name);
    EXPECT_EQ(groups.GetChannelGroupMembers(kodiGroup, memberResults), PVR_ERROR_NO_ERROR);
  }
  EXPECT_TRUE(host.members.empty());

  groups.RemoveEmptyGroups();
  ASSERT_EQ(groups.GetChannelGroupsAmount(), 2);
  EXPECT_EQ(groups.GetChannelGroupList()[1].groupName, "Radio");
  EXPECT_EQ(groups.GetChannelGroupList()[1].uniqueId, radio) << "ids are not renumbered";
}

TEST_F(ChannelModelTest, LoadFailedMakesEveryTransferAServerError)
{
  const int tv = AddGroup("TV");
  AddChannel("One", {tv});
  channels.loadFailed = true;
  groups.loadFailed = true;

  ResultCollector host;
  kodi::addon::PVRChannelsResultSet channelResults(&host.instance, nullptr);
  kodi::addon::PVRChannelGroupsResultSet groupResults(&host.instance, nullptr);
  kodi::addon::PVRChannelGroupMembersResultSet memberResults(&host.instance, nullptr);
  kodi::addon::PVRChannelGroup kodiGroup;
  kodiGroup.SetGroupName("TV");
  EXPECT_EQ(channels.GetChannels(channelResults, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(groups.GetChannelGroups(groupResults, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(groups.GetChannelGroupMembers(kodiGroup, memberResults), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(host.channels.empty() && host.groups.empty() && host.members.empty());

  EXPECT_TRUE(channels.Init());
  EXPECT_TRUE(groups.Init());
  EXPECT_FALSE(channels.loadFailed);
  EXPECT_FALSE(groups.loadFailed);
  EXPECT_EQ(channels.GetChannelsAmount(), 0);
  EXPECT_EQ(AddGroup("Again"), 1);
  EXPECT_EQ(groups.GetChannelGroupList()[0].position, 0) << "positions restart after a clear";
}

TEST_F(ChannelModelTest, GetChannelCopiesOrLeavesTheOutputAlone)
{
  const int tv = AddGroup("TV");
  AddChannel("One", {tv}, true, 4);
  const int id = channels.GetChannelList()[0].uniqueId;

  Channel out(nullptr);
  out.channelName = "untouched";
  EXPECT_FALSE(channels.GetChannel(id + 1, out));
  EXPECT_EQ(out.channelName, "untouched");

  kodi::addon::PVRChannel kodiChannel;
  kodiChannel.SetUniqueId(static_cast<unsigned int>(id));
  EXPECT_TRUE(channels.GetChannel(kodiChannel, out));
  EXPECT_EQ(out.channelName, "One");
  EXPECT_EQ(out.channelNumber, 4);
  EXPECT_EQ(out.streamURL, "http://server/LiveTv/Channels/One");
}

struct StreamUrlCase
{
  const char* url;
  const char* userAgent;
  const char* referrer;
  const char* expectedUrl;
  bool propertiesKept;
};

TEST(ChannelStreamUrlTest, MovesHeaderPropertiesForHttpOnly)
{
  const StreamUrlCase cases[] = {
      {"http://h/live.ts", "UA 1", "http://ref",
       "http://h/live.ts|user-agent=UA 1&referer=http://ref", false},
      {"https://h/live.ts", "UA", "", "https://h/live.ts|user-agent=UA", false},
      {"https://h/live.ts|x=1", "", "R", "https://h/live.ts|x=1&referer=R", false},
      {"HTTP://h/live.ts", "UA", "R", "HTTP://h/live.ts", true},
      {"rtp://239.0.0.1:5000", "UA", "R", "rtp://239.0.0.1:5000", true},
  };
  for (const auto& c : cases)
  {
    Channel channel(nullptr);
    if (*c.userAgent)
      channel.AddProperty("http-user-agent", c.userAgent);
    if (*c.referrer)
      channel.AddProperty("http-referrer", c.referrer);
    channel.AddProperty("inputstream", "inputstream.ffmpegdirect");
    channel.SetStreamURL(c.url);
    EXPECT_EQ(channel.streamURL, c.expectedUrl) << c.url;
    EXPECT_EQ(channel.GetProperty("inputstream"), "inputstream.ffmpegdirect") << c.url;
    const bool kept = !channel.GetProperty("http-user-agent").empty() ||
                      !channel.GetProperty("http-referrer").empty();
    EXPECT_EQ(kept, c.propertiesKept) << c.url;
  }
}

TEST(ChannelPropertiesTest, FirstValueWinsAndResetKeepsSettings)
{
  Channel channel(nullptr);
  channel.AddProperty("k", "first");
  channel.AddProperty("k", "second");
  EXPECT_EQ(channel.GetProperty("k"), "first");
  EXPECT_EQ(channel.GetProperty("missing"), "");
  channel.RemoveProperty("k");
  EXPECT_EQ(channel.GetProperty("k"), "");

  channel.channelName = "x";
  channel.catchupGranularitySecs = 60;
  channel.AddProperty("inputstream", "a");
  channel.SetStreamURL("u");
  channel.Reset();
  EXPECT_EQ(channel.channelName, "");
  EXPECT_EQ(channel.catchupGranularitySecs, 1);
  EXPECT_TRUE(channel.properties.empty());
}

TEST(ChannelCatchupTest, CatchupDaysAndSupport)
{
  struct Case
  {
    int days;
    int stored;
    bool supported;
  };
  const Case cases[] = {{0, 0, false}, {-5, 0, false}, {-1, -1, false}, {1, 1, true}, {7, 7, true}};
  for (const auto& c : cases)
  {
    Channel channel(nullptr);
    channel.hasCatchup = true;
    channel.catchupMode = CatchupMode::Shift;
    channel.SetCatchupDays(c.days);
    EXPECT_EQ(channel.catchupDays, c.stored) << c.days;
    EXPECT_EQ(channel.IsCatchupSupported(), c.supported) << c.days;

    kodi::addon::PVRChannel kodiChannel;
    channel.UpdateTo(kodiChannel);
    EXPECT_EQ(kodiChannel.GetHasArchive(), c.supported) << c.days;
  }

  Channel disabled(nullptr);
  disabled.hasCatchup = true;
  disabled.SetCatchupDays(3);
  EXPECT_FALSE(disabled.IsCatchupSupported()) << "mode Disabled";
}

TEST(ChannelCatchupTest, ModeTexts)
{
  const std::pair<int, const char*> cases[] = {{0, "Disabled"},
                                               {1, "Default"},
                                               {2, "Append"},
                                               {3, "Shift (SIPTV)"},
                                               {4, "Flussonic"},
                                               {5, "Xtream codes"},
                                               {6, "Shift (SIPTV)"},
                                               {7, "VOD"},
                                               {8, ""},
                                               {-1, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(Channel::GetCatchupModeText(static_cast<CatchupMode>(c.first)), c.second) << c.first;
}

} // namespace
