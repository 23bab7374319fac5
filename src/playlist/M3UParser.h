#pragma once

#include "playlist/M3UChannelInfo.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nuvrel
{

class InstanceSettings;

namespace utilities
{
class StopSignal;
} // namespace utilities

// Reads the reference playlist (an M3U file or URL) and answers, per channel name, what it says
// about the channel: catchup parameters, logo, groups, stream URL and properties.
//
// A playlist is data: its URLs are stored as written and never opened here. Malformed lines
// never stop the parse; whatever is readable is kept.
class M3UParser
{
public:
  explicit M3UParser(std::shared_ptr<InstanceSettings> settings);

  // Reads the playlist at the settings' location (through the host's file layer when it holds
  // "://", else as a local file) and rebuilds the entries and groups; true when at least one
  // entry was stored.
  bool Parse();

  // The instance's stop request: a playlist read in progress ends with it (quietly, as no
  // failure of the playlist).
  void SetStopSignal(std::shared_ptr<const utilities::StopSignal> stop);

  // Parses playlist text already in memory with the given all-channels catchup mode and
  // default catchup days (what Parse takes from the settings).
  void ParseContent(std::string_view content, int allChannelsCatchupMode, int catchupDays);

  // Looked up by the lower-cased name; null when the playlist has no such entry. The pointer
  // stays valid until the next Parse or the parser's end.
  const M3UChannelInfo* GetChannelInfo(const std::string& channelName) const;

  // Every group name of the playlist once, in first-seen order.
  const std::vector<std::string>& GetGroups() const { return m_groups; }

  // One stored entry: the name as the playlist writes it and what it says.
  struct Entry
  {
    std::string name;
    M3UChannelInfo info;
  };

  // Every stored entry in playlist order; an entry whose name (case-insensitively) came before
  // takes that earlier entry's place.
  const std::vector<Entry>& GetEntries() const { return m_entries; }

  // Reads a whole playlist file or URL; false when it cannot be opened or `stop` (may be null)
  // ended the read.
  static bool ReadPlaylist(const std::string& location, std::string& content,
                           const utilities::StopSignal* stop = nullptr);

private:
  struct PendingEntry
  {
    bool active = false;
    std::string_view name; // into the content being parsed
    M3UChannelInfo info;
  };

  static bool LooksLikeHtml(std::string_view content);
  void ParseExtinf(std::string_view line, const std::vector<std::string>& currentGroups,
                   PendingEntry& pending);
  static void ParsePropertyLine(std::string_view line, std::string_view marker,
                                M3UChannelInfo& info);
  // Fills an empty list with the groups of `value`, each once, and adds the new ones to the
  // playlist's groups.
  void SplitGroups(std::string_view value, std::vector<std::string>& target);
  void CommitPending(PendingEntry& pending);

  // Names compared as the lookup wants them: ASCII letters without regard to case, every other
  // byte exactly.
  struct NameHash
  {
    size_t operator()(std::string_view name) const;
  };
  struct NameEqual
  {
    bool operator()(std::string_view a, std::string_view b) const;
  };

  void StoreEntry(std::string name, M3UChannelInfo&& info);

  // Entries in playlist order and their index by name; the index keys are views of the stored
  // names (lookups are by exact name only, so a hash index serves them).
  std::vector<Entry> m_entries;
  std::unordered_map<std::string_view, size_t, NameHash, NameEqual> m_index;
  std::string_view m_lastGroup;       // during a parse only
  size_t* m_lastGroupSplit = nullptr; // its value in m_knownGroups
  std::string m_logLine;
  std::vector<std::string> m_groups;
  std::shared_ptr<InstanceSettings> m_settings;
  std::shared_ptr<const utilities::StopSignal> m_stop;
  // Every group met during a parse, with the number of the last split that took it.
  std::unordered_map<std::string_view, size_t> m_knownGroups;
  size_t m_splitSerial = 0;
  int m_allChannelsCatchupMode = 0;
  int m_defaultCatchupDays = 0;
};

} // namespace nuvrel
