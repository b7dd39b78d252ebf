// Where the program's windows go on a desktop of two screens side by side (the primary one 1024 x
// 768 on the left, a taller one on the right): the main window at start-up, the floating toolbars
// and Screenshot Studio beside it, the studio after a tall composite, and the Setup dialog's video
// page.
#include "tests/app/MainFrameTestSupport.h"

#include <QGuiApplication>

#include "capture/BitmapWnd.h"
#include "capture/SuperScreenshot.h"
#include "platform/Desktop.h"
#include "screen/WindowPlacement.h"
#include "tests/capture/StitchTestSupport.h"
#include "tests/TestPaths.h"

namespace {

// Read by the test program's start before the application object exists.
const bool kTwoScreens = [] {
    qputenv("VELMAR_TEST_SCREENS", VELMAR_TWO_SCREENS_CONFIG);
    return true;
}();

std::string Text(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class WindowsOnTheDesktopTest : public MainFrameTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kTwoScreens);
        const QList<QScreen*> screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), 2);
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
        MainFrameTest::SetUp();
    }

    static QRect Primary() { return QGuiApplication::screens()[0]->availableGeometry(); }
    static QRect Second() { return QGuiApplication::screens()[1]->availableGeometry(); }

    // Moves the frame so that its frame (title bar included) starts at the point.
    static void MoveFrameTo(CMainFrame* frame, QPoint topLeft)
    {
        frame->move(topLeft);
        ASSERT_EQ(frame->frameGeometry().topLeft(), topLeft);
    }
    static CSuperScreenshot* StudioOf(CMainFrame* frame)
    {
        StudioFeature* studio = ViewFeatureOf<StudioFeature>(frame);
        return studio ? studio->Studio() : nullptr;
    }
    // Whether a screen's free area holds the whole frame.
    static bool OnOneScreen(const QRect& frame)
    {
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().contains(frame))
                return true;
        return false;
    }
};

// Saved from an earlier run, zoom 4 asks for more than the desktop has: the frame is sized, before
// the window manager has framed it, so that a frame around it still fits, and once shown it lies
// on the desktop with its status bar.
TEST_F(WindowsOnTheDesktopTest, ZoomFourFromTheLastRunFitsTheDesktopAtStartUp)
{
    WriteRegInt("General", "Zoom", 4);
    for (const QWidget* window : QApplication::topLevelWidgets())
        ASSERT_FALSE(window->isVisible());  // no window's frame to go by
    CMainFrame* frame = MainWindow();
    const QRect area = Primary();
    const QMargins estimate = EstimatedFrameMargins();
    EXPECT_GE(estimate.top(), 20);  // a title bar
    EXPECT_LE(frame->height() + estimate.top() + estimate.bottom(), area.height());
    EXPECT_LE(frame->width() + estimate.left() + estimate.right(), area.width());

    frame->show();
    const QRect framed = frame->frameGeometry();
    EXPECT_TRUE(area.contains(framed)) << Text(framed);
    EXPECT_TRUE(frame->statusBar()->isVisible());
    EXPECT_EQ(frame->statusBar()->geometry().bottom(), frame->height() - 1);
    // The view is as large as the room allows, not smaller.
    EXPECT_GE(framed.height(), area.height() - estimate.top() - estimate.bottom());
}

// The key toolbar, the recording toolbar and the studio go beside the frame where they cover none
// of it, on a screen, each first on its own side: keys right, recording left, studio right;
// then the other side, below, above. The two toolbars also keep off each other.
TEST_F(WindowsOnTheDesktopTest, FloatingWindowsCoverNoneOfTheFrameWhereThereIsRoom)
{
    enum Where { PrimaryLeftEdge, PrimaryRightEdge, SecondLeftEdge, SecondRightEdge, Middle };
    struct Case {
        const char* name;
        Where where;
        Side keys, recording, studio;
    };
    const Case cases[] = {
        // No room left of the frame: the recording toolbar goes right, below the key toolbar.
        {"left edge of the desktop", PrimaryLeftEdge, Side::Right, Side::Right, Side::Right},
        {"primary's right edge, next to the second screen", PrimaryRightEdge, Side::Right, Side::Left, Side::Right},
        {"second screen's left edge", SecondLeftEdge, Side::Right, Side::Left, Side::Right},
        {"right edge of the desktop", SecondRightEdge, Side::Left, Side::Left, Side::Left},
        // 520 pixels for the studio do not fit right of the frame on its screen.
        {"middle of the primary screen", Middle, Side::Right, Side::Left, Side::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame* frame = MainWindow();
        frame->show();
        Connect(frame);
        const QSize size = frame->frameGeometry().size();
        const int top = 60;
        switch (c.where) {
        case PrimaryLeftEdge: MoveFrameTo(frame, QPoint(Primary().left(), top)); break;
        case PrimaryRightEdge: MoveFrameTo(frame, QPoint(Primary().right() + 1 - size.width(), top)); break;
        case SecondLeftEdge: MoveFrameTo(frame, QPoint(Second().left(), top)); break;
        case SecondRightEdge: MoveFrameTo(frame, QPoint(Second().right() + 1 - size.width(), top)); break;
        case Middle: MoveFrameTo(frame, Primary().center() - QPoint(size.width() / 2, 300)); break;
        }
        ASSERT_TRUE(frame->RouteCommand(ID_KEY_BAR));
        ASSERT_TRUE(frame->RouteCommand(ID_RECORDING_BAR));
        ASSERT_TRUE(frame->RouteCommand(ID_SCREENSHOT_STUDIO));
        ASSERT_TRUE(frame->KeyToolbar() && frame->RecordingToolbar() && StudioOf(frame));
        const QRect main = frame->frameGeometry();
        const QRect keys = frame->KeyToolbar()->frameGeometry();
        const QRect recording = frame->RecordingToolbar()->frameGeometry();
        const QRect studio = StudioOf(frame)->frameGeometry();
        for (const QRect& placed : {keys, recording, studio}) {
            EXPECT_TRUE(OnOneScreen(placed)) << Text(placed);
            EXPECT_FALSE(placed.intersects(main)) << Text(placed) << " over " << Text(main);
        }
        EXPECT_FALSE(keys.intersects(recording)) << Text(keys) << " and " << Text(recording);

        const auto expectSide = [&](const QRect& placed, Side side, int gap, const char* what) {
            SCOPED_TRACE(what);
            switch (side) {
            case Side::Right: EXPECT_EQ(placed.left(), main.right() + 1 + gap); break;
            case Side::Left: EXPECT_EQ(placed.right(), main.left() - 1 - gap); break;
            case Side::Below: EXPECT_GT(placed.top(), main.bottom()); break;
            case Side::Above: EXPECT_LT(placed.bottom(), main.top()); break;
            }
        };
        expectSide(keys, c.keys, 0, "keys");
        expectSide(recording, c.recording, 0, "recording");
        // The studio 20 pixels right of the frame, or its left edge 300 pixels left of the frame's.
        expectSide(studio, c.studio, c.studio == Side::Left ? std::max(0, 300 - studio.width()) : 20, "studio");
        // Right and left of the frame the bars keep 42 pixels below its top, the studio level with it.
        if (c.keys == Side::Right || c.keys == Side::Left) {
            EXPECT_EQ(keys.top(), main.top() + 42);
        }
        if (c.recording == c.keys) {
            EXPECT_EQ(recording.top(), keys.bottom() + 1);
        } else if (c.recording == Side::Right || c.recording == Side::Left) {
            EXPECT_EQ(recording.top(), main.top() + 42);
        }
        EXPECT_EQ(studio.top(), main.top());
        ASSERT_TRUE(frame->RouteCommand(ID_SCREENSHOT_STUDIO));
        delete frame;
    }
}

// A frame at the outer edge of the second screen: the key toolbar that has no room right of it goes
// to its left on the same screen, not onto the primary screen far away, and follows the frame there.
TEST_F(WindowsOnTheDesktopTest, AToolbarBesideAFrameOnTheSecondScreenStaysOnIt)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    Connect(frame);
    MoveFrameTo(frame, QPoint(Second().right() + 1 - frame->frameGeometry().width(), Second().top() + 200));
    ASSERT_TRUE(frame->RouteCommand(ID_KEY_BAR));
    ASSERT_NE(frame->KeyToolbar(), nullptr);
    QRect keys = frame->KeyToolbar()->frameGeometry();
    EXPECT_TRUE(Second().contains(keys)) << Text(keys);
    EXPECT_EQ(keys.right() + 1, frame->frameGeometry().left());
    EXPECT_EQ(keys.top(), frame->frameGeometry().top() + 42);

    // Down to the second screen's bottom, below the primary screen's: still beside the frame.
    MoveFrameTo(frame, QPoint(frame->frameGeometry().left(), Second().bottom() + 1 - frame->frameGeometry().height()));
    keys = frame->KeyToolbar()->frameGeometry();
    EXPECT_TRUE(Second().contains(keys)) << Text(keys);
    EXPECT_EQ(keys.right() + 1, frame->frameGeometry().left());
}

// A tall composite (a 360 x 640 phone: the screenshot in focus at full size and the thumbnails
// below it) makes the studio's picture taller than the screen: the studio stays on the screen's
// free area with its status bar, and its picture area scrolls to every part of the picture.
TEST_F(WindowsOnTheDesktopTest, StudioStaysOnTheScreenAfterATallComposite)
{
    CMainFrame* frame = MainWindow();
    frame->show();
    MoveFrameTo(frame, Primary().topLeft() + QPoint(40, 30));
    ASSERT_TRUE(frame->RouteCommand(ID_SCREENSHOT_STUDIO));
    CSuperScreenshot* studio = StudioOf(frame);
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(Primary().contains(studio->frameGeometry())) << Text(studio->frameGeometry());

    SyntheticPage page;
    page.width = 360;
    page.height = 640;
    auto first = page.Screen(0);
    studio->OnFrameBufferChanged(FrameBits{first.data(), page.width, page.height});
    ASSERT_TRUE(WaitFor([&] {
        return studio->Engine().SlotWidth() == page.width && !studio->Engine().DeleteAllPending();
    }));
    studio->OnCommand(ID_STUDIO_RECORDING);
    ASSERT_TRUE(studio->Engine().Recording());
    for (int s : {0, 120, 260}) {
        auto px = page.Screen(s);
        ASSERT_TRUE(WaitFor([&] { return studio->Engine().QueueScreenshot(px.data(), page.width, page.height); }));
    }
    ASSERT_TRUE(WaitFor([&] { return studio->FinishedHeight() == page.height + 260; }));
    ASSERT_TRUE(WaitFor([&] { return studio->Pane()->PictureHeight() > Primary().height(); }));
    QCoreApplication::processEvents();

    const QRect shown = studio->frameGeometry();
    const QRect area = studio->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(shown)) << Text(shown) << " on " << Text(area);
    EXPECT_TRUE(studio->statusBar()->isVisible());
    EXPECT_EQ(studio->statusBar()->geometry().bottom(), studio->height() - 1);
    // The pane keeps the whole picture; the part out of view is reached by scrolling.
    EXPECT_EQ(studio->Pane()->size(), QSize(studio->Pane()->PictureWidth(), studio->Pane()->PictureHeight()));
    EXPECT_LT(studio->Pane()->visibleRegion().boundingRect().height(), studio->Pane()->height());
    studio->Engine().SetRecording(false);
}

// File > Setup, page "Video (AVI/FLV)": every label of the page shows its whole text.
TEST_F(WindowsOnTheDesktopTest, TheVideoPageShowsItsLabelsWhole)
{
    ScopedFakeShell scoped;
    AppShellServices program;
    scoped.shell.setup = [&program](QWidget* parent) { return program.ShowSetupDialog(parent); };
    CMainFrame* frame = MainWindow();
    frame->show();

    std::map<QString, std::pair<int, int>> widths;  // text -> shown width, needed width
    bool seen = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CSettingsTreeDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        user.stop();
        QTreeWidget* tree = dialog->Tree();
        const QList<QTreeWidgetItem*> found = tree->findItems(QStringLiteral("Video (AVI/FLV)"), Qt::MatchExactly);
        if (found.size() == 1) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
            QWidget* page = dialog->Page(3)->PageWindow();
            if (page && page->isVisible()) {
                seen = true;
                for (const QLabel* label : page->findChildren<QLabel*>())
                    if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty())
                        widths[label->text()] = {label->contentsRect().width(),
                                                 label->fontMetrics().horizontalAdvance(label->text())};
            }
        }
        dialog->reject();
    });
    user.start(10);
    frame->FindAction(ID_SETUP)->trigger();
    ASSERT_TRUE(seen);
    ASSERT_TRUE(widths.count(QStringLiteral("Dimension:")));
    for (const auto& [text, width] : widths)
        EXPECT_GE(width.first, width.second) << text.toStdString();
}

}  // namespace
