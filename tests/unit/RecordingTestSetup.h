/*
 * Test scaffolding that adds a two-channel line-up, a shared channel loader and a recording
 * manager to the live-TV setup, with all three using the same client and settings. A host-side
 * function table collects the records the manager hands over. Start must run before any other
 * member is used. Recordings and Timers each build a fresh collector per call, and Requests
 * filters the server journal.
 */
#pragma once

#include "LiveTvTestSetup.h"
#include "data/ChannelGroups.h"
#include "data/Channels.h"
#include "jellyfin/JellyfinChannelLoader.h"
#include "jellyfin/JellyfinRecordingManager.h"
#include "utilities/Clock.h"

#include <kodi/addon-instance/PVR.h>
#include <memory>
#include <string>
#include <vector>

namespace zelto::test
{

// Host side of the recording and timer result sets.
struct RecordingCollector
{
  std::vector<kodi::addon::PVRRecording> recordings;
  std::vector<kodi::addon::PVRTimer> timers;
  // The result sets call into this function table. kodiInstance points back at this collector, so
  // the captureless callbacks can find it.
  AddonToKodiFuncTable_PVR toKodi{};
  AddonInstance_PVR instance{};

  RecordingCollector()
  {
    toKodi.kodiInstance = this;
    toKodi.TransferRecordingEntry = [](KODI_HANDLE self, PVR_HANDLE, const PVR_RECORDING* entry)
    { static_cast<RecordingCollector*>(self)->recordings.emplace_back(*entry); };
    toKodi.TransferTimerEntry = [](KODI_HANDLE self, PVR_HANDLE, const PVR_TIMER* entry)
    { static_cast<RecordingCollector*>(self)->timers.emplace_back(*entry); };
    instance.toKodi = &toKodi;
  }
  // Not copyable: toKodi.kodiInstance and instance.toKodi point into this object, so a copy would
  // still feed the original.
  RecordingCollector(const RecordingCollector&) = delete;
  RecordingCollector& operator=(const RecordingCollector&) = delete;
};

// The live-TV set-up plus a two-channel line-up loaded by a shared loader, and a recording
// manager wired to both, as the instance wires them after a connection.
struct RecordingTestSetup
{
  LiveTvTestSetup live;
  std::shared_ptr<nuvrel::jellyfin::JellyfinChannelLoader> loader;
  std::shared_ptr<nuvrel::jellyfin::JellyfinRecordingManager> manager;
  std::string alphaId, betaId;
  int alphaUid = 0, betaUid = 0;

  void Start(const std::map<std::string, std::string>& extraSettings = {})
  {
    live.Start(extraSettings);
    std::vector<jellyfin_sim::Channel> lineup(2);
    lineup[0].name = "Alpha";
    lineup[0].number = "1";
    lineup[1].name = "Beta";
    lineup[1].number = "2";
    for (auto& channel : lineup)
      channel.id = jellyfin_sim::MakeId(channel.name);
    alphaId = lineup[0].id;
    betaId = lineup[1].id;
    live.server.SetChannels(lineup);

    loader = std::make_shared<nuvrel::jellyfin::JellyfinChannelLoader>(live.client, live.settings);
    // Channels and groups only receive the load and are dropped at the end of Start; the loader
    // keeps the uids the manager later reads.
    nuvrel::Channels channels(live.settings);
    nuvrel::ChannelGroups groups(channels, live.settings);
    channels.Init();
    groups.Init();
    // An ASSERT in a void function returns from Start only, so a failed load leaves manager null
    // for the caller.
    ASSERT_TRUE(loader->LoadChannels(channels, groups));
    alphaUid = loader->GetChannelUid(alphaId);
    betaUid = loader->GetChannelUid(betaId);
    ASSERT_NE(alphaUid, 0);
    manager = std::make_shared<nuvrel::jellyfin::JellyfinRecordingManager>(live.client, loader,
                                                                           live.settings);
    // The journal is cleared so that tests see only their own requests.
    live.server.ClearJournal();
  }

  std::vector<kodi::addon::PVRRecording> Recordings()
  {
    RecordingCollector collector;
    kodi::addon::PVRRecordingsResultSet results(&collector.instance, nullptr);
    manager->GetRecordings(results);
    return collector.recordings;
  }

  std::vector<kodi::addon::PVRTimer> Timers()
  {
    RecordingCollector collector;
    kodi::addon::PVRTimersResultSet results(&collector.instance, nullptr);
    manager->GetTimers(results);
    return collector.timers;
  }

  // Requests of one method whose path starts with the prefix, in order.
  std::vector<jellyfin_sim::JournalEntry> Requests(const std::string& method,
                                                   const std::string& pathPrefix) const
  {
    std::vector<jellyfin_sim::JournalEntry> found;
    for (const auto& entry : live.server.Journal())
    {
      // rfind at position 0 checks whether the path starts with the prefix.
      if (entry.method == method && entry.path.rfind(pathPrefix, 0) == 0)
        found.push_back(entry);
    }
    return found;
  }

  ~RecordingTestSetup()
  {
    // The manager is released before the loader, and both are released before the live setup's
    // client and server go away.
    manager.reset();
    loader.reset();
  }
};

} // namespace zelto::test
