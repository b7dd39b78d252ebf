// A phone screen too large for the memory at hand: the view says so in the status bar, keeps the
// phone connected, and shows the screen once the memory is there again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <QElapsedTimer>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "platform/SharedThreads.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
#include "tests/TestWait.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/PhonesimProcess.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tests/TestPaths.h"

namespace {

constexpr uint16_t kW = 320, kH = 200;
constexpr size_t kPixels = size_t(kW) * kH;
const Bytes kRefreshFrame = {0x16, 0x01, 0, 0, 0, 8, 0x90, 4};

Bytes Update(int seed)
{
    phonesim::EncodeOptions options;
    options.compress = false;
    return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kW, kH, seed), nullptr, options);
}

// The picture of frame seed against that of frame base: skips where they agree.
Bytes Change(int seed, int base)
{
    phonesim::EncodeOptions options;
    options.compress = false;
    const phonesim::Picture before = phonesim::TestPicture(kW, kH, base);
    return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kW, kH, seed, 5), &before, options);
}

TEST(ViewOutOfMemory, EachBufferOfTheScreenRunningShortIsToldAndTheScreenComesBack)
{
    enum class Short { Hello, Update };
    const struct {
        const char* what;
        Short during;   // what arrives while the memory is short
        size_t limit;   // bytes a buffer may have
        int zoom;
    } cases[] = {
        // The frame buffer and the decode scratch both take two pixels per screen pixel.
        {"frame buffer", Short::Hello, kPixels * 8 - 1, 1},
        {"decode buffers", Short::Update, kPixels * 8 - 1, 1},
        // At zoom 2 the painted picture is the largest.
        {"painted picture", Short::Update, kPixels * 8, 2},
    };
    const QString text = CChildView::ScreenOutOfMemoryText(kW, kH);
    EXPECT_EQ(text, QStringLiteral("Not enough memory to show the phone screen (320 x 200)"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        WriteRegInt("General", "Zoom", c.zoom);
        FakeViewHost host;
        MemoryLink link;
        CChildView view;
        view.SetHost(&host);
        view.show();
        link.SetView(&view);
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, c.during == Short::Hello ? 240 : kW,
                                       c.during == Short::Hello ? 320 : kH));
        ASSERT_EQ(view.ActiveLink(), &link);
        link.writes.clear();
        {
            zeroed::ScopedAllocationLimit limit(c.limit);
            if (c.during == Short::Hello) {
                EXPECT_NO_THROW(link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, kW, kH)));
            }
            for (int i = 0; i < 3; ++i)
                EXPECT_NO_THROW(link.Feed(Update(i)));
            EXPECT_FALSE(view.grab().isNull());
        }
        // Told once, not for every update; the phone stays shown and connected.
        EXPECT_EQ(std::count(host.status.begin(), host.status.end(), text), 1);
        ASSERT_FALSE(host.status.empty());
        EXPECT_EQ(host.status.back(), text);
        EXPECT_EQ(view.ActiveLink(), &link);
        EXPECT_TRUE(link.IsConnected());

        // With the memory back, the next update is shown and the text goes. It changes the
        // screen of updates lost to a missing buffer, so the phone is asked for the whole screen,
        // once; the whole screen that answers asks for nothing more.
        link.Feed(Change(8, 2));
        if (c.zoom == 1)
            EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
        else
            EXPECT_TRUE(link.writes.empty());
        link.writes.clear();
        link.Feed(Update(7));
        ASSERT_TRUE(view.FrameBuffer().HasBuffer());
        EXPECT_EQ(view.FrameBuffer().Width(), kW);
        EXPECT_EQ(view.FrameBuffer().Bits()[0] & 0xFFFFFFu,
                  phonesim::Quantize(phonesim::EncodeOptions{}.pixelFormat, phonesim::TestPicture(kW, kH, 7).At(0, kH - 1)) &
                      0xFFFFFFu);
        EXPECT_EQ(host.status.back(), QString());
        EXPECT_FALSE(view.grab().isNull());
        EXPECT_EQ(host.status.back(), QString());
        EXPECT_TRUE(link.writes.empty());
        link.SetView(nullptr);
    }
}

}  // namespace

namespace {

// The simulated phone as a program, sending a 4096 x 4096 screen to the real view, which runs in
// a child process whose address space has no room for that screen's buffers: the user reads why
// the screen is not shown, and the phone stays connected and goes on streaming.
TEST(ViewOutOfMemory, APhoneWithAScreenTooLargeForTheAddressSpaceStaysConnected)
{
    // The child's waits: the phone's start (two), its finding, the refusal (two), the streaming
    // (six) and the phone's end.
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD_WAITS(12);
    ClearSettings();
    ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect());
    WriteRegString(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), QString());
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.show();
    view.OnTimer(IDT_UDP_PROBE);
    CUdpAutodetect* detector = view.Connections().Detector();
    ASSERT_NE(detector, nullptr);

    // Started before the limit, which a child process would inherit.
    PhonesimProcess phone;
    QString error;
    ASSERT_TRUE(phone.Start(QStringLiteral(VELMAR_PHONESIM_PATH),
                            {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--udp"),
                             QStringLiteral("0"), QStringLiteral("--announce"),
                             QStringLiteral("127.0.0.1"), QStringLiteral("--announce-port"),
                             QString::number(detector->AnnouncePort()), QStringLiteral("--announce-every"),
                             QStringLiteral("1"), QStringLiteral("--width"), QStringLiteral("4096"),
                             QStringLiteral("--height"), QStringLiteral("4096"), QStringLiteral("--fps"),
                             QStringLiteral("5"), QStringLiteral("--no-compress"), QStringLiteral("--report"), QStringLiteral("1"),
                             QStringLiteral("--log")},
                            PhonesimProcess::Tcp | PhonesimProcess::Udp, error))
        << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));

    // Room for what the program does besides, not for a frame buffer or a decode scratch of
    // 128 MiB each.
    ASSERT_TRUE(address_limit::LimitTo(size_t(96) << 20));
    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    const QString text = CChildView::ScreenOutOfMemoryText(4096, 4096);
    ASSERT_TRUE(WaitFor([&] {
        return std::find(host.status.begin(), host.status.end(), text) != host.status.end();
    }, 2 * kDefaultWaitMs));
    ASSERT_NE(view.ActiveLink(), nullptr);

    // The phone goes on sending frames on its one connection, which never closes: two more
    // frames than at first show that it streams, however slowly a busy machine takes them.
    // The phone sends the whole screen twice (plain, then compressed as the view asks), some
    // tenths of a second of work on one thread before it reads the view again or reports: on a
    // busy machine, where it gets a small share of a core, that may take many seconds.
    bool closed = false;
    long firstFrames = -1;
    QByteArrayList said;  // what the phone said meanwhile, to tell a stall from a slow phone
    const bool streaming = phone.WaitForLine([&](const QList<QByteArray>& words) {
        said.append(words.join(' '));
        if (words.size() >= 2 && words[0] == "closed")
            closed = true;
        if (words.size() != 4 || words[0] != "frames" || words[2] != "connections" || words[3] != "1")
            return false;
        const long frames = words[1].toLong();
        if (firstFrames < 0)
            firstFrames = frames;
        return frames >= firstFrames + 2;
    }, 6 * kDefaultWaitMs);
    EXPECT_TRUE(streaming) << "the phone said: " << said.join(" | ").toStdString();
    EXPECT_FALSE(closed);
    EXPECT_NE(view.ActiveLink(), nullptr);
    EXPECT_TRUE(view.ActiveLink() && view.ActiveLink()->IsConnected());
    EXPECT_EQ(host.status.back(), text);
}

}  // namespace

namespace {

// Whether the view shows a picture of width x height that the phone sent: a buffer of that size
// whose top row (the phone's status bar, never white) came through, and no text of a screen that
// could not be shown.
bool Shows(const CChildView& view, const FakeViewHost& host, int width, int height)
{
    const PhoneFrameBuffer& frame = view.FrameBuffer();
    return frame.HasBuffer() && frame.Width() == width && frame.Height() == height &&
           frame.Bits()[size_t(height - 1) * size_t(width)] != PhoneFrameBuffer::kWhite &&
           (host.status.empty() || host.status.back().isEmpty());
}

// A phone whose screen turns from 2048 x 2048 to 1600 x 1600 while the address space has room for
// no more than the large screen and a mebibyte: the screen that no longer fits goes with its
// buffers, and the new one is shown at its first update.
TEST(ViewOutOfMemory, AScreenThatNoLongerFitsMakesRoomForTheNextAtOnce)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    ClearSettings();
    FakeViewHost host;
    MemoryLink link;
    CChildView view;
    view.SetHost(&host);
    view.show();
    link.SetView(&view);
    link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, 2048, 2048));
    ASSERT_EQ(view.ActiveLink(), &link);
    phonesim::EncodeOptions options;
    options.compress = true;
    link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(2048, 2048, 0), nullptr, options));
    view.grab();
    ASSERT_TRUE(Shows(view, host, 2048, 2048));
    // Made before the limit: the phone's own work is not the view's.
    const Bytes turned = phonesim::EncodeScreenUpdate(phonesim::TestPicture(1600, 1600, 1), nullptr, options);

    // The link's decode buffers of the large screen hold the smaller one; the frame buffer
    // (20 MB) fits only where the large one (32 MiB) was.
    ASSERT_TRUE(address_limit::LimitTo(size_t(1) << 20));
    link.Feed(turned);
    view.grab();
    EXPECT_TRUE(Shows(view, host, 1600, 1600))
        << (host.status.empty() ? std::string() : host.status.back().toStdString());
    EXPECT_TRUE(link.IsConnected());
}

// A phone going back and forth between a 4096 x 4096 screen and a 360 x 640 one, shown by the real
// view in a child process whose address space is limited to 1 GiB as a user's may be (prlimit
// --as): the program's threads and the allocator leave room for the big screen, and after every
// big phase the small picture is shown again.
TEST(ViewOutOfMemory, UnderAGibibyteBothScreensOfASwitchingPhoneAreShownInTurn)
{
    constexpr int kBigPhases = 3;
    // The child's waits: the phone's start (two), its finding, and each phase's screen.
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD_WAITS(3 + 2 * kBigPhases);
    // As the program starts.
    StartSharedThreads();
    ClearSettings();
    ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect());
    WriteRegString(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), QString());
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.show();
    view.OnTimer(IDT_UDP_PROBE);
    CUdpAutodetect* detector = view.Connections().Detector();
    ASSERT_NE(detector, nullptr);

    PhonesimProcess phone;
    QString error;
    ASSERT_TRUE(phone.Start(QStringLiteral(VELMAR_PHONESIM_PATH),
                            {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--udp"),
                             QStringLiteral("0"), QStringLiteral("--announce"),
                             QStringLiteral("127.0.0.1"), QStringLiteral("--announce-port"),
                             QString::number(detector->AnnouncePort()), QStringLiteral("--announce-every"),
                             QStringLiteral("1"), QStringLiteral("--width"), QStringLiteral("4096"),
                             QStringLiteral("--height"), QStringLiteral("4096"), QStringLiteral("--switch-size"),
                             QStringLiteral("360x640"), QStringLiteral("--switch-every"), QStringLiteral("20"),
                             QStringLiteral("--fps"), QStringLiteral("10")},
                            PhonesimProcess::Tcp | PhonesimProcess::Udp, error))
        << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));

    std::printf("address space before the limit: %zu MiB\n", address_limit::AddressSpaceInUse() >> 20);
    ASSERT_TRUE(address_limit::LimitTotalTo(size_t(1) << 30));
    QElapsedTimer since;
    since.start();
    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    for (int phase = 0; phase < kBigPhases; ++phase) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(WaitFor([&] { return Shows(view, host, 4096, 4096); }, kDefaultWaitMs))
            << (host.status.empty() ? std::string() : host.status.back().toStdString());
        std::printf("4096 x 4096 shown at %.1f s\n", since.elapsed() / 1000.0);
        ASSERT_TRUE(WaitFor([&] { return Shows(view, host, 360, 640); }, kDefaultWaitMs))
            << (host.status.empty() ? std::string() : host.status.back().toStdString());
        std::printf("360 x 640 shown again at %.1f s\n", since.elapsed() / 1000.0);
        std::fflush(stdout);
    }
    EXPECT_TRUE(view.ActiveLink() && view.ActiveLink()->IsConnected());
}

}  // namespace
