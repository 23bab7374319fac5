#pragma once

#include "playlist/M3UChannelInfo.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nuvrel
{

class InstanceSettings;

// Reads the reference playlist and answers, per channel name, what it says about the channel.
//
// Extension point: reading the playlist is not implemented yet. Parse() reports that nothing
// was read, so the channel loader runs without a playlist; the interface below is the one the
// loader uses and stays as it is when the grammar is filled in.
class M3UParser
{
public:
  explicit M3UParser(std::shared_ptr<InstanceSettings> settings);

  // Rebuilds the entries and groups; true when at least one entry was stored.
  bool Parse();

  // Looked up by the lower-cased name; null when the playlist has no such entry. The pointer
  // stays valid until the next Parse or the parser's end.
  const M3UChannelInfo* GetChannelInfo(const std::string& channelName) const;

  // Every group name of the playlist once, in first-seen order.
  const std::vector<std::string>& GetGroups() const { return m_groups; }

private:
  std::map<std::string, M3UChannelInfo> m_entries;
  std::vector<std::string> m_groups;
  std::shared_ptr<InstanceSettings> m_settings;
};

} // namespace nuvrel
