#pragma once
// The phone view: fills the client area of one main frame and shows one phone. It owns the frame
// buffer the decoder fills, turns keyboard and mouse into phone input, runs the view's numbered
// timers and keeps the status texts. The heavy lifting lives in small window-free pieces
// (frame buffer, paint pipeline, key and pointer input, view settings).
#include <memory>

#include <QWidget>

#include "app/CommandTarget.h"
#include "screen/ConnectMenuEntry.h"
#include "link/PhoneLinkView.h"
#include "platform/WindowTimers.h"
#include "screen/ActivityPopup.h"
#include "screen/KeyInput.h"
#include "screen/PaintPipeline.h"
#include "screen/PhoneFrameBuffer.h"
#include "screen/PointerInput.h"
#include "screen/ViewInputHost.h"
#include "screen/ViewSettings.h"

class CPhoneLink;
class ViewHost;

class CChildView : public QWidget, public PhoneLinkView, public ViewInputHost, public CommandTarget {
    Q_OBJECT

public:
    // The main view.
    explicit CChildView(QWidget* parent = nullptr);
    // A further view built around a link that another view hands over.
    CChildView(CPhoneLink* handedIn, QWidget* parent = nullptr);
    ~CChildView() override;

    bool IsMainView() const { return handedInLink_ == nullptr; }
    // The frame that holds the view; null until the frame sets it.
    void SetHost(ViewHost* host) { host_ = host; }
    ViewHost* Host() const { return host_; }
    const ViewSettings& Settings() const { return settings_; }

    // Link callbacks.
    void SetScreenSize(int width, int height) override;
    void AttachConnection(CPhoneLink* link) override;
    void OnConnectionLost(CPhoneLink* link) override;
    void PostConnectFromPc(int flag) override;
    void SetPixelFormatCode(int code) override;
    void ApplyStreamSettings() override;
    void PostPasswordRequest() override;
    void PostPhoneData(uint32_t kinds) override;
    FrameBits GetFrameBits() override;
    void OnNewFrame(int left, int top, int right, int bottom) override;
    std::string RememberedPassword(const std::string& imei) override;

    // Input host.
    CPhoneLink* ActiveLink() const override { return activeLink_; }
    void SetTimer(int id, int milliseconds) override { timers_.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { timers_.KillTimer(id); }
    bool IsTimerActive(int id) const { return timers_.IsActive(id); }
    int TimerInterval(int id) const { return timers_.Interval(id); }

    // Frame buffer and painting.
    const PhoneFrameBuffer& FrameBuffer() const { return frameBuffer_; }
    void ClearFrameBuffer();
    void ResizeToScreen();
    // The client size that shows the whole screen at the current zoom.
    QSize WantedClientSize() const;
    ScreenPlacement Placement() const;
    int Zoom() const { return settings_.zoom; }
    void CheckActivity();

    // Commands of the menus and toolbars that the view handles.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The view's timer handler: every numbered timer lands here.
    void OnTimer(int id);

    // Commands.
    void OnZoom(int factor);
    void OnBilinearZoom();
    void OnUnsharpMask();
    void OnPopupOnActivity();
    void OnBlockScreensaver();
    void OnHelp();
    void SendKeepAliveKey();
    KeyInput& Keys() { return keys_; }
    PointerInput& Pointer() { return pointer_; }

    // Status texts.
    void SetStatusText(const QString& text);
    QString StatusPane() const;

    // What the frame asks of the connection side: the Connect popup's items, the USB rescan after
    // a device change, opening the ports once the frame stands, and closing every connection
    // before the frame goes.
    std::vector<ConnectMenuEntry> ConnectMenuEntries() const { return {}; }
    void ScanUsbPorts(int /*rebuild*/) {}
    void ReopenPorts() {}
    void CloseAllConnections() {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Construct();
    void OnLinkMessage(int code, intptr_t argument);

    ViewHost* host_ = nullptr;
    CPhoneLink* handedInLink_ = nullptr;
    CChildView* previousOwner_ = nullptr;
    CPhoneLink* activeLink_ = nullptr;
    ViewSettings settings_;
    WindowTimers timers_;
    PhoneFrameBuffer frameBuffer_;
    PaintPipeline paint_;
    KeyInput keys_;
    PointerInput pointer_;
    ActivityPopup activity_;
};
