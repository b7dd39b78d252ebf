#include "tools/phonesim/ScreenEncoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "link/Protocol.h"

namespace phonesim {

const uint8_t kGrey16[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 248, 255};
const uint8_t kLevel8[8] = {0, 36, 73, 109, 146, 182, 220, 255};
const uint8_t kBlue4[4] = {0, 85, 170, 255};

namespace {

using screen::RunHeaderForm;

constexpr uint32_t kFixedMaxCount = 0x7FFFFF;
// 6 + 7 + 8 bits of the three-byte variable header.
constexpr uint32_t kVariableMaxCount = (1u << 21) - 1;

inline uint32_t Red(uint32_t rgb) { return (rgb >> 16) & 0xFF; }
inline uint32_t Green(uint32_t rgb) { return (rgb >> 8) & 0xFF; }
inline uint32_t Blue(uint32_t rgb) { return rgb & 0xFF; }
inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Per-channel lookups from an 8-bit value to the nearest level of each palette, so packing a
// pixel is a few loads and ORs.
struct Tables {
    std::array<uint8_t, 256> nearest16{};  // index into kGrey16
    std::array<uint8_t, 256> nearest8{};   // index into kLevel8
    std::array<uint8_t, 256> nearest4{};   // index into kBlue4
    std::array<uint8_t, 256> nearest5{};   // 5-bit code of the 65536-colour red and blue
    std::array<uint8_t, 256> nearest6{};   // 6-bit code of the 65536-colour green
    std::array<uint32_t, 256> lumaR{}, lumaG{}, lumaB{};  // weighted parts of the grey level

    template <typename Level>
    static uint8_t Nearest(int value, int count, Level level)
    {
        int best = 0;
        int bestDistance = 1 << 20;
        for (int i = 0; i < count; ++i) {
            int d = std::abs(value - level(i));
            if (d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return uint8_t(best);
    }

    Tables()
    {
        for (int v = 0; v < 256; ++v) {
            nearest16[v] = Nearest(v, 16, [](int i) { return int(kGrey16[i]); });
            nearest8[v] = Nearest(v, 8, [](int i) { return int(kLevel8[i]); });
            nearest4[v] = Nearest(v, 4, [](int i) { return int(kBlue4[i]); });
            nearest5[v] = Nearest(v, 32, [](int i) { return i == 31 ? 255 : i * 8; });
            nearest6[v] = Nearest(v, 64, [](int i) { return i == 63 ? 255 : i * 4; });
            lumaR[v] = uint32_t(v * 299);
            lumaG[v] = uint32_t(v * 587);
            lumaB[v] = uint32_t(v * 114);
        }
    }

    uint8_t GreyNibble(uint32_t rgb) const
    {
        uint32_t luma = (lumaR[Red(rgb)] + lumaG[Green(rgb)] + lumaB[Blue(rgb)]) / 1000;
        return nearest16[luma];
    }
    uint8_t Colour256(uint32_t rgb) const
    {
        return uint8_t(nearest8[Red(rgb)] | (nearest8[Green(rgb)] << 3) | (nearest4[Blue(rgb)] << 6));
    }
    uint16_t Colour65536(uint32_t rgb) const
    {
        return uint16_t((nearest5[Red(rgb)] << 11) | (nearest6[Green(rgb)] << 5) | nearest5[Blue(rgb)]);
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

uint32_t Decode65536(uint16_t v)
{
    uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return Rgb(r == 31 ? 255 : r * 8, g == 63 ? 255 : g * 4, b == 31 ? 255 : b * 8);
}

// One run of the scan: a literal's pixels start at pixels + start.
struct RunWriter {
    const EncodeOptions& options;
    const uint32_t* pixels;
    uint8_t* out;
    size_t fill = 0;

    void Skip(size_t count)
    {
        const uint32_t max = MaxRunCount(options.form, false);
        while (count > 0) {
            uint32_t n = count > max ? max : uint32_t(count);
            fill += WriteRunHeader(options.form, false, n, out + fill);
            count -= n;
        }
    }

    void Literal(size_t start, size_t count)
    {
        const uint32_t max = MaxRunCount(options.form, true);
        while (count > 0) {
            uint32_t n = count > max ? max : uint32_t(count);
            fill += WriteRunHeader(options.form, true, n, out + fill);
            fill += PackLiteral(options.pixelFormat, pixels + start, n, out + fill);
            start += n;
            count -= n;
        }
    }
};

// Worst case of the run data: every pixel its own run with the largest header and the largest
// literal pixel.
size_t RunDataBound(size_t pixels) { return pixels * 7 + 16; }

// Length of the unchanged stretch starting at i.
inline size_t UnchangedFrom(const uint32_t* cur, const uint32_t* prev, size_t i, size_t n)
{
    size_t j = i;
    while (j < n && cur[j] == prev[j])
        ++j;
    return j - i;
}

}  // namespace

Picture SolidPicture(int width, int height, uint32_t fill)
{
    if (width <= 0 || height <= 0)
        return Picture();
    return Picture{width, height, std::vector<uint32_t>(size_t(width) * size_t(height), fill)};
}

uint32_t Quantize(int pixelFormat, uint32_t rgb)
{
    const Tables& t = T();
    rgb &= 0xFFFFFF;
    switch (pixelFormat) {
    case proto::PixelFormat16Greys: {
        uint32_t g = kGrey16[t.GreyNibble(rgb)];
        return Rgb(g, g, g);
    }
    case proto::PixelFormat256:
        return Rgb(kLevel8[t.nearest8[Red(rgb)]], kLevel8[t.nearest8[Green(rgb)]],
                   kBlue4[t.nearest4[Blue(rgb)]]);
    case proto::PixelFormat4096:
        return Rgb(kGrey16[t.nearest16[Red(rgb)]], kGrey16[t.nearest16[Green(rgb)]],
                   kGrey16[t.nearest16[Blue(rgb)]]);
    case proto::PixelFormat65536:
        return Decode65536(t.Colour65536(rgb));
    default:
        return rgb;
    }
}

Picture QuantizePicture(int pixelFormat, const Picture& picture)
{
    Picture out = picture;
    for (uint32_t& p : out.pixels)
        p = Quantize(pixelFormat, p);
    return out;
}

uint32_t MaxRunCount(RunHeaderForm form, bool /*literal*/)
{
    // Fixed four-byte skips could count further, but only while bit 23 stays clear; one limit
    // for both kinds keeps the split simple.
    return form == RunHeaderForm::Variable ? kVariableMaxCount : kFixedMaxCount;
}

size_t WriteRunHeader(RunHeaderForm form, bool literal, uint32_t count, uint8_t* out)
{
    switch (form) {
    case RunHeaderForm::Variable: {
        const uint8_t kind = literal ? 0x00 : 0x80;
        if (count <= 63) {
            out[0] = uint8_t(kind | 0x40 | count);
            return 1;
        }
        out[0] = uint8_t(kind | (count & 0x3F));
        if (count < (1u << 13)) {
            out[1] = uint8_t(0x80 | (count >> 6));
            return 2;
        }
        out[1] = uint8_t((count >> 6) & 0x7F);
        out[2] = uint8_t(count >> 13);
        return 3;
    }
    case RunHeaderForm::Fixed3: {
        uint32_t v = literal ? (0x800000u | count) : count;
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v >> 16);
        return 3;
    }
    default:
        proto::WriteLE32(out, literal ? (0x800000u | count) : count);
        return 4;
    }
}

size_t LiteralBytes(int pixelFormat, size_t count)
{
    switch (pixelFormat) {
    case proto::PixelFormat16Greys: return (count + 1) / 2;
    case proto::PixelFormat256: return count;
    case proto::PixelFormat4096: return (count + 1) / 2 * 3;
    case proto::PixelFormat65536: return count * 2;
    default: return count * 3;
    }
}

size_t PackLiteral(int pixelFormat, const uint32_t* pixels, size_t count, uint8_t* out)
{
    const Tables& t = T();
    const size_t pairs = count / 2;
    switch (pixelFormat) {
    case proto::PixelFormat16Greys:
        for (size_t i = 0; i < pairs; ++i)
            out[i] = uint8_t(t.GreyNibble(pixels[2 * i]) | (t.GreyNibble(pixels[2 * i + 1]) << 4));
        if (count & 1)
            out[pairs] = t.GreyNibble(pixels[count - 1]);
        break;
    case proto::PixelFormat256:
        for (size_t i = 0; i < count; ++i)
            out[i] = t.Colour256(pixels[i]);
        break;
    case proto::PixelFormat4096: {
        uint8_t* o = out;
        for (size_t i = 0; i < pairs; ++i, o += 3) {
            uint32_t a = pixels[2 * i], b = pixels[2 * i + 1];
            o[0] = uint8_t((t.nearest16[Green(a)] << 4) | t.nearest16[Blue(a)]);
            o[1] = uint8_t((t.nearest16[Red(b)] << 4) | t.nearest16[Red(a)]);
            o[2] = uint8_t((t.nearest16[Green(b)] << 4) | t.nearest16[Blue(b)]);
        }
        if (count & 1) {
            uint32_t a = pixels[count - 1];
            o[0] = uint8_t((t.nearest16[Green(a)] << 4) | t.nearest16[Blue(a)]);
            o[1] = t.nearest16[Red(a)];
            o[2] = 0;
        }
        break;
    }
    case proto::PixelFormat65536:
        for (size_t i = 0; i < count; ++i)
            proto::WriteLE16(out + 2 * i, t.Colour65536(pixels[i]));
        break;
    default:
        for (size_t i = 0; i < count; ++i) {
            uint32_t p = pixels[i];
            out[3 * i] = uint8_t(Blue(p));
            out[3 * i + 1] = uint8_t(Green(p));
            out[3 * i + 2] = uint8_t(Red(p));
        }
        break;
    }
    return LiteralBytes(pixelFormat, count);
}

bool ScreenEncoder::EncodeRuns(const Picture& cur, const Picture* previous,
                               const EncodeOptions& options, int rowWidth, int rowCount,
                               std::vector<uint8_t>& out)
{
    bool ok = false;
    const size_t length = EncodeRunsInternal(cur, previous, options, rowWidth, rowCount, ok);
    out.assign(runs_.begin(), runs_.begin() + std::ptrdiff_t(length));
    return ok;
}

size_t ScreenEncoder::EncodeRunsInternal(const Picture& cur, const Picture* previous,
                                         const EncodeOptions& options, int rowWidth,
                                         int rowCount, bool& ok)
{
    ok = false;
    const int W = cur.width, H = cur.height;
    if (!proto::IsDecodablePixelFormat(options.pixelFormat) || W < 0 || H < 0 ||
        cur.pixels.size() != size_t(W) * size_t(H) || rowWidth < 0 || rowWidth > W ||
        rowCount < 0 || rowCount > H)
        return 0;
    if (previous && (previous->width != W || previous->height != H ||
                     previous->pixels.size() != cur.pixels.size()))
        previous = nullptr;

    // The carried region as one row-major stream; runs may cross row ends.
    const size_t n = size_t(rowWidth) * size_t(rowCount);
    const uint32_t* c = cur.pixels.data();
    const uint32_t* p = previous ? previous->pixels.data() : nullptr;
    if (rowWidth != W && n > 0) {
        curRegion_.resize(n);
        for (int y = 0; y < rowCount; ++y)
            std::memcpy(curRegion_.data() + size_t(y) * rowWidth, c + size_t(y) * W,
                        size_t(rowWidth) * sizeof(uint32_t));
        c = curRegion_.data();
        if (p) {
            prevRegion_.resize(n);
            for (int y = 0; y < rowCount; ++y)
                std::memcpy(prevRegion_.data() + size_t(y) * rowWidth,
                            previous->pixels.data() + size_t(y) * W,
                            size_t(rowWidth) * sizeof(uint32_t));
            p = prevRegion_.data();
        }
    }

    if (runs_.size() < RunDataBound(n))
        runs_.resize(RunDataBound(n));
    RunWriter writer{options, c, runs_.data()};
    const size_t minSkip = options.minSkip > 1 ? size_t(options.minSkip) : 1;
    size_t i = 0;
    while (i < n) {
        if (p) {
            size_t same = UnchangedFrom(c, p, i, n);
            if (same > 0 && (same >= minSkip || i + same == n)) {
                writer.Skip(same);
                i += same;
                continue;
            }
        }
        // A literal runs until an unchanged stretch worth a skip starts.
        const size_t start = i;
        while (i < n) {
            if (p && c[i] == p[i]) {
                size_t same = UnchangedFrom(c, p, i, n);
                if (same >= minSkip || i + same == n)
                    break;
                i += same;
            } else {
                ++i;
            }
        }
        writer.Literal(start, i - start);
    }
    ok = true;
    return writer.fill;
}

std::vector<uint8_t> ScreenEncoder::Encode(const Picture& cur, const Picture* previous,
                                           const EncodeOptions& options, int rowWidth,
                                           int rowCount)
{
    if (rowWidth < 0)
        rowWidth = cur.width;
    if (rowCount < 0)
        rowCount = cur.height;
    if (cur.width > 0xFFFF || cur.height > 0xFFFF)
        return {};
    bool ok = false;
    const size_t runLength = EncodeRunsInternal(cur, previous, options, rowWidth, rowCount, ok);
    if (!ok)
        return {};

    const uint8_t* data = runs_.data();
    size_t dataLength = runLength;
    if (options.compress) {
        uLongf packedSize = compressBound(uLong(runLength));
        if (packed_.size() < packedSize)
            packed_.resize(packedSize);
        if (compress2(packed_.data(), &packedSize, runs_.data(), uLong(runLength),
                      options.level) != Z_OK)
            return {};
        data = packed_.data();
        dataLength = packedSize;
    }

    uint8_t flags = options.compress ? proto::UpdateCompressed : 0;
    if (options.form == RunHeaderForm::Variable)
        flags |= proto::UpdateVariableHeaders;
    else if (options.form == RunHeaderForm::Fixed3)
        flags |= proto::UpdateThreeByteHeaders;

    const size_t head = proto::kFrameHeaderSize + proto::kScreenUpdateHeaderLength;
    std::vector<uint8_t> frame;
    frame.reserve(head + dataLength);
    frame.resize(head);
    proto::WriteFrameHeader(frame.data(), uint32_t(head + dataLength), proto::MsgScreenUpdate);
    uint8_t* m = frame.data() + proto::kFrameHeaderSize;
    m[1] = flags;
    m[2] = uint8_t(options.pixelFormat);
    proto::WriteBE16(m + 3, uint16_t(rowWidth));
    proto::WriteBE16(m + 5, uint16_t(rowCount));
    proto::WriteBE16(m + 7, uint16_t(cur.width));
    proto::WriteBE16(m + 9, uint16_t(cur.height));
    frame.insert(frame.end(), data, data + dataLength);
    return frame;
}

std::vector<uint8_t> EncodeScreenUpdate(const Picture& cur, const Picture* previous,
                                        const EncodeOptions& options, int rowWidth, int rowCount)
{
    ScreenEncoder encoder;
    return encoder.Encode(cur, previous, options, rowWidth, rowCount);
}

// ---- Test picture ----

namespace {

uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// 3x5 digits, top row in the high bits.
constexpr uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                  0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

uint32_t Blend(uint32_t a, uint32_t b)
{
    return ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F);
}

constexpr int kLineHeight = 18;
constexpr int kGlyphWidth = 6;   // five columns and a gap
constexpr int kGlyphTop = 4;     // first inked row of a text line
constexpr int kGlyphRows = 10;
// Pixels the sweeping bar moves each second: as far as it went at 3 pixels a frame.
constexpr int kBarStep = 3 * kTestPictureFps;

// A phone's status bar: signal bars on the left, a clock in the middle that shows the minutes
// and seconds since the phone started, and a battery on the right, over a shade that changes from
// row to row. No two of its rows are alike, as on a real phone, so a studio that looks for rows
// moving with the page does not take it for page.
void DrawStatusBar(Picture& pic, int barHeight, int second)
{
    const int w = pic.width;
    for (int y = 0; y < barHeight; ++y)
        for (int x = 0; x < w; ++x)
            pic.At(x, y) = Rgb(uint32_t(16 + (y & 31)), uint32_t(40 + 80 * x / w),
                               uint32_t(96 + 100 * x / w + ((y >> 5) & 31)));
    const uint32_t ink = 0xF0F0F0;
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = std::max(y0, 0); y < std::min(y1, barHeight); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
                pic.At(x, y) = ink;
    };
    const int cell = barHeight >= 7 ? barHeight / 7 : 1;
    const int top = cell, bottom = 6 * cell;  // the icons' and the digits' rows

    // Signal: four bars rising to the right.
    for (int k = 0; k < 4; ++k)
        fill(cell + 2 * k * cell, bottom - (k + 1) * (bottom - top) / 4, cell + (2 * k + 1) * cell, bottom);

    // Battery: an outline with its knob, three quarters full.
    const int right = w - 2 * cell;
    const int left = right - 9 * cell;
    fill(left, top, right, top + 1);
    fill(left, bottom - 1, right, bottom);
    fill(left, top, left + 1, bottom);
    fill(right - 1, top, right, bottom);
    fill(right, top + cell, right + cell, bottom - cell);
    fill(left + 2, top + 2, left + 2 + (right - left - 4) * 3 / 4, bottom - 2);

    // The clock: minutes and seconds with a colon, centred.
    const int digitWidth = 4 * cell;
    const int clockLeft = (w - (4 * digitWidth + 2 * cell)) / 2;
    int shown = second % 6000;
    if (shown < 0)
        shown += 6000;
    int value = shown / 60 * 100 + shown % 60;
    for (int d = 0; d < 4; ++d, value /= 10) {
        const uint16_t glyph = kDigits[value % 10];
        const int x0 = clockLeft + (3 - d) * digitWidth + (d < 2 ? 2 * cell : 0);
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx)
                if ((glyph >> (14 - gy * 3 - gx)) & 1)
                    fill(x0 + gx * cell, top + gy * cell, x0 + (gx + 1) * cell, top + (gy + 1) * cell);
    }
    const int colon = clockLeft + 2 * digitWidth;
    fill(colon, top + cell, colon + cell, top + 2 * cell);
    fill(colon, top + 3 * cell, colon + cell, top + 4 * cell);
}

void DrawPageRow(uint32_t* row, int w, int pageY)
{
    const int line = FloorDiv(pageY, kLineHeight);
    const int ry = pageY - line * kLineHeight;
    const uint64_t lineHash = Mix(uint64_t(int64_t(line)));

    if (lineHash % 7 == 0) {
        // A picture block: a colour gradient with a margin.
        for (int x = 0; x < w; ++x) {
            if (x < 8 || x >= w - 8 || ry >= kLineHeight - 2) {
                row[x] = 0xF8F8F8;
                continue;
            }
            uint32_t r = uint32_t(255 * x / w);
            row[x] = Rgb(r, uint32_t(pageY * 3) & 0xFF, 255 - r);
        }
        return;
    }

    const uint32_t paper = 0xF8F8F8;
    const uint32_t ink = (lineHash >> 8) % 5 == 0 ? 0x1A4DB3 : 0x202020;
    for (int x = 0; x < w; ++x)
        row[x] = paper;
    const int gy = ry - kGlyphTop;
    if (gy < 0 || gy >= kGlyphRows)
        return;
    const int left = 8;
    const int end = left + (w - 2 * left) * int(50 + (lineHash >> 16) % 50) / 100;
    for (int slot = 0; left + slot * kGlyphWidth < end; ++slot) {
        const uint64_t glyph = Mix(lineHash ^ uint64_t(slot) * 0x100000001B3ull);
        if (glyph % 5 == 0)
            continue;  // a space between words
        const int x0 = left + slot * kGlyphWidth;
        for (int gx = 0; gx < kGlyphWidth - 1 && x0 + gx < end; ++gx)
            if ((glyph >> (8 + gy * 5 + gx)) & 1)
                row[x0 + gx] = ink;
    }
}

}  // namespace

int TestPictureBarHeight(int height)
{
    return height >= 40 ? height / 20 : (height > 1 ? 1 : 0);
}

Picture TestPage(int width, int height, int frame, int pageRows)
{
    const int barHeight = TestPictureBarHeight(height);
    if (width <= 0 || height <= 0 || pageRows < 0)
        return Picture();
    Picture page = SolidPicture(width, barHeight + pageRows);
    DrawStatusBar(page, barHeight, FloorDiv(frame, kTestPictureFps));
    for (int y = 0; y < pageRows; ++y)
        DrawPageRow(&page.At(0, barHeight + y), width, y);
    return page;
}

Picture TestPicture(int width, int height, int frame, int scrollOffset)
{
    if (width <= 0 || height <= 0)
        return Picture();
    Picture pic = SolidPicture(width, height);
    const int barHeight = TestPictureBarHeight(height);
    // Like a phone's, the status bar changes once a second, not with every frame: a studio keeps
    // each picture that differs, and a bar that changed with every frame would fill it in seconds.
    const int second = FloorDiv(frame, kTestPictureFps);
    DrawStatusBar(pic, barHeight, second);
    for (int y = barHeight; y < height; ++y)
        DrawPageRow(&pic.At(0, y), width, y - barHeight + scrollOffset);

    // A bar that sweeps across the status bar a step each second, tinting what it covers. It stays
    // out of the page: a real page does not change under the user while it scrolls.
    const int barWidth = width >= 32 ? width / 16 : 2;
    const int period = width + barWidth;
    int left = int((int64_t(second) * kBarStep) % period);
    if (left < 0)
        left += period;
    left -= barWidth;
    static const uint32_t kTints[6] = {0xFF4040, 0xFFC040, 0x40FF40, 0x40C0FF, 0x4040FF, 0xC040FF};
    int tintIndex = second % 6;
    if (tintIndex < 0)
        tintIndex += 6;
    const uint32_t tint = kTints[tintIndex];
    for (int y = 0; y < barHeight; ++y)
        for (int x = left < 0 ? 0 : left; x < left + barWidth && x < width; ++x)
            pic.At(x, y) = Blend(pic.At(x, y), tint);
    return pic;
}

}  // namespace phonesim
