#include "screen/PaintPipeline.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <QPainter>

#include "link/ZeroedAllocator.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// An RGB32 picture in memory that a large screen gets on large pages (see zeroed::Allocate).
QImage PictureOfSize(int w, int h)
{
    struct Block {
        void* bits;
        size_t bytes;
    };
    const size_t bytes = size_t(w) * size_t(h) * 4;
    void* bits = zeroed::Allocate(bytes);
    if (!bits)
        return QImage();
    auto* block = new Block{bits, bytes};
    QImage picture(
        static_cast<uchar*>(bits), w, h, qsizetype(w) * 4, QImage::Format_RGB32,
        [](void* info) {
            auto* b = static_cast<Block*>(info);
            zeroed::Free(b->bits, b->bytes);
            delete b;
        },
        block);
    if (picture.isNull()) {
        zeroed::Free(bits, bytes);
        delete block;
    }
    return picture;
}

// One screen row zoom times across, from pixel x on. RGB32 wants byte 3 at 0xFF, and the
// buffer's byte 3 is whatever the decoder or the clearing left, so every pixel is made opaque on
// the way.
template <int Zoom, bool Vector>
void WidenRowFrom(const uint32_t* from, int x, int width, uint32_t* to)
{
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi32(int(kOpaque));
    auto store = [](uint32_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
    for (; Vector && x + 4 <= width; x += 4) {
        const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)), opaque);
        uint32_t* out = to + size_t(x) * Zoom;
        if constexpr (Zoom == 1) {
            store(out, v);
        } else if constexpr (Zoom == 2) {
            store(out, _mm_unpacklo_epi32(v, v));
            store(out + 4, _mm_unpackhi_epi32(v, v));
        } else if constexpr (Zoom == 3) {
            store(out, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 0, 0)));
            store(out + 4, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1)));
            store(out + 8, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 2)));
        } else {
            store(out, _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0)));
            store(out + 4, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1)));
            store(out + 8, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2)));
            store(out + 12, _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
#endif
    for (; x < width; ++x) {
        const uint32_t pixel = from[x] | kOpaque;
        for (int k = 0; k < Zoom; ++k)
            to[size_t(x) * Zoom + size_t(k)] = pixel;
    }
}

template <int Zoom, bool Vector>
void WidenRow(const uint32_t* from, int width, uint32_t* to)
{
    WidenRowFrom<Zoom, Vector>(from, 0, width, to);
}

using WidenFn = void (*)(const uint32_t*, int, uint32_t*);

// Eight pixels at a time where the processor has AVX2; chosen at run time rather than through an
// ifunc, whose resolver runs before a sanitizer's runtime is ready.
#if defined(__GNUC__) && defined(__x86_64__)
#define VELMAR_PAINT_WIDE 1

template <int Zoom>
__attribute__((target("avx2"))) void WidenRowWide(const uint32_t* from, int width, uint32_t* to)
{
    const __m256i opaque = _mm256_set1_epi32(int(kOpaque));
    // Output vector j of a group takes source pixel (8 j + k) / Zoom into lane k.
    __m256i spread[Zoom];
    for (int j = 0; j < Zoom; ++j) {
        alignas(32) int32_t lanes[8];
        for (int k = 0; k < 8; ++k)
            lanes[k] = (8 * j + k) / Zoom;
        spread[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i v =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x)), opaque);
        uint32_t* out = to + size_t(x) * Zoom;
        for (int j = 0; j < Zoom; ++j) {
            const __m256i w = Zoom == 1 ? v : _mm256_permutevar8x32_epi32(v, spread[j]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * j), w);
        }
    }
    WidenRowFrom<Zoom, true>(from, x, width, to);
}

bool HasWideUnits()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

template <bool Vector>
WidenFn Widen(int zoom)
{
    switch (zoom) {
    case 2:
        return WidenRow<2, Vector>;
    case 3:
        return WidenRow<3, Vector>;
    case 4:
        return WidenRow<4, Vector>;
    default:
        return WidenRow<1, Vector>;
    }
}

WidenFn WidenFor(int zoom, ImageKernel kernel)
{
    if (kernel == ImageKernel::Scalar)
        return Widen<false>(zoom);
#if defined(VELMAR_PAINT_WIDE)
    if (kernel == ImageKernel::Fast && HasWideUnits()) {
        switch (zoom) {
        case 2:
            return WidenRowWide<2>;
        case 3:
            return WidenRowWide<3>;
        case 4:
            return WidenRowWide<4>;
        default:
            return WidenRowWide<1>;
        }
    }
#endif
    return Widen<true>(zoom);
}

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
    } else {
        screen_ = QImage();
        spare_ = QImage();
    }
    // A picture set aside now is timed afresh.
    spares_.Drop(spareId_);
    if (!spare_.isNull())
        spares_.Keep(spareId_);
    scaler_.Release();
}

void ReplicatePixels(const uint32_t* bits, int width, int height, int zoom, uint32_t* out, ptrdiff_t stride,
                     ImageKernel kernel)
{
    zoom = PaintPipeline::EffectiveZoom(zoom);
    const WidenFn widen = WidenFor(zoom, kernel);
    const size_t rowBytes = size_t(width) * size_t(zoom) * 4;
    for (int y = 0; y < height; ++y) {
        // Bottom-up rows: screen row y is buffer row height - 1 - y. The first of its zoom rows is
        // widened, the others are copies of it.
        const uint32_t* from = bits + size_t(height - 1 - y) * size_t(width);
        uint32_t* first = out + ptrdiff_t(y) * zoom * stride;
        widen(from, width, first);
        for (int k = 1; k < zoom; ++k)
            std::memcpy(first + k * stride, first, rowBytes);
    }
}

void PaintPipeline::Replicate(const PhoneFrameBuffer& frame, int zoom)
{
    // bits() checks once whether the picture is shared; scanLine() would check for every row.
    ReplicatePixels(frame.Bits(), frame.Width(), frame.Height(), zoom, reinterpret_cast<uint32_t*>(screen_.bits()),
                    screen_.bytesPerLine() / 4);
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
        // The picture of another size goes before the new one is asked for.
        screen_ = QImage();
        screen_ = PictureOfSize(w, h);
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
    spares_.Expire();
    made_ = key;
    valid_ = true;
    return screen_;
}

bool PaintPipeline::Paint(QPainter& painter, const QSize& client, const PhoneFrameBuffer& frame,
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
        return true;
    const QImage& screen = ScreenImage(frame, options);
    if (screen.isNull())
        return !frame.HasBuffer();
    painter.drawImage(QPoint(kScreenLeft, kScreenTop), screen);
    return true;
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
