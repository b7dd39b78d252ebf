#include "capture/ImageFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <unistd.h>

#include <QSaveFile>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {

const char* const kExtensions[kImageFormatCount] = {".bmp", ".jpg", ".png"};
const char* const kFilterNames[kImageFormatCount] = {"BMP", "JPEG", "PNG"};

// Every extension a typed name may carry, with its type: the table's own and the other common
// spellings of JPEG, so "pic.jpeg" is not saved as "pic.jpeg.png".
struct KnownExtension {
    const char* extension;
    int format;
};
const KnownExtension kKnownExtensions[] = {
    {".bmp", kImageBmp}, {".jpg", kImageJpeg}, {".png", kImagePng}, {".jpeg", kImageJpeg}, {".jpe", kImageJpeg},
};

bool SizeInRange(int width, int height)
{
    return width > 0 && height > 0 && width <= CImage24::kMaxSide && height <= CImage24::kMaxSide &&
           int64_t(width) * int64_t(height) * 3 <= CImage24::kMaxBytes;
}

void PutLe16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// libpng: errors come back here through longjmp, never through abort or exit.
struct PngSink {
    std::vector<uint8_t>* out;
};

void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        png_error(png, "out of memory");
}

void PngFlush(png_structp) {}

// The part of the PNG writer that may be left by longjmp: only plain locals live here.
bool WritePngRows(const uint8_t* const* rows, int width, int height, PngSink* sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, PngWrite, PngFlush);
    // libpng's own default stops at a million rows; our pictures may be taller.
    png_set_user_limits(png, png_uint_32(CImage24::kMaxSide), png_uint_32(CImage24::kMaxSide));
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows[y]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libjpeg: its error exit jumps back instead of ending the process.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

void JpegSilent(j_common_ptr) {}

// The compressed bytes go straight into a vector that owns them whatever happens; libjpeg's own
// memory destination would leave the caller a freed pointer if it failed after growing.
struct VectorDestination {
    jpeg_destination_mgr mgr; // first: libjpeg hands back a pointer to it
    std::vector<uint8_t>* out;
};

constexpr size_t kJpegChunk = 64 * 1024;

// Appends a chunk and points libjpeg at it; out of memory leaves through the error exit.
void GrowJpegOutput(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const size_t used = d->out->size();
    bool ok = true;
    try {
        d->out->resize(used + kJpegChunk);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = kJpegChunk;
}

void JpegDestInit(j_compress_ptr cinfo)
{
    reinterpret_cast<VectorDestination*>(cinfo->dest)->out->clear();
    GrowJpegOutput(cinfo);
}

boolean JpegDestEmpty(j_compress_ptr cinfo)
{
    GrowJpegOutput(cinfo);
    return TRUE;
}

void JpegDestTerm(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->mgr.free_in_buffer);
}

// The part of the JPEG writer that may be left by longjmp: only plain locals live here.
bool WriteJpegRows(const uint8_t* const* rows, int width, int height, int quality, VectorDestination* dest)
{
    jpeg_compress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegErrorExit;
    error.mgr.output_message = JpegSilent;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest->mgr.init_destination = JpegDestInit;
    dest->mgr.empty_output_buffer = JpegDestEmpty;
    dest->mgr.term_destination = JpegDestTerm;
    cinfo.dest = &dest->mgr;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows[cinfo.next_scanline]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

const char* ImageFormatExtension(int format)
{
    return format >= 0 && format < kImageFormatCount ? kExtensions[format] : nullptr;
}

QString ImageFormatFilter(int format)
{
    if (format < 0 || format >= kImageFormatCount)
        return QString();
    return QStringLiteral("%1 (*%2)").arg(QLatin1String(kFilterNames[format]), QLatin1String(kExtensions[format]));
}

QString ImageFormatFilters()
{
    QStringList all;
    for (int i = 0; i < kImageFormatCount; ++i)
        all << ImageFormatFilter(i);
    return all.join(QStringLiteral(";;"));
}

int ImageFormatFromExtension(const QString& name, int def)
{
    const QStringView file = QStringView(name).mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    for (const KnownExtension& known : kKnownExtensions) {
        const QLatin1String ext(known.extension);
        // A file name that is only the extension has no name before it.
        if (file.size() > ext.size() && file.endsWith(ext, Qt::CaseInsensitive))
            return known.format;
    }
    return def;
}

int ImageFormatFromFilter(const QString& filter, int def)
{
    for (int i = 0; i < kImageFormatCount; ++i)
        if (filter == ImageFormatFilter(i))
            return i;
    return def;
}

QString CompleteImagePath(const QString& path, int chosenFormat)
{
    const char* extension = ImageFormatExtension(chosenFormat);
    if (path.isEmpty() || !extension || ImageFormatFromExtension(path, -1) != -1)
        return path;
    return path + QLatin1String(extension);
}

bool ConvertPixels32To24(const uint32_t* pixels, int width, int height, std::vector<uint8_t>& out)
{
    if (!pixels || !SizeInRange(width, height))
        return false;
    const size_t n = size_t(width) * size_t(height);
    try {
        out.resize(n * 3);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    uint8_t* d = out.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = pixels[i];
        d[0] = uint8_t(p);
        d[1] = uint8_t(p >> 8);
        d[2] = uint8_t(p >> 16);
        d += 3;
    }
    return true;
}

bool CImage24::Create(std::vector<uint8_t> bgrBottomUp, int width, int height)
{
    bgr_.clear();
    width_ = height_ = 0;
    if (!SizeInRange(width, height) || bgrBottomUp.size() != size_t(width) * size_t(height) * 3)
        return false;
    bgr_ = std::move(bgrBottomUp);
    width_ = width;
    height_ = height;
    return true;
}

bool CImage24::CreateFrom32(const uint32_t* pixels, int width, int height)
{
    std::vector<uint8_t> bytes;
    if (!ConvertPixels32To24(pixels, width, height, bytes))
        return Create({}, 0, 0);
    return Create(std::move(bytes), width, height);
}

void CImage24::SetJpegQuality(int quality)
{
    jpegQuality_ = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
}

std::vector<uint8_t> CImage24::EncodeBmp() const
{
    std::vector<uint8_t> out;
    if (!IsValid())
        return out;
    const uint64_t stride = (uint64_t(width_) * 3 + 3) & ~uint64_t(3);
    const uint64_t imageBytes = stride * uint64_t(height_);
    const uint64_t fileBytes = 54 + imageBytes;
    if (fileBytes > 0xFFFFFFFFu)
        return out;
    try {
        out.assign(size_t(fileBytes), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out, 2, uint32_t(fileBytes));
    PutLe32(out, 10, 54);
    PutLe32(out, 14, 40);
    PutLe32(out, 18, uint32_t(width_));
    PutLe32(out, 22, uint32_t(height_));  // positive: bottom-up, as our rows are
    PutLe16(out, 26, 1);
    PutLe16(out, 28, 24);
    PutLe32(out, 34, uint32_t(imageBytes));
    PutLe32(out, 38, 2835);  // 72 dpi
    PutLe32(out, 42, 2835);
    const size_t rowBytes = size_t(width_) * 3;
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.data() + 54 + size_t(stride) * size_t(y), bgr_.data() + rowBytes * size_t(y), rowBytes);
    return out;
}

// The PNG and JPEG encoders take rows from the top down; empty when there is no memory for the list.
std::vector<const uint8_t*> CImage24::RowsFromTop() const
{
    std::vector<const uint8_t*> rows;
    try {
        rows.resize(size_t(height_));
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (int y = 0; y < height_; ++y)
        rows[size_t(y)] = Row(y);
    return rows;
}

std::vector<uint8_t> CImage24::EncodePng() const
{
    std::vector<uint8_t> out;
    if (!IsValid())
        return out;
    const std::vector<const uint8_t*> rows = RowsFromTop();
    if (rows.empty())
        return out;
    PngSink sink{&out};
    if (!WritePngRows(rows.data(), width_, height_, &sink))
        out.clear();
    return out;
}

std::vector<uint8_t> CImage24::EncodeJpeg() const
{
    std::vector<uint8_t> out;
    if (!IsValid() || width_ > kMaxJpegSide || height_ > kMaxJpegSide)
        return out;
    const std::vector<const uint8_t*> rows = RowsFromTop();
    if (rows.empty())
        return out;
    VectorDestination dest{};
    dest.out = &out;
    if (!WriteJpegRows(rows.data(), width_, height_, jpegQuality_, &dest))
        out.clear();
    return out;
}

std::vector<uint8_t> CImage24::Encode(int format) const
{
    switch (format) {
    case kImageBmp: return EncodeBmp();
    case kImageJpeg: return EncodeJpeg();
    case kImagePng: return EncodePng();
    default: return {};
    }
}

bool CImage24::Save(const QString& path, int format, QString* reason) const
{
    if (reason)
        reason->clear();
    const std::vector<uint8_t> bytes = Encode(format);
    if (bytes.empty() || path.isEmpty())
        return false;
    // Only a failure the system named has a reason; QFile's "Unknown error" is none.
    auto fail = [&](QSaveFile& file, int error) {
        if (reason) {
            if (error != 0)
                *reason = QString::fromLocal8Bit(std::strerror(error));
            else if (file.error() != QFileDevice::NoError)
                *reason = file.errorString();
        }
        file.cancelWriting();
        return false;
    };
    // Unbuffered, so a full disk fails the write itself: a buffered write only fails when flushed
    // by commit(), which then still puts the short temporary in place of the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file, 0);
    const char* data = reinterpret_cast<const char*>(bytes.data());
    qint64 left = qint64(bytes.size());
    while (left > 0) {
        // A disk that takes only part of a write takes none of the rest, and that second write is
        // the one the system gives its reason for.
        const qint64 written = file.write(data, left);
        if (written <= 0)
            return fail(file, 0);
        data += written;
        left -= written;
    }
    // Filesystems that allocate late report a full disk only here; commit() would not tell.
    if (file.error() != QFileDevice::NoError)
        return fail(file, 0);
    if (::fsync(file.handle()) != 0)
        return fail(file, errno);
    if (!file.commit()) {
        if (reason && file.error() != QFileDevice::NoError)
            *reason = file.errorString();
        return false;
    }
    return true;
}
