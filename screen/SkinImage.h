#pragma once
// The pictures a skin names: PNG or BMP files decoded into 32-bit pixels. No window and no event
// loop is needed, so the video recorder's render thread can load the same pictures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QString;

// Largest side and area of a skin picture. Fullscreen frames are as large as a desktop, so the
// area allows an 8K screen; anything larger is refused before memory is taken for it.
inline constexpr int kMaxSkinPictureSide = 16384;
inline constexpr int64_t kMaxSkinPicturePixels = int64_t(7680) * 4320;
// Both sides and the area within those limits.
bool SkinPictureSizeAllowed(int64_t width, int64_t height);

// A decoded picture: width x height pixels, rows top-down, each pixel 0xAARRGGBB (in memory the
// bytes blue, green, red, alpha). A picture without an alpha channel keeps alpha 0 in every pixel,
// as skins expect.
struct SkinImage {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint32_t> pixels;

    bool IsNull() const { return width <= 0 || height <= 0; }
    uint32_t* Row(int y) { return pixels.data() + size_t(y) * size_t(width); }
    const uint32_t* Row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Rows counted from the bottom, as the recorder's layers count them.
    uint32_t AtFromBottom(int x, int row) const { return At(x, height - 1 - row); }
    // A picture of the given size, every byte zero; nothing when the size is out of range.
    static std::optional<SkinImage> Blank(int width, int height);
};

// Which decoder is tried first; the other one follows when it fails (detection by content).
enum class SkinPictureFormat { Png, Bmp };

// PNG when the name's last three characters are "png" in any case, else BMP.
SkinPictureFormat PreferredSkinPictureFormat(const std::string& name);

// Decodes a picture held in memory; nothing when neither decoder takes it or it is too large.
std::optional<SkinImage> DecodeSkinPicture(const uint8_t* data, size_t size, SkinPictureFormat preferred);
// Reads and decodes a file (the format preferred by its name); nothing when it cannot be read.
std::optional<SkinImage> LoadSkinPicture(const QString& path);

// The two decoders on their own (exposed for tests and the fuzz target).
std::optional<SkinImage> DecodePng(const uint8_t* data, size_t size);
std::optional<SkinImage> DecodeBmp(const uint8_t* data, size_t size);
