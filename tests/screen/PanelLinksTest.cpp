// The connection panel's links: each link and the one action it takes, against fakes for the
// ports and connections, the help pages and the desktop's URL opener; malformed and
// out-of-range links do nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "core/Paths.h"
#include "core/Settings.h"
#include "platform/Desktop.h"
#include "screen/ConnectionPanel.h"
#include "screen/PanelLinks.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/MadeBesideProgram.h"

namespace {

// Stands in for both the link target and its connections. Each action it is asked for goes into
// actions as one line of text, and each freeze and refresh is counted. The public fields at the
// end decide what the handler sees: whether this is the main view, whether an install is offered,
// who owns USB slot 3, and the state of Bluetooth slot 2.
class FakeTarget : public PanelLinkTarget, public NoPanelConnections {
public:
    // Target.
    bool IsMainView() const override { return mainView; }
    // Returns the object itself, so connection calls made by the handler land in the same actions
    // log as the target calls. That lets one vector show everything a link did.
    PanelConnections& Connections() override { return *this; }
    bool InstallLatestOffered() const override { return installLatest; }
    void ClearInstallLatest() override { installLatest = false; }
    void OnUpdateLink(PanelUpdateLink kind, const QString& url) override
    {
        // The names are indexed by the enum's value. The expected texts "check", "download" and
        // "toggle" therefore match only while the enum's first three values come in that order.
        const char* names[] = {"check", "download", "toggle"};
        Log(QString("update %1 %2").arg(names[int(kind)], url));
    }
    void FreezePanel() override { ++freezes; }
    void RefreshPanel(bool rewrite) override { refreshes.push_back(rewrite); }

    // Connections: USB slots 1 (stopped), 2 (waiting), 3 (open, another view's); Bluetooth slot
    // 1 open, slot 2 as serialTwo says.
    bool HasUsbLink(int slot) const override { return slot >= 1 && slot <= 3; }
    PanelLinkState UsbLinkState(int slot) const override
    {
        PanelLinkState s;
        s.state = slot == 2 ? PanelPortState::Waiting : slot == 3 ? PanelPortState::Open : PanelPortState::Stopped;
        return s;
    }
    // Every slot but 3 counts as this view's own unless thirdIsOurs is set. The last check of the
    // switch test sets it, so HELLO/3 restarts instead of being ignored.
    bool UsbLinkIsOurs(int slot) const override { return slot != 3 || thirdIsOurs; }
    PanelLinkState SerialSlotState(int slot) const override
    {
        PanelLinkState s;
        // Slot 2 follows serialTwo, so a test can move it from Waiting to Open between two clicks
        // on the same link.
        s.state = slot == 1 ? PanelPortState::Open : slot == 2 ? serialTwo : PanelPortState::Stopped;
        return s;
    }
    // The " hello" suffix separates a HELLO link that opens a stopped slot from a plain USB switch
    // that opens it.
    void OpenUsbLink(int slot, bool greeting) override { Log(QString("open usb %1%2").arg(slot).arg(greeting ? " hello" : "")); }
    void CloseUsbLink(int slot) override { Log(QString("close usb %1").arg(slot)); }
    void RestartUsbLink(int slot) override { Log(QString("restart usb %1").arg(slot)); }
    void ToggleUsbAutoOpen() override { Log("auto-open"); }
    void OpenSerialSlot(int slot) override { Log(QString("open serial %1").arg(slot)); }
    void CloseSerialSlot(int slot) override { Log(QString("close serial %1").arg(slot)); }
    void RestartSerialSlot(int slot) override { Log(QString("restart serial %1").arg(slot)); }
    void ConnectDetectedPhone(int slot) override { Log(QString("wlan %1").arg(slot)); }
    void OnSetup() override { Log("setup"); }

    // Appends in call order. Tests compare the whole vector, so any second or unexpected action
    // fails them.
    void Log(const QString& s) { actions.push_back(s); }

    bool mainView = true;
    bool installLatest = false;
    bool thirdIsOurs = false;
    PanelPortState serialTwo = PanelPortState::Stopped;
    std::vector<QString> actions;
    int freezes = 0;
    // Holds one entry per refresh with its rewrite argument, so a test can tell one plain refresh
    // from none or from a rewrite.
    std::vector<bool> refreshes;
};

// Catches what the desktop would open.
class OpenerRecorder {
public:
    // Swaps in a recorder that reports success and keeps the opener it replaced. The destructor
    // puts that opener back, so each recorder only sees the openings made while it is in scope.
    OpenerRecorder()
    {
        previous_ = SetUrlOpener([this](const QUrl& u) {
            opened.push_back(u);
            return true;
        });
    }
    ~OpenerRecorder() { SetUrlOpener(previous_); }
    std::vector<QUrl> opened;

private:
    UrlOpener previous_;
};

class PanelLinksTest : public ::testing::Test {
protected:
    // Clears stored settings before each test, so an InstallNewSIS value written by one test
    // cannot change the next one's outcome.
    void SetUp() override { ClearSettings(); }
};

TEST_F(PanelLinksTest, EachSwitchLinkTakesItsAction)
{
    struct Case {
        const char* url;
        const char* action;  // nullptr: nothing is done and the panel is left as it is
    } cases[] = {
        {"switch2://USB/1", "open usb 1"},
        {"switch://USB/2", "close usb 2"},   // waiting counts as active
        {"switch2://USB/3", "close usb 3"},
        {"switch://USB/ao/", "auto-open"},
        {"switch2://USB/ao/7", "auto-open"},
        {"switch://WLAN/0", "wlan 0"},
        {"switch://WLAN/8", "wlan 8"},
        {"switch2://HELLO/1", "open usb 1 hello"},
        {"switch2://HELLO/2", "restart usb 2"},
        {"switch2://SERIAL/0", "open serial 0"},
        {"switch2://SERIAL/1", "close serial 1"},
        {"switch://SERIAL/2", "open serial 2"},
        // A Bluetooth slot's phone greeted again: on its open port, or once the port is open.
        {"switch2://SERIALHELLO/1", "restart serial 1"},
        {"switch2://SERIALHELLO/0", "open serial 0"},
        {"switch://setup/", "setup"},
        {"switch2://setup/9", "setup"},
        // Out of range for their kind, without a link, or not the view's own.
        {"switch2://USB/0", nullptr},
        {"switch2://USB/9", nullptr},
        {"switch://WLAN/9", nullptr},
        {"switch2://SERIAL/3", nullptr},
        {"switch2://SERIAL/9", nullptr},
        {"switch2://SERIALHELLO/3", nullptr},
        {"switch2://HELLO/0", nullptr},
        {"switch2://HELLO/3", nullptr},
        {"switch2://HELLO/9", nullptr},
        // Malformed.
        {"switch2://USB/", nullptr},
        {"switch2://USB/12", nullptr},
        {"switch2://USB/-1", nullptr},
        {"switch2://USB/1x", nullptr},
        {"switch2://USB/x1", nullptr},
        {"switch2://SERIAL/", nullptr},
        {"switch2://SERIAL/1/", nullptr},
        {"switch://WLAN/01234567890123456789", nullptr},
        {"switch://usb/1", nullptr},  // the panel's names are case-sensitive
        {"switch://nothing/1", nullptr},
        {"about:blank", nullptr},
        {"", nullptr},
        {"USB/1", nullptr},  // not a switch link
    };
    // Each case gets a fresh fake, so counts never carry over between cases. In the main view
    // every link, valid or not, returns 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FakeTarget t;
        EXPECT_EQ(OnPanelLink(c.url, t), 0);
        // A link that acts does exactly one thing, freezes the panel once and refreshes it once
        // without rewriting. A rejected link leaves all three untouched.
        if (c.action) {
            EXPECT_EQ(t.actions, std::vector<QString>{c.action});
            EXPECT_EQ(t.freezes, 1);
            EXPECT_EQ(t.refreshes, std::vector<bool>{false});
        } else {
            EXPECT_TRUE(t.actions.empty());
            EXPECT_EQ(t.freezes, 0);
            EXPECT_TRUE(t.refreshes.empty());
        }
    }
    // A USB link that is this view's own may be greeted again.
    FakeTarget t;
    t.thirdIsOurs = true;
    OnPanelLink("switch2://HELLO/3", t);
    EXPECT_EQ(t.actions, std::vector<QString>{"restart usb 3"});
}

// A slot whose port is being opened again answers its phone's next greeting by itself.
TEST_F(PanelLinksTest, ConnectingASerialPhoneWhileItsPortReopensDoesNothing)
{
    // Slot 2 is waiting, so its phone's greeting link is neither acted on nor answered with a
    // freeze. Once the port is open, the same link restarts the slot.
    FakeTarget t;
    t.serialTwo = PanelPortState::Waiting;
    EXPECT_EQ(OnPanelLink("switch2://SERIALHELLO/2", t), 0);
    EXPECT_TRUE(t.actions.empty());
    EXPECT_EQ(t.freezes, 0);
    t.serialTwo = PanelPortState::Open;
    OnPanelLink("switch2://SERIALHELLO/2", t);
    EXPECT_EQ(t.actions, std::vector<QString>{"restart serial 2"});
}

TEST_F(PanelLinksTest, HelpLinksOpenTheirTopicPage)
{
    MadeBesideProgram usb(QDir(HelpFolder()).filePath("Connect-USB.html"), false);
    MadeBesideProgram bt(QDir(HelpFolder()).filePath("Connect-BT.html"), false);
    MadeBesideProgram index(QDir(HelpFolder()).filePath("index.html"), false);
    struct Case {
        const char* url;
        const char* page;
    } cases[] = {
        {"switch://help/1", "Connect-USB.html"},
        {"switch://help/2", "Connect-BT.html"},
        {"switch://help/", "index.html"},
        {"switch://help/7", "index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        OpenerRecorder opener;
        FakeTarget t;
        OnPanelLink(c.url, t);
        ASSERT_EQ(opener.opened.size(), 1u);
        // The expected address is the local-file URL of the page's absolute path. "help/" with no
        // number or an unknown one, such as 7, falls back to index.html.
        EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QFileInfo(QDir(HelpFolder()).filePath(c.page)).absoluteFilePath()));
        EXPECT_TRUE(t.actions.empty());
        // A help link logs no action, yet the panel is still refreshed once without a rewrite.
        EXPECT_EQ(t.refreshes, std::vector<bool>{false});
    }
}

TEST_F(PanelLinksTest, WebLinksOpenOnlyWholeWebAddresses)
{
    struct Case {
        const char* url;
        const char* opened;  // nullptr: nothing opened
    } cases[] = {
        {"hkhttps://Example.com/Path?q=1", "https://example.com/Path?q=1"},
        {"hkhttp://example.com/a%20b", "http://example.com/a%20b"},
        {"hkftp://files.example.org/pub/x.zip", "ftp://files.example.org/pub/x.zip"},
        // Only when the link starts with it.
        {"switch://x/hkhttp://example.com/", nullptr},
        {" hkhttp://example.com/", nullptr},
        {"HKHTTP://example.com/", nullptr},
        // Only web addresses that parse, with a host.
        {"hkhttp://", nullptr},
        {"hkhttp:///etc/passwd", nullptr},
        {"hkhttp://exa mple.com/", nullptr},
        {"hkhttp://example.com/\"; rm -rf ~", nullptr},
        {"hkfile:///etc/passwd", nullptr},
        {"hkjavascript:alert(1)", nullptr},
        {"hkhttps://[::1", nullptr},
    };
    // Only the lower-case "hk" prefix at the very start is stripped, and the rest must parse as a
    // URL with a host. The comparison through QUrl accepts the host Example.com being opened as
    // example.com. Cases with no host, a space in the host, a quote and spaces in the path, a file
    // or javascript scheme, or an unclosed IPv6 bracket open nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        OpenerRecorder opener;
        FakeTarget t;
        EXPECT_EQ(OnPanelLink(c.url, t), 0);
        if (c.opened) {
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened[0], QUrl(c.opened));
        } else {
            EXPECT_TRUE(opener.opened.empty());
        }
        // A web link is no panel command: nothing else happens and the panel is not rebuilt.
        EXPECT_TRUE(t.actions.empty());
        // Neither an opened nor a rejected web link refreshes or freezes the panel.
        EXPECT_TRUE(t.refreshes.empty());
        EXPECT_EQ(t.freezes, 0);
    }
}

TEST_F(PanelLinksTest, UpdateLinksGoToTheUpdater)
{
    struct Case {
        const char* url;
        const char* action;
    } cases[] = {
        {"switch://AutoUpdate/", "update check switch://AutoUpdate/"},
        {"switch://AutoUpdateDownload/1", "update download switch://AutoUpdateDownload/1"},
        {"switch://AutoUpdateToggle/", "update toggle switch://AutoUpdateToggle/"},
    };
    // The update kind comes from the link's name, and the full link text is handed on unchanged as
    // the url argument.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        FakeTarget t;
        OnPanelLink(c.url, t);
        EXPECT_EQ(t.actions, std::vector<QString>{c.action});
    }
}

TEST_F(PanelLinksTest, InstallLinkOpensThePhoneFilesAndWithdrawsTheOffer)
{
    // The install folder is set up before the link is followed, because the expected URL is built
    // from its absolute path.
    MadeBesideProgram sis(SisFolder(), true);
    OpenerRecorder opener;
    FakeTarget t;
    t.installLatest = true;
    OnPanelLink("switch://LocalSisFiles/", t);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QFileInfo(SisFolder()).absoluteFilePath()));
    // While the offer stands, following the link stores 2930 under General/InstallNewSIS and
    // clears the offer. It then refreshes the panel once, without a freeze.
    EXPECT_EQ(ReadRegInt("General", "InstallNewSIS", 0), 2930);
    EXPECT_FALSE(t.installLatest);
    EXPECT_EQ(t.refreshes, std::vector<bool>{false});
    EXPECT_EQ(t.freezes, 0);

    // Once withdrawn, the link only opens the folder.
    WriteRegInt("General", "InstallNewSIS", 7);
    // With the offer withdrawn, the link opens the folder a second time. The stored 7 is kept and
    // no further refresh is made, so the count stays at one.
    OnPanelLink("switch://LocalSisFiles/", t);
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(ReadRegInt("General", "InstallNewSIS", 0), 7);
    EXPECT_EQ(t.refreshes.size(), 1u);
}

TEST_F(PanelLinksTest, AFurtherViewIgnoresEveryLink)
{
    OpenerRecorder opener;
    // The four links cover a switch, setup, a web address and the install folder, one of each
    // handled kind.
    for (const char* url : {"switch2://USB/1", "switch://setup/", "hkhttp://example.com/", "switch://LocalSisFiles/"}) {
        FakeTarget t;
        t.mainView = false;
        t.installLatest = true;
        // A view that is not the main view returns 1 and does nothing. No action is logged, no
        // refresh is made, the install offer stays, and no address is opened across all four
        // links.
        EXPECT_EQ(OnPanelLink(url, t), 1) << url;
        EXPECT_TRUE(t.actions.empty());
        EXPECT_TRUE(t.refreshes.empty());
        EXPECT_TRUE(t.installLatest);
    }
    EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
