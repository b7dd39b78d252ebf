#pragma once
// Run-length decoding of the phone's screen updates into 32-bit 0x00RRGGBB pixels.
#include <cstddef>
#include <cstdint>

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

// Decodes the run data into scratch (scratchPixels 32-bit pixels). Skip runs leave the scratch
// pixels as they are. Stops at the first run that is cut short or would overflow; the pixels
// decoded before it stay written. With a target, the carried rows of the scratch end up copied
// into the frame (including pixels that skip runs kept or that a stop left undecoded); literal
// pixels reach the frame as they are decoded, while they are still in the cache (the packed
// formats write them to both places at once). literalPrefix, when given, receives how many
// pixels from the start of the scratch literal runs wrote before the first skip run or the stop:
// an update whose literals cover the whole screen does not depend on what the scratch held.
RunResult DecodeRuns(int pixelFormat, RunHeaderForm form, const uint8_t* data, size_t length,
                     uint32_t* scratch, size_t scratchPixels, const FrameTarget* target = nullptr,
                     DecodeKernel kernel = DecodeKernel::Fast, size_t* literalPrefix = nullptr);

// One literal pixel of each format, for encoders and tests.
uint32_t Pixel65536(uint16_t v);
uint32_t Pixel256(uint8_t c);

}  // namespace screen
