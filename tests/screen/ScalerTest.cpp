#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screen/Scaler.h"

namespace {

using Pixels = std::vector<uint32_t>;

uint32_t Grey(uint32_t v)
{
    return v << 16 | v << 8 | v;
}

Pixels Greys(std::initializer_list<uint32_t> values)
{
    Pixels p;
    for (uint32_t v : values)
        p.push_back(Grey(v));
    return p;
}

Pixels RandomPixels(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    Pixels p(count);
    for (auto& v : p)
        v = rng();  // byte 3 random too: neither operation may let it leak into the colours
    return p;
}

const ImageKernel kKernels[] = {ImageKernel::Fast, ImageKernel::Baseline, ImageKernel::Scalar};

const char* Name(ImageKernel k)
{
    return k == ImageKernel::Fast ? "fast" : k == ImageKernel::Baseline ? "baseline" : "scalar";
}

Pixels ScaleWith(CTwoPassScaler& scaler, const Pixels& src, int sw, int sh, int dw, int dh, ImageKernel kernel)
{
    Pixels dst(size_t(dw) * size_t(dh), 0xDEADBEEF);
    ScaleTarget target;
    target.pixels = dst.data();
    target.stride = dw;
    target.width = dw;
    target.height = dh;
    EXPECT_TRUE(scaler.ScaleTo(src.data(), sw, sh, target, kernel));
    return dst;
}

// The worked numbers, along either axis: the vertical and horizontal passes are different code.
TEST(TwoPassScaler, WorkedNumbersAlongBothAxes)
{
    struct Case {
        const char* what;
        Pixels src;
        int dstLength;
        Pixels expected;
    } cases[] = {
        // 127.5 rounds to 128; the last outputs repeat the last source pixel (centres at i / f).
        {"two to four", Greys({0, 255}), 4, Greys({0, 128, 255, 255})},
        // Filter width 2: weights 2/3, 1/3 and 0, 1/4, 1/2, 1/4.
        {"four to two", Greys({0, 100, 200, 250}), 2, Greys({33, 188})},
        // Centres 1/3 and 2/3 in single precision still land on 85 and 170.
        {"two to six", Greys({0, 255}), 6, Greys({0, 85, 170, 255, 255, 255})},
        // Channels stay apart; byte 3 of the source does not reach the output.
        {"channels", {0xAB000000, 0x7F0102FF}, 4, {0x00000000, 0x00000180, 0x000102FF, 0x000102FF}},
        {"one to three", {0x11223344}, 3, {0x00223344, 0x00223344, 0x00223344}},
    };
    CTwoPassScaler scaler;
    for (const auto& c : cases)
        for (ImageKernel kernel : kKernels) {
            SCOPED_TRACE(std::string(c.what) + " " + Name(kernel));
            const int n = int(c.src.size());
            EXPECT_EQ(ScaleWith(scaler, c.src, n, 1, c.dstLength, 1, kernel), c.expected) << "across";
            EXPECT_EQ(ScaleWith(scaler, c.src, 1, n, 1, c.dstLength, kernel), c.expected) << "down";
        }
}

TEST(TwoPassScaler, EqualSizesCopyEveryByte)
{
    const Pixels src = RandomPixels(5 * 3, 1);
    Pixels dst(src.size());
    CTwoPassScaler scaler;
    EXPECT_EQ(scaler.Scale(src.data(), 5, 3, dst.data(), 5, 3), dst.data());
    EXPECT_EQ(dst, src);
}

TEST(TwoPassScaler, RefusesSizesOutOfRange)
{
    const Pixels src(4, Grey(7));
    Pixels dst(16, 0x12345678);
    CTwoPassScaler scaler;
    const int sizes[][4] = {
        {0, 1, 4, 4}, {2, 2, 0, 4}, {-1, 2, 4, 4}, {2, 2, 4, -4}, {kMaxImageSide + 1, 1, 4, 4}, {2, 2, kMaxImageSide + 1, 1},
    };
    for (const auto& s : sizes) {
        EXPECT_EQ(scaler.Scale(src.data(), s[0], s[1], dst.data(), s[2], s[3]), nullptr);
        EXPECT_EQ(dst, Pixels(16, 0x12345678));
    }
    EXPECT_EQ(scaler.Scale(nullptr, 2, 2, dst.data(), 4, 4), nullptr);
}

// The vectorised paths (integers at zoom 2 to 4 and at other factors whose weights are whole
// fifths or sevenths, double precision otherwise, each at both vector widths) give the same pixels
// as the plain arithmetic: at the view's zooms, at odd sizes, when shrinking and with mixed
// factors, and in pictures big enough to be shared out in bands.
TEST(TwoPassScaler, FastPathsMatchPlainArithmetic)
{
    const int sizes[][4] = {
        {7, 5, 14, 10},   {7, 5, 21, 15},       {7, 5, 28, 20},   {240, 320, 480, 640}, {33, 17, 132, 68},
        {240, 320, 960, 1280}, {1, 1, 4, 4},    {1, 9, 3, 27},    {9, 1, 36, 1},        {17, 9, 8, 4},
        {10, 10, 13, 7},  {64, 48, 63, 49},     {5, 5, 160, 3},   {100, 3, 37, 11},     {6, 4, 12, 4},
        {160, 120, 480, 360}, {3, 200, 6, 800},
        // Wide rows at zoom 3: centres far from 0 carry the largest rounding of i / f.
        {1080, 4, 3240, 12}, {2048, 3, 6144, 9}, {4, 1080, 12, 3240},
        // Odd factors whose weights are fifths and sevenths, alone and mixed with others, and
        // pictures one pixel wide or high at zoom 3.
        {7, 9, 35, 63}, {6, 5, 42, 35}, {9, 4, 45, 8}, {3, 6, 9, 42}, {2, 1, 10, 1}, {1, 3, 1, 21},
        {1, 5, 3, 15}, {5, 1, 15, 3}, {13, 11, 39, 33}, {360, 2, 1800, 6},
    };
    CTwoPassScaler scaler;
    uint32_t seed = 10;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " -> " + std::to_string(s[2]) + "x" +
                     std::to_string(s[3]));
        const Pixels src = RandomPixels(size_t(s[0]) * size_t(s[1]), seed++);
        const Pixels plain = ScaleWith(scaler, src, s[0], s[1], s[2], s[3], ImageKernel::Scalar);
        ASSERT_EQ(ScaleWith(scaler, src, s[0], s[1], s[2], s[3], ImageKernel::Fast), plain);
        ASSERT_EQ(ScaleWith(scaler, src, s[0], s[1], s[2], s[3], ImageKernel::Baseline), plain);
    }
}

// Pictures with flat areas and sharp edges put many sums exactly on a half.
TEST(TwoPassScaler, FastPathsMatchOnHalves)
{
    Pixels src(size_t(16) * 12);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (i * 7919 % 5 == 0) ? 0x00FFFFFF : Grey(uint32_t(i % 3));
    CTwoPassScaler scaler;
    for (int zoom : {2, 3, 4, 5, 7}) {
        SCOPED_TRACE(zoom);
        const Pixels plain = ScaleWith(scaler, src, 16, 12, 16 * zoom, 12 * zoom, ImageKernel::Scalar);
        EXPECT_EQ(ScaleWith(scaler, src, 16, 12, 16 * zoom, 12 * zoom, ImageKernel::Fast), plain);
        EXPECT_EQ(ScaleWith(scaler, src, 16, 12, 16 * zoom, 12 * zoom, ImageKernel::Baseline), plain);
    }
}

TEST(TwoPassScaler, TargetStrideFlipsAndMaskOnlyMoveAndMarkPixels)
{
    const int sw = 9, sh = 6, dw = 18, dh = 12;
    const Pixels src = RandomPixels(size_t(sw) * sh, 3);
    CTwoPassScaler scaler;
    Pixels plain(size_t(dw) * dh);
    ASSERT_NE(scaler.Scale(src.data(), sw, sh, plain.data(), dw, dh), nullptr);

    // Rows of 20 pixels, written last row first.
    const int stride = 20;
    Pixels flipped(size_t(stride) * dh, 0x01010101);
    ScaleTarget target{flipped.data() + size_t(dh - 1) * stride, -stride, dw, dh, 0xFF000000};
    ASSERT_TRUE(scaler.ScaleTo(src.data(), sw, sh, target));
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x)
            ASSERT_EQ(flipped[size_t(dh - 1 - y) * stride + x], plain[size_t(y) * dw + x] | 0xFF000000u);
        for (int x = dw; x < stride; ++x)
            ASSERT_EQ(flipped[size_t(y) * stride + x], 0x01010101u) << "outside the target";
    }
}

TEST(TwoPassScaler, OneObjectServesTwoThreadsAtOnce)
{
    const Pixels src = RandomPixels(size_t(120) * 90, 4);
    CTwoPassScaler reference;
    Pixels expected2(size_t(240) * 180), expected3(size_t(360) * 270);
    reference.Scale(src.data(), 120, 90, expected2.data(), 240, 180);
    reference.Scale(src.data(), 120, 90, expected3.data(), 360, 270);

    CTwoPassScaler shared;
    bool ok2 = true, ok3 = true;
    auto run = [&](int zoom, const Pixels& expected, bool& ok) {
        Pixels out(expected.size());
        for (int i = 0; i < 20; ++i) {
            shared.Scale(src.data(), 120, 90, out.data(), 120 * zoom, 90 * zoom);
            ok = ok && out == expected;
        }
    };
    std::thread a(run, 2, std::cref(expected2), std::ref(ok2));
    std::thread b(run, 3, std::cref(expected3), std::ref(ok3));
    a.join();
    b.join();
    EXPECT_TRUE(ok2);
    EXPECT_TRUE(ok3);
}

// One sweep gives what scaling and then sharpening give, band edges and picture edges included.
TEST(TwoPassScaler, ScaleSharpenEqualsScaleThenSharpen)
{
    const int sizes[][4] = {
        {240, 320, 480, 640}, {120, 90, 360, 270}, {33, 17, 132, 68}, {7, 5, 7, 5},
        {3, 1, 6, 2},         {5, 2, 10, 1},       {2, 2, 2, 9},      {20, 30, 9, 11},
    };
    const int params[][2] = {{3, 2}, {5, 4}, {1, 2}, {3, 3}};
    CTwoPassScaler scaler;
    uint32_t seed = 40;
    for (const auto& s : sizes)
        for (const auto& p : params)
            for (ImageKernel kernel : kKernels) {
                SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " -> " + std::to_string(s[2]) +
                             "x" + std::to_string(s[3]) + " a=" + std::to_string(p[0]) + " " + Name(kernel));
                const int dw = s[2], dh = s[3];
                const Pixels src = RandomPixels(size_t(s[0]) * s[1], seed++);
                Pixels scaled(size_t(dw) * dh), expected(size_t(dw) * dh);
                ASSERT_NE(scaler.Scale(src.data(), s[0], s[1], scaled.data(), dw, dh), nullptr);
                SharpenImage(scaled.data(), dw, dh, p[0], p[1], expected.data(), ImageKernel::Scalar);

                Pixels fused(size_t(dw) * dh, 0x5A5A5A5A);
                ScaleTarget target{fused.data(), dw, dw, dh, 0};
                ASSERT_TRUE(scaler.ScaleSharpenTo(src.data(), s[0], s[1], target, p[0], p[1], kernel));
                ASSERT_EQ(fused, expected);

                // Flipped and opaque, as the paint asks for it.
                Pixels flipped(size_t(dw) * dh, 0);
                ScaleTarget up{flipped.data() + size_t(dh - 1) * dw, -dw, dw, dh, 0xFF000000};
                ASSERT_TRUE(scaler.ScaleSharpenTo(src.data(), s[0], s[1], up, p[0], p[1], kernel));
                for (int y = 0; y < dh; ++y)
                    for (int x = 0; x < dw; ++x)
                        ASSERT_EQ(flipped[size_t(dh - 1 - y) * dw + x], expected[size_t(y) * dw + x] | 0xFF000000u)
                            << x << "," << y;
            }
}

// ---- sharpening ----

// A picture of 100s with one centre value at (cx, cy); returns the sharpened centre.
uint32_t SharpenedCentre(int width, int height, uint32_t centre, int amount, int divisor, ImageKernel kernel)
{
    const int cx = width / 2, cy = height / 2;
    Pixels src(size_t(width) * height, Grey(100));
    src[size_t(cy) * width + cx] = Grey(centre);
    Pixels dst(src.size(), 0);
    EXPECT_EQ(SharpenImage(src.data(), width, height, amount, divisor, dst.data(), kernel), dst.data());
    return dst[size_t(cy) * width + cx] & 0xFFFFFF;
}

TEST(SharpenImage, WorkedNumbers)
{
    struct Case {
        uint32_t centre;
        int amount, divisor;
        uint32_t expected;
    } cases[] = {
        {80, 1, 2, 72},    // blur 95; -15 shifted right rounds down to -8
        {80, 3, 2, 58},    // -45 / 2 truncates to -22
        {80, 1, 0, 65},    // no divisor
        {120, 3, 2, 142},  // blur 105
        {200, 3, 2, 255},  // clamped high
        {0, 3, 2, 0},      // clamped low
        {0, 1, 2, 0},
        {80, 5, 4, 62},    // -75 / 4 truncates to -18
        {80, 3, 3, 65},    // a divisor that is no power of two
        {80, 2, 1, 50},    // divisor 1 means none
        {80, -1, -5, 95},  // negative amount, negative divisor means none
        {80, 200, 2, 0},   // an amount too large for 16-bit lanes
        {120, 0, 2, 120},
    };
    for (const auto& c : cases)
        for (ImageKernel kernel : kKernels) {
            SCOPED_TRACE(std::to_string(c.centre) + " a=" + std::to_string(c.amount) + " d=" +
                         std::to_string(c.divisor) + " " + Name(kernel));
            EXPECT_EQ(SharpenedCentre(3, 3, c.centre, c.amount, c.divisor, kernel), Grey(c.expected));
            // Wide enough for the vector loop to reach the centre.
            EXPECT_EQ(SharpenedCentre(21, 5, c.centre, c.amount, c.divisor, kernel), Grey(c.expected));
        }
}

TEST(SharpenImage, BordersCopiedWholeInteriorKeepsByteThree)
{
    const int w = 13, h = 7;
    const Pixels src = RandomPixels(size_t(w) * h, 5);
    for (ImageKernel kernel : kKernels) {
        SCOPED_TRACE(Name(kernel));
        Pixels dst(src.size(), 0);
        SharpenImage(src.data(), w, h, 3, 2, dst.data(), kernel);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                    EXPECT_EQ(dst[i], src[i]) << x << "," << y;
                else
                    EXPECT_EQ(dst[i] >> 24, src[i] >> 24) << x << "," << y;
            }
    }
}

TEST(SharpenImage, NarrowPicturesAreCopies)
{
    const int sizes[][2] = {{1, 1}, {2, 9}, {9, 2}, {1, 5}};
    for (const auto& s : sizes) {
        const Pixels src = RandomPixels(size_t(s[0]) * s[1], 6);
        auto dst = SharpenImage(src.data(), s[0], s[1], 3, 2);
        ASSERT_TRUE(dst);
        EXPECT_EQ(Pixels(dst.get(), dst.get() + src.size()), src);
    }
}

TEST(SharpenImage, VectorPathMatchesPlainArithmetic)
{
    const int sizes[][2] = {{3, 3}, {4, 4}, {5, 3}, {6, 9}, {17, 11}, {480, 64}, {101, 7}};
    const int params[][2] = {{3, 2}, {1, 2}, {5, 4}, {1, 0}, {7, 1}, {3, 3}, {-2, 8}, {128, 16}, {-128, 0}};
    uint32_t seed = 20;
    for (const auto& s : sizes) {
        const Pixels src = RandomPixels(size_t(s[0]) * s[1], seed++);
        for (const auto& p : params) {
            SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " a=" + std::to_string(p[0]) +
                         " d=" + std::to_string(p[1]));
            Pixels a(src.size()), b(src.size());
            SharpenImage(src.data(), s[0], s[1], p[0], p[1], a.data(), ImageKernel::Fast);
            SharpenImage(src.data(), s[0], s[1], p[0], p[1], b.data(), ImageKernel::Scalar);
            ASSERT_EQ(a, b);
            SharpenImage(src.data(), s[0], s[1], p[0], p[1], a.data(), ImageKernel::Baseline);
            ASSERT_EQ(a, b);
        }
    }
}

TEST(SharpenImage, RefusesSizesOutOfRange)
{
    const Pixels src(16, Grey(1));
    Pixels dst(16, 9);
    EXPECT_EQ(SharpenImage(src.data(), 0, 4, 3, 2, dst.data()), nullptr);
    EXPECT_EQ(SharpenImage(src.data(), 4, -1, 3, 2, dst.data()), nullptr);
    EXPECT_EQ(SharpenImage(src.data(), kMaxImageSide + 1, 1, 3, 2), nullptr);
    EXPECT_EQ(dst, Pixels(16, 9));
}

}  // namespace
