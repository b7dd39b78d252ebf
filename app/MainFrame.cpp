// The main frame's construction and what it does for its view: status texts, frame timers,
// fitting to the phone screen, popping up. Menus and routing, the bars and the window's tray and
// close handling live in files of their own.
#include "app/MainFrame.h"

#include <utility>

#include <QFileSystemWatcher>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>

#include "app/AboutDialog.h"
#include "app/Features.h"
#include "app/MainFrameParts.h"
#include "app/MenuText.h"
#include "app/ToolbarImages.h"
#include "app/TrayIcon.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "platform/Desktop.h"
#include "screen/ChildView.h"
#include "screen/WindowPlacement.h"

using namespace mainframe;

// Hands the tray menu the frame's full routing.
class CMainFrame::Router : public CommandTarget {
public:
    explicit Router(CMainFrame& frame)
        : frame_(frame)
    {
    }
    bool OnCommand(int id) override { return frame_.RouteCommand(id); }
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        const auto found = frame_.QueryCommandState(id);
        if (found)
            state = *found;
        return found.has_value();
    }

private:
    CMainFrame& frame_;
};

CMainFrame::CMainFrame()
    : view_(new CChildView(this)),
      timers_([this](int id) { OnTimer(id); }, this)
{
    Create();
}

CMainFrame::CMainFrame(CPhoneLink* link)
    : view_(new CChildView(link, this)),
      timers_([this](int id) { OnTimer(id); }, this)
{
    Create();
}

CMainFrame::~CMainFrame()
{
    if (IsMainWindow())
        tray_->SetIcon(0);
    // A frame deleted without being closed (shut-down) still lets its features close first.
    CloseFeatures();
    // The frame's features go before the view they may hold on to, in the order they came.
    for (auto& feature : features_)
        feature.reset();
    features_.clear();
    // The view goes first, while the frame it may still call is whole.
    view_->SetHost(nullptr);
    delete view_;
    view_ = nullptr;
}

CMainFrame* CMainFrame::OpenFurtherWindow(CPhoneLink* link)
{
    auto* frame = new CMainFrame(link);
    frame->show();
    frame->setWindowTitle(kProgramName);
    frame->raise();
    frame->activateWindow();
    return frame;
}

bool CMainFrame::IsMainWindow() const
{
    return view_ && view_->IsMainView();
}

void CMainFrame::Create()
{
    // A closed frame is deleted; the application ends with the main one.
    setAttribute(Qt::WA_DeleteOnClose);
    // Sized by the phone screen, never by the user: no resizable border, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(ApplicationIcon());
    setWindowTitle(kProgramName);
    resize(254, 374);

    router_ = std::make_unique<Router>(*this);
    tray_ = std::make_unique<CTrayIcon>(IsMainWindow() ? kTrayMenuResource : 0);

    view_->SetHost(this);
    AddViewFeatures(*view_);
    setCentralWidget(view_);
    setFocusProxy(view_);

    menuBar()->setNativeMenuBar(false);
    BuildMenus();
    AdjustMenus();
    BuildMainToolbar();
    BuildStatusBar();
    if (ReadRegInt(QStringLiteral("Screenshot"), QStringLiteral("ClipboardAction"), 0) == 1)
        OnScreenshotSaveMode();

    for (const AcceleratorDef& key : AcceleratorDefinition()) {
        auto* shortcut = new QShortcut(key.keys, this);
        const int id = key.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] { RouteCommand(id); });
    }

    // Toolbar buttons and the status pane follow the state shortly after it changes.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, &CMainFrame::RefreshCommandStates);
    idle->start(kIdleTickMs);

    if (IsMainWindow()) {
        tray_->SetNotifyTarget(this, router_.get());
        // A device plugged in or out: rescan the USB ports a second later.
        auto* devices = new QFileSystemWatcher(QStringList{QStringLiteral("/dev")}, this);
        connect(devices, &QFileSystemWatcher::directoryChanged, this,
                [this] { SetFrameTimer(IDT_RESCAN_PORTS, 1000); });
        RebuildConnectMenu();
    }
    AddFrameFeatures(*this);
    FitToView(view_->WantedClientSize().width(), view_->WantedClientSize().height());
    RefreshCommandStates();
    view_->ReopenPorts();
}

void CMainFrame::AddFeature(std::unique_ptr<ViewFeature> feature)
{
    if (feature)
        features_.push_back(std::move(feature));
}

void CMainFrame::CloseFeatures()
{
    if (std::exchange(featuresClosed_, true))
        return;
    for (size_t i = 0; i < features_.size(); ++i)
        features_[i]->OnClosing();
}

// --- ViewHost ------------------------------------------------------------------------------------

void CMainFrame::SetStatusText(const QString& text)
{
    messagePane_->SetFullText(text);
}

void CMainFrame::SetFrameTimer(int id, int milliseconds)
{
    timers_.SetTimer(id, milliseconds);
}

void CMainFrame::FitToView(int clientWidth, int clientHeight)
{
    const QSize wanted(clientWidth, clientHeight);
    if (wanted != refitFor_) {
        refitFor_ = wanted;
        refitsLeft_ = kRefitsPerSize;
    }
    // The frame, its title bar and borders included, never grows past the desktop's free area: a
    // phone with a huge screen shows what fits. Until the window manager has framed the window
    // (at start-up) its frame is estimated; it is fitted again once its frame is known.
    fittedMargins_ = FrameMarginsOf(*this);
    const QMargins margins = fittedMargins_.isNull() ? EstimatedFrameMargins() : fittedMargins_;
    const QRect area = AvailableAreaAt(frameGeometry().center());
    const QSize room = area.size().shrunkBy(margins);
    // The menu bar may change its height with the width, so measure again after each change.
    for (int pass = 0; pass < 3; ++pass) {
        layout()->invalidate();
        layout()->activate();
        QSize next = size() + wanted - view_->size();
        if (!room.isEmpty())
            next = next.boundedTo(room);
        // A window the window system left at an older size may already have the size now wanted,
        // while its fixed size is still the one before.
        if (next == size() && minimumSize() == next && maximumSize() == next)
            break;
        // A fixed size that stays the same resizes nothing: the window system may have put the
        // window back to an older size since (a window manager framing it with the size it was
        // shown at), so the size is asked for again.
        setFixedSize(next);
        resize(next);
    }
    // A frame that grew past the free area's bottom or right edge moves back onto it; one never
    // placed yet is left to the window manager to place.
    const QRect frame = geometry().marginsAdded(margins);
    const bool placed = !fittedMargins_.isNull() || testAttribute(Qt::WA_Moved);
    if (placed && KeepOnArea(frame, area) != frame)
        PlaceWindowFrame(*this, frame.topLeft(), margins);
    ApplyAlwaysOnTop();
}

void CMainFrame::PopUp()
{
    // A window in the tray stays there.
    if (isHidden())
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void CMainFrame::ShowNormal()
{
    if (!isHidden() && isMinimized())
        showNormal();
}

void CMainFrame::ShowConnectButton()
{
    SetButtonCommand(firstButton_, ID_CONNECT_PC_SUITE);
}

void CMainFrame::ShowDisconnectButton()
{
    SetButtonCommand(firstButton_, ID_DISCONNECT);
}

void CMainFrame::CloseFrame()
{
    QTimer::singleShot(0, this, &QWidget::close);
}

// --- timers and events -------------------------------------------------------------------------

void CMainFrame::OnTimer(int id)
{
    switch (id) {
    case IDT_KEYBAR_WATCH:
        WatchFloatingToolbar(keyBar_, id);
        break;
    case IDT_RECBAR_WATCH:
        WatchFloatingToolbar(recordBar_, id);
        break;
    case IDT_CLOSE_FLOATING_BARS:
        if (!view_->ActiveLink()) {
            for (QPointer<QToolBar>* bar : {&keyBar_, &recordBar_})
                if (*bar && (*bar)->isVisible())
                    RemoveFloatingToolbar(*bar);
        }
        RefreshCommandStates();
        timers_.KillTimer(id);
        break;
    case IDT_RESCAN_PORTS:
        timers_.KillTimer(id);
        view_->ScanUsbPorts(1);
        RebuildConnectMenu();
        break;
    case IDT_REBUILD_CONNECT_MENU:
        timers_.KillTimer(id);
        RebuildConnectMenu();
        break;
    default:
        for (size_t i = 0; i < features_.size(); ++i)
            if (features_[i]->OnTimer(id))
                return;
        timers_.KillTimer(id);
        break;
    }
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // The window manager framing a shown window moves it: the frame is known now.
    if (isVisible() && FrameMarginsOf(*this) != fittedMargins_) {
        const QSize wanted = view_->WantedClientSize();
        FitToView(wanted.width(), wanted.height());
    }
    PlaceFloatingToolbars();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The window system reports a size other than the one the frame fitted itself to: a window
    // manager that framed the window with the size it was shown at, after the phone's screen had
    // resized it. The frame fits itself again once this event is done, a few times at most for
    // one wanted size, so a window manager that insists on its own size is not fought for ever.
    const QSize fixed = minimumSize();
    if (!isVisible() || fixed != maximumSize() || size() == fixed || refitPending_ || refitsLeft_ <= 0)
        return;
    refitPending_ = true;
    --refitsLeft_;
    QTimer::singleShot(0, this, [this] {
        refitPending_ = false;
        const QSize wanted = view_->WantedClientSize();
        FitToView(wanted.width(), wanted.height());
    });
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    const QSize wanted = view_->WantedClientSize();
    FitToView(wanted.width(), wanted.height());
}
