#pragma once

#include "catchup/CatchupTemplates.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kodi
{
namespace addon
{
class PVREPGTag;
} // namespace addon
} // namespace kodi

namespace nuvrel
{

class InstanceSettings;

namespace data
{
class Channel;
} // namespace data

// Turns a channel's catchup configuration and a guide entry into something Kodi can play: a
// catchup URL from the channel's template, a live URL with its time placeholders filled, and
// the properties that make inputstream.ffmpegdirect play a catchup or timeshift stream.
//
// The controller carries the window of the last preparation from one call to the next, so the
// stream-property callbacks that use it must come one after the other. It takes no lock.
class CatchupController
{
public:
  // Sorted property name -> value; insertion never overwrites an earlier value.
  using Properties = std::map<std::string, std::string>;
  using NowFunction = std::function<std::time_t()>;

  static constexpr const char* INPUTSTREAM_FFMPEGDIRECT = "inputstream.ffmpegdirect";

  // Reads the clock through utilities::Clock and writes broken-down times in the device's zone.
  explicit CatchupController(const std::shared_ptr<InstanceSettings>& settings);
  // For tests: a fixed clock and zone.
  CatchupController(const std::shared_ptr<InstanceSettings>& settings, NowFunction now,
                    LocalTimeZone zone);

  // Live playback of a channel: catchup properties (with the window left by the last guide
  // entry prepared as live) when the channel supports catchup from a timeshifting source.
  void ProcessChannelForPlayback(const data::Channel& channel, Properties& props);
  // A past programme played from its start like a recording (begin/end buffers added).
  void ProcessEPGTagForVideoPlayback(const kodi::addon::PVREPGTag& tag,
                                     const data::Channel& channel, Properties& props);
  // A programme played as if live with the whole catchup window seekable.
  void ProcessEPGTagForTimeshiftedPlayback(const kodi::addon::PVREPGTag& tag,
                                           const data::Channel& channel, Properties& props);
  void SetCatchupInputStreamProperties(bool playbackAsLive, const data::Channel& channel,
                                       Properties& props);

  // Empty when there is no catchup window.
  std::string GetCatchupUrl(const data::Channel& channel) const;
  // The channel's template, unexpanded, when a window exists; else empty.
  std::string GetCatchupUrlFormatString(const data::Channel& channel) const;
  // The channel's live URL with its time placeholders filled for the last programme.
  std::string ProcessStreamUrl(const data::Channel& channel) const;
  // url with only the "now" placeholders filled (device clock and zone).
  static std::string FormatLiveUrl(const std::string& url, const data::Channel& channel);

  std::int32_t GetTimezoneShift(const data::Channel& channel) const;
  void UpdateProgrammeFrom(const kodi::addon::PVREPGTag& tag);
  bool IsFromTimeshiftedEpgTag() const { return m_fromTimeshiftedEpgTag; }
  // Whether the window prepared as live belongs to this channel: only its next live request
  // continues in it; every other channel plays live.
  bool IsFromTimeshiftedEpgTag(int channelUid) const
  {
    return m_fromTimeshiftedEpgTag && m_timeshiftedChannelUid == channelUid;
  }

  // Whether a programme starting at `start` lies inside the channel's catchup window at `now`
  // (and, with onlyFinished, has ended). False for channels without catchup support.
  static bool IsInCatchupWindow(const data::Channel& channel, std::time_t start, std::time_t end,
                                std::time_t now, bool onlyFinished);

  // Read access for diagnostics and tests.
  std::int64_t GetCatchupBufferStartTime() const { return m_catchupBufferStartTime; }
  std::int64_t GetCatchupBufferEndTime() const { return m_catchupBufferEndTime; }
  std::int64_t GetLiveBufferStartTime() const { return m_liveBufferStartTime; }
  std::int64_t GetCatchupBufferOffset() const { return m_catchupBufferOffset; }
  bool IsEpgVideoPlayback() const { return m_epgVideoPlayback; }

private:
  std::int64_t m_catchupBufferStartTime = 0;
  std::int64_t m_catchupBufferEndTime = 0;
  std::int64_t m_liveBufferStartTime = 0;
  std::int64_t m_catchupBufferOffset = 0;
  bool m_epgVideoPlayback = false;
  bool m_fromTimeshiftedEpgTag = false;
  int m_timeshiftedChannelUid = 0;
  std::int64_t m_programmeStartTime = 0;
  std::int64_t m_programmeEndTime = 0;
  std::shared_ptr<InstanceSettings> m_settings;
  NowFunction m_now;
  LocalTimeZone m_zone;
};

} // namespace nuvrel
