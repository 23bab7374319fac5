#pragma once

#include "StreamType.h"

#include <string>
#include <utility>
#include <vector>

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

  // Takes the headers off url and answers them as inputstream.adaptive's own properties, so that
  // the URL Kodi logs holds none of them and they reach the segment requests too. Kodi 20's
  // inputstream.adaptive sends its stream headers with every request, manifests included;
  // later versions send those to segments and the manifest headers to manifests.
  static std::vector<std::pair<std::string, std::string>> TakeAdaptiveHeaders(std::string& url);
};

} // namespace utilities
} // namespace nuvrel
