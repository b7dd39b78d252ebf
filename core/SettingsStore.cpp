#include "core/SettingsStore.h"

#include "core/Settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMetaObject>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryFile>

#include "core/SettingsFiles.h"
#include "core/ShellServices.h"

namespace {

// What a stat of a settings file says; a change of the file by anyone changes the change time.
struct FileSignature {
    bool exists = false;
    bool regular = false;  // only a regular file is read
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileSignature& o) const
    {
        return exists == o.exists && regular == o.regular && device == o.device && inode == o.inode && size == o.size &&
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
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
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

// The user's settings files: the program's and the organisation's.
struct SettingsPaths {
    QString program;
    QString organisation;
};

// A QSettings object reads every file it names as it is made, and would wait on a pipe there for
// ever: the user's folder (wherever setPath put it) is learnt from one whose files nobody has.
SettingsPaths UserSettingsPaths()
{
    static const QString kProbeOrganisation = QStringLiteral("velmar-settings-folder.invalid");
    static const QString kProbeApplication = QStringLiteral("probe");
    const QString probe =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, kProbeOrganisation, kProbeApplication).fileName();
    const QString folder =
        probe.chopped(kProbeOrganisation.size() + kProbeApplication.size() + int(sizeof("//.conf")) - 1);
    return {folder + QLatin1Char('/') + kCompanyKey + QLatin1Char('/') + kApplicationKey + QStringLiteral(".conf"),
            folder + QLatin1Char('/') + kCompanyKey + QStringLiteral(".conf")};
}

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
    // A pipe or a device in a settings file's place is never opened to wait, and never read.
    return ReadRegularFile(path).value_or(QByteArray());
}

std::atomic<uint64_t> gParseCounter{0};
const QByteArray kParseCopyPrefix = QByteArrayLiteral(".velmar-settings-");
std::once_flag gParseSweep;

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
    // Copies that killed runs left behind go, once in a process's life.
    std::call_once(gParseSweep, [] { SweepParseLeftovers(QDir::tempPath(), kParseCopyPrefix); });
    QTemporaryFile copy(QDir::tempPath() + QLatin1Char('/') + QString::fromLatin1(kParseCopyPrefix) +
                        QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                        QString::number(gParseCounter.fetch_add(1)) + QStringLiteral("-XXXXXX.conf"));
    // Without room for the copy, what QSettings holds of the file itself is the best there is.
    bool copied = copy.open();
    if (copied)
        MarkParseCopyInUse(int(copy.handle()));
    copied = copied && copy.write(content) == content.size() && copy.flush();
    if (!copied && !SignatureOf(path).regular)
        return values;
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
    // The value under key; withOwn false skips the program's own file (a removal of the value is
    // waiting to be written there).
    QVariant Value(const QString& key, bool withOwn)
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!opened_ || app != app_) {
            Open(app);
        } else {
            bool changed = false;
            for (size_t i = 0; i < files_.size(); ++i) {
                WatchedFile& file = files_[i];
                const Seen seen = Check(file, i == 0);
                changed = changed || seen != Seen::Same;
                if (i == 0 && seen != Seen::Same)
                    SyncOwn();
                if (i > 0 && seen == Seen::Changed)
                    file.values = ParseSettings(file.path, file.content);
            }
            if (changed)
                gChangeStamp.fetch_add(1);
        }
        if (withOwn && ownReadable_ && settings_) {
            const QVariant own = settings_->value(key);
            if (own.isValid())
                return own;
        }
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

    // QSettings reads the program's file by its name, and would wait on a pipe for ever or read a
    // device without end: it is let near the file only while the file is a regular one (or none).
    void SyncOwn()
    {
        const FileSignature& own = files_[0].signature;
        ownReadable_ = !own.exists || own.regular;
        if (!ownReadable_)
            return;
        if (!settings_)
            settings_.emplace(ownPath_, QSettings::NativeFormat);
        settings_->sync();
    }

    void Open(QCoreApplication* app)
    {
        const SettingsPaths user = UserSettingsPaths();
        ownPath_ = user.program;
        settings_.reset();
        app_ = app;
        opened_ = true;
        // The program's file, then the files QSettings falls back to for a value it lacks, in its
        // order: the user's organisation file, then each system folder's program file, then each
        // one's organisation file (the system folders as no setPath changed them).
        QStringList paths{ownPath_, user.organisation};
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
                if (file.signature.exists && file.signature.regular && !file.trusted && MarkChanged(file.path))
                    file.signature = SignatureOf(file.path);
            } else {
                file.values = ParseSettings(file.path, file.content);
            }
            files_.push_back(std::move(file));
        }
        SyncOwn();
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
        if (changed && mark && now.exists && now.regular && MarkChanged(file.path))
            now = SignatureOf(file.path);
        file.signature = now;
        file.content = std::move(content);
        file.trusted = !now.exists || SettingsNowMs() - Milliseconds(now.changed) >= kTimestampSlackMs;
        return changed ? Seen::Changed : moved ? Seen::Moved : Seen::Same;
    }

    QString ownPath_;
    std::optional<QSettings> settings_;  // the program's file, while it is readable
    bool ownReadable_ = false;
    bool opened_ = false;
    QCoreApplication* app_ = nullptr;
    std::vector<WatchedFile> files_;
};

thread_local StoreReader tReader;

}  // namespace


namespace {

// Writes go to a copy beside the file that then replaces it: the file is never half written,
// and a write that fails (a full disk, a folder that takes no files) leaves nothing behind that a
// later read or write could pick up. The copy starts from the file as it is on disk now, so an
// edit by hand that no read has seen yet is kept. One write of the process at a time.
std::timed_mutex gWriteMutex;
std::atomic<uint64_t> gCopyCounter{0};

// How long a write waits at most for the process's other writes and for the file's lock; past it
// the value is kept and the writer thread writes it.
constexpr std::chrono::milliseconds kWriteWait{150};
thread_local SettingsWriteWait tWriteWait;
// The writer thread's tries at a held lock, and its pause between them.
constexpr std::chrono::milliseconds kWriterTry{200};
constexpr std::chrono::milliseconds kWriterPause{20};
// What the application object's end still gives the values kept, when the program did not
// flush them itself.
constexpr std::chrono::milliseconds kLastFlush{2000};

// A value waiting for the file's lock.
struct PendingValue {
    uint64_t id = 0;
    QString file;  // the program's file it is for
    QString section;
    QString value;
    std::optional<QVariant> stored;  // nullopt: removed

    QString Key() const { return section + QLatin1Char('/') + value; }
    // The keys QSettings removes with it: the value and every key below it.
    bool Covers(const QString& key) const
    {
        if (value.isEmpty())
            return key.startsWith(section + QLatin1Char('/'));
        const QString own = Key();
        return key == own || key.startsWith(own + QLatin1Char('/'));
    }
};

void WriterLoop();
void StopWriterAtExit();

// The values kept while another writer holds the file's lock, in the order written, and the
// thread that writes them.
class PendingWrites {
public:
    ~PendingWrites() { StopWriter(); }

    std::mutex mutex;  // guards all below
    std::condition_variable wake;
    std::vector<PendingValue> values;
    std::atomic<bool> any{false};
    uint64_t nextId = 1;
    bool stop = false;
    bool running = false;
    std::thread writer;
    std::mutex control;  // held while the thread is stopped

    // With mutex held. A later value replaces an earlier one of the same key; an earlier removal
    // stays before a value set after it, since it also removed the keys below it.
    void Keep(PendingValue value)
    {
        const QString key = value.Key();
        const bool removal = !value.stored;
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](const PendingValue& v) {
                                        return v.file == value.file && v.Key() == key && (v.stored || removal);
                                    }),
                     values.end());
        values.push_back(std::move(value));
        any = true;
        gChangeStamp.fetch_add(1);
    }

    // With mutex held: whether values for file are kept.
    bool HasFor(const QString& file) const
    {
        return std::any_of(values.begin(), values.end(), [&](const PendingValue& v) { return v.file == file; });
    }

    // With mutex held: drops the values of batch (written, or never to be written).
    void Drop(const std::vector<PendingValue>& batch)
    {
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](const PendingValue& v) {
                                        return std::any_of(batch.begin(), batch.end(),
                                                           [&](const PendingValue& b) { return b.id == v.id; });
                                    }),
                     values.end());
        any = !values.empty();
        gChangeStamp.fetch_add(1);
    }

    // With mutex held: starts the writer thread unless it runs or is being stopped. Without room
    // for a thread the values stay kept: the next write starts it, and the exit writes them.
    bool StartWriter()
    {
        if (running)
            return true;
        std::unique_lock stopping(control, std::try_to_lock);
        if (!stopping.owns_lock())
            return false;
        try {
            writer = std::thread(WriterLoop);
        } catch (const std::system_error&) {
            return false;
        }
        running = true;
        // The thread ends with the application object, before the statics it uses go.
        qRemovePostRoutine(StopWriterAtExit);
        qAddPostRoutine(StopWriterAtExit);
        return true;
    }

    void StopWriter()
    {
        const std::lock_guard stopping(control);
        std::thread thread;
        {
            const std::lock_guard lock(mutex);
            stop = true;
            running = false;
            thread = std::move(writer);
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        const std::lock_guard lock(mutex);
        stop = false;
    }
};

PendingWrites gPending;

// The value a kept write gives key: nothing when no kept write decides it, an empty optional when
// it was removed.
std::optional<std::optional<QVariant>> PendingValueOf(const QString& file, const QString& key)
{
    const std::lock_guard lock(gPending.mutex);
    for (auto it = gPending.values.rbegin(); it != gPending.values.rend(); ++it) {
        if (it->file != file)
            continue;
        if (it->stored && it->Key() == key)
            return it->stored;
        if (!it->stored && it->Covers(key))
            return std::optional<QVariant>();
    }
    return std::nullopt;
}

// Tells the user, once for each file, that the file in the settings' place is not a regular file
// and is left as it is. Told after the write returned, from the event loop.
void TellNotRegular(const QString& path)
{
    static std::mutex told;
    static QSet<QString> paths;
    {
        const std::lock_guard lock(told);
        if (paths.contains(path))
            return;
        paths.insert(path);
    }
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app)
        return;
    const QString text =
        QStringLiteral("Velmar cannot save its settings: %1 is not a regular file (it is a folder, a device or a "
                       "pipe), and Velmar leaves it as it is. Settings changed now are not kept.")
            .arg(path);
    QMetaObject::invokeMethod(
        app, [text] { Shell().ShowNotice(nullptr, text, QStringLiteral("Settings"), NoticeIcon::Warning); },
        Qt::QueuedConnection);
}

struct BatchResult {
    enum Outcome { Written, Held, Failed } outcome = Failed;
    QString target;    // the file written
    QString lockPath;  // its lock
};

// Whether a file is at path, and which: a copy replaces the file only while it is still the one
// copied (or still none).
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity IdentityOf(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

// Writes batch, values of one program file in order, in one replacement of the file.
BatchResult WriteBatch(const std::vector<PendingValue>& batch, std::chrono::steady_clock::time_point deadline,
                       UnheldLockLook& look)
{
    BatchResult result;
    const QString own = batch.front().file;
    if (!QDir().mkpath(QFileInfo(own).absolutePath()))
        return result;
    result.target = ResolveWriteTarget(own);
    if (result.target.isEmpty())
        return result;
    const QByteArray path = QFile::encodeName(result.target);
    const FileIdentity before = IdentityOf(path);
    if (before.exists && !before.regular) {
        TellNotRegular(result.target);
        return result;
    }
    // The lock QSettings itself takes for a write, so other programs' writes wait for this one.
    result.lockPath = result.target + QStringLiteral(".lock");
    QLockFile lock(result.lockPath);
    switch (TakeSettingsLock(lock, result.lockPath, deadline, look)) {
    case LockOutcome::Taken:
        break;
    case LockOutcome::Held:
        result.outcome = BatchResult::Held;
        return result;
    case LockOutcome::Failed:
        return result;
    }
    SweepWriteLeftovers(result.target);

    const QFileInfo target(result.target);
    const QString prefix = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.') +
                           QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray copy = QFile::encodeName(prefix + QString::number(gCopyCounter.fetch_add(1)) +
                                                  QStringLiteral(".new"));
        // A name some other process with this pid used (and its QSettings lock) is passed over.
        if (IdentityOf(copy).exists || IdentityOf(copy + ".lock").exists)
            continue;
        const FileIdentity copied = IdentityOf(path);
        if (copied.exists) {
            dev_t device = 0;
            ino_t inode = 0;
            const CopyOutcome made = CopySettingsFile(path, copy, &device, &inode);
            if (made == CopyOutcome::NameTaken)
                continue;
            if (made == CopyOutcome::NotRegular)
                TellNotRegular(result.target);
            if (made != CopyOutcome::Copied)
                return result;
        } else {
            const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return result;
            ::close(fd);
        }
        bool ok = false;
        {
            QSettings settings(QFile::decodeName(copy), QSettings::IniFormat);
            for (const PendingValue& v : batch) {
                settings.beginGroup(v.section);
                if (v.stored)
                    settings.setValue(v.value, *v.stored);
                else
                    settings.remove(v.value);
                settings.endGroup();
            }
            settings.sync();
            ok = settings.status() == QSettings::NoError && IdentityOf(copy).regular;
        }
        const FileIdentity now = IdentityOf(path);
        if (now.exists && !now.regular)
            TellNotRegular(result.target);
        // What now is in the file's place is replaced only when it is what was copied: never a
        // device or a pipe put there meanwhile. A file replaced by hand meanwhile is copied again.
        const bool same = now.exists == copied.exists &&
                          (!now.exists || (now.regular && now.device == copied.device && now.inode == copied.inode));
        if (ok && same && ::rename(copy.constData(), path.constData()) == 0) {
            // The new file may carry the times of the one it replaced (within one tick): make every
            // QSettings of the process reread it.
            MarkChanged(path);
            gChangeStamp.fetch_add(1);
            result.outcome = BatchResult::Written;
            return result;
        }
        ::unlink(copy.constData());
        if (!ok || (now.exists && !now.regular))
            return result;
    }
    return result;
}

// Writes the values kept for one program file, as one batch, before deadline.
BatchResult WriteKept(std::chrono::steady_clock::time_point deadline, UnheldLockLook& look)
{
    std::unique_lock writing(gWriteMutex, std::defer_lock);
    if (!writing.try_lock_until(deadline))
        return {BatchResult::Held, {}, {}};
    std::vector<PendingValue> batch;
    {
        const std::lock_guard lock(gPending.mutex);
        for (const PendingValue& v : gPending.values)
            if (batch.empty() || v.file == batch.front().file)
                batch.push_back(v);
    }
    if (batch.empty())
        return {BatchResult::Written, {}, {}};
    BatchResult result = WriteBatch(batch, deadline, look);
    if (result.outcome != BatchResult::Held) {
        const std::lock_guard lock(gPending.mutex);
        gPending.Drop(batch);
    }
    return result;
}

void WriterLoop()
{
    UnheldLockLook look;
    std::unique_lock lock(gPending.mutex);
    while (!gPending.stop) {
        if (gPending.values.empty()) {
            gPending.wake.wait(lock, [] { return gPending.stop || !gPending.values.empty(); });
            continue;
        }
        lock.unlock();
        const BatchResult result = WriteKept(std::chrono::steady_clock::now() + kWriterTry, look);
        lock.lock();
        if (result.outcome == BatchResult::Held)
            gPending.wake.wait_for(lock, kWriterPause, [] { return gPending.stop; });
    }
}

void StopWriterAtExit()
{
    const QString unsaved = FlushPendingSettings(kLastFlush);
    if (!unsaved.isEmpty())
        qWarning("%s", qPrintable(unsaved));
}

}  // namespace

QVariant ReadStoredValue(const QString& section, const QString& value)
{
    if (tCounters)
        ++tCounters->reads;
    const QString key = section + QLatin1Char('/') + value;
    if (gPending.any) {
        if (const auto kept = PendingValueOf(UserSettingsPaths().program, key)) {
            if (*kept)
                return **kept;
            return tReader.Value(key, false);
        }
    }
    return tReader.Value(key, true);
}

StoredWrite WriteStoredValue(const QString& section, const QString& value, const std::optional<QVariant>& stored)
{
    if (tCounters)
        ++tCounters->writes;
    const auto deadline = std::chrono::steady_clock::now() + tWriteWait.value_or(kWriteWait);
    PendingValue entry{0, UserSettingsPaths().program, section, value, stored};
    std::unique_lock pending(gPending.mutex);
    entry.id = gPending.nextId++;
    // Values already wait for the lock and the writer thread is at them: this one goes after them.
    if (gPending.running && gPending.HasFor(entry.file)) {
        gPending.Keep(std::move(entry));
        pending.unlock();
        gPending.wake.notify_one();
        return kWriteKept;
    }
    pending.unlock();

    std::unique_lock writing(gWriteMutex, std::defer_lock);
    if (!writing.try_lock_until(deadline)) {
        pending.lock();
        gPending.Keep(std::move(entry));
        gPending.StartWriter();
        pending.unlock();
        gPending.wake.notify_one();
        return kWriteKept;
    }
    // Kept values of the file (their thread could not start) go first, in the same replacement.
    std::vector<PendingValue> batch;
    pending.lock();
    const bool joined = gPending.HasFor(entry.file);
    if (joined) {
        gPending.Keep(entry);
        for (const PendingValue& v : gPending.values)
            if (v.file == entry.file)
                batch.push_back(v);
    } else {
        batch.push_back(entry);
    }
    pending.unlock();

    UnheldLockLook look;
    const BatchResult result = WriteBatch(batch, deadline, look);
    pending.lock();
    if (result.outcome == BatchResult::Held) {
        if (!joined)
            gPending.Keep(std::move(entry));
        gPending.StartWriter();
        pending.unlock();
        gPending.wake.notify_one();
        return kWriteKept;
    }
    if (joined)
        gPending.Drop(batch);
    return result.outcome == BatchResult::Written ? kWriteOnDisk : kWriteRefused;
}

QString FlushPendingSettings(std::chrono::milliseconds bound)
{
    gPending.StopWriter();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    UnheldLockLook look;
    for (;;) {
        size_t count = 0;
        {
            const std::lock_guard lock(gPending.mutex);
            count = gPending.values.size();
        }
        if (count == 0)
            return {};
        const BatchResult result = WriteKept(deadline, look);
        if (result.outcome == BatchResult::Written)
            continue;
        if (result.outcome == BatchResult::Failed)
            return QStringLiteral("Velmar could not save %1 changed settings in %2.")
                .arg(count)
                .arg(result.target.isEmpty() ? QStringLiteral("its settings file") : result.target);
        {
            const std::lock_guard lock(gPending.mutex);
            gPending.values.clear();
            gPending.any = false;
            gChangeStamp.fetch_add(1);
        }
        if (result.lockPath.isEmpty())
            return QStringLiteral("Velmar could not save %1 changed settings: another write of its own did not end "
                                  "in time.")
                .arg(count);
        return QStringLiteral("Velmar could not save %1 changed settings: %2 kept the settings file %3 locked "
                              "(its lock file is %4) until Velmar had to end. These changes are lost.")
            .arg(count)
            .arg(DescribeLockHolder(result.lockPath), result.target, result.lockPath);
    }
}

SettingsCounters* SetSettingsCounters(SettingsCounters* counters)
{
    return std::exchange(tCounters, counters);
}

uint64_t SettingsChangeStamp()
{
    return gChangeStamp.load();
}

SettingsWriteWait SetSettingsWriteWait(SettingsWriteWait wait)
{
    return std::exchange(tWriteWait, wait);
}
