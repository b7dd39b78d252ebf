// Start-up and shut-down of the program, the second-instance test as the program runs it, and the
// About box.
#include "app/PhoneControlApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "app/AboutDialog.h"
#include "app/AppShellServices.h"
#include "core/CommandIds.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "app/ModalRunner.h"
#include "app/SecondInstance.h"
#include "screen/ChildView.h"
#include "core/ShellServices.h"
#include "tests/TestDeadline.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "platform/SharedThreads.h"
#include "settings/SettingsDialog.h"
#include "tests/TestWait.h"
#include "tests/support/LineEditChecks.h"
#include "tests/support/NoRoomForThreads.h"
#include "tests/support/TestChild.h"
#include "tests/support/WindowManagerPlay.h"
#include "tools/phonesim/PtyPhoneServer.h"

namespace {

class PhoneControlAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        app.SetInstanceLockPath(lockPath);
        app.SetProcessCounter([this](const QString& name, int limit) {
            counts.push_back({name, limit});
            return processes;
        });
    }
    void TearDown() override
    {
        app.ExitInstance();
        FlushDeletes();
        SecondInstanceFlag = 0;
    }

    FakeTrayScope trays;
    MemoryLink link;  // outlives the windows
    QTemporaryDir dir;
    QString lockPath = dir.filePath(QStringLiteral("velmar.lock"));
    int processes = 1;
    std::vector<std::pair<QString, int>> counts;
    CPhoneControlApp app;
};

TEST_F(PhoneControlAppTest, StartUpShowsTheMainWindowAndOnlyItsDestructionEndsTheProgram)
{
    SecondInstanceFlag = 1;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* main = app.MainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsMainWindow());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Velmar"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Harnwick"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Velmar"));
    // The first copy holds the lock, so nothing was counted and the flag is clear.
    EXPECT_EQ(SecondInstanceFlag, 0);
    EXPECT_TRUE(counts.empty());
    EXPECT_FALSE(main->View()->Settings().secondInstance);

    // A further window for a second phone, through the view's hook.
    ASSERT_TRUE(Shell().OpenFurtherFrame(&link));
    QPointer<CMainFrame> further;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(widget); frame && !frame->IsMainWindow())
            further = frame;
    ASSERT_FALSE(further.isNull());
    EXPECT_TRUE(further->isVisible());
    EXPECT_EQ(further->windowTitle(), QStringLiteral("Velmar"));

    // With the main window in the tray, closing the further window, the last one shown, leaves the
    // program running; only the main window's end ends it.
    WriteRegInt("View", "SendToTray", 1);
    // Each step waits inside the event loop for the previous one to have taken effect.
    bool runningAfterFurtherClosed = false;
    int step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (step == 0) {
            main->close();
            step = 1;
        } else if (step == 1 && main->isHidden()) {
            further->close();
            step = 2;
        } else if (step == 2 && further.isNull()) {
            runningAfterFurtherClosed = main->isHidden();
            step = 3;
            main->RouteCommand(ID_APP_EXIT);
        }
    });
    driver.start(1);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(TestDeadline(kDefaultWaitMs));
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(runningAfterFurtherClosed);
    EXPECT_EQ(app.MainWindow(), nullptr);

    // Shut-down gives the lock up for the next copy.
    app.ExitInstance();
    InstanceLock next(lockPath);
    EXPECT_EQ(next.TryAcquire(), InstanceLock::Result::Acquired);
}

TEST_F(PhoneControlAppTest, ShutDownDeletesFurtherWindowsLeftOpenTogetherWithTheirMenusAndBars)
{
    ASSERT_TRUE(app.InitInstance());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Shell().OpenFurtherFrame(&link));
    int frames = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        frames += qobject_cast<CMainFrame*>(widget) != nullptr;
    ASSERT_EQ(frames, 4);
    // A further window's menus and floating bars are windows of their own, deleted with it.
    app.ExitInstance();
    FlushDeletes();
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<CMainFrame*>(widget), nullptr);
}

TEST_F(PhoneControlAppTest, AnotherRunningCopyMarksTheSecondInstanceOnlyWhenTwoProcessesRun)
{
    InstanceLock other(lockPath);
    ASSERT_EQ(other.TryAcquire(), InstanceLock::Result::Acquired);
    for (const auto& [running, flag] : {std::pair{2, 1}, std::pair{1, 0}, std::pair{-701, 0}}) {
        processes = running;
        counts.clear();
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(SecondInstanceFlag, flag) << running;
        EXPECT_EQ(app.MainWindow()->View()->Settings().secondInstance, flag == 1) << running;
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0].second, 2);
        EXPECT_FALSE(counts[0].first.isEmpty());
        app.ExitInstance();
    }
}

TEST_F(PhoneControlAppTest, AboutBoxFromTheMenuShowsTheProgramsTexts)
{
    ASSERT_TRUE(app.InitInstance());
    int runs = 0;
    const ModalRunner previous = SetModalRunner([&](QDialog& dialog) {
        ++runs;
        auto* about = dynamic_cast<CAboutDialog*>(&dialog);
        EXPECT_NE(about, nullptr);
        if (!about)
            return int(QDialog::Rejected);
        EXPECT_EQ(about->windowTitle(), QStringLiteral("About ..."));
        EXPECT_EQ(about->TitleLine(), QStringLiteral("Velmar - 3.00.1181.280810"));
        EXPECT_EQ(about->InformationText(),
                  QStringLiteral("For S60 3rd and 5th Edition, Series 60 1st and 2nd Edition and UIQ 3.x phones."));
        QStringList labels;
        for (const QLabel* label : about->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("Harnwick")));
        EXPECT_TRUE(labels.contains(QStringLiteral("Additional information:")));
        // The title line shows whole, the program's name first, and no other line scrolls.
        about->show();
        auto* title = about->findChild<QLineEdit*>();
        EXPECT_TRUE(title && ShowsWholeText(*title));
        EXPECT_TRUE(title && title->cursorPosition() == 0);
        return int(QDialog::Accepted);
    });
    app.MainWindow()->FindAction(ID_APP_ABOUT)->trigger();
    SetModalRunner(previous);
    EXPECT_EQ(runs, 1);
}

TEST(AppShellServicesTest, QuestionBoxesShowTheIconTheyAreAskedFor)
{
    AppShellServices services;
    std::vector<QMessageBox::Icon> icons;
    const ModalRunner previous = SetModalRunner([&](QDialog& dialog) {
        auto* box = dynamic_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (!box)
            return int(QMessageBox::No);
        icons.push_back(box->icon());
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        return int(QMessageBox::Yes);
    });
    EXPECT_EQ(services.AskQuestion(nullptr, "Install?", "Install"), QuestionAnswer::Yes);
    EXPECT_EQ(services.AskQuestion(nullptr, "Download?", "Update Available!", false, QuestionIcon::Information),
              QuestionAnswer::Yes);
    SetModalRunner(previous);
    EXPECT_EQ(icons, (std::vector<QMessageBox::Icon>{QMessageBox::Question, QMessageBox::Information}));
}

} // namespace

namespace {

// File > Setup in the program, its Video page made while the window manager puts the dialog back
// to the size it had: the dialog asks again and shows the page whole.
TEST_F(PhoneControlAppTest, TheSetupDialogGrowsWithItsVideoPageWhateverTheWindowManagerDid)
{
    ASSERT_TRUE(app.InitInstance());
    int runs = 0;
    const ModalRunner previous = SetModalRunner([&](QDialog& dialog) {
        ++runs;
        auto* setup = dynamic_cast<CSettingsTreeDialog*>(&dialog);
        EXPECT_NE(setup, nullptr);
        if (!setup)
            return int(QDialog::Rejected);
        setup->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(setup));
        EXPECT_EQ(NotWhole(*setup), QStringList());
        PutsBackTheFirstGrowth manager(setup);
        setup->SelectPage(3);
        QCoreApplication::sendPostedEvents(setup, QEvent::LayoutRequest);
        EXPECT_TRUE(WaitFor([&] { return manager.Settled(); }));
        EXPECT_TRUE(manager.putBack.isValid()) << "the page did not make the dialog grow";
        EXPECT_TRUE(WaitFor([&] { return NotWhole(*setup).isEmpty(); })) << NotWhole(*setup).join("; ").toStdString();
        return int(QDialog::Rejected);
    });
    app.MainWindow()->FindAction(ID_SETUP)->trigger();
    SetModalRunner(previous);
    EXPECT_EQ(runs, 1);
}

}  // namespace

namespace {

extern "C" void HandlerBeforeTheProgram(int) {}

using SignalHandler = void (*)(int);

SignalHandler HandlerOf(int signal)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// What the end signals did when the program started: one ignored (nohup, or a launcher) stays
// ignored while the program runs, one not ignored is taken, and at the end each does again what
// it did before.
TEST_F(PhoneControlAppTest, AnEndSignalIgnoredAtTheStartStaysIgnoredAndEachIsGivenBackAtTheEnd)
{
    struct sigaction savedTerm {}, savedHup {};
    ::sigaction(SIGTERM, nullptr, &savedTerm);
    ::sigaction(SIGHUP, nullptr, &savedHup);
    const struct {
        const char* what;
        SignalHandler term;
        SignalHandler hup;
    } kCases[] = {
        {"both as by default", SIG_DFL, SIG_DFL},
        {"the hang-up ignored", SIG_DFL, SIG_IGN},
        {"both ignored", SIG_IGN, SIG_IGN},
        {"the end ignored, the hang-up handled by another", SIG_IGN, HandlerBeforeTheProgram},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ::signal(SIGTERM, c.term);
        ::signal(SIGHUP, c.hup);
        ASSERT_TRUE(app.InitInstance());
        for (const auto& [signal, before] : {std::pair{SIGTERM, c.term}, std::pair{SIGHUP, c.hup}}) {
            SCOPED_TRACE(signal);
            const SignalHandler running = HandlerOf(signal);
            if (before == SIG_IGN) {
                EXPECT_EQ(running, SIG_IGN);
            } else {
                EXPECT_NE(running, before);
                EXPECT_NE(running, SIG_IGN);
                EXPECT_NE(running, SIG_DFL);
            }
        }
        app.ExitInstance();
        FlushDeletes();
        EXPECT_EQ(HandlerOf(SIGTERM), c.term);
        EXPECT_EQ(HandlerOf(SIGHUP), c.hup);
    }
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    ::sigaction(SIGHUP, &savedHup, nullptr);
}

// Says "painting" as the first paint of any widget starts.
class FirstPaintSaysSo : public QObject {
public:
    FirstPaintSaysSo() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !said_) {
            said_ = true;
            std::printf("painting\n");
            std::fflush(stdout);
        }
        return false;
    }

private:
    bool said_ = false;
};

// The child's part: the program, with the simulated phone on a serial port, comes up where no
// thread can be made (Argument() "none"), where one of Qt's shared threads could be made and then
// none (a thread limit: "some"), or where the shared threads could be made but none of the
// program's own ("shared"; there the program must end by itself, so its end's bound is far past
// any test). It says when its window paints, runs until the session ends it, and says when its
// shut-down is done.
void PlayProgramShortOfThreads()
{
    TestChild::Enter();
    const QString room = TestChild::Argument();
    FakeTrayScope trays;
    ScopedPortList portList;
    phonesim::PtyPhoneServer phone(phonesim::StreamOptions{});
    const QTemporaryDir portFolder;
    ASSERT_TRUE(phone.Open());
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.PortPath()), portFolder.filePath("phone")));
    SetSerialPort(0, portFolder.filePath("phone"));
    SetSerialAutoStart(0, true);
    std::optional<NoRoomForThreads> noRoom;
    if (room == "none") {
        noRoom.emplace();
    } else if (room == "some") {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int all = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        StartSharedThreads();
        noRoom.emplace();
        pool->setMaxThreadCount(all);
    }
    StartSharedThreads();
    if (room == "shared")
        noRoom.emplace();
    ASSERT_TRUE(noRoom && noRoom->Holds());
    QTemporaryDir dir;
    CPhoneControlApp app;
    app.SetInstanceLockPath(dir.filePath(QStringLiteral("velmar.lock")));
    app.SetProcessCounter([](const QString&, int) { return 1; });
    app.SetSettingsFlushTime(std::chrono::milliseconds(300));
    if (room == "shared")
        app.SetEndBySignalBound(std::chrono::hours(1));
    const ModalRunner previousRunner = SetModalRunner([](QDialog&) { return int(QDialog::Accepted); });
    // The parent ends the session once the window paints: where no thread could be made, that
    // paint waits for ever for Qt's shared threads.
    FirstPaintSaysSo painting;
    ASSERT_TRUE(app.InitInstance());
    QApplication::exec();
    FlushDeletes();
    app.ExitInstance();
    std::printf("ended\n");
    std::fflush(stdout);
    SetModalRunner(previousRunner);
}

// One SIGTERM ends the program whatever threads could be made: as File > Exit ends it where Qt's
// shared threads are there, within the end's bound where they are not (the window stuck in a
// paint that waits for them, or the application object waiting for them at its end).
TEST(EndBySignal, OneSignalEndsTheProgramWhateverThreadsCouldBeMade)
{
    if (TestChild::Role() == "short of threads")
        return PlayProgramShortOfThreads();
    if (!TestChild::Role().isEmpty())
        return;
    for (const char* room : {"none", "some", "shared"}) {
        SCOPED_TRACE(room);
        TestChild child("short of threads", QString::fromLatin1(room));
        ASSERT_TRUE(child.WaitForLine("painting")) << child.Output();
        child.Signal(SIGTERM);
        EXPECT_TRUE(child.WaitForEnd()) << child.Output();
        if (std::string(room) == "shared") {
            EXPECT_NE(child.Output().find("ended\n"), std::string::npos) << child.Output();
        }
    }
}

// The signals the process catches, from the system's own account of it.
quint64 CaughtSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// The child's part: the program comes up with an end bound far past any test, says it is ready,
// and then its window never gets back to its event loop (it waits for its input to end).
void PlayProgramThatNeverGetsBackToItsLoop()
{
    TestChild::Enter();
    FakeTrayScope trays;
    QTemporaryDir dir;
    CPhoneControlApp app;
    app.SetInstanceLockPath(dir.filePath(QStringLiteral("velmar.lock")));
    app.SetProcessCounter([](const QString&, int) { return 1; });
    app.SetEndBySignalBound(std::chrono::hours(1));
    ASSERT_TRUE(app.InitInstance());
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    app.ExitInstance();
}

// A second end signal ends the program at once, whatever the first one's end is waiting for.
TEST(EndBySignal, ASecondSignalEndsTheProgramAtOnce)
{
    if (TestChild::Role() == "stuck")
        return PlayProgramThatNeverGetsBackToItsLoop();
    if (!TestChild::Role().isEmpty())
        return;
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TestChild child("stuck", QString());
        ASSERT_TRUE(child.WaitForLine("ready")) << child.Output();
        const quint64 bit = quint64(1) << (signal - 1);
        ASSERT_NE(CaughtSignals(child.Pid()) & bit, 0u);
        child.Signal(signal);
        // Once the first one was taken, the program no longer catches it.
        EXPECT_TRUE(WaitFor([&] { return (CaughtSignals(child.Pid()) & bit) == 0; })) << child.Output();
        EXPECT_TRUE(child.Running());
        child.Signal(signal);
        EXPECT_TRUE(child.WaitForEnd()) << child.Output();
    }
}

}  // namespace
