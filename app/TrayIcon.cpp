/*
 * Shows the window's icon in the desktop tray and turns clicks on it into menu commands. Each
 * CTrayIcon takes its backend from a replaceable factory when it is built. Every add, change or
 * removal goes through Update, which tracks whether the icon is shown. The backend reports clicks
 * through onMouse into OnTrayNotification. On a right click that method rebuilds the tray menu
 * from the shared definition, asks the command target which items are enabled, and hands the menu
 * to a replaceable presenter or to Qt's popup.
 */
#include "app/TrayIcon.h"

#include <utility>

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "core/CommandIds.h"
#include "core/CommandTarget.h"
#include "app/MenuDefinitions.h"
#include "app/ToolbarImages.h"

namespace {

// The desktop's notification area. The icon object is made when first shown, so windows that never
// go to the tray never touch the desktop.
class SystemTrayBackend : public TrayBackend {
public:
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    // Delete only hides an existing icon and succeeds even if none was made. Add and Modify are
    // handled alike: the icon and its click wiring are made once, and success means the icon
    // became visible.
    bool Notify(Request request, const QIcon& icon, const QString& tip) override
    {
        if (request == Request::Delete) {
            if (icon_)
                icon_->hide();
            return true;
        }
        if (!IsAvailable())
            return false;
        if (!icon_) {
            icon_ = std::make_unique<QSystemTrayIcon>();
            // onMouse is read on each click, so once it is cleared clicks are dropped. Reasons
            // other than the three below are ignored.
            QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
                if (!onMouse)
                    return;
                switch (r) {
                case QSystemTrayIcon::Context: onMouse(TrayMouseEvent::RightButtonUp); break;
                case QSystemTrayIcon::DoubleClick: onMouse(TrayMouseEvent::LeftDoubleClick); break;
                case QSystemTrayIcon::Trigger: onMouse(TrayMouseEvent::LeftClick); break;
                default: break;
                }
            });
        }
        icon_->setIcon(icon);
        icon_->setToolTip(tip);
        icon_->show();
        return icon_->isVisible();
    }

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// Empty until set; MakeBackend then falls back to the system tray.
TrayBackendFactory& Factory()
{
    static TrayBackendFactory factory;
    return factory;
}

TrayMenuPresenter& Presenter()
{
    static TrayMenuPresenter presenter;
    return presenter;
}

std::unique_ptr<TrayBackend> MakeBackend()
{
    if (Factory())
        return Factory()();
    return std::make_unique<SystemTrayBackend>();
}

// The text of a string resource: only the program's own icon has one.
QString StringResource(int id)
{
    return id == kTrayIconResource ? kTrayTipText : QString();
}

} // namespace

TrayBackendFactory SetTrayBackendFactory(TrayBackendFactory factory)
{
    return std::exchange(Factory(), std::move(factory));
}

TrayMenuPresenter SetTrayMenuPresenter(TrayMenuPresenter presenter)
{
    return std::exchange(Presenter(), std::move(presenter));
}

CTrayIcon::CTrayIcon(int menuId)
    : menuId_(menuId),
      backend_(MakeBackend())
{
    // With id 0 the tip stays empty until Update is given one.
    if (menuId_ != 0)
        tip_ = StringResource(menuId_).left(kMaxTipLength);
    backend_->onMouse = [this](TrayMouseEvent event) { OnTrayNotification(menuId_, event); };
}

CTrayIcon::~CTrayIcon()
{
    // Removes the icon while the backend still exists. It then clears the callback, which captures
    // this.
    SetIcon(0);
    backend_->onMouse = nullptr;
}

void CTrayIcon::SetNotifyTarget(QWidget* window, CommandTarget* target)
{
    window_ = window;
    target_ = target;
}

bool CTrayIcon::SetIcon(int resourceId)
{
    if (resourceId == 0)
        return Update(QIcon(), QString());
    return Update(ApplicationIcon(), StringResource(resourceId));
}

bool CTrayIcon::Update(const QIcon& icon, const QString& tip)
{
    TrayBackend::Request request;
    // Removing an icon that is not shown succeeds without asking the backend.
    if (icon.isNull()) {
        if (!shown_)
            return true;
        request = TrayBackend::Request::Delete;
    } else {
        request = shown_ ? TrayBackend::Request::Modify : TrayBackend::Request::Add;
    }
    // An empty tip keeps the previous one. A 200-character tip keeps its first 127.
    if (!tip.isEmpty())
        tip_ = tip.left(kMaxTipLength);
    const bool ok = backend_->Notify(request, icon, tip_);
    // A refused Add leaves shown_ false, so the next attempt is an Add again.
    shown_ = ok && request != TrayBackend::Request::Delete;
    return ok;
}

std::unique_ptr<QMenu> CTrayIcon::BuildMenu() const
{
    // Only the tray menu id has a menu. The first entry of the definition must be a popup, and its
    // items become the actions.
    if (menuId_ != kTrayMenuResource)
        return nullptr;
    const std::vector<MenuItemDef>& definition = TrayMenuDefinition();
    if (definition.empty() || definition.front().kind != MenuItemDef::Popup)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    for (const MenuItemDef& item : definition.front().items) {
        if (item.kind == MenuItemDef::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setData(item.id);
        if (target_) {
            CommandState state;
            // Items the target gives no answer for stay enabled.
            if (target_->OnUpdateCommand(item.id, state))
                action->setEnabled(state.enabled);
        }
        // The slot copies the id and the target pointer instead of reading this object when
        // triggered.
        const int id = item.id;
        CommandTarget* target = target_;
        QObject::connect(action, &QAction::triggered, [target, id] {
            if (target)
                target->OnCommand(id);
        });
    }
    return menu;
}

int CTrayIcon::OnTrayNotification(int iconId, TrayMouseEvent event)
{
    // Only right-button release and double click are acted on, and only for this icon's own id.
    if (iconId != menuId_ || (event != TrayMouseEvent::RightButtonUp && event != TrayMouseEvent::LeftDoubleClick))
        return 0;
    std::unique_ptr<QMenu> menu = BuildMenu();
    if (!menu || menu->actions().isEmpty())
        return 0;
    QAction* first = menu->actions().front();
    if (event == TrayMouseEvent::RightButtonUp) {
        menu->setDefaultAction(first);
        const QPoint at = QCursor::pos();
        if (window_)
            window_->activateWindow();
        // The menu stays alive until the next one replaces it: popup() does not wait.
        menu_ = std::move(menu);
        if (Presenter())
            Presenter()(*menu_, at);
        else
            menu_->popup(at);
    } else if (target_) {
        // A double click runs the first item's command, taken from its data. Without a target
        // nothing runs, yet 1 is still returned.
        target_->OnCommand(first->data().toInt());
    }
    return 1;
}
