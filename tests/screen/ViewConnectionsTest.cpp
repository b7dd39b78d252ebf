// The phone view's connections: phones over loopback TCP found by autodetection, USB phone ports
// on pseudo-terminals behind a fake port list, Bluetooth slots, the crash marker, further windows
// for further phones, the Disconnect command and the connection password.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/CommandIds.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "link/RememberedPasswords.h"
#include "platform/ViewNotify.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/ViewTimerIds.h"
#include "tests/link/FakeSecretStore.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/NoRoomForThreads.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PtyPhone.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

// No view in this program ever probes beyond loopback.
class LoopbackAutodetectEnvironment : public ::testing::Environment {
public:
    // Runs once before any test, so every view made in this program takes loopback as its default
    // autodetection addresses.
    void SetUp() override { ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect()); }
};
// The constant exists only so that the registration runs during static initialisation; Google Test
// takes ownership of the environment.
const ::testing::Environment* const kLoopbackAutodetect =
    ::testing::AddGlobalTestEnvironment(new LoopbackAutodetectEnvironment);

// Compared character for character with the crash notice the view shows.
const QString kCrashNotice = QStringLiteral(
    "Velmar was abnormally terminated.\n\nThe communication ports (Bluetooth, USB, ...) are not opened "
    "automatically,\nbecause they might have caused the abnormal program termination.\n\n(Auto-Open has been "
    "temporarilly disabled.)");

// md5("mavou:secret"), worked out apart from the code under test.
const std::string kSecretProof = "43c5e5c16031715de8a3ab24cab739ea";

// A phone on the network: it announces itself over loopback UDP and serves its screen over
// loopback TCP.
struct SimPhone {
    // Both ends listen on port 0, so each takes a free loopback port. The TCP port is read back
    // after Listen and put in the announcement, which therefore sends the client to the real
    // server.
    SimPhone(int width, int height, uint64_t identity, const std::string& name, const std::string& password = {},
             uint8_t authRequest = 1)
    {
        phonesim::StreamOptions o;
        o.width = width;
        o.height = height;
        o.fps = 0;
        o.maxFrames = 1;
        o.password = password;
        o.authRequest = authRequest;
        server = std::make_unique<phonesim::TcpPhoneServer>(o);
        EXPECT_TRUE(server->Listen(QHostAddress::LocalHost, 0));
        phonesim::AnnounceOptions a;
        a.tcpPort = server->Port();
        a.identity = identity;
        a.name = name;
        responder = std::make_unique<phonesim::UdpPhoneResponder>(a);
        EXPECT_TRUE(responder->Bind(QHostAddress::LocalHost, 0));
    }
    std::unique_ptr<phonesim::TcpPhoneServer> server;
    std::unique_ptr<phonesim::UdpPhoneResponder> responder;
};

// A phone at the other end of a pseudo-terminal.
struct PtySim {
    // Open creates the pseudo-terminal. The view opens its slave path as a serial port, while the
    // test writes through pty as the phone.
    PtySim() { EXPECT_TRUE(pty.Open()); }
    QString Path() const { return QString::fromStdString(pty.SlavePath()); }
    // Sends the phone's hello with capabilities 0x1F and the given screen size; a view shows the
    // link once this arrives.
    void Hello(uint16_t width, uint16_t height) { EXPECT_TRUE(pty.Write(phonesim::PhoneHello(0x1F, 0x12345678, width, height))); }
    phonesim::PtyPhone pty;
};

// Replaces the password prompt for the scope of a test.
class ScopedPasswordPrompt {
public:
    using Prompt = std::function<std::optional<PasswordEntry>(QWidget*)>;
    // std::exchange puts the test's prompt in the shell and keeps the one it replaced. The
    // destructor puts that one back, so a later test never sees this prompt.
    explicit ScopedPasswordPrompt(Prompt prompt) : previous_(std::exchange(TestShell().password, std::move(prompt))) {}
    ~ScopedPasswordPrompt() { TestShell().password = std::move(previous_); }

private:
    Prompt previous_;
};

bool HasReader(const CSerialLink* link)
{
    // A link counts as having a reader while its port is open or its thread still runs, for
    // instance while waiting to retry; a null link has none.
    return link && (link->IsOpen() || link->IsThreadRunning());
}

class ViewConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings, the second-instance flag and the one-time keyring notice are reset, so each
        // test starts afresh and may show that notice again.
        ClearSettings();
        SecondInstanceFlag = 0;
        passwords::ResetKeyringNotice();
    }
    // The crash-marker test sets this flag; clearing it here keeps it from reaching the next test
    // even when that test stops early.
    void TearDown() override { SecondInstanceFlag = 0; }

    // The main view's detector, made as its first probe timer does.
    static CUdpAutodetect* StartDetector(CChildView& view)
    {
        // The detector is made by the first probe timer; this fires the timer by hand and returns
        // null if no detector came of it.
        view.OnTimer(IDT_UDP_PROBE);
        return view.Connections().Detector();
    }
    static bool Announce(CChildView& view, SimPhone& phone)
    {
        CUdpAutodetect* detector = view.Connections().Detector();
        // Announce succeeds only when the send works and the detector's phone count then reaches
        // exactly one more than before, within the wait.
        const int before = detector->GetPhoneCount();
        return phone.responder->Announce(QHostAddress::LocalHost, detector->AnnouncePort()) &&
               WaitFor([&] { return detector->GetPhoneCount() == before + 1; });
    }

    // Phone a shown in the main view, phone b in a further window that has attached it.
    CChildView* ConnectTwo(CChildView& view, SimPhone& a, SimPhone& b)
    {
        // Phone a takes detected slot 0 and phone b slot 1, so the order of the announcements
        // fixes which command reaches which phone.
        if (!StartDetector(view) || !Announce(view, a) || !Announce(view, b))
            return nullptr;
        CTcpClientLink* linkA = view.Connections().WlanLink(0);
        view.OnCommand(ID_CONNECT_WLAN_FIRST);
        // Width 48 is phone a's screen, so this waits for its first frame, not just for the
        // attach.
        if (!WaitFor([&] { return view.ActiveLink() == linkA && view.FrameBuffer().Width() == 48; }))
            return nullptr;
        // Asking for a second phone while the main view shows one opens a further window. That
        // window attaches its link only when its IDT_ATTACH_HANDED_IN timer fires, which is done
        // here by hand.
        view.OnCommand(ID_CONNECT_WLAN_FIRST + 1);
        if (!WaitFor([&] { return further.Open() == 1; }))
            return nullptr;
        CChildView* second = further.windows.back()->view;
        second->OnTimer(IDT_ATTACH_HANDED_IN);
        return second;
    }

    // Each helper swaps a shell hook for the test's lifetime: notices are recorded, the serial
    // port list is faked, further windows are counted and kept for inspection, and secrets go to
    // an in-memory store.
    ScopedNotices notices;
    ScopedPortList portList;
    ScopedFurtherWindows further;
    ScopedFakeSecretStore secrets;
};

TEST_F(ViewConnectionsTest, ASecondPhoneGetsAFurtherWindowWhichClosesWhenThePhoneGoes)
{
    SimPhone a(48, 36, 0xA1, "Phone&A\a"), b(40, 30, 0xB2, "Phone B");
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    ASSERT_TRUE(StartDetector(view));
    ASSERT_TRUE(Announce(view, a));
    ASSERT_TRUE(Announce(view, b));

    // The Connect popup offers both, with the names as announced (the frame makes them safe).
    const std::vector<ConnectMenuEntry> offered = view.ConnectMenuEntries();
    ASSERT_EQ(offered.size(), 2u);
    // Entry ids are 32996 plus the detected slot.
    EXPECT_EQ(offered[0].id, 32996);
    // The ampersand and the bell character reach the entry as announced, and the text after the
    // tab names the transport.
    EXPECT_EQ(offered[0].text, QStringLiteral("Phone&A\a\t(WLAN)"));
    EXPECT_EQ(offered[1].id, 32997);
    EXPECT_EQ(offered[1].text, QStringLiteral("Phone B\t(WLAN)"));

    CTcpClientLink* linkA = view.Connections().WlanLink(0);
    CTcpClientLink* linkB = view.Connections().WlanLink(1);
    EXPECT_TRUE(view.OnCommand(32996));
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == linkA && view.FrameBuffer().Width() == 48; }));

    EXPECT_TRUE(view.OnCommand(32997));
    ASSERT_TRUE(WaitFor([&] { return further.Open() == 1; }));
    CChildView* second = further.windows[0]->view;
    EXPECT_FALSE(second->IsMainView());
    // The link reports to the new window before the window attaches it; the attach waits for the
    // timer below.
    EXPECT_EQ(linkB->View(), second);
    second->OnTimer(IDT_ATTACH_HANDED_IN);
    EXPECT_EQ(second->ActiveLink(), linkB);
    ASSERT_TRUE(WaitFor([&] { return second->FrameBuffer().Width() == 40; }));
    // The first phone is still the main window's, at its own size.
    EXPECT_EQ(view.ActiveLink(), linkA);
    EXPECT_EQ(view.FrameBuffer().Width(), 48);
    EXPECT_TRUE(view.ConnectMenuEntries().empty()) << "connected phones are not offered";

    // Closing b's connection closes its window once. linkB survives, goes back to the main view
    // and is offered again under its own id, 32997, while phone a stays connected.
    b.server->CloseAll();
    ASSERT_TRUE(WaitFor([&] { return further.Open() == 0; }));
    EXPECT_EQ(further.windows[0]->host.closes, 1);
    EXPECT_EQ(linkB->View(), &view) << "the link went back to the main view";
    EXPECT_EQ(view.ActiveLink(), linkA);
    EXPECT_TRUE(linkA->IsConnected());
    ASSERT_EQ(view.ConnectMenuEntries().size(), 1u);
    EXPECT_EQ(view.ConnectMenuEntries()[0].id, 32997);
}

TEST_F(ViewConnectionsTest, ClosingTheMainWindowClosesFurtherWindowsFirst)
{
    SimPhone a(48, 36, 0xA1, "A"), b(40, 30, 0xB2, "B");
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    CChildView* second = ConnectTwo(view, a, b);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->ActiveLink(), view.Connections().WlanLink(1));

    // The further window is closed within this call, and both views are left showing no link.
    view.CloseAllConnections();
    EXPECT_EQ(further.windows[0]->host.closes, 1);
    EXPECT_EQ(second->ActiveLink(), nullptr);
    EXPECT_EQ(view.ActiveLink(), nullptr);
    // The main window's phone is told goodbye; the further window's phone is told and let go.
    ASSERT_TRUE(WaitFor([&] { return a.server->Session(0) && a.server->Session(0)->GoodbyesReceived() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return b.server->ConnectionCount() == 0; }));
    CTcpClientLink* linkB = view.Connections().WlanLink(1);
    EXPECT_FALSE(linkB->IsConnected());
    // linkB stays in the main view's connections, disconnected and reporting to the main view.
    EXPECT_EQ(linkB->View(), &view);
    EXPECT_TRUE(WaitFor([&] { return further.Open() == 0; }));
}

TEST_F(ViewConnectionsTest, AMainViewThatGoesFirstTakesItsLinksFromFurtherWindows)
{
    SimPhone a(48, 36, 0xA1, "A"), b(40, 30, 0xB2, "B");
    FakeViewHost host;
    auto view = std::make_unique<CChildView>();
    view->SetHost(&host);
    CChildView* second = ConnectTwo(*view, a, b);
    ASSERT_NE(second, nullptr);
    QPointer<CChildView> secondAlive = second;

    // Destroying the main view takes linkB from the still-living further window and closes that
    // window at once; the QPointer shows the window object itself survives.
    view.reset();  // no event loop in between: the further view is still there
    ASSERT_TRUE(secondAlive);
    EXPECT_EQ(second->ActiveLink(), nullptr);
    EXPECT_EQ(further.windows[0]->host.closes, 1);
    // Socket ends and the further window's close run against freed links, if any.
    EXPECT_TRUE(WaitFor([&] { return further.Open() == 0u; }));
    // Settle runs the queued socket and close events after the main view is gone.
    Settle();
}

TEST_F(ViewConnectionsTest, CallingAPhoneAgainTakesItsLinkFromTheWindowThatStillHeldIt)
{
    SimPhone a(48, 36, 0xA1, "A"), b(40, 30, 0xB2, "B");
    FakeViewHost host;
    auto view = std::make_unique<CChildView>();
    view->SetHost(&host);
    CChildView* second = ConnectTwo(*view, a, b);
    ASSERT_NE(second, nullptr);
    CTcpClientLink* linkB = view->Connections().WlanLink(1);
    // The engine has let the phone go but nobody has told the window yet.
    linkB->ClearConnected();
    view->OnLinkMessage(VN_CONNECT_WLAN, 1);
    // The message takes the link from that window, closes the window once and hands the link back
    // to the main view.
    EXPECT_EQ(second->ActiveLink(), nullptr);
    EXPECT_EQ(further.windows[0]->host.closes, 1);
    EXPECT_EQ(linkB->View(), view.get());
    view.reset();  // the further window, not yet gone, holds nothing of it
    EXPECT_TRUE(WaitFor([&] { return further.Open() == 0; }));
}

TEST_F(ViewConnectionsTest, UsbPhonePortsAreFoundNamedOpenedAfterASecondAndVanishSafely)
{
    PtySim a, b;
    // The pty's path stands as the phone port; ttyS0 beside it gets no slot.
    portList.ports = {{a.Path(), "Nokia N95", true}, {"ttyS0", "", false}};
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    ViewConnections& c = view.Connections();

    view.ReopenPorts();
    // A slot's name is the description, a semicolon and the port path, in that order.
    EXPECT_EQ(c.UsbName(0), QStringLiteral("Nokia N95;") + a.Path());
    EXPECT_EQ(c.UsbName(1), QString());
    CSerialLink* usbA = c.UsbLink(0);
    ASSERT_NE(usbA, nullptr);
    EXPECT_EQ(c.UsbLink(1), nullptr);
    EXPECT_FALSE(HasReader(usbA)) << "opened a second later, not at once";
    // Ports open from a 1000 ms timer, and the Connect menu is rebuilt from a 1500 ms timer on the
    // frame.
    EXPECT_EQ(view.TimerInterval(IDT_OPEN_USB_PORTS), 1000);
    EXPECT_EQ(host.frameTimers[IDT_REBUILD_CONNECT_MENU], 1500);
    view.OnTimer(IDT_OPEN_USB_PORTS);
    // The timer runs once: firing it also stops it.
    EXPECT_FALSE(view.IsTimerActive(IDT_OPEN_USB_PORTS));
    ASSERT_TRUE(WaitFor([&] { return usbA->IsOpen(); }));

    // An idle phone port is offered in the Connect popup until its phone is connected.
    const std::vector<ConnectMenuEntry> offered = view.ConnectMenuEntries();
    ASSERT_EQ(offered.size(), 1u);
    // USB slot 0's menu id is 32987, and the text puts the port path in brackets after the tab.
    EXPECT_EQ(offered[0].id, 32987);
    EXPECT_EQ(offered[0].text, QStringLiteral("Nokia N95\t(") + a.Path() + QStringLiteral(")"));
    // The phone's hello makes the main view show that port's link, and a connected phone leaves
    // the menu.
    a.Hello(48, 36);
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == usbA; }));
    EXPECT_TRUE(view.ConnectMenuEntries().empty());

    // A second phone's port turns up and its phone greets: it gets a window of its own.
    portList.ports.push_back({b.Path(), "Nokia E71", true});
    view.ScanUsbPorts(true);
    // A rescan keeps the link of a port that is still listed, so the shown phone is not cut off.
    EXPECT_EQ(c.UsbLink(0), usbA) << "a port that is still there keeps its link";
    CSerialLink* usbB = c.UsbLink(1);
    ASSERT_NE(usbB, nullptr);
    EXPECT_EQ(c.UsbName(1), QStringLiteral("Nokia E71;") + b.Path());
    view.OnTimer(IDT_OPEN_USB_PORTS);
    ASSERT_TRUE(WaitFor([&] { return usbB->IsOpen(); }));
    b.Hello(40, 30);
    // The second phone's hello opens a further window for it, since the main view already shows
    // usbA.
    ASSERT_TRUE(WaitFor([&] { return further.Open() == 1; }));
    CChildView* second = further.windows[0]->view;
    second->OnTimer(IDT_ATTACH_HANDED_IN);
    ASSERT_EQ(second->ActiveLink(), usbB);

    // Its port vanishes while the phone is still sending: the link leaves the further window,
    // which closes, and is deleted; blocks still on their way are dropped.
    for (int frame = 0; frame < 4; ++frame)
        b.pty.Write(phonesim::EncodeScreenUpdate(phonesim::TestPicture(40, 30, frame), nullptr, {}));
    // Four screen updates were written just before this, so blocks for the link about to be
    // deleted may still be queued.
    portList.ports.pop_back();
    // The rescan empties slot 1 at once; the window closes afterwards, and the main view keeps
    // usbA.
    view.ScanUsbPorts(true);
    EXPECT_EQ(c.UsbLink(1), nullptr);
    EXPECT_EQ(c.UsbName(1), QString());
    EXPECT_EQ(second->ActiveLink(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return further.Open() == 0; }));
    EXPECT_EQ(view.ActiveLink(), usbA);

    // The shown phone's port vanishes: the view goes back to its panel.
    portList.ports.clear();
    view.ScanUsbPorts(true);
    EXPECT_EQ(view.ActiveLink(), nullptr);
    EXPECT_EQ(c.UsbLink(0), nullptr);
    // Settle lets the queued blocks for the deleted links be handled after the links are gone.
    Settle();
}

TEST_F(ViewConnectionsTest, AScanNamesAtMostNinePhonePortsAndDropsModemTwins)
{
    // Eleven phone ports, ttyACM0 to ttyACM10, described as Nokia N70 to Nokia N80.
    for (int i = 0; i < 11; ++i)
        portList.ports.push_back({QStringLiteral("ttyACM%1").arg(i), QStringLiteral("Nokia N%1").arg(70 + i), true});
    // The twin of ttyACM1's phone, described as the modem port.
    portList.ports[0] = {QStringLiteral("ttyACM0"), QStringLiteral("Nokia N71 USB Modem"), false};
    // A name that climbs out of /dev is listed but must never get a slot.
    portList.ports.push_back({QStringLiteral("../etc"), QStringLiteral("Nokia N99"), true});
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.ScanUsbPorts(false);
    const ViewConnections& c = view.Connections();
    for (int slot = 0; slot < ViewConnections::kUsbSlots; ++slot) {
        SCOPED_TRACE(slot);
        // Slot s holds ttyACM(s+1). ttyACM0 is dropped as the modem twin of ttyACM1's Nokia N71,
        // and the nine slots take ttyACM1 to ttyACM9, so slot 0 is Nokia N71;ttyACM1 and slot 8 is
        // Nokia N79;ttyACM9. ttyACM10 and ../etc are left out.
        EXPECT_EQ(c.UsbName(slot), QStringLiteral("Nokia N%1;ttyACM%2").arg(71 + slot).arg(1 + slot));
        ASSERT_NE(c.UsbLink(slot), nullptr);
        EXPECT_EQ(c.UsbLink(slot)->PortName(), QStringLiteral("ttyACM%1").arg(1 + slot));
    }
    // SerialPortNumbers is shared beyond this view, and the dropped twin must not remain in it.
    EXPECT_FALSE(SerialPortNumbers.contains(QStringLiteral("ttyACM0"))) << "the modem twin left the shared lists";
}

TEST_F(ViewConnectionsTest, APhoneWhosePortsAllCarryOneProductTextTakesOneSlot)
{
    // Here every port of a phone reports the phone's product text; the interface numbers tell
    // the modem (the first function) from the data port.
    portList.ports = {{"ttyACM0", "Nokia N95", true, "/sys/devices/usb1/1-1", 0},
                      {"ttyACM1", "Nokia N95", true, "/sys/devices/usb1/1-1", 2}};
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.ScanUsbPorts(false);
    const ViewConnections& c = view.Connections();
    // Interface 0 on the same device is taken as the modem and dropped; interface 2, the data
    // port, gets slot 0 alone.
    EXPECT_EQ(c.UsbName(0), QStringLiteral("Nokia N95;ttyACM1"));
    EXPECT_EQ(c.UsbName(1), QString());
    EXPECT_EQ(c.UsbLink(1), nullptr);
}

TEST_F(ViewConnectionsTest, AUsbPhonePortIsTakenFromABluetoothSlotConfiguredForTheSameDevice)
{
    struct Case {
        const char* configured;
        const char* found;
        bool released;
    };
    // A configured port matches the found one with or without the /dev/ prefix on either side.
    const Case cases[] = {
        {"ttyACM5", "/dev/ttyACM5", true},
        {"/dev/ttyACM5", "ttyACM5", true},
        {"ttyACM5", "ttyACM5", true},
        {"ttyACM6", "ttyACM5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " / " + c.found);
        ClearSettings();
        SetSerialPort(1, QString::fromLatin1(c.configured));
        SetSerialAutoStart(1, true);
        portList.ports = {{QString::fromLatin1(c.found), "Nokia N95", true}};
        CChildView view;
        view.ScanUsbPorts(false);
        ASSERT_NE(view.Connections().UsbLink(0), nullptr);
        // A matching Bluetooth slot is released: its port is cleared and its auto-start switched
        // off. A slot set for another device keeps both.
        EXPECT_EQ(GetSerialPort(1).isEmpty(), c.released);
        EXPECT_EQ(GetSerialAutoStart(1), !c.released);
    }
}

TEST_F(ViewConnectionsTest, TheCrashMarkerHoldsBackEveryAutomaticOpeningAndTheUserIsTold)
{
    struct Case {
        const char* name;
        int failSafe;
        int secondInstance;
        bool opens;
        bool notice;
    };
    // An early end leaves FailSafe at 1 from the last start, and a second copy of the program sets
    // SecondInstanceFlag. Both hold back every automatic opening, but only the early end tells the
    // user.
    const Case cases[] = {
        {"clean start", 0, 0, true, false},
        {"after an early end", 1, 0, false, true},
        {"second copy", 0, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        notices.shown.clear();
        SecondInstanceFlag = c.secondInstance;
        WriteRegInt("AutoStart", "FailSafe", c.failSafe);
        PtySim bt, usb;
        SetSerialPort(0, bt.Path());
        SetSerialAutoStart(0, true);
        portList.ports = {{usb.Path(), "Nokia N95", true}};

        FakeViewHost host;
        CChildView view;
        view.SetHost(&host);
        // Constructing the view writes the marker as 1 in every case; it goes back to 0 when the
        // notice is shown or the clear timer fires.
        EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 0), 1) << "marked while the start is under way";
        view.ReopenPorts();
        EXPECT_EQ(view.IsTimerActive(IDT_OPEN_USB_PORTS), c.opens);
        view.OnTimer(IDT_OPEN_USB_PORTS);  // even when it runs, it opens nothing while held back
        const ViewConnections& ports = view.Connections();
        if (c.opens) {
            EXPECT_TRUE(WaitFor([&] { return ports.SerialSlotLink(0)->IsOpen() && ports.UsbLink(0)->IsOpen(); }));
        } else {
            // Settle gives a reader that should not exist time to start before the check that none
            // did.
            Settle(20);
            EXPECT_FALSE(HasReader(ports.SerialSlotLink(0)));
            EXPECT_FALSE(HasReader(ports.UsbLink(0)));
        }
        EXPECT_EQ(view.TimerInterval(IDT_UDP_PROBE), 1000) << "autodetection starts in every case";
        EXPECT_EQ(view.TimerInterval(IDT_UDP_AGEING), 10000);

        EXPECT_EQ(view.IsTimerActive(IDT_CRASH_NOTICE), c.notice);
        EXPECT_EQ(view.IsTimerActive(IDT_CLEAR_FAILSAFE), c.opens);
        if (c.notice) {
            // The notice comes 250 ms after start, and showing it clears the marker, so the next
            // start is a clean one.
            EXPECT_EQ(view.TimerInterval(IDT_CRASH_NOTICE), 250);
            view.OnTimer(IDT_CRASH_NOTICE);
            EXPECT_FALSE(view.IsTimerActive(IDT_CRASH_NOTICE));
            ASSERT_EQ(notices.shown.size(), 1u);
            EXPECT_EQ(notices.shown[0].text, kCrashNotice);
            EXPECT_EQ(notices.shown[0].caption, QStringLiteral("Notice!"));
            EXPECT_EQ(notices.shown[0].icon, NoticeIcon::Information);
            EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 1), 0);
        } else if (c.opens) {
            // On a clean start the marker stays 1 for 2000 ms, so an end within that time counts
            // as an early end at the next start.
            EXPECT_EQ(view.TimerInterval(IDT_CLEAR_FAILSAFE), 2000);
            EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 0), 1);
            view.OnTimer(IDT_CLEAR_FAILSAFE);
            EXPECT_FALSE(view.IsTimerActive(IDT_CLEAR_FAILSAFE));
            EXPECT_EQ(ReadRegInt("AutoStart", "FailSafe", 1), 0);
        }
        if (!c.notice) {
            EXPECT_TRUE(notices.shown.empty());
        }
    }
}

TEST_F(ViewConnectionsTest, ReopeningLeavesARunningSlotAloneUnlessSetupMovedItToAnotherPort)
{
    PtySim first, moved;
    SetSerialPort(0, first.Path());
    SetSerialAutoStart(0, true);
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.ReopenPorts();
    CSerialLink* slot = view.Connections().SerialSlotLink(0);
    ASSERT_TRUE(WaitFor([&] { return slot->IsOpen(); }));
    first.Hello(48, 36);
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }));

    view.ReopenPorts();
    // Reopening with the same port and settings leaves the running, connected slot alone.
    EXPECT_EQ(view.ActiveLink(), slot);
    EXPECT_TRUE(slot->IsConnected()) << "the shown phone was not cut off";

    // Moved while the phone is in the middle of a large frame: the frame's room goes with the
    // port it came from. Twice the room a link may keep is enough to tell; on a busy machine a
    // pseudo-terminal passes a few kilobytes per turn of the reader, so the write is given long.
    const size_t mib = 1024 * 1024;
    // Only the first part of the 8 MiB frame is written, so the slot holds an unfinished frame of
    // exactly that size.
    const size_t part = 2 * CPhoneLink::kReceiveKeepBytes;
    const Bytes frame = MakeFrame(proto::MsgPhoneText, Bytes(8 * mib, 'x'));
    ASSERT_TRUE(first.pty.Write(frame.data(), part, std::chrono::milliseconds(TestDeadline(4 * kDefaultWaitMs))));
    ASSERT_TRUE(WaitFor([&] { return slot->ReceiveFill() == part; }));
    SetSerialPort(0, moved.Path());
    view.ReopenPorts();
    // The same slot object moves to the new path. Its half frame is discarded, its buffer shrinks
    // below 64 KiB, and no phone is shown until the new one greets.
    EXPECT_EQ(slot->DevicePath(), moved.Path().toStdString());
    EXPECT_EQ(view.ActiveLink(), nullptr);
    EXPECT_EQ(slot->ReceiveFill(), 0u);
    EXPECT_LT(slot->ReceiveCapacity(), 64u * 1024);
    EXPECT_TRUE(WaitFor([&] { return slot->IsOpen(); }));
    moved.Hello(48, 36);
    EXPECT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }));
    view.AttachConnection(nullptr);
}

// Opened at a moment with no room for another thread: the slot's row says it waits, nothing
// escapes, and the slot opens by itself once a thread can start.
TEST_F(ViewConnectionsTest, ASlotWhoseReaderCannotStartWaitsAndOpensOnceThereIsRoom)
{
    PtySim phone;
    SetSerialPort(0, phone.Path());
    SetSerialAutoStart(0, true);
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.resize(480, 400);
    CSerialLink* slot = view.Connections().SerialSlotLink(0);
    // The wait between tries never grows: after enough failed starts a slot waits far longer
    // (25 s), and how many fail depends on how long a busy machine keeps the test below without
    // room, so the open after it would come close to the deadline.
    SerialTimings timings;
    // Both waits are set alike, so every retry comes 20 ms after the last.
    timings.retryWait = timings.slowRetryWait = std::chrono::milliseconds(20);
    slot->SetTimings(timings);
    {
        NoRoomForThreads noRoom;
        // Holds confirms that no thread can start while noRoom exists.
        ASSERT_TRUE(noRoom.Holds());
        view.ReopenPorts();
        EXPECT_FALSE(slot->IsOpen());
        // The port is not open, yet the slot reports a running thread: it is waiting to retry, not
        // giving up.
        EXPECT_TRUE(slot->IsThreadRunning());
        EXPECT_TRUE(WaitFor([&] {
            // The failure text appears in the panel while the slot waits.
            return view.PanelControl()->toPlainText().contains(QStringLiteral("General COMx failure."));
        })) << view.PanelControl()->toPlainText().toStdString();
        EXPECT_FALSE(slot->IsOpen());
    }
    // Leaving the scope makes room again, and the slot opens with no further call.
    ASSERT_TRUE(WaitFor([&] { return slot->IsOpen(); }));
    phone.Hello(48, 36);
    EXPECT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }));
    view.AttachConnection(nullptr);
}

TEST_F(ViewConnectionsTest, ReopeningRestartsARunningSlotWhoseCompatibilityValueChanged)
{
    PtySim phone;
    SetSerialPort(0, phone.Path());
    SetSerialAutoStart(0, true);
    SetSerialBtHack(0, false);
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    view.ReopenPorts();
    CSerialLink* slot = view.Connections().SerialSlotLink(0);
    ASSERT_TRUE(WaitFor([&] { return slot->IsOpen(); }));
    phone.Hello(48, 36);
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }));
    // SetSerialBtHack writes the setting that the slot's BtCompatibility follows after a reopen.
    EXPECT_FALSE(slot->BtCompatibility());

    // Same port, compatibility switched on: the slot stops and opens again in that mode.
    SetSerialBtHack(0, true);
    view.ReopenPorts();
    // Changing only this value stops the shown phone and restarts the slot in the new mode; the
    // phone must greet again to be shown.
    EXPECT_EQ(view.ActiveLink(), nullptr);
    EXPECT_TRUE(slot->BtCompatibility());
    EXPECT_TRUE(WaitFor([&] { return slot->IsOpen(); }));
    phone.Hello(48, 36);
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == slot; }));

    // Nothing changed: it keeps running.
    view.ReopenPorts();
    EXPECT_EQ(view.ActiveLink(), slot);
    EXPECT_TRUE(slot->IsConnected());
    view.AttachConnection(nullptr);
}

TEST_F(ViewConnectionsTest, TheFinalDisconnectActsOnlyOnTheLinkToldGoodbyeWhileItIsStillShown)
{
    enum class Then { Nothing, OtherLinkShown, ShownAgain, LinkDeleted };
    const std::pair<const char*, Then> cases[] = {
        {"nothing changes", Then::Nothing},
        {"another link is shown", Then::OtherLinkShown},
        {"the link was let go and shown again", Then::ShownAgain},
        {"the link was deleted", Then::LinkDeleted},
    };
    for (const auto& [name, then] : cases) {
        SCOPED_TRACE(name);
        FakeViewHost host;
        auto told = std::make_unique<MemoryLink>();
        MemoryLink other;
        CChildView view;
        view.SetHost(&host);
        told->SetView(&view);
        other.SetView(&view);
        told->Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
        ASSERT_EQ(view.ActiveLink(), told.get());
        told->writes.clear();

        // Disconnect sends a goodbye at once and leaves the final disconnect to an 800 ms timer.
        EXPECT_TRUE(view.OnCommand(ID_DISCONNECT));
        EXPECT_EQ(told->SentTypes(), (std::vector<uint8_t>{proto::MsgGoodbye}));
        EXPECT_EQ(view.TimerInterval(IDT_FINAL_DISCONNECT), 800);
        switch (then) {
        case Then::Nothing:
            break;
        case Then::OtherLinkShown:
            view.AttachConnection(nullptr);
            other.Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
            ASSERT_EQ(view.ActiveLink(), &other);
            break;
        case Then::ShownAgain:
            view.AttachConnection(nullptr);
            view.AttachConnection(told.get());
            break;
        case Then::LinkDeleted:
            // The view is told to let the link go before the link is deleted.
            view.ReleaseLink(told.get());
            told.reset();
            break;
        }
        view.OnTimer(IDT_FINAL_DISCONNECT);
        EXPECT_FALSE(view.IsTimerActive(IDT_FINAL_DISCONNECT));
        EXPECT_EQ(other.disconnects, 0);
        switch (then) {
        case Then::Nothing:
            // The timer disconnects the told link and empties the view only when that link is
            // still shown and was not let go and shown again in between.
            EXPECT_EQ(told->disconnects, 1);
            EXPECT_EQ(view.ActiveLink(), nullptr);
            break;
        case Then::OtherLinkShown:
            EXPECT_EQ(told->disconnects, 0);
            EXPECT_EQ(view.ActiveLink(), &other);
            break;
        case Then::ShownAgain:
            EXPECT_EQ(told->disconnects, 0);
            EXPECT_EQ(view.ActiveLink(), told.get());
            break;
        case Then::LinkDeleted:
            EXPECT_EQ(view.ActiveLink(), nullptr);
            break;
        }
        // The view is destroyed before both links at the end of each pass, so the links are
        // unhooked from it first.
        if (told)
            told->SetView(nullptr);
        other.SetView(nullptr);
    }
}

TEST_F(ViewConnectionsTest, APasswordPhoneGetsTheExactProofAndARememberedOneNextTime)
{
    const std::string imei = phonesim::kSimImei;
    SimPhone phone(48, 36, 0xC3, "Locked", "secret", 2);
    int prompts = 0;
    ScopedPasswordPrompt prompt([&](QWidget*) {
        ++prompts;
        // The prompt answers secret with the second field set, and the password then turns up in
        // the secret store below.
        return std::optional<PasswordEntry>(PasswordEntry{QStringLiteral("secret"), true});
    });
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    ASSERT_TRUE(StartDetector(view));
    ASSERT_TRUE(Announce(view, phone));
    CTcpClientLink* link = view.Connections().WlanLink(0);

    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    ASSERT_TRUE(WaitFor([&] { return phone.server->Session(0) && phone.server->Session(0)->Authenticated(); }));
    EXPECT_EQ(prompts, 1);
    // Exactly one proof, equal to kSecretProof, reaches the phone on the first connection.
    EXPECT_EQ(phone.server->Session(0)->Proofs(), (std::vector<std::string>{kSecretProof}));
    // The password is kept in the secret store under TcpAuth/ followed by the phone's IMEI, and
    // never in the settings file.
    EXPECT_EQ(secrets->secrets.at(QStringLiteral("TcpAuth/") + QString::fromStdString(imei)), QStringLiteral("secret"));
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("secret")));
    ASSERT_TRUE(WaitFor([&] { return view.FrameBuffer().Width() == 48; })) << "the phone streams once it let us in";

    // Hang up and call again: the remembered password answers without a prompt.
    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    // The command just sent, the same one that connected, hung up; the wait covers both the view's
    // side and the server's.
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == nullptr && phone.server->ConnectionCount() == 0; }));
    view.OnCommand(ID_CONNECT_WLAN_FIRST);
    ASSERT_TRUE(WaitFor([&] { return phone.server->Session(0) && phone.server->Session(0)->Authenticated(); }));
    // The same link object serves the second call.
    EXPECT_EQ(view.ActiveLink(), link);
    Settle();
    // Settle gives any further prompt time to appear before the count is checked.
    EXPECT_EQ(prompts, 1);
    ASSERT_FALSE(phone.server->Session(0)->Proofs().empty());
    for (const std::string& proof : phone.server->Session(0)->Proofs())
        EXPECT_EQ(proof, kSecretProof);
}

TEST_F(ViewConnectionsTest, APasswordTypedForOnePhoneIsNeitherSentNorKeptWhenThePhoneChangesMeanwhile)
{
    enum class Meanwhile { Nothing, Detached, OtherLinkShown, OtherIdentity, LinkDeleted, Cancelled };
    const std::pair<const char*, Meanwhile> cases[] = {
        {"nothing changes", Meanwhile::Nothing},
        {"the phone is no longer shown", Meanwhile::Detached},
        {"another phone is shown", Meanwhile::OtherLinkShown},
        {"the link now names another phone", Meanwhile::OtherIdentity},
        {"the link was deleted", Meanwhile::LinkDeleted},
        {"the prompt was cancelled", Meanwhile::Cancelled},
    };
    for (const auto& [name, meanwhile] : cases) {
        SCOPED_TRACE(name);
        ClearSettings();
        secrets->secrets.clear();
        FakeViewHost host;
        auto asked = std::make_unique<MemoryLink>();
        MemoryLink other;
        CChildView view;
        view.SetHost(&host);
        MemoryLink* askedLink = asked.get();
        int prompts = 0;
        // meanwhile = meanwhile copies the structured binding, which a C++17 lambda cannot capture
        // directly. While the prompt is open, it makes the change the case names.
        ScopedPasswordPrompt prompt([&, meanwhile = meanwhile](QWidget*) -> std::optional<PasswordEntry> {
            ++prompts;
            switch (meanwhile) {
            case Meanwhile::Nothing:
                break;
            case Meanwhile::Detached:
                view.AttachConnection(nullptr);
                break;
            case Meanwhile::OtherLinkShown:
                view.AttachConnection(nullptr);
                other.SetView(&view);
                other.Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
                other.Feed(phonesim::PhoneIdentity("111111111111111"));
                break;
            case Meanwhile::OtherIdentity:
                asked->Feed(phonesim::PhoneIdentity("222222222222222"));
                break;
            case Meanwhile::LinkDeleted:
                view.ReleaseLink(asked.get());
                asked.reset();
                break;
            case Meanwhile::Cancelled:
                // A cancelled prompt returns no entry at all, which must end with a goodbye to the
                // asked phone.
                return std::nullopt;
            }
            return PasswordEntry{QStringLiteral("secret"), true};
        });
        asked->SetView(&view);
        asked->Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
        asked->Feed(phonesim::PhoneIdentity("111111111111111"));
        // Hello, identity and the auth request are fed in that order, and the writes they cause
        // are cleared. The prompt comes later, so the wait below is needed before counting.
        asked->Feed(phonesim::AuthRequest(1));
        asked->writes.clear();
        ASSERT_TRUE(WaitFor([&] { return prompts == 1; }));
        // Settle lets a proof or goodbye sent after the prompt arrive before the counts are taken.
        Settle(10);

        const bool sends = meanwhile == Meanwhile::Nothing;
        // In the deleted case, nothing of the asked link is left to read.
        std::vector<uint8_t> types = asked ? asked->SentTypes() : std::vector<uint8_t>{};
        EXPECT_EQ(std::count(types.begin(), types.end(), proto::MsgPasswordProof), sends ? 1 : 0);
        // Only a cancelled prompt says goodbye; every other change sends neither a proof nor a
        // goodbye.
        EXPECT_EQ(std::count(types.begin(), types.end(), proto::MsgGoodbye), meanwhile == Meanwhile::Cancelled ? 1 : 0);
        const std::vector<uint8_t> otherTypes = other.SentTypes();
        EXPECT_EQ(std::count(otherTypes.begin(), otherTypes.end(), proto::MsgPasswordProof), 0);
        EXPECT_EQ(secrets->secrets.size(), sends ? 1u : 0u);
        EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("secret")));
        if (sends) {
            const Bytes& proof = askedLink->writes[0];
            // Bytes 7 to 38 of the first write are the 32 hex digits of the proof, after the
            // six-byte frame head and the type byte.
            EXPECT_EQ(std::string(proof.begin() + 7, proof.begin() + 39), kSecretProof);
        }
        if (asked)
            asked->SetView(nullptr);
        other.SetView(nullptr);
    }
}

TEST_F(ViewConnectionsTest, APasswordThatCannotBeKeptIsStillUsedAndTheUserIsToldOnce)
{
    // The secret store reports itself unavailable for every request.
    secrets->broken = SecretResult::Unavailable;
    ScopedPasswordPrompt prompt([](QWidget*) { return std::optional<PasswordEntry>(PasswordEntry{"secret", true}); });
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    // Two phones with different IMEIs each get a proof, even though nothing can be kept.
    for (const char* imei : {"111111111111111", "222222222222222"}) {
        MemoryLink link;
        link.SetView(&view);
        link.Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
        link.Feed(phonesim::PhoneIdentity(imei));
        link.Feed(phonesim::AuthRequest(1));
        ASSERT_TRUE(WaitFor([&] {
            const auto t = link.SentTypes();
            return std::count(t.begin(), t.end(), proto::MsgPasswordProof) == 1;
        }));
        Settle(10);
        view.AttachConnection(nullptr);
        link.SetView(nullptr);
    }
    // The warning is shown once for both phones together.
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].icon, NoticeIcon::Warning);
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("secret")));
}

TEST_F(ViewConnectionsTest, SlotNumbersFromCommandsAndMessagesAreCheckedBeforeUse)
{
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    CUdpAutodetect* detector = StartDetector(view);
    ASSERT_NE(detector, nullptr);
    const quint16 closed = ClosedLoopbackPort();
    // The detector is filled to kCapacity with phones at a closed loopback port, so connection
    // attempts start and then fail.
    for (uint64_t id = 0; id < CUdpAutodetect::kCapacity; ++id) {
        auto phone = std::make_unique<DetectedPhone>();
        phone->address = QStringLiteral("127.0.0.1");
        phone->port = closed;
        phone->identity = id;
        ASSERT_TRUE(detector->AddPhone(std::move(phone)));
    }
    auto attempted = [&] {
        std::vector<int> trying;
        for (int s = 0; s < ViewConnections::kWlanSlots; ++s)
            if (view.Connections().WlanLink(s)->IsOpen())
                trying.push_back(s);
        return trying;
    };

    // Command 32999 connects detected phone 3, 33004 phone 8; 33005 has no handler.
    EXPECT_TRUE(view.OnCommand(32999));
    EXPECT_TRUE(view.OnCommand(33004));
    EXPECT_FALSE(view.OnCommand(33005));
    // The view-notify events the commands queued are delivered here, before the check.
    QCoreApplication::sendPostedEvents(&view, ViewNotifyEvent::EventType());
    // Slots 3 and 8, named by 32999 and 33004, are trying; a slot counts as open only while its
    // attempt runs.
    EXPECT_EQ(attempted(), (std::vector<int>{3, 8}));
    EXPECT_EQ(host.frameTimers[IDT_REBUILD_CONNECT_MENU], 1500);
    ASSERT_TRUE(WaitFor([&] { return attempted().empty(); }));  // nothing listens there

    // Slot numbers and handles from outside that fit nothing do nothing.
    MemoryLink stranger;  // reports to no view
    // None of -1, 9 and 1 << 40 names a detected slot.
    for (intptr_t bad : {intptr_t(-1), intptr_t(9), intptr_t(1) << 40})
        PostViewNotify(&view, VN_CONNECT_WLAN, bad);
    // Neither the handle of a link that reports to no view nor a handle that matches no link may
    // attach anything.
    PostViewNotify(&view, VN_ATTACH_LINK, intptr_t(stranger.Handle()));
    PostViewNotify(&view, VN_ATTACH_LINK, intptr_t(0x7FFFFFFF));
    PostViewNotify(&view, VN_SHOW_PHONE_WINDOW, intptr_t(stranger.Handle()));
    PostViewNotify(&view, VN_RENDER_PROGRESS, 150);
    PostViewNotify(&view, VN_SERIAL_BLOCK, 0);
    QCoreApplication::sendPostedEvents(&view, ViewNotifyEvent::EventType());
    EXPECT_TRUE(attempted().empty());
    EXPECT_EQ(view.ActiveLink(), nullptr);
    EXPECT_EQ(further.Open(), 0u);
    EXPECT_TRUE(host.status.empty());
    // Out-of-range slot numbers given directly are ignored too, and the accessors return null past
    // either end.
    view.OnConnectSlot(-1);
    view.OnConnectSlot(kConnectSlotCount);
    EXPECT_EQ(view.Connections().UsbLink(9), nullptr);
    EXPECT_EQ(view.Connections().WlanLink(-1), nullptr);
    EXPECT_EQ(view.Connections().SerialSlotLink(3), nullptr);

    // A message that asks to attach a link reporting to this view does attach it.
    MemoryLink mine;
    mine.SetView(&view);
    PostViewNotify(&view, VN_ATTACH_LINK, intptr_t(mine.Handle()));
    QCoreApplication::sendPostedEvents(&view, ViewNotifyEvent::EventType());
    EXPECT_EQ(view.ActiveLink(), &mine);
    view.AttachConnection(nullptr);
    mine.SetView(nullptr);
}

TEST_F(ViewConnectionsTest, ConnectFromPcFollowsThePhoneAndTheCommand)
{
    FakeViewHost host;
    CChildView view;
    view.SetHost(&host);
    // The value the flag already has writes nothing.
    view.PostConnectFromPc(1);
    QCoreApplication::sendPostedEvents(&view, ViewNotifyEvent::EventType());
    EXPECT_EQ(ReadRegInt("USB", "ConnectFromPC", -1), -1);
    EXPECT_EQ(host.frameTimers.count(IDT_REBUILD_CONNECT_MENU), 0u);
    // A 0 from the phone is stored and rebuilds the Connect menu after 500 ms; the command then
    // toggles it back to 1 and rebuilds after 100 ms.
    view.OnLinkMessage(VN_CONNECT_FROM_PC, 0);
    EXPECT_EQ(ReadRegInt("USB", "ConnectFromPC", -1), 0);
    EXPECT_EQ(host.frameTimers[IDT_REBUILD_CONNECT_MENU], 500);

    EXPECT_TRUE(view.OnCommand(ID_CONNECT_FROM_PC));
    EXPECT_EQ(ReadRegInt("USB", "ConnectFromPC", -1), 1);
    EXPECT_EQ(host.frameTimers[IDT_REBUILD_CONNECT_MENU], 100);
    CommandState state;
    ASSERT_TRUE(view.OnUpdateCommand(ID_CONNECT_FROM_PC, state));
    EXPECT_EQ(state.checked, true);
}

TEST_F(ViewConnectionsTest, ConnectionCommandsToggleTheirSettingsAndActAtOnce)
{
    PtySim usb;
    portList.ports = {{usb.Path(), "Nokia N95", true}};
    FakeViewHost host;
    MemoryLink link;
    CChildView view;
    view.SetHost(&host);
    auto checked = [&](int id) {
        CommandState state;
        EXPECT_TRUE(view.OnUpdateCommand(id, state));
        return state.checked.value_or(false);
    };
    auto enabled = [&](int id) {
        CommandState state;
        EXPECT_TRUE(view.OnUpdateCommand(id, state));
        return state.enabled;
    };
    // With no phone shown, Disconnect and the PC Suite item are disabled, while Setup stays
    // enabled.
    EXPECT_FALSE(enabled(ID_DISCONNECT));
    EXPECT_FALSE(enabled(ID_CONNECT_PC_SUITE));
    EXPECT_TRUE(enabled(ID_SETUP));

    // Auto-open off and on again: turning it on opens the USB ports at once.
    view.ScanUsbPorts(false);
    // Auto-open is on by default; switching it off leaves the found port unopened.
    EXPECT_TRUE(checked(ID_AUTO_OPEN_USB));
    view.OnCommand(ID_AUTO_OPEN_USB);
    EXPECT_FALSE(checked(ID_AUTO_OPEN_USB));
    EXPECT_FALSE(HasReader(view.Connections().UsbLink(0)));
    view.OnCommand(ID_AUTO_OPEN_USB);
    // Switching it on stores 1 and opens the port without a rescan.
    EXPECT_EQ(ReadRegInt("USB", "AutoOpen", 0), 1);
    EXPECT_TRUE(WaitFor([&] { return view.Connections().UsbLink(0)->IsOpen(); }));

    // Ping-pong goes to the shown phone at once.
    link.SetView(&view);
    link.Feed(phonesim::PhoneHello(0x1F, 1, 240, 320));
    link.writes.clear();
    EXPECT_TRUE(enabled(ID_DISCONNECT));
    EXPECT_TRUE(checked(ID_USE_PING_PONG));
    view.OnCommand(ID_USE_PING_PONG);
    EXPECT_FALSE(checked(ID_USE_PING_PONG));
    // Each toggle sends an eight-byte frame carrying the new mode, 0 then 1.
    EXPECT_EQ(link.writes.back(), (Bytes{0x16, 0x01, 0, 0, 0, 8, proto::MsgPingPongMode, 0}));
    view.OnCommand(ID_USE_PING_PONG);
    EXPECT_EQ(link.writes.back(), (Bytes{0x16, 0x01, 0, 0, 0, 8, proto::MsgPingPongMode, 1}));
    view.AttachConnection(nullptr);
    link.SetView(nullptr);
}

TEST_F(ViewConnectionsTest, SetupReopensThePortsOnlyWhenItEndsWithOk)
{
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        int shown = 0;
        const auto previous = std::exchange(TestShell().setup, [&](QWidget*) {
            ++shown;
            return ok;
        });
        FakeViewHost host;
        CChildView view;
        view.SetHost(&host);
        EXPECT_TRUE(view.OnCommand(ID_SETUP));
        EXPECT_EQ(shown, 1);
        // Only a Setup that ends with OK reopens the ports, which restarts the probe timer and the
        // marker-clearing timer.
        EXPECT_EQ(view.IsTimerActive(IDT_UDP_PROBE), ok);
        EXPECT_EQ(view.IsTimerActive(IDT_CLEAR_FAILSAFE), ok);

        // A further window has no Setup.
        MemoryLink link;
        link.SetView(&view);
        // A view made with a link is a further window: its Setup item is disabled, and its Setup
        // command shows nothing.
        CChildView second(&link);
        CommandState state;
        ASSERT_TRUE(second.OnUpdateCommand(ID_SETUP, state));
        EXPECT_FALSE(state.enabled);
        second.OnCommand(ID_SETUP);
        EXPECT_EQ(shown, 1);
        // The previous setup hook is put back by hand before the next pass.
        TestShell().setup = previous;
    }
}

}  // namespace
