#pragma once
// The phone's side of screen updates: pictures, the palettes of the small pixel formats, the
// colours the PC will see after quantisation, and the run-length encoder of MsgScreenUpdate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/ScreenDecoder.h"

namespace phonesim {

// Palette levels, kept here so the simulator does not link the PC's decoder.
extern const uint8_t kGrey16[16];
extern const uint8_t kLevel8[8];
extern const uint8_t kBlue4[4];

// Top-down rows of 0x00RRGGBB pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Picture&) const = default;
};

// A w x h picture of one colour (empty for a side below 1).
Picture SolidPicture(int width, int height, uint32_t fill = 0);

struct EncodeOptions {
    int pixelFormat = 8;
    screen::RunHeaderForm form = screen::RunHeaderForm::Variable;
    bool compress = false;
    int level = 6;  // zlib level when compressing
    // Unchanged stretches shorter than this travel inside the surrounding literal: a skip costs
    // a header and, in the packed formats, a broken pixel pair.
    int minSkip = 1;
};

// The colour the PC decodes for rgb in the given format (rgb itself for unknown formats).
uint32_t Quantize(int pixelFormat, uint32_t rgb);
Picture QuantizePicture(int pixelFormat, const Picture& picture);

// Longest run one header of the form can carry.
uint32_t MaxRunCount(screen::RunHeaderForm form, bool literal);
// Writes one run header (1 <= count <= MaxRunCount) and returns its size in bytes (1 to 4).
size_t WriteRunHeader(screen::RunHeaderForm form, bool literal, uint32_t count, uint8_t* out);

// Bytes the literal pixels of a run of count pixels take (the header not included).
size_t LiteralBytes(int pixelFormat, size_t count);
// Writes count pixels as one literal's pixel data; returns the bytes written.
size_t PackLiteral(int pixelFormat, const uint32_t* pixels, size_t count, uint8_t* out);

// Keeps its buffers between updates, so a steady stream of equal-sized updates allocates little.
class ScreenEncoder {
public:
    // Run data of the carried region (the first rowWidth pixels of the top rowCount rows), with
    // skip runs against previous where its pixels are unchanged. previous is ignored unless it
    // has the size of cur. Returns false (and leaves out empty) for an unknown pixel format, a
    // picture whose pixel count does not match its size, or a region outside the picture.
    bool EncodeRuns(const Picture& cur, const Picture* previous, const EncodeOptions& options,
                    int rowWidth, int rowCount, std::vector<uint8_t>& out);

    // The whole MsgScreenUpdate frame; rowWidth and rowCount default (-1) to the picture size.
    // Empty on the errors EncodeRuns reports or a failed compression.
    std::vector<uint8_t> Encode(const Picture& cur, const Picture* previous,
                                const EncodeOptions& options, int rowWidth = -1, int rowCount = -1);

private:
    // Writes the run data into runs_ (which only grows, so it is never cleared again) and
    // returns its length, or false through ok.
    size_t EncodeRunsInternal(const Picture& cur, const Picture* previous,
                              const EncodeOptions& options, int rowWidth, int rowCount, bool& ok);

    std::vector<uint32_t> curRegion_;
    std::vector<uint32_t> prevRegion_;
    std::vector<uint8_t> runs_;
    std::vector<uint8_t> packed_;
};

std::vector<uint8_t> EncodeScreenUpdate(const Picture& cur, const Picture* previous,
                                        const EncodeOptions& options, int rowWidth = -1,
                                        int rowCount = -1);

// Frames of the test picture in a second, the simulated phone's usual rate: its status bar
// changes once in that many frames.
inline constexpr int kTestPictureFps = 30;

// A deterministic animated picture: a status bar with a clock, a page of text-like lines and
// picture blocks scrolled up by scrollOffset pixels, and a coloured bar that sweeps across the
// status bar. Only the status bar changes with frame, and only once a second (kTestPictureFps).
Picture TestPicture(int width, int height, int frame, int scrollOffset = 0);
// Rows of the status bar at the top of a test picture of that height.
int TestPictureBarHeight(int height);
// The whole page as one tall picture, as a stitched series of scrolled screens should show it:
// the status bar of a screen `height` rows high at `frame`, over the first pageRows rows of the
// page, without the sweeping bar.
Picture TestPage(int width, int height, int frame, int pageRows);

}  // namespace phonesim
