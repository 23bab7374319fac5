#include "HttpFile.h"
#include "HttpFileSupport.h"

namespace zelto::host
{

using namespace http_support;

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

} // namespace zelto::host
