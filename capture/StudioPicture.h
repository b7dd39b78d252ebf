#pragma once
// The picture of Screenshot Studio, rendered without a window: the oversized screenshot scaled to
// fit 600 x 600 on the left, the screenshot in focus at full size on the right, and below it a grid
// of thumbnails, newest first. Pixels are 32-bit 0x00RRGGBB, bottom-up rows.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QPoint>

#include "capture/StitchMath.h"
#include "capture/SuperScreenshotEngine.h"

class CTwoPassScaler;

inline constexpr uint32_t kStudioFrameColour = 0x99AACC;
inline constexpr uint32_t kStudioHoverColour = 0xCC0000;
inline constexpr uint32_t kStudioContentColour = 0x009900;
inline constexpr int kStudioPositions = 500;
inline constexpr int kStudioMaxThumbnails = 72;

// Sets the outline of the rectangle (x0, y0)-(x1, y1), corners included, counted from the top
// left of a bottom-up buffer; the parts outside the buffer are left out.
void DrawRectOutline(uint32_t* buffer, int width, int height, int x0, int y0, int x1, int y1, uint32_t colour);
// Copies a bottom-up block of w x h so that its top-left pixel lands at (x, y) from the top left;
// clipped to the picture.
void PlaceBlock(uint32_t* picture, int width, int height, const uint32_t* block, int w, int h, int x, int y);

// The display size of a composite of w x h (the studio's fit into 600 x 600).
void CompositeDisplaySize(int w, int h, int& cw, int& ch);
// Thumbnail size for screens of W x H; false (no thumbnails) for screens too small to have any.
bool ThumbnailSize(int W, int H, int& tw, int& th);

// A thumbnail made from one screenshot, remembered with the pixels it was made from.
struct CachedThumbnail {
    SharedPixels source;
    std::vector<uint32_t> pixels;
};

struct StudioPictureInput {
    const uint32_t* finished = nullptr;  // the last composite
    int finishedWidth = 0;
    int finishedHeight = 0;
    const StudioSnapshot* snapshot = nullptr;  // slots, slot size and frame
    int hovered = -1;                          // display position, -1 none
    int hoveredSlot = -1;                      // the slot the last rendering showed there
    bool showFrame = false;                    // the settings dialog is visible
    ContentFrame frame;
};

// What the last rendering placed where.
struct StudioLayout {
    std::array<int, kStudioPositions> map;  // display position to slot index, -1 none
    std::array<int, kStudioPositions * 4> rects;  // x0, y0, x1, y1 per position (right and bottom excluded)
    StudioLayout() { Clear(); }
    void Clear()
    {
        map.fill(-1);
        rects.fill(0);
    }
    // The first position whose rectangle holds p and whose slot is still in occupied, or -1.
    int Hit(QPoint p, const std::vector<int>& occupied) const;
};

struct StudioPicture {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
};

class StudioPictureRenderer {
public:
    // Renders the picture; nothing (false) without a finished picture. layout receives the
    // thumbnail map; thumbnails are cached between renderings by slot.
    bool Render(const StudioPictureInput& in, CTwoPassScaler& scaler, StudioPicture& out, StudioLayout& layout);
    size_t CachedThumbnails() const { return cache_.size(); }

private:
    std::map<int, CachedThumbnail> cache_;
    int cachedWidth_ = 0;
    int cachedHeight_ = 0;
};
