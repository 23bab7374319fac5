// A fixture for the recording and timer tests: two channels, a short guide around a fixed clock.
#pragma once

#include "SimTestSupport.h"

#include <ctime>

namespace simtest
{

inline std::time_t Utc(int day, int hour, int minute)
{
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 10; // November
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

class SimRecordingTest : public SimTest
{
protected:
  void SetUp() override
  {
    SimTest::SetUp();
    server.SetClock(Utc(5, 19, 0)); // Wednesday
    jellyfin_sim::Channel wnbc;
    wnbc.id = jellyfin_sim::MakeId("wnbc");
    wnbc.name = "WNBC-HD";
    wnbc.number = "4.1";
    wnbc.imageTag = jellyfin_sim::MakeId("logo-wnbc");
    jellyfin_sim::Channel wnyw = wnbc;
    wnyw.id = jellyfin_sim::MakeId("wnyw");
    wnyw.name = "WNYW-HD";
    wnyw.number = "5.1";
    server.SetChannels({wnbc, wnyw});
    wnbcId = wnbc.id;
    wnywId = wnyw.id;

    std::vector<jellyfin_sim::Program> guide;
    for (int day = 5; day <= 7; ++day)
    {
      jellyfin_sim::Program news;
      news.channelId = wnbcId;
      news.name = "Evening News";
      news.overview = "The day's top stories.";
      news.start = Utc(day, 19, 30);
      news.end = Utc(day, 20, 0);
      news.isNews = news.isSeries = news.isLive = true;
      news.genres = {"News"};
      guide.push_back(news);
      jellyfin_sim::Program quiz;
      quiz.channelId = wnbcId;
      quiz.name = "Quiz Champions";
      quiz.episodeTitle = "Round " + std::to_string(day);
      quiz.start = Utc(day, 20, 0);
      quiz.end = Utc(day, 20, 30);
      quiz.isSeries = true;
      quiz.isRepeat = day == 6;
      quiz.indexNumber = day;
      quiz.parentIndexNumber = 3;
      quiz.genres = {"Game show"};
      guide.push_back(quiz);
    }
    jellyfin_sim::Program movie;
    movie.channelId = wnywId;
    movie.name = "The Long Crossing";
    movie.overview = "A ferry captain and a storm.";
    movie.start = Utc(5, 21, 0);
    movie.end = Utc(5, 23, 5);
    movie.isMovie = true;
    movie.genres = {"Drama", "Adventure"};
    guide.push_back(movie);
    server.SetPrograms(guide);
    newsToday = jellyfin_sim::MakeId(wnbcId + ":" + std::to_string(Utc(5, 19, 30)));
    movieId = jellyfin_sim::MakeId(wnywId + ":" + std::to_string(Utc(5, 21, 0)));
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
    return ParseJson(res->body);
  }

  httplib::Result Delete(const std::string& path, const std::string& withToken) const
  {
    return Client().Delete(path.c_str(), WithToken(withToken));
  }

  httplib::Result PostAuth(const std::string& path, const std::string& body) const
  {
    return Post(path, body, WithToken(token));
  }

  // A finished recording of yesterday's news.
  jellyfin_sim::Recording Finished() const
  {
    jellyfin_sim::Recording r;
    r.channelId = wnbcId;
    r.name = "Quiz Champions";
    r.seriesName = "Quiz Champions";
    r.episodeTitle = "Semi-Final 1";
    r.overview = "Four returning champions.";
    r.start = Utc(4, 20, 0);
    r.end = Utc(4, 20, 30);
    r.prePaddingSeconds = 60;
    r.postPaddingSeconds = 300;
    r.indexNumber = 12;
    r.parentIndexNumber = 3;
    r.productionYear = 2025;
    r.isSeries = true;
    r.genres = {"Game show"};
    r.imageTag = "9acbe92dedbc4d2982c8fed9b2c47b72";
    return r;
  }

  std::string token, wnbcId, wnywId, newsToday, movieId;
};

} // namespace simtest
