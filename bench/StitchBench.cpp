// The stitching engine's work per frame (the duplicate check against stored screenshots, and the
// offset search against the one before) at 360x640 and 800x480, and composing 100 and 500
// screens (500 also against 100 in the same iterations). Each iteration also copies the same
// amount of pixels with memcpy, so vs_memcpy (our time / the copy's time) means the same on a
// busy or a quiet machine; the reported time is ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/StitchMath.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

uint32_t Noise(uint32_t a, uint32_t b)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h & 0xFFFFFFu;
}

// After each pass of ours, copies as many pixels with memcpy and books both times; the iteration
// time given to the library is ours alone.
class MemcpyReference {
public:
    explicit MemcpyReference(size_t pixels) : copy_(pixels) {}

    void Add(benchmark::State& state, Clock::time_point t0, Clock::time_point t1, const uint32_t* source)
    {
        std::memcpy(copy_.data(), source, copy_.size() * 4);
        benchmark::DoNotOptimize(copy_.data());
        const auto t2 = Clock::now();
        ours_ += Seconds(t0, t1);
        reference_ += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }

    double Ratio() const { return ours_ / reference_; }

private:
    std::vector<uint32_t> copy_;
    double ours_ = 0, reference_ = 0;
};

// A bottom-up screen of a page with a 40-row header and footer, scrolled by s rows.
std::vector<uint32_t> Screen(int w, int h, int s)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v;
            if (y < 40)
                v = Noise(uint32_t(1000000 + y), uint32_t(x));
            else if (y >= h - 40)
                v = Noise(uint32_t(2000000 + y), uint32_t(x));
            else
                v = Noise(uint32_t(s + y - 40), uint32_t(x));
            px[size_t(h - 1 - y) * size_t(w) + size_t(x)] = v;
        }
    return px;
}

// Per frame: comparison image, its hash, and the check against 100 stored screenshots (whose
// footers are equal to the frame's, so a byte comparison would walk into every one of them).
void BM_DuplicateCheck(benchmark::State& state, int w, int h)
{
    const size_t n = size_t(w) * size_t(h);
    std::vector<std::vector<uint32_t>> stored;
    std::vector<uint64_t> hashes;
    for (int i = 0; i < 100; ++i) {
        stored.push_back(Screen(w, h, i * 30));
        hashes.push_back(HashComparisonImage(stored.back().data(), n));
    }
    const std::vector<uint32_t> frame = Screen(w, h, 100 * 30 + 7);
    std::vector<uint32_t> comparison(n);
    MemcpyReference memcpyReference(n);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        BuildComparisonImage(frame.data(), n, kScanColour, 0x333333, comparison.data());
        const uint64_t hash = HashComparisonImage(comparison.data(), n);
        bool duplicate = false;
        for (size_t i = 0; i < stored.size(); ++i)
            duplicate = duplicate || (hashes[i] == hash && stored[i] == comparison);
        benchmark::DoNotOptimize(duplicate);
        const auto t1 = Clock::now();
        memcpyReference.Add(state, t0, t1, frame.data());
    }
    state.counters["vs_memcpy"] = memcpyReference.Ratio();
}

// Per frame: the offset search for a scroll of 60 rows (the search walks 60 shifts each way).
void BM_OffsetSearch(benchmark::State& state, int w, int h)
{
    const size_t n = size_t(w) * size_t(h);
    const std::vector<uint32_t> older = Screen(w, h, 0), newer = Screen(w, h, 60);
    ContentFrame frame;
    NormalizeContentFrame(frame, w, h, nullptr);
    MemcpyReference memcpyReference(n);
    for (auto _ : state) {
        StitchOffset offset;
        const auto t0 = Clock::now();
        const int score = FindScrollOffset(older.data(), newer.data(), w, h, frame, offset, -1, NoInterrupt());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(score);
        if (offset.dy != 60)
            state.SkipWithError("wrong offset");
        memcpyReference.Add(state, t0, t1, newer.data());
    }
    state.counters["vs_memcpy"] = memcpyReference.Ratio();
}

// One composition of the first `screens` of a page scrolled `step` rows per screen.
struct Composition {
    std::vector<KeptShot> kept;
    StitchExtent extent;
    std::vector<uint32_t> out;

    Composition(const std::vector<std::vector<uint32_t>>& shots, int screens, int step, int w, int h)
    {
        std::vector<StitchOffset> offsets;
        for (int i = 0; i < screens; ++i) {
            const StitchOffset o{0, i == 0 ? 0 : step};
            kept.push_back(KeptShot{shots[size_t(i)].data(), shots[size_t(i)].data(), o, 0});
            offsets.push_back(o);
        }
        extent = ComputeTotalExtent(offsets, w, h);
        out.resize(size_t(extent.Width() * extent.Height()));
    }
    // The engine's share of a pass: whiten the buffer, compose.
    bool Run(int w, int h, const ContentFrame& frame)
    {
        std::fill(out.begin(), out.end(), 0xFFFFFFFFu);
        return ComposeOversized(out.data(), extent.Width(), extent.Height(), extent, kept, w, h, frame, 0, 16,
                                NoInterrupt());
    }
};

// Composing screens of 360x640 scrolled 60 rows apart, with the default pixel history. Past 100
// screens each iteration also composes the first 100, so vs_100_screens (our time / theirs)
// tells from one run how the time grows with the output (composite_rows / rows_100_screens).
void BM_Compose(benchmark::State& state, int screens)
{
    constexpr int w = 360, h = 640, step = 60, base = 100;
    std::vector<std::vector<uint32_t>> shots;
    for (int i = 0; i < screens; ++i)
        shots.push_back(Screen(w, h, i * step));
    const ContentFrame frame{0, w - 1, 40, h - 41};
    Composition all(shots, screens, step, w, h);
    std::unique_ptr<Composition> first;
    if (screens > base)
        first = std::make_unique<Composition>(shots, base, step, w, h);
    const size_t pixels = all.out.size();
    std::vector<uint32_t> source(pixels, 0x123456);
    MemcpyReference memcpyReference(pixels);
    double baseSeconds = 0, ourSeconds = 0;
    bool baseFirst = true;
    auto composeBase = [&] {
        const auto b0 = Clock::now();
        const bool ok = first->Run(w, h, frame);
        baseSeconds += Seconds(b0, Clock::now());
        if (!ok)
            state.SkipWithError("not composed");
    };
    for (auto _ : state) {
        // Turn about, so that neither composition always finds the caches as the other left them.
        if (first && baseFirst)
            composeBase();
        const auto t0 = Clock::now();
        const bool ok = all.Run(w, h, frame);
        const auto t1 = Clock::now();
        ourSeconds += Seconds(t0, t1);
        if (!ok)
            state.SkipWithError("not composed");
        memcpyReference.Add(state, t0, t1, source.data());
        if (first && !baseFirst)
            composeBase();
        baseFirst = !baseFirst;
    }
    state.counters["vs_memcpy"] = memcpyReference.Ratio();
    state.counters["composite_rows"] = double(all.extent.Height());
    if (first) {
        state.counters["vs_100_screens"] = ourSeconds / baseSeconds;
        state.counters["rows_100_screens"] = double(first->extent.Height());
    }
}

BENCHMARK_CAPTURE(BM_DuplicateCheck, 360x640, 360, 640)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DuplicateCheck, 800x480, 800, 480)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffsetSearch, 360x640, 360, 640)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OffsetSearch, 800x480, 800, 480)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, 100_screens, 100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compose, 500_screens, 500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
