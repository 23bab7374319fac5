// Fault injection, the journal, restarts and concurrency of the simulated server.
#include "SimTestSupport.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using simtest::ParseJson;

namespace
{

using Clock = std::chrono::steady_clock;

class SimFaultTest : public simtest::SimTest
{
};

jellyfin_sim::Fault MakeFault(jellyfin_sim::Fault::Kind kind)
{
  jellyfin_sim::Fault fault;
  fault.kind = kind;
  return fault;
}

TEST_F(SimFaultTest, EachKind)
{
  struct Case
  {
    const char* name;
    jellyfin_sim::Fault fault;
    bool transportError; // the client sees no complete answer
    int status;
    bool parses;
    size_t bodySize; // 0 = not checked
  };
  auto with = [](jellyfin_sim::Fault::Kind kind, auto change)
  {
    jellyfin_sim::Fault f = MakeFault(kind);
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"none", MakeFault(jellyfin_sim::Fault::None), false, 200, true, 0},
      {"delay", with(jellyfin_sim::Fault::Delay, [](auto& f) { f.delayMs = 50; }), false, 200, true,
       0},
      {"status",
       with(jellyfin_sim::Fault::Status,
            [](auto& f)
            {
              f.status = 503;
              f.body = "busy";
            }),
       false, 503, false, 4},
      {"invalid JSON", MakeFault(jellyfin_sim::Fault::InvalidJson), false, 200, false, 0},
      {"HTML instead of JSON",
       with(jellyfin_sim::Fault::InvalidJson,
            [](auto& f) { f.body = "<html><body>Bad Gateway</body></html>"; }),
       false, 200, false, 37},
      {"oversized: exactly 32 MiB",
       with(jellyfin_sim::Fault::OversizedBody, [](auto& f) { f.bytes = 33554432; }), false, 200,
       true, 33554432},
      {"oversized: one byte more",
       with(jellyfin_sim::Fault::OversizedBody, [](auto& f) { f.bytes = 33554433; }), false, 200,
       true, 33554433},
      {"cut mid-body", MakeFault(jellyfin_sim::Fault::CutMidBody), true, 0, false, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    server.SetFault("/System/Info/Public", c.fault);
    auto start = Clock::now();
    auto res = Get("/System/Info/Public");
    if (c.transportError)
    {
      EXPECT_FALSE(res);
      continue;
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    bool parses = false;
    ParseJson(res->body, &parses);
    EXPECT_EQ(parses, c.parses);
    if (c.bodySize)
    {
      EXPECT_EQ(res->body.size(), c.bodySize);
    }
    if (c.fault.kind == jellyfin_sim::Fault::Delay)
    {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.fault.delayMs));
    }
  }
}

TEST_F(SimFaultTest, OversizedKeepsTheRealAnswerWhenItFits)
{
  jellyfin_sim::Fault fault = MakeFault(jellyfin_sim::Fault::OversizedBody);
  fault.bytes = 4096;
  server.SetFault("/system/info/PUBLIC", fault);
  auto res = Get("/System/Info/Public");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 4096u);
  EXPECT_EQ(ParseJson(res->body)["Id"].asString(), server.ServerId());
}

TEST_F(SimFaultTest, RoutesPrefixesAndRemainingCount)
{
  jellyfin_sim::Fault fault = MakeFault(jellyfin_sim::Fault::Status);
  fault.status = 500;
  fault.remaining = 2;
  server.SetFault("/system/*", fault);
  EXPECT_EQ(Get("/System/Ping")->status, 500);
  EXPECT_EQ(Get("/QuickConnect/Enabled")->status, 200); // another route
  EXPECT_EQ(Get("/System/Info/Public")->status, 500);
  EXPECT_EQ(Get("/System/Ping")->status, 200); // used up
  server.SetFault("/System/Ping", MakeFault(jellyfin_sim::Fault::InvalidJson));
  server.ClearFaults();
  EXPECT_EQ(Get("/System/Ping")->body, "\"Jellyfin Server\"");
}

TEST_F(SimFaultTest, HoldWaitsForRelease)
{
  server.SetFault("/System/Ping", MakeFault(jellyfin_sim::Fault::Hold));
  auto held = std::async(std::launch::async, [this] { return Get("/System/Ping"); });
  ASSERT_TRUE(server.WaitForRequests("GET", "/System/Ping", 1, 5000));
  for (int i = 0; i < 500 && server.HeldCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server.HeldCount(), 1u);
  // Other routes still answer while one is held.
  EXPECT_EQ(Get("/System/Info/Public")->status, 200);
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  server.ReleaseHeld();
  auto res = held.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(SimFaultTest, StopReturnsPromptlyWithHeldRequestsAndStartReusesThePort)
{
  const std::string token = Login("alice", "secret");
  const int port = server.Port();
  server.SetFault("/System/Ping", MakeFault(jellyfin_sim::Fault::Hold));
  auto held = std::async(std::launch::async, [this] { return Get("/System/Ping"); });
  ASSERT_TRUE(server.WaitForRequests("GET", "/System/Ping", 1, 5000));
  for (int i = 0; i < 500 && server.HeldCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto start = Clock::now();
  server.Stop();
  // The hold never ends by itself: a stop that waited for it would not return at all.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  auto cut = held.get();
  EXPECT_FALSE(cut && cut->status == 200 && cut->body == "\"Jellyfin Server\"");
  EXPECT_FALSE(Get("/System/Ping")); // nothing listens

  server.ClearFaults();
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.Port(), port);
  auto res = Get("/Users/" + alice, WithToken(token));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200); // the data model, tokens included, survives a restart
}

TEST_F(SimFaultTest, JournalRecordsEveryRequest)
{
  server.ClearJournal();
  Post("/System/Ping?A=1&b=two%20words", "{}", {{"X-Custom", "Value"}});
  Get("/Nowhere");
  auto journal = server.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method, "POST");
  EXPECT_EQ(journal[0].path, "/System/Ping");
  EXPECT_EQ(journal[0].query, "A=1&b=two%20words");
  EXPECT_EQ(journal[0].headers.at("x-custom"), "Value");
  EXPECT_EQ(journal[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(journal[0].body, "{}");
  EXPECT_EQ(journal[0].status, 200);
  EXPECT_EQ(journal[1].status, 404);
  EXPECT_EQ(server.CountRequests("post", "/system/"), 1u);
  EXPECT_EQ(server.CountRequests("", "/"), 2u);
}

TEST_F(SimFaultTest, ConcurrentRequests)
{
  const std::string token = Login("alice", "secret");
  jellyfin_sim::GenerateLineup(server, 50, 1, 7);
  server.ClearJournal();
  const int threads = 8, perThread = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
  {
    workers.emplace_back(
        [&, t]
        {
          for (int i = 0; i < perThread; ++i)
          {
            std::string path = (i % 2) ? "/LiveTv/Channels?Limit=10&StartIndex=" + std::to_string(t)
                                       : "/LiveTv/Programs?Limit=20";
            auto res = Get(path, WithToken(token));
            bool parsed = false;
            // The guide may be empty for a moment while the line-up is replaced.
            if (res && res->status == 200 && ParseJson(res->body, &parsed)["Items"].isArray() &&
                parsed)
              ++ok;
            if (i == perThread / 2 && t == 0)
              jellyfin_sim::GenerateLineup(server, 60, 1, 8); // the model changes under load
          }
        });
  }
  for (auto& w : workers)
    w.join();
  EXPECT_EQ(ok.load(), threads * perThread);
  EXPECT_EQ(server.CountRequests("GET", "/LiveTv/"), static_cast<size_t>(threads * perThread));
}

} // namespace
