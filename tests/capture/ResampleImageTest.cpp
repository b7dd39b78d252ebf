/*
 * Checks the cubic convolution resampler in several ways: exact kernel values, small pictures
 * against fixed expected pixels, and tap windows and borders from ResampleContributions. It also
 * checks argument rejection, equal-size copying and the fallback to the nearest pixel. A plain
 * re-evaluation, PlainTaps and PlainResample, restates the arithmetic pixel by pixel so the
 * optimised ImageResampler and ResampleCubicConvolution can be compared with it bit for bit.
 * Fixture supplies deterministic pictures in which all four bytes vary.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "capture/ResampleImage.h"

namespace {

// Each byte is a different function of x and y, so a swapped channel or row shows. For example
// x=1, y=0 gives 0x3C281F35.
std::vector<uint32_t> Fixture(int w, int h)
{
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(uint32_t((x * 53 + y * 97) & 0xFF) | uint32_t((x * x * 31 + y * 7) & 0xFF) << 8
                         | uint32_t(((x ^ y) * 40) & 0xFF) << 16 | uint32_t(((x + y) * 60) & 0xFF) << 24);
    return px;
}

// A kernel that weighs nothing: every window's weight sum is 0, which forces the nearest-pixel
// fallback.
double Zero(double) { return 0.0; }

} // namespace

TEST(Resample, KernelValuesMatchTheDoubleArithmetic)
{
    struct Case { double x; double value; };
    // Exact comparisons: the tiny residues at 1 and 2 come from floating-point rounding, so the
    // implementation must keep the same order of operations. Values from 3 outward are exactly 0,
    // matching the support of 3.0 passed elsewhere.
    const Case cases[] = {
        {0.0, 1.0}, {0.5, 0.5833333333333333}, {-0.5, 0.5833333333333333}, {1.0, -2.220446049250313e-16},
        {1.5, -0.09375}, {2.0, -8.881784197001252e-16}, {2.5, 0.010416666666666963}, {3.0, 0.0}, {3.5, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CubicConvolutionKernel(c.x), c.value) << c.x;
}

// Expected pixels from an independent evaluation of the same arithmetic in double precision.
TEST(Resample, SmallFixturesAreBitExact)
{
    struct Case { int sw, sh, dw, dh; std::vector<uint32_t> want; };
    // The destination is filled with 0xDEADBEEF below, so any pixel the resampler fails to write
    // breaks the comparison.
    const Case cases[] = {
        {3, 2, 7, 5, {0x00000000, 0x100A030E, 0x2F201329, 0x52373C48, 0x6C48685F, 0x7A51826C, 0x81558B71, 0x160F0225,
                      0x280C0634, 0x4713164F, 0x6A2D3E6E, 0x844F6A85, 0x92638492, 0x986B8D97, 0x3020044F, 0x420E095F,
                      0x6105197A, 0x84224199, 0x9E576DB0, 0xAC7887BD, 0xB28390C2, 0x412B066A, 0x530F0B7A, 0x72001B95,
                      0x951B43B4, 0xAF5D6FCB, 0xBD8489D8, 0xC39292DD, 0x472E0773, 0x590F0C83, 0x78001C9E, 0x9B1844BD,
                      0xB55E70D4, 0xC3898AE1, 0xC99893E6}},
        {9, 4, 4, 3, {0x12080D15, 0x9454567D, 0x87BE6363, 0x9172A16C, 0x682C15AC, 0xAA50606C, 0x738B7360, 0x908DB170,
                      0xBE6B2370, 0x7A20598F, 0x97793894, 0x60B7775F}},
        {5, 5, 10, 2, {0x110B0135, 0x2C0C084A, 0x58162069, 0x81355D7F, 0xA2527E83, 0xBB5A3B6B, 0xC269185A, 0xAB9C9273,
                       0x94C7FF8F, 0x8CD3FF98, 0x95631071, 0x9F65178C, 0xA7642FA7, 0x9E596B9E, 0x8D488D85, 0x7C2B5A6E,
                       0x731D2767, 0x7B4D4F81, 0x8579809C, 0x898380A5}},
        // Reductions by factors that are not whole: the stretched windows of up to 14 taps lie
        // inside the picture, so every tap of them counts.
        {20, 20, 9, 9, {0x210B0D42, 0x9E555875, 0x7FB36E5E, 0x9677AB6F, 0x6463AD7B, 0x8AA36D6C, 0x4555918D, 0xB860406D,
                        0x82CD7196, 0x9E551C8D, 0x8D375B82, 0x8978507C, 0x75AB8D6A, 0x7E89B167, 0x55517A6D, 0x9C5CA26E,
                        0x949F3179, 0x97B94978, 0x7FB43083, 0x89785C87, 0x75301C8B, 0x7D6A5790, 0x5572BD85, 0x9E428D78,
                        0x976EB26E, 0x96794264, 0x7C665A6D, 0x96773F74, 0x75AB6D76, 0x7C6A317C, 0x55167281, 0x9E468987,
                        0x9689998C, 0x958EC68D, 0x7D705389, 0x87546973, 0x65634F7C, 0x7E897C78, 0x5571426F, 0x9E467470,
                        0x971C4B77, 0x967CAD7C, 0x7D9ABC81, 0x88A55886, 0x696D7C8D, 0x8AA35E8C, 0x55518B95, 0x9F425991,
                        0x97885B85, 0x967C1E73, 0x7D29CF72, 0x87847D70, 0x6B625377, 0x7496637C, 0x46556E8F, 0x9C5C9A86,
                        0x976E688D, 0x958E6C94, 0x7D9A2D97, 0x87847D8E, 0x6B259487, 0x736F6574, 0x5BA86370, 0xB9607E70,
                        0x949FAE7D, 0x9679777F, 0x7D707B84, 0x88A43B87, 0x6B62788E, 0x736FA392, 0x576B7499, 0xAD69748C,
                        0x82CD8B6E, 0x96B9A36F, 0x7C668973, 0x87548C77, 0x696D4C7C, 0x74968C7D, 0x5BA9B485, 0xAD698585,
                        0x842E858E}},
        {20, 11, 13, 7, {0x10030114, 0x603B4666, 0xCF7E6C8E, 0x6AC06952, 0x7A9B6E5E, 0xB43EE994, 0x386A8A78, 0xA1B76D4F,
                         0x6C867C97, 0x362EA197, 0xB763244A, 0xBC9D7997, 0x5AEA7FA8, 0x633C0AA1, 0xBD2B4F98, 0x7F667546,
                         0x70977286, 0xB0827760, 0x49A6F256, 0x8E7E937B, 0x7B6C7675, 0x3550856C, 0xA688AA72, 0xC1643187,
                         0x62CF0479, 0xB4B7836C, 0xD080155E, 0x7C706593, 0x6F0B3DA0, 0xB36B2085, 0x46A84675, 0x8FB79B97,
                         0x7A68AD42, 0x3347806C, 0xAC439176, 0xC151B65C, 0x5DBC3D75, 0xB9B21079, 0x81898F75, 0x63C32098,
                         0x748E7279, 0xB17A3E76, 0x430C1D9F, 0x92534885, 0x775D9884, 0x3376C4A3, 0xAF3E8A87, 0xBF509C56,
                         0x5D97C188, 0xBC724854, 0x7D301B5B, 0x67819A83, 0x86922A85, 0xAD897C7D, 0x43AC4B83, 0x955B2B6D,
                         0x741B568C, 0x34269C8F, 0xB36D8D6F, 0xBD709A99, 0x5E9DA69F, 0xBD66CA78, 0x79635290, 0x6A752586,
                         0xAD38A445, 0xA73B3547, 0x469D8768, 0x95B6557E, 0x71683675, 0x362B6374, 0xB528A27A, 0xBA1B298C,
                         0x5F81AE77, 0xBEB9AF7C, 0x779BE19E, 0x6C7B5E7B, 0xAEBC3088, 0x4417AFAB, 0x3E78419D, 0x937A93A6,
                         0x6F60614B, 0x3C684082, 0xB47F7673, 0xB7265D63, 0x613B307E, 0xBB4DBB7F, 0x77A4BF76, 0x6E6A9676,
                         0xABB6638E, 0x447D3D86, 0x8875BB6F}},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> src = Fixture(c.sw, c.sh);
        std::vector<uint32_t> dst(size_t(c.dw) * c.dh, 0xDEADBEEF);
        ASSERT_TRUE(ResampleCubicConvolution(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh));
        EXPECT_EQ(dst, c.want) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(Resample, EqualSizesCopyAndBadArgumentsLeaveTheDestination)
{
    const std::vector<uint32_t> src = Fixture(6, 5);
    std::vector<uint32_t> dst(30, 7);
    ASSERT_TRUE(ResampleCubicConvolution(src.data(), 6, 5, dst.data(), 6, 5));
    EXPECT_EQ(dst, src);

    struct Case { int sw, sh, dw, dh; bool srcGiven, dstGiven; };
    // The cases are zero width or height on either side, a negative height, a null source and a
    // null destination.
    const Case bad[] = {{0, 5, 6, 5, true, true}, {6, 0, 6, 5, true, true}, {6, 5, 0, 5, true, true},
                        {6, 5, 6, -1, true, true}, {6, 5, 3, 3, false, true}, {6, 5, 3, 3, true, false}};
    for (const Case& c : bad) {
        std::vector<uint32_t> out(30, 7);
        EXPECT_FALSE(ResampleCubicConvolution(c.srcGiven ? src.data() : nullptr, c.sw, c.sh,
                                              c.dstGiven ? out.data() : nullptr, c.dw, c.dh));
        // The destination must keep its 7s, so arguments have to be rejected before anything is
        // written.
        EXPECT_EQ(out, std::vector<uint32_t>(30, 7));
    }
}

// At scale 2 the centre of output 2k is exactly k, with weight 1 there and near-zero residues at
// distances 1 and 2. A slightly negative residue can pull the sum just under the source value, and
// truncation then gives one less, which is why want - 1 is accepted.
TEST(Resample, EnlargingByTwoKeepsSourceValuesOnEvenColumns)
{
    const std::vector<uint32_t> src = Fixture(8, 1);
    std::vector<uint32_t> dst(16);
    ASSERT_TRUE(ResampleCubicConvolution(src.data(), 8, 1, dst.data(), 16, 1));
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 4; ++c) {
            const int want = int(src[size_t(k)] >> (8 * c) & 0xFF);
            const int got = int(dst[size_t(2 * k)] >> (8 * c) & 0xFF);
            EXPECT_TRUE(got == want || got == want - 1) << k << " channel " << c << ": " << got << " vs " << want;
        }
}

// All four channels are equal in the source. If overshoot past 255 or below 0 carried into the
// next byte instead of being clamped per channel, the channels would differ.
TEST(Resample, OvershootIsClampedPerChannel)
{
    // A hard edge 0 | 255 in every channel, reduced and enlarged: no wrap-around.
    const std::vector<uint32_t> src{0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::vector<uint32_t> dst(17);
    ASSERT_TRUE(ResampleCubicConvolution(src.data(), 6, 1, dst.data(), 17, 1));
    EXPECT_EQ(dst.front(), 0u);
    EXPECT_EQ(dst.back(), 0xFFFFFFFFu);
    for (uint32_t p : dst)
        for (int c = 1; c < 4; ++c)
            EXPECT_EQ(p >> (8 * c) & 0xFF, p & 0xFF); // channels stay alike: each clamped on its own
}

TEST(Resample, TapsPerSizeAndBorders)
{
    // In the PlainTaps arithmetic, 20 to 10 at position 5 has centre 10, width 6 and window 4..16.
    // Its ends at distance 6, scaled to 3, weigh 0, leaving 11 taps from 5. For 10 to 20 at
    // position 11 the centre is 5.5 and the window 3..9; 9 lies at distance 3.5, so 6 taps remain.
    struct Case { int n, m, position; int taps; int first; };
    const Case cases[] = {
        {20, 10, 5, 11, 5},   // reducing by 2: kernel stretched to width 6, 13 positions, both ends weigh 0
        {20, 10, 0, 6, 0},    // at the border the taps outside are dropped
        {10, 20, 10, 5, 3},   // enlarging: width 3, integer centre 5 (the zero at distance 3 dropped)
        {10, 20, 11, 6, 3},   // half-way centre 5.5
        {1, 4, 3, 1, 0},      // one source pixel
    };
    for (const Case& c : cases) {
        const auto taps = ResampleContributions(c.n, c.m, CubicConvolutionKernel, 3.0);
        ASSERT_EQ(int(taps.size()), c.m);
        const ResampleTaps& t = taps[size_t(c.position)];
        EXPECT_EQ(int(t.index.size()), c.taps) << c.n << "->" << c.m << " @" << c.position;
        ASSERT_FALSE(t.index.empty());
        EXPECT_EQ(t.index.front(), c.first);
        double sum = 0;
        for (double w : t.weight)
            sum += w;
        // This is an exact equality, so t.sum must be accumulated over the weights in stored
        // order.
        EXPECT_EQ(sum, t.sum);
    }
    // Reducing by 2 never needs more than the 13 positions of a width-6 window.
    for (const auto& t : ResampleContributions(40, 20, CubicConvolutionKernel, 3.0))
        EXPECT_LE(t.index.size(), 13u);
}

TEST(Resample, ZeroWeightSumFallsBackToTheNearestPixel)
{
    const std::vector<uint32_t> src = Fixture(4, 3);
    std::vector<uint32_t> dst(8 * 3);
    // The width goes from 4 to 8, so centres are x / 2. The height is unchanged at 3, where the
    // zero kernel also falls back to row lround(y) = y.
    ASSERT_TRUE(ResampleImage(src.data(), 4, 3, dst.data(), 8, 3, Zero, 3.0));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            // std::lround rounds halves away from zero: x=1 picks 1, and x=7 gives 4, clamped to
            // the last column, 3.
            const int nearest = std::min(3, int(std::lround(x / 2.0)));
            EXPECT_EQ(dst[size_t(y) * 8 + x], src[size_t(y) * 4 + nearest]) << x << "," << y;
        }
}

namespace {

// The arithmetic written out plainly, pixel by pixel: rows first, then columns, each channel's
// weighted sum in tap order, divided by the weight sum, truncated and clamped.
uint32_t PlainClamp(double v) { return v <= -1.0 ? 0u : v >= 256.0 ? 255u : uint32_t(std::max(int(v), 0)); }

// The taps of every output position, from the definition: centre i / scale, the window from
// (centre + 0.5 - width) to that + 2 width (both truncated), weights of the kernel stretched by
// the scale when reducing, zero weights left out, the nearest pixel when nothing weighs.
std::vector<ResampleTaps> PlainTaps(int n, int m)
{
    // A scale above 1 enlarges; only reductions stretch the kernel, by the scale itself.
    const double scale = double(m) / double(n);
    const double stretch = scale <= 1.0 ? scale : 1.0;
    // The window half-width in source pixels: 3 when enlarging, 6 when halving.
    const double width = 3.0 / stretch;
    std::vector<ResampleTaps> all(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double centre = i / scale;
        // int() truncates toward zero, so a left edge of -1.75 becomes -1; the loop below then
        // clamps it to 0.
        const int left = int(centre + 0.5 - width);
        const int right = int(left + 2.0 * width);
        ResampleTaps& t = all[size_t(i)];
        // Taps outside the picture are dropped, not mirrored, so border windows are shorter.
        for (int j = std::max(left, 0); j <= std::min(right, n - 1); ++j)
            if (const double w = CubicConvolutionKernel((centre - j) * stretch); w != 0.0) {
                t.index.push_back(j);
                t.weight.push_back(w);
                t.sum += w;
            }
        // Only a window that weighs nothing at all gets the single nearest pixel with weight 1.
        if (t.sum == 0.0) {
            t.index = {std::clamp(int(std::lround(centre)), 0, n - 1)};
            t.weight = {1.0};
            t.sum = 1.0;
        }
    }
    return all;
}

std::vector<uint32_t> PlainResample(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh)
{
    const auto across = PlainTaps(sw, dw);
    const auto down = PlainTaps(sh, dh);
    // The horizontal pass over all sh source rows comes first. Its dw by sh result holds already
    // clamped 8-bit channels, and the vertical pass works from those, so doing the passes in the
    // other order would not be bit-exact.
    std::vector<uint32_t> middle(size_t(dw) * sh), out(size_t(dw) * dh);
    auto pass = [](const ResampleTaps& t, auto pixelAt) {
        uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c) {
            double acc = 0;
            for (size_t k = 0; k < t.index.size(); ++k)
                acc += double(pixelAt(t.index[k]) >> (8 * c) & 0xFF) * t.weight[k];
            // Dividing by the sum normalises the weights. PlainClamp truncates, maps anything at
            // or below -1 to 0 and anything from 256 up to 255, so 255.9 gives 255 and -0.5 gives
            // 0.
            pixel |= PlainClamp(acc / t.sum) << (8 * c);
        }
        return pixel;
    };
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x)
            middle[size_t(y) * dw + x] = pass(across[size_t(x)], [&](int i) { return src[size_t(y) * sw + i]; });
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            out[size_t(y) * dw + x] = pass(down[size_t(y)], [&](int i) { return middle[size_t(i) * dw + x]; });
    return out;
}

} // namespace

// Noisy pictures with and without a fourth byte, reduced (by whole and other factors), enlarged and
// mixed, in one resampler that keeps its buffers between sizes: every pixel as the plain
// evaluation gives it.
TEST(Resample, FastPassesGiveThePlainArithmeticBitForBit)
{
    // The cases mix reduction by whole and other factors, enlargement, one-pixel-wide pictures,
    // and sizes that grow on one axis while shrinking on the other. fourth chooses whether the top
    // byte is random or zero.
    struct Case { int sw, sh, dw, dh; bool fourth; };
    const Case cases[] = {
        {360, 640, 202, 360, false}, {640, 360, 480, 270, false}, {240, 320, 480, 640, false},
        {17, 9, 5, 23, true},        {1, 7, 3, 2, true},          {33, 1, 97, 4, false},
        {101, 57, 100, 58, true},    {5, 5, 5, 6, false},         {40, 40, 9, 17, true},
    };
    // One resampler serves every case, so buffers kept from an earlier, larger size must not leak
    // into a later result.
    ImageResampler resampler;
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        std::vector<uint32_t> src(size_t(c.sw) * c.sh);
        for (uint32_t& p : src) {
            // A linear congruential step: the same seed gives the same noisy pictures on every
            // run.
            seed = seed * 1664525u + 1013904223u;
            p = c.fourth ? seed : seed & 0xFFFFFF;
        }
        const std::vector<uint32_t> want = PlainResample(src, c.sw, c.sh, c.dw, c.dh);
        // The prefill shows any pixel that Resample leaves unwritten.
        std::vector<uint32_t> got(size_t(c.dw) * c.dh, 0xDEADBEEF);
        ASSERT_TRUE(resampler.Resample(src.data(), c.sw, c.sh, got.data(), c.dw, c.dh));
        EXPECT_EQ(got, want) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        std::vector<uint32_t> once(got.size());
        // The one-shot function must give the same pixels as the reused resampler.
        ASSERT_TRUE(ResampleCubicConvolution(src.data(), c.sw, c.sh, once.data(), c.dw, c.dh));
        EXPECT_EQ(once, want);
    }
}
