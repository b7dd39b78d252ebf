// The status bar, the screenshot drop-down and its save dialog, and further windows opened by the view.
#include "tests/app/MainFrameTestSupport.h"

namespace {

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
    bool played = false;
    QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
    QTimer user;  // plays the user once the dialog is up, its name field taking the keys
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The dialog ignores a file selected while its name field has the focus, as it does
        // once its window is active: a user types the name there.
        if (!name || QApplication::focusWidget() != name) {
            if (deadline.hasExpired()) {
                user.stop();
                dialog->reject();
            }
            return;
        }
        user.stop();
        startedOn = dialog->selectedNameFilter();
        startedWith = dialog->selectedFiles().value(0);
        dialog->selectNameFilter(QStringLiteral("JPEG (*.jpg)"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("pic"));
        played = true;
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    });
    user.start(10);
    frame->RouteCommand(ID_SCREENSHOT_SAVE);
    ASSERT_TRUE(played) << "the dialog's name field never took the keys";
    EXPECT_EQ(startedOn, QStringLiteral("PNG (*.png)"));
    EXPECT_EQ(startedWith, dir.filePath("shot2.png"));
    QFile written(dir.filePath("pic.jpg"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(3).startsWith("\xFF\xD8\xFF"));  // a JPEG
    EXPECT_FALSE(QFile::exists(dir.filePath("pic")));
    EXPECT_FALSE(QFile::exists(dir.filePath("shot2.jpg")));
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

} // namespace
