// The program started while its settings file's lock is held by another program or was left
// behind by one: through the real start-up, with the simulated phone on a serial port. The window
// shows, the phone's screen shows, and what the program wrote meanwhile reaches the file once the
// holder is gone.
#include "app/PhoneControlApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <signal.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

#include "app/ModalRunner.h"
#include "core/CommandIds.h"
#include "core/Globals.h"
#include "core/Settings.h"
#include "link/SerialLink.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/ViewConnections.h"
#include "tests/TestWait.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/SettingsEnvironment.h"
#include "tests/support/SettingsLocks.h"
#include "tools/phonesim/PtyPhoneServer.h"

namespace {

QString UserFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").fileName();
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PutFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Values the program writes as it comes up and as the phone greets it (the crash marker, set at
// the start, is cleared by a timer a while later: either is on disk).
bool HasStartUpValues(const QByteArray& file)
{
    return file.contains("SyncToPhone=0") && file.contains("FailSafe=") && file.contains("ConnectedOnce=1") &&
           file.contains("Compression=");
}

class SettingsLockAtStartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestChild::Role().isEmpty())
            return;
        ClearSettings();
        app.SetInstanceLockPath(dir.filePath(QStringLiteral("velmar.lock")));
        app.SetProcessCounter([](const QString&, int) { return 1; });
        previousRunner = SetModalRunner([this](QDialog& dialog) {
            auto* box = dynamic_cast<QMessageBox*>(&dialog);
            boxes.push_back(box ? box->text() : dialog.windowTitle());
            return int(QDialog::Accepted);
        });
    }
    void TearDown() override
    {
        if (!TestChild::Role().isEmpty())
            return;
        app.ExitInstance();
        FlushDeletes();
        SecondInstanceFlag = 0;
        SetModalRunner(previousRunner);
        QFile::remove(UserFile() + ".lock");
    }

    // Sets the simulated phone up as the first Bluetooth slot's serial phone, reached through a
    // name of its own in folder (which goes before the phone does).
    static void SetUpPhone(phonesim::PtyPhoneServer& phone, const QTemporaryDir& folder)
    {
        ASSERT_TRUE(phone.Open());
        ASSERT_TRUE(QFile::link(QString::fromStdString(phone.PortPath()), folder.filePath("phone")));
        SetSerialPort(0, folder.filePath("phone"));
        SetSerialAutoStart(0, true);
    }

    // The main window shows the phone's screen.
    bool ShowsThePhone(phonesim::PtyPhoneServer& phone)
    {
        CMainFrame* main = app.MainWindow();
        if (!main)
            return false;
        CChildView* view = main->View();
        CSerialLink* link = view->Connections().SerialSlotLink(0);
        return view->ActiveLink() == link && view->FrameBuffer().Width() == 48 && phone.Session() &&
               phone.Session()->Greeted() && phone.Session()->FramesSent() > 2 && view->PanelControl()->isHidden();
    }

    static phonesim::StreamOptions Stream()
    {
        phonesim::StreamOptions stream;
        stream.width = 48;
        stream.height = 32;
        stream.fps = 20;
        return stream;
    }

    FakeTrayScope trays;
    ScopedPortList portList;
    QTemporaryDir dir;
    CPhoneControlApp app;
    ModalRunner previousRunner;
    std::vector<QString> boxes;
};

// Another program holds the lock as the program starts (it sleeps, or it was stopped), or a
// program that is gone left its lock behind: one naming this very process (every run is pid 1 in
// a container), an empty one from a machine whose clock runs 20 s ahead, one naming a live
// program here dated an hour ahead. Each time the window shows and the phone is
// shown, and the values written meanwhile are in the file once the holder is gone.
TEST_F(SettingsLockAtStartUpTest, TheWindowAndThePhoneShowWhateverTheSettingsLockIs)
{
    if (TestChild::Role() == "hold")
        return PlaySettingsLockHolder();
    enum class Lock { SleepingHolder, StoppedHolder, NamingThisProcess, Empty, DatedAhead };
    const struct {
        const char* what;
        Lock lock;
    } kCases[] = {
        {"a holder that sleeps", Lock::SleepingHolder},
        {"a holder that was stopped", Lock::StoppedHolder},
        {"a lock naming this process", Lock::NamingThisProcess},
        {"an empty lock, dated 20 s ahead", Lock::Empty},
        {"a lock dated an hour ahead", Lock::DatedAhead},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        phonesim::PtyPhoneServer phone(Stream());
        const QTemporaryDir portFolder;
        ASSERT_NO_FATAL_FAILURE(SetUpPhone(phone, portFolder));
        const QString lockPath = UserFile() + ".lock";
        std::optional<TestChild> holder;
        switch (c.lock) {
        case Lock::SleepingHolder:
        case Lock::StoppedHolder:
            holder.emplace("hold", lockPath);
            ASSERT_TRUE(holder->WaitForLine("held")) << holder->Output();
            if (c.lock == Lock::StoppedHolder)
                holder->Signal(SIGSTOP);
            break;
        case Lock::NamingThisProcess:
            ASSERT_TRUE(PutFile(lockPath, LockOfThisProcess()));
            break;
        case Lock::Empty:
            ASSERT_TRUE(PutFile(lockPath, QByteArray()));
            ASSERT_TRUE(DateFile(lockPath, 20));
            break;
        case Lock::DatedAhead:
            ASSERT_TRUE(PutFile(lockPath, LockOfALiveProcess()));
            ASSERT_TRUE(DateFile(lockPath, 3600));
            break;
        }

        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(app.MainWindow(), nullptr);
        EXPECT_TRUE(app.MainWindow()->isVisible());
        EXPECT_TRUE(WaitFor([&] { return ShowsThePhone(phone); }));
        if (holder) {
            // All of that while the holder still holds the lock: nothing of it is on disk yet.
            EXPECT_TRUE(holder->Running());
            EXPECT_FALSE(Contents(UserFile()).contains("FailSafe="));
            if (c.lock == Lock::StoppedHolder) {
                holder->Kill();
            } else {
                holder->CloseInput();
                EXPECT_TRUE(holder->Passed()) << holder->Output();
            }
        }
        EXPECT_TRUE(WaitFor([&] { return HasStartUpValues(Contents(UserFile())); }))
            << Contents(UserFile()).toStdString();
        app.ExitInstance();
        FlushDeletes();
        EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
        // The shut-down's own value is on disk too.
        EXPECT_TRUE(Contents(UserFile()).contains("FailSafe=0"));
    }
}

// A holder that still holds the lock when the program ends: the program tries for a while, then
// says in a box that its settings could not be saved, naming the lock file and its holder.
TEST_F(SettingsLockAtStartUpTest, AtTheEndTheProgramSaysWhichHolderKeptItsSettingsFromTheFile)
{
    if (TestChild::Role() == "hold")
        return PlaySettingsLockHolder();
    const QString lockPath = UserFile() + ".lock";
    TestChild holder("hold", lockPath);
    ASSERT_TRUE(holder.WaitForLine("held")) << holder.Output();
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.MainWindow()->isVisible());
    app.SetSettingsFlushTime(std::chrono::milliseconds(100));
    app.ExitInstance();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains("could not save")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(lockPath)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("process " + QString::number(holder.Pid()))) << boxes[0].toStdString();
    EXPECT_FALSE(Contents(UserFile()).contains("FailSafe"));
    holder.CloseInput();
    EXPECT_TRUE(holder.Passed()) << holder.Output();
}


// With another program holding the settings file's lock, the user picks View > Zoom > 2x (and
// Options > Color Mode > 262K/16M): at the end the box names what the user changed, not the
// values the program wrote again as they were, nor its own record of how it ended.
TEST_F(SettingsLockAtStartUpTest, AtTheEndTheBoxNamesOnlyTheSettingsTheUserChanged)
{
    if (TestChild::Role() == "hold")
        return PlaySettingsLockHolder();
    // A first run leaves what the program writes as it comes up and ends in the file, and the
    // stream settings a colour mode writes (65K: every one of them but the colour mode as 262K/16M
    // has it).
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(app.MainWindow()->RouteCommand(ID_COLOR_65536));
    app.ExitInstance();
    FlushDeletes();
    ASSERT_TRUE(boxes.empty()) << boxes.front().toStdString();
    const struct {
        bool colour;
        const char* said;
    } kCases[] = {
        {true, "Velmar could not save 2 changed settings (the zoom and the colour mode)"},
        {false, "Velmar could not save 1 changed setting (the zoom)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.said);
        boxes.clear();
        TestChild holder("hold", UserFile() + ".lock");
        ASSERT_TRUE(holder.WaitForLine("held")) << holder.Output();
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.MainWindow();
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->RouteCommand(ID_ZOOM_2X));
        if (c.colour) {
            ASSERT_TRUE(frame->RouteCommand(ID_COLOR_24BIT));
        }
        app.SetSettingsFlushTime(std::chrono::milliseconds(100));
        app.ExitInstance();
        FlushDeletes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].section(':', 0, 0).toStdString(), c.said) << boxes[0].toStdString();
        holder.CloseInput();
        EXPECT_TRUE(holder.Passed()) << holder.Output();
    }
}

// The child's part: the program comes up with the phone on a serial port in the parent's settings
// folder, writes a setting (kept while the parent holds the file's lock), and runs until the
// session ends it; then it says how it ended.
void PlayProgramEndedBySignal()
{
    TestChild::Enter();
    SetUserSettingsFolder(TestChild::Argument());
    FakeTrayScope trays;
    ScopedPortList portList;
    QTemporaryDir dir;
    CPhoneControlApp app;
    app.SetInstanceLockPath(dir.filePath(QStringLiteral("velmar.lock")));
    app.SetProcessCounter([](const QString&, int) { return 1; });
    app.SetSettingsFlushTime(std::chrono::milliseconds(300));
    int boxes = 0;
    const ModalRunner previousRunner = SetModalRunner([&boxes](QDialog&) {
        ++boxes;
        return int(QDialog::Accepted);
    });
    phonesim::PtyPhoneServer phone(phonesim::StreamOptions{});
    const QTemporaryDir portFolder;
    ASSERT_TRUE(phone.Open());
    ASSERT_TRUE(QFile::link(QString::fromStdString(phone.PortPath()), portFolder.filePath("phone")));
    SetSerialPort(0, portFolder.filePath("phone"));
    SetSerialAutoStart(0, true);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(WaitFor([&] { return phone.Session() && phone.Session()->Greeted(); }));
    SetZoom(3);
    std::printf("ready\n");
    std::fflush(stdout);
    QApplication::exec();
    // The window went as File > Exit takes it (closed, its connections told goodbye), before the
    // shut-down.
    FlushDeletes();
    EXPECT_EQ(app.MainWindow(), nullptr);
    app.ExitInstance();
    std::printf("ended with %d boxes\n", boxes);
    std::fflush(stdout);
    SetModalRunner(previousRunner);
}

// The end of the session (SIGTERM at logout, SIGHUP) ends the program as File > Exit does: the
// window closes (telling the phone goodbye), the settings are written, and the program ends
// normally. With the file
// locked by another program to the end, no box waits for an answer: the log says what was lost.
TEST(ProgramEndedBySignal, EndsAsFileExitDoesAndLogsWhatItCouldNotSave)
{
    if (TestChild::Role() == "ended")
        return PlayProgramEndedBySignal();
    if (!TestChild::Role().isEmpty())
        return;
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "signal " << signal << (locked ? ", file locked" : ""));
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            const QString file = folder.filePath("Harnwick/Velmar.conf");
            ASSERT_TRUE(QDir().mkpath(folder.filePath("Harnwick")));
            // Another program holds the file's lock from before the start to after the end.
            QLockFile held(file + ".lock");
            if (locked) {
                ASSERT_TRUE(held.tryLock(0));
            }
            TestChild child("ended", folder.path());
            ASSERT_TRUE(child.WaitForLine("ready")) << child.Output();
            child.Signal(signal);
            EXPECT_TRUE(child.Passed()) << child.Output();
            EXPECT_NE(child.Output().find("ended with 0 boxes"), std::string::npos) << child.Output();
            const std::string output = child.Output();
            const bool logged = output.find("could not save") != std::string::npos &&
                                output.find("the zoom") != std::string::npos;
            EXPECT_EQ(logged, locked) << output;
            EXPECT_EQ(Contents(file).contains("Zoom=3"), !locked) << Contents(file).toStdString();
        }
    }
}

}  // namespace
