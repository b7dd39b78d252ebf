#include "screen/ConnectMenuEntry.h"

QString UsbConnectText(const QString& usbName)
{
    // The port never holds ';', the name from the device might: split at the last one.
    const qsizetype split = usbName.lastIndexOf(QLatin1Char(';'));
    if (split <= 0)
        return usbName;
    const QString port = usbName.mid(split + 1);
    bool numeric = !port.isEmpty();
    for (const QChar c : port)
        numeric = numeric && c.isDigit();
    // A bare number is a COM port's number.
    const QString shown = numeric ? QStringLiteral("COM") + port : port;
    return usbName.left(split) + QStringLiteral("\t(") + shown + QLatin1Char(')');
}

QString WlanConnectText(const QString& phoneName)
{
    return phoneName + QStringLiteral("\t(WLAN)");
}
