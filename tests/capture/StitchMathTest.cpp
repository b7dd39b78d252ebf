// Tables for the stitching arithmetic: the search's tie order, the vote, the frame rules and the
// extent.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/StitchMath.h"
#include "tests/capture/StitchTestSupport.h"

namespace {

// Every picture in these tests is a 240 by 320 screen stored bottom-up: the pixel at column x, row
// y from the top sits at index (H - 1 - y) * W + x.
constexpr int W = 240, H = 320;

// Builds a screen-sized picture by asking f for each pixel, with y counted from the top and the
// bottom-up row order applied.
std::vector<uint32_t> Picture(uint32_t (*f)(int x, int y))
{
    std::vector<uint32_t> px(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px[size_t(H - 1 - y) * W + size_t(x)] = f(x, y);
    return px;
}

// Content that scrolls: newer shows at (x, y) what older shows at (x + dx, y + dy).
std::vector<uint32_t> Moved(int dx, int dy)
{
    // The +1000 on both Noise arguments keeps them from wrapping below zero for the negative
    // shifts used in these tables, which go down to -83. For example, Moved(0, 12) puts at row 0
    // what Moved(0, 0) has at row 12.
    std::vector<uint32_t> px(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px[size_t(H - 1 - y) * W + size_t(x)] = SyntheticPage::Noise(uint32_t(y + dy + 1000), uint32_t(x + dx + 1000));
    return px;
}

// A clock in the content area that ticks between two screenshots: no shift matches exactly, so
// the search has to count its way to the best one.
constexpr int kClockTop = 100, kClockRows = 12, kClockLeft = 20, kClockColumns = 40;
// Overwrites a 12 by 40 block, rows 100 to 111 and columns 20 to 59, with noise keyed on tick, so
// two pictures with different ticks disagree inside the block. With a shift, each picture's block
// can differ, which gives the bound of 2 * 12 * 40 = 960 pixels checked later.
std::vector<uint32_t> Ticking(std::vector<uint32_t> px, uint32_t tick)
{
    for (int y = kClockTop; y < kClockTop + kClockRows; ++y)
        for (int x = kClockLeft; x < kClockLeft + kClockColumns; ++x)
            px[size_t(H - 1 - y) * W + size_t(x)] = SyntheticPage::Noise(tick * 7919u + uint32_t(y), uint32_t(x) + 5000u);
    return px;
}

// An unset frame normalised for 240 by 320 gives {left 0, right 239, top 30, bottom 290}, as the
// frame table below shows. Every search test uses this frame.
ContentFrame Normalised()
{
    ContentFrame f;
    EXPECT_TRUE(NormalizeContentFrame(f, W, H, nullptr));
    return f;
}

TEST(StitchSearch, FindsShiftsAndKeepsTheTieOrder)
{
    // Each case names a pair of screens, the offset the search must report and either an exact
    // score or one of the two sentinels below.
    struct Case {
        const char* what;
        std::vector<uint32_t> older, newer;
        StitchOffset expected;
        int score;  // kAnyCount: any positive count; kClockCount: the two clocks' pixels at most
    };
    // The sentinels are negative, so they cannot be confused with a real count, which is never
    // below zero.
    constexpr int kAnyCount = -2, kClockCount = -3;
    // Rows alternate between black and white by the parity of y + shift. That makes stripes(1) the
    // same as stripes(0) moved one row, so shifts of -1 and +1 match equally well.
    const auto stripes = [](int shift) {
        std::vector<uint32_t> px(size_t(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                px[size_t(H - 1 - y) * W + size_t(x)] = ((y + shift) & 1) ? 0xFFFFFFu : 0u;
        return px;
    };
    // A vertical shift of 83 is still found while 84 is not, and a horizontal shift of 74 is the
    // largest one listed. In the "nothing matches" case every shift counts its whole band. The
    // expected 148 * 252 is the horizontal band's count, which must be strictly below the vertical
    // band's count for shift 0 to come from the horizontal search.
    const Case cases[] = {
        {"same screen", Moved(0, 0), Moved(0, 0), {0, 0}, 0},
        {"scrolled down 12", Moved(0, 0), Moved(0, 12), {0, 12}, 0},
        {"scrolled up 12", Moved(0, 0), Moved(0, -12), {0, -12}, 0},
        {"scrolled down 83, the last shift searched", Moved(0, 0), Moved(0, 83), {0, 83}, 0},
        {"moved right 6", Moved(0, 0), Moved(6, 0), {6, 0}, 0},
        {"moved left 6", Moved(0, 0), Moved(-6, 0), {-6, 0}, 0},
        // Stripes two rows apart match at -1 and +1 alike: -s is tried first.
        {"tie of -s and +s", stripes(0), stripes(1), {0, -1}, 0},
        // Nothing matches anywhere: every count is the whole band; the horizontal band is smaller
        // and wins by a strictly smaller count, at shift 0.
        {"nothing matches", Picture([](int, int) { return 0u; }), Picture([](int, int) { return 1u; }), {0, 0},
         148 * 252},
        {"beyond the search range", Moved(0, 0), Moved(0, 84), {0, 0}, kAnyCount},
        // A ticking clock: the best shift is counted, not matched.
        {"clock, scrolled up 12", Ticking(Moved(0, 0), 1), Ticking(Moved(0, -12), 2), {0, -12}, kClockCount},
        {"clock, scrolled down 12", Ticking(Moved(0, 0), 1), Ticking(Moved(0, 12), 2), {0, 12}, kClockCount},
        {"clock, scrolled up 83, the last shift searched", Ticking(Moved(0, 0), 1), Ticking(Moved(0, -83), 2),
         {0, -83}, kClockCount},
        {"clock, scrolled down 83, the last shift searched", Ticking(Moved(0, 0), 1), Ticking(Moved(0, 83), 2),
         {0, 83}, kClockCount},
        {"clock, moved left 6", Ticking(Moved(0, 0), 1), Ticking(Moved(-6, 0), 2), {-6, 0}, kClockCount},
        {"clock, moved right 74, the last shift searched", Ticking(Moved(0, 0), 1), Ticking(Moved(74, 0), 2),
         {74, 0}, kClockCount},
    };
    const ContentFrame f = Normalised();
    for (const Case& c : cases) {
        // Starting the offset at {7, 7} makes a result that the search never wrote show up as a
        // failure.
        StitchOffset o{7, 7};
        // A stored score of -1 means there is no hint, so the full search runs.
        const int score = FindScrollOffset(c.older.data(), c.newer.data(), W, H, f, o, -1, NoInterrupt());
        if (c.score == kAnyCount) {
            EXPECT_GT(score, 0) << c.what;
            EXPECT_NE(o, (StitchOffset{0, 84})) << c.what;
        } else if (c.score == kClockCount) {
            EXPECT_GT(score, 0) << c.what;
            EXPECT_LE(score, 2 * kClockRows * kClockColumns) << c.what;
            EXPECT_EQ(o, c.expected) << c.what;
        } else {
            EXPECT_EQ(score, c.score) << c.what;
            EXPECT_EQ(o, c.expected) << c.what;
        }
    }
}

TEST(StitchSearch, HintKeepsTheStoredOffsetWhenItsCountIsUnchanged)
{
    const ContentFrame f = Normalised();
    const auto older = Moved(0, 0), newer = Moved(0, 20);
    // A stale offset whose count still equals the stored score stands, unsearched.
    StitchOffset stale{0, 30};
    // Rebuilds the vertical band from the frame. L = 0 + 8 = 8 and Wb = 239 - 0 - 16 = 223. Hb =
    // 290 - 30 - 8 = 252, so the band covers (2 * 252) / 3 = 168 rows starting at row 37.
    const int L = f.left + 8, Wb = f.right - f.left - 16, Hb = f.bottom - f.top - 8;
    const uint32_t count = CountShiftedRowDiffs(older.data(), newer.data(), W, H, 30, (2 * Hb) / 3, L, f.top + 7, Wb,
                                                true, UINT32_MAX);
    // When the recounted difference at the stored shift equals the stored score, that count is
    // returned and the offset is left alone, even though shift 30 is wrong.
    EXPECT_EQ(FindScrollOffset(older.data(), newer.data(), W, H, f, stale, int(count), NoInterrupt()), int(count));
    EXPECT_EQ(stale, (StitchOffset{0, 30}));
    // A different count searches again and finds the truth.
    StitchOffset o{0, 30};
    // A stored score one higher than the recount triggers a fresh search, which finds the exact
    // shift of 20 with a count of 0.
    EXPECT_EQ(FindScrollOffset(older.data(), newer.data(), W, H, f, o, int(count) + 1, NoInterrupt()), 0);
    EXPECT_EQ(o, (StitchOffset{0, 20}));
    // A stored shift past the band is not re-tested (it would read beyond the pictures).
    StitchOffset far{0, 5000};
    // A stored score of 0 with a shift of 5000 must not be recounted. The search still runs and
    // replaces the shift with the true one.
    EXPECT_EQ(FindScrollOffset(older.data(), newer.data(), W, H, f, far, 0, NoInterrupt()), 0);
    EXPECT_EQ(far, (StitchOffset{0, 20}));
}

TEST(StitchSearch, InterruptedSearchGivesMinusOne)
{
    // An interrupt that is always set makes the search return -1 rather than a count.
    struct Always : StitchInterrupt {
        bool Interrupted() const override { return true; }
    } always;
    const auto older = Moved(0, 0), newer = Moved(0, 20);
    StitchOffset o;
    EXPECT_EQ(FindScrollOffset(older.data(), newer.data(), W, H, Normalised(), o, -1, always), -1);
}

TEST(StitchVote, Rules)
{
    // Values are listed newest first. With these greys, averaging {a, a, c} gives (0x11 + 0x11 +
    // 0x33) / 3 = 85 / 3 = 28 = 0x1C in each channel. The average is built channel by channel,
    // which is why the top byte comes out as zero.
    constexpr uint32_t a = 0x111111, b = 0x222222, c = 0x333333;
    struct Case {
        const char* what;
        std::vector<uint32_t> values;  // newest first
        int blend;
        uint32_t expected;
    } cases[] = {
        {"one value", {a}, 0, a},
        {"two values: the older", {a, b}, 0, b},
        {"two values, whatever the blend", {a, b}, 99, b},
        {"majority", {a, b, b}, 0, b},
        {"majority, newest", {b, b, a}, 0, b},
        {"all different: the oldest", {a, b, c}, 0, c},
        {"tie: the one collected last", {a, a, b, b}, 0, b},
        {"tie interleaved", {b, a, b, a}, 0, a},
        {"count below blend: the average", {a, a, c}, 3, 0x1C1C1C},
        {"count reaching blend: the vote", {a, a, c}, 2, a},
        {"all equal but blend above the count: averaged, top byte dropped", {0xFF123456, 0xFF123456, 0xFF123456}, 4,
         0x123456},
        {"all equal, no blend: taken as it is", {0xFF123456, 0xFF123456, 0xFF123456}, 0, 0xFF123456},
        {"average truncates", {0x000001, 0x000001, 0x000002, 0x000000}, 9, 0x000001},
    };
    // Blend works as a threshold: when the most frequent value occurs at least blend times it is
    // taken, and otherwise the channels are averaged. With one or two values the older one is
    // always taken.
    for (const Case& t : cases)
        EXPECT_EQ(VotePixel(t.values.data(), int(t.values.size()), t.blend), t.expected) << t.what;
    // Any history outside 1 to 19 falls back to 15. PlainComposition uses the same rule for its
    // limit on collected values.
    for (int h : {0, -1, 20, 100})
        EXPECT_EQ(EffectivePixelHistory(h), 15) << h;
    for (int h : {1, 16, 19})
        EXPECT_EQ(EffectivePixelHistory(h), h) << h;
}

TEST(StitchFrame, NormalisingKeepsEveryFrameInsideTheScreen)
{
    struct Case {
        const char* what;
        ContentFrame in;
        const ContentFrame* locked;
        int w, h;
        ContentFrame out;  // {left, right, top, bottom}
    };
    static const ContentFrame lockedGood{10, 200, 40, 280};
    static const ContentFrame lockedHuge{0, 1000, 0, 5000};
    // Columns are clamped into 0 to w - 1. For a 240 by 320 screen the bottom never goes past 290,
    // either from detection or from a locked frame. A locked frame replaces the detected one
    // before clamping.
    const Case cases[] = {
        {"unset", {}, nullptr, 240, 320, {0, 239, 30, 290}},
        {"detected stays", {3, 230, 20, 300}, nullptr, 240, 320, {3, 230, 20, 300}},
        {"right past the screen", {3, 240, 20, 300}, nullptr, 240, 320, {3, 239, 20, 300}},
        {"right left of left", {100, 50, 20, 300}, nullptr, 240, 320, {100, 239, 20, 300}},
        {"left past the screen", {500, 600, 20, 300}, nullptr, 240, 320, {0, 239, 20, 300}},
        {"bottom past the screen", {0, 239, 20, 320}, nullptr, 240, 320, {0, 239, 20, 290}},
        {"locked wins", {0, 239, 20, 300}, &lockedGood, 240, 320, {10, 200, 40, 280}},
        {"locked beyond the screen is clamped", {}, &lockedHuge, 240, 320, {0, 239, 0, 290}},
        {"tiny screen", {}, nullptr, 10, 12, {0, 9, 0, 11}},
        {"two by two", {}, nullptr, 2, 2, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        ContentFrame f = c.in;
        ASSERT_TRUE(NormalizeContentFrame(f, c.w, c.h, c.locked)) << c.what;
        EXPECT_EQ(f, c.out) << c.what << ": " << f.left << "," << f.right << "," << f.top << "," << f.bottom;
        // Whatever the input, the result must be valid and lie inside the screen.
        EXPECT_TRUE(f.IsValid() && f.right < c.w && f.bottom < c.h) << c.what;
    }
    ContentFrame f;
    // A 0 by 0 screen and a one-column screen are both rejected.
    EXPECT_FALSE(NormalizeContentFrame(f, 0, 0, nullptr));
    EXPECT_FALSE(NormalizeContentFrame(f, 1, 300, nullptr));
}

TEST(StitchFrame, DetectionVotesOnlyWithScoredMovingPairs)
{
    // Screen(0) and Screen(25) are two views of the same synthetic page, 25 rows apart.
    SyntheticPage page;
    const auto s0 = page.Screen(0), s1 = page.Screen(25);
    struct Case {
        const char* what;
        StitchOffset offset;
        int score;
        ContentFrame before;
        ContentFrame expected;
    } cases[] = {
        {"a scored vertical pair finds header and footer", {0, 25}, 0, {}, {0, 239, 20, 303}},
        {"the same over an older frame", {0, 25}, 0, {5, 200, 40, 250}, {0, 239, 20, 303}},
        {"no score: the whole screen", {0, 25}, -1, {}, {0, 239, 0, 319}},
        {"no movement: the whole screen", {0, 0}, 0, {}, {0, 239, 0, 319}},
        {"no usable pair keeps a frame found before", {0, 25}, -1, {0, 239, 20, 303}, {0, 239, 20, 303}},
    };
    for (const Case& c : cases) {
        // The first kept shot has no offset and score -1. The second carries the case's offset and
        // score, and only a scored pair that actually moves may vote on a frame.
        std::vector<KeptShot> kept = {{s0.data(), s0.data(), {}, -1}, {s1.data(), s1.data(), c.offset, c.score}};
        ContentFrame f = c.before;
        EXPECT_TRUE(DetectContentFrame(kept, W, H, f, NoInterrupt()));
        EXPECT_EQ(f, c.expected) << c.what << ": " << f.left << "," << f.right << "," << f.top << "," << f.bottom;
    }
}

TEST(StitchCompose, ExtentAndASingleScreenWithoutAWhiteColumn)
{
    // The cumulative positions are (0, 0), (0, 30), (0, -20) and (5, -20). So x0 = 0 and x1 = 5 +
    // 239 = 244, while y0 = -20 and y1 = 30 + 319 = 349.
    const StitchExtent e = ComputeTotalExtent({{0, 0}, {0, 30}, {0, -50}, {5, 0}}, W, H);
    EXPECT_EQ(e.x0, 0);
    EXPECT_EQ(e.x1, W - 1 + 5);
    EXPECT_EQ(e.y0, -20);
    EXPECT_EQ(e.y1, H - 1 + 30);

    SyntheticPage page;
    const auto screen = page.Screen(0);
    ContentFrame f;
    ASSERT_TRUE(NormalizeContentFrame(f, W, H, nullptr));
    // Prefilling the output with 0xFFFFFFFF makes any pixel the composer leaves unwritten show up.
    std::vector<uint32_t> out(size_t(W) * H, 0xFFFFFFFFu);
    const StitchExtent one = ComputeTotalExtent({{0, 0}}, W, H);
    ASSERT_TRUE(ComposeOversized(out.data(), W, H, one, {{screen.data(), screen.data(), {}, -1}}, W, H, f, 0, 16,
                                 NoInterrupt()));
    // The content's right edge is inclusive: the last column is the screen's, not white.
    EXPECT_EQ(out, screen);
}


// The composition spelled out pixel by pixel: every shot's header and footer in order, then for
// each composite pixel the covering shots' values, newest first, voted on.
std::vector<uint32_t> PlainComposition(const std::vector<KeptShot>& kept, int w, int h, const ContentFrame& f,
                                       int blend, int history, const StitchExtent& e)
{
    // The output is bottom-up like the shots. `at` takes a row counted from the top, and `shot`
    // reads shot k at a column and a top-counted row.
    const int64_t width = e.Width(), height = e.Height();
    std::vector<uint32_t> out(size_t(width * height), 0xFFFFFFFFu);
    auto at = [&](int64_t x, int64_t rowFromTop) -> uint32_t& {
        return out[size_t((height - 1 - rowFromTop) * width + x)];
    };
    auto shot = [&](size_t k, int64_t x, int64_t y) { return kept[k].pixels[size_t((h - 1 - y) * w + x)]; };
    std::vector<int64_t> px, py;
    // Offsets accumulate into absolute positions, which are then moved so that the extent's corner
    // becomes (0, 0).
    int64_t X = 0, Y = 0;
    for (const KeptShot& k : kept) {
        X += k.offset.dx;
        Y += k.offset.dy;
        px.push_back(X - e.x0);
        py.push_back(Y - e.y0);
    }
    // Each shot in turn copies its header to the composite's top rows and its footer to the
    // composite's bottom rows. Later shots overwrite earlier ones, so the newest shot's header and
    // footer remain unless content votes replace them.
    for (size_t k = 0; k < kept.size(); ++k)
        for (int x = 0; x < w; ++x) {
            for (int y = f.bottom + 1; y < h; ++y)
                at(x, height - (h - y)) = shot(k, x, y);
            for (int y = 0; y < f.top; ++y)
                at(x, y) = shot(k, x, y);
        }
    const size_t most = history >= 1 && history <= 19 ? size_t(history) : 15;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            std::vector<uint32_t> v;
            // Shots are visited newest first, and only up to `most` of the shots whose content
            // frame covers the pixel are collected.
            for (size_t k = kept.size(); k-- > 0 && v.size() < most;)
                if (x >= px[k] + f.left && x <= px[k] + f.right && y >= py[k] + f.top && y <= py[k] + f.bottom)
                    v.push_back(shot(k, x - px[k], y - py[k]));
            // A pixel that no content covers keeps its header or footer value, or the white fill.
            if (v.empty())
                continue;
            // With one or two values, the last collected one is taken, which is the older of the
            // two.
            if (v.size() <= 2) {
                at(x, y) = v.back();
                continue;
            }
            size_t best = 0, bestCount = 0;
            for (size_t i = 0; i < v.size(); ++i) {
                const size_t count = size_t(std::count(v.begin(), v.end(), v[i]));
                // Using >= lets a tie go to the value at the later index, the one collected last.
                if (count >= bestCount) {
                    best = i;
                    bestCount = count;
                }
            }
            if (int(bestCount) >= blend) {
                at(x, y) = v[best];
                continue;
            }
            // Averages each channel with truncating division and drops the top byte. For example,
            // 1, 1, 2 and 0 average to 4 / 4 = 1.
            uint32_t b = 0, g = 0, r = 0;
            for (uint32_t p : v) {
                b += p & 0xFF;
                g += (p >> 8) & 0xFF;
                r += (p >> 16) & 0xFF;
            }
            const uint32_t n = uint32_t(v.size());
            at(x, y) = (r / n) << 16 | (g / n) << 8 | (b / n);
        }
    return out;
}

TEST(StitchCompose, LayoutsComposeAsThePlainPixelByPixelVote)
{
    constexpr int w = 24, h = 32;
    // Shot k shows the page at its position, except for a few pixels of its own (so votes differ)
    // and a header and footer of its own (so the last one must win). Page values repeat, some
    // with a top byte, so agreeing votes, majorities, ties and averages all happen.
    constexpr uint32_t palette[] = {0x00112233u, 0xFF445566u, 0x80778899u, 0x00AABBCCu, 0x01000001u};
    // Shot k shows the page at its cumulative position. About noisy percent of its pixels are
    // replaced by a palette entry XORed with k, so different shots disagree on those pixels.
    auto shots = [&](const std::vector<StitchOffset>& offsets, int noisy) {
        std::vector<std::vector<uint32_t>> px;
        int X = 0, Y = 0;
        for (size_t k = 0; k < offsets.size(); ++k) {
            X += offsets[k].dx;
            Y += offsets[k].dy;
            std::vector<uint32_t> s(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t page = SyntheticPage::Noise(uint32_t(Y + y + 5000), uint32_t(X + x + 5000));
                    const uint32_t own = SyntheticPage::Noise(uint32_t(k * 131 + size_t(y)), uint32_t(x));
                    s[size_t(h - 1 - y) * w + size_t(x)] =
                        int(own % 100) < noisy ? palette[own % 5] ^ uint32_t(k) : palette[page % 5];
                }
            px.push_back(std::move(s));
        }
        return px;
    };
    // The first offset is {0, 0}, followed by count - 1 copies of step.
    auto steps = [](int count, StitchOffset step) {
        std::vector<StitchOffset> o{{0, 0}};
        for (int i = 1; i < count; ++i)
            o.push_back(step);
        return o;
    };
    struct Layout {
        const char* what;
        std::vector<StitchOffset> offsets;
        ContentFrame frame;  // left, right, top, bottom
        int blend, history, noisy;
    };
    const ContentFrame usual{2, 20, 5, 26};
    const Layout layouts[] = {
        {"one screen", {{0, 0}}, usual, 0, 16, 10},
        {"steady scroll down", steps(14, {0, 3}), usual, 0, 16, 10},
        {"steady scroll, history 4, blending", steps(14, {0, 3}), usual, 3, 4, 20},
        {"blend above every count: all averaged", steps(10, {0, 2}), usual, 40, 0, 10},
        {"history 1: the newest", steps(9, {0, 4}), usual, 0, 1, 30},
        {"history 2: the older of two", steps(9, {0, 4}), usual, 0, 2, 30},
        {"scrolled down and back up", {{0, 0}, {0, 7}, {0, 9}, {0, -12}, {0, -6}, {0, 15}, {0, -2}}, usual, 2, 5, 15},
        {"steps past the content leave white rows", steps(5, {0, 30}), usual, 0, 16, 0},
        {"a pile at one place", steps(25, {0, 0}), usual, 4, 19, 40},
        {"moves across", {{0, 0}, {3, 0}, {0, 4}, {-7, 2}, {2, 2}, {-1, 0}, {5, 3}}, usual, 3, 3, 20},
        {"left of the first shot", {{0, 0}, {-4, 1}, {-4, 1}, {0, 6}, {9, -3}}, {0, 23, 3, 29}, 0, 16, 10},
        {"whole screen, no header or footer", steps(12, {1, 2}), {0, w - 1, 0, h - 1}, 5, 7, 25},
        {"one-row content", steps(20, {0, 1}), {4, 9, 14, 15}, 2, 19, 10},
        {"many screens, history over the default", steps(60, {0, 1}), usual, 9, 0, 35},
    };
    for (const Layout& l : layouts) {
        const auto pictures = shots(l.offsets, l.noisy);
        std::vector<KeptShot> kept;
        for (size_t k = 0; k < pictures.size(); ++k)
            kept.push_back({pictures[k].data(), pictures[k].data(), l.offsets[k], 0});
        const StitchExtent e = ComputeTotalExtent(l.offsets, w, h);
        std::vector<uint32_t> got(size_t(e.Width() * e.Height()), 0xFFFFFFFFu);
        ASSERT_TRUE(ComposeOversized(got.data(), e.Width(), e.Height(), e, kept, w, h, l.frame, l.blend, l.history,
                                     NoInterrupt()))
            << l.what;
        const std::vector<uint32_t> want = PlainComposition(kept, w, h, l.frame, l.blend, l.history, e);
        size_t wrong = 0, first = 0;
        // The scan runs from the end of the output, so `first` ends at the lowest wrong index. Its
        // row is turned back into a row counted from the top for the failure message.
        for (size_t i = got.size(); i-- > 0;)
            if (got[i] != want[i]) {
                ++wrong;
                first = i;
            }
        EXPECT_EQ(wrong, 0u) << l.what << ": first at column " << first % size_t(e.Width()) << ", row from the top "
                             << e.Height() - 1 - int64_t(first / size_t(e.Width()));
    }
}

}  // namespace
