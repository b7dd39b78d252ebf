// A skin window whose screen picture cannot be had for want of memory shows no screen and goes on.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "screen/SkinnedWindow.h"
#include "tests/skins/SkinTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"

namespace {

TEST(SkinMemory, AScreenTooLargeForTheAddressSpaceLeavesTheWindowStanding)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    // Region mode: a 4096 x 4096 phone screen is drawn through a picture of 64 MiB.
    QTemporaryDir dir;
    ASSERT_TRUE(WriteFile(dir.filePath("region.bmp"), EncodeBmp32(FilledPicture(120, 150, 0x5A5A64u, false), false)));
    const std::string text = SavedLines({"b region.bmp", "s 4096 4096", "o 10 10", "t ff00ff"});
    ASSERT_TRUE(WriteFile(dir.filePath("large.qs2"), QByteArray(text.data(), qsizetype(text.size()))));
    CSkinnedWindow window(nullptr, dir.path());
    ASSERT_TRUE(window.LoadSkinFile(dir.filePath("large.qs2")));
    window.show();
    std::vector<uint32_t> frame(size_t(4096) * 4096, 0x00336699u);
    // Room for the window's own work, not for that picture.
    ASSERT_TRUE(address_limit::LimitTo(size_t(32) << 20));
    window.AttachFrameBuffer(frame.data(), 4096, 4096);
    EXPECT_FALSE(window.grab().isNull());
    window.close();
}

}  // namespace
