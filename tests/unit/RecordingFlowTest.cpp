// Recordings and timers against the simulated server's own model and clock: a timer made from
// the guide starts recording, shows as in progress, plays and ends; recorded bytes are read
// through the host's file layer.
#include "PvrResultCollector.h"
#include "RecordingTestSetup.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using nuvrel::jellyfin::JellyfinChannelLoader;

namespace
{

class RecordingFlowTest : public testing::Test
{
protected:
  void SetUp() override
  {
    setup.Start();
    // The server's clock runs hours behind the add-on's, so that every recording of these tests
    // has ended, for the add-on, before it began.
    serverStart = nuvrel::utilities::Clock::NowSeconds() / 3600 * 3600 - 6 * 3600;
    setup.live.server.SetClock(serverStart);
  }

  std::string Property(const std::vector<kodi::addon::PVRStreamProperty>& properties,
                       const std::string& name)
  {
    for (const auto& property : properties)
    {
      if (property.GetName() == name)
        return property.GetValue();
    }
    return "<absent>";
  }

  std::string ReadAll()
  {
    std::string bytes;
    unsigned char buffer[65536];
    for (int round = 0; round < 10000; ++round)
    {
      const int read = setup.manager->ReadRecordedStream(buffer, sizeof(buffer));
      if (read <= 0)
        break;
      bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(read));
    }
    return bytes;
  }

  kodi::addon::PVRRecording RecordingWithId(const std::string& id)
  {
    kodi::addon::PVRRecording recording;
    recording.SetRecordingId(id);
    return recording;
  }

  std::string AddFinishedRecording(const std::string& name)
  {
    jellyfin_sim::Recording recording;
    recording.channelId = setup.alphaId;
    recording.name = name;
    recording.start = serverStart - 7200;
    recording.end = serverStart - 3600;
    return setup.live.server.AddRecording(recording);
  }

  zelto::test::LogCapture log;
  zelto::test::RecordingTestSetup setup;
  zelto::test::PvrResultCollector guide;
  time_t serverStart = 0;
};

TEST_F(RecordingFlowTest, GuideTimerRecordsPlaysAndEnds)
{
  jellyfin_sim::Program match;
  match.id = jellyfin_sim::MakeId("match");
  match.channelId = setup.alphaId;
  match.name = "Match";
  match.start = serverStart + 600;
  match.end = serverStart + 2400;
  setup.live.server.SetPrograms({match});
  kodi::addon::PVREPGTagsResultSet results(&guide.instance, nullptr);
  ASSERT_EQ(setup.loader->LoadEpg(setup.alphaUid, serverStart, serverStart + 86400, results),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(guide.epgTags.size(), 1u);
  const unsigned int epgUid = guide.epgTags[0].GetUniqueBroadcastId();

  kodi::addon::PVRTimer timer;
  timer.SetTimerType(1);
  timer.SetEPGUid(epgUid);
  timer.SetClientChannelUid(setup.alphaUid);
  timer.SetTitle("Match");
  timer.SetStartTime(match.start);
  timer.SetEndTime(match.end);
  ASSERT_EQ(setup.manager->AddTimer(timer), PVR_ERROR_NO_ERROR);

  // Scheduled.
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  auto timers = setup.Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].GetState(), PVR_TIMER_STATE_SCHEDULED);
  EXPECT_EQ(timers[0].GetEPGUid(), epgUid);
  EXPECT_EQ(timers[0].GetClientChannelUid(), setup.alphaUid);
  EXPECT_EQ(timers[0].GetTimerType(), 1u);
  EXPECT_TRUE(setup.Recordings().empty());

  // The server starts recording; the recording finds its guide entry through its timer.
  setup.live.server.AdvanceClock(900);
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  timers = setup.Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].GetState(), PVR_TIMER_STATE_RECORDING);
  auto recordings = setup.Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].GetTitle(), "Match");
  EXPECT_EQ(recordings[0].GetFlags(), 16u);
  EXPECT_EQ(recordings[0].GetEPGEventId(), epgUid);
  EXPECT_EQ(recordings[0].GetChannelUid(), setup.alphaUid);
  EXPECT_EQ(recordings[0].GetDuration(), 1800);
  EXPECT_TRUE(setup.manager->HasRecordingForEpgTag(epgUid, setup.alphaUid));
  const std::string recordingId = recordings[0].GetRecordingId();

  std::vector<kodi::addon::PVRStreamProperty> properties;
  ASSERT_EQ(setup.manager->GetRecordingStreamProperties(recordings[0], properties),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(Property(properties, "isrealtimestream"), "true");
  // Played through the adaptive input stream when the settings ask for it.
  setup.live.kodi->SetStoredSetting("inProgressInputStream", "0");
  setup.live.settings->ReadSettings();
  properties.clear();
  ASSERT_EQ(setup.manager->GetRecordingStreamProperties(recordings[0], properties),
            PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Property(properties, "isrealtimestream"), "true");
  EXPECT_EQ(Property(properties, "inputstream"), "inputstream.adaptive");
  EXPECT_EQ(Property(properties, "inputstream.adaptive.manifest_type"), "hls");
  EXPECT_EQ(Property(properties, "inputstream.adaptive.play_timeshift_buffer"), "true");
  // The server's playlist needs the token: in the add-on's header properties, not in the URL.
  EXPECT_EQ(Property(properties, "streamurl").find('|'), std::string::npos);
  EXPECT_EQ(Property(properties, "streamurl").find(setup.live.token), std::string::npos);
  const std::string headers = Property(properties, "inputstream.adaptive.stream_headers");
  EXPECT_EQ(headers.rfind("Authorization=", 0), 0u) << headers;
  EXPECT_NE(headers.find(setup.live.token), std::string::npos) << headers;
  EXPECT_EQ(Property(properties, "inputstream.adaptive.manifest_headers"), headers);
  EXPECT_EQ(properties.size(), 8u);

  // Commercial breaks of a recording that is still being written are left alone.
  std::vector<kodi::addon::PVREDLEntry> entries;
  EXPECT_EQ(setup.manager->GetRecordingEdl(recordings[0], entries), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(entries.empty());

  // It ends: the timer goes, the recording stays as a finished one.
  setup.live.server.AdvanceClock(3600);
  setup.live.kodi->ClearCaptures();
  EXPECT_EQ(setup.manager->PollChanges(), 3);
  EXPECT_TRUE(setup.Timers().empty());
  recordings = setup.Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].GetRecordingId(), recordingId);
  EXPECT_EQ(recordings[0].GetFlags(), 0u);
  EXPECT_EQ(recordings[0].GetDuration(), 1800);
  // It was being played (its stream was resolved above) when it finished.
  const auto toasts = setup.live.kodi->Notifications();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message, "Recording finished while it was being watched: Match");
  EXPECT_EQ(setup.manager->PollChanges(), 0);

  properties.clear();
  ASSERT_EQ(setup.manager->GetRecordingStreamProperties(recordings[0], properties),
            PVR_ERROR_NO_ERROR);
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].GetName(), "streamurl");
  EXPECT_EQ(properties[1].GetName(), "isrealtimestream");
  EXPECT_EQ(properties[1].GetValue(), "false");

  ASSERT_TRUE(setup.manager->OpenRecordedStream(recordings[0]));
  EXPECT_EQ(ReadAll(), setup.live.server.RecordingContent(recordingId));
  setup.manager->CloseRecordedStream();
}

TEST_F(RecordingFlowTest, RecordedStreamReadsAndSeeksTheServersBytes)
{
  const std::string id = AddFinishedRecording("Film");
  const std::string content = setup.live.server.RecordingContent(id);
  ASSERT_GT(content.size(), 1000000u);

  ASSERT_TRUE(setup.manager->OpenRecordedStream(RecordingWithId(id)));
  EXPECT_EQ(setup.manager->LengthRecordedStream(), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(log.Contains("OpenRecordedStream - Recording stream open, length: " +
                           std::to_string(content.size())));

  struct SeekCase
  {
    const char* name;
    int64_t offset;
    int whence;
    int64_t expected;
  };
  const int64_t size = static_cast<int64_t>(content.size());
  const SeekCase seeks[] = {{"middle", size / 2, SEEK_SET, size / 2},
                            {"forward from there", 4096, SEEK_CUR, size / 2 + 4096 + 1000},
                            {"back to the start", 0, SEEK_SET, 0},
                            {"near the end", size - 500, SEEK_SET, size - 500}};
  for (const SeekCase& seek : seeks)
  {
    const int64_t position = setup.manager->SeekRecordedStream(seek.offset, seek.whence);
    ASSERT_EQ(position, seek.expected) << seek.name;
    unsigned char buffer[1000];
    const int read = setup.manager->ReadRecordedStream(buffer, sizeof(buffer));
    const size_t expectedRead = std::min<size_t>(1000, content.size() - position);
    ASSERT_EQ(read, static_cast<int>(expectedRead)) << seek.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), expectedRead),
              content.substr(position, expectedRead))
        << seek.name;
  }

  // A second recording replaces the first.
  const std::string second = AddFinishedRecording("Second film");
  log.Clear();
  ASSERT_TRUE(setup.manager->OpenRecordedStream(RecordingWithId(second)));
  EXPECT_TRUE(log.Contains("CloseRecordedStream - Closing recording stream"));
  EXPECT_EQ(ReadAll(), setup.live.server.RecordingContent(second));
  setup.manager->CloseRecordedStream();
  EXPECT_EQ(setup.manager->ReadRecordedStream(nullptr, 0), -1);
}

TEST_F(RecordingFlowTest, FailedOpenLeavesNoStream)
{
  EXPECT_FALSE(setup.manager->OpenRecordedStream(RecordingWithId("unknown")));
  EXPECT_TRUE(log.Contains("OpenRecordedStream - Failed to open recording stream: unknown"));
  unsigned char buffer[16];
  EXPECT_EQ(setup.manager->ReadRecordedStream(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(setup.manager->SeekRecordedStream(0, SEEK_SET), -1);
  EXPECT_EQ(setup.manager->LengthRecordedStream(), -1);
}

TEST_F(RecordingFlowTest, ConnectionCutMidReadEndsTheRead)
{
  const std::string id = AddFinishedRecording("Cut");
  const std::string content = setup.live.server.RecordingContent(id);
  jellyfin_sim::Fault cut;
  cut.kind = jellyfin_sim::Fault::CutMidBody;
  cut.bytes = 200000;
  setup.live.server.SetFault("/Videos/*", cut);

  if (!setup.manager->OpenRecordedStream(RecordingWithId(id)))
    return; // refusing the stream at once is as good as a short read
  // The read ends, short of the whole recording, instead of waiting for bytes that never come.
  EXPECT_LT(ReadAll().size(), content.size());
  setup.manager->CloseRecordedStream();
}

TEST_F(RecordingFlowTest, DeleteWithoutDeleteRightsUsesTheLiveTvPath)
{
  const std::string id = AddFinishedRecording("Old");
  setup.live.server.SetUserCanDelete(setup.live.userId, false);
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  ASSERT_EQ(setup.Recordings().size(), 1u);

  EXPECT_EQ(setup.manager->DeleteRecording(RecordingWithId(id)), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(setup.Requests("DELETE", "/Items/" + id).size(), 1u);
  EXPECT_EQ(setup.Requests("DELETE", "/LiveTv/Recordings/" + id).size(), 1u);
  setup.manager->PollChanges();
  EXPECT_TRUE(setup.Recordings().empty());
}

TEST_F(RecordingFlowTest, PlayedStateAndResumePointReachTheServer)
{
  const std::string id = AddFinishedRecording("Watched");
  const auto recording = RecordingWithId(id);
  ASSERT_EQ(setup.manager->SetRecordingLastPlayedPosition(recording, 90), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(setup.live.server.GetUserItemData(id, setup.live.userId).playbackPositionTicks,
            900000000);
  ASSERT_EQ(setup.manager->PollChanges(), 3);
  EXPECT_EQ(setup.Recordings().at(0).GetLastPlayedPosition(), 90);
  EXPECT_EQ(setup.Recordings().at(0).GetPlayCount(), 0);

  ASSERT_EQ(setup.manager->SetRecordingPlayCount(recording, 1), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(setup.live.server.GetUserItemData(id, setup.live.userId).played);
  EXPECT_EQ(setup.manager->PollChanges(), 2);
  EXPECT_EQ(setup.Recordings().at(0).GetPlayCount(), 1);

  ASSERT_EQ(setup.manager->SetRecordingPlayCount(recording, 0), PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(setup.live.server.GetUserItemData(id, setup.live.userId).played);
}

TEST_F(RecordingFlowTest, CommercialBreaksOfAFinishedRecording)
{
  setup.live.kodi->SetStoredSetting("mediaSegmentsEnabled", "true");
  setup.live.kodi->SetStoredSetting("skipCommercialMode", "1");
  setup.live.settings->ReadSettings();
  const std::string id = AddFinishedRecording("With breaks");
  jellyfin_sim::MediaSegment first, intro;
  first.startTicks = 6000000000;
  first.endTicks = 9000000000;
  intro.type = "Intro";
  intro.startTicks = 0;
  intro.endTicks = 600000000;
  setup.live.server.SetMediaSegments(id, {intro, first});
  ASSERT_EQ(setup.manager->PollChanges(), 3);

  std::vector<kodi::addon::PVREDLEntry> entries;
  ASSERT_EQ(setup.manager->GetRecordingEdl(RecordingWithId(id), entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].GetStart(), 600000);
  EXPECT_EQ(entries[0].GetEnd(), 900000);
  EXPECT_EQ(entries[0].GetType(), PVR_EDL_TYPE_COMBREAK);
}

} // namespace
