// Server ids whose integer hashes clash, end to end: the built add-on through the host against
// the simulated server. Every integer id Kodi sees is a 31-bit hash of a server id, so two
// programmes or two timers may hash alike; each must still be the one Kodi asked for.
#include "LoadedAddon.h"

#include <SuiteHelpers.h>
#include <algorithm>
#include <ctime>
#include <functional>
#include <jellyfin_sim/FakeJellyfin.h>
#include <lib/TimerBuilder.h>
#include <map>
#include <optional>
#include <thread>

using zelto::test::kWait;
using zelto::test::WaitUntil;

using zelto::e2e::LoadedAddon;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace
{

// The add-on's id hash, as Kodi's stored data knows it.
unsigned int IdHash(const std::string& id)
{
  int32_t h = 0;
  for (unsigned char byte : id)
    h = static_cast<int32_t>(static_cast<uint32_t>(h) * 33u + byte);
  const uint32_t magnitude = h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h);
  return magnitude & 0x7fffffffu;
}

// Server ids (the simulated server's MD5 form) found by a search to hash alike, in pairs.
const std::string kFilmProgramme = jellyfin_sim::MakeId("guide-40039");
const std::string kQuizProgramme = jellyfin_sim::MakeId("guide-78894");
const std::string kFilmTimer = jellyfin_sim::MakeId("guide-97783");
const std::string kQuizTimer = jellyfin_sim::MakeId("guide-115287");

class IdClashTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(IdHash(kFilmProgramme), IdHash(kQuizProgramme));
    ASSERT_EQ(IdHash(kFilmTimer), IdHash(kQuizTimer));
    now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    userId = server.AddUser("alice", "secret-password").id;
    token = server.IssueToken(userId, "e2e-device");

    jellyfin_sim::Channel alpha;
    alpha.id = jellyfin_sim::MakeId("alpha");
    alpha.name = "Alpha";
    alpha.number = "1";
    jellyfin_sim::Channel bravo;
    bravo.id = jellyfin_sim::MakeId("bravo");
    bravo.name = "Bravo";
    bravo.number = "2";
    alphaId = alpha.id;
    bravoId = bravo.id;
    server.SetChannels({alpha, bravo});

    jellyfin_sim::Program film;
    film.id = kFilmProgramme;
    film.channelId = alpha.id;
    film.name = "Film";
    film.start = now + 3600;
    film.end = film.start + 5400;
    jellyfin_sim::Program quiz = film;
    quiz.id = kQuizProgramme;
    quiz.channelId = bravo.id;
    quiz.name = "Quiz";
    server.SetPrograms({film, quiz});
  }

  std::unique_ptr<LoadedAddon> Connect()
  {
    auto addon = std::make_unique<LoadedAddon>(Stored{{"jellyfinServerAddress", server.BaseUrl()},
                                                      {"deviceId", "e2e-device"},
                                                      {"isLoggedIn", "true"},
                                                      {"jellyfinAccessToken", token},
                                                      {"jellyfinUserId", userId},
                                                      {"timerRecordingPollInterval", "15"}});
    auto& pvr = addon->Pvr();
    EXPECT_TRUE(pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
    EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Channels, 1, kWait));
    EXPECT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, 1, kWait));
    EXPECT_TRUE(pvr.WaitForIdle(kWait));
    return addon;
  }

  // A timer on Alpha in two hours, whose id hashes like kQuizTimer's.
  jellyfin_sim::Timer FilmTimer() const
  {
    jellyfin_sim::Timer film;
    film.id = kFilmTimer;
    film.channelId = alphaId;
    film.name = "Film";
    film.start = now + 7200;
    film.end = film.start + 1800;
    return film;
  }

  static std::optional<zelto::host::Timer> TimerTitled(zelto::host::PvrInstance& pvr,
                                                       const std::string& title)
  {
    for (const auto& timer : pvr.Timers())
      if (timer.title == title)
        return timer;
    return std::nullopt;
  }

  jellyfin_sim::FakeJellyfin server;
  std::time_t now = 0;
  std::string userId, token, alphaId, bravoId;
};

TEST_F(IdClashTest, ATimerOnAGuideEntryRecordsThatEntrysProgramme)
{
  auto addon = Connect();
  auto& pvr = addon->Pvr();
  // Kodi reads both guides, Alpha's first: the later one used to overwrite the earlier entry.
  std::map<std::string, zelto::host::EpgTag> entries;
  for (const auto& channel : pvr.Channels())
  {
    std::vector<zelto::host::EpgTag> guide;
    ASSERT_EQ(pvr.GetEPGForChannel(static_cast<int>(channel.uniqueId), now, now + 86400, &guide),
              PVR_ERROR_NO_ERROR);
    ASSERT_EQ(guide.size(), 1u) << channel.channelName;
    entries[guide[0].title] = guide[0];
  }
  ASSERT_EQ(entries.at("Film").uniqueBroadcastId, entries.at("Quiz").uniqueBroadcastId);

  const auto types = pvr.TimerTypes();
  const auto fromGuide = std::find_if(types.begin(), types.end(),
                                      [](const zelto::host::TimerType& t) { return t.id == 1; });
  ASSERT_NE(fromGuide, types.end());
  struct Case
  {
    const char* title;
    std::string programId;
    std::string channelId;
  };
  for (const Case& c :
       {Case{"Film", kFilmProgramme, alphaId}, Case{"Quiz", kQuizProgramme, bravoId}})
  {
    zelto::host::TimerRequest request;
    request.epgTag = entries.at(c.title);
    zelto::host::Timer timer;
    std::string error;
    ASSERT_TRUE(zelto::host::BuildTimer(*fromGuide, request, now, zelto::host::TimerDefaults(),
                                        timer, error))
        << error;
    const size_t before = server.Timers().size();
    ASSERT_EQ(pvr.AddTimer(timer), PVR_ERROR_NO_ERROR) << c.title;
    ASSERT_TRUE(WaitUntil([&] { return server.Timers().size() == before + 1; })) << c.title;
    const auto created = server.Timers();
    const auto made = std::find_if(created.begin(), created.end(),
                                   [&](const jellyfin_sim::Timer& t) { return t.name == c.title; });
    ASSERT_NE(made, created.end()) << c.title << " asked, another programme scheduled";
    EXPECT_EQ(made->programId, c.programId) << c.title;
    EXPECT_EQ(made->channelId, c.channelId) << c.title;
  }
}

TEST_F(IdClashTest, TimersThatHashAlikeListApartAndDeleteApart)
{
  const jellyfin_sim::Timer film = FilmTimer();
  jellyfin_sim::Timer quiz = film;
  quiz.id = kQuizTimer;
  quiz.name = "Quiz";
  quiz.start = film.end;
  quiz.end = quiz.start + 1800;
  jellyfin_sim::Timer other = film;
  other.id = jellyfin_sim::MakeId("no clash");
  other.name = "Other";
  other.start = quiz.end;
  other.end = other.start + 1800;
  server.AddTimer(film);
  server.AddTimer(quiz);
  server.AddTimer(other);

  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto listedFilm = TimerTitled(pvr, "Film");
  const auto listedQuiz = TimerTitled(pvr, "Quiz");
  const auto listedOther = TimerTitled(pvr, "Other");
  ASSERT_TRUE(listedFilm && listedQuiz && listedOther);
  // The first keeps its hash, as does every id that clashes with nothing; the later one takes
  // the next free value.
  EXPECT_EQ(listedFilm->clientIndex, IdHash(kFilmTimer));
  EXPECT_EQ(listedQuiz->clientIndex, IdHash(kFilmTimer) + 1);
  EXPECT_EQ(listedOther->clientIndex, IdHash(other.id));

  const size_t updates = pvr.UpdatesDone(UpdateKind::Timers);
  ASSERT_EQ(pvr.DeleteTimer(*listedFilm, false), PVR_ERROR_NO_ERROR);
  ASSERT_TRUE(WaitUntil([&] { return server.Timers().size() == 2; }));
  std::vector<std::string> left;
  for (const auto& timer : server.Timers())
    left.push_back(timer.name);
  EXPECT_EQ(left, (std::vector<std::string>{"Quiz", "Other"}));

  // Quiz keeps its index while it exists, though its hash is free now.
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, updates + 1, kWait));
  ASSERT_TRUE(pvr.WaitForIdle(kWait));
  ASSERT_FALSE(TimerTitled(pvr, "Film"));
  ASSERT_TRUE(TimerTitled(pvr, "Quiz"));
  EXPECT_EQ(TimerTitled(pvr, "Quiz")->clientIndex, listedQuiz->clientIndex);
}

TEST_F(IdClashTest, ATimerAndASeriesRuleThatHashAlikeListApart)
{
  // Kodi keeps one-shot timers and series rules in one list by client index.
  const jellyfin_sim::Timer film = FilmTimer();
  server.AddTimer(film);
  jellyfin_sim::SeriesTimer rule;
  rule.id = kQuizTimer;
  rule.channelId = bravoId;
  rule.name = "Quiz Night"; // no programme of that name: the rule schedules nothing
  rule.start = now + 3600;
  rule.end = rule.start + 1800;
  server.AddSeriesTimer(rule);

  auto addon = Connect();
  auto& pvr = addon->Pvr();
  const auto listedFilm = TimerTitled(pvr, "Film");
  const auto listedRule = TimerTitled(pvr, "Quiz Night");
  ASSERT_TRUE(listedFilm && listedRule);
  ASSERT_EQ(pvr.Timers().size(), 2u);
  // Timers are listed first, so the timer keeps its hash and the rule takes the next value.
  EXPECT_EQ(listedFilm->clientIndex, IdHash(kFilmTimer));
  EXPECT_EQ(listedRule->clientIndex, IdHash(kFilmTimer) + 1);

  const size_t updates = pvr.UpdatesDone(UpdateKind::Timers);
  ASSERT_EQ(pvr.DeleteTimer(*listedRule, false), PVR_ERROR_NO_ERROR);
  ASSERT_TRUE(WaitUntil([&] { return server.SeriesTimers().empty(); }));
  EXPECT_EQ(server.Timers().size(), 1u);
  ASSERT_TRUE(pvr.WaitForUpdates(UpdateKind::Timers, updates + 1, kWait));
  ASSERT_TRUE(pvr.WaitForIdle(kWait));
  ASSERT_FALSE(TimerTitled(pvr, "Quiz Night"));
  ASSERT_TRUE(TimerTitled(pvr, "Film"));
  EXPECT_EQ(TimerTitled(pvr, "Film")->clientIndex, listedFilm->clientIndex);
}

} // namespace
