// The main frame as a window: its size at every zoom, menus and toolbar states of main and further
// windows, the Connect popup, close to tray, the command router, the frame's timers and floating
// toolbars, the status bar and the screenshot drop-down.
#include "app/MainFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "app/AppShellServices.h"
#include "app/OwnerDrawMenu.h"
#include "capture/StudioFeature.h"
#include "capture/VideoCodecCache.h"
#include "capture/VideoRecorder.h"
#include "capture/VideoRecorderFeature.h"
#include "core/CommandIds.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "link/Protocol.h"
#include "link/UdpAutodetect.h"
#include "link/ui/OpenUrl.h"
#include "link/ui/SystemInfo.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/ViewConnections.h"
#include "screen/ViewTimerIds.h"
#include "settings/PrivateFolder.h"
#include "settings/SettingsDialog.h"
#include "settings/UpdateFeature.h"
#include "tests/TestWait.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/PanelLayoutCheck.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

// No main window of these tests ever looks for phones beyond loopback.
class LoopbackAutodetectEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect()); }
};
const ::testing::Environment* const kLoopbackAutodetect =
    ::testing::AddGlobalTestEnvironment(new LoopbackAutodetectEnvironment);

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        CMainFrame::SetApplicationTarget(&app);
    }
    void TearDown() override
    {
        for (auto& frame : frames)
            delete frame.data();
        FlushDeletes();
        JoinRenderThreads();
        CMainFrame::SetApplicationTarget(nullptr);
    }

    CMainFrame* MainWindow()
    {
        frames.emplace_back(new CMainFrame());
        return frames.back();
    }
    CMainFrame* FurtherWindow()
    {
        frames.emplace_back(new CMainFrame(&NewLink()));
        return frames.back();
    }
    MemoryLink& NewLink()
    {
        links.push_back(std::make_unique<MemoryLink>());
        return *links.back();
    }
    // A phone greets the frame's view, which then shows it.
    MemoryLink& Connect(CMainFrame* frame, uint16_t width = 240, uint16_t height = 320)
    {
        MemoryLink& link = NewLink();
        link.SetView(frame->View());
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, width, height));
        EXPECT_EQ(frame->View()->ActiveLink(), &link);
        return link;
    }
    template <typename Feature>
    static Feature* ViewFeatureOf(CMainFrame* frame)
    {
        for (const auto& feature : frame->View()->Features())
            if (auto* found = dynamic_cast<Feature*>(feature.get()))
                return found;
        return nullptr;
    }
    // The button a floating or main toolbar shows for a command.
    static QWidget* ButtonOf(QToolBar* bar, CMainFrame* frame, int id)
    {
        return bar ? bar->widgetForAction(frame->FindAction(id)) : nullptr;
    }
    QMenu* TopMenu(CMainFrame* frame, const QString& title)
    {
        for (QAction* action : frame->menuBar()->actions())
            if (action->text() == title)
                return action->menu();
        return nullptr;
    }

    FakeTrayScope trays;
    RecordingTarget app;
    std::vector<std::unique_ptr<MemoryLink>> links;  // outlive the frames, as a view's own links do
    std::vector<QPointer<CMainFrame>> frames;
};

// --- size --------------------------------------------------------------------------------------

TEST_F(MainFrameTest, ClientAreaFollowsThePhoneScreenAtEveryZoom)
{
    for (const QSize screen : {QSize(240, 320), QSize(360, 640)}) {
        WriteRegInt("General", "Zoom", 1);
        CMainFrame* frame = MainWindow();
        frame->show();
        // Away from the desktop's top-left corner, so that a grown frame would reach past its edges.
        const QRect area = frame->screen()->availableGeometry();
        frame->move(area.topLeft() + QPoint(150, 120));
        Connect(frame, uint16_t(screen.width()), uint16_t(screen.height()));
        QSize chrome;
        for (int zoom = 1; zoom <= 4; ++zoom) {
            SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + " zoom " +
                         std::to_string(zoom));
            if (zoom > 1) {
                ASSERT_TRUE(frame->RouteCommand(zoom == 2 ? ID_ZOOM_2X : zoom == 3 ? ID_ZOOM_3X : ID_ZOOM_4X));
            }
            const QSize client(6 + screen.width() * zoom, 3 + screen.height() * zoom);
            // Menu bar, toolbar and status bar take the same room at every zoom.
            if (zoom == 1)
                chrome = frame->size() - frame->View()->size();
            EXPECT_EQ(frame->size() - frame->View()->size(), chrome);
            EXPECT_GT(chrome.height(), 0);
            // The whole screen when it fits the desktop; what fits when it does not.
            const QSize desktop = frame->screen()->availableGeometry().size();
            const QSize room = desktop - (frame->frameGeometry().size() - frame->size());
            const QSize shown = client.boundedTo(room - chrome);
            EXPECT_EQ(frame->View()->size(), shown);
            EXPECT_EQ(frame->View()->mapTo(frame, QPoint(0, 0)).x(), 0);
            EXPECT_EQ(frame->width(), shown.width());
            EXPECT_LE(frame->frameGeometry().width(), desktop.width());
            EXPECT_LE(frame->frameGeometry().height(), desktop.height());
            // The whole frame stays on the desktop, title bar to status bar, and the picture lies
            // between the toolbar and the status bar, under neither.
            EXPECT_TRUE(area.contains(frame->frameGeometry())) << frame->frameGeometry().x() << ","
                                                               << frame->frameGeometry().y();
            EXPECT_LT(frame->MainToolBar()->geometry().bottom(), frame->View()->geometry().top());
            EXPECT_LT(frame->View()->geometry().bottom(), frame->statusBar()->geometry().top());
            EXPECT_EQ(frame->statusBar()->geometry().bottom(), frame->height() - 1);
            // A second fit finds the client area right and changes nothing.
            const QSize before = frame->size();
            frame->FitToView(client.width(), client.height());
            EXPECT_EQ(frame->size(), before);
        }
        // The user cannot resize it.
        EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
    }
}

TEST_F(MainFrameTest, TheConnectionPanelSitsInsideTheScreenFrame)
{
    WriteRegInt("General", "Zoom", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    // 240 x 320 at zoom 1, without a phone: the panel is shown.
    EXPECT_EQ(frame->View()->size(), QSize(246, 323));
    ASSERT_NE(frame->View()->PanelControl(), nullptr);
    EXPECT_EQ(frame->View()->PanelControl()->geometry(), QRect(2, 1, 242, 321));
    ASSERT_TRUE(frame->RouteCommand(ID_ZOOM_2X));
    EXPECT_EQ(frame->View()->size(), QSize(486, 643));
    EXPECT_EQ(frame->View()->PanelControl()->geometry(), QRect(2, 1, 482, 641));
}

// The first shown top-level window of a kind.
template <typename Window>
Window* ShownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

TEST_F(MainFrameTest, OpenUrlAndSystemInfoOpenFromTheMenusAsTheUserFindsThem)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = NewLink();
    link.SetView(frame->View());
    link.Feed(phonesim::PhoneHello(0x1F | proto::CapsPhoneData, 0x12345678, 240, 320));
    link.Feed(MakeFrame(proto::MsgPhoneStatus, Bytes{0, 0, 1, 0, 0}));
    ASSERT_EQ(frame->View()->ActiveLink(), &link);

    // Open URL: typing goes on after "http://".
    ASSERT_TRUE(frame->RouteCommand(ID_OPEN_URL));
    COpenURL* url = ShownWindow<COpenURL>();
    ASSERT_NE(url, nullptr);
    EXPECT_FALSE(url->UrlEdit()->hasSelectedText());
    EXPECT_EQ(url->UrlEdit()->cursorPosition(), 7);

    // System Information opens on Tasks, also after it was closed on another tab.
    ASSERT_TRUE(frame->RouteCommand(ID_SYSTEM_INFO));
    CSystemInfo* info = ShownWindow<CSystemInfo>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SelectedTab(), sysinfo::TabTasks);
    info->SelectTab(sysinfo::TabThreads);
    ASSERT_TRUE(frame->RouteCommand(ID_SYSTEM_INFO));
    EXPECT_FALSE(info->isVisible());
    ASSERT_TRUE(frame->RouteCommand(ID_SYSTEM_INFO));
    ASSERT_EQ(ShownWindow<CSystemInfo>(), info);
    EXPECT_EQ(info->SelectedTab(), sysinfo::TabTasks);
}

TEST_F(MainFrameTest, AtZoomOneThePanelAndTheStatusBarKeepTheirTextsWhole)
{
    WriteRegInt("General", "Zoom", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    CHtmlCtrl* panel = frame->View()->PanelControl();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(WaitFor([&] { return panel->isVisible() && panel->toPlainText().contains("Check for Updates"); }));
    EXPECT_EQ(panel->width(), 242);
    EXPECT_EQ(BrokenWords(*panel->document()), QStringList());
    EXPECT_TRUE(TextInView(*panel, "Description"));
    EXPECT_TRUE(TextInView(*panel, "Check for Updates"));

    // Without a phone the message pane has the bar's width; what is still too long is cut with an
    // ellipsis and shown whole as the pane's tooltip.
    QLabel* pane = frame->statusBar()->findChildren<QLabel*>().value(0);
    ASSERT_NE(pane, nullptr);
    frame->SetStatusText("Copy screenshot to clipboard");
    EXPECT_EQ(frame->MessagePaneShownText(), "Copy screenshot to clipboard");
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(frame->MessagePaneShownText()), pane->contentsRect().width());
    EXPECT_TRUE(pane->toolTip().isEmpty());
    const QString longText = "Auto-Updater: no update server is set for this build.";
    frame->SetStatusText(longText);
    EXPECT_EQ(frame->MessagePaneText(), longText);
    EXPECT_TRUE(frame->MessagePaneShownText().endsWith(QChar(0x2026))) << frame->MessagePaneShownText().toStdString();
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(frame->MessagePaneShownText()), pane->contentsRect().width());
    EXPECT_EQ(pane->toolTip(), longText);

    // Command prompts likewise.
    frame->statusBar()->showMessage("Copy screenshot to clipboard");
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Copy screenshot to clipboard");
    frame->statusBar()->showMessage(longText);
    EXPECT_TRUE(frame->statusBar()->currentMessage().endsWith(QChar(0x2026)));
    EXPECT_EQ(frame->statusBar()->toolTip(), longText);
    frame->statusBar()->clearMessage();
    EXPECT_TRUE(frame->statusBar()->toolTip().isEmpty());
    EXPECT_EQ(frame->MessagePaneShownText(), CMainFrame::kIdleText);
}

// What the process holds in memory now.
int64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * int64_t(sysconf(_SC_PAGESIZE));
}

// The address sanitizer keeps freed memory in quarantine: resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeansFreed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMemoryMeansFreed = false;
#else
constexpr bool kResidentMemoryMeansFreed = true;
#endif
#else
constexpr bool kResidentMemoryMeansFreed = true;
#endif

TEST_F(MainFrameTest, AHugeScreenNeitherOutgrowsTheDesktopNorKeepsItsMemory)
{
    constexpr int64_t kMiB = 1024 * 1024;
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame);
    phonesim::EncodeOptions compressed;
    compressed.compress = true;
    const auto showScreen = [&](uint16_t w, uint16_t h) {
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, w, h));
        link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(w, h, 1), nullptr, compressed));
        frame->View()->repaint();
        QCoreApplication::processEvents();
    };
    showScreen(240, 320);
    showScreen(240, 320);
    const int64_t before = ResidentBytes();

    showScreen(4096, 4096);
    const QSize desktop = frame->screen()->availableGeometry().size();
    EXPECT_LE(frame->frameGeometry().width(), desktop.width());
    EXPECT_LE(frame->frameGeometry().height(), desktop.height());
    EXPECT_EQ(frame->View()->FrameBuffer().Width(), 4096);
    const int64_t held = ResidentBytes();
    EXPECT_GT(held - before, 100 * kMiB) << "the huge screen was not really shown";

    showScreen(240, 320);
    if (!kResidentMemoryMeansFreed)
        GTEST_SKIP() << "freed memory stays in the sanitizer's quarantine";
    const int64_t after = ResidentBytes();
    RecordProperty("resident_mib_before", int(before / kMiB));
    RecordProperty("resident_mib_huge", int(held / kMiB));
    RecordProperty("resident_mib_after", int(after / kMiB));
    EXPECT_LT(after - before, 20 * kMiB) << "before " << before / kMiB << " MiB, with the huge screen "
                                         << held / kMiB << " MiB, after " << after / kMiB << " MiB";
}

TEST_F(MainFrameTest, SizingAHiddenFrameLeavesItHidden)
{
    CMainFrame* frame = MainWindow();
    Connect(frame, 240, 320);
    frame->RouteCommand(ID_ZOOM_2X);
    EXPECT_EQ(frame->View()->size(), QSize(486, 643));
    EXPECT_TRUE(frame->isHidden());
}

// --- menus and toolbar -------------------------------------------------------------------------

struct StateCase {
    bool main;
    bool connected;
};

TEST_F(MainFrameTest, MenusAndToolbarOfMainAndFurtherWindowsConnectedOrNot)
{
    const QStringList mainFile = {"&Setup", "-", "Phone Installation", "-", "E&xit"};
    const QStringList furtherFile = {"&Close"};
    const QStringList mainOptionsTail = {"-", "Auto-Open USB Port(s)", "Connect From PC (USB)", "-",
                                         "Memory-Lock", "-", "Block Screensaver"};
    const QStringList furtherOptionsTail = {"Advanced", "Connect From PC (USB)", "-", "Memory-Lock", "-",
                                            "Block Screensaver"};
    const QStringList mainHelp = {"&Help", "&Online Resources (Harnwick)", "-", "Updates", "-",
                                  "&About Velmar ..."};
    const QStringList furtherHelp = {"&Help", "&Online Resources (Harnwick)", "-", "&About Velmar ..."};
    const QStringList viewTail = {"-", "&Always on top", "Popup on Activity", "-", "Stay in System &Tray"};
    const QStringList extras = {"Copy Clipboard from PC to Phone\t(Ctrl-V)",
                                "Copy Clipboard from Phone to PC\t(Ctrl-C)", "-", "Open URL in Phone Browser"};

    for (const StateCase c : {StateCase{true, false}, StateCase{true, true}, StateCase{false, false},
                              StateCase{false, true}}) {
        SCOPED_TRACE(std::string(c.main ? "main" : "further") + (c.connected ? " connected" : " not connected"));
        CMainFrame* frame = c.main ? MainWindow() : FurtherWindow();
        frame->show();
        if (c.connected && c.main)
            Connect(frame);
        if (!c.connected && !c.main)
            frame->View()->AttachConnection(nullptr);
        EXPECT_EQ(frame->IsMainWindow(), c.main);
        EXPECT_EQ(frame->View()->ActiveLink() != nullptr, c.connected);

        EXPECT_EQ(MenuTexts(frame->FileMenu()), c.main ? mainFile : furtherFile);
        const QStringList options = MenuTexts(TopMenu(frame, "&Options"));
        EXPECT_EQ(options.mid(options.size() - (c.main ? 7 : 6)), c.main ? mainOptionsTail : furtherOptionsTail);
        EXPECT_EQ(MenuTexts(TopMenu(frame, "&?")), c.main ? mainHelp : furtherHelp);
        const QStringList view = MenuTexts(TopMenu(frame, "View"));
        EXPECT_EQ(view.mid(view.size() - 5), viewTail);
        EXPECT_EQ(MenuTexts(TopMenu(frame, "Extras")), extras);

        // Toolbar: disconnect, screenshot, recording toolbar, key toolbar.
        EXPECT_EQ(frame->MainToolbarCommand(0), ID_DISCONNECT);
        EXPECT_EQ(frame->MainToolbarCommand(1), 0);
        EXPECT_EQ(frame->MainToolbarCommand(2), ID_SCREENSHOT_CLIPBOARD);
        EXPECT_EQ(frame->MainToolbarCommand(3), ID_RECORDING_BAR);
        EXPECT_EQ(frame->MainToolbarCommand(5), ID_KEY_BAR);

        frame->RefreshCommandStates();
        frame->RefreshAllMenuStates();
        EXPECT_EQ(frame->FindAction(ID_KEY_BAR)->isEnabled(), c.connected);
        EXPECT_EQ(frame->FindAction(ID_RECORDING_BAR)->isEnabled(), c.connected);
        EXPECT_FALSE(frame->FindAction(ID_KEY_BAR)->isChecked());
        EXPECT_EQ(frame->FindAction(ID_DISCONNECT)->isEnabled(), c.connected);
        EXPECT_EQ(frame->FindAction(ID_SCREENSHOT_CLIPBOARD)->isEnabled(), c.connected);
        // Items without an update handler stay enabled.
        EXPECT_TRUE(frame->FindAction(ID_SETUP)->isEnabled());
        EXPECT_FALSE(frame->FindAction(ID_ALWAYS_ON_TOP)->isChecked());
        EXPECT_FALSE(frame->FindAction(ID_STAY_IN_TRAY)->isChecked());
        // A shown frame cannot be opened from the tray.
        EXPECT_EQ(frame->QueryCommandState(ID_TRAY_OPEN)->enabled, false);
        frame->hide();
        EXPECT_EQ(frame->QueryCommandState(ID_TRAY_OPEN)->enabled, true);
    }
}

TEST_F(MainFrameTest, MenuStatesAreReadWhenTheMenuOpens)
{
    CMainFrame* frame = MainWindow();
    QMenu* view = TopMenu(frame, "View");
    WriteRegInt("View", "AlwaysOnTop", 1);
    WriteRegInt("View", "SendToTray", 1);
    emit view->aboutToShow();
    EXPECT_TRUE(frame->FindAction(ID_ALWAYS_ON_TOP)->isChecked());
    EXPECT_TRUE(frame->FindAction(ID_STAY_IN_TRAY)->isChecked());
    // The view answers for its own items.
    QMenu* zoom = view->actions().front()->menu();
    ASSERT_NE(zoom, nullptr);
    frame->View()->OnZoom(3);
    emit zoom->aboutToShow();
    EXPECT_FALSE(frame->FindAction(ID_ZOOM_2X)->isChecked());
    EXPECT_TRUE(frame->FindAction(ID_ZOOM_3X)->isChecked());
    // An update handler's text replaces the item's.
    app.states[ID_APP_ABOUT].text = QStringLiteral("About it");
    app.states[ID_APP_ABOUT].enabled = false;
    emit TopMenu(frame, "&?")->aboutToShow();
    EXPECT_EQ(frame->FindAction(ID_APP_ABOUT)->text(), QStringLiteral("About it"));
    EXPECT_FALSE(frame->FindAction(ID_APP_ABOUT)->isEnabled());
}

TEST_F(MainFrameTest, CommandsGoToTheViewFirstThenTheFrameThenTheApplication)
{
    CMainFrame* frame = MainWindow();
    // The view's zoom command.
    frame->FindAction(ID_ZOOM_2X)->trigger();
    EXPECT_EQ(frame->View()->Zoom(), 2);
    // The frame's own.
    frame->FindAction(ID_STAY_IN_TRAY)->trigger();
    EXPECT_EQ(ReadRegInt("View", "SendToTray", 0), 1);
    frame->FindAction(ID_STAY_IN_TRAY)->trigger();
    EXPECT_EQ(ReadRegInt("View", "SendToTray", 0), 0);
    EXPECT_TRUE(app.commands.empty());
    // Neither handles About; the application does.
    frame->FindAction(ID_APP_ABOUT)->trigger();
    EXPECT_EQ(app.commands, std::vector<int>{ID_APP_ABOUT});
    // Keyboard accelerators take the same road.
    app.commands.clear();
    EXPECT_TRUE(frame->RouteCommand(ID_EDIT_UNDO));
    EXPECT_EQ(app.commands, std::vector<int>{ID_EDIT_UNDO});
}

// A feature that claims a set of commands and one timer and logs what reaches it.
class LoggingFeature : public ViewFeature {
public:
    LoggingFeature(QString name, std::vector<QString>& log, std::vector<int> commands, int timer)
        : name_(std::move(name)), log_(log), commands_(std::move(commands)), timer_(timer)
    {
    }
    ~LoggingFeature() override { log_.push_back(name_ + " destroyed"); }
    bool OnCommand(int id) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) == commands_.end())
            return false;
        log_.push_back(name_ + QStringLiteral(" command %1").arg(id));
        return true;
    }
    void OnCommandTaken(int id) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) != commands_.end())
            log_.push_back(name_ + QStringLiteral(" taken %1").arg(id));
    }
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) == commands_.end())
            return false;
        state.text = name_;
        return true;
    }
    bool OnTimer(int id) override
    {
        if (id != timer_)
            return false;
        log_.push_back(name_ + QStringLiteral(" timer %1").arg(id));
        return true;
    }
    void OnClosing() override { log_.push_back(name_ + " closing"); }

private:
    QString name_;
    std::vector<QString>& log_;
    std::vector<int> commands_;
    int timer_;
};

TEST_F(MainFrameTest, FeaturesOfTheViewAnswerBeforeFeaturesOfTheFrame)
{
    constexpr int kShared = 40100, kFrameOnly = 40101, kFrameTimer = 950, kViewTimer = 951;
    std::vector<QString> log;
    CMainFrame* frame = MainWindow();
    frame->View()->AddFeature(std::make_unique<LoggingFeature>("view feature", log, std::vector<int>{kShared}, kViewTimer));
    // The frame feature also claims a command of the frame itself and the application's About.
    frame->AddFeature(std::make_unique<LoggingFeature>(
        "frame feature", log, std::vector<int>{kShared, kFrameOnly, ID_STAY_IN_TRAY}, kFrameTimer));

    EXPECT_TRUE(frame->RouteCommand(kShared));
    EXPECT_TRUE(frame->RouteCommand(kFrameOnly));
    EXPECT_TRUE(frame->RouteCommand(ID_STAY_IN_TRAY));  // the frame's own handler answers
    EXPECT_EQ(ReadRegInt("View", "SendToTray", 0), 1);
    // A command taken before a feature reaches it is still heard there, for its own part.
    EXPECT_EQ(log, (std::vector<QString>{"view feature command 40100", "frame feature taken 40100",
                                         "frame feature command 40101", "frame feature taken 32871"}));
    EXPECT_TRUE(app.commands.empty());

    EXPECT_EQ(frame->QueryCommandState(kShared)->text, QStringLiteral("view feature"));
    EXPECT_EQ(frame->QueryCommandState(kFrameOnly)->text, QStringLiteral("frame feature"));
    EXPECT_FALSE(frame->QueryCommandState(ID_STAY_IN_TRAY)->text.has_value());

    log.clear();
    frame->SetFrameTimer(kFrameTimer, 60000);
    frame->OnTimer(kFrameTimer);
    EXPECT_TRUE(frame->IsTimerActive(kFrameTimer));
    frame->SetFrameTimer(kViewTimer, 60000);
    frame->OnTimer(kViewTimer);  // a view feature's timer id means nothing to the frame
    EXPECT_FALSE(frame->IsTimerActive(kViewTimer));
    EXPECT_EQ(log, (std::vector<QString>{"frame feature timer 950"}));

    // Closing for good: both hear it, the frame's features go before the view and its features.
    log.clear();
    frame->OnFileExit();
    FlushDeletes();
    EXPECT_EQ(log, (std::vector<QString>{"frame feature closing", "view feature closing", "frame feature destroyed",
                                         "view feature destroyed"}));
}

// Shut-down deletes windows left open without closing them: their features still hear the close
// before they go, once.
TEST_F(MainFrameTest, FeaturesHearTheCloseAlsoWhenTheFrameIsDeletedUnclosed)
{
    for (const bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "closed, then deleted" : "deleted unclosed");
        std::vector<QString> log;
        QPointer<CMainFrame> frame = FurtherWindow();
        frame->AddFeature(std::make_unique<LoggingFeature>("frame feature", log, std::vector<int>{}, 0));
        if (closedFirst)
            frame->close();
        delete frame.data();
        FlushDeletes();
        ASSERT_TRUE(frame.isNull());
        EXPECT_EQ(log, (std::vector<QString>{"frame feature closing", "frame feature destroyed"}));
    }
}

// The main window's start hands a renamed installer left from the last run to the updater, which
// deletes only a regular file of its own folder; a further window leaves it.
TEST_F(MainFrameTest, AnInstallerLeftFromTheLastRunIsDeletedOnlyFromTheUpdatersFolder)
{
    const QString folder = UpdaterTempFolder();
    ASSERT_TRUE(EnsurePrivateFolder(folder));
    const QString outside = QDir(folder).filePath("../outside.txt");
    const QString outsideClean = QDir::cleanPath(outside);
    const QString link = QDir(folder).filePath("link.sh");
    const QString sub = QDir(folder).filePath("sub");
    const QString fifo = QDir(folder).filePath("fifo");
    const auto makeFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    ASSERT_TRUE(makeFile(outsideClean));
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(outsideClean, link));
    ASSERT_TRUE(QDir().mkpath(sub));
    ::unlink(QFile::encodeName(fifo).constData());
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case {
        const char* name;
        QString stored;
        bool mainWindow;
        bool deleted;
    } cases[] = {
        {"renamed installer", QDir(folder).filePath("phone-setup.sh"), true, true},
        {"default name", QDir(folder).filePath("Update-Velmar.exe"), true, true},
        {"renamed installer, further window", QDir(folder).filePath("phone-setup.sh"), false, false},
        {"outside the folder", outsideClean, true, false},
        {"outside through ..", outside, true, false},
        {"a link in the folder", link, true, false},
        {"a folder in the folder", sub, true, false},
        {"a fifo in the folder", fifo, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFileInfo before(c.stored);
        if (!before.exists() && !before.isSymLink()) {
            ASSERT_TRUE(makeFile(c.stored));
        }
        WriteRegString("AutoUpdate", "DeleteTempFile", c.stored);
        CMainFrame* frame = c.mainWindow ? MainWindow() : FurtherWindow();
        const auto& features = frame->View()->Features();
        ASSERT_EQ(std::any_of(features.begin(), features.end(),
                              [](const auto& f) { return dynamic_cast<UpdateFeature*>(f.get()) != nullptr; }),
                  c.mainWindow);
        const QFileInfo after(c.stored);
        EXPECT_EQ(!after.exists() && !after.isSymLink(), c.deleted);
        EXPECT_EQ(ReadRegString("AutoUpdate", "DeleteTempFile", "unset"), c.mainWindow ? QString() : c.stored);
        delete frame;
        FlushDeletes();
    }
    EXPECT_TRUE(QFile::exists(outsideClean));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(sub).isDir());
    EXPECT_TRUE(QFileInfo(fifo).exists());
}

// --- keyboard ----------------------------------------------------------------------------------

// The characters and keys the phone was sent, in order: "c9" a character 9, "k14" key 14.
std::vector<std::string> PhoneInput(const MemoryLink& link)
{
    std::vector<std::string> got;
    for (const Bytes& w : link.writes) {
        if (w.size() > 8 && w[6] == proto::MsgChar)
            got.push_back("c" + std::to_string(int(w[7]) << 8 | int(w[8])));
        else if (w.size() > 8 && w[6] == proto::MsgKey)
            got.push_back("k" + std::to_string(int(w[11])));
    }
    return got;
}

class MainFrameKeyboardTest : public MainFrameTest {
protected:
    // A shown, active main window with a phone, the keyboard on its view.
    CMainFrame* ActiveFrameWithPhone(MemoryLink*& link)
    {
        CMainFrame* frame = MainWindow();
        link = &Connect(frame);
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame, 10000));
        frame->View()->setFocus();
        EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == frame->View(); }));
        link->writes.clear();
        return frame;
    }
};

TEST_F(MainFrameKeyboardTest, TabAndShiftTabGoToThePhoneAndTheViewKeepsTheKeyboard)
{
    MemoryLink* link = nullptr;
    CMainFrame* frame = ActiveFrameWithPhone(link);
    QWindow* window = frame->windowHandle();
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), frame->View());
    // A later key still goes to the phone.
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(PhoneInput(*link), (std::vector<std::string>{"c9", "c9", "k14", "k14"}));
    EXPECT_EQ(QApplication::focusWidget(), frame->View());
    // No button of the frame can take the keyboard.
    frame->OnToggleKeyToolbar();
    for (QToolButton* button : frame->findChildren<QToolButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->toolTip().toStdString();
    for (QToolButton* button : frame->KeyToolbar()->findChildren<QToolButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->toolTip().toStdString();
}

TEST_F(MainFrameKeyboardTest, AltChordsAndF10AreTheFramesNeverThePhones)
{
    MemoryLink* link = nullptr;
    CMainFrame* frame = ActiveFrameWithPhone(link);
    QWindow* window = frame->windowHandle();
    QTest::keyClick(window, Qt::Key_F10);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(window, Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(PhoneInput(*link).empty());
    // Ctrl+Alt (AltGr on some keyboards) is no system chord.
    QTest::keyClick(window, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(PhoneInput(*link), (std::vector<std::string>{"k14", "k14"}));
    // A menu mnemonic opens its menu; the Alt key alone is the menu bar's too.
    link->writes.clear();
    QTest::keyClick(window, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return frame->FileMenu()->isVisible(); }));
    frame->FileMenu()->close();
    QTest::keyClick(window, Qt::Key_Alt);
    EXPECT_TRUE(PhoneInput(*link).empty());
}

TEST_F(MainFrameTest, OptionsCommandsShowTheirPromptsInTheStatusBarWhenHighlighted)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    const std::vector<std::pair<int, QString>> prompts = {
        {ID_COMPRESSION_1, "Fastest, but least compression"},
        {ID_COMPRESSION_5, "Very slow, but best compression"},
        {ID_PROFILE_FULL_SPEED, "Update screen as fast as possible"},
        {ID_PROFILE_NORMAL, "Normal speed, saves resources"},
        {ID_MEMORY_LOCK, "Prevent from being stopped  by the Phone!"},
        {ID_OVERDRIVE, "Enable for a speed boost!"},
    };
    for (const auto& [id, prompt] : prompts) {
        SCOPED_TRACE(id);
        QAction* action = frame->FindAction(id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->statusTip(), prompt);
    }
    // Highlighting the item in its open menu puts the prompt in the bar.
    QMenu* options = TopMenu(frame, "&Options");
    ASSERT_NE(options, nullptr);
    QMenu* profiles = nullptr;
    for (QAction* item : options->actions())
        if (item->menu() && item->text() == QStringLiteral("Profiles"))
            profiles = item->menu();
    ASSERT_NE(profiles, nullptr);
    profiles->popup(frame->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(WaitFor([&] { return profiles->isVisible(); }));
    profiles->setActiveAction(frame->FindAction(ID_PROFILE_NORMAL));
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("Normal speed, saves resources"));
    profiles->close();
}

TEST_F(MainFrameTest, FirstButtonSwitchesBetweenDisconnectAndConnect)
{
    CMainFrame* frame = MainWindow();
    frame->ShowConnectButton();
    EXPECT_EQ(frame->MainToolbarCommand(0), ID_CONNECT_PC_SUITE);
    auto* button = qobject_cast<QToolButton*>(frame->MainToolBar()->widgetForAction(frame->MainToolBar()->actions()[0]));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Connect via PC Suite/mRouter"));
    button->click();
    EXPECT_TRUE(app.commands.empty());  // the view takes it first
    frame->ShowDisconnectButton();
    EXPECT_EQ(frame->MainToolbarCommand(0), ID_DISCONNECT);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Disconnect from your phone"));
}

// --- Connect popup -----------------------------------------------------------------------------

TEST_F(MainFrameTest, ConnectPopupListsWhatTheViewOffers)
{
    CMainFrame* frame = MainWindow();
    const QStringList plainFile = {"&Setup", "-", "Phone Installation", "-", "E&xit"};
    // No port and no phone: no popup and no extra separator.
    EXPECT_EQ(MenuTexts(frame->FileMenu()), plainFile);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);

    // One idle USB phone.
    frame->RebuildConnectMenu({{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}});
    QStringList withPopup = plainFile;
    withPopup.prepend("-");
    withPopup.prepend("Connect ...");
    EXPECT_EQ(MenuTexts(frame->FileMenu()), withPopup);
    ASSERT_NE(frame->ConnectMenu(), nullptr);
    EXPECT_EQ(MenuTexts(frame->ConnectMenu()), QStringList{"Nokia N95\t(COM7)"});
    EXPECT_EQ(frame->ConnectMenu()->actions()[0]->data().toInt(), ID_CONNECT_USB_FIRST);
    EXPECT_TRUE(frame->ConnectMenu()->menuAction()->isEnabled());

    // Detected WLAN phones with outside names; the popup is rebuilt in place.
    frame->RebuildConnectMenu({
        {ID_CONNECT_USB_FIRST + 2, UsbConnectText("Nokia E71;ttyACM1"), false, true},
        {ID_CONNECT_WLAN_FIRST, WlanConnectText("R&D\nphone\x01"), false, true},
        {ID_CONNECT_WLAN_FIRST + 4, WlanConnectText("Bob\tE90"), true, false},
    });
    EXPECT_EQ(MenuTexts(frame->FileMenu()), withPopup);
    EXPECT_EQ(MenuTexts(frame->ConnectMenu()),
              (QStringList{"Nokia E71\t(ttyACM1)", "R&&Dphone\t(WLAN)", "BobE90\t(WLAN)"}));
    const QList<QAction*> items = frame->ConnectMenu()->actions();
    EXPECT_EQ(items[1]->data().toInt(), ID_CONNECT_WLAN_FIRST);
    EXPECT_TRUE(items[1]->isEnabled());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_FALSE(items[2]->isEnabled());
    EXPECT_TRUE(items[2]->isChecked());
    // Choosing one goes through the router to the view, which connects its detected phone.
    items[1]->trigger();
    EXPECT_TRUE(app.commands.empty());

    // Nothing left to offer: the popup and its separator go.
    frame->RebuildConnectMenu({});
    EXPECT_EQ(MenuTexts(frame->FileMenu()), plainFile);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
}

TEST_F(MainFrameTest, ConnectPopupGoesWhenConnectingFromThePcIsOff)
{
    CMainFrame* frame = MainWindow();
    const std::vector<ConnectMenuEntry> usb = {{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}};
    frame->RebuildConnectMenu(usb);
    ASSERT_NE(frame->ConnectMenu(), nullptr);
    WriteRegInt("USB", "ConnectFromPC", 0);
    frame->RebuildConnectMenu(usb);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
    EXPECT_EQ(MenuTexts(frame->FileMenu()).front(), QStringLiteral("&Setup"));
    // Off twice in a row leaves the File menu alone.
    frame->RebuildConnectMenu(usb);
    EXPECT_EQ(MenuTexts(frame->FileMenu()).front(), QStringLiteral("&Setup"));
}

TEST_F(MainFrameTest, FurtherWindowHasNoConnectPopup)
{
    CMainFrame* frame = FurtherWindow();
    frame->RebuildConnectMenu({{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}});
    EXPECT_EQ(MenuTexts(frame->FileMenu()), QStringList{"&Close"});
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
}

// --- close to tray -----------------------------------------------------------------------------

struct CloseCase {
    const char* what;
    bool main;
    int sendToTray;
    bool exitCommand;   // "E&xit" instead of the close box
    bool trayAvailable;
    bool trayAccepts;
    const char* outcome;  // "tray", "minimised" or "closed"
};

TEST_F(MainFrameTest, CloseBoxSendsTheMainWindowToTheTrayOnlyWhenATrayTakesTheIcon)
{
    const CloseCase cases[] = {
        {"main, tray wanted", true, 1, false, true, true, "tray"},
        {"main, tray wanted, no tray", true, 1, false, false, true, "minimised"},
        {"main, tray wanted, icon refused", true, 1, false, true, false, "minimised"},
        {"main, tray not wanted", true, 0, false, true, true, "closed"},
        {"main, exit command", true, 1, true, true, true, "closed"},
        {"further, tray wanted", false, 1, false, true, true, "closed"},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        trays.desktop->available = c.trayAvailable;
        trays.desktop->accepts = c.trayAccepts;
        trays.desktop->requests.clear();
        WriteRegInt("View", "SendToTray", c.sendToTray);
        QPointer<CMainFrame> frame = c.main ? MainWindow() : FurtherWindow();
        frame->show();
        if (c.exitCommand)
            frame->RouteCommand(ID_APP_EXIT);
        else
            frame->close();
        FlushDeletes();
        const std::string outcome = c.outcome;
        ASSERT_EQ(frame.isNull(), outcome == "closed");
        if (outcome == "closed") {
            EXPECT_TRUE(trays.desktop->requests.empty() ||
                        trays.desktop->requests == std::vector<TrayBackend::Request>{TrayBackend::Request::Delete});
            continue;
        }
        EXPECT_EQ(frame->isVisible(), outcome == "minimised");
        EXPECT_EQ(frame->isMinimized(), outcome == "minimised");
        EXPECT_EQ(frame->Tray().IsShown(), outcome == "tray");
        if (outcome == "tray") {
            EXPECT_EQ(trays.desktop->requests, std::vector<TrayBackend::Request>{TrayBackend::Request::Add});
            EXPECT_EQ(trays.desktop->tips.back(), QStringLiteral("Velmar"));
        }
    }
}

TEST_F(MainFrameTest, TrayOpenBringsTheWindowBackAndRemovesTheIcon)
{
    WriteRegInt("View", "SendToTray", 1);
    QPointer<CMainFrame> frame = MainWindow();
    frame->show();
    frame->close();
    ASSERT_TRUE(frame->isHidden());
    // A double click on the icon runs the tray menu's first item, "&Open".
    EXPECT_EQ(frame->Tray().OnTrayNotification(frame->Tray().MenuId(), TrayMouseEvent::LeftDoubleClick), 1);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->Tray().IsShown());
    EXPECT_EQ(trays.desktop->requests,
              (std::vector<TrayBackend::Request>{TrayBackend::Request::Add, TrayBackend::Request::Delete}));
    // The send-to-tray command hides it again.
    frame->RouteCommand(ID_SEND_TO_TRAY);
    EXPECT_TRUE(frame->isHidden());
    EXPECT_TRUE(frame->Tray().IsShown());
    // The tray's "&Exit" really closes it, and the icon goes with the frame.
    frame->Tray().OnTrayNotification(frame->Tray().MenuId(), TrayMouseEvent::RightButtonUp);
    frame->RouteCommand(ID_APP_EXIT);
    FlushDeletes();
    EXPECT_TRUE(frame.isNull());
    EXPECT_EQ(trays.desktop->requests.back(), TrayBackend::Request::Delete);
}

TEST_F(MainFrameTest, AWindowInTheTrayStaysHiddenWhateverTheViewAsks)
{
    WriteRegInt("View", "SendToTray", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->close();
    ASSERT_TRUE(frame->isHidden());
    Connect(frame, 240, 320);           // attaching shows the frame normally
    frame->RouteCommand(ID_ZOOM_2X);    // sizing
    frame->PopUp();                     // popup on activity
    WriteRegInt("View", "AlwaysOnTop", 1);
    frame->ApplyAlwaysOnTop();
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(frame->View()->size(), QSize(486, 643));
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainFrameTest, AlwaysOnTopFollowsTheSettingAndKeepsAShownWindowShown)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->RouteCommand(ID_ALWAYS_ON_TOP);
    EXPECT_EQ(ReadRegInt("View", "AlwaysOnTop", 0), 1);
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(frame->isVisible());
    frame->RouteCommand(ID_ALWAYS_ON_TOP);
    EXPECT_EQ(ReadRegInt("View", "AlwaysOnTop", 0), 0);
    EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(MainFrameTest, MinimisedWindowIsRestoredWhenAPhoneAttaches)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->showMinimized();
    Connect(frame);
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());
}

// --- timers and floating toolbars ---------------------------------------------------------------

TEST_F(MainFrameTest, FloatingToolbarsOpenBesideTheFrameAndCloseAgain)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->move(300, 100);
    Connect(frame);
    frame->RouteCommand(ID_KEY_BAR);
    QToolBar* keys = frame->KeyToolbar();
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->isVisible());
    EXPECT_EQ(keys->pos(), QPoint(frame->frameGeometry().x() + frame->frameGeometry().width(),
                                  frame->frameGeometry().y() + 42));
    QList<int> ids;
    for (QAction* action : keys->actions())
        ids << action->data().toInt();
    EXPECT_EQ(ids, (QList<int>{ID_KEY_TASK_LIST, ID_KEY_ABC, ID_KEY_CLEAR, ID_KEY_STAR, ID_KEY_HASH, ID_KEY_ON_OFF}));
    EXPECT_EQ(keys->orientation(), Qt::Vertical);
    EXPECT_TRUE(frame->FindAction(ID_KEY_BAR)->isChecked());
    EXPECT_EQ(frame->TimerInterval(IDT_KEYBAR_WATCH), 200);

    frame->RouteCommand(ID_RECORDING_BAR);
    QToolBar* recording = frame->RecordingToolbar();
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->pos(), QPoint(frame->frameGeometry().x() - recording->frameGeometry().width(),
                                       frame->frameGeometry().y() + 42));
    EXPECT_TRUE(frame->FindAction(ID_RECORD_START)->isCheckable());
    EXPECT_FALSE(frame->FindAction(ID_RECORD_PAUSE)->isEnabled());  // never enabled
    EXPECT_FALSE(frame->FindAction(ID_RECORD_STOP)->isEnabled());

    // Moving the frame takes them along.
    frame->move(320, 120);
    EXPECT_EQ(keys->pos().y(), frame->frameGeometry().y() + 42);
    EXPECT_EQ(recording->pos().y(), frame->frameGeometry().y() + 42);

    // Toggling again removes the key toolbar.
    frame->RouteCommand(ID_KEY_BAR);
    EXPECT_EQ(frame->KeyToolbar(), nullptr);
    EXPECT_FALSE(frame->IsTimerActive(IDT_KEYBAR_WATCH));
    EXPECT_FALSE(frame->FindAction(ID_KEY_BAR)->isChecked());
}

// The windows the program places beside a frame stay on the desktop's free area whatever edge the
// frame is at: there they overlap the frame rather than leave the screen.
TEST_F(MainFrameTest, ToolbarsAndStudioBesideAFrameAtTheDesktopsEdgeStayOnIt)
{
    struct Case {
        const char* where;
        int zoom;
        bool rightEdge;  // else the left edge; always at the top
    };
    for (const Case c : {Case{"top left", 1, false}, Case{"top left, wide", 2, false}, Case{"top right", 1, true}}) {
        SCOPED_TRACE(c.where);
        WriteRegInt("General", "Zoom", c.zoom);
        CMainFrame* frame = MainWindow();
        frame->show();
        Connect(frame);
        const QRect area = frame->screen()->availableGeometry();
        const QPoint corner(c.rightEdge ? area.right() + 1 - frame->frameGeometry().width() : area.left(), area.top());
        frame->move(corner);
        ASSERT_EQ(frame->frameGeometry().topLeft(), corner);

        frame->RouteCommand(ID_KEY_BAR);
        frame->RouteCommand(ID_RECORDING_BAR);
        frame->RouteCommand(ID_SCREENSHOT_STUDIO);
        StudioFeature* studio = ViewFeatureOf<StudioFeature>(frame);
        ASSERT_TRUE(studio && studio->Studio());
        ASSERT_TRUE(frame->KeyToolbar() && frame->RecordingToolbar());
        const QRect main = frame->frameGeometry();
        const QRect keys = frame->KeyToolbar()->frameGeometry();
        const QRect recording = frame->RecordingToolbar()->frameGeometry();
        const QRect shots = studio->Studio()->frameGeometry();
        for (const QRect& placed : {keys, recording, shots})
            EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                               << placed.height();
        // The bars 42 pixels below the frame's top; the studio's title bar level with the frame's.
        EXPECT_EQ(keys.top(), main.top() + 42);
        EXPECT_EQ(recording.top(), main.top() + 42);
        EXPECT_EQ(shots.top(), main.top());
        // Beside the frame where there is room, at the desktop's edge where there is none.
        EXPECT_EQ(recording.left(), c.rightEdge ? main.left() - recording.width() : area.left());
        EXPECT_EQ(keys.left(), c.rightEdge ? area.right() + 1 - keys.width() : main.right() + 1);
        frame->RouteCommand(ID_SCREENSHOT_STUDIO);
        EXPECT_EQ(studio->Studio(), nullptr);
    }
}

TEST_F(MainFrameTest, WatchTimerStopsOnceTheToolbarIsClosedByHand)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    Connect(frame);
    frame->RouteCommand(ID_RECORDING_BAR);
    frame->OnTimer(IDT_RECBAR_WATCH);
    EXPECT_TRUE(frame->IsTimerActive(IDT_RECBAR_WATCH));
    frame->RecordingToolbar()->hide();
    frame->OnTimer(IDT_RECBAR_WATCH);
    EXPECT_FALSE(frame->IsTimerActive(IDT_RECBAR_WATCH));
    EXPECT_FALSE(frame->FindAction(ID_RECORDING_BAR)->isChecked());
}

TEST_F(MainFrameTest, Timer500RemovesFloatingToolbarsOnlyOnceThePhoneIsGone)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    Connect(frame);
    frame->RouteCommand(ID_KEY_BAR);
    frame->RouteCommand(ID_RECORDING_BAR);
    frame->SetFrameTimer(IDT_CLOSE_FLOATING_BARS, 10);
    frame->OnTimer(IDT_CLOSE_FLOATING_BARS);
    EXPECT_NE(frame->KeyToolbar(), nullptr);
    EXPECT_NE(frame->RecordingToolbar(), nullptr);
    EXPECT_FALSE(frame->IsTimerActive(IDT_CLOSE_FLOATING_BARS));

    // The phone leaves; the view starts the frame's timers.
    frame->View()->OnConnectionLost(frame->View()->ActiveLink());
    EXPECT_EQ(frame->TimerInterval(IDT_CLOSE_FLOATING_BARS), 200);
    EXPECT_EQ(frame->TimerInterval(IDT_RESCAN_PORTS), 2000);
    frame->OnTimer(IDT_CLOSE_FLOATING_BARS);
    EXPECT_EQ(frame->KeyToolbar(), nullptr);
    EXPECT_EQ(frame->RecordingToolbar(), nullptr);
    EXPECT_FALSE(frame->FindAction(ID_KEY_BAR)->isEnabled());
}

TEST_F(MainFrameTest, ConnectTimersRebuildThePopupOnceAndOtherTimersStop)
{
    CMainFrame* frame = MainWindow();
    for (const int timer : {int(IDT_RESCAN_PORTS), int(IDT_REBUILD_CONNECT_MENU)}) {
        frame->RebuildConnectMenu({{ID_CONNECT_WLAN_FIRST, WlanConnectText("E71"), false, true}});
        ASSERT_NE(frame->ConnectMenu(), nullptr);
        frame->SetFrameTimer(timer, 1500);
        // The view has nothing to offer now.
        frame->OnTimer(timer);
        EXPECT_EQ(frame->ConnectMenu(), nullptr) << timer;
        EXPECT_FALSE(frame->IsTimerActive(timer)) << timer;
    }
    frame->SetFrameTimer(77, 1000);
    frame->OnTimer(77);
    EXPECT_FALSE(frame->IsTimerActive(77));
}

// --- status bar and screenshot drop-down ------------------------------------------------------

TEST_F(MainFrameTest, StatusBarShowsTheIdleTextTheViewsTextsAndItsPane)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    EXPECT_EQ(frame->MessagePaneText(), QStringLiteral("Harnwick"));
    frame->View()->SetStatusText(QStringLiteral("Rendering 42%"));
    EXPECT_EQ(frame->MessagePaneText(), QStringLiteral("Rendering 42%"));
    // A command prompt takes the bar for a moment; afterwards the idle text is back.
    frame->statusBar()->showMessage(QStringLiteral("Disconnect from your phone"));
    frame->statusBar()->clearMessage();
    EXPECT_EQ(frame->MessagePaneText(), QStringLiteral("Harnwick"));
    Connect(frame);
    frame->RefreshCommandStates();
    EXPECT_EQ(frame->IndicatorPaneText(), frame->View()->StatusPane());
    EXPECT_GE(frame->statusBar()->findChildren<QLabel*>().size(), 2);
}

TEST_F(MainFrameTest, ScreenshotDropDownSwitchesTheButtonAndIsRemembered)
{
    CMainFrame* frame = MainWindow();
    COwnerDrawMenu* drop = frame->ScreenshotDropDown();
    ASSERT_NE(drop, nullptr);
    ASSERT_EQ(drop->Items().size(), 2u);
    EXPECT_EQ(drop->Items()[0].action->data().toInt(), ID_SCREENSHOT_COPY_MODE);
    EXPECT_EQ(drop->Items()[1].action->data().toInt(), ID_SCREENSHOT_SAVE_MODE);
    for (const OwnerDrawMenuItem& item : drop->Items()) {
        EXPECT_EQ(drop->MeasureItem(item.action), QSize(19, 37));
        EXPECT_FALSE(item.icon.isNull());
    }
    drop->Items()[1].action->trigger();
    EXPECT_EQ(frame->MainToolbarCommand(2), ID_SCREENSHOT_SAVE);
    EXPECT_EQ(ReadRegInt("Screenshot", "ClipboardAction", 0), 1);
    // A new frame starts in save mode.
    CMainFrame* next = MainWindow();
    EXPECT_EQ(next->MainToolbarCommand(2), ID_SCREENSHOT_SAVE);
    next->RouteCommand(ID_SCREENSHOT_COPY_MODE);
    EXPECT_EQ(next->MainToolbarCommand(2), ID_SCREENSHOT_CLIPBOARD);
    EXPECT_EQ(ReadRegInt("Screenshot", "ClipboardAction", 1), 0);
}

// "Save screenshot" through the real shell's save dialog: it opens on the proposed name and its
// type, and a bare name typed with another type chosen is written in that type.
TEST_F(MainFrameTest, SaveScreenshotDialogStartsOnTheProposedTypeAndWritesTheChosenOne)
{
    QTemporaryDir dir;
    WriteRegString("Screenshot", "Last", dir.filePath("shot1.png"));
    AppShellServices services;
    ScopedShellServices installed(&services);
    CMainFrame* frame = MainWindow();
    Connect(frame);
    QString startedOn, startedWith;
    QTimer user;  // plays the user once the dialog is up
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        user.stop();
        startedOn = dialog->selectedNameFilter();
        startedWith = dialog->selectedFiles().value(0);
        dialog->selectNameFilter(QStringLiteral("JPEG (*.jpg)"));
        dialog->selectFile(dir.filePath("pic"));
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    });
    user.start(10);
    frame->RouteCommand(ID_SCREENSHOT_SAVE);
    EXPECT_FALSE(user.isActive());
    EXPECT_EQ(startedOn, QStringLiteral("PNG (*.png)"));
    EXPECT_EQ(startedWith, dir.filePath("shot2.png"));
    QFile written(dir.filePath("pic.jpg"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(3).startsWith("\xFF\xD8\xFF"));  // a JPEG
    EXPECT_FALSE(QFile::exists(dir.filePath("pic")));
    EXPECT_EQ(ReadRegString("Screenshot", "Last"), dir.filePath("pic.jpg"));
}

TEST_F(MainFrameTest, FurtherWindowOpensAroundTheLinkThroughTheViewsHook)
{
    ScopedFakeShell shell;
    shell.shell.furtherFrame = [this](CPhoneLink* l) { frames.emplace_back(CMainFrame::OpenFurtherWindow(l)); };
    MemoryLink& link = NewLink();
    EXPECT_TRUE(Shell().OpenFurtherFrame(&link));
    ASSERT_EQ(frames.size(), 1u);
    CMainFrame* frame = frames.back();
    EXPECT_FALSE(frame->IsMainWindow());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmar"));
    EXPECT_EQ(link.View(), frame->View());
    EXPECT_EQ(frame->Tray().MenuId(), 0);
}

// --- what a user reaches ---------------------------------------------------------------------

// Closes whatever modal dialog is still open after a while, so that a test that fails to drive one
// fails instead of waiting for ever.
class ModalGuard {
public:
    ModalGuard()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        timer_.start(60000);
    }

private:
    QTimer timer_;
};

class MainFrameUserTest : public MainFrameTest {
protected:
    // Starts a recording with the recording toolbar's buttons, as the user does, into the file the
    // save dialog names; the phone shows a few frames; Stop ends it. Returns the file written.
    QString RecordWithTheToolbar(CMainFrame* frame, MemoryLink& link, FakeShellServices& shell)
    {
        shell.saveFile = dir.filePath(QStringLiteral("clip"));
        // The button comes alive with the phone, at the frame's next look at its buttons.
        EXPECT_TRUE(WaitFor([&] { return frame->FindAction(ID_RECORDING_BAR)->isEnabled(); }));
        QTest::mouseClick(ButtonOf(frame->MainToolBar(), frame, ID_RECORDING_BAR), Qt::LeftButton);
        EXPECT_NE(frame->RecordingToolbar(), nullptr);
        QTest::mouseClick(ButtonOf(frame->RecordingToolbar(), frame, ID_RECORD_START), Qt::LeftButton);
        VideoRecorderFeature* recorder = ViewFeatureOf<VideoRecorderFeature>(frame);
        EXPECT_TRUE(recorder && recorder->Recorder() && recorder->Recorder()->GetState() == CVideoRecorder::Recording);
        for (int n = 1; n <= 3; ++n)
            link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(240, 320, n), nullptr, {}));
        // The Stop button is pressed while the recording toolbar is still up.
        QWidget* stop = ButtonOf(frame->RecordingToolbar(), frame, ID_RECORD_STOP);
        EXPECT_TRUE(stop && stop->isEnabled());
        if (stop)
            QTest::mouseClick(stop, Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return recorder && recorder->RendersFinished() == 1; }));
        EXPECT_TRUE(recorder && recorder->LastRenderFailure().isEmpty());
        return ReadRegString(QStringLiteral("AVI"), QStringLiteral("Last"));
    }

    QTemporaryDir dir;
};

// File > Setup opens the program's own Settings dialog: its video page offers the codec list the
// recorder reads, and the codec chosen there is the one the next recording is written with.
TEST_F(MainFrameUserTest, TheSetupDialogOffersTheThreeCodecsAndTheNextRecordingUsesTheChosenOne)
{
    ScopedFakeShell scoped;
    AppShellServices program;
    scoped.shell.setup = [&program](QWidget* parent) { return program.ShowSetupDialog(parent); };
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame);

    QStringList offered;
    bool listEnabled = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CSettingsTreeDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        user.stop();
        // The page "Video (AVI/FLV)" in the tree, its codec list, the second entry, OK.
        QTreeWidget* tree = dialog->Tree();
        const QList<QTreeWidgetItem*> found = tree->findItems(QStringLiteral("Video (AVI/FLV)"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
        QWidget* page = dialog->Page(3)->PageWindow();
        ASSERT_TRUE(page && page->isVisible());
        auto* codecs = page->findChild<QComboBox*>();
        ASSERT_NE(codecs, nullptr);
        for (int i = 0; i < codecs->count(); ++i)
            offered << codecs->itemText(i);
        listEnabled = codecs->isEnabled();
        QTest::keyClick(codecs, Qt::Key_Down);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    user.start(10);
    ModalGuard guard;
    frame->FindAction(ID_SETUP)->trigger();
    EXPECT_EQ(scoped.shell.setupDialogs, 1);
    EXPECT_EQ(offered, (QStringList{"Uncompressed AVI", "Flash Screen Video FLV (YouTube)",
                                    "Flash Screen Video FLV (Generic)"}));
    EXPECT_TRUE(listEnabled);
    const std::vector<VideoCodecEntry>& cache = VideoCodecCache::Global().Entries();
    ASSERT_GE(cache.size(), 2u);
    EXPECT_EQ(ReadRegString(QStringLiteral("AVI"), QStringLiteral("Codec")), CodecIdText(cache[1].info));

    // The next recording is an FLV file.
    const QString written = RecordWithTheToolbar(frame, link, scoped.shell);
    ASSERT_EQ(scoped.shell.saveQuestions.size(), 1u);
    EXPECT_EQ(scoped.shell.saveQuestions[0].filter, QStringLiteral("Video files (*.flv)"));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << written.toStdString();
    EXPECT_EQ(file.read(3), QByteArray("FLV"));
}

// "Stop recording ..." stops the recorder (the view's part) and takes the recording toolbar away
// (the frame's part); the toolbar button that showed it is no longer pressed.
TEST_F(MainFrameUserTest, StopRecordingEndsTheRecordingAndTakesTheRecordingToolbarAway)
{
    ScopedFakeShell scoped;
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame);
    const QString written = RecordWithTheToolbar(frame, link, scoped.shell);
    FlushDeletes();
    EXPECT_EQ(frame->RecordingToolbar(), nullptr);
    EXPECT_FALSE(frame->FindAction(ID_RECORDING_BAR)->isChecked());
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << written.toStdString();
    EXPECT_EQ(file.read(4), QByteArray("RIFF"));
    // The toolbar button brings it back.
    QTest::mouseClick(ButtonOf(frame->MainToolBar(), frame, ID_RECORDING_BAR), Qt::LeftButton);
    EXPECT_NE(frame->RecordingToolbar(), nullptr);
}

// A phone on the network, found and connected from File > Connect, is told goodbye when the program
// ends, by File > Exit and by the tray menu's Exit once the window went to the tray.
TEST_F(MainFrameUserTest, ExitSaysGoodbyeToThePhoneAlsoFromTheTray)
{
    for (const bool fromTray : {false, true}) {
        SCOPED_TRACE(fromTray ? "tray > Exit" : "File > Exit");
        phonesim::StreamOptions stream;
        stream.width = 48;
        stream.height = 32;
        phonesim::TcpPhoneServer phone(stream);
        ASSERT_TRUE(phone.Listen(QHostAddress::LocalHost, 0));
        phonesim::AnnounceOptions announce;
        announce.tcpPort = phone.Port();
        announce.identity = 77;
        announce.name = "Phone";
        phonesim::UdpPhoneResponder responder(announce);
        ASSERT_TRUE(responder.Bind(QHostAddress::LocalHost, 0));
        WriteRegInt("View", "SendToTray", 1);

        QPointer<CMainFrame> frame = MainWindow();
        frame->show();
        // The view's first look for phones; the phone answers it.
        frame->View()->OnTimer(IDT_UDP_PROBE);
        CUdpAutodetect* detector = frame->View()->Connections().Detector();
        ASSERT_NE(detector, nullptr);
        ASSERT_TRUE(responder.Announce(QHostAddress::LocalHost, detector->AnnouncePort()));
        ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
        frame->RebuildConnectMenu();
        ASSERT_NE(frame->ConnectMenu(), nullptr);
        ASSERT_EQ(MenuTexts(frame->ConnectMenu()), QStringList{"Phone\t(WLAN)"});
        frame->ConnectMenu()->actions().front()->trigger();
        ASSERT_TRUE(WaitFor([&] { return frame->View()->ActiveLink() && phone.Session(0) &&
                                         phone.Session(0)->FramesSent() > 2; }));

        if (fromTray) {
            frame->close();  // the close box
            ASSERT_TRUE(frame->isHidden());
            ASSERT_TRUE(frame->Tray().IsShown());
            // The desktop reports a right click on the icon; the real menu pops up and "Exit" is
            // clicked in it, while the window stays hidden.
            frame->Tray().Backend().onMouse(TrayMouseEvent::RightButtonUp);
            QMenu* shown = nullptr;
            ASSERT_TRUE(WaitFor([&] {
                shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return shown && shown->isVisible();
            }));
            QAction* exit = shown->actions().value(1);
            ASSERT_TRUE(exit && exit->text() == QStringLiteral("&Exit") && exit->isEnabled());
            const QPoint at = shown->actionGeometry(exit).center();
            QTest::mouseMove(shown, at);
            QTest::mouseClick(shown, Qt::LeftButton, {}, at);
            EXPECT_FALSE(shown->isVisible());
        } else {
            frame->FindAction(ID_APP_EXIT)->trigger();
        }
        FlushDeletes();
        EXPECT_TRUE(frame.isNull());
        EXPECT_TRUE(WaitFor([&] { return phone.GoodbyesReceived() == 1; }));
    }
}

// Only the settings that are on or off show a check box; an item that opens a window shows a check
// mark while the window is open and nothing otherwise.
TEST_F(MainFrameTest, OnlyCheckItemsShowACheckBox)
{
    const std::set<int> checkItems = {
        ID_ZOOM_2X, ID_ZOOM_3X, ID_ZOOM_4X, ID_BILINEAR, ID_UNSHARP, ID_ALWAYS_ON_TOP, ID_POPUP_ON_ACTIVITY,
        ID_STAY_IN_TRAY, ID_COLOR_24BIT, ID_COLOR_65536, ID_COLOR_4096, ID_COLOR_256, ID_COLOR_16_GREYS,
        ID_PROFILE_FULL_SPEED, ID_PROFILE_PRESENTATION, ID_PROFILE_NORMAL, ID_COMPRESSION_1, ID_COMPRESSION_1 + 1,
        ID_COMPRESSION_1 + 2, ID_COMPRESSION_1 + 3, ID_COMPRESSION_5, ID_PRIORITY_NORMAL, ID_PRIORITY_HIGH,
        ID_PRIORITY_VERY_HIGH, ID_RATE_FASTEST, ID_RATE_50HZ, ID_RATE_25HZ, ID_RATE_10HZ, ID_RATE_5HZ, ID_RATE_1HZ,
        ID_OVERDRIVE, ID_USE_PING_PONG, ID_AUTO_OPEN_USB, ID_CONNECT_FROM_PC, ID_MEMORY_LOCK, ID_BLOCK_SCREENSAVER,
        ID_AUTO_CHECK_UPDATES, ID_SEND_PHONE_ID, ID_SHOW_UPDATE_STATUS,
    };
    CMainFrame* frame = MainWindow();
    frame->show();
    Connect(frame);
    const auto checkable = [&] {
        frame->RefreshAllMenuStates();
        std::set<int> found;
        std::vector<QMenu*> pending;
        for (QAction* top : frame->menuBar()->actions())
            pending.push_back(top->menu());
        while (!pending.empty()) {
            QMenu* menu = pending.back();
            pending.pop_back();
            for (QAction* item : menu->actions()) {
                if (item->menu())
                    pending.push_back(item->menu());
                else if (item->isCheckable())
                    found.insert(item->data().toInt());
            }
        }
        return found;
    };
    EXPECT_EQ(checkable(), checkItems);
    // Screenshot Studio is checked while it is open, and only then shows a mark.
    frame->RouteCommand(ID_SCREENSHOT_STUDIO);
    std::set<int> withStudio = checkItems;
    withStudio.insert(ID_SCREENSHOT_STUDIO);
    EXPECT_EQ(checkable(), withStudio);
    EXPECT_TRUE(frame->FindAction(ID_SCREENSHOT_STUDIO)->isChecked());
    frame->RouteCommand(ID_SCREENSHOT_STUDIO);
    EXPECT_EQ(checkable(), checkItems);
    EXPECT_FALSE(frame->FindAction(ID_SCREENSHOT_STUDIO)->isChecked());
}

} // namespace
