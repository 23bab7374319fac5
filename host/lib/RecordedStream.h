// Playing a recording through the add-on's recorded-stream functions, as Kodi's player reads
// it: open, measure, seek, read in chunks, close. What was read is counted and hashed so that
// callers can compare it with the server's bytes.
#pragma once

#include "PvrRecords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zelto::host
{

class PvrInstance;

// Incremental SHA-256 (lower-case hex digest).
class Sha256
{
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  std::string HexDigest(); // ends the hash; Update afterwards starts nothing new
  static std::string Of(const void* data, size_t size);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

struct RecordedStreamOptions
{
  std::optional<int64_t> seek;        // SEEK_SET target before reading
  std::optional<uint64_t> bytes;      // how many bytes to read; all when absent
  unsigned int chunkSize = 64 * 1024; // the size of each read request
};

struct RecordedStreamResult
{
  bool opened = false;
  int64_t streamId = -1;
  int64_t length = -1;  // LengthRecordedStream right after the open
  int64_t position = 0; // where the reading ended (seek target + bytes read)
  bool seekFailed = false;
  bool readFailed = false; // a read answered -1
  uint64_t bytesRead = 0;
  std::string sha256; // of the bytes read
};

// Opens `recording`, seeks, reads, closes (the stream is always closed when it was opened).
// False when the open or the seek failed, or a read answered an error; `result` says which.
bool ReadRecordedStream(PvrInstance& pvr, const Recording& recording,
                        const RecordedStreamOptions& options, RecordedStreamResult& result);

} // namespace zelto::host
