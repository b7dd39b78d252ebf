#include <gtest/gtest.h>

#include "screen/SkinCompose.h"
#include "screen/SkinFile.h"
#include "tests/skins/SkinTestSupport.h"

namespace {

uint32_t Blend(uint32_t f, uint32_t p, uint32_t a) { return (f * (255 - a) + p * a) / 255; }

TEST(SkinComposeTest, PremultipliesWithTruncation)
{
    SkinImage picture = FilledPicture(3, 1, 0);
    picture.Row(0)[0] = Argb(255, 200, 100, 50);
    picture.Row(0)[1] = Argb(128, 200, 100, 51);
    picture.Row(0)[2] = Argb(0, 200, 100, 50);
    const SkinImage out = PremultiplyPicture(picture);
    EXPECT_EQ(out.At(0, 0), Argb(255, 200, 100, 50));
    EXPECT_EQ(out.At(1, 0), Argb(128, 200 * 128 / 255, 100 * 128 / 255, 51 * 128 / 255));
    EXPECT_EQ(out.At(2, 0), 0u);
    // A picture without alpha is transparent everywhere.
    picture.hasAlpha = false;
    for (uint32_t p : PremultiplyPicture(picture).pixels)
        EXPECT_EQ(p, 0u);
}

TEST(SkinComposeTest, ScreenGoesIntoThePicture)
{
    const int W = 8, H = 9;
    SkinImage picture = FilledPicture(W, H, Argb(255, 1, 2, 3));
    picture.Row(3)[3] = 0;                          // transparent: the phone pixel as it is
    picture.Row(3)[4] = Argb(128, 50, 60, 70);      // half: blended with the premultiplied bytes
    // 3 x 3 phone screen, bottom row first: pixel value = 0x00RRGGBB with R = its top-down row.
    uint32_t frame[9];
    for (int memoryRow = 0; memoryRow < 3; ++memoryRow)
        for (int c = 0; c < 3; ++c)
            frame[memoryRow * 3 + c] = (uint32_t(2 - memoryRow) << 16) | (uint32_t(c) << 8) | 0x10u;
    std::vector<uint32_t> out(size_t(W * H), 0xDEADBEEFu);
    ASSERT_TRUE(ComposeLayered(picture.pixels.data(), W, H, 2, 2, 3, 3, frame, out.data()));
    const auto at = [&](int x, int y) { return out[size_t(y * W + x)]; };
    EXPECT_EQ(at(0, 0), Argb(255, 1, 2, 3));    // outside the screen: the picture
    EXPECT_EQ(at(2, 2), Argb(255, 1, 2, 3));    // opaque picture pixel wins over the phone
    EXPECT_EQ(at(3, 3), Argb(255, 1, 1, 0x10)); // screen row 1, column 1
    EXPECT_EQ(at(4, 3), Argb(255, Blend(1, 50, 128), Blend(2, 60, 128), Blend(0x10, 70, 128)));
    EXPECT_EQ(at(5, 3), Argb(255, 1, 2, 3));
}

TEST(SkinComposeTest, TopRowOfTheScreenIsTheLastRowInMemory)
{
    SkinImage picture = FilledPicture(10, 10, 0);
    uint32_t frame[4] = {0xAA, 0xBB, 0xCC, 0xDD};  // bottom row AA BB, top row CC DD
    std::vector<uint32_t> out(100);
    ASSERT_TRUE(ComposeLayered(picture.pixels.data(), 10, 10, 4, 5, 2, 2, frame, out.data()));
    EXPECT_EQ(out[5 * 10 + 4], 0xFF0000CCu);
    EXPECT_EQ(out[5 * 10 + 5], 0xFF0000DDu);
    EXPECT_EQ(out[6 * 10 + 4], 0xFF0000AAu);
}

TEST(SkinComposeTest, ScreenMustEndTwoPixelsInside)
{
    const int W = 20, H = 30;
    SkinImage picture = FilledPicture(W, H, 0);
    std::vector<uint32_t> frame(10 * 20, 0x123456);
    std::vector<uint32_t> out(size_t(W * H), 7u);
    struct Case {
        int x, y, w, h;
        bool drawn;
    } cases[] = {
        {8, 8, 10, 20, true},    // x + w = W - 2, y + h = H - 2
        {9, 8, 10, 20, false},   // x + w = W - 1
        {8, 9, 10, 20, false},   // y + h = H - 1
        {-1, 0, 10, 20, false},
        {0, -1, 10, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::fill(out.begin(), out.end(), 7u);
        EXPECT_EQ(ComposeLayered(picture.pixels.data(), W, H, c.x, c.y, c.w, c.h, frame.data(), out.data()), c.drawn);
        if (!c.drawn) {
            EXPECT_EQ(out[0], 7u);
        }
    }
}

TEST(SkinComposeTest, TurningByAQuarter)
{
    // 200 x 321: the turned picture is 324 wide (321 rounded up to 4) and 200 high.
    const SkinImage picture = NumberedPicture(200, 321);
    const auto cw = RotatePicture(picture, true);
    const auto ccw = RotatePicture(picture, false);
    ASSERT_TRUE(cw && ccw);
    EXPECT_EQ(cw->width, 324);
    EXPECT_EQ(cw->height, 200);
    EXPECT_EQ(ccw->width, 324);
    EXPECT_EQ(ccw->height, 200);
    const auto old = [&](int x, int y) { return picture.At(x, y); };
    // Clockwise: the old bottom-left corner is the new top-left, the old top-left the new top-right.
    EXPECT_EQ(cw->At(0, 0), old(0, 320));
    EXPECT_EQ(cw->At(320, 0), old(0, 0));
    EXPECT_EQ(cw->At(0, 199), old(199, 320));
    EXPECT_EQ(cw->At(320, 199), old(199, 0));
    for (int x = 321; x < 324; ++x)
        EXPECT_EQ(cw->At(x, 100), 0u);  // padding on the right
    // Counter-clockwise: the old top-right corner is the new top-left, padding on the left.
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(ccw->At(x, 100), 0u);
    EXPECT_EQ(ccw->At(3, 0), old(199, 0));
    EXPECT_EQ(ccw->At(323, 0), old(199, 320));
    EXPECT_EQ(ccw->At(3, 199), old(0, 0));
    EXPECT_EQ(ccw->At(323, 199), old(0, 320));
}

TEST(SkinComposeTest, TurnedLayoutKeepsKeysAndScreenOnThePicture)
{
    SkinLayout p;
    p.picture = PremultiplyPicture(NumberedPicture(200, 321));
    p.premultiplied = p.picture->pixels;
    p.screenX = 20;
    p.screenY = 30;
    p.screenWidth = 150;
    p.screenHeight = 200;
    p.zoom = 1.5f;
    p.keys[4].pointCount = 3;
    p.keys[4].points[0] = {10, 300};
    p.keys[4].points[1] = {50, 300};
    p.keys[4].points[2] = {30, 310};
    p.keys[4].keyCode = 0x34;
    p.keys[4].name = "Four";
    for (int code : {1, 3}) {
        SCOPED_TRACE(code);
        SkinLayout n;
        ASSERT_TRUE(RotateLayout(p, n, code));
        EXPECT_EQ(n.screenWidth, 200);
        EXPECT_EQ(n.screenHeight, 150);
        EXPECT_EQ(n.zoom, 1.5f);
        EXPECT_EQ(n.keys[4].name, "Four");
        EXPECT_EQ(n.keys[4].keyCode, 0x34u);
        EXPECT_EQ(n.keys[4].pointCount, 3);
        // The same picture pixel lies under a key point and under the screen's corner after turning.
        const SkinPoint k = n.keys[4].points[0];
        EXPECT_EQ(n.picture->At(k.x, k.y), p.picture->At(10, 300));
        if (code == 1) {
            EXPECT_EQ(k.x, 321 - 1 - 300);
            EXPECT_EQ(k.y, 10);
            EXPECT_EQ(n.screenX, 321 - (30 + 200));
            EXPECT_EQ(n.screenY, 20);
            // The screen's top-left corner was the old bottom-left one.
            EXPECT_EQ(n.picture->At(n.screenX, n.screenY), p.picture->At(20, 30 + 200 - 1));
        } else {
            EXPECT_EQ(k.x, 324 - 321 + 300);
            EXPECT_EQ(k.y, 200 - 1 - 10);
            EXPECT_EQ(n.screenX, 324 - 321 + 30);
            EXPECT_EQ(n.screenY, 200 - (20 + 150));
            EXPECT_EQ(n.picture->At(n.screenX, n.screenY), p.picture->At(20 + 150 - 1, 30));
        }
    }
    // A layout without a layered picture gives the swapped size but no picture.
    SkinLayout region;
    region.screenWidth = 5;
    region.screenHeight = 7;
    SkinLayout n;
    EXPECT_FALSE(RotateLayout(region, n, 1));
    EXPECT_FALSE(n.HasPicture());
    EXPECT_EQ(n.screenWidth, 7);
    EXPECT_TRUE(n.turned);
}

// A 6 x 3 mask: R red, G green, B blue, . black.
//   R R G . B B
//   R . G G B .
//   . . . . . R
SkinImage SmallMask()
{
    const char* rows[] = {"RRG.BB", "R.GGB.", ".....R"};
    SkinImage mask = FilledPicture(6, 3, 0, false);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            const char c = rows[y][x];
            mask.Row(y)[x] = c == 'R' ? 0xFF0000u : c == 'G' ? 0x00FF00u : c == 'B' ? 0x0000FFu : 0u;
        }
    return mask;
}

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;  // COLORREF

TEST(SkinComposeTest, RegionsFromAMaskAreExactRuns)
{
    const SkinImage mask = SmallMask();
    EXPECT_EQ(CreateRegionFromBitmap(mask, kRed, 0, true),
              (RegionRects{{0, 0, 2, 1}, {0, 1, 1, 2}, {5, 2, 6, 3}}));
    EXPECT_EQ(CreateRegionFromBitmap(mask, kBlue, 0, true), (RegionRects{{4, 0, 6, 1}, {4, 1, 5, 2}}));
    // Outside: every pixel that is not black (the window shape of a region skin).
    EXPECT_EQ(CreateRegionFromBitmap(mask, 0, 0, false),
              (RegionRects{{0, 0, 3, 1}, {4, 0, 6, 1}, {0, 1, 1, 2}, {2, 1, 5, 2}, {5, 2, 6, 3}}));
    // A tolerance widens each channel upwards from the colour.
    EXPECT_EQ(CreateRegionFromBitmap(mask, 0, 0x0000FF, true).size(), 5u);
}

TEST(SkinComposeTest, SinglePassRegionsEqualThePerColourOnes)
{
    SkinImage mask = SmallMask();
    // Colours one unit off a region's, below and above: exact matches only.
    mask.Row(2)[0] = 0xFE0000u;
    mask.Row(2)[1] = 0xFF0100u;
    mask.Row(2)[2] = 0x0001FFu;
    mask.Row(2)[3] = 0x0000FEu;
    const std::vector<uint32_t> colors = {kGreen, kRed, 0x123456, kBlue, kRed};
    const ColorRegionSet set = BuildColorRegions(mask, colors);
    ASSERT_EQ(set.Count(), 5);
    for (size_t k = 0; k < colors.size(); ++k)
        EXPECT_EQ(set.rects[k], CreateRegionFromBitmap(mask, colors[k], 0, true)) << k;
    EXPECT_EQ(set.RegionAt(0, 0), 1);   // red: the first of its two regions
    EXPECT_EQ(set.RegionAt(2, 1), 0);
    EXPECT_EQ(set.RegionAt(4, 1), 3);
    EXPECT_EQ(set.RegionAt(1, 1), -1);
    EXPECT_EQ(set.RegionAt(6, 0), -1);
    EXPECT_EQ(set.RegionAt(-1, 0), -1);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(set.RegionAt(x, 2), -1) << x;
}

TEST(SkinComposeTest, LabelBoxWeights)
{
    EXPECT_EQ(BlendPixelToward(0xFF804020u, 0, 0, 0, 0x80), 0xFF000000u | ((0x80 * 0x80 / 255) << 16) |
                                                               ((0x40 * 0x80 / 255) << 8) | (0x20 * 0x80 / 255));
    EXPECT_EQ(BlendPixelToward(0x00FFFFFFu, 0x10, 0x20, 0x30, 255), 0x00FFFFFFu);
    EXPECT_EQ(BlendPixelToward(0x00FFFFFFu, 0x10, 0x20, 0x30, 0), 0x00302010u);

    SkinImage picture = FilledPicture(12, 10, 0xFFFFFFFFu);
    const LabelBoxWeights w{0, 85, 170, 255};  // corner black, next grey, border lighter, inside kept
    BlendLabelBox(1, 1, 6, 5, w, 0, 0, 0, picture, nullptr, nullptr);
    const auto grey = [](uint32_t k) { return 0xFF000000u | (k << 16) | (k << 8) | k; };
    EXPECT_EQ(picture.At(1, 1), grey(0));
    EXPECT_EQ(picture.At(6, 5), grey(0));
    EXPECT_EQ(picture.At(2, 1), grey(85));
    EXPECT_EQ(picture.At(1, 2), grey(85));
    EXPECT_EQ(picture.At(5, 5), grey(85));
    EXPECT_EQ(picture.At(6, 4), grey(85));
    EXPECT_EQ(picture.At(3, 1), grey(170));
    EXPECT_EQ(picture.At(1, 3), grey(170));
    EXPECT_EQ(picture.At(3, 3), grey(255));
    EXPECT_EQ(picture.At(0, 0), grey(255));
    // A box that does not end two pixels inside is not drawn.
    SkinImage untouched = FilledPicture(12, 10, 0xFFFFFFFFu);
    BlendLabelBox(5, 1, 6, 5, w, 0, 0, 0, untouched, nullptr, nullptr);
    for (uint32_t p : untouched.pixels)
        EXPECT_EQ(p, 0xFFFFFFFFu);
    // With a mask, black text gives white and white background the box colour.
    SkinImage masked = FilledPicture(12, 10, 0xFF000000u);
    SkinImage mask = FilledPicture(6, 5, 0xFFFFFFFFu);
    mask.Row(2)[2] = 0xFF000000u;
    BlendLabelBox(1, 1, 6, 5, LabelBoxWeights{255, 255, 255, 0}, 0x11, 0x22, 0x33, masked, &mask, nullptr);
    EXPECT_EQ(masked.At(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(masked.At(4, 3), 0xFF112233u);
}

}  // namespace
