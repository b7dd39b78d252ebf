// The largest phone screen through the real view: screen updates of a 4096 x 4096 phone reach the
// phone view (CChildView with the program's frame sinks, shown on the offscreen platform in a
// window fitted to the desktop as the main frame fits it) through the link engine, as a TCP link
// hands them over. Decoding, the new frame size, the frame sinks, the paint and the events they
// post all run on this thread, the user-interface thread of the program. Reported per update: that time (ui_ms), and against a memcpy of the 4096 x 4096 frame
// measured in the same run (vs_memcpy). Cases: a stream of changes at 4096 x 4096, whole screens
// at 4096 x 4096, and a phone that switches between 4096 x 4096 and 360 x 640 with every update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QHostAddress>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include "capture/StudioFeature.h"
#include "capture/VideoRecorderFeature.h"
#include "link/PhoneLink.h"
#include "screen/ChildView.h"
#include "screen/SkinMenus.h"
#include "screen/ViewConnections.h"
#include "screen/ViewHost.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBig = 4096;
constexpr int kFormat = 8;

// Sizes the view as the main frame sizes its client area: to the screen, but never past the
// desktop, so a huge phone shows what fits.
class FittingHost : public ViewHost {
public:
    explicit FittingHost(QWidget& view) : view_(view) {}
    void SetStatusText(const QString&) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int w, int h) override
    {
        const QScreen* desktop = view_.screen();
        const QSize room = desktop ? desktop->availableGeometry().size() : QSize(w, h);
        view_.resize(QSize(w, h).boundedTo(room));
    }
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override {}

private:
    QWidget& view_;
};

// The view with the frame sinks the program gives it (skin windows, Fullscreen, Studio and the
// recorder, all idle), shown.
struct ShownView {
    ShownView() : host(view)
    {
        view.SetHost(&host);
        auto skins = std::make_unique<CSkinMenus>(view);
        view.AddFrameSink(&skins->SkinWindowsSink(), FrameSinkOrder::SkinWindow);
        view.AddFrameSink(&skins->FullscreenSink(), FrameSinkOrder::Fullscreen);
        view.AddFeature(std::move(skins));
        auto studio = std::make_unique<StudioFeature>(view);
        view.AddFrameSink(studio.get(), FrameSinkOrder::Studio);
        view.AddFeature(std::move(studio));
        auto recorder = std::make_unique<VideoRecorderFeature>(view);
        view.AddFrameSink(recorder.get(), FrameSinkOrder::Recorder);
        view.AddFeature(std::move(recorder));
        view.show();
    }
    ~ShownView() { view.SetHost(nullptr); }
    CChildView view;
    FittingHost host;
};

class NullLink : public CPhoneLink {
public:
    bool SendRaw(const uint8_t*, size_t) override { return true; }
    void Disconnect() override {}
    void Stop() override {}
};

enum class Case { Changes, WholeScreens, SwitchingSizes };

// One timed update and what it posted (resizes, repaints, the toolbar timer): all of it is the
// same thread's work. Out of line, so a profile tells the timed updates from the setup.
__attribute__((noinline)) void TimedUpdate(CPhoneLink& link, const phonesim::Bytes& update)
{
    link.DataArrived(update.data(), update.size());
    QCoreApplication::processEvents();
}

// Whole update frames, as the phone sends them; fed in turn, over and over.
std::vector<phonesim::Bytes> Updates(Case c)
{
    phonesim::EncodeOptions options;
    options.pixelFormat = kFormat;
    options.compress = true;
    phonesim::ScreenEncoder encoder;
    const phonesim::Picture a = phonesim::TestPicture(kBig, kBig, 0);
    const phonesim::Picture b = phonesim::TestPicture(kBig, kBig, 40, 7);
    switch (c) {
    case Case::Changes:
        // Each undoes the other, so the stream can run in a loop.
        return {encoder.Encode(b, &a, options), encoder.Encode(a, &b, options)};
    case Case::WholeScreens:
        return {encoder.Encode(a, nullptr, options), encoder.Encode(b, nullptr, options)};
    default:
        return {encoder.Encode(a, nullptr, options),
                encoder.Encode(phonesim::TestPicture(360, 640, 0), nullptr, options)};
    }
}

void BM_View(benchmark::State& state, Case c)
{
    const std::vector<phonesim::Bytes> updates = Updates(c);
    auto shown = std::make_unique<ShownView>();
    NullLink link;
    link.SetView(&shown->view);
    const phonesim::Bytes hello = phonesim::PhoneHello(0x1F, 0x12345678, kBig, kBig);
    link.DataArrived(hello.data(), hello.size());
    if (c == Case::Changes) {
        // The picture the changes start from.
        phonesim::EncodeOptions options;
        options.pixelFormat = kFormat;
        options.compress = true;
        const phonesim::Bytes first = phonesim::EncodeScreenUpdate(phonesim::TestPicture(kBig, kBig, 0), nullptr, options);
        link.DataArrived(first.data(), first.size());
    }
    // One round of the updates first: the buffers of a steady stream are made.
    for (const phonesim::Bytes& update : updates)
        link.DataArrived(update.data(), update.size());
    QCoreApplication::processEvents();

    std::vector<uint32_t> source(size_t(kBig) * kBig, 0x123456), copy(size_t(kBig) * kBig);
    double uiNs = 0, memcpyNs = 0;
    size_t next = 0;
    long n = 0;
    auto ns = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::nano>(b - a).count();
    };
    for (auto _ : state) {
        const phonesim::Bytes& update = updates[next];
        next = (next + 1) % updates.size();
        const auto t0 = Clock::now();
        TimedUpdate(link, update);
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), source.data(), copy.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
        const auto t2 = Clock::now();
        uiNs += ns(t0, t1);
        memcpyNs += ns(t1, t2);
        ++n;
    }
    state.counters["ui_ms"] = uiNs / double(n) / 1e6;
    state.counters["vs_memcpy"] = uiNs / memcpyNs;
    link.SetView(nullptr);
    shown.reset();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    // Settings, the keyring and the desktop stay out of it: a private settings folder, no
    // session bus, the offscreen platform, autodetection on loopback and no update checks.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configDir;
    if (!configDir.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + configDir.path() + "/no-session-bus").toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
    QApplication app(argc, argv);
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Harnwick"),
                           QStringLiteral("Velmar"));
        settings.setValue(QStringLiteral("AutoUpdate/Enable"), 0);
        settings.sync();
    }
    UdpAutodetectAddresses loopback;
    loopback.broadcast = QHostAddress(QHostAddress::LocalHost);
    loopback.bind = QHostAddress(QHostAddress::LocalHost);
    loopback.announcePort = 0;
    loopback.phonePort = 9;  // discard: nothing answers
    ViewConnections::SetDefaultAutodetectAddresses(loopback);
    ScopedFakeShell shell;

    benchmark::RegisterBenchmark("View/4096x4096/changes", BM_View, Case::Changes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("View/4096x4096/whole", BM_View, Case::WholeScreens)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("View/4096x4096/switching", BM_View, Case::SwitchingSizes)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
