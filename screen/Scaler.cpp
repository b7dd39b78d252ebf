#include "screen/Scaler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/ImageThreads.h"

// This file is built with -ffp-contract=off: a fused multiply-add would change the rounding of
// the weights and sums that the pixels must match exactly.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VELMAR_AVX2_ROWS 1
#include <immintrin.h>
#endif

namespace {

bool SizeOk(int w, int h)
{
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide;
}

inline uint32_t Channel(uint32_t pixel, int c)
{
    return (pixel >> (8 * c)) & 0xFFu;
}

float Tent(float x)
{
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

// ---- contribution tables ----

// One axis of a resize: for each output index the consecutive source indices that contribute and
// their weights. Zero weights at either end of a window are dropped: adding a zero product leaves
// every sum exactly as it was.
struct AxisTable {
    int outSize = 0;
    int srcSize = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<float> weights;
    std::vector<double> weightsD;  // the same values, widened once
    // Weights as whole units of 1 / units, when no output has more than two terms: h0 and h1 per
    // output, and the same as eight lanes (h0 four times, h1 four times) for weighing two pixels
    // at once. With units a power of two the weights are exactly these fractions; otherwise
    // (3, 5 or 7: the centres i / f are rounded to single precision) they come within deviation.
    int units = 0;             // 0: no integer form
    // Largest |sum over one output of (weight - units-fraction) x channel| per unit of channel.
    double deviation = 0;
    double largestSum = 0;     // largest sum of the weights of one output
    int maxUnits = 0;          // largest h0 + h1
    std::vector<int16_t> h0;
    std::vector<int16_t> h1;
    std::vector<int16_t> lanes;

    void Build(int n, int m);

private:
    void BuildUnits();
};

void AxisTable::Build(int n, int m)
{
    // Marked as built only at the end, so a failed allocation leaves no half-built table behind.
    outSize = 0;
    srcSize = 0;
    first.assign(size_t(n), 0);
    count.assign(size_t(n), 0);
    offset.assign(size_t(n), 0);
    weights.clear();

    // Single precision throughout, as the pixels depend on it.
    const float f = float(n) / float(m);
    float w = 1.0f;
    float s = 1.0f;
    if (f < 1.0f) {
        w = 1.0f / f;
        s = f;
    }
    const int window = 2 * int(std::ceil(w)) + 1;
    std::vector<float> raw;
    for (int i = 0; i < n; ++i) {
        const float c = float(i) / f;
        int left = std::max(0, int(std::floor(c - w)));
        int right = std::min(int(std::ceil(c + w)), m - 1);
        if (right - left + 1 > window) {
            if (left < m)
                ++left;
            else
                --right;
        }
        raw.assign(size_t(std::max(0, right - left + 1)), 0.0f);
        float sum = 0.0f;
        for (int j = left; j <= right; ++j) {
            const float weight = s * Tent(s * (c - float(j)));
            raw[size_t(j - left)] = weight;
            sum += weight;
        }
        if (sum > 0.0f)
            for (float& weight : raw)
                weight /= sum;
        size_t lo = 0;
        size_t hi = raw.size();
        while (lo < hi && raw[lo] == 0.0f)
            ++lo;
        while (hi > lo && raw[hi - 1] == 0.0f)
            --hi;
        first[size_t(i)] = left + int(lo);
        count[size_t(i)] = int(hi - lo);
        offset[size_t(i)] = int(weights.size());
        weights.insert(weights.end(), raw.begin() + ptrdiff_t(lo), raw.begin() + ptrdiff_t(hi));
    }
    weightsD.assign(weights.begin(), weights.end());
    BuildUnits();
    outSize = n;
    srcSize = m;
}

// The integer form, when there is one.
void AxisTable::BuildUnits()
{
    const int n = int(first.size());
    units = 0;
    h0.clear();
    h1.clear();
    lanes.clear();
    bool twoTerms = true;
    largestSum = 0;
    for (int i = 0; i < n; ++i) {
        twoTerms = twoTerms && count[size_t(i)] >= 1 && count[size_t(i)] <= 2;
        double sum = 0;
        for (int k = 0; k < count[size_t(i)]; ++k)
            sum += weightsD[size_t(offset[size_t(i)] + k)];
        largestSum = std::max(largestSum, sum);
    }
    if (!twoTerms)
        return;
    for (int candidate : {1, 2, 4, 8, 3, 5, 7}) {
        const bool exactOnly = (candidate & (candidate - 1)) == 0;
        double worst = 0;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            // Channels are 0 to 255: the worst case puts 255 on the deviations of one sign.
            double above = 0;
            double below = 0;
            for (int k = 0; k < count[size_t(i)] && ok; ++k) {
                const double w = weightsD[size_t(offset[size_t(i)] + k)] * candidate;
                const double u = std::nearbyint(w);
                (w > u ? above : below) += std::fabs(w - u) / candidate;
                ok = u >= 1 && u <= candidate;
            }
            const double off = std::max(above, below);
            ok = ok && (exactOnly ? off == 0 : off <= 1e-3);
            worst = std::max(worst, off);
        }
        if (ok) {
            units = candidate;
            deviation = worst;
            break;
        }
    }
    if (units == 0)
        return;
    h0.resize(size_t(n));
    h1.resize(size_t(n));
    lanes.resize(size_t(n) * 8);
    maxUnits = 0;
    for (int i = 0; i < n; ++i) {
        const double* wt = &weightsD[size_t(offset[size_t(i)])];
        const auto a = int16_t(std::nearbyint(wt[0] * units));
        const auto b = int16_t(count[size_t(i)] > 1 ? std::nearbyint(wt[1] * units) : 0.0);
        h0[size_t(i)] = a;
        h1[size_t(i)] = b;
        for (int k = 0; k < 4; ++k) {
            lanes[size_t(i) * 8 + size_t(k)] = a;
            lanes[size_t(i) * 8 + 4 + size_t(k)] = b;
        }
        maxUnits = std::max(maxUnits, a + b);
    }
}

// ---- plain arithmetic, the reference for every other path ----

void VerticalScalar(const uint32_t* src, int srcW, const AxisTable& t, int y, float* rowF)
{
    const int first = t.first[size_t(y)];
    const int count = t.count[size_t(y)];
    const double* w = &t.weightsD[size_t(t.offset[size_t(y)])];
    for (int x = 0; x < srcW; ++x) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < count; ++k) {
                const uint32_t pixel = src[size_t(first + k) * size_t(srcW) + size_t(x)];
                sum += double(Channel(pixel, c)) * w[k];
            }
            rowF[size_t(x) * 4 + size_t(c)] = float(sum);
        }
        rowF[size_t(x) * 4 + 3] = 0.0f;
    }
}

void HorizontalScalar(const float* rowF, const AxisTable& t, uint32_t* out, uint32_t orMask)
{
    for (int i = 0; i < t.outSize; ++i) {
        const int first = t.first[size_t(i)];
        const int count = t.count[size_t(i)];
        const double* w = &t.weightsD[size_t(t.offset[size_t(i)])];
        uint32_t pixel = 0;
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < count; ++k)
                sum += double(rowF[size_t(first + k) * 4 + size_t(c)]) * w[k];
            pixel |= uint32_t(std::nearbyint(sum)) << (8 * c);
        }
        out[i] = pixel | orMask;
    }
}

#if defined(__SSE2__)

// ---- double precision in vector registers: the same operations in the same order ----

void VerticalSse2(const uint32_t* src, int srcW, const AxisTable& t, int y, float* rowF)
{
    const int first = t.first[size_t(y)];
    const int count = t.count[size_t(y)];
    const double* w = &t.weightsD[size_t(t.offset[size_t(y)])];
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < srcW; ++x) {
        __m128d lo = _mm_setzero_pd();
        __m128d hi = _mm_setzero_pd();
        for (int k = 0; k < count; ++k) {
            const uint32_t pixel = src[size_t(first + k) * size_t(srcW) + size_t(x)] & 0x00FFFFFFu;
            const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), zero), zero);
            const __m128d wk = _mm_set1_pd(w[k]);
            lo = _mm_add_pd(lo, _mm_mul_pd(_mm_cvtepi32_pd(v), wk));
            hi = _mm_add_pd(hi, _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), wk));
        }
        _mm_storeu_ps(rowF + size_t(x) * 4, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
}

// Adding 2^52 rounds a non-negative double below 2^51 to the nearest integer, halves to even,
// and leaves that integer in the low bits.
inline __m128i RoundPixel(__m128d lo, __m128d hi)
{
    const __m128d magic = _mm_set1_pd(4503599627370496.0);
    lo = _mm_add_pd(lo, magic);
    hi = _mm_add_pd(hi, magic);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
}

inline __m128i SumPixel(const float* rowF, const AxisTable& t, int i)
{
    const int first = t.first[size_t(i)];
    const int count = t.count[size_t(i)];
    const double* w = &t.weightsD[size_t(t.offset[size_t(i)])];
    __m128d lo = _mm_setzero_pd();
    __m128d hi = _mm_setzero_pd();
    for (int k = 0; k < count; ++k) {
        const __m128 f = _mm_loadu_ps(rowF + size_t(first + k) * 4);
        const __m128d wk = _mm_set1_pd(w[k]);
        lo = _mm_add_pd(lo, _mm_mul_pd(_mm_cvtps_pd(f), wk));
        hi = _mm_add_pd(hi, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), wk));
    }
    return RoundPixel(lo, hi);
}

void HorizontalSse2(const float* rowF, const AxisTable& t, uint32_t* out, uint32_t orMask)
{
    const __m128i mask = _mm_set1_epi32(int(orMask));
    int i = 0;
    for (; i + 4 <= t.outSize; i += 4) {
        const __m128i p01 = _mm_packs_epi32(SumPixel(rowF, t, i), SumPixel(rowF, t, i + 1));
        const __m128i p23 = _mm_packs_epi32(SumPixel(rowF, t, i + 2), SumPixel(rowF, t, i + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(p01, p23), mask));
    }
    for (; i < t.outSize; ++i) {
        const __m128i p = _mm_packs_epi32(SumPixel(rowF, t, i), _mm_setzero_si128());
        out[i] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(p, p))) | orMask;
    }
}

#endif  // __SSE2__

// ---- sharpening arithmetic ----

enum class SharpenMode { HalfShift, NoDivisor, PowerOfTwo, Other };

struct SharpenParams {
    SharpenMode mode;
    int shift = 0;  // log2 of the divisor for PowerOfTwo
};

SharpenParams ClassifySharpen(int amount, int divisor)
{
    if (amount == 1 && divisor == 2)
        return {SharpenMode::HalfShift};
    if (divisor <= 1)
        return {SharpenMode::NoDivisor};
    if ((divisor & (divisor - 1)) == 0 && divisor <= (1 << 14))
        return {SharpenMode::PowerOfTwo, std::countr_zero(unsigned(divisor))};
    return {SharpenMode::Other};
}

// The vector paths keep amount x difference inside 16 bits.
bool VectorSharpen(ImageKernel kernel, SharpenParams params, int amount)
{
    return kernel != ImageKernel::Scalar && params.mode != SharpenMode::Other && amount >= -128 && amount <= 128;
}

// The integer rows add t to p unclamped, so amount x 255 + 255 must stay inside 16 bits.
constexpr int kLaneAmountLimit = 64;

bool LaneSharpen(ImageKernel kernel, SharpenParams params, int amount)
{
    return VectorSharpen(kernel, params, amount) && amount >= -kLaneAmountLimit && amount <= kLaneAmountLimit;
}

inline uint32_t SharpenChannel(int p, int blur, int amount, int divisor)
{
    int64_t v;
    if (amount == 1 && divisor == 2)
        v = p + ((p - blur) >> 1);
    else if (divisor <= 1)
        v = p + int64_t(amount) * (p - blur);
    else
        v = p + int64_t(amount) * (p - blur) / divisor;
    return uint32_t(std::clamp<int64_t>(v, 0, 255));
}

uint32_t SharpenPixel(const uint32_t* up, const uint32_t* mid, const uint32_t* down, int x, int amount, int divisor)
{
    uint32_t out = mid[x] & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const int p = int(Channel(mid[x], c));
        const int sides = int(Channel(mid[x - 1], c) + Channel(mid[x + 1], c) + Channel(up[x], c) + Channel(down[x], c));
        const int corners = int(Channel(up[x - 1], c) + Channel(up[x + 1], c) + Channel(down[x - 1], c) +
                                Channel(down[x + 1], c));
        const int blur = (4 * p + 2 * sides + corners) >> 4;
        out |= SharpenChannel(p, blur, amount, divisor) << (8 * c);
    }
    return out;
}

void CopyBorders(const uint32_t* src, ptrdiff_t srcStride, uint32_t* dst, ptrdiff_t dstStride, int width, int height)
{
    if (width < 3 || height < 3) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + y * dstStride, src + y * srcStride, size_t(width) * 4);
        return;
    }
    std::memcpy(dst, src, size_t(width) * 4);
    std::memcpy(dst + (height - 1) * dstStride, src + (height - 1) * srcStride, size_t(width) * 4);
    for (int y = 1; y < height - 1; ++y) {
        dst[y * dstStride] = src[y * srcStride];
        dst[y * dstStride + width - 1] = src[y * srcStride + width - 1];
    }
}

#if defined(__SSE2__)

// One interior row of 32-bit pixels: column sums (1, 2, 1) of the three rows first, then the same
// across.
void SharpenRowSse2(const uint32_t* up, const uint32_t* mid, const uint32_t* down, uint32_t* out, int width,
                    int amount, int divisor, SharpenParams params, uint16_t* columns)
{
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x));
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(d, zero)),
                                         _mm_slli_epi16(_mm_unpacklo_epi8(m, zero), 1));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(d, zero)),
                                         _mm_slli_epi16(_mm_unpackhi_epi8(m, zero), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + size_t(x) * 4), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + size_t(x) * 4 + 8), hi);
    }
    for (; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            columns[size_t(x) * 4 + size_t(c)] =
                uint16_t(Channel(up[x], c) + 2 * Channel(mid[x], c) + Channel(down[x], c));

    // The alpha lane's difference is masked to zero, so it keeps the source's byte 3.
    const __m128i channels = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i amountV = _mm_set1_epi16(short(amount));
    const __m128i roundV = _mm_set1_epi16(short(divisor - 1));
    const __m128i shiftV = _mm_cvtsi32_si128(params.shift);
    auto half = [&](__m128i colsLeft, __m128i colsMid, __m128i colsRight, __m128i p) {
        const __m128i blur = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(colsLeft, colsRight), _mm_slli_epi16(colsMid, 1)), 4);
        const __m128i diff = _mm_and_si128(_mm_sub_epi16(p, blur), channels);
        __m128i t;
        switch (params.mode) {
        case SharpenMode::HalfShift:
            t = _mm_srai_epi16(diff, 1);
            break;
        case SharpenMode::NoDivisor:
            t = _mm_mullo_epi16(diff, amountV);
            break;
        default: {  // PowerOfTwo: truncate toward zero
            const __m128i prod = _mm_mullo_epi16(diff, amountV);
            t = _mm_sra_epi16(_mm_add_epi16(prod, _mm_and_si128(_mm_srai_epi16(prod, 15), roundV)), shiftV);
            break;
        }
        }
        return _mm_adds_epi16(p, t);
    };
    auto cols = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + size_t(i) * 4)); };
    x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x));
        const __m128i lo = half(cols(x - 1), cols(x), cols(x + 1), _mm_unpacklo_epi8(m, zero));
        const __m128i hi = half(cols(x + 1), cols(x + 2), cols(x + 3), _mm_unpackhi_epi8(m, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < width - 1; ++x)
        out[x] = SharpenPixel(up, mid, down, x, amount, divisor);
}

#endif  // __SSE2__

// The interior pixels of one row of 32-bit pixels (columns 1 to width - 2).
void SharpenRow(const uint32_t* up, const uint32_t* mid, const uint32_t* down, uint32_t* out, int width, int amount,
                int divisor, SharpenParams params, bool vector, uint16_t* columns)
{
#if defined(__SSE2__)
    if (vector) {
        SharpenRowSse2(up, mid, down, out, width, amount, divisor, params, columns);
        return;
    }
#else
    (void)params;
    (void)vector;
    (void)columns;
#endif
    for (int x = 1; x < width - 1; ++x)
        out[x] = SharpenPixel(up, mid, down, x, amount, divisor);
}

// ---- integer rows ----
//
// When every weight is a whole number of units (halves, quarters, thirds ...; see
// ScalerWorkspace::Integer), the sums are integers and may be taken in any order: each source row
// is scaled across once, and every output row is then a weighted sum of two such rows. Channels are
// 16-bit lanes, four per pixel (blue, green, red, and a lane that stays 0); a row of n pixels has
// 4n lanes and room on both sides, so whole vectors may run past either end. The row functions
// are written once with compiler vector types and built twice: for the baseline instruction set
// and, where the processor has it, for AVX2.

using Lanes16 = int16_t __attribute__((vector_size(32)));  // four pixels
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Lanes8 = int16_t __attribute__((vector_size(16)));  // two pixels
using Bytes8 = uint8_t __attribute__((vector_size(8)));
using Units16 = uint16_t __attribute__((vector_size(32)));  // unsigned lanes for the division

constexpr int kLaneMargin = 16;

// Every lane of a vector set to one value. A macro, not a function: a function returning a
// 32-byte vector would be built without AVX2 and pass it in memory.
#define VELMAR_SPLAT(Type, vector, value)                    \
    Type vector;                                             \
    for (int splatLane = 0; splatLane < int(sizeof(Type) / sizeof(vector[0])); ++splatLane) \
        vector[splatLane] = int16_t(value)

// A row of 16-bit lanes with a margin of kLaneMargin lanes before and after.
class LaneRow {
public:
    void Ensure(int pixels)
    {
        const size_t lanes = (size_t(pixels) * 4 + 15) / 16 * 16;
        if (data_.size() < lanes + 2 * kLaneMargin)
            data_.assign(lanes + 2 * kLaneMargin, 0);
    }
    int16_t* Lanes() { return data_.data() + kLaneMargin; }

private:
    std::vector<int16_t> data_;
};

Bytes16 OrBytes(uint32_t orMask)
{
    Bytes16 b{};
    for (int i = 0; i < 16; ++i)
        b[i] = uint8_t(orMask >> (8 * (i % 4)));
    return b;
}

// Source pixels as lanes, with one pixel of zeros after the last.
void WidenRow(const uint32_t* src, int width, int16_t* lanes)
{
    const Lanes8 keep = {-1, -1, -1, 0, -1, -1, -1, 0};
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        Bytes8 b;
        std::memcpy(&b, src + x, 8);
        const Lanes8 v = __builtin_convertvector(b, Lanes8) & keep;
        std::memcpy(lanes + size_t(x) * 4, &v, 16);
    }
    for (; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            lanes[size_t(x) * 4 + size_t(c)] = c == 3 ? 0 : int16_t(Channel(src[x], c));
    std::memset(lanes + size_t(width) * 4, 0, 4 * sizeof(int16_t));
}

// How an output row's integer sums n become channel values: n / 2^shift, halves to even (every
// weight exact), or else n / an odd denominator d to the nearest integer, which is never a half:
// floor((n + (d - 1) / 2) / d), taken as the high 16 bits of (n + half) x magic shifted right by
// magicShift, so the division stays in 16-bit lanes.
struct Rounding {
    int shift = 0;
    uint16_t half = 0;
    uint16_t magic = 0;  // 0: the shift
    int magicShift = 0;
};

// The magic number of an odd denominator d for sums up to largest. With m = ceil(2^(16 + s) / d)
// and e = m x d - 2^(16 + s), (n + half) x m / 2^(16 + s) exceeds (n + half) / d by
// (n + half) x e / (d x 2^(16 + s)), less than 1 / d when (n + half) x e < 2^(16 + s); as
// (n + half) / d is a whole number plus at most (d - 1) / d, both have the same whole part. False
// when no s up to 15 gives a 16-bit m that is close enough.
bool OddDivision(int d, int largest, Rounding& rounding)
{
    const int64_t top = int64_t(largest) + (d - 1) / 2;
    if (d < 3 || d % 2 == 0 || largest < 0 || top > 0xFFFF)
        return false;
    for (int s = 0; s < 16; ++s) {
        const int64_t unit = int64_t(1) << (16 + s);
        const int64_t m = (unit + d - 1) / d;
        if (m > 0xFFFF)
            break;
        if (top * (m * d - unit) < unit) {
            rounding.shift = 0;
            rounding.half = uint16_t((d - 1) / 2);
            rounding.magic = uint16_t(m);
            rounding.magicShift = s;
            return true;
        }
    }
    return false;
}

// The row functions of one instruction set.
struct LaneKernels {
    void (*across)(const int16_t*, const int*, const int16_t*, int, int16_t*);
    void (*down[2])(const int16_t*, const int16_t*, int, int, Rounding, int, uint32_t, uint32_t*);
    void (*sharpen[3])(const uint32_t*, const uint32_t*, const uint32_t*, int, int, int, int, uint32_t, uint32_t*);
};

namespace baseline_rows {
#define VELMAR_ROWS_WIDE 0
#include "screen/ScalerRows.inc"
#undef VELMAR_ROWS_WIDE
}  // namespace baseline_rows

#if defined(VELMAR_AVX2_ROWS)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2_rows {
#define VELMAR_ROWS_WIDE 1
#include "screen/ScalerRows.inc"
#undef VELMAR_ROWS_WIDE
}  // namespace avx2_rows
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

const LaneKernels& KernelsFor(ImageKernel kernel)
{
#if defined(VELMAR_AVX2_ROWS)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    if (kernel == ImageKernel::Fast && avx2)
        return avx2_rows::kKernels;
#else
    (void)kernel;
#endif
    return baseline_rows::kKernels;
}

// ---- bands of rows ----

// Rows of the ring that feeds the sharpening: the row and room to read a few pixels past it.
size_t RingStride(int width)
{
    return size_t(width) + 8;
}

// Scratch of one thread; kept between calls.
struct SlotScratch {
    std::vector<float> rowF;      // vertical sums, four per source column (blue, green, red, 0)
    std::vector<uint32_t> ring;   // three scaled rows for the sharpening
    std::vector<uint16_t> columns;  // column sums of the sharpening
    // Integer rows: the widened source row and source rows scaled across (with the source row each
    // holds).
    LaneRow widened;
    LaneRow across[3];
    int acrossRow[3] = {-1, -1, -1};
    uint64_t acrossUse[3] = {0, 0, 0};
    uint64_t uses = 0;

    void Prepare(int srcW, int dstW, bool sharpen, bool lanes)
    {
        if (sharpen && ring.size() < RingStride(dstW) * 3)
            ring.assign(RingStride(dstW) * 3, 0);
        if (lanes) {
            widened.Ensure(srcW + 1);
            for (int k = 0; k < 3; ++k) {
                across[k].Ensure(dstW);
                acrossRow[k] = -1;
            }
            return;
        }
        if (rowF.size() < size_t(srcW) * 4)
            rowF.assign(size_t(srcW) * 4, 0.0f);
        if (sharpen && columns.size() < size_t(dstW) * 4)
            columns.assign(size_t(dstW) * 4, 0);
    }
};

}  // namespace

struct ScalerWorkspace {
    AxisTable vertical;
    AxisTable horizontal;
    SlotScratch slots[ImageThreads::kMaxBands];

    void PrepareTables(int srcW, int srcH, int dstW, int dstH)
    {
        if (vertical.outSize != dstH || vertical.srcSize != srcH)
            vertical.Build(dstH, srcH);
        if (horizontal.outSize != dstW || horizontal.srcSize != srcW)
            horizontal.Build(dstW, srcW);
    }

    // Whether the integer rows give the pixels of the floating-point arithmetic, and how they
    // round. Exact weights make every sum exact. Otherwise the denominator is odd, so the exact
    // quotient is at least 1 / (2 x denominator) away from any half, and the floating-point sum
    // stays closer to it than that (a bound worked out from the weights' deviations below), so
    // both round to the same integer.
    bool Integer(Rounding& rounding) const
    {
        if (vertical.units == 0 || horizontal.units == 0)
            return false;
        // Every intermediate sum must fit a signed 16-bit lane.
        if (int64_t(255) * vertical.maxUnits * horizontal.maxUnits > 32767)
            return false;
        const int denominator = vertical.units * horizontal.units;
        if (vertical.deviation == 0 && horizontal.deviation == 0 && (denominator & (denominator - 1)) == 0) {
            rounding = Rounding{};
            rounding.shift = std::countr_zero(unsigned(denominator));
            return true;
        }
        if (denominator % 2 == 0)
            return false;
        // Vertical sums: weight deviations, a double and a float rounding; then the same across.
        const double down = 255.0 * vertical.deviation + 256.0 * 0x1p-22;
        const double across = down * horizontal.largestSum + 255.0 * horizontal.deviation + 0x1p-40;
        if (across >= 0.75 / (2.0 * denominator))
            return false;
        return OddDivision(denominator, 255 * vertical.maxUnits * horizontal.maxUnits, rounding);
    }
};

namespace {

// Below this many output rows per band, the rows a band recomputes at its edges and the cost of
// handing it out outweigh what it shares.
constexpr int kMinRowsPerBand = 24;
// Below this many output pixels the whole picture is one band.
constexpr int64_t kMinPixelsToShare = 64 * 1024;

int BandsFor(int width, int height, ImageKernel kernel)
{
    if (kernel == ImageKernel::Scalar || int64_t(width) * height < kMinPixelsToShare)
        return 1;
    // A few bands per thread, so a thread that is held up leaves its share to the others.
    const int most = 3 * ImageThreads::Instance().Bands();
    return std::clamp(height / kMinRowsPerBand, 1, most);
}

// Rows [first, end) of band b out of bands over height rows.
std::pair<int, int> BandRows(int b, int bands, int height)
{
    const int64_t first = int64_t(height) * b / bands;
    const int64_t end = int64_t(height) * (b + 1) / bands;
    return {int(first), int(end)};
}

void CopyRows(const uint32_t* src, int width, int height, const ScaleTarget& target)
{
    for (int y = 0; y < height; ++y) {
        const uint32_t* from = src + size_t(y) * size_t(width);
        uint32_t* to = target.pixels + ptrdiff_t(y) * target.stride;
        if (target.orMask == 0)
            std::memcpy(to, from, size_t(width) * 4);
        else
            for (int x = 0; x < width; ++x)
                to[x] = from[x] | target.orMask;
    }
}

struct SharpenStep {
    int amount;
    int divisor;
};

struct ScaleJob {
    ScalerWorkspace& ws;
    const uint32_t* src;
    int srcW;
    const ScaleTarget& target;
    ImageKernel kernel;
    const SharpenStep* sharpen;
    const LaneKernels* lanes;  // the integer rows' functions, null for floating point
    Rounding rounding;

    uint32_t* RowOut(int y) const { return target.pixels + ptrdiff_t(y) * target.stride; }
};

// One output row in 32-bit pixels through the floating-point arithmetic.
void ScaleRowFloat(const ScaleJob& job, SlotScratch& scratch, int y, uint32_t* out)
{
    const ScalerWorkspace& ws = job.ws;
#if defined(__SSE2__)
    if (job.kernel != ImageKernel::Scalar) {
        VerticalSse2(job.src, job.srcW, ws.vertical, y, scratch.rowF.data());
        HorizontalSse2(scratch.rowF.data(), ws.horizontal, out, job.target.orMask);
        return;
    }
#endif
    VerticalScalar(job.src, job.srcW, ws.vertical, y, scratch.rowF.data());
    HorizontalScalar(scratch.rowF.data(), ws.horizontal, out, job.target.orMask);
}

void FloatBand(const ScaleJob& job, SlotScratch& scratch, int first, int end)
{
    const int W = job.target.width;
    const int H = job.target.height;
    if (!job.sharpen) {
        for (int y = first; y < end; ++y)
            ScaleRowFloat(job, scratch, y, job.RowOut(y));
        return;
    }
    // Scaled rows go through a ring of three, so the sharpening reads them while they are still in
    // the cache and the unsharpened picture never reaches memory.
    const SharpenParams params = ClassifySharpen(job.sharpen->amount, job.sharpen->divisor);
    const bool vector = VectorSharpen(job.kernel, params, job.sharpen->amount);
    auto ringRow = [&](int y) { return scratch.ring.data() + size_t(y % 3) * RingStride(W); };
    int next = std::max(0, first - 1);
    for (int y = first; y < end; ++y) {
        for (const int last = std::min(H - 1, y + 1); next <= last; ++next)
            ScaleRowFloat(job, scratch, next, ringRow(next));
        const uint32_t* mid = ringRow(y);
        uint32_t* out = job.RowOut(y);
        if (W < 3 || H < 3 || y == 0 || y == H - 1) {
            std::memcpy(out, mid, size_t(W) * 4);
            continue;
        }
        out[0] = mid[0];
        out[W - 1] = mid[W - 1];
        SharpenRow(ringRow(y - 1), mid, ringRow(y + 1), out, W, job.sharpen->amount, job.sharpen->divisor, params,
                   vector, scratch.columns.data());
    }
}

// Source row r scaled across, from the slot's three most recently used rows when it is there.
const int16_t* AcrossOf(const ScaleJob& job, SlotScratch& scratch, int r)
{
    int victim = 0;
    for (int k = 0; k < 3; ++k) {
        if (scratch.acrossRow[k] == r) {
            scratch.acrossUse[k] = ++scratch.uses;
            return scratch.across[k].Lanes();
        }
        if (scratch.acrossUse[k] < scratch.acrossUse[victim])
            victim = k;
    }
    WidenRow(job.src + size_t(r) * size_t(job.srcW), job.srcW, scratch.widened.Lanes());
    const AxisTable& h = job.ws.horizontal;
    job.lanes->across(scratch.widened.Lanes(), h.first.data(), h.lanes.data(), h.outSize, scratch.across[victim].Lanes());
    scratch.acrossRow[victim] = r;
    scratch.acrossUse[victim] = ++scratch.uses;
    return scratch.across[victim].Lanes();
}

void ScaleRowLanes(const ScaleJob& job, const LaneKernels& k, SlotScratch& scratch, int y, uint32_t orMask,
                   uint32_t* out)
{
    const AxisTable& v = job.ws.vertical;
    const int a = v.first[size_t(y)];
    const int16_t* rowA = AcrossOf(job, scratch, a);
    const int16_t* rowB = v.count[size_t(y)] > 1 ? AcrossOf(job, scratch, a + 1) : rowA;
    k.down[job.rounding.magic != 0](rowA, rowB, v.h0[size_t(y)], v.h1[size_t(y)], job.rounding, job.target.width,
                                    orMask, out);
}

void IntegerBand(const ScaleJob& job, SlotScratch& scratch, int first, int end)
{
    const LaneKernels& k = *job.lanes;
    const int W = job.target.width;
    const int H = job.target.height;
    const uint32_t orMask = job.target.orMask;
    if (!job.sharpen) {
        for (int y = first; y < end; ++y)
            ScaleRowLanes(job, k, scratch, y, orMask, job.RowOut(y));
        return;
    }
    const SharpenParams params = ClassifySharpen(job.sharpen->amount, job.sharpen->divisor);
    auto sharpen = k.sharpen[params.mode == SharpenMode::HalfShift   ? 0
                             : params.mode == SharpenMode::NoDivisor ? 1
                                                                     : 2];
    // The ring's rows have byte 3 at 0, as the sharpening expects; the mask goes on at the end.
    auto ringRow = [&](int y) { return scratch.ring.data() + size_t(y % 3) * RingStride(W); };
    int next = std::max(0, first - 1);
    for (int y = first; y < end; ++y) {
        for (const int last = std::min(H - 1, y + 1); next <= last; ++next)
            ScaleRowLanes(job, k, scratch, next, 0, ringRow(next));
        const uint32_t* mid = ringRow(y);
        uint32_t* out = job.RowOut(y);
        if (W < 3 || H < 3 || y == 0 || y == H - 1) {
            for (int x = 0; x < W; ++x)
                out[x] = mid[x] | orMask;
            continue;
        }
        out[0] = mid[0] | orMask;
        out[W - 1] = mid[W - 1] | orMask;
        sharpen(ringRow(y - 1), mid, ringRow(y + 1), W, job.sharpen->amount, job.sharpen->divisor, params.shift,
                orMask, out);
    }
}

void ScaleWith(ScalerWorkspace& ws, const uint32_t* src, int srcW, int srcH, const ScaleTarget& target,
               ImageKernel kernel, const SharpenStep* sharpen)
{
    const int W = target.width;
    const int H = target.height;
    ws.PrepareTables(srcW, srcH, W, H);
    Rounding rounding;
    const bool integer = kernel != ImageKernel::Scalar && ws.Integer(rounding) &&
                         (!sharpen || LaneSharpen(kernel, ClassifySharpen(sharpen->amount, sharpen->divisor),
                                                  sharpen->amount));
    const int bands = BandsFor(W, H, kernel);
    // Any thread may take a band, so every slot gets ready when there is more than one.
    const int slots = bands > 1 ? ImageThreads::Instance().Bands() : 1;
    for (int s = 0; s < slots; ++s)
        ws.slots[s].Prepare(srcW, W, sharpen != nullptr, integer);
    const ScaleJob job{ws, src, srcW, target, kernel, sharpen, integer ? &KernelsFor(kernel) : nullptr, rounding};
    ImageThreads::Instance().Run(bands, [&](int b, int slot) {
        const auto [first, end] = BandRows(b, bands, H);
        if (integer)
            IntegerBand(job, ws.slots[slot], first, end);
        else
            FloatBand(job, ws.slots[slot], first, end);
    });
}

bool ScaleChecked(std::mutex& mutex, ScalerWorkspace& workspace, const uint32_t* src, int srcWidth, int srcHeight,
                  const ScaleTarget& target, ImageKernel kernel, const SharpenStep* sharpen)
{
    if (!src || !target.pixels || !SizeOk(srcWidth, srcHeight) || !SizeOk(target.width, target.height))
        return false;
    // Scratch is allocated before any band starts; when that fails nothing has been written.
    try {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            ScaleWith(workspace, src, srcWidth, srcHeight, target, kernel, sharpen);
        } else {
            auto own = std::make_unique<ScalerWorkspace>();
            ScaleWith(*own, src, srcWidth, srcHeight, target, kernel, sharpen);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

CTwoPassScaler::CTwoPassScaler() : workspace_(std::make_unique<ScalerWorkspace>()) {}

void CTwoPassScaler::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    workspace_ = std::make_unique<ScalerWorkspace>();
}
CTwoPassScaler::~CTwoPassScaler() = default;

uint32_t* CTwoPassScaler::Scale(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                                int dstHeight)
{
    ScaleTarget target;
    target.pixels = dst;
    target.stride = dstWidth;
    target.width = dstWidth;
    target.height = dstHeight;
    return ScaleTo(src, srcWidth, srcHeight, target) ? dst : nullptr;
}

bool CTwoPassScaler::ScaleTo(const uint32_t* src, int srcWidth, int srcHeight, const ScaleTarget& target,
                             ImageKernel kernel)
{
    if (src && target.pixels && SizeOk(srcWidth, srcHeight) && srcWidth == target.width &&
        srcHeight == target.height) {
        CopyRows(src, srcWidth, srcHeight, target);
        return true;
    }
    return ScaleChecked(mutex_, *workspace_, src, srcWidth, srcHeight, target, kernel, nullptr);
}

bool CTwoPassScaler::ScaleSharpenTo(const uint32_t* src, int srcWidth, int srcHeight, const ScaleTarget& target,
                                    int amount, int divisor, ImageKernel kernel)
{
    if (src && target.pixels && SizeOk(srcWidth, srcHeight) && srcWidth == target.width &&
        srcHeight == target.height) {
        // Nothing to scale: the copy keeps byte 3, as Scale's does.
        SharpenRows(src, srcWidth, target.pixels, target.stride, srcWidth, srcHeight, amount, divisor, kernel);
        for (int y = 0; target.orMask != 0 && y < srcHeight; ++y)
            for (int x = 0; x < srcWidth; ++x)
                target.pixels[ptrdiff_t(y) * target.stride + x] |= target.orMask;
        return true;
    }
    const SharpenStep step{amount, divisor};
    return ScaleChecked(mutex_, *workspace_, src, srcWidth, srcHeight, target, kernel, &step);
}

bool SharpenRows(const uint32_t* src, ptrdiff_t srcStride, uint32_t* dst, ptrdiff_t dstStride, int width, int height,
                 int amount, int divisor, ImageKernel kernel)
{
    if (!src || !dst || !SizeOk(width, height))
        return false;
    CopyBorders(src, srcStride, dst, dstStride, width, height);
    if (width < 3 || height < 3)
        return true;
    const SharpenParams params = ClassifySharpen(amount, divisor);
    const bool vector = VectorSharpen(kernel, params, amount);
    const int bands = BandsFor(width, height - 2, kernel);
    ImageThreads::Instance().Run(bands, [&](int b, int) {
        // Column sums of one row; each thread keeps its own between calls. Without room for them
        // the plain arithmetic does the band.
        thread_local std::vector<uint16_t> columns;
        bool useVector = vector;
        if (useVector && columns.size() < size_t(width) * 4) {
            try {
                columns.resize(size_t(width) * 4);
            } catch (const std::bad_alloc&) {
                useVector = false;
            }
        }
        const auto [first, end] = BandRows(b, bands, height - 2);
        for (int y = 1 + first; y < 1 + end; ++y)
            SharpenRow(src + (y - 1) * srcStride, src + y * srcStride, src + (y + 1) * srcStride, dst + y * dstStride,
                       width, amount, divisor, params, useVector, columns.data());
    });
    return true;
}

uint32_t* SharpenImage(const uint32_t* src, int width, int height, int amount, int divisor, uint32_t* dst,
                       ImageKernel kernel)
{
    return SharpenRows(src, width, dst, width, width, height, amount, divisor, kernel) ? dst : nullptr;
}

std::unique_ptr<uint32_t[]> SharpenImage(const uint32_t* src, int width, int height, int amount, int divisor)
{
    if (!src || !SizeOk(width, height))
        return nullptr;
    std::unique_ptr<uint32_t[]> dst(new (std::nothrow) uint32_t[size_t(width) * size_t(height)]);
    if (dst)
        SharpenRows(src, width, dst.get(), width, width, height, amount, divisor);
    return dst;
}
