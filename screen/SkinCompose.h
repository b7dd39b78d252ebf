#pragma once
// Pixel work of skins: premultiplying a picture, turning it by 90 degrees, putting the live phone
// screen into it, the key label's boxes, and regions cut out of a picture by colour. Pictures are
// SkinImage pixels (top-down rows, 0xAARRGGBB); phone frames are 0x00RRGGBB in bottom-up rows.
// Colours given as COLORREF are 0x00BBGGRR.
#include <cstdint>
#include <optional>
#include <vector>

#include "screen/SkinImage.h"

// One row run of a region: columns left..right-1 of row top (bottom = top + 1 for a run), rows
// counted from the top of the picture.
struct RegionRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const RegionRect&) const = default;
};
using RegionRects = std::vector<RegionRect>;

// The colour regions of one layout, built from its mask picture: the pixels of each region's
// colour, as row runs, and a map that gives the first region under a pixel.
struct ColorRegionSet {
    static constexpr uint8_t kNone = 0xFF;
    int width = 0;
    int height = 0;
    std::vector<RegionRects> rects;   // one per colour region (empty for a colour not in the mask)
    std::vector<uint8_t> firstRegion; // width x height, top-down; kNone where no region is
    int Count() const { return int(rects.size()); }
    // Index of the first region that holds the pixel; -1 when none (or outside the mask).
    int RegionAt(int x, int y) const;
};

// b x a / 255, g x a / 255, r x a / 255, a for every pixel (integer division); a picture without
// alpha becomes fully transparent.
SkinImage PremultiplyPicture(const SkinImage& picture);

// The picture turned by 90 degrees: width H rounded up to a multiple of 4, height W. Clockwise the
// padding columns are at the right edge; counter-clockwise every pixel of that turned picture is
// taken in reverse order, which puts the padding at the left edge. Nothing when the size is out of
// range.
std::optional<SkinImage> RotatePicture(const SkinImage& picture, bool clockwise);
// Width of a turned picture: the height rounded up to a multiple of 4.
inline int RotatedWidth(int height) { return (height + 3) / 4 * 4; }

// Puts the phone screen into a layered picture. premultiplied and out hold width x height pixels
// (top-down); frame holds screenWidth x screenHeight phone pixels, bottom row first. Where the
// picture's alpha is 0 the phone pixel is taken as it is; elsewhere each channel becomes
// (F x (255 - a) + P x a) / 255 with P the premultiplied byte; the screen's alpha becomes 255.
// The screen must end at least two pixels inside the right and bottom edges: otherwise false and
// out is left as it was.
bool ComposeLayered(const uint32_t* premultiplied, int width, int height, int screenX, int screenY, int screenWidth,
                    int screenHeight, const uint32_t* frame, uint32_t* out);

// Each colour byte p of the pixel becomes (p x keep + c x (255 - keep)) / 255.
uint32_t BlendPixelToward(uint32_t pixel, uint8_t blue, uint8_t green, uint8_t red, uint8_t keep);

struct LabelBoxWeights {
    uint8_t corner = 0;
    uint8_t nextToCorner = 0;
    uint8_t border = 0;
    uint8_t inside = 0;
};
// A box of the key label blended into a picture (top-down). With a mask (a picture at least the
// box's size, white background and black text) the inside pixels take white blended toward the
// box colour by the mask's blue byte. With restore, every pixel first takes its value from
// restore (a picture of the same size). Nothing is drawn when the box does not end two pixels
// inside the picture or the mask is too small.
void BlendLabelBox(int x, int y, int width, int height, const LabelBoxWeights& weights, uint8_t red, uint8_t green,
                   uint8_t blue, SkinImage& picture, const SkinImage* mask, const SkinImage* restore);

// The row runs of pixels whose red, green and blue each lie in [colour, colour + tolerance]
// (inside) or not (outside), rows from the top. Colour and tolerance are COLORREF.
RegionRects CreateRegionFromBitmap(const SkinImage& picture, uint32_t color, uint32_t tolerance, bool inside);

// All colour regions of a mask in one pass over its pixels: region k holds the pixels of exactly
// colours[k] (COLORREF). Several regions may share a colour; each gets the same pixels.
ColorRegionSet BuildColorRegions(const SkinImage& mask, const std::vector<uint32_t>& colors);
