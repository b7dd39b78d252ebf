// Run decoding and the handling of screen updates in the engine.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "link/ScreenDecoder.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/phonesim/ScreenEncoder.h"

using namespace proto;
using screen::RunHeaderForm;
using screen::RunResult;

namespace {

struct PixelCase {
    const char* name;
    int format;
    Bytes runData;  // variable-form runs
    std::vector<uint32_t> pixels;
};

TEST(RunDecoding, LiteralPixelsOfEachFormat)
{
    const PixelCase cases[] = {
        {"16 greys, odd count ends on a low nibble", 1, {0x43, 0x21, 0x0F}, {0x111111, 0x222222, 0xFFFFFF}},
        {"16 greys entry 14 is 248", 1, {0x41, 0x0E}, {0xF8F8F8}},
        {"256 colours white", 2, {0x41, 0xFF}, {0xFFFFFF}},
        {"256 colours entry 6 is 220", 2, {0x41, 0x06}, {0xDC0000}},
        {"256 colours green and blue", 2, {0x42, 0x38, 0x80}, {0x00FF00, 0x0000AA}},
        {"4096 colours one pixel takes three bytes", 4, {0x41, 0x0E, 0x00, 0x99, 0x41, 0x0F, 0x00, 0x00},
         {0x0000F8, 0x0000FF}},
        {"4096 colours pair", 4, {0x42, 0x12, 0x34, 0x56}, {0x441122, 0x335566}},
        {"65536 colours", 8, {0x44, 0xFF, 0xFF, 0x00, 0xF8, 0x1E, 0x00, 0xE0, 0x07},
         {0xFFFFFF, 0xFF0000, 0x0000F0, 0x00FF00}},
        {"65536 colours mid levels", 8, {0x41, 0x41, 0x08}, {0x080808}},
        {"24-bit is B, G, R", 16, {0x42, 0x01, 0x02, 0x03, 0xFF, 0x80, 0x00}, {0x030201, 0x0080FF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> scratch(8, 0xDEADBEEF);
        EXPECT_EQ(screen::DecodeRuns(c.format, RunHeaderForm::Variable, c.runData.data(), c.runData.size(),
                                     scratch.data(), scratch.size()),
                  RunResult::Complete);
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(scratch[i], c.pixels[i]) << "pixel " << i;
        EXPECT_EQ(scratch[c.pixels.size()], 0xDEADBEEF);
    }
}

// How far from the start literal runs wrote the scratch before the first skip or the stop.
TEST(RunDecoding, LiteralSpansAreWhatTheLiteralsWrote)
{
    using Spans = std::vector<std::pair<size_t, size_t>>;
    const struct {
        const char* what;
        Bytes runs;  // variable-form runs of 256 colours
        Spans spans;
    } cases[] = {
        {"literals only", {0x42, 1, 2, 0x41, 3}, {{0, 3}}},
        {"a skip after two", {0x42, 1, 2, 0xC3, 0x41, 3}, {{0, 2}, {5, 6}}},
        {"two skips", {0x42, 1, 2, 0xC1, 0x41, 3, 0xC2, 0x41, 4}, {{0, 2}, {3, 4}, {6, 7}}},
        {"a skip first", {0xC1, 0x42, 1, 2}, {{1, 3}}},
        {"an empty skip changes nothing", {0x42, 1, 2, 0xC0, 0x41, 3}, {{0, 3}}},
        {"a literal cut short ends it", {0x42, 1, 2, 0x43, 3}, {{0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> scratch(8);
        screen::LiteralSpans literals;
        screen::DecodeRuns(2, RunHeaderForm::Variable, c.runs.data(), c.runs.size(), scratch.data(), scratch.size(),
                           nullptr, screen::DecodeKernel::Fast, &literals);
        Spans got;
        for (const auto& span : literals.Spans())
            got.emplace_back(span.begin, span.end);
        EXPECT_EQ(got, c.spans);
    }
}

struct HeaderCase {
    const char* name;
    RunHeaderForm form;
    Bytes header;
    bool literal;
    size_t count;
};

TEST(RunDecoding, RunHeaderForms)
{
    const HeaderCase cases[] = {
        {"variable one byte literal", RunHeaderForm::Variable, {0x45}, true, 5},
        {"variable one byte skip", RunHeaderForm::Variable, {0xC5}, false, 5},
        {"variable two bytes", RunHeaderForm::Variable, {0x01, 0x82}, true, 129},
        {"variable three bytes", RunHeaderForm::Variable, {0x01, 0x02, 0x01}, true, 8321},
        {"variable three byte skip", RunHeaderForm::Variable, {0x81, 0x02, 0x01}, false, 8321},
        {"fixed four literal", RunHeaderForm::Fixed4, {0x03, 0x00, 0x80, 0x00}, true, 3},
        {"fixed four skip", RunHeaderForm::Fixed4, {0x03, 0x00, 0x00, 0x00}, false, 3},
        {"fixed four skip uses all bits", RunHeaderForm::Fixed4, {0x00, 0x00, 0x00, 0x01}, false, 0x1000000},
        {"fixed three literal", RunHeaderForm::Fixed3, {0x02, 0x01, 0x80}, true, 258},
        {"fixed three skip", RunHeaderForm::Fixed3, {0x02, 0x01, 0x00}, false, 258},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run is followed by a one-pixel literal marker in 256 colours, so its position shows
        // how far the output advanced; literal runs carry their pixels (all 0x07).
        Bytes data = c.header;
        if (c.literal)
            data.insert(data.end(), c.count, 0x07);
        const Bytes marker = c.form == RunHeaderForm::Variable ? Bytes{0x41, 0xFF}
                             : c.form == RunHeaderForm::Fixed3 ? Bytes{0x01, 0x00, 0x80, 0xFF}
                                                               : Bytes{0x01, 0x00, 0x80, 0x00, 0xFF};
        data.insert(data.end(), marker.begin(), marker.end());
        std::vector<uint32_t> scratch(c.count + 2, 0x123456);
        ASSERT_EQ(screen::DecodeRuns(2, c.form, data.data(), data.size(), scratch.data(), scratch.size()),
                  RunResult::Complete);
        const uint32_t expectedRun = c.literal ? screen::Pixel256(0x07) : 0x123456;
        EXPECT_EQ(scratch[0], expectedRun);
        EXPECT_EQ(scratch[c.count - 1], expectedRun);
        EXPECT_EQ(scratch[c.count], 0xFFFFFFu & screen::Pixel256(0xFF));
        EXPECT_EQ(scratch[c.count + 1], 0x123456u);
    }
}

TEST(RunDecoding, BadRunsStopWithoutWritingOutside)
{
    struct Case {
        const char* name;
        int format;
        Bytes data;
        RunResult result;
        size_t written;  // pixels written before the stop
    } cases[] = {
        {"literal cut short", 8, {0x41, 0x00, 0x00, 0x43, 0x01, 0x02, 0x03}, RunResult::Truncated, 1},
        {"odd 4096 literal missing its third byte", 4, {0x41, 0x00, 0x00}, RunResult::Truncated, 0},
        {"two-byte header cut", 16, {0x01}, RunResult::Truncated, 0},
        {"three-byte header cut", 16, {0x01, 0x02}, RunResult::Truncated, 0},
        {"literal past the scratch", 2, {0x41, 0x00, 0x45, 1, 2, 3, 4, 5}, RunResult::Overflow, 1},
        {"skip past the scratch then literal", 2, {0xC4, 0x41, 0x00}, RunResult::Overflow, 0},
        {"no decoder for the format", 0x7E, {0x41, 0x00}, RunResult::UnknownFormat, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> buf(4 + 2, 0xEEEEEEEE);  // 4 usable pixels and two guards
        EXPECT_EQ(screen::DecodeRuns(c.format, RunHeaderForm::Variable, c.data.data(), c.data.size(), buf.data(), 4),
                  c.result);
        for (size_t i = c.written; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], 0xEEEEEEEEu) << "pixel " << i;
    }
}

// Literal pixels by the plain per-pixel arithmetic: the palettes of the packed formats, the
// scaling of 65536 colours, the bytes of 24-bit colour.
std::vector<uint32_t> PlainPixels(int format, const uint8_t* bytes, size_t count)
{
    using screen::kB4;
    using screen::kL16;
    using screen::kL8;
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; };
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
        if (format == 1) {
            const uint8_t b = bytes[i / 2];
            const uint32_t g = kL16[i % 2 ? b >> 4 : b & 15];
            out.push_back(rgb(g, g, g));
        } else if (format == 2) {
            const uint8_t c = bytes[i];
            out.push_back(rgb(kL8[c & 7], kL8[(c >> 3) & 7], kB4[c >> 6]));
        } else if (format == 8) {
            const uint32_t v = bytes[2 * i] | uint32_t(bytes[2 * i + 1]) << 8;
            const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            out.push_back(rgb(r == 31 ? 255 : r * 8, g == 63 ? 255 : g * 4, b == 31 ? 255 : b * 8));
        } else if (format == 16) {
            out.push_back(rgb(bytes[3 * i + 2], bytes[3 * i + 1], bytes[3 * i]));
        } else {
            const uint8_t* p = bytes + i / 2 * 3;
            out.push_back(i % 2 ? rgb(kL16[p[1] >> 4], kL16[p[2] >> 4], kL16[p[2] & 15])
                                : rgb(kL16[p[1] & 15], kL16[p[0] >> 4], kL16[p[0] & 15]));
        }
    }
    return out;
}

// One literal of count pixels in the four-byte header form with random pixel bytes; the data
// ends with the literal's last byte, so a read past it is a read past the buffer.
Bytes RandomLiteral(int format, size_t count, std::mt19937& random)
{
    Bytes data = {uint8_t(count), uint8_t(count >> 8), uint8_t(0x80 | (count >> 16)), 0};
    for (size_t i = 0; i < phonesim::LiteralBytes(format, count); ++i)
        data.push_back(uint8_t(random()));
    data.shrink_to_fit();  // no room after the last byte, so the sanitizers see a read past it
    return data;
}

const std::pair<screen::DecodeKernel, const char*> kKernels[] = {
    {screen::DecodeKernel::Fast, "fast"}, {screen::DecodeKernel::Ssse3, "ssse3"}, {screen::DecodeKernel::Plain, "plain"}};

TEST(RunDecoding, PackedLiteralsOfEveryLengthMatchThePlainArithmetic)
{
    // Every count up to a few vector steps (each remainder of each step, odd and even), and
    // counts around the pieces the decoder works in.
    std::vector<size_t> counts = {2047, 2048, 2049, 2050, 2051, 4099};
    for (size_t count = 1; count <= 70; ++count)
        counts.push_back(count);
    std::mt19937 random(20);
    for (int format : {1, 2, 4})
        for (const auto& [kernel, kernelName] : kKernels)
            for (size_t count : counts) {
                SCOPED_TRACE(std::string("format ") + std::to_string(format) + ", " + kernelName + ", " +
                             std::to_string(count) + " pixels");
                const Bytes data = RandomLiteral(format, count, random);
                std::vector<uint32_t> scratch(count + 2, 0xEEEEEEEE);
                ASSERT_EQ(screen::DecodeRuns(format, RunHeaderForm::Fixed4, data.data(), data.size(), scratch.data(),
                                             count, nullptr, kernel),
                          RunResult::Complete);
                EXPECT_EQ(std::vector<uint32_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(count)),
                          PlainPixels(format, data.data() + 4, count));
                EXPECT_EQ(scratch[count], 0xEEEEEEEEu);
                EXPECT_EQ(scratch[count + 1], 0xEEEEEEEEu);
            }
}

TEST(RunDecoding, PackedLiteralsAcrossOddRowsLandInTheirFrameRows)
{
    // One literal covers all carried rows, so rows of odd width start inside a packed pair.
    const int widths[] = {1, 3, 5, 17, 33, 45, 71, 2100};
    constexpr int kRows = 5;
    std::mt19937 random(21);
    for (int format : {1, 2, 4})
        for (const auto& [kernel, kernelName] : kKernels)
            for (int w0 : widths) {
                SCOPED_TRACE(std::string("format ") + std::to_string(format) + ", " + kernelName + ", rows of " +
                             std::to_string(w0));
                const int W = w0 + 3, H = kRows + 1;
                const size_t count = size_t(w0) * kRows;
                const Bytes data = RandomLiteral(format, count, random);
                std::vector<uint32_t> scratch(size_t(W) * H * 2, 0xEEEEEEEE);
                std::vector<uint32_t> frame(size_t(W) * H, 0xDDDDDDDD);
                const screen::FrameTarget target{frame.data(), W, H, w0, kRows};
                ASSERT_EQ(screen::DecodeRuns(format, RunHeaderForm::Fixed4, data.data(), data.size(), scratch.data(),
                                             scratch.size(), &target, kernel),
                          RunResult::Complete);
                const std::vector<uint32_t> expected = PlainPixels(format, data.data() + 4, count);
                EXPECT_EQ(std::vector<uint32_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(count)), expected);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const int row = H - 1 - y;  // bottom-up: the first carried row is the top one
                        const uint32_t want = row < kRows && x < w0 ? expected[size_t(row) * w0 + x] : 0xDDDDDDDD;
                        ASSERT_EQ(frame[size_t(y) * W + x], want) << "frame row " << y << ", column " << x;
                    }
            }
}

TEST(RunDecoding, ShortRunsOfEveryLengthReachTheirFrameRows)
{
    // Skips and literals of 1 to 20 pixels in turn, over rows of odd widths: each run lands in
    // its frame rows, skipped pixels show what the scratch held, and nothing outside the carried
    // rows and columns changes.
    constexpr uint32_t kOutside = 0xDDDDDDDD;
    std::mt19937 random(22);
    for (int format : {1, 2, 4, 8, 16})
        for (int w0 : {1, 7, 13, 29}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", rows of " + std::to_string(w0));
            const int W = w0 + 2, H = 9, h0 = 8;
            const size_t carried = size_t(w0) * h0;
            std::vector<uint32_t> scratch(size_t(W) * H * 2);
            for (uint32_t& p : scratch)
                p = random() & 0xFFFFFF;
            std::vector<uint32_t> expected = scratch;
            Bytes data;
            size_t out = 0;
            for (size_t n = 1; out < carried; n = n % 20 + 1) {
                const size_t skip = std::min(n, carried - out);
                data.insert(data.end(), {uint8_t(skip), 0, 0, 0});
                out += skip;
                const size_t count = std::min(21 - n, carried - out);
                if (count == 0)
                    break;
                const Bytes literal = RandomLiteral(format, count, random);
                data.insert(data.end(), literal.begin(), literal.end());
                const std::vector<uint32_t> pixels = PlainPixels(format, literal.data() + 4, count);
                std::copy(pixels.begin(), pixels.end(), expected.begin() + std::ptrdiff_t(out));
                out += count;
            }
            std::vector<uint32_t> frame(size_t(W) * H, kOutside);
            const screen::FrameTarget target{frame.data(), W, H, w0, h0};
            ASSERT_EQ(screen::DecodeRuns(format, RunHeaderForm::Fixed4, data.data(), data.size(), scratch.data(),
                                         scratch.size(), &target),
                      RunResult::Complete);
            EXPECT_EQ(scratch, expected);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const int row = H - 1 - y;
                    const uint32_t want = row < h0 && x < w0 ? expected[size_t(row) * w0 + x] : kOutside;
                    ASSERT_EQ(frame[size_t(y) * W + x], want) << "frame row " << y << ", column " << x;
                }
        }
}

// A screen-update message in any header form.
Bytes UpdateFrame(uint8_t flags, uint8_t format, uint16_t w0, uint16_t h0, uint16_t W, uint16_t H, const Bytes& runs)
{
    Bytes body(10);
    body[0] = flags;
    body[1] = format;
    WriteBE16(&body[2], w0);
    WriteBE16(&body[4], h0);
    WriteBE16(&body[6], W);
    WriteBE16(&body[8], H);
    body.insert(body.end(), runs.begin(), runs.end());
    return MakeFrame(MsgScreenUpdate, body);
}

Bytes Deflate(const Bytes& in)
{
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

class ScreenUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        link.SetClock([this] { return now; });
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
        ASSERT_TRUE(link.IsConnected());
        link.writes.clear();
    }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    MemoryLink link;
    FakeLinkView view;
};

const Bytes kRefreshFrame = {0x16, 0x01, 0, 0, 0, 8, 0x90, 4};

// 4 x 3 screen, 256 colours: full screen of pixel byte v.
Bytes Full(uint8_t v) { return Bytes{0x4C, v, v, v, v, v, v, v, v, v, v, v, v}; }

TEST_F(ScreenUpdateTest, RowsAreCopiedBottomUpAndPartialUpdatesKeepTheRest)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    ASSERT_EQ(view.newFrames.size(), 1u);
    EXPECT_EQ(view.newFrames[0], (std::vector<int>{0, 0, 4, 3}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(view.At(x, y), screen::Pixel256(0x07));

    // Two rows of two pixels: only the top-left 2 x 2 changes; the first run data row goes on top.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 4, 3, {0x44, 0xFF, 0x00, 0x38, 0x80}));
    EXPECT_EQ(view.At(0, 0), 0xFFFFFFu);
    EXPECT_EQ(view.At(1, 0), 0x000000u);
    EXPECT_EQ(view.At(0, 1), 0x00FF00u);
    EXPECT_EQ(view.At(1, 1), 0x0000AAu);
    EXPECT_EQ(view.At(2, 0), screen::Pixel256(0x07));
    EXPECT_EQ(view.At(0, 2), screen::Pixel256(0x07));
    EXPECT_EQ(view.At(3, 2), screen::Pixel256(0x07));
}

TEST_F(ScreenUpdateTest, SkipRunsKeepEarlierPixels)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    // Skip 5, one white pixel, skip the rest.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, 0xFF, 0xC6}));
    EXPECT_EQ(view.At(1, 1), 0xFFFFFFu);
    EXPECT_EQ(view.At(0, 1), screen::Pixel256(0x07));
    EXPECT_EQ(view.At(2, 1), screen::Pixel256(0x07));
}

TEST_F(ScreenUpdateTest, CompressedUpdatesAndTheirFailures)
{
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(0xFF))));
    EXPECT_EQ(view.At(3, 2), 0xFFFFFFu);
    EXPECT_TRUE(link.writes.empty());

    Bytes corrupt = Deflate(Full(0x00));
    corrupt[corrupt.size() / 2] ^= 0x5A;
    Bytes badChecksum = Deflate(Full(0x00));
    badChecksum.back() ^= 0x01;
    Bytes cutShort = Deflate(Full(0x00));
    cutShort.pop_back();
    // More than the ceiling of 8 bytes per screen pixel.
    const Bytes tooBig = Deflate(Bytes(4 * 3 * CPhoneLink::kMaxInflatedBytesPerPixel + 1, 0x41));
    const struct {
        const char* what;
        Bytes payload;
    } cases[] = {{"corrupt", corrupt}, {"bad checksum", badChecksum}, {"cut short", cutShort},
                 {"past the ceiling", tooBig}, {"not zlib", Bytes{1, 2, 3}}};
    for (const auto& [what, payload] : cases) {
        SCOPED_TRACE(what);
        link.writes.clear();
        now += CPhoneLink::kBadUpdateRefreshInterval;
        const size_t frames = view.newFrames.size();
        link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, payload));
        EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
        EXPECT_EQ(view.newFrames.size(), frames);
        EXPECT_EQ(view.At(0, 0), 0xFFFFFFu);
    }
    EXPECT_TRUE(link.IsConnected());
}

TEST_F(ScreenUpdateTest, RunDataPastTheUsualBufferIsShownUpToTheCeiling)
{
    // A full screen followed by empty skip runs: 80 bytes, past the 6 bytes per pixel of the usual
    // buffer but within the ceiling.
    Bytes runs = Full(0x33);
    runs.resize(80, 0xC0);
    ASSERT_GT(runs.size(), 4u * 3 * 6);
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(runs)));
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(view.At(3, 2), screen::Pixel256(0x33));
    EXPECT_EQ(link.InflateCapacity(), 4u * 3 * CPhoneLink::kMaxInflatedBytesPerPixel);

    // Exactly the ceiling still fits; one byte more does not.
    runs = Full(0x44);
    runs.resize(4 * 3 * CPhoneLink::kMaxInflatedBytesPerPixel, 0xC0);
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(runs)));
    EXPECT_EQ(view.At(0, 0), screen::Pixel256(0x44));
    EXPECT_TRUE(link.writes.empty());
    runs.push_back(0xC0);
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(runs)));
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
}

TEST_F(ScreenUpdateTest, AStreamOfBadUpdatesAsksForOneRefreshPerInterval)
{
    using std::chrono::milliseconds;
    Bytes corrupt = Deflate(Full(0x00));
    corrupt[corrupt.size() / 2] ^= 0x5A;
    const Bytes bad = UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, corrupt);
    const Bytes good = UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(0x07)));
    auto refreshes = [&] { return std::count(link.writes.begin(), link.writes.end(), kRefreshFrame); };

    for (int i = 0; i < 50; ++i)
        link.Feed(bad);
    EXPECT_EQ(refreshes(), 1);
    now += CPhoneLink::kBadUpdateRefreshInterval - milliseconds(1);
    link.Feed(good);  // a good update in between changes nothing
    for (int i = 0; i < 50; ++i)
        link.Feed(bad);
    EXPECT_EQ(refreshes(), 1);
    now += milliseconds(1);
    for (int i = 0; i < 50; ++i)
        link.Feed(bad);
    EXPECT_EQ(refreshes(), 2);
    // A whole second of bad updates, one every 10 ms: one more refresh.
    for (int i = 0; i < 100; ++i) {
        now += milliseconds(10);
        link.Feed(bad);
    }
    EXPECT_EQ(refreshes(), 3);
    EXPECT_EQ(link.writes.size(), 3u) << "nothing but the refreshes was sent";

    // The limit is per link: another link asks at once.
    MemoryLink other;
    FakeLinkView otherView;
    other.SetClock([this] { return now; });
    other.SetView(&otherView);
    other.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    other.writes.clear();
    other.Feed(bad);
    EXPECT_EQ(other.writes, std::vector<Bytes>{kRefreshFrame});
}

// Updates of a part of a screen the link never had whole (its first updates got lost) show what
// they change over nothing: the phone is asked for the whole screen, once an interval, until an
// update brings it all.
TEST_F(ScreenUpdateTest, PartsOfAScreenNeverWholeAskForTheWholeScreenUntilItComes)
{
    using std::chrono::milliseconds;
    // Skip 5, one white pixel, skip the rest: a part of the screen.
    const Bytes part = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, 0xFF, 0xC6});
    const Bytes whole = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07));
    auto refreshes = [&] { return std::count(link.writes.begin(), link.writes.end(), kRefreshFrame); };

    link.Feed(part);
    EXPECT_EQ(view.At(1, 1), 0xFFFFFFu);
    EXPECT_EQ(refreshes(), 1);
    for (int i = 0; i < 10; ++i)
        link.Feed(part);
    EXPECT_EQ(refreshes(), 1);
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.Feed(part);
    EXPECT_EQ(refreshes(), 2) << "a lost request is made again";

    link.Feed(whole);
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.Feed(part);
    EXPECT_EQ(refreshes(), 2) << "the screen was whole";
    EXPECT_EQ(view.At(0, 0), screen::Pixel256(0x07));
    EXPECT_EQ(link.writes.size(), 2u) << "nothing but the refreshes was sent";

    // Rows of another shape start anew: a part of them asks again; all of them is whole.
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 4, 3, {0xC1, 0x43, 1, 2, 3}));
    EXPECT_EQ(refreshes(), 3);
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 4, 3, {0x44, 1, 2, 3, 4}));
    EXPECT_EQ(refreshes(), 3);
}

// Rows of one width are the same rows whatever the update's row count: updates of fewer rows
// (down to the last row that changed) keep what is whole, and ask for nothing.
TEST_F(ScreenUpdateTest, UpdatesOfFewerRowsKeepWhatIsWhole)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    for (int i = 0; i < 50; ++i) {
        now += std::chrono::milliseconds(200);
        // The top row: skip 1, one pixel, skip 2; then the top two rows: skip 5, one pixel.
        link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 3, {0xC1, 0x41, uint8_t(i), 0xC2}));
        link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 2, 4, 3, {0xC5, 0x41, uint8_t(i + 1), 0xC2}));
        // A row of nothing but skips.
        link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 3, {0xC4, 0xC0, 0xC0}));
    }
    EXPECT_TRUE(link.writes.empty()) << "nothing asked for";
    EXPECT_EQ(view.At(1, 0), screen::Pixel256(49));
    EXPECT_EQ(view.At(1, 1), screen::Pixel256(50));
    EXPECT_EQ(view.At(0, 0), screen::Pixel256(0x07));
    EXPECT_EQ(view.At(3, 2), screen::Pixel256(0x07));
}

// A whole screen in several updates: the top rows, then the rest after a skip over them. Rows
// below updates that are whole in themselves are asked for only once they stayed missing for an
// interval; rows that an update skips without ever having had them, at once.
TEST_F(ScreenUpdateTest, AWholeScreenInSeveralUpdatesAsksForNothing)
{
    auto refreshes = [&] { return std::count(link.writes.begin(), link.writes.end(), kRefreshFrame); };
    const Bytes topRow = UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 3, {0x44, 1, 2, 3, 4});
    const Bytes rest = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC4, 0x48, 5, 6, 7, 8, 9, 10, 11, 12});
    for (int i = 0; i < 5; ++i) {
        link.Feed(topRow);
        now += std::chrono::milliseconds(300);
        link.Feed(rest);
        now += std::chrono::milliseconds(300);
    }
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(view.At(3, 0), screen::Pixel256(4));
    EXPECT_EQ(view.At(0, 2), screen::Pixel256(9));

    // On another link the rest never comes: once the top rows alone went on for an interval,
    // the rest is asked for.
    MemoryLink other;
    FakeLinkView otherView;
    other.SetClock([this] { return now; });
    other.SetView(&otherView);
    other.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    other.writes.clear();
    other.Feed(topRow);
    now += CPhoneLink::kBadUpdateRefreshInterval - std::chrono::milliseconds(1);
    other.Feed(topRow);
    EXPECT_TRUE(other.writes.empty());
    now += std::chrono::milliseconds(1);
    other.Feed(topRow);
    EXPECT_EQ(other.writes, std::vector<Bytes>{kRefreshFrame});
}

// Literals between skips: only what they wrote is had. An update over nothing that skips twice,
// or skips once inside and once past its rows, is not a whole screen.
TEST_F(ScreenUpdateTest, AnUpdateOverNothingThatSkipsTwiceAsksForTheWholeScreen)
{
    const struct {
        const char* what;
        Bytes runs;
    } cases[] = {
        {"two skips between literals", {0x42, 1, 2, 0xC1, 0x41, 3, 0xC1, 0x47, 1, 2, 3, 4, 5, 6, 7}},
        {"a skip inside, one past the rows", {0x42, 1, 2, 0xC1, 0x49, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink fresh;
        FakeLinkView freshView;
        fresh.SetClock([this] { return now; });
        fresh.SetView(&freshView);
        fresh.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
        fresh.writes.clear();
        fresh.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, c.runs));
        EXPECT_EQ(fresh.writes, std::vector<Bytes>{kRefreshFrame});
    }
}

// A phone whose answers never make the screen whole is asked less and less often: after an
// interval, then twice the last wait, up to the longest.
TEST_F(ScreenUpdateTest, AnswersThatNeverMakeTheScreenWholeAreAskedForLessAndLessOften)
{
    using std::chrono::milliseconds;
    const Bytes part = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, 0xFF, 0xC6});
    const auto start = now;
    std::vector<long long> asked;  // seconds from the start
    for (int tick = 0; tick <= 300 * 10; ++tick) {
        link.writes.clear();
        link.Feed(part);
        if (link.writes == std::vector<Bytes>{kRefreshFrame})
            asked.push_back(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
        now += milliseconds(100);
    }
    EXPECT_EQ(asked, (std::vector<long long>{0, 1, 3, 7, 15, 31, 63, 127, 191, 255}));

    // Once the screen was whole, the waits of a new loss start again from one interval.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 4, 3, {0xC4, 0xC0, 0xC0}));
    link.writes.clear();
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 4, 3, {0xC4, 0xC0, 0xC0}));
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
}

// Runs of the variable form for the tests below: a skip of n pixels, a literal of n pixels of
// 256-colour byte v.
Bytes Skip(size_t n)
{
    if (n < 64)
        return {uint8_t(0xC0 | n)};
    return {uint8_t(0x80 | (n & 0x3F)), uint8_t(0x80 | (n >> 6))};
}

Bytes Literal(size_t n, uint8_t v)
{
    Bytes b = n < 64 ? Bytes{uint8_t(0x40 | n)} : Bytes{uint8_t(n & 0x3F), uint8_t(0x80 | (n >> 6))};
    b.insert(b.end(), n, v);
    return b;
}

// A 4 x 3 phone that has just greeted a link of its own.
struct GreetedPhone {
    explicit GreetedPhone(const std::chrono::steady_clock::time_point& now, uint16_t w = 4, uint16_t h = 3)
    {
        link.SetClock([&now] { return now; });
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, w, h)));
        link.writes.clear();
    }
    long Refreshes() const { return std::count(link.writes.begin(), link.writes.end(), kRefreshFrame); }
    FakeLinkView view;
    MemoryLink link;
};

// What the record of received rows makes of a few updates, seen by updates that follow for
// longer than the interval and skip every pixel of their rows (all rows, or only the top one):
// the whole screen is asked for exactly when a row shows something the phone never sent.
TEST_F(ScreenUpdateTest, UpdatesThatSkipEverythingAskOnlyWhenARowWasNeverReceived)
{
    const auto update = [](uint16_t w0, uint16_t h0, const Bytes& runs) {
        return UpdateFrame(UpdateVariableHeaders, 2, w0, h0, 4, 3, runs);
    };
    const Bytes nothing = {0xC0, 0xC0, 0xC0};  // empty runs: the message's shortest data
    const Bytes whole = update(4, 3, Literal(12, 7));
    const Bytes clearFrame;  // the view whites its frame where it is (a phone attached anew)
    const Bytes allRows = update(4, 3, Concat({Skip(12), nothing}));
    const Bytes topRow = update(4, 1, Concat({Skip(4), nothing}));
    const Bytes narrowRows = update(2, 3, Concat({Skip(6), nothing}));
    const struct {
        const char* what;
        std::vector<Bytes> steps;
        const Bytes& probe;
        bool asks;
    } cases[] = {
        {"a whole screen", {whole}, topRow, false},
        {"a row sent in two updates",
         {update(4, 3, Concat({Literal(2, 1), Skip(2), Literal(8, 2)})), update(4, 1, Concat({Skip(2), Literal(2, 3)}))},
         topRow, false},
        {"a narrower update over nothing", {update(2, 3, Literal(6, 1))}, narrowRows, true},
        {"literals past the update's rows", {update(4, 1, Literal(12, 1))}, allRows, true},
        // The scratch still holds the screen: updates of all rows bring it back; the rows below
        // updates of fewer never come.
        {"a new frame of the same size", {whole, clearFrame}, topRow, true},
        {"a new frame, then updates of all rows", {whole, clearFrame, allRows}, topRow, false},
        {"an update 0 wide", {whole, update(0, 3, nothing)}, topRow, false},
        {"an update of 0 rows", {whole, update(4, 0, nothing)}, topRow, false},
        {"0 rows of another width", {whole, update(2, 0, nothing)}, topRow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GreetedPhone phone(now);
        for (const Bytes& step : c.steps) {
            if (step.empty())
                phone.view.ClearFrame();
            else
                phone.link.Feed(step);
            now += std::chrono::milliseconds(100);
        }
        now += CPhoneLink::kWholeScreenLongestWait;
        phone.link.writes.clear();
        const auto from = now;
        while (now - from <= CPhoneLink::kBadUpdateRefreshInterval) {
            phone.link.Feed(c.probe);
            now += std::chrono::milliseconds(100);
        }
        EXPECT_EQ(phone.Refreshes() > 0, c.asks) << phone.Refreshes() << " requests";
    }
}

// Updates that carry no rows (the protocol allows them) between ordinary ones: the screen stays
// whole and nothing is asked for.
TEST_F(ScreenUpdateTest, UpdatesOfNoRowsLeaveWhatWasReceived)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    const Bytes empty[] = {UpdateFrame(UpdateVariableHeaders, 2, 0, 3, 4, 3, {0xC0, 0xC0, 0xC0}),
                           UpdateFrame(UpdateVariableHeaders, 2, 4, 0, 4, 3, {0xC0, 0xC0, 0xC0}),
                           UpdateFrame(UpdateVariableHeaders, 2, 0, 0, 4, 3, {0xC0, 0xC0, 0xC0})};
    for (int round = 0; round < 10; ++round) {
        now += std::chrono::milliseconds(500);
        link.Feed(empty[round % 3]);
        link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, uint8_t(round), 0xC6}));
    }
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(view.At(1, 1), screen::Pixel256(9));
    EXPECT_EQ(view.At(3, 2), screen::Pixel256(0x07));
}

// A first screen in 16 updates, one row more each, at a pace slower than the interval: the
// rows below keep arriving, so nothing is asked for. Once they stop coming they are.
TEST_F(ScreenUpdateTest, AScreenInSixteenPartsAtAnyPaceAsksForNothing)
{
    GreetedPhone phone(now, 4, 16);
    for (int part = 1; part <= 16; ++part) {
        phone.link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, uint16_t(part), 4, 16,
                                    Concat({Skip(4 * size_t(part - 1)), Literal(4, uint8_t(part))})));
        now += CPhoneLink::kBadUpdateRefreshInterval / 2 + std::chrono::milliseconds(200);
        if (part == 8) {
            EXPECT_EQ(phone.Refreshes(), 0) << "half of it came in 5.6 s";
        }
    }
    EXPECT_EQ(phone.Refreshes(), 0);
    EXPECT_EQ(phone.view.At(0, 15), screen::Pixel256(16));
    EXPECT_EQ(phone.view.At(3, 0), screen::Pixel256(1));

    // Another phone stops after 8 parts and goes on changing its top row: the rest is asked for
    // an interval after the last row arrived.
    GreetedPhone stops(now, 4, 16);
    for (int part = 1; part <= 8; ++part) {
        stops.link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, uint16_t(part), 4, 16,
                                    Concat({Skip(4 * size_t(part - 1)), Literal(4, uint8_t(part))})));
        now += std::chrono::milliseconds(700);
    }
    const auto lastRow = now - std::chrono::milliseconds(700);
    while (now - lastRow < CPhoneLink::kBadUpdateRefreshInterval) {
        stops.link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 16, Literal(4, 9)));
        EXPECT_EQ(stops.Refreshes(), 0);
        now += std::chrono::milliseconds(100);
    }
    stops.link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 16, Literal(4, 9)));
    EXPECT_EQ(stops.Refreshes(), 1);

    // The view whites its frame after 8 parts and asks for the screen, which comes again in 16
    // parts: the rows missing from the last frame are not this one's, nothing more is asked.
    GreetedPhone anew(now, 4, 16);
    const auto parts = [&](int to) {
        for (int part = 1; part <= to; ++part) {
            anew.link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, uint16_t(part), 4, 16,
                                       Concat({Skip(4 * size_t(part - 1)), Literal(4, uint8_t(part))})));
            now += std::chrono::milliseconds(300);
        }
    };
    parts(8);
    anew.view.ClearFrame();
    anew.link.RequestWholeScreen();
    parts(16);
    EXPECT_EQ(anew.Refreshes(), 1);
    EXPECT_EQ(anew.view.At(0, 15), screen::Pixel256(16));
}

// Rows that go missing again after the screen was whole wait their interval afresh: the time
// they were missing before it was whole does not count.
TEST_F(ScreenUpdateTest, RowsMissingAgainAfterAWholeScreenWaitTheirInterval)
{
    using std::chrono::milliseconds;
    // The top row, then the rest: whole in two updates.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 1, 4, 3, Literal(4, 1)));
    now += milliseconds(300);
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Concat({Skip(4), Literal(8, 2)})));
    now += std::chrono::seconds(10);
    // Rows two wide that bring their top row and skip the rest, which they never had: asked for
    // at once.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 3, 4, 3, Concat({Literal(2, 3), Skip(4)})));
    ASSERT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
    const auto asked = now;
    // Then only the top row, whole in itself: the rows below are missing from the first of these.
    now += CPhoneLink::kBadUpdateRefreshInterval;
    const auto first = now;
    while (now - first < CPhoneLink::kBadUpdateRefreshInterval) {
        link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 1, 4, 3, Literal(2, 4)));
        EXPECT_EQ(link.writes.size(), 1u) << "at " << (now - asked) / milliseconds(1) << " ms";
        now += milliseconds(100);
    }
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 1, 4, 3, Literal(2, 4)));
    EXPECT_EQ(link.writes.size(), 2u);
}

// A new connection asks for a screen that is not whole after one interval, whatever the last
// connection's waits had grown to.
TEST_F(ScreenUpdateTest, ANewConnectionStartsTheWaitsAfresh)
{
    using std::chrono::milliseconds;
    const Bytes part = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, 0xFF, 0xC6});
    const auto start = now;
    while (now - start < std::chrono::seconds(16)) {
        link.Feed(part);
        now += milliseconds(100);
    }
    ASSERT_EQ(link.writes.size(), 5u) << "asked at 0, 1, 3, 7 and 15 s; the next after 16 s more";
    link.ResetConnection();
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    now += CPhoneLink::kBadUpdateRefreshInterval;
    link.writes.clear();
    link.Feed(part);
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});

    // The view asks for the next connection's first screen at once, whoever asked a moment ago.
    link.ResetConnection();
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    link.writes.clear();
    link.RequestWholeScreen();
    EXPECT_EQ(link.writes, std::vector<Bytes>{kRefreshFrame});
}

// The link ended its side while the phone went on streaming as to a PC that greeted it (it
// missed the goodbye, or the port's closing): a phone that greets only until it is answered is
// greeted again once it has streamed on for a while, and then less often; never while the
// user keeps it disconnected or no view wants it.
TEST_F(ScreenUpdateTest, APhoneThatStreamsOnAfterTheLinkEndedIsGreetedAgain)
{
    using std::chrono::milliseconds;
    const Bytes update = UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0xC5, 0x41, 0xFF, 0xC6});
    const std::vector<uint8_t> restart = {MsgGoodbye, MsgHello};
    const struct {
        const char* what;
        bool held;
        bool view;
        int greetings;  // after 5 s of stream
    } cases[] = {
        {"the phone streams on", false, true, 1},  // the next waits 4 s more
        {"the user disconnected the phone", true, true, 0},
        {"no view wants the phone", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
        ASSERT_TRUE(link.IsConnected());
        link.ResetConnection();
        link.HoldGreetings(c.held);
        link.SetView(c.view ? &view : nullptr);
        link.writes.clear();
        // An update every 100 ms for 5 s.
        int greetings = 0;
        for (int i = 0; i <= 50; ++i) {
            link.Feed(update);
            if (i == 19) {
                EXPECT_TRUE(link.writes.empty()) << "greeted before the stream went on for a while";
            }
            greetings = int(link.writes.size());
            now += milliseconds(100);
        }
        EXPECT_EQ(greetings, c.greetings);
        for (const Bytes& w : link.writes) {
            MemoryLink probe;
            probe.writes = {w};
            EXPECT_EQ(probe.SentTypes(), restart);
        }
        link.SetView(&view);
        link.HoldGreetings(false);
    }
    // Answered, the phone is connected, and its stream is no longer stray.
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, 4, 3)));
    ASSERT_TRUE(link.IsConnected());
    link.writes.clear();
    for (int i = 0; i < 50; ++i) {
        link.Feed(update);
        now += milliseconds(100);
    }
    EXPECT_EQ(std::count_if(link.writes.begin(), link.writes.end(),
                            [](const Bytes& w) { return w.size() > 6 && w[6] == MsgHello; }),
              0);
}

TEST_F(ScreenUpdateTest, UnknownFormatWritesNothingButStillTellsTheView)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    link.Feed(UpdateFrame(UpdateVariableHeaders, 0x7E, 4, 3, 4, 3, {0x41, 0xFF, 0xD8}));
    EXPECT_EQ(view.newFrames.size(), 2u);
    EXPECT_EQ(view.At(0, 0), screen::Pixel256(0x07));
    EXPECT_EQ(view.pixelFormats.back(), 0x7E);
}

TEST_F(ScreenUpdateTest, UpdatesThatDoNotFitAreDropped)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    const auto before = view.frame;
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"screen width zero", UpdateFrame(UpdateVariableHeaders, 2, 0, 0, 0, 3, {0x41, 0xFF})},
        {"screen beyond the limit", UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4097, 3, Full(0xFF))},
        {"rows wider than the screen", UpdateFrame(UpdateVariableHeaders, 2, 5, 1, 4, 3, {0x45, 1, 2, 3, 4, 5})},
        {"more rows than the screen", UpdateFrame(UpdateVariableHeaders, 2, 1, 4, 4, 3, {0x44, 1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t frames = view.newFrames.size();
        link.Feed(c.frame);
        EXPECT_EQ(view.frame, before);
        EXPECT_EQ(view.newFrames.size(), frames);
        EXPECT_TRUE(link.IsConnected());
    }
}

TEST_F(ScreenUpdateTest, ACorruptRunEndsTheUpdateButKeepsWhatCameBefore)
{
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    // One white pixel, then a literal of 9 pixels with only 2 bytes left.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, {0x41, 0xFF, 0x49, 0x00, 0x00}));
    EXPECT_EQ(view.At(0, 0), 0xFFFFFFu);
    EXPECT_EQ(view.At(1, 0), screen::Pixel256(0x07));
    EXPECT_EQ(view.At(3, 2), screen::Pixel256(0x07));
}

TEST_F(ScreenUpdateTest, SizeChangesReachTheViewAndBuffersSettle)
{
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(1))));
    const size_t inflate = link.InflateCapacity();
    const size_t scratch = link.ScratchCapacityBytes();
    EXPECT_EQ(inflate, 4u * 3 * 6);
    EXPECT_EQ(scratch, 4u * 3 * 8);
    for (int i = 0; i < 5; ++i)
        link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(uint8_t(i)))));
    EXPECT_EQ(link.InflateCapacity(), inflate);
    EXPECT_EQ(link.ScratchCapacityBytes(), scratch);

    // A smaller screen keeps the larger buffers; the view hears of the new size.
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 2, 2, 2, 2, {0x44, 1, 2, 3, 4}));
    EXPECT_EQ(view.sizes.back(), (std::pair<int, int>{2, 2}));
    EXPECT_EQ(link.ScratchCapacityBytes(), scratch);
    EXPECT_EQ(link.ScreenWidth(), 2);
}

TEST_F(ScreenUpdateTest, BuffersOfALargerScreenOutlastSizeSwitchesAndGoOnceTheScreenStaysSmall)
{
    // 64 x 64, every pixel skipped: the new scratch shows as black, so it starts out zero.
    const Bytes skipAll = Deflate({0x80, 0xC0});
    auto big = [&] { link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 64, 64, 64, 64, skipAll)); };
    auto small = [&] { link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(1)))); };
    big();
    EXPECT_EQ(view.At(0, 0), 0u);
    EXPECT_EQ(view.At(63, 63), 0u);
    const size_t bigInflate = link.InflateCapacity();
    const size_t bigScratch = link.ScratchCapacityBytes();
    EXPECT_EQ(bigInflate, 64u * 64 * 6);
    EXPECT_EQ(bigScratch, 64u * 64 * 8);

    // A phone that was large once gives the memory back at once.
    small();
    EXPECT_EQ(link.InflateCapacity(), 4u * 3 * 6);
    EXPECT_EQ(link.ScratchCapacityBytes(), 4u * 3 * 8);
    big();
    EXPECT_EQ(view.At(10, 10), 0u);

    // One that goes back and forth keeps its buffers.
    for (int i = 0; i < 3; ++i) {
        small();
        EXPECT_EQ(view.At(3, 2), screen::Pixel256(1));
        now += SparePolicy::kKeep - std::chrono::milliseconds(1);
        small();
        EXPECT_EQ(link.InflateCapacity(), bigInflate);
        EXPECT_EQ(link.ScratchCapacityBytes(), bigScratch);
        big();
    }
    // Once the small screen has lasted, the buffers shrink to fit it.
    small();
    now += SparePolicy::kKeep;
    small();
    EXPECT_EQ(link.InflateCapacity(), 4u * 3 * 6);
    EXPECT_EQ(link.ScratchCapacityBytes(), 4u * 3 * 8);
    EXPECT_EQ(view.At(0, 0), screen::Pixel256(1));
}

// A phone whose screen stands still after switching sizes sends no update that could check the
// kept buffers: the view's timer gives them back. A phone that goes takes them with it.
TEST_F(ScreenUpdateTest, KeptDecodeBuffersOfAStillScreenGoByTimeAndWhenThePhoneGoes)
{
    const Bytes skipAll = Deflate({0x80, 0xC0});
    auto big = [&] { link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 64, 64, 64, 64, skipAll)); };
    auto small = [&] { link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(1)))); };
    const size_t bigInflate = 64u * 64 * 6, bigScratch = 64u * 64 * 8;
    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the phone goes" : "the screen stands still");
        big();
        small();
        big();
        small();  // back and forth: the large buffers are kept
        ASSERT_EQ(link.InflateCapacity(), bigInflate);
        ASSERT_EQ(link.ScratchCapacityBytes(), bigScratch);
        EXPECT_TRUE(link.KeepsDecodeSpare());
        if (leave) {
            link.Feed(MakeFrame(MsgPhoneGoodbye));
        } else {
            now += SparePolicy::kKeep - std::chrono::milliseconds(1);
            EXPECT_EQ(link.Spares().Expire(), 0);
            EXPECT_EQ(link.ScratchCapacityBytes(), bigScratch);
            now += std::chrono::milliseconds(1);
            EXPECT_EQ(link.Spares().Expire(), 1);
        }
        EXPECT_EQ(link.InflateCapacity(), 0u);
        EXPECT_EQ(link.ScratchCapacityBytes(), 0u);
        EXPECT_FALSE(link.KeepsDecodeSpare());
        if (leave)
            break;
        // The next update makes what the small screen needs.
        small();
        EXPECT_EQ(link.InflateCapacity(), 4u * 3 * 6);
        EXPECT_EQ(link.ScratchCapacityBytes(), 4u * 3 * 8);
        EXPECT_EQ(view.At(3, 2), screen::Pixel256(1));
    }
}

TEST_F(ScreenUpdateTest, NoFrameBufferMeansNoNewFrame)
{
    view.hasFrameBuffer = false;
    link.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    EXPECT_TRUE(view.newFrames.empty());
}

TEST_F(ScreenUpdateTest, ShortOrUnconnectedUpdatesAreIgnored)
{
    link.Feed(MakeFrame(MsgScreenUpdate, Bytes(12, 0)));  // 13 message bytes
    EXPECT_TRUE(view.newFrames.empty());
    MemoryLink unconnected;
    FakeLinkView v;
    unconnected.SetView(&v);
    unconnected.Feed(UpdateFrame(UpdateVariableHeaders, 2, 4, 3, 4, 3, Full(0x07)));
    EXPECT_TRUE(v.newFrames.empty());
    EXPECT_TRUE(v.sizes.empty());
}

TEST_F(ScreenUpdateTest, ResetConnectionFreesTheDecodeBuffers)
{
    link.Feed(UpdateFrame(UpdateCompressed | UpdateVariableHeaders, 2, 4, 3, 4, 3, Deflate(Full(1))));
    EXPECT_GT(link.InflateCapacity(), 0u);
    link.ResetConnection();
    EXPECT_EQ(link.InflateCapacity(), 0u);
    EXPECT_EQ(link.ScratchCapacityBytes(), 0u);
}

}  // namespace
