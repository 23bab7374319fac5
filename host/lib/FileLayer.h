// The host's file layer as the add-on sees it: local files and folders (with special:// paths)
// and HTTP(S) through HttpFile. Handles are opaque pointers to FileLayer::Handle.
#pragma once

#include "HttpFile.h"
#include "SpecialPaths.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace zelto::host
{

class HostLog;

class FileLayer
{
public:
  class Handle;

  FileLayer();
  ~FileLayer();
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  void Configure(SpecialPaths paths, std::string extraCaFile, HostLog* log,
                 int lowSpeedTimeSecs = 20);
  const SpecialPaths& Paths() const { return m_paths; }

  // Shared abort flag of every HTTP transfer; set to make blocked transfers return at once.
  void AbortTransfers(bool abort);
  bool TransfersAborted() const;

  static bool IsHttpUrl(const std::string& path);

  Handle* OpenFile(const std::string& path, unsigned int flags);
  Handle* OpenFileForWrite(const std::string& path, bool overwrite);
  Handle* CurlCreate(const std::string& url);
  bool CurlAddOption(Handle* file, int type, const std::string& name, const std::string& value);
  bool CurlOpen(Handle* file, unsigned int flags);
  std::optional<std::string> GetPropertyValue(Handle* file, int type, const std::string& name);
  ssize_t Read(Handle* file, void* buffer, size_t size);
  ssize_t Write(Handle* file, const void* buffer, size_t size);
  int64_t Seek(Handle* file, int64_t position, int whence);
  int64_t GetPosition(Handle* file);
  int64_t GetLength(Handle* file);
  void Close(Handle* file);
  size_t OpenHandles() const;

  bool FileExists(const std::string& path);
  bool DirectoryExists(const std::string& path);
  bool CreateDirectory(const std::string& path); // with missing parents
  bool RemoveDirectory(const std::string& path); // an empty folder
  bool RenameFile(const std::string& from, const std::string& to);
  bool DeleteFile(const std::string& path);

  // special:// translation; false (and a warning) for a refused path.
  bool Translate(const std::string& path, std::string& local);

private:
  bool Known(Handle* file) const;
  void Warn(const std::string& message);

  SpecialPaths m_paths;
  HttpSettings m_httpSettings;
  HostLog* m_log = nullptr;
  mutable std::mutex m_mutex;
  std::set<Handle*> m_handles;
};

} // namespace zelto::host
