#pragma once
// Run-length decoding of the phone's screen updates into 32-bit 0x00RRGGBB pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace screen {

// Grey and colour levels of the phone's palettes (entries 14 of L16 and 6 of L8 are as the phone
// sends them, not evenly spaced).
extern const uint8_t kL16[16];
extern const uint8_t kL8[8];
extern const uint8_t kB4[4];

enum class RunHeaderForm { Fixed4, Fixed3, Variable };

// Header form selected by the update's flag byte.
RunHeaderForm HeaderFormFromFlags(uint8_t flags);

enum class RunResult {
    Complete,       // every run decoded
    Truncated,      // a header or a literal's pixels ran past the end of the data
    Overflow,       // a run would have written past the scratch buffer
    UnknownFormat,  // no decoder for the pixel format: nothing written
};

// Where the carried rows go: scratch row r (w0 pixels from r * w0) is frame row H - 1 - r (the
// frame is bottom-up). Callers guarantee 0 <= w0 <= W, 0 <= h0 <= H.
struct FrameTarget {
    uint32_t* frame = nullptr;
    int width = 0, height = 0;  // W, H
    int rowWidth = 0, rowCount = 0;  // w0, h0
};

// Which code decodes literal pixels; all give identical pixels. Fast uses the widest vectors the
// processor has, Ssse3 16-byte shuffles (where the processor has them), Plain table lookups
// alone. The last two exist so that tests can hold each path against the others.
enum class DecodeKernel { Fast, Ssse3, Plain };

// The stretches of the scratch that literal runs wrote in one update, in the order written
// (always rising), touching ones joined. Holds at most kMaxSpans: further stretches are left
// out, so that a phone sending many tiny runs costs bounded memory; leaving one out only makes
// the holder think less of the screen is there.
class LiteralSpans {
public:
    struct Span {
        size_t begin, end;
    };
    static constexpr size_t kMaxSpans = 256;

    void Clear() { spans_.clear(); }
    // False once no further stretch apart from the last is held: the caller may stop adding.
    bool Add(size_t begin, size_t end)
    {
        if (begin < end) {
            if (!spans_.empty() && spans_.back().end == begin)
                spans_.back().end = end;
            else if (spans_.size() < kMaxSpans)
                spans_.push_back({begin, end});
        }
        return spans_.size() < kMaxSpans;
    }
    const std::vector<Span>& Spans() const { return spans_; }

private:
    std::vector<Span> spans_;
};

// Decodes the run data into scratch (scratchPixels 32-bit pixels). Skip runs leave the scratch
// pixels as they are. Stops at the first run that is cut short or would overflow; the pixels
// decoded before it stay written. With a target, the carried rows of the scratch end up copied
// into the frame (including pixels that skip runs kept or that a stop left undecoded); literal
// pixels reach the frame as they are decoded, while they are still in the cache (the packed
// formats write them to both places at once). literals, when given, receives the stretches
// that literal runs wrote (a literal cut short counts for nothing; touching literals are gathered
// and added as one stretch): what the update did not write still shows whatever the scratch held.
RunResult DecodeRuns(int pixelFormat, RunHeaderForm form, const uint8_t* data, size_t length,
                     uint32_t* scratch, size_t scratchPixels, const FrameTarget* target = nullptr,
                     DecodeKernel kernel = DecodeKernel::Fast, LiteralSpans* literals = nullptr);

// Which rows of the phone's screen this side holds as the phone last sent them, so that the
// whole screen is asked for only while part of it never arrived. The scratch keeps what literal
// runs wrote since it took the current row width (rows of one width are the same rows from one
// update to the next, whatever their count). An update copies the left w0 columns of its rows
// from the scratch into the frame; a frame row keeps from which column on it shows only what
// was received (pixels a skip brought over from a scratch that never held them are not).
class HeldScreen {
public:
    // Nothing held: a new scratch or none, a new connection.
    void Forget();
    // Before an update of h0 rows w0 wide: another width lays the scratch out anew; an update of
    // no rows changes nothing. Returns where the decoder records the update's literals.
    LiteralSpans& BeginUpdate(int rowWidth, int rowCount);
    // After decoding an update of h0 rows of w0 into a W x H screen: what the literals wrote is
    // held. shown: the carried rows were copied into the frame of this generation (a frame of
    // another generation, or none, holds none of the phone's rows).
    void EndUpdate(bool shown, uint64_t frame, int W, int H, int rowWidth, int rowCount);
    // Every row of the frame shows what the phone sent.
    bool Whole() const { return height_ > 0 && wholeRows_ == height_; }
    // The rows the last update carried show only what was received (when the rest does not,
    // they may be the first part of a whole screen sent in several updates). An update of no
    // rows carries nothing that is not.
    bool CarriedWhole() const { return carriedWhole_; }
    int WholeRows() const { return wholeRows_; }
    // The last update's frame was not the one before: nothing of it was held.
    bool NewFrame() const { return newFrame_; }

private:
    void ForgetFrame(uint64_t frame, int W, int H);
    // How many pixels at the end of [begin, end) literals wrote; from goes on between calls
    // for rising ranges.
    size_t HeldTail(size_t begin, size_t end, size_t& from) const;

    int rowWidth_ = 0;
    // Scratch pixels written by literals since the scratch took rowWidth_: rising, apart.
    std::vector<LiteralSpans::Span> held_, merged_;
    LiteralSpans update_;
    uint64_t frame_ = 0;
    int width_ = 0, height_ = 0;
    // Per frame row from the top: the columns from this one on show what the phone sent.
    std::vector<int> rowFrom_;
    int wholeRows_ = 0;
    bool carriedWhole_ = false;
    bool newFrame_ = false;
};

// One literal pixel of each format, for encoders and tests.
uint32_t Pixel65536(uint16_t v);
uint32_t Pixel256(uint8_t c);

}  // namespace screen
