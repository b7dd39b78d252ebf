#include "tools/phonesim/ScreenEncoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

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

// Literal pixels of these formats travel in pairs.
bool PairedFormat(int pixelFormat)
{
    return pixelFormat == proto::PixelFormat16Greys || pixelFormat == proto::PixelFormat4096;
}

// Run data is handed to the compressor in pieces of about this size.
constexpr size_t kCompressPiece = 256 * 1024;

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

// Turns pixels, each changed or unchanged against the previous picture, into run data as they
// come, row after row: unchanged stretches of at least minSkip pixels, and one that reaches the
// end, become skips; everything else literals; runs longer than a header carries are split. The
// runs are those of one pass over the whole region, which need not be held for it.
class ScreenEncoder::RunStream {
public:
    // Appends to out. With a sink, finished run data is handed to it in pieces and dropped.
    RunStream(const EncodeOptions& options, std::vector<uint8_t>& out,
              std::function<bool(const uint8_t*, size_t)> sink = {})
        : options_(options)
        , out_(out)
        , base_(out.size())
        , sink_(std::move(sink))
        , minSkip_(options.minSkip > 1 ? size_t(options.minSkip) : 1)
        , maxCount_(MaxRunCount(options.form, true))
        , reserved_(options.form == screen::RunHeaderForm::Fixed4 ? 4 : 3)
        , paired_(PairedFormat(options.pixelFormat))
    {
    }

    // count pixels of the current picture, against those of the previous one (null: all changed).
    void Add(const uint32_t* cur, const uint32_t* prev, size_t count)
    {
        if (!prev) {
            ResolveSame();
            Literal(cur, count);
            return;
        }
        size_t i = 0;
        while (i < count) {
            size_t j = i;
            while (j < count && cur[j] == prev[j])
                ++j;
            if (j > i) {
                Same(cur + i, j - i);
                i = j;
            }
            while (j < count && cur[j] != prev[j])
                ++j;
            if (j > i) {
                ResolveSame();
                Literal(cur + i, j - i);
                i = j;
            }
        }
    }

    // count unchanged pixels not drawn; at least minSkip of them, so they never join a literal.
    void Unchanged(size_t count)
    {
        same_ += count;
        held_.clear();
    }

    // Ends the last run. False when the sink failed.
    bool Finish()
    {
        if (same_ > 0) {
            EndLiteral();
            Skip(same_);
            same_ = 0;
        }
        EndLiteral();
        return HandOn(true);
    }

private:
    void Same(const uint32_t* pixels, size_t count)
    {
        // Held while the stretch is too short for a skip, as it may yet join a literal.
        if (same_ < minSkip_)
            held_.insert(held_.end(), pixels, pixels + std::min(count, minSkip_ - same_));
        same_ += count;
        if (same_ >= minSkip_)
            held_.clear();
    }

    // A changed pixel follows the unchanged stretch: a skip, or part of the literal.
    void ResolveSame()
    {
        if (same_ == 0)
            return;
        if (same_ >= minSkip_) {
            EndLiteral();
            Skip(same_);
        } else {
            Literal(held_.data(), same_);
        }
        same_ = 0;
        held_.clear();
    }

    void Skip(size_t count)
    {
        while (count > 0) {
            const uint32_t n = count > maxCount_ ? maxCount_ : uint32_t(count);
            uint8_t header[4];
            const size_t length = WriteRunHeader(options_.form, false, n, header);
            out_.insert(out_.end(), header, header + length);
            count -= n;
        }
        HandOn(false);
    }

    void Literal(const uint32_t* pixels, size_t count)
    {
        while (count > 0) {
            if (!literalOpen_) {
                // Room for the longest header; the count is known once the literal ends.
                headerAt_ = out_.size();
                out_.resize(out_.size() + reserved_);
                literalOpen_ = true;
                literalCount_ = 0;
            }
            const size_t take = std::min(count, size_t(maxCount_) - literalCount_);
            Pack(pixels, take);
            literalCount_ += take;
            pixels += take;
            count -= take;
            if (literalCount_ == maxCount_)
                EndLiteral();
        }
    }

    // Packs pixels of the open literal; in the paired formats pairs count from its start.
    void Pack(const uint32_t* pixels, size_t count)
    {
        if (paired_ && haveOdd_ && count > 0) {
            const uint32_t pair[2] = {odd_, pixels[0]};
            Append(pair, 2);
            haveOdd_ = false;
            ++pixels;
            --count;
        }
        const size_t whole = paired_ ? count & ~size_t(1) : count;
        Append(pixels, whole);
        if (whole < count) {
            odd_ = pixels[whole];
            haveOdd_ = true;
        }
    }

    void Append(const uint32_t* pixels, size_t count)
    {
        const size_t at = out_.size();
        out_.resize(at + LiteralBytes(options_.pixelFormat, count));
        PackLiteral(options_.pixelFormat, pixels, count, out_.data() + at);
    }

    void EndLiteral()
    {
        if (!literalOpen_)
            return;
        if (haveOdd_) {
            Append(&odd_, 1);
            haveOdd_ = false;
        }
        uint8_t header[4];
        const size_t length = WriteRunHeader(options_.form, true, uint32_t(literalCount_), header);
        if (length < reserved_) {
            uint8_t* data = out_.data() + headerAt_;
            std::memmove(data + length, data + reserved_, out_.size() - headerAt_ - reserved_);
            out_.resize(out_.size() - (reserved_ - length));
        }
        std::memcpy(out_.data() + headerAt_, header, length);
        literalOpen_ = false;
        HandOn(false);
    }

    // Hands finished run data to the sink once a piece is together (all of it at the end).
    bool HandOn(bool all)
    {
        if (!sink_ || literalOpen_)
            return ok_;
        if (!ok_) {
            out_.resize(base_);
            return false;
        }
        const size_t ready = out_.size() - base_;
        if (ready == 0 || (!all && ready < kCompressPiece))
            return ok_;
        ok_ = sink_(out_.data() + base_, ready);
        out_.resize(base_);
        return ok_;
    }

    const EncodeOptions& options_;
    std::vector<uint8_t>& out_;
    const size_t base_;
    std::function<bool(const uint8_t*, size_t)> sink_;
    const size_t minSkip_;
    const uint32_t maxCount_;
    const size_t reserved_;
    const bool paired_;
    bool ok_ = true;

    size_t same_ = 0;              // unchanged pixels not yet written
    std::vector<uint32_t> held_;   // their values while fewer than minSkip
    bool literalOpen_ = false;
    size_t headerAt_ = 0;
    size_t literalCount_ = 0;
    bool haveOdd_ = false;
    uint32_t odd_ = 0;
};

bool ScreenEncoder::WriteRuns(const PictureRows& cur, const PictureRows* previous, const EncodeOptions& options,
                              int rowWidth, int rowCount, RunStream& stream)
{
    const int W = cur.Width(), H = cur.Height();
    if (!proto::IsDecodablePixelFormat(options.pixelFormat) || W < 0 || H < 0 || rowWidth < 0 || rowWidth > W ||
        rowCount < 0 || rowCount > H)
        return false;
    if (previous && (previous->Width() != W || previous->Height() != H))
        previous = nullptr;
    // Rows known equal by their keys go as skips undrawn, unless a row is too short to be sure
    // that its pixels never join a literal.
    const bool keyed = previous && cur.Kind() && cur.Kind() == previous->Kind() &&
                       rowWidth >= std::max(options.minSkip, 1);
    curRow_.resize(size_t(W));
    prevRow_.resize(size_t(W));
    for (int y = 0; y < rowCount && rowWidth > 0; ++y) {
        if (y < options.skipRows) {
            stream.Unchanged(size_t(rowWidth));
            continue;
        }
        if (keyed) {
            const uint64_t key = cur.RowKey(y);
            if (key != 0 && key == previous->RowKey(y)) {
                stream.Unchanged(size_t(rowWidth));
                continue;
            }
        }
        const uint32_t* c = cur.Row(y, curRow_.data());
        const uint32_t* p = previous ? previous->Row(y, prevRow_.data()) : nullptr;
        stream.Add(c, p, size_t(rowWidth));
    }
    return true;
}

int LastChangedRow(const PictureRows& cur, const PictureRows& previous)
{
    const int W = cur.Width();
    const bool keyed = cur.Kind() && cur.Kind() == previous.Kind();
    std::vector<uint32_t> a(size_t(std::max(W, 0))), b(a.size());
    for (int y = cur.Height() - 1; y >= 0; --y) {
        if (keyed) {
            const uint64_t key = cur.RowKey(y);
            if (key != 0 && key == previous.RowKey(y))
                continue;
        }
        const uint32_t* c = cur.Row(y, a.data());
        const uint32_t* p = previous.Row(y, b.data());
        if (!std::equal(c, c + W, p))
            return y;
    }
    return -1;
}

namespace {

bool WellFormed(const Picture& picture)
{
    return picture.width >= 0 && picture.height >= 0 &&
           picture.pixels.size() == size_t(picture.width) * size_t(picture.height);
}

}  // namespace

bool ScreenEncoder::EncodeRuns(const Picture& cur, const Picture* previous,
                               const EncodeOptions& options, int rowWidth, int rowCount,
                               std::vector<uint8_t>& out)
{
    out.clear();
    if (!WellFormed(cur))
        return false;
    if (previous && !WellFormed(*previous))
        previous = nullptr;
    const StoredRows c(cur);
    std::optional<StoredRows> p;
    if (previous)
        p.emplace(*previous);
    RunStream stream(options, out);
    if (!WriteRuns(c, p ? &*p : nullptr, options, rowWidth, rowCount, stream)) {
        out.clear();
        return false;
    }
    stream.Finish();
    return true;
}

std::vector<uint8_t> ScreenEncoder::Encode(const Picture& cur, const Picture* previous,
                                           const EncodeOptions& options, int rowWidth,
                                           int rowCount)
{
    if (!WellFormed(cur))
        return {};
    if (previous && !WellFormed(*previous))
        previous = nullptr;
    const StoredRows c(cur);
    std::optional<StoredRows> p;
    if (previous)
        p.emplace(*previous);
    return Encode(c, p ? &*p : nullptr, options, rowWidth, rowCount);
}

std::vector<uint8_t> ScreenEncoder::Encode(const PictureRows& cur, const PictureRows* previous,
                                           const EncodeOptions& options, int rowWidth, int rowCount)
{
    std::vector<uint8_t> frame;
    EncodeInto(cur, previous, options, frame, rowWidth, rowCount);
    return frame;
}

bool ScreenEncoder::EncodeInto(const PictureRows& cur, const PictureRows* previous, const EncodeOptions& options,
                               std::vector<uint8_t>& frame, int rowWidth, int rowCount)
{
    frame.clear();
    if (rowWidth < 0)
        rowWidth = cur.Width();
    if (rowCount < 0)
        rowCount = cur.Height();
    if (cur.Width() > 0xFFFF || cur.Height() > 0xFFFF)
        return false;

    uint8_t flags = options.compress ? proto::UpdateCompressed : 0;
    if (options.form == RunHeaderForm::Variable)
        flags |= proto::UpdateVariableHeaders;
    else if (options.form == RunHeaderForm::Fixed3)
        flags |= proto::UpdateThreeByteHeaders;
    const size_t head = proto::kFrameHeaderSize + proto::kScreenUpdateHeaderLength;
    frame.resize(head);
    uint8_t* m = frame.data() + proto::kFrameHeaderSize;
    m[1] = flags;
    m[2] = uint8_t(options.pixelFormat);
    proto::WriteBE16(m + 3, uint16_t(rowWidth));
    proto::WriteBE16(m + 5, uint16_t(rowCount));
    proto::WriteBE16(m + 7, uint16_t(cur.Width()));
    proto::WriteBE16(m + 9, uint16_t(cur.Height()));

    bool ok = false;
    if (!options.compress) {
        // A whole screen's size is known: the frame grows once.
        if (!previous && rowWidth <= cur.Width() && rowCount <= cur.Height()) {
            const size_t pixels = size_t(rowWidth) * size_t(rowCount);
            frame.reserve(head + LiteralBytes(options.pixelFormat, pixels) + 4 * (pixels / MaxRunCount(options.form, true) + 2));
        }
        RunStream stream(options, frame);
        ok = WriteRuns(cur, previous, options, rowWidth, rowCount, stream) && stream.Finish();
    } else {
        z_stream z {};
        if (deflateInit(&z, options.level) != Z_OK) {
            frame.clear();
            return false;
        }
        if (packed_.size() < 64 * 1024)
            packed_.resize(64 * 1024);
        auto deflateInto = [&](const uint8_t* data, size_t length, int flush) {
            z.next_in = const_cast<Bytef*>(data);
            z.avail_in = uInt(length);
            int result = Z_OK;
            do {
                z.next_out = packed_.data();
                z.avail_out = uInt(packed_.size());
                result = deflate(&z, flush);
                if (result == Z_STREAM_ERROR)
                    return false;
                frame.insert(frame.end(), packed_.data(), packed_.data() + (packed_.size() - z.avail_out));
            } while (z.avail_out == 0);
            return flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0;
        };
        runs_.clear();
        RunStream stream(options, runs_, [&](const uint8_t* data, size_t length) {
            return deflateInto(data, length, Z_NO_FLUSH);
        });
        ok = WriteRuns(cur, previous, options, rowWidth, rowCount, stream) && stream.Finish() &&
             deflateInto(nullptr, 0, Z_FINISH);
        deflateEnd(&z);
        // What it held of a large screen is not kept for the small updates that follow.
        if (runs_.capacity() > 4 * kCompressPiece)
            std::vector<uint8_t>().swap(runs_);
    }
    if (!ok || frame.size() > 0xFFFFFFFFu) {
        frame.clear();
        return false;
    }
    proto::WriteFrameHeader(frame.data(), uint32_t(frame.size()), proto::MsgScreenUpdate);
    return true;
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

TestPictureRows::TestPictureRows(int width, int height, int frame, int scrollOffset, const TestPictureRows* sameBar)
{
    if (width <= 0 || height <= 0)
        return;
    width_ = width;
    height_ = height;
    barHeight_ = TestPictureBarHeight(height);
    // Like a phone's, the status bar changes once a second, not with every frame: a studio keeps
    // each picture that differs, and a bar that changed with every frame would fill it in seconds.
    second_ = FloorDiv(frame, kTestPictureFps);
    scroll_ = scrollOffset;
    if (barHeight_ == 0)
        return;
    if (sameBar && sameBar->bar_ && sameBar->width_ == width_ && sameBar->height_ == height_ &&
        sameBar->second_ == second_) {
        bar_ = sameBar->bar_;
        return;
    }
    auto bar = std::make_shared<Picture>(SolidPicture(width, barHeight_));
    DrawStatusBar(*bar, barHeight_, second_);

    // A bar that sweeps across the status bar a step each second, tinting what it covers. It stays
    // out of the page: a real page does not change under the user while it scrolls.
    const int barWidth = width >= 32 ? width / 16 : 2;
    const int period = width + barWidth;
    int left = int((int64_t(second_) * kBarStep) % period);
    if (left < 0)
        left += period;
    left -= barWidth;
    static const uint32_t kTints[6] = {0xFF4040, 0xFFC040, 0x40FF40, 0x40C0FF, 0x4040FF, 0xC040FF};
    int tintIndex = second_ % 6;
    if (tintIndex < 0)
        tintIndex += 6;
    const uint32_t tint = kTints[tintIndex];
    for (int y = 0; y < barHeight_; ++y)
        for (int x = left < 0 ? 0 : left; x < left + barWidth && x < width; ++x)
            bar->At(x, y) = Blend(bar->At(x, y), tint);
    bar_ = std::move(bar);
}

const uint32_t* TestPictureRows::Row(int y, uint32_t* scratch) const
{
    if (y < barHeight_)
        return bar_->pixels.data() + size_t(y) * size_t(width_);
    DrawPageRow(scratch, width_, y - barHeight_ + scroll_);
    return scratch;
}

uint64_t TestPictureRows::RowKey(int y) const
{
    // A status bar row shows its second; a page row its place on the page, whatever the frame.
    if (y < barHeight_)
        return (uint64_t(1) << 63) | (uint64_t(uint32_t(second_)) << 16) | uint64_t(y);
    return 1 + uint64_t(uint32_t(y - barHeight_ + scroll_));
}

const void* TestPictureRows::Kind() const
{
    static const char kind = 0;
    return &kind;
}

Picture TestPicture(int width, int height, int frame, int scrollOffset)
{
    const TestPictureRows rows(width, height, frame, scrollOffset);
    Picture pic;
    pic.width = rows.Width();
    pic.height = rows.Height();
    pic.pixels.reserve(size_t(pic.width) * size_t(pic.height));
    std::vector<uint32_t> scratch(size_t(pic.width));
    for (int y = 0; y < pic.height; ++y) {
        const uint32_t* row = rows.Row(y, scratch.data());
        pic.pixels.insert(pic.pixels.end(), row, row + pic.width);
    }
    return pic;
}

}  // namespace phonesim
