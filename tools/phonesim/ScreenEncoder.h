#pragma once
// The phone's side of screen updates: pictures, the palettes of the small pixel formats, the
// colours the PC will see after quantisation, and the run-length encoder of MsgScreenUpdate.
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // The top rows the PC holds already from an earlier update of this picture: they go as
    // skips, whatever previous says.
    int skipRows = 0;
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

// A picture a row at a time, so that a large screen is encoded without being held whole.
class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Row y (0 at the top): Width() pixels, stored ones or drawn into scratch (Width() pixels).
    virtual const uint32_t* Row(int y, uint32_t* scratch) const = 0;
    // Rows y of two pictures of one Kind() and size with the same key, not 0, are equal; 0 and
    // pictures without a kind say nothing. Lets unchanged rows go without drawing them.
    virtual uint64_t RowKey(int /*y*/) const { return 0; }
    virtual const void* Kind() const { return nullptr; }
};

// The lowest row (from the top) in which cur differs from previous, -1 when none does; both
// have the same size.
int LastChangedRow(const PictureRows& cur, const PictureRows& previous);

// The rows of a stored picture (which must hold width x height pixels).
class StoredRows final : public PictureRows {
public:
    explicit StoredRows(const Picture& picture) : picture_(picture) {}
    int Width() const override { return picture_.width; }
    int Height() const override { return picture_.height; }
    const uint32_t* Row(int y, uint32_t*) const override
    {
        return picture_.pixels.data() + size_t(y) * size_t(picture_.width);
    }

private:
    const Picture& picture_;
};

// Keeps its buffers between updates, so a steady stream of equal-sized updates allocates little.
// Encodes a row at a time: it never holds a whole picture or its whole run data beside the frame.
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
    std::vector<uint8_t> Encode(const PictureRows& cur, const PictureRows* previous,
                                const EncodeOptions& options, int rowWidth = -1, int rowCount = -1);
    // The same into frame, whose memory serves again for the next one. False (frame empty) on
    // those errors.
    bool EncodeInto(const PictureRows& cur, const PictureRows* previous, const EncodeOptions& options,
                    std::vector<uint8_t>& frame, int rowWidth = -1, int rowCount = -1);

private:
    class RunStream;
    // Feeds the carried region's runs to stream; false on the errors EncodeRuns reports.
    bool WriteRuns(const PictureRows& cur, const PictureRows* previous, const EncodeOptions& options,
                   int rowWidth, int rowCount, RunStream& stream);

    std::vector<uint32_t> curRow_;
    std::vector<uint32_t> prevRow_;
    std::vector<uint8_t> runs_;  // run data on its way to the compressor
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

// The same picture drawn a row at a time: the status bar is kept (and shared with a picture of
// the same size and second), page rows are drawn when asked for. Each row's key is what it
// shows: the status bar's second and row, or the page row, so that rows of two frames compare
// without being drawn.
class TestPictureRows final : public PictureRows {
public:
    // sameBar, when given, lends its status bar if it shows the same second at the same size.
    TestPictureRows(int width, int height, int frame, int scrollOffset = 0, const TestPictureRows* sameBar = nullptr);
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    const uint32_t* Row(int y, uint32_t* scratch) const override;
    uint64_t RowKey(int y) const override;
    const void* Kind() const override;

private:
    int width_ = 0;
    int height_ = 0;
    int barHeight_ = 0;
    int second_ = 0;
    int scroll_ = 0;
    std::shared_ptr<const Picture> bar_;  // the status bar's rows, the sweeping bar drawn in
};

// Rows of the status bar at the top of a test picture of that height.
int TestPictureBarHeight(int height);
// The whole page as one tall picture, as a stitched series of scrolled screens should show it:
// the status bar of a screen `height` rows high at `frame`, over the first pageRows rows of the
// page, without the sweeping bar.
Picture TestPage(int width, int height, int frame, int pageRows);

}  // namespace phonesim
