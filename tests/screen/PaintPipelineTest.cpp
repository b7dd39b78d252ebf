#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "screen/PaintPipeline.h"
#include "screen/Scaler.h"

namespace {

constexpr QRgb kBackground = 0xFFD6D3CE;
constexpr QRgb kDark = 0xFF909090;
constexpr QRgb kLight = 0xFFF0F0F0;

// Screen pixel (x, y), top-down, as the user should see it.
using ScreenFn = std::function<QRgb(int x, int y)>;

// The client area pixel by pixel: the screen at (3, 2) over everything; dark lines on row 1 and
// column 2; light lines on column width - 3 and the last row, which take the shared corners.
QImage ExpectedClient(int cw, int ch, int sw, int sh, const ScreenFn& screen)
{
    QImage image(cw, ch, QImage::Format_RGB32);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            QRgb c = kBackground;
            if (screen && x >= 3 && x < 3 + sw && y >= 2 && y < 2 + sh)
                c = screen(x - 3, y - 2);
            else if (x == cw - 3 && y >= 1)
                c = kLight;
            else if (y == ch - 1 && x >= 2 && x <= cw - 3)
                c = kLight;
            else if (y == 1 && x >= 2 && x < cw - 3)
                c = kDark;
            else if (x == 2 && y >= 1 && y < ch - 1)
                c = kDark;
            image.setPixel(x, y, c);
        }
    return image;
}

// Reports the first differing pixel, which says more than a whole-image mismatch.
::testing::AssertionResult SameImage(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex
                                                     << actual.pixel(x, y) << " instead of " << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

// A 3 x 2 screen with six distinct colours; top-down rows as the user sees them.
const QRgb kPicture[2][3] = {{0x112233, 0x445566, 0x778899}, {0xAABBCC, 0xDDEEFF, 0x102030}};

void FillPicture(PhoneFrameBuffer& frame)
{
    frame.SetScreenSize(3, 2);
    FrameBits bits = frame.GetFrameBits();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            bits.bits[(1 - y) * 3 + x] = kPicture[y][x];  // bottom-up rows
}

TEST(PaintPipeline, ClientSizeAndScreenPlace)
{
    EXPECT_EQ(PaintPipeline::ClientSize(240, 320, 1), QSize(246, 323));
    EXPECT_EQ(PaintPipeline::ClientSize(240, 320, 2), QSize(486, 643));
    EXPECT_EQ(PaintPipeline::ClientSize(240, 320, 7), QSize(246, 323)) << "an invalid zoom paints at 1x";
    EXPECT_EQ(PaintPipeline::ScreenRect(360, 640, 3), QRect(3, 2, 1080, 1920));
}

// Without bilinear zoom each screen pixel becomes a zoom x zoom block; an invalid zoom paints at 1x.
TEST(PaintPipeline, PixelReplicationAtEachZoom)
{
    PhoneFrameBuffer frame;
    FillPicture(frame);
    PaintPipeline pipeline;
    struct Case {
        int zoom;
        int painted;
        bool bilinear;
    } cases[] = {{1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, false}, {0, 1, false},
                 {5, 1, false}, {-2, 1, false}, {1, 1, true}, {9, 1, true}};
    for (const auto& c : cases) {
        for (bool unsharp : {false, true}) {
            SCOPED_TRACE("zoom " + std::to_string(c.zoom) + (c.bilinear ? " bilinear" : "") +
                         (unsharp ? " unsharp" : ""));
            const PaintOptions options{c.zoom, c.bilinear, unsharp, true};
            const int z = c.painted;
            const QSize client = PaintPipeline::ClientSize(3, 2, c.zoom);
            EXPECT_EQ(client, QSize(3 * z + 6, 2 * z + 3));
            EXPECT_TRUE(SameImage(pipeline.Render(client, frame, options),
                                  ExpectedClient(client.width(), client.height(), 3 * z, 2 * z, [&](int x, int y) {
                                      return 0xFF000000u | kPicture[y / z][x / z];
                                  })));
        }
    }
}

// Replication of every pixel, made opaque whatever its byte 3 holds, at widths that leave every
// remainder of a vector, at one-pixel sizes and at each zoom, checked against the plain arithmetic:
// through the pipeline, and on each path into rows with room after them that must stay untouched.
TEST(PaintPipeline, ReplicationMatchesPlainArithmeticAtEverySize)
{
    const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 3}, {7, 2},
                            {9, 2}, {17, 5}, {31, 3}, {33, 4}, {360, 3}, {801, 2}};
    constexpr uint32_t kUntouched = 0x5A5A5A5A;
    std::mt19937 rng(11);
    PaintPipeline pipeline;
    PhoneFrameBuffer frame;
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        frame.SetScreenSize(w, h);
        FrameBits bits = frame.GetFrameBits();
        for (int i = 0; i < w * h; ++i)
            bits.bits[i] = rng();
        for (int zoom : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " zoom " + std::to_string(zoom));
            const int zw = w * zoom, zh = h * zoom;
            auto expected = [&](int x, int y) {
                return 0xFF000000u | bits.bits[size_t(h - 1 - y / zoom) * w + x / zoom];
            };

            const QImage& image = pipeline.ScreenImage(frame, {zoom, false, true, true});
            ASSERT_EQ(image.size(), QSize(zw, zh));
            ASSERT_EQ(image.format(), QImage::Format_RGB32);
            for (int y = 0; y < zh; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
                for (int x = 0; x < zw; ++x)
                    ASSERT_EQ(row[x], expected(x, y)) << x << "," << y;
            }

            const int stride = zw + 3;
            for (ImageKernel kernel : {ImageKernel::Fast, ImageKernel::Baseline, ImageKernel::Scalar}) {
                SCOPED_TRACE(int(kernel));
                std::vector<uint32_t> out(size_t(stride) * zh, kUntouched);
                ReplicatePixels(bits.bits, w, h, zoom, out.data(), stride, kernel);
                for (int y = 0; y < zh; ++y)
                    for (int x = 0; x < stride; ++x)
                        ASSERT_EQ(out[size_t(y) * stride + x], x < zw ? expected(x, y) : kUntouched) << x << "," << y;
            }
        }
    }
}

// A row 0, 255 doubles to 0, 128, 255, 255; rows are scaled bottom-up as the buffer holds them,
// so the repeated rows end up at the top of the screen.
TEST(PaintPipeline, BilinearZoomWorksOnBottomUpRows)
{
    PhoneFrameBuffer frame;
    PaintPipeline pipeline;
    const PaintOptions options{2, true, false, true};
    auto grey = [](uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; };

    frame.SetScreenSize(2, 1);
    FrameBits bits = frame.GetFrameBits();
    bits.bits[0] = 0x000000;
    bits.bits[1] = 0xFFFFFF;
    const QRgb across[] = {grey(0), grey(128), grey(255), grey(255)};
    EXPECT_TRUE(SameImage(pipeline.Render(QSize(10, 5), frame, options),
                          ExpectedClient(10, 5, 4, 2, [&](int x, int) { return across[x]; })));

    frame.SetScreenSize(1, 2);
    bits = frame.GetFrameBits();
    bits.bits[0] = 0x000000;  // bottom
    bits.bits[1] = 0xFFFFFF;  // top
    const QRgb down[] = {grey(255), grey(255), grey(128), grey(0)};
    EXPECT_TRUE(SameImage(pipeline.Render(QSize(8, 7), frame, options),
                          ExpectedClient(8, 7, 2, 4, [&](int, int y) { return down[y]; })));
}

// The bilinear paint is the scaler's picture of the bottom-up buffer, sharpened with amount 3 and
// divisor 2 when asked, shown upright.
TEST(PaintPipeline, BilinearAndUnsharpAtEachZoom)
{
    PhoneFrameBuffer frame;
    frame.SetScreenSize(7, 5);
    FrameBits bits = frame.GetFrameBits();
    for (int i = 0; i < 35; ++i)
        bits.bits[i] = uint32_t(i * 2654435761u) & 0x00FFFFFF;
    PaintPipeline pipeline;
    CTwoPassScaler scaler;
    for (int zoom : {2, 3, 4})
        for (bool unsharp : {false, true}) {
            SCOPED_TRACE("zoom " + std::to_string(zoom) + (unsharp ? " unsharp" : ""));
            const int w = 7 * zoom, h = 5 * zoom;
            std::vector<uint32_t> scaled(size_t(w) * h), shown(size_t(w) * h);
            scaler.Scale(frame.Bits(), 7, 5, scaled.data(), w, h);
            if (unsharp)
                SharpenImage(scaled.data(), w, h, 3, 2, shown.data(), ImageKernel::Scalar);
            else
                shown = scaled;
            const QSize client = PaintPipeline::ClientSize(7, 5, zoom);
            EXPECT_TRUE(SameImage(pipeline.Render(client, frame, {zoom, true, unsharp, true}),
                                  ExpectedClient(client.width(), client.height(), w, h, [&](int x, int y) {
                                      return 0xFF000000u | shown[size_t(h - 1 - y) * w + x];
                                  })));
            EXPECT_EQ(pipeline.CachedZoom(), zoom);
        }
}

TEST(PaintPipeline, NoLinkOrNoBufferDrawsOnlyBackgroundAndFrame)
{
    PhoneFrameBuffer frame;
    FillPicture(frame);
    PaintPipeline pipeline;
    EXPECT_TRUE(SameImage(pipeline.Render(QSize(12, 7), frame, {2, false, false, false}),
                          ExpectedClient(12, 7, 0, 0, nullptr)));
    // A client that does not fit the screen: the screen is drawn last, over the frame.
    EXPECT_TRUE(SameImage(pipeline.Render(QSize(7, 4), frame, {2, false, false, true}),
                          ExpectedClient(7, 4, 6, 4, [&](int x, int y) { return 0xFF000000u | kPicture[y / 2][x / 2]; })));
    // Too small for any frame line.
    EXPECT_TRUE(SameImage(pipeline.Render(QSize(2, 1), frame, {1, false, false, false}),
                          ExpectedClient(2, 1, 0, 0, nullptr)));
}

// The zoomed picture is kept while nothing changes and rebuilt after any write to the buffer,
// a new size, or another zoom or option.
TEST(PaintPipeline, ZoomedPictureFollowsEveryChange)
{
    PhoneFrameBuffer frame;
    FillPicture(frame);
    PaintPipeline pipeline;
    PaintOptions options{2, true, true, true};
    const qint64 first = pipeline.ScreenImage(frame, options).cacheKey();
    EXPECT_EQ(pipeline.ScreenImage(frame, options).cacheKey(), first) << "nothing changed: nothing rebuilt";

    // The decoder writes the top-left screen pixel.
    frame.GetFrameBits().bits[3] = 0x00FF0000;
    const QImage& afterWrite = pipeline.ScreenImage(frame, options);
    EXPECT_EQ(afterWrite.pixel(0, 0), 0xFFFF0000u);

    options.bilinear = false;
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(1, 1), 0xFFFF0000u) << "replicated";
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(2, 0), 0xFF445566u);
    options.zoom = 3;
    EXPECT_EQ(pipeline.ScreenImage(frame, options).size(), QSize(9, 6));
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(2, 2), 0xFFFF0000u);

    frame.SetScreenSize(5, 4);
    EXPECT_EQ(pipeline.ScreenImage(frame, options).size(), QSize(15, 12));
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(14, 11), 0xFFFFFFFFu) << "a new buffer is white";
    EXPECT_EQ(pipeline.CachedZoom(), 0) << "a new size drops the bilinear pixels";

    options.bilinear = true;
    options.unsharp = false;
    EXPECT_EQ(pipeline.ScreenImage(frame, options).size(), QSize(15, 12));
    EXPECT_EQ(pipeline.CachedZoom(), 3);

    // Replicated pixels overwrite the bilinear ones in the same picture.
    options.bilinear = false;
    pipeline.ScreenImage(frame, options);
    EXPECT_EQ(pipeline.CachedZoom(), 0) << "replicated pixels are kept now";
    pipeline.Invalidate();
    EXPECT_EQ(pipeline.CachedZoom(), 0);
}

// For a phone going back and forth between sizes the picture of the size before is set aside,
// so switching back paints into memory it had; what it shows is the new frame all the same.
TEST(PaintPipeline, SwitchingSizesReusesThePictureSetAside)
{
    PhoneFrameBuffer frame;
    PaintPipeline pipeline;
    const PaintOptions options{2, false, false, true};
    auto show = [&](int w, int h, uint32_t fill) {
        frame.SetScreenSize(w, h);
        pipeline.ReleaseBuffers(true);  // as the view does for a new buffer while switching
        FrameBits bits = frame.GetFrameBits();
        std::fill(bits.bits, bits.bits + w * h, fill);
        return pipeline.ScreenImage(frame, options).constBits();
    };
    const uchar* tall = show(6, 10, 0x00112233);
    const uchar* wide = show(10, 6, 0x00445566);
    EXPECT_TRUE(pipeline.HasSparePicture());
    EXPECT_EQ(show(6, 10, 0x00778899), tall);
    const QImage& picture = pipeline.ScreenImage(frame, options);
    EXPECT_EQ(picture.size(), QSize(12, 20));
    for (const QPoint p : {QPoint(0, 0), QPoint(11, 19), QPoint(5, 7)})
        EXPECT_EQ(picture.pixel(p), 0xFF778899u);
    EXPECT_EQ(show(10, 6, 0x00AABBCC), wide);
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(19, 11), 0xFFAABBCCu);

    // Kept long enough, the picture set aside is given up at the next rebuild, or when the
    // view's timer asks.
    auto now = SparePolicy::TimePoint(std::chrono::hours(1));
    pipeline.Spares().SetClock([&now] { return now; });
    show(6, 10, 0x00778899);
    show(10, 6, 0x00AABBCC);
    ASSERT_TRUE(pipeline.HasSparePicture());
    now += SparePolicy::kKeep - std::chrono::milliseconds(1);
    frame.GetFrameBits();
    pipeline.ScreenImage(frame, options);
    EXPECT_TRUE(pipeline.HasSparePicture());
    now += std::chrono::milliseconds(1);
    frame.GetFrameBits();
    pipeline.ScreenImage(frame, options);
    EXPECT_FALSE(pipeline.HasSparePicture());
    show(6, 10, 0x00778899);
    ASSERT_TRUE(pipeline.HasSparePicture());
    now += SparePolicy::kKeep;
    EXPECT_EQ(pipeline.Spares().Expire(), 1);
    EXPECT_FALSE(pipeline.HasSparePicture());
    EXPECT_EQ(pipeline.PictureBytes(), 12 * 20 * 4) << "only the picture shown is left";

    // Without switching, a new size gives every picture back.
    show(10, 6, 0);
    EXPECT_TRUE(pipeline.HasSparePicture());
    pipeline.ReleaseBuffers(false);
    EXPECT_FALSE(pipeline.HasSparePicture());
    EXPECT_EQ(pipeline.ScreenImage(frame, options).pixel(19, 11), 0xFF000000u);
}

// A window that paints through the pipeline shows exactly the rendered picture.
class PaintedView : public QWidget {
public:
    PaintedView(PaintPipeline& pipeline, const PhoneFrameBuffer& frame, PaintOptions options)
        : pipeline_(pipeline), frame_(frame), options_(options)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        pipeline_.Paint(painter, size(), frame_, options_);
    }

private:
    PaintPipeline& pipeline_;
    const PhoneFrameBuffer& frame_;
    PaintOptions options_;
};

TEST(PaintPipeline, WindowShowsTheRenderedPicture)
{
    constexpr int kW = 20, kH = 12;
    PhoneFrameBuffer frame;
    frame.SetScreenSize(kW, kH);
    FrameBits bits = frame.GetFrameBits();
    for (int i = 0; i < kW * kH; ++i)
        bits.bits[i] = uint32_t(i * 40503u * 977u) & 0x00FFFFFF;
    const std::vector<uint32_t> source(bits.bits, bits.bits + kW * kH);  // bottom-up rows
    PaintPipeline pipeline;
    CTwoPassScaler scaler;
    for (const PaintOptions options : {PaintOptions{1, false, false, true}, PaintOptions{3, false, true, true},
                                       PaintOptions{2, true, true, true}, PaintOptions{4, true, false, true}}) {
        SCOPED_TRACE("zoom " + std::to_string(options.zoom) + (options.bilinear ? " bilinear" : "") +
                     (options.unsharp ? " unsharp" : ""));
        // The screen as the user should see it, made here without the pipeline: replicated
        // pixels, or the scaler's picture (sharpened when asked) of the bottom-up rows.
        const int z = options.zoom, w = kW * z, h = kH * z;
        std::vector<uint32_t> shown(size_t(w) * h);
        if (options.bilinear && z > 1) {
            std::vector<uint32_t> scaled(size_t(w) * h);
            scaler.Scale(source.data(), kW, kH, scaled.data(), w, h);
            if (options.unsharp)
                SharpenImage(scaled.data(), w, h, 3, 2, shown.data(), ImageKernel::Scalar);
            else
                shown = scaled;
        } else {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    shown[size_t(y) * w + x] = source[size_t(y / z) * kW + x / z];
        }
        const QSize client(w + 6, h + 3);
        const QImage expected = ExpectedClient(client.width(), client.height(), w, h, [&](int x, int y) {
            return 0xFF000000u | shown[size_t(h - 1 - y) * w + x];
        });

        PaintedView view(pipeline, frame, options);
        view.resize(client);
        const QImage grabbed = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(SameImage(grabbed, expected));
    }
}

}  // namespace
