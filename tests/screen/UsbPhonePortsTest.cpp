// The USB scan's rules for phone ports, and the menu texts made from outside text.
#include <gtest/gtest.h>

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
