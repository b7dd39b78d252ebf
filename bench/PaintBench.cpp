// The view's bilinear paint (scale and sharpen into the picture that is drawn) of phone-sized
// frames at 2x and 4x. Each iteration also runs QImage::scaled with Qt::SmoothTransformation on
// the same frame, so vs_qt_smooth (our time / Qt's time) compares the two under the same machine
// conditions; the reported time is ours alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <QGuiApplication>
#include <QImage>

#include "bench/AllocCounter.h"
#include "screen/PaintPipeline.h"
#include "screen/PhoneFrameBuffer.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

void BM_Paint(benchmark::State& state, int width, int height, int zoom)
{
    const phonesim::Picture picture = phonesim::TestPicture(width, height, 3);
    PhoneFrameBuffer frame;
    frame.SetScreenSize(width, height);
    FrameBits bits = frame.GetFrameBits();
    QImage reference(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bits.bits[size_t(height - 1 - y) * size_t(width) + size_t(x)] = picture.At(x, y);
            reference.setPixel(x, y, 0xFF000000u | picture.At(x, y));
        }

    PaintPipeline pipeline;
    const PaintOptions options{zoom, true, true, true};
    const int outW = width * zoom;
    const int outH = height * zoom;
    benchmark::DoNotOptimize(pipeline.ScreenImage(frame, options).constBits());  // sizes the buffers

    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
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
        ours += seconds(t0, t1);
        qt += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
        ++n;
    }
    const double pixels = double(outW) * double(outH) * double(n);
    state.counters["vs_qt_smooth"] = ours / qt;
    state.counters["out_Mpx_per_s"] = pixels / ours / 1e6;
    state.counters["qt_Mpx_per_s"] = pixels / qt / 1e6;
    state.counters["allocs_per_frame"] = double(allocations) / double(n);
}

void RegisterAll()
{
    const int sizes[][2] = {{240, 320}, {360, 640}, {800, 480}};
    for (const auto& s : sizes)
        for (int zoom : {2, 4}) {
            const std::string name =
                "Paint/" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "/zoom" + std::to_string(zoom);
            benchmark::RegisterBenchmark(name.c_str(), BM_Paint, s[0], s[1], zoom)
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
