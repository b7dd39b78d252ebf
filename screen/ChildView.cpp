#include "screen/ChildView.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/CommandIds.h"
#include "app/Paths.h"
#include "app/Settings.h"
#include "link/PhoneLink.h"
#include "platform/Desktop.h"
#include "platform/ViewNotify.h"
#include "screen/StatusPane.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"

CChildView::CChildView(QWidget* parent)
    : QWidget(parent),
      timers_([this](int id) { OnTimer(id); }, this),
      keys_(*this),
      pointer_(*this),
      activity_(timers_)
{
    Construct();
}

CChildView::CChildView(CPhoneLink* handedIn, QWidget* parent)
    : QWidget(parent),
      handedInLink_(handedIn),
      timers_([this](int id) { OnTimer(id); }, this),
      keys_(*this),
      pointer_(*this),
      activity_(timers_)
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
    settings_ = LoadViewSettings(IsMainView());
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
    if (IsMainView()) {
        if (activeLink_) {
            CPhoneLink* link = activeLink_;
            activeLink_ = nullptr;
            link->SetView(nullptr);
            link->SendGoodbye();
        }
        WriteRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 0);
    } else if (activeLink_) {
        // A further view gives its phone back to the view it came from.
        activeLink_->SetView(previousOwner_);
        activeLink_ = nullptr;
    }
}

// --- link callbacks ---------------------------------------------------------------------------

void CChildView::SetScreenSize(int width, int height)
{
    const auto result = frameBuffer_.SetScreenSize(width, height);
    if (result == PhoneFrameBuffer::SizeResult::Reallocated || result == PhoneFrameBuffer::SizeResult::OutOfMemory) {
        paint_.Invalidate();
        ResizeToScreen();
    }
}

void CChildView::AttachConnection(CPhoneLink* link)
{
    if (link == activeLink_)
        return;
    if (host_)
        host_->SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 10);
    if (host_)
        host_->SetFrameTimer(IDT_REBUILD_CONNECT_MENU, link ? 1500 : 500);
    ClearFrameBuffer();
    activeLink_ = link;
    ShowConnectionPanel(link == nullptr);
    if (link) {
        ApplyStreamSettings();
        if (host_)
            host_->ShowNormal();
        timers_.SetTimer(IDT_FOCUS_VIEW, 500);
        if (!settings_.connectedOnce) {
            WriteRegInt(QStringLiteral("General"), QStringLiteral("ConnectedOnce"), 1);
            settings_.connectedOnce = true;
        }
        if (ReadRegInt(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), 0) != 0)
            SendKeepAliveKey();
    }
    update();
    if (host_)
        host_->SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 200);
    if (!link && frameBuffer_.Width() < 240)
        SetScreenSize(240, 320);
}

void CChildView::OnConnectionLost(CPhoneLink* link)
{
    if (link == activeLink_ || !IsMainView())
        AttachConnection(nullptr);
    if (host_) {
        host_->SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 200);
        host_->SetFrameTimer(IDT_RESCAN_PORTS, 2000);
    }
}

void CChildView::PostConnectFromPc(int flag)
{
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

void CChildView::OnNewFrame(int, int, int, int)
{
    repaint();
    activity_.OnNewFrame(activeLink_ != nullptr,
                         ReadRegInt(QStringLiteral("General"), QStringLiteral("PopupOnActivity"), 0) != 0);
}

std::string CChildView::RememberedPassword(const std::string&)
{
    return {};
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
    paint_.Paint(painter, size(), frameBuffer_, options);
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
    if (e->button() == Qt::LeftButton)
        pointer_.OnLButtonDown(e->position().toPoint(), Placement());
    QWidget::mousePressEvent(e);
}

void CChildView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        pointer_.OnLButtonDown(e->position().toPoint(), Placement());
    QWidget::mouseDoubleClickEvent(e);
}

void CChildView::mouseMoveEvent(QMouseEvent* e)
{
    pointer_.OnMouseMove(e->position().toPoint(), e->buttons() & Qt::LeftButton, Placement());
    QWidget::mouseMoveEvent(e);
}

void CChildView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        pointer_.OnLButtonUp(e->position().toPoint(), Placement());
    QWidget::mouseReleaseEvent(e);
}

void CChildView::focusOutEvent(QFocusEvent* e)
{
    keys_.OnFocusLost();
    pointer_.OnFocusLost();
    activity_.OnKillFocus(ReadRegInt(QStringLiteral("General"), QStringLiteral("PopupOnActivity"), 0) != 0);
    QWidget::focusOutEvent(e);
}

bool CChildView::event(QEvent* e)
{
    if (e->type() == ViewNotifyEvent::EventType()) {
        auto* n = static_cast<ViewNotifyEvent*>(e);
        OnLinkMessage(n->code, n->argument);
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

void CChildView::OnLinkMessage(int code, intptr_t argument)
{
    switch (code) {
    case VN_CONNECT_FROM_PC:
        if (settings_.connectFromPc != (argument != 0)) {
            settings_.connectFromPc = argument != 0;
            WriteRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), settings_.connectFromPc ? 1 : 0);
            if (host_)
                host_->SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 500);
        }
        break;
    case VN_ATTACH_LINK:
        AttachConnection(CPhoneLink::FromHandle(LinkHandle(argument)));
        break;
    case VN_RENDER_PROGRESS:
        SetStatusText(argument ? QStringLiteral("Rendering %1%").arg(argument) : QString());
        break;
    default:
        break;
    }
}

// --- timers ---------------------------------------------------------------------------------

void CChildView::OnTimer(int id)
{
    switch (id) {
    case IDT_RELEASE_TASK_KEY:
        keys_.OnTaskListTimer();
        break;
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
        if (host_ && handedInLink_) {
            timers_.KillTimer(id);
            AttachConnection(handedInLink_);
        }
        break;
    case kActivityCheckTimer:
        CheckActivity();
        break;
    case kFocusPauseTimer:
        activity_.OnFocusPauseTimer();
        break;
    case IDT_PANEL_REBUILD:
    case IDT_PANEL_REWRITE:
        OnPanelTimer(id);
        break;
    default:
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
    case ID_PHONE_INSTALLATION: OnPanelLink(QStringLiteral("switch://LocalSisFiles/")); return true;
    default:
        return streams_.OnCommand(id) || keys_.OnKeyButton(id);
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
    case ID_AUTO_COPY_CLIPBOARD:
    case ID_CAMERA_PREVIEW:
        state.enabled = false;
        return true;
    default:
        if (streams_.OnUpdateCommand(id, state))
            return true;
        if (const auto enabled = keys_.KeyButtonEnabled(id)) {
            state.enabled = *enabled;
            return true;
        }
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
    OpenLocalFile(QDir(HelpFolder()).filePath(QStringLiteral("index.html")));
}

// --- status ---------------------------------------------------------------------------------

void CChildView::SetStatusText(const QString& text)
{
    if (host_)
        host_->SetStatusText(text);
}

QString CChildView::StatusPane() const
{
    return StatusPaneText(activeLink_, 0, 0);
}
