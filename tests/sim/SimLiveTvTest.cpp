// Live TV channels, guide and images of the simulated server.
#include "SimTestSupport.h"

#include <ctime>

using simtest::ParseJson;

namespace
{

std::time_t At(int hour, int minute)
{
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 10;
  tm.tm_mday = 5;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

class SimLiveTvTest : public simtest::SimTest
{
protected:
  void SetUp() override
  {
    SimTest::SetUp();
    auto channel = [](const char* key, const char* name, const char* number, bool image)
    {
      jellyfin_sim::Channel c;
      c.id = jellyfin_sim::MakeId(key);
      c.name = name;
      c.number = number;
      c.imageTag = image ? jellyfin_sim::MakeId(std::string("logo") + key) : "";
      return c;
    };
    auto radio = channel("c501", "WNYC", "501", true);
    radio.radio = true;
    server.SetChannels({channel("c10", "Ten", "10", true), channel("c41", "WNBC-HD", "4.1", true),
                        channel("c42", "COZI", "4.2", false), radio,
                        channel("cnone", "Zeta", "", true)});
    c41 = jellyfin_sim::MakeId("c41");
    c10 = jellyfin_sim::MakeId("c10");

    auto program =
        [](const std::string& channelId, const char* name, std::time_t start, std::time_t end)
    {
      jellyfin_sim::Program p;
      p.channelId = channelId;
      p.name = name;
      p.start = start;
      p.end = end;
      p.overview = std::string("About ") + name;
      return p;
    };
    auto news = program(c41, "News at Eight", At(20, 0), At(20, 30));
    news.isNews = news.isLive = true;
    news.genres = {"News"};
    auto quiz = program(c41, "Quiz", At(20, 30), At(21, 0));
    quiz.isSeries = quiz.isNew = quiz.isPremiere = true;
    quiz.episodeTitle = "Semi-Final 2";
    quiz.indexNumber = 13;
    quiz.parentIndexNumber = 3;
    quiz.genres = {"Game Show", "Family"};
    quiz.imageTag = "6854a094f5a5494b81426b395cfba4ec";
    auto movie = program(c41, "The Long Crossing", At(21, 0), At(23, 5));
    movie.isMovie = true;
    movie.productionYear = 2019;
    auto late = program(c41, "Late", At(23, 5), At(23, 35));
    late.overview.clear();
    server.SetPrograms({late, movie, quiz, news, program(c10, "Other", At(20, 0), At(21, 0))});
    token = Login("alice", "secret");
  }

  Json::Value GetJson(const std::string& path, int* status = nullptr)
  {
    auto res = Get(path, WithToken(token));
    EXPECT_TRUE(res);
    if (!res)
      return Json::Value();
    if (status)
      *status = res->status;
    else
      EXPECT_EQ(res->status, 200) << path;
    return ParseJson(res->body);
  }

  static std::vector<std::string> Names(const Json::Value& answer)
  {
    std::vector<std::string> names;
    for (const auto& item : answer["Items"])
      names.push_back(item["Name"].asString());
    return names;
  }

  std::string c41, c10, token;
};

TEST_F(SimLiveTvTest, ChannelsInNumberOrderWithTheRealFields)
{
  Json::Value answer = GetJson("/LiveTv/Channels?UserId=" + alice +
                               "&EnableImages=true&SortBy=SortName&Limit=10000");
  EXPECT_EQ(Names(answer), (std::vector<std::string>{"WNBC-HD", "COZI", "Ten", "WNYC", "Zeta"}));
  const Json::Value& first = answer["Items"][0];
  EXPECT_EQ(first["Id"].asString(), c41);
  EXPECT_TRUE(first["ChannelId"].isNull());
  EXPECT_TRUE(first.isMember("ChannelId"));
  EXPECT_EQ(first["Number"].asString(), "4.1");
  EXPECT_EQ(first["ChannelNumber"].asString(), "4.1");
  EXPECT_TRUE(first["ChannelNumber"].isString());
  EXPECT_EQ(first["Type"].asString(), "TvChannel");
  EXPECT_EQ(first["ChannelType"].asString(), "TV");
  EXPECT_EQ(first["MediaType"].asString(), "Video");
  EXPECT_EQ(first["ImageTags"]["Primary"].asString(), jellyfin_sim::MakeId("logoc41"));
  EXPECT_EQ(first["UserData"]["Key"].asString().size(), 36u);
  EXPECT_EQ(answer["Items"][3]["ChannelType"].asString(), "Radio");
  EXPECT_EQ(answer["Items"][3]["MediaType"].asString(), "Audio");
  EXPECT_FALSE(answer["Items"][4].isMember("ChannelNumber"));
}

TEST_F(SimLiveTvTest, ChannelPaging)
{
  struct Case
  {
    std::string query;
    size_t count;
    std::string first;
    int startIndex;
  };
  const std::vector<Case> cases = {
      {"", 5, "WNBC-HD", 0},
      {"&Limit=2", 2, "WNBC-HD", 0},
      {"&limit=2&startIndex=2", 2, "Ten", 2},
      {"&StartIndex=4&Limit=10", 1, "Zeta", 4},
      {"&StartIndex=9", 0, "", 9},
      {"&Limit=0", 0, "", 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.query);
    Json::Value answer = GetJson("/LiveTv/Channels?UserId=" + alice + c.query);
    ASSERT_EQ(answer["Items"].size(), c.count);
    if (c.count)
    {
      EXPECT_EQ(answer["Items"][0]["Name"].asString(), c.first);
    }
    EXPECT_EQ(answer["TotalRecordCount"].asInt(), 5);
    EXPECT_EQ(answer["StartIndex"].asInt(), c.startIndex);
  }
}

TEST_F(SimLiveTvTest, ImageTagsOnlyForChannelsWithImagesAndWhenAsked)
{
  Json::Value answer = GetJson("/LiveTv/Channels?UserId=" + alice);
  EXPECT_EQ(answer["Items"][1]["Name"].asString(), "COZI");
  EXPECT_FALSE(answer["Items"][1].isMember("ImageTags"));
  EXPECT_TRUE(answer["Items"][1]["ImageBlurHashes"].isObject());
  Json::Value noImages = GetJson("/LiveTv/Channels?UserId=" + alice + "&EnableImages=false");
  for (const auto& item : noImages["Items"])
    EXPECT_FALSE(item.isMember("ImageTags")) << item["Name"].asString();
}

TEST_F(SimLiveTvTest, ChannelAccessRules)
{
  int status = 0;
  GetJson("/LiveTv/Channels?UserId=" + root, &status);
  EXPECT_EQ(status, 403); // another user's id from a non-administrator
  auto radio = GetJson("/LiveTv/Channels?type=Radio");
  EXPECT_EQ(Names(radio), std::vector<std::string>{"WNYC"});
  server.UpdateUser(alice, [](jellyfin_sim::User& u) { u.enableLiveTvAccess = false; });
  auto res = Get("/LiveTv/Channels", WithToken(token));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "");
  auto anonymous = Get("/LiveTv/Channels");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(SimLiveTvTest, ProgrammeWindows)
{
  struct Case
  {
    std::string query;
    std::vector<std::string> names;
    int total;
  };
  const std::string on41 = "ChannelIds=" + c41;
  const std::vector<Case> cases = {
      {on41 + "&MinStartDate=2025-11-05T20:30:00Z&MaxStartDate=2025-11-05T21:00:00.0000000Z",
       {"Quiz", "The Long Crossing"},
       2},
      {on41 + "&MinStartDate=2025-11-05T20:15:00.5Z", {"Quiz", "The Long Crossing", "Late"}, 3},
      {on41 + "&MaxStartDate=2025-11-05T20%3A29%3A59Z", {"News at Eight"}, 1},
      {on41 + "&MinEndDate=2025-11-05T21:00:00Z&MaxStartDate=2025-11-05T21:30:00Z",
       {"Quiz", "The Long Crossing"},
       2},
      {on41 + "&SortBy=StartDate&Limit=2", {"News at Eight", "Quiz"}, 4},
      {on41 + "&StartIndex=3", {"Late"}, 4},
      {"MinStartDate=2025-11-05T20:00:00Z&MaxStartDate=2025-11-05T20:00:00Z",
       {"News at Eight", "Other"},
       2},
      {"ChannelIds=" + c10 + ",not-a-guid", {"Other"}, 1},
      {"channelids=" + jellyfin_sim::MakeId("c42"), {}, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.query);
    Json::Value answer = GetJson("/LiveTv/Programs?UserId=" + alice + "&" + c.query);
    EXPECT_EQ(Names(answer), c.names);
    EXPECT_EQ(answer["TotalRecordCount"].asInt(), c.total);
  }
  int status = 0;
  Json::Value problem = GetJson("/LiveTv/Programs?MinStartDate=yesterday", &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(problem["status"].asInt(), 400);
}

TEST_F(SimLiveTvTest, ProgrammeFieldsOnlyWhenAsked)
{
  struct Case
  {
    const char* fields;
    bool overview, genres, channelInfo;
  };
  const std::vector<Case> cases = {
      {"", false, false, false},
      {"Overview", true, false, false},
      {"Genres", false, true, false},
      {"ChannelInfo", false, false, true},
      {"Overview,Genres,ChannelInfo", true, true, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.fields);
    Json::Value answer = GetJson("/LiveTv/Programs?ChannelIds=" + c41 +
                                 "&MinStartDate=2025-11-05T20:30:00Z&Limit=1&Fields=" + c.fields);
    const Json::Value& quiz = answer["Items"][0];
    ASSERT_EQ(quiz["Name"].asString(), "Quiz");
    EXPECT_EQ(quiz.isMember("Overview"), c.overview);
    EXPECT_EQ(quiz.isMember("Genres"), c.genres);
    EXPECT_EQ(quiz.isMember("ChannelName"), c.channelInfo);
    EXPECT_EQ(quiz.isMember("ChannelNumber"), c.channelInfo);
    EXPECT_EQ(quiz["MediaType"].asString(), c.channelInfo ? "Video" : "Unknown");
    if (c.channelInfo)
    {
      EXPECT_EQ(quiz["ChannelNumber"].asString(), "4.1");
    }
    if (c.genres)
    {
      EXPECT_EQ(quiz["Genres"][1].asString(), "Family");
    }
  }
}

TEST_F(SimLiveTvTest, ProgrammeFlagsOnlyWhenTrue)
{
  Json::Value answer = GetJson("/LiveTv/Programs?ChannelIds=" + c41);
  ASSERT_EQ(answer["Items"].size(), 4u);
  const Json::Value& quiz = answer["Items"][1];
  EXPECT_TRUE(quiz["IsNew"].asBool());
  EXPECT_TRUE(quiz["IsPremiere"].asBool());
  EXPECT_TRUE(quiz["IsSeries"].asBool());
  EXPECT_FALSE(quiz.isMember("IsMovie"));
  EXPECT_FALSE(quiz.isMember("IsRepeat"));
  EXPECT_EQ(quiz["EpisodeTitle"].asString(), "Semi-Final 2");
  EXPECT_EQ(quiz["IndexNumber"].asInt(), 13);
  EXPECT_EQ(quiz["ParentIndexNumber"].asInt(), 3);
  EXPECT_EQ(quiz["ImageTags"]["Primary"].asString(), "6854a094f5a5494b81426b395cfba4ec");
  EXPECT_EQ(quiz["ChannelId"].asString(), c41);
  EXPECT_EQ(quiz["Type"].asString(), "Program");

  const Json::Value& movie = answer["Items"][2];
  EXPECT_EQ(movie["ProductionYear"].asInt(), 2019);
  EXPECT_EQ(movie["RunTimeTicks"].asInt64(), 75000000000LL);
  EXPECT_EQ(movie["StartDate"].asString(), "2025-11-05T21:00:00.0000000Z");
  EXPECT_EQ(movie["EndDate"].asString(), "2025-11-05T23:05:00.0000000Z");

  const Json::Value& late = answer["Items"][3];
  for (const auto& name : late.getMemberNames())
    EXPECT_NE(name.rfind("Is", 0), 0u) << name << " should be absent when false";
  EXPECT_FALSE(late.isMember("EpisodeTitle"));
  EXPECT_FALSE(late.isMember("IndexNumber"));
  EXPECT_FALSE(late.isMember("ProductionYear"));
  EXPECT_FALSE(late.isMember("ImageTags"));
}

TEST_F(SimLiveTvTest, ProgrammesByPost)
{
  auto res = Post("/LiveTv/Programs",
                  "{\"channelIds\":[\"" + c41 +
                      "\"],\"MinStartDate\":\"2025-11-05T21:00:00Z\",\"Fields\":[\"Overview\"]}",
                  WithToken(token));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json::Value answer = ParseJson(res->body);
  EXPECT_EQ(Names(answer), (std::vector<std::string>{"The Long Crossing", "Late"}));
  EXPECT_EQ(answer["Items"][0]["Overview"].asString(), "About The Long Crossing");
}

TEST_F(SimLiveTvTest, Images)
{
  struct Case
  {
    std::string path;
    int status;
    std::string contentType;
    std::string body; // "" = not checked
  };
  const std::vector<Case> cases = {
      {"/Items/" + c41 + "/Images/Primary?tag=x", 200, "image/png", ""},
      {"/items/" + c41 + "/images/primary", 200, "image/png", ""},
      {"/Items/" + jellyfin_sim::MakeId("c42") + "/Images/Primary", 404,
       "application/json; charset=utf-8", "\"COZI does not have an image of type Primary\""},
      {"/Items/" + c41 + "/Images/Backdrop", 404, "application/json; charset=utf-8",
       "\"WNBC-HD does not have an image of type Backdrop\""},
      {"/Items/0123456789abcdef0123456789abcdef/Images/Primary", 404,
       "application/problem+json; charset=utf-8", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.path);
    auto res = Get(c.path); // anonymous
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
    if (!c.body.empty())
    {
      EXPECT_EQ(res->body, c.body);
    }
    if (c.status == 200)
    {
      EXPECT_EQ(res->body.substr(1, 3), "PNG");
    }
  }
}

} // namespace
