// The main frame's size: its client area at every zoom, the panel inside the screen frame, whole
// texts at zoom one, and a huge screen that neither outgrows the desktop nor keeps its memory.
#include "tests/app/MainFrameTestSupport.h"

#include "screen/PaintPipeline.h"

namespace {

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

    // Without a phone the message pane has the bar's width; a longer text is wrapped onto a few
    // lines, and what is too long even for them is cut with an ellipsis and shown whole as the
    // pane's tooltip.
    QLabel* pane = frame->statusBar()->findChildren<QLabel*>().value(0);
    ASSERT_NE(pane, nullptr);
    frame->SetStatusText("Copy screenshot to clipboard");
    EXPECT_EQ(frame->MessagePaneShownText(), "Copy screenshot to clipboard");
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(frame->MessagePaneShownText()), pane->contentsRect().width());
    EXPECT_TRUE(pane->toolTip().isEmpty());
    const QString longText = "Auto-Updater: no update server is set for this build.";
    QString tooLong;
    for (int i = 0; i < 4; ++i)
        tooLong += longText + QLatin1Char(' ');
    tooLong = tooLong.trimmed();
    frame->SetStatusText(tooLong);
    EXPECT_EQ(frame->MessagePaneText(), tooLong);
    EXPECT_TRUE(frame->MessagePaneShownText().endsWith(QChar(0x2026))) << frame->MessagePaneShownText().toStdString();
    // On three lines, no more.
    EXPECT_EQ(frame->MessagePaneShownText().count(QLatin1Char('\n')), 2) << frame->MessagePaneShownText().toStdString();
    for (const QString& line : frame->MessagePaneShownText().split(QLatin1Char('\n')))
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(line), pane->contentsRect().width());
    EXPECT_EQ(pane->toolTip(), tooLong);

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

// What of the message pane's text is not shown whole, and what of the frame gave room for it:
// empty when the text is whole, its lines fit the pane, the pane is high enough for them and the
// view keeps the phone's size above the status bar.
std::string NotWholeInPane(CMainFrame& frame, const QSize& client)
{
    QLabel* pane = frame.statusBar()->findChildren<QLabel*>().value(0);
    const QString shown = frame.MessagePaneShownText();
    if (QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')) != frame.MessagePaneText())
        return "shown as \"" + shown.toStdString() + "\"";
    const QStringList lines = shown.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (pane->fontMetrics().horizontalAdvance(line) > pane->contentsRect().width())
            return "\"" + line.toStdString() + "\" is wider than the pane";
    if (pane->contentsRect().height() < int(lines.size()) * pane->fontMetrics().lineSpacing())
        return "the pane is " + std::to_string(pane->height()) + " pixels high for " + std::to_string(lines.size()) +
               " lines";
    if (!pane->isVisible() || pane->geometry().right() >= frame.statusBar()->width())
        return "the pane is not in view";
    if (frame.View()->size() != client)
        return "the view is " + std::to_string(frame.View()->width()) + "x" + std::to_string(frame.View()->height());
    if (frame.View()->geometry().bottom() >= frame.statusBar()->geometry().top() ||
        frame.statusBar()->geometry().bottom() != frame.height() - 1)
        return "the status bar is not below the view, inside the frame";
    return {};
}

// A screen too large for the memory at hand is told in the status bar of a window as narrow as a
// 240 or 360 pixel wide phone: the text is shown whole, on as many lines as it needs, and the
// window grows for them, not the phone's screen shrinks; a short text takes one line again.
TEST_F(MainFrameTest, TheOutOfMemoryTextIsShownWholeInANarrowWindow)
{
    WriteRegInt("General", "Zoom", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame, 360, 640);
    for (const QSize screen : {QSize(360, 640), QSize(240, 320)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, uint16_t(screen.width()), uint16_t(screen.height())));
        const QSize client = PaintPipeline::ClientSize(screen.width(), screen.height(), 1);
        ASSERT_TRUE(WaitFor([&] { return frame->View()->size() == client; }));
        EXPECT_EQ(frame->width(), screen.width() + 6);
        const QSize oneLine = frame->size();
        frame->SetStatusText(CChildView::ScreenOutOfMemoryText(4096, 4096));
        EXPECT_TRUE(WaitFor([&] { return NotWholeInPane(*frame, client).empty(); })) << NotWholeInPane(*frame, client);
        EXPECT_EQ(frame->width(), screen.width() + 6);
        EXPECT_TRUE(frame->statusBar()->findChildren<QLabel*>().value(0)->toolTip().isEmpty());
        frame->SetStatusText(QStringLiteral("Ready"));
        EXPECT_TRUE(WaitFor([&] { return frame->size() == oneLine; }));
        EXPECT_EQ(NotWholeInPane(*frame, client), "");
    }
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

} // namespace

namespace {

// Notes every size the frame hears of.
class SizesHeard : public QObject {
public:
    explicit SizesHeard(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            sizes.push_back(static_cast<QResizeEvent*>(event)->size());
        return false;
    }
    std::vector<QSize> sizes;
};

// The window system puts the frame back to older sizes, again and again: for each size the frame
// is fitted to, it asks for its size three times and then leaves the window system its way; a new
// size brings three more tries.
TEST_F(MainFrameTest, AFrameThatTheWindowSystemPutsBackAsksAgainThreeTimesPerSize)
{
    WriteRegInt("General", "Zoom", 1);
    CMainFrame* frame = MainWindow();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    const QSize small = frame->size();
    ASSERT_TRUE(frame->RouteCommand(ID_ZOOM_2X));
    const QSize large = frame->size();
    ASSERT_NE(small, large);

    // Five times the window system reports an older size (two of them in turn, so each is news):
    // how many times the frame asked for its own size again.
    const auto refits = [&](QSize fitted, QSize olderA, QSize olderB) {
        SizesHeard heard(frame);
        int asked = 0;
        for (int i = 0; i < 5; ++i) {
            const QSize older = i % 2 == 0 ? olderA : olderB;
            // What the window system has to say of the frame's own last request is said first.
            QCoreApplication::processEvents();
            heard.sizes.clear();
            frame->windowHandle()->resize(older);
            EXPECT_TRUE(WaitFor([&] {
                return std::find(heard.sizes.begin(), heard.sizes.end(), older) != heard.sizes.end();
            })) << "revert " << i;
            // What the frame does about it is queued behind the report; this comes after it.
            bool drained = false;
            QMetaObject::invokeMethod(frame, [&] { drained = true; }, Qt::QueuedConnection);
            EXPECT_TRUE(WaitFor([&] { return drained; }));
            QCoreApplication::processEvents();
            if (std::find(heard.sizes.begin(), heard.sizes.end(), fitted) != heard.sizes.end()) {
                ++asked;
                EXPECT_EQ(frame->size(), fitted) << "revert " << i;
            }
        }
        return asked;
    };
    EXPECT_EQ(refits(large, small, small + QSize(10, 10)), 3);
    // The window system's last word stands; the view keeps the size the frame was fitted for.
    EXPECT_NE(frame->size(), large);
    EXPECT_EQ(frame->minimumSize(), large);

    // A new size to fit (zoom 2 again goes back to 1): three more tries for it.
    ASSERT_TRUE(frame->RouteCommand(ID_ZOOM_2X));
    ASSERT_EQ(frame->size(), small);
    EXPECT_EQ(frame->minimumSize(), small);
    EXPECT_EQ(frame->maximumSize(), small);
    EXPECT_EQ(refits(small, large, large - QSize(10, 10)), 3);
}

}  // namespace
