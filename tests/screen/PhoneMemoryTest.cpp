// What a shown phone leaves in memory: the spares a phone switching sizes gets (the frame
// buffer's, the painted picture's, the link's decode buffers) go by time, also while the screen
// stands still, and everything the phone's screen took goes when the phone does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QImage>

#include "core/SparePolicy.h"
#include "screen/ChildView.h"
#include "screen/ViewFeature.h"
#include "screen/ViewTimerIds.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "tests/TestWait.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using namespace std::chrono_literals;

// Hears the phone leave the view, before the view hands the allocator's free memory back: notes
// the decode memory the link still held then, and whether the heap was handed back already.
class DetachProbe : public ViewFeature {
public:
    DetachProbe(const CPhoneLink& link, unsigned long& heapReturnsAtDetach, size_t& decodeBytesAtDetach)
        : link_(link), heapReturns_(heapReturnsAtDetach), decodeBytes_(decodeBytesAtDetach)
    {
    }
    void OnDetach(CPhoneLink*) override
    {
        heapReturns_ = FreeHeapReturns();
        decodeBytes_ = link_.InflateCapacity() + link_.ScratchCapacityBytes();
    }

private:
    const CPhoneLink& link_;
    unsigned long& heapReturns_;
    size_t& decodeBytes_;
};

class PhoneMemoryTest : public ::testing::Test {
protected:
    // A connected in-memory phone shown by a view, both on the test's clock.
    PhoneMemoryTest()
    {
        ClearSettings();
        view.SetHost(&host);
        view.SetSpareClock([this] { return now; });
        link.SetClock([this] { return now; });
        link.SetView(&view);
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 300, 260));
    }

    // One compressed full update of w x h, then a paint, as the program shows it.
    void Show(int w, int h)
    {
        phonesim::EncodeOptions options;
        options.pixelFormat = 16;
        options.compress = true;
        link.Feed(encoder.Encode(phonesim::TestPicture(w, h, frame++), nullptr, options));
        ASSERT_EQ(view.FrameBuffer().Width(), w);
        view.resize(view.WantedClientSize());
        view.grab();
    }
    // Back and forth between two sizes, so every holder keeps a spare.
    void Switch()
    {
        for (int i = 0; i < 3; ++i) {
            Show(300, 260);
            Show(260, 300);
        }
        Show(300, 260);
        Show(40, 30);
        Show(300, 260);
        Show(40, 30);
        ASSERT_TRUE(view.FrameBuffer().HasSpare());
        ASSERT_TRUE(view.Painting().HasSparePicture());
        ASSERT_TRUE(link.KeepsDecodeSpare());
    }

    SparePolicy::TimePoint now = SparePolicy::TimePoint(100h);
    FakeViewHost host;
    MemoryLink link;
    CChildView view;
    phonesim::ScreenEncoder encoder;
    int frame = 0;
};

TEST_F(PhoneMemoryTest, TheTimerGivesBackTheSparesOfAStillScreen)
{
    ASSERT_EQ(view.ActiveLink(), &link);
    EXPECT_EQ(view.TimerInterval(IDT_EXPIRE_SPARES), int(SparePolicy::kCheckInterval.count()));
    Switch();
    const QImage shown = view.grab().toImage();

    // The phone sends nothing more; only the view's timer looks. It never trims the allocator's
    // heap, which on a large heap holds the user-interface thread up.
    const unsigned long heapReturns = FreeHeapReturns();
    now += SparePolicy::kKeep - 1ms;
    view.OnTimer(IDT_EXPIRE_SPARES);
    EXPECT_TRUE(view.FrameBuffer().HasSpare());
    EXPECT_TRUE(view.Painting().HasSparePicture());
    EXPECT_TRUE(link.KeepsDecodeSpare());
    now += 1ms;
    view.OnTimer(IDT_EXPIRE_SPARES);
    EXPECT_FALSE(view.FrameBuffer().HasSpare());
    EXPECT_EQ(view.FrameBuffer().SpareCapacityPixels(), 0u);
    EXPECT_FALSE(view.Painting().HasSparePicture());
    EXPECT_FALSE(link.KeepsDecodeSpare());
    EXPECT_EQ(link.ScratchCapacityBytes(), 0u) << "the 300 x 260 scratch went";
    EXPECT_EQ(link.InflateCapacity(), 0u);
    EXPECT_EQ(FreeHeapReturns(), heapReturns);

    // The screen shown is untouched, and the next update finds what it needs.
    EXPECT_EQ(view.grab().toImage(), shown);
    Show(40, 30);
    EXPECT_EQ(link.ScratchCapacityBytes(), 40u * 30 * 8);
    EXPECT_EQ(view.FrameBuffer().CapacityPixels(), 40u * 30 * 2);
}

TEST_F(PhoneMemoryTest, AScreenThatRunsShortOfMemoryTakesTheSparesWithIt)
{
    Switch();
    // A third size whose buffers cannot be had: what is kept for the other sizes goes at once,
    // not when it would expire, so the next screen finds the room.
    {
        zeroed::ScopedAllocationLimit limit(size_t(600) * 520);
        phonesim::EncodeOptions options;
        options.compress = true;
        link.Feed(encoder.Encode(phonesim::TestPicture(600, 520, frame++), nullptr, options));
    }
    ASSERT_FALSE(host.status.empty());
    EXPECT_EQ(host.status.back(), CChildView::ScreenOutOfMemoryText(600, 520));
    EXPECT_FALSE(view.FrameBuffer().HasSpare());
    EXPECT_FALSE(view.Painting().HasSparePicture());
    EXPECT_TRUE(WaitFor([&] { return !link.KeepsDecodeSpare(); }));
    Show(300, 260);
    EXPECT_EQ(host.status.back(), QString());
}

TEST_F(PhoneMemoryTest, EverythingTheScreenTookGoesWithThePhone)
{
    Switch();
    Show(300, 260);
    ASSERT_GT(view.Painting().PictureBytes(), 0);
    ASSERT_GT(link.ScratchCapacityBytes(), 0u);

    ASSERT_GT(link.InflateCapacity(), 0u);
    unsigned long heapReturnsAtDetach = 0;
    size_t decodeBytesAtDetach = 0;
    view.AddFeature(std::make_unique<DetachProbe>(link, heapReturnsAtDetach, decodeBytesAtDetach));

    const unsigned long heapReturns = FreeHeapReturns();
    link.Feed(phonesim::PhoneGoodbye());
    ASSERT_EQ(view.ActiveLink(), nullptr);
    EXPECT_EQ(FreeHeapReturns(), heapReturns + 1) << "what the allocator holds free goes with the phone";
    // In that order: the link's decode buffers go before the view hears the phone left, so the
    // memory they took is among what the allocator hands back.
    EXPECT_EQ(heapReturnsAtDetach, heapReturns);
    EXPECT_EQ(decodeBytesAtDetach, 0u);
    EXPECT_FALSE(view.IsTimerActive(IDT_EXPIRE_SPARES));
    EXPECT_FALSE(view.FrameBuffer().HasBuffer());
    EXPECT_EQ(view.FrameBuffer().CapacityPixels(), 0u);
    EXPECT_EQ(view.FrameBuffer().SpareCapacityPixels(), 0u);
    EXPECT_EQ(view.Painting().PictureBytes(), 0);
    EXPECT_EQ(link.ScratchCapacityBytes(), 0u);
    EXPECT_EQ(link.InflateCapacity(), 0u);
    EXPECT_FALSE(link.KeepsDecodeSpare());
    EXPECT_LE(link.ReceiveCapacity(), CPhoneLink::kReceiveKeepBytes);
    // The view keeps the phone's size, and paints it without a screen.
    EXPECT_EQ(view.FrameBuffer().Width(), 300);
    EXPECT_EQ(view.FrameBuffer().Height(), 260);
    view.grab();
    EXPECT_EQ(view.Painting().PictureBytes(), 0);

    // The phone comes back: a white screen of the kept size until its first update.
    link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 300, 260));
    ASSERT_EQ(view.ActiveLink(), &link);
    ASSERT_TRUE(view.FrameBuffer().HasBuffer());
    const uint32_t* bits = view.FrameBuffer().Bits();
    EXPECT_TRUE(std::all_of(bits, bits + 300 * 260, [](uint32_t p) { return p == 0xFFFFFFFFu; }));
    Show(300, 260);
    Show(40, 30);
    EXPECT_FALSE(view.FrameBuffer().HasSpare()) << "a new phone starts with no history of sizes";
}

}  // namespace
