// The second-instance test: the running copy's lock and the process count behind it.
#include "app/SecondInstance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "tests/QtPrinters.h"

namespace {

// Two locks on one path stand for two copies: the second is refused while the first holds it, and
// does not count as holding it until the first releases.
TEST(InstanceLock, TheSecondAttemptFindsTheFirstCopysLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmar.lock"));
    InstanceLock first(path);
    InstanceLock second(path);
    EXPECT_EQ(first.TryAcquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(second.TryAcquire(), InstanceLock::Result::HeldByOther);
    EXPECT_FALSE(second.IsHeld());
    // Asking again while holding it is no conflict with oneself.
    EXPECT_EQ(first.TryAcquire(), InstanceLock::Result::Acquired);
    first.Release();
    EXPECT_EQ(second.TryAcquire(), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, ALockLeftByAnEndedCopyIsTakenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmar.lock"));
    // The forked child takes the lock and ends; its exit code, checked below, tells whether it
    // really got the lock before ending.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends without giving the lock up, as a crashed copy would.
        QLockFile crashed(path);
        // _exit skips destructors and exit handlers, so the child runs neither the lock's
        // unlocking nor any of the test program's own teardown.
        _exit(crashed.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock file is still on disk, so taking it over depends on the ended owner, not on a
    // missing file.
    ASSERT_TRUE(QFile::exists(path));
    InstanceLock lock(path);
    EXPECT_EQ(lock.TryAcquire(), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockFails)
{
    QTemporaryDir dir;
    // The folder is never created, so the lock cannot be written there: Failed, not HeldByOther.
    InstanceLock lock(dir.filePath(QStringLiteral("missing/velmar.lock")));
    EXPECT_EQ(lock.TryAcquire(), InstanceLock::Result::Failed);
}

TEST(InstanceLock, DefaultPathIsInTheUsersRuntimeFolder)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    EXPECT_EQ(DefaultInstanceLockPath(), QDir(runtime.path()).filePath(QStringLiteral("velmar.lock")));
    // EXPECT_EQ does not return on failure, so this restore runs in either case.
    qputenv("XDG_RUNTIME_DIR", saved);
}

struct InstanceCase {
    bool otherCopy;
    int count;      // what counting answers
    int expected;
    bool counted;   // whether counting ran
};

TEST(SecondInstanceTest, OnlyAnotherCopysLockLeadsToCountingAndTwoProcessesSetTheFlag)
{
    // Only another copy's lock together with a count of 2 sets the flag; a count of 1 or a
    // negative answer gives 0.
    const InstanceCase cases[] = {
        {false, 2, 0, false},  // no other copy: nothing counted, whatever runs
        {true, 2, 1, true},
        {true, 1, 0, true},    // only this process of that name
        {true, -603, 0, true},
        {true, -701, 0, true},
    };
    for (const InstanceCase& c : cases) {
        bool counted = false;
        // The limit of 2 is enough to tell this process alone from one more of the same name.
        const int flag = SecondInstanceTest(c.otherCopy, QStringLiteral("velmar"), [&](const QString& name, int limit) {
            counted = true;
            EXPECT_EQ(name, QStringLiteral("velmar"));
            EXPECT_EQ(limit, 2);
            return c.count;
        });
        EXPECT_EQ(flag, c.expected) << "other copy " << c.otherCopy << " count " << c.count;
        EXPECT_EQ(counted, c.counted) << "other copy " << c.otherCopy << " count " << c.count;
    }
}

} // namespace
