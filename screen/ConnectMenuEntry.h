#pragma once
// One item of the main window's "Connect ..." popup: a phone the view can connect from the PC.
// The view lists them; the frame shows them (escaping the outside text) and sends the id back to
// the view when one is chosen.
#include <vector>

#include <QString>

struct ConnectMenuEntry {
    int id = 0;          // ID_CONNECT_USB_FIRST + slot, or ID_CONNECT_WLAN_FIRST + slot
    QString text;        // unescaped; the part after the last tab goes to the shortcut column
    bool checked = false;
    bool enabled = true;
};

// A USB port's item text from its USB name "<name>;<port>": the name, a tab and the port in
// brackets ("Nokia N95;7" gives "Nokia N95\t(COM7)", "Nokia N95;ttyACM0" gives
// "Nokia N95\t(ttyACM0)"). A name without ";" after its first character is used unchanged.
QString UsbConnectText(const QString& usbName);
// A detected phone's item text: its name, a tab and "(WLAN)".
QString WlanConnectText(const QString& phoneName);
