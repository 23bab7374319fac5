#pragma once

namespace nuvrel
{

enum class StreamType : int
{
  Hls = 0,
  Dash = 1,
  SmoothStreaming = 2,
  MpegTs = 3,
  Plugin = 4,
  // A mime type was given but is none we know.
  UnknownMimeType = 5,
  // No mime type was given.
  Other = 6,
};

} // namespace nuvrel
