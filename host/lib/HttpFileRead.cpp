/*
 * Reads and seeks the body of an opened HttpFile through the current Transfer's buffer. When the
 * buffer is empty, Drive runs libcurl until data or the end arrives. m_position is the body offset
 * of transfer.head, and Seek uses it to move within the buffered window. A target outside that
 * window gets a new ranged transfer. Close releases the transfer and the multi handle.
 */
#include "HttpFile.h"
#include "HttpFileSupport.h"

#include <algorithm>
#include <cstring>

namespace zelto::host
{

using namespace http_support;

ssize_t HttpFile::Read(void* buffer, size_t size)
{
  if (!m_open || !m_transfer)
    return -1;
  Transfer& transfer = *m_transfer;
  char* out = static_cast<char*>(buffer);
  const bool truncated = (m_flags & kReadTruncated) != 0;
  size_t got = 0;
  // Each copy advances head and m_position together. With kReadTruncated the loop returns after
  // the first copy. For example, asking for 10 with 4 buffered returns 4; otherwise it drives for
  // more.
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
      // Consuming may bring the buffer below kResumeBytes, so a paused transfer is resumed here.
      transfer.ResumeIfDrained();
      if (truncated)
        break;
      continue;
    }
    if (transfer.finished)
    {
      // The transfer finished before Content-Length was reached.
      const bool cutShort = m_length > 0 && m_position < m_length;
      if (transfer.result != CURLE_OK || cutShort)
      {
        Log(kLogWarning,
            "transfer of " + RedactUrl(m_url) + " ended early at byte " +
                std::to_string(m_position) + ": " +
                (transfer.errorText[0] != '\0' ? std::string(transfer.errorText)
                                               : std::string(curl_easy_strerror(transfer.result))));
        // Bytes already copied are returned first; the next call finds nothing buffered and the
        // same condition, so it returns -1.
        return got > 0 ? static_cast<ssize_t>(got) : -1;
      }
      // A clean end returns what was copied, which is 0 when nothing was left.
      break;
    }
    // On abort, the bytes copied so far are returned, or -1 if there are none.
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
  // Staying in place succeeds even on a file that cannot seek.
  if (target == m_position)
    return target;
  // A target equal to the length is allowed and means the end.
  if (!m_seekable || m_length <= 0 || target > m_length)
    return -1;

  Transfer& current = *m_transfer;
  // bufferStart is the body offset of buffer[0]. For example, m_position 1000, head 300 and 500
  // available give the window [700,1500], so target 900 sets head to 200.
  const int64_t bufferStart = m_position - static_cast<int64_t>(current.head);
  const int64_t bufferEnd = m_position + static_cast<int64_t>(current.Available());
  if (target >= bufferStart && target <= bufferEnd)
  {
    current.head = static_cast<size_t>(target - bufferStart);
    m_position = target;
    current.ResumeIfDrained();
    return target;
  }
  // The placeholder has no easy handle. Read sees it as finished with nothing buffered, and since
  // the position equals the length, it returns 0.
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
  // Accepts a 206, or a 200 for target 0, and only with identity encoding so byte offsets match
  // the body.
  bool accepted =
      driven && candidate.headersDone && (candidate.status == 206 || wholeBody) &&
      (candidate.contentEncoding.empty() || EqualsNoCase(candidate.contentEncoding, "identity"));
  if (accepted && !wholeBody)
  {
    // "bytes first-last/total": the server must start where we asked.
    int64_t first = -1;
    const auto space = candidate.contentRange.find(' ');
    const auto dash = candidate.contentRange.find('-');
    // For example, "bytes 5000-9999/10000" passes only when target is 5000.
    accepted = space != std::string::npos && dash != std::string::npos && dash > space &&
               ParseInt64(candidate.contentRange.substr(space + 1, dash - space - 1), first) &&
               first == target;
  }
  if (!accepted)
  {
    // A 200 answer to a ranged request means the server sent the whole body, so later seeks are
    // refused without a request.
    if (driven && candidate.headersDone && candidate.status == 200)
      m_seekable = false; // the server ignores ranges
    Log(kLogWarning, "seek to " + std::to_string(target) + " failed for " + RedactUrl(m_url) +
                         " (HTTP status " + std::to_string(candidate.status) + ")");
    DropTransfer(next);
    return -1;
  }
  // The old transfer is dropped only after the new one is accepted.
  DropTransfer(m_transfer);
  m_transfer = std::move(next);
  m_position = target;
  return target;
}

void HttpFile::Close()
{
  // The transfer is released while the multi handle still exists.
  DropTransfer(m_transfer);
  if (m_multi != nullptr)
  {
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    m_multi = nullptr;
  }
  // m_responseCode and m_effectiveUrl survive Close, so they stay readable after a failed Open.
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
  // Falls back to the given URL when libcurl reported no effective URL.
  return m_effectiveUrl.empty() ? m_url : m_effectiveUrl;
}

} // namespace zelto::host
