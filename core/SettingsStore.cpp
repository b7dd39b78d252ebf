#include "core/SettingsStore.h"

#include "core/Settings.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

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

int64_t NowMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Milliseconds(now);
}

// File times tick coarsely (a few milliseconds on most Linux filesystems, up to two seconds on
// some), so two edits within one tick can leave a file with the same times. A signature is
// trusted only once the file's last change is at least this much older than the check.
constexpr int64_t kTimestampSlackMs = 3000;

// QSettings rereads a file only when its size or its modification time in whole milliseconds
// differs from what it read last, and it shares what it read between all its objects in the
// process. A file whose content changed behind such a match is given a modification time that
// no earlier read can have seen: later than now and than every time given before.
std::atomic<int64_t> gLastMarkMs{0};

bool MarkChanged(const QByteArray& path)
{
    const int64_t floor = NowMilliseconds() + 1;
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
};

QByteArray ContentOf(const QByteArray& path)
{
    if (tCounters)
        ++tCounters->fileAccesses;
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Some values are read often, and a fresh store stats and dates every file it might read. So
// each thread keeps one store for reading and reloads it only when one of its files changed on
// disk: a value edited by hand (in the program's file, the organisation's or a system-wide one)
// still shows at the next read, and the program's own writes show at once.
class StoreReader {
public:
    QSettings& Get()
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!settings_ || app != app_) {
            Open(app);
            return *settings_;
        }
        bool changed = false;
        for (WatchedFile& file : files_)
            changed = Check(file) || changed;
        if (changed) {
            gChangeStamp.fetch_add(1);
            settings_->sync();
        }
        return *settings_;
    }

private:
    void Open(QCoreApplication* app)
    {
        settings_.emplace(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
        app_ = app;
        // The program's file, then every file QSettings falls back to for a value it lacks.
        QStringList paths{settings_->fileName(),
                          QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey).fileName(),
                          QSettings(QSettings::NativeFormat, QSettings::SystemScope, kCompanyKey, kApplicationKey)
                              .fileName(),
                          QSettings(QSettings::NativeFormat, QSettings::SystemScope, kCompanyKey).fileName()};
        QStringList systemDirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
        if (!systemDirs.isEmpty())
            systemDirs.removeFirst();  // the user's own folder
        for (const QString& dir : systemDirs)
            paths << dir + QLatin1Char('/') + kCompanyKey + QLatin1Char('/') + kApplicationKey + QStringLiteral(".conf")
                  << dir + QLatin1Char('/') + kCompanyKey + QStringLiteral(".conf");
        paths.removeDuplicates();
        files_.clear();
        for (const QString& path : paths) {
            WatchedFile file;
            file.path = QFile::encodeName(path);
            Check(file, false);
            // QSettings may hold what it read of this file earlier in the process, under times
            // that a change since may have kept: a file changed too recently to tell is marked,
            // so the sync below reads it again.
            if (file.signature.exists && !file.trusted && MarkChanged(file.path))
                file.signature = SignatureOf(file.path);
            files_.push_back(std::move(file));
        }
        settings_->sync();
    }

    // True when the file may differ from what QSettings holds of it: its signature or its content
    // changed since the last check. A change of content alone is marked (unless mark is false) so
    // that QSettings sees it too.
    static bool Check(WatchedFile& file, bool mark = true)
    {
        FileSignature now = SignatureOf(file.path);
        if (now == file.signature && file.trusted)
            return false;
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
        return changed || moved;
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
    return tReader.Get().value(section + QLatin1Char('/') + value);
}

namespace {

// Writes go to a copy beside the file that then replaces it: the file is never half written,
// and a write that fails (a full disk, a folder that takes no files) leaves nothing behind that a
// later read or write could pick up. The copy starts from the file as it is on disk now, so an
// edit by hand that no read has seen yet is kept.
std::mutex gWriteMutex;
constexpr int kWriteLockWaitMs = 10000;
std::atomic<uint64_t> gCopyCounter{0};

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
    QString path = QSettings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey).fileName();
    const QFileInfo info(path);
    if (info.isSymLink())
        path = info.symLinkTarget();  // the link stays; its target gets the new content
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return 0;
    // The lock QSettings itself takes for a write, so other programs' writes wait for this one.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kWriteLockWaitMs))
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
