#pragma once
// Is another copy of the program already running? The running copy holds a per-user lock file for
// as long as it runs, standing for "a window titled Velmar exists"; only when that lock is taken
// are the processes of the program's name counted.
#include <functional>

#include <QLockFile>
#include <QString>

// The lock file of the current user: in the user's runtime folder, else the temporary folder.
QString DefaultInstanceLockPath();

class InstanceLock {
public:
    enum class Result { Acquired, HeldByOther, Failed };

    explicit InstanceLock(const QString& path);
    // Takes the lock unless a running copy holds it. A lock left behind by a copy that has ended
    // is taken over. Failed: the folder cannot hold a lock file.
    Result TryAcquire();
    bool IsHeld() const { return file_.isLocked(); }
    void Release() { file_.unlock(); }

private:
    QLockFile file_;
};

using ProcessCounter = std::function<int(const QString& name, int limit)>;

// 1 when another copy's lock is held and more than one process of the executable's name runs
// (counted up to 2), else 0. Without the other copy's lock nothing is counted; a failed count is
// negative and so never gives 1.
int SecondInstanceTest(bool otherCopyHoldsLock, const QString& executable, const ProcessCounter& count);
