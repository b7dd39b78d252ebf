#include "core/SettingsStore.h"

#include "core/Settings.h"

#include <algorithm>
#include <cstring>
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
#include <QThread>

#include "core/SettingsFiles.h"
#include "core/SettingsIni.h"
#include "core/ShellServices.h"
#include "platform/ThreadCosts.h"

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

// File times tick coarsely (a few milliseconds on most Linux filesystems, up to two seconds on
// some), so two edits within one tick can leave a file with the same times. A signature is
// trusted only once the file's last change is at least this much older than the check.
constexpr int64_t kTimestampSlackMs = 3000;

// QSettings rereads a file only when its size or its modification time in whole milliseconds
// differs from what it read last, and it shares what it read between all its objects in the
// process. The program's own file, when its content changed behind such a match, is given a
// modification time that no earlier read can have seen: later than every time given before and
// not the time of the file it replaced. That time is the time of the newest call whose value the
// write carries (or just after the last one given), so that another process can tell whether its
// own call came later: a kept value whose key the file changed after the call is the older one.
// Only the program's own file: the others are not the program's to change.
std::atomic<int64_t> gLastMarkMs{0};

bool MarkChanged(const QByteArray& path, int64_t newestCallMs, int64_t replacedMs)
{
    int64_t last = gLastMarkMs.load();
    int64_t mark = 0;
    do {
        mark = std::max(newestCallMs, last + 1);
        if (mark == replacedMs)
            ++mark;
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

// The user's settings folder as QSettings finds it for the program (no setPath changes it): the
// configuration folder of the freedesktop rules. Learnt without a QSettings object, which would
// read every file it names as it is made, and wait there for ever on a pipe.
SettingsPaths UserSettingsPaths()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return {folder + QLatin1Char('/') + kCompanyKey + QLatin1Char('/') + kApplicationKey + QStringLiteral(".conf"),
            folder + QLatin1Char('/') + kCompanyKey + QStringLiteral(".conf")};
}

// One file the store reads: the program's own, the organisation's, the system-wide ones.
struct WatchedFile {
    QByteArray path;
    FileSignature signature;
    QByteArray content;  // as last seen; what decides whether the file changed
    bool trusted = false;
    QHash<QString, QVariant> values;  // what QSettings makes of content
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

// Some values are read often, and a fresh store stats and dates every file it might read. So
// each thread keeps one store for reading and reloads it only when one of its files changed on
// disk: a value edited by hand (in the program's file, the organisation's or a system-wide one)
// still shows at the next read, and the program's own writes show at once. Every file is parsed
// from the bytes read of it, as its content changes.
class StoreReader {
public:
    // The value under key; withOwn false skips the program's own file (a removal of the value is
    // waiting to be written there).
    QVariant Value(const QString& key, bool withOwn)
    {
        Refresh();
        for (size_t i = withOwn ? 0 : 1; i < files_.size(); ++i) {
            const auto found = files_[i].values.constFind(key);
            if (found != files_[i].values.constEnd())
                return *found;
        }
        return {};
    }

    // The value under key in the program's own file (nothing when it holds none).
    std::optional<QVariant> OwnValue(const QString& key)
    {
        Refresh();
        if (files_.empty())
            return std::nullopt;
        const auto found = files_.front().values.constFind(key);
        if (found == files_.front().values.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    void Refresh()
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!opened_ || app != app_) {
            Open(app);
        } else {
            bool changed = false;
            for (WatchedFile& file : files_) {
                const Seen seen = Check(file);
                changed = changed || seen != Seen::Same;
                if (seen == Seen::Changed)
                    Parse(file);
            }
            if (changed)
                gChangeStamp.fetch_add(1);
        }
    }

    enum class Seen {
        Same,     // as last checked
        Moved,    // another signature, the same content
        Changed,  // another content, or the file came or went
    };

    // Parsed from the bytes read, in the process: nothing is written anywhere to read a file.
    static void Parse(WatchedFile& file) { file.values = ParseSettingsIni(file.content); }

    void Open(QCoreApplication* app)
    {
        const SettingsPaths user = UserSettingsPaths();
        app_ = app;
        opened_ = true;
        // The program's file, then the files QSettings falls back to for a value it lacks, in its
        // order: the user's organisation file, then each system folder's program file, then each
        // one's organisation file (the system folders as no setPath changed them).
        QStringList paths{user.program, user.organisation};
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
            Check(file);
            Parse(file);
            files_.push_back(std::move(file));
        }
    }

    // Whether the file may differ from what was read of it: its signature or its content changed
    // since the last check.
    static Seen Check(WatchedFile& file)
    {
        FileSignature now = SignatureOf(file.path);
        if (now == file.signature && file.trusted)
            return Seen::Same;
        QByteArray content = ContentOf(file.path);
        // Another QSettings of the process may have written the file meanwhile, which is then
        // new to this store although its content is as last seen here.
        const bool moved = !(now == file.signature);
        const bool changed = now.exists != file.signature.exists || content != file.content;
        file.signature = now;
        file.content = std::move(content);
        file.trusted = !now.exists || SettingsNowMs() - Milliseconds(now.changed) >= kTimestampSlackMs;
        return changed ? Seen::Changed : moved ? Seen::Moved : Seen::Same;
    }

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
std::mutex gWriteMutex;
std::atomic<uint64_t> gCopyCounter{0};

// The writer thread's tries at a held lock, and its pause between them.
constexpr std::chrono::milliseconds kWriterTry{100};
constexpr std::chrono::milliseconds kWriterPause{20};
// The writer takes what is kept once the event loop of the thread that wrote had its next turn
// (what one user action writes is written in one replacement), and at the latest after this.
constexpr std::chrono::milliseconds kGatherForTheEventLoop{1000};
// Values written on a thread without the application's event loop are taken after this.
constexpr std::chrono::milliseconds kGatherElsewhere{10};
// After a failed write the writer tries again after this, twice as long each time up to the
// longest; a new value or the exit tries at once.
constexpr std::chrono::milliseconds kRetryFirst{1000};
constexpr std::chrono::milliseconds kRetryLongest{30000};
// What the application object's end still gives the values kept, when the program did not
// flush them itself.
constexpr std::chrono::milliseconds kLastFlush{2000};

std::mutex gEnvironmentMutex;

std::shared_ptr<const SettingsEnvironment>& EnvironmentSlot()
{
    static std::shared_ptr<const SettingsEnvironment> environment = std::make_shared<const SettingsEnvironment>();
    return environment;
}

// A value waiting to be written.
struct PendingValue {
    uint64_t id = 0;  // the order of the calls
    QString file;  // the program's file it is for
    QString section;
    QString value;
    std::optional<QVariant> stored;  // nullopt: removed
    int64_t calledMs = 0;            // when the call was made, on the store's wall clock
    bool hasBase = false;            // a value set: base is known
    std::optional<QVariant> base;    // what the program's file held under the key at the call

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

struct BatchResult {
    enum Outcome { Written, Held, Failed } outcome = Failed;
    QString target;    // the file written
    QString lockPath;  // its lock
    QString reason;    // why it failed, as the system says it ("No space left on device")
    // Written: what the file holds now under each key set in the batch.
    std::vector<std::pair<QString, std::optional<QVariant>>> holds;
};

void WriterLoop();
void StopWriterAtExit();

// The values kept, in the order of the calls that wrote them, and the thread that writes them.
class PendingWrites {
public:
    ~PendingWrites() { StopWriter(); }

    std::mutex mutex;  // guards all below
    std::condition_variable wake;     // for the writer: values, a flush, the end
    std::condition_variable written;  // for those waiting on the writer: it wrote, or failed
    std::vector<PendingValue> values;
    std::atomic<bool> any{false};
    uint64_t nextId = 1;
    bool stop = false;
    std::atomic<bool> stopping{false};  // the writer's lock tries give up
    bool running = false;
    bool now = false;  // write what is kept without waiting for more
    bool commitPosted = false;
    std::chrono::steady_clock::time_point gatherUntil{};
    std::chrono::steady_clock::time_point retryAt{};
    std::chrono::milliseconds retry = kRetryFirst;
    uint64_t started = 0;      // the writer's tries begun
    uint64_t lastStarted = 0;  // which of them ended last
    BatchResult last;          // and how
    QString toldReason;  // what the user was told of the failure in force
    SizedThread writer;
    std::mutex control;  // held while the thread is stopped

    // With mutex held. Goes after every value written before it; an earlier value of the same
    // key is not needed any more (an earlier removal stays before a value set after it, since it
    // also removed the keys below it).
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

    // With mutex held: drops the values of batch, which are on disk.
    void Drop(const std::vector<PendingValue>& batch, const BatchResult& result)
    {
        // A value still kept is judged against the file as this write left it.
        for (PendingValue& v : values)
            for (const auto& [key, held] : result.holds)
                if (v.hasBase && v.file == batch.front().file && v.Key() == key)
                    v.base = held;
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
        std::unique_lock stopped(control, std::try_to_lock);
        if (!stopped.owns_lock())
            return false;
        try {
            writer = SizedThread(kLibraryThreadStack, WriterLoop);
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
        const std::lock_guard stopped(control);
        SizedThread thread;
        {
            const std::lock_guard lock(mutex);
            stop = true;
            stopping = true;
            running = false;
            thread = std::move(writer);
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        const std::lock_guard lock(mutex);
        stop = false;
        stopping = false;
        if (values.empty())
            now = false;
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

// Tells the user why the settings cannot be saved now, from the event loop.
void Tell(const QString& text)
{
    const auto environment = CurrentSettingsEnvironment();
    if (environment->tell)
        return environment->tell(text);
    QCoreApplication* const app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [text] { Shell().ShowNotice(nullptr, text, QStringLiteral("Settings"), NoticeIcon::Warning); },
        Qt::QueuedConnection);
}

QString NotRegularReason(const QString& path)
{
    return QStringLiteral("%1 is not a regular file (it is a folder, a device or a pipe), and Velmar leaves it as it "
                          "is")
        .arg(path);
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// Why a file that QSettings or QLockFile could not write beside target failed, as the system says
// it: a file of that size is written there (under a name of a write's copy, which the next write
// sweeps should this one be killed) and given to the disk.
QString ReasonForFailedWrite(const QString& target, qint64 size)
{
    const QFileInfo info(target);
    const QByteArray probe = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                               QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) +
                                               QLatin1Char('-') + QString::number(gCopyCounter.fetch_add(1)) +
                                               QStringLiteral(".new"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return SystemReason(errno);
    const QByteArray bytes(int(std::clamp<qint64>(size, 4096, 1 << 20)), ' ');
    int error = 0;
    for (qint64 done = 0; done < bytes.size() && !error;) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno != EINTR)
            error = errno;
        done += put > 0 ? put : 0;
    }
    if (!error && ::fdatasync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(probe.constData());
    return error ? SystemReason(error) : QStringLiteral("the settings file could not be written");
}

int SyncData(int fd)
{
    const auto environment = CurrentSettingsEnvironment();
    return environment->syncData ? environment->syncData(fd) : ::fdatasync(fd);
}

// Whether a file is at path, and which: a copy replaces the file only while it is still the one
// copied (or still none).
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modifiedMs = 0;
};

FileIdentity IdentityOf(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return {};
    return {true, S_ISREG(st.st_mode), st.st_dev, st.st_ino, Milliseconds(st.st_mtim)};
}

// Whether two stored values (nothing: none) are the same in the file: values are stored as text,
// so the number 2 and the text "2" are one.
bool SameStored(const std::optional<QVariant>& a, const std::optional<QVariant>& b)
{
    const bool hasA = a && a->isValid();
    const bool hasB = b && b->isValid();
    if (!hasA || !hasB)
        return hasA == hasB;
    if (a->metaType() == b->metaType())
        return *a == *b;
    const auto textual = [](const QVariant& v) {
        const int type = v.metaType().id();
        return type == QMetaType::Int || type == QMetaType::QString;
    };
    return textual(*a) && textual(*b) && a->toString() == b->toString();
}

// Writes batch, values of one program file in the order written, in one replacement of the file.
BatchResult WriteBatch(const std::vector<PendingValue>& batch, std::chrono::steady_clock::time_point deadline,
                       UnheldLockLook& look, const std::atomic<bool>* giveUp)
{
    BatchResult result;
    const QString own = batch.front().file;
    const QString folder = QFileInfo(own).absolutePath();
    if (!QDir().mkpath(folder)) {
        result.reason = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return result;
    }
    result.target = ResolveWriteTarget(own);
    if (result.target.isEmpty()) {
        result.reason = QStringLiteral("the links that lead from %1 end nowhere").arg(own);
        return result;
    }
    const QByteArray path = QFile::encodeName(result.target);
    const FileIdentity before = IdentityOf(path);
    if (before.exists && !before.regular) {
        result.reason = NotRegularReason(result.target);
        return result;
    }
    // The lock QSettings itself takes for a write, so other programs' writes wait for this one.
    result.lockPath = result.target + QStringLiteral(".lock");
    QLockFile lock(result.lockPath);
    switch (TakeSettingsLock(lock, result.lockPath, deadline, look, giveUp)) {
    case LockOutcome::Taken:
        break;
    case LockOutcome::Held:
        result.outcome = BatchResult::Held;
        return result;
    case LockOutcome::Failed:
        result.reason = QStringLiteral("its lock file %1 cannot be made: %2")
                            .arg(result.lockPath, ReasonForFailedWrite(result.target, 4096));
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
            const int error = errno;
            if (made == CopyOutcome::NameTaken)
                continue;
            if (made == CopyOutcome::NotRegular) {
                result.reason = NotRegularReason(result.target);
                return result;
            }
            if (made != CopyOutcome::Copied) {
                result.reason = SystemReason(error);
                return result;
            }
        } else {
            const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0) {
                result.reason = SystemReason(errno);
                return result;
            }
            ::close(fd);
        }
        bool ok = false;
        int64_t newestCallMs = 0;
        result.holds.clear();
        {
            QSettings settings(QFile::decodeName(copy), QSettings::IniFormat);
            // What the file held under each key set, before this write.
            std::vector<std::optional<QVariant>> before;
            for (const PendingValue& v : batch) {
                const QVariant inFile = v.hasBase ? settings.value(v.Key()) : QVariant();
                before.push_back(inFile.isValid() ? std::optional(inFile) : std::nullopt);
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                const PendingValue& v = batch[i];
                if (v.hasBase) {
                    // Another writer (another copy of the program, an edit by hand) changed the
                    // key after this call: its value is the later one and stays.
                    if (copied.exists && copied.modifiedMs > v.calledMs && !SameStored(before[i], v.base)) {
                        result.holds.emplace_back(v.Key(), before[i]);
                        continue;
                    }
                    result.holds.emplace_back(v.Key(), v.stored);
                }
                newestCallMs = std::max(newestCallMs, v.calledMs);
                settings.beginGroup(v.section);
                if (v.stored)
                    settings.setValue(v.value, *v.stored);
                else
                    settings.remove(v.value);
                settings.endGroup();
            }
            settings.sync();
            ok = settings.status() == QSettings::NoError && IdentityOf(copy).regular;
            if (!ok)
                result.reason = ReasonForFailedWrite(result.target, QFileInfo(QFile::decodeName(copy)).size() + 4096);
        }
        if (ok) {
            // What replaces the file is on the disk first: a crash never leaves an empty file.
            const int fd = ::open(copy.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            ok = fd >= 0 && SyncData(fd) == 0;
            if (!ok)
                result.reason = SystemReason(errno);
            if (fd >= 0)
                ::close(fd);
        }
        const FileIdentity now = IdentityOf(path);
        // What now is in the file's place is replaced only when it is what was copied: never a
        // device or a pipe put there meanwhile. A file replaced by hand meanwhile is copied again.
        const bool same = now.exists == copied.exists &&
                          (!now.exists || (now.regular && now.device == copied.device && now.inode == copied.inode));
        if (ok && same) {
            if (::rename(copy.constData(), path.constData()) == 0) {
                // The new file may carry the times of the one it replaced (within one tick): make
                // every QSettings of the process reread it.
                MarkChanged(path, newestCallMs, copied.modifiedMs);
                gChangeStamp.fetch_add(1);
                result.outcome = BatchResult::Written;
                return result;
            }
            result.reason = SystemReason(errno);
            ok = false;
        }
        ::unlink(copy.constData());
        if (now.exists && !now.regular)
            result.reason = NotRegularReason(result.target);
        if (!ok || (now.exists && !now.regular))
            return result;
    }
    return result;
}

// Writes the values kept for one program file (the first one's), all of them in one replacement,
// and drops them once they are on disk; a write that did not reach the disk keeps them.
BatchResult WriteKept(std::chrono::steady_clock::time_point deadline, UnheldLockLook& look,
                      const std::atomic<bool>* giveUp)
{
    const std::lock_guard writing(gWriteMutex);
    std::vector<PendingValue> batch;
    {
        const std::lock_guard lock(gPending.mutex);
        for (const PendingValue& v : gPending.values)
            if (batch.empty() || v.file == batch.front().file)
                batch.push_back(v);
    }
    if (batch.empty())
        return {BatchResult::Written, {}, {}, {}, {}};
    BatchResult result = WriteBatch(batch, deadline, look, giveUp);
    if (result.outcome == BatchResult::Written) {
        const std::lock_guard lock(gPending.mutex);
        gPending.Drop(batch, result);
    }
    return result;
}

QString FailureText(const BatchResult& result)
{
    return QStringLiteral("Velmar cannot save its settings in %1: %2. It keeps the changed settings and tries again; "
                          "they are lost if Velmar ends before it can save them.")
        .arg(result.target.isEmpty() ? QStringLiteral("its settings file") : result.target, result.reason);
}

// With gPending.mutex held in lock: waits until the store's clock reaches until, or less when
// the writer is wanted (values to write now, the end). Where the environment pauses, its pause
// (which may move its clock on); else the condition's wait for the time left, which a clock that
// stands still keeps renewing.
void WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SettingsSteadyNow());
    if (left <= std::chrono::milliseconds::zero())
        return;
    if (CurrentSettingsEnvironment()->pause) {
        lock.unlock();
        SettingsPause(left);
        lock.lock();
    } else {
        gPending.wake.wait_for(lock, left, [] { return gPending.stop || gPending.now; });
    }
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
        if (!gPending.now) {
            const auto until = std::max(gPending.gatherUntil, gPending.retryAt);
            if (SettingsSteadyNow() < until) {
                WaitUntil(lock, until);
                continue;
            }
        }
        gPending.now = false;
        const uint64_t started = ++gPending.started;
        lock.unlock();
        const BatchResult result = WriteKept(SettingsSteadyNow() + kWriterTry, look, &gPending.stopping);
        lock.lock();
        gPending.lastStarted = started;
        gPending.last = result;
        gPending.written.notify_all();
        switch (result.outcome) {
        case BatchResult::Written:
            gPending.retry = kRetryFirst;
            gPending.retryAt = {};
            gPending.toldReason.clear();
            break;
        case BatchResult::Held:
            if (CurrentSettingsEnvironment()->pause) {
                lock.unlock();
                SettingsPause(kWriterPause);
                lock.lock();
            } else {
                gPending.wake.wait_for(lock, kWriterPause, [] { return gPending.stop; });
            }
            break;
        case BatchResult::Failed: {
            // Told once for each reason; the values stay, read back, and are tried again.
            if (gPending.toldReason != result.reason) {
                gPending.toldReason = result.reason;
                const QString text = FailureText(result);
                lock.unlock();
                Tell(text);
                lock.lock();
            }
            gPending.retryAt = SettingsSteadyNow() + gPending.retry;
            gPending.retry = std::min(gPending.retry * 2, kRetryLongest);
            break;
        }
        }
    }
}

void StopWriterAtExit()
{
    const QString unsaved = FlushPendingSettings(kLastFlush);
    if (!unsaved.isEmpty())
        qWarning("%s", qPrintable(unsaved));
}

// Everything kept is written now; from the event loop after a user action, so that what the
// action wrote goes in one replacement.
void WriteNow()
{
    {
        const std::lock_guard lock(gPending.mutex);
        gPending.commitPosted = false;
        gPending.now = true;
    }
    gPending.wake.notify_all();
}

// "the zoom, the colour mode and 2 more" as the user knows what was not saved.
QString NamesOf(const std::vector<PendingValue>& values)
{
    QStringList names;
    for (const PendingValue& v : values) {
        const QString name = SettingDisplayName(v.section, v.value);
        if (!names.contains(name))
            names << name;
    }
    if (names.size() == 1)
        return names.front();
    const QString lastName = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + lastName;
}

// What the user is told of values that could not be saved, and why.
QString LostText(const std::vector<PendingValue>& lost, const BatchResult& last)
{
    const int count = int(lost.size());
    const QString what =
        count == 1 ? QStringLiteral("Velmar could not save 1 changed setting (%1)").arg(NamesOf(lost))
                   : QStringLiteral("Velmar could not save %1 changed settings (%2)").arg(count).arg(NamesOf(lost));
    if (last.outcome == BatchResult::Failed)
        return QStringLiteral("%1 in %2: %3. These changes are lost.")
            .arg(what, last.target.isEmpty() ? QStringLiteral("its settings file") : last.target, last.reason);
    if (last.lockPath.isEmpty())
        return QStringLiteral("%1: its own write of the settings did not end in time. These changes are lost.").arg(what);
    return QStringLiteral("%1: %2 kept the settings file %3 locked (its lock file is %4) until Velmar had to end. "
                          "These changes are lost.")
        .arg(what, DescribeLockHolder(last.lockPath), last.target, last.lockPath);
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
    PendingValue entry{0, UserSettingsPaths().program, section, value, stored, 0, false, {}};
    // A value set to what the program's file holds (or will hold, once what is kept is written)
    // changes nothing: it is not kept, not written and not counted among the unsaved. (A removal
    // may take keys below it along: it is always kept.)
    entry.calledMs = SettingsNowMs();
    if (stored && !value.isEmpty()) {
        const QString key = entry.Key();
        const auto kept = PendingValueOf(entry.file, key);
        const std::optional<QVariant> own = tReader.OwnValue(key);
        if (SameStored(stored, kept ? *kept : own))
            return kWriteKept;
        entry.hasBase = true;
        entry.base = own;
    }
    QCoreApplication* const app = QCoreApplication::instance();
    const bool onEventLoop = app && app->thread() == QThread::currentThread();
    bool post = false;
    {
        const std::lock_guard lock(gPending.mutex);
        entry.id = gPending.nextId++;
        const auto now = SettingsSteadyNow();
        if (gPending.values.empty())
            gPending.gatherUntil = now + (onEventLoop ? kGatherForTheEventLoop : kGatherElsewhere);
        else if (!onEventLoop)
            gPending.gatherUntil = std::min(gPending.gatherUntil, now + kGatherElsewhere);
        gPending.Keep(std::move(entry));
        post = onEventLoop && !gPending.commitPosted;
        gPending.commitPosted = gPending.commitPosted || post;
        gPending.StartWriter();
    }
    gPending.wake.notify_all();
    if (post)
        QMetaObject::invokeMethod(app, &WriteNow, Qt::QueuedConnection);
    return kWriteKept;
}

// With gPending.mutex held: every value is written, or a try that began after tries failed.
bool WrittenOrFailedSince(uint64_t started)
{
    return gPending.values.empty() || (gPending.lastStarted > started && gPending.last.outcome == BatchResult::Failed);
}

bool WaitForSettingsOnDisk(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(gPending.mutex);
    if (gPending.values.empty())
        return true;
    gPending.now = true;
    gPending.retryAt = {};
    gPending.StartWriter();
    gPending.wake.notify_all();
    const uint64_t started = gPending.started;
    gPending.written.wait_until(lock, deadline, [started] { return WrittenOrFailedSince(started); });
    return gPending.values.empty();
}

QString FlushPendingSettings(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    {
        std::unique_lock lock(gPending.mutex);
        if (gPending.values.empty() && !gPending.running)
            return {};
        // With nothing kept there is nothing to hurry: a "now" left standing would cut the next
        // user action's values in two replacements.
        if (!gPending.values.empty()) {
            gPending.now = true;
            gPending.retryAt = {};
        }
        if (!gPending.values.empty() && gPending.StartWriter()) {
            gPending.wake.notify_all();
            const uint64_t started = gPending.started;
            gPending.written.wait_until(lock, deadline, [started] { return WrittenOrFailedSince(started); });
        }
    }
    // A lock try of the writer gives up at once; a replacement under way ends first.
    gPending.StopWriter();
    // Without a writer thread, the values are written here.
    UnheldLockLook look;
    BatchResult last;
    bool triedHere = false;
    for (;;) {
        {
            const std::lock_guard lock(gPending.mutex);
            if (gPending.values.empty() || std::chrono::steady_clock::now() >= deadline)
                break;
        }
        last = WriteKept(std::min(deadline, SettingsSteadyNow() + (deadline - std::chrono::steady_clock::now())),
                         look, nullptr);
        triedHere = true;
        if (last.outcome == BatchResult::Failed)
            break;
    }
    std::vector<PendingValue> lost;
    {
        const std::lock_guard lock(gPending.mutex);
        if (gPending.values.empty())
            return {};
        if (!triedHere)
            last = gPending.lastStarted > 0 ? gPending.last : BatchResult{BatchResult::Held, {}, {}, {}, {}};
        lost = std::move(gPending.values);
        gPending.values.clear();
        gPending.any = false;
        gPending.toldReason.clear();
        gPending.retry = kRetryFirst;
        gPending.retryAt = {};
        gChangeStamp.fetch_add(1);
    }
    // The program's own records (how it last ended) are no setting of the user's: only the log
    // says they were lost.
    std::vector<PendingValue> records;
    for (auto it = lost.begin(); it != lost.end();) {
        if (IsProgramRecord(it->section)) {
            records.push_back(std::move(*it));
            it = lost.erase(it);
        } else {
            ++it;
        }
    }
    if (!records.empty())
        qWarning("%s", qPrintable(LostText(records, last)));
    return lost.empty() ? QString() : LostText(lost, last);
}

SettingsCounters* SetSettingsCounters(SettingsCounters* counters)
{
    return std::exchange(tCounters, counters);
}

uint64_t SettingsChangeStamp()
{
    return gChangeStamp.load();
}

std::shared_ptr<const SettingsEnvironment> SetSettingsEnvironment(std::shared_ptr<const SettingsEnvironment> environment)
{
    if (!environment)
        environment = std::make_shared<const SettingsEnvironment>();
    std::shared_ptr<const SettingsEnvironment> previous;
    {
        const std::lock_guard lock(gEnvironmentMutex);
        previous = std::exchange(EnvironmentSlot(), std::move(environment));
    }
    // The writer's times were on the clock that goes: what it waits for is due now.
    {
        const std::lock_guard lock(gPending.mutex);
        gPending.gatherUntil = {};
        gPending.retryAt = {};
    }
    gPending.wake.notify_all();
    return previous;
}

std::shared_ptr<const SettingsEnvironment> CurrentSettingsEnvironment()
{
    const std::lock_guard lock(gEnvironmentMutex);
    return EnvironmentSlot();
}
