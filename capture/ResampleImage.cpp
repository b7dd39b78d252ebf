#include "capture/ResampleImage.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>

double CubicConvolutionKernel(double x)
{
    // Each piece in this order, s rounded first: the values are meant to match bit for bit.
    const double t = std::fabs(x);
    const double s = t * t;
    if (t <= 1.0) {
        const double a = 1.3333333333333333 * s;
        const double b = a * t;
        const double c = 2.3333333333333335 * s;
        return b - c + 1.0;
    }
    if (t <= 2.0) {
        const double a = -0.5833333333333334 * s;
        const double b = a * t;
        const double c = 3.0 * s;
        const double d = 4.916666666666667 * t;
        return (b + c) - d + 2.5;
    }
    if (t <= 3.0) {
        const double a = 0.08333333333333333 * s;
        const double b = a * t;
        const double c = 0.6666666666666666 * s;
        const double d = 1.75 * t;
        return (b - c) + d - 1.5;
    }
    return 0.0;
}

std::vector<ResampleTaps> ResampleContributions(int srcLength, int dstLength, ResampleKernel kernel, double support)
{
    const double scale = double(dstLength) / double(srcLength);
    double kernelScale = 1.0;
    double width = support;
    if (scale <= 1.0) {
        kernelScale = scale;
        width = support / scale;
    }
    const int maxTaps = int(2.0 * width + 1.0);
    std::vector<ResampleTaps> taps(static_cast<size_t>(dstLength));
    for (int i = 0; i < dstLength; ++i) {
        ResampleTaps& t = taps[size_t(i)];
        t.index.reserve(size_t(maxTaps));
        t.weight.reserve(size_t(maxTaps));
        const double centre = double(i) / scale;
        const int left = int(centre + 0.5 - width);
        const int right = int(double(left) + 2.0 * width);
        for (int j = left; j <= right; ++j) {
            if (j < 0 || j >= srcLength)
                continue;
            const double w = kernel((centre - double(j)) * kernelScale);
            if (w != 0.0) {
                t.index.push_back(j);
                t.weight.push_back(w);
                t.sum += w;
            }
        }
        if (t.sum == 0.0) {
            // Nothing to weigh: the nearest source pixel stands in.
            t.index.assign(1, std::min(std::max(int(std::lround(centre)), 0), srcLength - 1));
            t.weight.assign(1, 1.0);
            t.sum = 1.0;
        }
    }
    return taps;
}

namespace {

// Truncation toward zero, then the clamp; out-of-range doubles never reach the cast.
inline uint32_t ClampChannel(double v)
{
    return v <= -1.0 ? 0u : v >= 256.0 ? 255u : uint32_t(int(v) < 0 ? 0 : int(v));
}

// Along rows: each output pixel from its taps in the same row. `channels` is 3 when no source
// pixel has a fourth byte (its result would be 0 anyway).
void ResampleRows(const uint32_t* src, int srcWidth, uint32_t* dst, int dstWidth, int rows,
                  const std::vector<ResampleTaps>& taps, int channels)
{
    for (int l = 0; l < rows; ++l) {
        const uint32_t* in = src + size_t(l) * size_t(srcWidth);
        uint32_t* out = dst + size_t(l) * size_t(dstWidth);
        for (int i = 0; i < dstWidth; ++i) {
            const ResampleTaps& t = taps[size_t(i)];
            double acc[4] = {0, 0, 0, 0};
            const size_t n = t.index.size();
            for (size_t k = 0; k < n; ++k) {
                const uint32_t p = in[t.index[k]];
                const double w = t.weight[k];
                acc[0] += double(p & 0xFF) * w;
                acc[1] += double((p >> 8) & 0xFF) * w;
                acc[2] += double((p >> 16) & 0xFF) * w;
                if (channels == 4)
                    acc[3] += double(p >> 24) * w;
            }
            uint32_t pixel = 0;
            for (int c = 0; c < channels; ++c)
                pixel |= ClampChannel(acc[c] / t.sum) << (8 * c);
            out[i] = pixel;
        }
    }
}

// Along columns, a whole output row at a time so that memory is read row by row. Each pixel still
// sums its taps in the same order as a column-by-column pass would.
void ResampleColumns(const uint32_t* src, int width, uint32_t* dst, int dstHeight,
                     const std::vector<ResampleTaps>& taps, int channels)
{
    std::vector<double> acc(size_t(width) * 4);
    for (int i = 0; i < dstHeight; ++i) {
        const ResampleTaps& t = taps[size_t(i)];
        std::fill(acc.begin(), acc.end(), 0.0);
        for (size_t k = 0; k < t.index.size(); ++k) {
            const uint32_t* row = src + size_t(t.index[k]) * size_t(width);
            const double w = t.weight[k];
            double* a = acc.data();
            for (int x = 0; x < width; ++x, a += 4) {
                const uint32_t p = row[x];
                a[0] += double(p & 0xFF) * w;
                a[1] += double((p >> 8) & 0xFF) * w;
                a[2] += double((p >> 16) & 0xFF) * w;
                if (channels == 4)
                    a[3] += double(p >> 24) * w;
            }
        }
        uint32_t* out = dst + size_t(i) * size_t(width);
        const double* a = acc.data();
        for (int x = 0; x < width; ++x, a += 4) {
            uint32_t pixel = 0;
            for (int c = 0; c < channels; ++c)
                pixel |= ClampChannel(a[c] / t.sum) << (8 * c);
            out[x] = pixel;
        }
    }
}

} // namespace

bool ResampleImage(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth, int dstHeight,
                   ResampleKernel kernel, double support)
{
    if (!src || !dst || !kernel || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || !(support > 0))
        return false;
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dst, src, size_t(srcWidth) * size_t(srcHeight) * 4);
        return true;
    }
    try {
        const std::vector<ResampleTaps> across = ResampleContributions(srcWidth, dstWidth, kernel, support);
        const std::vector<ResampleTaps> down = ResampleContributions(srcHeight, dstHeight, kernel, support);
        uint32_t fourth = 0;
        for (size_t i = 0, n = size_t(srcWidth) * size_t(srcHeight); i < n; ++i)
            fourth |= src[i];
        const int channels = (fourth >> 24) ? 4 : 3;
        std::vector<uint32_t> middle(size_t(dstWidth) * size_t(srcHeight));
        ResampleRows(src, srcWidth, middle.data(), dstWidth, srcHeight, across, channels);
        ResampleColumns(middle.data(), dstWidth, dst, dstHeight, down, channels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ResampleCubicConvolution(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                              int dstHeight)
{
    return ResampleImage(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, CubicConvolutionKernel, 3.0);
}
