#include "core/SettingsFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include "core/SettingsStore.h"

namespace {

int64_t Milliseconds(const timespec& t)
{
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int Flock(int fd, int operation)
{
    const auto environment = CurrentSettingsEnvironment();
    return environment->flock ? environment->flock(fd, operation) : ::flock(fd, operation);
}

// A file descriptor that is closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Release() { fd_ = -1; }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Everything left to read from fd, at most limit bytes; nothing on a read error.
std::optional<QByteArray> ReadAll(int fd, qint64 limit)
{
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        if (bytes.size() + got > limit)
            return std::nullopt;
        bytes.append(buffer, got);
    }
}

bool SameFile(const QByteArray& path, dev_t device, ino_t inode)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Opens the regular file at path for reading, never opening anything else: opening a device
// may wait, or start the device, and a pipe waits for a writer. The name is looked at first (an
// O_PATH descriptor opens nothing), and that very file is then opened through the process's list
// of open files, whatever the name leads to by now. Without that list (no /proc) the name is
// looked at again and opened at once after it, which leaves only the moment between those two
// calls: what is opened is kept only when it is a regular file and the one looked at. -1 (errno
// set) when path names no regular file; st is what was opened.
int OpenRegularFile(const QByteArray& path, struct stat* st)
{
    Fd node(::open(path.constData(), O_PATH | O_CLOEXEC));
    if (!node.Valid() || ::fstat(node.Get(), st) != 0)
        return -1;
    if (!S_ISREG(st->st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const QByteArray listed = "/proc/self/fd/" + QByteArray::number(node.Get());
    Fd fd(::open(listed.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int listError = errno;
    if (!fd.Valid() && listError == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        node.Reset();
        if (::stat(path.constData(), st) != 0)
            return -1;
        if (!S_ISREG(st->st_mode)) {
            errno = EINVAL;
            return -1;
        }
        fd.Reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } else if (!fd.Valid()) {
        errno = listError;
        return -1;
    }
    struct stat opened {};
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0)
        return -1;
    if (!S_ISREG(opened.st_mode) || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
        errno = EINVAL;
        return -1;
    }
    *st = opened;
    const int result = fd.Get();
    fd.Release();
    return result;
}

// The real folder a path's last name is in: the system's own reading of everything before it.
QByteArray RealFolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    char* real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return {};
    QByteArray result(real);
    std::free(real);
    return result;
}

// What QLockFile writes into its lock file: pid, program name, host name, then (since Qt 5.10)
// the machine's and the boot's ids.
struct LockInfo {
    bool named = false;  // a pid could be read
    qint64 pid = 0;
    QString application;
    QString host;
    QByteArray hostId;
    QByteArray bootId;
};

LockInfo ParseLockInfo(const QByteArray& content)
{
    LockInfo info;
    const QList<QByteArray> lines = content.split('\n');
    bool ok = false;
    info.pid = lines.value(0).trimmed().toLongLong(&ok);
    info.named = ok && info.pid > 0 && lines.size() > 1;
    info.application = QString::fromUtf8(lines.value(1));
    info.host = QString::fromUtf8(lines.value(2));
    info.hostId = lines.value(3);
    info.bootId = lines.value(4);
    return info;
}

// As QLockFile tells its own machine from another one.
bool OnThisMachine(const LockInfo& info)
{
    bool same = info.host.isEmpty() || info.host == QSysInfo::machineHostName();
    const QByteArray ours = QSysInfo::machineUniqueId();
    if (!info.hostId.isEmpty() && !ours.isEmpty())
        same = info.hostId == ours;
    return same;
}

bool ProcessIsGone(qint64 pid)
{
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

bool IsThisProcess(qint64 pid)
{
    return pid == qint64(::getpid());
}

// A lock file is made empty and given its holder's name only after its holder locked it: a
// lock nobody holds that is empty and younger than this may be one a writer is just making.
constexpr int64_t kJustMadeMs = 1000;
// Where nobody can say whether the holder lives (its machine is another one, or the file system
// keeps no locks of this kind), the lock is taken once it is this far from now, either way: a
// clock running ahead on another machine dates it in the future.
constexpr int64_t kUncheckableLockMs = 30000;
// The second look at a lock nobody holds.
constexpr std::chrono::milliseconds kSecondLook{20};

// QLockFile reads the holder's name from a lock file it could not make, and would wait there on a
// pipe: it is let try only where no lock file is, or a regular one.
bool TryLockFile(QLockFile& lock, const QString& lockPath)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    return lock.tryLock(0);
}

enum class Verdict {
    Gone,     // no lock file any more
    Busy,     // held, or not yet to be taken
    Removed,  // was stale and is gone now
};

Verdict RemoveStaleLock(const QString& lockPath, UnheldLockLook& look, UnheldLockLook* guardLook);

// Removes the lock file at path, still the file judged stale; with guardLook, under the guard
// QLockFile uses for the same, so that a Qt program removing it at the same moment waits for this
// one.
bool RemoveUnderGuard(const QString& lockPath, dev_t device, ino_t inode, UnheldLockLook* guardLook)
{
    const QByteArray path = QFile::encodeName(lockPath);
    std::optional<QLockFile> guard;
    if (guardLook) {
        const QString guardPath = lockPath + QStringLiteral(".rmlock");
        guard.emplace(guardPath);
        guard->setStaleLockTime(0);
        // A guard left by a remover that was killed is judged as any lock; taking it away needs no
        // guard of its own, since a remover holds the file it judged.
        if (!TryLockFile(*guard, guardPath) &&
            (guard->error() != QLockFile::LockFailedError ||
             RemoveStaleLock(guardPath, *guardLook, nullptr) == Verdict::Busy || !TryLockFile(*guard, guardPath)))
            return false;
    }
    return SameFile(path, device, inode) && ::unlink(path.constData()) == 0;
}

// Judges the lock file at lockPath and removes it when it is stale. A live QLockFile holds an
// flock on its file, so one that nobody holds is stale whatever it names (a killed predecessor
// that had the same pid, one that wrote no name, one dated ahead). Where the file system keeps no
// flock, the holder is checked as QLockFile checks it, with the age taken either way from now.
Verdict RemoveStaleLock(const QString& lockPath, UnheldLockLook& look, UnheldLockLook* guardLook)
{
    const QByteArray path = QFile::encodeName(lockPath);
    const int64_t now = SettingsNowMs();
    Fd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return Verdict::Gone;
        // Not a file this program can look into (a link, no right to read it): only its age tells.
        if (::lstat(path.constData(), &st) != 0)
            return errno == ENOENT ? Verdict::Gone : Verdict::Busy;
        return std::abs(now - Milliseconds(st.st_mtim)) > kUncheckableLockMs &&
                       RemoveUnderGuard(lockPath, st.st_dev, st.st_ino, guardLook)
                   ? Verdict::Removed
                   : Verdict::Busy;
    }
    if (::fstat(fd.Get(), &st) != 0)
        return Verdict::Busy;
    const int64_t age = std::abs(now - Milliseconds(st.st_mtim));
    if (!S_ISREG(st.st_mode))
        return age > kUncheckableLockMs && RemoveUnderGuard(lockPath, st.st_dev, st.st_ino, guardLook)
                   ? Verdict::Removed
                   : Verdict::Busy;
    const std::optional<QByteArray> content = ReadAll(fd.Get(), 4096);
    const LockInfo info = ParseLockInfo(content.value_or(QByteArray()));

    if (Flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it. A holder writes its name only once it holds the file, so only a lock
        // without a name may be one a live writer is just making; and one naming a live process
        // here (another program's, the pid taken again) is left for a moment too. Another
        // machine's lock keeps the age rule: on a network file system each client may keep its
        // flock to itself, so nobody holding it here says nothing of a writer there.
        bool stale;
        if (!info.named)
            stale = age > kJustMadeMs;
        else if (!OnThisMachine(info))
            stale = age > kUncheckableLockMs;
        else if (IsThisProcess(info.pid) || ProcessIsGone(info.pid))
            stale = true;
        else
            stale = age > kJustMadeMs;
        if (!stale) {
            look.seen = false;
            return Verdict::Busy;
        }
        const auto seenAt = SettingsSteadyNow();
        if (!look.seen || look.device != st.st_dev || look.inode != st.st_ino) {
            look = {true, st.st_dev, st.st_ino, seenAt};
            return Verdict::Busy;
        }
        if (seenAt - look.at < kSecondLook)
            return Verdict::Busy;
        // Still holding the file: no other remover can judge it meanwhile.
        if (!RemoveUnderGuard(lockPath, st.st_dev, st.st_ino, guardLook))
            return Verdict::Busy;
        look.seen = false;
        return Verdict::Removed;
    }
    if (errno == EWOULDBLOCK || errno == EINTR) {
        look.seen = false;
        return Verdict::Busy;
    }

    // A file system without flock: as QLockFile judges a lock, but a lock naming this very
    // process is not one of its own writes (those hold the process's write lock), and the age
    // counts either way from now.
    bool stale;
    if (info.named && OnThisMachine(info)) {
        const bool rebooted = !info.bootId.isEmpty() && info.bootId != QSysInfo::bootUniqueId();
        stale = rebooted || IsThisProcess(info.pid) || ProcessIsGone(info.pid);
    } else {
        stale = age > kUncheckableLockMs;
    }
    return stale && RemoveUnderGuard(lockPath, st.st_dev, st.st_ino, guardLook) ? Verdict::Removed : Verdict::Busy;
}

std::mutex gSweptMutex;
QSet<QString> gSweptFolders;

}  // namespace

int64_t SettingsNowMs()
{
    const auto environment = CurrentSettingsEnvironment();
    if (environment->wallClock)
        return environment->wallClock();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Milliseconds(now);
}

std::chrono::steady_clock::time_point SettingsSteadyNow()
{
    const auto environment = CurrentSettingsEnvironment();
    return environment->steadyClock ? environment->steadyClock() : std::chrono::steady_clock::now();
}

void SettingsPause(std::chrono::milliseconds duration)
{
    const auto environment = CurrentSettingsEnvironment();
    if (environment->pause)
        environment->pause(duration);
    else
        std::this_thread::sleep_for(duration);
}

std::optional<QByteArray> ReadRegularFile(const QByteArray& path)
{
    struct stat st {};
    Fd fd(OpenRegularFile(path, &st));
    if (!fd.Valid())
        return std::nullopt;
    return ReadAll(fd.Get(), std::numeric_limits<int>::max() / 2);
}

QString ResolveWriteTarget(const QString& path)
{
    constexpr int kMaxLinks = 40;  // as the system follows them
    QByteArray current = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT)
                return {};
            break;  // the file is to be made here
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (hops == kMaxLinks)
            return {};
        QByteArray target(int(st.st_size > 0 && st.st_size < 65536 ? st.st_size : 4095) + 1, Qt::Uninitialized);
        const ssize_t size = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (size <= 0 || size >= target.size())
            return {};
        target.truncate(int(size));
        if (target.startsWith('/')) {
            current = target;
        } else {
            // A relative link goes from the folder the link really is in, whatever names led there.
            const QByteArray folder = RealFolderOf(current);
            if (folder.isEmpty())
                return {};
            current = (folder == "/" ? folder : folder + '/') + target;
        }
    }
    const QByteArray folder = RealFolderOf(current);
    const QByteArray name = current.mid(current.lastIndexOf('/') + 1);
    if (folder.isEmpty() || name.isEmpty() || name == "." || name == "..")
        return {};
    return QFile::decodeName((folder == "/" ? folder : folder + '/') + name);
}

LockOutcome TakeSettingsLock(QLockFile& lock, const QString& lockPath,
                             std::chrono::steady_clock::time_point deadline, UnheldLockLook& look,
                             const std::atomic<bool>* giveUp)
{
    // The stale lock is judged here, not by QLockFile's age rule.
    lock.setStaleLockTime(0);
    UnheldLockLook guardLook;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (TryLockFile(lock, lockPath))
            return LockOutcome::Taken;
        // (No error: something not a file is in the lock's place, judged as a lock below.)
        if (lock.error() != QLockFile::LockFailedError && lock.error() != QLockFile::NoError)
            return LockOutcome::Failed;
        const Verdict verdict = RemoveStaleLock(lockPath, look, &guardLook);
        const auto now = SettingsSteadyNow();
        // A lock that went away is tried again at once (once more at the deadline).
        if (verdict != Verdict::Busy && now < deadline)
            continue;
        if (now >= deadline || (giveUp && *giveUp))
            return verdict != Verdict::Busy && TryLockFile(lock, lockPath) ? LockOutcome::Taken : LockOutcome::Held;
        SettingsPause(std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

QString DescribeLockHolder(const QString& lockPath)
{
    const std::optional<QByteArray> content = ReadRegularFile(QFile::encodeName(lockPath));
    const LockInfo info = ParseLockInfo(content.value_or(QByteArray()));
    if (!info.named)
        return QStringLiteral("a program that did not name itself");
    const QString program = info.application.isEmpty() ? QStringLiteral("a program") : info.application;
    if (OnThisMachine(info))
        return QStringLiteral("%1 (process %2)").arg(program).arg(info.pid);
    return QStringLiteral("%1 (process %2 on the computer %3)").arg(program).arg(info.pid).arg(info.host);
}

CopyOutcome CopySettingsFile(const QByteArray& from, const QByteArray& to, dev_t* device, ino_t* inode)
{
    // Looked at before it is opened, as a read does: a device or a pipe put in the file's place
    // is never opened.
    struct stat st {};
    Fd source(OpenRegularFile(from, &st));
    if (!source.Valid())
        return errno == EINVAL ? CopyOutcome::NotRegular : CopyOutcome::Failed;
    const std::optional<QByteArray> bytes = ReadAll(source.Get(), std::numeric_limits<int>::max() / 2);
    if (!bytes)
        return CopyOutcome::Failed;
    // Made with the source's mode (the umask may only narrow it), then given exactly that mode.
    const mode_t mode = st.st_mode & 07777;
    Fd copy(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777));
    if (!copy.Valid())
        return errno == EEXIST ? CopyOutcome::NameTaken : CopyOutcome::Failed;
    bool ok = ::fchmod(copy.Get(), mode) == 0;
    for (qint64 done = 0; ok && done < bytes->size();) {
        const ssize_t put = ::write(copy.Get(), bytes->constData() + done, size_t(bytes->size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        done += put > 0 ? put : 0;
    }
    const int error = errno;
    copy.Reset();
    if (!ok) {
        ::unlink(to.constData());
        errno = error;  // the reason, for the user
        return CopyOutcome::Failed;
    }
    *device = st.st_dev;
    *inode = st.st_ino;
    return CopyOutcome::Copied;
}

void SweepWriteLeftovers(const QString& target)
{
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    {
        const std::lock_guard guard(gSweptMutex);
        if (gSweptFolders.contains(target))
            return;
        gSweptFolders.insert(target);
    }
    // A writer's copy, QSettings' lock of that copy and its guard, and QSaveFile's file for it.
    const QRegularExpression leftover(QStringLiteral("^\\.%1\\.\\d+-\\d+\\.new(\\.lock(\\.rmlock)?|\\.[A-Za-z0-9]{6})?$")
                                          .arg(QRegularExpression::escape(info.fileName())));
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
    ::closedir(dir);
}
