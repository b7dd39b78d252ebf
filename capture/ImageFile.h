#pragma once
// Our own small image type for screenshot files: a 24-bit picture of unpadded bottom-up B, G, R
// rows, written as BMP, JPEG or PNG. libpng and libjpeg report their errors through our handlers
// (never by ending the process), and a file is written whole or not at all.
#include <cstdint>
#include <vector>

#include <QString>

// The extension table: index 0 BMP, 1 JPEG, 2 PNG.
enum ImageFormat : int { kImageBmp = 0, kImageJpeg = 1, kImagePng = 2, kImageFormatCount = 3 };

// ".bmp", ".jpg", ".png"; null outside the table.
const char* ImageFormatExtension(int format);
// The save dialog's filter text for one table entry ("PNG (*.png)"), and all of them joined.
QString ImageFormatFilter(int format);
QString ImageFormatFilters();

// The table index of the type of the file name's extension, ignoring case, or def: the table's
// extensions and ".jpeg" and ".jpe" for JPEG.
int ImageFormatFromExtension(const QString& name, int def);
// The table index of a filter text as ImageFormatFilter gives it, or def.
int ImageFormatFromFilter(const QString& filter, int def);
// A name chosen in the save dialog with the file type chosen there: a name without an extension
// of the table gets that type's extension; any other name is kept as it is.
QString CompleteImagePath(const QString& path, int chosenFormat);

// Converts width x height 32-bit 0x00RRGGBB pixels into 3 bytes each (blue, green, red), in the
// order of the input and without row padding. False when a size is out of range or the buffer
// cannot be allocated.
bool ConvertPixels32To24(const uint32_t* pixels, int width, int height, std::vector<uint8_t>& out);

class CImage24 {
public:
    // Largest side of a picture written to a file; JPEG cannot go beyond 65500.
    static constexpr int kMaxSide = 1 << 20;
    static constexpr int kMaxJpegSide = 65500;
    // Largest picture in bytes, a guard against sizes that cannot be meant.
    static constexpr int64_t kMaxBytes = int64_t(1) << 31;

    // Takes unpadded bottom-up B, G, R rows. False (and an empty image) for sizes out of range or a
    // buffer of the wrong length.
    bool Create(std::vector<uint8_t> bgrBottomUp, int width, int height);
    // Builds from 32-bit 0x00RRGGBB bottom-up pixels; the top byte is dropped.
    bool CreateFrom32(const uint32_t* pixels, int width, int height);

    bool IsValid() const { return width_ > 0 && height_ > 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Bytes() const { return bgr_; }
    void SetJpegQuality(int quality);

    // The file's bytes in a format of the table; empty on any failure.
    std::vector<uint8_t> EncodeBmp() const;
    std::vector<uint8_t> EncodeJpeg() const;
    std::vector<uint8_t> EncodePng() const;
    std::vector<uint8_t> Encode(int format) const;

    // Writes the file atomically (a temporary beside it, then renamed); false leaves no file and
    // keeps any file that was there. reason, when given, receives the system's reason for a failed
    // write ("No space left on device"), or is emptied when it named none.
    bool Save(const QString& path, int format, QString* reason = nullptr) const;

private:
    std::vector<const uint8_t*> RowsFromTop() const;
    const uint8_t* Row(int yFromTop) const { return bgr_.data() + size_t(height_ - 1 - yFromTop) * size_t(width_) * 3; }

    std::vector<uint8_t> bgr_;
    int width_ = 0;
    int height_ = 0;
    int jpegQuality_ = 90;
};
