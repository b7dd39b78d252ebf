// Two copies of the program writing settings at once, each in its own process: the test program
// runs again as a child that writes beside this one, or that takes the file's lock and dies.
#include "core/Settings.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>

#include "tests/TestDeadline.h"

namespace {

constexpr const char* kFolderVariable = "VELMAR_SETTINGS_WRITER_FOLDER";
constexpr const char* kRoleVariable = "VELMAR_SETTINGS_WRITER_ROLE";
constexpr int kValues = 200;

QString UserFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar").fileName();
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs body on a thread of its own with the user's settings in folder.
void WithSettingsFolder(const QString& folder, const std::function<void()>& body)
{
    std::thread([&] {
        const QString previousRoot = QFileInfo(QFileInfo(UserFile()).absolutePath()).absolutePath();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        body();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, previousRoot);
    }).join();
}

// True in the child that Child started: the test then plays the child's part.
bool InChild()
{
    return qEnvironmentVariableIsSet(kFolderVariable);
}

// The child: this test program again, running the current test alone, which sees InChild().
class Child {
public:
    Child(const QString& folder, const QString& role)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kFolderVariable), folder);
        environment.insert(QString::fromLatin1(kRoleVariable), role);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=%1.%2")
                            .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    }
    ~Child()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(TestDeadline(kDefaultWaitMs));
        }
    }
    // Waits until the child has printed the line.
    bool WaitForLine(const QByteArray& line)
    {
        while (!output_.contains(line + '\n')) {
            if (!process_.waitForReadyRead(TestDeadline(kDefaultWaitMs)))
                return false;
            output_ += process_.readAll();
        }
        return true;
    }
    // Waits until the child has ended; false when it did not.
    bool WaitForEnd()
    {
        const bool finished = process_.waitForFinished(TestDeadline(4 * kDefaultWaitMs));
        output_ += process_.readAll();
        return finished;
    }
    // True when the child ended and its part passed.
    bool Passed()
    {
        return WaitForEnd() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0 &&
               output_.contains("[  PASSED  ] 1 test.");
    }
    std::string Output() const { return output_.toStdString(); }

private:
    QProcess process_;
    QByteArray output_;
};

// The child's part, in the settings folder its parent gave it.
void PlayChild()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable(kFolderVariable));
    const QString role = qEnvironmentVariable(kRoleVariable);
    if (role == "write") {
        printf("ready\n");
        fflush(stdout);
        int failed = 0;
        for (int i = 0; i < kValues; ++i)
            failed += WriteRegInt("Child", "v" + QString::number(i), i) == 0;
        EXPECT_EQ(failed, 0);
    } else if (role == "lock-and-die") {
        // The same lock a write takes; the process ends holding it.
        QLockFile lock(UserFile() + ".lock");
        ASSERT_TRUE(lock.tryLock(0));
        fflush(stdout);
        ::_exit(0);
    } else {
        FAIL() << "no such role: " << role.toStdString();
    }
}

// Both processes write many values at once: each write waits for the other's, none is refused,
// and every value of both is in the file.
TEST(SettingsWriters, TwoProcessesWritingAtOnceKeepEveryValue)
{
    if (InChild())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_NE(WriteRegInt("Parent", "start", 1), 0);
        Child child(folder.path(), "write");
        ASSERT_TRUE(child.WaitForLine("ready")) << child.Output();
        int failed = 0;
        for (int i = 0; i < kValues; ++i)
            failed += WriteRegInt("Parent", "v" + QString::number(i), i) == 0;
        EXPECT_EQ(failed, 0);
        ASSERT_TRUE(child.Passed()) << child.Output();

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
    if (InChild())
        return PlayChild();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
        Child child(folder.path(), "lock-and-die");
        ASSERT_TRUE(child.WaitForEnd()) << child.Output();
        ASSERT_TRUE(QFileInfo::exists(UserFile() + ".lock")) << child.Output();
        EXPECT_NE(WriteRegInt("General", "Zoom", 2), 0);
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
        EXPECT_FALSE(QFileInfo::exists(UserFile() + ".lock"));
    });
}

// A lock whose holder cannot be checked from here is waited for while it is new, and taken once
// it is old: one that names no holder (its writer died before it wrote its name), and one that
// another machine sharing the home folder holds.
TEST(SettingsWriters, ALockWhoseHolderCannotBeCheckedIsTakenOnceOld)
{
    const struct {
        const char* what;
        QByteArray contents;
    } kCases[] = {
        {"naming no holder", QByteArray()},
        {"of another machine", QByteArray("4242\nvelmar\nanother-machine-" + QSysInfo::machineHostName().toUtf8() + "\n")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        WithSettingsFolder(folder.path(), [&] {
            ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
            const QString lockPath = UserFile() + ".lock";
            {
                QFile lock(lockPath);
                ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly));
                ASSERT_EQ(lock.write(c.contents), c.contents.size());
            }
            int waits = 0;
            const auto previous = SetSettingsLockWaitHook([&] {
                if (++waits == 1) {
                    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), hourAgo, 0), 0);
                }
            });
            EXPECT_NE(WriteRegInt("General", "Zoom", 2), 0);
            SetSettingsLockWaitHook(previous);
            EXPECT_EQ(waits, 1);
            EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
            EXPECT_FALSE(QFileInfo::exists(lockPath));
        });
    }
}

// Another writer holds the lock, however long it has held it: a write waits for it rather than
// taking the lock away or giving up, and writes once the holder let go.
TEST(SettingsWriters, AWriteWaitsForALockItsHolderStillHolds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    WithSettingsFolder(folder.path(), [&] {
        ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
        QLockFile held(UserFile() + ".lock");
        held.setStaleLockTime(0);
        ASSERT_TRUE(held.tryLock(0));
        // Held for an hour already.
        const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(UserFile() + ".lock").constData(), hourAgo, 0), 0);

        int waits = 0;
        QByteArray whileHeld;
        const auto previous = SetSettingsLockWaitHook([&] {
            // Wait a few rounds, then the holder finishes.
            if (++waits == 3) {
                whileHeld = Contents(UserFile());
                held.unlock();
            }
        });
        EXPECT_NE(WriteRegInt("General", "Zoom", 2), 0);
        SetSettingsLockWaitHook(previous);
        EXPECT_EQ(waits, 3);
        EXPECT_TRUE(whileHeld.contains("Zoom=1")) << whileHeld.toStdString();
        EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
    });
}

}  // namespace
