// Small helpers every suite uses: the usual wait for something the add-on does on its own
// threads, reading a whole file, parsing JSON text. The test sources are compiled several to a
// unit, so a helper two files would each define lives here once.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <json/json.h>
#include <sstream>
#include <string>
#include <thread>

namespace zelto::test
{

// Long enough for a loaded machine; a wait only runs out when the awaited thing never happens.
inline constexpr auto kWait = std::chrono::seconds(20);

// Polls the condition until it holds or the time runs out; true when it holds.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kWait)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parsed value; text that is not JSON fails the test that asked, showing the text.
inline Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors))
      << errors << "\n"
      << text;
  return value;
}

} // namespace zelto::test
