/*
 * Decodes skin pictures from PNG or BMP bytes into SkinImage pixels, each one 32-bit word with
 * blue in the low byte and alpha in the high byte. LoadSkinPicture reads a file within a size cap
 * and passes the bytes to DecodeSkinPicture. That function tries the format suggested by the
 * path's last three letters first, then the other one. Both decoders check the size with
 * SkinPictureSizeAllowed before allocating pixels, and a failed allocation becomes no picture
 * rather than an escaping exception.
 */
#include "screen/SkinImage.h"

#include <cstring>
#include <new>

#include <QFile>

#include <png.h>

namespace {

// Skin pictures larger than this are not read at all (a 8K picture as a 32-bit BMP is 133 MB).
constexpr qint64 kMaxSkinPictureFileBytes = 256ll * 1024 * 1024;

// Blue goes in the lowest byte and alpha in the highest, so Pack(1, 2, 3, 4) is 0x04030201.
uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | (g << 8) | (r << 16) | (a << 24); }

// Little-endian reads; the signed form lets a BMP height be negative, which marks top-down rows.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
int32_t Le32s(const uint8_t* p) { return int32_t(Le32(p)); }

// One channel through a BMP bit mask, scaled to 0..255.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // shift counts the mask's trailing zero bits, and max is the mask moved down by them: mask
    // 0x03E0 gives shift 5 and max 31. The loop ends because a zero mask returns first.
    explicit MaskChannel(uint32_t m = 0) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1u))
            ++shift;
        max = m >> shift;
    }
    uint32_t Get(uint32_t v) const
    {
        if (!max)
            return 0;
        // Scales with rounding: with max 31, field 31 gives (7905+15)/31 = 255 and field 16 gives
        // 4095/31 = 132. A zero mask always yields 0.
        return uint32_t((uint64_t((v & mask) >> shift) * 255u + max / 2) / max);
    }
};

}  // namespace

bool SkinPictureSizeAllowed(int64_t width, int64_t height)
{
    // The product is only formed once both sides are bounded, so it cannot overflow int64.
    return width >= 1 && height >= 1 && width <= kMaxSkinPictureSide && height <= kMaxSkinPictureSide &&
           width * height <= kMaxSkinPicturePixels;
}

std::optional<SkinImage> SkinImage::Blank(int width, int height)
{
    if (!SkinPictureSizeAllowed(width, height))
        return std::nullopt;
    SkinImage image;
    image.width = width;
    image.height = height;
    image.hasAlpha = true;
    // Every pixel starts as 0, fully transparent black.
    image.pixels.assign(size_t(width) * size_t(height), 0u);
    return image;
}

SkinPictureFormat PreferredSkinPictureFormat(const std::string& name)
{
    // Names shorter than three characters count as BMP. The test ignores case and needs no dot, so
    // "phone.PNG" and "xpng" both count as PNG.
    if (name.size() < 3)
        return SkinPictureFormat::Bmp;
    const char* tail = name.c_str() + name.size() - 3;
    const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(tail[0]) == 'p' && lower(tail[1]) == 'n' && lower(tail[2]) == 'g' ? SkinPictureFormat::Png
                                                                                     : SkinPictureFormat::Bmp;
}

std::optional<SkinImage> DecodePng(const uint8_t* data, size_t size)
{
    // Anything without the 8-byte PNG signature is refused before libpng sees it.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return std::nullopt;
    // The simplified interface keeps libpng's error jumps to itself and reports by result.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return std::nullopt;
    // The file's own alpha flag is read here, before the format is overwritten below.
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (!SkinPictureSizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    // BGRA byte order matches the argument order of Pack.
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(png.width) * size_t(png.height) * 4u);
    } catch (const std::bad_alloc&) {
        png_image_free(&png);
        // The png state is freed before the exception goes on; DecodeSkinPicture catches it.
        throw;
    }
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    SkinImage image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.hasAlpha = alpha;
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint8_t* p = bytes.data() + i * 4;
        // A picture without alpha stores 0 in the fourth byte, as the BMP decoder does for 24-bit
        // pixels.
        image.pixels[i] = Pack(p[0], p[1], p[2], alpha ? p[3] : 0u);
    }
    return image;
}

std::optional<SkinImage> DecodeBmp(const uint8_t* data, size_t size)
{
    // 26 bytes cover the 14-byte file header plus the smallest (12-byte) picture header.
    if (!data || size < 26 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    const uint64_t dataOffset = Le32(data + 10);
    const uint32_t headerSize = Le32(data + 14);
    if (headerSize < 12 || uint64_t(14) + headerSize > size)
        return std::nullopt;
    const uint8_t* h = data + 14;
    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0, colours = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool haveMasks = false;
    size_t paletteEntry = 4;
    // A 12-byte header holds a 16-bit width, a signed 16-bit height and 3-byte palette entries.
    // Header sizes 13 to 39 are refused.
    if (headerSize == 12) {
        width = Le16(h + 4);
        height = int16_t(Le16(h + 6));
        bpp = Le16(h + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40) {
        width = Le32s(h + 4);
        height = Le32s(h + 8);
        bpp = Le16(h + 14);
        compression = Le32(h + 16);
        colours = Le32(h + 32);
        // Headers of 52 bytes or more carry the red, green and blue masks, and from 56 bytes the
        // alpha mask as well.
        if (headerSize >= 52) {
            masks[0] = Le32(h + 40);
            masks[1] = Le32(h + 44);
            masks[2] = Le32(h + 48);
            haveMasks = true;
        }
        if (headerSize >= 56)
            masks[3] = Le32(h + 52);
    } else {
        return std::nullopt;
    }
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (!SkinPictureSizeAllowed(width, height))
        return std::nullopt;
    uint64_t paletteStart = 14 + uint64_t(headerSize);
    // Bit-field compression 3 takes three masks and 6 takes four; they are read after the header
    // only when the header lacked them.
    if (compression == 3 || compression == 6) {
        // Bit fields: after a 40-byte header the three (or four) masks follow it.
        if (!haveMasks) {
            const size_t n = compression == 6 ? 4 : 3;
            if (paletteStart + n * 4 > size)
                return std::nullopt;
            for (size_t i = 0; i < n; ++i)
                masks[i] = Le32(data + paletteStart + i * 4);
            paletteStart += n * 4;
        }
        if (bpp != 16 && bpp != 32)
            return std::nullopt;
    } else if (compression != 0) {
        return std::nullopt;  // run-length coded pictures are not skin pictures
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return std::nullopt;

    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        // The palette always has 2^bpp entries, so any index in the pixel data is in range.
        // Entries past the stored count stay 0: 8 bpp with 16 colours reads 16 and leaves 240
        // black.
        const uint64_t most = uint64_t(1) << bpp;
        const uint64_t count = colours == 0 || colours > most ? most : colours;
        if (paletteStart + count * paletteEntry > size)
            return std::nullopt;
        palette.assign(size_t(most), 0u);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = data + paletteStart + i * paletteEntry;
            palette[size_t(i)] = Pack(p[0], p[1], p[2], 0);
        }
    }
    // Rows are padded to 4 bytes: width 3 at 24 bpp gives (72+31)/32*4 = 12 bytes.
    const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
    // All rows must fit before any is read. The subtraction cannot wrap because dataOffset is
    // checked first.
    if (dataOffset > size || stride * uint64_t(height) > size - dataOffset)
        return std::nullopt;

    // Uncompressed 16-bit pixels use 5-5-5 masks, replacing any masks read from the header.
    if (compression == 0 && bpp == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        masks[3] = 0;
    }
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alphaMask(masks[3]);
    // 16-bit pixels always go through masks; 32-bit pixels only when bit fields were given.
    const bool masked = bpp == 16 || (bpp == 32 && compression != 0);

    SkinImage image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(size_t(width) * size_t(height));
    bool anyFourthByte = false;
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* src = data + dataOffset + uint64_t(row) * stride;
        // Bottom-up files store the last picture row first.
        const int y = int(topDown ? row : height - 1 - row);
        uint32_t* out = image.Row(y);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t px = 0;
            switch (bpp) {
            case 1: px = palette[(src[x >> 3] >> (7 - (x & 7))) & 1u]; break;
            // The high nibble holds the left pixel of each pair.
            case 4: px = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u]; break;
            case 8: px = palette[src[x]]; break;
            case 16: {
                const uint32_t v = Le16(src + x * 2);
                px = Pack(blue.Get(v), green.Get(v), red.Get(v), alphaMask.Get(v));
                break;
            }
            case 24: px = Pack(src[x * 3], src[x * 3 + 1], src[x * 3 + 2], 0); break;
            case 32:
                if (masked) {
                    const uint32_t v = Le32(src + x * 4);
                    px = Pack(blue.Get(v), green.Get(v), red.Get(v), alphaMask.Get(v));
                } else {
                    px = Pack(src[x * 4], src[x * 4 + 1], src[x * 4 + 2], src[x * 4 + 3]);
                    anyFourthByte |= src[x * 4 + 3] != 0;
                }
                break;
            }
            out[x] = px;
        }
    }
    // Masked pictures have alpha only when an alpha mask was given.
    if (masked) {
        image.hasAlpha = alphaMask.mask != 0;
    } else if (bpp == 32) {
        // Plain 32-bit rows: the fourth byte is taken as alpha when the picture uses it at all.
        image.hasAlpha = anyFourthByte;
    }
    return image;
}

std::optional<SkinImage> DecodeSkinPicture(const uint8_t* data, size_t size, SkinPictureFormat preferred)
{
    // The file sizes the picture: one too large for the memory at hand is one that cannot be read.
    try {
        // A file whose name suggests the wrong format still decodes through the second attempt.
        if (preferred == SkinPictureFormat::Png) {
            if (auto image = DecodePng(data, size))
                return image;
            return DecodeBmp(data, size);
        }
        if (auto image = DecodeBmp(data, size))
            return image;
        return DecodePng(data, size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<SkinImage> LoadSkinPicture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // Empty files and files over the cap are refused before anything is read.
    if (size <= 0 || size > kMaxSkinPictureFileBytes)
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return DecodeSkinPicture(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                             PreferredSkinPictureFormat(path.toStdString()));
}
