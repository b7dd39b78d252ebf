#pragma once
// The phone view: fills the client area of one main frame and shows one phone. It owns the frame
// buffer the decoder fills, turns keyboard and mouse into phone input, runs the view's numbered
// timers and keeps the status texts. The heavy lifting lives in small window-free pieces
// (frame buffer, paint pipeline, key and pointer input, view settings, stream commands,
// connection panel).
#include <atomic>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "core/CommandTarget.h"
#include "core/Settings.h"
#include "link/PhoneLinkView.h"
#include "platform/WindowTimers.h"
#include "screen/ActivityPopup.h"
#include "screen/ConnectMenuEntry.h"
#include "screen/KeyInput.h"
#include "screen/PaintPipeline.h"
#include "screen/PhoneFrameBuffer.h"
#include "screen/PointerInput.h"
#include "screen/ConnectionPanel.h"
#include "screen/FrameSink.h"
#include "screen/ViewConnections.h"
#include "screen/ViewFeature.h"
#include "screen/ViewInputHost.h"
#include "screen/StreamSettings.h"
#include "screen/ViewSettings.h"

class CHtmlCtrl;
class CPhoneLink;
struct NotifyPayload;
class PanelConnections;
class PanelUpdater;
class ViewHost;

class CChildView : public QWidget,
                   public PhoneLinkView,
                   public ViewInputHost,
                   public CommandTarget,
                   public ConnectionsHost {
    Q_OBJECT

public:
    // The main view.
    explicit CChildView(QWidget* parent = nullptr);
    // A further view built around a link that another view hands over.
    CChildView(CPhoneLink* handedIn, QWidget* parent = nullptr);
    ~CChildView() override;

    bool IsMainView() const { return mainView_; }
    // The frame that holds the view; null until the frame sets it.
    void SetHost(ViewHost* host) { host_ = host; }
    ViewHost* Host() const { return host_; }
    const ViewSettings& Settings() const { return settings_; }

    // Features: the view owns them, offers them its commands, update handlers and timers after
    // its own (in the order they were added), and tells them when a phone comes, goes or sends
    // data and when the view closes. They are destroyed in the order they were added, before any
    // link goes.
    void AddFeature(std::unique_ptr<ViewFeature> feature);
    const std::vector<std::unique_ptr<ViewFeature>>& Features() const { return features_; }
    // Holders of the picture. Not owned; a sink removes itself before it goes. Adding one twice
    // only moves it to the new place in the order.
    void AddFrameSink(FrameSink* sink, FrameSinkOrder order);
    void RemoveFrameSink(FrameSink* sink);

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
    void OnScreenOutOfMemory(int width, int height) override;
    void OnScreenNotSupported(int width, int height) override;
    // The status text shown while the phone's screen cannot be shown for want of memory.
    static QString ScreenOutOfMemoryText(int width, int height);
    static QString ScreenNotSupportedText(int width, int height);

    // Input host and connection management.
    CPhoneLink* ActiveLink() const override { return activeLink_; }
    void SetTimer(int id, int milliseconds) override { timers_.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { timers_.KillTimer(id); }
    bool IsTimerActive(int id) const { return timers_.IsActive(id); }
    int TimerInterval(int id) const { return timers_.Interval(id); }

    // Frame buffer and painting.
    const PhoneFrameBuffer& FrameBuffer() const { return frameBuffer_; }
    const PaintPipeline& Painting() const { return paint_; }
    // Memory kept for a phone switching sizes (the frame buffer's, the painted picture's and the
    // shown link's spares): timer IDT_EXPIRE_SPARES gives back what was kept long enough, also
    // while the screen stands still, and all of it goes with the phone.
    void ExpireSpares();
    // Replaces the steady clock of the view's spares (tests); the link has its own.
    void SetSpareClock(const SparePolicy::Clock& clock);
    void ClearFrameBuffer();
    void ResizeToScreen();
    // The client size that shows the whole screen at the current zoom.
    QSize WantedClientSize() const;
    ScreenPlacement Placement() const;
    int Zoom() const { return settings_.zoom; }
    void CheckActivity();

    // Connection panel. RefreshPanel may be called from any thread: it is queued to the view's
    // thread, and the rebuild timers merge what arrives within their delay.
    void RefreshPanel(bool rewrite);
    void RefreshPanel() override { RefreshPanel(false); }
    bool BuildPanelHtml();
    int OnPanelLink(const QString& url);
    // Hidden while a phone is attached; shown and rebuilt in the main view when none is.
    void ShowConnectionPanel(bool show);
    CHtmlCtrl* PanelControl() const { return panel_; }
    // Where the panel sits in the view.
    QRect PanelRect() const;
    const QString& LastPanelPage() const { return lastPanelPage_; }
    // What the panel lists and its links act on; null: the view's own connections.
    void SetPanelConnections(PanelConnections* connections) { panelConnections_ = connections; }
    // The updater's rows and links on the panel; null: none.
    void SetPanelUpdater(PanelUpdater* updater) { panelUpdater_ = updater; }

    // Commands of the menus and toolbars that the view handles.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The view's timer handler: every numbered timer lands here.
    void OnTimer(int id);

    // Connection management. The view's private message: code, argument and the payload the
    // event carries (owned by the event).
    void OnLinkMessage(int code, intptr_t argument, const NotifyPayload* payload = nullptr);
    ViewConnections& Connections() { return connections_; }
    const ViewConnections& Connections() const { return connections_; }
    // A second phone while one is shown: a further main window takes it.
    void OpenSecondPhoneWindow(CPhoneLink* link);
    void ShowSecondPhoneWindow(CPhoneLink* link);
    // Main view only.
    void ScanUsbPorts(bool rebuild);
    void ReleaseSerialSlotPort(const QString& portName);
    void ReopenPorts();
    // The frame is closing.
    void CloseAllConnections();
    void CloseOtherOwnerWindow(CPhoneLink* link) override;
    void ReleaseLink(CPhoneLink* link) override;
    void ToggleWlanConnection(int slot);
    void ForwardPhoneData(uint32_t kinds);
    void AskConnectionPassword();
    // The Connect popup of the main window.
    std::vector<ConnectMenuEntry> ConnectMenuEntries() const;
    void SchedulePanelRebuild(bool rewrite) override;
    bool IsPhoneListed() const override { return connections_.IsPhoneListed(); }
    void SetPhoneListed(bool listed) { connections_.SetPhoneListed(listed); }

    // Connection commands.
    void OnDisconnect();
    void OnSetup();
    void OnAutoOpenUsb();
    void OnUsePingPong();
    void OnConnectFromPc();
    void OnConnectSlot(int index);

    // Commands.
    void OnZoom(int factor);
    void OnBilinearZoom();
    void OnUnsharpMask();
    void OnPopupOnActivity();
    void OnBlockScreensaver();
    void OnHelp();
    // "Online Resources": the maker's page at this address, or the help index beside the
    // program when there is no address.
    void OnOnlineResources(const QString& address);
    // The address the program was built with (empty: none).
    static QString OnlineResourcesAddress();
    void SendKeepAliveKey();
    KeyInput& Keys() { return keys_; }
    PointerInput& Pointer() { return pointer_; }

    // Status texts.
    void SetStatusText(const QString& text);
    QString StatusPane();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // While a phone is shown Tab and Shift+Tab are keys for it, not focus moves.
    bool focusNextPrevChild(bool next) override;

private:
    friend class ChildViewPanelTarget;

    // Puts up the text of a screen that cannot be shown, once while it stands.
    void TellScreen(const QString& text);
    void Construct();
    // The phone went: its memory goes back to the system (the screen size stays).
    void ReleasePhoneMemory(CPhoneLink* previous);
    // Every sink hears of the buffer (null bits: none) before anything frees the old one.
    void HandOverFrameBuffer(const FrameBits& bits);
    void NotifySinks(FrameSinkOrder from, FrameSinkOrder to, const FrameBits& bits, const FrameRect& changed);
    // Features hear the view close once.
    void CloseFeatures();
    // Connection host.
    PhoneLinkView* LinkView() override { return this; }
    void SetViewTimer(int id, int milliseconds) override { timers_.SetTimer(id, milliseconds); }
    void KillViewTimer(int id) override { timers_.KillTimer(id); }
    void SetFrameTimer(int id, int milliseconds) override;

    void OnFinalDisconnectTimer();
    void OnCrashNoticeTimer();
    void OnAttachHandedInTimer();
    // No further window can be made: the second phone is sent away.
    void RefuseSecondPhone(CPhoneLink* link);
    // Told once per run: a password could not be kept in the keyring.
    void TellPasswordNotKept();
    void CreatePanel();
    void OnPanelTimer(int id);
    void OnPanelRefreshPosted();
    PanelConnections& PanelLinks();

    ViewHost* host_ = nullptr;
    bool mainView_ = true;
    // The link a further view was built around, found again by its handle.
    LinkHandle handedInHandle_ = 0;
    // The view the handed-in link came from; it gets the link back.
    QPointer<CChildView> previousOwner_;
    CPhoneLink* activeLink_ = nullptr;
    // The link that was told goodbye by the Disconnect command.
    LinkHandle disconnecting_ = 0;
    bool passwordPromptOpen_ = false;
    bool passwordAskedAgain_ = false;
    ViewSettings settings_;
    WindowTimers timers_;
    PhoneFrameBuffer frameBuffer_;
    PaintPipeline paint_;
    KeyInput keys_;
    PointerInput pointer_;
    ActivityPopup activity_;
    // "Popup on Activity", needed for every frame of a stream.
    KeptRegInt popupOnActivity_{QStringLiteral("General"), QStringLiteral("PopupOnActivity"), 0};
    ViewConnections connections_;
    StreamCommands streams_{settings_, [this] { return activeLink_; }};
    CHtmlCtrl* panel_ = nullptr;
    QString lastPanelPage_;
    std::unique_ptr<PanelConnections> viewPanelConnections_;
    PanelConnections* panelConnections_ = nullptr;
    PanelUpdater* panelUpdater_ = nullptr;
    std::atomic<int> panelRefreshPending_{0};
    KeyButtons keyButtons_{keys_};
    std::vector<std::unique_ptr<ViewFeature>> features_;
    // What the view offers commands, update handlers, timers and phone events after its own
    // handlers: its built-in pieces (connections, stream commands, key buttons), then the
    // features it was given. Not owning.
    std::vector<ViewFeature*> chain_;
    struct SinkEntry {
        FrameSink* sink;
        FrameSinkOrder order;
    };
    std::vector<SinkEntry> sinks_;  // kept sorted by order, in the order of adding within one
    bool featuresClosed_ = false;
    // The left button was pressed on the view and not yet released.
    bool leftButtonDown_ = false;
    // The phone's screen could not be shown for want of memory since the last frame shown.
    bool screenOutOfMemory_ = false;
    // The text of a screen that cannot be shown (out of memory, not supported) while it is the
    // last status text the view put up (empty when not): a frame shown takes it away, and the
    // same text is told again once another took its place.
    QString screenText_;
};
