// Recordings of the simulated server: the list, the clock, deletion, played state, resume
// position, media segments and recorded files.
#include "SimRecordingTestSupport.h"

using simtest::ParseJson;
using simtest::Utc;

namespace
{

class SimRecordingsTest : public simtest::SimRecordingTest
{
};

TEST_F(SimRecordingsTest, FinishedRecordingHasRunTimeAndNoStatus)
{
  std::string id = server.AddRecording(Finished());
  Json::Value list = GetJson("/LiveTv/Recordings?UserId=" + alice + "&EnableImages=true");
  ASSERT_EQ(list["Items"].size(), 1u);
  const Json::Value& item = list["Items"][0];
  EXPECT_EQ(item["Id"].asString(), id);
  EXPECT_EQ(item["Name"].asString(), "Semi-Final 1"); // the library names an episode by its title
  EXPECT_EQ(item["Type"].asString(), "Episode");
  EXPECT_EQ(item["SeriesName"].asString(), "Quiz Champions");
  EXPECT_EQ(item["SeasonName"].asString(), "Season 3");
  EXPECT_EQ(item["IndexNumber"].asInt(), 12);
  EXPECT_EQ(item["ParentIndexNumber"].asInt(), 3);
  EXPECT_EQ(item["RunTimeTicks"].asInt64(), 36LL * 60 * 10000000); // with the paddings
  EXPECT_TRUE(item["ChannelId"].isNull());
  for (const char* absent : {"Status", "TimerId", "StartDate", "ChannelName", "Overview", "Path",
                             "DateCreated", "Genres", "CompletionPercentage"})
    EXPECT_FALSE(item.isMember(absent)) << absent;
  EXPECT_EQ(item["UserData"]["Key"].asString().size(), 36u + 6u); // series key + "003012"
  EXPECT_EQ(item["ImageTags"]["Primary"].asString(), "9acbe92dedbc4d2982c8fed9b2c47b72");
  EXPECT_EQ(list["TotalRecordCount"].asInt(), 1);
  EXPECT_EQ(list["StartIndex"].asInt(), 0);
}

TEST_F(SimRecordingsTest, FieldsGateOptionalMembers)
{
  server.AddRecording(Finished());
  const Json::Value item =
      GetJson("/LiveTv/Recordings?UserId=" + alice +
              "&Fields=Overview,ChannelInfo,ProgramId,DateCreated,Genres,Path")["Items"][0];
  EXPECT_EQ(item["Overview"].asString(), "Four returning champions.");
  EXPECT_EQ(item["Genres"][0].asString(), "Game show");
  EXPECT_EQ(item["DateCreated"].asString(), "2025-11-04T19:59:00.0000000Z");
  EXPECT_EQ(item["Path"].asString(), "/var/lib/jellyfin/data/livetv/recordings/Quiz Champions/"
                                     "Season 3/Quiz Champions S03E12 - Semi-Final 1.ts");
  EXPECT_FALSE(item.isMember("ProgramId")); // not a field the server knows
  // A finished recording is a plain library file: the real server names no channel for it,
  // whatever Fields asks (only a recording in progress carries ChannelName).
  EXPECT_FALSE(item.isMember("ChannelName"));
  EXPECT_TRUE(item["ChannelId"].isNull());
}

TEST_F(SimRecordingsTest, TimerStartsRecordsAndEndsWithTheClock)
{
  jellyfin_sim::Timer timer;
  timer.channelId = wnbcId;
  timer.programId = newsToday;
  timer.name = "Evening News";
  timer.start = Utc(5, 19, 30);
  timer.end = Utc(5, 20, 0);
  timer.prePaddingSeconds = 60;
  timer.postPaddingSeconds = 120;
  std::string timerId = server.AddTimer(timer);
  std::string query = "/LiveTv/Recordings?UserId=" + alice + "&Fields=Genres";
  EXPECT_EQ(GetJson(query)["Items"].size(), 0u);

  server.SetClock(Utc(5, 19, 29)); // the pre-padding has begun
  Json::Value item = GetJson(query)["Items"][0];
  EXPECT_EQ(item["Status"].asString(), "InProgress");
  EXPECT_EQ(item["Type"].asString(), "Recording");
  EXPECT_EQ(item["TimerId"].asString(), timerId);
  EXPECT_EQ(item["ChannelName"].asString(), "WNBC-HD");
  EXPECT_EQ(item["StartDate"].asString(), "2025-11-05T19:30:00.0000000Z");
  EXPECT_EQ(item["EndDate"].asString(), "2025-11-05T20:00:00.0000000Z");
  EXPECT_EQ(item["CompletionPercentage"].asInt(), 0);
  EXPECT_FALSE(item["IsMovie"].asBool());
  EXPECT_TRUE(item["IsNews"].asBool());
  EXPECT_FALSE(item.isMember("RunTimeTicks"));
  EXPECT_EQ(item["Genres"][0].asString(), "News");
  Json::Value timers = GetJson("/LiveTv/Timers");
  EXPECT_EQ(timers["Items"][0]["Status"].asString(), "InProgress");
  std::string id = item["Id"].asString();
  size_t early = server.RecordingContent(id).size();

  server.AdvanceClock(15 * 60);
  EXPECT_GT(server.RecordingContent(id).size(), early); // the file grows

  server.SetClock(Utc(5, 20, 2));
  item = GetJson(query)["Items"][0];
  EXPECT_FALSE(item.isMember("Status"));
  EXPECT_EQ(item["Type"].asString(), "Video");
  EXPECT_EQ(item["RunTimeTicks"].asInt64(), 33LL * 60 * 10000000);
  EXPECT_EQ(GetJson("/LiveTv/Timers")["Items"].size(), 0u); // completed timers are not listed
  EXPECT_EQ(server.Timers().at(0).status, "Completed");
}

TEST_F(SimRecordingsTest, ListFiltersSortsAndNeedsAUser)
{
  jellyfin_sim::Recording older = Finished();
  older.id = "older";
  older.start -= 86400;
  older.end -= 86400;
  server.AddRecording(older);
  jellyfin_sim::Recording running = Finished();
  running.id = "running";
  running.start = Utc(5, 18, 30);
  running.end = Utc(5, 19, 30);
  server.AddRecording(running);
  server.AddRecording(Finished());

  Json::Value all = GetJson("/LiveTv/Recordings?UserId=" + alice);
  ASSERT_EQ(all["Items"].size(), 3u);
  EXPECT_EQ(all["Items"][0]["Id"].asString(), jellyfin_sim::MakeId("running")); // newest first
  EXPECT_EQ(all["Items"][2]["Id"].asString(), jellyfin_sim::MakeId("older"));
  EXPECT_EQ(GetJson("/LiveTv/Recordings?IsInProgress=true")["Items"].size(), 1u);
  Json::Value page = GetJson("/LiveTv/Recordings?StartIndex=1&Limit=1");
  EXPECT_EQ(page["Items"].size(), 1u);
  EXPECT_EQ(page["TotalRecordCount"].asInt(), 3);
  // An API key without a user sees none.
  std::string key = server.AddApiKey("tests");
  auto res = Get("/LiveTv/Recordings", {{"X-Emby-Token", key}});
  ASSERT_TRUE(res);
  EXPECT_EQ(ParseJson(res->body)["Items"].size(), 0u);
}

struct AccessCase
{
  const char* name;
  const char* method;
  const char* path; // "{id}" = a recording's id
  int withoutToken, withoutLiveTv;
};

class SimRecordingAccessTest : public simtest::SimRecordingTest,
                               public ::testing::WithParamInterface<AccessCase>
{
};

TEST_P(SimRecordingAccessTest, AuthorizationAsTheServer)
{
  const AccessCase& c = GetParam();
  std::string id = server.AddRecording(Finished());
  std::string path = c.path;
  size_t at = path.find("{id}");
  if (at != std::string::npos)
    path.replace(at, 4, id);
  server.UpdateUser(alice, [](jellyfin_sim::User& u)
                    { u.enableLiveTvAccess = u.enableLiveTvManagement = false; });
  httplib::Request req;
  req.method = c.method;
  req.path = path;
  auto anonymous = Client().send(req);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, c.withoutToken);
  if (c.withoutToken == 401)
  {
    EXPECT_TRUE(anonymous->body.empty());
  }
  req.headers = WithToken(token);
  auto restricted = Client().send(req);
  ASSERT_TRUE(restricted);
  EXPECT_EQ(restricted->status, c.withoutLiveTv);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, SimRecordingAccessTest,
    ::testing::Values(AccessCase{"Recordings", "GET", "/LiveTv/Recordings", 401, 403},
                      AccessCase{"DeleteRecording", "DELETE", "/LiveTv/Recordings/{id}", 401, 403},
                      AccessCase{"Timers", "GET", "/LiveTv/Timers", 401, 403},
                      AccessCase{"SeriesTimers", "GET", "/LiveTv/SeriesTimers", 401, 403},
                      AccessCase{"Defaults", "GET", "/LiveTv/Timers/Defaults", 401, 403},
                      AccessCase{"CreateTimer", "POST", "/LiveTv/Timers", 401, 403},
                      AccessCase{"DeleteTimer", "DELETE", "/LiveTv/Timers/x", 401, 403},
                      AccessCase{"MediaSegments", "GET", "/MediaSegments/{id}", 401, 200},
                      AccessCase{"UserData", "GET", "/UserItems/{id}/UserData", 401, 200},
                      AccessCase{"Stream", "GET", "/Videos/{id}/stream?static=true", 200, 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimRecordingsTest, DeleteNeedsTheDeleteRight)
{
  std::string id = server.AddRecording(Finished());
  auto refused = Delete("/Items/" + id, token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, "\"Unauthorized access\""); // a JSON string, not a bad token
  EXPECT_TRUE(server.IsTokenValid(token));
  EXPECT_EQ(server.Recordings().size(), 1u);

  ASSERT_TRUE(server.SetUserCanDelete(alice, true));
  EXPECT_EQ(Delete("/Items/" + id, token)->status, 204);
  EXPECT_TRUE(server.Recordings().empty());
  auto again = Delete("/Items/" + id, token);
  EXPECT_EQ(again->status, 404);
  EXPECT_NE(again->get_header_value("Content-Type").find("problem+json"), std::string::npos);
  EXPECT_EQ(Delete("/Items/not-a-guid", token)->status, 400);
}

TEST_F(SimRecordingsTest, LiveTvDeleteNeedsOnlyManagement)
{
  std::string id = server.AddRecording(Finished());
  EXPECT_EQ(Delete("/LiveTv/Recordings/" + id, token)->status, 204);
  EXPECT_TRUE(server.Recordings().empty());
  EXPECT_EQ(Delete("/LiveTv/Recordings/" + id, token)->status, 404);
}

TEST_F(SimRecordingsTest, PlayedStateAndResumePosition)
{
  std::string id = server.AddRecording(Finished());
  auto played = PostAuth("/UserPlayedItems/" + id + "?userId=" + alice, "{}");
  ASSERT_TRUE(played);
  EXPECT_EQ(played->status, 200);
  Json::Value data = ParseJson(played->body);
  EXPECT_TRUE(data["Played"].asBool());
  EXPECT_EQ(data["PlayCount"].asInt(), 1);
  EXPECT_EQ(data["LastPlayedDate"].asString(), "2025-11-05T19:00:00.0000000Z");
  EXPECT_EQ(data["ItemId"].asString(), id);

  auto unplayed = Client().Delete(("/UserPlayedItems/" + id).c_str(), WithToken(token));
  data = ParseJson(unplayed->body);
  EXPECT_EQ(unplayed->status, 200);
  EXPECT_FALSE(data["Played"].asBool());
  EXPECT_EQ(data["PlayCount"].asInt(), 0);
  EXPECT_FALSE(data.isMember("LastPlayedDate"));

  auto resume = PostAuth("/UserItems/" + id + "/UserData?userId=" + alice,
                         "{\"PlaybackPositionTicks\":6481300000}");
  ASSERT_EQ(resume->status, 200);
  data = ParseJson(resume->body);
  EXPECT_EQ(data["PlaybackPositionTicks"].asInt64(), 6481300000LL);
  EXPECT_NEAR(data["PlayedPercentage"].asDouble(), 30.0, 0.01);
  EXPECT_EQ(server.GetUserItemData(id, alice).playbackPositionTicks, 6481300000LL);
  EXPECT_EQ(GetJson("/UserItems/" + id + "/UserData")["PlaybackPositionTicks"].asInt64(),
            6481300000LL);
  EXPECT_EQ(
      GetJson("/LiveTv/Recordings")["Items"][0]["UserData"]["PlaybackPositionTicks"].asInt64(),
      6481300000LL);

  auto foreign =
      PostAuth("/UserItems/" + id + "/UserData?userId=" + root, "{\"PlaybackPositionTicks\":1}");
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "\"User is not allowed to update this item user data.\"");
  auto badType = PostAuth("/UserItems/" + id + "/UserData", "{\"PlaybackPositionTicks\":\"soon\"}");
  EXPECT_EQ(badType->status, 400);
  EXPECT_EQ(PostAuth("/UserPlayedItems/" + jellyfin_sim::MakeId("nothing"), "{}")->status, 404);
}

TEST_F(SimRecordingsTest, MediaSegmentsOnlyWhenConfigured)
{
  std::string id = server.AddRecording(Finished());
  Json::Value none = GetJson("/MediaSegments/" + id + "?includeSegmentTypes=Commercial");
  EXPECT_EQ(none["Items"].size(), 0u);
  EXPECT_EQ(none["TotalRecordCount"].asInt(), 0);

  server.SetMediaSegments(id, {{"", "Commercial", 14405400000LL, 16207200000LL},
                               {"", "Intro", 0, 300000000LL},
                               {"", "Commercial", 5401200000LL, 7203600000LL}});
  Json::Value commercials = GetJson("/MediaSegments/" + id + "?includeSegmentTypes=Commercial");
  ASSERT_EQ(commercials["Items"].size(), 2u);
  EXPECT_EQ(commercials["Items"][0]["StartTicks"].asInt64(), 5401200000LL); // sorted
  EXPECT_EQ(commercials["Items"][0]["ItemId"].asString(), id);
  EXPECT_EQ(commercials["Items"][0]["Type"].asString(), "Commercial");
  EXPECT_EQ(commercials["Items"][0]["Id"].asString().size(), 32u);
  EXPECT_EQ(GetJson("/MediaSegments/" + id)["Items"].size(), 3u);
  EXPECT_EQ(GetJson("/MediaSegments/" + id +
                    "?includeSegmentTypes=Intro&includeSegmentTypes=Commercial")["Items"]
                .size(),
            3u);
  int status = 0;
  GetJson("/MediaSegments/" + jellyfin_sim::MakeId("unknown"), &status);
  EXPECT_EQ(status, 404);
  GetJson("/MediaSegments/" + id + "?includeSegmentTypes=Adverts", &status);
  EXPECT_EQ(status, 400);
}

TEST_F(SimRecordingsTest, RecordedFileAnswersRanges)
{
  std::string id = server.AddRecording(Finished());
  std::string content = server.RecordingContent(id);
  ASSERT_GE(content.size(), 3u * 1024 * 1024);
  ASSERT_LE(content.size(), 4u * 1024 * 1024);
  EXPECT_EQ(content[188], 0x47);
  EXPECT_EQ(content, server.RecordingContent(id)); // deterministic

  auto whole = Get("/Videos/" + id + "/stream?static=true");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(whole->body, content);

  auto part = Get("/Videos/" + id + "/stream?static=true", {{"Range", "bytes=1000000-1000999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->get_header_value("Content-Range"),
            "bytes 1000000-1000999/" + std::to_string(content.size()));
  EXPECT_EQ(part->body, content.substr(1000000, 1000));

  auto tail = Get("/Videos/" + id + "/stream.ts?static=true", {{"Range", "bytes=3000000-"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, content.substr(3000000));

  auto last = Get("/Videos/" + id + "/stream?static=true", {{"Range", "bytes=-188"}});
  EXPECT_EQ(last->status, 206);
  EXPECT_EQ(last->body, content.substr(content.size() - 188));

  auto beyond = Get("/Videos/" + id + "/stream?static=true",
                    {{"Range", "bytes=" + std::to_string(content.size()) + "-"}});
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + std::to_string(content.size()));

  auto unknown = Get("/Videos/" + jellyfin_sim::MakeId("gone") + "/stream?static=true");
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(SimRecordingsTest, PlaybackInfoOfRecordings)
{
  const std::string profile = R"({"UserId":")" + alice + R"(","AutoOpenLiveStream":true,
    "DeviceProfile":{"Name":"Kodi","MaxStreamingBitrate":1000000000,
      "DirectPlayProfiles":[{"Type":"Video","Container":"ts","VideoCodec":"h264","AudioCodec":"aac"}],
      "TranscodingProfiles":[{"Container":"ts","Type":"Video","VideoCodec":"h264","AudioCodec":"aac",
        "Protocol":"hls","Context":"Streaming","MinSegments":"3"}]}})";
  std::string finished = server.AddRecording(Finished());
  server.SetMediaSegments(finished, {{"", "Commercial", 0, 10000000}});
  jellyfin_sim::Recording running = Finished();
  running.id = "running";
  running.start = Utc(5, 18, 30);
  running.end = Utc(5, 19, 30);
  std::string live = server.AddRecording(running);

  auto res = PostAuth("/Items/" + finished + "/PlaybackInfo", profile);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json::Value source = ParseJson(res->body)["MediaSources"][0];
  EXPECT_EQ(source["Protocol"].asString(), "File");
  EXPECT_EQ(source["Id"].asString(), finished);
  EXPECT_TRUE(source["SupportsDirectPlay"].asBool());
  EXPECT_FALSE(source["IsInfiniteStream"].asBool());
  EXPECT_FALSE(source["RequiresOpening"].asBool());
  EXPECT_FALSE(source.isMember("LiveStreamId")); // files are never opened
  EXPECT_FALSE(source.isMember("TranscodingUrl"));
  EXPECT_EQ(source["RunTimeTicks"].asInt64(), 36LL * 60 * 10000000);
  EXPECT_TRUE(source["HasSegments"].asBool());
  EXPECT_NE(source["Path"].asString().find("Quiz Champions S03E12"), std::string::npos);

  res = PostAuth("/Items/" + live + "/PlaybackInfo", profile);
  ASSERT_EQ(res->status, 200);
  source = ParseJson(res->body)["MediaSources"][0];
  EXPECT_FALSE(source["SupportsDirectPlay"].asBool()); // being recorded: streamed only
  EXPECT_TRUE(source["IsInfiniteStream"].asBool());
  EXPECT_FALSE(source.isMember("RunTimeTicks"));
  EXPECT_NE(source["EncoderPath"].asString().find("/LiveTv/LiveRecordings/" + live + "/stream"),
            std::string::npos);
  std::string url = source["TranscodingUrl"].asString();
  EXPECT_EQ(url.rfind("/videos/", 0), 0u) << url;
  EXPECT_NE(url.find("/master.m3u8?"), std::string::npos) << url;
  std::string query = url.substr(url.find('?'));
  auto master = Get("/Videos/" + live + "/master.m3u8" + query);
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  auto playlist = Get("/Videos/" + live + "/live.m3u8" + query);
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  EXPECT_NE(playlist->body.find(".ts"), std::string::npos);
}

TEST_F(SimRecordingsTest, FaultsApplyToTheNewPaths)
{
  std::string id = server.AddRecording(Finished());
  server.SetFault("/LiveTv/Recordings", jellyfin_sim::Fault::WithStatus(503, "", 1));
  server.SetFault("/Videos/*", jellyfin_sim::Fault::WithStatus(500, "", 1));
  jellyfin_sim::Fault cut;
  cut.kind = jellyfin_sim::Fault::InvalidJson;
  server.SetFault("/LiveTv/Timers", cut);
  int status = 0;
  GetJson("/LiveTv/Recordings", &status);
  EXPECT_EQ(status, 503);
  GetJson("/LiveTv/Recordings", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Get("/Videos/" + id + "/stream?static=true")->status, 500);
  EXPECT_EQ(Get("/Videos/" + id + "/stream?static=true")->status, 200);
  bool ok = true;
  ParseJson(Get("/LiveTv/Timers", WithToken(token))->body, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(server.CountRequests("GET", "/LiveTv/Recordings"), 2u);
}

} // namespace
