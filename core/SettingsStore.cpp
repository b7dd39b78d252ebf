#include "core/SettingsStore.h"

#include "core/Settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryFile>

namespace {

// What a stat of a settings file says; a change of the file by anyone changes the change time.
struct FileSignature {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileSignature& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

thread_local SettingsCounters* tCounters = nullptr;

FileSignature SignatureOf(const QByteArray& path)
{
    if (tCounters)
        ++tCounters->fileAccesses;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

int64_t Milliseconds(const timespec& t)
{
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t SystemMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Milliseconds(now);
}

thread_local SettingsClock tClock;

// The time file times are judged against (a test may set it).
int64_t NowMilliseconds()
{
    return tClock ? tClock() : SystemMilliseconds();
}

// File times tick coarsely (a few milliseconds on most Linux filesystems, up to two seconds on
// some), so two edits within one tick can leave a file with the same times. A signature is
// trusted only once the file's last change is at least this much older than the check.
constexpr int64_t kTimestampSlackMs = 3000;

// QSettings rereads a file only when its size or its modification time in whole milliseconds
// differs from what it read last, and it shares what it read between all its objects in the
// process. The program's own file, when its content changed behind such a match, is given a
// modification time that no earlier read can have seen: later than now and than every time given
// before. Only the program's own file: the others are not the program's to change.
std::atomic<int64_t> gLastMarkMs{0};

bool MarkChanged(const QByteArray& path)
{
    const int64_t floor = SystemMilliseconds() + 1;
    int64_t last = gLastMarkMs.load();
    int64_t mark = 0;
    do {
        mark = std::max(floor, last + 1);
    } while (!gLastMarkMs.compare_exchange_weak(last, mark));
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(mark / 1000), long(mark % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

std::atomic<uint64_t> gChangeStamp{1};

// One file the store reads: the program's own, the organisation's, the system-wide ones.
struct WatchedFile {
    QByteArray path;
    FileSignature signature;
    QByteArray content;  // as last seen; what decides whether the file changed
    bool trusted = false;
    QHash<QString, QVariant> values;  // what QSettings makes of content; for files the program does not write
};

QByteArray ContentOf(const QByteArray& path)
{
    if (tCounters) {
        ++tCounters->fileAccesses;
        ++tCounters->fileReads;
    }
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::atomic<uint64_t> gParseCounter{0};

// The values QSettings reads from a file's content. QSettings keeps what it read of a file by
// name, and reads it again only when its size or its modification time in milliseconds changed,
// which an edit within one tick of the file times keeps; and a file the program does not write is
// never given new times to make it look changed. So the content as read here is parsed from a
// copy under a name that this process uses once.
QHash<QString, QVariant> ParseSettings(const QByteArray& path, const QByteArray& content)
{
    QHash<QString, QVariant> values;
    if (content.isEmpty())
        return values;
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/.velmar-settings-") +
                        QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                        QString::number(gParseCounter.fetch_add(1)) + QStringLiteral("-XXXXXX.conf"));
    // Without room for the copy, what QSettings holds of the file itself is the best there is.
    const bool copied = copy.open() && copy.write(content) == content.size() && copy.flush();
    const QSettings parsed(copied ? copy.fileName() : QFile::decodeName(path), QSettings::IniFormat);
    const QStringList keys = parsed.allKeys();
    for (const QString& key : keys)
        values.insert(key, parsed.value(key));
    return values;
}

// Some values are read often, and a fresh store stats and dates every file it might read. So
// each thread keeps one store for reading and reloads it only when one of its files changed on
// disk: a value edited by hand (in the program's file, the organisation's or a system-wide one)
// still shows at the next read, and the program's own writes show at once. The program's file is
// read through QSettings; the files it falls back to are parsed here as their content changes.
class StoreReader {
public:
    QVariant Value(const QString& key)
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!settings_ || app != app_) {
            Open(app);
        } else {
            bool changed = false;
            for (size_t i = 0; i < files_.size(); ++i) {
                WatchedFile& file = files_[i];
                const Seen seen = Check(file, i == 0);
                changed = changed || seen != Seen::Same;
                if (i == 0 && seen != Seen::Same)
                    settings_->sync();
                if (i > 0 && seen == Seen::Changed)
                    file.values = ParseSettings(file.path, file.content);
            }
            if (changed)
                gChangeStamp.fetch_add(1);
        }
        const QVariant own = settings_->value(key);
        if (own.isValid())
            return own;
        for (size_t i = 1; i < files_.size(); ++i) {
            const auto found = files_[i].values.constFind(key);
            if (found != files_[i].values.constEnd())
                return *found;
        }
        return {};
    }

private:
    enum class Seen {
        Same,     // as last checked
        Moved,    // another signature, the same content
        Changed,  // another content, or the file came or went
    };

    void Open(QCoreApplication* app)
    {
        const QString own =
            QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey).fileName();
        settings_.emplace(own, QSettings::NativeFormat);
        app_ = app;
        // The program's file, then the files QSettings falls back to for a value it lacks, in its
        // order: the user's organisation file, then each system folder's program file, then each
        // one's organisation file (the system folders as no setPath changed them).
        QStringList paths{own, QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey).fileName()};
        QStringList systemDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
        if (!systemDirs.isEmpty())
            systemDirs.removeFirst();  // the user's own folder
        for (const QString& dir : systemDirs)
            paths << dir + QLatin1Char('/') + kCompanyKey + QLatin1Char('/') + kApplicationKey + QStringLiteral(".conf");
        for (const QString& dir : systemDirs)
            paths << dir + QLatin1Char('/') + kCompanyKey + QStringLiteral(".conf");
        paths.removeDuplicates();
        files_.clear();
        for (const QString& path : paths) {
            WatchedFile file;
            file.path = QFile::encodeName(path);
            Check(file, false);
            if (files_.empty()) {
                // QSettings may hold what it read of the program's file earlier in the process,
                // under times that a change since may have kept: a file changed too recently to
                // tell is marked, so the sync below reads it again.
                if (file.signature.exists && !file.trusted && MarkChanged(file.path))
                    file.signature = SignatureOf(file.path);
            } else {
                file.values = ParseSettings(file.path, file.content);
            }
            files_.push_back(std::move(file));
        }
        settings_->sync();
    }

    // Whether the file may differ from what was read of it: its signature or its content changed
    // since the last check. A change of content alone is marked (when mark is set, for the
    // program's own file only) so that QSettings sees it too.
    static Seen Check(WatchedFile& file, bool mark)
    {
        FileSignature now = SignatureOf(file.path);
        if (now == file.signature && file.trusted)
            return Seen::Same;
        QByteArray content = ContentOf(file.path);
        // Another QSettings of the process may have written the file meanwhile, which is then
        // new to this store although its content is as last seen here.
        const bool moved = !(now == file.signature);
        const bool changed = now.exists != file.signature.exists || content != file.content;
        if (changed && mark && now.exists && MarkChanged(file.path))
            now = SignatureOf(file.path);
        file.signature = now;
        file.content = std::move(content);
        file.trusted = !now.exists || NowMilliseconds() - Milliseconds(now.changed) >= kTimestampSlackMs;
        return changed ? Seen::Changed : moved ? Seen::Moved : Seen::Same;
    }

    std::optional<QSettings> settings_;
    QCoreApplication* app_ = nullptr;
    std::vector<WatchedFile> files_;
};

thread_local StoreReader tReader;

}  // namespace

QVariant ReadStoredValue(const QString& section, const QString& value)
{
    if (tCounters)
        ++tCounters->reads;
    return tReader.Value(section + QLatin1Char('/') + value);
}

namespace {

// Writes go to a copy beside the file that then replaces it: the file is never half written,
// and a write that fails (a full disk, a folder that takes no files) leaves nothing behind that a
// later read or write could pick up. The copy starts from the file as it is on disk now, so an
// edit by hand that no read has seen yet is kept.
std::mutex gWriteMutex;
std::atomic<uint64_t> gCopyCounter{0};
thread_local std::function<void()> tLockWaitHook;

// The file a write replaces: the program's file, or the real file at the end of its chain of
// links (kept in a dotfiles folder, say), so that every link stays a link. Empty when the chain
// does not end.
QString WriteTarget(const QString& path)
{
    constexpr int kMaxLinks = 40;  // as the system follows them
    QFileInfo info(path);
    for (int i = 0; i < kMaxLinks && info.isSymLink(); ++i)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? QString() : info.absoluteFilePath();
}

// A lock whose holder cannot be checked from here is taken once it is this old: one that names
// no holder (its writer died before it wrote its name), or one another machine holds (a shared
// home folder), whose process this one cannot see.
constexpr int64_t kUncheckableLockMs = 30000;

bool UncheckableAndOld(QLockFile& lock, const QString& lockPath)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application) &&
        (host.isEmpty() || host == QSysInfo::machineHostName()))
        return false;
    const FileSignature held = SignatureOf(QFile::encodeName(lockPath));
    return held.exists && SystemMilliseconds() - Milliseconds(held.modified) > kUncheckableLockMs;
}

// Takes the file's lock, waiting as long as another writer holds it and its process runs: a write
// refused instead would be lost, since callers do not write again. The lock of a process that is
// gone is taken. A holder on this machine is never judged by how long it has held the lock.
bool TakeLock(QLockFile& lock, const QString& lockPath)
{
    lock.setStaleLockTime(0);
    int sleepMs = 1;
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        if (UncheckableAndOld(lock, lockPath)) {
            // As QLockFile removes a stale lock: under a second lock, looking again, so that two
            // writers cannot both remove it, one after the other has taken the lock anew.
            QLockFile guard(lockPath + QStringLiteral(".rmlock"));
            if (guard.tryLock(0) && UncheckableAndOld(lock, lockPath) && lock.removeStaleLockFile())
                continue;
        }
        if (tLockWaitHook)
            tLockWaitHook();
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        sleepMs = std::min(sleepMs * 2, 20);
    }
}

// A plain copy, permissions included; the copy reaches the disk when QSettings writes it.
bool CopyFile(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = source.readAll();
    QFile copy(to);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return copy.write(bytes) == bytes.size() && copy.flush() && copy.setPermissions(source.permissions());
}

}  // namespace

int WriteStoredValue(const QString& section, const QString& value, const std::optional<QVariant>& stored)
{
    if (tCounters)
        ++tCounters->writes;
    const std::lock_guard processLock(gWriteMutex);
    const QString path =
        WriteTarget(QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey).fileName());
    if (path.isEmpty())
        return 0;
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return 0;
    // The lock QSettings itself takes for a write, so other programs' writes wait for this one.
    const QString lockPath = path + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    if (!TakeLock(lock, lockPath))
        return 0;
    const QString copy = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                         QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                         QString::number(gCopyCounter.fetch_add(1)) + QStringLiteral(".new");
    bool ok = !target.exists() || CopyFile(path, copy);
    if (ok) {
        QSettings settings(copy, QSettings::IniFormat);
        settings.beginGroup(section);
        if (stored)
            settings.setValue(value, *stored);
        else
            settings.remove(value);
        settings.endGroup();
        settings.sync();
        ok = settings.status() == QSettings::NoError && QFileInfo::exists(copy);
    }
    if (ok)
        ok = ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        QFile::remove(copy);
        return 0;
    }
    // The new file may carry the times of the one it replaced (within one tick): make every
    // QSettings of the process reread it.
    MarkChanged(QFile::encodeName(path));
    gChangeStamp.fetch_add(1);
    return 1;
}

SettingsCounters* SetSettingsCounters(SettingsCounters* counters)
{
    return std::exchange(tCounters, counters);
}

uint64_t SettingsChangeStamp()
{
    return gChangeStamp.load();
}

SettingsClock SetSettingsClock(SettingsClock clock)
{
    return std::exchange(tClock, std::move(clock));
}

std::function<void()> SetSettingsLockWaitHook(std::function<void()> hook)
{
    return std::exchange(tLockWaitHook, std::move(hook));
}
