/*
 * Gives the add-on handle-based access to files. Each open or curl_create builds a Handle
 * subclass: a RemoteFile that forwards to HttpFile for http(s) URLs, or a LocalFile or
 * PendingLocalFile over a POSIX descriptor for a translated local path. The handle's raw pointer
 * is recorded in m_handles, and every per-handle call checks that set under the mutex first, so a
 * pointer never handed out, or already closed, gets a failure value instead of being dereferenced.
 * Close takes the pointer out of the set before deleting it, and the destructor deletes whatever
 * the add-on left open. Path operations go through Translate first and fail on any path it
 * refuses.
 */
#include "FileLayer.h"

#include "HostLog.h"
#include "SecretsAudit.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::host
{

namespace
{
// Bit in the curl_open flags; when set, PendingLocalFile makes Read return after the first read
// that delivers data instead of filling the whole buffer.
constexpr unsigned int kReadTruncated = 0x01;
// Property types as the add-on passes them; only RemoteFile answers them, and only these two.
constexpr int kPropertyResponseProtocol = 0;
constexpr int kPropertyEffectiveUrl = 5;
}

// Every default reports failure (false, -1 or nullopt), so a subclass overrides only what it
// supports. For example, RemoteFile has no Write, so writing to an HTTP handle returns -1.
class FileLayer::Handle
{
public:
  virtual ~Handle() = default;
  virtual bool AddOption(int, const std::string&, const std::string&) { return false; }
  virtual bool Open(unsigned int) { return false; }
  virtual ssize_t Read(void*, size_t) { return -1; }
  virtual ssize_t Write(const void*, size_t) { return -1; }
  virtual int64_t Seek(int64_t, int) { return -1; }
  virtual int64_t Position() { return -1; }
  virtual int64_t Length() { return -1; }
  // ADDON_FILE_PROPERTY_* of an opened file; nullopt when unknown.
  virtual std::optional<std::string> Property(int, const std::string&) { return std::nullopt; }
};

namespace
{

class LocalFile : public FileLayer::Handle
{
public:
  explicit LocalFile(std::string path) : m_path(std::move(path)) {}
  // Runs when Close or the FileLayer destructor deletes the handle, so the audit sees the complete
  // content written through this handle.
  ~LocalFile() override
  {
    if (m_fd >= 0)
      ::close(m_fd);
    // What the add-on stored is audited whole, so a secret split over two writes is found.
    if (!m_written.empty())
      AuditSeen("file " + m_path, m_written);
  }

  // On Linux, open with O_RDONLY succeeds on a directory, so fstat rejects it here; a directory,
  // or an fstat failure, leaves m_fd at -1 and the open fails.
  bool OpenForRead()
  {
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || S_ISDIR(info.st_mode)))
    {
      ::close(m_fd);
      m_fd = -1;
    }
    return m_fd >= 0;
  }

  bool OpenForWrite(bool overwrite)
  {
    // Without overwrite an existing file is kept and writes go to its end.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND);
    // The 0644 mode only applies when the file is created.
    m_fd = ::open(m_path.c_str(), flags, 0644);
    return m_fd >= 0;
  }

  // A LocalFile already opened for writing counts as open; otherwise it tries to open for reading.
  bool Open(unsigned int) override { return m_fd >= 0 || OpenForRead(); }

  // Loops until `size` bytes are read or end of file, retrying on EINTR. An error after some bytes
  // returns the bytes already read, and -1 only when nothing arrived. With m_truncated set, it
  // stops after the first read that delivers data: asking for 4096 bytes when read delivers 1000
  // returns 1000.
  ssize_t Read(void* buffer, size_t size) override
  {
    if (m_fd < 0)
      return -1;
    size_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < size)
    {
      const ssize_t n = ::read(m_fd, out + total, size - total);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return total > 0 ? static_cast<ssize_t>(total) : -1;
      if (n == 0)
        break;
      total += static_cast<size_t>(n);
      if (m_truncated)
        break;
    }
    return static_cast<ssize_t>(total);
  }

  ssize_t Write(const void* buffer, size_t size) override
  {
    if (m_fd < 0)
      return -1;
    size_t total = 0;
    const auto* in = static_cast<const char*>(buffer);
    // The requested bytes are kept before writing and only while the audit is enabled, so
    // m_written grows with everything passed to Write.
    if (SecretsAuditEnabled())
      m_written.append(in, size);
    while (total < size)
    {
      const ssize_t n = ::write(m_fd, in + total, size - total);
      if (n < 0 && errno == EINTR)
        continue;
      // A write of zero bytes is treated like an error, so the loop cannot spin without progress.
      if (n <= 0)
        return total > 0 ? static_cast<ssize_t>(total) : -1;
      total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
  }

  int64_t Seek(int64_t position, int whence) override
  {
    if (m_fd < 0)
      return -1;
    // `whence` goes to lseek unchanged, so it takes the POSIX SEEK_SET, SEEK_CUR and SEEK_END
    // values.
    const off_t result = ::lseek(m_fd, static_cast<off_t>(position), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
  }

  int64_t Position() override { return Seek(0, SEEK_CUR); }

  // The size comes from fstat on the open descriptor, so it includes anything already written
  // through this handle.
  int64_t Length() override
  {
    struct stat info
    {
    };
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
      return -1;
    return static_cast<int64_t>(info.st_size);
  }

  void SetTruncated(bool truncated) { m_truncated = truncated; }

private:
  std::string m_path;
  std::string m_written; // for the secrets audit only
  int m_fd = -1;
  bool m_truncated = false;
};

class RemoteFile : public FileLayer::Handle
{
public:
  RemoteFile(const std::string& url, const HttpSettings& settings) : m_file(url, settings) {}
  bool AddOption(int type, const std::string& name, const std::string& value) override
  {
    return m_file.AddOption(type, name, value);
  }
  bool Open(unsigned int flags) override { return m_file.Open(flags); }
  ssize_t Read(void* buffer, size_t size) override { return m_file.Read(buffer, size); }
  int64_t Seek(int64_t position, int whence) override { return m_file.Seek(position, whence); }
  int64_t Position() override { return m_file.GetPosition(); }
  int64_t Length() override { return m_file.GetLength(); }
  // The property name is ignored. A response code of 404 yields "HTTP/1.1 404"; before a response
  // arrives, both properties are nullopt.
  std::optional<std::string> Property(int type, const std::string&) override
  {
    // Like Kodi, a status is known once the file was opened (also an error status when
    // "failonerror" is "false").
    if (type == kPropertyResponseProtocol && m_file.ResponseCode() > 0)
      return "HTTP/1.1 " + std::to_string(m_file.ResponseCode());
    if (type == kPropertyEffectiveUrl && m_file.ResponseCode() > 0)
      return m_file.EffectiveUrl();
    return std::nullopt;
  }

private:
  HttpFile m_file;
};

// curl_create on a local path: opened for reading by curl_open.
class PendingLocalFile : public LocalFile
{
public:
  using LocalFile::LocalFile;
  // Accepts and ignores every option, so an add-on that sets curl options on a local path can
  // still open it.
  bool AddOption(int, const std::string&, const std::string&) override { return true; }
  bool Open(unsigned int flags) override
  {
    // The truncation flag must be set before reading starts, because Read checks it after each
    // chunk.
    SetTruncated((flags & kReadTruncated) != 0);
    return OpenForRead();
  }
};

} // namespace

FileLayer::FileLayer()
{
  // The flag sits behind a shared_ptr, so every holder of these settings refers to the same
  // atomic, and AbortTransfers reaches all of them.
  m_httpSettings.abort = std::make_shared<std::atomic<bool>>(false);
}

FileLayer::~FileLayer()
{
  // Deletes the handles the add-on never closed.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Handle* handle : m_handles)
    delete handle;
  m_handles.clear();
}

void FileLayer::Configure(SpecialPaths paths, std::string extraCaFile, HostLog* log,
                          int lowSpeedTimeSecs)
{
  m_paths = std::move(paths);
  m_log = log;
  m_httpSettings.extraCaFile = std::move(extraCaFile);
  m_httpSettings.lowSpeedTimeSecs = lowSpeedTimeSecs;
  // The lambda captures the HostLog pointer, so that log must stay alive for as long as transfers
  // may log. Add-on levels are mapped with LogLevelFromAddon and prefixed "CCurlFile: ".
  if (log)
    m_httpSettings.log = [log](int level, const std::string& message)
    { log->Write(LogLevelFromAddon(level), "CCurlFile: " + message); };
}

void FileLayer::AbortTransfers(bool abort)
{
  m_httpSettings.abort->store(abort);
}

bool FileLayer::TransfersAborted() const
{
  return m_httpSettings.abort->load();
}

bool FileLayer::IsHttpUrl(const std::string& path)
{
  auto startsWith = [&](const char* prefix)
  {
    const std::string p = prefix;
    if (path.size() < p.size())
      return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(path[i])) != p[i])
        return false;
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

void FileLayer::Warn(const std::string& message)
{
  if (m_log)
    m_log->Write(LogLevel::Warning, "CFileLayer: " + message);
}

bool FileLayer::Translate(const std::string& path, std::string& local)
{
  if (m_paths.Translate(path, local))
    return true;
  Warn("refused path '" + path + "'");
  return false;
}

bool FileLayer::Known(Handle* file) const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  // A null pointer, or one not in the set, is unknown.
  return file && m_handles.count(file) != 0;
}

FileLayer::Handle* FileLayer::OpenFile(const std::string& path, unsigned int flags)
{
  std::unique_ptr<Handle> handle;
  if (IsHttpUrl(path))
  {
    handle = std::make_unique<RemoteFile>(path, m_httpSettings);
  }
  else
  {
    std::string local;
    if (!Translate(path, local))
      return nullptr;
    handle = std::make_unique<PendingLocalFile>(local);
  }
  // The handle is opened before it is registered. On failure the unique_ptr deletes it, so the set
  // only ever holds successfully opened handles, and a slow HTTP open does not hold the mutex.
  if (!handle->Open(flags))
    return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handles.insert(handle.get());
  return handle.release();
}

FileLayer::Handle* FileLayer::OpenFileForWrite(const std::string& path, bool overwrite)
{
  // HTTP targets cannot be written, so they are refused before any path translation.
  if (IsHttpUrl(path))
    return nullptr;
  std::string local;
  if (!Translate(path, local))
    return nullptr;
  auto handle = std::make_unique<LocalFile>(local);
  if (!handle->OpenForWrite(overwrite))
    return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handles.insert(handle.get());
  return handle.release();
}

// Registers the handle without opening it; CurlOpen opens it later. A handle that is never opened
// still counts in OpenHandles until it is closed.
FileLayer::Handle* FileLayer::CurlCreate(const std::string& url)
{
  std::unique_ptr<Handle> handle;
  if (IsHttpUrl(url))
  {
    handle = std::make_unique<RemoteFile>(url, m_httpSettings);
  }
  else
  {
    std::string local;
    if (!Translate(url, local))
      return nullptr;
    handle = std::make_unique<PendingLocalFile>(local);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handles.insert(handle.get());
  return handle.release();
}

bool FileLayer::CurlAddOption(Handle* file, int type, const std::string& name,
                              const std::string& value)
{
  return Known(file) && file->AddOption(type, name, value);
}

bool FileLayer::CurlOpen(Handle* file, unsigned int flags)
{
  return Known(file) && file->Open(flags);
}

std::optional<std::string> FileLayer::GetPropertyValue(Handle* file, int type,
                                                       const std::string& name)
{
  if (!Known(file))
    return std::nullopt;
  return file->Property(type, name);
}

ssize_t FileLayer::Read(Handle* file, void* buffer, size_t size)
{
  // A null buffer is accepted only for a zero-byte request.
  if (!Known(file) || (!buffer && size > 0))
    return -1;
  return file->Read(buffer, size);
}

ssize_t FileLayer::Write(Handle* file, const void* buffer, size_t size)
{
  if (!Known(file) || (!buffer && size > 0))
    return -1;
  return file->Write(buffer, size);
}

int64_t FileLayer::Seek(Handle* file, int64_t position, int whence)
{
  return Known(file) ? file->Seek(position, whence) : -1;
}

int64_t FileLayer::GetPosition(Handle* file)
{
  return Known(file) ? file->Position() : -1;
}

int64_t FileLayer::GetLength(Handle* file)
{
  return Known(file) ? file->Length() : -1;
}

void FileLayer::Close(Handle* file)
{
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing under the lock makes a second Close of the same pointer, or a Close of an unknown
    // one, a no-op. The delete happens outside the lock.
    if (!file || m_handles.erase(file) == 0)
      return;
  }
  delete file;
}

size_t FileLayer::OpenHandles() const
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handles.size();
}

bool FileLayer::FileExists(const std::string& path)
{
  std::string local;
  if (!Translate(path, local))
    return false;
  std::error_code ec;
  // Any filesystem error is reported through `ec` and reads as false instead of throwing.
  return std::filesystem::exists(local, ec) && !std::filesystem::is_directory(local, ec);
}

bool FileLayer::DirectoryExists(const std::string& path)
{
  std::string local;
  if (!Translate(path, local))
    return false;
  std::error_code ec;
  return std::filesystem::is_directory(local, ec);
}

bool FileLayer::CreateDirectory(const std::string& path)
{
  std::string local;
  if (!Translate(path, local))
    return false;
  std::error_code ec;
  // Success is judged by whether the folder exists afterwards, so an already existing folder also
  // yields true.
  std::filesystem::create_directories(local, ec);
  return std::filesystem::is_directory(local, ec);
}

bool FileLayer::RemoveDirectory(const std::string& path)
{
  std::string local;
  if (!Translate(path, local))
    return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(local, ec))
    return false;
  // remove fails with `ec` set on a non-empty folder, so only empty folders go.
  return std::filesystem::remove(local, ec) && !ec;
}

bool FileLayer::RenameFile(const std::string& from, const std::string& to)
{
  std::string localFrom;
  std::string localTo;
  // Both paths must translate; std::rename on POSIX replaces an existing target file.
  if (!Translate(from, localFrom) || !Translate(to, localTo))
    return false;
  return std::rename(localFrom.c_str(), localTo.c_str()) == 0;
}

bool FileLayer::DeleteFile(const std::string& path)
{
  std::string local;
  if (!Translate(path, local))
    return false;
  std::error_code ec;
  // Refuses folders, which are left to RemoveDirectory; unlink removes only files.
  if (std::filesystem::is_directory(local, ec))
    return false;
  return ::unlink(local.c_str()) == 0;
}

} // namespace zelto::host
