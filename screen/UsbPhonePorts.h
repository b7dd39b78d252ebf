#pragma once
// The rules by which the USB port scan tells phone ports from other serial ports and names them,
// and the texts of those names in menus. Pure functions over the port lists.
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "link/SerialPorts.h"

// Where a listed port sits on the USB (ListedSerialPort in the program; a fixture in tests).
using UsbPlaceLookup = std::function<SerialPortEntry(const QString& portName)>;

// Drops a phone's modem port when the same phone's data port is listed too: a description with
// "Nokia" and "Modem" whose text without "Modem" (trimmed) equals another port's description.
// Where every port of a phone has the same description (as the ports of one USB device do here),
// the interface numbers decide: of the phone ports of one USB device with one description (not
// named as a modem), only the one with the highest interface number stays (the modem is the
// phone's first function).
// names and descriptions are parallel lists.
void RemoveModemDuplicates(QStringList& names, QStringList& descriptions, const UsbPlaceLookup& places = {});

// The phone's name when the description marks a phone port, else nothing.
std::optional<QString> PhonePortName(const QString& description);

// A port name that may be opened as it is listed: a plain system name (letters, digits, "_", "-",
// "." and not starting with "."), or an absolute path under /dev without "." or ".." parts. Port
// names come from the system's device list and from the settings file; a Bluetooth slot's port
// given by any other path is opened too, and refused by the open when it is no serial device.
bool IsUsablePortName(const QString& name);

// The USB name of a slot: the phone's name, ";" and the port's system name.
QString MakeUsbName(const QString& phoneName, const QString& portName);
// The port's system name of a USB name (after the last ";"), empty when there is none.
QString UsbNamePort(const QString& usbName);

