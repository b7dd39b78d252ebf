#pragma once
// Two-pass bilinear resize and unsharp mask of 32-bit 0x00RRGGBB pictures (byte 0 blue, byte 1
// green, byte 2 red, byte 3 unused). Rows follow each other with no padding unless a target says
// otherwise; the row order does not matter to either operation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// Largest picture side either operation accepts: the largest phone screen at the largest zoom.
inline constexpr int kMaxImageSide = 16384;

// Which code carries out the work; all give identical pixels. Fast uses the widest vectors the
// processor has, Baseline the vectors every processor of the build's architecture has, Scalar the
// plain arithmetic. The last two exist so that tests can hold each path against the others.
enum class ImageKernel { Fast, Baseline, Scalar };

// Where the scaler writes: destination row y (in the source's row order) starts at
// pixels + y * stride, so a negative stride with pixels at the last row flips the picture.
// orMask is OR-ed into every pixel written (0xFF000000 makes them opaque for painting).
struct ScaleTarget {
    uint32_t* pixels = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    uint32_t orMask = 0;
};

struct ScalerWorkspace;

// Resize with a tent filter: each axis has a contribution table, the vertical pass fills one row
// of intermediate values per destination row, the horizontal pass rounds to the nearest integer.
// Tables and scratch are kept between calls of equal sizes, so a steady stream of frames does not
// allocate; large pictures are shared out in bands of rows to ImageThreads. One object may serve
// several threads; a call that finds it busy works on scratch of its own.
class CTwoPassScaler {
public:
    CTwoPassScaler();
    ~CTwoPassScaler();
    CTwoPassScaler(const CTwoPassScaler&) = delete;
    CTwoPassScaler& operator=(const CTwoPassScaler&) = delete;

    // Scales src (srcWidth x srcHeight) into dst (dstWidth x dstHeight, the caller's buffer).
    // Returns dst, or null when a size is below 1 or above kMaxImageSide (dst untouched).
    uint32_t* Scale(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                    int dstHeight);

    // Same arithmetic into a target with its own stride and mask. Returns false for sizes out of
    // range. Pixels are identical to Scale's apart from the mask.
    bool ScaleTo(const uint32_t* src, int srcWidth, int srcHeight, const ScaleTarget& target,
                 ImageKernel kernel = ImageKernel::Fast);

    // ScaleTo followed by SharpenImage(amount, divisor) on the scaled picture, in one sweep: the
    // pixels equal the two steps done one after the other, with no picture-sized scratch.
    bool ScaleSharpenTo(const uint32_t* src, int srcWidth, int srcHeight, const ScaleTarget& target, int amount,
                        int divisor, ImageKernel kernel = ImageKernel::Fast);

    // Gives the kept tables and scratch back (the screen size changed); the next call makes new.
    void Release();

private:
    std::mutex mutex_;
    std::unique_ptr<ScalerWorkspace> workspace_;
};

// Unsharp mask with the 1-2-1 / 2-4-2 / 1-2-1 blur over 16: v = p + amount * (p - blur) / divisor
// (truncating; divisor 1 or less means none; amount 1 with divisor 2 shifts, rounding down),
// clamped to 0..255. The outermost rows and columns are copied unchanged. Byte 3 of the interior
// pixels is the source's. dst must not overlap src. Returns dst, or null for sizes out of range.
uint32_t* SharpenImage(const uint32_t* src, int width, int height, int amount, int divisor,
                       uint32_t* dst, ImageKernel kernel = ImageKernel::Fast);

// The same into a new buffer of width x height pixels; null when it cannot be allocated or a size
// is out of range.
std::unique_ptr<uint32_t[]> SharpenImage(const uint32_t* src, int width, int height, int amount,
                                         int divisor);

// Strided variant for the paint: rows of src and dst are srcStride and dstStride pixels apart.
bool SharpenRows(const uint32_t* src, ptrdiff_t srcStride, uint32_t* dst, ptrdiff_t dstStride,
                 int width, int height, int amount, int divisor,
                 ImageKernel kernel = ImageKernel::Fast);
