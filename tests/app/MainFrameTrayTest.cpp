// Close to tray, back from the tray, always on top and restoring a minimised window.
#include "tests/app/MainFrameTestSupport.h"

namespace {

// One row of the close table: which window, the SendToTray setting, how it is closed, how the fake
// tray behaves, and the expected end state.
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
        // The fake tray is reset for each case, so the request list holds only what this case's
        // close asked for.
        trays.desktop->available = c.trayAvailable;
        trays.desktop->accepts = c.trayAccepts;
        trays.desktop->requests.clear();
        WriteRegInt("View", "SendToTray", c.sendToTray);
        // A QPointer becomes null once the frame is deleted, which is how the test tells a closed
        // window from one that was kept.
        QPointer<CMainFrame> frame = c.main ? MainWindow() : FurtherWindow();
        frame->show();
        if (c.exitCommand)
            frame->RouteCommand(ID_APP_EXIT);
        else
            frame->close();
        // Closing schedules deletion for later, so deferred deletes are run before the frame's
        // fate is checked.
        FlushDeletes();
        const std::string outcome = c.outcome;
        ASSERT_EQ(frame.isNull(), outcome == "closed");
        if (outcome == "closed") {
            // A frame that really closed asked the tray for nothing, or only to delete an icon.
            EXPECT_TRUE(trays.desktop->requests.empty() ||
                        trays.desktop->requests == std::vector<TrayBackend::Request>{TrayBackend::Request::Delete});
            continue;
        }
        // Without a tray icon to fall back on, the window stays visible but minimised, so it is
        // never lost with nothing left on screen.
        EXPECT_EQ(frame->isVisible(), outcome == "minimised");
        EXPECT_EQ(frame->isMinimized(), outcome == "minimised");
        EXPECT_EQ(frame->Tray().IsShown(), outcome == "tray");
        if (outcome == "tray") {
            EXPECT_EQ(trays.desktop->requests, std::vector<TrayBackend::Request>{TrayBackend::Request::Add});
            // The icon is added with the program's name as its tooltip.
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
    // The icon is added by the close and deleted again on Open, so at most one icon exists at any
    // time.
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
    // Deleting the frame also takes the icon off the tray, as the last request shows.
    EXPECT_EQ(trays.desktop->requests.back(), TrayBackend::Request::Delete);
}

TEST_F(MainFrameTest, AWindowInTheTrayStaysHiddenWhateverTheViewAsks)
{
    WriteRegInt("View", "SendToTray", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->close();
    ASSERT_TRUE(frame->isHidden());
    // Each of the following calls would normally show, resize or raise the window, and none of
    // them may bring it back from the tray.
    Connect(frame, 240, 320);           // attaching shows the frame normally
    frame->RouteCommand(ID_ZOOM_2X);    // sizing
    frame->PopUp();                     // popup on activity
    WriteRegInt("View", "AlwaysOnTop", 1);
    frame->ApplyAlwaysOnTop();
    EXPECT_TRUE(frame->isHidden());
    // The view still takes its 2x zoom size while hidden, and the stay-on-top flag is set, yet the
    // window stays hidden.
    EXPECT_EQ(frame->View()->size(), QSize(486, 643));
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainFrameTest, AlwaysOnTopFollowsTheSettingAndKeepsAShownWindowShown)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    frame->RouteCommand(ID_ALWAYS_ON_TOP);
    // The command flips the stored setting between 1 and 0, and the window flag follows it.
    EXPECT_EQ(ReadRegInt("View", "AlwaysOnTop", 0), 1);
    EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Changing the window flags can hide a top-level window, so this checks that the frame is
    // shown again afterwards.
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
    // Attaching a phone brings a minimised frame back to normal so its screen can be seen.
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());
}

} // namespace
