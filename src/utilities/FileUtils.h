#pragma once

#include <string>

namespace nuvrel
{
namespace utilities
{

class FileUtils
{
public:
  // Asks the host's file layer, bypassing its directory cache so a file just written is seen.
  static bool FileExists(const std::string& path);
};

} // namespace utilities
} // namespace nuvrel
