// The fault matrix: every server exchange of the add-on against every way a server can fail,
// through the built add-on loaded by the host, against the simulated server. One row per cell
// (exchange x fault). Each cell checks that the add-on neither crashes nor hangs, gives the host
// the answer it gives for a failed exchange, logs a warning or error, keeps what it had
// (line-up, recordings, timers, stored account, session files) and works again once the server
// is well. One add-on serves all cells of an exchange: fault, trigger, check, clear, recover.
#include "FaultMatrix.h"

#include "LoadedAddon.h"

#include <future>

using zelto::e2e::LoadedAddon;
using zelto::e2e::LoggedInSettings;
using zelto::e2e::Stored;
using zelto::host::UpdateKind;

namespace zelto::e2e::matrix
{
namespace
{

// --- the fixture --------------------------------------------------------------------------------

class FaultMatrixTest : public ::testing::TestWithParam<std::string>
{
protected:
  void SetUp() override
  {
    now = std::time(nullptr);
    server.SetClock(now);
    ASSERT_TRUE(server.Start());
    // An administrator: the drive-space question needs one.
    userId = server.AddUser("alice", kPassword, true).id;
    token = server.IssueToken(userId, "matrix-device");
    server.SetQuickConnectAutoApprove(userId, 50);
    server.SetUserCanDelete(userId, true);

    jellyfin_sim::Channel news;
    news.id = jellyfin_sim::MakeId("news");
    news.name = "News One";
    news.number = "4";
    jellyfin_sim::Channel film;
    film.id = jellyfin_sim::MakeId("film");
    film.name = "Film Four";
    film.number = "5";
    server.SetChannels({news, film});

    std::vector<jellyfin_sim::Program> programs;
    for (int i = 0; i < 48; ++i)
    {
      jellyfin_sim::Program program;
      program.channelId = news.id;
      program.name = "Show " + std::to_string(i);
      program.start = now - 1800 + i * 1800;
      program.end = program.start + 1800;
      programs.push_back(program);
    }
    server.SetPrograms(programs);

    jellyfin_sim::Recording old;
    old.channelId = news.id;
    old.name = "Old Film";
    old.start = now - 2 * 86400;
    old.end = old.start + 5400;
    filmId = server.AddRecording(old);
    jellyfin_sim::Recording match;
    match.channelId = news.id;
    match.name = "Cup Final";
    match.start = now - 86400;
    match.end = match.start + 7200;
    matchId = server.AddRecording(match);
    jellyfin_sim::MediaSegment advert;
    advert.startTicks = 6000000000LL;
    advert.endTicks = 9000000000LL;
    server.SetMediaSegments(matchId, {advert});

    jellyfin_sim::Timer timer;
    timer.channelId = news.id;
    timer.name = "Evening Timer";
    timer.start = now + 30 * 3600;
    timer.end = timer.start + 1800;
    server.AddTimer(timer);
    jellyfin_sim::SeriesTimer rule;
    rule.channelId = news.id;
    rule.name = "Weekly Rule";
    rule.start = now + 40 * 3600;
    rule.end = rule.start + 1800;
    server.AddSeriesTimer(rule);

    server.SetLibraries({{"", "Recordings", {{"/srv/recordings", 500000000000LL, 20000000000LL}}}});
    playlistPath = server.ServePlaylist(
        "matrix.m3u", "#EXTM3U\n#EXTINF:-1 tvg-id=\"news\" group-title=\"Matrix\",News One\n"
                      "http://127.0.0.1:9/news.ts\n");
  }

  Stored Settings(const Exchange& exchange) const
  {
    Stored stored = LoggedInSettings(server.BaseUrl(), userId, token,
                                     {{"jellyfinServerName", "Zelto Test Server"},
                                      {"jellyfinDisplayUsername", "alice"},
                                      {"timerRecordingPollInterval", "15"}},
                                     "matrix-device");
    for (const auto& [id, value] : exchange.settings)
      stored[id] = value == "{playlist}" ? server.BaseUrl() + playlistPath : value;
    return stored;
  }

  // Waits for the add-on to be connected and settled after a start or a server restart.
  bool Settle(LoadedAddon& addon)
  {
    auto& pvr = addon.Pvr();
    if (!pvr.WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait))
      return false;
    return pvr.WaitForIdle(kWait);
  }

  void RunCell(Context& c, const Exchange& exchange, const FaultInfo& fault);

  jellyfin_sim::FakeJellyfin server;
  std::time_t now = 0;
  std::string userId, token, filmId, matchId, playlistPath;
};

std::string Dump(LoadedAddon& addon, size_t mark)
{
  std::string text;
  const auto records = addon.Host().Log().AddonRecords();
  size_t from = std::max(mark, records.size() > 40 ? records.size() - 40 : size_t{0});
  for (size_t i = from; i < records.size(); ++i)
    text += "  " + records[i].message + "\n";
  return text;
}

void FaultMatrixTest::RunCell(Context& c, const Exchange& exchange, const FaultInfo& fault)
{
  CellRecord record;
  record.exchange = exchange.name;
  record.fault = fault.name;
  const auto na = exchange.notApplicable.find(fault.id);
  if (na != exchange.notApplicable.end())
  {
    record.applicable = false;
    record.note = na->second;
    Tally::Get().Add(record);
    return;
  }
  const std::string cell = exchange.name + " x " + fault.name;
  const auto started = std::chrono::steady_clock::now();
  std::string problems;

  if (exchange.prepare)
    exchange.prepare(c);
  ASSERT_TRUE(c.Pvr().WaitForIdle(kWait)) << cell;
  const Snapshot before = c.Take(exchange);
  const size_t mark = c.LogMark();

  // The fault.
  std::string route = exchange.route;
  if (route.find("{user}") != std::string::npos)
    route.replace(route.find("{user}"), 6, c.userId);
  jellyfin_sim::Fault injected = MakeFault(fault.id);
  if (exchange.adjust)
    exchange.adjust(c, fault.id, injected);
  Outcome outcome;
  if (fault.id == FaultId::Refused)
  {
    server.Stop();
    outcome = exchange.trigger(c);
  }
  else if (fault.id == FaultId::Stall)
  {
    server.SetFault(route, injected);
    if (!exchange.alsoRoute.empty())
      server.SetFault(exchange.alsoRoute, injected);
    auto running = std::async(std::launch::async, [&] { return exchange.trigger(c); });
    if (!WaitUntil([&] { return server.HeldCount() > 0; }, kWait))
      problems += "the request never reached the stalling server; ";
    // The host's other calls are answered while the exchange waits.
    int amount = 0;
    if (c.Pvr().GetChannelsAmount(amount) != PVR_ERROR_NO_ERROR)
      problems += "the channel count is not answered during the stall; ";
    // The stall ends as a time-out ends it: the connection goes away without an answer.
    if (!exchange.stallEndsByTimeout)
      server.Stop();
    // Two stalled requests left to the host's time-out, and the retries between: a few minutes
    // at most on the slowest machine.
    if (running.wait_for(std::chrono::minutes(4)) != std::future_status::ready)
    {
      problems += "the exchange still hangs after the connection went away; ";
      server.ClearFaults();
      server.Start();
    }
    outcome = running.get();
  }
  else
  {
    server.SetFault(route, injected);
    if (!exchange.alsoRoute.empty())
      server.SetFault(exchange.alsoRoute, injected);
    outcome = exchange.trigger(c);
  }

  const auto unaffected = exchange.unaffected.find(fault.id);
  const Result expected = unaffected != exchange.unaffected.end() ? Result::Ok : Result::Failed;
  if (outcome.result != expected)
    problems += std::string("expected ") + Name(expected) + ", got " + Name(outcome.result) + " (" +
                outcome.detail + "); ";

  if (expected == Result::Failed)
  {
    // A clear line: a warning or an error from the add-on.
    bool logged = false;
    for (const auto& line : c.LogSince(mark))
      if (line.level >= host::LogLevel::Warning)
        logged = true;
    if (!logged)
      problems += "no warning or error was logged; ";
    const Snapshot after = c.Take(exchange);
    const std::string lost = CompareKept(before, after);
    if (!lost.empty())
      problems += "not kept: " + lost + " (before: " + Describe(before) + ")";
  }

  // Recovery: the server is well again.
  server.ClearFaults();
  server.ReleaseHeld();
  if (!server.IsRunning() && !server.Start())
    problems += "the server did not restart; ";
  if (!Settle(c.addon))
    problems += "not connected again after the fault; ";
  if (exchange.prepare)
    exchange.prepare(c);
  const Outcome recovered = exchange.trigger(c);
  if (recovered.result != Result::Ok)
    problems +=
        std::string("no recovery: ") + Name(recovered.result) + " (" + recovered.detail + "); ";

  record.passed = problems.empty();
  record.note = problems;
  Tally::Get().Add(record);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  std::printf("[ matrix   ] %-16s x %-15s %6lld ms %s\n", exchange.name.c_str(), fault.name, ms,
              problems.empty() ? "passed" : ("FAILED: " + problems).c_str());
  std::fflush(stdout);
  EXPECT_TRUE(problems.empty()) << cell << ": " << problems << "\n" << Dump(c.addon, mark);
}

TEST_P(FaultMatrixTest, EveryFault)
{
  const auto rows = Exchanges();
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Exchange& e) { return e.name == GetParam(); });
  ASSERT_NE(row, rows.end());
  // The add-on's clock runs at the matrix's own scale (see kMatrixTimeScale). The library reads
  // the scale once loaded; the usual one is back for later tests once this add-on is gone.
  struct RestoreScale
  {
    ~RestoreScale() { setenv("ZELTO_TIME_SCALE", kTimeScale, 1); }
  } restoreScale;
  LoadedAddon addon(Settings(*row), {}, true,
                    [](host::HostOptions&) { setenv("ZELTO_TIME_SCALE", kMatrixTimeScale, 1); });
  ASSERT_TRUE(Settle(addon));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(UpdateKind::Channels, 1, kWait));
  ASSERT_TRUE(addon.Pvr().WaitForUpdates(UpdateKind::Timers, 1, kWait));

  Context c(server, addon, userId, filmId, matchId, now);
  for (const auto& fault : AllFaults())
    RunCell(c, *row, fault);
}

std::vector<std::string> RowNames()
{
  std::vector<std::string> names;
  for (const auto& row : Exchanges())
    names.push_back(row.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Exchanges, FaultMatrixTest, ::testing::ValuesIn(RowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The figures of the run, printed once all cells have run.
class MatrixFigures : public ::testing::Environment
{
public:
  void TearDown() override { Tally::Get().Print(); }
};

const auto* const kFigures = ::testing::AddGlobalTestEnvironment(new MatrixFigures);

} // namespace
} // namespace zelto::e2e::matrix
