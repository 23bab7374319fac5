// strings.po as Kodi reads it: the header first, numbered entries, escapes, continued lines.
#include <gtest/gtest.h>
#include <lib/LocalizedStrings.h>

namespace
{

using zelto::host::LocalizedStrings;

const char* kHeader = "# comment\n"
                      "msgid \"\"\n"
                      "msgstr \"\"\n"
                      "\"Language: en_GB\\n\"\n"
                      "\n";

TEST(HostStringsTest, ReadsNumberedEntriesWithEscapesAndContinuations)
{
  const std::string po = std::string(kHeader) +
                         "msgctxt \"Addon Summary\"\n"
                         "msgid \"Not numbered\"\n"
                         "msgstr \"\"\n"
                         "\n"
                         "msgctxt \"#30706\"\n"
                         "msgid \"Log in with \\\"user\\\" name\\tand\\\\password\"\n"
                         "msgstr \"\"\n"
                         "\n"
                         "msgctxt \"#30858\"\n"
                         "msgid \"\"\n"
                         "\"Code: %s\\n\"\n"
                         "\"Line two \\x41\\101\"\n"
                         "msgstr \"ignored for en_gb\"\n"
                         "msgctxt \"#30859\"\n"
                         "msgid \"No blank line before\"\n"
                         "msgstr \"\"\n";
  LocalizedStrings strings;
  std::string error;
  ASSERT_TRUE(strings.Parse(po, error)) << error;
  EXPECT_EQ(strings.Size(), 3u);
  EXPECT_EQ(strings.Get(30706), "Log in with \"user\" name\tand\\password");
  EXPECT_EQ(strings.Get(30858), "Code: %s\nLine two AA");
  EXPECT_EQ(strings.Get(30859), "No blank line before");
  EXPECT_EQ(strings.Get(30000), "") << "a missing id is an empty string";
}

TEST(HostStringsTest, RefusesFilesWithoutLeadingHeader)
{
  const char* bad[] = {
      "msgctxt \"#30000\"\nmsgid \"Text first\"\nmsgstr \"\"\n\n",
      "short",
      "msgid \"\"\nmsgstr \"\"\n\nmsgctxt \"#1\"\nmsgid unquoted\n",
  };
  for (const char* text : bad)
  {
    LocalizedStrings strings;
    std::string error;
    EXPECT_FALSE(strings.Parse(text, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

} // namespace
