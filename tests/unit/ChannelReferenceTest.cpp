// The channel a pvrhost user names: by unique id, by number as shown, or by exact name.
#include <ChannelReference.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using zelto::pvrhost::ResolveChannel;

zelto::host::Channel Make(unsigned int uid, unsigned int number, unsigned int sub,
                          const std::string& name)
{
  zelto::host::Channel channel;
  channel.uniqueId = uid;
  channel.channelNumber = number;
  channel.subChannelNumber = sub;
  channel.channelName = name;
  return channel;
}

const std::vector<zelto::host::Channel> kLineup = {
    Make(1260801193, 4, 1, "WNBC-HD"), Make(1089973474, 4, 2, "Cozi TV"),
    Make(17, 5, 0, "News 24"),         Make(5, 7, 0, "Twins"),
    Make(99, 8, 0, "twins"),           Make(100, 9, 0, "Nine"),
    Make(101, 9, 0, "Nine Plus"),      Make(102, 17, 0, "Seventeen"),
};

struct ReferenceCase
{
  const char* name;
  std::string reference;
  unsigned int expectedUid; // 0: no single channel
  std::string errorPart;    // part of the message when none or several match
};

// Printed by its name, so that a case's description is the same in every build.
void PrintTo(const ReferenceCase& c, std::ostream* out)
{
  *out << c.name;
}

class ChannelReferenceTest : public testing::TestWithParam<ReferenceCase>
{
};

TEST_P(ChannelReferenceTest, Resolves)
{
  const auto& param = GetParam();
  zelto::host::Channel channel;
  std::string error;
  const bool found = ResolveChannel(kLineup, param.reference, channel, error);
  if (param.expectedUid != 0)
  {
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(channel.uniqueId, param.expectedUid);
  }
  else
  {
    EXPECT_FALSE(found);
    EXPECT_NE(error.find(param.errorPart), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelReferenceTest,
    testing::Values(
        ReferenceCase{"unique_id", "1260801193", 1260801193, ""},
        ReferenceCase{"number_with_sub_number", "4.2", 1089973474, ""},
        ReferenceCase{"plain_number", "5", 5, ""}, // unique id 5 wins over number 5
        ReferenceCase{"number_when_no_unique_id", "8", 99, ""},
        ReferenceCase{"name_exact", "Cozi TV", 1089973474, ""},
        ReferenceCase{"name_other_case", "news 24", 17, ""},
        ReferenceCase{"number_shared", "9", 0, "2 channels have the number 9"},
        ReferenceCase{"number_shared_lists_ids", "9", 0, "unique id 101"},
        ReferenceCase{"name_shared_ignoring_case", "TWINS", 0, "2 channels have the name"},
        ReferenceCase{"unknown_name", "Nope", 0, "no channel has the unique id, number or name"},
        ReferenceCase{"unknown_number", "4.9", 0, "'4.9'"},
        ReferenceCase{"partial_name", "Nine P", 0, "no channel"},
        ReferenceCase{"huge_number", "123456789012345", 0, "no channel"},
        ReferenceCase{"empty", "", 0, "no channel given"}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

} // namespace
