// The whole road of a screen stream over loopback TCP: the simulated phone (on a thread of its
// own) sends pre-encoded 360 x 640 updates in 16-bit colour, compressed, as fast as the link takes
// them (ping-pong paced, as the phone does); the PC's CTcpClientLink decodes them into a frame
// buffer on this thread. Reported: frames per second decoded, the same against decoding the same
// updates straight from memory (measured in the same run), and the time from a key sent by the
// PC to the phone's answering frame being in the frame buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include "link/PhoneLink.h"
#include "link/PhoneLinkView.h"
#include "tests/support/FakeLinkView.h"
#include "link/TcpLink.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 360;
constexpr int kH = 640;
constexpr int kFormat = 8;
constexpr int kAnimationFrames = 30;
constexpr uint32_t kMarker = 0xFF00FF;  // top-left block of the frame that answers a key
constexpr int kFramesPerIteration = 100;
constexpr int kKeySamples = 60;

// Encoded once, shared read-only by the phone's thread.
struct Updates {
    std::vector<phonesim::Bytes> frames;
    phonesim::Bytes answer;
    uint32_t markerSeen = 0;  // the marker as the PC decodes it
};

const Updates& PreEncoded()
{
    static const Updates updates = [] {
        Updates u;
        phonesim::EncodeOptions options;
        options.pixelFormat = kFormat;
        options.compress = true;
        phonesim::ScreenEncoder encoder;
        for (int i = 0; i < kAnimationFrames; ++i)
            u.frames.push_back(encoder.Encode(phonesim::TestPicture(kW, kH, i, i * 3), nullptr, options));
        phonesim::Picture answer = phonesim::TestPicture(kW, kH, 0, 18);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                answer.At(x, y) = kMarker;
        u.answer = encoder.Encode(answer, nullptr, options);
        u.markerSeen = phonesim::Quantize(kFormat, kMarker);
        return u;
    }();
    return updates;
}

class PreEncodedSource : public phonesim::FrameSource {
public:
    const phonesim::Bytes& NextFrame(const phonesim::FrameRequest& r) override
    {
        const Updates& u = PreEncoded();
        return r.keyAnswer ? u.answer : u.frames[size_t(r.frame % kAnimationFrames)];
    }
};


class NullLink : public CPhoneLink {
public:
    ~NullLink() override { SetView(nullptr); }
    bool SendRaw(const uint8_t*, size_t) override { return true; }
    void Disconnect() override {}
    void Stop() override {}
};

// Runs the event loop until pred holds; false after limit.
template <typename Pred>
bool RunUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

double MemoryFeedFps()
{
    const Updates& u = PreEncoded();
    NullLink link;
    FakeLinkView view;
    view.recordCalls = false;
    link.SetView(&view);
    const auto hello = phonesim::PhoneHello(0x1F, 1, kW, kH);
    link.DataArrived(hello.data(), hello.size());
    for (const auto& f : u.frames)  // warm-up: buffers sized
        link.DataArrived(f.data(), f.size());
    constexpr int n = 300;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const auto& f = u.frames[size_t(i % kAnimationFrames)];
        link.DataArrived(f.data(), f.size());
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return n / s;
}

// The simulated phone, living on its own thread.
class PhoneThread {
public:
    PhoneThread()
    {
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            context_,
            [this] {
                phonesim::StreamOptions o;
                o.width = kW;
                o.height = kH;
                o.format = kFormat;
                o.compress = true;
                o.fps = 0;
                o.window = 2;
                server_ = new phonesim::TcpPhoneServer(o, [] { return std::make_unique<PreEncodedSource>(); });
                if (server_->Listen(QHostAddress::LocalHost, 0))
                    port_ = server_->Port();
            },
            Qt::BlockingQueuedConnection);
    }
    ~PhoneThread()
    {
        QMetaObject::invokeMethod(context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        delete context_;
    }
    quint16 Port() const { return port_; }

private:
    QThread thread_;
    QObject* context_ = nullptr;
    phonesim::TcpPhoneServer* server_ = nullptr;
    quint16 port_ = 0;
};

void BM_Stream(benchmark::State& state)
{
    const Updates& updates = PreEncoded();
    const double memoryFps = MemoryFeedFps();

    PhoneThread phone;
    if (phone.Port() == 0) {
        state.SkipWithError("the phone could not listen on loopback");
        return;
    }
    FakeLinkView view;
    view.recordCalls = false;
    // A key is answered once the frame with the marker in its top-left block has arrived.
    bool keyWaiting = false;
    Clock::time_point answeredAt;
    view.onNewFrame = [&](int, int, int, int) {
        if (keyWaiting && view.TopRow(0) == updates.markerSeen) {
            keyWaiting = false;
            answeredAt = Clock::now();
        }
    };
    CTcpClientLink link;
    link.SetView(&view);
    link.Connect(QStringLiteral("127.0.0.1"), phone.Port());
    if (!RunUntil([&] { return view.frameCount >= 50 || (view.losses > 0); }) || (view.losses > 0)) {
        state.SkipWithError("the stream did not start");
        link.SetView(nullptr);
        return;
    }

    long frames = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        const long target = view.frameCount + kFramesPerIteration;
        if (!RunUntil([&] { return view.frameCount >= target || (view.losses > 0); }) || (view.losses > 0)) {
            state.SkipWithError("the stream stopped");
            break;
        }
        frames += kFramesPerIteration;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // Keys at uneven moments within the running stream.
    std::vector<double> latencies;
    for (int i = 0; i < kKeySamples && !(view.losses > 0); ++i) {
        const long settle = view.frameCount + 1 + i % 3;
        RunUntil([&] { return view.frameCount >= settle || (view.losses > 0); });
        keyWaiting = true;
        const auto sent = Clock::now();
        link.SendKey(17, 2);
        if (!RunUntil([&] { return !keyWaiting || (view.losses > 0); }, std::chrono::milliseconds(2000)))
            break;
        latencies.push_back(std::chrono::duration<double, std::milli>(answeredAt - sent).count());
    }
    link.SetView(nullptr);
    link.Close();
    if (latencies.empty()) {
        state.SkipWithError("no key was answered");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const double fps = frames / seconds;
    state.counters["fps"] = fps;
    state.counters["vs_memory_feed"] = fps / memoryFps;
    state.counters["memory_fps"] = memoryFps;
    state.counters["key_ms_median"] = latencies[latencies.size() / 2];
    state.counters["key_ms_p95"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    state.counters["key_ms_max"] = latencies.back();
    state.counters["update_KiB"] = double(updates.frames[0].size()) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The link reads settings (ping-pong mode); keep the user's own out of it.
    QTemporaryDir configDir;
    if (!configDir.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
    QCoreApplication app(argc, argv);

    benchmark::RegisterBenchmark("Stream/360x640/format8/zlib/loopbackTcp", BM_Stream)
        ->Iterations(20)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
