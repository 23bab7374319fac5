/*
 * Holds the URL and options of one HTTP file and opens it with libcurl's multi interface. The
 * constructor splits off a '|' suffix of protocol options. AddOption appends query parameters,
 * stores protocol and header options in one case-insensitive map, or records credentials. Open
 * drives the first transfer until the final response headers arrive, decides success from the
 * transport result and status, and records the length, seekability and position that Read and Seek
 * rely on.
 */
#include "HttpFile.h"

#include "HttpFileSupport.h"

#include <strings.h>

namespace zelto::host
{

using namespace http_support;

// strcasecmp ignores ASCII case, so "Cookie" and "cookie" are the same key.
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
  // The loop uses <= so a trailing empty part is visited, and it ends once start passes the size.
  // Empty names from "&&" or "=v" are skipped, and a part without '=' gets an empty value.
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
  // Protocol options and headers share one map, so either kind can replace the other under the
  // same name.
  case kOptionHeader:
    if (name.empty())
      return false;
    SetProtocolOption(name, value);
    return true;
  // Credentials accept an empty name, and the latest call replaces earlier ones.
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
  // Without an abort flag the file is never aborted.
  return m_settings.abort && m_settings.abort->load();
}

void HttpFile::Log(int level, const std::string& message) const
{
  if (m_settings.log)
    m_settings.log(level, message);
}

bool HttpFile::Open(unsigned int flags)
{
  // Close comes first, so reopening discards any earlier transfer and multi handle.
  Close();
  InitCurlOnce();
  m_flags = flags;
  m_responseCode = 0;
  m_effectiveUrl.clear();
  // Only the redacted URL is ever logged.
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
  // The local transfer is not yet m_transfer, and Close does not release it, so it is dropped
  // explicitly before Close.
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
  // The parsed status line is preferred; libcurl's response code is used only when none was
  // parsed.
  long status = current.status;
  if (status <= 0)
    curl_easy_getinfo(current.easy, CURLINFO_RESPONSE_CODE, &status);
  m_responseCode = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(current.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    m_effectiveUrl = effective;

  // Without final headers the transport failed first. libcurl's error buffer is preferred over the
  // generic text for the code.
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
  // Any failonerror value other than "false" (any case) keeps failing on statuses >= 400. A status
  // <= 0 always fails, and a 404 is logged only at debug level.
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
  // The length is known only for identity encoding with a body and a positive Content-Length. For
  // example, gzip, 204 or 304 all give 0.
  m_length = identity && !noBody && current.contentLength > 0 ? current.contentLength : 0;
  const std::string* seekable = FindOption("seekable");
  // Seeking needs a known length and an Accept-Ranges other than "none" (a missing header counts
  // as allowed). A "seekable" option of exactly "0" turns it off.
  m_seekable = m_length > 0 && !EqualsNoCase(current.acceptRanges, "none") &&
               (seekable == nullptr || *seekable != "0");
  m_position = 0;
  // The transfer moves into m_transfer only once the open has succeeded.
  m_transfer = std::move(transfer);
  m_open = true;
  return true;
}

} // namespace zelto::host
