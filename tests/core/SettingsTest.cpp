#include "core/Settings.h"
#include "tests/support/SettingsEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>

namespace {

// The file as the program left it: what it wrote is on disk first.
QSettings Store()
{
    EXPECT_TRUE(SettingsOnDisk());
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Harnwick", "Velmar");
}

// Values exactly as stored, bypassing the program's accessors.
void PutRaw(const QString& section, const QString& value, const QVariant& stored)
{
    QSettings settings = Store();
    settings.beginGroup(section);
    settings.setValue(value, stored);
}

QStringList KeysIn(const QString& section)
{
    QSettings settings = Store();
    settings.beginGroup(section);
    QStringList keys = settings.childKeys();
    keys.sort();
    return keys;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings = Store();
        settings.clear();
        settings.sync();
    }
};

TEST_F(SettingsTest, FreshStoreGivesCallerDefaults)
{
    EXPECT_EQ(GetSerialPort(0), QString(""));
    EXPECT_FALSE(GetSerialAutoStart(0));
    EXPECT_FALSE(GetSerialBtHack(1));
    EXPECT_EQ(GetCompression(3), 3);
    EXPECT_EQ(GetInterlaced(-4), -4);
    EXPECT_EQ(GetColorMode(5), 5);
    EXPECT_EQ(GetZoom(200), 200);
    EXPECT_EQ(GetKeyMapping(KeySlotMenu, 9), 9);
    EXPECT_EQ(GetReverseKeyMapping(0x74), -1);
    EXPECT_TRUE(GetKeyEventsEnabled());
    EXPECT_EQ(ReadRegInt("General", "Missing", 42), 42);
    EXPECT_EQ(ReadRegString("General", "Missing", "fallback"), "fallback");
    // A null default comes back as empty text.
    const QString empty = ReadRegString("General", "Missing");
    EXPECT_TRUE(empty.isEmpty());
}

// Two readings of a stored flag: "true when 1" and "true when not 0".
TEST_F(SettingsTest, StoredFlagValuesAreReadPerAccessorRule)
{
    const struct {
        int stored;
        bool eventsOn;
        bool serialOn;
    } cases[] = {{0, false, false}, {1, true, true}, {2, false, true}, {-1, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteRegInt("Keys", "Events", c.stored);
        WriteRegInt("Serial", "PortAutoStart2", c.stored);
        WriteRegInt("Serial", "PortWinXpBtHack2", c.stored);
        EXPECT_EQ(GetKeyEventsEnabled(), c.eventsOn);
        EXPECT_EQ(GetSerialAutoStart(2), c.serialOn);
        EXPECT_EQ(GetSerialBtHack(2), c.serialOn);
    }
}

TEST_F(SettingsTest, FlagsAreWrittenAsOneOrZero)
{
    SetKeyEventsEnabled(false);
    EXPECT_EQ(ReadRegInt("Keys", "Events", 7), 0);
    EXPECT_FALSE(GetKeyEventsEnabled());
    SetKeyEventsEnabled(true);
    EXPECT_EQ(ReadRegInt("Keys", "Events", 7), 1);

    SetSerialAutoStart(1, true);
    SetSerialBtHack(1, true);
    EXPECT_EQ(ReadRegInt("Serial", "PortAutoStart1", 7), 1);
    EXPECT_EQ(ReadRegInt("Serial", "PortWinXpBtHack1", 7), 1);
    SetSerialAutoStart(1, false);
    SetSerialBtHack(1, false);
    EXPECT_EQ(ReadRegInt("Serial", "PortAutoStart1", 7), 0);
    EXPECT_EQ(ReadRegInt("Serial", "PortWinXpBtHack1", 7), 0);
}

// Slot numbers are appended in plain decimal: "Port0", never "Port00".
TEST_F(SettingsTest, SerialSlotValueNamesHaveNoLeadingZeros)
{
    for (int slot : {0, 7, 10, 12}) {
        SCOPED_TRACE(slot);
        const QString number = QString::number(slot);
        SetSerialPort(slot, "/dev/ttyUSB" + number);
        SetSerialAutoStart(slot, true);
        SetSerialBtHack(slot, true);
        EXPECT_EQ(ReadRegString("Serial", "Port" + number), "/dev/ttyUSB" + number);
        EXPECT_EQ(ReadRegInt("Serial", "PortAutoStart" + number, 0), 1);
        EXPECT_EQ(ReadRegInt("Serial", "PortWinXpBtHack" + number, 0), 1);
        EXPECT_EQ(GetSerialPort(slot), "/dev/ttyUSB" + number);
    }
    EXPECT_FALSE(KeysIn("Serial").contains("Port00"));
}

TEST_F(SettingsTest, GeneralValuesAreStoredUnchanged)
{
    const struct {
        const char* name;
        std::function<void(int)> set;
        std::function<int(int)> get;
    } cases[] = {
        {"Compression", SetCompression, GetCompression},
        {"Interlaced", SetInterlaced, GetInterlaced},
        {"ColorMode", SetColorMode, GetColorMode},
        {"Zoom", SetZoom, GetZoom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int number : {0, 2, -1, INT_MAX, INT_MIN}) {
            c.set(number);
            EXPECT_EQ(c.get(12345), number);
            EXPECT_EQ(ReadRegInt("General", c.name, 12345), number);
        }
    }
}

TEST_F(SettingsTest, MappingAKeyWritesSlotAndReverseEntry)
{
    SetKeyMapping(KeySlotAbc, 4);  // ABC on F5
    EXPECT_EQ(GetKeyMapping(KeySlotAbc, -7), 4);
    EXPECT_EQ(ReadRegInt("Keys", "rkey116", -7), 18);
    EXPECT_EQ(GetReverseKeyMapping(0x74), 18);
    EXPECT_EQ(KeysIn("Keys"), QStringList({"key0", "rkey116"}));
}

// Every slot on its default key gives the reverse map from PC key to phone scan code.
TEST_F(SettingsTest, DefaultMappingsGiveTheReverseMap)
{
    for (int slot = 0; slot < KeyMappingSlotCount; ++slot)
        SetKeyMapping(slot, KeyMappingDefault(slot));
    const struct {
        int virtualKey;
        int scanCode;
    } cases[] = {
        {0x74, 18},  {0x75, 42},  {0x2E, 1},   {0x7B, 197}, {0x0D, 167},
        {0x70, 164}, {0x72, 180}, {0x76, 127}, {0x7A, 196}, {0x71, 165},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetReverseKeyMapping(c.virtualKey), c.scanCode) << "virtual key " << c.virtualKey;
    EXPECT_EQ(GetReverseKeyMapping(0x73), -1);  // F4 is nobody's default
}

TEST_F(SettingsTest, RemappingASlotKeepsTheOldReverseEntry)
{
    SetKeyMapping(KeySlotAbc, 4);   // F5
    SetKeyMapping(KeySlotAbc, 5);   // F6
    EXPECT_EQ(GetKeyMapping(KeySlotAbc, -7), 5);
    EXPECT_EQ(GetReverseKeyMapping(0x75), 18);
    EXPECT_EQ(GetReverseKeyMapping(0x74), 18);
}

TEST_F(SettingsTest, UnmappingWritesOnlyTheSlotValue)
{
    SetKeyMapping(KeySlotMenu, 2);  // F3
    SetKeyMapping(KeySlotMenu, -1);
    EXPECT_EQ(GetKeyMapping(KeySlotMenu, 7), -1);
    EXPECT_EQ(GetReverseKeyMapping(0x72), 180);
    EXPECT_EQ(KeysIn("Keys"), QStringList({"key6", "rkey114"}));
}

TEST_F(SettingsTest, OutOfRangeMappingsAreGuarded)
{
    SetKeyMapping(KeySlotAbc, PcKeyTableSize);  // no such PC key: only the slot value
    SetKeyMapping(KeySlotChars, -2);
    EXPECT_EQ(KeysIn("Keys"), QStringList({"key0", "key1"}));
    EXPECT_EQ(GetKeyMapping(KeySlotAbc, 0), PcKeyTableSize);

    SetKeyMapping(KeyMappingSlotCount, 4);  // no such slot: nothing at all
    SetKeyMapping(-1, 4);
    EXPECT_EQ(KeysIn("Keys"), QStringList({"key0", "key1"}));
}

TEST_F(SettingsTest, TableLookupsOutOfRange)
{
    for (int slot : {-1, int(KeyMappingSlotCount)}) {
        EXPECT_EQ(KeyMappingScanCode(slot), -1);
        EXPECT_EQ(KeyMappingSlotName(slot), nullptr);
    }
    for (int index : {-1, PcKeyTableSize}) {
        EXPECT_EQ(PcKeyTable(index), -1);
        EXPECT_EQ(PcKeyName(index), nullptr);
    }
    EXPECT_STREQ(PcKeyName(0), "F1");
    EXPECT_STREQ(PcKeyName(11), "F12");
    EXPECT_STREQ(PcKeyName(12), "Return");
    EXPECT_STREQ(PcKeyName(13), "Delete");
    EXPECT_STREQ(KeyMappingSlotName(KeySlotChars), "Chars (*/+)");
}

TEST_F(SettingsTest, NullTextRemovesValueWhileEmptyTextIsStored)
{
    EXPECT_NE(WriteRegString("Serial", "Port3", "COM7"), 0);
    EXPECT_NE(WriteRegString("Serial", "Port3", QString()), 0);
    EXPECT_FALSE(KeysIn("Serial").contains("Port3"));
    EXPECT_EQ(ReadRegString("Serial", "Port3", "reader default"), "reader default");

    EXPECT_NE(WriteRegString("Serial", "Port3", QString("")), 0);
    EXPECT_TRUE(KeysIn("Serial").contains("Port3"));
    EXPECT_EQ(ReadRegString("Serial", "Port3", "reader default"), "");

    // Removing through the typed accessor too.
    SetSerialPort(4, "COM1");
    SetSerialPort(4, QString());
    EXPECT_FALSE(KeysIn("Serial").contains("Port4"));
}

TEST_F(SettingsTest, StoredTextIsReadAsSigned32BitOrDefault)
{
    const struct {
        const char* stored;
        int expected;
    } cases[] = {
        {"17", 17},
        {"-7", -7},
        {"4294967295", -1},
        {"4294967296", 0},
        {"2147483648", INT_MIN},
        {"-2147483649", INT_MAX},
        {"abc", 99},
        {"12abc", 99},
        {"", 99},
        {"1.5", 99},
        {"99999999999999999999999", 99},
    };
    for (const auto& c : cases) {
        PutRaw("General", "Zoom", QString(c.stored));
        EXPECT_EQ(GetZoom(99), c.expected) << "stored \"" << c.stored << "\"";
    }
}

// A write returns before the disk answers; the writer thread puts it in the file a moment later.
TEST_F(SettingsTest, AWriteIsOnDiskOnceTheWriterRan)
{
    EXPECT_NE(WriteRegInt("General", "Zoom", 3), 0);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);
    ASSERT_TRUE(SettingsOnDisk());
    QSettings fresh = Store();
    EXPECT_EQ(fresh.value("General/Zoom").toInt(), 3);

    // The file itself already holds the value, not just an in-memory cache.
    const QString path = fresh.fileName();
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Zoom=3"));
}

// The file may be edited by hand while the program runs: the next read sees the edit, also when
// the edit keeps the file's size, and also after the file was deleted.
TEST_F(SettingsTest, AValueEditedInTheFileShowsAtTheNextRead)
{
    ASSERT_NE(WriteRegInt("General", "Zoom", 1), 0);
    ASSERT_NE(WriteRegString("General", "Name", "abc"), 0);
    ASSERT_TRUE(SettingsOnDisk());
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 1);
    const QString path = Store().fileName();

    const auto edit = [&](const QByteArray& from, const QByteArray& to) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        ASSERT_TRUE(text.contains(from)) << text.toStdString();
        text.replace(from, to);
        // Written in place, as an editor may: the file keeps its inode.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    };
    edit("Zoom=1", "Zoom=3");
    // Same size, same inode: only the times tell. Set them apart from the last read's.
    const QByteArray native = QFile::encodeName(path);
    const timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);

    edit("Name=abc", "Name=abcdef");
    EXPECT_EQ(ReadRegString("General", "Name"), "abcdef");
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 3);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(ReadRegInt("General", "Zoom", 7), 7);
    EXPECT_EQ(ReadRegString("General", "Name", "none"), "none");
    // The program's own write after that is read back at once.
    ASSERT_NE(WriteRegInt("General", "Zoom", 2), 0);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 2);
}

// Another thread's reads see this thread's writes as they land, and this thread sees its.
TEST_F(SettingsTest, ReadsOnEveryThreadSeeTheLatestWrite)
{
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 0);
    int seenThere = -1;
    std::thread([&] { seenThere = ReadRegInt("General", "Zoom", 0); }).join();
    EXPECT_EQ(seenThere, 0);
    ASSERT_NE(WriteRegInt("General", "Zoom", 4), 0);
    std::thread([&] {
        seenThere = ReadRegInt("General", "Zoom", 0);
        WriteRegInt("General", "Zoom", 5);
    }).join();
    EXPECT_EQ(seenThere, 4);
    EXPECT_EQ(ReadRegInt("General", "Zoom", 0), 5);
}

// A serial reader thread stores its slot's compatibility flag while the user-interface thread
// stores its own values: every write of both reaches the file.
TEST_F(SettingsTest, WritesFromAnotherThreadAndThisOneAreAllKept)
{
    constexpr int kWrites = 60;
    std::atomic<int> failed{0};
    std::thread reader([&] {
        for (int i = 0; i < kWrites; ++i) {
            failed += WriteRegInt("Serial", "Reader" + QString::number(i), i + 1000) == 0;
            SetSerialBtHack(i % 3, i % 2 == 0);
        }
    });
    for (int i = 0; i < kWrites; ++i)
        failed += WriteRegString("General", "Ui" + QString::number(i), "v" + QString::number(i)) == 0;
    reader.join();
    EXPECT_EQ(failed.load(), 0);

    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(ReadRegInt("Serial", "Reader" + QString::number(i), -1), i + 1000) << i;
        EXPECT_EQ(ReadRegString("General", "Ui" + QString::number(i)), "v" + QString::number(i)) << i;
    }
    // The last write of each flag: slots 0, 1, 2 last written at i = 57, 58, 59.
    EXPECT_FALSE(GetSerialBtHack(0));
    EXPECT_TRUE(GetSerialBtHack(1));
    EXPECT_FALSE(GetSerialBtHack(2));
}

} // namespace
