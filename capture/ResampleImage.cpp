/*
 * Resizes 32-bit pictures in two separable passes built from per-position tap lists.
 * ResampleContributions turns a kernel and its support into source indices and raw weights for
 * each output position. ImageResampler::Resample keeps those lists for each size pair and
 * transposes the source so that the horizontal pass also runs along memory. It accumulates and
 * packs each output line, transposes back, and runs the vertical pass straight into the
 * destination. The accumulate and pack steps exist as a plain and an AVX2 build of one body,
 * picked once per process.
 */
#include "capture/ResampleImage.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

// Piecewise in |x|: three polynomial pieces on [0,1], (1,2] and (2,3], and zero beyond 3, so the
// kernel never reaches past a support of 3. At x = 0 it gives exactly 1.0, since s = 0 makes b - c
// + 1 equal 1.
double CubicConvolutionKernel(double x)
{
    // Each piece in this order, s rounded first: the values are meant to match bit for bit.
    const double t = std::fabs(x);
    const double s = t * t;
    if (t <= 1.0) {
        const double a = 1.3333333333333333 * s;
        const double b = a * t;
        const double c = 2.3333333333333335 * s;
        return b - c + 1.0;
    }
    if (t <= 2.0) {
        const double a = -0.5833333333333334 * s;
        const double b = a * t;
        const double c = 3.0 * s;
        const double d = 4.916666666666667 * t;
        return (b + c) - d + 2.5;
    }
    if (t <= 3.0) {
        const double a = 0.08333333333333333 * s;
        const double b = a * t;
        const double c = 0.6666666666666666 * s;
        const double d = 1.75 * t;
        return (b - c) + d - 1.5;
    }
    return 0.0;
}

std::vector<ResampleTaps> ResampleContributions(int srcLength, int dstLength, ResampleKernel kernel, double support)
{
    // A scale above 1 enlarges; a scale of at most 1 shrinks, and this includes the equal case.
    const double scale = double(dstLength) / double(srcLength);
    double kernelScale = 1.0;
    double width = support;
    // When shrinking, the kernel is stretched by 1/scale so that each output covers all the source
    // pixels it stands for. Shrinking 100 to 50 gives scale 0.5, width 6 and halved arguments, so
    // the taps still span kernel arguments from -3 to 3.
    if (scale <= 1.0) {
        kernelScale = scale;
        width = support / scale;
    }
    // An upper bound on the taps per output, used only for the reserves: 13 in the 100-to-50 case.
    const int maxTaps = int(2.0 * width + 1.0);
    std::vector<ResampleTaps> taps(static_cast<size_t>(dstLength));
    for (int i = 0; i < dstLength; ++i) {
        ResampleTaps& t = taps[size_t(i)];
        t.index.reserve(size_t(maxTaps));
        t.weight.reserve(size_t(maxTaps));
        // The output index is mapped back by 1/scale with no half-pixel shift. For output 10 of
        // 100-to-50, centre is 20, left = int(14.5) = 14 and right = 26, so there are 13
        // candidates. Near the edges left goes negative, and those j are skipped below.
        const double centre = double(i) / scale;
        const int left = int(centre + 0.5 - width);
        const int right = int(double(left) + 2.0 * width);
        for (int j = left; j <= right; ++j) {
            if (j < 0 || j >= srcLength)
                continue;
            const double w = kernel((centre - double(j)) * kernelScale);
            // Weights are kept unnormalised and zero weights are dropped; sum is what the pack
            // step later divides by.
            if (w != 0.0) {
                t.index.push_back(j);
                t.weight.push_back(w);
                t.sum += w;
            }
        }
        // The sum can only be 0 here if every candidate lay outside the source or weighed 0.
        // Clamping keeps the lone index inside [0, srcLength - 1].
        if (t.sum == 0.0) {
            // Nothing to weigh: the nearest source pixel stands in.
            t.index.assign(1, std::min(std::max(int(std::lround(centre)), 0), srcLength - 1));
            t.weight.assign(1, 1.0);
            t.sum = 1.0;
        }
    }
    return taps;
}

namespace {

// Truncation toward zero, then the clamp to a byte; written without branches so that it
// vectorises (sums of bytes by finite weights are never NaN).
inline uint32_t ClampSum(double v)
{
    // For example, 254.9 gives 254, -3 gives 0 and 300 gives 255.
    return uint32_t(int(std::min(std::max(v, 0.0), 255.0)));
}

// Both passes run along memory, four accumulators a pixel, so that the loops vectorise; each sum
// still adds its taps in order and without fused multiply-adds, as the plain form does.
struct Sums {
    // One pointer per byte of the pixel, lowest byte first, each pointing to count running sums
    // inside sums_.
    double* c[4];
};

// Zeroes count sums per channel. Then, for each tap in order, it adds that tap's source line,
// found at base + index * stride, times the tap's weight. The fourth byte is summed only when
// fourth is set; otherwise its sums stay 0.
[[gnu::always_inline]] inline void AccumulateBody(const Sums& sums, bool fourth, const uint32_t* base,
                                                  size_t stride, const ResampleTaps& t, size_t count)
{
    double* __restrict a0 = sums.c[0];
    double* __restrict a1 = sums.c[1];
    double* __restrict a2 = sums.c[2];
    double* __restrict a3 = sums.c[3];
    for (size_t j = 0; j < count; ++j)
        a0[j] = a1[j] = a2[j] = a3[j] = 0.0;
    for (size_t k = 0; k < t.index.size(); ++k) {
        const uint32_t* __restrict in = base + size_t(t.index[k]) * stride;
        const double w = t.weight[k];
        for (size_t j = 0; j < count; ++j) {
            const uint32_t p = in[j];
            a0[j] += double(int(p & 0xFF)) * w;
            a1[j] += double(int((p >> 8) & 0xFF)) * w;
            a2[j] += double(int((p >> 16) & 0xFF)) * w;
        }
        if (fourth)
            for (size_t j = 0; j < count; ++j)
                a3[j] += double(int(in[j] >> 24)) * w;
    }
}

// Divides each channel's sum by the taps' total weight and puts the four clamped bytes back in
// their places, with the lowest byte taken from sums.c[0].
[[gnu::always_inline]] inline void PackBody(uint32_t* __restrict out, const Sums& sums, double sum, size_t count)
{
    const double* __restrict a0 = sums.c[0];
    const double* __restrict a1 = sums.c[1];
    const double* __restrict a2 = sums.c[2];
    const double* __restrict a3 = sums.c[3];
    for (size_t j = 0; j < count; ++j)
        out[j] = ClampSum(a0[j] / sum) | ClampSum(a1[j] / sum) << 8 | ClampSum(a2[j] / sum) << 16
                 | ClampSum(a3[j] / sum) << 24;
}

// The plain build of the shared body. Because the bodies are always_inline, this wrapper and the
// AVX2 wrappers each get their own compiled copy.
void AccumulateTaps(const Sums& sums, bool fourth, const uint32_t* base, size_t stride, const ResampleTaps& t,
                    size_t count)
{
    AccumulateBody(sums, fourth, base, stride, t, count);
}

void PackSums(uint32_t* out, const Sums& sums, double sum, size_t count)
{
    PackBody(out, sums, sum, count);
}

// Four doubles at a time where the processor has them; chosen at run time rather than through
// an ifunc, whose resolver runs before a sanitizer's runtime is ready.
#if defined(__GNUC__) && defined(__x86_64__)
#define VELMAR_RESAMPLE_WIDE 1
__attribute__((target("avx2"))) void AccumulateTapsWide(const Sums& sums, bool fourth, const uint32_t* base,
                                                        size_t stride, const ResampleTaps& t, size_t count)
{
    AccumulateBody(sums, fourth, base, stride, t, count);
}

__attribute__((target("avx2"))) void PackSumsWide(uint32_t* out, const Sums& sums, double sum, size_t count)
{
    PackBody(out, sums, sum, count);
}

bool HasWideUnits()
{
    // Probed once and cached in the function-local static.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

// The one pair used for both passes, so a single choice covers the whole resize.
struct Passes {
    void (*accumulate)(const Sums&, bool, const uint32_t*, size_t, const ResampleTaps&, size_t);
    void (*pack)(uint32_t*, const Sums&, double, size_t);
};

Passes ChoosePasses()
{
#ifdef VELMAR_RESAMPLE_WIDE
    if (HasWideUnits())
        return {AccumulateTapsWide, PackSumsWide};
#endif
    return {AccumulateTaps, PackSums};
}

// dst (h x w) = src (w x h) turned about its diagonal, in tiles that stay in the cache.
void Transpose(const uint32_t* src, size_t w, size_t h, uint32_t* dst)
{
    // With w = 3 and h = 2, src index 2 (row 0, column 2) lands at dst index 2 * 2 + 0 = 4, which
    // is row 2, column 0 of the 2-wide result.
    constexpr size_t kTile = 16;
    for (size_t y0 = 0; y0 < h; y0 += kTile) {
        const size_t y1 = std::min(h, y0 + kTile);
        for (size_t x0 = 0; x0 < w; x0 += kTile) {
            const size_t x1 = std::min(w, x0 + kTile);
            for (size_t y = y0; y < y1; ++y)
                for (size_t x = x0; x < x1; ++x)
                    dst[x * h + y] = src[y * w + x];
        }
    }
}

} // namespace

// Returns false before touching dst on a bad argument or a failed allocation. A NaN support also
// fails the test !(support_ > 0).
bool ImageResampler::Resample(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                              int dstHeight)
{
    if (!src || !dst || !kernel_ || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1
        || !(support_ > 0))
        return false;
    const size_t sw = size_t(srcWidth), sh = size_t(srcHeight), dw = size_t(dstWidth), dh = size_t(dstHeight);
    // Equal sizes copy the pixels without filtering, so the taps are neither built nor needed.
    if (sw == dw && sh == dh) {
        std::memcpy(dst, src, sw * sh * 4);
        return true;
    }
    try {
        // Taps are rebuilt only when that direction's size pair changes, so a stream of frames of
        // one size reuses them.
        if (srcWidth != srcWidth_ || dstWidth != dstWidth_) {
            across_.clear();
            across_ = ResampleContributions(srcWidth, dstWidth, kernel_, support_);
            srcWidth_ = srcWidth;
            dstWidth_ = dstWidth;
        }
        if (srcHeight != srcHeight_ || dstHeight != dstHeight_) {
            down_.clear();
            down_ = ResampleContributions(srcHeight, dstHeight, kernel_, support_);
            srcHeight_ = srcHeight;
            dstHeight_ = dstHeight;
        }
        // turned_ holds the source transposed; turnedMiddle_ holds the horizontal result one
        // output column per row; middle_ holds that result back in rows. sums_ needs four lines of
        // sh entries for the first pass and of dw entries for the second, hence the larger of the
        // two.
        turned_.resize(sw * sh);
        turnedMiddle_.resize(dw * sh);
        middle_.resize(dw * sh);
        sums_.resize(4 * std::max(sh, dw));
    } catch (const std::bad_alloc&) {
        // Zeroed sizes never match a valid request, since sizes are at least 1, so the next call
        // rebuilds both tap lists.
        srcWidth_ = srcHeight_ = dstWidth_ = dstHeight_ = 0;
        across_.clear();
        down_.clear();
        return false;
    }
    uint32_t any = 0;
    // ORs every pixel together to learn whether any pixel has a nonzero top byte.
    for (size_t i = 0, n = sw * sh; i < n; ++i)
        any |= src[i];
    // Without a fourth byte anywhere its sums stay 0.
    const bool fourth = (any >> 24) != 0;
    const size_t span = std::max(sh, dw);
    // The four channel arrays lie one after another, each span entries long.
    const Sums sums{{sums_.data(), sums_.data() + span, sums_.data() + 2 * span, sums_.data() + 3 * span}};

    // Along rows: the source turned about its diagonal, so that each output column sums whole
    // source columns; the result is turned back for the pass along columns.
    static const Passes passes = ChoosePasses();
    // passes is chosen on the first call only. Row k of turned_ is source column k, sh pixels
    // long. For output column i, the taps index whole rows of turned_ with stride sh, and the
    // summed column is written as row i of turnedMiddle_.
    Transpose(src, sw, sh, turned_.data());
    for (size_t i = 0; i < dw; ++i) {
        const ResampleTaps& t = across_[i];
        passes.accumulate(sums, fourth, turned_.data(), sh, t, sh);
        passes.pack(turnedMiddle_.data() + i * sh, sums, t.sum, sh);
    }
    // Transposing the dw x sh intermediate back gives middle_ with sh rows of dw pixels. Output
    // row j then sums whole rows of middle_ and lands straight in dst row j, so dst must hold dw *
    // dh pixels.
    Transpose(turnedMiddle_.data(), sh, dw, middle_.data());
    for (size_t j = 0; j < dh; ++j) {
        const ResampleTaps& t = down_[j];
        passes.accumulate(sums, fourth, middle_.data(), dw, t, dw);
        passes.pack(dst + j * dw, sums, t.sum, dw);
    }
    return true;
}

bool ResampleImage(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth, int dstHeight,
                   ResampleKernel kernel, double support)
{
    // A fresh resampler is made on each call, so the taps are built every time; only a kept
    // ImageResampler reuses them between calls.
    ImageResampler resampler(kernel, support);
    return resampler.Resample(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}

bool ResampleCubicConvolution(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                              int dstHeight)
{
    // A support of 3.0 matches the range where the kernel is nonzero.
    return ResampleImage(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, CubicConvolutionKernel, 3.0);
}
