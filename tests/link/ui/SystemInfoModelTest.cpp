// The texts the System Information model makes of the phone's numbers.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoModel, Formats)
{
    EXPECT_EQ(FormatCpuTime(3723004000ull), "01:02:03.004");
    EXPECT_EQ(FormatCpuTime(0), "00:00:00.000");
    // Past the 24.8 days a 32-bit millisecond count holds.
    EXPECT_EQ(FormatCpuTime(3000000000000ull), "833:20:00.000");
    EXPECT_EQ(FormatUid(0x1020724D), "0x1020724D");
    EXPECT_EQ(FormatUid(0xA), "0x0000000A");
    EXPECT_EQ(ParseUid("0x1020724D"), 0x1020724Du);
    EXPECT_EQ(ShownText(std::u16string(600, u'a')).size(), 511);
    // A cut never separates the halves of a character outside the basic plane.
    const std::u16string pairs = std::u16string(510, u'a') + u"\U0001F600\U0001F600";
    EXPECT_EQ(ShownText(pairs), QString::fromStdU16String(pairs.substr(0, 510)));
    EXPECT_EQ(ShownText(pairs.substr(0, 509) + u"\U0001F600"), QString::fromStdU16String(pairs.substr(0, 509) + u"\U0001F600"));
    uint32_t text = 0, back = 0;
    ASSERT_TRUE(RowColors(0x20FFF070, text, back));
    EXPECT_EQ(text, 0x007700u);
    EXPECT_EQ(back, 0xFFFFFFu);
    ASSERT_TRUE(RowColors(0xFFF666, text, back));
    EXPECT_EQ(text, 0x666666u);
    EXPECT_FALSE(RowColors(RowSystem, text, back));
}
