// Reference playlist and catchup end to end: the built add-on merges a playlist that the
// simulated server serves over HTTP into its line-up, plays playlist URLs directly, builds
// catchup URLs of past programmes in a fixed time zone, plays a channel in catchup mode after a
// guide entry prepared as live, and refuses catchup without inputstream.ffmpegdirect.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <jellyfin_sim/FakeJellyfin.h>
#include <optional>

using zelto::test::kWait;
using zelto::test::WaitUntil;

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

// The playlist's stream URLs point at a closed loopback port: the add-on hands them to Kodi and
// never opens them itself.
constexpr const char* kCatchupPlaylist =
    "#EXTM3U\n"
    "#EXTINF:-1 tvg-logo=\"http://127.0.0.1:9/logos/news.png\" group-title=\"News;Local\" "
    "catchup=\"append\" catchup-days=\"3\" "
    "catchup-source=\"?utc={utc}&start={Y}-{m}-{d}T{H}:{M}\",News One\n"
    "#KODIPROP:inputstream=inputstream.vesko\n"
    "#KODIPROP:inputstream.vesko.open_timeout=5\n"
    "http://127.0.0.1:9/streams/news.m3u8\n"
    "#EXTINF:-1 group-title=\"Sports\",Sports Two\n"
    "#EXTVLCOPT:http-user-agent=ZeltoAgent\n"
    "#KODIPROP:zelto-disable-pvr=true\n"
    "http://127.0.0.1:9/streams/sports.ts\n"
    "#EXTINF:-1 group-title=\"Movies\",Movies Three\n"
    "#KODIPROP:zelto-force-transcode=true\n"
    "http://127.0.0.1:9/streams/movies.ts\n"
    "#EXTINF:-1 group-title=\"Nowhere\",Not On The Server\n"
    "http://127.0.0.1:9/streams/none.ts\n";

// Restores the process's TZ after a test that fixed the add-on's zone.
class TimeZoneGuard
{
public:
  // Records TZ at construction. A null from getenv leaves m_previous empty, which the destructor
  // reads as "TZ was unset".
  TimeZoneGuard()
  {
    if (const char* zone = std::getenv("TZ"))
      m_previous = zone;
  }
  ~TimeZoneGuard()
  {
    // Puts back the exact earlier value, or removes TZ entirely, so the fixed zone never leaks
    // into later tests.
    if (m_previous)
      setenv("TZ", m_previous->c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library reread TZ. Without it, local-time conversions in this process
    // could keep using the test's zone.
    tzset();
  }

private:
  // An empty optional means TZ was absent. This is kept apart from TZ being set to an empty
  // string.
  std::optional<std::string> m_previous;
};

class PlaylistCatchupTest : public ::testing::Test
{
protected:
  // The server gets three channels, and only the news channel has an image tag. The playlist is
  // registered before Start, so its path is being served from the first request on.
  void SetUp() override
  {
    const auto& user = server.AddUser("alice", "secret-password");
    userId = user.id;
    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "1";
    news.imageTag = jellyfin_sim::MakeId("news-logo");
    jellyfin_sim::Channel sports;
    sports.id = jellyfin_sim::MakeId("sports");
    sports.name = "Sports Two";
    sports.number = "2";
    jellyfin_sim::Channel movies;
    movies.id = jellyfin_sim::MakeId("movies");
    movies.name = "Movies Three";
    movies.number = "3";
    server.SetChannels({news, sports, movies});

    // Finished programmes two and five days ago and one on air now, on the catchup channel.
    now = std::time(nullptr);
    std::vector<jellyfin_sim::Program> programs;
    // The four starts are five days, two days, two hours and ten minutes before now. Each
    // programme lasts 1800 s, so the last one runs from now-600 to now+1200 and is on air.
    for (time_t start : {now - 5 * 86400, now - 2 * 86400, now - 7200, now - 600})
    {
      jellyfin_sim::Program program;
      program.channelId = news.id;
      program.name = "Bulletin at " + std::to_string(start);
      program.start = start;
      program.end = start + 1800;
      programs.push_back(program);
    }
    server.SetPrograms(programs);
    playlistPath = server.ServePlaylist("reference.m3u", kCatchupPlaylist);
    ASSERT_TRUE(server.Start());
    // The token is bound to device "e2e-device", which LoggedInSettings is expected to store with
    // it.
    token = server.IssueToken(userId, "e2e-device");
  }

  // The playlist and catchup keys are defaults. Each entry of `extra` is assigned afterwards and
  // so overrides them: for example, {"referencePlaylistUrl", …} replaces the served playlist. With
  // both buffers at 0, the catchup start equals the programme start, as checked by the
  // catchup_buffer_start_time assertion.
  Stored Settings(Stored extra = {}) const
  {
    Stored stored = LoggedInSettings(server.BaseUrl(), userId, token,
                                     {{"referencePlaylistEnabled", "true"},
                                      {"referencePlaylistPathType", "1"},
                                      {"referencePlaylistUrl", server.BaseUrl() + playlistPath},
                                      {"catchupEnabled", "true"},
                                      {"catchupWatchEpgBeginBufferMins", "0"},
                                      {"catchupWatchEpgEndBufferMins", "0"}});
    for (const auto& entry : extra)
      stored[entry.first] = entry.second;
    return stored;
  }

  std::unique_ptr<LoadedAddon>
  Connect(Stored extra = {}, const std::function<void(zelto::host::HostOptions&)>& adjust = {})
  {
    // `adjust` edits the host options before the add-on loads, which is how tests change the time
    // zone or the installed add-ons. WaitForIdle lets the channel load finish before any assertion
    // reads the line-up.
    auto addon = LoadConnected(Settings(std::move(extra)), kWait, true, adjust);
    EXPECT_TRUE(addon->Pvr().WaitForIdle(kWait));
    return addon;
  }

  // The guide entry of the news channel that starts at `start`.
  zelto::host::EpgTag Entry(LoadedAddon& addon, time_t start)
  {
    // Finds the news channel, then asks for its guide from seven days back to one hour ahead, a
    // window that covers all four programmes. Only an exact startTime match is returned. Otherwise
    // the failure lists the starts that were seen, and a default tag is returned so the caller's
    // assertions fail instead of crashing.
    const auto channels = addon.Pvr().Channels();
    const auto* news = ChannelNamed(channels, "News One");
    EXPECT_NE(news, nullptr);
    std::vector<zelto::host::EpgTag> tags;
    if (news)
      addon.Pvr().GetEPGForChannel(static_cast<int>(news->uniqueId), now - 7 * 86400, now + 3600,
                                   &tags);
    for (const auto& tag : tags)
      if (tag.startTime == start)
        return tag;
    std::string seen;
    for (const auto& tag : tags)
      seen += " " + std::to_string(tag.startTime);
    ADD_FAILURE() << "no guide entry starting at " << start << "; entries at" << seen;
    return {};
  }

  jellyfin_sim::FakeJellyfin server;
  std::string userId;
  std::string token;
  std::string playlistPath;
  time_t now = 0;
};

TEST_F(PlaylistCatchupTest, LineupMergedWithGroupsLogosPropertiesAndOverrides)
{
  auto addon = Connect({{"inputStream", "2"}});
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  // The playlist has four entries, but "Not On The Server" matches no server channel. The line-up
  // therefore holds only the server's three channels, all of which matched the playlist.
  ASSERT_EQ(channels.size(), 3u);
  const auto* news = ChannelNamed(channels, "News One");
  const auto* sports = ChannelNamed(channels, "Sports Two");
  const auto* movies = ChannelNamed(channels, "Movies Three");
  ASSERT_TRUE(news && sports && movies);
  // The news channel has a server image tag too, so this shows the playlist logo taking precedence
  // over the server's.
  EXPECT_EQ(news->iconPath, "http://127.0.0.1:9/logos/news.png"); // the playlist's logo wins
  EXPECT_TRUE(news->hasArchive);
  EXPECT_FALSE(sports->hasArchive);

  // One group per playlist group that received a channel, after the server's own.
  std::vector<std::string> groupNames;
  for (const auto& group : pvr.Groups())
    groupNames.push_back(group.groupName);
  // "Jellyfin" comes first, then the playlist groups in order of appearance, with "News;Local"
  // split at ';' into two groups. "Nowhere" is absent because its only channel matched nothing.
  EXPECT_EQ(groupNames,
            (std::vector<std::string>{"Jellyfin", "News", "Local", "Sports", "Movies"}));
  ASSERT_EQ(pvr.Members("Local").size(), 1u);
  EXPECT_EQ(pvr.Members("Local")[0].channelUniqueId, news->uniqueId);
  EXPECT_EQ(pvr.Members("Jellyfin").size(), 3u);
  EXPECT_TRUE(addon->Logged("Loaded 3 channels from Jellyfin (3 matched in reference playlist)"));

  // Playlist direct play: the playlist's URL as written, the renamed input stream properties.
  std::vector<zelto::host::StreamProperty> properties;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*news, 0, properties), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(properties, "streamurl"), "http://127.0.0.1:9/streams/news.m3u8");
  // The playlist names inputstream.vesko. The property and its open_timeout key still come out
  // under inputstream.ffmpegdirect, keeping the value 5.
  EXPECT_EQ(PropertyValue(properties, "inputstream"), "inputstream.ffmpegdirect");
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.open_timeout"), "5");

  properties.clear();
  ASSERT_EQ(pvr.GetChannelStreamProperties(*sports, 0, properties), PVR_ERROR_NO_ERROR);
  // The user agent travels as a header of the URL.
  EXPECT_EQ(PropertyValue(properties, "streamurl"),
            "http://127.0.0.1:9/streams/sports.ts|user-agent=ZeltoAgent");
  EXPECT_FALSE(HasProperty(properties, "http-user-agent"));
  EXPECT_FALSE(HasProperty(properties, "zelto-disable-pvr"));

  // The channel's own override sends it through the server despite its playlist URL.
  properties.clear();
  ASSERT_EQ(pvr.GetChannelStreamProperties(*movies, 0, properties), PVR_ERROR_NO_ERROR);
  // rfind(prefix, 0) == 0 is a starts-with check: the stream is served from the server's own
  // address, not the playlist URL.
  EXPECT_EQ(PropertyValue(properties, "streamurl").rfind(server.BaseUrl(), 0), 0u)
      << PropertyValue(properties, "streamurl");
  EXPECT_FALSE(HasProperty(properties, "zelto-force-transcode"));

  // zelto-disable-pvr makes the channel's guide entries not recordable.
  zelto::host::EpgTag tag;
  // Only the channel id is set, so recordability here depends on the channel's options alone.
  tag.uniqueChannelId = sports->uniqueId;
  bool recordable = true;
  ASSERT_EQ(pvr.IsEPGTagRecordable(tag, recordable), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(recordable);

  // A channel without catchup has no past programmes to play, and nothing to tell the user.
  tag.startTime = now - 7200;
  tag.endTime = now - 5400;
  bool playable = true;
  ASSERT_EQ(pvr.IsEPGTagPlayable(tag, playable), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(playable);
  properties.clear();
  // The refusal returns PVR_ERROR_FAILED, fills no properties and, as checked next, raises no
  // notification.
  EXPECT_EQ(pvr.GetEPGTagStreamProperties(tag, properties), PVR_ERROR_FAILED);
  EXPECT_TRUE(properties.empty());
  EXPECT_TRUE(addon->NotificationTexts().empty());
}

TEST_F(PlaylistCatchupTest, CatchupUrlOfAPastProgrammeInTheDevicesZone)
{
  // The guard is declared before the add-on, so it is destroyed after it. TZ is restored only once
  // the add-on is gone.
  TimeZoneGuard guard;
  // India keeps +05:30 all year: the expected local time needs no daylight-saving rule.
  auto addon =
      Connect({}, [](zelto::host::HostOptions& options) { options.timeZone = "Asia/Kolkata"; });
  auto& pvr = addon->Pvr();

  const time_t start = now - 2 * 86400;
  const auto tag = Entry(*addon, start);
  bool playable = false;
  ASSERT_EQ(pvr.IsEPGTagPlayable(tag, playable), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(playable);

  std::vector<zelto::host::StreamProperty> properties;
  ASSERT_EQ(pvr.GetEPGTagStreamProperties(tag, properties), PVR_ERROR_NO_ERROR);
  // Local time is start + 19800 s, that is +05:30. Formatting it with gmtime_r makes the
  // expectation independent of the test process's zone: a start at 12:00 UTC yields "…T17:30".
  const time_t local = start + 5 * 3600 + 1800;
  std::tm parts{};
  gmtime_r(&local, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M", &parts);
  // In append mode, the catchup-source is appended to the stream URL. {utc} becomes the start in
  // epoch seconds, and the date fields become the Kolkata local time.
  EXPECT_EQ(PropertyValue(properties, "streamurl"),
            "http://127.0.0.1:9/streams/news.m3u8?utc=" + std::to_string(start) + "&start=" + text);
  EXPECT_EQ(PropertyValue(properties, "inputstream"), "inputstream.ffmpegdirect");
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.stream_mode"), "catchup");
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.catchup_buffer_start_time"),
            std::to_string(start));
  // The format string keeps its placeholders unexpanded, appended to the playlist's stream URL.
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.catchup_url_format_string"),
            "http://127.0.0.1:9/streams/news.m3u8?utc={utc}&start={Y}-{m}-{d}T{H}:{M}");
  EXPECT_TRUE(addon->Logged("EPG catchup for '" + tag.title + "' on 'News One'"));

  // Older than the playlist's three catchup days: neither playable nor played.
  const auto old = Entry(*addon, now - 5 * 86400);
  ASSERT_EQ(pvr.IsEPGTagPlayable(old, playable), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(playable);
}

TEST_F(PlaylistCatchupTest, LiveRequestAfterATimeshiftedGuideEntryPlaysInCatchupMode)
{
  auto addon = Connect({{"catchupPlayEpgAsLive", "true"}, {"timeshiftEnabled", "true"}});
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  const auto* news = ChannelNamed(channels, "News One");
  ASSERT_NE(news, nullptr);

  // Before any guide entry, live playback is plain live playback.
  std::vector<zelto::host::StreamProperty> live;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*news, 0, live), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(live, "streamurl"), "http://127.0.0.1:9/streams/news.m3u8");
  // With timeshift enabled and no guide entry played yet, the channel starts in timeshift mode on
  // the plain stream URL.
  EXPECT_EQ(PropertyValue(live, "inputstream.ffmpegdirect.stream_mode"), "timeshift");

  const time_t start = now - 7200;
  std::vector<zelto::host::StreamProperty> epg;
  // Playing a guide entry from two hours ago with catchupPlayEpgAsLive set marks the playback as
  // live.
  ASSERT_EQ(pvr.GetEPGTagStreamProperties(Entry(*addon, start), epg), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(epg, "epgplaybackaslive"), "true");
  EXPECT_EQ(PropertyValue(epg, "inputstream.ffmpegdirect.playback_as_live"), "true");

  // Kodi then asks for the channel itself: the whole window stays seekable.
  std::vector<zelto::host::StreamProperty> catchup;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*news, 0, catchup), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(catchup, "inputstream"), "inputstream.ffmpegdirect");
  EXPECT_EQ(PropertyValue(catchup, "inputstream.ffmpegdirect.stream_mode"), "catchup");
  EXPECT_EQ(PropertyValue(catchup, "inputstream.ffmpegdirect.playback_as_live"), "true");
  EXPECT_EQ(PropertyValue(catchup, "inputstream.ffmpegdirect.default_url"),
            "http://127.0.0.1:9/streams/news.m3u8");
  // The window opens about three days, the playlist's catchup-days, before the request. The 120 s
  // tolerance absorbs time passed since SetUp read `now`.
  const long long windowStart =
      std::stoll(PropertyValue(catchup, "inputstream.ffmpegdirect.catchup_buffer_start_time"));
  EXPECT_NEAR(static_cast<double>(windowStart), static_cast<double>(now - 3 * 86400), 120.0);
  // A streamurl starting with the catchup query shows the channel request was served as catchup
  // rather than live.
  EXPECT_EQ(
      PropertyValue(catchup, "streamurl").rfind("http://127.0.0.1:9/streams/news.m3u8?utc=", 0), 0u)
      << PropertyValue(catchup, "streamurl");
  EXPECT_TRUE(addon->Logged("Catchup stream: "));
}

// A provider that checks the user agent and referrer of live TV checks them on its archive too.
TEST_F(PlaylistCatchupTest, CatchupUrlsCarryThePlaylistsHeaders)
{
  // Both headers follow a single '|' and are joined by '&'. The playlist spells the option
  // http-referrer, but the expected key is "referer".
  const std::string headers = "|user-agent=Zelto Agent/1.0 (X11; Linux)&referer=http://r.example/";
  const std::string path = server.ServePlaylist(
      "headers.m3u", "#EXTM3U\n"
                     "#EXTINF:-1 catchup=\"default\" catchup-days=\"3\" "
                     "catchup-source=\"http://127.0.0.1:9/archive/news.m3u8?utc={utc}\",News One\n"
                     "#EXTVLCOPT:http-user-agent=Zelto Agent/1.0 (X11; Linux)\n"
                     "#EXTVLCOPT:http-referrer=http://r.example/\n"
                     "http://127.0.0.1:9/streams/news.m3u8\n");
  // Replaces the default playlist with this one-channel playlist. In default mode, the
  // catchup-source is a whole URL rather than a suffix.
  auto addon = Connect({{"referencePlaylistUrl", server.BaseUrl() + path}});
  auto& pvr = addon->Pvr();
  const auto channels = pvr.Channels();
  const auto* news = ChannelNamed(channels, "News One");
  ASSERT_NE(news, nullptr);

  std::vector<zelto::host::StreamProperty> live;
  ASSERT_EQ(pvr.GetChannelStreamProperties(*news, 0, live), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(PropertyValue(live, "streamurl"), "http://127.0.0.1:9/streams/news.m3u8" + headers);

  const time_t start = now - 2 * 86400;
  std::vector<zelto::host::StreamProperty> properties;
  ASSERT_EQ(pvr.GetEPGTagStreamProperties(Entry(*addon, start), properties), PVR_ERROR_NO_ERROR);
  // {utc} is replaced by the start in epoch seconds. The same header suffix is added to the
  // catchup URL, its format string and the default live URL.
  EXPECT_EQ(PropertyValue(properties, "streamurl"),
            "http://127.0.0.1:9/archive/news.m3u8?utc=" + std::to_string(start) + headers);
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.catchup_url_format_string"),
            "http://127.0.0.1:9/archive/news.m3u8?utc={utc}" + headers);
  EXPECT_EQ(PropertyValue(properties, "inputstream.ffmpegdirect.default_url"),
            "http://127.0.0.1:9/streams/news.m3u8" + headers);
}

// A provider on the server's own origin is still the provider: its URL keeps the playlist's
// headers, and a transport stream handed to inputstream.adaptive goes to Kodi's player instead.
TEST_F(PlaylistCatchupTest, PlaylistUrlOnTheServersOriginKeepsItsHeaders)
{
  // Each inputStream value loads a fresh add-on against a one-channel playlist whose stream lives
  // on the server's own origin.
  for (const char* inputStream : {"0", "1", "2"})
  {
    SCOPED_TRACE(std::string("inputStream ") + inputStream);
    const std::string stream = server.BaseUrl() + "/live/news.ts";
    const std::string path =
        server.ServePlaylist("same-origin.m3u", "#EXTM3U\n"
                                                "#EXTINF:-1,News One\n"
                                                "#EXTVLCOPT:http-user-agent=ZeltoDemo/1.0\n" +
                                                    stream + "\n");
    auto addon =
        Connect({{"referencePlaylistUrl", server.BaseUrl() + path}, {"inputStream", inputStream}});
    auto& pvr = addon->Pvr();
    const auto channels = pvr.Channels();
    const auto* news = ChannelNamed(channels, "News One");
    ASSERT_NE(news, nullptr);

    std::vector<zelto::host::StreamProperty> properties;
    ASSERT_EQ(pvr.GetChannelStreamProperties(*news, 0, properties), PVR_ERROR_NO_ERROR);
    EXPECT_EQ(PropertyValue(properties, "streamurl"), stream + "|user-agent=ZeltoDemo/1.0");
    EXPECT_FALSE(HasProperty(properties, "http-user-agent"));
    // Only setting "0" is expected to name inputstream.ffmpegdirect. For "1" and "2", the
    // inputstream value is expected to be empty.
    EXPECT_EQ(PropertyValue(properties, "inputstream"),
              std::string(inputStream) == "0" ? "inputstream.ffmpegdirect" : "");
  }
}

// `name` becomes the test-name suffix. `installed` decides whether inputstream.ffmpegdirect is
// listed again after being removed.
struct MissingAddonCase
{
  const char* name;
  bool installed;
};

class CatchupInputStreamTest : public PlaylistCatchupTest,
                               public ::testing::WithParamInterface<MissingAddonCase>
{
};

TEST_P(CatchupInputStreamTest, RefusedWithANotification)
{
  const bool installed = GetParam().installed;
  auto addon = Connect({},
                       [installed](zelto::host::HostOptions& options)
                       {
                         // Any ffmpegdirect entry is first removed from the host's installed
                         // add-ons. For the Disabled case it is added back with false as its third
                         // field.
                         auto& addons = options.installedAddons;
                         addons.erase(std::remove_if(addons.begin(), addons.end(),
                                                     [](const zelto::host::InstalledAddon& a) {
                                                       return a.id == "inputstream.ffmpegdirect";
                                                     }),
                                      addons.end());
                         if (installed)
                           addons.push_back({"inputstream.ffmpegdirect", "22.1.0", false});
                       });
  std::vector<zelto::host::StreamProperty> properties;
  // The programme from two hours ago is inside the three catchup days. The failure can therefore
  // come only from the inputstream add-on's state.
  EXPECT_EQ(addon->Pvr().GetEPGTagStreamProperties(Entry(*addon, now - 7200), properties),
            PVR_ERROR_FAILED);
  EXPECT_TRUE(properties.empty());
  // Exactly one notification is expected: the refusal, with nothing else shown.
  EXPECT_EQ(addon->NotificationTexts(), std::vector<std::string>{addon->Text(30866)});
  EXPECT_TRUE(addon->Logged("Catchup needs inputstream.ffmpegdirect installed and enabled"));
}

INSTANTIATE_TEST_SUITE_P(FfmpegDirect, CatchupInputStreamTest,
                         ::testing::Values(MissingAddonCase{"Missing", false},
                                           MissingAddonCase{"Disabled", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPlaylistCase
{
  const char* name;
  // Runs against the fixture's server before Connect, so any fault or served file is in place
  // before the playlist is read.
  std::function<std::string(jellyfin_sim::FakeJellyfin&)> setUp; // returns the playlist URL
};

class BadPlaylistTest : public PlaylistCatchupTest,
                        public ::testing::WithParamInterface<BadPlaylistCase>
{
};

TEST_P(BadPlaylistTest, LeavesTheLineupWithoutThePlaylist)
{
  const std::string url = GetParam().setUp(server);
  auto addon = Connect({{"referencePlaylistUrl", url}});
  auto& pvr = addon->Pvr();
  EXPECT_EQ(pvr.Channels().size(), 3u);
  const auto groups = pvr.Groups();
  // Only the server's own group remains: no playlist group is made, and all three server channels
  // still load.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].groupName, "Jellyfin");
  EXPECT_TRUE(addon->Logged("gave no channel entries; loading the channels without it"));
  EXPECT_TRUE(addon->Logged("Loaded 3 channels from Jellyfin (0 matched in reference playlist)"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadPlaylistTest,
    ::testing::Values(
        BadPlaylistCase{"NotFound", [](jellyfin_sim::FakeJellyfin& server)
                        { return server.BaseUrl() + "/playlists/missing.m3u"; }},
        BadPlaylistCase{"ServerError",
                        [](jellyfin_sim::FakeJellyfin& server)
                        {
                          // The wildcard makes every request under /playlists/ answer 500,
                          // including the playlist that SetUp registered.
                          server.SetFault("/playlists/*", jellyfin_sim::Fault::WithStatus(500));
                          return server.BaseUrl() + "/playlists/reference.m3u";
                        }},
        BadPlaylistCase{"HtmlPage",
                        [](jellyfin_sim::FakeJellyfin& server)
                        {
                          // Served under an .m3u name, but the body is an HTML page with no
                          // playlist entries.
                          return server.BaseUrl() +
                                 server.ServePlaylist(
                                     "login.m3u",
                                     "<!DOCTYPE html>\n<html><body>Please log in</body></html>\n");
                        }},
        BadPlaylistCase{"NoAnswer", [](jellyfin_sim::FakeJellyfin&)
                        { return std::string("http://127.0.0.1:9/reference.m3u"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A setting changed while a channel load reads the playlist is not swallowed when that load
// ends: another load follows with the new settings.
TEST_F(PlaylistCatchupTest, ASettingChangedDuringAChannelLoadLoadsAgain)
{
  auto addon = Connect();
  // Counts playlist reads after the first load, so later counts show only reloads.
  const size_t reads = server.CountRequests("GET", playlistPath);
  jellyfin_sim::Fault hold;
  hold.kind = jellyfin_sim::Fault::Hold;
  hold.remaining = 1;
  // remaining = 1 holds just the next playlist read, leaving later reads unaffected.
  server.SetFault(playlistPath, hold);
  std::string error;
  ASSERT_EQ(addon->Host().ChangeSetting("jellyfinUpdateIntervalHours", "2", error), ADDON_STATUS_OK)
      << error;
  ASSERT_TRUE(server.WaitForRequests("GET", playlistPath, reads + 1, 30000));
  // Waiting until the read is actually held guarantees the second change arrives while that load
  // is still blocked.
  ASSERT_TRUE(WaitUntil([&] { return server.HeldCount() == 1; }));

  ASSERT_EQ(addon->Host().ChangeSetting("jellyfinUpdateIntervalHours", "3", error), ADDON_STATUS_OK)
      << error;
  server.ReleaseHeld();
  // A second read after reads + 1 shows that a new load followed the change made during the
  // blocked one.
  EXPECT_TRUE(server.WaitForRequests("GET", playlistPath, reads + 2, 30000));
  EXPECT_TRUE(addon->Pvr().WaitForIdle(kWait));
}

} // namespace
