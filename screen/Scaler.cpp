#include "screen/Scaler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "screen/ImageThreads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// This file is built with -ffp-contract=off: a fused multiply-add would change the rounding of
// the weights and sums that the pixels must match exactly.

namespace {

bool SizeOk(int w, int h)
{
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide;
}

float Tent(float x)
{
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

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
    // When every weight is a multiple of 2^-shift (shift 0..3) and no output has more than two
    // terms, the sums are exact in fixed point: pair = h0 | h1 << 16 in units of 2^-shift.
    int shift = -1;
    int maxUnits = 0;  // largest h0 + h1
    std::vector<uint32_t> pair;

    void Build(int n, int m);
};

void AxisTable::Build(int n, int m)
{
    outSize = n;
    srcSize = m;
    first.assign(size_t(n), 0);
    count.assign(size_t(n), 0);
    offset.assign(size_t(n), 0);
    weights.clear();
    weightsD.clear();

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

    // The fixed-point form, when it is exact.
    shift = -1;
    pair.clear();
    for (int p = 0; p <= 3 && shift < 0; ++p) {
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
            ok = count[size_t(i)] >= 1 && count[size_t(i)] <= 2;
        for (size_t k = 0; k < weights.size() && ok; ++k) {
            const float units = std::ldexp(weights[k], p);
            ok = units == std::floor(units) && units <= float(1 << p);
        }
        if (ok)
            shift = p;
    }
    if (shift < 0)
        return;
    pair.resize(size_t(n));
    maxUnits = 0;
    for (int i = 0; i < n; ++i) {
        const float* wt = &weights[size_t(offset[size_t(i)])];
        const uint32_t h0 = uint32_t(std::ldexp(wt[0], shift));
        const uint32_t h1 = count[size_t(i)] > 1 ? uint32_t(std::ldexp(wt[1], shift)) : 0u;
        pair[size_t(i)] = h0 | h1 << 16;
        maxUnits = std::max(maxUnits, int(h0 + h1));
    }
}

}  // namespace

namespace {

inline uint32_t Channel(uint32_t pixel, int c)
{
    return (pixel >> (8 * c)) & 0xFFu;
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

// ---- fixed point, used when the weights make every sum exact ----

void VerticalFixed(const uint32_t* src, int srcW, const AxisTable& t, int y, uint16_t* rowV, uint16_t* rowVV)
{
    const int first = t.first[size_t(y)];
    const uint32_t pair = t.pair[size_t(y)];
    const uint16_t v0 = uint16_t(pair & 0xFFFF);
    const uint16_t v1 = uint16_t(pair >> 16);
    const uint32_t* r0 = src + size_t(first) * size_t(srcW);
    const uint32_t* r1 = t.count[size_t(y)] > 1 ? r0 + srcW : r0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i w0 = _mm_set1_epi16(short(v0));
    const __m128i w1 = _mm_set1_epi16(short(v1));
    int x = 0;
    for (; x + 4 <= srcW; x += 4) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x)), mask);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x)), mask);
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowV + size_t(x) * 4), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowV + size_t(x) * 4 + 8), hi);
    }
    for (; x < srcW; ++x)
        for (int c = 0; c < 4; ++c)
            rowV[size_t(x) * 4 + size_t(c)] =
                c == 3 ? 0 : uint16_t(v0 * Channel(r0[x], c) + v1 * Channel(r1[x], c));
    std::memset(rowV + size_t(srcW) * 4, 0, 4 * sizeof(uint16_t));
    // Column x beside column x + 1, so one multiply-add per output pixel weighs both.
    for (x = 0; x < srcW; ++x) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowV + size_t(x) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowVV + size_t(x) * 8), _mm_unpacklo_epi16(r, _mm_srli_si128(r, 8)));
    }
}

void HorizontalFixed(const uint16_t* rowVV, const AxisTable& t, int shift, uint32_t* out, uint32_t orMask)
{
    const int* first = t.first.data();
    const uint32_t* pair = t.pair.data();
    const __m128i mask = _mm_set1_epi32(int(orMask));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i bias = _mm_set1_epi16(short(shift > 0 ? (1 << (shift - 1)) - 1 : 0));
    const __m128i odd = _mm_set1_epi16(short(shift > 0 ? 1 : 0));
    auto term = [&](int i) {
        const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowVV + size_t(first[i]) * 8));
        return _mm_madd_epi16(vv, _mm_set1_epi32(int(pair[i])));
    };
    // Round half to even: add half less one, plus one when the quotient is odd.
    auto round = [&](__m128i n) {
        const __m128i up = _mm_and_si128(_mm_srl_epi16(n, count), odd);
        return _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(n, bias), up), count);
    };
    int i = 0;
    for (; i + 4 <= t.outSize; i += 4) {
        const __m128i n01 = round(_mm_packs_epi32(term(i), term(i + 1)));
        const __m128i n23 = round(_mm_packs_epi32(term(i + 2), term(i + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(n01, n23), mask));
    }
    for (; i < t.outSize; ++i) {
        const __m128i n = round(_mm_packs_epi32(term(i), _mm_setzero_si128()));
        out[i] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(n, n))) | orMask;
    }
}

#endif  // __SSE2__

// ---- sharpening ----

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

// One interior row: column sums (1, 2, 1) of the three rows first, then the same across.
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


// Scratch of one band of rows; kept between calls.
struct BandScratch {
    std::vector<float> rowF;      // vertical sums, four per source column (blue, green, red, 0)
    std::vector<uint16_t> rowV;   // fixed point: four per source column and one column of zeros
    std::vector<uint16_t> rowVV;  // fixed point: columns x and x + 1 interleaved, eight per column
    std::vector<uint32_t> ring;   // the three scaled rows the sharpening looks at
    std::vector<uint16_t> columns;  // column sums of the sharpening

    void Prepare(int srcW, int dstW, bool sharpen)
    {
        const size_t columnsIn = size_t(srcW);
        if (rowF.size() < columnsIn * 4)
            rowF.assign(columnsIn * 4, 0.0f);
        if (rowV.size() < (columnsIn + 1) * 4)
            rowV.assign((columnsIn + 1) * 4, 0);
        if (rowVV.size() < columnsIn * 8)
            rowVV.assign(columnsIn * 8, 0);
        if (sharpen && ring.size() < size_t(dstW) * 3)
            ring.assign(size_t(dstW) * 3, 0);
        if (sharpen && columns.size() < size_t(dstW) * 4)
            columns.assign(size_t(dstW) * 4, 0);
    }
};

}  // namespace

struct ScalerWorkspace {
    AxisTable vertical;
    AxisTable horizontal;
    BandScratch bands[ImageThreads::kMaxBands];

    void PrepareTables(int srcW, int srcH, int dstW, int dstH)
    {
        if (vertical.outSize != dstH || vertical.srcSize != srcH)
            vertical.Build(dstH, srcH);
        if (horizontal.outSize != dstW || horizontal.srcSize != srcW)
            horizontal.Build(dstW, srcW);
    }

    bool FixedPoint() const
    {
        if (vertical.shift < 0 || horizontal.shift < 0)
            return false;
        // Every intermediate and numerator must fit a signed 16-bit lane.
        return int64_t(255) * vertical.maxUnits * horizontal.maxUnits <= 32767;
    }
};

namespace {

// Below this many output pixels per band, waking another thread costs more than it saves.
constexpr int64_t kPixelsPerBand = 64 * 1024;

int BandsFor(int width, int height, ImageKernel kernel)
{
    if (kernel == ImageKernel::Scalar)
        return 1;
    const int64_t byWork = int64_t(width) * height / kPixelsPerBand;
    return int(std::clamp<int64_t>(byWork, 1, std::min(ImageThreads::Instance().Bands(), height)));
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

void ScaleRow(const ScalerWorkspace& ws, BandScratch& scratch, const uint32_t* src, int srcW, int y, uint32_t* out,
              uint32_t orMask, ImageKernel kernel)
{
    if (kernel == ImageKernel::Scalar) {
        VerticalScalar(src, srcW, ws.vertical, y, scratch.rowF.data());
        HorizontalScalar(scratch.rowF.data(), ws.horizontal, out, orMask);
        return;
    }
#if defined(__SSE2__)
    if (ws.FixedPoint()) {
        VerticalFixed(src, srcW, ws.vertical, y, scratch.rowV.data(), scratch.rowVV.data());
        HorizontalFixed(scratch.rowVV.data(), ws.horizontal, ws.vertical.shift + ws.horizontal.shift, out, orMask);
    } else {
        VerticalSse2(src, srcW, ws.vertical, y, scratch.rowF.data());
        HorizontalSse2(scratch.rowF.data(), ws.horizontal, out, orMask);
    }
#else
    VerticalScalar(src, srcW, ws.vertical, y, scratch.rowF.data());
    HorizontalScalar(scratch.rowF.data(), ws.horizontal, out, orMask);
#endif
}

// The interior pixels of one row (columns 1 to width - 2); the caller copies the two ends.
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

bool VectorSharpen(ImageKernel kernel, SharpenParams params, int amount)
{
    // The vector path keeps amount x difference inside 16 bits.
    return kernel == ImageKernel::Fast && params.mode != SharpenMode::Other && amount >= -128 && amount <= 128;
}

struct SharpenStep {
    int amount;
    int divisor;
};

void ScaleWith(ScalerWorkspace& ws, const uint32_t* src, int srcW, int srcH, const ScaleTarget& target,
               ImageKernel kernel, const SharpenStep* sharpen)
{
    const int W = target.width;
    const int H = target.height;
    ws.PrepareTables(srcW, srcH, W, H);
    const int bands = BandsFor(W, H, kernel);
    for (int b = 0; b < bands; ++b)
        ws.bands[b].Prepare(srcW, W, sharpen != nullptr);
    auto rowOut = [&](int y) { return target.pixels + ptrdiff_t(y) * target.stride; };

    if (!sharpen) {
        ImageThreads::Instance().Run(bands, [&](int b) {
            const auto [first, end] = BandRows(b, bands, H);
            for (int y = first; y < end; ++y)
                ScaleRow(ws, ws.bands[b], src, srcW, y, rowOut(y), target.orMask, kernel);
        });
        return;
    }

    // Scaled rows go through a ring of three, so the sharpening reads them while they are still in
    // the cache and the unsharpened picture never reaches memory.
    const SharpenParams params = ClassifySharpen(sharpen->amount, sharpen->divisor);
    const bool vector = VectorSharpen(kernel, params, sharpen->amount);
    ImageThreads::Instance().Run(bands, [&](int b) {
        BandScratch& scratch = ws.bands[b];
        const auto [first, end] = BandRows(b, bands, H);
        auto ringRow = [&](int y) { return scratch.ring.data() + size_t(y % 3) * size_t(W); };
        int next = std::max(0, first - 1);
        for (int y = first; y < end; ++y) {
            for (const int last = std::min(H - 1, y + 1); next <= last; ++next)
                ScaleRow(ws, scratch, src, srcW, next, ringRow(next), target.orMask, kernel);
            const uint32_t* mid = ringRow(y);
            uint32_t* out = rowOut(y);
            if (W < 3 || H < 3 || y == 0 || y == H - 1) {
                std::memcpy(out, mid, size_t(W) * 4);
                continue;
            }
            out[0] = mid[0];
            out[W - 1] = mid[W - 1];
            SharpenRow(ringRow(y - 1), mid, ringRow(y + 1), out, W, sharpen->amount, sharpen->divisor, params,
                       vector, scratch.columns.data());
        }
    });
}

bool ScaleChecked(std::mutex& mutex, ScalerWorkspace& workspace, const uint32_t* src, int srcWidth, int srcHeight,
                  const ScaleTarget& target, ImageKernel kernel, const SharpenStep* sharpen)
{
    if (!src || !target.pixels || !SizeOk(srcWidth, srcHeight) || !SizeOk(target.width, target.height))
        return false;
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        ScaleWith(workspace, src, srcWidth, srcHeight, target, kernel, sharpen);
    } else {
        auto own = std::make_unique<ScalerWorkspace>();
        ScaleWith(*own, src, srcWidth, srcHeight, target, kernel, sharpen);
    }
    return true;
}

}  // namespace

CTwoPassScaler::CTwoPassScaler() : workspace_(std::make_unique<ScalerWorkspace>()) {}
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
    ImageThreads::Instance().Run(bands, [&](int b) {
        // Column sums of one row; each thread keeps its own between calls.
        thread_local std::vector<uint16_t> columns;
        if (vector && columns.size() < size_t(width) * 4)
            columns.resize(size_t(width) * 4);
        const auto [first, end] = BandRows(b, bands, height - 2);
        for (int y = 1 + first; y < 1 + end; ++y)
            SharpenRow(src + (y - 1) * srcStride, src + y * srcStride, src + (y + 1) * srcStride, dst + y * dstStride,
                       width, amount, divisor, params, vector, columns.data());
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
