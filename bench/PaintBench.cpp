// The view's paint of phone-sized frames into the picture that is drawn. Each benchmark times a
// reference in the same iterations, so its ratio means the same on a busy or a quiet machine; the
// reported time is ours alone.
// - Paint: the bilinear paint (scale and sharpen) at 2x, 3x and 4x against QImage::scaled with
//   Qt::SmoothTransformation of the same frame (vs_qt_smooth, our time / Qt's time).
// - Replicate: the default paint (pixel replication, 1x to 4x) against a memcpy of as many bytes
//   as it writes (vs_memcpy). Target: at most 2 at 1x.
// - Zoom3VsZoom2: the scaler at 3x and at 2x of the same frame, with and without the sharpening,
//   with the widest vectors the processor has (fast) and with those of every processor of the
//   architecture (baseline); zoom3_vs_zoom2 is the time per output pixel at 3x over that at 2x, and
//   zoom3_vs_zoom2_cpu the same in processor time of all threads. Target: at most 1.2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>

#include "bench/AllocCounter.h"
#include "screen/PaintPipeline.h"
#include "screen/PhoneFrameBuffer.h"
#include "screen/Scaler.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Processor time of every thread of the process.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The simulated phone's test picture in the frame buffer, bottom-up as the decoder leaves it.
void FillFrame(PhoneFrameBuffer& frame, int width, int height)
{
    const phonesim::Picture picture = phonesim::TestPicture(width, height, 3);
    frame.SetScreenSize(width, height);
    FrameBits bits = frame.GetFrameBits();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits.bits[size_t(height - 1 - y) * size_t(width) + size_t(x)] = picture.At(x, y);
}

void BM_Paint(benchmark::State& state, int width, int height, int zoom)
{
    PhoneFrameBuffer frame;
    FillFrame(frame, width, height);
    const QImage reference = frame.ToImage();

    PaintPipeline pipeline;
    const PaintOptions options{zoom, true, true, true};
    const int outW = width * zoom;
    const int outH = height * zoom;
    benchmark::DoNotOptimize(pipeline.ScreenImage(frame, options).constBits());  // sizes the buffers

    double ours = 0, qt = 0;
    size_t allocations = 0;
    int64_t n = 0;
    for (auto _ : state) {
        frame.MarkChanged();  // a new frame arrived: the paint has to redo the work
        const size_t a0 = g_allocations.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(pipeline.ScreenImage(frame, options).constBits());
        const auto t1 = Clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - a0;
        const QImage scaled = reference.scaled(outW, outH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        qt += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
        ++n;
    }
    const double pixels = double(outW) * double(outH) * double(n);
    state.counters["vs_qt_smooth"] = ours / qt;
    state.counters["out_Mpx_per_s"] = pixels / ours / 1e6;
    state.counters["qt_Mpx_per_s"] = pixels / qt / 1e6;
    state.counters["allocs_per_frame"] = double(allocations) / double(n);
}

// Pixel replication against a memcpy of the bytes it writes, both into pictures that stay
// allocated, so neither pays for page faults.
void BM_Replicate(benchmark::State& state, int width, int height, int zoom)
{
    PhoneFrameBuffer frame;
    FillFrame(frame, width, height);
    PaintPipeline pipeline;
    const PaintOptions options{zoom, false, false, true};
    const size_t outBytes = size_t(width) * size_t(zoom) * size_t(height) * size_t(zoom) * 4;
    std::vector<unsigned char> from(outBytes, 0x5A), to(outBytes, 0);
    benchmark::DoNotOptimize(pipeline.ScreenImage(frame, options).constBits());  // sizes the picture

    double ours = 0, copy = 0;
    int64_t n = 0;
    for (auto _ : state) {
        frame.MarkChanged();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(pipeline.ScreenImage(frame, options).constBits());
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), outBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        copy += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
        ++n;
    }
    state.counters["vs_memcpy"] = ours / copy;
    state.counters["out_MB_per_s"] = double(outBytes) * double(n) / ours / 1e6;
    state.counters["memcpy_MB_per_s"] = double(outBytes) * double(n) / copy / 1e6;
}

// One frame scaled (and sharpened, as the view does) at 3x and at 2x in each iteration, into
// flipped opaque pictures as the paint asks for them, as cost per output pixel.
void BM_Zoom3VsZoom2(benchmark::State& state, int width, int height, bool unsharp, ImageKernel kernel)
{
    PhoneFrameBuffer frame;
    FillFrame(frame, width, height);
    CTwoPassScaler atTwo, atThree;
    std::vector<uint32_t> two(size_t(width) * size_t(height) * 4), three(size_t(width) * size_t(height) * 9);
    auto scale = [&](CTwoPassScaler& scaler, std::vector<uint32_t>& out, int zoom) {
        const int w = width * zoom, h = height * zoom;
        const ScaleTarget target{out.data() + size_t(h - 1) * size_t(w), -ptrdiff_t(w), w, h, 0xFF000000u};
        if (unsharp)
            scaler.ScaleSharpenTo(frame.Bits(), width, height, target, PaintPipeline::kSharpenAmount,
                                  PaintPipeline::kSharpenDivisor, kernel);
        else
            scaler.ScaleTo(frame.Bits(), width, height, target, kernel);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    scale(atTwo, two, 2);  // tables and scratch
    scale(atThree, three, 3);

    double t2 = 0, t3 = 0, cpu2 = 0, cpu3 = 0;
    for (auto _ : state) {
        const double ca = ProcessCpuSeconds();
        const auto a = Clock::now();
        scale(atThree, three, 3);
        const auto b = Clock::now();
        const double cb = ProcessCpuSeconds();
        scale(atTwo, two, 2);
        const auto c = Clock::now();
        const double cc = ProcessCpuSeconds();
        t3 += Seconds(a, b);
        t2 += Seconds(b, c);
        cpu3 += cb - ca;
        cpu2 += cc - cb;
        state.SetIterationTime(Seconds(a, b));
    }
    // Per output pixel: 9 against 4 per screen pixel. Large pictures are shared out to threads,
    // so the wall-clock ratio depends on how busy the machine is; the processor time of all
    // threads is the cost.
    state.counters["zoom3_vs_zoom2"] = (t3 / 9.0) / (t2 / 4.0);
    state.counters["zoom3_vs_zoom2_cpu"] = (cpu3 / 9.0) / (cpu2 / 4.0);
}

void RegisterAll()
{
    const int sizes[][2] = {{240, 320}, {360, 640}, {800, 480}};
    auto sizeName = [](const int* s) { return std::to_string(s[0]) + "x" + std::to_string(s[1]); };
    for (const auto& s : sizes)
        for (int zoom : {2, 3, 4}) {
            const std::string name = "Paint/" + sizeName(s) + "/zoom" + std::to_string(zoom);
            benchmark::RegisterBenchmark(name.c_str(), BM_Paint, s[0], s[1], zoom)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    for (const auto& s : sizes)
        for (int zoom : {1, 2, 3, 4}) {
            const std::string name = "Replicate/" + sizeName(s) + "/zoom" + std::to_string(zoom);
            benchmark::RegisterBenchmark(name.c_str(), BM_Replicate, s[0], s[1], zoom)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    for (const auto& s : sizes)
        for (ImageKernel kernel : {ImageKernel::Fast, ImageKernel::Baseline})
            for (bool unsharp : {false, true}) {
                const std::string name = "Zoom3VsZoom2/" + sizeName(s) +
                                         (kernel == ImageKernel::Fast ? "/fast" : "/baseline") +
                                         (unsharp ? "/unsharp" : "/plain");
                benchmark::RegisterBenchmark(name.c_str(), BM_Zoom3VsZoom2, s[0], s[1], unsharp, kernel)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // Qt's image scaling may use its thread pool
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
