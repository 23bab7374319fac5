/*
 * Whole-file reading, atomic file replacement through a temporary file and rename, folder
 * creation, and a local-time stamp for file names; each failing helper returns false with an error
 * that names the path.
 */
#include "TextFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::host
{

bool ReadTextFile(const std::string& path, std::string& text, std::string& error)
{
  std::error_code ec;
  // The error_code overload keeps a missing file from throwing; the open below then reports it.
  if (std::filesystem::is_directory(path, ec))
  {
    error = path + ": is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
  {
    error = path + ": read error";
    return false;
  }
  text = content.str();
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
  // The temporary file sits beside the target, so rename stays on one filesystem, and the pid
  // keeps processes from sharing it.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < content.size())
  {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // An interrupted write is retried; any other failure or a zero-byte write removes the partial
    // temporary file.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      error = temporary + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  // Syncing before the rename keeps a crash from leaving the target name pointing at unwritten
  // contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0)
  {
    error = temporary + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // rename swaps the target in one step, so readers see either the old or the new contents.
  if (::rename(temporary.c_str(), path.c_str()) != 0)
  {
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  // A failed folder sync is ignored, since the new file is already in place.
  if (dirFd >= 0)
  {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool CreateDirectories(const std::string& path, std::string& error)
{
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The result is checked rather than ec, so an existing folder counts as success and an existing
  // non-folder yields "not a folder".
  if (std::filesystem::is_directory(path))
    return true;
  error = path + ": " + (ec ? ec.message() : "not a folder");
  return false;
}

std::string FileTimestamp()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
  return text;
}

} // namespace zelto::host
