#pragma once

#include "CatchupMode.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kodi
{
namespace addon
{
class PVRChannel;
} // namespace addon
} // namespace kodi

namespace nuvrel
{

class InstanceSettings;

namespace data
{

// One channel of the line-up: a plain value record, copied freely between the collections,
// the loader and the playback path.
class Channel
{
public:
  explicit Channel(std::shared_ptr<InstanceSettings> settings);

  // Every field back to its default; the settings pointer stays.
  void Reset();

  // Copies every field except the settings pointer.
  void UpdateTo(Channel& target) const;
  void UpdateTo(kodi::addon::PVRChannel& target) const;

  // Never overwrites: the first value stored for a key wins.
  void AddProperty(const std::string& key, const std::string& value);
  std::string GetProperty(const std::string& key) const;
  void RemoveProperty(const std::string& key);

  // Moves a non-empty property into a "|name=value" header of the stream URL.
  void TryToAddPropertyAsHeader(const std::string& propertyKey, const std::string& headerName);

  void SetStreamURL(const std::string& url);

  // Keeps positive values and -1; anything else becomes 0.
  void SetCatchupDays(int days);
  bool IsCatchupSupported() const;

  static std::string GetCatchupModeText(CatchupMode mode);

  // Turns the catchup mode and the channel's URL into a catchup template and derives whether
  // it can be timeshifted, whether it terminates and its granularity.
  void ConfigureCatchupMode();
  // Template generators of the catchup modes; true when the URL suits the mode.
  bool GenerateAppendCatchupSource(const std::string& url);
  void GenerateShiftCatchupSource(const std::string& url);
  bool GenerateFlussonicCatchupSource(const std::string& url);
  bool GenerateXtreamCodesCatchupSource(const std::string& url);
  // Number of brace-enclosed placeholders of a template, as the timeshift verdict counts them.
  static size_t CountTemplatePlaceholders(const std::string& urlTemplate);

  bool radio = false;
  int uniqueId = 0;
  int channelNumber = 0;
  int subChannelNumber = 0;
  std::string channelName;
  std::string iconPath;
  std::string streamURL; // written only through SetStreamURL
  std::string playlistURL;
  bool hasCatchup = false;
  CatchupMode catchupMode = CatchupMode::Disabled;
  int catchupDays = 0;
  std::string catchupSource;
  bool catchupTsStream = false;
  bool validTimeshiftingSource = false;
  bool terminatingSource = false;
  int catchupGranularitySecs = 1;
  int catchupCorrectionSecs = 0;
  std::string jellyfinId;
  std::map<std::string, std::string> properties;
  std::shared_ptr<InstanceSettings> settings;

private:
  // The playlist's request headers: the property that carries each and its header name.
  static constexpr std::pair<std::string_view, std::string_view> PLAYLIST_HEADERS[] = {
      {"http-user-agent", "user-agent"}, {"http-referrer", "referer"}};

  void AnalyseCatchupSource();
  // The value of one of the playlist's headers: its property, or the header it became on the
  // stream URL; empty when the channel has none.
  std::string PlaylistHeader(std::string_view propertyKey, std::string_view headerName) const;
  // Adds the playlist's headers that `url` does not carry yet.
  void AddPlaylistHeaders(std::string& url) const;
};

} // namespace data
} // namespace nuvrel
