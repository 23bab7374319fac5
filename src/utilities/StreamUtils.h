#pragma once

#include "StreamType.h"

#include <string>

namespace nuvrel
{
namespace utilities
{

// Stream classification and Kodi's "url|name=value&name=value" header notation.
class StreamUtils
{
public:
  // tsFallback: the caller knows the stream to be an MPEG transport stream.
  static StreamType GetStreamType(const std::string& url, const std::string& mimeType,
                                  bool tsFallback = false);
  static std::string GetManifestType(StreamType streamType);
  static std::string GetMimeType(StreamType streamType);

  // Leaves the URL unchanged when a header of that name already follows the '|'.
  static std::string AddHeader(const std::string& url, const std::string& headerName,
                               const std::string& headerValue, bool encodeHeaderValue);
  static std::string AddHeaderToStreamUrl(const std::string& url, const std::string& headerName,
                                          const std::string& headerValue);
};

} // namespace utilities
} // namespace nuvrel
