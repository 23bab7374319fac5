#include "HttpFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <strings.h>

namespace zelto::host
{
namespace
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

void InitCurlOnce()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsNoCase(const std::string& a, const char* b)
{
  return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(const std::string& text)
{
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// '+' is a space; a '%' without two hex digits stays as it is.
std::string UrlDecode(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
  {
    const char c = text[i];
    if (c == '+')
      out += ' ';
    else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
             HexValue(text[i + 2]) >= 0)
    {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
    else
      out += c;
  }
  return out;
}

std::string UrlEncode(const std::string& text)
{
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text)
  {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
    {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// Standard alphabet; characters outside it are skipped, decoding stops at '='.
std::string Base64Decode(const std::string& text)
{
  std::string out;
  unsigned int bits = 0;
  int bitCount = 0;
  for (char c : text)
  {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      continue;
    bits = (bits << 6) | static_cast<unsigned int>(value);
    bitCount += 6;
    if (bitCount >= 8)
    {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
  return out;
}

// A header name or value must not be able to start another header line.
std::string WithoutLineBreaks(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (c != '\r' && c != '\n' && c != '\0')
      out += c;
  }
  return out;
}

bool ParseInt64(const std::string& text, int64_t& value)
{
  const std::string trimmed = Trim(text);
  if (trimmed.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(trimmed.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0')
    return false;
  value = parsed;
  return true;
}

// Drops user info, query values and fragment: tokens must not reach the log.
std::string RedactUrl(const std::string& url)
{
  std::string out = url.substr(0, url.find('#'));
  const auto scheme = out.find("://");
  if (scheme != std::string::npos)
  {
    const auto authorityStart = scheme + 3;
    const auto authorityEnd = out.find_first_of("/?", authorityStart);
    const auto at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at != std::string::npos && at >= authorityStart)
      out.erase(authorityStart, at + 1 - authorityStart);
  }
  const auto query = out.find('?');
  if (query == std::string::npos)
    return out;
  std::string redacted = out.substr(0, query + 1);
  size_t start = query + 1;
  while (start <= out.size())
  {
    auto end = out.find('&', start);
    if (end == std::string::npos)
      end = out.size();
    const std::string part = out.substr(start, end - start);
    const auto equals = part.find('=');
    redacted += equals == std::string::npos ? part : part.substr(0, equals) + "=***";
    if (end < out.size())
      redacted += '&';
    start = end + 1;
  }
  return redacted;
}

// Options Kodi's curl file treats itself; every other name is a request header.
bool IsKeyword(const std::string& name)
{
  static const char* const keywords[] = {
      "postdata",       "customrequest", "connection-timeout",
      "acceptencoding", "encoding",      "user-agent",
      "referer",        "cookie",        "accept-charset",
      "auth",           "seekable",      "noshout",
      "sslcipherlist",  "verifypeer",    "redirect-limit",
      "failonerror",
  };
  for (const char* keyword : keywords)
  {
    if (EqualsNoCase(name, keyword))
      return true;
  }
  return false;
}

} // namespace

struct HttpFile::Transfer
{
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorText[CURL_ERROR_SIZE] = {};

  // Body bytes not yet read start at head; up to kKeepBehindBytes before head are kept.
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
    if (paused && easy != nullptr && Available() < kResumeBytes)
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
    if (transfer->Available() >= kPauseBytes)
    {
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer->head >= kCompactAtBytes)
    {
      const size_t drop = transfer->head - kKeepBehindBytes;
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
    const std::string line = Trim(std::string(data, bytes));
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
    const std::string name = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "content-length"))
    {
      int64_t length = -1;
      if (ParseInt64(value, length) && length >= 0)
        transfer->contentLength = length;
    }
    else if (EqualsNoCase(name, "content-encoding"))
      transfer->contentEncoding = value;
    else if (EqualsNoCase(name, "accept-ranges"))
      transfer->acceptRanges = value;
    else if (EqualsNoCase(name, "content-range"))
      transfer->contentRange = value;
    else if (EqualsNoCase(name, "location"))
      transfer->hasLocation = !value.empty();
    return bytes;
  }
};

bool HttpFile::CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

HttpFile::HttpFile(const std::string& url, HttpSettings settings) : m_settings(std::move(settings))
{
  const auto bar = url.find('|');
  m_url = url.substr(0, bar);
  if (bar == std::string::npos)
    return;
  const std::string suffix = url.substr(bar + 1);
  size_t start = 0;
  while (start <= suffix.size())
  {
    auto end = suffix.find('&', start);
    if (end == std::string::npos)
      end = suffix.size();
    const std::string part = suffix.substr(start, end - start);
    const auto equals = part.find('=');
    const std::string name = UrlDecode(part.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : UrlDecode(part.substr(equals + 1));
    if (!name.empty())
      SetProtocolOption(name, value);
    start = end + 1;
  }
}

HttpFile::~HttpFile()
{
  Close();
}

bool HttpFile::AddOption(int type, const std::string& name, const std::string& value)
{
  switch (type)
  {
  case kOptionQuery:
  {
    if (name.empty())
      return false;
    const auto fragment = m_url.find('#');
    const std::string fragmentText = fragment == std::string::npos ? "" : m_url.substr(fragment);
    std::string base = m_url.substr(0, fragment);
    base += base.find('?') == std::string::npos ? '?' : '&';
    base += UrlEncode(name) + "=" + UrlEncode(value);
    m_url = base + fragmentText;
    return true;
  }
  case kOptionProtocol:
  case kOptionHeader:
    if (name.empty())
      return false;
    SetProtocolOption(name, value);
    return true;
  case kOptionCredentials:
    m_userName = name;
    m_password = value;
    m_hasCredentials = true;
    return true;
  default:
    return false;
  }
}

void HttpFile::SetProtocolOption(const std::string& name, const std::string& value)
{
  // The map compares without case, so a later spelling replaces an earlier one.
  m_options[name] = {name, value};
}

const std::string* HttpFile::FindOption(const std::string& key) const
{
  const auto it = m_options.find(key);
  return it == m_options.end() ? nullptr : &it->second.second;
}

bool HttpFile::Aborted() const
{
  return m_settings.abort && m_settings.abort->load();
}

void HttpFile::Log(int level, const std::string& message) const
{
  if (m_settings.log)
    m_settings.log(level, message);
}

bool HttpFile::Open(unsigned int flags)
{
  Close();
  InitCurlOnce();
  m_flags = flags;
  m_responseCode = 0;
  m_effectiveUrl.clear();
  const std::string logUrl = RedactUrl(m_url);

  m_multi = curl_multi_init();
  if (m_multi == nullptr)
  {
    Log(kLogError, "cannot create a transfer for " + logUrl);
    return false;
  }
  std::unique_ptr<Transfer> transfer = StartTransfer(0);
  if (!transfer)
  {
    Log(kLogError, "cannot create a transfer for " + logUrl);
    Close();
    return false;
  }
  Log(kLogDebug, "opening " + logUrl);

  Transfer& current = *transfer;
  if (!Drive([&] { return current.headersDone || current.finished; }))
  {
    Log(kLogDebug, "open aborted for " + logUrl);
    DropTransfer(transfer);
    Close();
    return false;
  }

  // A transfer that ended cleanly ended on its final response, even one that looked interim
  // (a 401 libcurl did not retry, a 3xx it did not follow).
  if (current.finished && current.result == CURLE_OK)
    current.headersDone = true;
  long status = current.status;
  if (status <= 0)
    curl_easy_getinfo(current.easy, CURLINFO_RESPONSE_CODE, &status);
  m_responseCode = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(current.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    m_effectiveUrl = effective;

  if (!current.headersDone)
  {
    const std::string reason =
        current.errorText[0] != '\0' ? current.errorText : curl_easy_strerror(current.result);
    Log(kLogError, "open failed for " + logUrl + ": " + reason);
    DropTransfer(transfer);
    Close();
    return false;
  }
  const std::string* failOnError = FindOption("failonerror");
  const bool failOnErrorStatus = failOnError == nullptr || !EqualsNoCase(*failOnError, "false");
  if (status <= 0 || (status >= 400 && failOnErrorStatus))
  {
    Log(status == 404 ? kLogDebug : kLogError,
        "open failed for " + logUrl + " with HTTP status " + std::to_string(status));
    DropTransfer(transfer);
    Close();
    return false;
  }

  const bool identity =
      current.contentEncoding.empty() || EqualsNoCase(current.contentEncoding, "identity");
  const bool noBody = current.noBody || status == 204 || status == 304;
  m_length = identity && !noBody && current.contentLength > 0 ? current.contentLength : 0;
  const std::string* seekable = FindOption("seekable");
  m_seekable = m_length > 0 && !EqualsNoCase(current.acceptRanges, "none") &&
               (seekable == nullptr || *seekable != "0");
  m_position = 0;
  m_transfer = std::move(transfer);
  m_open = true;
  return true;
}

std::unique_ptr<HttpFile::Transfer> HttpFile::StartTransfer(int64_t from)
{
  auto transfer = std::make_unique<Transfer>();
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr)
    return nullptr;
  if (!ConfigureTransfer(*transfer, from) ||
      curl_multi_add_handle(static_cast<CURLM*>(m_multi), transfer->easy) != CURLM_OK)
  {
    curl_easy_cleanup(transfer->easy);
    curl_slist_free_all(transfer->headers);
    return nullptr;
  }
  return transfer;
}

bool HttpFile::ConfigureTransfer(Transfer& transfer, int64_t from)
{
  CURL* easy = transfer.easy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value)
  {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
      ok = false;
  };
  auto option = [&](const char* key) { return FindOption(key); };

  set(CURLOPT_URL, m_url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, transfer.errorText);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Kodi uses only its own proxy settings, never the environment's.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));

  // Authorization and Cookie headers stay with the original host on redirects: libcurl's
  // default while CURLOPT_UNRESTRICTED_AUTH is off.
  set(CURLOPT_FOLLOWLOCATION, 1L);
  int64_t redirectLimit = kDefaultRedirectLimit;
  if (const std::string* limit = option("redirect-limit"))
  {
    if (!ParseInt64(*limit, redirectLimit) || redirectLimit < 0)
      redirectLimit = kDefaultRedirectLimit;
  }
  set(CURLOPT_MAXREDIRS, static_cast<long>(redirectLimit));

  int64_t connectTimeout = 0;
  if (const std::string* timeout = option("connection-timeout"))
    ParseInt64(*timeout, connectTimeout);
  set(CURLOPT_CONNECTTIMEOUT,
      connectTimeout > 0 ? static_cast<long>(connectTimeout) : kDefaultConnectTimeoutSecs);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, m_settings.lowSpeedTimeSecs)));

  const std::string* verifyPeer = option("verifypeer");
  if (verifyPeer != nullptr && EqualsNoCase(*verifyPeer, "false"))
  {
    Log(kLogWarning, "TLS certificate verification is off for " + RedactUrl(m_url));
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  else
  {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
  }
  // CURLOPT_CAINFO replaces the default bundle file; the system store stays trusted through
  // the default CA directory (CURLOPT_CAPATH, /etc/ssl/certs with OpenSSL on Debian).
  if (!m_settings.extraCaFile.empty())
    set(CURLOPT_CAINFO, m_settings.extraCaFile.c_str());
  if (const std::string* ciphers = option("sslcipherlist"))
    set(CURLOPT_SSL_CIPHER_LIST, ciphers->c_str());

  // libcurl writes these values into header lines as they are.
  const std::string* userAgent = option("user-agent");
  set(CURLOPT_USERAGENT,
      WithoutLineBreaks(userAgent != nullptr ? *userAgent : kDefaultUserAgent).c_str());
  if (const std::string* referer = option("referer"))
    set(CURLOPT_REFERER, WithoutLineBreaks(*referer).c_str());
  if (const std::string* cookie = option("cookie"))
    set(CURLOPT_COOKIE, WithoutLineBreaks(*cookie).c_str());

  // Kodi advertises every encoding libcurl can decode unless told otherwise; an empty value
  // turns compression off.
  const std::string* encoding = option("acceptencoding");
  if (encoding == nullptr)
    encoding = option("encoding");
  if (encoding == nullptr)
    set(CURLOPT_ACCEPT_ENCODING, "");
  else if (!encoding->empty())
    set(CURLOPT_ACCEPT_ENCODING, encoding->c_str());

  if (m_hasCredentials)
  {
    long auth = CURLAUTH_ANY;
    if (const std::string* method = option("auth"))
    {
      if (EqualsNoCase(*method, "anysafe"))
        auth = CURLAUTH_ANYSAFE;
      else if (EqualsNoCase(*method, "digest"))
        auth = CURLAUTH_DIGEST;
      else if (EqualsNoCase(*method, "ntlm"))
        auth = CURLAUTH_NTLM;
      else if (EqualsNoCase(*method, "basic"))
        auth = CURLAUTH_BASIC;
    }
    set(CURLOPT_HTTPAUTH, auth);
    set(CURLOPT_USERNAME, m_userName.c_str());
    set(CURLOPT_PASSWORD, m_password.c_str());
    transfer.authRetryPossible = auth != CURLAUTH_BASIC;
  }

  if (const std::string* postData = option("postdata"))
  {
    const std::string body = Base64Decode(*postData);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  if (const std::string* method = option("customrequest"))
  {
    const std::string verb = WithoutLineBreaks(*method);
    if (!verb.empty())
    {
      set(CURLOPT_CUSTOMREQUEST, verb.c_str());
      if (EqualsNoCase(verb, "HEAD"))
      {
        set(CURLOPT_NOBODY, 1L);
        transfer.noBody = true;
      }
    }
  }
  if (from > 0)
    set(CURLOPT_RANGE, (std::to_string(from) + "-").c_str());

  // libcurl's "Expect: 100-continue" would stall POSTs to servers that ignore it.
  transfer.headers = curl_slist_append(transfer.headers, "Expect:");
  const std::string* acceptCharset = option("accept-charset");
  transfer.headers = curl_slist_append(
      transfer.headers,
      ("Accept-Charset: " +
       WithoutLineBreaks(acceptCharset != nullptr ? *acceptCharset : kDefaultAcceptCharset))
          .c_str());
  for (const auto& entry : m_options)
  {
    const std::string& givenName = entry.second.first;
    if (IsKeyword(givenName))
      continue;
    std::string name = WithoutLineBreaks(givenName[0] == '!' ? givenName.substr(1) : givenName);
    name = Trim(name);
    if (name.empty())
      continue;
    const std::string line = name + ": " + WithoutLineBreaks(entry.second.second);
    transfer.headers = curl_slist_append(transfer.headers, line.c_str());
  }
  set(CURLOPT_HTTPHEADER, transfer.headers);
  return ok && transfer.headers != nullptr;
}

bool HttpFile::Drive(const std::function<bool()>& done)
{
  auto* multi = static_cast<CURLM*>(m_multi);
  for (;;)
  {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
    {
      if (message->msg != CURLMSG_DONE)
        continue;
      void* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      if (auto* transfer = static_cast<Transfer*>(owner))
      {
        transfer->finished = true;
        transfer->result = message->data.result;
      }
    }
    if (done())
      return true;
    if (Aborted())
      return false;
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    if (Aborted())
      return false;
  }
}

void HttpFile::DropTransfer(std::unique_ptr<Transfer>& transfer)
{
  if (!transfer)
    return;
  if (transfer->easy != nullptr)
  {
    if (m_multi != nullptr)
      curl_multi_remove_handle(static_cast<CURLM*>(m_multi), transfer->easy);
    curl_easy_cleanup(transfer->easy);
  }
  curl_slist_free_all(transfer->headers);
  transfer.reset();
}

ssize_t HttpFile::Read(void* buffer, size_t size)
{
  if (!m_open || !m_transfer)
    return -1;
  Transfer& transfer = *m_transfer;
  char* out = static_cast<char*>(buffer);
  const bool truncated = (m_flags & kReadTruncated) != 0;
  size_t got = 0;
  while (got < size)
  {
    const size_t available = transfer.Available();
    if (available > 0)
    {
      const size_t count = std::min(available, size - got);
      std::memcpy(out + got, transfer.buffer.data() + transfer.head, count);
      transfer.head += count;
      got += count;
      m_position += static_cast<int64_t>(count);
      transfer.ResumeIfDrained();
      if (truncated)
        break;
      continue;
    }
    if (transfer.finished)
    {
      const bool cutShort = m_length > 0 && m_position < m_length;
      if (transfer.result != CURLE_OK || cutShort)
      {
        Log(kLogWarning,
            "transfer of " + RedactUrl(m_url) + " ended early at byte " +
                std::to_string(m_position) + ": " +
                (transfer.errorText[0] != '\0' ? std::string(transfer.errorText)
                                               : std::string(curl_easy_strerror(transfer.result))));
        return got > 0 ? static_cast<ssize_t>(got) : -1;
      }
      break;
    }
    if (!Drive([&] { return transfer.Available() > 0 || transfer.finished; }))
      return got > 0 ? static_cast<ssize_t>(got) : -1;
  }
  return static_cast<ssize_t>(got);
}

int64_t HttpFile::Seek(int64_t position, int whence)
{
  if (!m_open || !m_transfer)
    return -1;
  int64_t target;
  switch (whence)
  {
  case SEEK_SET:
    target = position;
    break;
  case SEEK_CUR:
    target = m_position + position;
    break;
  case SEEK_END:
    if (m_length <= 0)
      return -1;
    target = m_length + position;
    break;
  default:
    return -1;
  }
  if (target < 0)
    return -1;
  if (target == m_position)
    return target;
  if (!m_seekable || m_length <= 0 || target > m_length)
    return -1;

  Transfer& current = *m_transfer;
  const int64_t bufferStart = m_position - static_cast<int64_t>(current.head);
  const int64_t bufferEnd = m_position + static_cast<int64_t>(current.Available());
  if (target >= bufferStart && target <= bufferEnd)
  {
    current.head = static_cast<size_t>(target - bufferStart);
    m_position = target;
    current.ResumeIfDrained();
    return target;
  }
  if (target == m_length)
  {
    // Nothing left to fetch: a finished, empty transfer reads as the end.
    auto end = std::make_unique<Transfer>();
    end->headersDone = true;
    end->finished = true;
    DropTransfer(m_transfer);
    m_transfer = std::move(end);
    m_position = target;
    return target;
  }

  // The current transfer stays until the new one has proven itself, so a failed seek
  // leaves the file readable where it was.
  std::unique_ptr<Transfer> next = StartTransfer(target);
  if (!next)
    return -1;
  Transfer& candidate = *next;
  const bool driven = Drive([&] { return candidate.headersDone || candidate.finished; });
  // A seek back to the start asks for the whole body again, which comes as 200.
  const bool wholeBody = target == 0 && candidate.status == 200;
  bool accepted =
      driven && candidate.headersDone && (candidate.status == 206 || wholeBody) &&
      (candidate.contentEncoding.empty() || EqualsNoCase(candidate.contentEncoding, "identity"));
  if (accepted && !wholeBody)
  {
    // "bytes first-last/total": the server must start where we asked.
    int64_t first = -1;
    const auto space = candidate.contentRange.find(' ');
    const auto dash = candidate.contentRange.find('-');
    accepted = space != std::string::npos && dash != std::string::npos && dash > space &&
               ParseInt64(candidate.contentRange.substr(space + 1, dash - space - 1), first) &&
               first == target;
  }
  if (!accepted)
  {
    if (driven && candidate.headersDone && candidate.status == 200)
      m_seekable = false; // the server ignores ranges
    Log(kLogWarning, "seek to " + std::to_string(target) + " failed for " + RedactUrl(m_url) +
                         " (HTTP status " + std::to_string(candidate.status) + ")");
    DropTransfer(next);
    return -1;
  }
  DropTransfer(m_transfer);
  m_transfer = std::move(next);
  m_position = target;
  return target;
}

void HttpFile::Close()
{
  DropTransfer(m_transfer);
  if (m_multi != nullptr)
  {
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    m_multi = nullptr;
  }
  m_open = false;
  m_seekable = false;
  m_position = 0;
  m_length = 0;
}

long HttpFile::ResponseCode() const
{
  return m_responseCode;
}

std::string HttpFile::EffectiveUrl() const
{
  return m_effectiveUrl.empty() ? m_url : m_effectiveUrl;
}

} // namespace zelto::host
