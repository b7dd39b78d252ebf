#pragma once
// The main window's icon in the desktop's notification area, shown while the window is hidden
// there. The desktop side sits behind TrayBackend so that tests use a fake.
#include <functional>
#include <memory>

#include <QIcon>
#include <QPoint>
#include <QString>

class CommandTarget;
class QMenu;
class QWidget;

// Mouse events on the icon, as the desktop reports them.
enum class TrayMouseEvent { LeftClick, LeftDoubleClick, RightButtonUp, Move };

class TrayBackend {
public:
    enum class Request { Add, Modify, Delete };
    virtual ~TrayBackend() = default;
    // Whether the desktop offers a notification area at all.
    virtual bool IsAvailable() const = 0;
    // Adds, changes or removes the icon; false when the desktop refused.
    virtual bool Notify(Request request, const QIcon& icon, const QString& tip) = 0;
    // Mouse events on the icon are reported here.
    std::function<void(TrayMouseEvent)> onMouse;
};

using TrayBackendFactory = std::function<std::unique_ptr<TrayBackend>()>;
// Replaces the backend every new CTrayIcon gets (null restores the desktop's); returns the
// previous factory.
TrayBackendFactory SetTrayBackendFactory(TrayBackendFactory factory);

// Opens the tray menu at a screen position; tests replace it (null restores the real popup).
using TrayMenuPresenter = std::function<void(QMenu& menu, const QPoint& at)>;
TrayMenuPresenter SetTrayMenuPresenter(TrayMenuPresenter presenter);

class CTrayIcon {
public:
    // The menu id names the tray menu and the icon (133 in the main window, 0 in a further one).
    explicit CTrayIcon(int menuId);
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Where the menu's commands go and which window comes to the front when it opens.
    void SetNotifyTarget(QWidget* window, CommandTarget* target);
    // With a resource id: shows the program's icon with that id's tip; with 0 removes the icon.
    // Returns the desktop's answer.
    bool SetIcon(int resourceId);
    // Adds, changes or removes (null icon) the icon; the one place that talks to the desktop.
    bool Update(const QIcon& icon, const QString& tip);
    // Right button released: the tray menu at the cursor with its first item as default; double
    // click: the first item's command. 1 when handled, else 0.
    int OnTrayNotification(int iconId, TrayMouseEvent event);

    bool IsAvailable() const { return backend_->IsAvailable(); }
    bool IsShown() const { return shown_; }
    int MenuId() const { return menuId_; }
    const QString& Tip() const { return tip_; }
    TrayBackend& Backend() { return *backend_; }

    // The tip keeps at most this many characters.
    static constexpr int kMaxTipLength = 127;

private:
    std::unique_ptr<QMenu> BuildMenu() const;

    int menuId_;
    std::unique_ptr<TrayBackend> backend_;
    QWidget* window_ = nullptr;
    CommandTarget* target_ = nullptr;
    bool shown_ = false;
    QString tip_;
    std::unique_ptr<QMenu> menu_;
};
