// Two copies of the program writing settings at once, each in its own process, and the file's
// lock as other writers leave it: held by a live writer (never taken, and no write waits for it
// for long), or left by one that is gone (taken at once, whatever it names).
#include "core/Settings.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include "tests/TestDeadline.h"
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

// A write that is to take a stale lock may wait this long on the slowest machine: far less than
// the 30 s after which a lock that nobody can check is taken, so only the judgement of the lock
// can let the write through in time.
constexpr std::chrono::milliseconds kTakenWithin{10000};

// Lets the calling thread's writes wait longer for the lock for a scope.
class ScopedWriteWait {
public:
    explicit ScopedWriteWait(SettingsWriteWait wait) : previous_(SetSettingsWriteWait(wait)) {}
    ~ScopedWriteWait() { SetSettingsWriteWait(previous_); }

private:
    SettingsWriteWait previous_;
};

// Runs body on a thread of its own with the user's settings in folder; what the thread kept for a
// locked file is written (or dropped) before the folder is left.
void WithSettingsFolder(const QString& folder, const std::function<void()>& body)
{
    std::thread([&] {
        const QString previousRoot = QFileInfo(QFileInfo(UserFile()).absolutePath()).absolutePath();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        body();
        FlushPendingSettings(std::chrono::milliseconds(0));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousRoot);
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
    SetSettingsClock([now] { return now; });
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString beside = QFileInfo(UserFile()).absolutePath() + "/.Velmar.conf." + pid + "-0.new";
    ASSERT_TRUE(PutFile(beside, "[%General]\nZoom=98\n"));
    ASSERT_TRUE(PutFile(beside + ".lock", LockOfThisProcess()));
    const QString parseCopy = QDir::tempPath() + "/.velmar-settings-" + pid + "-0-AbCdEf.conf";
    ASSERT_TRUE(PutFile(parseCopy, "[%General]\nShared=8\n"));
    ASSERT_TRUE(DateFile(parseCopy, -60));

    EXPECT_EQ(ReadRegInt("General", "Shared", 0), 7);
    const ScopedWriteWait slowMachine(kTakenWithin);
    EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteOnDisk);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
    EXPECT_FALSE(QFileInfo::exists(beside));
    EXPECT_FALSE(QFileInfo::exists(beside + ".lock"));
    EXPECT_FALSE(QFileInfo::exists(parseCopy));
}

// The child's parts, in the settings folder its parent gave it.
void PlayChild()
{
    if (TestChild::Role() == "hold")
        return PlaySettingsLockHolder();
    TestChild::Enter();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, TestChild::Argument());
    if (TestChild::Role() == "write") {
        printf("ready\n");
        fflush(stdout);
        int failed = 0;
        for (int i = 0; i < kValues; ++i)
            failed += WriteRegInt("Child", "v" + QString::number(i), i) == 0;
        EXPECT_EQ(failed, 0);
        // Values kept for the parent's lock reach the file before this process ends.
        EXPECT_EQ(FlushPendingSettings(TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))), QString());
    } else if (TestChild::Role() == "sweep") {
        PlaySweepingChild();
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
        const ScopedWriteWait slowMachine(kTakenWithin);
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteOnDisk);
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_FALSE(QFileInfo::exists(LockFile()));
    });
}

// A lock nobody holds was left by a writer that is gone, whatever it names: the pid of this very
// process (a killed predecessor in a container where every run is pid 1), no one, a pid that is
// gone, a live process here or a process on another machine, dated now, long ago or an hour
// ahead. One that names no one is no writer's that is just making it once it is a second old,
// long before a lock nobody can check would be. The write takes it and is on disk when it
// returns.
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
        {"naming another machine", LockNaming(4242, AnotherHost()), 0},
        {"naming another machine, an hour ahead", LockNaming(4242, AnotherHost()), 3600},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
            ASSERT_TRUE(PutFile(LockFile(), c.contents));
            ASSERT_TRUE(DateFile(LockFile(), c.dated));
            const ScopedWriteWait slowMachine(kTakenWithin);
            EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteOnDisk);
            EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            EXPECT_FALSE(QFileInfo::exists(LockFile()));
        });
    }
}

// A lock nobody holds that names no one and was made a moment ago may be one a writer is just
// making (it names itself once it holds the file): the write leaves it alone (its clock is held at
// the lock's date) and keeps its value, and the writer thread takes the lock once it is a second
// old.
TEST(SettingsWriters, ALockJustMadeThatNamesNoOneIsTakenASecondLater)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
        ASSERT_TRUE(PutFile(LockFile(), QByteArray()));
        ASSERT_TRUE(DateFile(LockFile(), 0));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(LockFile()).constData(), &st), 0);
        const int64_t made = int64_t(st.st_mtim.tv_sec) * 1000;
        const SettingsClock previous = SetSettingsClock([made] { return made; });
        EXPECT_EQ(WriteRegInt("General", "Zoom", 2), kWriteKept);
        SetSettingsClock(previous);
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=1"));
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_TRUE(WaitForFileWith(UserFile(), {"Zoom=2"}));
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
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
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
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
            ASSERT_EQ(WriteRegString("General", "Name", "old"), kWriteOnDisk);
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
        ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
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
// machine by whether it runs (this very process's name is a predecessor's), and a lock of another
// machine by how far its date is from now, either way.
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
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_EQ(WriteRegInt("General", "Zoom", 1), kWriteOnDisk);
            ASSERT_TRUE(PutFile(LockFile(), c.contents));
            ASSERT_TRUE(DateFile(LockFile(), c.dated));
            const SettingsFlock previous = SetSettingsFlock([](int, int) {
                errno = ENOLCK;
                return -1;
            });
            int written = 0;
            {
                const ScopedWriteWait slowMachine(c.taken ? SettingsWriteWait(kTakenWithin) : std::nullopt);
                written = WriteRegInt("General", "Zoom", 2);
            }
            SetSettingsFlock(previous);
            EXPECT_EQ(written, c.taken ? kWriteOnDisk : kWriteKept) << c.what;
            EXPECT_EQ(Contents(UserFile()).contains("Zoom=2"), c.taken) << c.what;
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            // The writer thread, on a file system that keeps flock, finds nobody holding it.
            EXPECT_TRUE(WaitForFileWith(UserFile(), {"Zoom=2"}));
        });
    }
}

// What runs killed in the middle of a read or a write left behind: copies of the organisation's
// file made to parse it (in the temporary folder), and copies of the program's file with their own
// lock and save files (beside it), some named with the pid of the process that finds them. The
// next process removes those that no live process holds, and leaves alone the parse copy another
// process holds, one made a moment ago, and files that are not the program's.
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
            {temporary.filePath(".velmar-settings-4242-0-AbCdEf.conf"), -60, false},
            {temporary.filePath(".velmar-settings-4243-0-AbCdEf.conf"), -60, true},  // held below
            {temporary.filePath(".velmar-settings-4244-3-AbCdEf.conf"), 0, true},    // made a moment ago
            {temporary.filePath("velmar-settings-of-the-user.conf"), -60, true},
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
        // Another process's copy, held while it parses it.
        const int held = ::open(QFile::encodeName(files[1].path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kTemporaryFolderVariable, temporary.path());
        environment.insert(kJustMadeVariable, files[2].path);
        TestChild child("sweep", folder.path(), environment);
        EXPECT_TRUE(child.Passed()) << child.Output();
        ::close(held);
        for (const auto& f : files)
            EXPECT_EQ(QFileInfo::exists(f.path), f.left) << f.path.toStdString();
        EXPECT_TRUE(Contents(UserFile()).contains("Zoom=2"));
    });
}

}  // namespace
