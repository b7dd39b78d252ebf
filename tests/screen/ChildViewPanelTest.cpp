// The phone view's connection panel as a widget: built on its timers, written only when it
// changed, hidden while a phone is shown, refreshed from any thread, its links acting on the
// connection management; and the view's stream commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "tests/TestWait.h"
#include "link/SerialPorts.h"
#include "link/UdpAutodetect.h"
#include "screen/ChildView.h"
#include "screen/ConnectionPanel.h"
#include "screen/HtmlCtrl.h"
#include "screen/PanelLinks.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"
#include "tests/screen/PanelLayoutCheck.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/FakeShellServices.h"

namespace {

// Counts the view's requests to show its frame normally; every other host call is ignored.
class Host : public ViewHost {
public:
    void SetStatusText(const QString&) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override { ++shows; }
    int shows = 0;
};

// Panel data for the builds: a USB link only in slot 1, always ours, in the state the test puts in
// usb, and a detected phone only in slot 6 once phone is set. Opening a link and freeing a port
// are only recorded.
class Connections : public NoPanelConnections {
public:
    bool HasUsbLink(int slot) const override
    {
        if (slot == 0)
            ++builds;  // every build asks for each slot once
        return slot == 1;
    }
    QString UsbName(int) const override { return "Nokia N95;ttyACM0"; }
    QString UsbPortName(int) const override { return "ttyACM0"; }
    PanelLinkState UsbLinkState(int) const override { return usb; }
    bool UsbLinkIsOurs(int) const override { return true; }
    bool DetectorCreated() const override { return phone != nullptr; }
    const DetectedPhone* DetectedPhoneAt(int slot) const override { return slot == 6 ? phone : nullptr; }
    // arg takes the bool as an int, so a greeting shows as 1.
    void OpenUsbLink(int slot, bool greeting) override { actions.push_back(QString("open usb %1 %2").arg(slot).arg(greeting)); }
    void ReleaseSerialSlotPort(const QString& port) override { released.push_back(port); }

    PanelLinkState usb;
    const DetectedPhone* phone = nullptr;
    // Mutable because it is counted from the const HasUsbLink; the refresh test resets it and
    // reads it around builds.
    mutable std::atomic<int> builds{0};
    std::vector<QString> actions;
    std::vector<QString> released;
};

// Supplies one fixed row and records each update link the panel passes on.
class Updater : public PanelUpdater {
public:
    QString PanelRows() const override { return "<tr><td colspan=20>Update ready</td></tr>"; }
    void OnUpdateLink(PanelUpdateLink kind, const QString& url) override { links.emplace_back(kind, url); }
    std::vector<std::pair<PanelUpdateLink, QString>> links;
};

// A point inside the text of the link with this href, in the control's viewport.
QPoint LinkPoint(const CHtmlCtrl& ctrl, const QString& href)
{
    // Walks the fragments of each block in turn; the first one whose anchor matches is used.
    for (QTextBlock block = ctrl.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == href) {
                QTextCursor cursor(ctrl.document());
                // One character in, so the point lies inside the link's text rather than on its
                // boundary with the text before it.
                cursor.setPosition(it.fragment().position() + 1);
                return ctrl.cursorRect(cursor).center();
            }
    // With no such link the test fails here, and a click would land at (0, 0).
    ADD_FAILURE() << "no link " << href.toStdString();
    return {};
}

class ChildViewPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are cleared first so that nothing stored by an earlier test is read.
        ClearSettings();
        view.SetHost(&host);
        view.SetPanelConnections(&connections);
        view.resize(320, 400);
    }

    // Declared before the view, so they are destroyed after it and the pointers SetUp gives it
    // stay valid for its whole life.
    Host host;
    Connections connections;
    CChildView view;
};

TEST_F(ChildViewPanelTest, TheFirstPageFollowsConstructionAndIsShown)
{
    // Construction alone starts the rewrite timer at 50; the panel stays hidden until that timer
    // fires.
    EXPECT_EQ(view.TimerInterval(IDT_PANEL_REWRITE), 50);
    CHtmlCtrl* panel = view.PanelControl();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isHidden());
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REWRITE));
    EXPECT_FALSE(panel->isHidden());
    // Inside the frame around the screen: at (2, 1), four pixels narrower and two lower.
    EXPECT_EQ(panel->geometry(), QRect(2, 1, view.width() - 4, view.height() - 2));
    const QString text = panel->toPlainText();
    EXPECT_TRUE(text.contains("Nokia N95")) << text.toStdString();
    EXPECT_TRUE(text.contains("Not connected"));
    // LastPanelPage holds the built HTML, so image sources are checked as text rather than in the
    // shown control.
    EXPECT_TRUE(view.LastPanelPage().contains("src=\"res://Velmar.exe/icon.jpg\""));
    EXPECT_FALSE(view.LastPanelPage().contains("src=\"res:e.gif"));
}

TEST_F(ChildViewPanelTest, ZoomCommandsRebuildThePanelWithTheirDetail)
{
    view.OnTimer(IDT_PANEL_REWRITE);
    const QString portSwitch = "<a href=\"switch2://USB/1\">";
    // At the default zoom the page has no link to switch to the USB port of slot 1.
    EXPECT_FALSE(view.LastPanelPage().contains(portSwitch));
    for (int id : {ID_ZOOM_2X, ID_BILINEAR, ID_UNSHARP}) {
        // Each of the three commands restarts the rewrite timer instead of building at once.
        view.OnCommand(id);
        EXPECT_EQ(view.TimerInterval(IDT_PANEL_REWRITE), 50) << id;
    }
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_TRUE(view.LastPanelPage().contains(portSwitch));
}

TEST_F(ChildViewPanelTest, AnUnchangedPageIsNotWrittenAgainUnlessRewritten)
{
    QSignalSpy changes(view.PanelControl(), &QTextEdit::textChanged);
    // Whether the timer's build wrote the page.
    auto written = [&](int timer) {
        changes.clear();
        view.OnTimer(timer);
        return !changes.isEmpty();
    };
    EXPECT_TRUE(written(IDT_PANEL_REWRITE));
    // A plain rebuild compares the new page with the last one written.
    view.SchedulePanelRebuild(false);
    EXPECT_EQ(view.TimerInterval(IDT_PANEL_REBUILD), 50);
    EXPECT_FALSE(written(IDT_PANEL_REBUILD));  // same text
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REBUILD));
    EXPECT_TRUE(written(IDT_PANEL_REWRITE));  // the last page was forgotten
    // A new port state changes the page, so even a plain rebuild writes it.
    connections.usb.state = PanelPortState::Open;
    EXPECT_TRUE(written(IDT_PANEL_REBUILD));
    EXPECT_TRUE(view.PanelControl()->toPlainText().contains("Listening ..."));
}

TEST_F(ChildViewPanelTest, RefreshesFromAnyThreadWithinTheDelayGiveOneRebuild)
{
    view.OnTimer(IDT_PANEL_REWRITE);
    // The count is reset after the first build, so it holds only the builds that the refreshes
    // below cause.
    connections.builds = 0;
    std::thread reader([this] {
        for (int i = 0; i < 200; ++i)
            view.RefreshPanel();
    });
    reader.join();
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REBUILD));  // nothing happens off the view's thread
    for (int i = 0; i < 20; ++i)
        view.RefreshPanel(false);
    // WaitFor lets queued events run until a build has happened and its timer has stopped; exactly
    // one build shows that the 220 refreshes were merged.
    ASSERT_TRUE(WaitFor([&] { return connections.builds.load() >= 1 && !view.IsTimerActive(IDT_PANEL_REBUILD); }));
    EXPECT_EQ(connections.builds.load(), 1);
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REBUILD));

    // A rewrite asked among plain refreshes is kept.
    view.RefreshPanel(false);
    // The request for a rewrite in the middle is not lost to the plain refresh after it: once
    // posted events are delivered, the rewrite timer runs.
    view.RefreshPanel(true);
    view.RefreshPanel(false);
    QCoreApplication::sendPostedEvents(&view);
    EXPECT_TRUE(view.IsTimerActive(IDT_PANEL_REWRITE));
}

TEST_F(ChildViewPanelTest, AShownPhoneHidesThePanelAndItsGoingBringsItBack)
{
    view.OnTimer(IDT_PANEL_REWRITE);
    MemoryLink link;
    link.SetView(&view);
    // A hello frame makes this link the view's active one, and that hides the panel.
    link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0x1F, 1, 240, 320)));
    ASSERT_EQ(view.ActiveLink(), &link);
    EXPECT_TRUE(view.PanelControl()->isHidden());
    // While a phone is shown, neither kind of scheduled build starts a timer, and a direct build
    // returns false.
    view.SchedulePanelRebuild(false);
    view.SchedulePanelRebuild(true);
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REBUILD));
    EXPECT_FALSE(view.IsTimerActive(IDT_PANEL_REWRITE));
    EXPECT_FALSE(view.BuildPanelHtml());

    // Detaching starts the rewrite timer again, and its firing shows the panel.
    view.AttachConnection(nullptr);
    EXPECT_TRUE(view.IsTimerActive(IDT_PANEL_REWRITE));
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_FALSE(view.PanelControl()->isHidden());
}

TEST_F(ChildViewPanelTest, APhoneOnItsWayEndsTheBuildAndShowsTheFrame)
{
    view.OnTimer(IDT_PANEL_REWRITE);
    // The same link as a click: the panel stops painting until a rebuild.
    view.OnPanelLink("switch2://HELLO/1");
    EXPECT_FALSE(view.PanelControl()->updatesEnabled());
    MemoryLink link;  // attached, not yet connected
    // The link is attached but has sent no hello.
    view.AttachConnection(&link);
    const int shows = host.shows;
    const QString lastPage = view.LastPanelPage();
    // The build gives up: the host is asked once to show the frame, the panel is hidden and may
    // paint again, and the last page is kept as it was.
    EXPECT_FALSE(view.BuildPanelHtml());
    EXPECT_EQ(host.shows, shows + 1);
    EXPECT_TRUE(view.PanelControl()->isHidden());
    EXPECT_TRUE(view.PanelControl()->updatesEnabled());
    EXPECT_EQ(view.LastPanelPage(), lastPage);
    // Detached before the local link is destroyed, since the fixture's view outlives it.
    view.AttachConnection(nullptr);
}

TEST_F(ChildViewPanelTest, AClickedLinkActsAndFreezesThePanelUntilItsRebuild)
{
    view.show();
    view.OnTimer(IDT_PANEL_REWRITE);
    CHtmlCtrl* panel = view.PanelControl();
    // Slot 1 is the only slot with a USB link, so its HELLO link opens that link with a greeting.
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, Qt::NoModifier, LinkPoint(*panel, "switch2://HELLO/1"));
    EXPECT_EQ(connections.actions, std::vector<QString>{"open usb 1 1"});
    EXPECT_FALSE(panel->updatesEnabled());
    QCoreApplication::sendPostedEvents(&view);
    EXPECT_TRUE(view.IsTimerActive(IDT_PANEL_REBUILD));
    // Firing the rebuild lets the frozen panel paint again.
    view.OnTimer(IDT_PANEL_REBUILD);
    EXPECT_TRUE(panel->updatesEnabled());
}

TEST_F(ChildViewPanelTest, BuildingFreesAPhonesUsbPortAndNotesListedPhones)
{
    // The lister serves this one enumeration and is then removed, which leaves a list of the
    // single port ttyACM0.
    SetSerialPortLister([] { return std::vector<SerialPortEntry>{{"ttyACM0", "Nokia N95", true}}; });
    EnumerateSerialPorts();
    SetSerialPortLister({});
    // Slot 0's serial port is the same ttyACM0 that Connections names as its USB port, so the
    // build asks for that port to be freed.
    SetSerialPort(0, "ttyACM0");
    DetectedPhone phone;
    // Markup in the phone's name is shown as text, not applied.
    phone.name = "<b>Phone</b>";
    phone.address = "192.168.2.9";
    connections.phone = &phone;
    EXPECT_FALSE(view.IsPhoneListed());
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_EQ(connections.released, std::vector<QString>{"ttyACM0"});
    EXPECT_TRUE(view.IsPhoneListed());
    EXPECT_TRUE(view.PanelControl()->toPlainText().contains("<b>Phone</b>"));
    view.SetPhoneListed(false);
    EXPECT_FALSE(view.IsPhoneListed());
}

TEST_F(ChildViewPanelTest, TheUpdaterHasItsRowsAndLinks)
{
    Updater updater;
    view.SetPanelUpdater(&updater);
    view.OnTimer(IDT_PANEL_REWRITE);
    // The updater's rows appear in the page as given.
    EXPECT_TRUE(view.LastPanelPage().contains(updater.PanelRows()));
    // With ShowStatus at 0 the rows are left out, yet the updater's links still reach it: the
    // toggle link returns 0 and is passed on as Toggle.
    WriteRegInt("AutoUpdate", "ShowStatus", 0);
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_FALSE(view.LastPanelPage().contains(updater.PanelRows()));
    EXPECT_EQ(view.OnPanelLink("switch://AutoUpdateToggle/"), 0);
    ASSERT_EQ(updater.links.size(), 1u);
    EXPECT_EQ(updater.links[0].first, PanelUpdateLink::Toggle);
}

TEST_F(ChildViewPanelTest, AtTheSmallestZoomEveryTextStaysWholeAndInView)
{
    // Everything the panel can list at once, at zoom 1 of a 240 x 320 screen.
    SetSerialPortLister(
        [] { return std::vector<SerialPortEntry>{{"rfcomm0", "Standard Serial over Bluetooth link", false}}; });
    EnumerateSerialPorts();
    SetSerialPortLister({});
    SetSerialPort(0, "rfcomm0");
    SetSerialBtHack(0, true);
    // A waiting USB port with EBUSY as its last error adds one more note for the panel to list.
    connections.usb.state = PanelPortState::Waiting;
    connections.usb.lastError = EBUSY;
    DetectedPhone phone;
    phone.name = "Velmar Phone";
    phone.address = "192.168.2.9";
    connections.phone = &phone;
    // Rows with a checkbox image, two links and a status line fill the page further.
    struct : PanelUpdater {
        QString PanelRows() const override
        {
            return "<tr><td colspan=5 height=6></td><td></td></tr><tr><td colspan=20><a "
                   "href=\"switch://AutoUpdateToggle/\"><img align=absbottom vspace=0 hspace=0 border=0 "
                   "src=\"res:checked.gif\"></a> Check for Updates [ <a href=\"switch://AutoUpdate/\"><font "
                   "color=#0000cc><u>Check now!</u></a> ]</td></tr><tr><td colspan=20><img vspace=0 hspace=0 "
                   "border=0 width=17 height=14 src=\"res:e.gif\">Auto-Updater: <font color=#006600>Checking for "
                   "updates ...</font></td></tr>";
        }
        void OnUpdateLink(PanelUpdateLink, const QString&) override {}
    } updater;
    view.SetPanelUpdater(&updater);
    // 246 x 323 gives a panel 4 pixels narrower, 242 wide, by the frame rule checked in the first
    // test.
    view.resize(246, 323);
    view.show();
    view.OnTimer(IDT_PANEL_REWRITE);
    CHtmlCtrl* panel = view.PanelControl();
    ASSERT_EQ(panel->width(), 242);

    EXPECT_EQ(BrokenWords(*panel->document()), QStringList());
    EXPECT_LE(panel->document()->size().width(), panel->viewport()->width()) << "cut at the right";
    // Each text must be wholly in view when the panel shows it; a text that this state does not
    // produce may be absent.
    for (const char* text : {"Description", "No phone found!", "Nokia N95", "Velmar Phone", "Port in use by another program.",
                             "XP bluetooth driver fix activated.", "Install Velmar", "Check for Updates", "Checking for updates ..."})
        EXPECT_TRUE(TextInView(*panel, QString::fromLatin1(text)) || !panel->toPlainText().contains(text)) << text;
    EXPECT_TRUE(TextInView(*panel, "Checking for updates ..."));

    // The grey rule above the notes is one pixel high, however the page's empty cells are laid out.
    const QImage page = panel->grab().toImage();
    // A row counts as the rule when more than 10 of its pixels have 0x828282 in their low 24 bits;
    // exactly one such row is expected.
    int greyLines = 0;
    for (int y = 0; y < page.height(); ++y) {
        int grey = 0;
        for (int x = 0; x < page.width(); ++x)
            grey += (page.pixel(x, y) & 0xFFFFFF) == 0x828282;
        greyLines += grey > 10;
    }
    EXPECT_EQ(greyLines, 1);
    // An empty enumeration clears the port list this test set up, so later tests do not see
    // rfcomm0.
    SetSerialPortLister([] { return std::vector<SerialPortEntry>{}; });
    EnumerateSerialPorts();
    SetSerialPortLister({});
}

TEST_F(ChildViewPanelTest, PhoneInstallationCommandWithdrawsTheOffer)
{
    // With cleared settings the view offers to install the latest version.
    ASSERT_TRUE(view.Settings().installLatest);
    EXPECT_TRUE(view.OnCommand(ID_PHONE_INSTALLATION));
    // The command stores 2930 under General/InstallNewSIS and withdraws the offer.
    EXPECT_EQ(ReadRegInt("General", "InstallNewSIS", 0), 2930);
    EXPECT_FALSE(view.Settings().installLatest);
    view.OnTimer(IDT_PANEL_REWRITE);
    EXPECT_FALSE(view.PanelControl()->toPlainText().contains("latest version"));
}

// The Settings dialog runs an event loop, in which the main window may be closed for good: the
// link that opened it must leave the view alone afterwards, whatever the dialog answered.
TEST(ChildViewPanelLinks, TheSetupLinkTouchesNothingOfAViewThatWentWhileSetupWasOpen)
{
    // Runs once for each answer of the dialog; each round makes its own view on the heap, because
    // the fake dialog deletes it.
    for (const bool ok : {true, false}) {
        ClearSettings();
        auto* view = new CChildView;
        // QPointer becomes null when the view is deleted, which is checked once the link has been
        // handled.
        QPointer<CChildView> alive(view);
        FakeShellServices shell;
        shell.setup = [&](QWidget*) {
            delete view;
            return ok;
        };
        ScopedShellServices scope(&shell);
        EXPECT_EQ(view->OnPanelLink(QStringLiteral("switch://setup/")), 0) << ok;
        EXPECT_EQ(shell.setupDialogs, 1) << ok;
        EXPECT_TRUE(alive.isNull()) << ok;
        // Posted events are delivered before the next round, so nothing posted during this round
        // is carried into it.
        QCoreApplication::sendPostedEvents();
    }
}

// The same through a click on the page: the view and its panel go inside the panel's mouse event.
TEST(ChildViewPanelLinks, AClickedSetupLinkMayEndTheView)
{
    ClearSettings();
    auto* view = new CChildView;
    QPointer<CChildView> alive(view);
    view->resize(320, 400);
    view->show();
    // The page must be built before the setup link can be found and clicked.
    view->OnTimer(IDT_PANEL_REWRITE);
    CHtmlCtrl* panel = view->PanelControl();
    FakeShellServices shell;
    shell.setup = [&](QWidget*) {
        delete view;
        return true;
    };
    ScopedShellServices scope(&shell);
    QTest::mouseClick(panel->viewport(), Qt::LeftButton, Qt::NoModifier, LinkPoint(*panel, "switch://setup/"));
    EXPECT_EQ(shell.setupDialogs, 1);
    EXPECT_TRUE(alive.isNull());
    QCoreApplication::sendPostedEvents();
}

TEST(ChildViewFurtherPanel, AFurtherViewHasNoPanel)
{
    ClearSettings();
    MemoryLink link;
    CChildView mainView;
    link.SetView(&mainView);
    {
        // A view made with a link has no panel: no rewrite timer even after detaching or asking
        // for a rewrite, no build, and the setup link returns 1 instead of 0.
        CChildView further(&link);
        EXPECT_FALSE(further.IsTimerActive(IDT_PANEL_REWRITE));
        link.SetView(&further);
        further.AttachConnection(nullptr);
        further.SchedulePanelRebuild(true);
        EXPECT_FALSE(further.IsTimerActive(IDT_PANEL_REWRITE));
        EXPECT_FALSE(further.BuildPanelHtml());
        EXPECT_EQ(further.OnPanelLink("switch://setup/"), 1);
    }
    // The link forgets the views before they go out of scope.
    link.SetView(nullptr);
}

TEST(ChildViewStreams, CommandsWithoutAPhoneAreSentAtItsAttachment)
{
    ClearSettings();
    MemoryLink link;  // outlives the view, which says goodbye to it
    CChildView view;
    // Both commands are accepted with no phone: the rate is stored as TimerDiv 50 and its item
    // shows checked.
    EXPECT_TRUE(view.OnCommand(ID_RATE_1HZ));
    EXPECT_TRUE(view.OnCommand(ID_COLOR_4096));
    EXPECT_EQ(ReadRegInt("General", "TimerDiv", 0), 50);
    CommandState state;
    ASSERT_TRUE(view.OnUpdateCommand(ID_RATE_1HZ, state));
    EXPECT_EQ(state.checked, true);

    link.SetView(&view);
    // When the phone's hello arrives, the commands given before it are sent.
    link.Feed(MakeFrame(proto::MsgPhoneHello, HelloBody(0x0F, 1, 240, 320)));
    const Bytes frames = {0x16, 0x01, 0, 0, 0, 15, 0xB0, 4, 1, 1, 50, 1, 1, 1, 0,
                          0x16, 0x01, 0, 0, 0, 15, 0xB0, 4, 1, 2, 50, 1, 1, 1, 0};
    // Both frames must come as a single write, and only once among all the writes the link got, so
    // a repeat or a split would fail.
    EXPECT_EQ(std::count(link.writes.begin(), link.writes.end(), frames), 1);
    // The phone lacks 24-bit colour: the item is disabled now.
    ASSERT_TRUE(view.OnUpdateCommand(ID_COLOR_24BIT, state));
    EXPECT_FALSE(state.enabled);
}

}  // namespace
