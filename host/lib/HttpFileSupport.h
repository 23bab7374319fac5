// What the HttpFile files share: the reader's buffer limits and defaults, the text helpers for
// options and headers, and the state of one libcurl transfer. Internal to the host's HTTP file.
#pragma once

#include "HttpFile.h"

#include <cstdint>
#include <cstdlib>
#include <curl/curl.h>
#include <string>

namespace zelto::host
{
namespace http_support
{

// ADDON_LOG_* levels.
constexpr int kLogDebug = 0;
constexpr int kLogWarning = 2;
constexpr int kLogError = 3;

// The reader's buffer: the write callback pauses the transfer above kPauseBytes and Read
// resumes it below kResumeBytes, so a body of any size streams in constant memory. Up to
// kKeepBehindBytes of already read data stay for short backward seeks without a request.
constexpr size_t kPauseBytes = 256 * 1024;
constexpr size_t kResumeBytes = 64 * 1024;
constexpr size_t kKeepBehindBytes = 32 * 1024;
constexpr size_t kCompactAtBytes = 128 * 1024;

constexpr long kDefaultConnectTimeoutSecs = 10;
constexpr long kDefaultRedirectLimit = 5;
constexpr int kPollMs = 100;
constexpr const char* kDefaultUserAgent =
    "Kodi/22.0 (X11; Linux x86_64) App_Bitness/64 Version/22.0-Piers";
constexpr const char* kDefaultAcceptCharset = "UTF-8,*;q=0.8";

void InitCurlOnce();
bool EqualsNoCase(const std::string& a, const char* b);
std::string Trim(const std::string& text);
std::string UrlDecode(const std::string& text);
std::string UrlEncode(const std::string& text);
std::string Base64Decode(const std::string& text);
std::string WithoutLineBreaks(const std::string& text);
bool ParseInt64(const std::string& text, int64_t& value);
std::string RedactUrl(const std::string& url);
bool IsKeyword(const std::string& name);

} // namespace http_support

struct HttpFile::Transfer
{
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};

  // Body bytes not yet read start at head; up to kKeepBehindBytes before head are
  // kept.
  std::string buffer;
  size_t head = 0;
  bool paused = false;

  // Set once the final response's headers are complete (or its body has started).
  bool headersDone = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  // A 401 may be followed by a second request carrying credentials.
  bool authRetryPossible = false;
  bool noBody = false;

  // Fields of the header block being received; the last block is the final response.
  long status = 0;
  int64_t contentLength = -1;
  std::string contentEncoding;
  std::string acceptRanges;
  std::string contentRange;
  bool hasLocation = false;

  size_t Available() const { return buffer.size() - head; }

  void ResumeIfDrained()
  {
    if (paused && easy != nullptr && Available() < http_support::kResumeBytes)
    {
      // Resuming may deliver held-back data through OnWrite right away.
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user)
  {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->headersDone = true;
    if (transfer->Available() >= http_support::kPauseBytes)
    {
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer->head >= http_support::kCompactAtBytes)
    {
      const size_t drop = transfer->head - http_support::kKeepBehindBytes;
      transfer->buffer.erase(0, drop);
      transfer->head -= drop;
    }
    transfer->buffer.append(data, bytes);
    return bytes;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user)
  {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->headersDone)
      return bytes; // trailers of a chunked body
    const std::string line = http_support::Trim(std::string(data, bytes));
    if (line.compare(0, 5, "HTTP/") == 0)
    {
      transfer->status = 0;
      transfer->contentLength = -1;
      transfer->contentEncoding.clear();
      transfer->acceptRanges.clear();
      transfer->contentRange.clear();
      transfer->hasLocation = false;
      const auto space = line.find(' ');
      if (space != std::string::npos)
        transfer->status = std::strtol(line.c_str() + space + 1, nullptr, 10);
      return bytes;
    }
    if (line.empty())
    {
      // Interim responses: 1xx, a redirect libcurl follows, an authentication round trip.
      // Should libcurl stop at one of them, the body or the end of the transfer settles it.
      const long status = transfer->status;
      const bool interim = status / 100 == 1 || (status / 100 == 3 && transfer->hasLocation) ||
                           (status == 401 && transfer->authRetryPossible);
      if (status > 0 && !interim)
        transfer->headersDone = true;
      return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
      return bytes;
    const std::string name = http_support::Trim(line.substr(0, colon));
    const std::string value = http_support::Trim(line.substr(colon + 1));
    if (http_support::EqualsNoCase(name, "content-length"))
    {
      int64_t length = -1;
      if (http_support::ParseInt64(value, length) && length >= 0)
        transfer->contentLength = length;
    }
    else if (http_support::EqualsNoCase(name, "content-encoding"))
      transfer->contentEncoding = value;
    else if (http_support::EqualsNoCase(name, "accept-ranges"))
      transfer->acceptRanges = value;
    else if (http_support::EqualsNoCase(name, "content-range"))
      transfer->contentRange = value;
    else if (http_support::EqualsNoCase(name, "location"))
      transfer->hasLocation = !value.empty();
    return bytes;
  }
};

} // namespace zelto::host
