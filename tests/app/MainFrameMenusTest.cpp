// The main frame's menus and toolbar: their states in main and further windows, the command
// router, features, the installer left from the last run, the Options prompts and the check items.
#include "tests/app/MainFrameTestSupport.h"

namespace {

// The first shown top-level window of a kind.
template <typename Window>
Window* ShownWindow()
{
    // qobject_cast yields null for windows of another kind, so hidden windows of the right kind
    // are passed over the same way, and the first visible match in topLevelWidgets order wins.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    // Null when no window of the kind is shown, which every caller checks with ASSERT_NE before
    // using the result.
    return nullptr;
}

TEST_F(MainFrameTest, OpenUrlAndSystemInfoOpenFromTheMenusAsTheUserFindsThem)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    // A fresh link is tied to this frame's view by hand instead of through Connect, so the hello
    // and the status message below are the only traffic it sees.
    MemoryLink& link = NewLink();
    link.SetView(frame->View());
    link.Feed(phonesim::PhoneHello(0x1F | proto::CapsPhoneData, 0x12345678, 240, 320));
    link.Feed(MakeFrame(proto::MsgPhoneStatus, Bytes{0, 0, 1, 0, 0}));
    // Both commands below run against this link, so the test stops here unless the fed hello and
    // status really made it the view's active one.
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
    // The same command on a shown System Information window hides it, and the next one shows the
    // same object again, which must reset the tab left on Threads back to Tasks.
    ASSERT_TRUE(frame->RouteCommand(ID_SYSTEM_INFO));
    EXPECT_FALSE(info->isVisible());
    ASSERT_TRUE(frame->RouteCommand(ID_SYSTEM_INFO));
    ASSERT_EQ(ShownWindow<CSystemInfo>(), info);
    EXPECT_EQ(info->SelectedTab(), sysinfo::TabTasks);
}

// One of the four combinations of window kind and connection checked by the loop below.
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
        // A main window starts with no link and a further window starts with one, as the check at
        // the end of this block confirms, so each of these two steps only changes the case it
        // names.
        if (c.connected && c.main)
            Connect(frame);
        if (!c.connected && !c.main)
            frame->View()->AttachConnection(nullptr);
        EXPECT_EQ(frame->IsMainWindow(), c.main);
        EXPECT_EQ(frame->View()->ActiveLink() != nullptr, c.connected);

        EXPECT_EQ(MenuTexts(frame->FileMenu()), c.main ? mainFile : furtherFile);
        const QStringList options = MenuTexts(TopMenu(frame, "&Options"));
        // Only the tail is compared: the last 7 items of a main window's Options menu, or the last
        // 6 of a further window's, where Advanced takes the place of the separator and Auto-Open
        // USB Port(s).
        EXPECT_EQ(options.mid(options.size() - (c.main ? 7 : 6)), c.main ? mainOptionsTail : furtherOptionsTail);
        EXPECT_EQ(MenuTexts(TopMenu(frame, "&?")), c.main ? mainHelp : furtherHelp);
        const QStringList view = MenuTexts(TopMenu(frame, "View"));
        EXPECT_EQ(view.mid(view.size() - 5), viewTail);
        EXPECT_EQ(MenuTexts(TopMenu(frame, "Extras")), extras);

        // Toolbar: disconnect, screenshot, recording toolbar, key toolbar.
        EXPECT_EQ(frame->MainToolbarCommand(0), ID_DISCONNECT);
        // Slot 1 answers 0, so it carries no command, and slot 4 is left unchecked.
        EXPECT_EQ(frame->MainToolbarCommand(1), 0);
        EXPECT_EQ(frame->MainToolbarCommand(2), ID_SCREENSHOT_CLIPBOARD);
        EXPECT_EQ(frame->MainToolbarCommand(3), ID_RECORDING_BAR);
        EXPECT_EQ(frame->MainToolbarCommand(5), ID_KEY_BAR);

        // Both refreshes run first so that the enabled and checked states below reflect this
        // case's connection and not what an earlier case left.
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
    // The registry values are written while the menu is closed; emitting aboutToShow is what makes
    // the frame read them into the check marks.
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
    // RouteCommand returns true here because the application took the command after neither the
    // view nor the frame did.
    EXPECT_TRUE(frame->RouteCommand(ID_EDIT_UNDO));
    EXPECT_EQ(app.commands, std::vector<int>{ID_EDIT_UNDO});
}

// A feature that claims a set of commands and one timer and logs what reaches it.
class LoggingFeature : public ViewFeature {
public:
    // log_ is held by reference and the destructor writes to it, so the vector must outlive the
    // feature.
    LoggingFeature(QString name, std::vector<QString>& log, std::vector<int> commands, int timer)
        : name_(std::move(name)), log_(log), commands_(std::move(commands)), timer_(timer)
    {
    }
    ~LoggingFeature() override { log_.push_back(name_ + " destroyed"); }
    // Returning false for an id it does not claim lets the router go on to the next handler.
    bool OnCommand(int id) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) == commands_.end())
            return false;
        log_.push_back(name_ + QStringLiteral(" command %1").arg(id));
        return true;
    }
    // Heard when another handler answered first; logs only claimed ids, so an unclaimed command
    // leaves no trace.
    void OnCommandTaken(int id) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) != commands_.end())
            log_.push_back(name_ + QStringLiteral(" taken %1").arg(id));
    }
    // The feature's name becomes the item's text, which lets the test tell which feature answered
    // an update query.
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        if (std::find(commands_.begin(), commands_.end(), id) == commands_.end())
            return false;
        state.text = name_;
        return true;
    }
    // Only its own timer id is handled; any other id is returned unanswered.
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
    // kShared is claimed by both features, kFrameOnly only by the frame's; the two timer ids are
    // split the same way between frame and view.
    constexpr int kShared = 40100, kFrameOnly = 40101, kFrameTimer = 950, kViewTimer = 951;
    std::vector<QString> log;
    CMainFrame* frame = MainWindow();
    frame->View()->AddFeature(std::make_unique<LoggingFeature>("view feature", log, std::vector<int>{kShared}, kViewTimer));
    // The frame feature also claims a command of the frame itself and the application's About.
    frame->AddFeature(std::make_unique<LoggingFeature>(
        "frame feature", log, std::vector<int>{kShared, kFrameOnly, ID_STAY_IN_TRAY}, kFrameTimer));

    EXPECT_TRUE(frame->RouteCommand(kShared));
    EXPECT_TRUE(frame->RouteCommand(kFrameOnly));
    // The frame's own handler answers before the frame feature, turning SendToTray on and leaving
    // the feature only the taken notice.
    EXPECT_TRUE(frame->RouteCommand(ID_STAY_IN_TRAY));  // the frame's own handler answers
    EXPECT_EQ(ReadRegInt("View", "SendToTray", 0), 1);
    // A command taken before a feature reaches it is still heard there, for its own part.
    EXPECT_EQ(log, (std::vector<QString>{"view feature command 40100", "frame feature taken 40100",
                                         "frame feature command 40101", "frame feature taken 32871"}));
    EXPECT_TRUE(app.commands.empty());

    EXPECT_EQ(frame->QueryCommandState(kShared)->text, QStringLiteral("view feature"));
    EXPECT_EQ(frame->QueryCommandState(kFrameOnly)->text, QStringLiteral("frame feature"));
    // The frame's own update handler answers for Stay in Tray before the feature can set its name,
    // so no text is set.
    EXPECT_FALSE(frame->QueryCommandState(ID_STAY_IN_TRAY)->text.has_value());

    log.clear();
    frame->SetFrameTimer(kFrameTimer, 60000);
    // The frame feature answers timer 950, which stays running; the next id is answered by no
    // frame feature, so OnTimer stops it.
    frame->OnTimer(kFrameTimer);
    EXPECT_TRUE(frame->IsTimerActive(kFrameTimer));
    frame->SetFrameTimer(kViewTimer, 60000);
    frame->OnTimer(kViewTimer);  // a view feature's timer id means nothing to the frame
    EXPECT_FALSE(frame->IsTimerActive(kViewTimer));
    EXPECT_EQ(log, (std::vector<QString>{"frame feature timer 950"}));

    // Closing for good: both hear it, the frame's features go before the view and its features.
    log.clear();
    // OnFileExit only schedules the deletes; FlushDeletes runs them, so the destroyed entries
    // follow both closing entries.
    frame->OnFileExit();
    FlushDeletes();
    EXPECT_EQ(log, (std::vector<QString>{"frame feature closing", "view feature closing", "frame feature destroyed",
                                         "view feature destroyed"}));
}

// Shut-down deletes windows left open without closing them: their features still hear the close
// before they go, once.
TEST_F(MainFrameTest, FeaturesHearTheCloseAlsoWhenTheFrameIsDeletedUnclosed)
{
    // Both paths must give exactly one closing entry, whether close came first or the frame is
    // deleted outright.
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
    // The path leaves the folder through "..", while outsideClean is the same file with ".."
    // resolved.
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
    // Removing an old link and unlinking an old fifo first keeps QFile::link and mkfifo from
    // failing on leftovers of an earlier run.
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
        // exists() follows links, so isSymLink is asked too; a stored path that already exists as
        // a link, folder or fifo is never overwritten by makeFile.
        if (!before.exists() && !before.isSymLink()) {
            ASSERT_TRUE(makeFile(c.stored));
        }
        // This key names the leftover installer that a starting main window hands to the updater.
        WriteRegString("AutoUpdate", "DeleteTempFile", c.stored);
        CMainFrame* frame = c.mainWindow ? MainWindow() : FurtherWindow();
        const auto& features = frame->View()->Features();
        // Only a main window's view carries an UpdateFeature, which is why a further window leaves
        // the file alone.
        ASSERT_EQ(std::any_of(features.begin(), features.end(),
                              [](const auto& f) { return dynamic_cast<UpdateFeature*>(f.get()) != nullptr; }),
                  c.mainWindow);
        const QFileInfo after(c.stored);
        // Deleted means nothing is left at the path, neither a file nor a link.
        EXPECT_EQ(!after.exists() && !after.isSymLink(), c.deleted);
        // A main window's start empties the key in every case, also when it refused to delete the
        // target; a further window leaves it as stored.
        EXPECT_EQ(ReadRegString("AutoUpdate", "DeleteTempFile", "unset"), c.mainWindow ? QString() : c.stored);
        delete frame;
        FlushDeletes();
    }
    // None of the refusals may have touched the outside file, the link, the subfolder or the fifo.
    EXPECT_TRUE(QFile::exists(outsideClean));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(sub).isDir());
    EXPECT_TRUE(QFileInfo(fifo).exists());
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
        // Each prompt is the action's statusTip, which the status bar shows while the item is
        // highlighted.
        EXPECT_EQ(action->statusTip(), prompt);
    }
    // Highlighting the item in its open menu puts the prompt in the bar.
    QMenu* options = TopMenu(frame, "&Options");
    ASSERT_NE(options, nullptr);
    QMenu* profiles = nullptr;
    // The Profiles popup is found by its text among the Options items that own a submenu.
    for (QAction* item : options->actions())
        if (item->menu() && item->text() == QStringLiteral("Profiles"))
            profiles = item->menu();
    ASSERT_NE(profiles, nullptr);
    profiles->popup(frame->mapToGlobal(QPoint(10, 10)));
    // The popup must really be visible before an active action counts as highlighted and the
    // statusTip reaches the bar.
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
    // The button is fetched once; the checks after the switch show that the same widget takes the
    // new command and tooltip.
    auto* button = qobject_cast<QToolButton*>(frame->MainToolBar()->widgetForAction(frame->MainToolBar()->actions()[0]));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Connect via PC Suite/mRouter"));
    button->click();
    // The view takes Connect via PC Suite, so nothing reaches the application.
    EXPECT_TRUE(app.commands.empty());  // the view takes it first
    frame->ShowDisconnectButton();
    EXPECT_EQ(frame->MainToolbarCommand(0), ID_DISCONNECT);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Disconnect from your phone"));
}

// Only the settings that are on or off show a check box; an item that opens a window shows a check
// mark while the window is open and nothing otherwise.
TEST_F(MainFrameTest, OnlyCheckItemsShowACheckBox)
{
    // ID_COMPRESSION_1 + 1 to + 3 are the levels between the first and fifth compression items.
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
    // Refreshes the states, then walks every menu depth first from the menu bar with an explicit
    // stack; an item owning a submenu is pushed rather than counted, and each checkable leaf adds
    // the command id kept in its data.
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
