#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "link/Protocol.h"
#include "screen/PhoneFrameBuffer.h"

namespace {

bool AllWhite(const PhoneFrameBuffer& frame)
{
    const size_t n = size_t(frame.Width()) * size_t(frame.Height());
    for (size_t i = 0; i < n; ++i)
        if (frame.Bits()[i] != PhoneFrameBuffer::kWhite)
            return false;
    return true;
}

TEST(PhoneFrameBuffer, StartsAsWhiteDefaultScreen)
{
    PhoneFrameBuffer frame;
    EXPECT_TRUE(frame.HasBuffer());
    EXPECT_EQ(frame.Width(), 240);
    EXPECT_EQ(frame.Height(), 320);
    EXPECT_TRUE(AllWhite(frame));
    const FrameBits bits = frame.GetFrameBits();
    EXPECT_EQ(bits.bits, frame.Bits());
    EXPECT_EQ(bits.width, 240);
    EXPECT_EQ(bits.height, 320);
}

// Updates of an unchanged size keep the buffer and the picture, however many come between paints.
TEST(PhoneFrameBuffer, SameSizeKeepsBufferAndPixels)
{
    PhoneFrameBuffer frame;
    FrameBits bits = frame.GetFrameBits();
    bits.bits[0] = 0x00123456;
    bits.bits[240 * 320 - 1] = 0x00654321;
    // The decoder may use the room past the screen; it is not part of the picture but must stay.
    bits.bits[240 * 320 * 2 - 1] = 0x00ABCDEF;
    int handOvers = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame.SetScreenSize(240, 320, [&](const FrameBits&) { ++handOvers; }),
                  PhoneFrameBuffer::SizeResult::Kept);
    EXPECT_EQ(handOvers, 0);
    EXPECT_EQ(frame.Bits(), bits.bits);
    EXPECT_EQ(frame.Bits()[0], 0x00123456u);
    EXPECT_EQ(frame.Bits()[240 * 320 - 1], 0x00654321u);
    EXPECT_EQ(frame.Bits()[240 * 320 * 2 - 1], 0x00ABCDEFu);
}

TEST(PhoneFrameBuffer, NewSizeHandsOverWhiteBufferBeforeFreeingOld)
{
    PhoneFrameBuffer frame;
    uint32_t* old = frame.GetFrameBits().bits;
    old[5] = 0x00010203;
    std::vector<FrameBits> handed;
    EXPECT_EQ(frame.SetScreenSize(360, 640, [&](const FrameBits& b) {
        // The old buffer is still there for the holders to let go of (the sanitizer build checks).
        EXPECT_EQ(old[5], 0x00010203u);
        handed.push_back(b);
    }),
              PhoneFrameBuffer::SizeResult::Reallocated);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].bits, frame.Bits());
    EXPECT_EQ(handed[0].width, 360);
    EXPECT_EQ(handed[0].height, 640);
    EXPECT_EQ(frame.Width(), 360);
    EXPECT_EQ(frame.Height(), 640);
    EXPECT_TRUE(AllWhite(frame));
    // The whole allocation is usable: two pixels per screen pixel.
    frame.GetFrameBits().bits[360 * 640 * 2 - 1] = 0;
    // A change of one side is a change too.
    EXPECT_EQ(frame.SetScreenSize(360, 480), PhoneFrameBuffer::SizeResult::Reallocated);
    EXPECT_TRUE(AllWhite(frame));
}

// A phone that goes back and forth between sizes (turned to and fro, or between two modes) gets
// the buffer it had before back, white, instead of fresh memory each time; the kept buffer goes
// once the size has settled. One that changed size once keeps nothing.
TEST(PhoneFrameBuffer, SwitchingSizesBackAndForthReusesTheBufferGivenUp)
{
    PhoneFrameBuffer frame;
    frame.SetScreenSize(200, 200);
    frame.SetScreenSize(36, 64);
    EXPECT_FALSE(frame.HasSpare()) << "a single change keeps nothing";
    frame.SetScreenSize(64, 36);
    frame.SetScreenSize(36, 64);
    EXPECT_FALSE(frame.HasSpare()) << "64 x 36 was left for the first time";
    uint32_t* tall = frame.GetFrameBits().bits;
    tall[5] = 0x00010203;
    frame.SetScreenSize(64, 36);
    const uint32_t* wide = frame.Bits();
    EXPECT_NE(wide, tall);
    EXPECT_TRUE(frame.HasSpare()) << "36 x 64 was left before: back and forth";
    std::vector<FrameBits> handed;
    EXPECT_EQ(frame.SetScreenSize(36, 64, [&](const FrameBits& b) {
        EXPECT_EQ(frame.Bits(), tall) << "the kept buffer serves again";
        handed.push_back(b);
    }),
              PhoneFrameBuffer::SizeResult::Reallocated);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].bits, tall);
    EXPECT_TRUE(AllWhite(frame));
    frame.GetFrameBits().bits[36 * 64 * 2 - 1] = 0;  // all of it is still there
    EXPECT_EQ(frame.SetScreenSize(64, 36), PhoneFrameBuffer::SizeResult::Reallocated);
    EXPECT_EQ(frame.Bits(), wide);
    EXPECT_TRUE(AllWhite(frame));

    // A kept buffer far larger than a new screen needs is not taken for it.
    EXPECT_TRUE(frame.HasSpare());
    frame.SetScreenSize(6, 6);
    // By its size: the allocator may hand the freed address out again.
    EXPECT_EQ(frame.CapacityPixels(), 6u * 6u * 2u);
    EXPECT_TRUE(AllWhite(frame));
    frame.GetFrameBits().bits[6 * 6 * 2 - 1] = 0;

    // A size that lasted gives the kept buffer up, however few updates came.
    auto now = SparePolicy::TimePoint(std::chrono::hours(1));
    frame.Spares().SetClock([&now] { return now; });
    frame.SetScreenSize(64, 36);
    frame.SetScreenSize(6, 6);
    ASSERT_TRUE(frame.HasSpare());
    now += SparePolicy::kKeep - std::chrono::milliseconds(1);
    frame.SetScreenSize(6, 6);
    EXPECT_TRUE(frame.HasSpare());
    now += std::chrono::milliseconds(1);
    frame.SetScreenSize(6, 6);
    EXPECT_FALSE(frame.HasSpare());
    EXPECT_EQ(frame.SpareCapacityPixels(), 0u);
}

// The phone went: no memory is left, the size stays, and the next size call makes a white
// buffer even for the same size.
TEST(PhoneFrameBuffer, ReleasingTheMemoryKeepsTheSize)
{
    PhoneFrameBuffer frame;
    for (int i = 0; i < 3; ++i) {
        frame.SetScreenSize(64, 36);
        frame.SetScreenSize(36, 64);
    }
    ASSERT_TRUE(frame.HasSpare());
    const uint64_t changes = frame.ChangeCount();
    frame.ReleaseMemory();
    EXPECT_FALSE(frame.HasBuffer());
    EXPECT_FALSE(frame.HasSpare());
    EXPECT_EQ(frame.CapacityPixels(), 0u);
    EXPECT_FALSE(frame.Spares().AnyKept());
    EXPECT_EQ(frame.GetFrameBits().bits, nullptr);
    EXPECT_TRUE(frame.ToImage().isNull());
    EXPECT_GT(frame.ChangeCount(), changes);
    EXPECT_EQ(frame.Width(), 36);
    EXPECT_EQ(frame.Height(), 64);
    EXPECT_EQ(frame.SetScreenSize(36, 64), PhoneFrameBuffer::SizeResult::Reallocated);
    EXPECT_TRUE(AllWhite(frame));
    frame.SetScreenSize(64, 36);
    EXPECT_FALSE(frame.HasSpare()) << "sizes before the release do not count";
}

TEST(PhoneFrameBuffer, SizesOutsideTheLimitsAreRefused)
{
    const int sizes[][2] = {
        {0, 320}, {240, 0}, {-1, 320}, {240, -320}, {proto::kMaxScreenSide + 1, 10}, {10, proto::kMaxScreenSide + 1},
        {INT_MAX, INT_MAX}, {INT_MIN, 2},
    };
    PhoneFrameBuffer frame;
    frame.GetFrameBits().bits[7] = 0x00777777;
    const uint32_t* before = frame.Bits();
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        bool handed = false;
        EXPECT_EQ(frame.SetScreenSize(s[0], s[1], [&](const FrameBits&) { handed = true; }),
                  PhoneFrameBuffer::SizeResult::Refused);
        EXPECT_FALSE(handed);
        EXPECT_EQ(frame.Bits(), before);
        EXPECT_EQ(frame.Width(), 240);
        EXPECT_EQ(frame.Height(), 320);
        EXPECT_EQ(frame.Bits()[7], 0x00777777u);
    }
    // The limits themselves are fine.
    EXPECT_EQ(frame.SetScreenSize(1, proto::kMaxScreenSide), PhoneFrameBuffer::SizeResult::Reallocated);
    EXPECT_EQ(frame.SetScreenSize(proto::kMaxScreenSide, 1), PhoneFrameBuffer::SizeResult::Reallocated);
    EXPECT_TRUE(AllWhite(frame));
}

TEST(PhoneFrameBuffer, ChangesAreCountedForThePaint)
{
    PhoneFrameBuffer frame;
    uint64_t count = frame.ChangeCount();
    frame.GetFrameBits();
    EXPECT_GT(frame.ChangeCount(), count);
    count = frame.ChangeCount();
    frame.SetScreenSize(240, 320);
    EXPECT_EQ(frame.ChangeCount(), count) << "nothing changed";
    frame.Clear();
    EXPECT_GT(frame.ChangeCount(), count);
    count = frame.ChangeCount();
    frame.SetScreenSize(100, 100);
    EXPECT_GT(frame.ChangeCount(), count);
}

TEST(PhoneFrameBuffer, ClearWhitensTheScreenOnly)
{
    PhoneFrameBuffer frame;
    frame.SetScreenSize(4, 3);
    FrameBits bits = frame.GetFrameBits();
    for (int i = 0; i < 24; ++i)
        bits.bits[i] = uint32_t(i);
    frame.Clear();
    EXPECT_TRUE(AllWhite(frame));
    EXPECT_EQ(bits.bits[12], 12u) << "the room past the screen is not the picture";
}

TEST(PhoneFrameBuffer, ImageIsUprightAndOpaque)
{
    PhoneFrameBuffer frame;
    frame.SetScreenSize(3, 2);
    FrameBits bits = frame.GetFrameBits();
    // Bottom row first in memory.
    const uint32_t bottom[] = {0x00010101, 0x00020202, 0x00030303};
    const uint32_t top[] = {0x00A0A0A0, 0x00B0B0B0, 0x00C0C0C0};
    for (int x = 0; x < 3; ++x) {
        bits.bits[x] = bottom[x];
        bits.bits[3 + x] = top[x];
    }
    const QImage image = frame.ToImage();
    ASSERT_EQ(image.size(), QSize(3, 2));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.pixel(x, 0), top[x] | 0xFF000000u);
        EXPECT_EQ(image.pixel(x, 1), bottom[x] | 0xFF000000u);
    }
}

}  // namespace
