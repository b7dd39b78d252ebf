#pragma once
// The settings files as the system sees them, for the store (core/SettingsStore.cpp): links
// followed as the system follows them, only regular files read or replaced, a lock that a live
// writer holds told from one nobody holds, and what killed runs left behind removed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

class QLockFile;

// The wall clock in milliseconds since the epoch that file times are judged against, the clock of
// the store's own waits, and its wait, as the settings environment in force gives them
// (SetSettingsEnvironment).
int64_t SettingsNowMs();
std::chrono::steady_clock::time_point SettingsSteadyNow();
void SettingsPause(std::chrono::milliseconds duration);

// The content of the regular file at path, looked at before it is opened and then opened without
// waiting, so a pipe or a device is never opened nor read; nothing when path names no regular file or it cannot be read.
std::optional<QByteArray> ReadRegularFile(const QByteArray& path);

// The file a write replaces: path itself, or the file at the end of its chain of links, each
// relative link taken from the link's real folder as the system takes it. The folder of the result
// is a real one (no link in it). Empty when the chain does not end (a loop, more than 40 links)
// or a folder on the way is missing.
QString ResolveWriteTarget(const QString& path);

// What a writer saw of a lock nobody held, kept across its tries: a holder that lets go removes
// its lock file a moment after it stopped holding it, so a lock nobody holds is removed only when
// a second look a little later still finds the same file.
struct UnheldLockLook {
    bool seen = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::steady_clock::time_point at{};
};

enum class LockOutcome {
    Taken,   // the caller holds the lock
    Held,    // another holder kept it until the deadline
    Failed,  // it cannot be taken at all (no right to make the file, say)
};

// Takes lock, the lock file at lockPath, before deadline (on the store's clock), removing on the
// way a lock that nobody holds and that is stale. Gives up (Held) as soon as giveUp is set.
LockOutcome TakeSettingsLock(QLockFile& lock, const QString& lockPath,
                             std::chrono::steady_clock::time_point deadline, UnheldLockLook& look,
                             const std::atomic<bool>* giveUp = nullptr);

// For the user: who holds the lock at lockPath, as its file names the holder ("velmar (process 12)").
QString DescribeLockHolder(const QString& lockPath);

// Makes a new file at to (failing when anything is there) with from's content and mode, the
// mode never wider than from's, not even for a moment. from is looked at before it is opened, as
// ReadRegularFile looks: anything but a regular file there is never opened (NotRegular).
enum class CopyOutcome { Copied, NameTaken, NotRegular, Failed };
CopyOutcome CopySettingsFile(const QByteArray& from, const QByteArray& to, dev_t* device, ino_t* inode);

// Removes what writers killed in the middle of a write left beside target (their copies
// ".<name>.<pid>-<n>.new" and those copies' own lock and save files). Called with target's lock
// held: no live writer makes a copy without it.
void SweepWriteLeftovers(const QString& target);

