// Texts of the Connect popup's items.
#include "screen/ConnectMenuEntry.h"

#include <gtest/gtest.h>

#include "tests/QtPrinters.h"

namespace {

TEST(ConnectMenuEntry, UsbNameShowsItsPortInTheShortcutColumn)
{
    // Each name is split at its last ';': a port of digits only gets COM before it, any other port
    // is shown as given, and an empty port gives empty brackets. A name with nothing before the
    // ';', or with no ';' at all, is shown unchanged.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Nokia N95;7"), QStringLiteral("Nokia N95\t(COM7)")},
        {QStringLiteral("Nokia N95;ttyACM0"), QStringLiteral("Nokia N95\t(ttyACM0)")},
        {QStringLiteral("Odd;name;12"), QStringLiteral("Odd;name\t(COM12)")},
        {QStringLiteral(";7"), QStringLiteral(";7")},
        {QStringLiteral("No port"), QStringLiteral("No port")},
        {QStringLiteral("Nokia N95;"), QStringLiteral("Nokia N95\t()")},
    };
    for (const auto& [usbName, text] : cases)
        EXPECT_EQ(UsbConnectText(usbName), text) << usbName.toStdString();
}

TEST(ConnectMenuEntry, DetectedPhoneIsMarkedWlan)
{
    EXPECT_EQ(WlanConnectText(QStringLiteral("My E71")), QStringLiteral("My E71\t(WLAN)"));
}

} // namespace
