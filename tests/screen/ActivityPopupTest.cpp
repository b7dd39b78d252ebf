/*
 * Tests ActivityPopup's screen check and its two timers. CheckActivity compares a band of the
 * screen's pixel indexes with a snapshot kept for the last size seen. That snapshot starts black
 * and is taken again at a popup. The check reports activity when more than a fifth of the band
 * changed and fewer than 80 % of it is white. OnNewFrame arms the check timer, OnKillFocus pauses
 * it with a second timer and SwitchedOff stops both, all on the fixture's WindowTimers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WindowTimers.h"
#include "screen/ActivityPopup.h"

namespace {

constexpr int kW = 240, kH = 320;
constexpr int64_t kN = int64_t(kW) * kH;
// The compared band of a 240 x 320 screen: indexes 7 680 to 61 439, 53 760 pixels.
constexpr int64_t kFirst = 7680, kEnd = 61440, kCount = 53760;

struct Activity : ::testing::Test {
    // The callback ignores the timer it is given, so the tests call OnCheckTimer and
    // OnFocusPauseTimer themselves.
    WindowTimers timers{[](int) {}};
    ActivityPopup popup{timers};
    // Every pixel starts at one value that is neither 0 nor white, so the first check differs from
    // the black snapshot across the whole band.
    std::vector<uint32_t> screen = std::vector<uint32_t>(size_t(kN), 0x00102030);

    bool Check() { return popup.CheckActivity(screen.data(), kW, kH); }
    // Sets n pixels of the band, from its start, to value.
    void SetBand(int64_t n, uint32_t value)
    {
        // n counts from kFirst, so SetBand(kCount, v) fills exactly the band and nothing outside
        // it.
        for (int64_t i = kFirst; i < kFirst + n; ++i)
            screen[size_t(i)] = value;
    }
};

TEST_F(Activity, ComparedBandLeavesOutBottomTenthAndTopFifth)
{
    // With kN = 76 800: first = 76 800 / 10 = 7 680 and end = 76 800 - 76 800 / 5 = 61 440.
    const auto band = ActivityPopup::ComparedBand(kN);
    EXPECT_EQ(band.first, kFirst);
    EXPECT_EQ(band.end, kEnd);
    EXPECT_EQ(band.end - band.first, kCount);
    // Large screens do not overflow.
    const auto big = ActivityPopup::ComparedBand(int64_t(4096) * 4096);
    // The divisions truncate: 16 777 216 / 10 = 1 677 721.6 gives 1 677 721, and 16 777 216 / 5
    // gives 3 355 443.
    EXPECT_EQ(big.first, 1677721);
    EXPECT_EQ(big.end, 16777216 - 3355443);
}

// The snapshot starts black, so a first non-black screen counts as changed.
TEST_F(Activity, FirstCheckComparesWithBlackThenWithTheSnapshot)
{
    EXPECT_TRUE(Check());
    EXPECT_FALSE(Check()) << "the snapshot was taken at the popup";
    std::vector<uint32_t> black(size_t(kN), 0);
    // A new checker has its own black snapshot, so an all-zero screen shows no change.
    ActivityPopup fresh(timers);
    EXPECT_FALSE(fresh.CheckActivity(black.data(), kW, kH)) << "a black screen equals the new snapshot";
}

TEST_F(Activity, ThresholdsOfChangedAndWhitePixels)
{
    ASSERT_TRUE(Check());  // snapshot = screen
    struct Case {
        const char* what;
        int64_t changed;   // band pixels set to another non-white colour
        int64_t whites;    // band pixels set to white (counted as changed too)
        bool popsUp;
    } cases[] = {
        {"a fifth changed is not enough", kCount / 5, 0, false},
        {"one more than a fifth", kCount / 5 + 1, 0, true},
        {"80 % white is too white", 0, kCount * 8 / 10, false},
        {"one white fewer", 0, kCount * 8 / 10 - 1, true},
        {"all white", 0, kCount, false},
    };
    // With kCount = 53 760: 10 752 changed pixels, exactly a fifth, give no popup, while 10 753
    // do; 43 008 whites, 80 %, hold it back, while 43 007 do not.
    const std::vector<uint32_t> base = screen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the base picture; the whites are written after the colour over the
        // same first pixels, and each case sets only one of the two.
        Activity::screen = base;
        SetBand(c.changed, 0x00405060);
        SetBand(c.whites, 0xFFFFFFFF);
        // A fresh checker for each case, so a popup in one case does not move the snapshot the
        // next case compares with.
        ActivityPopup check(timers);
        // Give this checker the same snapshot: a first check against the base picture.
        ASSERT_TRUE(check.CheckActivity(base.data(), kW, kH));
        EXPECT_EQ(check.CheckActivity(screen.data(), kW, kH), c.popsUp);
    }
}

TEST_F(Activity, OnlyTheLowTwentyFourBitsMakeWhite)
{
    ASSERT_TRUE(Check());
    // Every compared pixel differs, but "white" ignores byte 3.
    SetBand(kCount, 0x12FFFFFF);
    // 0x12FFFFFF has its low 24 bits all set, so every band pixel counts as white and the
    // all-white rule holds the popup back.
    EXPECT_FALSE(Check());
    SetBand(kCount, 0x7FFFFFFE);
    // 0x7FFFFFFE lacks one low bit: no pixel is white and all of them changed.
    EXPECT_TRUE(Check());
}

TEST_F(Activity, PixelsOutsideTheBandAreIgnored)
{
    ASSERT_TRUE(Check());
    for (int64_t i = 0; i < kFirst; ++i)
        screen[size_t(i)] = 0x00ABCDEF;
    for (int64_t i = kEnd; i < kN; ++i)
        screen[size_t(i)] = 0x00ABCDEF;
    EXPECT_FALSE(Check());
}

TEST_F(Activity, NewSizeStartsANewBlackSnapshot)
{
    ASSERT_TRUE(Check());
    EXPECT_FALSE(Check());
    std::vector<uint32_t> other(size_t(100) * 100, 0x00102030);
    // A 100 x 100 picture is compared with a new black snapshot, not with the 240 x 320 one.
    EXPECT_TRUE(popup.CheckActivity(other.data(), 100, 100));
    EXPECT_TRUE(Check()) << "back at the first size, the snapshot is black again";
}

TEST_F(Activity, NothingToCompare)
{
    EXPECT_FALSE(popup.CheckActivity(nullptr, kW, kH));
    EXPECT_FALSE(popup.CheckActivity(screen.data(), 0, kH));
    EXPECT_FALSE(popup.CheckActivity(screen.data(), kW, -1));
    EXPECT_FALSE(popup.CheckActivity(screen.data(), 5000, 5000));
}

TEST_F(Activity, NewFramesArmTheCheckOnce)
{
    popup.OnNewFrame(false, true);
    popup.OnNewFrame(true, false);
    // Both arguments must be true before the check timer starts.
    EXPECT_FALSE(timers.IsActive(kActivityCheckTimer)) << "needs a link and the setting";
    EXPECT_FALSE(popup.IsPending());

    popup.OnNewFrame(true, true);
    EXPECT_TRUE(popup.IsPending());
    EXPECT_EQ(timers.Interval(kActivityCheckTimer), 2100);

    // The timer fires: disarmed, compared; the next frame arms it again.
    EXPECT_TRUE(popup.OnCheckTimer(true, screen.data(), kW, kH));
    EXPECT_FALSE(popup.IsPending());
    EXPECT_FALSE(timers.IsActive(kActivityCheckTimer));
    EXPECT_FALSE(popup.OnCheckTimer(false, screen.data(), kW, kH)) << "no link: no popup";
    popup.OnNewFrame(true, true);
    EXPECT_TRUE(timers.IsActive(kActivityCheckTimer));
}

TEST_F(Activity, FocusLossPausesTheCheck)
{
    popup.OnKillFocus(false);
    EXPECT_FALSE(timers.IsActive(kFocusPauseTimer)) << "setting off: no pause";

    popup.OnNewFrame(true, true);
    // Losing focus with the setting on stops the armed check and starts a pause of 2000.
    popup.OnKillFocus(true);
    EXPECT_FALSE(timers.IsActive(kActivityCheckTimer));
    EXPECT_EQ(timers.Interval(kFocusPauseTimer), 2000);
    popup.OnNewFrame(true, true);
    EXPECT_FALSE(timers.IsActive(kActivityCheckTimer)) << "paused";

    // The pause's end stops its own timer and leaves nothing pending: the check comes back only
    // with the next frame.
    popup.OnFocusPauseTimer();
    EXPECT_FALSE(timers.IsActive(kFocusPauseTimer));
    EXPECT_FALSE(popup.IsPending());
    popup.OnNewFrame(true, true);
    EXPECT_TRUE(timers.IsActive(kActivityCheckTimer));
}

TEST_F(Activity, SwitchingOffStopsBothTimers)
{
    popup.OnNewFrame(true, true);
    popup.OnKillFocus(true);
    // The check timer is started directly here, to show that SwitchedOff stops it however it was
    // started.
    timers.SetTimer(kActivityCheckTimer, 2100);
    popup.SwitchedOff();
    EXPECT_FALSE(timers.IsActive(kActivityCheckTimer));
    EXPECT_FALSE(timers.IsActive(kFocusPauseTimer));
    EXPECT_FALSE(popup.IsPending());
}

}  // namespace
