#include "app/SecondInstance.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

QString DefaultInstanceLockPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("velmar.lock"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("velmar-%1.lock").arg(getuid()));
}

InstanceLock::InstanceLock(const QString& path)
    : file_(path)
{
    // The lock lasts as long as its holder runs, however long that is; only a dead holder's lock
    // is stale.
    file_.setStaleLockTime(0);
}

InstanceLock::Result InstanceLock::TryAcquire()
{
    if (file_.isLocked() || file_.tryLock(0))
        return Result::Acquired;
    return file_.error() == QLockFile::LockFailedError ? Result::HeldByOther : Result::Failed;
}

int SecondInstanceTest(bool otherCopyHoldsLock, const QString& executable, const ProcessCounter& count)
{
    if (!otherCopyHoldsLock || !count)
        return 0;
    return count(executable, 2) > 1 ? 1 : 0;
}
