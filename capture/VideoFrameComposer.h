#pragma once
// Turns a kept phone frame into one output frame of the video's size: copied, reduced to fit or
// (with upscaling) enlarged to fit, always centred, over the background colour with optional grey
// noise, with up to two picture layers blended over it. Frames are blue, green, red bytes, rows
// bottom-up, no row padding.
#include <cstdint>
#include <random>
#include <vector>

#include <QString>

#include "capture/ResampleImage.h"

// A layer's source: a picture (0xAARRGGBB, rows bottom-up) and the phone screen inside it, x and y
// of its top-left corner with rows counted from the top of the picture.
struct LayerPicture {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    bool hasAlpha = true;
    uint32_t Pixel(int column, int rowFromBottom) const { return pixels[size_t(rowFromBottom) * size_t(width) + size_t(column)]; }
};

struct BackgroundLayer {
    std::vector<uint32_t> pixels; // output size, 0xAARRGGBB, bottom-up; empty: no layer
    int pictureWidth = 0;
    int pictureHeight = 0;
    int screenX = 0;
    int screenY = 0;
    int screenWidth = 0;
    int screenHeight = 0;
};

class VideoFrameComposer {
public:
    static constexpr int kLayerCount = 2;
    static constexpr uint8_t kNoiseOffset = 8;
    static constexpr uint8_t kNoiseRange = 16;
    static constexpr uint32_t kWhite = 0xFFFFFF;

    // Output size; frees noise and layers.
    void SetOutputSize(int width, int height);
    int OutputWidth() const { return width_; }
    int OutputHeight() const { return height_; }

    // Reads "Upscaling", "AddNoise" and "BackgroundColor" of the "AVI" section. Layers come from
    // the background skin (see SetLayerPicture); with upscaling none are used.
    void PrepareFromSettings(uint32_t noiseSeed);

    void SetUpscaling(bool on) { upscaling_ = on; }
    bool Upscaling() const { return upscaling_; }
    void SetBackgroundColor(uint32_t bbggrr) { background_ = bbggrr; }
    uint32_t BackgroundColor() const { return background_; }
    // "#RRGGBB" or "RRGGBB" as 0x00BBGGRR; white when shorter than 6 or unreadable.
    static uint32_t ParseBackgroundColor(const QString& text);

    // Noise on (a fresh buffer of values 0..15) or off.
    void EnableNoise(bool on, uint32_t seed);
    bool HasNoise() const { return !noise_.empty(); }
    void RenewNoise();
    const std::vector<uint8_t>& Noise() const { return noise_; }

    // The whole output frame from a source frame. Not for two threads at once: the working
    // buffers are kept between frames.
    void ComposeFrame(const uint8_t* src, int sw, int sh, uint8_t* out, int dw, int dh, uint32_t background) const;
    // ComposeFrame at the output size with the background colour, then the matching layers.
    void ComposeAndBlend(const uint8_t* src, int sw, int sh, uint8_t* out) const;
    // One layer pixel into one output pixel (blue, green, red bytes); inverseAlpha = 255 - alpha.
    static void BlendPixel(uint8_t* out, uint8_t blue, uint8_t green, uint8_t red, uint8_t inverseAlpha);

    // Layer 0 from a picture and its screen rectangle; layer 1 from layer 0's picture turned by
    // 90 degrees clockwise (a skin's 'R' line). Rendered at once at the output size.
    void SetLayerPicture(int layer, const LayerPicture& picture, int screenX, int screenY, int screenWidth,
                         int screenHeight);
    void AddTurnedLayer(const LayerPicture& picture);
    void DrawSkinLayer(int layer, const LayerPicture& picture);
    void FreeSkinLayers();
    const BackgroundLayer& Layer(int index) const { return layers_[index]; }

private:
    void FillBackground(uint8_t* out, int dw, int dh, uint32_t background) const;
    void FillNoise();
    // src resampled to fw x fh bgr bytes in scaled_; false when it cannot be done.
    bool Fit(const uint8_t* src, int sw, int sh, int fw, int fh) const;

    int width_ = 0;
    int height_ = 0;
    uint32_t background_ = kWhite;
    bool upscaling_ = false;
    std::vector<uint8_t> noise_;
    std::mt19937 random_;
    BackgroundLayer layers_[kLayerCount];
    mutable ImageResampler resampler_;
    mutable std::vector<uint32_t> source_;
    mutable std::vector<uint32_t> fitted_;
    mutable std::vector<uint8_t> scaled_;
};
