/*
 * Writes the audit trail to a single process-wide file. The file is opened lazily from the
 * environment variable on the first call of either public function, and `enabled` is fixed from
 * then on. Records are escaped, joined with a tab, and written and flushed under a mutex, so lines
 * from concurrent threads do not interleave.
 */
#include "SecretsAudit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace zelto::host
{

namespace
{

struct AuditFile
{
  std::mutex mutex;
  std::FILE* file = nullptr;
  bool enabled = false;

  AuditFile()
  {
    const char* folder = std::getenv("ZELTO_SECRETS_AUDIT_DIR");
    if (!folder || !*folder)
      return;
    // The pid in the file name gives each process its own file, so parallel runs never write into
    // the same one.
    const std::string path =
        std::string(folder) + "/seen-" + std::to_string(static_cast<long>(::getpid())) + ".txt";
    // The "a" mode appends, so earlier records from the same pid are kept. The "e" flag is glibc's
    // close-on-exec.
    file = std::fopen(path.c_str(), "ae");
    enabled = file != nullptr;
    if (!enabled)
      std::fprintf(stderr, "secrets audit: cannot write %s\n", path.c_str());
  }
};

AuditFile& Audit()
{
  // Opened on first use and never closed (every record is flushed), so lines written while
  // other static objects are torn down still land.
  static AuditFile* audit = new AuditFile;
  return *audit;
}

// Escapes the backslash as well as line breaks and tabs, so each record stays on one line with
// exactly one real tab. A literal backslash-n in the input becomes three characters and cannot be
// mistaken for an escaped newline.
std::string Escape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

} // namespace

bool SecretsAuditEnabled()
{
  return Audit().enabled;
}

void AuditSeen(const std::string& what, const std::string& text)
{
  AuditFile& audit = Audit();
  if (!audit.enabled)
    return;
  // The record is built before taking the lock, which keeps the critical section to the write and
  // the flush.
  const std::string record = Escape(what) + "\t" + Escape(text) + "\n";
  std::lock_guard<std::mutex> lock(audit.mutex);
  std::fwrite(record.data(), 1, record.size(), audit.file);
  std::fflush(audit.file);
}

} // namespace zelto::host
