#include "LiveTvTestSetup.h"
#include "jellyfin/ChannelOverrides.h"
#include "utilities/Clock.h"

#include <SuiteHelpers.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sstream>
#include <string>

using zelto::test::ParseJson;

using nuvrel::jellyfin::ChannelOverrides;
using nuvrel::utilities::Clock;

namespace
{

namespace fs = std::filesystem;

std::string ReadText(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// A PlaybackInfo answer whose identifiers the test chooses.
std::string PlaybackAnswer(const std::string& playSessionId, const std::string& liveStreamId)
{
  std::string source =
      R"({"Id":"ms1","Path":"http://192.0.2.7/live/1.ts","SupportsDirectPlay":true)";
  if (!liveStreamId.empty())
    source += R"(,"LiveStreamId":")" + liveStreamId + "\"";
  return R"({"MediaSources":[)" + source + R"(}],"PlaySessionId":")" + playSessionId + "\"}";
}

class SessionFilesTest : public testing::Test
{
protected:
  void SetUp() override { setup.Start(); }

  std::string SessionPath() const { return setup.kodi->ProfilePath("session.json"); }
  std::string PendingDir() const { return setup.kodi->ProfilePath("pending"); }

  zelto::test::LogCapture log;
  zelto::test::LiveTvTestSetup setup;
};

TEST_F(SessionFilesTest, LiveSessionWritesSessionAndPendingFile)
{
  setup.Answer("/Items/*", PlaybackAnswer("a/b:c-1", "ls1"));
  const long long before = Clock::NowMilliseconds();
  EXPECT_EQ(setup.loader->GetLiveStreamUrl("item1", ChannelOverrides()),
            "http://192.0.2.7/live/1.ts");
  const long long after = Clock::NowMilliseconds();

  const std::string session = ReadText(SessionPath());
  EXPECT_EQ(session.find('\n'), std::string::npos) << "written compactly";
  const Json::Value value = ParseJson(session);
  EXPECT_EQ(value["ItemId"], "item1");
  EXPECT_EQ(value["MediaSourceId"], "ms1");
  EXPECT_EQ(value["PlaySessionId"], "a/b:c-1");
  EXPECT_EQ(value["LiveStreamId"], "ls1");
  EXPECT_EQ(value["PlayMethod"], "DirectPlay");
  EXPECT_EQ(value["InProgress"], false);
  EXPECT_EQ(value["BaseUrl"], setup.server.BaseUrl());
  EXPECT_GE(value["WrittenAtMs"].asInt64(), before);
  EXPECT_LE(value["WrittenAtMs"].asInt64(), after);
  EXPECT_EQ(value.size(), 8u);

  EXPECT_EQ(ReadText(PendingDir() + "/a_b_c-1.json"), session);
  EXPECT_FALSE(fs::exists(SessionPath() + ".tmp"));
  EXPECT_EQ(setup.loader->GetPlayingItemId(), "item1");
  EXPECT_EQ(setup.loader->GetPlaySessionId(), "a/b:c-1");

  setup.loader->CloseLiveStream();
  EXPECT_TRUE(log.Contains("CloseLiveStream - Clearing session a/b:c-1, stream ls1"));
  EXPECT_EQ(setup.loader->GetPlaySessionId(), "");
  EXPECT_EQ(setup.loader->GetPlayingItemId(), "item1") << "closing touches no file";

  log.Clear();
  setup.loader->CloseLiveStream();
  EXPECT_EQ(log.CountStartingWith("CloseLiveStream"), 0u) << "an empty session logs nothing";
}

TEST_F(SessionFilesTest, WithoutLiveStreamOnlySessionJson)
{
  setup.Answer("/Items/*", PlaybackAnswer("ps2", ""));
  EXPECT_FALSE(setup.loader->GetRecordingStreamUrl("rec1", false, ChannelOverrides()).empty());
  EXPECT_EQ(ParseJson(ReadText(SessionPath()))["PlaySessionId"], "ps2");
  EXPECT_FALSE(fs::exists(PendingDir()));
}

TEST_F(SessionFilesTest, InProgressFlagFollowsTheLastResolution)
{
  setup.Answer("/Items/*", PlaybackAnswer("ps3", "ls3"));
  EXPECT_FALSE(setup.loader->GetRecordingStreamUrl("rec1", true, ChannelOverrides()).empty());
  EXPECT_EQ(ParseJson(ReadText(SessionPath()))["InProgress"], true);
  EXPECT_FALSE(setup.loader->GetLiveStreamUrl("item1", ChannelOverrides()).empty());
  EXPECT_EQ(ParseJson(ReadText(SessionPath()))["InProgress"], false);
}

TEST_F(SessionFilesTest, PlaylistSessionHasGeneratedId)
{
  const long long before = Clock::NowSeconds();
  setup.loader->WritePlaylistSessionFile("X");
  const long long after = Clock::NowSeconds();

  const Json::Value value = ParseJson(ReadText(SessionPath()));
  const std::string id = value["PlaySessionId"].asString();
  ASSERT_EQ(id.rfind("X-", 0), 0u) << id;
  const long long seconds = std::stoll(id.substr(2));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(value["ItemId"], "X");
  EXPECT_EQ(value["LiveStreamId"], "");
  EXPECT_EQ(value["MediaSourceId"], "");
  EXPECT_EQ(value["PlayMethod"], "DirectPlay");
  EXPECT_EQ(setup.loader->GetPlaySessionId(), id);
  EXPECT_FALSE(fs::exists(PendingDir()));
}

TEST_F(SessionFilesTest, SessionWrittenWhenPendingFolderCannotBeMade)
{
  WriteText(PendingDir(), "a file where the folder should be");
  setup.Answer("/Items/*", PlaybackAnswer("ps4", "ls4"));
  EXPECT_FALSE(setup.loader->GetLiveStreamUrl("item4", ChannelOverrides()).empty());
  EXPECT_EQ(ParseJson(ReadText(SessionPath()))["ItemId"], "item4");
  EXPECT_TRUE(fs::is_regular_file(PendingDir()));
}

TEST_F(SessionFilesTest, FailedResolutionLeavesNoSessionButKeepsFiles)
{
  setup.Answer("/Items/*", PlaybackAnswer("ps5", "ls5"), 1);
  EXPECT_FALSE(setup.loader->GetLiveStreamUrl("item5", ChannelOverrides()).empty());
  setup.Answer("/Items/*", R"({"MediaSources":[],"ErrorCode":"NoCompatibleStream"})");
  EXPECT_EQ(setup.loader->GetLiveStreamUrl("item6", ChannelOverrides()), "");
  EXPECT_TRUE(log.Contains("RequestPlaybackInfo - PlaybackInfo returned no media sources for "
                           "item item6"));
  EXPECT_EQ(setup.loader->GetPlaySessionId(), "");
  EXPECT_EQ(setup.loader->GetPlayingItemId(), "item5");
}

TEST_F(SessionFilesTest, PlayingItemIdOfBrokenFiles)
{
  EXPECT_EQ(setup.loader->GetPlayingItemId(), "") << "missing";
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"not json", ""},
      {"[1,2]", ""},
      {R"({"PlaySessionId":"p"})", ""},
      {R"({"ItemId":{"x":1}})", ""},
      {R"({"ItemId":"abc"})", "abc"},
  };
  for (const auto& [content, expected] : cases)
  {
    WriteText(SessionPath(), content);
    EXPECT_EQ(setup.loader->GetPlayingItemId(), expected) << content;
  }
}

} // namespace
