/*
 * Computes SHA-256 over OpenSSL's EVP digest API and drives a PvrInstance's recorded-stream calls.
 * ReadRecordedStream opens the stream, records its length, optionally seeks, then reads chunk by
 * chunk, feeding each chunk into a Sha256 and counting bytes. Afterwards it asks the stream for
 * its position, closes it and stores the hex digest in the result. Sha256 keeps its EVP context
 * behind the State pointer, which keeps OpenSSL types out of the header.
 */
#include "RecordedStream.h"

#include "PvrInstance.h"

#include <algorithm>
#include <cstdio>
#include <openssl/evp.h>
#include <vector>

namespace zelto::host
{

struct Sha256::State
{
  EVP_MD_CTX* context = nullptr;
  bool finished = false;
};

// If EVP_MD_CTX_new fails, the context stays null: Update then does nothing and HexDigest returns
// "". EVP_MD_CTX_free accepts null, so the destructor still works.
Sha256::Sha256() : m_state(std::make_unique<State>())
{
  m_state->context = EVP_MD_CTX_new();
  if (m_state->context)
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
  EVP_MD_CTX_free(m_state->context);
}

void Sha256::Update(const void* data, size_t size)
{
  // Data given after the digest was finalized is ignored, and zero-length updates are skipped.
  if (m_state->context && !m_state->finished && size > 0)
    EVP_DigestUpdate(m_state->context, data, size);
}

std::string Sha256::HexDigest()
{
  if (!m_state->context)
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!m_state->finished)
  {
    // Finalizes once and sets `finished`, so that any later Update becomes a no-op instead of
    // touching a finished context.
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    m_state->finished = true;
  }
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i)
  {
    // Each byte becomes two lowercase hex characters, high nibble first: 0xA5 becomes "a5". A
    // 32-byte SHA-256 gives 64 characters.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

// One-shot helper: hashes a single buffer with a fresh Sha256.
std::string Sha256::Of(const void* data, size_t size)
{
  Sha256 hash;
  hash.Update(data, size);
  return hash.HexDigest();
}

bool ReadRecordedStream(PvrInstance& pvr, const Recording& recording,
                        const RecordedStreamOptions& options, RecordedStreamResult& result)
{
  // Resets the result so that fields from an earlier call cannot leak into this one.
  result = RecordedStreamResult();
  Sha256 hash;
  int64_t streamId = -1;
  result.opened = pvr.OpenRecordedStream(recording, streamId);
  result.streamId = streamId;
  if (!result.opened)
  {
    // A close after a failed open must be harmless.
    pvr.CloseRecordedStream(streamId);
    // On a failed open, sha256 holds the digest of zero bytes, so the field is filled on every
    // path.
    result.sha256 = hash.HexDigest();
    return false;
  }
  result.length = pvr.LengthRecordedStream(streamId);
  if (options.seek)
  {
    // A negative answer marks the seek as failed. Reading is then skipped, but the stream is still
    // queried and closed below.
    const int64_t reached = pvr.SeekRecordedStream(streamId, *options.seek, SEEK_SET);
    if (reached < 0)
      result.seekFailed = true;
    else
      result.position = reached;
  }

  if (!result.seekFailed)
  {
    // A chunkSize of 0 is raised to 1, because a zero-length buffer would make every read request
    // zero bytes long.
    std::vector<unsigned char> buffer(std::max(1u, options.chunkSize));
    while (!options.bytes || result.bytesRead < *options.bytes)
    {
      uint64_t want = buffer.size();
      // With a byte limit, each request is capped at what is left. For bytes=100000 and chunks of
      // 65536, the loop asks for 65536, then 34464, then stops.
      if (options.bytes)
        want = std::min<uint64_t>(want, *options.bytes - result.bytesRead);
      const int got =
          pvr.ReadRecordedStream(streamId, buffer.data(), static_cast<unsigned int>(want));
      if (got < 0)
      {
        result.readFailed = true;
        break;
      }
      // A read of 0 bytes means end of stream and ends the loop without an error.
      if (got == 0)
        break;
      hash.Update(buffer.data(), static_cast<size_t>(got));
      result.bytesRead += static_cast<uint64_t>(got);
      // Tracks the seek target plus the bytes read, in case the SEEK_CUR query below fails and
      // this value has to stand.
      result.position += got;
    }
  }
  // The stream's own idea of where it stands.
  const int64_t position = pvr.SeekRecordedStream(streamId, 0, SEEK_CUR);
  if (position >= 0)
    result.position = position;
  pvr.CloseRecordedStream(streamId);
  result.sha256 = hash.HexDigest();
  // True only when the open, the seek and all reads succeeded. Stopping early at end of stream
  // still counts as success.
  return !result.seekFailed && !result.readFailed;
}

} // namespace zelto::host
