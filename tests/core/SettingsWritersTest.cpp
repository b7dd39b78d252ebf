// Two copies of the program writing settings at once, each in its own process, and the file's
// lock as other writers leave it: held by a live writer (never taken, and no write waits for it
// for long), or left by one that is gone (taken at once, whatever it names).
#include "core/Settings.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include "tests/QtPrinters.h"
#include "tests/TestDeadline.h"
#include "tests/support/SettingsEnvironment.h"
#include "tests/support/SettingsLocks.h"

namespace {

constexpr int kValues = 200;

QString UserFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").fileName();
}

QString OrganisationFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick").fileName();
}

QString LockFile()
{
    return UserFile() + ".lock";
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PutFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ino_t InodeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Waits until the file holds every one of the texts and none of the unwanted ones.
bool WaitForFileWith(const QString& path, const QList<QByteArray>& texts, const QList<QByteArray>& unwanted = {})
{
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    for (;;) {
        const QByteArray now = Contents(path);
        if (std::all_of(texts.begin(), texts.end(), [&](const QByteArray& t) { return now.contains(t); }) &&
            std::none_of(unwanted.begin(), unwanted.end(), [&](const QByteArray& t) { return now.contains(t); }))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A pid that no process has any more.
qint64 GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The modification time of the file at path, in milliseconds since the epoch.
int64_t DateOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Waits until the writer thread made a few tries on the store's fake time (it pauses between them).
bool WriterTried(const FakeSettingsTime& time, int64_t pauses = 20)
{
    const int64_t from = time.Pauses();
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    while (time.Pauses() < from + pauses) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs body on a thread of its own with the user's settings in folder; what the thread wrote is
// in the file before the folder is left, or the test fails.
void WithSettingsFolder(const QString& folder, const std::function<void()>& body)
{
    std::thread([&] {
        const QString previousRoot = QFileInfo(QFileInfo(UserFile()).absolutePath()).absolutePath();
        SetUserSettingsFolder(folder);
        body();
        EXPECT_EQ(FlushPendingSettings(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))).toStdString(), "");
        SetUserSettingsFolder(previousRoot);
    }).join();
}

constexpr const char* kTemporaryFolderVariable = "VELMAR_TEST_SWEEP_TMP";
// A parse copy the parent made a moment before: the child's clock stands at its date, however
// long the child took to start.
constexpr const char* kJustMadeVariable = "VELMAR_TEST_SWEEP_JUST_MADE";

// A fresh process that finds what killed runs left (one of them had its very pid, as every run
// has in a container): its first read and its first write remove it.
void PlaySweepingChild()
{
    qputenv("TMPDIR", qgetenv(kTemporaryFolderVariable));
    struct stat justMade {};
    ASSERT_EQ(::stat(qgetenv(kJustMadeVariable).constData(), &justMade), 0);
    const int64_t now = int64_t(justMade.st_mtim.tv_sec) * 1000;
    SettingsEnvironment environment;
    environment.wallClock = [now] { return now; };
    const ScopedSettingsEnvironment frozen(environment);
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString beside = QFileInfo(UserFile()).absolutePath() + "/.Velmar.conf." + pid + "-0.new";
    ASSERT_TRUE(PutFile(beside, "[%General]\nZoom=98\n"));
    ASSERT_TRUE(PutFile(beside + ".lock", LockOfThisProcess()));

    EXPECT_EQ(ReadRegInt("General", "Shared", 0), 7);
    EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
    EXPECT_TRUE(SettingsOnDisk());
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
    EXPECT_FALSE(QFileInfo::exists(beside));
    EXPECT_FALSE(QFileInfo::exists(beside + ".lock"));
}

// A program among pipes in its settings folder (no QSettings of the test may look there: it would
// wait on them too): it reads, writes and ends without waiting on any of them.
void PlayAmongPipes()
{
    const QString folder = TestChild::Argument();
    const QString file = folder + "/Harnwick/Velmar.conf";
    struct stat st {};
    const bool filePiped = ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    ToldTexts told;
    SettingsEnvironment environment;
    environment.tell = told.Teller();
    const ScopedSettingsEnvironment telling(environment);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 7), filePiped ? 7 : 2);
    EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 7), 3);
    const QString lost = FlushPendingSettings(std::chrono::milliseconds(300));
    EXPECT_TRUE(lost.contains(filePiped ? "is not a regular file" : "locked")) << lost.toStdString();
}

// The child's parts, in the settings folder its parent gave it.
void PlayChild()
{
    if (TestChild::Role() == "hold")
        return PlaySettingsLockHolder();
    TestChild::Enter();
    SetUserSettingsFolder(TestChild::Argument());
    if (TestChild::Role() == "write") {
        printf("ready\n");
        fflush(stdout);
        int failed = 0;
        for (int i = 0; i < kValues; ++i)
            failed += WriteRegInt("Child", "v" + QString::number(i), i) == 0;
        EXPECT_EQ(failed, 0);
        // Values kept for the parent's lock reach the file before this process ends.
        EXPECT_EQ(FlushPendingSettings(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))).toStdString(), "");
    } else if (TestChild::Role() == "pipes") {
        PlayAmongPipes();
    } else if (TestChild::Role() == "sweep") {
        PlaySweepingChild();
    } else if (TestChild::Role() == "keep-at-exit" || TestChild::Role() == "leave-unwritten" ||
               TestChild::Role() == "leave-unwritten-in-folder") {
        // The parent holds the file's lock, or keeps the file from being written: the value stays
        // kept past the test's end.
        const auto write = [] { EXPECT_EQ(WriteRegInt("General", "Zoom", 7), kWriteKept); };
        if (TestChild::Role() == "leave-unwritten-in-folder")
            WithSettingsFolder(TestChild::Argument(), write);
        else
            write();
        printf("written\n");
        fflush(stdout);
    } else if (TestChild::Role() == "lock-and-die") {
        // The same lock a write takes; the process ends holding it.
        QLockFile lock(LockFile());
        ASSERT_TRUE(lock.tryLock(0));
        fflush(stdout);
        ::_exit(0);
    } else {
        FAIL() << "no such role: " << TestChild::Role().toStdString();
    }
}

// Both processes write many values at once: each write waits for the other's or is kept until the
// other let go, none is refused, and every value of both is in the file.
TEST(SettingsWriters, TwoProcessesWritingAtOnceKeepEveryValue)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_NE(WriteRegInt("Parent", "start", 1), 0);
        TestChild child("write", folder.path());
        ASSERT_TRUE(child.WaitForLine("ready")) << child.Output();
        int failed = 0;
        for (int i = 0; i < kValues; ++i)
            failed += WriteRegInt("Parent", "v" + QString::number(i), i) == 0;
        EXPECT_EQ(failed, 0);
        ASSERT_TRUE(child.Passed()) << child.Output();
        ASSERT_EQ(FlushPendingSettings(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))), QString());

        QSettings written(UserFile(), QSettings::IniFormat);
        int missing = 0;
        for (int i = 0; i < kValues; ++i) {
            missing += written.value("Parent/v" + QString::number(i)).toInt() != i ||
                       !written.contains("Parent/v" + QString::number(i));
            missing += written.value("Child/v" + QString::number(i)).toInt() != i ||
                       !written.contains("Child/v" + QString::number(i));
        }
        EXPECT_EQ(missing, 0) << "of " << 2 * kValues;
        EXPECT_EQ(ReadRegInt("Child", "v" + QString::number(kValues - 1), -1), kValues - 1);
    });
}

// A process that died holding the file's lock left its lock file behind: the next write takes it.
TEST(SettingsWriters, ALockLeftByAProcessThatIsGoneIsTaken)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
        TestChild child("lock-and-die", folder.path());
        ASSERT_TRUE(child.WaitForEnd()) << child.Output();
        ASSERT_TRUE(QFileInfo::exists(LockFile())) << child.Output();
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_FALSE(QFileInfo::exists(LockFile()));
    });
}

// A lock nobody holds here was left by a writer that is gone, whatever it names of this machine:
// the pid of this very process (a killed predecessor in a container where every run is pid 1), no
// one, a pid that is gone, a live process here, dated now, long ago or an hour ahead. One that
// names no one is no writer's that is just making it once it is a second old. The writer takes it
// at once: before the store's clock, which stands at the date the lock was given, has moved on by
// a second.
TEST(SettingsWriters, ALockNobodyHoldsIsTakenAtOnceWhateverItNames)
{
    const struct {
        const char* what;
        QByteArray contents;
        int dated;  // seconds from now
    } kCases[] = {
        {"naming this process", LockOfThisProcess(), 0},
        {"naming this process, an hour ahead", LockOfThisProcess(), 3600},
        {"naming no one, a minute old", QByteArray(), -60},
        {"naming no one, two seconds old", QByteArray(), -2},
        {"naming no one, an hour ahead", QByteArray(), 3600},
        {"naming a process that is gone", LockNaming(GonePid(), ThisHost()), 0},
        {"naming a live process here, an hour ahead", LockOfALiveProcess(), 3600},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            ASSERT_TRUE(PutFile(LockFile(), c.contents));
            ASSERT_TRUE(DateFile(LockFile(), c.dated));
            const int64_t now = DateOf(LockFile()) - int64_t(c.dated) * 1000;
            FakeSettingsTime time(now);
            const ScopedSettingsEnvironment fake(time.Environment());
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            EXPECT_TRUE(SettingsOnDisk());
            EXPECT_LT(time.WallMs() - now, 1000);
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            EXPECT_FALSE(QFileInfo::exists(LockFile()));
        });
    }
}

// On a network file system each machine may keep its flock to itself: a lock that names another
// machine is not taken because nobody here holds it, but once it is half a minute from now (on
// the store's clock), either way.
TEST(SettingsWriters, ALockOfAnotherMachineThatNobodyHereHoldsIsTakenOnceItIsHalfAMinuteOld)
{
    for (const int dated : {0, 3600}) {
        SCOPED_TRACE(dated);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            ASSERT_TRUE(PutFile(LockFile(), LockNaming(4242, AnotherHost())));
            ASSERT_TRUE(DateFile(LockFile(), dated));
            FakeSettingsTime time(DateOf(LockFile()));
            time.HoldStill();
            const ScopedSettingsEnvironment fake(time.Environment());
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            ASSERT_TRUE(WriterTried(time));
            // Not a moment before the half minute.
            time.Advance(std::chrono::milliseconds(29900));
            ASSERT_TRUE(WriterTried(time));
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
            EXPECT_TRUE(QFileInfo::exists(LockFile()));
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            // A lock nobody holds is removed at a second look a little later.
            time.Advance(std::chrono::milliseconds(200));
            ASSERT_TRUE(WriterTried(time));
            time.Advance(std::chrono::milliseconds(100));
            EXPECT_TRUE(SettingsOnDisk());
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
        });
    }
}

// A lock nobody holds that names no one and was made a moment ago may be one a writer is just
// making (it names itself once it holds the file): the writer leaves it alone while the store's
// clock stands within a second of its date, and takes it once it is a second old. The value reads
// back meanwhile.
TEST(SettingsWriters, ALockJustMadeThatNamesNoOneIsTakenASecondLater)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        ASSERT_TRUE(PutFile(LockFile(), QByteArray()));
        ASSERT_TRUE(DateFile(LockFile(), 0));
        FakeSettingsTime time(DateOf(LockFile()));
        const ScopedSettingsEnvironment fake(time.Environment());
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        ASSERT_TRUE(WriterTried(time));
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        time.Advance(std::chrono::milliseconds(1500));
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
    });
}

// A lock that a live writer holds is never taken, whatever its file says: that another machine
// holds it, that its holder is gone, or nothing at all, and however old it is. The write returns
// while the holder still holds it, its value reads back at once, and it reaches the file as soon
// as the holder lets go.
TEST(SettingsWriters, AHeldLockIsNeverTakenWhateverItsFileSays)
{
    const struct {
        const char* what;
        QByteArray contents;  // written over the holder's own name
    } kCases[] = {
        {"its own name", QByteArray()},
        {"naming another machine", LockNaming(4242, AnotherHost())},
        {"naming a process that is gone", LockNaming(GonePid(), ThisHost())},
        {"naming no one", QByteArray("\n")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            QLockFile held(LockFile());
            ASSERT_TRUE(held.tryLock(0));
            if (!c.contents.isEmpty()) {
                ASSERT_TRUE(PutFile(LockFile(), c.contents));
            }
            ASSERT_TRUE(DateFile(LockFile(), -3600));
            const ino_t holders = InodeOf(LockFile());

            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            EXPECT_EQ(InodeOf(LockFile()), holders);
            EXPECT_TRUE(held.isLocked());
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);

            held.unlock();
            EXPECT_TRUE(WaitForFileWith(UserFile(), {"Zoom=2"}));
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        });
    }
}

// Another writer keeps the lock past the time a write may wait: another process, or this one. The
// write returns while the holder still holds the lock; later writes keep their order (a value
// written twice, one removed); each reads back at once; and all reach the file once the holder
// lets go.
TEST(SettingsWriters, AWriteWhileAHolderKeepsTheLockReturnsAndReachesTheFileOnceTheHolderLetsGo)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    for (const bool otherProcess : {true, false}) {
        SCOPED_TRACE(otherProcess ? "another process" : "this process");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            ASSERT_EQ(WriteRegString("General", "Name", "old"), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            std::optional<TestChild> child;
            QLockFile inProcess(LockFile());
            if (otherProcess) {
                child.emplace("hold", LockFile());
                ASSERT_TRUE(child->WaitForLine("held")) << child->Output();
            } else {
                ASSERT_TRUE(inProcess.tryLock(0));
            }
            const ino_t holders = InodeOf(LockFile());

            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            EXPECT_EQ(WriteRegInt("General", "Other", 5), kWriteKept);
            EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
            EXPECT_EQ(WriteRegString("General", "Name", QString()), kWriteKept);
            // Still held by the holder, and nothing of the new values is on disk yet.
            EXPECT_EQ(InodeOf(LockFile()), holders);
            EXPECT_TRUE(!child || child->Running());
            const QByteArray whileHeld = Contents(UserFile());
            EXPECT_TRUE(whileHeld.contains("Zoom=1") && whileHeld.contains("Name=old")) << whileHeld.toStdString();
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);
            EXPECT_EQ(ReadRegInt("General", "Other", 0), 5);
            EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");

            if (child)
                child->CloseInput();
            else
                inProcess.unlock();
            ASSERT_TRUE(WaitForFileWith(UserFile(), {"Zoom=3", "Other=5"}, {"Name="})) << Contents(UserFile()).toStdString();
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);
            EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
            if (child) {
                EXPECT_TRUE(child->Passed()) << child->Output();
            }
        });
    }
}

// A holder that still holds the lock when the program ends: the last try gives up after its time
// and says which values are lost and who holds the file; the file keeps what it had.
TEST(SettingsWriters, AHolderStillHoldingTheLockAtExitIsToldOf)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        TestChild child("hold", LockFile());
        ASSERT_TRUE(child.WaitForLine("held")) << child.Output();
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);

        const QString told = FlushPendingSettings(std::chrono::milliseconds(100));
        EXPECT_TRUE(told.contains("could not save")) << told.toStdString();
        EXPECT_TRUE(told.contains(LockFile())) << told.toStdString();
        EXPECT_TRUE(told.contains("process " + QString::number(child.Pid()))) << told.toStdString();
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
        // Told once: the values are given up.
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 1);
        EXPECT_EQ(FlushPendingSettings(std::chrono::milliseconds(100)), QString());
        child.CloseInput();
        EXPECT_TRUE(child.Passed()) << child.Output();
    });
}

// Where the file system keeps no flock, a lock is judged by what it names: a process of this
// machine by whether it runs (this very process's name is a predecessor's; one from before the
// machine last started runs no more), and a lock of another machine by how far its date is from
// now, either way. The store's clock stands at the lock's date but for the writer's own pauses.
TEST(SettingsWriters, WithoutFlockALockIsJudgedByItsHolderAndItsDistanceFromNow)
{
    const struct {
        const char* what;
        QByteArray contents;
        int dated;
        bool taken;
    } kCases[] = {
        {"another machine's, 40 s ahead", LockNaming(4242, AnotherHost()), 40, true},
        {"another machine's, 40 s old", LockNaming(4242, AnotherHost()), -40, true},
        {"another machine's, new", LockNaming(4242, AnotherHost()), 0, false},
        {"naming no one, 40 s ahead", QByteArray(), 40, true},
        {"naming no one, new", QByteArray(), 0, false},
        {"naming a process that is gone", LockNaming(GonePid(), ThisHost()), 0, true},
        {"naming this process", LockOfThisProcess(), 0, true},
        {"naming a live process here", LockOfALiveProcess(), -3600, false},
        {"naming a live process here before the machine started",
         LockOfALiveProcess() + QSysInfo::machineUniqueId() + "\nanother-boot-" + QSysInfo::bootUniqueId() + "\n", 0,
         true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            ASSERT_TRUE(PutFile(LockFile(), c.contents));
            ASSERT_TRUE(DateFile(LockFile(), c.dated));
            FakeSettingsTime time(DateOf(LockFile()) - int64_t(c.dated) * 1000);
            SettingsEnvironment environment = time.Environment();
            environment.flock = [](int, int) {
                errno = ENOLCK;
                return -1;
            };
            const ScopedSettingsEnvironment withoutFlock(environment);
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            if (c.taken) {
                EXPECT_TRUE(SettingsOnDisk());
                EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
            } else {
                ASSERT_TRUE(WriterTried(time));
                EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
                EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
                // Once its holder lets go, the value reaches the file.
                ASSERT_TRUE(QFile::remove(LockFile()));
                EXPECT_TRUE(SettingsOnDisk());
                EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
            }
        });
    }
}

// A pipe at every name the store might open under the settings folder (the files it reads, the
// lock of the file it writes and that lock's guard, and names no file of the program has): the
// program starts, reads, writes and ends all the same (in a child: a wait there would be for ever).
TEST(SettingsWriters, PipesUnderTheSettingsFolderHoldNothingUp)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    const QStringList besideTheFile = {"Harnwick.conf", "Harnwick/Velmar.conf.lock", "Harnwick/Velmar.conf.lock.rmlock",
                                       "velmar-settings-folder.invalid.conf",
                                       "velmar-settings-folder.invalid/probe.conf"};
    for (const QStringList& pipes : {besideTheFile, QStringList{"Harnwick/Velmar.conf", "Harnwick.conf"}}) {
        SCOPED_TRACE(pipes.join(", ").toStdString());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(PutFile(folder.filePath("Harnwick/Velmar.conf"), "[%General]\nZoom=2\n"));
        for (const QString& name : pipes) {
            const QString path = folder.filePath(name);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile::remove(path);
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << std::strerror(errno);
        }
        TestChild child("pipes", folder.path());
        EXPECT_TRUE(child.Passed()) << child.Output();
    }
}

// What runs killed in the middle of a write left behind: copies of the program's file with their
// own lock and save files (beside it), some named with the pid of the process that finds them. The
// next process removes them, and leaves alone files that are not the program's. Reads write
// nothing anywhere, so nothing in the temporary folder is the store's.
TEST(SettingsWriters, WhatKilledRunsLeftBehindIsRemoved)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    QTemporaryDir folder;
    QTemporaryDir temporary;
    ASSERT_TRUE(folder.isValid() && temporary.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_TRUE(PutFile(UserFile(), "[%General]\nZoom=1\n"));
        ASSERT_TRUE(PutFile(OrganisationFile(), "[%General]\nShared=7\n"));
        const QString settings = QFileInfo(UserFile()).absolutePath();
        const struct {
            QString path;
            int dated;
            bool left;
        } files[] = {
            {temporary.filePath(".velmar-settings-4242-0-AbCdEf.conf"), -60, true},
            {temporary.filePath("velmar-settings-of-the-user.conf"), 0, true},
            {settings + "/.Velmar.conf.4242-0.new", -60, false},
            {settings + "/.Velmar.conf.4242-0.new.lock", -60, false},
            {settings + "/.Velmar.conf.4242-0.new.AbCdEf", -60, false},
            {settings + "/.Velmar.conf.1-7.new", 0, false},
            {settings + "/.Velmar.conf.bak", -60, true},
        };
        for (const auto& f : files) {
            ASSERT_TRUE(PutFile(f.path, "[%General]\nZoom=99\n"));
            ASSERT_TRUE(DateFile(f.path, f.dated));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kTemporaryFolderVariable, temporary.path());
        environment.insert(kJustMadeVariable, files[1].path);
        TestChild child("sweep", folder.path(), environment);
        EXPECT_TRUE(child.Passed()) << child.Output();
        for (const auto& f : files)
            EXPECT_EQ(QFileInfo::exists(f.path), f.left) << f.path.toStdString();
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
    });
}

// The disk does not answer (a sync that waits): the writes of the caller return at once all the
// same, read back at once, and never call the disk, the lock's judgement or the store's wait on
// the caller's thread. Once the disk answers, every value lands in one more replacement.
TEST(SettingsWriters, WritesReturnWhileTheDiskKeepsTheWriterWaiting)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        struct Disk {
            std::mutex mutex;
            std::condition_variable changed;
            bool answers = false;
            int waiting = 0;
            int syncs = 0;
            std::set<std::thread::id> threads;  // of every call into the store's surroundings
        };
        const auto disk = std::make_shared<Disk>();
        const auto note = [disk] {
            const std::lock_guard lock(disk->mutex);
            disk->threads.insert(std::this_thread::get_id());
        };
        SettingsEnvironment environment;
        environment.syncData = [disk](int fd) {
            std::unique_lock lock(disk->mutex);
            disk->threads.insert(std::this_thread::get_id());
            ++disk->syncs;
            ++disk->waiting;
            disk->changed.notify_all();
            disk->changed.wait_for(lock, TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)),
                                   [&] { return disk->answers; });
            --disk->waiting;
            return ::fdatasync(fd);
        };
        environment.flock = [note](int fd, int operation) {
            note();
            return ::flock(fd, operation);
        };
        environment.pause = [note](std::chrono::milliseconds duration) {
            note();
            std::this_thread::sleep_for(duration);
        };
        const ScopedSettingsEnvironment slowDisk(environment);

        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        {
            std::unique_lock lock(disk->mutex);
            ASSERT_TRUE(disk->changed.wait_for(lock, TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)),
                                               [&] { return disk->waiting == 1; }));
        }
        constexpr int kWrites = 50;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(WriteRegInt("Many", "v" + QString::number(i), i), kWriteKept);
        const auto took = std::chrono::steady_clock::now() - start;
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(ReadRegInt("Many", "v" + QString::number(i), -1), i);
        {
            const std::lock_guard lock(disk->mutex);
            // All of that while the disk had not answered the first replacement.
            EXPECT_EQ(disk->waiting, 1);
            EXPECT_EQ(disk->threads.count(std::this_thread::get_id()), 0u);
            disk->answers = true;
        }
        disk->changed.notify_all();
        // A write that waited a bound of its own for the writer would take that bound each time.
        EXPECT_LT(took, std::chrono::milliseconds(kWrites * 150 / 3));
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("v49=49"));
        const std::lock_guard lock(disk->mutex);
        EXPECT_EQ(disk->syncs, 2);
        EXPECT_EQ(disk->threads.count(std::this_thread::get_id()), 0u);
    });
}

// What one user action writes (the Settings dialog's OK writes some twenty values) lands in one
// replacement of the file: the writer waits for the event loop's next turn.
TEST(SettingsWriters, WhatOneUserActionWritesLandsInOneReplacement)
{
    std::atomic<int> syncs{0};
    SettingsEnvironment environment;
    environment.syncData = [&syncs](int fd) {
        ++syncs;
        return ::fdatasync(fd);
    };
    ASSERT_TRUE(SettingsOnDisk());
    const ScopedSettingsEnvironment counted(environment);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(WriteRegInt("Dialog", "v" + QString::number(i), i), kWriteKept);
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    while (!Contents(UserFile()).contains("v19=19") && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(Contents(UserFile()).contains("v19=19"));
    EXPECT_EQ(syncs.load(), 1);
}

// The later of two writes of one value wins, whichever thread made them and whatever the lock
// did meanwhile: a value set, removed with its section and set again, with the lock held and let
// go between the calls.
TEST(SettingsWriters, TheLaterOfTwoWritesOfOneValueWins)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        QLockFile held(LockFile());
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        std::thread([] { EXPECT_EQ(WriteRegString("General", QString(), QString()), kWriteKept); }).join();
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 0);
        held.unlock();
        EXPECT_EQ(WriteRegInt("General", "Zoom", 3), kWriteKept);
        // Taken again once the writer (which may be at it now) let go.
        ASSERT_TRUE(held.tryLock(TestDeadline(kDefaultWaitMs)));
        std::thread([] { EXPECT_EQ(WriteRegInt("General", "Zoom", 4), kWriteKept); }).join();
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 4);
        held.unlock();
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=4"));
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 4);
    });
}

// A value set to what the file holds changes nothing: it is not kept, and the end does not count
// it among the settings it could not save; nor does it name the program's own record of how it
// ended (the log has it). One set to what is kept is the same: only the first counts.
TEST(SettingsWriters, OnlyValuesThatChangeAreKeptAndCounted)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_EQ(WriteRegInt("General", "ColorMode", 0), kWriteKept);
        ASSERT_EQ(WriteRegString("General", "Name", "text"), kWriteKept);
        ASSERT_EQ(WriteRegInt("AutoStart", "FailSafe", 0), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        QLockFile held(LockFile());
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_EQ(WriteRegInt("General", "ColorMode", 0), kWriteKept);
        EXPECT_EQ(WriteRegString("General", "Name", "text"), kWriteKept);
        EXPECT_EQ(WriteRegString("General", "Zoom", "1"), kWriteKept);  // stored as text, as the number was
        EXPECT_TRUE(WaitForSettingsOnDisk(std::chrono::milliseconds(0)));
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        EXPECT_EQ(WriteRegInt("AutoStart", "FailSafe", 1), kWriteKept);
        EXPECT_EQ(FlushPendingSettings(std::chrono::milliseconds(100)).section(':', 0, 0).toStdString(),
                  "Velmar could not save 1 changed setting (the zoom)");
        held.unlock();
        // Only the record left to lose: the user is told nothing.
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_EQ(WriteRegInt("AutoStart", "FailSafe", 1), kWriteKept);
        EXPECT_EQ(FlushPendingSettings(std::chrono::milliseconds(100)).toStdString(), "");
        held.unlock();
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 1);
    });
}

// Waits until the file at path holds text.
bool FileGets(const QString& path, const QByteArray& text, bool withEvents = false)
{
    const auto deadline = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    while (!Contents(path).contains(text)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (withEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A full disk for minutes of the store's clock (which its pauses move on): the writer tries again
// 1, 3, 7, 15, 31 and 61 s after its first try, then every 30 s, until the write gets through;
// and a full disk after that is tried again 1 s after, then 3 and 7 s.
TEST(SettingsWriters, AFullDiskIsTriedAgainAfterPausesThatDoubleUpToHalfAMinute)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        FakeSettingsTime time(QDateTime::currentMSecsSinceEpoch());
        struct Disk {
            std::mutex mutex;
            std::vector<int64_t> tries;  // on the store's clock
            int64_t fullUntil = 0;
        };
        const auto disk = std::make_shared<Disk>();
        SettingsEnvironment environment = time.Environment();
        environment.syncData = [disk, time](int fd) {
            const std::lock_guard lock(disk->mutex);
            disk->tries.push_back(time.SteadyMs());
            if (disk->tries.back() < disk->fullUntil) {
                errno = ENOSPC;
                return -1;
            }
            return ::fdatasync(fd);
        };
        ToldTexts told;
        environment.tell = told.Teller();
        const ScopedSettingsEnvironment full(environment);
        // The tries for one value written with the disk full for a while, from the first on.
        const auto triesWhileFull = [&](int zoom, int64_t fullMs) {
            {
                const std::lock_guard lock(disk->mutex);
                disk->tries.clear();
                disk->fullUntil = time.SteadyMs() + fullMs;
            }
            EXPECT_EQ(WriteRegInt("General", "Zoom", zoom), kWriteKept);
            EXPECT_TRUE(FileGets(UserFile(), "Zoom=" + QByteArray::number(zoom)));
            const std::lock_guard lock(disk->mutex);
            std::vector<int64_t> after;
            for (const int64_t at : disk->tries)
                after.push_back(at - disk->tries.front());
            return after;
        };
        EXPECT_EQ(triesWhileFull(2, 180000), (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000, 61000, 91000,
                                                                   121000, 151000, 181000}));
        EXPECT_EQ(triesWhileFull(3, 5000), (std::vector<int64_t>{0, 1000, 3000, 7000}));
        EXPECT_EQ(told.Texts().size(), 2u);
    });
}

// On the event loop's thread every write is taken at the loop's next turn, not only the
// process's first: on a clock that stands still, nothing else takes it.
TEST(SettingsWriters, EveryWriteOnTheEventLoopIsTakenAtItsNextTurn)
{
    ASSERT_TRUE(SettingsOnDisk());
    FakeSettingsTime time(QDateTime::currentMSecsSinceEpoch());
    SettingsEnvironment environment = time.Environment();
    environment.pause = nullptr;
    const ScopedSettingsEnvironment still(environment);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(WriteRegInt("Turns", "Value", i), kWriteKept);
        EXPECT_TRUE(FileGets(UserFile(), "Value=" + QByteArray::number(i), true)) << i;
    }
}

// A write on a thread without the event loop is taken 10 ms of the store's clock after it (not
// after the 1 s a write on the loop's thread may wait for the loop's turn).
TEST(SettingsWriters, AWriteOnAnotherThreadIsTakenTenMillisecondsLater)
{
    ASSERT_TRUE(SettingsOnDisk());
    FakeSettingsTime time(QDateTime::currentMSecsSinceEpoch());
    SettingsEnvironment environment = time.Environment();
    environment.pause = nullptr;
    const ScopedSettingsEnvironment still(environment);
    for (int i = 1; i <= 2; ++i) {
        std::thread([i] { EXPECT_EQ(WriteRegInt("Worker", "Value", i), kWriteKept); }).join();
        time.Advance(std::chrono::milliseconds(10));
        EXPECT_TRUE(FileGets(UserFile(), "Value=" + QByteArray::number(i))) << i;
    }
}

// Two copies of the program write one key while a third holds the lock; which of them gets the
// lock first is chance, and the later call wins all the same. Here the other copy's write is the
// file changed under the lock, dated (as a write dates it) by its call: after this process's call,
// or before it (its writer got the lock first). A key the other copy left alone is written.
TEST(SettingsWriters, TheLaterCallWinsAcrossProcesses)
{
    for (const bool theirsLater : {true, false}) {
        SCOPED_TRACE(theirsLater ? "the other call came later" : "the other call came first");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
            ASSERT_TRUE(SettingsOnDisk());
            QLockFile held(LockFile());
            ASSERT_TRUE(held.tryLock(0));
            const int64_t before = QDateTime::currentMSecsSinceEpoch();
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
            EXPECT_EQ(WriteRegInt("General", "Other", 5), kWriteKept);
            const int64_t after = QDateTime::currentMSecsSinceEpoch();
            ASSERT_TRUE(PutFile(UserFile(), "[%General]\nZoom=3\n"));
            const int64_t dated = theirsLater ? after + 1000 : before - 1000;
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(dated / 1000), long(dated % 1000) * 1000000}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(UserFile()).constData(), times, 0), 0);
            held.unlock();
            EXPECT_TRUE(SettingsOnDisk());
            const QByteArray file = Contents(UserFile());
            EXPECT_TRUE(file.contains(theirsLater ? "Zoom=3" : "Zoom=2")) << file.toStdString();
            EXPECT_TRUE(file.contains("Other=5")) << file.toStdString();
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), theirsLater ? 3 : 2);
        });
    }
}

// A holder that keeps the lock for an hour of the store's time: the writer keeps trying and keeps
// the value (read back all along), and writes it once the holder lets go.
TEST(SettingsWriters, AValueWaitsForALockHeldForAnHour)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        QLockFile held(LockFile());
        ASSERT_TRUE(held.tryLock(0));
        FakeSettingsTime time(QDateTime::currentMSecsSinceEpoch());
        const ScopedSettingsEnvironment fake(time.Environment());
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        ASSERT_TRUE(WriterTried(time));
        time.Advance(std::chrono::hours(1));
        ASSERT_TRUE(WriterTried(time));
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
        held.unlock();
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
    });
}

// A value needed for every frame (kept between reads) shows the program's write at the next
// frame, while the write is still kept for a held lock.
TEST(SettingsWriters, AKeptWriteShowsAtOnceInAValueReadForEveryFrame)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        const auto frozen = std::chrono::steady_clock::now();
        KeptRegInt kept("General", "Zoom", 0, [frozen] { return frozen; });
        EXPECT_EQ(kept.Value(), 1);
        QLockFile held(LockFile());
        ASSERT_TRUE(held.tryLock(0));
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        EXPECT_EQ(kept.Value(), 2);
        held.unlock();
        EXPECT_TRUE(SettingsOnDisk());
        EXPECT_EQ(kept.Value(), 2);
    });
}

// A program that ends with a value kept for a lock another program holds says, as its
// application object goes, that it could not save it, and names the setting.
TEST(SettingsWriters, AProgramEndingWithAValueKeptSaysItCouldNotSaveIt)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteKept);
        ASSERT_TRUE(SettingsOnDisk());
        QLockFile held(LockFile());
        ASSERT_TRUE(held.tryLock(0));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELMAR_TEST_LEAVE_SETTINGS", "1");
        TestChild child("keep-at-exit", folder.path(), environment);
        ASSERT_TRUE(child.WaitForLine("written")) << child.Output();
        EXPECT_TRUE(child.Passed()) << child.Output();
        EXPECT_NE(child.Output().find("could not save 1 changed setting (the zoom)"), std::string::npos)
            << child.Output();
        EXPECT_NE(child.Output().find(LockFile().toStdString()), std::string::npos) << child.Output();
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
    });
}

// A test that leaves a value unwritten fails, whether it wrote on its own thread or in a settings
// folder of its own.
TEST(SettingsWriters, ATestThatLeavesAValueUnwrittenFails)
{
    if (!TestChild::Role().isEmpty())
        return PlayChild();
    for (const char* role : {"leave-unwritten", "leave-unwritten-in-folder"}) {
        SCOPED_TRACE(role);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            // A folder in the file's place: the child's write cannot land.
            ASSERT_TRUE(QDir().mkpath(UserFile()));
            TestChild child(role, folder.path());
            ASSERT_TRUE(child.WaitForLine("written")) << child.Output();
            EXPECT_FALSE(child.Passed()) << child.Output();
            EXPECT_NE(child.Output().find("could not save 1 changed setting (the zoom)"), std::string::npos)
                << child.Output();
        });
    }
}

}  // namespace
