#include "FileUtils.h"

#include <kodi/Filesystem.h>

namespace nuvrel
{
namespace utilities
{

bool FileUtils::FileExists(const std::string& path)
{
  return kodi::vfs::FileExists(path, false);
}

} // namespace utilities
} // namespace nuvrel
