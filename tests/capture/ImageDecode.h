/*
 * Each decoder reads the whole file through ReadWholeFile, hands the bytes to its reader and packs
 * the result into a DecodedPicture. Any failure returns a default DecodedPicture, whose Valid() is
 * false. The JPEG path is split out so DecodeJpegBytes can also check encoded bytes already held
 * in memory. TestJpegError and TestJpegExit turn libjpeg's fatal errors into a false return.
 */
#pragma once
// Reading picture files back in tests, apart from the writers under test: libpng and libjpeg for
// PNG and JPEG, and a plain reading of the BMP headers. Each gives top-down 0x00RRGGBB pixels.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <jpeglib.h>
#include <png.h>

// Holds width times height pixels, row 0 first; zero sizes mark a failed decode.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> topDown;
    bool Valid() const { return width > 0 && height > 0; }
    // There is no bounds check, so callers must keep x below width and y below height.
    uint32_t At(int x, int y) const { return topDown[size_t(y) * size_t(width) + size_t(x)]; }
};

inline QByteArray ReadWholeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline DecodedPicture DecodePngFile(const QString& path)
{
    DecodedPicture out;
    const QByteArray bytes = ReadWholeFile(path);
    // The simplified libpng API needs a zeroed png_image with its version set before begin_read;
    // an empty or unreadable file fails here.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.constData(), size_t(bytes.size())))
        return out;
    // BGRA bytes read as a little-endian uint32_t give 0xAARRGGBB, so masking the top byte below
    // leaves 0x00RRGGBB; a row stride of 0 asks for rows packed at the image width.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return out;
    for (auto& p : pixels)
        p &= 0xFFFFFFu;
    out.width = int(image.width);
    out.height = int(image.height);
    out.topDown = std::move(pixels);
    return out;
}

// Because mgr is the first member, the error pointer libjpeg holds can be cast back to the whole
// struct to reach the jump buffer.
struct TestJpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// error_exit must not return; jumping back to the setjmp in DecodeJpegBytes abandons the decode
// instead of ending the process.
inline void TestJpegExit(j_common_ptr c)
{
    longjmp(reinterpret_cast<TestJpegError*>(c->err)->jump, 1);
}

inline bool DecodeJpegBytes(const QByteArray& bytes, int& w, int& h, std::vector<uint8_t>& rgb)
{
    jpeg_decompress_struct cinfo;
    TestJpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = TestJpegExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // This is set between reading the header and starting the decode, so libjpeg converts any
    // source colour space to three bytes per pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    w = int(cinfo.output_width);
    h = int(cinfo.output_height);
    rgb.resize(size_t(w) * size_t(h) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Reads one scanline per call, written straight into its place in rgb.
        JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * size_t(w) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

inline DecodedPicture DecodeJpegFile(const QString& path)
{
    DecodedPicture out;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!DecodeJpegBytes(ReadWholeFile(path), w, h, rgb))
        return out;
    out.width = w;
    out.height = h;
    out.topDown.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.topDown.size(); ++i)
        out.topDown[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    return out;
}

inline DecodedPicture DecodeBmpFile(const QString& path)
{
    DecodedPicture out;
    const QByteArray b = ReadWholeFile(path);
    auto u8 = [&](int i) { return uint32_t(uint8_t(b[i])); };
    auto le32 = [&](int i) { return u8(i) | u8(i + 1) << 8 | u8(i + 2) << 16 | u8(i + 3) << 24; };
    // The 54 bytes are the 14-byte file header plus the 40-byte info header; only that info header
    // size and 24 bits per pixel (bytes 28-29) are accepted.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le32(14) != 40 || (u8(28) | u8(29) << 8) != 24)
        return out;
    const int w = int(le32(18));
    // The height is read as signed, so a negative height, which means top-down rows, fails the h
    // <= 0 check below.
    const int h = int(int32_t(le32(22)));
    const int offset = int(le32(10));
    // Rows are padded to a multiple of 4 bytes: width 37 gives 111 bytes, rounded up to 112.
    const int stride = (w * 3 + 3) & ~3;
    // The sum is computed in 64 bits so a large stride times height cannot overflow before it is
    // compared with the file size.
    if (w <= 0 || h <= 0 || offset + int64_t(stride) * h > b.size())
        return out;
    out.width = w;
    out.height = h;
    out.topDown.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const int fileRow = h - 1 - y;  // bottom-up file
        for (int x = 0; x < w; ++x) {
            const int at = offset + fileRow * stride + x * 3;
            // Pixels are stored blue, green, red, so the first byte lands in the low byte of
            // 0x00RRGGBB.
            out.topDown[size_t(y) * size_t(w) + size_t(x)] = u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16;
        }
    }
    return out;
}
