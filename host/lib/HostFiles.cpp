#include "Host.h"
#include "HostSupport.h"

namespace zelto::host
{

using namespace host_support;
namespace
{
FileLayer::Handle* AsFile(KODI_FILE_HDL file)
{
  return static_cast<FileLayer::Handle*>(file);
}
} // namespace

KODI_FILE_HDL Host::CbOpenFile(KODI_HANDLE base, const char* path, unsigned int flags)
{
  Host* self = Self(base);
  return self && path ? self->m_files.OpenFile(path, flags) : nullptr;
}

KODI_FILE_HDL Host::CbOpenFileForWrite(KODI_HANDLE base, const char* path, bool overwrite)
{
  Host* self = Self(base);
  return self && path ? self->m_files.OpenFileForWrite(path, overwrite) : nullptr;
}

ssize_t Host::CbReadFile(KODI_HANDLE base, KODI_FILE_HDL file, void* buffer, size_t size)
{
  Host* self = Self(base);
  return self ? self->m_files.Read(AsFile(file), buffer, size) : -1;
}

ssize_t Host::CbWriteFile(KODI_HANDLE base, KODI_FILE_HDL file, const void* buffer, size_t size)
{
  Host* self = Self(base);
  return self ? self->m_files.Write(AsFile(file), buffer, size) : -1;
}

int64_t Host::CbSeekFile(KODI_HANDLE base, KODI_FILE_HDL file, int64_t position, int whence)
{
  Host* self = Self(base);
  return self ? self->m_files.Seek(AsFile(file), position, whence) : -1;
}

int64_t Host::CbFilePosition(KODI_HANDLE base, KODI_FILE_HDL file)
{
  Host* self = Self(base);
  return self ? self->m_files.GetPosition(AsFile(file)) : -1;
}

int64_t Host::CbFileLength(KODI_HANDLE base, KODI_FILE_HDL file)
{
  Host* self = Self(base);
  return self ? self->m_files.GetLength(AsFile(file)) : -1;
}

void Host::CbCloseFile(KODI_HANDLE base, KODI_FILE_HDL file)
{
  if (Host* self = Self(base))
    self->m_files.Close(AsFile(file));
}

KODI_FILE_HDL Host::CbCurlCreate(KODI_HANDLE base, const char* url)
{
  Host* self = Self(base);
  return self && url ? self->m_files.CurlCreate(url) : nullptr;
}

bool Host::CbCurlAddOption(KODI_HANDLE base, KODI_FILE_HDL file, int type, const char* name,
                           const char* value)
{
  Host* self = Self(base);
  return self && name && value && self->m_files.CurlAddOption(AsFile(file), type, name, value);
}

bool Host::CbCurlOpen(KODI_HANDLE base, KODI_FILE_HDL file, unsigned int flags)
{
  Host* self = Self(base);
  return self && self->m_files.CurlOpen(AsFile(file), flags);
}

char* Host::CbGetPropertyValue(KODI_HANDLE base, KODI_FILE_HDL file, int type, const char* name)
{
  Host* self = Self(base);
  if (!self)
    return nullptr;
  const auto value = self->m_files.GetPropertyValue(AsFile(file), type, name ? name : "");
  return value ? Duplicate(*value) : nullptr;
}

bool Host::CbFileExists(KODI_HANDLE base, const char* path, bool)
{
  Host* self = Self(base);
  return self && path && self->m_files.FileExists(path);
}

bool Host::CbDirectoryExists(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.DirectoryExists(path);
}

bool Host::CbCreateDirectory(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.CreateDirectory(path);
}

bool Host::CbRemoveDirectory(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.RemoveDirectory(path);
}

bool Host::CbRenameFile(KODI_HANDLE base, const char* from, const char* to)
{
  Host* self = Self(base);
  return self && from && to && self->m_files.RenameFile(from, to);
}

bool Host::CbDeleteFile(KODI_HANDLE base, const char* path)
{
  Host* self = Self(base);
  return self && path && self->m_files.DeleteFile(path);
}

} // namespace zelto::host
