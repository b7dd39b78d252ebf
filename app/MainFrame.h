#pragma once
// The top-level window of one phone. The first one is the main window; a further one opens for
// each further phone. It holds the phone view as its only pane, fits itself to the phone screen
// times the zoom, carries the menus, the main toolbar, the status bar and the floating key and
// recording toolbars, keeps the File menu's "Connect ..." popup, goes to the tray instead of
// closing when asked, and offers every command to its view before handling it itself.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QMainWindow>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include "core/CommandTarget.h"
#include "app/MenuDefinitions.h"
#include "platform/WindowTimers.h"
#include "screen/ConnectMenuEntry.h"
#include "screen/ViewFeature.h"
#include "screen/ViewHost.h"

class CChildView;
class COwnerDrawMenu;
class CPhoneLink;
class CTrayIcon;
class QLabel;
class QToolButton;
namespace mainframe {
class StatusMessagePane;
}

// The frame's own timers (the view starts 500 to 502, see ViewHost.h).
enum MainFrameTimerId : int {
    IDT_KEYBAR_WATCH = 1,
    IDT_RECBAR_WATCH = 2,
};

class CMainFrame : public QMainWindow, public ViewHost, public CommandTarget {
    Q_OBJECT

public:
    static constexpr int kWatchPeriodMs = 200;
    static constexpr int kIdleTickMs = 200;
    inline static const QString kIdleText = QStringLiteral("Harnwick");

    // The main window.
    CMainFrame();
    // A further window around the link of a further phone.
    explicit CMainFrame(CPhoneLink* link);
    ~CMainFrame() override;

    // Builds, shows and raises a further window for the link (the view's second-window hook).
    static CMainFrame* OpenFurtherWindow(CPhoneLink* link);
    // The application's commands come last in the routing (About).
    static void SetApplicationTarget(CommandTarget* target);

    CChildView* View() const { return view_; }
    // The frame's own features: offered its commands, update handlers and timers after the frame's
    // own handlers (and so after the view), told when the frame closes, destroyed in the order
    // they came, before the view.
    void AddFeature(std::unique_ptr<ViewFeature> feature);
    const std::vector<std::unique_ptr<ViewFeature>>& Features() const { return features_; }
    bool IsMainWindow() const;

    // Command routing: the view first, then the frame, its features and the application; the
    // first that handles a command takes it and those after it hear so (OnCommandTaken). Update
    // handlers answer in the same order; nullopt when nobody has one (the item keeps its state).
    bool RouteCommand(int id);
    std::optional<CommandState> QueryCommandState(int id);
    // Applies the update handlers to a menu's items (run when the menu opens).
    void RefreshMenuStates(QMenu* menu);
    // Every menu of the menu bar, popups included.
    void RefreshAllMenuStates();
    // The frame's action for a command id, or null.
    QAction* FindAction(int id) const;

    QMenu* FileMenu() const { return fileMenu_; }
    QMenu* ConnectMenu() const { return connectMenu_; }
    QToolBar* MainToolBar() const { return mainBar_; }
    // The command of the main toolbar's button at a position (separators count); 0 for none.
    int MainToolbarCommand(int position) const;
    COwnerDrawMenu* ScreenshotDropDown() const { return dropDown_; }
    QString MessagePaneText() const;
    // What the pane shows of it: cut with an ellipsis when it is too long for the pane.
    QString MessagePaneShownText() const;
    QString IndicatorPaneText() const;
    QToolBar* KeyToolbar() const { return keyBar_; }
    QToolBar* RecordingToolbar() const { return recordBar_; }
    CTrayIcon& Tray() { return *tray_; }
    bool IsTimerActive(int id) const { return timers_.IsActive(id); }
    int TimerInterval(int id) const { return timers_.Interval(id); }

    // ViewHost.
    void SetStatusText(const QString& text) override;
    void SetFrameTimer(int id, int milliseconds) override;
    void RefreshCommandStates() override;
    void FitToView(int clientWidth, int clientHeight) override;
    void PlaceFloatingToolbars() override;
    void PopUp() override;
    void ShowNormal() override;
    void ShowConnectButton() override;
    void ShowDisconnectButton() override;
    void ApplyAlwaysOnTop() override;
    void CloseFrame() override;

    // The frame's own commands and update handlers.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    void OnCommandTaken(int id) override;

    void OnFileExit();
    void OnTrayOpen();
    void OnSendToTray();
    void OnStayInTray();
    void OnAlwaysOnTop();
    void OnScreenshotCopyMode();
    void OnScreenshotSaveMode();
    void OnToggleKeyToolbar();
    void OnToggleRecordingToolbar();
    // The frame's part of "Stop recording ...": the recording toolbar goes when it is shown.
    void OnRecordStop();
    void PlaceKeyToolbar();
    void PlaceRecordingToolbar();

    // The frame's timer handler.
    void OnTimer(int id);

    // Rebuilds the Connect popup from what the view offers (main window only).
    void RebuildConnectMenu();
    void RebuildConnectMenu(const std::vector<ConnectMenuEntry>& entries);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Router;

    void Create();
    std::vector<CommandTarget*> CommandChain();
    void CloseFeatures();
    QAction* ActionFor(int id);
    void ApplyState(QAction* action, const CommandState& state);
    // Menu check items and check buttons keep their box; see MenuItemDef::check.
    void MarkCheckItem(QAction* action, bool check);
    void BuildMenus();
    void FillMenu(QMenu* menu, const std::vector<MenuItemDef>& items);
    void AdjustMenus();
    void BuildMainToolbar();
    void BuildStatusBar();
    void RefreshToolbarStates();
    QToolBar* MakeFloatingToolbar(const std::vector<ToolButtonDef>& buttons, QSize imageSize);
    void ToggleFloatingToolbar(QPointer<QToolBar>& bar, const std::vector<ToolButtonDef>& buttons, QSize imageSize,
                               int watchTimer);
    void RemoveFloatingToolbar(QPointer<QToolBar>& bar);
    void WatchFloatingToolbar(const QPointer<QToolBar>& bar, int timer);
    void SetButtonCommand(QToolButton* button, int id);
    bool ShowTrayIcon();
    void Minimise();
    void SetStaysOnTop(bool on);

    CChildView* view_ = nullptr;
    std::unique_ptr<Router> router_;
    std::unique_ptr<CTrayIcon> tray_;
    WindowTimers timers_;
    std::map<int, QAction*> actions_;
    std::set<int> checkItems_;
    QMenu* fileMenu_ = nullptr;
    QPointer<QMenu> connectMenu_;
    QToolBar* mainBar_ = nullptr;
    QToolButton* firstButton_ = nullptr;
    QToolButton* screenshotButton_ = nullptr;
    COwnerDrawMenu* dropDown_ = nullptr;
    mainframe::StatusMessagePane* messagePane_ = nullptr;
    QLabel* indicatorPane_ = nullptr;
    QPointer<QToolBar> keyBar_;
    QPointer<QToolBar> recordBar_;
    bool hideOnClose_ = false;
    bool quit_ = false;
    bool topmostApplied_ = false;
    std::vector<std::unique_ptr<ViewFeature>> features_;
    bool featuresClosed_ = false;
    QMargins fittedMargins_;  // the frame the last fit knew; none while it was estimated
    // Fitting again after the window system reported another size: pending, and how many more
    // times for the client size it was last fitted to.
    static constexpr int kRefitsPerSize = 3;
    bool refitPending_ = false;
    int refitsLeft_ = kRefitsPerSize;
    QSize refitFor_;
};
