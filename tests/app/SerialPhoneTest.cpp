// A phone on a serial port in the main window: the simulated phone on a pseudo-terminal set up as
// the first Bluetooth slot, disconnected from the toolbar and connected again from the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <QFile>

#include <QTemporaryDir>

#include <QPointer>
#include <QTest>
#include <QTextBlock>

#include "app/MainFrame.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "link/SerialLink.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/ViewConnections.h"
#include "tests/TestWait.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PtyPhone.h"
#include "tools/phonesim/PtyPhoneServer.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

// The link with this href in the panel, and a point inside its text.
std::optional<QPoint> PanelLinkPoint(const CHtmlCtrl& ctrl, const QString& href)
{
    for (QTextBlock block = ctrl.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == href) {
                QTextCursor cursor(ctrl.document());
                cursor.setPosition(it.fragment().position() + 1);
                return ctrl.cursorRect(cursor).center();
            }
    return std::nullopt;
}

class SerialPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        CMainFrame::SetApplicationTarget(&app);
    }
    void TearDown() override
    {
        delete frame.data();
        FlushDeletes();
        CMainFrame::SetApplicationTarget(nullptr);
    }

    FakeTrayScope trays;
    RecordingTarget app;
    ScopedFakeShell scoped;
    ScopedPortList portList;  // the pseudo-terminal is in no port list, as on a real system
    QPointer<CMainFrame> frame;
};

// A phone greets again after the PC's goodbye. Disconnect still drops it, it does not come back by
// itself, and the panel's CONNECT link of its slot brings its picture back.
TEST_F(SerialPhoneTest, ADisconnectedSerialPhoneIsConnectedAgainFromThePanel)
{
    phonesim::StreamOptions stream;
    stream.width = 48;
    stream.height = 32;
    stream.fps = 20;
    phonesim::PtyPhoneServer phone(stream);
    ASSERT_TRUE(phone.Open());
    // Through a name of its own, which goes before the phone does (declared after it): the
    // window outlives the phone and opens its port again, and the terminal's number may by then
    // belong to another test's pair.
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.PortPath()), path));
    SetSerialPort(0, path);
    SetSerialAutoStart(0, true);

    frame = new CMainFrame();
    frame->show();
    CChildView* view = frame->View();
    CSerialLink* link = view->Connections().SerialSlotLink(0);
    const auto showsThePhone = [&] {
        return view->ActiveLink() == link && view->FrameBuffer().Width() == 48 && phone.Session() &&
               phone.Session()->Greeted() && phone.Session()->FramesSent() > 2 && view->PanelControl()->isHidden();
    };
    ASSERT_TRUE(WaitFor(showsThePhone));

    // The toolbar's Disconnect button comes alive with the phone, at the frame's next look at its
    // buttons; the user presses it.
    QAction* disconnect = frame->FindAction(ID_DISCONNECT);
    ASSERT_TRUE(WaitFor([&] { return disconnect->isEnabled(); }));
    disconnect->trigger();
    ASSERT_TRUE(WaitFor([&] { return view->ActiveLink() == nullptr && !view->PanelControl()->isHidden(); }));
    EXPECT_TRUE(link->IsOpen());
    // The phone greets a few times more (a hello is 33 bytes); none is answered.
    const uint64_t atDrop = link->BytesReceived();
    ASSERT_TRUE(WaitFor([&] { return link->BytesReceived() >= atDrop + 4 * 33; }))
        << "sessions " << phone.SessionCount() << ", goodbyes the phone heard "
        << (phone.Session() ? phone.Session()->GoodbyesReceived() : -1) << ", link open " << link->IsOpen();
    EXPECT_EQ(view->ActiveLink(), nullptr);
    ASSERT_NE(phone.Session(), nullptr);
    EXPECT_FALSE(phone.Session()->Greeted());

    // The slot's row offers the phone; the user clicks it.
    const QString connect = QStringLiteral("switch2://SERIALHELLO/0");
    std::optional<QPoint> at;
    ASSERT_TRUE(WaitFor([&] { return (at = PanelLinkPoint(*view->PanelControl(), connect)).has_value(); }))
        << view->LastPanelPage().toStdString();
    QTest::mouseClick(view->PanelControl()->viewport(), Qt::LeftButton, {}, *at);
    const long framesBefore = phone.Session()->FramesSent();
    EXPECT_TRUE(WaitFor([&] { return showsThePhone() && phone.Session()->FramesSent() > framesBefore + 2; }));
}

// The user disconnects a phone that is in the middle of a large frame. The frame never comes
// whole: its room goes with the disconnect, and when the user connects the phone again from the
// panel, its greeting is heard rather than taken for the rest of that frame.
TEST_F(SerialPhoneTest, APhoneDisconnectedInTheMiddleOfAFrameLeavesNoRoomBehindAndConnectsAgain)
{
    phonesim::PtyPhone phone;
    ASSERT_TRUE(phone.Open());
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.SlavePath()), path));
    SetSerialPort(0, path);
    SetSerialAutoStart(0, true);

    frame = new CMainFrame();
    frame->show();
    CChildView* view = frame->View();
    CSerialLink* link = view->Connections().SerialSlotLink(0);
    // The frame cut short is never taken for a stalled port, however long a busy machine takes
    // to disconnect.
    SerialTimings timings;
    timings.stallReads = std::numeric_limits<int>::max();
    link->ClosePort();
    link->SetTimings(timings);
    link->Open(0, view, false);
    ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));
    const auto hello = phonesim::PhoneHello(0x1F, 0x12345678, 48, 36);
    ASSERT_TRUE(phone.Write(hello));
    ASSERT_TRUE(WaitFor([&] { return view->ActiveLink() == link; }));
    QAction* disconnect = frame->FindAction(ID_DISCONNECT);
    ASSERT_TRUE(WaitFor([&] { return disconnect->isEnabled(); }));

    // Part of a frame far larger than the screen needs, twice the room a link may keep. On a
    // busy machine a pseudo-terminal passes a few kilobytes per turn of the reader, so the write
    // and the wait for it are given a hang's deadline.
    const size_t mib = 1024 * 1024;
    const size_t part = 2 * CPhoneLink::kReceiveKeepBytes;
    const Bytes frameBytes = MakeFrame(proto::MsgPhoneText, Bytes(8 * mib, 'x'));
    ASSERT_TRUE(phone.Write(frameBytes.data(), part, std::chrono::milliseconds(TestDeadline(4 * kDefaultWaitMs))));
    ASSERT_TRUE(WaitFor([&] { return link->ReceiveFill() == part; }, 4 * kDefaultWaitMs));
    ASSERT_GT(link->ReceiveCapacity(), CPhoneLink::kReceiveKeepBytes);

    disconnect->trigger();
    ASSERT_TRUE(WaitFor([&] { return view->ActiveLink() == nullptr && !view->PanelControl()->isHidden(); }));
    EXPECT_TRUE(link->IsOpen());
    EXPECT_EQ(link->ReceiveFill(), 0u);
    EXPECT_LT(link->ReceiveCapacity(), 64u * 1024);

    const QString connect = QStringLiteral("switch2://SERIALHELLO/0");
    std::optional<QPoint> at;
    ASSERT_TRUE(WaitFor([&] { return (at = PanelLinkPoint(*view->PanelControl(), connect)).has_value(); }))
        << view->LastPanelPage().toStdString();
    QTest::mouseClick(view->PanelControl()->viewport(), Qt::LeftButton, {}, *at);
    ASSERT_TRUE(phone.Write(hello));
    EXPECT_TRUE(WaitFor([&] { return view->ActiveLink() == link; }));
}


// A phone on a line of 115,200 baud streams uncompressed updates of its whole screen, each longer
// on the line than the pause that ends a stream, and the line garbles a few bytes: the window
// loses the phone, greets it again while it streams on, and shows it again once it answers. The
// pseudo-terminal carries the bytes; the line's time is the link's clock, moved on by each piece
// once the window has taken it.
TEST_F(SerialPhoneTest, AFramingErrorOnASlowLineBringsThePhoneBack)
{
    constexpr int kW = 240, kH = 320;
    constexpr size_t kBytesPerSecond = 115200 / 10;
    constexpr size_t kPiece = kBytesPerSecond / 5;
    phonesim::PtyPhone phone;
    ASSERT_TRUE(phone.Open());
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.SlavePath()), path));
    SetSerialPort(0, path);
    SetSerialAutoStart(0, true);

    frame = new CMainFrame();
    frame->show();
    CChildView* view = frame->View();
    CSerialLink* link = view->Connections().SerialSlotLink(0);
    SerialTimings timings;
    timings.stallReads = std::numeric_limits<int>::max();  // the line's pauses are the test's own
    link->ClosePort();
    link->SetTimings(timings);
    auto now = std::chrono::steady_clock::now();
    link->SetClock([&now] { return now; });
    link->Open(0, view, false);
    ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));

    uint64_t sent = link->BytesReceived();
    const auto line = [&](const Bytes& bytes) {
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            const size_t n = std::min(kPiece, bytes.size() - at);
            ASSERT_TRUE(phone.Write(bytes.data() + at, n, std::chrono::milliseconds(TestDeadline(kDefaultWaitMs))));
            sent += n;
            ASSERT_TRUE(WaitFor([&] { return link->BytesReceived() == sent; }));
            QCoreApplication::sendPostedEvents();  // the window takes what was read
            now += std::chrono::microseconds(n * 1000000 / kBytesPerSecond);
        }
    };
    Bytes fromPc;
    const auto greetings = [&] {
        uint8_t buf[4096];
        long got;
        while ((got = phone.Read(buf, sizeof buf, std::chrono::milliseconds(0))) > 0)
            fromPc.insert(fromPc.end(), buf, buf + got);
        const Bytes hello = {0x16, 0x01, 0, 0, 0, 19, proto::MsgHello};
        long count = 0;
        for (auto it = fromPc.begin(); (it = std::search(it, fromPc.end(), hello.begin(), hello.end())) != fromPc.end(); ++it)
            ++count;
        return count;
    };
    phonesim::EncodeOptions options;
    options.pixelFormat = 8;
    options.compress = false;
    const auto update = [&](int i) {
        return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kW, kH, i * 30), nullptr, options);
    };
    const auto showsThePhone = [&] {
        return view->ActiveLink() == link && view->FrameBuffer().Width() == kW && view->PanelControl()->isHidden();
    };
    const Bytes hello = phonesim::PhoneHello(0x1F, 0x12345678, kW, kH);

    line(hello);
    line(update(0));
    ASSERT_TRUE(WaitFor(showsThePhone));
    ASSERT_EQ(greetings(), 1);

    line(Bytes(7, 0x17));
    ASSERT_TRUE(WaitFor([&] { return view->ActiveLink() == nullptr; }));
    for (int i = 1; i <= 3 && greetings() == 1; ++i)
        line(update(i));
    ASSERT_EQ(greetings(), 2) << "the phone streaming on was not greeted again";
    line(hello);
    line(update(4));
    EXPECT_TRUE(WaitFor(showsThePhone));
}

}  // namespace
