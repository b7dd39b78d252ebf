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

// One pass: `lines` lines, each read at src + line * srcLineStep + position * srcStep.
void ResamplePass(const uint32_t* src, size_t srcLineStep, size_t srcStep, uint32_t* dst, size_t dstLineStep,
                  size_t dstStep, int lines, const std::vector<ResampleTaps>& taps)
{
    for (int l = 0; l < lines; ++l) {
        const uint32_t* in = src + size_t(l) * srcLineStep;
        uint32_t* out = dst + size_t(l) * dstLineStep;
        for (size_t i = 0; i < taps.size(); ++i) {
            const ResampleTaps& t = taps[i];
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.index.size(); ++k) {
                const uint32_t p = in[size_t(t.index[k]) * srcStep];
                const double w = t.weight[k];
                acc[0] += double(p & 0xFF) * w;
                acc[1] += double((p >> 8) & 0xFF) * w;
                acc[2] += double((p >> 16) & 0xFF) * w;
                acc[3] += double(p >> 24) * w;
            }
            uint32_t pixel = 0;
            for (int c = 0; c < 4; ++c) {
                const double v = acc[c] / t.sum;
                // Truncation toward zero, then the clamp; out-of-range doubles never reach the cast.
                int value = v <= -1.0 ? 0 : v >= 256.0 ? 255 : int(v);
                value = value < 0 ? 0 : value > 255 ? 255 : value;
                pixel |= uint32_t(value) << (8 * c);
            }
            out[i * dstStep] = pixel;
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
        std::vector<uint32_t> middle(size_t(dstWidth) * size_t(srcHeight));
        ResamplePass(src, size_t(srcWidth), 1, middle.data(), size_t(dstWidth), 1, srcHeight, across);
        ResamplePass(middle.data(), 1, size_t(dstWidth), dst, 1, size_t(dstWidth), dstWidth, down);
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
