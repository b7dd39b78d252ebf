// The studio against the simulated phone's own page, status bar and all, wired into the view as
// the program wires it: scrolled down a few lines, the saved picture is that page, row for row,
// as the phone draws it whole, with one status bar on top and no repeated or missing rows.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/capture/StudioPhonesimFixture.h"

namespace {

// The demo's phone size: its status bar is taller than the line a key scrolls.
constexpr int kWidth = 360, kHeight = 640;

// The phone's own picture held at its first frame: the clock stands still and the bar that sweeps
// across the status bar has not come onto the screen yet, so each scroll position always looks the
// same.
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

using StudioPhonesimPage = StudioPhonesimFixture;

TEST_F(StudioPhonesimPage, TheStitchedPageIsThePhonesWholePage)
{
    phonesim::StreamOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.fps = 5;
    // The studio is one of the view's features before the phone comes, as in the program.
    StudioFeature& feature = AddStudioFeature();
    ConnectPhone(o, [] { return std::make_unique<StillTestPicture>(); }, phonesim::TestPicture(kWidth, kHeight, 0).At(0, 0));
    ASSERT_FALSE(HasFatalFailure());
    const int format = phone->Format();

    CSuperScreenshot* studio = nullptr;
    OpenStudio(feature, studio);
    ASSERT_FALSE(HasFatalFailure());
    studio->OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio->Engine().Recording());
    ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() == 1; }));

    // A line at a time, as a user scrolls through the page.
    constexpr int kPresses = 9;
    for (int i = 1; i <= kPresses; ++i) {
        QTest::keyClick(studio, Qt::Key_Down);
        ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() == i + 1; })) << "press " << i;
    }
    const int scrolled = phone->ScrollOffset();
    ASSERT_EQ(scrolled, kPresses * phonesim::PhoneSession::kLineStep);
    const int tallHeight = kHeight + scrolled;
    // The phone keeps sending its still screens, so the studio is busy with every one of them while
    // it records: it is done once recording stops and it has taken them all in.
    StopRecordingAndFinish(*studio);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(studio->FinishedHeight(), tallHeight);

    const DecodedPicture back = SaveAndReadBack(*studio);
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
}

}  // namespace
