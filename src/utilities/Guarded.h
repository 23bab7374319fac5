#pragma once

#include "Logger.h"

#include <exception>
#include <utility>

namespace nuvrel
{
namespace utilities
{

// Runs `work` and turns an exception out of it (a malformed server answer read by the JSON
// library) into `failed`, after the error line "<method> - Exception <doing>: <what>".
template <class Result, class Work>
Result Guarded(const char* method, const char* doing, Result failed, Work&& work)
{
  try
  {
    return std::forward<Work>(work)();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LogLevel::Error, "%s - Exception %s: %s", method, doing, e.what());
    return failed;
  }
}

} // namespace utilities
} // namespace nuvrel
