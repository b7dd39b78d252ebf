// A phone greets the main window over a serial port in every order its greeting, the window's
// showing, the connection panel and the first frames can come in: a phone the test plays itself
// on a pseudo-terminal, sending each message when the test says. Whatever the order, the phone's
// screen is shown at its size in a window fitted to it; an update that cannot be applied to what
// is shown makes the program ask for the whole screen; and a phone that streams on after the
// program ended its side of the connection is greeted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "app/MainFrame.h"
#include "core/Settings.h"
#include "link/Protocol.h"
#include "link/SerialLink.h"
#include "platform/ViewNotify.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/PaintPipeline.h"
#include "screen/ViewConnections.h"
#include "tests/TestWait.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "tools/phonesim/PcMessages.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PtyPhone.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using namespace std::chrono_literals;

// The phone's screen: neither the panel's 240 x 320 nor anything the window had before.
constexpr int kW = 200, kH = 300;
constexpr int kFormat = 8;

// The phone, played by the test on its end of a pseudo-terminal.
class ScriptedPhone {
public:
    bool Open(const QTemporaryDir& dir)
    {
        if (!pty_.Open())
            return false;
        // Through a name of its own, which goes with the test: a link that opens its port again
        // after the test never reaches a terminal number another test's phone has since.
        path_ = dir.filePath(QStringLiteral("phone"));
        return QFile::link(QString::fromStdString(pty_.SlavePath()), path_);
    }
    const QString& Path() const { return path_; }

    void Send(const Bytes& bytes) { ASSERT_TRUE(pty_.Write(bytes)); }
    void Hello() { Send(phonesim::PhoneHello(0x1F, 0x12345678, kW, kH)); }
    // The whole screen of picture `seed`, or what changed since picture seed - 1.
    static Bytes Whole(int seed) { return Update(seed, false); }
    static Bytes Delta(int seed) { return Update(seed, true); }

    // Reads what the PC sent so far.
    void Pump()
    {
        uint8_t buffer[4096];
        long n;
        while ((n = pty_.Read(buffer, sizeof buffer, 0ms)) > 0) {
            reader_.Feed(buffer, size_t(n));
            phonesim::PcMessage m;
            while (reader_.Next(m))
                received_.push_back(m.type);
        }
    }
    int Received(uint8_t type)
    {
        Pump();
        return int(std::count(received_.begin(), received_.end(), type));
    }

private:
    static Bytes Update(int seed, bool delta)
    {
        phonesim::EncodeOptions options;
        options.pixelFormat = kFormat;
        options.compress = true;
        const phonesim::Picture before = phonesim::TestPicture(kW, kH, seed - 1);
        return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kW, kH, seed), delta ? &before : nullptr, options);
    }

    phonesim::PtyPhone pty_;
    QString path_;
    phonesim::PcMessageReader reader_;
    std::vector<uint8_t> received_;
};

// Whether the picture shows the phone's picture `seed`, pixel for pixel.
bool ShowsPicture(const QImage& shown, int seed)
{
    if (shown.width() != kW || shown.height() != kH)
        return false;
    const QImage image = shown.convertToFormat(QImage::Format_RGB32);
    const phonesim::Picture picture = phonesim::TestPicture(kW, kH, seed);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) != (phonesim::Quantize(kFormat, picture.At(x, y)) & 0xFFFFFFu))
                return false;
    return true;
}

// What is wrong with the window, empty when it shows the phone's picture `seed` at its size.
std::string NotShown(CMainFrame& frame, CSerialLink* link, int seed)
{
    CChildView* view = frame.View();
    if (view->ActiveLink() != link)
        return "the phone is not the one shown";
    if (!view->PanelControl()->isHidden())
        return "the connection panel covers the view";
    if (view->FrameBuffer().Width() != kW || view->FrameBuffer().Height() != kH)
        return "the frame buffer is " + std::to_string(view->FrameBuffer().Width()) + " x " +
               std::to_string(view->FrameBuffer().Height());
    const QSize wanted = PaintPipeline::ClientSize(kW, kH, view->Zoom());
    if (view->size() != wanted)
        return "the view is " + std::to_string(view->width()) + " x " + std::to_string(view->height()) +
               ", not fitted to the phone's screen";
    if (!ShowsPicture(view->FrameBuffer().ToImage(), seed))
        return "the frame buffer does not hold the phone's picture";
    const QImage painted = view->grab().toImage();
    if (view->Zoom() == 1 && !ShowsPicture(painted.copy(PaintPipeline::ScreenRect(kW, kH, 1)), seed))
        return "the view does not paint the phone's picture";
    return {};
}

// Notes a resize of a widget to a given size.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget* widget, QSize size) : size_(size) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && static_cast<QResizeEvent*>(event)->size() == size_)
            seen = true;
        return false;
    }
    bool seen = false;

private:
    QSize size_;
};

// What the test does next: the window, the phone or the window system.
enum class Step {
    Show,       // the window is shown
    PanelUp,    // the connection panel's page is written and shown
    Hello,      // the phone greets
    Answered,   // the program's answering hello has arrived
    Whole,      // the phone sends a whole screen
    Delta,      // the phone sends only what changed (its whole screen got lost)
    AsksWhole,  // the program asks for the whole screen; the phone sends it
    Reverted,   // the window system puts the window back to the size it was shown at
    Garbage,    // the line garbles a frame: the program ends its side, the phone misses that
    StreamsOn,  // the phone streams on as before until the program greets it again
};

class PhoneShownTest : public ::testing::Test {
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

    // Plays the steps with a fresh window and phone; the window goes at the end.
    void Play(const std::vector<Step>& steps)
    {
        ClearSettings();
        QTemporaryDir dir;
        ScriptedPhone phone;
        ASSERT_TRUE(phone.Open(dir));
        SetSerialPort(0, phone.Path());
        SetSerialAutoStart(0, true);

        // The link's clock: the time a phone streams on unanswered passes when the test says.
        auto now = std::chrono::steady_clock::now();
        frame = new CMainFrame();
        struct Closing {
            QPointer<CMainFrame>& frame;
            ~Closing()
            {
                delete frame.data();
                FlushDeletes();
            }
        } closing{frame};
        CChildView* view = frame->View();
        CSerialLink* link = view->Connections().SerialSlotLink(0);
        link->SetClock([&now] { return now; });
        // Bytes the phone sends before the port is open and emptied are not the PC's to read.
        ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));

        int seed = 1;
        QSize shownAt;
        for (const Step step : steps) {
            switch (step) {
            case Step::Show:
                frame->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
                shownAt = frame->size();
                break;
            case Step::PanelUp:
                ASSERT_TRUE(WaitFor(
                    [&] { return !view->PanelControl()->isHidden() && !view->LastPanelPage().isEmpty(); }));
                break;
            case Step::Hello:
                phone.Hello();
                break;
            case Step::Answered:
                ASSERT_TRUE(WaitFor([&] { return phone.Received(proto::MsgHello) >= 1; }));
                break;
            case Step::Whole:
                phone.Send(ScriptedPhone::Whole(++seed));
                break;
            case Step::Delta:
                phone.Send(ScriptedPhone::Delta(++seed));
                break;
            case Step::AsksWhole:
                ASSERT_TRUE(WaitFor([&] { return phone.Received(proto::MsgRefresh) >= 1; }));
                phone.Send(ScriptedPhone::Whole(++seed));
                break;
            case Step::Reverted: {
                ASSERT_TRUE(WaitFor([&] { return NotShown(*frame, link, seed).empty(); }))
                    << NotShown(*frame, link, seed);
                ASSERT_NE(frame->size(), shownAt);
                // As a window manager that frames the window with the size it was shown at after
                // the phone's screen had resized it: the frame hears of that size, once.
                ResizeWatch reverted(frame, shownAt);
                frame->windowHandle()->resize(shownAt);
                ASSERT_TRUE(WaitFor([&] { return reverted.seen; }));
                break;
            }
            case Step::Garbage: {
                ASSERT_TRUE(WaitFor([&] { return NotShown(*frame, link, seed).empty(); }))
                    << NotShown(*frame, link, seed);
                const int goodbyes = phone.Received(proto::MsgGoodbye);
                phone.Send(Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
                ASSERT_TRUE(WaitFor([&] { return phone.Received(proto::MsgGoodbye) > goodbyes; }));
                break;
            }
            case Step::StreamsOn: {
                // The phone never read the goodbye: it sends what changed and pings, as to a PC
                // that greeted it, while time passes, and answers the program's next greeting.
                const int hellos = phone.Received(proto::MsgHello);
                ASSERT_TRUE(WaitFor([&] {
                    if (phone.Received(proto::MsgHello) > hellos)
                        return true;
                    phone.Send(ScriptedPhone::Delta(++seed));
                    phone.Send(phonesim::Ping());
                    now += 500ms;
                    return false;
                })) << "the program never greeted the phone again";
                phone.Hello();
                phone.Send(ScriptedPhone::Whole(++seed));
                break;
            }
            }
        }
        EXPECT_TRUE(WaitFor([&] { return NotShown(*frame, link, seed).empty(); })) << NotShown(*frame, link, seed);
    }

    FakeTrayScope trays;
    RecordingTarget app;
    ScopedFakeShell scoped;
    ScopedPortList portList;  // the pseudo-terminal is in no port list, as on a real system
    QPointer<CMainFrame> frame;
};

TEST_F(PhoneShownTest, ThePhonesScreenIsShownAtItsSizeWhateverTheOrder)
{
    const struct {
        const char* order;
        std::vector<Step> steps;
    } cases[] = {
        {"greeting and first frame before the window shows", {Step::Hello, Step::Answered, Step::Whole, Step::Show}},
        {"greeting once the panel is up", {Step::Show, Step::PanelUp, Step::Hello, Step::Answered, Step::Whole}},
        {"greeting before the panel, frame after the window shows",
         {Step::Hello, Step::Answered, Step::Show, Step::Whole}},
        {"the window put back to the size it was shown at",
         {Step::Show, Step::PanelUp, Step::Hello, Step::Answered, Step::Whole, Step::Reverted}},
        {"the phone's first update is only a part of its screen",
         {Step::Show, Step::Hello, Step::Answered, Step::Delta, Step::AsksWhole}},
        {"a part of the screen before the window shows",
         {Step::Hello, Step::Answered, Step::Delta, Step::Show, Step::AsksWhole}},
        {"the phone streams on after the program ended its side",
         {Step::Show, Step::Hello, Step::Answered, Step::Whole, Step::Garbage, Step::StreamsOn}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        Play(c.steps);
    }
}

// A phone screen too large for the memory at hand is told in the main window's status bar, told
// again while it stands once another text took its place, and the text goes once the picture
// works again.
TEST_F(PhoneShownTest, AScreenThatCannotBeShownIsToldUntilThePictureWorksAgain)
{
    // The phone's large screen takes more than the memory limit allows for any of its buffers.
    constexpr int kBig = 1000;
    const size_t limit = size_t(kW) * kH * 8 + 4096;
    const QString bigText = CChildView::ScreenOutOfMemoryText(kBig, kBig);
    const auto big = [](int seed) {
        phonesim::EncodeOptions options;
        options.pixelFormat = kFormat;
        options.compress = true;
        return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kBig, kBig, seed), nullptr, options);
    };
    enum class Step {
        BigHello,    // the phone greets with its large screen
        SmallHello,  // the phone greets with its small screen
        Big,         // an update of the large screen
        Small,       // a whole small screen
        OtherText,   // another text takes the status bar
        Told,        // the status bar says the large screen cannot be shown
        NotTold,     // the status bar says nothing of it
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"greeted with a screen too large, then the phone turns small",
         {Step::BigHello, Step::Told, Step::Big, Step::Told, Step::SmallHello, Step::Small, Step::NotTold}},
        {"a small screen, a large update, then small ones again",
         {Step::SmallHello, Step::Small, Step::Big, Step::Told, Step::Small, Step::NotTold}},
        {"another text takes its place while the screen is still too large",
         {Step::BigHello, Step::Told, Step::OtherText, Step::Big, Step::Told, Step::Small, Step::NotTold}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        frame = new CMainFrame();
        frame->show();
        CChildView* view = frame->View();
        MemoryLink link;
        link.SetView(view);
        int seed = 1;
        {
            zeroed::ScopedAllocationLimit memory(limit);
            for (const Step step : c.steps) {
                switch (step) {
                case Step::BigHello: link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, kBig, kBig)); break;
                case Step::SmallHello: link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, kW, kH)); break;
                case Step::Big: link.Feed(big(++seed)); break;
                case Step::Small: link.Feed(ScriptedPhone::Whole(++seed)); break;
                case Step::OtherText: view->OnLinkMessage(VN_RENDER_PROGRESS, 50); break;
                case Step::Told: EXPECT_EQ(frame->MessagePaneText(), bigText); break;
                case Step::NotTold:
                    EXPECT_NE(frame->MessagePaneText(), bigText);
                    EXPECT_TRUE(ShowsPicture(view->FrameBuffer().ToImage(), seed));
                    break;
                }
            }
        }
        EXPECT_EQ(view->ActiveLink(), &link);
        link.SetView(nullptr);
        delete frame.data();
        FlushDeletes();
    }
}

// A phone that greets with a screen the program cannot show is told in the main window's status
// bar, and however long it streams on it is never asked again: it was never connected. Once it
// greets with a screen that can be shown, it is shown and the text goes.
TEST_F(PhoneShownTest, APhoneWhoseScreenCannotBeShownIsToldAndNotAskedAgain)
{
    const struct {
        const char* what;
        int width, height;
    } cases[] = {
        {"a side of 0", 0, kH},
        {"a side beyond the limit", kW, int(proto::kMaxScreenSide) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        QTemporaryDir dir;
        ScriptedPhone phone;
        ASSERT_TRUE(phone.Open(dir));
        SetSerialPort(0, phone.Path());
        SetSerialAutoStart(0, true);
        auto now = std::chrono::steady_clock::now();
        frame = new CMainFrame();
        frame->show();
        CChildView* view = frame->View();
        CSerialLink* link = view->Connections().SerialSlotLink(0);
        link->SetClock([&now] { return now; });
        ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));

        const QString text = CChildView::ScreenNotSupportedText(c.width, c.height);
        EXPECT_EQ(text, QStringLiteral("Phone screen %1 x %2 not supported").arg(c.width).arg(c.height));
        phone.Send(phonesim::PhoneHello(0x1F, 0x12345678, uint16_t(c.width), uint16_t(c.height)));
        EXPECT_TRUE(WaitFor([&] { return frame->MessagePaneText() == text; })) << frame->MessagePaneText().toStdString();

        // A minute of its stream: an update and a ping every half second, each answered before
        // the next, so the program sees every pause as it is.
        Bytes update(10);
        update[0] = proto::UpdateVariableHeaders;
        update[1] = 2;
        proto::WriteBE16(&update[2], uint16_t(c.width));
        proto::WriteBE16(&update[4], 1);
        proto::WriteBE16(&update[6], uint16_t(c.width));
        proto::WriteBE16(&update[8], uint16_t(c.height));
        update.push_back(0xC1);
        const Bytes updateFrame = MakeFrame(proto::MsgScreenUpdate, update);
        for (int i = 1; i <= 120; ++i) {
            phone.Send(updateFrame);
            phone.Send(phonesim::Ping());
            ASSERT_TRUE(WaitFor([&] { return phone.Received(proto::MsgPong) >= i; }));
            now += 500ms;
        }
        EXPECT_EQ(phone.Received(proto::MsgHello), 0);
        EXPECT_EQ(phone.Received(proto::MsgGoodbye), 0);
        EXPECT_EQ(view->ActiveLink(), nullptr);
        EXPECT_EQ(frame->MessagePaneText(), text);

        phone.Hello();
        phone.Send(ScriptedPhone::Whole(2));
        EXPECT_TRUE(WaitFor([&] { return NotShown(*frame, link, 2).empty(); })) << NotShown(*frame, link, 2);
        EXPECT_NE(frame->MessagePaneText(), text);
        delete frame.data();
        FlushDeletes();
    }
}

}  // namespace
