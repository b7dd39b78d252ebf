#include "core/Settings.h"

#include <optional>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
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

int Finish(QSettings& settings)
{
    settings.sync();
    return settings.status() == QSettings::NoError ? 1 : 0;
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

// What a stat of the settings file says; a file changed by anyone differs in one of these.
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

FileSignature SignatureOf(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Some values are read for every frame of a stream, and a fresh store stats and dates every
// file it might read. So each thread keeps one store for reading and reloads it only when the
// file on disk changed: a value edited by hand still shows at the next read, and the program's
// own writes share the store's loaded file and show at once.
class StoreReader {
public:
    QSettings& Get()
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!settings_ || app != app_) {
            settings_.emplace(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
            app_ = app;
            path_ = QFile::encodeName(settings_->fileName());
            signature_ = SignatureOf(path_);
            return *settings_;
        }
        const FileSignature now = SignatureOf(path_);
        if (!(now == signature_)) {
            signature_ = now;
            settings_->sync();
        }
        return *settings_;
    }

private:
    std::optional<QSettings> settings_;
    QCoreApplication* app_ = nullptr;
    QByteArray path_;
    FileSignature signature_;
};

QVariant ReadStored(const QString& section, const QString& value)
{
    thread_local StoreReader reader;
    return reader.Get().value(section + QLatin1Char('/') + value);
}

} // namespace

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
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
    settings.beginGroup(section);
    settings.setValue(value, number);
    return Finish(settings);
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
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kCompanyKey, kApplicationKey);
    settings.beginGroup(section);
    if (text.isNull())
        settings.remove(value);
    else
        settings.setValue(value, text);
    return Finish(settings);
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
