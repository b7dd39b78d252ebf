/*
 * Fits each captured frame into an output of fixed width_ x height_ and puts skin layers over it.
 * SetOutputSize has to come first: it drops the noise and the layers, and both are sized to the
 * output. ComposeFrame copies a frame of the same size straight through. It shrinks and centres a
 * frame that is larger on either side. Otherwise it centres the frame, enlarged when upscaling is
 * on, over the background colour and the optional noise. ComposeAndBlend then alpha-blends the
 * layers whose screen size matches the source. Fit is const, but it writes the shared buffers
 * source_, fitted_ and scaled_, and ComposeFrame reads scaled_ straight after.
 */
#include "capture/VideoFrameComposer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "capture/ResampleImage.h"
#include "core/Settings.h"

namespace {

const QString kSectionAvi = QStringLiteral("AVI");

// The fitted size of a sw x sh frame in dw x dh, keeping its shape (64-bit products).
void FitSize(int sw, int sh, int dw, int dh, int& fw, int& fh)
{
    // Compares the two shapes by cross products. For example, 1920x1080 into 640x640 gives
    // 1920*640 > 1080*640, so the result is 640 wide and 1080*640/1920 = 360 high.
    if (int64_t(sw) * dh > int64_t(sh) * dw) {
        fw = dw;
        fh = int(int64_t(sh) * dw / sw);
    } else {
        fh = dh;
        fw = int(int64_t(sw) * dh / sh);
    }
    // Keeps very thin shapes at least one pixel on each side.
    fw = std::max(fw, 1);
    fh = std::max(fh, 1);
}

void ToPixels(const uint8_t* src, int w, int h, std::vector<uint32_t>& px)
{
    px.resize(size_t(w) * size_t(h));
    for (uint32_t& p : px) {
        // Packs the bytes into the same 0x00RRGGBB layout the resampler and the layers use.
        p = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16;
        src += 3;
    }
}

// Copies a w x h bgr picture into the output at (left, bottom), clipped to the output.
void Place(const uint8_t* src, int w, int h, uint8_t* out, int dw, int dh, int left, int bottom)
{
    for (int y = 0; y < h; ++y) {
        const int oy = bottom + y;
        if (oy < 0 || oy >= dh)
            continue;
        // x0 and x1 clip the columns on both sides. A negative left, which happens when the
        // picture is wider than the output, skips the source columns that fall outside.
        const int x0 = std::max(0, -left);
        const int x1 = std::min(w, dw - left);
        if (x1 <= x0)
            continue;
        std::memcpy(out + (size_t(oy) * dw + size_t(left + x0)) * 3, src + (size_t(y) * w + size_t(x0)) * 3,
                    size_t(x1 - x0) * 3);
    }
}

// Packs 32-bit pixels into bgr bytes.
void FromPixels(const std::vector<uint32_t>& px, std::vector<uint8_t>& out)
{
    out.resize(px.size() * 3);
    uint8_t* o = out.data();
    for (uint32_t p : px) {
        *o++ = uint8_t(p);
        *o++ = uint8_t(p >> 8);
        *o++ = uint8_t(p >> 16);
    }
}

} // namespace

void VideoFrameComposer::SetOutputSize(int width, int height)
{
    // Negative sizes become 0, and that turns off noise, layers and composing.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Noise and layers were sized for the old output, so they are dropped and must be set up
    // again.
    noise_.clear();
    FreeSkinLayers();
}

uint32_t VideoFrameComposer::ParseBackgroundColor(const QString& text)
{
    if (text.size() < 6)
        return kWhite;
    QString digits = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // Read as "%x" reads: the longest run of hexadecimal digits at the start.
    qsizetype n = 0;
    // At most 8 digits are read, so toUInt cannot overflow 32 bits.
    while (n < digits.size() && n < 8 && std::isxdigit(digits[n].toLatin1()))
        ++n;
    if (n == 0)
        return kWhite;
    bool ok = false;
    const uint32_t rgb = digits.left(n).toUInt(&ok, 16);
    if (!ok)
        return kWhite;
    // Swaps the outer bytes. For example, "#FF8000" reads as 0xFF8000 and becomes 0x0080FF, which
    // FillBackground writes as blue 0x00, green 0x80 and red 0xFF.
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

void VideoFrameComposer::PrepareFromSettings(uint32_t noiseSeed)
{
    // Only the exact value 1 turns upscaling or noise on.
    upscaling_ = ReadRegInt(kSectionAvi, QStringLiteral("Upscaling"), 0) == 1;
    EnableNoise(ReadRegInt(kSectionAvi, QStringLiteral("AddNoise"), 0) == 1, noiseSeed);
    // Layers are placed for frames at their own size, so upscaling drops them, and SetLayerPicture
    // and AddTurnedLayer refuse to run while it is on.
    if (upscaling_)
        FreeSkinLayers();
    background_ = ParseBackgroundColor(ReadRegString(kSectionAvi, QStringLiteral("BackgroundColor"), QStringLiteral("#FFFFFF")));
}

void VideoFrameComposer::EnableNoise(bool on, uint32_t seed)
{
    noise_.clear();
    // An empty noise buffer means no noise anywhere: FillBackground and RenewNoise both test for
    // it.
    if (!on || width_ <= 0 || height_ <= 0)
        return;
    try {
        noise_.resize(size_t(width_) * size_t(height_));
    } catch (const std::bad_alloc&) {
        noise_.clear(); // no memory: no noise
        return;
    }
    random_.seed(seed);
    FillNoise();
}

void VideoFrameComposer::FillNoise()
{
    // Fills from the last pixel to the first, and this order decides which random value each pixel
    // gets.
    for (size_t i = noise_.size(); i-- > 0;)
        noise_[i] = uint8_t(random_() % kNoiseRange);
}

void VideoFrameComposer::RenewNoise()
{
    if (!noise_.empty())
        FillNoise();
}

void VideoFrameComposer::FillBackground(uint8_t* out, int dw, int dh, uint32_t background) const
{
    const uint8_t channels[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)}; // b, g, r
    const size_t count = size_t(dw) * size_t(dh);
    // The noise fits only the stored output size, so other sizes get the plain colour.
    const bool noisy = !noise_.empty() && dw == width_ && dh == height_;
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            int v = channels[c];
            if (noisy) {
                const int n = noise_[i];
                // The extremes fold inwards; the rest moves by at most the offset and stays a byte.
                v = v == 255 ? 255 - n : v == 0 ? n : std::clamp(v + n - int(kNoiseOffset), 0, 255);
            }
            out[i * 3 + size_t(c)] = uint8_t(v);
        }
    }
}

void VideoFrameComposer::ComposeFrame(const uint8_t* src, int sw, int sh, uint8_t* out, int dw, int dh,
                                      uint32_t background) const
{
    if (!src || !out || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    // Frames of the output's size are copied without background, noise or scaling.
    if (sw == dw && sh == dh) {
        std::memcpy(out, src, size_t(sw) * size_t(sh) * 3);
        return;
    }
    // A frame larger than the output on either side takes this path, even when the other side is
    // smaller.
    if (dw < sw || dh < sh) {
        // Reduced frames sit on the plain colour, without noise.
        const uint32_t plain = background;
        for (size_t i = 0, n = size_t(dw) * size_t(dh); i < n; ++i) {
            out[i * 3] = uint8_t(plain >> 16);
            out[i * 3 + 1] = uint8_t(plain >> 8);
            out[i * 3 + 2] = uint8_t(plain);
        }
        int fw = 0, fh = 0;
        FitSize(sw, sh, dw, dh, fw, fh);
        if (!Fit(src, sw, sh, fw, fh))
            return;
        // If the resampling fails, the output stays the plain colour.
        Place(scaled_.data(), fw, fh, out, dw, dh, dw / 2 - fw / 2, dh / 2 - fh / 2);
        return;
    }
    // If enlarging fails, the frame is placed at its own size.
    if (upscaling_) {
        int fw = 0, fh = 0;
        FitSize(sw, sh, dw, dh, fw, fh);
        if (Fit(src, sw, sh, fw, fh)) {
            src = scaled_.data();
            sw = fw;
            sh = fh;
        }
    }
    FillBackground(out, dw, dh, background);
    // Centres the frame. For example, 640 wide in 800 wide gives a left edge at 400 - 320 = 80.
    Place(src, sw, sh, out, dw, dh, dw / 2 - sw / 2, dh / 2 - sh / 2);
}

bool VideoFrameComposer::Fit(const uint8_t* src, int sw, int sh, int fw, int fh) const
{
    try {
        ToPixels(src, sw, sh, source_);
        fitted_.resize(size_t(fw) * size_t(fh));
        if (!resampler_.Resample(source_.data(), sw, sh, fitted_.data(), fw, fh))
            return false;
        FromPixels(fitted_, scaled_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void VideoFrameComposer::BlendPixel(uint8_t* out, uint8_t blue, uint8_t green, uint8_t red, uint8_t inverseAlpha)
{
    // An inverseAlpha of 255 keeps the output pixel and 0 replaces it. At 64, the result is
    // (out*64 + colour*191)/255.
    const unsigned a = 255u - inverseAlpha;
    out[0] = uint8_t((out[0] * unsigned(inverseAlpha) + blue * a) / 255u);
    out[1] = uint8_t((out[1] * unsigned(inverseAlpha) + green * a) / 255u);
    out[2] = uint8_t((out[2] * unsigned(inverseAlpha) + red * a) / 255u);
}

void VideoFrameComposer::ComposeAndBlend(const uint8_t* src, int sw, int sh, uint8_t* out) const
{
    ComposeFrame(src, sw, sh, out, width_, height_, background_);
    for (const BackgroundLayer& layer : layers_) {
        // A layer was placed for one screen size, so frames of any other size leave it out.
        if (layer.pixels.empty() || layer.screenWidth != sw || layer.screenHeight != sh)
            continue;
        const size_t count = size_t(width_) * size_t(height_);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t p = layer.pixels[i];
            // Only pixels with a non-zero top byte are blended. Layers drawn from pictures without
            // alpha are masked to 24 bits and so never blend.
            if (p > 0xFFFFFF)
                BlendPixel(out + i * 3, uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(255 - (p >> 24)));
        }
    }
}

void VideoFrameComposer::FreeSkinLayers()
{
    // Resetting each layer frees its pixels, and the empty buffer then marks the layer as unused.
    for (BackgroundLayer& layer : layers_)
        layer = BackgroundLayer{};
}

void VideoFrameComposer::SetLayerPicture(int layer, const LayerPicture& picture, int screenX, int screenY,
                                         int screenWidth, int screenHeight)
{
    // A rejected index, or upscaling being on, leaves the layer as it was.
    if (layer < 0 || layer >= kLayerCount || upscaling_)
        return;
    BackgroundLayer& l = layers_[layer];
    // The layer is cleared first, so a failed allocation or a failed draw leaves it empty or all
    // zero, never half old.
    l = BackgroundLayer{};
    l.pictureWidth = picture.width;
    l.pictureHeight = picture.height;
    l.screenX = screenX;
    l.screenY = screenY;
    l.screenWidth = screenWidth;
    l.screenHeight = screenHeight;
    try {
        // The layer is sized to the current output, which is why SetOutputSize must run before
        // this call.
        l.pixels.assign(size_t(width_) * size_t(height_), 0);
    } catch (const std::bad_alloc&) {
        l = BackgroundLayer{};
        return;
    }
    DrawSkinLayer(layer, picture);
}

void VideoFrameComposer::DrawSkinLayer(int layer, const LayerPicture& picture)
{
    if (layer < 0 || layer >= kLayerCount || layers_[layer].pixels.empty())
        return;
    BackgroundLayer& l = layers_[layer];
    // A picture with fewer pixels than its size claims leaves the layer all zero, and so it blends
    // nothing.
    if (picture.pixels.size() < size_t(picture.width) * size_t(std::max(picture.height, 0)))
        return;
    // The screen's place comes from a skin file and may hold any int: 64-bit sums cannot overflow.
    const int64_t left = width_ / 2 - int64_t(l.screenWidth) / 2;
    const int64_t bottom = height_ / 2 - int64_t(l.screenHeight) / 2;
    const int64_t dx = int64_t(l.screenX) - left;
    const int64_t dy = int64_t(picture.height) - l.screenHeight - l.screenY - bottom;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const int64_t px = x + dx;
            const int64_t py = y + dy;
            uint32_t value = 0;
            if (px >= 0 && px < picture.width && py >= 0 && py < picture.height)
                value = picture.hasAlpha ? picture.Pixel(int(px), int(py)) : picture.Pixel(int(px), int(py)) & 0xFFFFFF;
            l.pixels[size_t(y) * size_t(width_) + size_t(x)] = value;
        }
}

void VideoFrameComposer::AddTurnedLayer(const LayerPicture& picture)
{
    // The turned layer is worked out from layer 0's placement, so it needs layer 0 to be drawn
    // first.
    const BackgroundLayer& l0 = layers_[0];
    if (l0.pixels.empty() || upscaling_)
        return;
    BackgroundLayer& l1 = layers_[1];
    l1 = BackgroundLayer{};
    // Width and height, and the screen's x and y, swap places for a screen turned a quarter.
    l1.pictureWidth = l0.pictureHeight;
    l1.pictureHeight = l0.pictureWidth;
    l1.screenWidth = l0.screenHeight;
    l1.screenHeight = l0.screenWidth;
    l1.screenX = l0.screenY;
    l1.screenY = l0.screenX;
    try {
        l1.pixels.assign(size_t(width_) * size_t(height_), 0);
    } catch (const std::bad_alloc&) {
        l1 = BackgroundLayer{};
        return;
    }
    if (picture.pixels.size() < size_t(picture.width) * size_t(std::max(picture.height, 0)))
        return;
    const int64_t left1 = width_ / 2 - int64_t(l0.screenHeight) / 2;
    const int64_t bottom1 = height_ / 2 - int64_t(l0.screenWidth) / 2;
    for (int y = 0; y < height_; ++y) {
        // The output row, counted from the other end, picks the picture column, and the output
        // column picks the picture row. This turns the picture a quarter.
        const int r = height_ - 1 - y;
        for (int x = 0; x < width_; ++x) {
            const int64_t px = r + int64_t(l0.screenX) - bottom1;
            const int64_t py = x + int64_t(l0.pictureHeight) - l0.screenHeight - l0.screenY - left1;
            uint32_t value = 0;
            if (px >= 0 && px < picture.width && py >= 0 && py < picture.height)
                value = picture.hasAlpha ? picture.Pixel(int(px), int(py)) : picture.Pixel(int(px), int(py)) & 0xFFFFFF;
            l1.pixels[size_t(y) * size_t(width_) + size_t(x)] = value;
        }
    }
}
