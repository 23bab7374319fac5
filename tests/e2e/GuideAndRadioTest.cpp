// The guide, radio and the smaller answers end to end through the built add-on: the whole guide
// window (the programme on air at its start included), the guide of a line-up fetched many
// channels per request ahead of Kodi's questions, guide flags and genre types, radio stations
// in Kodi's radio section, timer types before any connection, an ordinary user's drive space and
// the input-stream add-on chosen for what it can play.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <jellyfin_sim/FakeJellyfin.h>
#include <set>
#include <thread>

using zelto::test::kWait;

using zelto::e2e::ChannelNamed;
using zelto::e2e::HasProperty;
using zelto::e2e::LoadConnected;
using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::PropertyValue;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

constexpr int kTvChannels = 25;

constexpr const char* kGuidePlaylist = "#EXTM3U\n"
                                       "#EXTINF:-1 group-title=\"Music\",Jazz Radio\n"
                                       "http://127.0.0.1:9/streams/jazz.ts\n"
                                       "#EXTINF:-1 group-title=\"Music\",Channel 2\n"
                                       "#KODIPROP:inputstream=inputstream.adaptive\n"
                                       "http://127.0.0.1:9/streams/two.ts\n";

class GuideAndRadioTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto& user = server.AddUser("alice", "secret-password");
    userId = user.id;
    now = std::time(nullptr);
    std::vector<jellyfin_sim::Channel> channels;
    std::vector<jellyfin_sim::Program> programs;
    for (int i = 1; i <= kTvChannels + 1; ++i)
    {
      jellyfin_sim::Channel channel;
      const bool radio = i == kTvChannels + 1;
      channel.id = jellyfin_sim::MakeId("channel" + std::to_string(i));
      channel.name = radio ? "Jazz Radio" : "Channel " + std::to_string(i);
      channel.number = std::to_string(i);
      channel.radio = radio;
      if (radio)
        channel.videoCodec.clear();
      channels.push_back(channel);
      // Two hours per programme from two days ago to three days ahead: the window's start always
      // falls inside one.
      for (time_t start = now - 2 * 86400 - 1800; start < now + 3 * 86400; start += 7200)
      {
        jellyfin_sim::Program program;
        program.channelId = channel.id;
        program.name = channel.name + " at " + std::to_string(start);
        program.start = start;
        program.end = start + 7200;
        program.genres = {"Drama"};
        programs.push_back(program);
      }
    }
    server.SetChannels(channels);
    server.SetPrograms(programs);
    playlistPath = server.ServePlaylist("reference.m3u", kGuidePlaylist);
    ASSERT_TRUE(server.Start());
    token = server.IssueToken(userId, "e2e-device");
  }

  std::unique_ptr<LoadedAddon> Connect(const Stored& extra = {})
  {
    return LoadConnected(LoggedInSettings(server.BaseUrl(), userId, token, extra), kWait, true);
  }

  // The programmes of a channel that end at or after start and start at or before end, as the
  // server holds them.
  std::vector<std::string> Expected(const std::string& channelName, time_t start, time_t end)
  {
    std::vector<std::string> titles;
    for (time_t at = now - 2 * 86400 - 1800; at < now + 3 * 86400; at += 7200)
    {
      if (at + 7200 >= start && at <= end)
        titles.push_back(channelName + " at " + std::to_string(at));
    }
    return titles;
  }

  // The channel ids of a programme request, and whether it is a channel's own request.
  static std::vector<std::string> RequestedIds(const jellyfin_sim::JournalEntry& entry)
  {
    const std::string key = "ChannelIds=";
    std::string ids = entry.query.substr(0, entry.query.find('&'));
    ids = ids.rfind(key, 0) == 0 ? ids.substr(key.size()) : std::string();
    std::vector<std::string> split;
    for (size_t from = 0; from <= ids.size();)
    {
      const size_t comma = std::min(ids.find(',', from), ids.size());
      split.push_back(ids.substr(from, comma - from));
      from = comma + 1;
    }
    return split;
  }

  size_t OwnGuideRequests() const
  {
    size_t own = 0;
    for (const auto& entry : server.Journal())
      own += entry.path == "/LiveTv/Programs" && RequestedIds(entry).size() == 1;
    return own;
  }

  // Waits until the guide fetched ahead has asked for every channel of the line-up (radio
  // included); from then on no channel waits for its turn.
  bool WaitUntilPrefetchAskedForAll() const
  {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline)
    {
      std::set<std::string> asked;
      for (const auto& entry : server.Journal())
      {
        if (entry.path != "/LiveTv/Programs")
          continue;
        for (const auto& id : RequestedIds(entry))
          asked.insert(id);
      }
      if (asked.size() == static_cast<size_t>(kTvChannels + 1))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // One pass over the line-up as Kodi makes it, each guide checked whole.
  void ExpectWholeGuides(zelto::host::PvrInstance& pvr,
                         const std::vector<zelto::host::Channel>& channels)
  {
    // Kodi's window: one day back, three ahead, from its own now.
    const time_t start = std::time(nullptr) - 86400;
    const time_t end = std::time(nullptr) + 3 * 86400;
    for (const auto& channel : channels)
    {
      SCOPED_TRACE(channel.channelName);
      std::vector<zelto::host::EpgTag> tags;
      ASSERT_EQ(pvr.GetEPGForChannel(static_cast<int>(channel.uniqueId), start, end, &tags),
                PVR_ERROR_NO_ERROR);
      const auto expected = Expected(channel.channelName, start, end);
      ASSERT_EQ(Titles(tags), expected);
      EXPECT_LT(tags.front().startTime, start) << "the programme on air at the window's start";
      EXPECT_GT(tags.front().endTime, start);
      for (const auto& tag : tags)
        EXPECT_EQ(tag.uniqueChannelId, channel.uniqueId);
    }
  }

  static std::vector<std::string> Titles(const std::vector<zelto::host::EpgTag>& tags)
  {
    std::vector<std::string> titles;
    for (const auto& tag : tags)
      titles.push_back(tag.title);
    return titles;
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
  std::string playlistPath;
  time_t now = 0;
};

// The guide is fetched many channels per request right after the line-up load, before Kodi
// asks; Kodi's first pass over the line-up is answered from it without a request of its own, a
// second ask of a channel by the channel's own request. Both hold the programme on air at the
// window's start, and the same programmes.
TEST_F(GuideAndRadioTest, WholeGuideFromThePrefetchAndFromTheChannelsOwnRequest)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kTvChannels));
  ASSERT_TRUE(WaitUntilPrefetchAskedForAll());

  {
    SCOPED_TRACE("first ask");
    ExpectWholeGuides(pvr, channels);
  }
  EXPECT_EQ(OwnGuideRequests(), 0u);
  {
    SCOPED_TRACE("second ask");
    ExpectWholeGuides(pvr, channels);
  }
  EXPECT_EQ(OwnGuideRequests(), channels.size());

  // Every request carried the window by end and start; the prefetch asked for several channels
  // at a time.
  size_t batched = 0;
  for (const auto& entry : server.Journal())
  {
    if (entry.path != "/LiveTv/Programs")
      continue;
    EXPECT_NE(entry.query.find("&MinEndDate="), std::string::npos) << entry.query;
    EXPECT_NE(entry.query.find("&MaxStartDate="), std::string::npos) << entry.query;
    EXPECT_EQ(entry.query.find("MinStartDate"), std::string::npos) << entry.query;
    batched += RequestedIds(entry).size() > 1;
  }
  EXPECT_GE(batched, 1u);
  // A programme taken from the prefetch can be recorded like one from a channel's own request.
  EXPECT_TRUE(addon->Logged("(prefetched;"));
}

// The server refuses the requests of the prefetch: every channel's guide comes whole from the
// channel's own request.
TEST_F(GuideAndRadioTest, ChannelsOfAFailedPrefetchAreAskedForOneByOne)
{
  server.SetFault("/LiveTv/Programs", jellyfin_sim::Fault::WithStatus(500));
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kTvChannels));
  // Every channel's prefetch request has failed (and says so) before the fault goes.
  const auto failedChannels = [&]
  {
    size_t failed = 0;
    for (const auto& message : addon->Messages())
    {
      unsigned count = 0;
      const size_t at = message.find("No guide for ");
      if (at != std::string::npos && std::sscanf(message.c_str() + at, "No guide for %u", &count))
        failed += count;
    }
    return failed;
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (failedChannels() < static_cast<size_t>(kTvChannels + 1) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(failedChannels(), static_cast<size_t>(kTvChannels + 1));
  server.ClearFaults();

  ExpectWholeGuides(pvr, channels);
  EXPECT_EQ(OwnGuideRequests(), channels.size());
  EXPECT_FALSE(addon->Logged("(prefetched;"));
}

// With an unlimited guide window Kodi's days say nothing of the window it asks for: its first
// question starts the prefetch, with its window, and is answered from it.
TEST_F(GuideAndRadioTest, AnUnlimitedWindowIsPrefetchedFromKodisFirstQuestion)
{
  LoadedAddon addon(LoggedInSettings(server.BaseUrl(), userId, token), {}, true,
                    [](zelto::host::HostOptions& options) { options.epgMaxPastDays = -1; });
  auto& pvr = addon.Pvr();
  ASSERT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, 1, kWait));
  const auto channels = pvr.Channels();
  ASSERT_EQ(channels.size(), static_cast<size_t>(kTvChannels));
  EXPECT_EQ(server.CountRequests("GET", "/LiveTv/Programs"), 0u);

  ExpectWholeGuides(pvr, channels);
  EXPECT_EQ(OwnGuideRequests(), 0u);
  EXPECT_TRUE(addon.Logged("(prefetched;"));
}

TEST_F(GuideAndRadioTest, GuideFlagsAndGenreTypes)
{
  const jellyfin_sim::Program base = [&]
  {
    jellyfin_sim::Program program;
    program.channelId = jellyfin_sim::MakeId("channel1");
    program.start = now + 4 * 86400; // after the others, beyond the window fetched ahead
    program.end = program.start + 600;
    return program;
  }();
  struct Case
  {
    const char* name;
    std::function<void(jellyfin_sim::Program&)> mark;
    std::vector<std::string> genres;
    unsigned int flags;
    int genreType;
    int genreSubType;
  };
  const std::vector<Case> cases = {
      {"series", [](auto& p) { p.isSeries = true; }, {}, EPG_TAG_FLAG_IS_SERIES, 0, 0},
      {"live news",
       [](auto& p) { p.isLive = p.isNews = true; },
       {"Current"},
       EPG_TAG_FLAG_IS_LIVE,
       0x20,
       EPG_GENRE_USE_STRING},
      {"film",
       [](auto& p) { p.isMovie = true; },
       {"Thriller", "Crime"},
       0,
       0x10,
       EPG_GENRE_USE_STRING},
      {"sport", [](auto& p) { p.isSports = true; }, {}, 0, 0x40, 0},
      {"children's film",
       [](auto& p) { p.isKids = p.isMovie = true; },
       {"Animation"},
       0,
       0x50,
       EPG_GENRE_USE_STRING},
      {"genre text only", [](auto&) {}, {"Talk"}, 0, EPG_GENRE_USE_STRING, 0},
      {"nothing", [](auto&) {}, {}, 0, 0, 0},
  };
  std::vector<jellyfin_sim::Program> extra;
  for (size_t i = 0; i < cases.size(); ++i)
  {
    jellyfin_sim::Program program = base;
    program.name = cases[i].name;
    program.start += static_cast<time_t>(i) * 600;
    program.end = program.start + 600;
    program.genres = cases[i].genres;
    cases[i].mark(program);
    extra.push_back(program);
  }
  server.AppendPrograms(extra);

  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  const auto* channel = ChannelNamed(channels, "Channel 1");
  ASSERT_TRUE(channel);
  std::vector<zelto::host::EpgTag> tags;
  ASSERT_EQ(pvr.GetEPGForChannel(static_cast<int>(channel->uniqueId), base.start,
                                 base.start + 86400, &tags),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(tags.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
  {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(tags[i].title, cases[i].name);
    EXPECT_EQ(tags[i].flags, cases[i].flags);
    EXPECT_EQ(tags[i].genreType, cases[i].genreType);
    EXPECT_EQ(tags[i].genreSubType, cases[i].genreSubType);
    EXPECT_EQ(tags[i].genreDescription, cases[i].genres.empty() ? "" : cases[i].genres[0]);
  }
}

TEST_F(GuideAndRadioTest, RadioStationsAreInKodisRadioSection)
{
  auto without = Connect();
  const auto tvOnly = without->Pvr().Channels();
  without.reset();

  auto addon = Connect({{"referencePlaylistEnabled", "true"},
                        {"referencePlaylistPathType", "1"},
                        {"referencePlaylistUrl", server.BaseUrl() + playlistPath}});
  auto& pvr = addon->Pvr();
  zelto::host::Capabilities capabilities;
  ASSERT_EQ(pvr.GetCapabilities(capabilities), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(capabilities.supportsRadio);
  EXPECT_TRUE(capabilities.supportsTV);

  const auto tv = pvr.Channels(false);
  const auto radio = pvr.Channels(true);
  ASSERT_EQ(tv.size(), static_cast<size_t>(kTvChannels));
  ASSERT_EQ(radio.size(), 1u);
  EXPECT_EQ(radio[0].channelName, "Jazz Radio");
  EXPECT_TRUE(radio[0].isRadio);
  EXPECT_EQ(ChannelNamed(tv, "Jazz Radio"), nullptr);
  // Every TV channel keeps its id.
  ASSERT_EQ(tvOnly.size(), tv.size());
  for (size_t i = 0; i < tv.size(); ++i)
    EXPECT_EQ(tv[i].uniqueId, tvOnly[i].uniqueId) << tv[i].channelName;

  // The radio section has its own "Jellyfin" and playlist groups, holding only the station.
  auto groupNames = [](const std::vector<zelto::host::ChannelGroup>& groups)
  {
    std::vector<std::string> names;
    for (const auto& group : groups)
      names.push_back(group.groupName);
    return names;
  };
  EXPECT_EQ(groupNames(pvr.Groups(false)), (std::vector<std::string>{"Jellyfin", "Music"}));
  EXPECT_EQ(groupNames(pvr.Groups(true)), (std::vector<std::string>{"Jellyfin", "Music"}));
  for (const char* group : {"Jellyfin", "Music"})
  {
    SCOPED_TRACE(group);
    const auto stations = pvr.Members(group, true);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].channelUniqueId, radio[0].uniqueId);
  }
  EXPECT_EQ(pvr.Members("Jellyfin", false).size(), static_cast<size_t>(kTvChannels));
  EXPECT_EQ(pvr.Members("Music", false).size(), 1u);
  EXPECT_EQ(pvr.DroppedMembers(), 0u);
}

// A transport stream with the adaptive player chosen goes to Kodi's own player; a channel whose
// playlist entry names inputstream.adaptive keeps it.
TEST_F(GuideAndRadioTest, AdaptivePlayerOnlyForManifestsUnlessThePlaylistSaysSo)
{
  auto addon = Connect({{"inputStream", "1"},
                        {"referencePlaylistEnabled", "true"},
                        {"referencePlaylistPathType", "1"},
                        {"referencePlaylistUrl", server.BaseUrl() + playlistPath}});
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  struct Case
  {
    const char* channel;
    const char* streamUrl; // how the URL ends
    const char* inputStream;
  };
  // Channel 3 plays the server's transport stream, Channel 2 its playlist URL.
  for (const Case& c : {Case{"Channel 3", "/stream.ts", ""},
                        Case{"Channel 2", "/streams/two.ts", "inputstream.adaptive"}})
  {
    SCOPED_TRACE(c.channel);
    std::vector<zelto::host::StreamProperty> properties;
    ASSERT_EQ(pvr.GetChannelStreamProperties(*ChannelNamed(channels, c.channel), 0, properties),
              PVR_ERROR_NO_ERROR);
    const std::string url = PropertyValue(properties, "streamurl");
    EXPECT_NE(url.find(c.streamUrl), std::string::npos) << url;
    EXPECT_EQ(PropertyValue(properties, "inputstream"), c.inputStream);
    EXPECT_FALSE(HasProperty(properties, "inputstream.adaptive.manifest_type"));
  }
}

TEST_F(GuideAndRadioTest, AnOrdinaryUsersDriveSpaceRefusalIsLoggedOnce)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  for (int ask = 0; ask < 3; ++ask)
  {
    uint64_t total = 0;
    uint64_t used = 0;
    EXPECT_EQ(pvr.GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED);
  }
  const auto messages = addon->Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.find("drive space is only shown to administrators") !=
                                   std::string::npos;
                          }),
            1);
  for (const auto& record : addon->Host().Log().AddonRecords())
  {
    if (record.message.find("Storage") != std::string::npos)
    {
      EXPECT_LT(record.level, zelto::host::LogLevel::Warning) << record.message;
    }
  }
}

TEST(TimerTypes, AnsweredBeforeAnyConnection)
{
  // A server that does not answer: the instance never connects.
  LoadedAddon addon(Stored{{"jellyfinServerAddress", "http://127.0.0.1:9"},
                           {"isLoggedIn", "true"},
                           {"jellyfinAccessToken", "0123456789abcdef0123456789abcdef"},
                           {"jellyfinUserId", "fedcba9876543210fedcba9876543210"}});
  std::vector<zelto::host::TimerType> types;
  ASSERT_EQ(addon.Pvr().GetTimerTypes(&types), PVR_ERROR_NO_ERROR);
  std::vector<unsigned int> ids;
  for (const auto& type : types)
    ids.push_back(type.id);
  EXPECT_EQ(ids, (std::vector<unsigned int>{4, 1, 2, 3}));
}

} // namespace
