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
#include <tmmintrin.h>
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

size_t DecodeBgrWide(const uint8_t* in, size_t count, uint32_t* out)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? DecodeBgrWideSsse3(in, count, out) : 0;
}
#else
size_t DecodeBgrWide(const uint8_t*, size_t, uint32_t*) { return 0; }
#endif

void DecodeLiteral(int format, const uint8_t* in, size_t count, uint32_t* out)
{
    const Tables& t = T();
    switch (format) {
    case proto::PixelFormat16Greys: {
        size_t pairs = count / 2;
        for (size_t i = 0; i < pairs; ++i) {
            uint8_t b = in[i];
            out[2 * i] = t.grey[b & 15];
            out[2 * i + 1] = t.grey[b >> 4];
        }
        if (count & 1)
            out[count - 1] = t.grey[in[pairs] & 15];
        break;
    }
    case proto::PixelFormat256:
        for (size_t i = 0; i < count; ++i)
            out[i] = t.c256[in[i]];
        break;
    case proto::PixelFormat4096: {
        size_t pairs = count / 2;
        for (size_t i = 0; i < pairs; ++i, in += 3) {
            uint8_t b0 = in[0], b1 = in[1], b2 = in[2];
            out[2 * i] = t.r16[b1 & 15] | t.g16[b0 >> 4] | t.b16[b0 & 15];
            out[2 * i + 1] = t.r16[b1 >> 4] | t.g16[b2 >> 4] | t.b16[b2 & 15];
        }
        if (count & 1)
            out[count - 1] = t.r16[in[1] & 15] | t.g16[in[0] >> 4] | t.b16[in[0] & 15];
        break;
    }
    case proto::PixelFormat65536:
        for (size_t i = Decode565Wide(in, count, out); i < count; ++i) {
            uint32_t v = uint32_t(in[2 * i]) | (uint32_t(in[2 * i + 1]) << 8);
            out[i] = t.red5[v >> 11] | t.green6[(v >> 5) & 63] | t.blue5[v & 31];
        }
        break;
    default: {  // 24-bit: B, G, R
        size_t i = DecodeBgrWide(in, count, out);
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
}

// Copies scratch pixels [from, to) that lie in the carried rows to their place in the frame.
void Mirror(const FrameTarget& t, const uint32_t* scratch, size_t from, size_t to)
{
    const size_t w0 = size_t(t.rowWidth);
    to = std::min(to, w0 * size_t(t.rowCount));
    while (from < to) {
        const size_t row = from / w0;
        const size_t col = from % w0;
        const size_t n = std::min(to - from, w0 - col);
        std::memcpy(t.frame + (size_t(t.height) - 1 - row) * size_t(t.width) + col, scratch + from,
                    n * sizeof(uint32_t));
        from += n;
    }
}

// Literals are decoded in even-sized pieces (packed pairs never straddle one) small enough to
// still be in the first-level cache when they are mirrored.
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
                     uint32_t* scratch, size_t scratchPixels, const FrameTarget* target)
{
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
                const size_t n = std::min(count - done, kPiecePixels);
                DecodeLiteral(pixelFormat, data + in + LiteralBytes(pixelFormat, done), n, scratch + out + done);
                if (target)
                    Mirror(*target, scratch, out + done, out + done + n);
                done += n;
            }
            in += bytes;
        } else if (target) {
            Mirror(*target, scratch, out, out + count);
        }
        out += count;
    }
    return RunResult::Complete;
    }();
    // Whatever the runs did not reach still shows the scratch's earlier pixels.
    if (target)
        Mirror(*target, scratch, out, SIZE_MAX);
    return result;
}

uint32_t Pixel65536(uint16_t v)
{
    const Tables& t = T();
    return t.red5[v >> 11] | t.green6[(v >> 5) & 63] | t.blue5[v & 31];
}

uint32_t Pixel256(uint8_t c) { return T().c256[c]; }

}  // namespace screen
