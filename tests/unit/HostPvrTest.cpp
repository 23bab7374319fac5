// The host's PVR side against a minimal add-on table written here: Kodi's view of the result
// sets, members of unknown channels dropped, triggers handled on the host's own thread and
// never inside the add-on's call, stray transfers, and the connection-state history.
#include "KodiTestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using zelto::host::UpdateKind;
using zelto::test::KodiTestEnvironment;
using namespace std::chrono_literals;

// What the fake add-on saw; the C callbacks cannot capture.
struct FakeAddon
{
  std::atomic<int> channelCalls{0};
  std::atomic<bool> insideGroupsCall{false};
  std::atomic<bool> reentered{false};
  std::thread::id channelsThread;
  PVR_HANDLE savedHandle = nullptr;
} g_fake;

PVR_ERROR FakeGetChannels(PVR_INST inst, PVR_HANDLE handle, bool radio)
{
  ++g_fake.channelCalls;
  g_fake.channelsThread = std::this_thread::get_id();
  if (g_fake.insideGroupsCall)
    g_fake.reentered = true;
  if (!radio)
    for (unsigned int uid : {1u, 2u})
    {
      PVR_CHANNEL channel{};
      channel.iUniqueId = uid;
      channel.iChannelNumber = uid;
      channel.strChannelName = uid == 1 ? "One" : "Two";
      inst->toKodi->TransferChannelEntry(inst->toKodi->kodiInstance, handle, &channel);
    }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR FakeGetChannelGroups(PVR_INST inst, PVR_HANDLE handle, bool radio)
{
  g_fake.insideGroupsCall = true;
  // A trigger raised inside a call must not bring the host back into the add-on here.
  inst->toKodi->TriggerChannelUpdate(inst->toKodi->kodiInstance);
  std::this_thread::sleep_for(50ms);
  if (!radio)
  {
    PVR_CHANNEL_GROUP group{"News", false, 1};
    inst->toKodi->TransferChannelGroup(inst->toKodi->kodiInstance, handle, &group);
  }
  g_fake.insideGroupsCall = false;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR FakeGetMembers(PVR_INST inst, PVR_HANDLE handle, const PVR_CHANNEL_GROUP* group)
{
  for (unsigned int uid : {2u, 99u})
  {
    PVR_CHANNEL_GROUP_MEMBER member{group->strGroupName, uid, uid, 0, 0};
    inst->toKodi->TransferChannelGroupMember(inst->toKodi->kodiInstance, handle, &member);
  }
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR FakeGetEpg(PVR_INST, PVR_HANDLE handle, int, time_t, time_t)
{
  g_fake.savedHandle = handle; // a broken add-on keeps the handle beyond the call
  return PVR_ERROR_SERVER_ERROR;
}

class HostPvrTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_fake.channelCalls = 0;
    g_fake.reentered = false;
    m_instance = m_kodi.PvrInstanceStruct();
    KodiToAddonFuncTable_PVR* table = m_instance->pvr->toAddon;
    table->addonInstance = &g_fake;
    table->GetChannels = FakeGetChannels;
    table->GetChannelGroups = FakeGetChannelGroups;
    table->GetChannelGroupMembers = FakeGetMembers;
    table->GetEPGForChannel = FakeGetEpg;
  }
  void TearDown() override { m_kodi.ForgetPvrInstance(); }

  AddonToKodiFuncTable_PVR* ToKodi() { return m_instance->pvr->toKodi; }

  KodiTestEnvironment m_kodi;
  KODI_ADDON_INSTANCE_STRUCT* m_instance = nullptr;
};

TEST_F(HostPvrTest, InstanceRecordCarriesTypeIdAndPaths)
{
  EXPECT_EQ(m_instance->info->type, ADDON_INSTANCE_PVR);
  EXPECT_STREQ(m_instance->info->id, "1");
  EXPECT_EQ(std::string(m_instance->pvr->props->strUserPath), m_kodi.ProfileDir() + "/");
  EXPECT_GT(m_instance->pvr->props->iEpgMaxFutureDays, 0);
}

TEST_F(HostPvrTest, TriggersRunOnTheHostThreadAndFillKodisView)
{
  ToKodi()->TriggerChannelUpdate(ToKodi()->kodiInstance);
  ToKodi()->TriggerChannelGroupsUpdate(ToKodi()->kodiInstance);
  ASSERT_TRUE(m_kodi.Pvr().WaitForUpdates(UpdateKind::ChannelGroups, 1, 5s));
  ASSERT_TRUE(m_kodi.Pvr().WaitForIdle(5s));

  EXPECT_NE(g_fake.channelsThread, std::this_thread::get_id());
  EXPECT_FALSE(g_fake.reentered) << "the trigger raised inside GetChannelGroups re-entered";
  EXPECT_GE(m_kodi.Pvr().UpdatesDone(UpdateKind::Channels), 1u);
  // One from the test, one from each GetChannelGroups call (TV and radio).
  EXPECT_EQ(m_kodi.Pvr().TriggersReceived(UpdateKind::Channels), 3u);

  ASSERT_EQ(m_kodi.Pvr().Channels().size(), 2u);
  EXPECT_EQ(m_kodi.Pvr().Channels()[1].channelName, "Two");
  ASSERT_EQ(m_kodi.Pvr().Groups().size(), 1u);
  const auto members = m_kodi.Pvr().Members("News");
  ASSERT_EQ(members.size(), 1u) << "the member of unknown channel 99 is dropped";
  EXPECT_EQ(members[0].channelUniqueId, 2u);
  EXPECT_EQ(m_kodi.Pvr().DroppedMembers(), 1u);
}

TEST_F(HostPvrTest, FailedCallsKeepTheViewAndLateTransfersAreDropped)
{
  std::vector<zelto::host::EpgTag> tags;
  EXPECT_EQ(m_kodi.Pvr().GetEPGForChannel(1, 0, 100, &tags), PVR_ERROR_SERVER_ERROR);
  EPG_TAG tag{};
  tag.iUniqueBroadcastId = 7;
  tag.iUniqueChannelId = 1;
  ToKodi()->TransferEpgEntry(ToKodi()->kodiInstance, g_fake.savedHandle, &tag);
  EXPECT_EQ(m_kodi.Pvr().StrayTransfers(), 1u);
  EXPECT_TRUE(m_kodi.Pvr().Epg(1).empty());
  uint64_t total = 0;
  uint64_t used = 0;
  EXPECT_EQ(m_kodi.Pvr().GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED)
      << "an empty slot answers NOT_IMPLEMENTED";
}

TEST_F(HostPvrTest, ConnectionStatesAreRecordedAndToastedLikeKodi)
{
  auto report = [&](int state, const char* message)
  { ToKodi()->ConnectionStateChange(ToKodi()->kodiInstance, "http://nas:8096", state, message); };
  report(PVR_CONNECTION_STATE_CONNECTING, "");
  report(PVR_CONNECTION_STATE_CONNECTED, "");
  report(PVR_CONNECTION_STATE_CONNECTED, "");
  report(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, "");
  EXPECT_TRUE(m_kodi.Pvr().WaitForState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE, 1s));

  const auto history = m_kodi.Pvr().ConnectionHistory();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_TRUE(history[2].repeated);
  EXPECT_EQ(history[3].connectionString, "http://nas:8096");
  // Connected after connecting is silent; unreachable after connected is shown.
  const auto toasts = m_kodi.Notifications();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(toasts[0].fromHost);
  EXPECT_EQ(toasts[0].message, "Server is unreachable (http://nas:8096)");
}

} // namespace
