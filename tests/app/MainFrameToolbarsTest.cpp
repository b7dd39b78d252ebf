// The frame's timers and floating toolbars: where they open, when they go.
#include "tests/app/MainFrameTestSupport.h"

namespace {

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
    // The key toolbar sits against the frame's outer right edge, 42 pixels below its top: for a
    // frame moved to 300,100 with an outer width of, say, 260, the toolbar opens at 560,142.
    EXPECT_EQ(keys->pos(), QPoint(frame->frameGeometry().x() + frame->frameGeometry().width(),
                                  frame->frameGeometry().y() + 42));
    QList<int> ids;
    for (QAction* action : keys->actions())
        ids << action->data().toInt();
    // The action data carries the command id, so this pins both which keys the bar offers and
    // their order from top to bottom.
    EXPECT_EQ(ids, (QList<int>{ID_KEY_TASK_LIST, ID_KEY_ABC, ID_KEY_CLEAR, ID_KEY_STAR, ID_KEY_HASH, ID_KEY_ON_OFF}));
    EXPECT_EQ(keys->orientation(), Qt::Vertical);
    EXPECT_TRUE(frame->FindAction(ID_KEY_BAR)->isChecked());
    // Opening the key bar starts a 200 ms watch timer on the frame; closing the bar again stops
    // it, as checked at the end of this test.
    EXPECT_EQ(frame->TimerInterval(IDT_KEYBAR_WATCH), 200);

    frame->RouteCommand(ID_RECORDING_BAR);
    QToolBar* recording = frame->RecordingToolbar();
    ASSERT_NE(recording, nullptr);
    // The recording toolbar mirrors the key bar on the other side: its x is the frame's left edge
    // minus its own outer width, so its right edge meets the frame.
    EXPECT_EQ(recording->pos(), QPoint(frame->frameGeometry().x() - recording->frameGeometry().width(),
                                       frame->frameGeometry().y() + 42));
    EXPECT_TRUE(frame->FindAction(ID_RECORD_START)->isCheckable());
    EXPECT_FALSE(frame->FindAction(ID_RECORD_PAUSE)->isEnabled());  // never enabled
    EXPECT_FALSE(frame->FindAction(ID_RECORD_STOP)->isEnabled());

    // Moving the frame takes them along.
    frame->move(320, 120);
    // Only y is checked after the move, because both bars keep the same 42-pixel drop below the
    // frame's top wherever the frame goes.
    EXPECT_EQ(keys->pos().y(), frame->frameGeometry().y() + 42);
    EXPECT_EQ(recording->pos().y(), frame->frameGeometry().y() + 42);

    // Toggling again removes the key toolbar.
    frame->RouteCommand(ID_KEY_BAR);
    EXPECT_EQ(frame->KeyToolbar(), nullptr);
    EXPECT_FALSE(frame->IsTimerActive(IDT_KEYBAR_WATCH));
    EXPECT_FALSE(frame->FindAction(ID_KEY_BAR)->isChecked());
}

// The windows the program places beside a frame stay on the desktop's free area whatever edge the
// frame is at, and cover none of the frame while some side has room for them.
TEST_F(MainFrameTest, ToolbarsAndStudioBesideAFrameAtTheDesktopsEdgeStayOnIt)
{
    struct Case {
        const char* where;
        int zoom;
        bool rightEdge;  // else the left edge; always at the top
    };
    // Each case places the frame in a top corner, where one side has no room, so the checks below
    // only ask that every window stays inside the free area and keeps off the frame, not which
    // side it lands on.
    for (const Case c : {Case{"top left", 1, false}, Case{"top left, wide", 2, false}, Case{"top right", 1, true}}) {
        SCOPED_TRACE(c.where);
        WriteRegInt("General", "Zoom", c.zoom);
        CMainFrame* frame = MainWindow();
        frame->show();
        Connect(frame);
        const QRect area = frame->screen()->availableGeometry();
        // QRect::right() is the last pixel inside, so right()+1 is the first pixel outside: with
        // an area spanning 0 to 1919 and a frame 260 wide, x is 1660 and the frame's right edge
        // sits on 1919.
        const QPoint corner(c.rightEdge ? area.right() + 1 - frame->frameGeometry().width() : area.left(), area.top());
        frame->move(corner);
        // An ASSERT inside the loop ends the whole test, because every later check relies on the
        // frame sitting exactly at this corner.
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
        for (const QRect& placed : {keys, recording, shots})
            EXPECT_FALSE(main.intersects(placed)) << placed.x() << "," << placed.y();
        // The studio command toggles, so sending it a second time closes the studio the first one
        // opened.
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
    // OnTimer is called directly instead of waiting for the timer. While the toolbar is shown, a
    // tick leaves the watch running.
    frame->OnTimer(IDT_RECBAR_WATCH);
    EXPECT_TRUE(frame->IsTimerActive(IDT_RECBAR_WATCH));
    frame->RecordingToolbar()->hide();
    // The next tick finds the toolbar hidden by hand. It stops its own timer and unchecks the
    // toolbar command, so the menu matches what is on screen.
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
    // The timer is armed first so the test can show that a tick with the phone still attached
    // stops it without removing either toolbar.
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
    // With no phone attached, the key bar command is disabled as well as its toolbar removed.
    EXPECT_FALSE(frame->FindAction(ID_KEY_BAR)->isEnabled());
}

TEST_F(MainFrameTest, ConnectTimersRebuildThePopupOnceAndOtherTimersStop)
{
    CMainFrame* frame = MainWindow();
    // Both connect timers go through the same steps. The int casts give the braced list one
    // element type.
    for (const int timer : {int(IDT_RESCAN_PORTS), int(IDT_REBUILD_CONNECT_MENU)}) {
        // A popup with one WLAN entry is built first, so the tick below has something to take
        // away.
        frame->RebuildConnectMenu({{ID_CONNECT_WLAN_FIRST, WlanConnectText("E71"), false, true}});
        ASSERT_NE(frame->ConnectMenu(), nullptr);
        frame->SetFrameTimer(timer, 1500);
        // The view has nothing to offer now.
        frame->OnTimer(timer);
        EXPECT_EQ(frame->ConnectMenu(), nullptr) << timer;
        EXPECT_FALSE(frame->IsTimerActive(timer)) << timer;
    }
    // A timer id with no case of its own is only stopped when it fires.
    frame->SetFrameTimer(77, 1000);
    frame->OnTimer(77);
    EXPECT_FALSE(frame->IsTimerActive(77));
}

} // namespace
