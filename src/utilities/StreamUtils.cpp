#include "StreamUtils.h"

#include "StringUtils.h"
#include "WebUtils.h"

namespace nuvrel
{
namespace utilities
{
namespace
{

bool Contains(const std::string& text, const char* part)
{
  return text.find(part) != std::string::npos;
}

} // namespace

StreamType StreamUtils::GetStreamType(const std::string& url, const std::string& mimeType,
                                      bool tsFallback)
{
  if (StartsWith(url, "plugin://"))
    return StreamType::Plugin;
  if (Contains(url, ".m3u8"))
    return StreamType::Hls;
  if (mimeType == "application/x-mpegURL" || mimeType == "application/vnd.apple.mpegurl")
    return StreamType::Hls;
  if (Contains(url, ".mpd"))
    return StreamType::Dash;
  if (mimeType == "application/xml+dash")
    return StreamType::Dash;
  if (Contains(url, ".ism") && !Contains(url, ".ismv") && !Contains(url, ".isma"))
    return StreamType::SmoothStreaming;
  if (mimeType == "video/mp2t" || tsFallback)
    return StreamType::MpegTs;
  return mimeType.empty() ? StreamType::Other : StreamType::UnknownMimeType;
}

std::string StreamUtils::GetManifestType(StreamType streamType)
{
  switch (streamType)
  {
  case StreamType::Hls:
    return "hls";
  case StreamType::Dash:
    return "mpd";
  case StreamType::SmoothStreaming:
    return "ism";
  default:
    return "";
  }
}

std::string StreamUtils::GetMimeType(StreamType streamType)
{
  switch (streamType)
  {
  case StreamType::Hls:
    return "application/x-mpegURL";
  case StreamType::Dash:
    return "application/xml+dash";
  case StreamType::SmoothStreaming:
    return "application/vnd.ms-sstr+xml";
  case StreamType::MpegTs:
    return "video/mp2t";
  default:
    return "";
  }
}

std::string StreamUtils::AddHeader(const std::string& url, const std::string& headerName,
                                   const std::string& headerValue, bool encodeHeaderValue)
{
  std::string result = url;
  const size_t bar = result.find('|');
  if (bar != std::string::npos)
  {
    if (result.find(headerName + "=", bar + 1) != std::string::npos)
      return result;
    result += '&';
  }
  else
  {
    result += '|';
  }
  result += headerName;
  result += '=';
  result += encodeHeaderValue ? WebUtils::UrlEncode(headerValue) : headerValue;
  return result;
}

std::string StreamUtils::AddHeaderToStreamUrl(const std::string& url, const std::string& headerName,
                                              const std::string& headerValue)
{
  return AddHeader(url, headerName, headerValue, false);
}

std::vector<std::pair<std::string, std::string>> StreamUtils::TakeAdaptiveHeaders(std::string& url)
{
  std::vector<std::pair<std::string, std::string>> properties;
  const size_t bar = url.find('|');
  if (bar == std::string::npos)
    return properties;
  const std::string headers = url.substr(bar + 1);
  url.resize(bar);
  if (headers.empty())
    return properties;
  properties.emplace_back("inputstream.adaptive.manifest_headers", headers);
  properties.emplace_back("inputstream.adaptive.stream_headers", headers);
  return properties;
}

} // namespace utilities
} // namespace nuvrel
