// The port lists the USB scan, the connection panel and the serial settings page work from.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/SerialPorts.h"
#include "tests/QtPrinters.h"

namespace {

// The fixture routes enumeration through the test's own `ports`, so each test decides what
// EnumerateSerialPorts sees.
class SerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures this, not a copy, so a test can reassign ports between enumerations
        // and each call reads the current vector.
        SetSerialPortLister([this] { return ports; });
    }
    void TearDown() override
    {
        // SerialPortNumbers and SerialPortNames are globals shared by every test. Removing the
        // lister and clearing both lists keeps one test's ports out of the next.
        SetSerialPortLister(nullptr);
        SerialPortNumbers.clear();
        SerialPortNames.clear();
    }

    std::vector<SerialPortEntry> ports;
};

// Expected friendly names: when the third field is true, the trimmed description gains " USB" once
// and an empty one stays empty. Any rfcomm port takes the Bluetooth name whatever its description,
// and other ports keep their description unchanged.
TEST(SerialPortNames, FriendlyNamesKeepThePhonePortRulesWorking)
{
    const struct {
        SerialPortEntry port;
        QString friendly;
    } cases[] = {
        {{"ttyACM0", "Nokia N95", true}, "Nokia N95 USB"},
        {{"ttyACM1", "  Nokia N95 ", true}, "Nokia N95 USB"},
        {{"ttyACM2", "Nokia N95 USB", true}, "Nokia N95 USB"},  // not doubled
        {{"ttyACM3", "", true}, ""},                            // nothing known
        {{"rfcomm0", "", false}, "Standard Serial over Bluetooth link"},
        {{"rfcomm12", "Something", false}, "Standard Serial over Bluetooth link"},
        {{"ttyS0", "16550A", false}, "16550A"},
        {{"ttyS1", "", false}, ""},
    };
    // Streaming the port name identifies which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(SerialFriendlyName(c.port), c.friendly) << c.port.name.toStdString();
}

// Ports are ordered with the text before a digit run compared first, then the run as a number. For
// example, ttyACM2 sorts before ttyACM10 because 2 < 10, although '1' sorts before '2' as text.
// The last pair has runs of 20 and 21 digits, more than a 64-bit integer holds, so order must
// still come out right for such numbers.
TEST(SerialPortNames, NaturalOrder)
{
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"ttyACM2", "ttyACM10", true},
        {"ttyACM10", "ttyACM2", false},
        {"ttyACM3", "ttyACM3", false},
        {"COM4", "COM12", true},
        {"rfcomm9", "ttyACM0", true},   // the name before the number decides first
        {"ttyACM9", "ttyS0", true},
        {"ttyS", "ttyS0", true},
        {"ttyACM007", "ttyACM8", true},  // leading zeros do not make a number larger
        {"ttyACM99999999999999999999", "ttyACM100000000000000000000", true},  // past 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPortNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// AddSerialPort keeps names and descriptions parallel and in natural order. A repeated name stays
// one entry, and its description is replaced only while it is empty.
TEST(SerialPortNames, AddingMergesAndSorts)
{
    const struct {
        const char* name;
        std::vector<std::pair<QString, QString>> added;
        QStringList names, descriptions;
    } cases[] = {
        {"a port found twice keeps its description",
         {{"ttyACM7", "Phone USB"}, {"ttyACM7", ""}},
         {"ttyACM7"},
         {"Phone USB"}},
        {"a later description fills an empty one",
         {{"ttyACM7", ""}, {"ttyACM7", "Phone USB"}},
         {"ttyACM7"},
         {"Phone USB"}},
        {"a known description is kept",
         {{"ttyACM7", "First USB"}, {"ttyACM7", "Second USB"}},
         {"ttyACM7"},
         {"First USB"}},
        {"numbers in order",
         {{"ttyACM3", "c"}, {"ttyACM12", "l"}, {"ttyACM4", "d"}},
         {"ttyACM3", "ttyACM4", "ttyACM12"},
         {"c", "d", "l"}},
        {"kinds apart",
         {{"ttyUSB0", ""}, {"rfcomm1", "bt"}, {"ttyACM0", "acm"}, {"rfcomm0", "bt"}},
         {"rfcomm0", "rfcomm1", "ttyACM0", "ttyUSB0"},
         {"bt", "bt", "acm", ""}},
    };
    for (const auto& c : cases) {
        // Each case starts from empty lists, so no case sees another's ports.
        QStringList names, descriptions;
        for (const auto& [name, description] : c.added)
            AddSerialPort(names, descriptions, name, description);
        EXPECT_EQ(names, c.names) << c.name;
        EXPECT_EQ(descriptions, c.descriptions) << c.name;
    }
}

// The nameless entry is dropped and the second ttyACM12 merges into the first, keeping "Nokia
// E71". Sorting gives rfcomm0, ttyACM3, ttyACM12, and SerialPortNames holds their friendly names
// in that same order.
TEST_F(SerialPortsTest, EnumerationRebuildsBothLists)
{
    ports = {{"ttyACM12", "Nokia E71", true},
             {"rfcomm0", "", false},
             {"ttyACM3", "Sony Ericsson K800 Application Port", true},
             {"", "nameless", true},
             {"ttyACM12", "", true}};
    EnumerateSerialPorts();
    EXPECT_EQ(SerialPortNumbers, (QStringList {"rfcomm0", "ttyACM3", "ttyACM12"}));
    EXPECT_EQ(SerialPortNames, (QStringList {"Standard Serial over Bluetooth link",
                                             "Sony Ericsson K800 Application Port USB", "Nokia E71 USB"}));

    // A port that went away leaves the lists.
    ports = {{"ttyACM3", "Sony Ericsson K800 Application Port", true}};
    // A second enumeration replaces both lists rather than adding to them.
    EnumerateSerialPorts();
    EXPECT_EQ(SerialPortNumbers, QStringList {"ttyACM3"});
    EXPECT_EQ(SerialPortNames.size(), 1);

    // An empty lister empties both lists.
    ports.clear();
    EnumerateSerialPorts();
    EXPECT_TRUE(SerialPortNumbers.isEmpty());
    EXPECT_TRUE(SerialPortNames.isEmpty());
}

TEST_F(SerialPortsTest, FindingAPortByName)
{
    ports = {{"COM4", "", false}, {"ttyS0", "", false}, {"ttys0", "", false}, {"ttyACM1", "", true}};
    EnumerateSerialPorts();
    // QStringList::value returns an empty string for -1, so a miss shows as a failed comparison
    // instead of an out-of-range access.
    auto at = [](const char* name) { return SerialPortNumbers.value(FindSerialPortIndex(name)); };
    EXPECT_EQ(at("com4"), "COM4");
    // Lookup ignores case, but when both ttyS0 and ttys0 are listed, each exact spelling finds its
    // own entry.
    EXPECT_EQ(at("ttyS0"), "ttyS0");  // an exact match wins over one that differs in case
    EXPECT_EQ(at("ttys0"), "ttys0");
    EXPECT_EQ(at("TTYACM1"), "ttyACM1");
    // A name that is not listed, or an empty name, gives -1.
    EXPECT_EQ(FindSerialPortIndex("ttyACM2"), -1);
    EXPECT_EQ(FindSerialPortIndex(""), -1);
}

// A port set up by a stable path (a link under /dev/serial) is the listed port the path leads to.
TEST_F(SerialPortsTest, APathFindsTheListedPortItLeadsTo)
{
    // The temporary tree holds a plain file standing in for the device, plus a two-step link
    // chain: byPath points to byId, which points to the device.
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyACM7");
    // Opening for writing creates the empty file, so the links have a real target.
    QFile(device).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(dir.path()).mkpath("serial/by-id"));
    const QString byId = dir.filePath("serial/by-id/usb-Nokia_N95-if01");
    const QString byPath = dir.filePath("pci-0000:00:14.0-usb-0:1:1.0");
    ASSERT_TRUE(QFile::link(device, byId));
    ASSERT_TRUE(QFile::link(byId, byPath));
    // The device is listed by its full path, as the lister returns it.
    ports = {{"rfcomm0", "", false}, {device, "Nokia N95", true}};
    EnumerateSerialPorts();
    const int listed = FindSerialPortIndex(device);
    ASSERT_GE(listed, 0);

    // Each path in the chain leads to the same listed index as the device itself.
    EXPECT_EQ(FindListedSerialPort(byId), listed);
    EXPECT_EQ(FindListedSerialPort(byPath), listed);
    EXPECT_EQ(FindListedSerialPort(device), listed);
    EXPECT_EQ(FindListedSerialPort("rfcomm0"), FindSerialPortIndex("rfcomm0"));
    // A path to nothing, an unlisted name and an empty name all give -1.
    EXPECT_EQ(FindListedSerialPort(dir.filePath("missing")), -1);
    EXPECT_EQ(FindListedSerialPort("ttyACM9"), -1);
    EXPECT_EQ(FindListedSerialPort(""), -1);

    // A path through serial/by-id counts as a serial port path; a bare name and pts/5 do not.
    EXPECT_TRUE(IsSerialPortPath(byId));
    EXPECT_FALSE(IsSerialPortPath("ttyACM0"));
    EXPECT_FALSE(IsSerialPortPath("pts/5"));
    // An existing path resolves through both links to the file's canonical path. A path that does
    // not exist is only normalised: ".." is removed, and a bare name is placed under /dev.
    EXPECT_EQ(SerialPortDevice(byPath), QFileInfo(device).canonicalFilePath());
    EXPECT_EQ(SerialPortDevice("/dev/../dev/ttyNONE7"), "/dev/ttyNONE7");
    EXPECT_EQ(SerialPortDevice("ttyNONE7"), "/dev/ttyNONE7");
}

// A copy of the kernel's device tree for two ports of one phone (interfaces 0 and 2 of device
// 1-1), a USB serial adapter whose tty sits below its interface, and a port without USB.
TEST(SerialPortPlaces, UsbDeviceAndInterfaceComeFromTheDeviceTree)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString usb = root.path() + "/devices/pci0000:00/usb1/1-1";
    // bInterfaceNumber is written as hex text with a newline, so "0a\n" must read as interface 10.
    auto interface = [&](const QString& folder, const QByteArray& number) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + "/bInterfaceNumber");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(number);
    };
    // Each tty gets a class/tty/<name>/device link to its device folder.
    auto tty = [&](const QString& name, const QString& device) {
        ASSERT_TRUE(QDir().mkpath(root.path() + "/class/tty/" + name));
        ASSERT_TRUE(QDir().mkpath(device));
        ASSERT_TRUE(QFile::link(device, root.path() + "/class/tty/" + name + "/device"));
    };
    interface(usb + "/1-1:1.0", "00\n");
    interface(usb + "/1-1:1.2", "02\n");
    interface(root.path() + "/devices/pci0000:00/usb1/1-3/1-3:1.0", "0a\n");
    tty("ttyACM0", usb + "/1-1:1.0");
    tty("ttyACM1", usb + "/1-1:1.2");
    // The ttyUSB0 link points below its interface, so the lookup has to climb to the folder that
    // holds bInterfaceNumber.
    tty("ttyUSB0", root.path() + "/devices/pci0000:00/usb1/1-3/1-3:1.0/ttyUSB0");
    // ttyS0's device lies outside any USB interface, so it gets no place.
    tty("ttyS0", root.path() + "/devices/platform/serial8250");

    const struct {
        const char* name;
        bool usb;
        int interfaceNumber;
    } cases[] = {{"ttyACM0", true, 0}, {"ttyACM1", true, 2}, {"ttyUSB0", true, 10}, {"ttyS0", false, -1},
                 {"ttyACM9", false, -1}, {"../class", false, -1}};
    QStringList devices;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPortEntry port{c.name, "Nokia N95", true};
        // ReadUsbPlace fills usbDevice and usbInterface from the tree rooted at the given tty
        // folder.
        ReadUsbPlace(port, root.path() + "/class/tty");
        EXPECT_EQ(port.usbInterface, c.interfaceNumber);
        EXPECT_EQ(port.usbDevice.isEmpty(), !c.usb);
        devices << port.usbDevice;
    }
    // The device is the canonical USB device folder above the interface, so both of the phone's
    // ports share it while the adapter has its own.
    EXPECT_EQ(devices[0], QFileInfo(usb).canonicalFilePath());
    EXPECT_EQ(devices[0], devices[1]) << "one phone, one device";
    EXPECT_NE(devices[2], devices[0]);
}

// Enumeration keeps the USB device and interface of each entry. An unlisted name gives back an
// entry with that name and interface -1.
TEST_F(SerialPortsTest, ListedPortsKeepTheirUsbPlace)
{
    ports = {{"ttyACM0", "Nokia N95", true, "/sys/devices/usb1/1-1", 0},
             {"ttyACM1", "Nokia N95", true, "/sys/devices/usb1/1-1", 2}};
    EnumerateSerialPorts();
    EXPECT_EQ(ListedSerialPort("ttyACM1").usbInterface, 2);
    EXPECT_EQ(ListedSerialPort("ttyACM1").usbDevice, QString("/sys/devices/usb1/1-1"));
    EXPECT_EQ(ListedSerialPort("ttyACM7").usbInterface, -1);
    EXPECT_EQ(ListedSerialPort("ttyACM7").name, QString("ttyACM7"));
}

}  // namespace
