// What pvrhost prints about a logged-in add-on and a simulated server: JSON that stays valid
// whatever the server sends, the guide around now, and secrets shown only when asked for.
#include "AddonHarness.h"

#include <SuiteHelpers.h>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <sstream>

using zelto::test::ParseJson;
using zelto::test::ReadFile;

namespace
{

using zelto::test::RunPvrhost;
using zelto::test::TemporaryFolder;

// Strict UTF-8 check: no stray continuation bytes, no overlong forms, no surrogates.
bool IsValidUtf8(const std::string& text)
{
  // Reading the bytes as unsigned char keeps the comparisons against 0x80 and above correct
  // whether plain char is signed or not.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();)
  {
    const unsigned char lead = bytes[i];
    // The lead byte fixes the sequence length; continuation bytes (0x80–0xbf), the overlong
    // two-byte leads 0xc0 and 0xc1, and 0xf5 and above give 0 and are rejected. For example, the
    // Latin-1 byte 0xe9 gives 3 and 0xff gives 0.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xc2 && lead <= 0xdf ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text is invalid.
    if (length == 0 || i + length > text.size())
      return false;
    // The mask keeps only the payload bits of the lead byte: 0x7f >> 2 = 0x1f for two bytes, 0x0f
    // for three and 0x07 for four.
    unsigned int code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k)
    {
      // Every following byte must have the form 10xxxxxx. In "Caf\xe9 \xff", 0xe9 asks for two
      // more bytes, but the space (0x20) that follows fails here.
      if ((bytes[i + k] & 0xc0) != 0x80)
        return false;
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    // Each length has a smallest code it may carry, which rejects overlong forms: E0 80 80 decodes
    // to 0, below 0x800. Codes above 0x10ffff and the UTF-16 surrogate range are refused as well.
    const unsigned int minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < minimum[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

class PvrhostOutputTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.Start());
    const std::string userId = server.AddUser("alice", "wonderland").id;
    token = server.IssueToken(userId, "pvrhost-device");

    jellyfin_sim::Channel channel;
    channel.id = jellyfin_sim::MakeId("one");
    // Latin-1 and a lone 0xff: not UTF-8, as a careless server might send it.
    channel.name = "Caf\xe9 \xff TV";
    channel.number = "1";
    server.SetChannels({channel});

    const std::time_t now = std::time(nullptr);
    std::vector<jellyfin_sim::Program> programmes(3);
    const char* titles[] = {"Earlier Show", "Current Show", "Later Show"};
    for (int i = 0; i < 3; ++i)
    {
      programmes[i].channelId = channel.id;
      programmes[i].name = titles[i];
      // With i = 0, 1, 2 the programmes run from now−5400 to now−1800, from now−1800 to now+1800,
      // and from now+1800 to now+5400. Only "Current Show" spans now.
      programmes[i].start = now - 5400 + i * 3600;
      programmes[i].end = programmes[i].start + 3600;
    }
    server.SetPrograms(programmes);

    // Shared arguments give pvrhost a profile and the stored settings of a logged-in user, so it
    // never has to log in. Each run appends its own options and command.
    base = {"--profile", profile.Path(),
            "--set",     "jellyfinServerAddress=" + server.BaseUrl(),
            "--set",     "deviceId=pvrhost-device",
            "--set",     "jellyfinAccessToken=" + token,
            "--set",     "jellyfinUserId=" + userId,
            "--set",     "isLoggedIn=true"};
  }

  zelto::test::ProcessResult Run(std::vector<std::string> arguments)
  {
    // Work on a copy, so the arguments of one run never pile up into the next.
    std::vector<std::string> all = base;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunPvrhost(all);
  }

  jellyfin_sim::FakeJellyfin server;
  TemporaryFolder profile;
  std::string token;
  std::vector<std::string> base;
};

TEST_F(PvrhostOutputTest, JsonStaysValidUtf8WhateverTheServerSends)
{
  const auto run = Run({"--json", "channels"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(IsValidUtf8(run.out)) << run.out;
  const Json::Value document = ParseJson(run.out);
  ASSERT_EQ(document["channels"].size(), 1u) << run.out;
  // Each invalid byte becomes the three-byte UTF-8 replacement character, and the spaces around it
  // are kept.
  EXPECT_EQ(document["channels"][0]["channelName"].asString(), "Caf\xEF\xBF\xBD \xEF\xBF\xBD TV");
}

TEST_F(PvrhostOutputTest, GuideDefaultsToAWindowThatHoldsTheProgrammeOnAir)
{
  const auto list = Run({"--json", "channels"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The UID comes from the add-on's own channel list, because the guide command is addressed by
  // it.
  const std::string uid = std::to_string(ParseJson(list.out)["channels"][0]["uniqueId"].asUInt());

  const auto text = Run({"epg", uid});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // In text mode only the programme airing now carries the "[on air]" mark; the later one is
  // listed without it.
  EXPECT_NE(text.out.find("Current Show  [on air]"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Later Show"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Later Show  [on air]"), std::string::npos) << text.out;

  const auto json = Run({"--json", "epg", uid});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json::Value document = ParseJson(json.out);
  // With no --start given, the window begins at least an hour before now.
  EXPECT_LE(document["start"].asInt64(), static_cast<Json::Int64>(std::time(nullptr)) - 3600);
  bool current = false;
  for (const auto& entry : document["entries"])
    current = current || entry["title"].asString() == "Current Show";
  EXPECT_TRUE(current) << json.out;
}

TEST_F(PvrhostOutputTest, SecretsAppearOnlyWhenAskedForAndNeverInTheLog)
{
  const auto list = Run({"--json", "channels"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::string uid = std::to_string(ParseJson(list.out)["channels"][0]["uniqueId"].asUInt());

  // Transcoded: the server's playlist needs the token (its live-stream files do not).
  const auto hidden = Run({"--set", "forceTranscode=true", "stream", uid});
  ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
  // By default the token in the printed stream URL is replaced by the REDACTED marker.
  EXPECT_EQ(hidden.out.find(token), std::string::npos) << hidden.out;
  EXPECT_NE(hidden.out.find("REDACTED"), std::string::npos) << hidden.out;

  // Not implied by the options that print more.
  const auto verbose = Run({"--json", "--verbose", "settings"});
  // Neither --json nor --verbose reveals the token, on stdout or on stderr.
  EXPECT_EQ(verbose.out.find(token), std::string::npos);
  EXPECT_EQ(verbose.err.find(token), std::string::npos);

  const auto revealed = Run({"--reveal-secrets", "--verbose", "stream", uid});
  ASSERT_EQ(revealed.exitCode, 0) << revealed.err;
  // When revealed, the token appears percent-encoded inside the URL, after Token=" written as
  // %3d%22.
  EXPECT_NE(revealed.out.find("Token%3d%22" + token), std::string::npos) << revealed.out;
  EXPECT_EQ(revealed.err.find(token), std::string::npos) << "echoed log lines stay redacted";
  const auto settings = Run({"--reveal-secrets", "--json", "settings"});
  EXPECT_NE(settings.out.find(token), std::string::npos);

  // None of the runs above, the revealing ones included, wrote the token to the add-on's log file
  // in the profile.
  EXPECT_EQ(ReadFile(profile.Path() + "/kodi.log").find(token), std::string::npos);
}

} // namespace
