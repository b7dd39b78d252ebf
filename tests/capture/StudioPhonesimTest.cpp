// A real studio session against the simulated phone over loopback TCP: the studio records, the
// arrow keys typed into it scroll the phone's page, and the saved picture is that whole page.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <QTimer>

#include "tests/capture/StitchTestSupport.h"
#include "tests/capture/StudioPhonesimFixture.h"

namespace {

constexpr int kWidth = 240, kHeight = 320, kHeader = 22, kFooter = 18;

// The page the phone shows: a header and footer of their own noise, page rows of another.
uint32_t PagePixel(int x, int y, int scroll)
{
    if (y < kHeader)
        return SyntheticPage::Noise(uint32_t(1000000 + y), uint32_t(x));
    if (y >= kHeight - kFooter)
        return SyntheticPage::Noise(uint32_t(2000000 + y), uint32_t(x));
    return SyntheticPage::Noise(uint32_t(scroll + y - kHeader), uint32_t(x));
}

// Still pictures of the page at the scroll the phone is at: no clock, no moving bar.
class StillPage : public phonesim::FrameSource {
public:
    const phonesim::Bytes& NextFrame(const phonesim::FrameRequest& r) override
    {
        phonesim::Picture p = phonesim::SolidPicture(r.width, r.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                p.At(x, y) = PagePixel(x, y, r.scroll);
        phonesim::EncodeOptions o;
        o.pixelFormat = r.format;
        o.compress = r.compress;
        o.form = r.form;
        frame_ = encoder_.Encode(p, nullptr, o);
        return frame_;
    }

private:
    phonesim::ScreenEncoder encoder_;
    phonesim::Bytes frame_;
};

// Until the view hands its frames to its sinks itself, each repaint of a new frame stands in.
class RepaintSink : public QObject {
public:
    RepaintSink(CChildView& view, FrameSink& sink) : view_(view), sink_(sink) { view.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && view_.ActiveLink()) {
            const PhoneFrameBuffer& f = view_.FrameBuffer();
            sink_.OnNewFrame(FrameBits{const_cast<uint32_t*>(f.Bits()), f.Width(), f.Height()}, FrameRect{});
        }
        return false;
    }

private:
    CChildView& view_;
    FrameSink& sink_;
};

int CountKeys(const phonesim::PhoneSession& s, uint32_t code)
{
    int n = 0;
    for (const phonesim::PcKey& k : s.Keys())
        n += k.scanCode == code && k.mode != proto::KeyRelease;
    return n;
}

using StudioPhonesim = StudioPhonesimFixture;

TEST_F(StudioPhonesim, ScrollingThePageGivesOneTallPictureOfIt)
{
    phonesim::StreamOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = 5;
    ConnectPhone(o, [] { return std::make_unique<StillPage>(); }, PagePixel(0, 0, 0));
    ASSERT_FALSE(HasFatalFailure());
    phonesim::PhoneSession& phone = *this->phone;

    StudioFeature feature(view);
    RepaintSink frames(view, feature);
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_STUDIO));
    CSuperScreenshot* studio = feature.Studio();
    ASSERT_NE(studio, nullptr);
    // The studio's own keep-alive clock would add keys of its own on a slow run: the test stops it
    // and calls the handler itself, so that each key counted below is the one the test caused.
    int keepAliveClocks = 0;
    for (QTimer* clock : studio->findChildren<QTimer*>())
        if (clock->interval() == kStudioKeepAliveMs) {
            clock->stop();
            ++keepAliveClocks;
        }
    ASSERT_EQ(keepAliveClocks, 1);
    ASSERT_TRUE(WaitFor([&] { return studio->Engine().SlotWidth() == kWidth && !studio->Engine().DeleteAllPending(); }));

    // Recording starts with the frame on screen and a keep-alive key to the phone.
    studio->OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio->Engine().Recording());
    ASSERT_TRUE(WaitFor([&] { return CountKeys(phone, 198) == 1 && studio->Engine().OccupiedCount() == 1; }));

    // Arrow keys typed into the studio go to the phone, which scrolls its page a line each.
    constexpr int kPresses = 9;
    for (int i = 1; i <= kPresses; ++i) {
        QTest::keyClick(studio, Qt::Key_Down);
        ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() == i + 1; })) << "press " << i;
    }
    const int scrolled = phone.ScrollOffset();
    EXPECT_EQ(scrolled, kPresses * phonesim::PhoneSession::kLineStep);
    const int tallHeight = kHeight + scrolled;
    ASSERT_TRUE(WaitFor([&] { return studio->FinishedHeight() == tallHeight; }));

    // The keep-alive timer sends its key while recording.
    studio->OnTimer(kStudioKeepAliveTimer);
    ASSERT_TRUE(WaitFor([&] { return CountKeys(phone, 198) == 2; }));

    // The phone keeps sending its still screens: the picture is done once recording stops and the
    // studio has taken them all in.
    StopRecordingAndFinish(*studio);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(studio->FinishedHeight(), tallHeight);

    // Saved as PNG and read back: the page as the phone's pixel format shows it.
    const DecodedPicture back = SaveAndReadBack(*studio);
    ASSERT_EQ(back.width, kWidth);
    ASSERT_EQ(back.height, tallHeight);
    size_t wrong = 0;
    for (int y = 0; y < tallHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint32_t expected;
            if (y < kHeader)
                expected = PagePixel(x, y, 0);
            else if (y >= tallHeight - kFooter)
                expected = PagePixel(x, y - (tallHeight - kHeight), 0);
            else
                expected = SyntheticPage::Noise(uint32_t(y - kHeader), uint32_t(x));
            wrong += back.At(x, y) != (phonesim::Quantize(phone.Format(), expected) & 0xFFFFFFu);
        }
    EXPECT_EQ(wrong, 0u);
    feature.OnClosing();
}

}  // namespace
