#pragma once
// Separable resizing of 32-bit pictures: rows to the new width, then columns to the new height,
// each of the four bytes of a pixel filtered on its own. The cubic convolution kernel (support 3)
// is the one in use.
#include <cstdint>
#include <vector>

using ResampleKernel = double (*)(double);

double CubicConvolutionKernel(double x);

// Destination holds dstWidth x dstHeight pixels. False for sizes below 1, missing arrays or
// buffers that cannot be had; the destination is then not (completely) written.
bool ResampleImage(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth, int dstHeight,
                   ResampleKernel kernel, double support);
bool ResampleCubicConvolution(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth,
                              int dstHeight);

// The taps of one output position of a pass: source positions and their weights.
struct ResampleTaps {
    std::vector<int> index;
    std::vector<double> weight;
    double sum = 0;
};
// The taps of every output position of a pass from srcLength to dstLength.
std::vector<ResampleTaps> ResampleContributions(int srcLength, int dstLength, ResampleKernel kernel, double support);

// Resizes picture after picture, keeping the taps of the last sizes and its working buffers, so a
// stream of frames of one size allocates nothing after the first. Results are those of
// ResampleImage, bit for bit.
class ImageResampler {
public:
    explicit ImageResampler(ResampleKernel kernel = CubicConvolutionKernel, double support = 3.0)
        : kernel_(kernel), support_(support) {}
    bool Resample(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dst, int dstWidth, int dstHeight);

private:
    ResampleKernel kernel_;
    double support_;
    int srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
    std::vector<ResampleTaps> across_, down_;
    std::vector<uint32_t> turned_;       // the source, column after column
    std::vector<uint32_t> turnedMiddle_; // after the pass along rows, column after column
    std::vector<uint32_t> middle_;       // the same, row after row
    std::vector<double> sums_;           // four channels' running sums
};
