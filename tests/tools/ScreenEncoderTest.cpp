/*
 * Checks the phone simulator's screen encoder byte for byte: run headers in their three forms, the
 * pixel packing of each format, colour quantization, how skip and literal runs cover the carried
 * region, the update header, compression and refused inputs. It also checks that a reused
 * ScreenEncoder, or a picture drawn row by row, gives the same frames as EncodeScreenUpdate. Most
 * tests build small pictures with the Row, Grey and Rgb helpers and encode them through RunData.
 * They then compare raw bytes, or the runs simtest::SplitRuns reads back. The TestPictureTest
 * cases check the synthetic phone picture the encoder tests draw on: it is deterministic, only its
 * status bar changes and only once a second, and scrolling and row keys behave as the encoder
 * expects.
 */
#include "tools/phonesim/ScreenEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "link/Protocol.h"
#include "tests/tools/PhonesimTestSupport.h"

namespace {

using phonesim::EncodeOptions;
using phonesim::Picture;
using screen::RunHeaderForm;
using simtest::Bytes;
using simtest::EncodedRun;

// The three run header forms and the five pixel formats that the loops below go through in every
// combination.
constexpr RunHeaderForm kForms[] = {RunHeaderForm::Variable, RunHeaderForm::Fixed3, RunHeaderForm::Fixed4};
constexpr int kFormats[] = {1, 2, 4, 8, 16};

// A readable form name for SCOPED_TRACE messages; any value other than Variable or Fixed3 reports
// as fixed4.
const char* FormName(RunHeaderForm f)
{
    switch (f) {
    case RunHeaderForm::Variable: return "variable";
    case RunHeaderForm::Fixed3: return "fixed3";
    default: return "fixed4";
    }
}

// Packs 8-bit channels as 0xRRGGBB; a channel above 255 would spill into the next one, so callers
// pass bytes only.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
// A grey pixel at level n of the decoder's 16-level palette, so it quantizes to itself in format
// 1; n must lie in 0..15.
uint32_t Grey(int n) { uint32_t g = screen::kL16[n]; return Rgb(g, g, g); }

// A one-row picture whose width is the number of pixels given.
Picture Row(std::vector<uint32_t> pixels)
{
    const int w = int(pixels.size());
    return Picture{w, 1, std::move(pixels)};
}

// Defaults to the variable header form and no compression, which is what most tests need.
EncodeOptions Options(int format, RunHeaderForm form = RunHeaderForm::Variable, bool compress = false)
{
    EncodeOptions o;
    o.pixelFormat = format;
    o.form = form;
    o.compress = compress;
    return o;
}

// The run data of an uncompressed update.
Bytes RunData(const Picture& cur, const Picture* prev, const EncodeOptions& o, int w0 = -1, int h0 = -1)
{
    // Negative w0 and h0 are passed straight on; UpdateHeaderFields shows that they give a region
    // of the whole picture.
    const Bytes frame = phonesim::EncodeScreenUpdate(cur, prev, o, w0, h0);
    EXPECT_FALSE(frame.empty());
    // An empty frame means the encoder refused the input: the failure is recorded and an empty
    // result returned, so ReadUpdate never parses it.
    if (frame.empty())
        return {};
    return simtest::ReadUpdate(frame).data;
}

// The encoder's palettes must equal the decoder's entry for entry, or a quantized colour would
// decode to another value.
TEST(ScreenEncoderTest, PalettesMatchTheDecoder)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(phonesim::kGrey16[i], screen::kL16[i]) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(phonesim::kLevel8[i], screen::kL8[i]) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(phonesim::kBlue4[i], screen::kB4[i]) << i;
}

TEST(ScreenEncoderTest, RunHeadersAtTheirLimits)
{
    // In the variable form the cases fit this layout. Counts up to 63 take one byte with 0x40 set.
    // Above that, a byte holds the low 6 bits and a second byte 7 more, with 0x80 marking it as
    // the last byte. Otherwise three bytes carry 6 + 7 + 8 bits, and 0x80 in the first byte marks
    // a skip. For a skip of 100000: 0xA0 gives 32, 0x1A gives 26 × 64 and 0x0C gives 12 × 8192.
    // The fixed forms hold the count low byte first, with the literal flag at 0x800000; Fixed4
    // adds a zero byte.
    const struct {
        RunHeaderForm form;
        bool literal;
        uint32_t count;
        Bytes bytes;
    } cases[] = {
        {RunHeaderForm::Variable, true, 1, {0x41}},
        {RunHeaderForm::Variable, true, 63, {0x7F}},
        {RunHeaderForm::Variable, false, 63, {0xFF}},
        {RunHeaderForm::Variable, true, 64, {0x00, 0x81}},
        {RunHeaderForm::Variable, false, 64, {0x80, 0x81}},
        {RunHeaderForm::Variable, true, 8191, {0x3F, 0xFF}},
        {RunHeaderForm::Variable, true, 8192, {0x00, 0x00, 0x01}},
        {RunHeaderForm::Variable, false, 8192, {0x80, 0x00, 0x01}},
        {RunHeaderForm::Variable, false, 100000, {0xA0, 0x1A, 0x0C}},
        {RunHeaderForm::Variable, true, 2097151, {0x3F, 0x7F, 0xFF}},
        {RunHeaderForm::Fixed3, true, 1, {0x01, 0x00, 0x80}},
        {RunHeaderForm::Fixed3, false, 1, {0x01, 0x00, 0x00}},
        {RunHeaderForm::Fixed3, true, 0x7FFFFF, {0xFF, 0xFF, 0xFF}},
        {RunHeaderForm::Fixed3, false, 0x7FFFFF, {0xFF, 0xFF, 0x7F}},
        {RunHeaderForm::Fixed4, true, 5, {0x05, 0x00, 0x80, 0x00}},
        {RunHeaderForm::Fixed4, false, 0x10000, {0x00, 0x00, 0x01, 0x00}},
        {RunHeaderForm::Fixed4, true, 0x7FFFFF, {0xFF, 0xFF, 0xFF, 0x00}},
        {RunHeaderForm::Fixed4, false, 0x7FFFFF, {0xFF, 0xFF, 0x7F, 0x00}},
    };
    // Each header is written into an 8-byte buffer, more than any form needs; n tells how many
    // bytes were used.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FormName(c.form)) + (c.literal ? " literal " : " skip ") + std::to_string(c.count));
        uint8_t out[8] = {};
        const size_t n = phonesim::WriteRunHeader(c.form, c.literal, c.count, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes);
        // Every count in the table must lie within its form's limit, so the largest cases sit
        // exactly at the limit.
        EXPECT_LE(c.count, phonesim::MaxRunCount(c.form, c.literal));
    }
    // The variable form tops out at 6 + 7 + 8 = 21 bits, or 2097151, for both run kinds; the fixed
    // forms top out at 0x7FFFFF, one bit short of their 24.
    EXPECT_EQ(phonesim::MaxRunCount(RunHeaderForm::Variable, true), 2097151u);
    EXPECT_EQ(phonesim::MaxRunCount(RunHeaderForm::Variable, false), 2097151u);
    EXPECT_EQ(phonesim::MaxRunCount(RunHeaderForm::Fixed3, false), 0x7FFFFFu);
    EXPECT_EQ(phonesim::MaxRunCount(RunHeaderForm::Fixed4, true), 0x7FFFFFu);
}

// 4096 x 2048 = 0x800000 pixels: one more than the fixed headers carry.
TEST(ScreenEncoderTest, LongRunsAreSplitAtTheHeaderLimit)
{
    // A solid picture compared with itself is all skip; with no previous picture it is all
    // literal.
    const Picture big = phonesim::SolidPicture(4096, 2048, 0x123456);
    // Expected runs for 0x800000 pixels: 0x7FFFFF + 1 for the fixed forms, and 4 × 2097151 + 4 =
    // 8388608 for the variable form.
    const struct {
        RunHeaderForm form;
        bool skip;
        std::vector<size_t> counts;
    } cases[] = {
        {RunHeaderForm::Fixed3, true, {0x7FFFFF, 1}},
        {RunHeaderForm::Fixed4, true, {0x7FFFFF, 1}},
        {RunHeaderForm::Fixed4, false, {0x7FFFFF, 1}},
        {RunHeaderForm::Variable, true, {2097151, 2097151, 2097151, 2097151, 4}},
        {RunHeaderForm::Variable, false, {2097151, 2097151, 2097151, 2097151, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FormName(c.form)) + (c.skip ? " skip" : " literal"));
        // Format 2 takes one byte per literal pixel, as OnePixelEncodings shows.
        const EncodeOptions o = Options(2, c.form);
        const Bytes data = RunData(big, c.skip ? &big : nullptr, o);
        // SplitRuns is given the same format and form the data was encoded with.
        const std::vector<EncodedRun> runs = simtest::SplitRuns(2, c.form, data);
        ASSERT_EQ(runs.size(), c.counts.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].literal, !c.skip);
            EXPECT_EQ(runs[i].count, c.counts[i]);
        }
    }
}

TEST(ScreenEncoderTest, SixteenGreysPackTwoPixelsPerByteLowNibbleFirst)
{
    const struct {
        std::vector<int> greys;
        Bytes data;
    } cases[] = {
        {{3}, {0x41, 0x03}},
        {{3, 10}, {0x42, 0xA3}},
        {{3, 10, 15}, {0x43, 0xA3, 0x0F}},
        {{0, 1, 2, 3, 4}, {0x45, 0x10, 0x32, 0x04}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> pixels;
        for (int g : c.greys)
            pixels.push_back(Grey(g));
        EXPECT_EQ(RunData(Row(pixels), nullptr, Options(1)), c.data) << c.greys.size() << " pixels";
    }
}

TEST(ScreenEncoderTest, FourThousandColoursPackTwoPixelsInThreeBytes)
{
    // Each channel is an exact 16-level palette entry, so it stands for its index 0..15 without
    // rounding.
    auto c16 = [](int r, int g, int b) { return Rgb(screen::kL16[r], screen::kL16[g], screen::kL16[b]); };
    const struct {
        std::vector<uint32_t> pixels;
        Bytes data;
    } cases[] = {
        {{c16(1, 2, 3)}, {0x41, 0x23, 0x01, 0x00}},
        {{c16(1, 2, 3), c16(4, 5, 6)}, {0x42, 0x23, 0x41, 0x56}},
        {{c16(1, 2, 3), c16(4, 5, 6), c16(7, 8, 9)}, {0x43, 0x23, 0x41, 0x56, 0x89, 0x07, 0x00}},
        {{c16(15, 0, 14), c16(0, 15, 0), c16(15, 15, 15)}, {0x43, 0x0E, 0x0F, 0xF0, 0xFF, 0x0F, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunData(Row(c.pixels), nullptr, Options(4)), c.data) << c.pixels.size() << " pixels";
}

TEST(ScreenEncoderTest, PairsArePackedWithinEachRun)
{
    // The second pixel is unchanged, so the first literal ends after one pixel and the next one
    // starts its own pairs.
    const Picture prev = Row({Grey(0), Grey(6), Grey(0), Grey(0), Grey(0)});
    const Picture cur = Row({Grey(5), Grey(6), Grey(7), Grey(8), Grey(9)});
    // Expected: a literal of 1 (0x41, grey 5), a skip of 1 (0xC1), then a literal of 3 where greys
    // 7 and 8 share 0x87 and grey 9 sits alone in 0x09.
    EXPECT_EQ(RunData(cur, &prev, Options(1)), (Bytes{0x41, 0x05, 0xC1, 0x43, 0x87, 0x09}));

    auto c16 = [](int v) { return Rgb(screen::kL16[v], screen::kL16[v], screen::kL16[v]); };
    const Picture prev4 = Row({0, c16(2), 0, 0});
    const Picture cur4 = Row({c16(1), c16(2), c16(3), c16(4)});
    // The same shape in format 4: the lone first pixel pads to three bytes, then comes 0xC1, then
    // c16(3) and c16(4) packed as one pair in three bytes.
    EXPECT_EQ(RunData(cur4, &prev4, Options(4)),
              (Bytes{0x41, 0x11, 0x01, 0x00, 0xC1, 0x42, 0x33, 0x43, 0x44}));
}

TEST(ScreenEncoderTest, OnePixelEncodings)
{
    // Formats 2, 8 and 16 take one, two and three bytes per pixel after the header, with
    // multi-byte values low byte first.
    const struct {
        int format;
        uint32_t rgb;
        Bytes data;
    } cases[] = {
        {2, Rgb(109, 182, 170), {0x41, 0xAB}},      // levels 3, 5 and blue 2
        {2, Rgb(255, 0, 255), {0x41, 0xC7}},
        {8, Rgb(255, 255, 0), {0x41, 0xE0, 0xFF}},
        {8, Rgb(24, 40, 56), {0x41, 0x47, 0x19}},    // 3, 10, 7
        {16, 0x123456, {0x41, 0x56, 0x34, 0x12}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunData(Row({c.rgb}), nullptr, Options(c.format)), c.data)
            << "format " << c.format << " colour " << std::hex << c.rgb;
}

// Quantize maps a colour to the nearest one the format can show; format 16 keeps the colour but
// drops the bits above 24.
TEST(ScreenEncoderTest, QuantizeChoosesTheNearestLevel)
{
    const struct {
        int format;
        uint32_t in;
        uint32_t out;
    } cases[] = {
        {1, 0xFFFFFF, 0xFFFFFF},
        {1, 0x000000, 0x000000},
        {1, Rgb(255, 0, 0), 0x444444},   // grey level 76 is nearest 68
        {1, Rgb(240, 240, 240), Rgb(248, 248, 248)},
        {2, Rgb(200, 202, 42), Rgb(182, 220, 0)},
        {2, Rgb(0, 0, 43), Rgb(0, 0, 85)},
        {4, Rgb(240, 234, 9), Rgb(248, 221, 17)},
        {4, Rgb(8, 9, 252), Rgb(0, 17, 255)},
        {8, Rgb(250, 245, 252), Rgb(255, 244, 255)},
        {8, Rgb(245, 253, 3), Rgb(240, 255, 0)},
        {8, Rgb(244, 250, 5), Rgb(240, 248, 8)},
        {16, 0xAB123456, 0x123456},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phonesim::Quantize(c.format, c.in), c.out)
            << "format " << c.format << " colour " << std::hex << c.in;
}

TEST(ScreenEncoderTest, QuantizedColoursAreFixedPoints)
{
    for (int format : kFormats)
        for (uint32_t rgb = 0; rgb < 0x1000000; rgb += 4099) {
            const uint32_t q = phonesim::Quantize(format, rgb);
            ASSERT_EQ(phonesim::Quantize(format, q), q) << "format " << format << " colour " << std::hex << rgb;
        }
    const Picture pic = phonesim::TestPicture(40, 30, 2);
    // QuantizePicture must agree with Quantize pixel by pixel.
    const Picture q = phonesim::QuantizePicture(4, pic);
    ASSERT_EQ(q.pixels.size(), pic.pixels.size());
    for (size_t i = 0; i < pic.pixels.size(); ++i)
        EXPECT_EQ(q.pixels[i], phonesim::Quantize(4, pic.pixels[i]));
}

// Pixel index of a run position in the carried region.
size_t PictureIndex(size_t pos, int w0, int W) { return (pos / w0) * W + pos % w0; }

// PictureIndex maps a position in the region's single stream back into the full picture: with w0
// 77 and width 120, position 80 is row 1, column 3, so index 123. For each form and region, skips
// must cover only unchanged pixels, and every skip but the last must be at least minSkip long.
TEST(ScreenEncoderTest, SkipRunsCoverExactlyTheUnchangedPixels)
{
    const Picture prev = phonesim::TestPicture(120, 90, 4, 6);
    const Picture cur = phonesim::TestPicture(120, 90, 5, 8);
    const struct {
        int w0, h0, minSkip;
    } cases[] = {{120, 90, 1}, {120, 90, 5}, {77, 50, 1}, {77, 50, 3}};
    for (RunHeaderForm form : kForms)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(FormName(form)) + " region " + std::to_string(c.w0) + "x" +
                         std::to_string(c.h0) + " min skip " + std::to_string(c.minSkip));
            EncodeOptions o = Options(16, form);
            o.minSkip = c.minSkip;
            // The 77x50 region carries only the top-left part of the 120x90 pictures.
            const Bytes data = RunData(cur, &prev, o, c.w0, c.h0);
            const std::vector<EncodedRun> runs = simtest::SplitRuns(16, form, data);
            // pos walks the region stream; literalSame counts unchanged pixels sent as literals,
            // which a minSkip above 1 allows.
            size_t pos = 0, skipped = 0, literalSame = 0;
            for (size_t r = 0; r < runs.size(); ++r) {
                // A zero-length run would be a header that carries no pixels.
                ASSERT_GT(runs[r].count, 0u);
                for (size_t k = 0; k < runs[r].count; ++k) {
                    const size_t i = PictureIndex(pos + k, c.w0, cur.width);
                    const bool same = cur.pixels[i] == prev.pixels[i];
                    if (!runs[r].literal) {
                        ASSERT_TRUE(same) << "skip over a changed pixel at " << pos + k;
                    } else if (same) {
                        ++literalSame;
                    }
                }
                if (!runs[r].literal) {
                    skipped += runs[r].count;
                    // A short skip is only worth it at the end.
                    EXPECT_TRUE(r + 1 == runs.size() || runs[r].count >= size_t(c.minSkip)) << "run " << r;
                }
                pos += runs[r].count;
            }
            // Together the runs must cover the region exactly.
            EXPECT_EQ(pos, size_t(c.w0) * c.h0);
            // Both kinds of run must appear, since the two test pictures match in some pixels and
            // differ in others.
            EXPECT_GT(skipped, 0u);
            EXPECT_LT(skipped, pos);
            // Without a minimum every unchanged pixel is skipped.
            EXPECT_TRUE(c.minSkip > 1 || literalSame == 0) << literalSame;
        }
}

// With no previous picture, or one of another size, even identical pixels go out as a single
// literal of all 40.
TEST(ScreenEncoderTest, NoSkipsWithoutAComparablePrevious)
{
    const Picture cur = phonesim::SolidPicture(10, 4, 0x808080);
    const Picture otherSize = phonesim::SolidPicture(10, 5, 0x808080);
    for (const Picture* prev : {static_cast<const Picture*>(nullptr), &otherSize}) {
        const std::vector<EncodedRun> runs = simtest::SplitRuns(8, RunHeaderForm::Variable, RunData(cur, prev, Options(8)));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].literal);
        EXPECT_EQ(runs[0].count, 40u);
    }
}

TEST(ScreenEncoderTest, CarriedRegionIsTheTopLeftRowsAsOneStream)
{
    // Each pixel gets a distinct value, (i + 1) × 0x010203, so any pixel out of place shows in the
    // bytes.
    Picture pic = phonesim::SolidPicture(5, 3);
    for (size_t i = 0; i < pic.pixels.size(); ++i)
        pic.pixels[i] = uint32_t(0x010203 * (i + 1));
    // A 3x2 region of a 5x3 picture; the header still reports the full size as W and H.
    const Bytes frame = phonesim::EncodeScreenUpdate(pic, nullptr, Options(16), 3, 2);
    const simtest::Update u = simtest::ReadUpdate(frame);
    EXPECT_EQ(u.w0, 3);
    EXPECT_EQ(u.h0, 2);
    EXPECT_EQ(u.W, 5);
    EXPECT_EQ(u.H, 3);
    // One literal crosses the row end: pixels 0-2 of row 0, then 0-2 of row 1.
    Bytes expected = {0x46};
    // Header 0x46 is a literal of 6, and each format 16 pixel follows low byte first in three
    // bytes.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint32_t p = pic.At(x, y);
            expected.insert(expected.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        }
    EXPECT_EQ(u.data, expected);
}

// Every format, form and compression setting over the whole picture, checked field by field in the
// header that ReadUpdate parses.
TEST(ScreenEncoderTest, UpdateHeaderFields)
{
    const Picture pic = phonesim::TestPicture(33, 21, 0);
    for (int format : kFormats)
        for (RunHeaderForm form : kForms)
            for (bool compress : {false, true}) {
                SCOPED_TRACE("format " + std::to_string(format) + " " + FormName(form) + (compress ? " compressed" : ""));
                const Bytes frame = phonesim::EncodeScreenUpdate(pic, nullptr, Options(format, form, compress));
                // 17 bytes is the update header alone, the size the empty region in RefusedInputs
                // gives.
                ASSERT_GE(frame.size(), 17u);
                EXPECT_EQ(frame[0], 0x16);
                EXPECT_EQ(frame[1], 0x01);
                const simtest::Update u = simtest::ReadUpdate(frame);
                EXPECT_EQ(u.type, proto::MsgScreenUpdate);
                // Form bits are 0x04 for variable, 0x08 for fixed3 and none for fixed4; 0x01 adds
                // compression, and HeaderFormFromFlags must read the form back.
                const uint8_t formBits = form == RunHeaderForm::Variable ? 0x04 : form == RunHeaderForm::Fixed3 ? 0x08 : 0x00;
                EXPECT_EQ(u.flags, formBits | (compress ? 0x01 : 0x00));
                EXPECT_EQ(screen::HeaderFormFromFlags(u.flags), form);
                EXPECT_EQ(u.format, format);
                // No region is given, so the region is the whole 33x21 picture.
                EXPECT_EQ(u.w0, 33);
                EXPECT_EQ(u.h0, 21);
                EXPECT_EQ(u.W, 33);
                EXPECT_EQ(u.H, 21);
            }
}

// The compressed data must inflate to exactly the uncompressed run data, at levels 1 and 9, for
// each format and form.
TEST(ScreenEncoderTest, CompressedDataInflatesToThePlainRuns)
{
    const Picture prev = phonesim::TestPicture(64, 48, 10);
    const Picture cur = phonesim::TestPicture(64, 48, 11, 3);
    for (int format : kFormats)
        for (RunHeaderForm form : kForms) {
            SCOPED_TRACE("format " + std::to_string(format) + " " + FormName(form));
            const Bytes plain = RunData(cur, &prev, Options(format, form));
            for (int level : {1, 9}) {
                EncodeOptions o = Options(format, form, true);
                o.level = level;
                const simtest::Update u = simtest::ReadUpdate(phonesim::EncodeScreenUpdate(cur, &prev, o));
                // Inflate is told the plain size to expect.
                EXPECT_EQ(simtest::Inflate(u.data.data(), u.data.size(), plain.size()), plain);
            }
        }
}

// Each refusal gives an empty frame, never a partial one.
TEST(ScreenEncoderTest, RefusedInputs)
{
    const Picture pic = phonesim::SolidPicture(8, 6, 0x102030);
    // ragged is one pixel short of width × height.
    Picture ragged = pic;
    ragged.pixels.pop_back();
    const struct {
        const char* name;
        const Picture& picture;
        int format, w0, h0;
    } cases[] = {
        {"format 3", pic, 3, -1, -1},
        {"jpeg format", pic, proto::PixelFormatJpeg, -1, -1},
        {"pixel count off", ragged, 8, -1, -1},
        {"region wider than the screen", pic, 8, 9, 6},
        {"region taller than the screen", pic, 8, 8, 7},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(phonesim::EncodeScreenUpdate(c.picture, nullptr, Options(c.format), c.w0, c.h0).empty()) << c.name;

    // Compression level 42 is refused even though the format and picture are acceptable.
    EncodeOptions badLevel = Options(8, RunHeaderForm::Variable, true);
    badLevel.level = 42;
    EXPECT_TRUE(phonesim::EncodeScreenUpdate(pic, nullptr, badLevel).empty());

    // An empty region is a header without runs.
    const Bytes empty = phonesim::EncodeScreenUpdate(pic, nullptr, Options(8), 0, 6);
    // A width of 0 gives a zero-pixel region, which still yields a complete 17-byte header.
    ASSERT_EQ(empty.size(), 17u);
    EXPECT_TRUE(simtest::ReadUpdate(empty).data.empty());
}

// One ScreenEncoder reused across changes of size, format, region and compression must give, each
// time, the frame the free function gives, so nothing from an earlier call leaks into a later one.
TEST(ScreenEncoderTest, ReusedEncoderGivesTheSameFrames)
{
    phonesim::ScreenEncoder encoder;
    const Picture a0 = phonesim::TestPicture(50, 40, 0), a1 = phonesim::TestPicture(50, 40, 1);
    const Picture b0 = phonesim::TestPicture(20, 70, 0), b1 = phonesim::TestPicture(20, 70, 1, 4);
    const struct {
        const Picture& cur;
        const Picture* prev;
        int format, w0, h0;
        bool compress;
    } steps[] = {
        {a1, &a0, 8, -1, -1, false},
        {b1, &b0, 4, 13, 60, true},
        {a0, nullptr, 16, 50, 39, false},
        {a1, &a0, 8, -1, -1, false},
        {b0, &b1, 1, 20, 70, true},
    };
    // The fourth step repeats the first, with other shapes and formats in between.
    for (const auto& s : steps) {
        const EncodeOptions o = Options(s.format, RunHeaderForm::Variable, s.compress);
        EXPECT_EQ(encoder.Encode(s.cur, s.prev, o, s.w0, s.h0),
                  phonesim::EncodeScreenUpdate(s.cur, s.prev, o, s.w0, s.h0));
    }
}

// The test picture drawn a row at a time and compared by its rows' keys gives the very frames
// the whole pictures give: rows whose keys match go as skips undrawn, all others pixel by pixel.
TEST(ScreenEncoderTest, RowsDrawnOnDemandEncodeAsTheWholePictures)
{
    const int fps = phonesim::kTestPictureFps;
    const struct {
        const char* what;
        int frame, scroll;  // the frame before: frame 10, scroll 36
    } steps[] = {
        {"the next frame", 11, 36},
        {"the next second", 10 + fps, 36},
        {"a line further down", 11, 36 + 18},
        {"a page further down and the next second", 10 + fps, 36 + 300},
        {"back to the top", 12, 0},
    };
    const struct {
        int w, h, w0, h0, minSkip;
    } shapes[] = {
        {97, 61, 97, 61, 1},
        {97, 61, 90, 58, 4},
        {6, 45, 6, 45, 9},  // rows shorter than the shortest skip: every row drawn
    };
    // Every shape, step, format, form and compression combination.
    for (const auto& shape : shapes)
        for (const auto& step : steps)
            for (int format : {1, 4, 8})
                for (RunHeaderForm form : kForms)
                    for (bool compress : {false, true}) {
                        SCOPED_TRACE(std::string(step.what) + " " + std::to_string(shape.w) + "x" +
                                     std::to_string(shape.h) + " format " + std::to_string(format) + " " +
                                     FormName(form) + (compress ? " compressed" : ""));
                        EncodeOptions o = Options(format, form, compress);
                        o.minSkip = shape.minSkip;
                        // after is given before so it can compare its row keys with it; the whole
                        // pictures are built separately as the reference.
                        const phonesim::TestPictureRows before(shape.w, shape.h, 10, 36);
                        const phonesim::TestPictureRows after(shape.w, shape.h, step.frame, step.scroll, &before);
                        const Picture beforePicture = phonesim::TestPicture(shape.w, shape.h, 10, 36);
                        const Picture afterPicture = phonesim::TestPicture(shape.w, shape.h, step.frame, step.scroll);
                        phonesim::ScreenEncoder encoder;
                        Bytes frame;
                        // The same encoder and frame buffer are reused for the call without a
                        // previous picture, which must then send every row.
                        ASSERT_TRUE(encoder.EncodeInto(after, &before, o, frame, shape.w0, shape.h0));
                        EXPECT_EQ(frame, phonesim::EncodeScreenUpdate(afterPicture, &beforePicture, o, shape.w0, shape.h0));
                        ASSERT_TRUE(encoder.EncodeInto(after, nullptr, o, frame, shape.w0, shape.h0));
                        EXPECT_EQ(frame, phonesim::EncodeScreenUpdate(afterPicture, nullptr, o, shape.w0, shape.h0));
                    }
    // A previous picture of another size is no previous.
    const phonesim::TestPictureRows small(40, 30, 0), large(41, 30, 1);
    phonesim::ScreenEncoder encoder;
    // The widths differ by one, so the small picture must be ignored as the previous one.
    EXPECT_EQ(encoder.Encode(large, &small, Options(8)), encoder.Encode(large, nullptr, Options(8)));
}

// For several changes against a base, each row Row draws must equal that row of the whole picture.
// Any row whose key matches the base's must have the base's pixels, which is what lets the encoder
// skip it undrawn.
TEST(TestPictureTest, RowsWithTheSameKeyAreEqual)
{
    const int fps = phonesim::kTestPictureFps;
    const int w = 120, h = 200;
    std::vector<uint32_t> a(w), b(w);
    const phonesim::TestPictureRows base(w, h, 5, 40);
    const struct {
        int frame, scroll;
        int sameKeys;  // rows whose keys match the base's
    } others[] = {
        {6, 40, h},                                          // the same second, the same page
        {5 + fps, 40, h - phonesim::TestPictureBarHeight(h)},  // another second: the page alone
        {6, 40 + 18, phonesim::TestPictureBarHeight(h)},     // a line down: the bar alone
        {5 + 2 * fps, 40 + 400, 0},
    };
    for (const auto& o : others) {
        SCOPED_TRACE("frame " + std::to_string(o.frame) + " scroll " + std::to_string(o.scroll));
        const phonesim::TestPictureRows other(w, h, o.frame, o.scroll, &base);
        const Picture whole = phonesim::TestPicture(w, h, o.frame, o.scroll);
        int sameKeys = 0;
        for (int y = 0; y < h; ++y) {
            // Row is given a w-pixel buffer and returns the row's pixels; a and b keep the two
            // rows being compared apart.
            const uint32_t* row = other.Row(y, b.data());
            ASSERT_TRUE(std::equal(row, row + w, whole.pixels.begin() + ptrdiff_t(y) * w)) << "row " << y;
            if (other.RowKey(y) != base.RowKey(y))
                continue;
            ++sameKeys;
            const uint32_t* mine = base.Row(y, a.data());
            ASSERT_TRUE(std::equal(row, row + w, mine)) << "row " << y << " has the base's key but not its pixels";
        }
        EXPECT_EQ(sameKeys, o.sameKeys);
    }
}

// The same arguments give equal pictures, a second later fewer than a tenth of the pixels change,
// and the picture has over 100 distinct colours.
TEST(TestPictureTest, DeterministicAndAnimated)
{
    const Picture a = phonesim::TestPicture(360, 640, 7, 30);
    EXPECT_EQ(a.width, 360);
    EXPECT_EQ(a.height, 640);
    ASSERT_EQ(a.pixels.size(), 360u * 640u);
    EXPECT_EQ(a, phonesim::TestPicture(360, 640, 7, 30));

    // A second later the status bar shows another time.
    const Picture next = phonesim::TestPicture(360, 640, 7 + phonesim::kTestPictureFps, 30);
    size_t changed = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        changed += a.pixels[i] != next.pixels[i];
    EXPECT_GT(changed, 0u);
    EXPECT_LT(changed, a.pixels.size() / 10);

    // Not a flat picture: many distinct colours.
    std::vector<uint32_t> colours(a.pixels);
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100);
}

// Frame after frame, the page below the status bar stays as it is, and the status bar changes as
// a phone's does: once a second of frames (its clock and the sweeping bar), not with every frame.
TEST(TestPictureTest, OnlyTheStatusBarChangesAndOnlyOnceASecond)
{
    constexpr int fps = phonesim::kTestPictureFps;
    for (auto [w, h] : {std::pair{360, 640}, std::pair{240, 320}, std::pair{50, 40}}) {
        const int bar = phonesim::TestPictureBarHeight(h);
        ASSERT_GT(bar, 0);
        // The init-capture copies w, since a C++17 lambda cannot capture a structured binding.
        auto rows = [w = w](const Picture& p, int from, int to) {
            return std::vector<uint32_t>(p.pixels.begin() + size_t(from) * w, p.pixels.begin() + size_t(to) * w);
        };
        const int scroll = 25;
        // The start frames include a large one and a negative one, -fps - 2, so second boundaries
        // are checked across zero.
        for (int first : {0, 99990, -fps - 2}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " from frame " + std::to_string(first));
            const Picture start = phonesim::TestPicture(w, h, first, scroll);
            Picture previous = start;
            int changes = 0;
            for (int f = first + 1; f <= first + 3 * fps; ++f) {
                const Picture p = phonesim::TestPicture(w, h, f, scroll);
                ASSERT_EQ(rows(p, bar, h), rows(start, bar, h)) << "page rows at frame " << f;
                // Adding fps before the second modulo keeps negative frames in 0..fps-1: with f =
                // -fps the result is 0, a new second, and with f = -fps - 1 it is fps - 1.
                const bool newSecond = (f % fps + fps) % fps == 0;
                if (newSecond)
                    ++changes;
                EXPECT_EQ(rows(p, 0, bar) != rows(previous, 0, bar), newSecond) << "status bar at frame " << f;
                previous = p;
            }
            // Three seconds of frames after any start cross exactly three second boundaries.
            EXPECT_EQ(changes, 3);
        }
    }
}

TEST(TestPictureTest, ScrollingMovesThePageUp)
{
    // With h 200, firstPageRow is 10. Page rows of b must be a's rows shift further down, and the
    // rows above must stay put.
    const int w = 100, h = 200, shift = 23;
    const int firstPageRow = h / 20;  // below the status bar
    const Picture a = phonesim::TestPicture(w, h, 3, 40);
    const Picture b = phonesim::TestPicture(w, h, 3, 40 + shift);
    EXPECT_NE(a, b);
    for (int y = firstPageRow; y + shift < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(b.At(x, y), a.At(x, y + shift)) << x << "," << y;
    for (int y = 0; y < firstPageRow; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(b.At(x, y), a.At(x, y)) << x << "," << y;
}

// Like a real phone's status bar, no two rows of the test picture's are alike, not even in the
// middle third of the screen, where a studio compares rows to find what scrolls.
TEST(TestPictureTest, StatusBarRowsAllDiffer)
{
    // The sizes run up to 1080x2400, so the bar is long there and every pair of its rows is
    // compared.
    for (auto [w, h] : {std::pair{240, 320}, std::pair{360, 640}, std::pair{1080, 2400}, std::pair{50, 40}}) {
        const int bar = phonesim::TestPictureBarHeight(h);
        ASSERT_GT(bar, 1);
        const Picture p = phonesim::TestPicture(w, h, 1234);
        auto middle = [&](int y) {
            return std::vector<uint32_t>(p.pixels.begin() + y * w + w / 3, p.pixels.begin() + y * w + 2 * w / 3);
        };
        for (int a = 0; a < bar; ++a)
            for (int b = a + 1; b <= bar; ++b)  // the first page row too
                EXPECT_NE(middle(a), middle(b)) << w << "x" << h << " rows " << a << " and " << b;
    }
}

// The whole page is the screen at its top, and what scrolling shows further down.
TEST(TestPictureTest, TheWholePageIsWhatScrollingShows)
{
    // TestPage renders the bar followed by rows page rows. Every scroll up to rows - (h - bar),
    // which brings the last page row to the screen's bottom, must match the screen.
    const int w = 100, h = 200, rows = 500;
    const int bar = phonesim::TestPictureBarHeight(h);
    const Picture page = phonesim::TestPage(w, h, 0, rows);
    ASSERT_EQ(page.height, bar + rows);
    for (int scroll : {0, 1, 17, rows - (h - bar)}) {
        const Picture screen = phonesim::TestPicture(w, h, 0, scroll);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(screen.At(x, y), page.At(x, y < bar ? y : y + scroll)) << scroll << ": " << x << "," << y;
    }
}

// Zero or negative sizes give no pixels; small and very wide sizes, even with a negative frame and
// scroll, give exactly w × h pixels.
TEST(TestPictureTest, TinyAndEmptySizes)
{
    EXPECT_TRUE(phonesim::TestPicture(0, 10, 0).pixels.empty());
    EXPECT_TRUE(phonesim::TestPicture(10, -1, 0).pixels.empty());
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{7, 1}, std::pair{4096, 2}}) {
        const Picture p = phonesim::TestPicture(w, h, -5, -17);
        EXPECT_EQ(p.pixels.size(), size_t(w) * size_t(h));
    }
}

}  // namespace
