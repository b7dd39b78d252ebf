#include "screen/PaintPipeline.h"

#include <cstring>

#include <QPainter>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace

int PaintPipeline::EffectiveZoom(int zoom)
{
    return zoom >= 1 && zoom <= 4 ? zoom : 1;
}

bool PaintPipeline::UsesBilinear(const PaintOptions& options)
{
    return options.bilinear && EffectiveZoom(options.zoom) >= 2;
}

QSize PaintPipeline::ClientSize(int width, int height, int zoom)
{
    const int z = EffectiveZoom(zoom);
    return QSize(width * z + kExtraWidth, height * z + kExtraHeight);
}

QRect PaintPipeline::ScreenRect(int width, int height, int zoom)
{
    const int z = EffectiveZoom(zoom);
    return QRect(kScreenLeft, kScreenTop, width * z, height * z);
}

void PaintPipeline::Invalidate()
{
    valid_ = false;
}

void PaintPipeline::ReleaseBuffers(bool keepPicture)
{
    Invalidate();
    if (keepPicture) {
        screen_.swap(spare_);
        rebuildsAtThisSize_ = 0;
    } else {
        screen_ = QImage();
        spare_ = QImage();
    }
    scaler_.Release();
}

void PaintPipeline::Replicate(const PhoneFrameBuffer& frame, int zoom)
{
    const int w = frame.Width();
    const int h = frame.Height();
    for (int y = 0; y < h; ++y) {
        // Bottom-up rows: screen row y is buffer row h - 1 - y.
        const uint32_t* from = frame.Bits() + size_t(h - 1 - y) * size_t(w);
        auto* first = reinterpret_cast<uint32_t*>(screen_.scanLine(y * zoom));
        uint32_t* to = first;
        for (int x = 0; x < w; ++x) {
            const uint32_t pixel = from[x] | kOpaque;
            for (int k = 0; k < zoom; ++k)
                *to++ = pixel;
        }
        for (int k = 1; k < zoom; ++k)
            std::memcpy(screen_.scanLine(y * zoom + k), first, size_t(w) * size_t(zoom) * 4);
    }
}

const QImage& PaintPipeline::ScreenImage(const PhoneFrameBuffer& frame, const PaintOptions& options)
{
    static const QImage kNone;
    if (!frame.HasBuffer())
        return kNone;
    const int zoom = EffectiveZoom(options.zoom);
    const bool bilinear = UsesBilinear(options);
    const Key key{frame.Bits(), frame.Width(), frame.Height(), frame.ChangeCount(), zoom, bilinear,
                  bilinear && options.unsharp};
    if (valid_ && key == made_)
        return screen_;

    const int w = frame.Width() * zoom;
    const int h = frame.Height() * zoom;
    if (screen_.width() != w || screen_.height() != h) {
        screen_ = QImage(w, h, QImage::Format_RGB32);
        if (screen_.isNull()) {
            valid_ = false;
            return screen_;
        }
    }
    if (bilinear) {
        // The scaler works in the buffer's bottom-up order and writes the rows upright.
        const ptrdiff_t stride = screen_.bytesPerLine() / 4;
        ScaleTarget target;
        target.pixels = reinterpret_cast<uint32_t*>(screen_.scanLine(h - 1));
        target.stride = -stride;
        target.width = w;
        target.height = h;
        target.orMask = kOpaque;
        if (key.unsharp)
            scaler_.ScaleSharpenTo(frame.Bits(), frame.Width(), frame.Height(), target, kSharpenAmount,
                                   kSharpenDivisor);
        else
            scaler_.ScaleTo(frame.Bits(), frame.Width(), frame.Height(), target);
    } else {
        Replicate(frame, zoom);
    }
    // The picture set aside goes once one size has been rebuilt often enough.
    if (made_.width == key.width && made_.height == key.height && made_.zoom == key.zoom) {
        if (!spare_.isNull() && ++rebuildsAtThisSize_ >= kSpareKeptRebuilds)
            spare_ = QImage();
    } else {
        rebuildsAtThisSize_ = 0;
    }
    made_ = key;
    valid_ = true;
    return screen_;
}

void PaintPipeline::Paint(QPainter& painter, const QSize& client, const PhoneFrameBuffer& frame,
                          const PaintOptions& options)
{
    const int cw = client.width();
    const int ch = client.height();
    painter.fillRect(QRect(0, 0, cw, ch), QColor::fromRgb(kBackground));
    // Dark on the top and left edges, light on the right and bottom ones, which own the corners
    // they share with the dark ones.
    const int left = kScreenLeft - 1;
    const int top = kScreenTop - 1;
    const int right = cw - 3;
    const int bottom = ch - 1;
    if (right >= left && bottom >= top) {
        const QColor dark = QColor::fromRgb(kFrameDark);
        const QColor light = QColor::fromRgb(kFrameLight);
        painter.fillRect(QRect(left, top, right - left, 1), dark);
        painter.fillRect(QRect(left, top, 1, bottom - top), dark);
        painter.fillRect(QRect(right, top, 1, bottom - top + 1), light);
        painter.fillRect(QRect(left, bottom, right - left + 1, 1), light);
    }
    if (!options.showScreen)
        return;
    const QImage& screen = ScreenImage(frame, options);
    if (!screen.isNull())
        painter.drawImage(QPoint(kScreenLeft, kScreenTop), screen);
}

QImage PaintPipeline::Render(const QSize& client, const PhoneFrameBuffer& frame, const PaintOptions& options)
{
    QImage image(client, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    Paint(painter, client, frame, options);
    painter.end();
    return image;
}
