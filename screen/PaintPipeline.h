#pragma once
// What the phone view paints: the background, a one-pixel frame and the phone screen at 1 to 4
// times its size (pixel replication, or bilinear scaling with optional sharpening). Needs no
// window: the view hands in a QPainter, tests ask for the client area as a QImage.
#include <cstddef>
#include <cstdint>

#include <QImage>
#include <QRect>
#include <QSize>

#include "core/SparePolicy.h"
#include "screen/PhoneFrameBuffer.h"
#include "screen/Scaler.h"

class QPainter;

struct PaintOptions {
    int zoom = 1;            // 1 to 4; anything else paints at 1x
    bool bilinear = false;   // "BilinearZoom" of section "View"
    bool unsharp = true;     // "UnsharpMask" of section "View"; only with bilinear zoom
    bool showScreen = true;  // a link is active; without one only background and frame are drawn
};

// The default paint without a window: the bottom-up screen of width x height pixels (bits) upright
// into out, whose rows are stride pixels apart, each pixel a zoom x zoom block (zoom as
// PaintPipeline::EffectiveZoom takes it) made opaque.
void ReplicatePixels(const uint32_t* bits, int width, int height, int zoom, uint32_t* out, ptrdiff_t stride,
                     ImageKernel kernel = ImageKernel::Fast);

class PaintPipeline {
public:
    static constexpr QRgb kBackground = 0xFFD6D3CE;  // RGB 214, 211, 206
    static constexpr QRgb kFrameDark = 0xFF909090;   // RGB 144, 144, 144: left and top edges
    static constexpr QRgb kFrameLight = 0xFFF0F0F0;  // RGB 240, 240, 240: right and bottom edges
    static constexpr int kScreenLeft = 3;
    static constexpr int kScreenTop = 2;
    // The client area is the zoomed screen plus this much across and down.
    static constexpr int kExtraWidth = 6;
    static constexpr int kExtraHeight = 3;
    static constexpr int kSharpenAmount = 3;
    static constexpr int kSharpenDivisor = 2;

    // The zoom a paint uses: 1 to 4 as given, anything else 1.
    static int EffectiveZoom(int zoom);
    static bool UsesBilinear(const PaintOptions& options);
    // Client size that fits a screen of width x height at the zoom.
    static QSize ClientSize(int width, int height, int zoom);
    // Where the screen lands in the client area.
    static QRect ScreenRect(int width, int height, int zoom);

    // The screen as painted: zoomed, top-down, opaque RGB32. It is rebuilt only when the picture,
    // its size, the zoom or the options changed since the last call; null without a buffer.
    const QImage& ScreenImage(const PhoneFrameBuffer& frame, const PaintOptions& options);

    // One paint of a client area of the given size (fills all of it). False when the screen was
    // to be shown and has a buffer, but the picture for it could not be had (out of memory).
    bool Paint(QPainter& painter, const QSize& client, const PhoneFrameBuffer& frame, const PaintOptions& options);
    // The same paint into a new client-sized image.
    QImage Render(const QSize& client, const PhoneFrameBuffer& frame, const PaintOptions& options);

    // The zoom the kept bilinear pixels were made for; 0 when the kept pixels are not bilinear or
    // there are none (after a size change).
    int CachedZoom() const { return valid_ && made_.bilinear ? made_.zoom : 0; }
    // Forgets the kept pixels; the next paint rebuilds them.
    void Invalidate();
    // Invalidate, and the pixels and scaler scratch kept for painting are given back (the screen
    // size changed, so none of it fits any more). With keepPicture (the phone goes back and
    // forth between sizes) the picture is set aside instead, and the one set aside before serves
    // again if it fits: memory mapped already, where a fresh picture costs the system a page
    // fault and a zeroed page for every 4 KiB. The set-aside picture goes when the policy says
    // (checked at every rebuild and by the view's timer).
    void ReleaseBuffers(bool keepPicture = false);
    SparePolicy& Spares() { return spares_; }
    bool HasSparePicture() const { return !spare_.isNull(); }
    // Bytes of the painted and the set-aside pictures.
    qsizetype PictureBytes() const { return screen_.sizeInBytes() + spare_.sizeInBytes(); }

private:
    struct Key {
        const uint32_t* bits = nullptr;
        int width = 0;
        int height = 0;
        uint64_t changes = 0;
        int zoom = 0;
        bool bilinear = false;
        bool unsharp = false;
        bool operator==(const Key&) const = default;
    };

    void Replicate(const PhoneFrameBuffer& frame, int zoom);

    CTwoPassScaler scaler_;
    QImage screen_;
    QImage spare_;
    SparePolicy spares_;
    SparePolicy::Id spareId_ = spares_.Add([this] { spare_ = QImage(); });
    Key made_;
    bool valid_ = false;
};
