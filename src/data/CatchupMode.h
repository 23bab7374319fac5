#pragma once

namespace nuvrel
{

// How catchup URLs of a channel are built from its stream URL or the playlist's template.
enum class CatchupMode : int
{
  Disabled = 0,
  Default = 1,
  Append = 2,
  Shift = 3,
  Flussonic = 4,
  XtreamCodes = 5,
  Timeshift = 6,
  Vod = 7,
};

} // namespace nuvrel
