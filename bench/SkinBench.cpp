// Skin work per frame: putting a live 360 x 640 phone screen into a 480 x 900 layered skin, and
// into a 1920 x 1080 Fullscreen frame; and building 64 colour regions from a mask. Each iteration
// also copies the picture's bytes with memcpy (the least a frame can cost, since composing starts
// from a copy), or for the regions builds them one colour at a time as a region per colour would;
// vs_memcpy and vs_per_colour are our time over the reference's. Targets: under 5 ms and 15 ms a
// frame, under 50 ms for the regions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "screen/SkinCompose.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A skin picture: opaque body, soft edge, transparent surroundings, the screen a hole.
SkinImage SkinPicture(int w, int h, int sx, int sy, int sw, int sh)
{
    SkinImage p = *SkinImage::Blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool body = x > 8 && y > 8 && x < w - 8 && y < h - 8;
            const bool edge = !body && x > 4 && y > 4 && x < w - 4 && y < h - 4;
            const bool screen = x >= sx && y >= sy && x < sx + sw && y < sy + sh;
            const uint32_t a = screen ? 0 : body ? 255 : edge ? 128 : 0;
            p.Row(y)[x] = (a << 24) | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF) << 8 | 0x40;
        }
    return PremultiplyPicture(p);
}

void BM_Compose(benchmark::State& state, int w, int h)
{
    const int sw = 360, sh = 640;
    const int sx = (w - sw) / 2, sy = (h - sh) / 2;
    const SkinImage picture = SkinPicture(w, h, sx, sy, sw, sh);
    std::vector<uint32_t> frame(size_t(sw) * sh);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u) & 0xFFFFFFu;
    std::vector<uint32_t> out(picture.pixels.size()), copy(picture.pixels.size());
    double ours = 0, reference = 0;
    for (auto _ : state) {
        frame[0] ^= 1;  // a new frame
        const auto t0 = Clock::now();
        ComposeLayered(picture.pixels.data(), w, h, sx, sy, sw, sh, frame.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), picture.pixels.data(), copy.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["vs_memcpy"] = reference > 0 ? ours / reference : 0;
    state.counters["ms_per_frame"] = ours * 1000.0 / double(state.iterations());
}

void BM_ColorRegions(benchmark::State& state, int w, int h)
{
    // 64 keys of distinct colours in an 8 x 8 grid over the mask.
    SkinImage mask = *SkinImage::Blank(w, h);
    std::vector<uint32_t> colors;
    for (int k = 0; k < 64; ++k)
        colors.push_back(uint32_t(0x10 + k) | uint32_t(0x80 + k) << 8 | uint32_t(0xF0 - k) << 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cx = x * 8 / w, cy = y * 8 / h;
            const bool key = (x * 8 % w) > w / 8 && (y * 8 % h) > h / 8;
            const uint32_t c = colors[size_t(cy * 8 + cx)];  // COLORREF: swap to 0x00RRGGBB
            mask.Row(y)[x] = key ? ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF) : 0;
        }
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const ColorRegionSet set = BuildColorRegions(mask, colors);
        benchmark::DoNotOptimize(set.rects.data());
        const auto t1 = Clock::now();
        size_t n = 0;
        for (uint32_t c : colors)
            n += CreateRegionFromBitmap(mask, c, 0, true).size();
        benchmark::DoNotOptimize(n);
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        reference += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["vs_per_colour"] = reference > 0 ? ours / reference : 0;
    state.counters["ms"] = ours * 1000.0 / double(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Compose, skin_480x900, 480, 900)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, fullscreen_1920x1080, 1920, 1080)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorRegions, mask_480x900, 480, 900)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColorRegions, mask_1920x1080, 1920, 1080)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
