// The simulator's updates read back through the PC's run decoder.
#include <gtest/gtest.h>

#include <string>

#include "link/ScreenDecoder.h"
#include "tests/tools/PhonesimTestSupport.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using phonesim::EncodeOptions;
using phonesim::Picture;
using screen::RunHeaderForm;

// Scratch starts filled with this value, so any pixel the decoder never writes shows up as a
// mismatch against the expected picture.
constexpr uint32_t kUnwritten = 0xFF000000;  // no decoded pixel has a top byte

// Gives the label used in the trace message; any form other than Variable or Fixed3 is labelled
// fixed4.
const char* FormName(RunHeaderForm f)
{
    switch (f) {
    case RunHeaderForm::Variable: return "variable";
    case RunHeaderForm::Fixed3: return "fixed3";
    default: return "fixed4";
    }
}

// Decodes one update frame into scratch (w0 * h0 pixels, kept between updates as the PC keeps it).
void DecodeInto(const simtest::Bytes& frame, std::vector<uint32_t>& scratch)
{
    ASSERT_FALSE(frame.empty());
    const simtest::Update u = simtest::ReadUpdate(frame);
    // The pixel count comes from the update's own w0 and h0, and scratch must already be that
    // size, so an update covering the wrong region fails here before any decoding.
    const size_t pixels = size_t(u.w0) * size_t(u.h0);
    ASSERT_EQ(scratch.size(), pixels);
    simtest::Bytes data = u.data;
    // Flag bit 0x01 marks a compressed body, which is inflated first; the run decoder always reads
    // uncompressed run data.
    if (u.flags & 0x01)
        data = simtest::Inflate(u.data.data(), u.data.size(), pixels * 7 + 16);
    // DecodeRuns writes over scratch in place, so pixels an update leaves out keep the values from
    // the previous update; any result other than Complete fails the test.
    ASSERT_EQ(screen::DecodeRuns(u.format, screen::HeaderFormFromFlags(u.flags), data.data(), data.size(),
                                 scratch.data(), scratch.size()),
              screen::RunResult::Complete);
}

// The top-left w0 x h0 of a picture as one row-major stream.
std::vector<uint32_t> Region(const Picture& p, int w0, int h0)
{
    // Pixel (x, y) lands at index y * w0 + x, so with w0 = 3, pixel (1, 2) is element 7.
    std::vector<uint32_t> out;
    for (int y = 0; y < h0; ++y)
        for (int x = 0; x < w0; ++x)
            out.push_back(p.At(x, y));
    return out;
}

// Every channel value in every position, and neighbours that differ a little.
Picture ColourSweep(int w, int h)
{
    Picture p = phonesim::SolidPicture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.At(x, y) = (uint32_t(x * 5 + y) & 255) << 16 | (uint32_t(x * 3 + y * 7) & 255) << 8 |
                         (uint32_t(x + y * 11) & 255);
    return p;
}

TEST(EncoderRoundTripTest, EveryFormatFormAndCompression)
{
    const int w = 97, h = 61;
    // A full picture, then updates that change a little, scroll, and change everything.
    const std::vector<Picture> frames = {
        phonesim::TestPicture(w, h, 0), phonesim::TestPicture(w, h, 1),
        phonesim::TestPicture(w, h, 2, 5), ColourSweep(w, h), phonesim::TestPicture(w, h, 3, 5),
    };
    const struct {
        int w0, h0;
    } regions[] = {{w, h}, {w - 10, h - 3}, {1, h}, {w, 1}};
    // 5 formats × 3 header forms × 2 compression settings × 2 skip lengths × 4 regions make 240
    // runs, each of five updates.
    for (int format : {1, 2, 4, 8, 16})
        for (RunHeaderForm form : {RunHeaderForm::Variable, RunHeaderForm::Fixed3, RunHeaderForm::Fixed4})
            for (bool compress : {false, true})
                for (int minSkip : {1, 4})
                    for (const auto& r : regions) {
                        SCOPED_TRACE("format " + std::to_string(format) + " " + FormName(form) +
                                     (compress ? " compressed" : "") + " min skip " + std::to_string(minSkip) +
                                     " region " + std::to_string(r.w0) + "x" + std::to_string(r.h0));
                        EncodeOptions o;
                        o.pixelFormat = format;
                        o.form = form;
                        o.compress = compress;
                        o.minSkip = minSkip;
                        phonesim::ScreenEncoder encoder;
                        // Each combination gets a fresh encoder and a fresh scratch, so updates
                        // build on earlier ones only within one combination.
                        std::vector<uint32_t> scratch(size_t(r.w0) * size_t(r.h0), kUnwritten);
                        for (size_t i = 0; i < frames.size(); ++i) {
                            // The first update has no previous picture; each later one is given
                            // the frame before it, so the encoder can send only what changed.
                            const Picture* prev = i > 0 ? &frames[i - 1] : nullptr;
                            DecodeInto(encoder.Encode(frames[i], prev, o, r.w0, r.h0), scratch);
                            ASSERT_EQ(scratch, Region(phonesim::QuantizePicture(format, frames[i]), r.w0, r.h0))
                                << "update " << i;
                        }
                    }
}

TEST(EncoderRoundTripTest, DecodedPixelsMatchQuantizeForAllChannelValues)
{
    // 4096 pixels: each channel value appears next to many others.
    const Picture sweep = ColourSweep(64, 64);
    for (int format : {1, 2, 4, 8, 16}) {
        EncodeOptions o;
        o.pixelFormat = format;
        std::vector<uint32_t> scratch(sweep.pixels.size(), kUnwritten);
        // DecodeInto requires the update to cover the whole 64 × 64 picture, since scratch holds
        // all 4096 pixels.
        DecodeInto(phonesim::EncodeScreenUpdate(sweep, nullptr, o), scratch);
        for (size_t i = 0; i < scratch.size(); ++i)
            ASSERT_EQ(scratch[i], phonesim::Quantize(format, sweep.pixels[i]))
                << "format " << format << " pixel " << i;
    }
    EXPECT_EQ(screen::Pixel65536(0xFFFF), phonesim::Quantize(8, 0xFFFFFF));
    EXPECT_EQ(screen::Pixel256(0xAB), phonesim::Quantize(2, 0x6DB6AA));
}

}  // namespace
