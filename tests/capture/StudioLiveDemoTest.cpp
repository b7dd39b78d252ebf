// The studio against the simulated phone as the demo shows it: the live picture, with its clock
// and the bar that sweeps across its status bar once a second, scrolled down a few lines while the
// studio records. The saved picture is the phone's whole page: one status bar on top, then every row of
// the page in its place, none repeated or missing.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/capture/StudioPhonesimFixture.h"

namespace {

// The demo's phone size.
constexpr int kWidth = 360, kHeight = 640;

// The colours a page pixel may show: its own, or tinted by any colour of the sweeping bar (which
// must stay out of the page, but a bar over it is told apart from rows out of place).
std::set<uint32_t> Shades(int format, uint32_t rgb)
{
    static const uint32_t kTints[6] = {0xFF4040, 0xFFC040, 0x40FF40, 0x40C0FF, 0x4040FF, 0xC040FF};
    std::set<uint32_t> s{phonesim::Quantize(format, rgb) & 0xFFFFFFu};
    for (uint32_t t : kTints)
        s.insert(phonesim::Quantize(format, ((rgb >> 1) & 0x7F7F7F) + ((t >> 1) & 0x7F7F7F)) & 0xFFFFFFu);
    return s;
}

// Recording starts at these frames of the phone (seconds 0, 4 and 6): the sweeping bar is coming on
// at the left, at the right edge, and in the middle of the status bar when the first screenshot is
// taken.
class StudioLiveDemo : public StudioPhonesimFixture, public ::testing::WithParamInterface<long> {};

TEST_P(StudioLiveDemo, TheStitchedLivePageIsThePhonesWholePage)
{
    phonesim::StreamOptions o;
    o.width = kWidth;
    o.height = kHeight;
    // The studio is one of the view's features before the phone comes, as in the program.
    StudioFeature& feature = AddStudioFeature();
    // The phone's own live picture at its usual rate, as in the demo.
    ConnectPhone(o, nullptr, phonesim::TestPicture(kWidth, kHeight, 0).At(0, 0));
    ASSERT_FALSE(HasFatalFailure());
    phonesim::PhoneSession& phone = *this->phone;
    const int format = phone.Format();

    // The phone sends no faster than a busy view takes its frames: a generous deadline.
    const long start = GetParam();
    ASSERT_TRUE(WaitFor([&] { return phone.FramesSent() >= start; }, 4 * kDefaultWaitMs));

    CSuperScreenshot* studio = nullptr;
    OpenStudio(feature, studio);
    ASSERT_FALSE(HasFatalFailure());
    studio->OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio->Engine().Recording());
    ASSERT_TRUE(WaitFor([&] { return studio->Engine().OccupiedCount() >= 1; }));

    // A line at a time, as a user scrolls through the page, each line shown a few frames.
    constexpr int kPresses = 9;
    for (int i = 1; i <= kPresses; ++i) {
        QTest::keyClick(studio, Qt::Key_Down);
        ASSERT_TRUE(WaitFor([&] { return phone.ScrollOffset() == i * phonesim::PhoneSession::kLineStep; }))
            << "press " << i;
        const long after = phone.FramesSent();
        ASSERT_TRUE(WaitFor([&] { return phone.FramesSent() >= after + 3; })) << "press " << i;
    }
    const int scrolled = phone.ScrollOffset();
    const int tallHeight = kHeight + scrolled;
    StopRecordingAndFinish(*studio);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(studio->FinishedHeight(), tallHeight) << studio->Engine().OccupiedCount() << " screenshots";

    const DecodedPicture back = SaveAndReadBack(*studio);
    ASSERT_EQ(back.width, kWidth);
    ASSERT_GE(back.height, kHeight);
    const int bar = phonesim::TestPictureBarHeight(kHeight);
    const phonesim::Picture page = phonesim::TestPage(kWidth, kHeight, 0, tallHeight - bar);
    ASSERT_EQ(page.height, tallHeight);
    // A page row matches when each pixel is the page's own, tinted or not by the sweeping bar.
    auto rowMatches = [&](int y, int pageY) {
        for (int x = 0; x < kWidth; ++x)
            if (!Shades(format, page.At(x, pageY)).count(back.At(x, y)))
                return false;
        return true;
    };
    // Each status bar row is the phone's at some frame sent; it changes once a second of frames.
    std::set<std::vector<uint32_t>> barRows;
    for (long f = 0; f <= phone.FramesSent(); f += phonesim::kTestPictureFps) {
        const phonesim::Picture shot = phonesim::TestPicture(kWidth, kHeight, int(f % 100000));
        for (int y = 0; y < bar; ++y) {
            std::vector<uint32_t> row{uint32_t(y)};
            for (int x = 0; x < kWidth; ++x)
                row.push_back(phonesim::Quantize(format, shot.At(x, y)) & 0xFFFFFFu);
            barRows.insert(std::move(row));
        }
    }
    auto barRowMatches = [&](int y) {
        std::vector<uint32_t> row{uint32_t(y)};
        for (int x = 0; x < kWidth; ++x)
            row.push_back(back.At(x, y));
        return barRows.count(row) > 0;
    };
    for (int y = 0; y < bar; ++y)
        EXPECT_TRUE(barRowMatches(y)) << "status bar row " << y;
    int wrong = 0;
    for (int y = bar; y < std::min(back.height, tallHeight); ++y) {
        if (rowMatches(y, y))
            continue;
        if (++wrong <= 5) {
            // Say which page row it shows instead, if any: a repeated or shifted row.
            int shows = -1;
            for (int p = bar; p < tallHeight && shows < 0; ++p)
                if (rowMatches(y, p))
                    shows = p;
            ADD_FAILURE() << "row " << y << " is not the page's (it shows page row " << shows << ")";
        }
    }
    EXPECT_EQ(wrong, 0) << "rows not in their place";
}

INSTANTIATE_TEST_SUITE_P(BarPositions, StudioLiveDemo, ::testing::Values(0L, 120L, 180L));

}  // namespace

