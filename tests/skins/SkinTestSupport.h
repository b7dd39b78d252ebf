#pragma once
// Pictures made in code for the skin tests, a loader that hands them to the reader by name, and a
// BMP writer so that files on disk can be read back through the real decoders.
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "screen/SkinFile.h"

constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

inline SkinImage FilledPicture(int width, int height, uint32_t pixel, bool alpha = true)
{
    SkinImage image;
    image.width = width;
    image.height = height;
    image.hasAlpha = alpha;
    image.pixels.assign(size_t(width) * size_t(height), pixel);
    return image;
}

// Pixel (x, y) = x + 1000 y with the given alpha: every pixel tells where it came from.
inline SkinImage NumberedPicture(int width, int height, uint32_t alpha = 0xFF)
{
    SkinImage image = FilledPicture(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.Row(y)[x] = (alpha << 24) | uint32_t(x + 1000 * y);
    return image;
}

struct PictureShelf {
    std::map<std::string, SkinImage> pictures;
    std::vector<std::string> asked;
    SkinPictureLoader Loader()
    {
        return [this](const std::string& name) -> std::optional<SkinImage> {
            asked.push_back(name);
            const auto it = pictures.find(name);
            if (it == pictures.end())
                return std::nullopt;
            return it->second;
        };
    }
};

// A bottom-up 32-bit BMP; with alpha a V4 header carries the alpha mask, without it the fourth
// byte of every pixel is 0.
inline QByteArray EncodeBmp32(const SkinImage& image, bool alpha)
{
    const uint32_t header = alpha ? 108 : 40;
    const uint32_t offset = 14 + header;
    const uint32_t dataSize = uint32_t(image.width) * uint32_t(image.height) * 4;
    QByteArray out;
    auto u16 = [&](uint32_t v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    out.append("BM");
    u32(offset + dataSize);
    u32(0);
    u32(offset);
    u32(header);
    u32(uint32_t(image.width));
    u32(uint32_t(image.height));
    u16(1);
    u16(32);
    u32(alpha ? 3 : 0);
    u32(dataSize);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    if (alpha) {
        u32(0x00FF0000);
        u32(0x0000FF00);
        u32(0x000000FF);
        u32(0xFF000000);
        u32(0x73524742);  // sRGB
        out.append(QByteArray(48, '\0'));
    }
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.At(x, y);
            u32(alpha ? p : (p & 0x00FFFFFFu));
        }
    return out;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Lines of a skin text as the program writes them: every line ends in CR CR LF.
inline std::string SavedLines(std::initializer_list<const char*> lines)
{
    std::string s;
    for (const char* l : lines) {
        s += l;
        s += "\r\r\n";
    }
    return s;
}
