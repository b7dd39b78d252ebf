/*
 * Reads and writes the program's settings by section and value name through the settings store.
 * Typed helpers cover the serial ports, display options and key mapping. Every read returns its
 * default when no application object exists, when the value is missing, or when a number cannot be
 * parsed. Writes return 0 in that case and otherwise return the store's result. KeptRegInt caches
 * one integer and reads it again only when the store has changed or its recheck time has passed.
 */
#include "core/Settings.h"

#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QVariant>

#include "core/SettingsStore.h"

// Section and value names shared with the rest of the program.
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
    // The text is trimmed first, so " 7 " reads as 7. Text that is not a number fails, and the
    // caller then uses its default.
    const QString text = stored.toString().trimmed();
    bool ok = false;
    qint64 wide = text.toLongLong(&ok);
    if (!ok) {
        // Values above the signed range parse here; e.g. "18446744073709551615" becomes qint64 -1
        // and stays -1.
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
    // e.g. "Port" and slot 2 give "Port2".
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

} // namespace

QString SettingDisplayName(const QString& section, const QString& value)
{
    struct Named {
        const char* section;
        const char* value;  // nullptr: every value of the section
        const char* name;
    };
    static const Named kNames[] = {
        {"General", "Zoom", "the zoom"},
        {"General", "ColorMode", "the colour mode"},
        {"General", "Compression", "the compression"},
        {"General", "Interlaced", "interlacing"},
        {"General", "ConnectedOnce", "that a phone was connected before"},
        {"General", "UsePingPong", "the connection check"},
        {"General", "PopupOnActivity", "showing the window when the phone is used"},
        {"General", "BlockScreensaver", "blocking the screen saver"},
        {"General", "MemoryLock", "the memory lock"},
        {"General", "Priority", "the priority"},
        {"AutoStart", nullptr, "the record of how Velmar last ended"},
        {"Clipboard", nullptr, "the clipboard settings"},
        {"View", "AlwaysOnTop", "Always on Top"},
        {"View", "SendToTray", "sending the window to the tray"},
        {"View", nullptr, "the view settings"},
        {"Serial", nullptr, "the serial port settings"},
        {"USB", nullptr, "the USB settings"},
        {"Keys", nullptr, "the key mapping"},
        {"Screenshot", nullptr, "the screenshot settings"},
        {"AVI", nullptr, "the video settings"},
        {"AutoUpdate", nullptr, "the update settings"},
        {"Phones", nullptr, "what Velmar remembers of phones"},
        {"Skin", nullptr, "the skin"},
    };
    // The first matching entry wins, so specific values are listed before their section's
    // catch-all. A value that matches nothing, e.g. General/Foo, shows as "General/Foo".
    for (const Named& n : kNames) {
        if (section == QLatin1String(n.section) && (!n.value || value == QLatin1String(n.value)))
            return QString::fromLatin1(n.name);
    }
    return section + QLatin1Char('/') + value;
}

bool IsProgramRecord(const QString& section)
{
    return section == QLatin1String("AutoStart");
}

KeptRegInt::KeptRegInt(QString section, QString value, int def, Clock clock)
    : section_(std::move(section)), value_(std::move(value)), def_(def), clock_(std::move(clock))
{
}

int KeptRegInt::Value()
{
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    // The value is read again when it was never read, when the store's change stamp moved, or when
    // kRecheck has elapsed; without a clock, the steady clock is used.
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
    const QVariant stored = ReadStoredValue(section, value);
    int number = def;
    // number starts at def, but a failed parse returns def anyway; a stored value of 0 is kept.
    if (!stored.isValid() || !ParseStoredInt(stored, number))
        return def;
    return number;
}

int WriteRegInt(const QString& section, const QString& value, int number)
{
    if (!HaveApplication())
        return 0;
    return WriteStoredValue(section, value, QVariant(number));
}

QString ReadRegString(const QString& section, const QString& value, const QString& def)
{
    // A null default comes back as a non-null empty text.
    const QString fallback = def.isNull() ? QStringLiteral("") : def;
    if (!HaveApplication())
        return fallback;
    const QVariant stored = ReadStoredValue(section, value);
    if (!stored.isValid())
        return fallback;
    // A stored value of another type is returned in its text form.
    return stored.toString();
}

int WriteRegString(const QString& section, const QString& value, const QString& text)
{
    if (!HaveApplication())
        return 0;
    // A null text is passed to the store as no value, which is not the same as an empty one.
    return WriteStoredValue(section, value, text.isNull() ? std::nullopt : std::optional<QVariant>(text));
}

int KeyMappingScanCode(int slot)
{
    // Slots outside the table give -1, and names give nullptr.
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
    // Any nonzero stored number counts as on.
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
    // The forward entry is written even when index names no PC key.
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
    // Only a stored 1 means on; a missing value defaults to on, and 2 reads as off.
    return ReadRegInt(kSectionKeys, kValueEvents, 1) == 1;
}

void SetKeyEventsEnabled(bool on)
{
    WriteRegInt(kSectionKeys, kValueEvents, Flag(on));
}
