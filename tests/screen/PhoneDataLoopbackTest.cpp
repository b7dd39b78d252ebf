// The phone-data commands against the simulated phone over loopback TCP: the System Information
// dialog lists what the phone runs and sees an ended task go; the clipboard travels both ways.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHostAddress>
#include <QMenu>
#include <QTreeWidget>

#include "core/CommandIds.h"
#include "core/Settings.h"
#include "link/PhoneDataStore.h"
#include "link/TcpLink.h"
#include "link/ui/SystemInfo.h"
#include "screen/ChildView.h"
#include "screen/PhoneDataCommands.h"
#include "screen/ViewHost.h"
#include "tests/TestWait.h"
#include "tests/link/LinkTestSupport.h"
#include "tools/phonesim/TcpPhoneServer.h"

using namespace sysinfo;

namespace {

class Host : public ViewHost {
public:
    void SetStatusText(const QString&) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override {}
    void CloseFrame() override {}
};

// Hands each phone-data notice to the feature once the event loop runs, as the view's own
// notice does once the feature is registered with it.
class DataView : public CChildView {
public:
    // Keeps the view's own handling, then queues the call to the feature so it runs when the test
    // waits on the event loop. A null feature turns queued notices into no-ops.
    void PostPhoneData(uint32_t kinds) override
    {
        CChildView::PostPhoneData(kinds);
        QMetaObject::invokeMethod(
            this, [this, kinds] { if (feature) feature->OnPhoneData(kinds); }, Qt::QueuedConnection);
    }
    // Set by the fixture and cleared in TearDown before the link goes.
    PhoneDataCommands* feature = nullptr;
};

// The poll clock is driven by the test: a tick is one call.
class ManualClock : public PollClock {
public:
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
};

// The first-column texts of the top-level rows, in order.
QStringList Names(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

}  // namespace

class PhoneDataLoopback : public ::testing::Test {
protected:
    // Starts the simulated phone on a loopback port the system picks, with a 48 x 32 screen, fps
    // 0, at most one frame and platform kind 1. It then connects to that port and waits until the
    // view shows this link and the phone's kind has arrived.
    void SetUp() override
    {
        ClearSettings();
        phonesim::StreamOptions o;
        o.width = 48;
        o.height = 32;
        o.fps = 0;
        o.maxFrames = 1;
        o.platformKind = 1;
        server = std::make_unique<phonesim::TcpPhoneServer>(o);
        ASSERT_TRUE(server->Listen(QHostAddress::LocalHost, 0));
        view.SetHost(&host);
        view.feature = &feature;
        link = std::make_unique<CTcpClientLink>();
        link->SetView(&view);
        ASSERT_TRUE(link->Connect(QStringLiteral("127.0.0.1"), server->Port()));
        // On failure, the message reports whether the link is attached, the kind seen, and the
        // frames the first session sent (-1 if no session exists).
        ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == link.get() && link->PlatformKind() == 1; }))
            << (view.ActiveLink() == link.get()) << " kind " << link->PlatformKind() << " frames " << (server->Session(0) ? server->Session(0)->FramesSent() : -1);
    }
    void TearDown() override
    {
        // Dialogs close while the link still exists. The feature is then unhooked so that queued
        // notices are dropped, and the link goes last.
        feature.OnClosing();
        view.feature = nullptr;
        link.reset();
    }
    // The first session on the server, which the SetUp connection opened.
    phonesim::PhoneSession& Phone() { return *server->Session(0); }
    Host host;
    DataView view;
    ManualClock clock;
    PhoneDataCommands feature{view, &clock};
    std::unique_ptr<phonesim::TcpPhoneServer> server;
    std::unique_ptr<CTcpClientLink> link;
};

TEST_F(PhoneDataLoopback, SystemInfoListsThePhoneAndSeesAnEndedTaskGo)
{
    CommandState state;
    ASSERT_TRUE(feature.OnUpdateCommand(ID_SYSTEM_INFO, state));
    ASSERT_TRUE(state.enabled);
    feature.OnCommand(ID_SYSTEM_INFO);
    CSystemInfo* dialog = feature.SystemInfo();
    ASSERT_TRUE(dialog);

    // The first tick asks for every tab.
    dialog->OnTimer(CSystemInfo::kPollTimer);
    // Waits until every tab has at least one row.
    for (int tab = 0; tab < TabCount; ++tab)
        ASSERT_TRUE(WaitFor([&] { return dialog->List(tab)->topLevelItemCount() > 0; })) << Tab(tab).name;
    EXPECT_EQ(dialog->List(TabProcesses)->topLevelItemCount(), int(Phone().Data().Processes().size()));
    EXPECT_EQ(dialog->List(TabThreads)->topLevelItemCount(), int(Phone().Data().Threads().size()));
    EXPECT_GE(dialog->List(TabThreads)->topLevelItemCount(), 40);
    EXPECT_EQ(dialog->List(TabApplications)->topLevelItemCount(), int(Phone().Data().Applications().size()));
    EXPECT_EQ(link->BrowserUid(), kWebBrowserUid);
    const QStringList tasks = Names(dialog->List(TabTasks));
    EXPECT_TRUE(tasks.contains("Messaging"));
    EXPECT_FALSE(tasks.contains("Splash")) << "hidden";

    // End a task through its context menu; the next poll no longer lists it.
    QTreeWidget* list = dialog->List(TabTasks);
    QTreeWidgetItem* messaging = list->findItems("Messaging", Qt::MatchExactly, 0).value(0);
    ASSERT_TRUE(messaging);
    // No real menu is shown; the runner answers as if End Task had been chosen.
    dialog->SetMenuRunner([](QMenu&, const QPoint&) { return int(CmdEndTask); });
    // Right-clicks at the centre of the Messaging row, in global coordinates.
    dialog->OnContextMenu(list->viewport()->mapToGlobal(list->visualItemRect(messaging).center()));
    // Waits until the phone holds as many tasks as the list showed before, which confirms the end
    // reached it.
    ASSERT_TRUE(WaitFor([&] { return Phone().Data().Tasks().size() == size_t(tasks.size()); }));
    // A fresh poll reloads the list from the phone.
    dialog->OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(WaitFor([&] { return !Names(list).contains("Messaging"); }));
    EXPECT_EQ(list->topLevelItemCount(), tasks.size() - 1);
}

TEST_F(PhoneDataLoopback, ClipboardBothWays)
{
    // Non-ASCII characters check that the text crosses the link intact as UTF-16.
    QGuiApplication::clipboard()->setText(QString::fromUtf16(u"from the PC \u00e9\u0416"));
    feature.OnCommand(ID_CLIPBOARD_TO_PHONE);
    ASSERT_TRUE(WaitFor([&] { return Phone().Data().Clipboard() == u"from the PC \u00e9\u0416"; }));

    // Changes the phone's clipboard directly, then asks for it.
    Phone().Data().SetClipboard(u"from the phone \u20AC");
    feature.OnCommand(ID_CLIPBOARD_FROM_PHONE);
    EXPECT_TRUE(WaitFor([&] { return QGuiApplication::clipboard()->text() == QString::fromUtf16(u"from the phone \u20AC"); }));
}

TEST_F(PhoneDataLoopback, OpenUrlReachesThePhonesBrowser)
{
    feature.OnCommand(ID_OPEN_URL);
    ASSERT_TRUE(feature.OpenUrlDialog());
    // The URL is sent only once the applications reply has made the browser UID known.
    ASSERT_TRUE(WaitFor([&] { return link->BrowserUid() == kWebBrowserUid; }));
    feature.OpenUrlInPhoneBrowser(QString::fromUtf16(u"http://example.org/caf\u00e9"), false);
    ASSERT_TRUE(WaitFor([&] { return !Phone().Data().OpenedUrls().empty(); }));
    // The phone records the URL with é percent-encoded as its UTF-8 bytes.
    EXPECT_EQ(Phone().Data().OpenedUrls()[0], std::make_pair(kWebBrowserUid, std::string("http://example.org/caf%C3%A9")));
}
