#include "app/MainFrame.h"

#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/AboutDialog.h"
#include "core/CommandIds.h"
#include "app/MenuText.h"
#include "app/OwnerDrawMenu.h"
#include "core/Settings.h"
#include "app/ToolbarImages.h"
#include "app/TrayIcon.h"
#include "screen/ChildView.h"

namespace {

CommandTarget* g_applicationTarget = nullptr;

const QString kSectionView = QStringLiteral("View");
const QString kValueSendToTray = QStringLiteral("SendToTray");
const QString kValueAlwaysOnTop = QStringLiteral("AlwaysOnTop");

int CommandOf(const QAction* action)
{
    if (!action || action->menu() || action->isSeparator())
        return 0;
    bool ok = false;
    const int id = action->data().toInt(&ok);
    return ok ? id : 0;
}

QAction* FindItem(QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (CommandOf(action) == id)
            return action;
    return nullptr;
}

QAction* FindPopup(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action;
    return nullptr;
}

// Takes an item out of a menu: popups and separators belong to the menu and go with it; command
// actions belong to the frame and stay for other places.
void Drop(QMenu* menu, QAction* action)
{
    if (!action)
        return;
    if (QMenu* popup = action->menu()) {
        menu->removeAction(action);
        delete popup;
    } else if (action->parent() == menu) {
        delete action;
    } else {
        menu->removeAction(action);
    }
}

// Drops an item and the separator right before or after it.
void DropWithSeparator(QMenu* menu, QAction* action, bool separatorBefore)
{
    if (!action)
        return;
    const QList<QAction*> items = menu->actions();
    const qsizetype at = items.indexOf(action);
    const qsizetype neighbour = separatorBefore ? at - 1 : at + 1;
    QAction* separator = (neighbour >= 0 && neighbour < items.size() && items[neighbour]->isSeparator())
                             ? items[neighbour]
                             : nullptr;
    Drop(menu, action);
    Drop(menu, separator);
}

} // namespace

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

void CMainFrame::SetApplicationTarget(CommandTarget* target)
{
    g_applicationTarget = target;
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
    FitToView(view_->WantedClientSize().width(), view_->WantedClientSize().height());
    RefreshCommandStates();
    view_->ReopenPorts();
}

// --- actions and routing ------------------------------------------------------------------------

QAction* CMainFrame::ActionFor(int id)
{
    if (QAction* known = FindAction(id))
        return known;
    auto* action = new QAction(this);
    action->setData(id);
    action->setIconVisibleInMenu(false);
    const QIcon image = CommandImage(id);
    if (!image.isNull())
        action->setIcon(image);
    const QString tip = ToolTipOf(id);
    if (!tip.isEmpty()) {
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
    connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    actions_[id] = action;
    return action;
}

QAction* CMainFrame::FindAction(int id) const
{
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

bool CMainFrame::RouteCommand(int id)
{
    const QPointer<CMainFrame> alive(this);
    const bool handled = (view_ && view_->OnCommand(id)) || OnCommand(id) ||
                         (g_applicationTarget && g_applicationTarget->OnCommand(id));
    if (alive && view_)
        RefreshCommandStates();
    return handled;
}

std::optional<CommandState> CMainFrame::QueryCommandState(int id)
{
    CommandState state;
    if (view_ && view_->OnUpdateCommand(id, state))
        return state;
    state = CommandState();
    if (OnUpdateCommand(id, state))
        return state;
    state = CommandState();
    if (g_applicationTarget && g_applicationTarget->OnUpdateCommand(id, state))
        return state;
    return std::nullopt;
}

void CMainFrame::ApplyState(QAction* action, const CommandState& state)
{
    action->setEnabled(state.enabled);
    if (state.checked) {
        action->setCheckable(true);
        action->setChecked(*state.checked);
    }
    if (state.text)
        action->setText(*state.text);
}

void CMainFrame::RefreshMenuStates(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions())
        if (const int id = CommandOf(action))
            if (const auto state = QueryCommandState(id))
                ApplyState(action, *state);
}

void CMainFrame::RefreshAllMenuStates()
{
    std::vector<QMenu*> pending;
    for (QAction* top : menuBar()->actions())
        if (top->menu())
            pending.push_back(top->menu());
    while (!pending.empty()) {
        QMenu* menu = pending.back();
        pending.pop_back();
        RefreshMenuStates(menu);
        for (QAction* action : menu->actions())
            if (action->menu())
                pending.push_back(action->menu());
    }
}

void CMainFrame::RefreshToolbarStates()
{
    std::vector<QAction*> shown;
    for (QToolButton* button : {firstButton_, screenshotButton_})
        if (button && button->defaultAction())
            shown.push_back(button->defaultAction());
    for (QToolBar* bar : {mainBar_, keyBar_.data(), recordBar_.data()})
        if (bar)
            for (QAction* action : bar->actions())
                shown.push_back(action);
    for (QAction* action : shown)
        if (const int id = CommandOf(action))
            if (const auto state = QueryCommandState(id))
                ApplyState(action, *state);
}

void CMainFrame::RefreshCommandStates()
{
    if (!view_)
        return;
    RefreshToolbarStates();
    indicatorPane_->setText(view_->StatusPane());
}

// --- menus --------------------------------------------------------------------------------------

void CMainFrame::BuildMenus()
{
    for (const MenuItemDef& top : MainMenuDefinition()) {
        QMenu* menu = menuBar()->addMenu(top.text);
        FillMenu(menu, top.items);
        if (!fileMenu_)
            fileMenu_ = menu;
    }
    if (QAction* connect = fileMenu_->actions().value(0); connect && connect->menu())
        connectMenu_ = connect->menu();
}

void CMainFrame::FillMenu(QMenu* menu, const std::vector<MenuItemDef>& items)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { RefreshMenuStates(menu); });
    for (const MenuItemDef& item : items) {
        switch (item.kind) {
        case MenuItemDef::Separator:
            menu->addSeparator();
            break;
        case MenuItemDef::Popup:
            FillMenu(menu->addMenu(item.text), item.items);
            break;
        case MenuItemDef::Command: {
            QAction* action = ActionFor(item.id);
            action->setText(item.text);
            menu->addAction(action);
            break;
        }
        }
    }
}

void CMainFrame::AdjustMenus()
{
    const QList<QAction*> tops = menuBar()->actions();
    QMenu* view = tops.value(1) ? tops.value(1)->menu() : nullptr;
    QMenu* options = tops.value(2) ? tops.value(2)->menu() : nullptr;
    QMenu* extras = tops.value(3) ? tops.value(3)->menu() : nullptr;
    QMenu* help = tops.value(4) ? tops.value(4)->menu() : nullptr;

    if (!IsMainWindow()) {
        // A further window's File menu only closes it.
        const QList<QAction*> items = fileMenu_->actions();
        const qsizetype from = items.indexOf(FindItem(fileMenu_, ID_SETUP));
        const qsizetype to = items.indexOf(FindItem(fileMenu_, ID_APP_EXIT));
        if (from >= 0 && to >= from)
            for (qsizetype i = from; i <= to; ++i)
                Drop(fileMenu_, items[i]);
        QAction* close = ActionFor(ID_DISCONNECT);
        close->setText(QStringLiteral("&Close"));
        fileMenu_->addAction(close);
        if (options)
            DropWithSeparator(options, FindItem(options, ID_AUTO_OPEN_USB), true);
        if (help)
            DropWithSeparator(help, FindPopup(help, QStringLiteral("Updates")), true);
        if (connectMenu_)
            DropWithSeparator(fileMenu_, connectMenu_->menuAction(), false);
    }
    if (extras)
        Drop(extras, FindItem(extras, ID_AUTO_COPY_CLIPBOARD));
    if (view)
        DropWithSeparator(view, FindItem(view, ID_CAMERA_PREVIEW), true);
}

void CMainFrame::RebuildConnectMenu()
{
    if (!IsMainWindow())
        return;
    RebuildConnectMenu(view_->ConnectMenuEntries());
}

void CMainFrame::RebuildConnectMenu(const std::vector<ConnectMenuEntry>& entries)
{
    if (!IsMainWindow() || !fileMenu_)
        return;
    QAction* first = fileMenu_->actions().value(0);
    const bool present = first && first->text().contains(QStringLiteral("Connect"));
    const auto removePopup = [this] {
        const QList<QAction*> items = fileMenu_->actions();
        Drop(fileMenu_, items.value(0));
        if (QAction* separator = items.value(1); separator && separator->isSeparator())
            Drop(fileMenu_, separator);
        connectMenu_ = nullptr;
    };
    if (ReadRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), 1) != 1) {
        if (present)
            removePopup();
        return;
    }
    if (!present || !first->menu()) {
        auto* popup = new QMenu(QStringLiteral("Connect ..."), fileMenu_);
        connect(popup, &QMenu::aboutToShow, this, [this, popup] { RefreshMenuStates(popup); });
        fileMenu_->insertMenu(first, popup);
        fileMenu_->insertSeparator(first);
        connectMenu_ = popup;
    } else {
        connectMenu_ = first->menu();
    }
    connectMenu_->clear();
    for (const ConnectMenuEntry& entry : entries) {
        QAction* action = ActionFor(entry.id);
        action->setText(EscapeMenuTextKeepingColumn(entry.text));
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
        connectMenu_->addAction(action);
    }
    if (connectMenu_->actions().isEmpty())
        removePopup();
    else
        connectMenu_->menuAction()->setEnabled(true);
}

// --- toolbars and status bar -------------------------------------------------------------------

void CMainFrame::BuildMainToolbar()
{
    mainBar_ = addToolBar(QString());
    mainBar_->setObjectName(QStringLiteral("MainToolBar"));
    mainBar_->setMovable(false);
    mainBar_->setFloatable(false);
    mainBar_->setAllowedAreas(Qt::TopToolBarArea);
    mainBar_->setIconSize(kMainButtonImage);
    mainBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);

    dropDown_ = new COwnerDrawMenu(this);
    dropDown_->SetEntryWidth(kDropDownItemWidth);
    dropDown_->SetEntryHeight(kDropDownItemHeight);
    for (const int id : {ID_SCREENSHOT_COPY_MODE, ID_SCREENSHOT_SAVE_MODE}) {
        QAction* item = dropDown_->AppendItem(id, QString(), CommandImage(id));
        connect(item, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    }

    for (const ToolButtonDef& button : MainToolbarDefinition()) {
        if (button.id == 0) {
            mainBar_->addSeparator();
        } else if (button.id == ID_DISCONNECT || button.id == ID_SCREENSHOT_CLIPBOARD) {
            // These positions change their command, so they are buttons whose action is swapped.
            auto* tool = new QToolButton(mainBar_);
            tool->setAutoRaise(true);
            tool->setIconSize(kMainButtonImage);
            SetButtonCommand(tool, button.id);
            if (button.id == ID_SCREENSHOT_CLIPBOARD) {
                tool->setMenu(dropDown_);
                tool->setPopupMode(QToolButton::MenuButtonPopup);
                screenshotButton_ = tool;
            } else {
                firstButton_ = tool;
            }
            mainBar_->addWidget(tool);
        } else {
            QAction* action = ActionFor(button.id);
            action->setCheckable(button.check);
            mainBar_->addAction(action);
        }
    }
}

void CMainFrame::SetButtonCommand(QToolButton* button, int id)
{
    QAction* action = ActionFor(id);
    if (QAction* old = button->defaultAction(); old && old != action)
        button->removeAction(old);
    button->setDefaultAction(action);
}

int CMainFrame::MainToolbarCommand(int position) const
{
    const QList<QAction*> items = mainBar_->actions();
    if (position < 0 || position >= items.size())
        return 0;
    if (auto* button = qobject_cast<QToolButton*>(mainBar_->widgetForAction(items[position])))
        if (button == firstButton_ || button == screenshotButton_)
            return CommandOf(button->defaultAction());
    return CommandOf(items[position]);
}

void CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    messagePane_ = new QLabel(kIdleText, bar);
    messagePane_->setMinimumWidth(50);
    // Long texts are cut rather than widen the frame, which follows the phone screen.
    messagePane_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(messagePane_, 1);
    indicatorPane_ = new QLabel(bar);
    indicatorPane_->setMinimumWidth(65);
    indicatorPane_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(indicatorPane_);
    // After a command prompt the pane shows the idle text again.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty())
            messagePane_->setText(kIdleText);
    });
}

QString CMainFrame::MessagePaneText() const
{
    return messagePane_->text();
}

QString CMainFrame::IndicatorPaneText() const
{
    return indicatorPane_->text();
}

QToolBar* CMainFrame::MakeFloatingToolbar(const std::vector<ToolButtonDef>& buttons, QSize imageSize)
{
    auto* bar = new QToolBar(this);
    // A tool window floats over the frame and goes with it.
    bar->setWindowFlags(Qt::Tool);
    bar->setOrientation(Qt::Vertical);
    bar->setMovable(false);
    bar->setIconSize(imageSize);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ToolButtonDef& button : buttons) {
        QAction* action = ActionFor(button.id);
        action->setCheckable(button.check);
        bar->addAction(action);
    }
    bar->adjustSize();
    return bar;
}

void CMainFrame::RemoveFloatingToolbar(QPointer<QToolBar>& bar)
{
    if (!bar)
        return;
    bar->hide();
    delete bar.data();
}

void CMainFrame::ToggleFloatingToolbar(QPointer<QToolBar>& bar, const std::vector<ToolButtonDef>& buttons,
                                       QSize imageSize, int watchTimer)
{
    timers_.KillTimer(watchTimer);
    if (bar && bar->isVisible()) {
        RemoveFloatingToolbar(bar);
        return;
    }
    delete bar.data();
    bar = MakeFloatingToolbar(buttons, imageSize);
    timers_.SetTimer(watchTimer, kWatchPeriodMs);
}

void CMainFrame::OnToggleKeyToolbar()
{
    ToggleFloatingToolbar(keyBar_, KeyToolbarDefinition(), kMainButtonImage, IDT_KEYBAR_WATCH);
    if (keyBar_) {
        PlaceKeyToolbar();
        keyBar_->show();
    }
}

void CMainFrame::OnToggleRecordingToolbar()
{
    ToggleFloatingToolbar(recordBar_, RecordingToolbarDefinition(), kRecordingButtonImage, IDT_RECBAR_WATCH);
    if (recordBar_) {
        recordBar_->show();
        PlaceRecordingToolbar();
    }
}

void CMainFrame::PlaceKeyToolbar()
{
    if (keyBar_) {
        const QRect frame = frameGeometry();
        keyBar_->move(frame.x() + frame.width(), frame.y() + kFloatingToolbarOffset);
    }
}

void CMainFrame::PlaceRecordingToolbar()
{
    if (recordBar_) {
        const QRect frame = frameGeometry();
        const int width = recordBar_->isVisible() ? recordBar_->frameGeometry().width() : 42;
        recordBar_->move(frame.x() - width, frame.y() + kFloatingToolbarOffset);
    }
}

void CMainFrame::PlaceFloatingToolbars()
{
    PlaceKeyToolbar();
    PlaceRecordingToolbar();
}

void CMainFrame::WatchFloatingToolbar(const QPointer<QToolBar>& bar, int timer)
{
    if (!bar || !bar->isVisible()) {
        RefreshCommandStates();
        timers_.KillTimer(timer);
    }
}

// --- ViewHost ------------------------------------------------------------------------------------

void CMainFrame::SetStatusText(const QString& text)
{
    messagePane_->setText(text);
}

void CMainFrame::SetFrameTimer(int id, int milliseconds)
{
    timers_.SetTimer(id, milliseconds);
}

void CMainFrame::FitToView(int clientWidth, int clientHeight)
{
    const QSize wanted(clientWidth, clientHeight);
    // The menu bar may change its height with the width, so measure again after each change.
    for (int pass = 0; pass < 3; ++pass) {
        layout()->invalidate();
        layout()->activate();
        const QSize have = view_->size();
        if (have == wanted)
            break;
        setFixedSize(size() + wanted - have);
    }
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

void CMainFrame::SetStaysOnTop(bool on)
{
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) {
        if (on && isVisible())
            raise();
        return;
    }
    // Changing the flags hides the window; only a window that was showing is shown again.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible)
        show();
}

void CMainFrame::ApplyAlwaysOnTop()
{
    if (ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) == 1) {
        SetStaysOnTop(true);
        topmostApplied_ = true;
    } else if (topmostApplied_) {
        topmostApplied_ = false;
        SetStaysOnTop(false);
    }
}

void CMainFrame::CloseFrame()
{
    QTimer::singleShot(0, this, &QWidget::close);
}

// --- commands ----------------------------------------------------------------------------------

bool CMainFrame::OnCommand(int id)
{
    switch (id) {
    case ID_APP_EXIT: OnFileExit(); return true;
    case ID_TRAY_OPEN: OnTrayOpen(); return true;
    case ID_SCREENSHOT_COPY_MODE: OnScreenshotCopyMode(); return true;
    case ID_SCREENSHOT_SAVE_MODE: OnScreenshotSaveMode(); return true;
    case ID_KEY_BAR: OnToggleKeyToolbar(); return true;
    case ID_RECORDING_BAR: OnToggleRecordingToolbar(); return true;
    case ID_RECORD_STOP:
        if (recordBar_ && recordBar_->isVisible())
            RemoveFloatingToolbar(recordBar_);
        return true;
    case ID_SEND_TO_TRAY: OnSendToTray(); return true;
    case ID_STAY_IN_TRAY: OnStayInTray(); return true;
    case ID_ALWAYS_ON_TOP: OnAlwaysOnTop(); return true;
    default: return false;
    }
}

bool CMainFrame::OnUpdateCommand(int id, CommandState& state)
{
    const bool phoneShown = view_ && view_->ActiveLink() != nullptr;
    switch (id) {
    case ID_TRAY_OPEN:
        state.enabled = !isVisible();
        return true;
    case ID_SCREENSHOT_COPY_MODE:
    case ID_SCREENSHOT_SAVE_MODE:
        return true;
    case ID_KEY_BAR:
        state.enabled = phoneShown;
        state.checked = keyBar_ && keyBar_->isVisible();
        return true;
    case ID_RECORDING_BAR:
        state.enabled = phoneShown;
        state.checked = recordBar_ && recordBar_->isVisible();
        return true;
    // No recorder runs yet: nothing records, nothing pauses, nothing stops.
    case ID_RECORD_START:
        state.checked = false;
        return true;
    case ID_RECORD_PAUSE:
        state.enabled = false;
        state.checked = false;
        return true;
    case ID_RECORD_STOP:
        state.enabled = false;
        return true;
    case ID_SEND_TO_TRAY:
        return true;
    case ID_STAY_IN_TRAY:
        state.checked = ReadRegInt(kSectionView, kValueSendToTray, 0) == 1;
        return true;
    case ID_ALWAYS_ON_TOP:
        state.checked = ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) == 1;
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnFileExit()
{
    quit_ = true;
    close();
}

void CMainFrame::OnTrayOpen()
{
    if (!IsMainWindow())
        return;
    showNormal();
    raise();
    activateWindow();
    tray_->SetIcon(0);
}

bool CMainFrame::ShowTrayIcon()
{
    return IsMainWindow() && tray_->IsAvailable() && tray_->SetIcon(kTrayIconResource);
}

void CMainFrame::Minimise()
{
    // A hidden window is only marked minimised, never shown.
    if (isHidden())
        setWindowState(windowState() | Qt::WindowMinimized);
    else
        showMinimized();
}

void CMainFrame::OnSendToTray()
{
    if (ShowTrayIcon()) {
        hideOnClose_ = true;
        close();
    } else {
        // Without a tray the window would be lost if hidden.
        Minimise();
    }
}

void CMainFrame::OnStayInTray()
{
    WriteRegInt(kSectionView, kValueSendToTray, ReadRegInt(kSectionView, kValueSendToTray, 0) != 1 ? 1 : 0);
}

void CMainFrame::OnAlwaysOnTop()
{
    WriteRegInt(kSectionView, kValueAlwaysOnTop, ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) != 1 ? 1 : 0);
    ApplyAlwaysOnTop();
}

void CMainFrame::OnScreenshotCopyMode()
{
    SetButtonCommand(screenshotButton_, ID_SCREENSHOT_CLIPBOARD);
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("ClipboardAction"), 0);
}

void CMainFrame::OnScreenshotSaveMode()
{
    SetButtonCommand(screenshotButton_, ID_SCREENSHOT_SAVE);
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("ClipboardAction"), 1);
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
        timers_.KillTimer(id);
        break;
    }
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (IsMainWindow() && hideOnClose_) {
        hideOnClose_ = false;
        hide();
        event->ignore();
        return;
    }
    if (IsMainWindow() && !quit_ && ReadRegInt(kSectionView, kValueSendToTray, 0) == 1) {
        // Going to the tray: hidden only when the icon stands, else minimised.
        if (ShowTrayIcon())
            hide();
        else
            Minimise();
        event->ignore();
        return;
    }
    view_->CloseAllConnections();
    QMainWindow::closeEvent(event);
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    PlaceFloatingToolbars();
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    const QSize wanted = view_->WantedClientSize();
    FitToView(wanted.width(), wanted.height());
}
