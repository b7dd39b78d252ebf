#include "screen/ChildView.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QUrl>
#include <QKeyEvent>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>

#include "core/CommandIds.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "core/SparePolicy.h"
#include "core/ShellServices.h"
#include "link/PhoneLink.h"
#include "link/RememberedPasswords.h"
#include "platform/Desktop.h"
#include "platform/ViewNotify.h"
#include "screen/PanelLinks.h"
#include "screen/StatusPane.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"

CChildView::CChildView(QWidget* parent)
    : QWidget(parent),
      timers_([this](int id) { OnTimer(id); }, this),
      keys_(*this),
      pointer_(*this),
      activity_(timers_),
      connections_(*this)
{
    Construct();
}

CChildView::CChildView(CPhoneLink* handedIn, QWidget* parent)
    : QWidget(parent),
      mainView_(handedIn == nullptr),
      handedInHandle_(handedIn ? handedIn->Handle() : 0),
      timers_([this](int id) { OnTimer(id); }, this),
      keys_(*this),
      pointer_(*this),
      activity_(timers_),
      connections_(*this)
{
    // The link's current view gets it back when this view ends.
    previousOwner_ = dynamic_cast<CChildView*>(handedIn ? handedIn->View() : nullptr);
    if (handedIn)
        handedIn->SetView(this);
    Construct();
    activeLink_ = handedIn;
}

void CChildView::Construct()
{
    chain_ = {&connections_, &streams_, &keyButtons_};
    settings_ = LoadViewSettings(IsMainView());
    connections_.SetStartState(settings_.crashMarker, settings_.secondInstance);
    setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers every pixel: no erase, no flicker
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    resize(WantedClientSize());
    if (ReadRegInt(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), 0) != 0)
        timers_.SetTimer(IDT_KEEP_AWAKE, kKeepAlivePeriodMs);
    if (!IsMainView())
        timers_.SetTimer(IDT_ATTACH_HANDED_IN, 100);
    CreatePanel();
}

CChildView::~CChildView()
{
    // Features close and go first, in the order they came, while every link is still there.
    CloseFeatures();
    if (activeLink_)
        HandOverFrameBuffer({});
    chain_.resize(chain_.size() - features_.size());
    panelUpdater_ = nullptr;  // the updater is one of the features
    sinks_.clear();           // so are the sinks' owners
    for (auto& feature : features_)
        feature.reset();
    features_.clear();
    if (IsMainView()) {
        if (activeLink_) {
            CPhoneLink* link = activeLink_;
            activeLink_ = nullptr;
            link->SetView(nullptr);
            link->SendGoodbye();
        }
        // Every link leaves every view (a further window's too) before any is deleted.
        connections_.Shutdown();
        WriteRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 0);
    } else {
        if (activeLink_) {
            // A further view gives its phone back to the view it came from.
            if (activeLink_->View() == this)
                activeLink_->SetView(previousOwner_.data());
            activeLink_ = nullptr;
        }
        connections_.Shutdown();
    }
}

// --- features and frame sinks ------------------------------------------------------------------

void CChildView::AddFeature(std::unique_ptr<ViewFeature> feature)
{
    if (!feature)
        return;
    features_.push_back(std::move(feature));
    chain_.push_back(features_.back().get());
    if (activeLink_)
        features_.back()->OnAttach(activeLink_);
}

void CChildView::AddFrameSink(FrameSink* sink, FrameSinkOrder order)
{
    if (!sink)
        return;
    RemoveFrameSink(sink);
    auto at = sinks_.begin();
    while (at != sinks_.end() && int(at->order) <= int(order))
        ++at;
    sinks_.insert(at, SinkEntry{sink, order});
    // A holder that comes while a phone is shown gets the buffer at once.
    if (activeLink_ && frameBuffer_.HasBuffer())
        sink->OnFrameBufferChanged(frameBuffer_.CurrentBits());
}

void CChildView::RemoveFrameSink(FrameSink* sink)
{
    std::erase_if(sinks_, [sink](const SinkEntry& e) { return e.sink == sink; });
}

void CChildView::HandOverFrameBuffer(const FrameBits& bits)
{
    // A sink may remove itself (or another) while it is told.
    const std::vector<SinkEntry> told = sinks_;
    for (const SinkEntry& entry : told)
        if (std::any_of(sinks_.begin(), sinks_.end(), [&](const SinkEntry& e) { return e.sink == entry.sink; }))
            entry.sink->OnFrameBufferChanged(bits);
}

void CChildView::NotifySinks(FrameSinkOrder from, FrameSinkOrder to, const FrameBits& bits, const FrameRect& changed)
{
    if (sinks_.empty())
        return;
    const std::vector<SinkEntry> told = sinks_;
    for (const SinkEntry& entry : told) {
        if (int(entry.order) < int(from) || int(entry.order) > int(to))
            continue;
        if (std::any_of(sinks_.begin(), sinks_.end(), [&](const SinkEntry& e) { return e.sink == entry.sink; }))
            entry.sink->OnNewFrame(bits, changed);
    }
}

void CChildView::CloseFeatures()
{
    if (std::exchange(featuresClosed_, true))
        return;
    for (size_t i = 0; i < chain_.size(); ++i)
        chain_[i]->OnClosing();
}

// --- link callbacks ---------------------------------------------------------------------------

void CChildView::SetScreenSize(int width, int height)
{
    // Only the shown phone's buffer has holders; without a phone they hold none.
    const auto result = frameBuffer_.SetScreenSize(width, height, [this](const FrameBits& bits) {
        if (activeLink_)
            HandOverFrameBuffer(bits);
    });
    if (result == PhoneFrameBuffer::SizeResult::Reallocated || result == PhoneFrameBuffer::SizeResult::OutOfMemory) {
        // The painted picture is set aside when the frame buffer kept its own (back and forth).
        paint_.ReleaseBuffers(frameBuffer_.HasSpare());
        ResizeToScreen();
    }
    if (result == PhoneFrameBuffer::SizeResult::OutOfMemory)
        OnScreenOutOfMemory(width, height);
}

QString CChildView::ScreenOutOfMemoryText(int width, int height)
{
    return QStringLiteral("Not enough memory to show the phone screen (%1 x %2)").arg(width).arg(height);
}

QString CChildView::ScreenNotSupportedText(int width, int height)
{
    return QStringLiteral("Phone screen %1 x %2 not supported").arg(width).arg(height);
}

void CChildView::OnScreenOutOfMemory(int width, int height)
{
    screenOutOfMemory_ = true;
    // What is kept for sizes the phone may switch back to goes now, not when it expires, so the
    // next update finds the room. The link's decode buffers go once its update is done with them.
    frameBuffer_.Spares().GiveBackAll();
    paint_.Spares().GiveBackAll();
    QTimer::singleShot(0, this, [this] {
        if (activeLink_)
            activeLink_->Spares().GiveBackAll();
    });
    TellScreen(ScreenOutOfMemoryText(width, height));
}

void CChildView::OnScreenNotSupported(int width, int height)
{
    TellScreen(ScreenNotSupportedText(width, height));
}

void CChildView::TellScreen(const QString& text)
{
    // Said once while it stands, not for every update or greeting the phone sends meanwhile;
    // said again when another text took its place or it is another screen size.
    if (screenText_ == text)
        return;
    SetStatusText(text);
    screenText_ = text;
}

void CChildView::AttachConnection(CPhoneLink* link)
{
    if (link == activeLink_)
        return;
    if (IsMainView() && activeLink_ && link) {
        // A phone that arrives while another is shown never replaces it.
        OpenSecondPhoneWindow(link);
        return;
    }
    SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 10);
    if (!link && activeLink_ && !IsMainView() && activeLink_->View() == this)
        activeLink_->SetView(previousOwner_.data());
    const int menuDelay = link ? 1500 : 500;
    if (IsMainView())
        SetFrameTimer(IDT_REBUILD_CONNECT_MENU, menuDelay);
    else if (previousOwner_)
        previousOwner_->SetFrameTimer(IDT_REBUILD_CONNECT_MENU, menuDelay);
    ClearFrameBuffer();
    // The buffer went with the last phone: a white one of the size the view kept.
    if (link && !frameBuffer_.HasBuffer())
        frameBuffer_.SetScreenSize(frameBuffer_.Width(), frameBuffer_.Height());
    CPhoneLink* previous = std::exchange(activeLink_, link);
    if (previous) {
        HandOverFrameBuffer({});
        for (size_t i = 0; i < chain_.size(); ++i)
            chain_[i]->OnDetach(previous);
    }
    if (link) {
        if (frameBuffer_.HasBuffer())
            HandOverFrameBuffer(frameBuffer_.CurrentBits());
        for (size_t i = 0; i < chain_.size(); ++i)
            chain_[i]->OnAttach(link);
        timers_.SetTimer(IDT_EXPIRE_SPARES, int(SparePolicy::kCheckInterval.count()));
    } else {
        timers_.KillTimer(IDT_EXPIRE_SPARES);
        ReleasePhoneMemory(previous);
    }
    ShowConnectionPanel(link == nullptr);
    if (link) {
        ApplyStreamSettings();
        // A send the transport refused ended the link: its detach did the rest.
        if (activeLink_ != link)
            return;
        if (host_)
            host_->ShowNormal();
        timers_.SetTimer(IDT_FOCUS_VIEW, 500);
        if (!settings_.connectedOnce) {
            WriteRegInt(QStringLiteral("General"), QStringLiteral("ConnectedOnce"), 1);
            settings_.connectedOnce = true;
        }
        if (ReadRegInt(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), 0) != 0)
            SendKeepAliveKey();
    } else {
        // A pending final disconnect has nothing left to act on.
        disconnecting_ = 0;
        timers_.KillTimer(IDT_FINAL_DISCONNECT);
        if (IsMainView())
            SchedulePanelRebuild(true);
    }
    update();
    SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 200);
    if (!link && frameBuffer_.Width() < 240)
        SetScreenSize(240, 320);
    if (!link && !IsMainView() && host_)
        host_->CloseFrame();
}

void CChildView::ReleasePhoneMemory(CPhoneLink* previous)
{
    // Nothing shows the screen without a phone, and no holder has the buffer any more.
    paint_.ReleaseBuffers();
    frameBuffer_.ReleaseMemory();
    if (previous)
        previous->Spares().GiveBackAll();
    // Large buffers are mapped and went back already; what the readers' small blocks left in
    // the allocator's arenas goes too.
    ReturnFreeHeapMemory();
}

void CChildView::ExpireSpares()
{
    // Spares the size of a large screen are mapped and go back to the system as they are freed.
    // The allocator's heap is handed back only when the phone goes: on a large heap that holds
    // this thread up for tens of milliseconds.
    frameBuffer_.Spares().Expire();
    paint_.Spares().Expire();
    if (activeLink_)
        activeLink_->Spares().Expire();
}

void CChildView::SetSpareClock(const SparePolicy::Clock& clock)
{
    frameBuffer_.Spares().SetClock(clock);
    paint_.Spares().SetClock(clock);
}

void CChildView::OnConnectionLost(CPhoneLink* link)
{
    if (link == activeLink_ || !IsMainView())
        AttachConnection(nullptr);
    SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 200);
    SetFrameTimer(IDT_RESCAN_PORTS, 2000);
}

void CChildView::PostConnectFromPc(int flag)
{
    if (IsMainView())
        PostViewNotify(this, VN_CONNECT_FROM_PC, flag);
}

void CChildView::SetPixelFormatCode(int code)
{
    streams_.SetPixelFormatCode(code);
}

void CChildView::ApplyStreamSettings()
{
    streams_.ApplyStreamSettings();
}

void CChildView::PostPasswordRequest()
{
    if (activeLink_)
        PostViewNotify(this, VN_ASK_PASSWORD);
}

void CChildView::PostPhoneData(uint32_t kinds)
{
    PostViewNotify(this, VN_PHONE_DATA, intptr_t(kinds));
}

FrameBits CChildView::GetFrameBits()
{
    return frameBuffer_.GetFrameBits();
}

void CChildView::OnNewFrame(int left, int top, int right, int bottom)
{
    // A frame came through: the text of a screen that could not be shown goes, unless painting
    // it runs short itself.
    screenOutOfMemory_ = false;
    const FrameBits bits = frameBuffer_.CurrentBits();
    const FrameRect changed{left, top, right, bottom};
    NotifySinks(FrameSinkOrder::SkinWindow, FrameSinkOrder::Studio, bits, changed);
    repaint();
    if (!screenOutOfMemory_ && !screenText_.isEmpty())
        SetStatusText(QString());
    // While no check is pending the setting is wanted for every frame: it is kept, and read again
    // only when it may have changed.
    if (activeLink_ && !activity_.IsPending())
        activity_.OnNewFrame(true, popupOnActivity_.Value() != 0);
    // The recorder comes last, so a frame it writes has been shown.
    NotifySinks(FrameSinkOrder::Recorder, FrameSinkOrder::Recorder, bits, changed);
}

std::string CChildView::RememberedPassword(const std::string& imei)
{
    bool keyringProblem = false;
    const QString password = passwords::Remembered(imei, &keyringProblem);
    if (keyringProblem) {
        // The engine is dispatching a message: no box may open under it.
        QTimer::singleShot(0, this, [this] { TellPasswordNotKept(); });
    }
    // The proof is made over the password's Latin-1 bytes.
    return password.toLatin1().toStdString();
}

// --- frame buffer and painting --------------------------------------------------------------

void CChildView::ClearFrameBuffer()
{
    frameBuffer_.Clear();
}

QSize CChildView::WantedClientSize() const
{
    return PaintPipeline::ClientSize(frameBuffer_.Width(), frameBuffer_.Height(), settings_.zoom);
}

ScreenPlacement CChildView::Placement() const
{
    ScreenPlacement p;
    p.origin = QPoint(PaintPipeline::kScreenLeft, PaintPipeline::kScreenTop);
    p.zoom = PaintPipeline::EffectiveZoom(settings_.zoom);
    p.width = frameBuffer_.Width();
    p.height = frameBuffer_.Height();
    return p;
}

void CChildView::ResizeToScreen()
{
    const QSize wanted = WantedClientSize();
    if (host_)
        host_->FitToView(wanted.width(), wanted.height());
    else if (!parentWidget())
        resize(wanted);
    timers_.SetTimer(IDT_PLACE_TOOLBARS, 1);
    update();
}

void CChildView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintOptions options;
    options.zoom = settings_.zoom;
    options.bilinear = settings_.bilinearZoom;
    options.unsharp = settings_.unsharpMask;
    options.showScreen = activeLink_ != nullptr;
    if (!paint_.Paint(painter, size(), frameBuffer_, options))
        OnScreenOutOfMemory(frameBuffer_.Width(), frameBuffer_.Height());
}

void CChildView::CheckActivity()
{
    if (activity_.OnCheckTimer(activeLink_ != nullptr, frameBuffer_.Bits(), frameBuffer_.Width(),
                               frameBuffer_.Height()) &&
        host_)
        host_->PopUp();
}

// --- input ----------------------------------------------------------------------------------

void CChildView::keyPressEvent(QKeyEvent* e)
{
    if (keys_.OnKeyPress(KeyStrokeFrom(*e), e->text()))
        e->accept();
    else
        QWidget::keyPressEvent(e);
}

void CChildView::keyReleaseEvent(QKeyEvent* e)
{
    if (keys_.OnKeyRelease(KeyStrokeFrom(*e)))
        e->accept();
    else
        QWidget::keyReleaseEvent(e);
}

void CChildView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        leftButtonDown_ = true;
        pointer_.OnLButtonDown(e->position().toPoint(), Placement());
    }
    QWidget::mousePressEvent(e);
}

void CChildView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The second click of a double click is one press: Qt may deliver it as a press followed by
    // the double click, or as the double click alone. The base handler would press again.
    if (e->button() == Qt::LeftButton) {
        if (!leftButtonDown_) {
            leftButtonDown_ = true;
            pointer_.OnLButtonDown(e->position().toPoint(), Placement());
        }
        e->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

void CChildView::mouseMoveEvent(QMouseEvent* e)
{
    pointer_.OnMouseMove(e->position().toPoint(), e->buttons() & Qt::LeftButton, Placement());
    QWidget::mouseMoveEvent(e);
}

void CChildView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        leftButtonDown_ = false;
        pointer_.OnLButtonUp(e->position().toPoint(), Placement());
    }
    QWidget::mouseReleaseEvent(e);
}

void CChildView::focusOutEvent(QFocusEvent* e)
{
    leftButtonDown_ = false;
    keys_.OnFocusLost();
    pointer_.OnFocusLost();
    activity_.OnKillFocus(ReadRegInt(QStringLiteral("General"), QStringLiteral("PopupOnActivity"), 0) != 0);
    QWidget::focusOutEvent(e);
}

bool CChildView::focusNextPrevChild(bool next)
{
    if (activeLink_)
        return false;
    return QWidget::focusNextPrevChild(next);
}

bool CChildView::event(QEvent* e)
{
    if (e->type() == ViewNotifyEvent::EventType()) {
        auto* n = static_cast<ViewNotifyEvent*>(e);
        OnLinkMessage(n->code, n->argument, n->payload.get());
        return true;
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys that go to the phone are not taken by menu shortcuts.
        auto* k = static_cast<QKeyEvent*>(e);
        if (keys_.WantsKeyPress(KeyStrokeFrom(*k))) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

// --- timers ---------------------------------------------------------------------------------

void CChildView::OnTimer(int id)
{
    switch (id) {
    case IDT_FOCUS_VIEW:
        timers_.KillTimer(id);
        setFocus();
        break;
    case IDT_PLACE_TOOLBARS:
        timers_.KillTimer(id);
        if (host_)
            host_->PlaceFloatingToolbars();
        break;
    case IDT_KEEP_AWAKE:
        if (host_)
            host_->RefreshCommandStates();
        SendKeepAliveKey();
        break;
    case IDT_ATTACH_HANDED_IN:
        OnAttachHandedInTimer();
        break;
    case IDT_FINAL_DISCONNECT:
        OnFinalDisconnectTimer();
        break;
    case IDT_CRASH_NOTICE:
        OnCrashNoticeTimer();
        break;
    case kActivityCheckTimer:
        CheckActivity();
        break;
    case IDT_EXPIRE_SPARES:
        ExpireSpares();
        break;
    case kFocusPauseTimer:
        activity_.OnFocusPauseTimer();
        break;
    case IDT_PANEL_REBUILD:
    case IDT_PANEL_REWRITE:
        OnPanelTimer(id);
        break;
    default:
        for (size_t i = 0; i < chain_.size(); ++i)
            if (chain_[i]->OnTimer(id))
                return;
        timers_.KillTimer(id);
        break;
    }
}

// --- commands -------------------------------------------------------------------------------

bool CChildView::OnCommand(int id)
{
    switch (id) {
    case ID_ZOOM_2X: OnZoom(2); return true;
    case ID_ZOOM_3X: OnZoom(3); return true;
    case ID_ZOOM_4X: OnZoom(4); return true;
    case ID_BILINEAR: OnBilinearZoom(); return true;
    case ID_UNSHARP: OnUnsharpMask(); return true;
    case ID_POPUP_ON_ACTIVITY: OnPopupOnActivity(); return true;
    case ID_BLOCK_SCREENSAVER: OnBlockScreensaver(); return true;
    case ID_HELP: OnHelp(); return true;
    case ID_ONLINE_RESOURCES: OnOnlineResources(OnlineResourcesAddress()); return true;
    case ID_DISCONNECT: OnDisconnect(); return true;
    case ID_CONNECT_PC_SUITE: return true;
    case ID_SETUP: OnSetup(); return true;
    case ID_AUTO_OPEN_USB: OnAutoOpenUsb(); return true;
    case ID_USE_PING_PONG: OnUsePingPong(); return true;
    case ID_CONNECT_FROM_PC: OnConnectFromPc(); return true;
    case ID_PHONE_INSTALLATION: OnPanelLink(QStringLiteral("switch://LocalSisFiles/")); return true;
    default:
        if (id >= ID_CONNECT_USB_FIRST && id < ID_CONNECT_USB_FIRST + kConnectSlotCount) {
            OnConnectSlot(id - ID_CONNECT_USB_FIRST);
            return true;
        }
        for (size_t i = 0; i < chain_.size(); ++i)
            if (chain_[i]->OnCommand(id))
                return true;
        return false;
    }
}

bool CChildView::OnUpdateCommand(int id, CommandState& state)
{
    const QString general = QStringLiteral("General");
    switch (id) {
    case ID_ZOOM_2X: state.checked = settings_.zoom == 2; return true;
    case ID_ZOOM_3X: state.checked = settings_.zoom == 3; return true;
    case ID_ZOOM_4X: state.checked = settings_.zoom == 4; return true;
    case ID_BILINEAR: state.checked = settings_.bilinearZoom; return true;
    case ID_UNSHARP: state.checked = settings_.unsharpMask; return true;
    case ID_POPUP_ON_ACTIVITY:
        state.checked = ReadRegInt(general, QStringLiteral("PopupOnActivity"), 0) != 0;
        return true;
    case ID_BLOCK_SCREENSAVER:
        state.checked = ReadRegInt(general, QStringLiteral("BlockScreensaver"), 0) != 0;
        return true;
    case ID_CAMERA_PREVIEW:
        state.enabled = false;
        return true;
    case ID_DISCONNECT:
    case ID_CONNECT_PC_SUITE:
        // The first toolbar button always offers Disconnect, enabled while a phone is shown.
        if (host_)
            host_->ShowDisconnectButton();
        state.enabled = activeLink_ != nullptr;
        return true;
    case ID_SETUP:
        state.enabled = IsMainView();
        return true;
    case ID_AUTO_OPEN_USB:
        state.checked = ReadRegInt(QStringLiteral("USB"), QStringLiteral("AutoOpen"), 1) == 1;
        return true;
    case ID_USE_PING_PONG:
        state.checked = ReadRegInt(general, QStringLiteral("UsePingPong"), 1) == 1;
        return true;
    case ID_CONNECT_FROM_PC:
        state.checked = settings_.connectFromPc;
        return true;
    default:
        for (size_t i = 0; i < chain_.size(); ++i)
            if (chain_[i]->OnUpdateCommand(id, state))
                return true;
        return false;
    }
}

void CChildView::OnZoom(int factor)
{
    settings_.zoom = settings_.zoom == factor ? 1 : factor;
    SetZoom(settings_.zoom);
    ResizeToScreen();
    SchedulePanelRebuild(true);
}

void CChildView::OnBilinearZoom()
{
    settings_.bilinearZoom = !settings_.bilinearZoom;
    WriteRegInt(QStringLiteral("View"), QStringLiteral("BilinearZoom"), settings_.bilinearZoom ? 1 : 0);
    repaint();
    SchedulePanelRebuild(true);
}

void CChildView::OnUnsharpMask()
{
    settings_.unsharpMask = !settings_.unsharpMask;
    WriteRegInt(QStringLiteral("View"), QStringLiteral("UnsharpMask"), settings_.unsharpMask ? 1 : 0);
    repaint();
    SchedulePanelRebuild(true);
}

void CChildView::OnPopupOnActivity()
{
    const QString general = QStringLiteral("General");
    if (ReadRegInt(general, QStringLiteral("PopupOnActivity"), 0) == 0) {
        WriteRegInt(general, QStringLiteral("PopupOnActivity"), 1);
    } else {
        WriteRegInt(general, QStringLiteral("PopupOnActivity"), 0);
        activity_.SwitchedOff();
    }
}

void CChildView::OnBlockScreensaver()
{
    const QString general = QStringLiteral("General");
    if (ReadRegInt(general, QStringLiteral("BlockScreensaver"), 0) != 0) {
        WriteRegInt(general, QStringLiteral("BlockScreensaver"), 0);
        timers_.KillTimer(IDT_KEEP_AWAKE);
    } else {
        WriteRegInt(general, QStringLiteral("BlockScreensaver"), 1);
        SendKeepAliveKey();
        timers_.SetTimer(IDT_KEEP_AWAKE, kKeepAlivePeriodMs);
    }
}

void CChildView::SendKeepAliveKey()
{
    if (activeLink_)
        keys_.SendKeyEvent(kKeepAliveScanCode, proto::KeyClick);
}

void CChildView::OnHelp()
{
    const QString page = QDir(HelpFolder()).filePath(QStringLiteral("index.html"));
    if (!Shell().OpenLocalPage(page))
        TellNotOpened(this, page, ShownAs::Page);
}

QString CChildView::OnlineResourcesAddress()
{
#ifdef VELMAR_ONLINE_RESOURCES_URL
    return QStringLiteral(VELMAR_ONLINE_RESOURCES_URL).trimmed();
#else
    return QString();
#endif
}

void CChildView::OnOnlineResources(const QString& address)
{
    // Without an address the browser may take, the help index stands in; a browser that cannot
    // be started is told, since it would not show the help either.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !IsWebUrl(url)) {
        OnHelp();
        return;
    }
    if (!Shell().OpenWebUrl(url))
        TellNotOpened(this, address, ShownAs::Page);
}

// --- status ---------------------------------------------------------------------------------

void CChildView::SetStatusText(const QString& text)
{
    screenText_.clear();
    if (host_)
        host_->SetStatusText(text);
}

QString CChildView::StatusPane()
{
    // Without a phone, a feature may fill the pane (the updater's download progress).
    if (!activeLink_) {
        CommandState state;
        if (OnUpdateCommand(ID_INDICATOR_STATUS, state) && state.text)
            return *state.text;
    }
    return StatusPaneText(activeLink_, 0, 0);
}
