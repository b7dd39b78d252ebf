#pragma once
// The serial ports of the PC, as the USB port scan, the connection panel and the serial settings
// page see them. A port is known by its system name (ttyACM0, rfcomm0); its device is "/dev/"
// and that name.
#include <functional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

// One port as the system reports it.
struct SerialPortEntry {
    SerialPortEntry(QString name_ = {}, QString product_ = {}, bool usb_ = false, QString usbDevice_ = {},
                    int usbInterface_ = -1)
        : name(std::move(name_)), product(std::move(product_)), usb(usb_), usbDevice(std::move(usbDevice_)),
          usbInterface(usbInterface_)
    {
    }

    QString name;     // system name: ttyACM0, rfcomm0
    QString product;  // the device's product text, empty when unknown
    bool usb = false;
    // Where a USB port sits: its USB device (the same text for every port of one device) and the
    // number of its USB interface (bInterfaceNumber); empty and -1 when not known.
    QString usbDevice;
    int usbInterface;
};

// Fills usbDevice and usbInterface of a port from the kernel's device tree (the tty class folder
// "<sysClassTty>/<name>/device" leads to the USB interface, or to a child of it).
void ReadUsbPlace(SerialPortEntry& port, const QString& sysClassTty = QStringLiteral("/sys/class/tty"));
// The port of this name as the last EnumerateSerialPorts listed it (only its name set when it was
// not listed).
SerialPortEntry ListedSerialPort(const QString& name);

// The ports found by the last EnumerateSerialPorts, in natural order (ttyACM2 before ttyACM10),
// each once; the list keeps the name that stands for the port number of the Windows program.
extern QStringList SerialPortNumbers;
// For each port its description (see SerialFriendlyName), or an empty text.
extern QStringList SerialPortNames;

using SerialPortLister = std::function<std::vector<SerialPortEntry>()>;
// Replaces the system's port list (tests); an empty lister restores it.
void SetSerialPortLister(SerialPortLister lister);
// The system's ports: QSerialPortInfo, and the Bluetooth serial ports in /dev.
std::vector<SerialPortEntry> SystemSerialPorts();

// Rebuilds SerialPortNumbers and SerialPortNames from the port lister.
void EnumerateSerialPorts();
// Index of the port with this name (an exact match first, else ignoring case), or -1.
int FindSerialPortIndex(const QString& name);

// A port given by its path rather than its system name: a stable name under /dev/serial, a
// symbolic link, a pseudo-terminal. Such a port is opened whatever the path looks like; the open
// refuses what leads to no serial device.
bool IsSerialPortPath(const QString& name);
// Index of the listed port that a port name or path stands for: the name itself, else the port
// whose device the path leads to ("/dev/serial/by-id/..." -> ttyACM0); -1 when none.
int FindListedSerialPort(const QString& nameOrPath);
// The path a port name or path is opened by: "/dev/" and the name, or the path as given ("ttyACM0"
// -> "/dev/ttyACM0"). Its links are followed at each open, so a stable name under /dev/serial
// reaches its phone wherever the system puts it.
QString SerialPortPath(const QString& nameOrPath);
// The device that path leads to now, with symbolic links resolved when it exists
// ("/dev/serial/by-id/..." -> "/dev/ttyACM0"): to tell whether two names are one port.
QString SerialPortDevice(const QString& nameOrPath);

// The description a port is shown with, made so that the phone-port rules of the USB scan apply:
// a USB port "<product> USB", a Bluetooth serial port "Standard Serial over Bluetooth link",
// any other port its product text.
QString SerialFriendlyName(const SerialPortEntry& port);
// Adds one port to the parallel lists: a name already listed only gains a description it lacked;
// a new one goes before the first name that sorts after it.
void AddSerialPort(QStringList& names, QStringList& descriptions, const QString& name,
                   const QString& description);
// Natural order of port names: the text before the trailing number, then the number.
bool SerialPortNameLess(const QString& a, const QString& b);
