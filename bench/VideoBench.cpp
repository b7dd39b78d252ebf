// Video recording: FLV Screen Video encoding of a 480 x 360 screen stream against ffmpeg's
// flashsv encoder on the same frames in the same run (time and file size; ffmpeg's time is its own
// account of the encoding, without its start-up), the cost of keeping one phone frame while
// recording (the caller's share and the packer thread's), and render speed against real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <zlib.h>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "capture/FlvFileWriter.h"
#include "capture/VideoRecorder.h"
#include "core/Settings.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

constexpr int kStreamFrames = 90;

// The animated test picture of the simulated phone, as bottom-up 0x00RRGGBB frames. They are a
// second of the phone apart, so each one changes (its status bar changes once a second).
std::vector<std::vector<uint32_t>> ScreenStream(int w, int h, int frames)
{
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < frames; ++i) {
        const phonesim::Picture p = phonesim::TestPicture(w, h, i * phonesim::kTestPictureFps);
        std::vector<uint32_t> f(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[size_t(h - 1 - y) * w + x] = p.pixels[size_t(y) * w + x] & 0xFFFFFF;
        out.push_back(std::move(f));
    }
    return out;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of every thread of this process.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// One ffmpeg run as ffmpeg itself accounts for it (-benchmark): user, system and real time of its
// transcoding, from its first frame read to its file written, so loading the program and its
// libraries, probing and opening the files are not counted; process is the whole run's wall time.
struct FfmpegRun {
    bool ok = false;
    double user = 0, system = 0, real = 0, process = 0;
};

FfmpegRun RunFfmpeg(const QStringList& arguments)
{
    FfmpegRun run;
    QProcess ffmpeg;
    const auto t0 = std::chrono::steady_clock::now();
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                                        QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
                                                        QStringLiteral("info"), QStringLiteral("-benchmark")}
                                               + arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return run;
    run.process = Seconds(t0, std::chrono::steady_clock::now());
    static const QRegularExpression bench(
        QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s"));
    const QRegularExpressionMatch m = bench.match(QString::fromLocal8Bit(ffmpeg.readAllStandardError()));
    if (!m.hasMatch())
        return run;
    run.user = m.captured(1).toDouble();
    run.system = m.captured(2).toDouble();
    run.real = m.captured(3).toDouble();
    run.ok = true;
    return run;
}

void BM_FlvEncodeVsFfmpeg(benchmark::State& state)
{
    const int w = 480, h = 360, fps = 30;
    const auto stream = ScreenStream(w, h, kStreamFrames);
    QTemporaryDir dir;
    double ours = 0, oursCpu = 0;
    size_t ourBytes = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuSeconds();
        CFlvFileWriter flv;
        flv.Init(w, h, 32, 32);
        flv.SetFrameRate(fps);
        flv.SetVideoDataRate(800);
        for (int i = 0; i < kStreamFrames; ++i)
            flv.AddVideoFrame(stream[size_t(i)].data(), uint32_t(i * 1000 / fps), i % fps == 0, true);
        const QString name = dir.filePath("ours.flv");
        flv.Save(name);
        ours += Seconds(t0, std::chrono::steady_clock::now());
        oursCpu += ThreadCpuSeconds() - c0;
        ourBytes = size_t(QFileInfo(name).size());
        ++runs;
    }
    state.counters["ours_ms"] = ours / runs * 1000;
    state.counters["ours_cpu_ms"] = oursCpu / runs * 1000;
    state.counters["ours_bytes"] = double(ourBytes);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        state.SetLabel("ffmpeg not installed: no reference");
        return;
    }
    // The same frames, top-down bgr24, for the reference encoder.
    const QString raw = dir.filePath("frames.bgr");
    {
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        std::vector<uint8_t> row(size_t(w) * 3);
        for (const auto& frame : stream)
            for (int y = h - 1; y >= 0; --y) {
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = frame[size_t(y) * w + x];
                    row[size_t(x) * 3] = uint8_t(p);
                    row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
                    row[size_t(x) * 3 + 2] = uint8_t(p >> 16);
                }
                f.write(reinterpret_cast<const char*>(row.data()), qint64(row.size()));
            }
    }
    const QString ref = dir.filePath("ffmpeg.flv");
    const QStringList arguments = {QStringLiteral("-y"),     QStringLiteral("-f"),   QStringLiteral("rawvideo"),
                                   QStringLiteral("-pix_fmt"), QStringLiteral("bgr24"), QStringLiteral("-s"),
                                   QStringLiteral("480x360"), QStringLiteral("-r"),   QStringLiteral("30"),
                                   QStringLiteral("-i"),     raw,                    QStringLiteral("-c:v"),
                                   QStringLiteral("flashsv"), QStringLiteral("-g"),  QStringLiteral("30"),
                                   ref};
    double real = 0, cpu = 0, process = 0;
    const int refRuns = 3;
    for (int i = 0; i < refRuns; ++i) {
        const FfmpegRun run = RunFfmpeg(arguments);
        if (!run.ok) {
            state.SkipWithError("ffmpeg failed or gave no -benchmark figures");
            return;
        }
        real += run.real;
        cpu += run.user + run.system;
        process += run.process;
    }
    state.counters["ffmpeg_ms"] = real / refRuns * 1000;
    state.counters["ffmpeg_cpu_ms"] = cpu / refRuns * 1000;
    state.counters["ffmpeg_process_ms"] = process / refRuns * 1000;
    state.counters["ffmpeg_bytes"] = double(QFileInfo(ref).size());
    // Encoding against encoding: wall time against ffmpeg's own, CPU against its CPU.
    state.counters["time_ratio"] = (ours / runs) / (real / refRuns);
    state.counters["cpu_ratio"] = (oursCpu / runs) / (cpu / refRuns);
    state.counters["size_ratio"] = double(ourBytes) / double(QFileInfo(ref).size());
}
BENCHMARK(BM_FlvEncodeVsFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

struct FakeClock {
    int64_t ms = 0;
    RecorderClock Clock()
    {
        RecorderClock c;
        c.now = [this] { return ms; };
        c.frequency = 1000;
        return c;
    }
};

// Frames come back to back, so once the packer is a few frames behind the caller waits for it:
// the caller's wall time per frame is then what packing a frame takes. The CPU of both threads
// (the caller's conversion, the packer's compression) is the process's CPU over the run, with
// every frame taken packed before it is read.
void BM_AddFrame(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto stream = ScreenStream(w, h, 30);
    QTemporaryDir dir;
    WriteRegString(QStringLiteral("AVI"), QStringLiteral("Codec"), QString());
    WriteRegInt(QStringLiteral("AVI"), QStringLiteral("FrameRate"), 30);
    FakeClock clock;
    auto recorder = std::make_unique<CVideoRecorder>(nullptr, nullptr, clock.Clock());
    recorder->BeginCapture(dir.filePath("a.avi"), 0, 0);
    size_t i = 0;
    double callerCpu = 0, callerWall = 0;
    double processCpu = -ProcessCpuSeconds();
    for (auto _ : state) {
        clock.ms += 33;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(recorder->AddFrame(stream[i % stream.size()].data(), w, h));
        callerCpu += ThreadCpuSeconds() - c0;
        callerWall += Seconds(t0, std::chrono::steady_clock::now());
        if (++i % 600 == 0) { // keep memory bounded
            state.PauseTiming();
            recorder->FrameIndexes();  // the packer finishes what it was given
            processCpu += ProcessCpuSeconds();
            recorder = std::make_unique<CVideoRecorder>(nullptr, nullptr, clock.Clock());
            recorder->BeginCapture(dir.filePath("a.avi"), 0, 0);
            processCpu -= ProcessCpuSeconds();
            state.ResumeTiming();
        }
    }
    recorder->FrameIndexes();
    processCpu += ProcessCpuSeconds();
    // Reference in the same run: bare zlib level 1 of the same bytes.
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    std::vector<uint8_t> packed(compressBound(uLong(bgr.size())));
    double ref = 0;
    const int refRuns = 30;
    for (int r = 0; r < refRuns; ++r) {
        const auto& f = stream[size_t(r) % stream.size()];
        for (size_t p = 0; p < f.size(); ++p) {
            bgr[p * 3] = uint8_t(f[p]);
            bgr[p * 3 + 1] = uint8_t(f[p] >> 8);
            bgr[p * 3 + 2] = uint8_t(f[p] >> 16);
        }
        uLongf n = uLongf(packed.size());
        const double c0 = ThreadCpuSeconds();
        compress2(packed.data(), &n, bgr.data(), uLong(bgr.size()), 1);
        ref += ThreadCpuSeconds() - c0;
    }
    const double frames = double(state.iterations());
    state.counters["caller_wall_ms_per_frame"] = callerWall / frames * 1000;
    state.counters["caller_cpu_ms_per_frame"] = callerCpu / frames * 1000;
    state.counters["cpu_ms_per_frame"] = processCpu / frames * 1000;
    state.counters["zlib1_cpu_ms"] = ref / refRuns * 1000;
    state.counters["ratio_to_zlib1"] = (processCpu / frames) / (ref / refRuns);
}
BENCHMARK(BM_AddFrame)->Args({360, 640})->Args({800, 480})->Unit(benchmark::kMillisecond);

// Ten seconds of a 360 x 640 phone at ten frames a second, reduced into 480 x 360 with one layer.
void BM_RenderVsRealTime(benchmark::State& state)
{
    const int pw = 360, ph = 640, seconds = 10;
    const auto stream = ScreenStream(pw, ph, 20);
    QTemporaryDir dir;
    const QString avi = QStringLiteral("AVI");
    WriteRegString(avi, QStringLiteral("Codec"), QString(QChar(1))); // FLVy
    WriteRegInt(avi, QStringLiteral("FrameRate"), 30);
    WriteRegInt(avi, QStringLiteral("Width"), 480);
    WriteRegInt(avi, QStringLiteral("Height"), 360);
    WriteRegInt(avi, QStringLiteral("Upscaling"), 0);
    LayerPicture picture;
    picture.width = 400;
    picture.height = 720;
    picture.pixels.assign(size_t(400) * 720, 0x80404040);
    double rendered = 0;
    double renderedCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FakeClock clock;
        CVideoRecorder rec(nullptr, nullptr, clock.Clock());
        rec.SetLayerLoader([&](VideoFrameComposer& c, const QString&) { c.SetLayerPicture(0, picture, 20, 40, pw, ph); });
        rec.BeginCapture(dir.filePath("r.flv"), 480, 360);
        for (int i = 0; i < seconds * 10; ++i) {
            clock.ms = i * 100;
            rec.AddFrame(stream[size_t(i) % stream.size()].data(), pw, ph);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = ThreadCpuSeconds();
        if (rec.RenderToFile() != 0) {
            state.SkipWithError(rec.RenderError().toStdString().c_str());
            return;
        }
        rendered += Seconds(t0, std::chrono::steady_clock::now());
        renderedCpu += ThreadCpuSeconds() - cpu0;
    }
    // Wall time suffers on a shared machine; the thread's own CPU time is the steadier figure.
    state.counters["times_real_time"] = seconds / (rendered / double(state.iterations()));
    state.counters["times_real_time_cpu"] = seconds / (renderedCpu / double(state.iterations()));
}
BENCHMARK(BM_RenderVsRealTime)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Settings need an application object; they go to a scratch folder.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QCoreApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
