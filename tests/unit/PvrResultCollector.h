#pragma once

#include <cstddef>
#include <kodi/addon-instance/PVR.h>
#include <vector>

namespace zelto::test
{

// Plays the host's side of the PVR result sets: every record the add-on transfers is kept, so
// collections and loaders can be tested without an instance around them.
struct PvrResultCollector
{
  std::vector<kodi::addon::PVRChannel> channels;
  std::vector<kodi::addon::PVRChannelGroup> groups;
  std::vector<kodi::addon::PVRChannelGroupMember> members;
  std::vector<kodi::addon::PVREPGTag> epgTags;
  // Large guides only need counting.
  bool keepEpgTags = true;
  size_t epgTagCount = 0;
  AddonToKodiFuncTable_PVR toKodi{};
  AddonInstance_PVR instance{};

  PvrResultCollector()
  {
    toKodi.kodiInstance = this;
    toKodi.TransferChannelEntry = [](KODI_HANDLE self, PVR_HANDLE, const PVR_CHANNEL* entry)
    { static_cast<PvrResultCollector*>(self)->channels.emplace_back(*entry); };
    toKodi.TransferChannelGroup = [](KODI_HANDLE self, PVR_HANDLE, const PVR_CHANNEL_GROUP* entry)
    { static_cast<PvrResultCollector*>(self)->groups.emplace_back(*entry); };
    toKodi.TransferChannelGroupMember =
        [](KODI_HANDLE self, PVR_HANDLE, const PVR_CHANNEL_GROUP_MEMBER* entry)
    { static_cast<PvrResultCollector*>(self)->members.emplace_back(*entry); };
    toKodi.TransferEpgEntry = [](KODI_HANDLE self, PVR_HANDLE, const EPG_TAG* entry)
    {
      auto* collector = static_cast<PvrResultCollector*>(self);
      ++collector->epgTagCount;
      if (collector->keepEpgTags)
        collector->epgTags.emplace_back(*entry);
    };
    instance.toKodi = &toKodi;
  }
  PvrResultCollector(const PvrResultCollector&) = delete;
  PvrResultCollector& operator=(const PvrResultCollector&) = delete;
};

} // namespace zelto::test
