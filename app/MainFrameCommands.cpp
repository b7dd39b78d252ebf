// The frame's menus and command routing: actions by command id, the view first, then the frame and
// its features, then the application; update handlers in the same order; the Connect popup.
#include "app/MainFrame.h"

#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QToolButton>

#include "app/MainFrameParts.h"
#include "app/MenuText.h"
#include "app/ToolbarImages.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/ChildView.h"

namespace {

// The application-level target, which is last in every command chain and last to be asked for a
// state. It is stored at file level, so every frame routes to the same one. While it is null, each
// chain ends with the frame's features.
CommandTarget* g_applicationTarget = nullptr;

}  // namespace

namespace mainframe {
// A result of 0 means "no command". It comes back for null, for an action that carries a submenu,
// for a separator, and for data that is not an int (for example a QWidgetAction holding a tool
// button, whose data is empty). So 0 can never be routed or refreshed.
int CommandOf(const QAction* action)
{
    if (!action || action->menu() || action->isSeparator())
        return 0;
    bool ok = false;
    const int id = action->data().toInt(&ok);
    return ok ? id : 0;
}

// Searches only the menu's direct items, not its submenus, and returns the first match or null.
QAction* FindItem(QMenu* menu, int id)
{
    for (QAction* action : menu->actions())
        if (CommandOf(action) == id)
            return action;
    return nullptr;
}

// The title is compared exactly, mnemonic '&' included, so "Updates" finds the popup defined as
// "Updates" but would miss "&Updates".
QAction* FindPopup(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == title)
            return action;
    return nullptr;
}

// Ownership decides the action. A popup is unhooked and its QMenu deleted, and its menuAction goes
// with it. A separator made by addSeparator is parented to the menu and is deleted. A command
// action is parented to the frame by ActionFor, so it is only removed and the pointer kept in
// actions_ stays valid. Null does nothing.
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

void DropWithSeparator(QMenu* menu, QAction* action, bool separatorBefore)
{
    if (!action)
        return;
    const QList<QAction*> items = menu->actions();
    // The neighbour is looked up in this snapshot before anything is dropped, because dropping
    // shifts the menu's list. Example: [Connect popup, separator, Setup] with separatorBefore
    // false gives at 0 and neighbour 1, a separator, so both go.
    const qsizetype at = items.indexOf(action);
    const qsizetype neighbour = separatorBefore ? at - 1 : at + 1;
    QAction* separator = (neighbour >= 0 && neighbour < items.size() && items[neighbour]->isSeparator())
                             ? items[neighbour]
                             : nullptr;
    Drop(menu, action);
    Drop(menu, separator);
}

}  // namespace mainframe

using namespace mainframe;

void CMainFrame::SetApplicationTarget(CommandTarget* target)
{
    g_applicationTarget = target;
}

// --- actions and routing ------------------------------------------------------------------------

QAction* CMainFrame::ActionFor(int id)
{
    // There is one QAction per id, kept in actions_ and shared by menus, toolbars and swapped
    // buttons. A setText, setEnabled or setChecked from any place therefore shows everywhere that
    // id appears.
    if (QAction* known = FindAction(id))
        return known;
    auto* action = new QAction(this);
    action->setData(id);
    // Icons show on toolbars only; menus stay text-only.
    action->setIconVisibleInMenu(false);
    const QIcon image = CommandImage(id);
    if (!image.isNull())
        action->setIcon(image);
    const QString tip = ToolTipOf(id);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    const QString prompt = StatusPromptOf(id);
    // The status tip prefers the status prompt and falls back to the tooltip. ID_OVERDRIVE has
    // only a prompt and gets it. ID_KEY_ABC has only a tooltip and gets that. An id with neither
    // gets no status tip.
    if (!prompt.isEmpty() || !tip.isEmpty())
        action->setStatusTip(prompt.isEmpty() ? tip : prompt);
    // Every trigger, from a menu, a toolbar or a swapped button, goes through RouteCommand with
    // the id captured by value.
    connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    actions_[id] = action;
    return action;
}

QAction* CMainFrame::FindAction(int id) const
{
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

// The chain is rebuilt on each call, so a view set or a feature added later is seen. The order is:
// the view if present, the frame, the features in their stored order, then the application target
// if set.
std::vector<CommandTarget*> CMainFrame::CommandChain()
{
    std::vector<CommandTarget*> chain;
    if (view_)
        chain.push_back(view_);
    chain.push_back(this);
    for (const auto& feature : features_)
        chain.push_back(feature.get());
    if (g_applicationTarget)
        chain.push_back(g_applicationTarget);
    return chain;
}

bool CMainFrame::RouteCommand(int id)
{
    // A handler may destroy the frame (closing a window). The QPointer turns null then, both loops
    // stop, and no member is touched afterwards.
    const QPointer<CMainFrame> alive(this);
    const std::vector<CommandTarget*> chain = CommandChain();
    // taker equal to the chain size means nobody took the command. The second loop then starts
    // past the end and runs zero times. Example: [view, frame, f1, app] where the frame takes it
    // gives taker 1, so f1 and app get OnCommandTaken.
    size_t taker = chain.size();
    for (size_t i = 0; i < chain.size() && alive; ++i) {
        if (chain[i]->OnCommand(id)) {
            taker = i;
            break;
        }
    }
    // Those after the one that took it add their part (Stop: the frame takes its toolbar away).
    for (size_t i = taker + 1; i < chain.size() && alive; ++i)
        chain[i]->OnCommandTaken(id);
    if (alive && view_)
        RefreshCommandStates();
    // Returns true only when some target's OnCommand returned true.
    return taker < chain.size();
}

// The targets are asked in the same order as CommandChain, and the first that returns true
// decides. Each one starts from a fresh CommandState, so fields filled by a target that then
// declined do not leak to the next. nullopt leaves the caller's action untouched.
std::optional<CommandState> CMainFrame::QueryCommandState(int id)
{
    CommandState state;
    if (view_ && view_->OnUpdateCommand(id, state))
        return state;
    state = CommandState();
    if (OnUpdateCommand(id, state))
        return state;
    for (size_t i = 0; i < features_.size(); ++i) {
        state = CommandState();
        if (features_[i]->OnUpdateCommand(id, state))
            return state;
    }
    state = CommandState();
    if (g_applicationTarget && g_applicationTarget->OnUpdateCommand(id, state))
        return state;
    return std::nullopt;
}

void CMainFrame::ApplyState(QAction* action, const CommandState& state)
{
    // enabled is always applied. checked and text are applied only when the answering target set
    // them.
    action->setEnabled(state.enabled);
    if (state.checked) {
        // A check item keeps its box; any other command (an open window) shows its check mark
        // while it is checked and no empty box otherwise.
        if (checkItems_.count(CommandOf(action)) == 0)
            action->setCheckable(*state.checked);
        action->setChecked(*state.checked);
    }
    if (state.text)
        action->setText(*state.text);
}

// checkItems_ is keyed by id and the action is shared. So a later MarkCheckItem for the same id
// from another definition, for example a toolbar row with check false, overrides the menu's
// choice.
void CMainFrame::MarkCheckItem(QAction* action, bool check)
{
    action->setCheckable(check);
    if (check)
        checkItems_.insert(CommandOf(action));
    else
        checkItems_.erase(CommandOf(action));
}

// Only this menu's direct items are refreshed; each submenu refreshes itself on its own
// aboutToShow. Items no target answers for keep their last state.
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
    // A depth-first walk with an explicit stack reaches every popup under the menu bar, nested
    // ones too. The order does not matter because each item is queried on its own.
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
    // The two swapped-command buttons are reached through their current default action. Their
    // holder actions on mainBar_ carry no id and are skipped by CommandOf. A floating bar whose
    // QPointer has cleared is skipped.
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
    // Without a view nothing is refreshed. Menus are not refreshed here; they refresh when shown.
    if (!view_)
        return;
    RefreshToolbarStates();
    const QString indicator = view_->StatusPane();
    indicatorPane_->setText(indicator);
    // An empty indicator hides its pane, so the message pane gets the whole width.
    indicatorPane_->setVisible(!indicator.isEmpty());
}

// --- menus --------------------------------------------------------------------------------------

void CMainFrame::BuildMenus()
{
    for (const MenuItemDef& top : MainMenuDefinition()) {
        QMenu* menu = menuBar()->addMenu(top.text);
        FillMenu(menu, top.items);
        // The first top-level popup of the definition becomes the File menu.
        if (!fileMenu_)
            fileMenu_ = menu;
    }
    // fileMenu_ is used unchecked here, so at least one top menu is relied on. The Connect popup
    // is recognised only as the File menu's first item, and only when that item carries a submenu.
    if (QAction* connect = fileMenu_->actions().value(0); connect && connect->menu())
        connectMenu_ = connect->menu();
}

void CMainFrame::FillMenu(QMenu* menu, const std::vector<MenuItemDef>& items)
{
    // Every menu, nested ones included, refreshes its own items just before it opens, so states
    // are current without polling.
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
            // The text is set on the shared action, so the last place to set it wins.
            action->setText(item.text);
            MarkCheckItem(action, item.check);
            menu->addAction(action);
            break;
        }
        }
    }
}

void CMainFrame::AdjustMenus()
{
    const QList<QAction*> tops = menuBar()->actions();
    // Top menus are found by position, matching the definition order: 1 View, 2 Options, 3 Extras,
    // 4 Help. value() gives null past the end, so an absent menu is simply skipped.
    QMenu* view = tops.value(1) ? tops.value(1)->menu() : nullptr;
    QMenu* options = tops.value(2) ? tops.value(2)->menu() : nullptr;
    QMenu* extras = tops.value(3) ? tops.value(3)->menu() : nullptr;
    QMenu* help = tops.value(4) ? tops.value(4)->menu() : nullptr;

    if (!IsMainWindow()) {
        // A further window's File menu only closes it.
        const QList<QAction*> items = fileMenu_->actions();
        // Everything from Setup through Exit inclusive goes, separators too. With the shown
        // definition that is five items: Setup, separator, Phone Installation, separator, Exit.
        const qsizetype from = items.indexOf(FindItem(fileMenu_, ID_SETUP));
        const qsizetype to = items.indexOf(FindItem(fileMenu_, ID_APP_EXIT));
        if (from >= 0 && to >= from)
            for (qsizetype i = from; i <= to; ++i)
                Drop(fileMenu_, items[i]);
        // This renames the shared Disconnect action, so every place showing it reads "&Close".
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
    // In every window, Auto-Copy goes without a separator and Camera Preview goes with the
    // separator before it.
    if (extras)
        Drop(extras, FindItem(extras, ID_AUTO_COPY_CLIPBOARD));
    if (view)
        DropWithSeparator(view, FindItem(view, ID_CAMERA_PREVIEW), true);
}

void CMainFrame::RebuildConnectMenu()
{
    if (!IsMainWindow())
        return;
    // view_ is dereferenced unchecked here.
    RebuildConnectMenu(view_->ConnectMenuEntries());
}

void CMainFrame::RebuildConnectMenu(const std::vector<ConnectMenuEntry>& entries)
{
    if (!IsMainWindow() || !fileMenu_)
        return;
    QAction* first = fileMenu_->actions().value(0);
    // The File menu's first text contains "Connect" both as defined ("Connect") and as built below
    // ("Connect ..."). Either one counts as present.
    const bool present = first && first->text().contains(QStringLiteral("Connect"));
    // Drops the first File item and the separator following it, then forgets the popup.
    const auto removePopup = [this] {
        const QList<QAction*> items = fileMenu_->actions();
        Drop(fileMenu_, items.value(0));
        if (QAction* separator = items.value(1); separator && separator->isSeparator())
            Drop(fileMenu_, separator);
        connectMenu_ = nullptr;
    };
    // A missing setting counts as 1; any other stored value takes the popup away.
    if (ReadRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), 1) != 1) {
        if (present)
            removePopup();
        return;
    }
    if (!present || !first->menu()) {
        auto* popup = new QMenu(QStringLiteral("Connect ..."), fileMenu_);
        connect(popup, &QMenu::aboutToShow, this, [this, popup] { RefreshMenuStates(popup); });
        // Both inserts go before the old first item, giving popup, separator, then what was first.
        fileMenu_->insertMenu(first, popup);
        fileMenu_->insertSeparator(first);
        connectMenu_ = popup;
    } else {
        connectMenu_ = first->menu();
    }
    // clear() deletes only actions the menu owns. The entries' actions belong to the frame, so
    // they are just detached and reused by ActionFor.
    connectMenu_->clear();
    for (const ConnectMenuEntry& entry : entries) {
        QAction* action = ActionFor(entry.id);
        // The entry's own text, check and enabled are set directly. When the popup next opens,
        // RefreshMenuStates overrides them for any id a target answers for.
        action->setText(EscapeMenuTextKeepingColumn(entry.text));
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
        connectMenu_->addAction(action);
    }
    // No entries means no popup.
    if (connectMenu_->actions().isEmpty())
        removePopup();
    else
        connectMenu_->menuAction()->setEnabled(true);
}

// --- commands ----------------------------------------------------------------------------------

bool CMainFrame::OnCommand(int id)
{
    // Returning false lets the routing go on to the features and then the application target.
    switch (id) {
    case ID_APP_EXIT: OnFileExit(); return true;
    case ID_TRAY_OPEN: OnTrayOpen(); return true;
    case ID_SCREENSHOT_COPY_MODE: OnScreenshotCopyMode(); return true;
    case ID_SCREENSHOT_SAVE_MODE: OnScreenshotSaveMode(); return true;
    case ID_KEY_BAR: OnToggleKeyToolbar(); return true;
    case ID_RECORDING_BAR: OnToggleRecordingToolbar(); return true;
    case ID_RECORD_STOP: OnRecordStop(); return true;
    case ID_SEND_TO_TRAY: OnSendToTray(); return true;
    case ID_STAY_IN_TRAY: OnStayInTray(); return true;
    case ID_ALWAYS_ON_TOP: OnAlwaysOnTop(); return true;
    default: return false;
    }
}

void CMainFrame::OnCommandTaken(int id)
{
    // The view's recorder stopped the recording; the frame's part follows.
    if (id == ID_RECORD_STOP)
        OnRecordStop();
}

// Only a visible bar is taken away. RemoveFloatingToolbar defers its deletion, so a Stop click on
// the bar itself can finish first.
void CMainFrame::OnRecordStop()
{
    if (recordBar_ && recordBar_->isVisible())
        RemoveFloatingToolbar(recordBar_);
}

bool CMainFrame::OnUpdateCommand(int id, CommandState& state)
{
    // Key and recording bars are offered only while the view has an active link.
    const bool phoneShown = view_ && view_->ActiveLink() != nullptr;
    switch (id) {
    case ID_TRAY_OPEN:
        // Open is enabled only while the frame is hidden, that is, sent to the tray.
        state.enabled = !isVisible();
        return true;
    case ID_SCREENSHOT_COPY_MODE:
    case ID_SCREENSHOT_SAVE_MODE:
        // Answered with a fresh state so that no later target decides these ids.
        return true;
    case ID_KEY_BAR:
        state.enabled = phoneShown;
        // A null QPointer reads as unchecked.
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
        // Read from the stored setting each time; a missing value counts as 0, unchecked.
        state.checked = ReadRegInt(kSectionView, kValueSendToTray, 0) == 1;
        return true;
    case ID_ALWAYS_ON_TOP:
        state.checked = ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) == 1;
        return true;
    default:
        return false;
    }
}

void CMainFrame::OnScreenshotCopyMode()
{
    // The screenshot button now triggers this command, and the choice is stored as 0 (clipboard)
    // or 1 (save).
    SetButtonCommand(screenshotButton_, ID_SCREENSHOT_CLIPBOARD);
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("ClipboardAction"), 0);
}

void CMainFrame::OnScreenshotSaveMode()
{
    SetButtonCommand(screenshotButton_, ID_SCREENSHOT_SAVE);
    WriteRegInt(QStringLiteral("Screenshot"), QStringLiteral("ClipboardAction"), 1);
}
