#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

namespace zelto::host
{

struct HttpSettings
{
  // Trusted in addition to the system store (tests use a self-signed CA).
  std::string extraCaFile;
  // When set, Open/Read/Seek give up within about 100 ms (host shutdown).
  std::shared_ptr<std::atomic<bool>> abort;
  // A transfer is cut off when it stays below 1 byte/s for this long.
  int lowSpeedTimeSecs = 20;
  // Optional log sink (ADDON_LOG_* levels). Never receives secrets: URLs are redacted and
  // header values are not logged.
  std::function<void(int level, const std::string&)> log;
};

// One HTTP(S) file of the host's file layer, with the behaviour Kodi's curl file shows to an
// add-on: protocol and header options in one map, keyword options, open failing on transport
// errors and statuses >= 400, a streamed body (never buffered whole) and seeking by byte ranges.
//
// One object is used by one thread at a time; different objects may run on different threads.
class HttpFile
{
public:
  // The values of CURLOptiontype.
  enum OptionType
  {
    kOptionQuery = 0,
    kOptionProtocol = 1,
    kOptionCredentials = 2,
    kOptionHeader = 3,
  };
  // ADDON_READ_TRUNCATED: the caller accepts short reads.
  static constexpr unsigned int kReadTruncated = 0x01;

  // url may carry a "|Name=Value&..." suffix of protocol options (both URL-decoded).
  HttpFile(const std::string& url, HttpSettings settings);
  ~HttpFile();
  HttpFile(const HttpFile&) = delete;
  HttpFile& operator=(const HttpFile&) = delete;

  // Returns false only for an unknown type or an empty name.
  bool AddOption(int type, const std::string& name, const std::string& value);
  // Performs the request until the final status and headers are known.
  bool Open(unsigned int flags);
  // 0 at the end, -1 on error (only when nothing was read by this call). Without
  // kReadTruncated it loops until size bytes or the end.
  ssize_t Read(void* buffer, size_t size);
  // New position or -1. Needs a known length and a server that allows ranges.
  int64_t Seek(int64_t position, int whence);
  int64_t GetPosition() const { return m_position; }
  // 0 when unknown (chunked, compressed or no Content-Length).
  int64_t GetLength() const { return m_length; }
  void Close();

  long ResponseCode() const;
  std::string EffectiveUrl() const;

private:
  struct Transfer;
  struct CaseInsensitiveLess
  {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  void SetProtocolOption(const std::string& name, const std::string& value);
  const std::string* FindOption(const std::string& key) const;
  std::unique_ptr<Transfer> StartTransfer(int64_t from);
  bool ConfigureTransfer(Transfer& transfer, int64_t from);
  // Drives the transfers until done() holds; false when aborted.
  bool Drive(const std::function<bool()>& done);
  bool Aborted() const;
  void DropTransfer(std::unique_ptr<Transfer>& transfer);
  void Log(int level, const std::string& message) const;

  std::string m_url;
  // Key: the option name as given (compared without case); value: name as given and value.
  std::map<std::string, std::pair<std::string, std::string>, CaseInsensitiveLess> m_options;
  std::string m_userName;
  std::string m_password;
  bool m_hasCredentials = false;
  HttpSettings m_settings;

  void* m_multi = nullptr;
  std::unique_ptr<Transfer> m_transfer;
  unsigned int m_flags = 0;
  bool m_open = false;
  bool m_seekable = false;
  int64_t m_position = 0;
  int64_t m_length = 0;
  long m_responseCode = 0;
  std::string m_effectiveUrl;
};

} // namespace zelto::host
