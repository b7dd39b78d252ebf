#include "link/ScreenDecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMAR_HAVE_SSSE3_PATH 1
#endif

#include "link/Protocol.h"

namespace screen {

const uint8_t kL16[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 248, 255};
const uint8_t kL8[8] = {0, 36, 73, 109, 146, 182, 220, 255};
const uint8_t kB4[4] = {0, 85, 170, 255};

namespace {

// Lookup tables built once; every literal pixel is a few loads and ORs.
struct Tables {
    std::array<uint32_t, 32> red5;     // 5-bit red, already in place
    std::array<uint32_t, 64> green6;   // 6-bit green, already in place
    std::array<uint32_t, 32> blue5;
    std::array<uint32_t, 256> c256;    // 256-colour byte
    std::array<uint32_t, 16> grey;     // 16 greys
    std::array<uint32_t, 16> r16, g16, b16;  // 4096 colours, one channel each

    Tables()
    {
        for (uint32_t i = 0; i < 32; ++i) {
            uint32_t v = i == 31 ? 255 : i * 8;
            red5[i] = v << 16;
            blue5[i] = v;
        }
        for (uint32_t i = 0; i < 64; ++i)
            green6[i] = (i == 63 ? 255 : i * 4) << 8;
        for (uint32_t c = 0; c < 256; ++c)
            c256[c] = (uint32_t(kL8[c & 7]) << 16) | (uint32_t(kL8[(c >> 3) & 7]) << 8) | kB4[c >> 6];
        for (uint32_t n = 0; n < 16; ++n) {
            uint32_t g = kL16[n];
            grey[n] = (g << 16) | (g << 8) | g;
            r16[n] = g << 16;
            g16[n] = g << 8;
            b16[n] = g;
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

// Bytes a literal of count pixels takes in each format.
inline size_t LiteralBytes(int format, size_t count)
{
    switch (format) {
    case proto::PixelFormat16Greys: return (count + 1) / 2;
    case proto::PixelFormat256: return count;
    case proto::PixelFormat4096: return (count + 1) / 2 * 3;
    case proto::PixelFormat65536: return count * 2;
    default: return count * 3;
    }
}

// 65536 colours, eight pixels at a time; returns how many pixels it did.
size_t Decode565Wide(const uint8_t* in, size_t count, uint32_t* out)
{
#if defined(__SSE2__)
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i m63 = _mm_set1_epi16(63);
    const __m128i ff = _mm_set1_epi16(0xFF);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i r = _mm_srli_epi16(v, 11);
        const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m63);
        const __m128i b = _mm_and_si128(v, m31);
        // Full-scale values decode to 255, the others to value * 8 (green * 4).
        const __m128i R = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_and_si128(_mm_cmpeq_epi16(r, m31), ff));
        const __m128i G = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_and_si128(_mm_cmpeq_epi16(g, m63), ff));
        const __m128i B = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_and_si128(_mm_cmpeq_epi16(b, m31), ff));
        const __m128i gb = _mm_or_si128(B, _mm_slli_epi16(G, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gb, R));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gb, R));
    }
    return i;
#else
    (void)in;
    (void)count;
    (void)out;
    return 0;
#endif
}

#if defined(VELMAR_HAVE_SSSE3_PATH)
// 24-bit B, G, R, four pixels per shuffle. Reads 16 bytes for 12, so it stops while that stays
// inside the literal.
__attribute__((target("ssse3"))) size_t DecodeBgrWideSsse3(const uint8_t* in, size_t count, uint32_t* out)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    size_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, spread));
    }
    return i;
}

// The packed formats look their levels up with byte shuffles, which index tables of 16 bytes:
// L16 as it is, L8 and B4 padded.
alignas(16) const uint8_t kL8Lanes[16] = {0, 36, 73, 109, 146, 182, 220, 255};
alignas(16) const uint8_t kB4Lanes[16] = {0, 85, 170, 255};
// Levels of the nibbles of a 4096-colour pair b0, b1, b2 sit at bytes 0..5 (low, then high
// nibble of each byte): the first pixel is B b0-low, G b0-high, R b1-low; the second B b2-low,
// G b2-high, R b1-high. Two pairs make four pixels.
#define VELMAR_PLACE_4096 0, 1, 2, -1, 4, 5, 3, -1, 6, 7, 8, -1, 10, 11, 9, -1

// The packed-format kernels decode whole steps (pixel pairs never straddle one) and write each
// vector of pixels to out and, with kCopy, to copy as well: the frame row they belong to, so the
// pixels need not be read back for it.
template <bool kCopy>
__attribute__((target("ssse3"))) inline void Put4(uint32_t* out, uint32_t* copy, size_t at, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    if constexpr (kCopy)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + at), v);
}

// Sixteen pixels from their blue, green and red bytes (the top byte stays 0).
template <bool kCopy>
__attribute__((target("ssse3"))) inline void Put16(uint32_t* out, uint32_t* copy, size_t at, __m128i b,
                                                   __m128i g, __m128i r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i r0Low = _mm_unpacklo_epi8(r, zero);
    const __m128i r0High = _mm_unpackhi_epi8(r, zero);
    Put4<kCopy>(out, copy, at, _mm_unpacklo_epi16(bgLow, r0Low));
    Put4<kCopy>(out, copy, at + 4, _mm_unpackhi_epi16(bgLow, r0Low));
    Put4<kCopy>(out, copy, at + 8, _mm_unpacklo_epi16(bgHigh, r0High));
    Put4<kCopy>(out, copy, at + 12, _mm_unpackhi_epi16(bgHigh, r0High));
}

// 16 greys: 16 bytes give 32 pixels, low nibble first.
template <bool kCopy>
__attribute__((target("ssse3"))) size_t DecodeGreysSsse3(const uint8_t* in, size_t count, uint32_t* out,
                                                         uint32_t* copy)
{
    const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kL16));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i / 2));
        const __m128i low = _mm_and_si128(v, nibble);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const __m128i g0 = _mm_shuffle_epi8(levels, _mm_unpacklo_epi8(low, high));
        const __m128i g1 = _mm_shuffle_epi8(levels, _mm_unpackhi_epi8(low, high));
        Put16<kCopy>(out, copy, i, g0, g0, g0);
        Put16<kCopy>(out, copy, i + 16, g1, g1, g1);
    }
    return i;
}

// 256 colours: 16 bytes give 16 pixels.
template <bool kCopy>
__attribute__((target("ssse3"))) size_t Decode256Ssse3(const uint8_t* in, size_t count, uint32_t* out,
                                                       uint32_t* copy)
{
    const __m128i levels8 = _mm_load_si128(reinterpret_cast<const __m128i*>(kL8Lanes));
    const __m128i levels4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kB4Lanes));
    const __m128i m7 = _mm_set1_epi8(7);
    const __m128i m3 = _mm_set1_epi8(3);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i r = _mm_shuffle_epi8(levels8, _mm_and_si128(c, m7));
        const __m128i g = _mm_shuffle_epi8(levels8, _mm_and_si128(_mm_srli_epi16(c, 3), m7));
        const __m128i b = _mm_shuffle_epi8(levels4, _mm_and_si128(_mm_srli_epi16(c, 6), m3));
        Put16<kCopy>(out, copy, i, b, g, r);
    }
    return i;
}

// 4096 colours: 12 bytes (four pairs) give 8 pixels. Reads 16 bytes, so it stops while that
// stays inside the literal.
template <bool kCopy>
__attribute__((target("ssse3"))) size_t Decode4096Ssse3(const uint8_t* in, size_t count, uint32_t* out,
                                                        uint32_t* copy)
{
    const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kL16));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i place = _mm_setr_epi8(VELMAR_PLACE_4096);
    size_t i = 0;
    for (; i + 12 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i / 2 * 3));
        const __m128i low = _mm_and_si128(v, nibble);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const __m128i n0 = _mm_shuffle_epi8(levels, _mm_unpacklo_epi8(low, high));  // bytes 0..7
        const __m128i n1 = _mm_shuffle_epi8(levels, _mm_unpackhi_epi8(low, high));  // bytes 8..15
        Put4<kCopy>(out, copy, i, _mm_shuffle_epi8(n0, place));
        Put4<kCopy>(out, copy, i + 4, _mm_shuffle_epi8(_mm_alignr_epi8(n1, n0, 12), place));
    }
    return i;
}

#if defined(__x86_64__)
#define VELMAR_HAVE_AVX2_PATH 1
// The same with 32-byte vectors. Their byte shuffles and unpacks work within each 16-byte half,
// so the 32 pixels of a Put32 are fed with their 4-byte groups in the order 0, 2, 4, 6, 1, 3, 5, 7:
// each half then unpacks into pixels that follow those of the other half.
template <bool kCopy>
__attribute__((target("avx2"))) inline void Put8(uint32_t* out, uint32_t* copy, size_t at, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), v);
    if constexpr (kCopy)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + at), v);
}

__attribute__((target("avx2"))) inline __m256i InterleaveHalves(__m256i v)
{
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

template <bool kCopy>
__attribute__((target("avx2"))) inline void Put32(uint32_t* out, uint32_t* copy, size_t at, __m256i b,
                                                  __m256i g, __m256i r)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g);
    const __m256i bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i r0Low = _mm256_unpacklo_epi8(r, zero);
    const __m256i r0High = _mm256_unpackhi_epi8(r, zero);
    Put8<kCopy>(out, copy, at, _mm256_unpacklo_epi16(bgLow, r0Low));
    Put8<kCopy>(out, copy, at + 8, _mm256_unpackhi_epi16(bgLow, r0Low));
    Put8<kCopy>(out, copy, at + 16, _mm256_unpacklo_epi16(bgHigh, r0High));
    Put8<kCopy>(out, copy, at + 24, _mm256_unpackhi_epi16(bgHigh, r0High));
}

__attribute__((target("avx2"))) inline __m256i Lanes(const uint8_t* table16)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table16)));
}

template <bool kCopy>
__attribute__((target("avx2"))) size_t DecodeGreysAvx2(const uint8_t* in, size_t count, uint32_t* out,
                                                       uint32_t* copy)
{
    const __m256i levels = Lanes(kL16);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i / 2));
        const __m128i low = _mm_and_si128(v, nibble);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const __m256i n = _mm256_set_m128i(_mm_unpackhi_epi8(low, high), _mm_unpacklo_epi8(low, high));
        const __m256i g = _mm256_shuffle_epi8(levels, InterleaveHalves(n));
        Put32<kCopy>(out, copy, i, g, g, g);
    }
    return i;
}

template <bool kCopy>
__attribute__((target("avx2"))) size_t Decode256Avx2(const uint8_t* in, size_t count, uint32_t* out,
                                                     uint32_t* copy)
{
    const __m256i levels8 = Lanes(kL8Lanes);
    const __m256i levels4 = Lanes(kB4Lanes);
    const __m256i m7 = _mm256_set1_epi8(7);
    const __m256i m3 = _mm256_set1_epi8(3);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i c = InterleaveHalves(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
        const __m256i r = _mm256_shuffle_epi8(levels8, _mm256_and_si256(c, m7));
        const __m256i g = _mm256_shuffle_epi8(levels8, _mm256_and_si256(_mm256_srli_epi16(c, 3), m7));
        const __m256i b = _mm256_shuffle_epi8(levels4, _mm256_and_si256(_mm256_srli_epi16(c, 6), m3));
        Put32<kCopy>(out, copy, i, b, g, r);
    }
    return i;
}

// 24 bytes (eight pairs) give 16 pixels; each half reads 16 bytes for its 12, so it stops while
// that stays inside the literal.
template <bool kCopy>
__attribute__((target("avx2"))) size_t Decode4096Avx2(const uint8_t* in, size_t count, uint32_t* out,
                                                      uint32_t* copy)
{
    const __m256i levels = Lanes(kL16);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i place = _mm256_setr_epi8(VELMAR_PLACE_4096, VELMAR_PLACE_4096);
    size_t i = 0;
    for (; i + 20 <= count; i += 16) {
        const uint8_t* p = in + i / 2 * 3;
        const __m256i v = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i low = _mm256_and_si256(v, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        const __m256i n0 = _mm256_shuffle_epi8(levels, _mm256_unpacklo_epi8(low, high));
        const __m256i n1 = _mm256_shuffle_epi8(levels, _mm256_unpackhi_epi8(low, high));
        const __m256i a = _mm256_shuffle_epi8(n0, place);                                // 0..3, 8..11
        const __m256i b = _mm256_shuffle_epi8(_mm256_alignr_epi8(n1, n0, 12), place);  // 4..7, 12..15
        Put8<kCopy>(out, copy, i, _mm256_permute2x128_si256(a, b, 0x20));
        Put8<kCopy>(out, copy, i + 8, _mm256_permute2x128_si256(a, b, 0x31));
    }
    return i;
}
#endif

bool HasSsse3()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

// A changing screen comes as millions of runs of a few pixels: short copies are made without a
// call, as two overlapping fixed-size moves.
inline void CopyPixels(uint32_t* to, const uint32_t* from, size_t n)
{
    if (n > 16) {
        std::memcpy(to, from, n * sizeof(uint32_t));
    } else if (n >= 8) {
        std::memcpy(to, from, 32);
        std::memcpy(to + n - 8, from + n - 8, 32);
    } else if (n >= 4) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 4, from + n - 4, 16);
    } else if (n >= 2) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 2, from + n - 2, 8);
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// The wide code of each format. A packed-format kernel decodes a whole number of its steps from
// the start of count pixels into out (and copy, when not null) and returns how many pixels it
// did; the others do the same into out alone. Null: the plain loops do everything.
using PackedKernel = size_t (*)(const uint8_t* in, size_t count, uint32_t* out, uint32_t* copy);
using PlainKernel = size_t (*)(const uint8_t* in, size_t count, uint32_t* out);

struct WideKernels {
    PackedKernel greys = nullptr, c256 = nullptr, c4096 = nullptr;            // out only
    PackedKernel greysCopy = nullptr, c256Copy = nullptr, c4096Copy = nullptr;  // out and copy
    PlainKernel c65536 = nullptr, bgr = nullptr;
};

// Chosen once, by what the processor has.
const WideKernels& KernelsFor(DecodeKernel choice)
{
    static const WideKernels plain;
    static const WideKernels ssse3 = [] {
        WideKernels k;
#if defined(__SSE2__)
        k.c65536 = Decode565Wide;
#endif
#if defined(VELMAR_HAVE_SSSE3_PATH)
        if (HasSsse3()) {
            k.greys = DecodeGreysSsse3<false>;
            k.c256 = Decode256Ssse3<false>;
            k.c4096 = Decode4096Ssse3<false>;
            k.greysCopy = DecodeGreysSsse3<true>;
            k.c256Copy = Decode256Ssse3<true>;
            k.c4096Copy = Decode4096Ssse3<true>;
            k.bgr = DecodeBgrWideSsse3;
        }
#endif
        return k;
    }();
    static const WideKernels fast = [] {
        WideKernels k = ssse3;
#if defined(VELMAR_HAVE_AVX2_PATH)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) {
            k.greys = DecodeGreysAvx2<false>;
            k.c256 = Decode256Avx2<false>;
            k.c4096 = Decode4096Avx2<false>;
            k.greysCopy = DecodeGreysAvx2<true>;
            k.c256Copy = Decode256Avx2<true>;
            k.c4096Copy = Decode4096Avx2<true>;
        }
#endif
        return k;
    }();
    switch (choice) {
    case DecodeKernel::Plain: return plain;
    case DecodeKernel::Ssse3: return ssse3;
    default: return fast;
    }
}

// Below this many pixels no wide kernel does a step: the call is not worth making.
constexpr size_t kWideMinPixels = 8;

size_t DecodePackedWide(const WideKernels& k, int format, const uint8_t* in, size_t count, uint32_t* out,
                        uint32_t* copy)
{
    if (count < kWideMinPixels)
        return 0;
    PackedKernel kernel = nullptr;
    switch (format) {
    case proto::PixelFormat16Greys: kernel = copy ? k.greysCopy : k.greys; break;
    case proto::PixelFormat256: kernel = copy ? k.c256Copy : k.c256; break;
    case proto::PixelFormat4096: kernel = copy ? k.c4096Copy : k.c4096; break;
    default: break;
    }
    return kernel ? kernel(in, count, out, copy) : 0;
}

// Decodes count pixels of a literal, starting at its pixel first (in points at the literal's
// first byte), into out and, when copy is not null, into copy too.
void DecodeLiteral(const WideKernels& k, int format, const uint8_t* in, size_t first, size_t count, uint32_t* out,
                   uint32_t* copy)
{
    const Tables& t = T();
    size_t lead = 0;  // a pixel decoded on its own before the wide kernel
    size_t done = 0;  // the end of what the wide kernel decoded
    switch (format) {
    case proto::PixelFormat16Greys: {
        in += first / 2;
        if (count > 0 && (first & 1)) {
            // The high nibble of a byte whose low one belongs to the piece before.
            out[0] = t.grey[*in++ >> 4];
            lead = 1;
        }
        done = lead + DecodePackedWide(k, format, in, count - lead, out + lead, copy ? copy + lead : nullptr);
        const size_t rest = count - done;
        const uint8_t* b = in + (done - lead) / 2;
        uint32_t* o = out + done;
        for (size_t i = 0; i < rest / 2; ++i) {
            o[2 * i] = t.grey[b[i] & 15];
            o[2 * i + 1] = t.grey[b[i] >> 4];
        }
        if (rest & 1)
            o[rest - 1] = t.grey[b[rest / 2] & 15];
        break;
    }
    case proto::PixelFormat256:
        in += first;
        done = DecodePackedWide(k, format, in, count, out, copy);
        for (size_t i = done; i < count; ++i)
            out[i] = t.c256[in[i]];
        break;
    case proto::PixelFormat4096: {
        in += first / 2 * 3;
        if (count > 0 && (first & 1)) {
            // The second pixel of a pair whose first belongs to the piece before.
            out[0] = t.r16[in[1] >> 4] | t.g16[in[2] >> 4] | t.b16[in[2] & 15];
            in += 3;
            lead = 1;
        }
        done = lead + DecodePackedWide(k, format, in, count - lead, out + lead, copy ? copy + lead : nullptr);
        const size_t rest = count - done;
        const uint8_t* b = in + (done - lead) / 2 * 3;
        uint32_t* o = out + done;
        for (size_t i = 0; i < rest / 2; ++i, b += 3) {
            o[2 * i] = t.r16[b[1] & 15] | t.g16[b[0] >> 4] | t.b16[b[0] & 15];
            o[2 * i + 1] = t.r16[b[1] >> 4] | t.g16[b[2] >> 4] | t.b16[b[2] & 15];
        }
        if (rest & 1)
            o[rest - 1] = t.r16[b[1] & 15] | t.g16[b[0] >> 4] | t.b16[b[0] & 15];
        break;
    }
    case proto::PixelFormat65536:
        in += first * 2;
        for (size_t i = k.c65536 && count >= kWideMinPixels ? k.c65536(in, count, out) : 0; i < count; ++i) {
            uint32_t v = uint32_t(in[2 * i]) | (uint32_t(in[2 * i + 1]) << 8);
            out[i] = t.red5[v >> 11] | t.green6[(v >> 5) & 63] | t.blue5[v & 31];
        }
        break;
    default: {  // 24-bit: B, G, R
        in += first * 3;
        size_t i = k.bgr && count >= kWideMinPixels ? k.bgr(in, count, out) : 0;
        if constexpr (std::endian::native == std::endian::little) {
            // One 4-byte load per pixel; the byte it reads past the pixel still lies in the literal.
            for (; i + 1 < count; ++i) {
                uint32_t v;
                std::memcpy(&v, in + 3 * i, 4);
                out[i] = v & 0xFFFFFF;
            }
        }
        for (; i < count; ++i)
            out[i] = uint32_t(in[3 * i]) | (uint32_t(in[3 * i + 1]) << 8) | (uint32_t(in[3 * i + 2]) << 16);
        break;
    }
    }
    // The wide kernel wrote pixels lead to done to copy as well; the others go there now.
    if (copy) {
        if (lead)
            copy[0] = out[0];
        CopyPixels(copy + done, out + done, count - done);
    }
}

// Follows the carried row that the output position is in, so a run finds its frame row without
// a division. Positions only grow.
class FrameRows {
public:
    explicit FrameRows(const FrameTarget* t)
        : w0_(t ? size_t(t->rowWidth) : 0)
        , carried_(t ? w0_ * size_t(t->rowCount) : 0)
        , stride_(t ? size_t(t->width) : 0)
        , rowFrame_(carried_ > 0 ? t->frame + (size_t(t->height) - 1) * stride_ : nullptr)
    {
    }
    // Scratch pixels below this lie in the carried rows.
    size_t Carried() const { return carried_; }
    // Where scratch pixel at (below Carried()) goes in the frame; left says how many pixels of
    // its row start there.
    uint32_t* Seek(size_t at, size_t* left)
    {
        while (at - rowStart_ >= w0_) {
            rowStart_ += w0_;
            rowFrame_ -= stride_;  // bottom-up: the next carried row is the frame row below
        }
        *left = w0_ - (at - rowStart_);
        return rowFrame_ + (at - rowStart_);
    }
    // Copies scratch pixels [from, to) that lie in the carried rows to their place in the frame.
    void Mirror(const uint32_t* scratch, size_t from, size_t to)
    {
        to = std::min(to, carried_);
        while (from < to) {
            size_t left = 0;
            uint32_t* at = Seek(from, &left);
            const size_t n = std::min(to - from, left);
            CopyPixels(at, scratch + from, n);
            from += n;
        }
    }

private:
    const size_t w0_;
    const size_t carried_;
    const size_t stride_;
    uint32_t* rowFrame_;    // frame address of the current carried row
    size_t rowStart_ = 0;   // scratch position of its first pixel
};

// Literals are decoded in pieces small enough to still be in the first-level cache when the
// plain formats copy them to the frame; a piece in the carried rows ends at its row's end, so
// it lands in one frame row.
constexpr size_t kPiecePixels = 2048;

}  // namespace

RunHeaderForm HeaderFormFromFlags(uint8_t flags)
{
    if (flags & proto::UpdateVariableHeaders)
        return RunHeaderForm::Variable;
    if (flags & proto::UpdateThreeByteHeaders)
        return RunHeaderForm::Fixed3;
    return RunHeaderForm::Fixed4;
}

RunResult DecodeRuns(int pixelFormat, RunHeaderForm form, const uint8_t* data, size_t length,
                     uint32_t* scratch, size_t scratchPixels, const FrameTarget* target, DecodeKernel kernel)
{
    const WideKernels& kernels = KernelsFor(kernel);
    FrameRows rows(target);
    size_t out = 0;
    const RunResult result = [&] {
    if (!proto::IsDecodablePixelFormat(pixelFormat))
        return RunResult::UnknownFormat;
    size_t in = 0;
    while (in < length) {
        bool literal;
        size_t count;
        size_t left = length - in;
        const uint8_t* h = data + in;
        switch (form) {
        case RunHeaderForm::Variable:
            literal = !(h[0] & 0x80);
            if (h[0] & 0x40) {
                count = h[0] & 0x3F;
                in += 1;
            } else {
                if (left < 2)
                    return RunResult::Truncated;
                count = (h[0] & 0x3Fu) + ((h[1] & 0x7Fu) << 6);
                if (h[1] & 0x80) {
                    in += 2;
                } else {
                    if (left < 3)
                        return RunResult::Truncated;
                    count += size_t(h[2]) << 13;
                    in += 3;
                }
            }
            break;
        case RunHeaderForm::Fixed3: {
            if (left < 3)
                return RunResult::Truncated;
            uint32_t v = uint32_t(h[0]) | (uint32_t(h[1]) << 8) | (uint32_t(h[2]) << 16);
            literal = v & 0x800000;
            count = literal ? (v & 0x7FFFFF) : v;
            in += 3;
            break;
        }
        default: {
            if (left < 4)
                return RunResult::Truncated;
            uint32_t v = proto::ReadLE32(h);
            literal = v & 0x800000;
            count = literal ? (v & 0x7FFFFF) : v;
            in += 4;
            break;
        }
        }
        if (count > scratchPixels - out)
            return RunResult::Overflow;
        if (literal) {
            const size_t bytes = LiteralBytes(pixelFormat, count);
            if (bytes > length - in)
                return RunResult::Truncated;
            for (size_t done = 0; done < count;) {
                size_t n = std::min(count - done, kPiecePixels);
                uint32_t* copy = nullptr;
                const size_t at = out + done;
                if (at < rows.Carried()) {
                    size_t left = 0;
                    copy = rows.Seek(at, &left);
                    n = std::min(n, left);
                }
                DecodeLiteral(kernels, pixelFormat, data + in, done, n, scratch + at, copy);
                done += n;
            }
            in += bytes;
        } else {
            rows.Mirror(scratch, out, out + count);
        }
        out += count;
    }
    return RunResult::Complete;
    }();
    // Whatever the runs did not reach still shows the scratch's earlier pixels.
    rows.Mirror(scratch, out, SIZE_MAX);
    return result;
}

uint32_t Pixel65536(uint16_t v)
{
    const Tables& t = T();
    return t.red5[v >> 11] | t.green6[(v >> 5) & 63] | t.blue5[v & 31];
}

uint32_t Pixel256(uint8_t c) { return T().c256[c]; }

}  // namespace screen
