// Header-only C++ wrapper of the host's file layer: local files, special:// paths and HTTP(S).
#pragma once

#include "AddonBase.h"

#include <cstdint>
#include <string>

namespace kodi
{
namespace vfs
{

inline bool FileExists(const std::string& filename, bool usecache = false)
{
  auto* host = kodi::addon::Host();
  return host && host->file_exists(host->kodiBase, filename.c_str(), usecache);
}

inline bool DirectoryExists(const std::string& path)
{
  auto* host = kodi::addon::Host();
  return host && host->directory_exists(host->kodiBase, path.c_str());
}

inline bool CreateDirectory(const std::string& path)
{
  auto* host = kodi::addon::Host();
  return host && host->create_directory(host->kodiBase, path.c_str());
}

inline bool RemoveDirectory(const std::string& path)
{
  auto* host = kodi::addon::Host();
  return host && host->remove_directory(host->kodiBase, path.c_str());
}

inline bool RenameFile(const std::string& filename, const std::string& newFileName)
{
  auto* host = kodi::addon::Host();
  return host && host->rename_file(host->kodiBase, filename.c_str(), newFileName.c_str());
}

inline bool DeleteFile(const std::string& filename)
{
  auto* host = kodi::addon::Host();
  return host && host->delete_file(host->kodiBase, filename.c_str());
}

// One open file or HTTP transfer. The handle is closed by Close() or the destructor, on every
// path, also when an open failed.
class CFile
{
public:
  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() { Close(); }

  bool OpenFile(const std::string& filename, unsigned int flags = 0)
  {
    Close();
    auto* host = kodi::addon::Host();
    if (!host)
      return false;
    m_file = host->open_file(host->kodiBase, filename.c_str(), flags);
    return m_file != nullptr;
  }

  bool OpenFileForWrite(const std::string& filename, bool overwrite = false)
  {
    Close();
    auto* host = kodi::addon::Host();
    if (!host)
      return false;
    m_file = host->open_file_for_write(host->kodiBase, filename.c_str(), overwrite);
    return m_file != nullptr;
  }

  bool IsOpen() const { return m_file != nullptr; }

  void Close()
  {
    if (!m_file)
      return;
    auto* host = kodi::addon::Host();
    if (host)
      host->close_file(host->kodiBase, m_file);
    m_file = nullptr;
  }

  bool CURLCreate(const std::string& url)
  {
    Close();
    auto* host = kodi::addon::Host();
    if (!host)
      return false;
    m_file = host->curl_create(host->kodiBase, url.c_str());
    return m_file != nullptr;
  }

  bool CURLAddOption(CURLOptiontype type, const std::string& name, const std::string& value)
  {
    auto* host = kodi::addon::Host();
    return host && m_file &&
           host->curl_add_option(host->kodiBase, m_file, type, name.c_str(), value.c_str());
  }

  bool CURLOpen(unsigned int flags = 0)
  {
    auto* host = kodi::addon::Host();
    return host && m_file && host->curl_open(host->kodiBase, m_file, flags);
  }

  // A property of the opened file (for HTTP: the status line, a response header, ...); empty
  // when the host does not know it.
  std::string GetPropertyValue(FilePropertyTypes type, const std::string& name) const
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file || !host->get_property_value)
      return "";
    char* value = host->get_property_value(host->kodiBase, m_file, type, name.c_str());
    if (!value)
      return "";
    std::string result = value;
    host->free_string(host->kodiBase, value);
    return result;
  }

  ssize_t Read(void* ptr, size_t size)
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file)
      return -1;
    return host->read_file(host->kodiBase, m_file, ptr, size);
  }

  ssize_t Write(const void* ptr, size_t size)
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file)
      return -1;
    return host->write_file(host->kodiBase, m_file, ptr, size);
  }

  int64_t Seek(int64_t position, int whence = SEEK_SET)
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file)
      return -1;
    return host->seek_file(host->kodiBase, m_file, position, whence);
  }

  int64_t GetPosition() const
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file)
      return -1;
    return host->get_file_position(host->kodiBase, m_file);
  }

  int64_t GetLength() const
  {
    auto* host = kodi::addon::Host();
    if (!host || !m_file)
      return -1;
    return host->get_file_length(host->kodiBase, m_file);
  }

private:
  KODI_FILE_HDL m_file = nullptr;
};

} // namespace vfs
} // namespace kodi
