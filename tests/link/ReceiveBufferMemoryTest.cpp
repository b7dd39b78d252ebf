// The receive buffer's memory: the room a frame took goes with the phone, also when the phone went
// in the middle of it, and a machine short of memory fails a frame, never the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "link/PhoneLink.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/ScopedAllocationLimit.h"

using namespace proto;

namespace {

constexpr size_t kMiB = 1024 * 1024;

Bytes FirstBytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(n)); }
Bytes LastBytes(const Bytes& b, size_t from) { return Bytes(b.begin() + ptrdiff_t(from), b.end()); }

class ReceiveBufferMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        link.SetView(&view);
    }
    void Connect(uint16_t width, uint16_t height)
    {
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, width, height)));
        ASSERT_TRUE(link.IsConnected());
    }

    MemoryLink link;
    FakeLinkView view;
};

TEST_F(ReceiveBufferMemoryTest, TheRoomOfAFrameCutShortGoesWithItsBytes)
{
    Connect(240, 320);
    // More than half of a frame far larger than the screen needs, so the buffer is more than half
    // full: the trim while the frame arrives keeps it.
    const Bytes frame = MakeFrame(MsgPhoneText, Bytes(8 * kMiB, 'x'));
    for (size_t at = 0; at < 5 * kMiB; at += 64 * 1024)
        link.Feed(Bytes(frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(at + 64 * 1024)));
    ASSERT_EQ(link.ReceiveFill(), 5 * kMiB);
    ASSERT_GT(link.ReceiveCapacity(), 5 * kMiB);

    // The transport's stream ended (or a fresh one begins): the rest of the frame never comes.
    link.ClearReceiveBuffers();
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
    link.Feed(MakeFrame(MsgPing));
    EXPECT_EQ(link.SentTypes().back(), MsgPong);
}

TEST_F(ReceiveBufferMemoryTest, AHangUpShortOfMemoryForASmallerBufferKeepsTheLargerOne)
{
    // A 1024 x 1024 screen keeps room for its largest updates while connected.
    Connect(1024, 1024);
    const Bytes next = MakeFrame(MsgPhoneText, Bytes(4 * kMiB, 'y'));
    link.Feed(Concat({MakeFrame(MsgPhoneText, Bytes(8 * kMiB, 'x')), FirstBytes(next, 2 * kMiB)}));
    ASSERT_EQ(link.ReceiveFill(), 2 * kMiB);
    const size_t grown = link.ReceiveCapacity();
    ASSERT_GE(grown, 10 * kMiB);

    // The phone goes; the buffer would be cut down to the frame still arriving, but not even that
    // much memory is there.
    {
        zeroed::ScopedAllocationLimit limit(kMiB);
        EXPECT_NO_THROW(link.ResetConnection());
    }
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    EXPECT_EQ(link.ReceiveCapacity(), grown);
    ASSERT_EQ(link.ReceiveFill(), 2 * kMiB);

    // The frame's bytes were kept: its rest completes it, and then its room goes.
    link.writes.clear();
    link.Feed(Concat({LastBytes(next, 2 * kMiB), MakeFrame(MsgPing)}));
    EXPECT_EQ(link.SentTypes(), std::vector<uint8_t>{MsgPong});
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
}

// A buffer whose doubling is refused takes exactly what it needs when that much is there, and
// stays as it was when it is not.
TEST(LinkBufferMemory, AFullBufferGrowsByExactlyWhatIsNeededWhenDoublingIsRefused)
{
    const struct {
        const char* what;
        size_t limit;
        bool takes;
    } cases[] = {
        {"room for the exact size", 20 * kMiB, true},
        {"not even that", 16 * kMiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinkBuffer buffer;
        const Bytes full(16 * kMiB, 0x5A);
        ASSERT_TRUE(buffer.Append(full.data(), full.size()));
        ASSERT_EQ(buffer.Capacity(), full.size());
        const uint8_t one = 0xA5;
        bool took;
        {
            zeroed::ScopedAllocationLimit limit(c.limit);
            took = buffer.Append(&one, 1);
        }
        EXPECT_EQ(took, c.takes);
        EXPECT_EQ(buffer.size(), full.size() + (c.takes ? 1 : 0));
        EXPECT_EQ(buffer.Capacity(), buffer.size());
        EXPECT_TRUE(std::equal(full.begin(), full.end(), buffer.data()));
        if (c.takes) {
            EXPECT_EQ(buffer.data()[full.size()], one);
        }
    }
}

}  // namespace
