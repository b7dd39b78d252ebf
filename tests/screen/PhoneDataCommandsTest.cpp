// The view's phone-data commands driven directly: update handlers, the clipboard both ways, the
// System Information and Open URL dialogs, and what happens to them when the phone goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>

#include "core/CommandIds.h"
#include "link/PhoneDataStore.h"
#include "link/ui/OpenUrl.h"
#include "link/ui/SystemInfo.h"
#include "screen/ChildView.h"
#include "screen/PhoneDataCommands.h"
#include "screen/ViewHost.h"
#include "tests/link/LinkTestSupport.h"

using namespace proto;

namespace {

// Keeps every status text in the order it arrives, so a test can check the last one; the other
// host calls do nothing.
class Host : public ViewHost {
public:
    void SetStatusText(const QString& t) override { status.push_back(t); }
    void SetFrameTimer(int, int) override {}
    void RefreshCommandStates() override {}
    void FitToView(int, int) override {}
    void PlaceFloatingToolbars() override {}
    void PopUp() override {}
    void ShowNormal() override {}
    void CloseFrame() override {}
    std::vector<QString> status;
};

// Its timers never fire, so the feature never polls on its own.
class NoClock : public PollClock {
public:
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
};

// A phone already attached to the view over an in-memory link, with the capability bits and
// platform kind chosen by the test. The feature under test is built on that view.
struct Rig {
    // The defaults give a phone with the data service and platform kind 1. In the update test,
    // kind 1 is the case that also enables Open URL, and kind 3 is not.
    explicit Rig(uint32_t caps = CapsPhoneData, uint8_t platformKind = 1)
    {
        ClearSettings();
        view.SetHost(&host);
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(caps, 1, 240, 320)));
        // The platform kind is the third of the five status bytes.
        link.Feed(MakeFrame(MsgPhoneStatus, Bytes{0, 0, platformKind, 0, 0}));
        // The handshake's own writes are dropped, so Sent shows only what the commands send.
        link.writes.clear();
    }
    // The feature must claim the command id. The state it filled is returned.
    CommandState State(int id)
    {
        CommandState s;
        EXPECT_TRUE(feature.OnUpdateCommand(id, s));
        return s;
    }
    // Returns everything written since the last call and then clears it, so each check sees only
    // the latest command's bytes.
    Bytes Sent()
    {
        Bytes all = link.Sent();
        link.writes.clear();
        return all;
    }
    // The data reply body starts with the command in its first four bytes, big-endian, and a zero
    // fifth byte. For example, Reply(257, b) feeds 00 00 01 01 00 followed by b.
    void Reply(uint32_t command, const Bytes& body)
    {
        Bytes m{0, 0, 0, 0, 0};
        WriteBE32(&m[0], command);
        m.insert(m.end(), body.begin(), body.end());
        link.Feed(MakeFrame(MsgDataReply, m));
    }

    Host host;
    MemoryLink link;
    CChildView view;
    NoClock clock;
    PhoneDataCommands feature{view, &clock};
};

// The expected data request frame. Its 12-byte header carries the total length (12 plus the
// payload), the command big-endian at bytes 7 to 10, and 1 at byte 11. Request(257, {}) is 12
// bytes with 00 00 01 01 at offset 7.
Bytes Request(uint32_t command, const Bytes& payload)
{
    Bytes f(12);
    WriteFrameHeader(f.data(), uint32_t(12 + payload.size()), MsgDataRequest);
    WriteBE32(&f[7], command);
    f[11] = 1;
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

}  // namespace

TEST(PhoneDataCommands, UpdateHandlersFollowTheAttachedPhone)
{
    struct Case {
        const char* name;
        bool attach;
        uint32_t caps;
        uint8_t kind;
        bool data, openUrl;
    };
    const Case cases[] = {
        {"no phone", false, CapsPhoneData, 1, false, false},
        {"a phone without the data service", true, CapsFormat8, 1, false, false},
        {"data service, platform kind 3", true, CapsPhoneData, 3, true, false},
        {"data service, platform kind 1", true, CapsPhoneData, 1, true, true},
    };
    // A non-empty clipboard keeps Clipboard to Phone from being disabled for want of text. The
    // empty case is checked after the loop.
    QGuiApplication::clipboard()->setText("x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.caps, c.kind);
        // Attaching null takes away the phone the rig attached.
        if (!c.attach)
            rig.view.AttachConnection(nullptr);
        EXPECT_EQ(rig.State(ID_SYSTEM_INFO).enabled, c.data);
        EXPECT_EQ(rig.State(ID_CLIPBOARD_TO_PHONE).enabled, c.data);
        EXPECT_EQ(rig.State(ID_CLIPBOARD_FROM_PHONE).enabled, c.data);
        EXPECT_EQ(rig.State(ID_OPEN_URL).enabled, c.openUrl);
        EXPECT_FALSE(rig.State(ID_AUTO_COPY_CLIPBOARD).enabled);
        // Commands without the service send nothing.
        for (int id : {ID_CLIPBOARD_TO_PHONE, ID_CLIPBOARD_FROM_PHONE, ID_OPEN_URL, ID_AUTO_COPY_CLIPBOARD})
            EXPECT_TRUE(rig.feature.OnCommand(id));
        // With the service, the commands may send, so only the cases without it check that nothing
        // went out.
        if (!c.data) {
            EXPECT_TRUE(rig.Sent().empty());
        }
        // Closes any dialog that Open URL opened before the rig goes away.
        rig.feature.OnClosing();
    }
    QGuiApplication::clipboard()->clear();
    Rig rig;
    EXPECT_FALSE(rig.State(ID_CLIPBOARD_TO_PHONE).enabled) << "nothing on the clipboard";
}

TEST(PhoneDataCommands, ClipboardBothWays)
{
    Rig rig;
    QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
    rig.feature.OnCommand(ID_CLIPBOARD_TO_PHONE);
    // The payload is a big-endian count of 4 UTF-16 units, then 'a', 'b', 'c' and a zero
    // terminator, each as two big-endian bytes.
    EXPECT_EQ(rig.Sent(), Request(256, {0, 0, 0, 4, 0, 'a', 0, 'b', 0, 'c', 0, 0}));

    // Too long for the phone: refused with a status text, nothing sent.
    QGuiApplication::clipboard()->setText(QString(int(phonedata::kMaxClipboardUnits), QLatin1Char('x')));
    rig.feature.OnCommand(ID_CLIPBOARD_TO_PHONE);
    EXPECT_TRUE(rig.Sent().empty());
    ASSERT_FALSE(rig.host.status.empty());
    EXPECT_EQ(rig.host.status.back(), PhoneDataCommands::kClipboardTooLongText);

    rig.feature.OnCommand(ID_CLIPBOARD_FROM_PHONE);
    EXPECT_EQ(rig.Sent(), Request(257, {}));
    // The reply holds a count of 2, then units 0x0416 and 'x', big-endian, with no terminator.
    rig.Reply(257, Bytes{0, 0, 0, 2, 0x04, 0x16, 0, 'x'});
    // The reply only reaches the clipboard once the feature hears of the clipboard data, as the
    // view would tell it.
    rig.feature.OnPhoneData(KindClipboard);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"\u0416x"));
}

TEST(PhoneDataCommands, SystemInfoOpensClosesAndLetsGoOfTheLink)
{
    Rig rig;
    rig.feature.OnCommand(ID_SYSTEM_INFO);
    CSystemInfo* dialog = rig.feature.SystemInfo();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Link(), &rig.link);
    EXPECT_TRUE(*rig.State(ID_SYSTEM_INFO).checked);
    // A single poll tick sends five requests.
    dialog->OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(rig.link.SentTypes().size(), 5u);
    rig.link.writes.clear();

    // The phone goes: the dialog keeps its rows but not the link; the command still closes it.
    rig.feature.OnDetach(&rig.link);
    rig.view.AttachConnection(nullptr);
    EXPECT_EQ(dialog->Link(), nullptr);
    dialog->OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(rig.Sent().empty());
    // The command stays enabled while the dialog is open, so it can still close it. Once the
    // dialog is closed and no phone is attached, the command is disabled.
    EXPECT_TRUE(rig.State(ID_SYSTEM_INFO).enabled);
    rig.feature.OnCommand(ID_SYSTEM_INFO);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(rig.State(ID_SYSTEM_INFO).enabled);
}

TEST(PhoneDataCommands, OpenUrlAsksForTheBrowserAndSendsToIt)
{
    Rig rig;
    rig.feature.OnCommand(ID_OPEN_URL);
    COpenURL* dialog = rig.feature.OpenUrlDialog();
    ASSERT_TRUE(dialog);
    // Opening asks for the applications: command 1 with a single zero byte.
    EXPECT_EQ(rig.Sent(), Request(1, {0}));
    EXPECT_TRUE(dialog->ServicesBox()->isHidden());

    // While the browser is unknown the URL goes to UID 0.
    dialog->UrlEdit()->setText("http://a/");
    dialog->OnOpenUrl();
    // The URL request carries a 4-byte UID (0 while the browser is unknown), a big-endian length
    // of 9, and then the URL bytes.
    EXPECT_EQ(rig.Sent(), Request(512, {0, 0, 0, 0, 0, 0, 0, 9, 'h', 't', 't', 'p', ':', '/', '/', 'a', '/'}));

    // The phone has both browsers: the box shows, and ticking it sends to "Services".
    Bytes apps{0, 0, 0, 1, 0x10, 0x20, 0x72, 0x4D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The reply sets the link's browser UID at once. The dialog shows the box only after the
    // feature is told about the applications data.
    rig.Reply(1, apps);
    EXPECT_EQ(rig.link.BrowserUid(), kWebBrowserUid);
    rig.feature.OnPhoneData(KindApplications);
    EXPECT_FALSE(dialog->ServicesBox()->isHidden());
    dialog->ServicesBox()->setChecked(true);
    dialog->OnOpenUrl();
    EXPECT_EQ(rig.Sent(), Request(512, {0x10, 0x00, 0x8D, 0x39, 0, 0, 0, 9, 'h', 't', 't', 'p', ':', '/', '/', 'a', '/'}));
    dialog->ServicesBox()->setChecked(false);
    dialog->OnOpenUrl();
    EXPECT_EQ(rig.Sent(), Request(512, {0x10, 0x20, 0x72, 0x4D, 0, 0, 0, 9, 'h', 't', 't', 'p', ':', '/', '/', 'a', '/'}));
    EXPECT_TRUE(*rig.State(ID_OPEN_URL).checked);

    // A second command closes it; the dialog no longer reaches the view.
    rig.feature.OnCommand(ID_OPEN_URL);
    // A second command closes the dialog and forgets it.
    EXPECT_EQ(rig.feature.OpenUrlDialog(), nullptr);
    EXPECT_FALSE(*rig.State(ID_OPEN_URL).checked);
    QApplication::processEvents();
    // The next one asks nothing more: the applications are known.
    rig.feature.OnCommand(ID_OPEN_URL);
    // No applications request is sent, because the link already knows them.
    EXPECT_TRUE(rig.Sent().empty());
    rig.feature.OnClosing();
    EXPECT_EQ(rig.feature.OpenUrlDialog(), nullptr);
}
