#include "core/Settings.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>
#include <optional>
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
#include <QVariant>

const QString kCompanyKey = QStringLiteral("Harnwick");
const QString kApplicationKey = QStringLiteral("Velmar");
const QString kSectionSerial = QStringLiteral("Serial");
const QString kSectionGeneral = QStringLiteral("General");
const QString kSectionKeys = QStringLiteral("Keys");
const QString kValuePort = QStringLiteral("Port");
const QString kValuePortAutoStart = QStringLiteral("PortAutoStart");
const QString kValuePortBtHack = QStringLiteral("PortWinXpBtHack");
const QString kValueCompression = QStringLiteral("Compression");
const QString kValueInterlaced = QStringLiteral("Interlaced");
const QString kValueColorMode = QStringLiteral("ColorMode");
const QString kValueZoom = QStringLiteral("Zoom");
const QString kValueEvents = QStringLiteral("Events");

namespace {

// Settings need the application object; without one every read falls back to its default.
bool HaveApplication()
{
    return QCoreApplication::instance() != nullptr;
}

// Stored integers come back as 32-bit signed numbers; wider values keep their low 32 bits,
// so 4294967295 reads as -1.
bool ParseStoredInt(const QVariant& stored, int& out)
{
    const QString text = stored.toString().trimmed();
    bool ok = false;
    qint64 wide = text.toLongLong(&ok);
    if (!ok) {
        const quint64 unsignedWide = text.toULongLong(&ok);
        if (!ok)
            return false;
        wide = qint64(unsignedWide);
    }
    out = int(quint32(quint64(wide)));
    return true;
}

QString SlotValue(const QString& name, int slot)
{
    return name + QString::number(slot);
}

int Flag(bool on)
{
    return on ? 1 : 0;
}

struct KeySlotInfo {
    const char* name;
    int scanCode;
    int defaultKey;
};

constexpr KeySlotInfo kKeySlots[KeyMappingSlotCount] = {
    {"ABC", 18, 4},
    {"Chars (*/+)", 42, 5},
    {"Clear (C)", 1, 13},
    {"Hang-up", 197, 11},
    {"Joystick", 167, 12},
    {"Left Softkey", 164, 0},
    {"Menu", 180, 2},
    {"Mode (#)", 127, 6},
    {"Off-Hook", 196, 10},
    {"Right Softkey", 165, 1},
};

struct PcKeyInfo {
    const char* name;
    int virtualKey;
};

constexpr PcKeyInfo kPcKeys[PcKeyTableSize] = {
    {"F1", 0x70}, {"F2", 0x71}, {"F3", 0x72}, {"F4", 0x73}, {"F5", 0x74},
    {"F6", 0x75}, {"F7", 0x76}, {"F8", 0x77}, {"F9", 0x78}, {"F10", 0x79},
    {"F11", 0x7A}, {"F12", 0x7B}, {"Return", 0x0D}, {"Delete", 0x2E},
};

bool ValidSlot(int slot)
{
    return slot >= 0 && slot < KeyMappingSlotCount;
}

bool ValidPcKey(int index)
{
    return index >= 0 && index < PcKeyTableSize;
}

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

QVariant ReadStored(const QString& section, const QString& value)
{
    if (tCounters)
        ++tCounters->reads;
    return tReader.Get().value(section + QLatin1Char('/') + value);
}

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

int WriteStored(const QString& section, const QString& value, const std::optional<QVariant>& stored)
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

} // namespace

SettingsCounters* SetSettingsCounters(SettingsCounters* counters)
{
    return std::exchange(tCounters, counters);
}

uint64_t SettingsChangeStamp()
{
    return gChangeStamp.load();
}

KeptRegInt::KeptRegInt(QString section, QString value, int def, Clock clock)
    : section_(std::move(section)), value_(std::move(value)), def_(def), clock_(std::move(clock))
{
}

int KeptRegInt::Value()
{
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    if (!read_ || SettingsChangeStamp() != stamp_ || now - readAt_ >= kRecheck) {
        number_ = ReadRegInt(section_, value_, def_);
        // After the read, which may itself have found the file changed.
        stamp_ = SettingsChangeStamp();
        readAt_ = now;
        read_ = true;
    }
    return number_;
}

int ReadRegInt(const QString& section, const QString& value, int def)
{
    if (!HaveApplication())
        return def;
    const QVariant stored = ReadStored(section, value);
    int number = def;
    if (!stored.isValid() || !ParseStoredInt(stored, number))
        return def;
    return number;
}

int WriteRegInt(const QString& section, const QString& value, int number)
{
    if (!HaveApplication())
        return 0;
    return WriteStored(section, value, QVariant(number));
}

QString ReadRegString(const QString& section, const QString& value, const QString& def)
{
    // A null default comes back as a non-null empty text.
    const QString fallback = def.isNull() ? QStringLiteral("") : def;
    if (!HaveApplication())
        return fallback;
    const QVariant stored = ReadStored(section, value);
    if (!stored.isValid())
        return fallback;
    return stored.toString();
}

int WriteRegString(const QString& section, const QString& value, const QString& text)
{
    if (!HaveApplication())
        return 0;
    return WriteStored(section, value, text.isNull() ? std::nullopt : std::optional<QVariant>(text));
}

int KeyMappingScanCode(int slot)
{
    return ValidSlot(slot) ? kKeySlots[slot].scanCode : -1;
}

const char* KeyMappingSlotName(int slot)
{
    return ValidSlot(slot) ? kKeySlots[slot].name : nullptr;
}

int KeyMappingDefault(int slot)
{
    return ValidSlot(slot) ? kKeySlots[slot].defaultKey : -1;
}

int PcKeyTable(int index)
{
    return ValidPcKey(index) ? kPcKeys[index].virtualKey : -1;
}

const char* PcKeyName(int index)
{
    return ValidPcKey(index) ? kPcKeys[index].name : nullptr;
}

QString GetSerialPort(int slot)
{
    return ReadRegString(kSectionSerial, SlotValue(kValuePort, slot), QString());
}

void SetSerialPort(int slot, const QString& port)
{
    WriteRegString(kSectionSerial, SlotValue(kValuePort, slot), port);
}

bool GetSerialAutoStart(int slot)
{
    return ReadRegInt(kSectionSerial, SlotValue(kValuePortAutoStart, slot), 0) != 0;
}

void SetSerialAutoStart(int slot, bool on)
{
    WriteRegInt(kSectionSerial, SlotValue(kValuePortAutoStart, slot), Flag(on));
}

bool GetSerialBtHack(int slot)
{
    return ReadRegInt(kSectionSerial, SlotValue(kValuePortBtHack, slot), 0) != 0;
}

void SetSerialBtHack(int slot, bool on)
{
    WriteRegInt(kSectionSerial, SlotValue(kValuePortBtHack, slot), Flag(on));
}

int GetCompression(int def)
{
    return ReadRegInt(kSectionGeneral, kValueCompression, def);
}

void SetCompression(int number)
{
    WriteRegInt(kSectionGeneral, kValueCompression, number);
}

int GetInterlaced(int def)
{
    return ReadRegInt(kSectionGeneral, kValueInterlaced, def);
}

void SetInterlaced(int number)
{
    WriteRegInt(kSectionGeneral, kValueInterlaced, number);
}

int GetColorMode(int def)
{
    return ReadRegInt(kSectionGeneral, kValueColorMode, def);
}

void SetColorMode(int number)
{
    WriteRegInt(kSectionGeneral, kValueColorMode, number);
}

int GetZoom(int def)
{
    return ReadRegInt(kSectionGeneral, kValueZoom, def);
}

void SetZoom(int number)
{
    WriteRegInt(kSectionGeneral, kValueZoom, number);
}

int GetKeyMapping(int slot, int def)
{
    return ReadRegInt(kSectionKeys, SlotValue(QStringLiteral("key"), slot), def);
}

void SetKeyMapping(int slot, int index)
{
    if (!ValidSlot(slot))
        return;
    WriteRegInt(kSectionKeys, SlotValue(QStringLiteral("key"), slot), index);
    if (!ValidPcKey(index))
        return;
    // The reverse entry for the slot's previous key is left in place on purpose: stored settings
    // depend on it.
    WriteRegInt(kSectionKeys, SlotValue(QStringLiteral("rkey"), PcKeyTable(index)),
                KeyMappingScanCode(slot));
}

int GetReverseKeyMapping(int virtualKey)
{
    return ReadRegInt(kSectionKeys, SlotValue(QStringLiteral("rkey"), virtualKey), -1);
}

bool GetKeyEventsEnabled()
{
    return ReadRegInt(kSectionKeys, kValueEvents, 1) == 1;
}

void SetKeyEventsEnabled(bool on)
{
    WriteRegInt(kSectionKeys, kValueEvents, Flag(on));
}
