#include "LiveTvTestSetup.h"
#include "PvrResultCollector.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/ChannelOverrides.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using nuvrel::ChannelGroups;
using nuvrel::Channels;
using nuvrel::jellyfin::ChannelOverrides;
using nuvrel::jellyfin::JellyfinChannelLoader;
using nuvrel::utilities::WebUtils;

namespace
{

std::size_t JellyfinClientMaxBytes()
{
  return nuvrel::jellyfin::JellyfinClient::MaxResponseBytes;
}

class ChannelLoaderTest : public testing::Test
{
protected:
  void SetUp() override { setup.Start(); }

  bool Load()
  {
    channels.Init();
    groups.Init();
    return setup.loader->LoadChannels(channels, groups);
  }

  const nuvrel::data::Channel& At(size_t index) const
  {
    return channels.GetChannelList().at(index);
  }

  PVR_ERROR LoadEpg(int uid, time_t start, time_t end)
  {
    kodi::addon::PVREPGTagsResultSet results(&host.instance, nullptr);
    return setup.loader->LoadEpg(uid, start, end, results);
  }

  zelto::test::LogCapture log;
  zelto::test::LiveTvTestSetup setup;
  zelto::test::PvrResultCollector host;
  Channels channels{nullptr};
  ChannelGroups groups{channels, nullptr};
};

TEST_F(ChannelLoaderTest, BuildsTheLineUpFromTheServer)
{
  std::vector<jellyfin_sim::Channel> lineup(3);
  lineup[0].name = "Alpha";
  lineup[0].number = "2";
  lineup[0].imageTag = "tag1";
  lineup[1].name = "Beta";
  lineup[1].number = "10.2";
  lineup[2].name = "Gamma";
  lineup[2].number = "30";
  for (auto& channel : lineup)
    channel.id = jellyfin_sim::MakeId(channel.name);
  setup.server.SetChannels(lineup);

  ASSERT_TRUE(Load());

  const auto journal = setup.server.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].path, "/LiveTv/Channels");
  EXPECT_EQ(journal[0].query,
            "UserId=" + setup.userId + "&EnableImages=true&SortBy=SortName&Limit=10000");

  ASSERT_EQ(channels.GetChannelsAmount(), 3);
  const std::string base = setup.server.BaseUrl();
  EXPECT_EQ(At(0).channelName, "Alpha");
  EXPECT_EQ(At(0).channelNumber, 2);
  EXPECT_EQ(At(0).iconPath, base + "/Items/" + lineup[0].id + "/Images/Primary?tag=tag1");
  EXPECT_EQ(At(0).streamURL, base + "/LiveTv/Channels/" + lineup[0].id);
  EXPECT_EQ(At(0).jellyfinId, lineup[0].id);
  EXPECT_EQ(At(0).uniqueId, Channels::GenerateChannelId("Alpha", At(0).streamURL.c_str()));
  EXPECT_EQ(At(1).channelNumber, 10);
  EXPECT_EQ(At(1).subChannelNumber, 2);
  EXPECT_EQ(At(1).iconPath, "");
  EXPECT_TRUE(At(1).properties.empty());
  EXPECT_EQ(At(1).playlistURL, "");

  ASSERT_EQ(groups.GetChannelGroupsAmount(), 1);
  EXPECT_EQ(groups.GetChannelGroupList()[0].groupName, "Jellyfin");
  EXPECT_EQ(groups.GetChannelGroupList()[0].memberChannelIndexes, (std::vector<int>{0, 1, 2}));

  EXPECT_EQ(setup.loader->GetChannelUid(lineup[2].id), At(2).uniqueId);
  EXPECT_EQ(setup.loader->GetJellyfinId(At(2).uniqueId), lineup[2].id);
  EXPECT_EQ(setup.loader->GetChannelUid("unknown"), 0);
  EXPECT_EQ(setup.loader->GetJellyfinId(12345), "");
  EXPECT_TRUE(
      log.Contains("BuildLineup - Added channel 'Alpha' (uid=" + std::to_string(At(0).uniqueId) +
                   ", jellyfinId=" + lineup[0].id + ", groups=1)"));
  EXPECT_TRUE(log.Contains(
      "LoadChannelsInternal - Loaded 3 channels from Jellyfin (0 matched in reference playlist)"));
}

TEST_F(ChannelLoaderTest, ChannelNumbersAndDuplicates)
{
  setup.Answer("/LiveTv/Channels", R"({"Items":[
      {"Id":"a","Name":"Five","ChannelNumber":"5.1"},
      {"Id":"b","Name":"Twelve","ChannelNumber":"12"},
      {"Id":"c","Name":"Empty","ChannelNumber":""},
      {"Id":"d","Name":"Missing"},
      {"Id":"e","Name":"Letters","ChannelNumber":"abc"},
      {"Id":"f","Name":"Same","ChannelNumber":"7"},
      {"Id":"f","Name":"Same","ChannelNumber":"7"},
      {"Id":"g","Name":"Negative","ChannelNumber":"-5"},
      {"Id":"h","Name":"Negative sub","ChannelNumber":"9.-2"}],"TotalRecordCount":9})");
  ASSERT_TRUE(Load());

  // A negative number (unsigned in Kodi: 4294967291) counts as none: the position is used.
  const std::pair<int, int> expected[] = {{5, 1}, {12, 0}, {3, 0}, {4, 0}, {0, 0},
                                          {7, 0}, {7, 0},  {8, 0}, {9, 0}};
  ASSERT_EQ(channels.GetChannelsAmount(), 9);
  for (size_t i = 0; i < 9; ++i)
  {
    EXPECT_EQ(At(i).channelNumber, expected[i].first) << At(i).channelName;
    EXPECT_EQ(At(i).subChannelNumber, expected[i].second) << At(i).channelName;
  }
  EXPECT_EQ(At(5).uniqueId, At(6).uniqueId) << "same name and id: same unique id, both kept";
  EXPECT_EQ(setup.loader->GetChannelUid("f"), At(5).uniqueId);
  EXPECT_EQ(log.CountStartingWith("LoadChannelsInternal - Channel list truncated"), 0u);
}

TEST_F(ChannelLoaderTest, TruncationEmptyAnswerAndFailuresKeepTheMaps)
{
  setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":"a","Name":"A"},{"Id":"b","Name":"B"}],
      "TotalRecordCount":10})");
  ASSERT_TRUE(Load());
  EXPECT_TRUE(log.Contains("LoadChannelsInternal - Channel list truncated by the request limit: "
                           "server has 10 channels, fetched 2"));
  const int uidA = setup.loader->GetChannelUid("a");
  ASSERT_NE(uidA, 0);

  setup.Answer("/LiveTv/Channels", R"({"Items":[],"TotalRecordCount":3})");
  log.Clear();
  EXPECT_TRUE(Load());
  EXPECT_TRUE(log.Contains("LoadChannelsInternal - Channel list truncated by the request limit: "
                           "server has 3 channels, fetched 0"));
  EXPECT_TRUE(log.Contains("LoadChannelsInternal - No channels returned from Jellyfin"));
  EXPECT_FALSE(channels.loadFailed);
  EXPECT_EQ(groups.GetChannelGroupsAmount(), 0);
  EXPECT_EQ(setup.loader->GetChannelUid("a"), uidA);

  struct Failure
  {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  const Failure failures[] = {
      {"status 500", [&] { setup.Fail("/LiveTv/Channels"); },
       "LoadChannelsInternal - Failed to load channels from Jellyfin"},
      {"no Items", [&] { setup.Answer("/LiveTv/Channels", R"({"TotalRecordCount":1})"); },
       "LoadChannelsInternal - Failed to load channels from Jellyfin"},
      {"not JSON", [&] { setup.Answer("/LiveTv/Channels", "{\"Items\":[{"); },
       "LoadChannelsInternal - Failed to load channels from Jellyfin"},
      {"wrong type", [&] { setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":{"x":1}}]})"); },
       "LoadChannels - Exception parsing channel data: "},
  };
  for (const auto& failure : failures)
  {
    failure.arrange();
    log.Clear();
    EXPECT_FALSE(Load()) << failure.name;
    EXPECT_TRUE(channels.loadFailed) << failure.name;
    EXPECT_TRUE(groups.loadFailed) << failure.name;
    EXPECT_EQ(log.CountStartingWith(failure.message), 1u) << failure.name;
    EXPECT_EQ(setup.loader->GetChannelUid("a"), uidA) << failure.name;
  }

  JellyfinChannelLoader withoutClient(nullptr, setup.settings);
  channels.Init();
  EXPECT_FALSE(withoutClient.LoadChannels(channels, groups));
  EXPECT_TRUE(channels.loadFailed);
}

// The server's count only feeds the truncation warning: one of the wrong kind costs neither
// the line-up nor the guide.
TEST_F(ChannelLoaderTest, CountOfTheWrongKindKeepsTheLists)
{
  for (const std::string count : {"\"many\"", "1e300", "-5", "[1]", "{}"})
  {
    SCOPED_TRACE(count);
    setup.Answer("/LiveTv/Channels",
                 R"({"Items":[{"Id":"ch1","Name":"One"}],"TotalRecordCount":)" + count + "}");
    log.Clear();
    ASSERT_TRUE(Load());
    const int uid = setup.loader->GetChannelUid("ch1");
    EXPECT_NE(uid, 0);
    EXPECT_EQ(log.CountStartingWith("LoadChannelsInternal - Channel list truncated"), 0u);

    setup.Answer("/LiveTv/Programs", R"({"Items":[{"Id":"p","Name":"News",
        "StartDate":"2024-03-05T20:15:00Z","EndDate":"2024-03-05T21:00:00Z"}],
        "TotalRecordCount":)" + count + "}");
    host.epgTags.clear();
    EXPECT_EQ(LoadEpg(uid, 0, 1), PVR_ERROR_NO_ERROR);
    EXPECT_EQ(host.epgTags.size(), 1u);
  }
}

TEST_F(ChannelLoaderTest, GuideRequestAndFields)
{
  setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":"ch1","Name":"One"}]})");
  ASSERT_TRUE(Load());
  const int uid = At(0).uniqueId;

  setup.Answer("/LiveTv/Programs", R"({"Items":[
      {"Id":"p1","Name":"News","EpisodeTitle":"Evening","Overview":"Plot","ShortOverview":"Short",
       "StartDate":"2024-03-05T20:15:00.0000000Z","EndDate":"2024-03-05T21:00:00.0000000Z",
       "ImageTags":{"Primary":"it"},"IndexNumber":3,"ParentIndexNumber":2,"ProductionYear":2024,
       "Genres":["News","Talk"],"IsNew":true,"IsPremiere":true},
      {"Id":"p2","IndexNumber":"x","ParentIndexNumber":1.5,"Genres":[],"IsNew":false,
       "StartDate":"2024-03-05T21:00:00Z","EndDate":"2024-03-05T22:00:00Z"}],
      "TotalRecordCount":5})");
  ASSERT_EQ(LoadEpg(uid, 1709669700, 1709756100), PVR_ERROR_NO_ERROR);

  const auto requests = setup.server.Journal();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/LiveTv/Programs");
  EXPECT_EQ(requests.back().query,
            "ChannelIds=ch1&UserId=" + setup.userId +
                "&MinEndDate=2024-03-05T20%3a15%3a00Z&MaxStartDate=2024-03-06T20%3a15%3a00Z"
                "&Fields=Overview,ChannelInfo,Genres&EnableImages=true&SortBy=StartDate&Limit=500");
  EXPECT_TRUE(log.Contains("LoadEpgInternal - EPG window truncated by the request limit for "
                           "channel " +
                           std::to_string(uid) + ": server has 5 programmes, fetched 2"));
  EXPECT_TRUE(
      log.Contains("LoadEpgInternal - Loaded 2 EPG entries for channel " + std::to_string(uid)));

  ASSERT_EQ(host.epgTags.size(), 2u);
  const auto& full = host.epgTags[0];
  EXPECT_EQ(full.GetUniqueBroadcastId(),
            static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid("p1")));
  EXPECT_EQ(full.GetUniqueChannelId(), static_cast<unsigned int>(uid));
  EXPECT_EQ(full.GetTitle(), "News");
  EXPECT_EQ(full.GetEpisodeName(), "Evening");
  EXPECT_EQ(full.GetPlot(), "Plot");
  EXPECT_EQ(full.GetPlotOutline(), "Short");
  EXPECT_EQ(full.GetStartTime(), 1709669700);
  EXPECT_EQ(full.GetEndTime(), 1709672400);
  EXPECT_EQ(full.GetIconPath(), setup.server.BaseUrl() + "/Items/p1/Images/Primary?tag=it");
  EXPECT_EQ(full.GetEpisodeNumber(), 3);
  EXPECT_EQ(full.GetSeriesNumber(), 2);
  EXPECT_EQ(full.GetEpisodePartNumber(), -1);
  EXPECT_EQ(full.GetYear(), 2024);
  EXPECT_EQ(full.GetGenreDescription(), "News");
  // No genre flag: the text alone, which Kodi shows only when the type says so.
  EXPECT_EQ(full.GetGenreType(), EPG_GENRE_USE_STRING);
  EXPECT_EQ(full.GetGenreSubType(), 0);
  EXPECT_EQ(full.GetFlags(), 6u);

  const auto& sparse = host.epgTags[1];
  EXPECT_EQ(sparse.GetTitle(), "");
  EXPECT_EQ(sparse.GetStartTime(), 1709672400);
  EXPECT_EQ(sparse.GetEpisodeNumber(), 0) << "present but not an integer";
  EXPECT_EQ(sparse.GetSeriesNumber(), 0);
  EXPECT_EQ(sparse.GetYear(), 0);
  EXPECT_EQ(sparse.GetGenreDescription(), "");
  EXPECT_EQ(sparse.GetGenreType(), 0);
  EXPECT_EQ(sparse.GetFlags(), 0u);

  EXPECT_EQ(setup.loader->GetJellyfinProgramId(full.GetUniqueBroadcastId(), uid), "p1");
}

TEST_F(ChannelLoaderTest, GuideFromTheSimulatedServer)
{
  jellyfin_sim::Channel channel;
  channel.id = jellyfin_sim::MakeId("one");
  channel.name = "One";
  channel.number = "1";
  setup.server.SetChannels({channel});
  const time_t start = 1709669700;
  std::vector<jellyfin_sim::Program> programmes(3);
  for (int i = 0; i < 3; ++i)
  {
    programmes[i].channelId = channel.id;
    programmes[i].name = "Show " + std::to_string(i);
    programmes[i].overview = "About " + std::to_string(i);
    programmes[i].start = start + i * 3600 - 1800; // the first began before the window
    programmes[i].end = programmes[i].start + 3600;
  }
  programmes[1].isNew = true;
  programmes[1].indexNumber = 4;
  setup.server.SetPrograms(programmes);
  ASSERT_TRUE(Load());

  ASSERT_EQ(LoadEpg(At(0).uniqueId, start, start + 86400), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(host.epgTags.size(), 3u) << "the programme on air at the window's start belongs to it";
  EXPECT_EQ(host.epgTags[0].GetTitle(), "Show 0");
  EXPECT_EQ(host.epgTags[0].GetStartTime(), start - 1800);
  EXPECT_EQ(host.epgTags[1].GetTitle(), "Show 1");
  EXPECT_EQ(host.epgTags[1].GetPlot(), "About 1");
  EXPECT_EQ(host.epgTags[1].GetStartTime(), start + 1800);
  EXPECT_EQ(host.epgTags[1].GetEndTime(), start + 5400);
  EXPECT_EQ(host.epgTags[1].GetFlags(), 2u);
  EXPECT_EQ(host.epgTags[1].GetEpisodeNumber(), 4);
  EXPECT_EQ(host.epgTags[2].GetFlags(), 0u);
  EXPECT_EQ(host.epgTags[2].GetEpisodeNumber(), -1);
}

TEST_F(ChannelLoaderTest, GuideFailures)
{
  EXPECT_EQ(LoadEpg(42, 0, 1), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(log.Contains("LoadEpgInternal - No Jellyfin ID for channel UID 42"));

  setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":"ch1","Name":"One"}]})");
  ASSERT_TRUE(Load());
  const int uid = At(0).uniqueId;
  // A failed request must not pass for an empty guide: Kodi would store it and not ask again.
  jellyfin_sim::Fault cut;
  cut.kind = jellyfin_sim::Fault::CutMidBody;
  cut.body = R"({"Items":[],"TotalRecordCount":0})" + std::string(100, ' ');
  cut.bytes = 35;
  jellyfin_sim::Fault oversized;
  oversized.kind = jellyfin_sim::Fault::OversizedBody;
  oversized.bytes = JellyfinClientMaxBytes() + 1;
  const struct
  {
    const char* name;
    jellyfin_sim::Fault fault;
    PVR_ERROR expected;
  } answers[] = {
      {"unauthorised", jellyfin_sim::Fault::WithStatus(401), PVR_ERROR_SERVER_ERROR},
      {"server error", jellyfin_sim::Fault::WithStatus(500, R"({"error":"x"})"),
       PVR_ERROR_SERVER_ERROR},
      {"html", jellyfin_sim::Fault::WithStatus(200, "<html><body>proxy</body></html>"),
       PVR_ERROR_SERVER_ERROR},
      {"cut", cut, PVR_ERROR_SERVER_ERROR},
      {"oversized", oversized, PVR_ERROR_SERVER_ERROR},
      {"no content", jellyfin_sim::Fault::WithStatus(204), PVR_ERROR_NO_ERROR},
      {"no programmes", jellyfin_sim::Fault::WithJson(R"({"Items":[],"TotalRecordCount":0})"),
       PVR_ERROR_NO_ERROR},
      {"no Items", jellyfin_sim::Fault::WithJson("{}"), PVR_ERROR_NO_ERROR},
  };
  for (const auto& answer : answers)
  {
    SCOPED_TRACE(answer.name);
    setup.server.SetFault("/LiveTv/Programs", answer.fault);
    log.Clear();
    EXPECT_EQ(LoadEpg(uid, 0, 1), answer.expected);
    EXPECT_EQ(
        log.Contains("LoadEpgInternal - Guide request failed for channel " + std::to_string(uid)),
        answer.expected == PVR_ERROR_SERVER_ERROR);
    EXPECT_TRUE(host.epgTags.empty());
  }

  setup.Answer("/LiveTv/Programs", R"({"Items":[{"Id":"p","Name":["not","text"],
      "StartDate":"2024-03-05T20:15:00Z","EndDate":"2024-03-05T21:00:00Z"}]})");
  EXPECT_EQ(LoadEpg(uid, 0, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(log.CountStartingWith("LoadEpg - Exception parsing EPG data: "), 1u);
}

TEST_F(ChannelLoaderTest, GuideSkipsProgrammesWithUnusableDates)
{
  setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":"ch1","Name":"One"}]})");
  ASSERT_TRUE(Load());
  const int uid = At(0).uniqueId;

  // One usable programme among dates that overflowed or turned into 1970 before.
  setup.Answer("/LiveTv/Programs", R"({"Items":[
      {"Id":"year","StartDate":"-2147483648-01-01T00:00:00Z","EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"month","StartDate":"2024--2147483648-05T20:00:00Z","EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"huge","StartDate":"2024-03-05T20:00:00Z","EndDate":"99999999999999999999-01-01T00:00:00Z"},
      {"Id":"null","StartDate":null,"EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"number","StartDate":1709669700,"EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"missing","EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"text","StartDate":"soon","EndDate":"2024-03-05T21:00:00Z"},
      {"Id":"good","StartDate":"2024-03-05T20:15:00Z","EndDate":"2024-03-05T21:00:00Z"}]})");
  ASSERT_EQ(LoadEpg(uid, 1709669700, 1709756100), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(host.epgTags.size(), 1u);
  EXPECT_EQ(host.epgTags[0].GetStartTime(), 1709669700);
  EXPECT_TRUE(
      log.Contains("LoadEpgInternal - Skipped 7 programmes with invalid dates for channel " +
                   std::to_string(uid)));
  EXPECT_EQ(setup.loader->GetJellyfinProgramId(
                static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid("year")), uid),
            "")
      << "a skipped programme gets no broadcast id";
}

TEST_F(ChannelLoaderTest, GuideIdMapIsClearedAtItsCap)
{
  setup.Answer("/LiveTv/Channels", R"({"Items":[{"Id":"ch1","Name":"One"}]})");
  ASSERT_TRUE(Load());
  const int uid = At(0).uniqueId;

  // 250000 programme ids with distinct broadcast ids, in one answer.
  std::set<int> used;
  std::string items;
  std::string firstId;
  const std::string dates =
      R"("StartDate":"2024-01-01T00:00:00Z","EndDate":"2024-01-01T01:00:00Z")";
  for (int n = 0; used.size() < 250000; ++n)
  {
    const std::string id = "p" + std::to_string(n);
    if (!used.insert(JellyfinChannelLoader::GenerateUid(id)).second)
      continue;
    if (firstId.empty())
      firstId = id;
    items += (items.empty() ? "{\"Id\":\"" : ",{\"Id\":\"") + id + "\"," + dates + "}";
  }
  setup.Answer("/LiveTv/Programs", "{\"Items\":[" + items + "]}", 1);
  host.keepEpgTags = false;
  ASSERT_EQ(LoadEpg(uid, 0, 1), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(host.epgTagCount, 250000u);
  const unsigned int firstUid =
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid(firstId));
  EXPECT_EQ(setup.loader->GetJellyfinProgramId(firstUid, uid), firstId);
  EXPECT_EQ(log.CountStartingWith("RememberProgramIds - EPG UID map reached"), 0u);

  setup.Answer("/LiveTv/Programs", "{\"Items\":[{\"Id\":\"late\"," + dates + "}]}", 1);
  ASSERT_EQ(LoadEpg(uid, 0, 1), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(log.Contains("RememberProgramIds - EPG UID map reached 250000 entries, clearing"));
  EXPECT_EQ(setup.loader->GetJellyfinProgramId(firstUid, uid), "");
  EXPECT_EQ(setup.loader->GetJellyfinProgramId(
                static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid("late")), uid),
            "late");
}

TEST_F(ChannelLoaderTest, ProgrammesWhoseIdsHashAlikeStayApartByChannel)
{
  // Two-letter ids that hash alike: 'a' * 33 + 'B' == 'b' * 33 + '!' == '`' * 33 + 'c'.
  ASSERT_EQ(JellyfinChannelLoader::GenerateUid("aB"), JellyfinChannelLoader::GenerateUid("b!"));
  ASSERT_EQ(JellyfinChannelLoader::GenerateUid("aB"), JellyfinChannelLoader::GenerateUid("`c"));
  const unsigned int broadcastId =
      static_cast<unsigned int>(JellyfinChannelLoader::GenerateUid("aB"));
  setup.Answer("/LiveTv/Channels",
               R"({"Items":[{"Id":"ch1","Name":"One"},{"Id":"ch2","Name":"Two"},)"
               R"({"Id":"ch3","Name":"Three"}]})");
  ASSERT_TRUE(Load());
  const int one = setup.loader->GetChannelUid("ch1");
  const int two = setup.loader->GetChannelUid("ch2");
  const int three = setup.loader->GetChannelUid("ch3");
  const std::string dates =
      R"("StartDate":"2024-01-01T00:00:00Z","EndDate":"2024-01-01T01:00:00Z")";
  setup.Answer("/LiveTv/Programs", R"({"Items":[{"Id":"aB",)" + dates + "}]}", 1);
  ASSERT_EQ(LoadEpg(one, 0, 1), PVR_ERROR_NO_ERROR);

  struct Case
  {
    const char* name;
    int channelUid;
    std::string programId;
  };
  // Only channel One's guide is loaded: any channel may name its programme.
  for (const Case& c : {Case{"OwnChannel", one, "aB"}, Case{"OtherChannel", two, ""},
                        Case{"AnyChannelUnique", PVR_TIMER_ANY_CHANNEL, "aB"}})
    EXPECT_EQ(setup.loader->GetJellyfinProgramId(broadcastId, c.channelUid), c.programId) << c.name;

  // Channel Two's guide holds a programme of the same broadcast id: both stay, each on its own
  // channel, and "any channel" no longer names one.
  setup.Answer("/LiveTv/Programs", R"({"Items":[{"Id":"b!",)" + dates + "}]}", 1);
  ASSERT_EQ(LoadEpg(two, 0, 1), PVR_ERROR_NO_ERROR);
  for (const Case& c : {Case{"OwnChannel", one, "aB"}, Case{"ClashingChannel", two, "b!"},
                        Case{"ChannelWithoutIt", three, ""},
                        Case{"AnyChannelAmbiguous", PVR_TIMER_ANY_CHANNEL, ""}})
    EXPECT_EQ(setup.loader->GetJellyfinProgramId(broadcastId, c.channelUid), c.programId) << c.name;
}

// Stations the server marks as radio go to radio groups of their own; TV channels keep their ids
// and groups.
TEST_F(ChannelLoaderTest, RadioStationsJoinRadioGroups)
{
  std::vector<jellyfin_sim::Channel> lineup(3);
  lineup[0].name = "Alpha";
  lineup[1].name = "Wave FM";
  lineup[1].radio = true;
  lineup[2].name = "Gamma";
  for (size_t i = 0; i < lineup.size(); ++i)
  {
    lineup[i].id = jellyfin_sim::MakeId(lineup[i].name);
    lineup[i].number = std::to_string(i + 1);
  }
  setup.server.SetChannels(lineup);
  ASSERT_TRUE(Load());

  ASSERT_EQ(channels.GetChannelsAmount(), 3);
  EXPECT_FALSE(At(0).radio);
  EXPECT_TRUE(At(1).radio);
  EXPECT_FALSE(At(2).radio);
  EXPECT_EQ(At(1).uniqueId, Channels::GenerateChannelId("Wave FM", At(1).streamURL.c_str()));
  const auto& list = groups.GetChannelGroupList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].groupName, "Jellyfin");
  EXPECT_FALSE(list[0].radio);
  EXPECT_EQ(list[0].memberChannelIndexes, (std::vector<int>{0, 2}));
  EXPECT_EQ(list[1].groupName, "Jellyfin");
  EXPECT_TRUE(list[1].radio);
  EXPECT_EQ(list[1].memberChannelIndexes, (std::vector<int>{1}));
  EXPECT_EQ(groups.FindChannelGroup("Jellyfin", true), &list[1]);
  EXPECT_EQ(groups.FindChannelGroup("Jellyfin"), &list[0]);
}

// The guide fetched ahead runs at most a bounded number of channels ahead of Kodi, answers Kodi's
// first ask of a channel like the channel's own request, and drops what Kodi took.
TEST_F(ChannelLoaderTest, GuidePrefetchIsBoundedAndAnswersLikeTheChannelsOwnRequest)
{
  using nuvrel::jellyfin::GuidePrefetch;
  constexpr size_t kAhead =
      GuidePrefetch::MaxReadyChannels + GuidePrefetch::Workers * GuidePrefetch::ChannelsPerRequest;
  jellyfin_sim::GenerateLineup(setup.server, 150, 2);
  ASSERT_TRUE(Load());
  const time_t now = std::time(nullptr);
  setup.loader->StartGuidePrefetch(now - 86400 - 3600, now + 86400 + 3600);

  // Without Kodi taking anything the fetch pauses once enough channels wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (setup.loader->GuidePrefetchReadyChannels() < GuidePrefetch::MaxReadyChannels &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(setup.loader->GuidePrefetchReadyChannels(), GuidePrefetch::MaxReadyChannels);
  EXPECT_LE(setup.loader->GuidePrefetchReadyChannels(), kAhead);
  EXPECT_LE(setup.server.CountRequests("GET", "/LiveTv/Programs") *
                GuidePrefetch::ChannelsPerRequest,
            kAhead);

  const int uid = At(0).uniqueId;
  auto guide = [&]
  {
    host.epgTags.clear();
    EXPECT_EQ(LoadEpg(uid, now - 86400, now + 86400), PVR_ERROR_NO_ERROR);
    std::vector<std::pair<unsigned int, std::string>> tags;
    for (const auto& tag : host.epgTags)
      tags.emplace_back(tag.GetUniqueBroadcastId(), tag.GetTitle() + " " + tag.GetPlot());
    return tags;
  };
  // Requests for this channel alone.
  auto ownRequests = [&]
  {
    const auto journal = setup.server.Journal();
    return static_cast<size_t>(
        std::count_if(journal.begin(), journal.end(),
                      [&](const jellyfin_sim::JournalEntry& entry)
                      {
                        return entry.path == "/LiveTv/Programs" &&
                               entry.query.rfind("ChannelIds=" + At(0).jellyfinId + "&", 0) == 0;
                      }));
  };
  EXPECT_EQ(ownRequests(), 0u);
  const auto prefetched = guide();
  ASSERT_FALSE(prefetched.empty());
  // Taken: the second ask is the channel's own request, with the same answer.
  const auto own = guide();
  EXPECT_EQ(own, prefetched);
  EXPECT_EQ(ownRequests(), 1u);
  // Programmes taken from the prefetch can be recorded from the guide.
  EXPECT_FALSE(setup.loader->GetJellyfinProgramId(prefetched.front().first, uid).empty());

  // Kodi taking channels lets the fetch go on.
  const size_t requests = setup.server.CountRequests("GET", "/LiveTv/Programs");
  for (size_t i = 1; i < 12; ++i)
  {
    kodi::addon::PVREPGTagsResultSet results(&host.instance, nullptr);
    setup.loader->LoadEpg(At(i).uniqueId, now - 86400, now + 86400, results);
  }
  EXPECT_TRUE(setup.server.WaitForRequests("GET", "/LiveTv/Programs", requests + 1, 20000));
  setup.loader->StopGuidePrefetch();
  EXPECT_EQ(setup.loader->GuidePrefetchReadyChannels(), 0u);
}

// After a line-up load the guide is fetched ahead for Kodi's window of its days around now; a
// question for a window outside the fetched one is answered by the channel's own request, whole.
TEST_F(ChannelLoaderTest, GuidePrefetchAfterALoadCoversKodisWindowOfItsDays)
{
  struct Case
  {
    const char* name;
    int pastDays, futureDays;
    time_t askedBack, askedAhead;
    bool prefetched;
  };
  const Case cases[] = {
      {"Kodi's window", 1, 3, 86400, 3 * 86400, true},
      {"a shorter one", 1, 3, 3600, 86400, true},
      {"starting earlier", 0, 3, 86400, 3 * 86400, false},
      {"ending later", 1, 1, 86400, 3 * 86400, false},
  };
  jellyfin_sim::GenerateLineup(setup.server, 5, 4);
  ASSERT_TRUE(Load());
  for (const auto& row : cases)
  {
    SCOPED_TRACE(row.name);
    log.Clear();
    setup.server.ClearJournal();
    setup.loader->PrefetchGuide(row.pastDays, row.futureDays);
    // The guide is asked for before Kodi asks.
    ASSERT_TRUE(setup.server.WaitForRequests("GET", "/LiveTv/Programs", 1, 20000));

    const time_t now = std::time(nullptr);
    host.epgTags.clear();
    ASSERT_EQ(LoadEpg(At(0).uniqueId, now - row.askedBack, now + row.askedAhead),
              PVR_ERROR_NO_ERROR);
    const auto answered = host.epgTags.size();
    EXPECT_EQ(log.CountStartingWith("LoadEpgInternal - Loaded " + std::to_string(answered) +
                                    " EPG entries for channel " + std::to_string(At(0).uniqueId) +
                                    " (prefetched;"),
              row.prefetched ? 1u : 0u);
    // The same programmes as the channel's own request for that window.
    host.epgTags.clear();
    ASSERT_EQ(LoadEpg(At(0).uniqueId, now - row.askedBack, now + row.askedAhead),
              PVR_ERROR_NO_ERROR);
    EXPECT_EQ(host.epgTags.size(), answered);
    EXPECT_GT(answered, 0u);
  }
  setup.loader->StopGuidePrefetch();
}

TEST(Iso8601Test, ParseAndFormat)
{
  const std::pair<const char*, time_t> parsed[] = {
      {"2024-03-05T20:15:00.0000000Z", 1709669700},
      {"2024-03-05T20:15:00Z", 1709669700},
      {"2024-03-05T20:15:00+02:00", 1709669700}, // the zone suffix is ignored
      {"2024-02-29T23:59:59Z", 1709251199},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-05", 0},
      {"2024-03-05T20:15", 0},
      {"", 0},
      {"tomorrow", 0},
      // Extreme fields are refused before any arithmetic (they overflowed once).
      {"-2147483648-01-01T00:00:00Z", 0},
      {"2024--2147483648-01T00:00:00Z", 0},
      {"99999999999999999999-01-01T00:00:00Z", 0},
      {"2024-01-01T00:00:2147483648Z", 0},
      {"1899-12-31T23:59:59Z", 0},
      {"10000-01-01T00:00:00Z", 0},
      {"2024-13-01T00:00:00Z", 0},
      {"2024-01-01T24:00:00Z", 0},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& [text, expected] : parsed)
    EXPECT_EQ(JellyfinChannelLoader::ParseIso8601(text), expected) << text;

  EXPECT_EQ(JellyfinChannelLoader::FormatIso8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(JellyfinChannelLoader::FormatIso8601(1709669700), "2024-03-05T20:15:00Z");
  EXPECT_EQ(JellyfinChannelLoader::ParseIso8601(JellyfinChannelLoader::FormatIso8601(1709251199)),
            1709251199);
}

// PlaybackInfo through the simulated server's own decision.
class LivePlaybackTest : public testing::Test
{
protected:
  void Start(const std::map<std::string, std::string>& settings, const std::string& streamUrl = "")
  {
    setup.Start(settings);
    channel.id = jellyfin_sim::MakeId("one");
    channel.name = "One";
    channel.number = "1";
    channel.streamUrl = streamUrl;
    setup.server.SetChannels({channel});
  }

  std::string RequestBody() const
  {
    for (const auto& entry : setup.server.Journal())
    {
      if (entry.method == "POST" && entry.path == "/Items/" + channel.id + "/PlaybackInfo")
        return entry.body;
    }
    return "";
  }

  zelto::test::LogCapture log;
  zelto::test::LiveTvTestSetup setup;
  jellyfin_sim::Channel channel;
};

TEST_F(LivePlaybackTest, DirectPlayOfACompatibleChannel)
{
  Start({});
  const std::string url = setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides());
  const std::string files = setup.server.BaseUrl() + "/LiveTv/LiveStreamFiles/";
  EXPECT_EQ(url.rfind(files, 0), 0u) << url;
  // The server hands its live-stream files to anyone: the URL Kodi logs carries no token.
  EXPECT_EQ(url.substr(url.size() - 10), "/stream.ts") << url;
  EXPECT_EQ(url.find(setup.token), std::string::npos) << url;
  EXPECT_FALSE(setup.loader->GetPlaySessionId().empty());

  const std::string body = RequestBody();
  EXPECT_NE(body.find("\"AutoOpenLiveStream\":true"), std::string::npos) << body;
  EXPECT_NE(body.find("\"UserId\":\"" + setup.userId + "\""), std::string::npos);
  EXPECT_NE(body.find("\"DeviceProfile\":{"), std::string::npos);
  EXPECT_EQ(log.CountStartingWith("ItemStreamUrlFromSource - LiveStreamId: "), 1u);
  EXPECT_TRUE(log.Contains("GetItemStreamUrlInternal - Stream URL: " + url));
}

TEST_F(LivePlaybackTest, TranscodeUnderABitrateLimit)
{
  Start({{"maxStreamingBitrate", "2"}});
  const std::string withHeader = setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides());
  // The server's playlists need the token: it goes as the authorization header after the '|',
  // never in the query (which the server wrote it into).
  const std::size_t bar = withHeader.find('|');
  ASSERT_NE(bar, std::string::npos) << withHeader;
  const std::string url = withHeader.substr(0, bar);
  EXPECT_EQ(withHeader.substr(bar),
            "|Authorization=" + WebUtils::UrlEncode(setup.client->BuildAuthHeader()));
  EXPECT_NE(withHeader.find(setup.token), std::string::npos);
  EXPECT_EQ(url.find(setup.token), std::string::npos) << url;
  EXPECT_EQ(url.find("ApiKey="), std::string::npos) << url;
  EXPECT_EQ(url.rfind(setup.server.BaseUrl() + "/videos/", 0), 0u) << url;
  EXPECT_NE(url.find("/live.m3u8?"), std::string::npos) << url;
  const std::string tail = "&VideoBitrate=2700000&AudioBitrate=300000";
  EXPECT_EQ(url.compare(url.size() - tail.size(), tail.size(), tail), 0) << url;
  EXPECT_EQ(url.find("VideoBitrate="), url.rfind("VideoBitrate=")) << "server values replaced";
  EXPECT_TRUE(
      log.Contains("GetItemStreamUrlInternal - Stream URL: " + WebUtils::RedactUrl(withHeader)));
  EXPECT_FALSE(log.Contains(setup.token)) << "the header is logged redacted";

  // The channel's own limit wins over the setting.
  ChannelOverrides overrides;
  overrides.maxBitrate = 5000000;
  std::string limited = setup.loader->GetLiveStreamUrl(channel.id, overrides);
  limited.resize(limited.find('|'));
  const std::string limitedTail = "&VideoBitrate=4616000&AudioBitrate=384000";
  EXPECT_EQ(limited.compare(limited.size() - limitedTail.size(), limitedTail.size(), limitedTail),
            0)
      << limited;
}

TEST_F(LivePlaybackTest, LoopbackStreamFileMovesToTheServer)
{
  Start({}, "http://localhost:{port}/LiveTv/LiveStreamFiles/{uuid}/stream.ts");
  const std::string url = setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides());
  EXPECT_EQ(url.rfind(setup.server.BaseUrl() + "/LiveTv/LiveStreamFiles/", 0), 0u) << url;
  EXPECT_EQ(url.find(setup.token), std::string::npos) << url;
}

TEST_F(LivePlaybackTest, ForeignPathGetsNoToken)
{
  Start({}, "http://192.0.2.7:8000/tuner/one.ts");
  EXPECT_EQ(setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides()),
            "http://192.0.2.7:8000/tuner/one.ts");
}

// Stream addresses the server hands out are checked before the player gets them.
TEST_F(LivePlaybackTest, OnlyNetworkStreamsOnTheServerOrAsPathsArePlayed)
{
  const struct
  {
    const char* name;
    const char* path;           // media source Path ("" = the default)
    const char* transcodingUrl; // TranscodingUrl ("" = none); "{base}" is the server's base URL
    const char* expectedStart;  // "" = refused; "{base}" replaced
  } cases[] = {
      {"local file", "file:///etc/passwd", "", ""},
      {"special path", "special://profile/addon_data/x.ts", "", ""},
      {"smb share", "smb://nas/tv/one.ts", "", ""},
      {"rtsp tuner", "rtsp://192.0.2.7/one", "", "rtsp://192.0.2.7/one"},
      {"udp multicast", "udp://@239.0.0.1:1234", "", "udp://@239.0.0.1:1234"},
      {"foreign transcoding URL", "", "http://elsewhere.example/videos/x/master.m3u8?a=1", ""},
      // Appended to the base URL, these would name another host.
      {"transcoding path with a user part", "", "@192.0.2.9/videos/x/master.m3u8?a=1", ""},
      {"transcoding path continuing the port", "", "0.example/videos/x/master.m3u8", ""},
      {"absolute transcoding URL on the server", "",
       "{base}/videos/x/master.m3u8?DeviceId=d&ApiKey=t", "{base}/videos/x/"},
  };
  Start({});
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string base = setup.server.BaseUrl();
    auto expand = [&](std::string text)
    {
      const std::size_t at = text.find("{base}");
      if (at != std::string::npos)
        text.replace(at, 6, base);
      return text;
    };
    Json::Value source;
    source["Id"] = "src";
    source["Path"] = *c.path ? c.path : "http://192.0.2.7/one.ts";
    source["SupportsDirectPlay"] = !*c.transcodingUrl;
    if (*c.transcodingUrl)
      source["TranscodingUrl"] = expand(c.transcodingUrl);
    Json::Value answer;
    answer["MediaSources"].append(source);
    answer["PlaySessionId"] = "ps";
    Json::StreamWriterBuilder writer;
    setup.server.SetFault("/Items/*",
                          jellyfin_sim::Fault::WithJson(Json::writeString(writer, answer)));
    log.Clear();

    const std::string url = setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides());
    const std::string expected = expand(c.expectedStart);
    if (expected.empty())
    {
      EXPECT_EQ(url, "");
      EXPECT_EQ(log.CountStartingWith("ItemStreamUrlFromSource - Refusing a stream path") +
                    log.CountStartingWith("PostProcessTranscodingUrl - Refusing a transcoding URL"),
                1u);
    }
    else
    {
      EXPECT_EQ(url.rfind(expected, 0), 0u) << url;
    }
  }
}

// "SupportsDirectPlay" is only logged: a value of another kind must not cost the playback.
TEST_F(LivePlaybackTest, OddDirectPlayFlagStillPlays)
{
  Start({});
  for (const char* flag : {R"("true")", "1", "null", R"({"a":1})"})
  {
    SCOPED_TRACE(flag);
    setup.server.SetFault(
        "/Items/*",
        jellyfin_sim::Fault::WithJson(
            std::string(R"({"MediaSources":[{"Id":"src","Path":"http://192.0.2.7/one.ts",
                                        "SupportsDirectPlay":)") +
            flag + "}],\"PlaySessionId\":\"ps\"}"));
    EXPECT_EQ(setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides()),
              "http://192.0.2.7/one.ts");
  }
}

TEST_F(LivePlaybackTest, ServerFailureGivesNoUrl)
{
  Start({});
  setup.Fail("/Items/*", 404);
  EXPECT_EQ(setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides()), "");
  EXPECT_EQ(setup.loader->GetPlaySessionId(), "");
  EXPECT_TRUE(log.Contains("RequestPlaybackInfo - PlaybackInfo returned no media sources for "
                           "item " +
                           channel.id));
}

TEST_F(LivePlaybackTest, ConcurrentUseKeepsEachSessionWhole)
{
  Start({});

  // Resolutions, closes, id lookups and a client swap from several threads at once; every
  // resolution must still come back whole, and the last session file must describe one of them.
  std::atomic<int> emptyUrls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
  {
    threads.emplace_back(
        [&]
        {
          for (int i = 0; i < 5; ++i)
          {
            if (setup.loader->GetLiveStreamUrl(channel.id, ChannelOverrides()).empty())
              ++emptyUrls;
            setup.loader->GetPlaySessionId();
          }
        });
  }
  threads.emplace_back(
      [&]
      {
        for (int i = 0; i < 5; ++i)
        {
          setup.loader->CloseLiveStream();
          setup.loader->SetClient(
              std::make_shared<nuvrel::jellyfin::JellyfinClient>(setup.settings));
          setup.loader->GetChannelUid(channel.id);
          setup.loader->GetPlayingItemId();
        }
      });
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(emptyUrls.load(), 0);
  EXPECT_EQ(setup.loader->GetPlayingItemId(), channel.id);
}

} // namespace
