// The studio against the simulated phone's own page, status bar and all, wired into the view as
// the program wires it: scrolled down a few lines, the saved picture is that page, row for row,
// as the phone draws it whole, with one status bar on top and no repeated or missing rows.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "capture/StudioFeature.h"
#include "capture/SuperScreenshot.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
#include "tests/TestWait.h"
#include "tests/capture/ImageDecode.h"
#include "tests/capture/StitchTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

// The demo's phone size: its status bar is taller than the line a key scrolls.
constexpr int kWidth = 360, kHeight = 640;

// The phone's own picture held at its first frame: the clock stands still and the bar that moves
// across the page has not come onto the screen yet, so each scroll position always looks the same.
class StillTestPicture : public phonesim::FrameSource {
public:
    const phonesim::Bytes& NextFrame(const phonesim::FrameRequest& r) override
    {
        phonesim::EncodeOptions o;
        o.pixelFormat = r.format;
        o.compress = r.compress;
        o.form = r.form;
        frame_ = encoder_.Encode(phonesim::TestPicture(r.width, r.height, 0, r.scroll), nullptr, o);
        return frame_;
    }

private:
    phonesim::ScreenEncoder encoder_;
    phonesim::Bytes frame_;
};

TEST(StudioPhonesimPage, TheStitchedPageIsThePhonesWholePage)
{
    ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect());
    WriteRegString(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), QString());
    WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), QString());
    phonesim::StreamOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = 5;
    phonesim::TcpPhoneServer server(o, [] { return std::make_unique<StillTestPicture>(); });
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));
    phonesim::AnnounceOptions a;
    a.tcpPort = server.Port();
    phonesim::UdpPhoneResponder responder(a);
    ASSERT_TRUE(responder.Bind(QHostAddress::LocalHost, 0));

    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    // The studio hears the view's frames as it does in the program.
    auto owned = std::make_unique<StudioFeature>(view);
    StudioFeature& feature = *owned;
    view.AddFrameSink(&feature, FrameSinkOrder::Studio);
    view.AddFeature(std::move(owned));
    view.show();
    view.OnTimer(IDT_UDP_PROBE);
    CUdpAutodetect* detector = view.Connections().Detector();
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(responder.Announce(QHostAddress::LocalHost, detector->AnnouncePort()));
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() && view.FrameBuffer().Width() == kWidth; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return server.Session(0) && server.Session(0)->FramesSent() > 0; }));
    phonesim::PhoneSession& phone = *server.Session(0);
    const int format = phone.Format();
    // The first picture is on screen: its top-left pixel is the status bar's (the buffer starts white).
    const uint32_t topLeft = phonesim::Quantize(format, phonesim::TestPicture(kWidth, kHeight, 0).At(0, 0)) & 0xFFFFFFu;
    ASSERT_TRUE(WaitFor([&] {
        const PhoneFrameBuffer& f = view.FrameBuffer();
        return f.Bits() && (f.Bits()[size_t(kHeight - 1) * kWidth] & 0xFFFFFFu) == topLeft;
    }, 10000));

    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_STUDIO));
    CSuperScreenshot* studio = feature.Studio();
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(WaitFor([&] { return studio->Engine().SlotWidth() == kWidth && !studio->Engine().DeleteAllPending(); }));
    studio->OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio->Engine().Recording());
    ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() == 1; }));

    // A line at a time, as a user scrolls through the page.
    constexpr int kPresses = 9;
    for (int i = 1; i <= kPresses; ++i) {
        QTest::keyClick(studio, Qt::Key_Down);
        ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() == i + 1; }, 10000)) << "press " << i;
    }
    const int scrolled = phone.ScrollOffset();
    ASSERT_EQ(scrolled, kPresses * phonesim::PhoneSession::kLineStep);
    const int tallHeight = kHeight + scrolled;
    ASSERT_TRUE(WaitFor([&] { return studio->FinishedHeight() == tallHeight && !studio->Engine().Busy(); }, 20000))
        << "finished height " << studio->FinishedHeight();

    ScopedFakeShell scoped;
    QTemporaryDir dir;
    scoped.shell.saveFile = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(studio->SaveComposite(true));
    const DecodedPicture back = DecodePngFile(scoped.shell.saveFile);
    ASSERT_EQ(back.width, kWidth);
    ASSERT_EQ(back.height, tallHeight);
    const int bar = phonesim::TestPictureBarHeight(kHeight);
    const phonesim::Picture page =
        phonesim::QuantizePicture(format, phonesim::TestPage(kWidth, kHeight, 0, tallHeight - bar));
    ASSERT_EQ(page.height, tallHeight);
    auto firstWrongRow = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (back.At(x, y) != (page.At(x, y) & 0xFFFFFFu))
                    return y;
        return -1;
    };
    // One status bar on top, and below it every row of the page where it belongs.
    EXPECT_EQ(firstWrongRow(0, bar), -1);
    EXPECT_EQ(firstWrongRow(bar, tallHeight), -1);
    feature.OnClosing();
}

}  // namespace

