// The instance under concurrent calls, with the simulated server holding chosen requests so
// that the interleavings are fixed: stream requests that overlap, a close during a slow
// PlaybackInfo, a channel reload that meets a connection set-up, and channel lookups.
#include "KodiTestEnvironment.h"
#include "addon/Nuvrel.h"
#include "utilities/Clock.h"

#include <SuiteHelpers.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <jellyfin_sim/FakeJellyfin.h>
#include <json/json.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using zelto::test::kWait;
using zelto::test::WaitUntil;

using jellyfin_sim::FakeJellyfin;
using jellyfin_sim::Fault;
using nuvrel::utilities::Clock;
using zelto::host::UpdateKind;
using zelto::test::KodiTestEnvironment;
using namespace std::chrono_literals;

namespace
{

const char* const kDeviceId = "0f0e0d0c-0b0a-4098-8765-432100000000";

Fault Hold()
{
  Fault fault;
  fault.kind = Fault::Hold;
  return fault;
}

class InstanceConcurrencyTest : public testing::Test
{
protected:
  void TearDown() override
  {
    server.ClearFaults();
    server.ReleaseHeld();
    instance.reset();
    kodi.reset();
    server.Stop();
    Clock::SetScale(1);
  }

  // A connected instance with `count` channels loaded and handed to Kodi.
  void Start(int count)
  {
    Clock::SetScale(20);
    for (int i = 1; i <= count; ++i)
    {
      jellyfin_sim::Channel channel;
      channel.id = jellyfin_sim::MakeId("channel" + std::to_string(i));
      channel.name = "Channel " + std::to_string(i);
      channel.number = std::to_string(i);
      server.AddChannel(channel);
      channelIds.push_back(channel.id);
    }
    ASSERT_TRUE(server.Start());
    const std::string userId = server.AddUser("viewer", "secret").id;
    const std::string token = server.IssueToken(userId, kDeviceId);

    KodiTestEnvironment::Options options;
    options.storedSettings = {{"jellyfinServerAddress", server.BaseUrl()},
                              {"jellyfinAccessToken", token},
                              {"jellyfinUserId", userId},
                              {"deviceId", kDeviceId},
                              {"isLoggedIn", "true"},
                              {"connectioncheckinterval", "5"},
                              {"connectionchecktimeout", "1"}};
    kodi = std::make_unique<KodiTestEnvironment>(options);
    instance = kodi->MakePvrInstance<nuvrel::Nuvrel>();
    ASSERT_TRUE(instance->Initialise());
    ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));
    ASSERT_TRUE(kodi->Pvr().WaitForUpdates(UpdateKind::Channels, 1, kWait));
    ASSERT_EQ(kodi->Pvr().Channels().size(), static_cast<size_t>(count));
  }

  zelto::host::Channel KodiChannel(const std::string& name) const
  {
    for (const auto& channel : kodi->Pvr().Channels())
    {
      if (channel.channelName == name)
        return channel;
    }
    ADD_FAILURE() << "no channel " << name;
    return {};
  }

  static std::string Property(const std::vector<kodi::addon::PVRStreamProperty>& properties,
                              const std::string& name)
  {
    for (const auto& property : properties)
    {
      if (property.GetName() == name)
        return property.GetValue();
    }
    return "";
  }

  // Kodi's record of a channel, as its threads hand it to the instance.
  kodi::addon::PVRChannel Record(const std::string& name) const
  {
    kodi::addon::PVRChannel record;
    record.SetUniqueId(KodiChannel(name).uniqueId);
    return record;
  }

  Json::Value ReadJson(const std::string& relative) const
  {
    std::ifstream file(kodi->ProfilePath(relative));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Json::Value value;
    std::istringstream stream(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, stream, &value, &errors);
    return value;
  }

  std::string PlaybackInfoPath(int index) const
  {
    return "/Items/" + channelIds.at(index) + "/PlaybackInfo";
  }

  FakeJellyfin server;
  std::vector<std::string> channelIds;
  std::unique_ptr<KodiTestEnvironment> kodi;
  std::shared_ptr<nuvrel::Nuvrel> instance;
};

TEST_F(InstanceConcurrencyTest, OverlappingStreamRequestsEachGetTheirOwnSessionAndCloseNeverWaits)
{
  Start(2);
  // Kodi's threads call the instance directly.
  const auto first = Record("Channel 1");
  const auto second = Record("Channel 2");

  // The first channel's PlaybackInfo waits at the server.
  server.SetFault(PlaybackInfoPath(0), Hold());
  std::vector<kodi::addon::PVRStreamProperty> firstProperties;
  std::thread slow(
      [&] { instance->GetChannelStreamProperties(first, PVR_SOURCE_DEFAULT, firstProperties); });
  ASSERT_TRUE(WaitUntil([&] { return server.HeldCount() == 1; }));

  // Meanwhile Kodi closes the stream and asks for the second channel: neither waits for the
  // server's answer about the first.
  auto close = std::async(std::launch::async, [&] { instance->CloseLiveStream(); });
  std::vector<kodi::addon::PVRStreamProperty> secondProperties;
  auto fast = std::async(std::launch::async,
                         [&] {
                           return instance->GetChannelStreamProperties(second, PVR_SOURCE_DEFAULT,
                                                                       secondProperties);
                         });
  const bool closed = close.wait_for(kWait) == std::future_status::ready;
  const bool resolved = fast.wait_for(kWait) == std::future_status::ready;
  server.ReleaseHeld();
  slow.join();
  ASSERT_TRUE(closed) << "CloseLiveStream waited for another request's PlaybackInfo";
  ASSERT_TRUE(resolved) << "a stream request waited for another request's PlaybackInfo";
  EXPECT_EQ(fast.get(), PVR_ERROR_NO_ERROR);

  // Each request hands out the play session that its own PlaybackInfo opened.
  const std::string firstSession = Property(firstProperties, "pvr.zelto.playsessionid");
  const std::string secondSession = Property(secondProperties, "pvr.zelto.playsessionid");
  ASSERT_FALSE(firstSession.empty());
  ASSERT_FALSE(secondSession.empty());
  EXPECT_NE(firstSession, secondSession);
  EXPECT_EQ(ReadJson("pending/" + firstSession + ".json")["ItemId"].asString(), channelIds[0]);
  EXPECT_EQ(ReadJson("pending/" + secondSession + ".json")["ItemId"].asString(), channelIds[1]);

  // The resolution that finished last is the current session, whole.
  const Json::Value session = ReadJson("session.json");
  EXPECT_EQ(session["PlaySessionId"].asString(), firstSession);
  EXPECT_EQ(session["ItemId"].asString(), channelIds[0]);
}

TEST_F(InstanceConcurrencyTest, AReloadAndAConnectionSetUpLoadTheLineUpOneAfterTheOther)
{
  Start(3);
  const size_t loadsBefore = server.CountRequests("GET", "/LiveTv/Channels");
  const size_t setUpsBefore = server.CountRequests("GET", "/System/Info/Public");

  // The update thread's reload waits at the server...
  server.SetFault("/LiveTv/Channels", Hold());
  instance->reloadRequested = true;
  ASSERT_TRUE(WaitUntil([&] { return server.HeldCount() == 1; }));

  // ...while the connection monitor sees an outage end and sets the connection up again.
  server.SetFault("/System/Ping", Fault::WithStatus(503));
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, kWait));
  server.SetFault("/System/Ping", Fault());
  ASSERT_TRUE(server.WaitForRequests("GET", "/System/Info/Public", setUpsBefore + 1, 20000));

  // The set-up's load does not start while the reload's is under way.
  EXPECT_FALSE(server.WaitForRequests("GET", "/LiveTv/Channels", loadsBefore + 2, 1000));
  EXPECT_EQ(server.HeldCount(), 1u);

  // Once the first load is answered the second one runs, and both end.
  server.SetFault("/LiveTv/Channels", Fault());
  server.ReleaseHeld();
  ASSERT_TRUE(server.WaitForRequests("GET", "/LiveTv/Channels", loadsBefore + 2, 20000));
  ASSERT_TRUE(WaitUntil(
      [&]
      {
        for (const auto& entry : server.Journal())
        {
          if (entry.path == "/LiveTv/Channels" && entry.status == 0)
            return false;
        }
        return true;
      }));
  ASSERT_TRUE(kodi->Pvr().WaitForState(PVR_CONNECTION_STATE_CONNECTED, kWait));

  // Every channel Kodi has is known to the guide.
  for (const auto& channel : kodi->Pvr().Channels())
  {
    EXPECT_EQ(kodi->Pvr().GetEPGForChannel(static_cast<int>(channel.uniqueId), 0,
                                           std::time(nullptr) + 86400),
              PVR_ERROR_NO_ERROR)
        << channel.channelName;
  }
}

TEST_F(InstanceConcurrencyTest, GuideTagQueriesFindTheirChannelByUniqueId)
{
  Start(3);
  const auto channels = kodi->Pvr().Channels();
  zelto::host::EpgTag tag;
  tag.startTime = std::time(nullptr) - 3600;
  tag.endTime = tag.startTime + 1800;
  for (const auto& channel : channels)
  {
    tag.uniqueChannelId = channel.uniqueId;
    bool recordable = false;
    bool playable = true;
    EXPECT_EQ(kodi->Pvr().IsEPGTagRecordable(tag, recordable), PVR_ERROR_NO_ERROR);
    EXPECT_EQ(kodi->Pvr().IsEPGTagPlayable(tag, playable), PVR_ERROR_NO_ERROR);
    EXPECT_TRUE(recordable);
    // No reference playlist, so no catchup.
    EXPECT_FALSE(playable);
  }
  std::vector<zelto::host::StreamProperty> properties;
  zelto::host::Channel unknown;
  unknown.uniqueId = 12345;
  EXPECT_EQ(kodi->Pvr().GetChannelStreamProperties(unknown, 0, properties), PVR_ERROR_SERVER_ERROR);
}

} // namespace
