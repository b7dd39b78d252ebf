// The USB scan's rules for phone ports, and the menu texts made from outside text.
#include <gtest/gtest.h>

#include <map>

#include "screen/UsbPhonePorts.h"
#include "tests/QtPrinters.h"

namespace {

TEST(UsbPhonePortsTest, PhonePortsAreToldByTheirDescription)
{
    struct Case {
        const char* description;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"Nokia N95 USB", QStringLiteral("Nokia N95")},
        {"Nokia 9500 USB", std::nullopt},
        {"Nokia 7710 USB", std::nullopt},
        {"Sony Ericsson K800 Application Port", QStringLiteral("Sony Ericsson K800")},
        {"K800 Application Port", std::nullopt},
        {"Nokia USB", QStringLiteral("Nokia")},
        {"Nok USB", std::nullopt},
        {"USB Nokia", std::nullopt},
        {"Nokia N95 USB Modem", QStringLiteral("Nokia N95")},
        {"Standard Serial over Bluetooth link", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(PhonePortName(QString::fromLatin1(c.description)), c.name);
    }
}

TEST(UsbPhonePortsTest, AModemPortGoesOnlyBesideItsOwnPhonesDataPort)
{
    QStringList names = {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3"};
    QStringList descriptions = {"Nokia N95 USB Modem", "Nokia N95 USB", "Nokia E71 USB Modem", "Nokia N82 USB"};
    RemoveModemDuplicates(names, descriptions);
    EXPECT_EQ(names, (QStringList{"ttyACM1", "ttyACM2", "ttyACM3"}));
    EXPECT_EQ(descriptions, (QStringList{"Nokia N95 USB", "Nokia E71 USB Modem", "Nokia N82 USB"}));
}

TEST(UsbPhonePortsTest, PortsOfOneDeviceWithOneDescriptionAreToldByTheirInterfaceNumbers)
{
    // Two phones of one model, each with a modem and a data port described alike, a port whose
    // place is unknown, and the marker rule beside them.
    const std::map<QString, std::pair<QString, int>> fixture = {
        {"ttyACM0", {"/sys/devices/usb1/1-1", 0}}, {"ttyACM1", {"/sys/devices/usb1/1-1", 2}},
        {"ttyACM2", {"/sys/devices/usb1/1-2", 0}}, {"ttyACM3", {"/sys/devices/usb1/1-2", 2}},
        {"ttyACM4", {"", -1}},
    };
    const UsbPlaceLookup places = [&](const QString& name) {
        SerialPortEntry e;
        e.name = name;
        if (auto it = fixture.find(name); it != fixture.end()) {
            e.usbDevice = it->second.first;
            e.usbInterface = it->second.second;
        }
        return e;
    };
    QStringList names = {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3", "ttyACM4", "ttyACM5", "ttyACM6"};
    QStringList descriptions = {"Nokia N95 USB", "Nokia N95 USB",       "Nokia N95 USB", "Nokia N95 USB",
                                "Nokia N95 USB", "Nokia E71 USB Modem", "Nokia E71 USB"};
    RemoveModemDuplicates(names, descriptions, places);
    EXPECT_EQ(names, (QStringList{"ttyACM1", "ttyACM3", "ttyACM4", "ttyACM6"}));
    EXPECT_EQ(descriptions, (QStringList{"Nokia N95 USB", "Nokia N95 USB", "Nokia N95 USB", "Nokia E71 USB"}));

    // Different descriptions on one device are different functions, and the ports of an adapter
    // that is not a phone are all its own: every one stays.
    for (const QStringList& alike : {QStringList{"Nokia N95 USB", "Nokia E71 USB"}, QStringList{"FT4232H USB", "FT4232H USB"}}) {
        names = QStringList{"ttyACM0", "ttyACM1"};
        descriptions = alike;
        RemoveModemDuplicates(names, descriptions, places);
        EXPECT_EQ(names.size(), 2) << alike.join(", ").toStdString();
    }
}

TEST(UsbPhonePortsTest, TheNameMayHoldItsOwnSemicolon)
{
    // The port is what follows the last ";".
    EXPECT_EQ(UsbNamePort(MakeUsbName("A;B", "ttyACM1")), QStringLiteral("ttyACM1"));
}

TEST(UsbPhonePortsTest, OnlyDeviceNamesAndPathsUnderDevAreOpened)
{
    for (const char* good : {"ttyACM0", "rfcomm12", "ttyUSB-1.2", "/dev/ttyACM0", "/dev/pts/5", "/dev/serial/by-id/usb-N_95-if00"})
        EXPECT_TRUE(IsUsablePortName(QString::fromLatin1(good))) << good;
    for (const char* bad : {"", ".", "..", "../etc/passwd", "/etc/passwd", "/dev/../etc/passwd", "/dev/pts/../../etc",
                            "/dev/", "tty ACM0", "tty;0", "/dev//ttyS0", "ttyS0\n"})
        EXPECT_FALSE(IsUsablePortName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsUsablePortName(QString(300, QLatin1Char('a'))));
}

}  // namespace
