// What keeping the record of received rows costs the decoder: an update of many small runs (a
// changing screen sends hundreds of thousands of them) decoded as the link decodes it, with the
// record of what its literals wrote, against the same runs decoded without one. Both run
// interleaved, one of each per iteration, so they see the same cache and clock conditions;
// vs_unrecorded is the ratio of their times (1.00: the record costs nothing).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "link/ScreenDecoder.h"

namespace {

// Bytes a literal of count pixels takes.
size_t LiteralBytes(int format, size_t count)
{
    switch (format) {
    case proto::PixelFormat256: return count;
    case proto::PixelFormat65536: return count * 2;
    default: return count * 3;
    }
}

// Variable-header runs over w x h pixels: skips of 0..skipMost (0: literals touch) and literals
// of 1..literalMost pixels, as a screen that changes everywhere in small places sends them.
std::vector<uint8_t> SmallRuns(int format, int w, int h, int skipMost, int literalMost, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> runs;
    const size_t total = size_t(w) * size_t(h);
    for (size_t at = 0; at < total;) {
        const size_t skip = std::min<size_t>(random() % (skipMost + 1), total - at);
        if (skip > 0) {
            runs.push_back(uint8_t(0xC0 | skip));
            at += skip;
        }
        const size_t literal = std::min<size_t>(1 + random() % literalMost, total - at);
        if (literal == 0)
            break;
        runs.push_back(uint8_t(0x40 | literal));
        for (size_t b = 0; b < LiteralBytes(format, literal); ++b)
            runs.push_back(uint8_t(random()));
        at += literal;
    }
    return runs;
}

void BM_HeldRows(benchmark::State& state, int W, int H, int format, int skipMost, int literalMost)
{
    const size_t pixels = size_t(W) * size_t(H);
    std::vector<uint32_t> scratch(pixels * 2), frame(pixels * 2), plainScratch(pixels * 2), plainFrame(pixels * 2);
    const auto form = screen::RunHeaderForm::Variable;
    const screen::FrameTarget target{frame.data(), W, H, W, H};
    const screen::FrameTarget plainTarget{plainFrame.data(), W, H, W, H};

    // The screen is whole first, as in a running stream; then every update is the small runs.
    const std::vector<uint8_t> whole = SmallRuns(format, W, H, 0, 60, 1);
    const std::vector<uint8_t> runs = SmallRuns(format, W, H, skipMost, literalMost, 2);
    screen::HeldScreen held;
    screen::DecodeRuns(format, form, whole.data(), whole.size(), scratch.data(), scratch.size(), &target,
                       screen::DecodeKernel::Fast, &held.BeginUpdate(W, H));
    held.EndUpdate(true, 1, W, H, W, H);
    if (!held.Whole())
        state.SkipWithError("the first update did not make the screen whole");

    using Clock = std::chrono::steady_clock;
    double recordedNs = 0, plainNs = 0;
    long n = 0;
    auto recorded = [&] {
        screen::LiteralSpans& literals = held.BeginUpdate(W, H);
        screen::DecodeRuns(format, form, runs.data(), runs.size(), scratch.data(), scratch.size(), &target,
                           screen::DecodeKernel::Fast, &literals);
        held.EndUpdate(true, 1, W, H, W, H);
        benchmark::DoNotOptimize(frame.data());
    };
    auto plain = [&] {
        screen::DecodeRuns(format, form, runs.data(), runs.size(), plainScratch.data(), plainScratch.size(),
                           &plainTarget, screen::DecodeKernel::Fast, nullptr);
        benchmark::DoNotOptimize(plainFrame.data());
    };
    auto ns = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::nano>(b - a).count();
    };
    for (auto _ : state) {
        // Each goes first every other time: the one that follows finds the runs in the cache.
        const auto t0 = Clock::now();
        if (n % 2)
            plain();
        else
            recorded();
        const auto t1 = Clock::now();
        if (n % 2)
            recorded();
        else
            plain();
        const auto t2 = Clock::now();
        recordedNs += n % 2 ? ns(t1, t2) : ns(t0, t1);
        plainNs += n % 2 ? ns(t0, t1) : ns(t1, t2);
        ++n;
    }
    if (!held.Whole())
        state.SkipWithError("the screen stopped being whole");
    state.counters["recorded_us"] = recordedNs / double(n) / 1000.0;
    state.counters["unrecorded_us"] = plainNs / double(n) / 1000.0;
    state.counters["vs_unrecorded"] = recordedNs / plainNs;
    state.counters["runs_KiB"] = double(runs.size()) / 1024.0;
}

void RegisterAll()
{
    const struct {
        const char* name;
        int skipMost, literalMost;
    } shapes[] = {{"tiny", 2, 2}, {"small", 3, 6}, {"touching", 0, 3}};
    const int sizes[][2] = {{360, 640}, {1080, 2400}};
    for (const auto& s : sizes)
        for (const auto& shape : shapes)
            for (int format : {proto::PixelFormat256, proto::PixelFormat65536}) {
                const std::string name = "HeldRows/" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "/" +
                                         shape.name + "/format" + std::to_string(format);
                benchmark::RegisterBenchmark(name.c_str(), BM_HeldRows, s[0], s[1], format, shape.skipMost,
                                             shape.literalMost)
                    ->Unit(benchmark::kMicrosecond);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
