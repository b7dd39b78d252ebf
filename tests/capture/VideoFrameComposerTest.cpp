/*
 * Checks VideoFrameComposer, which fits a BGR source frame (three bytes per pixel) into an output
 * size set beforehand with SetOutputSize. It fills the uncovered area with a background colour and
 * optional seeded noise, and can blend semi-transparent background layers over the result. Tests
 * build frames with the helpers below, call ComposeFrame or ComposeAndBlend, and read back single
 * pixels or the box of non-white pixels. Further tests cover the colour-text parser, the blend
 * arithmetic, loading options from the AVI settings section, and where layer pictures land.
 */
#include <vector>

#include <gtest/gtest.h>

#include "capture/VideoFrameComposer.h"
#include "core/Settings.h"

namespace {

// Builds a w x h frame in blue, green, red byte order with every pixel the given colour; size_t(w)
// keeps the byte count from overflowing int.
std::vector<uint8_t> Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> f(size_t(w) * h * 3);
    for (size_t i = 0; i < f.size(); i += 3) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
    }
    return f;
}

// Each byte is i * 7 mod 251, so neighbouring bytes differ and any shifted, dropped or reordered
// byte shows up in a comparison.
std::vector<uint8_t> Pattern(int w, int h)
{
    std::vector<uint8_t> f(size_t(w) * h * 3);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t(i * 7 % 251);
    return f;
}

const uint8_t* At(const std::vector<uint8_t>& f, int w, int x, int y) { return &f[(size_t(y) * w + x) * 3]; }

bool IsColour(const uint8_t* p, uint8_t b, uint8_t g, uint8_t r) { return p[0] == b && p[1] == g && p[2] == r; }

// Columns [x0, x1) and rows [y0, y1) of the output that differ from the background (white).
struct Box { int x0, y0, x1, y1; };
// Starting from the inverted box {w, h, 0, 0} means an all-white frame returns x0 = w and x1 = 0,
// not a zero-size box at the origin.
Box NonBackground(const std::vector<uint8_t>& f, int w, int h)
{
    Box b{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!IsColour(At(f, w, x, y), 255, 255, 255)) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

} // namespace

TEST(VideoFrameComposer, FittingAndPlacement)
{
    // sw x sh is the source, dw x dh the output and box the expected non-white area. For example,
    // 240 x 320 into 320 x 240 scales by 240 / 320 to 180 x 240, centred at (320 - 180) / 2 = 70.
    struct Case { int sw, sh, dw, dh; bool upscaling; Box box; };
    const Case cases[] = {
        {240, 320, 320, 240, false, {70, 0, 250, 240}},  // reduced to 180 x 240
        {176, 208, 320, 240, false, {72, 16, 248, 224}}, // copied unscaled
        {176, 208, 320, 240, true, {59, 0, 262, 240}},   // enlarged to 203 x 240 at 160 - 101
        {100, 50, 60, 60, false, {0, 15, 60, 45}},       // reduced to 60 x 30, rows 15..44
    };
    for (const Case& c : cases) {
        VideoFrameComposer comp;
        comp.SetOutputSize(c.dw, c.dh);
        comp.SetUpscaling(c.upscaling);
        const std::vector<uint8_t> src = Solid(c.sw, c.sh, 10, 20, 30);
        // Prefilling with 0xAA makes any pixel the composer leaves unwritten count as non-white
        // and widen the box, so the expectations also prove the background covers the whole frame.
        std::vector<uint8_t> out(size_t(c.dw) * c.dh * 3, 0xAA);
        comp.ComposeFrame(src.data(), c.sw, c.sh, out.data(), c.dw, c.dh, VideoFrameComposer::kWhite);
        const Box b = NonBackground(out, c.dw, c.dh);
        EXPECT_EQ(b.x0, c.box.x0) << c.sw << "x" << c.sh;
        EXPECT_EQ(b.y0, c.box.y0) << c.sw << "x" << c.sh;
        EXPECT_EQ(b.x1, c.box.x1) << c.sw << "x" << c.sh;
        EXPECT_EQ(b.y1, c.box.y1) << c.sw << "x" << c.sh;
    }
}

TEST(VideoFrameComposer, UnscaledCopyKeepsEveryPixel)
{
    VideoFrameComposer comp;
    comp.SetOutputSize(320, 240);
    const std::vector<uint8_t> src = Pattern(176, 208);
    std::vector<uint8_t> out(320 * 240 * 3);
    // 176 x 208 fits in 320 x 240, so without upscaling it lands unscaled at ((320 - 176) / 2,
    // (240 - 208) / 2) = (72, 16); the corner shows the green background.
    comp.ComposeFrame(src.data(), 176, 208, out.data(), 320, 240, 0x00FF00);
    for (int y = 0; y < 208; ++y)
        for (int x = 0; x < 176; ++x)
            ASSERT_TRUE(std::equal(At(out, 320, 72 + x, 16 + y), At(out, 320, 72 + x, 16 + y) + 3, At(src, 176, x, y)));
    EXPECT_TRUE(IsColour(At(out, 320, 0, 0), 0x00, 0xFF, 0x00));
}

TEST(VideoFrameComposer, SameSizeIsCopiedWithoutBackgroundOrNoise)
{
    VideoFrameComposer comp;
    comp.SetOutputSize(16, 8);
    // Noise is on, but a frame of exactly the output size leaves no background showing, so the
    // output must equal the source byte for byte.
    comp.EnableNoise(true, 7);
    const std::vector<uint8_t> src = Pattern(16, 8);
    std::vector<uint8_t> out(16 * 8 * 3);
    comp.ComposeAndBlend(src.data(), 16, 8, out.data());
    EXPECT_EQ(out, src);
}

TEST(VideoFrameComposer, NoiseStaysInRangeAndIsSeeded)
{
    struct Case { uint32_t colour; int lo[3]; int hi[3]; };
    // Channels in blue, green, red order; the colour is 0x00BBGGRR.
    const Case cases[] = {
        {0xFFFFFF, {240, 240, 240}, {255, 255, 255}},
        {0x000000, {0, 0, 0}, {15, 15, 15}},
        {0x03FD80, {0, 245, 120}, {10, 255, 135}}, // red 0x80, green 0xFD, blue 0x03
    };
    for (const Case& c : cases) {
        VideoFrameComposer comp;
        comp.SetOutputSize(64, 48);
        comp.EnableNoise(true, 1234);
        for (uint8_t n : comp.Noise())
            ASSERT_LT(n, 16);
        const std::vector<uint8_t> src = Solid(8, 8, 1, 2, 3);
        std::vector<uint8_t> out(64 * 48 * 3);
        // The 8 x 8 source lands at (28, 20) in the 64 x 48 output, which is why the loop skips
        // columns 28..35 and rows 20..27 and checks only background.
        comp.ComposeFrame(src.data(), 8, 8, out.data(), 64, 48, c.colour);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                if (x >= 28 && x < 36 && y >= 20 && y < 28)
                    continue;
                const uint8_t* p = At(out, 64, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_GE(p[ch], c.lo[ch]) << x << "," << y;
                    ASSERT_LE(p[ch], c.hi[ch]) << x << "," << y;
                }
            }
        // For white, pixel (0, 0) takes the first noise byte off 255 rather than adding it, which
        // matches the 240..255 window above.
        const uint8_t n0 = comp.Noise()[0];
        if (c.colour == 0xFFFFFF) {
            EXPECT_EQ(At(out, 64, 0, 0)[0], 255 - n0);
        }
    }
    VideoFrameComposer a, b;
    a.SetOutputSize(10, 10);
    b.SetOutputSize(10, 10);
    a.EnableNoise(true, 99);
    b.EnableNoise(true, 99);
    EXPECT_EQ(a.Noise(), b.Noise());
    const auto before = a.Noise();
    a.RenewNoise();
    EXPECT_NE(a.Noise(), before);
}

TEST(VideoFrameComposer, BackgroundColourTexts)
{
    struct Case { const char* text; uint32_t bbggrr; };
    // Results are 0x00BBGGRR, so '#FF0000' puts red in the low byte as 0x0000FF. '#12345' reads as
    // 0x012345 and comes back byte-swapped as 0x452301. '#1234', non-hex text and the empty text
    // all give white.
    const Case cases[] = {
        {"#FFFFFF", 0xFFFFFF}, {"#FFF", 0xFFFFFF}, {"00FF00", 0x00FF00}, {"#FF0000", 0x0000FF},
        {"#0000ff", 0xFF0000}, {"#zzzzzz", 0xFFFFFF}, {"", 0xFFFFFF}, {"#12345", 0x452301}, {"#1234", 0xFFFFFF}, {"#123456", 0x563412},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoFrameComposer::ParseBackgroundColor(QString::fromLatin1(c.text)), c.bbggrr) << c.text;
}

TEST(VideoFrameComposer, SettingsPrepareUpscalingNoiseAndColour)
{
    // PrepareFromSettings reads these AVI options back; '#102030' must become 0x302010, the same
    // red-low order the parser uses.
    const QString avi = QStringLiteral("AVI");
    WriteRegInt(avi, QStringLiteral("Upscaling"), 1);
    WriteRegInt(avi, QStringLiteral("AddNoise"), 1);
    WriteRegString(avi, QStringLiteral("BackgroundColor"), QStringLiteral("#102030"));
    VideoFrameComposer comp;
    comp.SetOutputSize(8, 8);
    comp.PrepareFromSettings(5);
    EXPECT_TRUE(comp.Upscaling());
    EXPECT_TRUE(comp.HasNoise());
    EXPECT_EQ(comp.BackgroundColor(), 0x302010u);
    // With upscaling, background layers are never used.
    LayerPicture pic;
    pic.width = pic.height = 8;
    pic.pixels.assign(64, 0xFF000000);
    // With upscaling on, the composer must drop this picture and leave layer 0 empty.
    comp.SetLayerPicture(0, pic, 0, 0, 4, 4);
    EXPECT_TRUE(comp.Layer(0).pixels.empty());
    WriteRegInt(avi, QStringLiteral("Upscaling"), 7); // only 1 turns it on
    WriteRegInt(avi, QStringLiteral("AddNoise"), 0);
    comp.PrepareFromSettings(5);
    EXPECT_FALSE(comp.Upscaling());
    EXPECT_FALSE(comp.HasNoise());
}

TEST(VideoFrameComposer, BlendIsExact)
{
    struct Case { uint8_t o; uint8_t s; uint8_t a; uint8_t want; };
    // The last BlendPixel argument is the weight kept by the existing pixel, and division
    // truncates. For 200 under 100 at weight 127: (200 * 127 + 100 * 128) / 255 = 38200 / 255 =
    // 149.
    const Case cases[] = {{0, 255, 255, 255}, {200, 100, 128, 149}, {255, 0, 1, 254}, {10, 250, 0, 10}};
    for (const Case& c : cases) {
        uint8_t px[3] = {c.o, c.o, c.o};
        VideoFrameComposer::BlendPixel(px, c.s, c.s, c.s, uint8_t(255 - c.a));
        EXPECT_EQ(px[0], c.want);
        EXPECT_EQ(px[2], c.want);
    }
}

TEST(VideoFrameComposer, LayersLieOnTheCentredScreen)
{
    // A 10 x 12 picture whose screen is 4 x 6 at (3, 2) from the top-left; output 16 x 14.
    LayerPicture pic;
    pic.width = 10;
    pic.height = 12;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 10; ++x)
            pic.pixels.push_back(0x80000000u | uint32_t(y) << 8 | uint32_t(x));
    VideoFrameComposer comp;
    comp.SetOutputSize(16, 14);
    comp.SetLayerPicture(0, pic, 3, 2, 4, 6);
    const BackgroundLayer& l = comp.Layer(0);
    ASSERT_EQ(l.pixels.size(), 16u * 14u);
    // The screen is centred on the output: 16 / 2 - 4 / 2 = 6 and 14 / 2 - 6 / 2 = 4. The expected
    // indices count rows from the bottom, so screen rows 2..7 from the top of the 12-row picture
    // become rows 9..4 here.
    const int left = 8 - 2, bottom = 7 - 3;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(l.pixels[size_t(bottom + j) * 16 + left + i], pic.Pixel(3 + i, 12 - 6 - 2 + j));
    // Outside the picture the layer is transparent.
    EXPECT_EQ(l.pixels[0], 0u);

    // Turned clockwise: the screen's top-left pixel goes to the top-right of a 6 x 4 centred frame.
    comp.AddTurnedLayer(pic);
    const BackgroundLayer& t = comp.Layer(1);
    EXPECT_EQ(t.screenWidth, 6);
    EXPECT_EQ(t.screenHeight, 4);
    // Turning makes the screen 6 x 4, centred at left 8 - 3 = 5 and bottom 7 - 2 = 5, with top row
    // 5 + 4 - 1 = 8; picture row 9 is the screen's top row and row 4 its bottom.
    const int left1 = 8 - 3, bottom1 = 7 - 2;
    const int topRow = bottom1 + 4 - 1;
    EXPECT_EQ(t.pixels[size_t(topRow) * 16 + left1 + 6 - 1], pic.Pixel(3, 12 - 2 - 1));
    EXPECT_EQ(t.pixels[size_t(bottom1) * 16 + left1], pic.Pixel(3 + 4 - 1, 12 - 2 - 6));

    // Blended only over frames of the layer's screen size.
    std::vector<uint8_t> src = Solid(4, 6, 0, 0, 0);
    std::vector<uint8_t> out(16 * 14 * 3);
    // A black 4 x 6 frame matches layer 0's screen and lands unscaled at (6, 4), right under it.
    // The layer's 0x80 weighs 128 against the frame's 127, so blue there is 3 * 128 / 255 = 1.
    comp.ComposeAndBlend(src.data(), 4, 6, out.data());
    const uint32_t p = l.pixels[size_t(bottom) * 16 + left];
    EXPECT_EQ(At(out, 16, left, bottom)[0], uint8_t((0 * 127 + (p & 0xFF) * 128) / 255));
    std::vector<uint8_t> other = Solid(5, 6, 0, 0, 0);
    // A 5 x 6 frame matches neither layer's screen, so no layer is blended and the corner keeps
    // the white background.
    comp.ComposeAndBlend(other.data(), 5, 6, out.data());
    EXPECT_TRUE(IsColour(At(out, 16, 0, 0), 255, 255, 255));
}
