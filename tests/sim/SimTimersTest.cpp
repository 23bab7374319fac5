// Timers and series timers of the simulated server: lists, defaults, creation, cancellation and
// the recording state guide programmes show.
#include "SimRecordingTestSupport.h"

#include <algorithm>

using simtest::Compact;
using simtest::ParseJson;
using simtest::Utc;

namespace
{

class SimTimersTest : public simtest::SimRecordingTest
{
protected:
  Json::Value Defaults(const std::string& programId)
  {
    return GetJson("/LiveTv/Timers/Defaults?programId=" + programId);
  }

  // The guide entry of a programme id, as the add-on asks for it.
  Json::Value Programme(const std::string& programId)
  {
    Json::Value list = GetJson("/LiveTv/Programs?UserId=" + alice + "&Fields=Genres");
    for (const auto& item : list["Items"])
    {
      if (item["Id"].asString() == programId)
        return item;
    }
    return Json::Value();
  }
};

TEST_F(SimTimersTest, DefaultsWithAndWithoutProgramme)
{
  server.SetDefaultPadding(60, 300);
  Json::Value none = GetJson("/LiveTv/Timers/Defaults");
  EXPECT_EQ(none["Type"].asString(), "SeriesTimer");
  EXPECT_FALSE(none.isMember("Id"));
  EXPECT_EQ(none["ChannelId"].asString(), "00000000000000000000000000000000");
  EXPECT_EQ(none["StartDate"].asString(), "0001-01-01T00:00:00.0000000Z");
  EXPECT_EQ(none["PrePaddingSeconds"].asInt(), 60);
  EXPECT_EQ(none["PostPaddingSeconds"].asInt(), 300);
  EXPECT_EQ(none["Days"].size(), 7u);
  EXPECT_EQ(none["DayPattern"].asString(), "Daily");
  EXPECT_TRUE(none["RecordNewOnly"].asBool());
  EXPECT_EQ(none["ServiceName"].asString(), "Emby");

  Json::Value movie = Defaults(movieId);
  EXPECT_EQ(movie["ProgramId"].asString(), movieId);
  EXPECT_EQ(movie["ChannelId"].asString(), wnywId);
  EXPECT_EQ(movie["ChannelName"].asString(), "WNYW-HD");
  EXPECT_EQ(movie["Name"].asString(), "The Long Crossing");
  EXPECT_EQ(movie["StartDate"].asString(), "2025-11-05T21:00:00.0000000Z");
  EXPECT_EQ(movie["EndDate"].asString(), "2025-11-05T23:05:00.0000000Z");
  EXPECT_EQ(movie["ExternalProgramId"].asString(), "wnywhd.sim_2025-11-05T21:00:00.0000000+00:00");

  for (const char* bad : {"0123456789abcdef0123456789abcdef", "not-a-guid"})
  {
    auto res = Get(std::string("/LiveTv/Timers/Defaults?programId=") + bad, WithToken(token));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << bad;
    EXPECT_EQ(res->body, "Error processing request.");
  }
}

TEST_F(SimTimersTest, CreateFromDefaultsThenListAndCancel)
{
  Json::Value body = Defaults(movieId);
  body["PrePaddingSeconds"] = 120;
  body["IsPrePaddingRequired"] = true;
  auto created = PostAuth("/LiveTv/Timers", Compact(body));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 204);
  EXPECT_TRUE(created->body.empty()); // the id is not returned

  Json::Value timers = GetJson("/LiveTv/Timers");
  ASSERT_EQ(timers["Items"].size(), 1u);
  const Json::Value& t = timers["Items"][0];
  EXPECT_EQ(t["Type"].asString(), "Timer");
  EXPECT_EQ(t["Status"].asString(), "New");
  EXPECT_EQ(t["ProgramId"].asString(), movieId);
  EXPECT_EQ(t["ChannelId"].asString(), wnywId);
  EXPECT_EQ(t["ChannelName"].asString(), "WNYW-HD");
  EXPECT_EQ(t["PrePaddingSeconds"].asInt(), 120);
  EXPECT_TRUE(t["IsPrePaddingRequired"].asBool());
  EXPECT_EQ(t["RunTimeTicks"].asInt64(), 125LL * 60 * 10000000);
  EXPECT_EQ(t["ProgramInfo"]["Genres"][1].asString(), "Adventure");
  EXPECT_EQ(t["ProgramInfo"]["TimerId"].asString(), t["Id"].asString());
  EXPECT_FALSE(t.isMember("SeriesTimerId"));
  EXPECT_EQ(t["ExternalChannelId"].asString().size(), 4u + 64u);

  Json::Value programme = Programme(movieId);
  EXPECT_EQ(programme["TimerId"].asString(), t["Id"].asString());
  EXPECT_EQ(programme["Status"].asString(), "New");
  EXPECT_EQ(programme["Genres"][0].asString(), "Drama");

  auto duplicate = PostAuth("/LiveTv/Timers", Compact(body));
  EXPECT_EQ(duplicate->status, 400);
  EXPECT_EQ(duplicate->get_header_value("Content-Type"), "text/plain");

  EXPECT_EQ(Delete("/LiveTv/Timers/" + t["Id"].asString(), token)->status, 204);
  EXPECT_EQ(GetJson("/LiveTv/Timers")["Items"].size(), 0u);
  EXPECT_FALSE(Programme(movieId).isMember("TimerId"));
  auto unknown = Delete("/LiveTv/Timers/" + t["Id"].asString(), token);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "Error processing request.");
}

struct BadBody
{
  const char* name;
  const char* change; // a JSON member merged into the defaults of the movie
  int status;
};

class SimTimerBodyTest : public SimTimersTest, public ::testing::WithParamInterface<BadBody>
{
};

TEST_P(SimTimerBodyTest, RefusedAsTheServerRefuses)
{
  Json::Value body = Defaults(movieId);
  Json::Value change = ParseJson(GetParam().change);
  for (const auto& name : change.getMemberNames())
  {
    if (change[name].isNull())
      body.removeMember(name);
    else
      body[name] = change[name];
  }
  auto res = PostAuth("/LiveTv/Timers", Compact(body));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, GetParam().status);
  EXPECT_TRUE(server.Timers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SimTimerBodyTest,
    ::testing::Values(
        BadBody{"NoServiceName", R"({"ServiceName":null})", 500},
        BadBody{"OtherService", R"({"ServiceName":"Tuner"})", 500},
        BadBody{"NumberAsName", R"({"Name":5})", 400},
        BadBody{"TextAsPadding", R"({"PrePaddingSeconds":"soon"})", 400},
        BadBody{"UnknownChannelNoProgramme",
                R"({"ProgramId":null,"ChannelId":"0123456789abcdef0123456789abcdef"})", 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTimersTest, ManualTimerByChannelAndTime)
{
  Json::Value body = GetJson("/LiveTv/Timers/Defaults");
  body["ChannelId"] = wnbcId;
  body["StartDate"] = "2025-11-05T22:00:00Z";
  body["EndDate"] = "2025-11-05T23:00:00Z";
  body["Name"] = "Late film";
  ASSERT_EQ(PostAuth("/LiveTv/Timers", Compact(body))->status, 204);
  Json::Value t = GetJson("/LiveTv/Timers")["Items"][0];
  EXPECT_EQ(t["Name"].asString(), "Late film");
  EXPECT_FALSE(t.isMember("ProgramId"));
  EXPECT_FALSE(t.isMember("ProgramInfo"));
  EXPECT_EQ(t["StartDate"].asString(), "2025-11-05T22:00:00.0000000Z");
}

TEST_F(SimTimersTest, SeriesRuleSchedulesEpisodesAndSkipsRepeats)
{
  std::string quizToday = jellyfin_sim::MakeId(wnbcId + ":" + std::to_string(Utc(5, 20, 0)));
  Json::Value body = Defaults(quizToday);
  body["RecordNewOnly"] = true;
  body["Days"] = Json::arrayValue;
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"})
    body["Days"].append(day);
  ASSERT_EQ(PostAuth("/LiveTv/SeriesTimers", Compact(body))->status, 204);

  Json::Value series = GetJson("/LiveTv/SeriesTimers")["Items"];
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0]["Type"].asString(), "SeriesTimer");
  EXPECT_EQ(series[0]["Name"].asString(), "Quiz Champions");
  EXPECT_EQ(series[0]["DayPattern"].asString(), "Weekdays");
  EXPECT_FALSE(series[0].isMember("Status"));
  std::string seriesId = series[0]["Id"].asString();

  Json::Value timers = GetJson("/LiveTv/Timers")["Items"];
  ASSERT_EQ(timers.size(), 3u); // Wednesday to Friday
  EXPECT_EQ(timers[0]["Status"].asString(), "New");
  EXPECT_EQ(timers[1]["Status"].asString(), "Cancelled"); // the repeat stays listed
  EXPECT_EQ(timers[2]["Status"].asString(), "New");
  for (const auto& t : timers)
    EXPECT_EQ(t["SeriesTimerId"].asString(), seriesId);
  Json::Value repeat = Programme(timers[1]["ProgramId"].asString());
  EXPECT_EQ(repeat["SeriesTimerId"].asString(), seriesId);
  EXPECT_FALSE(repeat.isMember("TimerId"));
  EXPECT_EQ(GetJson("/LiveTv/Timers?isScheduled=true")["Items"].size(), 2u);

  // A cancelled series episode is kept, so the rule does not schedule it again.
  EXPECT_EQ(Delete("/LiveTv/Timers/" + timers[0]["Id"].asString(), token)->status, 204);
  EXPECT_EQ(GetJson("/LiveTv/Timers")["Items"][0]["Status"].asString(), "Cancelled");

  EXPECT_EQ(Delete("/LiveTv/SeriesTimers/" + seriesId, token)->status, 204);
  EXPECT_EQ(GetJson("/LiveTv/SeriesTimers")["Items"].size(), 0u);
  EXPECT_EQ(GetJson("/LiveTv/Timers")["Items"].size(), 0u);
  EXPECT_EQ(Delete("/LiveTv/SeriesTimers/" + seriesId, token)->status, 404);

  Json::Value unknown = Defaults(quizToday);
  unknown["ProgramId"] = jellyfin_sim::MakeId("nothing");
  EXPECT_EQ(PostAuth("/LiveTv/SeriesTimers", Compact(unknown))->status, 500);
}

TEST_F(SimTimersTest, CancellingARecordingTimerStopsTheRecording)
{
  ASSERT_EQ(PostAuth("/LiveTv/Timers", Compact(Defaults(newsToday)))->status, 204);
  server.SetClock(Utc(5, 19, 40));
  Json::Value timer = GetJson("/LiveTv/Timers")["Items"][0];
  ASSERT_EQ(timer["Status"].asString(), "InProgress");
  EXPECT_EQ(Programme(newsToday)["Status"].asString(), "InProgress");
  ASSERT_EQ(GetJson("/LiveTv/Recordings")["Items"][0]["Status"].asString(), "InProgress");

  EXPECT_EQ(Delete("/LiveTv/Timers/" + timer["Id"].asString(), token)->status, 204);
  Json::Value recording = GetJson("/LiveTv/Recordings")["Items"][0];
  EXPECT_FALSE(recording.isMember("Status"));
  EXPECT_EQ(recording["RunTimeTicks"].asInt64(), 10LL * 60 * 10000000);
  auto recorded = server.Recordings();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].stopped, Utc(5, 19, 40));
}

TEST_F(SimTimersTest, TimerAddedThroughTheApiShowsInTheGuide)
{
  jellyfin_sim::SeriesTimer rule;
  rule.channelId = wnbcId;
  rule.programId = newsToday;
  rule.name = "Evening News";
  rule.start = Utc(5, 19, 30);
  rule.end = Utc(5, 20, 0);
  std::string seriesId = server.AddSeriesTimer(rule);
  EXPECT_EQ(server.Timers().size(), 3u);
  EXPECT_EQ(Programme(newsToday)["SeriesTimerId"].asString(), seriesId);
  EXPECT_EQ(server.SeriesTimers().at(0).id, seriesId);
  server.AdvanceClock(40 * 60);
  EXPECT_EQ(server.Timers().at(0).status, "InProgress");
  EXPECT_EQ(server.Now(), Utc(5, 19, 40));

  // A programme id alone is enough: channel, name and times come from the guide.
  jellyfin_sim::Timer byProgramme;
  byProgramme.programId = movieId;
  std::string id = server.AddTimer(byProgramme);
  auto timers = server.Timers();
  auto added = std::find_if(timers.begin(), timers.end(),
                            [&](const jellyfin_sim::Timer& t) { return t.id == id; });
  ASSERT_NE(added, timers.end());
  EXPECT_EQ(added->channelId, wnywId);
  EXPECT_EQ(added->name, "The Long Crossing");
  EXPECT_EQ(added->end, Utc(5, 23, 5));
}

} // namespace
