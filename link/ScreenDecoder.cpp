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

// Constant expressions, so the kernels' shuffle tables are made from them at compile time.
constexpr uint8_t kL16[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 248, 255};
constexpr uint8_t kL8[8] = {0, 36, 73, 109, 146, 182, 220, 255};
constexpr uint8_t kB4[4] = {0, 85, 170, 255};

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

#include "link/ScreenDecoderKernels.inc"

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
                     uint32_t* scratch, size_t scratchPixels, const FrameTarget* target, DecodeKernel kernel,
                     LiteralSpans* literals)
{
    const WideKernels& kernels = KernelsFor(kernel);
    FrameRows rows(target);
    size_t out = 0;
    // Touching literals gathered into one stretch, added to literals when a skip ends it.
    size_t spanBegin = 0, spanEnd = 0;
    bool recording = literals != nullptr;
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
            if (recording) {
                if (out != spanEnd) {
                    recording = literals->Add(spanBegin, spanEnd);
                    spanBegin = out;
                }
                spanEnd = out + count;
            }
        } else {
            rows.Mirror(scratch, out, out + count);
        }
        out += count;
    }
    return RunResult::Complete;
    }();
    if (recording)
        literals->Add(spanBegin, spanEnd);
    // Whatever the runs did not reach still shows the scratch's earlier pixels.
    rows.Mirror(scratch, out, SIZE_MAX);
    return result;
}

void HeldScreen::Forget()
{
    rowWidth_ = 0;
    held_.clear();
    ForgetFrame(0, 0, 0);
}

void HeldScreen::ForgetFrame(uint64_t frame, int W, int H)
{
    frame_ = frame;
    width_ = W;
    height_ = H;
    rowFrom_.assign(size_t(std::max(H, 0)), W);
    wholeRows_ = 0;
}

LiteralSpans& HeldScreen::BeginUpdate(int rowWidth, int rowCount)
{
    if (rowWidth > 0 && rowCount > 0 && rowWidth != rowWidth_) {
        rowWidth_ = rowWidth;
        held_.clear();
    }
    update_.Clear();
    return update_;
}

size_t HeldScreen::HeldTail(size_t begin, size_t end, size_t& from) const
{
    while (from < held_.size() && held_[from].end < end)
        ++from;
    if (from < held_.size() && held_[from].begin < end)
        return end - std::max(held_[from].begin, begin);
    return 0;
}

void HeldScreen::EndUpdate(bool shown, uint64_t frame, int W, int H, int rowWidth, int rowCount)
{
    newFrame_ = !shown || frame != frame_ || W != width_ || H != height_;
    if (newFrame_)
        ForgetFrame(frame, W, H);
    carriedWhole_ = shown;
    // An update of no rows leaves what is held as it was.
    if (rowWidth <= 0 || rowCount <= 0)
        return;
    // Pixels past the carried rows are no row of the screen.
    const size_t carried = size_t(rowWidth) * size_t(rowCount);
    // In a running stream the first stretch held covers every carried row: then the update adds
    // nothing, and each carried row shows what was received.
    const bool covered = !held_.empty() && held_.front().begin == 0 && held_.front().end >= carried;
    const auto& spans = update_.Spans();
    if (!covered && !spans.empty()) {
        merged_.clear();
        auto a = held_.begin();
        auto b = spans.begin();
        while (a != held_.end() || b != spans.end()) {
            LiteralSpans::Span next;
            if (b == spans.end() || (a != held_.end() && a->begin <= b->begin))
                next = *a++;
            else
                next = {b->begin, std::min(b->end, carried)}, ++b;
            if (next.begin >= next.end)
                continue;
            if (!merged_.empty() && merged_.back().end >= next.begin)
                merged_.back().end = std::max(merged_.back().end, next.end);
            else if (merged_.size() < LiteralSpans::kMaxSpans)
                merged_.push_back(next);
        }
        held_.swap(merged_);
    }
    if (!shown)
        return;
    const int rows = std::min(rowCount, H);
    if (covered && Whole())
        return;  // every row shows what was received, and goes on doing so
    size_t from = 0;
    for (int y = 0; y < rows; ++y) {
        const size_t begin = size_t(y) * size_t(rowWidth);
        int& rowFrom = rowFrom_[size_t(y)];
        const bool was = rowFrom == 0;
        // Columns right of the carried ones keep what they showed; when those were not all
        // received, what this row brought to their left is not counted.
        if (rowFrom <= rowWidth)
            rowFrom = covered ? 0 : rowWidth - int(HeldTail(begin, begin + size_t(rowWidth), from));
        wholeRows_ += int(rowFrom == 0) - int(was);
        carriedWhole_ = carriedWhole_ && rowFrom == 0;
    }
}

uint32_t Pixel65536(uint16_t v)
{
    const Tables& t = T();
    return t.red5[v >> 11] | t.green6[(v >> 5) & 63] | t.blue5[v & 31];
}

uint32_t Pixel256(uint8_t c) { return T().c256[c]; }

}  // namespace screen
