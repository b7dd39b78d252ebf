/*
 * Renders the studio into one 32-bit bottom-up pixel buffer without touching any window. Render
 * sizes the picture from the composite's display size and the slot size. It then draws the
 * composite (scaled and sharpened when it does not fit as it is), then the newest or hovered slot
 * at full size, then a grid of thumbnails, newest first. It fills a StudioLayout that maps grid
 * positions to slots for hit tests. Its per-slot thumbnail cache is rebuilt only when a slot's
 * pixel buffer or the thumbnail size changes.
 */
#include "capture/StudioPicture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "screen/Scaler.h"

namespace {

constexpr int kMargin = 5;
constexpr int kColumns = 6;
constexpr int kGap = 5;
constexpr int kSmallSide = 176;
constexpr int kFit = 600;

inline void Put(uint32_t* b, int w, int h, int x, int y, uint32_t c)
{
    // y counts from the top and is flipped into the bottom-up row, so in a 10-row buffer y 0 is
    // row 9.
    if (x >= 0 && y >= 0 && x < w && y < h)
        b[size_t(h - 1 - y) * size_t(w) + size_t(x)] = c;
}

// Scales src to w x h, falling back to nearest sampling where the scaler refuses the size.
std::vector<uint32_t> ScaleSharpen(CTwoPassScaler& scaler, const uint32_t* src, int sw, int sh, int w, int h,
                                   int amount, int divisor)
{
    std::vector<uint32_t> scaled(size_t(w) * size_t(h));
    if (!scaler.Scale(src, sw, sh, scaled.data(), w, h)) {
        // Nearest sampling: target (x, y) takes source (x*sw/w, y*sh/h), worked out in 64 bits.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                scaled[size_t(y) * size_t(w) + size_t(x)] =
                    src[size_t(int64_t(y) * sh / h) * size_t(sw) + size_t(int64_t(x) * sw / w)];
    }
    std::unique_ptr<uint32_t[]> sharp = SharpenImage(scaled.data(), w, h, amount, divisor);
    // Without a sharpened copy the scaled pixels are kept as they are.
    if (sharp)
        std::memcpy(scaled.data(), sharp.get(), scaled.size() * 4);
    return scaled;
}

}  // namespace

void DrawRectOutline(uint32_t* b, int w, int h, int x0, int y0, int x1, int y1, uint32_t c)
{
    if (!b || x1 < x0 || y1 < y0)
        return;
    // Columns are clamped to the buffer; Put still drops any row or column outside it.
    for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); ++x) {
        Put(b, w, h, x, y0, c);
        Put(b, w, h, x, y1, c);
    }
    for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); ++y) {
        Put(b, w, h, x0, y, c);
        Put(b, w, h, x1, y, c);
    }
}

void PlaceBlock(uint32_t* picture, int width, int height, const uint32_t* block, int w, int h, int x, int y)
{
    if (!picture || !block)
        return;
    for (int row = 0; row < h; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= height)
            continue;
        // from and to clip the block's columns to the picture: a block placed at x = -3 starts
        // copying at its fourth column.
        const int from = std::max(0, -x);
        const int to = std::min(w, width - x);
        if (to <= from)
            continue;
        const uint32_t* src = block + size_t(h - 1 - row) * size_t(w) + size_t(from);
        uint32_t* dst = picture + size_t(height - 1 - ty) * size_t(width) + size_t(x + from);
        std::memcpy(dst, src, size_t(to - from) * 4);
    }
}

void CompositeDisplaySize(int w, int h, int& cw, int& ch)
{
    cw = w;
    ch = h;
    // A screen under 176 pixels on either side is shown in a 240 x 320 box instead of at its own
    // size.
    if (w < kSmallSide || h < kSmallSide) {
        cw = 240;
        ch = 320;
    }
    if (cw > kFit) {
        cw = kFit;
        // Scaling keeps the aspect ratio: 1080 x 5000 becomes 600 x 2777 here, then 129 x 600
        // below.
        ch = int(uint32_t(kFit) * uint32_t(h) / uint32_t(w));
    }
    if (ch > kFit) {
        ch = kFit;
        cw = int(uint32_t(kFit) * uint32_t(w) / uint32_t(h));
    }
    cw = std::max(cw, 1);
    ch = std::max(ch, 1);
}

bool ThumbnailSize(int W, int H, int& tw, int& th)
{
    // Five gaps between six columns; a screen narrower than that has no thumbnails at all.
    tw = th = 0;
    if (W < 5 * kGap + kColumns || H < 5 * kGap + kColumns)
        return false;
    // Six columns share the width less five 5-pixel gaps, and the width is made odd. A 240 x 320
    // screen gives 35 x 49 (215 / 6 = 35, 295 / 6 = 49).
    tw = ((W - 25) / 6) | 1;
    th = (H - 25) / 6;
    return tw > 0 && th > 0;
}

int StudioLayout::Hit(QPoint p, const std::vector<int>& occupied) const
{
    for (int i = 0; i < kStudioPositions; ++i) {
        const int slot = map[size_t(i)];
        // A position whose slot was deleted after the layout was made never hits.
        if (slot < 0 || std::find(occupied.begin(), occupied.end(), slot) == occupied.end())
            continue;
        const int* r = &rects[size_t(i) * 4];
        if (p.x() >= r[0] && p.y() >= r[1] && p.x() < r[2] && p.y() < r[3])
            return i;
    }
    return -1;
}

bool StudioPictureRenderer::Render(const StudioPictureInput& in, CTwoPassScaler& scaler, StudioPicture& out,
                                   StudioLayout& layout)
{
    if (!in.finished || in.finishedWidth <= 0 || in.finishedHeight <= 0)
        return false;
    const int w = in.finishedWidth, h = in.finishedHeight;
    const int W = in.snapshot ? in.snapshot->slotWidth : 0;
    const int H = in.snapshot ? in.snapshot->slotHeight : 0;
    const int mx = kMargin, my = kMargin;
    int cw = 0, ch = 0;
    CompositeDisplaySize(w, h, cw, ch);
    const int sx = mx + cw + 7, sy = my;
    int tw = 0, th = 0;
    const bool thumbs = W > 0 && H > 0 && ThumbnailSize(W, H, tw, th);

    const int picW = thumbs ? sx + W + 7 : mx + cw + 7;
    // The height leaves room for three rows of thumbnails below the slot, but is never less than
    // the composite with its frame. A 240 x 320 slot with 49-high thumbnails beside a 600-high
    // composite gives max(500, 614) = 614.
    int picH = thumbs ? sy + H + 3 * (th + 7) + 7 : 0;
    picH = std::max(picH, ch + 14);
    try {
        // The picture starts white; if the allocation fails, nothing is rendered.
        out.pixels.assign(size_t(picW) * size_t(picH), 0xFFFFFFFFu);
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.width = picW;
    out.height = picH;
    uint32_t* pic = out.pixels.data();

    DrawRectOutline(pic, picW, picH, mx - 2, my - 2, mx + cw + 1, my + ch + 1, kStudioFrameColour);
    // Two outlines, one and two pixels out, frame the composite.
    DrawRectOutline(pic, picW, picH, mx - 3, my - 3, mx + cw + 2, my + ch + 2, kStudioFrameColour);
    if (cw == w && ch == h) {
        PlaceBlock(pic, picW, picH, in.finished, w, h, mx, my);
    } else {
        const std::vector<uint32_t> shown = ScaleSharpen(scaler, in.finished, w, h, cw, ch, 5, 4);
        PlaceBlock(pic, picW, picH, shown.data(), cw, ch, mx, my);
    }
    layout.Clear();
    if (!thumbs) {
        // Tiny screens (or none, after the phone went): the composite alone.
        cache_.clear();
        return true;
    }

    DrawRectOutline(pic, picW, picH, sx - 2, sy - 2, sx + W + 1, sy + H + 1, kStudioFrameColour);
    // A new thumbnail size makes every cached thumbnail stale.
    if (tw != cachedWidth_ || th != cachedHeight_) {
        cache_.clear();
        cachedWidth_ = tw;
        cachedHeight_ = th;
    }
    const std::vector<StudioSlotView>& shots = in.snapshot->shots;
    // The hovered position still names a slot with pixels: that one is in focus.
    const StudioSlotView* focus = nullptr;
    if (in.hovered >= 0 && in.hovered < kStudioPositions) {
        const int slot = in.hoveredSlot;
        for (const StudioSlotView& v : shots)
            if (v.index == slot && v.pixels)
                focus = &v;
    }
    auto cellAt = [&](int k, int& x, int& y) {
        x = sx + (k % kColumns) * (tw + kGap);
        y = sy + H + 7 + (k / kColumns) * (th + kGap);
        // A cell counts only if its frame ends above the picture's last row. In the 614-high
        // example rows start at 332, 386, 440, 494 and 548, so five rows (30 cells) fit.
        return y + th + 1 < picH - 1;
    };
    // Empty frames are drawn first for every cell that fits, so free cells show as bare outlines.
    for (int k = 0; k < 2 * kColumns * kColumns; ++k) {
        int x = 0, y = 0;
        if (!cellAt(k, x, y))
            break;
        DrawRectOutline(pic, picW, picH, x - 2, y - 2, x + tw + 1, y + th + 1,
                        k == in.hovered ? kStudioHoverColour : kStudioFrameColour);
    }
    std::map<int, CachedThumbnail> kept;
    int l = 0;
    std::vector<uint32_t> work(size_t(tw) * size_t(th));
    // Newest slots come first, up to 72. A slot without pixels, or with pixels of another size, is
    // skipped and takes no cell.
    for (auto it = shots.rbegin(); it != shots.rend() && l < kStudioMaxThumbnails; ++it) {
        const StudioSlotView& v = *it;
        if (!v.pixels || v.pixels->size() != size_t(W) * size_t(H))
            continue;
        if (l == 0)
            PlaceBlock(pic, picW, picH, (focus ? focus : &v)->pixels->data(), W, H, sx, sy);
        int x = 0, y = 0;
        if (!cellAt(l, x, y))
            break;
        CachedThumbnail& thumb = cache_[v.index];
        // A thumbnail is remade when its slot now holds other pixels than it was made from, or
        // when its size no longer matches.
        if (thumb.source != v.pixels || thumb.pixels.size() != work.size()) {
            thumb.source = v.pixels;
            thumb.pixels = ScaleSharpen(scaler, v.pixels->data(), W, H, tw, th, 1, 0);
        }
        // Working on a copy means darkening an excluded slot leaves the cache untouched.
        work = thumb.pixels;
        if (v.excluded)
            for (size_t i = work.size(); i >= 1; i -= 2) {
                uint32_t& p = work[i - 1];
                // Every second pixel, counting from the last, has its colour halved and keeps its
                // top byte: 0xFF8040 becomes 0x7F4020.
                p = (p & 0xFF000000u) | ((p >> 1) & 0x7F7F7Fu);
                if (i < 2)
                    break;
            }
        DrawRectOutline(pic, picW, picH, x - 2, y - 2, x + tw + 1, y + th + 1,
                        l == in.hovered ? kStudioHoverColour : kStudioFrameColour);
        PlaceBlock(pic, picW, picH, work.data(), tw, th, x, y);
        layout.map[size_t(l)] = v.index;
        int* r = &layout.rects[size_t(l) * 4];
        r[0] = x;
        r[1] = y;
        r[2] = x + tw;
        r[3] = y + th;
        // Only slots shown this time survive the swap below, so the cache drops thumbnails of
        // deleted slots.
        kept[v.index] = cache_[v.index];
        ++l;
    }
    cache_.swap(kept);

    // While the settings dialog is shown, the content frame is drawn over the full-size screenshot
    // in slot coordinates.
    if (in.showFrame && in.frame.IsValid())
        DrawRectOutline(pic, picW, picH, sx + in.frame.left, sy + in.frame.top, sx + in.frame.right,
                        sy + in.frame.bottom, kStudioContentColour);
    return true;
}
