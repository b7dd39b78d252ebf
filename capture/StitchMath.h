#pragma once
// The window-free arithmetic of the stitching engine: comparison images, the scroll-offset
// search, content-frame detection, the extent and the composition with its pixel vote. Pictures
// are 32-bit 0x00RRGGBB values in bottom-up rows of W x H; "row y" below is a screen row counted
// from the top, which is array row H - 1 - y.
#include <cstddef>
#include <cstdint>
#include <vector>

// The scrolling part of the screen: left, top, right and bottom (-1 unset), screen pixels, row 0
// at the top, all four inclusive.
struct ContentFrame {
    int left = -1;
    int right = -1;
    int top = -1;
    int bottom = -1;
    // 0 <= left < right and 0 <= top < bottom.
    bool IsValid() const { return left >= 0 && top >= 0 && right > left && bottom > top; }
    bool operator==(const ContentFrame&) const = default;
};

// The scroll of a screenshot relative to the kept one before it: positive dy shows content from
// further down (the screenshot lies dy rows lower in the composite), positive dx further right.
struct StitchOffset {
    int dx = 0;
    int dy = 0;
    bool operator==(const StitchOffset&) const = default;
};

// The rectangle the composite covers, in the coordinates of the first kept screenshot.
struct StitchExtent {
    int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int64_t Width() const { return x1 - x0 + 1; }
    int64_t Height() const { return y1 - y0 + 1; }
};

// Tells a long loop to give up: a newer request is waiting.
class StitchInterrupt {
public:
    virtual ~StitchInterrupt() = default;
    virtual bool Interrupted() const = 0;
};
// Never interrupts.
const StitchInterrupt& NoInterrupt();

// Largest composite in pixels (1 GiB of 32-bit pixels): a bigger one is not made.
inline constexpr int64_t kMaxCompositePixels = int64_t(1) << 28;
// Largest composite side.
inline constexpr int64_t kMaxCompositeSide = int64_t(1) << 20;

// Scanning modes.
inline constexpr int kScanColour = 1;
inline constexpr int kScanBlackWhite = 2;

// The comparison image of a frame: in black-and-white mode each pixel becomes 0 below the
// threshold and 0xFFFFFF otherwise; in any other mode a plain copy.
void BuildComparisonImage(const uint32_t* pixels, size_t count, int mode, uint32_t threshold, uint32_t* out);

// A hash of a comparison image: duplicates are looked for by hash first, then confirmed byte for
// byte.
uint64_t HashComparisonImage(const uint32_t* image, size_t count);

// Takes a locked frame when it is valid, then clamps every value into the screen: left and
// right into 0..W-1 with right > left, top and bottom into 0..H-1 with bottom > top, preferring
// a 30-row header and footer where the screen has room. False without a screen (W or H below 2).
bool NormalizeContentFrame(ContentFrame& frame, int W, int H, const ContentFrame* locked);

// Differences of two comparison images shifted by s rows (A: older row y against newer row y+s;
// B: older row y+s against newer row y) over rows t+7 ... and columns L ... of the band; counting
// stops once a count reaches limit (the result is then at least limit).
uint32_t CountShiftedRowDiffs(const uint32_t* older, const uint32_t* newer, int W, int H, int s, int rows, int left,
                              int firstRow, int columns, bool newerShifted, uint32_t limit);
uint32_t CountShiftedColumnDiffs(const uint32_t* older, const uint32_t* newer, int W, int H, int s, int columns,
                                 int left, int firstRow, int rows, bool newerShifted, uint32_t limit);

// The offset of newer against older within the normalised frame. Returns the number of
// differing pixels at the chosen shift (0 for an exact match), or -1 when interrupted. With
// hint >= 0 the stored offset is tested first and kept when its count equals the hint.
int FindScrollOffset(const uint32_t* older, const uint32_t* newer, int W, int H, const ContentFrame& frame,
                     StitchOffset& offset, int hint, const StitchInterrupt& interrupt);

// First and last columns (rows) that match between older and newer shifted by dx (dy), over the
// rows y0..y1 (columns x0..x1). The results keep their preset values when no column (row) matches.
// False when interrupted.
bool FindColumnBounds(const uint32_t* older, const uint32_t* newer, int W, int H, int dx, int y0, int y1,
                      int& foundLeft, int& foundRight, const StitchInterrupt& interrupt);
bool FindRowBounds(const uint32_t* older, const uint32_t* newer, int W, int H, int dy, int x0, int x1,
                   int& foundTop, int& foundBottom, const StitchInterrupt& interrupt);

// One kept screenshot as detection and composition see it.
struct KeptShot {
    const uint32_t* comparison = nullptr;
    const uint32_t* pixels = nullptr;
    StitchOffset offset;
    int score = -1;
};

// Narrows the frame from the pairs of consecutive kept shots whose newer one has a score; starts
// from the whole screen. An axis that collapses keeps the previous values; without any usable
// pair a valid frame stays as it is (an unset one becomes the whole screen). False when
// interrupted (the frame is then unchanged).
bool DetectContentFrame(const std::vector<KeptShot>& kept, int W, int H, ContentFrame& frame,
                        const StitchInterrupt& interrupt);

// The extent of the kept shots (their offsets in order); always holds the first screen.
StitchExtent ComputeTotalExtent(const std::vector<StitchOffset>& offsets, int W, int H);

// The pixel vote of the collected values (newest first): one value is taken, of two the older,
// of more the most frequent (ties to the oldest), or their channel average when that count is
// below blendPixels.
uint32_t VotePixel(const uint32_t* values, int n, int blendPixels);

// Pixel history as used: 1..19, anything else 15.
int EffectivePixelHistory(int pixelHistory);

// Composes the kept shots into buffer (width x height of the extent, bottom-up, already white):
// header and footer rows of every shot, the last one winning, and the content by the vote. The
// content runs from left to right and from top to bottom, all inclusive; the footer is the rows
// below bottom. False when interrupted or there is nothing to compose.
bool ComposeOversized(uint32_t* buffer, int64_t width, int64_t height, const StitchExtent& extent,
                      const std::vector<KeptShot>& kept, int W, int H, const ContentFrame& frame, int blendPixels,
                      int pixelHistory, const StitchInterrupt& interrupt);
