/*
 * Checks CFlvFileWriter against FLV bytes built by hand and, where ffmpeg is available, against a
 * decoder. Each test follows the writer's call order: Init with frame and block sizes, optional
 * SetFrameRate and SetVideoDataRate, AddVideoFrame for each frame, then PatchMetadata, Buffer or
 * Save. ParseFlvTags and the big-endian readers walk the written buffer back into tags and Screen
 * Video block sizes, so the tests can count changed blocks, check time stamps and read metadata
 * numbers at fixed offsets.
 */
#include <cstring>
#include <random>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

#include "capture/FlvFileWriter.h"
#include "tests/capture/FlvTestSupport.h"
#include "tests/capture/VideoToolSupport.h"

namespace {

// Fills a row-major w x h frame: red is the column times 7 plus the seed, green the row times 5,
// blue the column XOR row XOR seed, each cut to 8 bits, with the top byte left zero; at x = 1, y =
// 2, seed 0 the pixel is 0x070A03.
std::vector<uint32_t> Gradient(int w, int h, uint32_t seed = 0)
{
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * w + x] = ((uint32_t(x * 7 + seed) & 0xFF) << 16) | ((uint32_t(y * 5) & 0xFF) << 8)
                                    | (uint32_t(x ^ y ^ seed) & 0xFF);
    return px;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

// Appends one ECMA-array entry as the metadata holds it: a two-byte big-endian key length whose
// high byte is always 0, the key, the number marker 0 and the double's eight bytes, most
// significant first. An entry takes 2 + length + 9 bytes, 16 for "width".
void AppendKeyNumber(std::vector<uint8_t>& v, const char* key, double value)
{
    const size_t n = std::strlen(key);
    v.push_back(0);
    v.push_back(uint8_t(n));
    v.insert(v.end(), key, key + n);
    v.push_back(0);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 7; i >= 0; --i)
        v.push_back(uint8_t(bits >> (8 * i)));
}

// Gives an empty vector when the file cannot be opened, which then fails the comparison with the
// buffer.
std::vector<uint8_t> ReadFile(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}

} // namespace

// Frame sizes go into 12-bit fields, so 1 to 4095 pass; a block side is stored as a 4-bit count of
// 16 pixels, so only multiples of 16 from 16 to 256 pass: 24 is no multiple, 272 is 17 x 16, and
// zero or negative sizes are refused.
TEST(FlvFileWriter, InitRefusesSizesTheFieldsCannotHold)
{
    struct Case { int w, h, bw, bh; bool ok; };
    const Case cases[] = {
        {240, 320, 32, 32, true}, {4095, 1, 32, 32, true}, {4096, 16, 32, 32, false}, {16, 4096, 32, 32, false},
        {0, 10, 32, 32, false}, {10, -1, 32, 32, false}, {64, 64, 16, 256, true}, {64, 64, 24, 32, false},
        {64, 64, 272, 32, false}, {64, 64, 32, 0, false},
    };
    for (const Case& c : cases) {
        CFlvFileWriter w;
        EXPECT_EQ(w.Init(c.w, c.h, c.bw, c.bh), c.ok) << c.w << "x" << c.h << " blocks " << c.bw << "x" << c.bh;
    }
}

TEST(FlvFileWriter, HeaderAndMetadataAreByteExact)
{
    CFlvFileWriter w;
    ASSERT_TRUE(w.Init(16, 16, 16, 16));
    w.SetFrameRate(30);
    w.SetVideoDataRate(800);
    const std::vector<uint32_t> frame(256, 0x00123456);
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 0, false, true));
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 33, false, true));
    ASSERT_TRUE(w.PatchMetadata());

    // Flags 0x01: a video stream and no audio (0x04 would announce audio that never comes, and
    // readers would search the whole file for it).
    std::vector<uint8_t> expected = Bytes({'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0,
                                           0x12, 0, 0, 164, 0, 0, 0, 0, 0, 0, 0,
                                           2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a',
                                           8, 0, 0, 0, 7});
    // Duration and lasttimestamp are the 33 ms stamp in seconds; videocodecid 3 matches the low
    // nibble of the video tags' first byte. The entries take 19 + 16 + 17 + 20 + 24 + 23 + 24 =
    // 143 bytes; with 13 for the name string, 5 for the array header and 3 for the end marker that
    // makes the 164 in the tag header.
    AppendKeyNumber(expected, "duration", 0.033);
    AppendKeyNumber(expected, "width", 16);
    AppendKeyNumber(expected, "height", 16);
    AppendKeyNumber(expected, "framerate", 30);
    AppendKeyNumber(expected, "lasttimestamp", 0.033);
    AppendKeyNumber(expected, "videocodecid", 3);
    AppendKeyNumber(expected, "videodatarate", 800);
    // End-of-object marker 0 0 9, then the previous-tag size 175 = 11 header bytes + 164 data
    // bytes.
    for (int b : {0, 0, 9, 0, 0, 0, 175})
        expected.push_back(uint8_t(b));
    // 13 file-header bytes + 11 tag-header bytes + 164 data bytes + 4 size bytes = 192, checking
    // the hand count before the buffer is compared.
    ASSERT_EQ(expected.size(), 192u);

    const std::vector<uint8_t>& f = w.Buffer();
    ASSERT_GT(f.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 192), expected);

    // Key frame tag: one block of 16 x 16, compressed at level 9.
    std::vector<uint8_t> raw(16 * 16 * 3);
    // Pixel 0x00123456 stored blue, green, red as bytes 0x56 0x34 0x12; the block is uniform, so
    // its row order does not change these bytes.
    for (size_t i = 0; i < raw.size(); i += 3) {
        raw[i] = 0x56;
        raw[i + 1] = 0x34;
        raw[i + 2] = 0x12;
    }
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packedLength = uLongf(packed.size());
    // The compressed bytes are compared one for one with the writer's, so this level has to
    // produce the same stream the writer does.
    ASSERT_EQ(compress2(packed.data(), &packedLength, raw.data(), uLong(raw.size()), 9), Z_OK);
    // Tag data length: frame byte and four size bytes, the two-byte block size, then the
    // compressed block.
    const uint32_t keyLength = 5 + 2 + uint32_t(packedLength);
    // 0x13 is frame type 1 (key) with codec 3; 0x00 16 holds block code 0, meaning 16 pixels, in
    // the top four bits and the width 16 in the low twelve, and the height the same way.
    std::vector<uint8_t> key = Bytes({9, 0, 0, int(keyLength), 0, 0, 0, 0, 0, 0, 0, 0x13, 0x00, 16, 0x00, 16,
                                      0, int(packedLength)});
    key.insert(key.end(), packed.begin(), packed.begin() + packedLength);
    for (int b : {0, 0, 0, int(11 + keyLength)})
        key.push_back(uint8_t(b));
    // Repeat tag at 33 ms: 0x23, the size fields, one zero block size.
    const std::vector<uint8_t> repeat = Bytes({9, 0, 0, 7, 0, 0, 33, 0, 0, 0, 0, 0x23, 0, 16, 0, 16, 0, 0, 0, 0, 0, 18});
    // Everything behind the 192 header and metadata bytes must be exactly the key tag followed by
    // the repeat tag, whose 18 is 11 header bytes + 7 data bytes.
    std::vector<uint8_t> rest(f.begin() + 192, f.end());
    std::vector<uint8_t> want = key;
    want.insert(want.end(), repeat.begin(), repeat.end());
    EXPECT_EQ(rest, want);
}

TEST(FlvFileWriter, BlockLayoutAndSizeFields)
{
    // f1 to f4 are the two size fields: 0x10F0 reads block code 1, so (1 + 1) x 16 = 32 pixels,
    // and width 0x0F0 = 240; 0x1140 gives height 320. 240 / 32 rounds up to 8 columns and 320 / 32
    // is 10 rows, 80 blocks; 176 x 208 gives 6 x 7 = 42, and 33 x 1 gives 2 x 1 = 2.
    struct Case { int w, h; int blocks; uint8_t f1, f2, f3, f4; uint16_t lastRowBlockWidth; };
    const Case cases[] = {
        {240, 320, 80, 0x10, 0xF0, 0x11, 0x40, 32},
        {176, 208, 42, 0x10, 0xB0, 0x10, 0xD0, 16},
        {33, 1, 2, 0x10, 0x21, 0x10, 0x01, 1},
    };
    for (const Case& c : cases) {
        CFlvFileWriter w;
        ASSERT_TRUE(w.Init(c.w, c.h, 32, 32));
        EXPECT_EQ(w.BlockCount(), c.blocks);
        const std::vector<uint32_t> frame = Gradient(c.w, c.h);
        ASSERT_TRUE(w.AddVideoFrame(frame.data(), 0, false, true));
        // The first AddVideoFrame also puts the metadata tag in front, so one frame yields two
        // tags.
        const auto tags = ParseFlvTags(w.Buffer());
        ASSERT_EQ(tags.size(), 2u);
        const uint8_t* d = &w.Buffer()[tags[1].dataAt];
        EXPECT_EQ(d[0], 0x13);
        EXPECT_EQ(d[1], c.f1);
        EXPECT_EQ(d[2], c.f2);
        EXPECT_EQ(d[3], c.f3);
        EXPECT_EQ(d[4], c.f4);
        ASSERT_EQ(int(tags[1].blockSizes.size()), c.blocks);
        // A key frame sends every block, partial edge blocks included, so no block size may be
        // zero.
        for (uint16_t s : tags[1].blockSizes)
            EXPECT_GT(s, 0);
        EXPECT_EQ(tags[1].previousTagSize, 11 + tags[1].length);
    }
}

TEST(FlvFileWriter, RepeatsInterFramesKeysAndTimeStamps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CFlvFileWriter w;
    ASSERT_TRUE(w.Init(240, 320, 32, 32));
    w.SetFrameRate(30);
    w.SetVideoDataRate(800);
    std::vector<uint32_t> frame = Gradient(240, 320);
    // Three identical frames: the first becomes a key frame, the next two inter frames whose 80
    // block sizes are all zero, 5 + 80 x 2 = 165 data bytes each.
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 0, false, true));
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 33, false, true));
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 66, false, true));
    // No repeat wanted: nothing appended.
    const size_t before = w.Buffer().size();
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 70, false, false));
    EXPECT_EQ(w.Buffer().size(), before);
    // One pixel in the block of the third row, fifth column.
    frame[size_t(70) * 240 + 140] ^= 0x000100;
    // Row 70 and column 140 fall in block row 70 / 32 = 2 and block column 140 / 32 = 4, entry 2 x
    // 8 + 4 = 20 of the block list checked below.
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 100, false, true));
    // Key flag on an unchanged frame: every block again.
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 16777216 + 0x123456, true, true));

    // 16777216 + 0x123456 = 0x01123456 needs more than the 24 bits of the stamp field, so the last
    // tag carries a non-zero extension byte.
    const auto tags = ParseFlvTags(w.Buffer());
    // Metadata plus five video tags: the frame at 70 ms added none.
    ASSERT_EQ(tags.size(), 6u);
    EXPECT_EQ(tags[0].type, 0x12);
    struct Want { uint8_t first; uint32_t ts; int nonZero; uint32_t length; };
    // Lengths are checked only where they are fixed: the repeats carry 80 zero block sizes, while
    // the changed and key frames depend on compression.
    const Want want[] = {
        {0x13, 0, 80, 0}, {0x23, 33, 0, 5 + 160}, {0x23, 66, 0, 5 + 160}, {0x23, 100, 1, 0}, {0x13, 16777216 + 0x123456, 80, 0},
    };
    for (size_t i = 0; i < 5; ++i) {
        const FlvTag& t = tags[i + 1];
        EXPECT_EQ(t.type, 0x09);
        EXPECT_EQ(w.Buffer()[t.dataAt], want[i].first) << i;
        EXPECT_EQ(t.timeStamp, want[i].ts) << i;
        int nonZero = 0;
        for (uint16_t s : t.blockSizes)
            nonZero += s != 0;
        EXPECT_EQ(nonZero, want[i].nonZero) << i;
        if (want[i].length) {
            EXPECT_EQ(t.length, want[i].length) << i;
        }
    }
    EXPECT_NE(tags[4].blockSizes[2 * 8 + 4], 0);
    // The extension byte holds the top bits.
    const size_t header = tags[5].dataAt - 11;
    EXPECT_EQ(w.Buffer()[header + 7], 0x01);
    EXPECT_EQ(BeU24(&w.Buffer()[header + 4]), 0x123456u);

    const QString name = dir.filePath("t.flv");
    // No PatchMetadata is called here, yet the saved duration equals the last stamp, 17970262 ms
    // read as 17970.262 s.
    ASSERT_TRUE(w.Save(name));
    const std::vector<uint8_t> saved = ReadFile(name);
    EXPECT_EQ(saved, w.Buffer());
    const auto savedTags = ParseFlvTags(saved);
    // The offset below adds one for the number marker that follows the eight letters of the key.
    const uint8_t* meta = &saved[savedTags[0].dataAt];
    // duration sits right behind the array header: 13 + 5 + 2 + 8 bytes into the data.
    EXPECT_DOUBLE_EQ(BeDouble(meta + 13 + 5 + 2 + 8 + 1), (16777216 + 0x123456) / 1000.0);
}

TEST(FlvFileWriter, ThreeUnchangedFramesGiveKeyAndTwoRepeats)
{
    CFlvFileWriter w;
    ASSERT_TRUE(w.Init(176, 208, 32, 32));
    w.SetFrameRate(30);
    w.SetVideoDataRate(800);
    const std::vector<uint32_t> frame = Gradient(176, 208);
    for (uint32_t ts : {0u, 33u, 66u})
        ASSERT_TRUE(w.AddVideoFrame(frame.data(), ts, false, true));
    ASSERT_TRUE(w.PatchMetadata());
    const auto tags = ParseFlvTags(w.Buffer());
    ASSERT_EQ(tags.size(), 4u);
    // A repeat for 42 blocks: 5 header bytes plus 42 zero sizes of 2 bytes, 89 in all.
    EXPECT_EQ(tags[2].length, 5u + 2 * 42);
    const uint8_t* meta = &w.Buffer()[tags[0].dataAt];
    const size_t duration = 13 + 5 + 2 + 8 + 1;
    // lasttimestamp's value lies behind duration's 8 bytes and the width, height and framerate
    // entries, each 2 + key length + 9 bytes, then its own 2-byte length, 13 letters and number
    // marker.
    const size_t lastTs = duration + 8 + (2 + 5 + 9) + (2 + 6 + 9) + (2 + 9 + 9) + 2 + 13 + 1;
    // The last stamp, 66 ms, appears as 0.066 seconds in both numbers.
    EXPECT_DOUBLE_EQ(BeDouble(meta + duration), 0.066);
    EXPECT_DOUBLE_EQ(BeDouble(meta + lastTs), 0.066);
}

TEST(FlvFileWriter, FailuresSurface)
{
    CFlvFileWriter w;
    const std::vector<uint32_t> frame(64 * 64, 0);
    EXPECT_FALSE(w.AddVideoFrame(frame.data(), 0, false, true)); // not initialised
    ASSERT_TRUE(w.Init(64, 64, 32, 32));
    // After Init but before any frame there is no header, so repeats, patching and saving all
    // fail, and the failed Save leaves no file behind.
    EXPECT_FALSE(w.AddRepeatFrame(0));       // no header yet
    EXPECT_FALSE(w.PatchMetadata());         // nothing to patch
    QTemporaryDir dir;
    EXPECT_FALSE(w.Save(dir.filePath("none.flv")));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.flv")));
    ASSERT_TRUE(w.AddVideoFrame(frame.data(), 0, false, true));
    // A folder that does not exist makes Save fail rather than be created.
    EXPECT_FALSE(w.Save(dir.filePath("missing/folder/x.flv")));
    EXPECT_TRUE(w.Save(dir.filePath("x.flv")));
}

TEST(FlvFileWriter, EveryFrameDecodesPixelExact)
{
    VELMAR_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case { int w, h; int keyEvery; };
    // Partial edge blocks in both directions, exact multiples, and one block smaller than a block.
    const Case cases[] = {{50, 37, 0}, {64, 64, 3}, {20, 10, 1}, {97, 70, 4}};
    // 50 x 37 leaves partial blocks on both axes, 64 x 64 fits 2 x 2 blocks exactly, 20 x 10 is
    // smaller than one block and 97 x 70 gives 4 x 3 blocks with partial ones; keyEvery 0 never
    // sets the key flag and 1 sets it on every frame.
    for (const Case& c : cases) {
        CFlvFileWriter w;
        ASSERT_TRUE(w.Init(c.w, c.h, 32, 32));
        w.SetFrameRate(10);
        w.SetVideoDataRate(800);
        // Seeded from the size, so each case changes the same pixels on every run.
        std::mt19937 rng(uint32_t(c.w * 131 + c.h));
        std::vector<uint32_t> frame = Gradient(c.w, c.h, 3);
        QByteArray expected;
        // Twelve frames cycle through four kinds: after the first frame, i % 4 == 0 leaves the
        // frame unchanged so a repeat is written, 1 flips one random pixel's low red bit, 2 sets
        // the last pixel to a random colour and 3 adds 0x030201 to every pixel, keeping 24 bits.
        for (int i = 0; i < 12; ++i) {
            if (i % 4 == 1) // one pixel, including the edge pixels of partial blocks
                frame[(size_t(rng()) % frame.size())] ^= 0x010000;
            else if (i % 4 == 2)
                frame[frame.size() - 1] = rng() & 0xFFFFFF;
            else if (i % 4 == 3)
                for (auto& p : frame)
                    p = (p + 0x030201) & 0xFFFFFF;
            const bool key = c.keyEvery && i % c.keyEvery == 0;
            ASSERT_TRUE(w.AddVideoFrame(frame.data(), uint32_t(i * 100), key, true));
            // Every frame, repeats included, is expected as one top-down BGR picture in the
            // decoder's output, so 12 pictures per case.
            expected += ToTopDownBgr(frame, c.w, c.h);
        }
        const QString name = dir.filePath(QStringLiteral("f%1x%2.flv").arg(c.w).arg(c.h));
        ASSERT_TRUE(w.Save(name));
        // The decoded bytes must match exactly, so a block wrongly skipped as unchanged or cut
        // wrongly at an edge shows up here.
        const QByteArray decoded = DecodeBgr24(name);
        ASSERT_EQ(decoded.size(), expected.size()) << c.w << "x" << c.h;
        EXPECT_TRUE(decoded == expected) << c.w << "x" << c.h;
    }
}
