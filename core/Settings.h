#pragma once
// The one way the program reaches its stored settings: four access operations, typed accessors for
// the per-slot values, and the name constants. Every read sees the last write and the last edit of
// the files by hand; a write is on disk when it returns, or, while another writer holds the file's
// lock, kept in the process and written as soon as the lock is free (core/SettingsStore.h).
#include <chrono>
#include <cstdint>
#include <functional>

#include <QString>

// Name constants used by the typed accessors (other names are literals where they are used).
extern const QString kCompanyKey;        // "Harnwick"
extern const QString kApplicationKey;    // "Velmar"
extern const QString kSectionSerial;     // "Serial"
extern const QString kSectionGeneral;    // "General"
extern const QString kSectionKeys;       // "Keys"
extern const QString kValuePort;         // "Port"
extern const QString kValuePortAutoStart;// "PortAutoStart"
extern const QString kValuePortBtHack;   // "PortWinXpBtHack"
extern const QString kValueCompression;  // "Compression"
extern const QString kValueInterlaced;   // "Interlaced"
extern const QString kValueColorMode;    // "ColorMode"
extern const QString kValueZoom;         // "Zoom"
extern const QString kValueEvents;       // "Events"

// Stored integer, or the default when missing, unreadable or when no application object exists.
int ReadRegInt(const QString& section, const QString& value, int def);
// Returns non-zero when the value holds: it reads back at once, and the store's writer thread puts
// it in the file (StoredWrite); 0 when it was not stored.
int WriteRegInt(const QString& section, const QString& value, int number);
// Stored text, or the default (a null default gives the empty text).
QString ReadRegString(const QString& section, const QString& value, const QString& def = QString());
// A null text (QString()) deletes the value; an empty text ("") is stored as empty.
int WriteRegString(const QString& section, const QString& value, const QString& text);

// A setting as the user knows it, for messages: "the zoom", "the colour mode"; Section/Value for
// one the user never sees by name.
QString SettingDisplayName(const QString& section, const QString& value);
// Whether the values of section are the program's own records (how it last ended), no setting of
// the user's: the user is never told of them.
bool IsProgramRecord(const QString& section);

// Changes whenever this process wrote a setting or found a settings file changed on disk: a
// value kept for speed is read again when this differs from when it was read.
uint64_t SettingsChangeStamp();

// An integer setting that is needed for every frame of a stream: it is read again only when
// the store changed (SettingsChangeStamp) or kRecheck has passed since the last read, so a change
// by the program shows at once, an edit by hand that nothing else read within kRecheck, and a
// stream of frames costs no file access.
class KeptRegInt {
public:
    static constexpr std::chrono::milliseconds kRecheck{1000};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    KeptRegInt(QString section, QString value, int def, Clock clock = {});
    int Value();

private:
    QString section_;
    QString value_;
    int def_;
    Clock clock_;
    bool read_ = false;
    int number_ = 0;
    uint64_t stamp_ = 0;
    std::chrono::steady_clock::time_point readAt_{};
};

// What the store did on the calling thread, counted while a counter is set (tests).
struct SettingsCounters {
    int64_t reads = 0;       // values read
    int64_t writes = 0;      // values written
    int64_t fileAccesses = 0;  // stats and reads of settings files
    int64_t fileReads = 0;     // of those, reads of a file's content
};
// Sets the calling thread's counter (null: none); returns the one it replaces.
SettingsCounters* SetSettingsCounters(SettingsCounters* counters);

// Key model: the ten user key-mapping slots and the scan code each one sends.
enum KeyMappingSlot {
    KeySlotAbc = 0, KeySlotChars, KeySlotClear, KeySlotHangUp, KeySlotJoystick,
    KeySlotLeftSoftkey, KeySlotMenu, KeySlotMode, KeySlotOffHook, KeySlotRightSoftkey,
    KeyMappingSlotCount
};
int KeyMappingScanCode(int slot);              // PhoneScanCode of a slot; -1 when out of range
const char* KeyMappingSlotName(int slot);      // "ABC", "Chars (*/+)", ...; nullptr when out of range
int KeyMappingDefault(int slot);               // default PcKeyTable index of a slot
// The PC keys a slot can take: F1..F12, Return, Delete (Windows virtual-key codes).
inline constexpr int PcKeyTableSize = 14;
int PcKeyTable(int index);                     // virtual-key code; -1 when out of range
const char* PcKeyName(int index);              // "F1" ... "Return", "Delete"; nullptr when out of range

QString GetSerialPort(int slot);
void SetSerialPort(int slot, const QString& port);
bool GetSerialAutoStart(int slot);
void SetSerialAutoStart(int slot, bool on);
bool GetSerialBtHack(int slot);
void SetSerialBtHack(int slot, bool on);
int GetCompression(int def);
void SetCompression(int number);
int GetInterlaced(int def);
void SetInterlaced(int number);
int GetColorMode(int def);
void SetColorMode(int number);
int GetZoom(int def);
void SetZoom(int number);
int GetKeyMapping(int slot, int def);
void SetKeyMapping(int slot, int index);
int GetReverseKeyMapping(int virtualKey);
bool GetKeyEventsEnabled();
void SetKeyEventsEnabled(bool on);
