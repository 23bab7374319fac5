/*
 * Checks the add-on's logger singleton through a fixture that swaps its sink for one recording
 * each line with its level, and sets the prefix "pvr.zelto". A line comes out as the prefix, " -
 * ", then the printf-style formatted text, or as the text alone when the prefix is empty. Percent
 * signs inside arguments and inside the prefix are not read as format directives, and a long line
 * reaches the sink whole.
 */
#include "utilities/Logger.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using nuvrel::utilities::Logger;
using nuvrel::utilities::LogLevel;

namespace
{

// One call the sink received: its level and the finished text.
struct Line
{
  LogLevel level;
  std::string text;
};

// Captures what the logger hands to its sink and restores a silent logger afterwards.
class LoggerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // The previous prefix is saved so that a test changing it does not leak into later tests.
    m_previousPrefix = Logger::GetInstance().GetPrefix();
    Logger::GetInstance().SetImplementation(
        [this](LogLevel level, const std::string& text) {
          m_lines.push_back({level, text});
        });
    Logger::GetInstance().SetPrefix("pvr.zelto");
  }

  void TearDown() override
  {
    // The recording sink captures this fixture, so it is replaced with a silent one before the
    // fixture is destroyed.
    Logger::GetInstance().SetImplementation([](LogLevel, const std::string&) {});
    Logger::GetInstance().SetPrefix(m_previousPrefix);
  }

  std::vector<Line> m_lines;
  std::string m_previousPrefix;
};

TEST_F(LoggerTest, PrefixesAndFormats)
{
  Logger::Log(LogLevel::Info, "%s - Polling timers/recordings", "Process");
  Logger::Log(LogLevel::Info, "%s starting Zelto PVR client...", "Create");
  Logger::Log(LogLevel::Debug, "%s - %d channels, %ld ms", "LoadChannels", 42, 17L);

  ASSERT_EQ(m_lines.size(), 3u);
  EXPECT_EQ(m_lines[0].text, "pvr.zelto - Process - Polling timers/recordings");
  EXPECT_EQ(m_lines[1].text, "pvr.zelto - Create starting Zelto PVR client...");
  EXPECT_EQ(m_lines[2].text, "pvr.zelto - LoadChannels - 42 channels, 17 ms");
}

TEST_F(LoggerTest, EmptyPrefixLeavesFormatAlone)
{
  Logger::GetInstance().SetPrefix("");
  Logger::Log(LogLevel::Info, "%s - x", "M");
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0].text, "M - x");
}

TEST_F(LoggerTest, PassesEveryLevelThrough)
{
  const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info,  LogLevel::Warning,
                             LogLevel::Error, LogLevel::Fatal, static_cast<LogLevel>(9)};
  for (LogLevel level : levels)
    Logger::Log(level, "%s", "x");
  ASSERT_EQ(m_lines.size(), std::size(levels));
  for (size_t i = 0; i < m_lines.size(); ++i)
    EXPECT_EQ(m_lines[i].level, levels[i]);
}

TEST_F(LoggerTest, PercentSignsStayLiteral)
{
  // "%%" in the format yields one '%', while the "%s %d %n" inside an argument is copied as text.
  Logger::Log(LogLevel::Info, "%s - 100%% done, arg %s", "Run", "50%s %d %n");
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0].text, "pvr.zelto - Run - 100% done, arg 50%s %d %n");

  // A "%s" in the prefix is printed as written, so the prefix is never used as a format.
  Logger::GetInstance().SetPrefix("odd%sprefix");
  Logger::Log(LogLevel::Info, "%s", "t");
  ASSERT_EQ(m_lines.size(), 2u);
  EXPECT_EQ(m_lines[1].text, "odd%sprefix - t");
}

TEST_F(LoggerTest, LongMessageIsWhole)
{
  // 8003 characters in all, with END at the tail to show that nothing was cut.
  std::string body(8000, 'x');
  body += "END";
  Logger::Log(LogLevel::Debug, "%s - body %s", "SendPost", body.c_str());
  ASSERT_EQ(m_lines.size(), 1u);
  EXPECT_EQ(m_lines[0].text, "pvr.zelto - SendPost - body " + body);
}

} // namespace
