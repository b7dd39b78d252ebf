#pragma once
// Stand-ins for what surrounds a phone view in the program: its frame, the factory of further
// windows, the message boxes, the serial port list, and autodetection kept on loopback.
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

#include "link/SerialPorts.h"
#include "screen/ChildView.h"
#include "screen/ViewConnections.h"
#include "screen/ViewHost.h"
#include "tests/support/FakeShellServices.h"

class FakeViewHost : public ViewHost {
public:
    void SetStatusText(const QString& t) override { status.push_back(t); }
    void SetFrameTimer(int id, int ms) override { frameTimers[id] = ms; }
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override { ++shows; }
    void CloseFrame() override
    {
        ++closes;
        if (onClose)
            onClose();
    }

    std::vector<QString> status;
    std::map<int, int> frameTimers;
    int shows = 0, closes = 0;
    std::function<void()> onClose;
};

// A further main window: its frame closes as the program's does, once control is back in the
// event loop.
struct FurtherWindow {
    FurtherWindow() = default;
    FurtherWindow(const FurtherWindow&) = delete;
    FurtherWindow& operator=(const FurtherWindow&) = delete;
    ~FurtherWindow() { delete view.data(); }

    FakeViewHost host;
    QPointer<CChildView> view;
};

// Registers a factory that builds a further view around each handed-over link.
class ScopedFurtherWindows {
public:
    ScopedFurtherWindows()
    {
        previous_ = std::exchange(TestShell().furtherFrame, [this](CPhoneLink* link) {
            auto window = std::make_unique<FurtherWindow>();
            window->view = new CChildView(link);
            window->view->SetHost(&window->host);
            QPointer<CChildView> view = window->view;
            window->host.onClose = [view] {
                if (view)
                    view->deleteLater();
            };
            windows.push_back(std::move(window));
        });
    }
    ~ScopedFurtherWindows()
    {
        windows.clear();
        TestShell().furtherFrame = std::move(previous_);
    }
    size_t Open() const
    {
        size_t n = 0;
        for (const auto& w : windows)
            n += w->view != nullptr;
        return n;
    }

    std::vector<std::unique_ptr<FurtherWindow>> windows;

private:
    std::function<void(CPhoneLink*)> previous_;
};

// Records message boxes instead of showing them.
class ScopedNotices {
public:
    using Shown = FakeShellServices::Notice;
    ScopedNotices() : shown(TestShell().notices) { shown.clear(); }
    ~ScopedNotices() { shown.clear(); }

    std::vector<Shown>& shown;
};

// The serial ports the scan sees, for the scope of a test.
class ScopedPortList {
public:
    ScopedPortList() { SetSerialPortLister([this] { return ports; }); }
    ~ScopedPortList() { SetSerialPortLister({}); }
    std::vector<SerialPortEntry> ports;
};

// Autodetection on loopback: probes go to a port of 127.0.0.1 where nothing listens.
inline UdpAutodetectAddresses LoopbackAutodetect()
{
    UdpAutodetectAddresses a;
    a.broadcast = QHostAddress(QHostAddress::LocalHost);
    a.bind = QHostAddress(QHostAddress::LocalHost);
    a.announcePort = 0;
    QUdpSocket probe;
    a.phonePort = probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 9;
    return a;
}
