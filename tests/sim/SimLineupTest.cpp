// Generated and demo line-ups, data files, HTTPS and the loopback rule.
#include "SimTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <unistd.h>

using simtest::AuthHeader;
using simtest::ParseJson;

namespace
{

std::string TempPath(const std::string& name)
{
  return ::testing::TempDir() + "sim-" + std::to_string(::getpid()) + "-" + name;
}

TEST(SimLineupTest, GeneratedLineupIsDeterministicAndVaried)
{
  jellyfin_sim::FakeJellyfin a, b;
  jellyfin_sim::GenerateLineup(a, 300, 2, 42);
  jellyfin_sim::GenerateLineup(b, 300, 2, 42);
  auto channels = a.Channels();
  auto same = b.Channels();
  ASSERT_EQ(channels.size(), 300u);
  std::map<std::string, int> features;
  for (size_t i = 0; i < channels.size(); ++i)
  {
    EXPECT_EQ(channels[i].id, same[i].id);
    EXPECT_EQ(channels[i].name, same[i].name);
    EXPECT_EQ(channels[i].number, same[i].number);
    features["sub-number"] += channels[i].number.find('.') != std::string::npos;
    features["radio"] += channels[i].radio;
    features["no logo"] += channels[i].imageTag.empty();
    features["mpeg2"] += channels[i].videoCodec == "mpeg2video";
    features["hevc"] += channels[i].videoCodec == "hevc";
    features["tuner"] += !channels[i].directPlayable;
  }
  for (const auto& feature : features)
    EXPECT_GT(feature.second, 0) << feature.first;
  EXPECT_EQ(a.ProgramCount(), b.ProgramCount());
  // 3 days (yesterday to two days ahead) of 30-120 minute programmes per channel.
  EXPECT_GT(a.ProgramCount(), 300u * 3 * 12);
  EXPECT_LT(a.ProgramCount(), 300u * 3 * 49);
}

TEST(SimLineupTest, GeneratedGuideIsBackToBackAroundNow)
{
  jellyfin_sim::FakeJellyfin server;
  jellyfin_sim::GenerateLineup(server, 3, 1, 5);
  const std::string token = server.IssueToken(server.AddUser("u", "p").id, "d");
  ASSERT_TRUE(server.Start());
  httplib::Client client(server.BaseUrl());
  const std::string channel = server.Channels()[0].id;
  auto res = client.Get(
      ("/LiveTv/Programs?Fields=Overview,Genres&ChannelIds=" + channel + "&ApiKey=" + token)
          .c_str());
  ASSERT_TRUE(res);
  Json::Value items = ParseJson(res->body)["Items"];
  ASSERT_GT(items.size(), 10u);
  std::time_t now = std::time(nullptr);
  bool airing = false;
  for (Json::ArrayIndex i = 0; i < items.size(); ++i)
  {
    const Json::Value& p = items[i];
    EXPECT_FALSE(p["Name"].asString().empty());
    EXPECT_FALSE(p["Overview"].asString().empty());
    EXPECT_GE(p["Genres"].size(), 1u);
    long long minutes = p["RunTimeTicks"].asInt64() / 600000000LL;
    EXPECT_GE(minutes, 30);
    EXPECT_LE(minutes, 120);
    if (i + 1 < items.size())
    {
      EXPECT_EQ(p["EndDate"].asString(), items[i + 1]["StartDate"].asString());
    }
    std::tm tm{};
    strptime(p["StartDate"].asString().c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::time_t start = timegm(&tm);
    airing |= start <= now && now < start + minutes * 60;
  }
  EXPECT_TRUE(airing);
}

TEST(SimLineupTest, DemoLineupAndAccount)
{
  jellyfin_sim::FakeJellyfin server;
  jellyfin_sim::LoadDemoLineup(server);
  ASSERT_TRUE(server.Start());
  EXPECT_GE(server.Channels().size(), 24u);
  EXPECT_GT(server.ProgramCount(), 500u);
  httplib::Client client(server.BaseUrl());
  auto login = client.Post("/Users/AuthenticateByName", {{"Authorization", AuthHeader()}},
                           "{\"Username\":\"demo\",\"Pw\":\"demo\"}", "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  auto initiated = client.Post("/QuickConnect/Initiate", {{"Authorization", AuthHeader()}}, "{}",
                               "application/json");
  ASSERT_TRUE(initiated);
  EXPECT_EQ(server.PendingQuickConnectCodes().size(), 1u); // approved a few seconds later
  auto storage = client.Get("/System/Info/Storage", {{"X-Emby-Token", server.AddApiKey("t")}});
  ASSERT_TRUE(storage);
  EXPECT_EQ(ParseJson(storage->body)["Libraries"][0]["Name"].asString(), "Recordings");
}

TEST(SimLineupTest, DemoRecordingsTimersAndSeriesRule)
{
  jellyfin_sim::FakeJellyfin server;
  server.SetClock(1762369200); // 2025-11-05 19:00 UTC: the same demo every time
  jellyfin_sim::LoadDemoLineup(server);
  auto recordings = server.Recordings();
  ASSERT_EQ(recordings.size(), 4u);
  int inProgress = 0, episodes = 0, withSegments = 0;
  for (const auto& r : recordings)
  {
    inProgress += r.end + r.postPaddingSeconds > server.Now() ? 1 : 0;
    episodes += r.seriesName.empty() || r.indexNumber < 0 ? 0 : 1;
    withSegments += server.MediaSegments(r.id).size() == 2 ? 1 : 0;
    EXPECT_FALSE(r.channelId.empty());
  }
  EXPECT_EQ(inProgress, 1);
  EXPECT_GE(episodes, 1);
  EXPECT_EQ(withSegments, 1);
  int scheduled = 0, recording = 0, ofSeries = 0;
  for (const auto& t : server.Timers())
  {
    scheduled += t.status == "New" && t.seriesTimerId.empty() ? 1 : 0;
    recording += t.status == "InProgress" ? 1 : 0;
    ofSeries += t.seriesTimerId.empty() ? 0 : 1;
  }
  EXPECT_EQ(scheduled, 2);
  EXPECT_EQ(recording, 1);
  EXPECT_GE(ofSeries, 1);
  ASSERT_EQ(server.SeriesTimers().size(), 1u);
  EXPECT_TRUE(server.SeriesTimers()[0].recordNewOnly);
}

TEST(SimLineupTest, DataFileRecordingsAndTimers)
{
  const std::string path = TempPath("recordings.json");
  std::ofstream(path) << R"({
    "Clock": "2025-11-05T19:00:00Z",
    "DefaultPadding": {"PrePaddingSeconds": 60, "PostPaddingSeconds": 300},
    "Users": [{"Name": "carol", "Password": "pw", "EnableContentDeletion": true}],
    "Channels": [{"Id": "wnbc", "Name": "WNBC-HD", "Number": "4.1"}],
    "Programs": [{"ChannelId": "wnbc", "Name": "Evening News", "StartDate": "2025-11-05T19:30:00Z"},
                 {"ChannelId": "wnbc", "Name": "Quiz", "StartOffsetMinutes": 60, "IsSeries": true}],
    "Recordings": [{"Id": "rec-1", "ChannelId": "wnbc", "Name": "Quiz", "SeriesName": "Quiz",
                    "IndexNumber": 2, "ParentIndexNumber": 1, "StartOffsetMinutes": -1440,
                    "Segments": [{"Type": "Commercial", "StartTicks": 6000000000, "EndTicks": 7800000000}],
                    "UserData": [{"User": "carol", "PlaybackPositionTicks": 600000000}]}],
    "Timers": [{"ChannelId": "wnbc", "StartDate": "2025-11-05T19:30:00Z"}],
    "SeriesTimers": [{"ChannelId": "wnbc", "Name": "Quiz", "RecordNewOnly": true}]
  })";
  jellyfin_sim::FakeJellyfin server;
  std::string error;
  ASSERT_TRUE(jellyfin_sim::LoadDataFile(server, path, &error)) << error;
  EXPECT_EQ(server.Now(), 1762369200);
  ASSERT_EQ(server.Recordings().size(), 1u);
  std::string rec = jellyfin_sim::MakeId("rec-1");
  EXPECT_EQ(server.MediaSegments(rec).size(), 1u);
  EXPECT_EQ(server.GetUserItemData(rec, server.FindUserId("carol")).playbackPositionTicks,
            600000000LL);
  auto timers = server.Timers();
  ASSERT_EQ(timers.size(), 2u); // the news by channel and time, the quiz by the rule
  std::sort(timers.begin(), timers.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_EQ(timers[0].name, "Evening News");
  EXPECT_EQ(timers[0].programId,
            jellyfin_sim::MakeId(jellyfin_sim::MakeId("wnbc") + ":" + std::to_string(1762371000)));
  EXPECT_FALSE(timers[1].seriesTimerId.empty());
  server.AdvanceClock(45 * 60);
  EXPECT_EQ(server.Recordings().size(), 2u); // the news is being recorded

  std::ofstream(path) << R"({"Recordings": [{"Name": "A", "Segments": [{"StartTicks": "x"}]}]})";
  jellyfin_sim::FakeJellyfin other;
  EXPECT_FALSE(jellyfin_sim::LoadDataFile(other, path, &error));
  EXPECT_NE(error.find("$.Recordings[0].Segments[0].StartTicks"), std::string::npos) << error;
  std::remove(path.c_str());
}

TEST(SimLineupTest, DataFiles)
{
  const std::string good = TempPath("good.json");
  std::ofstream(good) << R"({
    "Users": [{"Name": "carol", "Password": "pw", "IsAdministrator": true}],
    "Channels": [{"Id": "ch-one", "Name": "One", "Number": "1.1", "VideoCodec": "mpeg2video", "Interlaced": true}],
    "Programs": [{"ChannelId": "ch-one", "Name": "Show", "StartDate": "2025-11-05T20:00:00Z",
                  "DurationMinutes": 45, "Genres": ["Drama"], "IsNew": true}],
    "Libraries": [{"Name": "Recordings", "Folders": [{"Path": "/rec", "FreeSpace": 10, "UsedSpace": 5}]}]
  })";
  jellyfin_sim::FakeJellyfin server;
  std::string error;
  ASSERT_TRUE(jellyfin_sim::LoadDataFile(server, good, &error)) << error;
  ASSERT_EQ(server.Channels().size(), 1u);
  EXPECT_EQ(server.Channels()[0].id,
            jellyfin_sim::MakeId("ch-one")); // ids that are not 32 hex are hashed
  EXPECT_EQ(server.Channels()[0].videoCodec, "mpeg2video");
  EXPECT_EQ(server.ProgramCount(), 1u);
  EXPECT_FALSE(server.FindUserId("carol").empty());

  struct Case
  {
    const char* name;
    const char* content;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{oops", "not valid JSON"},
      {"not an object", "[1,2]", "top level"},
      {"wrong type", R"({"Channels": [{"Name": "A", "Width": "wide"}]})", "$.Channels[0].Width"},
      {"missing name", R"({"Users": [{"Password": "x"}]})", "$.Users[0].Name"},
      {"bad date", R"({"Programs": [{"ChannelId": "a", "StartDate": "soon"}]})", "StartDate"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("bad.json");
    std::ofstream(path) << c.content;
    std::string message;
    jellyfin_sim::FakeJellyfin other;
    EXPECT_FALSE(jellyfin_sim::LoadDataFile(other, path, &message));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  std::string message;
  EXPECT_FALSE(jellyfin_sim::LoadDataFile(server, TempPath("missing.json"), &message));
  std::remove(good.c_str());
}

TEST(SimLineupTest, HttpsWithASelfSignedCertificate)
{
  const std::string cert = TempPath("cert.pem");
  const std::string key = TempPath("key.pem");
  std::string error;
  ASSERT_TRUE(jellyfin_sim::WriteSelfSignedCertificate(cert, key, &error)) << error;
  jellyfin_sim::Options options;
  options.tlsCertFile = cert;
  options.tlsKeyFile = key;
  jellyfin_sim::FakeJellyfin server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient client("127.0.0.1", server.Port());
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/System/Ping");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "\"Jellyfin Server\"");
  std::remove(cert.c_str());
  std::remove(key.c_str());
}

TEST(SimLineupTest, OnlyLoopbackUnlessAllowed)
{
  for (const char* address : {"0.0.0.0", "192.168.1.20", "example.org"})
  {
    jellyfin_sim::Options options;
    options.address = address;
    jellyfin_sim::FakeJellyfin server(options);
    EXPECT_FALSE(server.Start()) << address;
  }
  jellyfin_sim::Options options;
  options.address = "localhost";
  jellyfin_sim::FakeJellyfin server(options);
  EXPECT_TRUE(server.Start());
}

} // namespace
