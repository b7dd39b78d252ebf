/*
 * Pixel helpers that work directly on 32-bit pixel arrays. A skin picture is premultiplied once,
 * and ComposeLayered mixes each phone frame into a copy of that buffer. RotatePicture writes a
 * clockwise turn and gets counter-clockwise by reversing it. The region builders cut rows into
 * horizontal runs; BuildColorRegions does one pass for all colours and fills the per-pixel map
 * that RegionAt reads.
 */
#include "screen/SkinCompose.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

inline uint32_t Byte(uint32_t v, int shift) { return (v >> shift) & 0xFFu; }

}  // namespace

int ColorRegionSet::RegionAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height || firstRegion.empty())
        return -1;
    const uint8_t r = firstRegion[size_t(y) * size_t(width) + size_t(x)];
    // kNone (255) marks pixels of no listed colour; it never collides with a region index because
    // BuildColorRegions stops before index 255.
    return r == kNone ? -1 : int(r);
}

SkinImage PremultiplyPicture(const SkinImage& picture)
{
    SkinImage out;
    out.width = picture.width;
    out.height = picture.height;
    out.hasAlpha = true;
    out.pixels.resize(picture.pixels.size());
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const uint32_t p = picture.pixels[i];
        const uint32_t a = picture.hasAlpha ? Byte(p, 24) : 0u;
        // Truncating: 0x80FF4000 (a 128) becomes red 255*128/255 = 128, green 64*128/255 = 32,
        // blue 0, giving 0x80802000.
        out.pixels[i] = (Byte(p, 0) * a / 255u) | ((Byte(p, 8) * a / 255u) << 8) | ((Byte(p, 16) * a / 255u) << 16) |
                        (a << 24);
    }
    return out;
}

std::optional<SkinImage> RotatePicture(const SkinImage& picture, bool clockwise)
{
    const int W = picture.width;
    const int H = picture.height;
    if (picture.IsNull())
        return std::nullopt;
    // The width is padded to a multiple of 4 (H = 5 gives 8); the loop below writes only columns
    // 0..H-1, so the padding columns keep what Blank put there.
    auto turned = SkinImage::Blank(RotatedWidth(H), W);
    if (!turned)
        return std::nullopt;
    // Turned clockwise: the new pixel (x, y) is the old pixel (y, H - 1 - x).
    for (int y = 0; y < W; ++y) {
        uint32_t* out = turned->Row(y);
        for (int x = 0; x < H; ++x)
            out[x] = picture.At(y, H - 1 - x);
    }
    if (!clockwise) {
        // Half a turn more: every pixel of the turned picture in reverse order.
        std::vector<uint32_t>& px = turned->pixels;
        for (size_t i = 0, j = px.size() - 1; i < j; ++i, --j)
            std::swap(px[i], px[j]);
    }
    return turned;
}

bool ComposeLayered(const uint32_t* premultiplied, int width, int height, int screenX, int screenY, int screenWidth,
                    int screenHeight, const uint32_t* frame, uint32_t* out)
{
    if (!premultiplied || !frame || !out || width <= 0 || height <= 0 || screenWidth < 0 || screenHeight < 0)
        return false;
    // The screen must end at least two pixels inside the right and bottom edges (64-bit sums:
    // the numbers come from a file).
    if (screenX < 0 || screenY < 0 || int64_t(screenX) + screenWidth >= int64_t(width) - 1 ||
        int64_t(screenY) + screenHeight >= int64_t(height) - 1)
        return false;
    // out may equal premultiplied, which composes in place. With width 100 and screenX 10 the
    // check above accepts screenWidth up to 88 (98 < 99), so columns 98 and 99 are never written.
    if (out != premultiplied)
        std::memcpy(out, premultiplied, size_t(width) * size_t(height) * sizeof(uint32_t));
    for (int r = 0; r < screenHeight; ++r) {
        // Screen row r (from the top) is phone row screenHeight - 1 - r in memory.
        const uint32_t* f = frame + size_t(screenHeight - 1 - r) * size_t(screenWidth);
        uint32_t* p = out + size_t(screenY + r) * size_t(width) + size_t(screenX);
        for (int c = 0; c < screenWidth; ++c) {
            const uint32_t P = p[c];
            const uint32_t F = f[c];
            const uint32_t a = P >> 24;
            if (a == 0) {
                p[c] = (F & 0x00FFFFFFu) | 0xFF000000u;
                continue;
            }
            // With a = 128, F 200 and P 100 the byte becomes (200*127 + 100*128) / 255 = 149; with
            // a = 255 the frame contributes nothing.
            const uint32_t na = 255u - a;
            const uint32_t b = (Byte(F, 0) * na + Byte(P, 0) * a) / 255u;
            const uint32_t g = (Byte(F, 8) * na + Byte(P, 8) * a) / 255u;
            const uint32_t rr = (Byte(F, 16) * na + Byte(P, 16) * a) / 255u;
            p[c] = b | (g << 8) | (rr << 16) | 0xFF000000u;
        }
    }
    return true;
}

uint32_t BlendPixelToward(uint32_t pixel, uint8_t blue, uint8_t green, uint8_t red, uint8_t keep)
{
    const uint32_t k = keep;
    const uint32_t nk = 255u - k;
    // keep 255 returns the pixel's colour and keep 0 the given colour; byte 200 toward 0 with keep
    // 128 gives 200*128/255 = 100. Byte 3 passes through.
    const uint32_t b = (Byte(pixel, 0) * k + blue * nk) / 255u;
    const uint32_t g = (Byte(pixel, 8) * k + green * nk) / 255u;
    const uint32_t r = (Byte(pixel, 16) * k + red * nk) / 255u;
    return (pixel & 0xFF000000u) | b | (g << 8) | (r << 16);
}

void BlendLabelBox(int x, int y, int width, int height, const LabelBoxWeights& weights, uint8_t red, uint8_t green,
                   uint8_t blue, SkinImage& picture, const SkinImage* mask, const SkinImage* restore)
{
    if (x < 0 || y < 0 || width < 2 || height < 2 || int64_t(x) + width >= int64_t(picture.width) - 1 ||
        int64_t(y) + height >= int64_t(picture.height) - 1)
        return;
    if (mask && (mask->width < width || mask->height < height))
        return;
    if (restore && (restore->width != picture.width || restore->height != picture.height))
        return;
    const int right = width - 1;
    const int bottom = height - 1;
    for (int j = 0; j < height; ++j) {
        uint32_t* row = picture.Row(y + j);
        const uint32_t* src = restore ? restore->Row(y + j) : nullptr;
        const bool edgeRow = j == 0 || j == bottom;
        for (int i = 0; i < width; ++i) {
            uint32_t& px = row[x + i];
            // Copying from restore first means each pixel is blended from the restored value, so
            // drawing the box again over the same picture does not compound earlier blends.
            if (src)
                px = src[x + i];
            const bool edgeColumn = i == 0 || i == right;
            if (edgeRow || edgeColumn) {
                // Corners take corner, the edge pixel beside a corner takes nextToCorner, and the
                // rest of the edge takes border; a top row of width 4 gets corner, next, next,
                // corner.
                uint8_t keep = weights.border;
                if (edgeRow && edgeColumn)
                    keep = weights.corner;
                else if ((edgeRow && (i == 1 || i == right - 1)) || (edgeColumn && (j == 1 || j == bottom - 1)))
                    keep = weights.nextToCorner;
                px = BlendPixelToward(px, blue, green, red, keep);
                continue;
            }
            if (mask) {
                // The mask is read box-relative at (i, j). Blue 255 (background) makes the target
                // the box colour and 0 (text) makes it white; the target is then blended in with
                // weights.inside.
                const uint8_t m = uint8_t(Byte(mask->At(i, j), 0));
                const uint32_t target = BlendPixelToward(0x00FFFFFFu, blue, green, red, uint8_t(255 - m));
                px = BlendPixelToward(px, uint8_t(Byte(target, 0)), uint8_t(Byte(target, 8)), uint8_t(Byte(target, 16)),
                                      weights.inside);
            } else {
                px = BlendPixelToward(px, blue, green, red, weights.inside);
            }
        }
    }
}

RegionRects CreateRegionFromBitmap(const SkinImage& picture, uint32_t color, uint32_t tolerance, bool inside)
{
    RegionRects rects;
    if (picture.IsNull())
        return rects;
    uint32_t low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        low[c] = Byte(color, c * 8);                                    // red, green, blue
        high[c] = std::min<uint32_t>(255u, low[c] + Byte(tolerance, c * 8));
    }
    const auto inRange = [&](uint32_t p) {
        const uint32_t r = Byte(p, 16), g = Byte(p, 8), b = Byte(p, 0);
        return r >= low[0] && r <= high[0] && g >= low[1] && g <= high[1] && b >= low[2] && b <= high[2];
    };
    for (int y = 0; y < picture.height; ++y) {
        const uint32_t* row = picture.Row(y);
        int x = 0;
        while (x < picture.width) {
            // Pixels on the wrong side are skipped. The inner loop then extends a run to its end,
            // so matches at x = 2..4 yield the one rect {2, y, 5, y + 1}.
            if (inRange(row[x]) != inside) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < picture.width && inRange(row[x]) == inside)
                ++x;
            rects.push_back({x0, y, x, y + 1});
        }
    }
    return rects;
}

ColorRegionSet BuildColorRegions(const SkinImage& mask, const std::vector<uint32_t>& colors)
{
    ColorRegionSet set;
    // rects gets one entry per colour even for a null mask, so Count() matches colors. firstRegion
    // then stays empty and RegionAt returns -1.
    set.rects.resize(colors.size());
    if (mask.IsNull() || colors.empty())
        return set;
    set.width = mask.width;
    set.height = mask.height;
    set.firstRegion.assign(size_t(mask.width) * size_t(mask.height), ColorRegionSet::kNone);
    // Mask pixel colour (0x00RRGGBB) -> the regions of that colour, lowest index first.
    std::unordered_map<uint32_t, std::vector<uint8_t>> byColor;
    // Indexes from kNone (255) on are never mapped: they would not fit the byte map, where 255
    // means no region.
    for (size_t k = 0; k < colors.size() && k < ColorRegionSet::kNone; ++k) {
        const uint32_t c = colors[k];
        // COLORREF 0x00BBGGRR is swapped to 0x00RRGGBB to match the mask pixels with byte 3 masked
        // off.
        const uint32_t rgb = (Byte(c, 0) << 16) | (Byte(c, 8) << 8) | Byte(c, 16);
        byColor[rgb].push_back(uint8_t(k));
    }
    for (int y = 0; y < mask.height; ++y) {
        const uint32_t* row = mask.Row(y);
        uint8_t* hit = set.firstRegion.data() + size_t(y) * size_t(mask.width);
        int x = 0;
        while (x < mask.width) {
            const uint32_t rgb = row[x] & 0x00FFFFFFu;
            const int x0 = x;
            // Equal neighbours form one run, so each colour is looked up once per run; x always
            // advances because row[x0] matches itself.
            while (x < mask.width && (row[x] & 0x00FFFFFFu) == rgb)
                ++x;
            const auto found = byColor.find(rgb);
            if (found == byColor.end())
                continue;
            std::memset(hit + x0, found->second.front(), size_t(x - x0));
            for (uint8_t k : found->second)
                set.rects[k].push_back({x0, y, x, y + 1});
        }
    }
    return set;
}
