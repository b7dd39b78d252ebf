/*
 * Builds the sorted port list held in SerialPortNumbers and SerialPortNames. EnumerateSerialPorts
 * takes entries from the lister set by SetSerialPortLister, or from SystemSerialPorts when none is
 * set, and keeps a copy for ListedSerialPort. It passes each named entry to AddSerialPort, which
 * keeps the two lists parallel and in SerialPortNameLess order. ReadUsbPlace reads each USB
 * entry's device folder and interface number from the kernel's tty folders. The lookups search the
 * lists by exact name, then ignoring case, or for a path by the device its links lead to, so they
 * see only the last enumeration.
 */
#include "link/SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

QStringList SerialPortNumbers;
QStringList SerialPortNames;

namespace {

SerialPortLister& Lister()
{
    static SerialPortLister lister;
    return lister;
}

std::vector<SerialPortEntry>& LastListed()
{
    // Holds every entry of the last enumeration, including those with an empty name, so
    // ListedSerialPort can return the USB details that the string lists drop.
    static std::vector<SerialPortEntry> ports;
    return ports;
}

// The interface number in a USB interface folder (two hex digits), or -1.
int ReadInterfaceNumber(const QString& folder)
{
    QFile file(folder + QStringLiteral("/bInterfaceNumber"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    // At most 16 bytes are read and the trimmed text is parsed as hex, so a file holding 0a gives
    // 10.
    const int number = file.read(16).trimmed().toInt(&ok, 16);
    return ok && number >= 0 && number <= 255 ? number : -1;
}

// Splits "ttyACM12" into "ttyACM" and "12".
std::pair<QStringView, QStringView> SplitTrailingNumber(const QString& name)
{
    qsizetype i = name.size();
    while (i > 0 && name[i - 1].isDigit())
        --i;
    return {QStringView(name).left(i), QStringView(name).mid(i)};
}

}  // namespace

bool SerialPortNameLess(const QString& a, const QString& b)
{
    const auto [prefixA, numberA] = SplitTrailingNumber(a);
    const auto [prefixB, numberB] = SplitTrailingNumber(b);
    if (const int c = prefixA.compare(prefixB); c != 0)
        return c < 0;
    // Numbers of any length, compared without converting them.
    auto digits = [](QStringView n) {
        // Leading zeros go but one digit stays, so 007 and 7 both become 7, and 0 stays 0.
        while (n.size() > 1 && n[0] == QLatin1Char('0'))
            n = n.mid(1);
        return n;
    };
    const QStringView da = digits(numberA), db = digits(numberB);
    // With leading zeros gone, a longer digit string is the larger number: for ttyACM2 against
    // ttyACM10 the prefixes tie, and 2 has fewer digits than 10, so ttyACM2 comes first.
    if (da.size() != db.size())
        return da.size() < db.size();
    if (const int c = da.compare(db); c != 0)
        return c < 0;
    // Names that are equal apart from leading zeros, such as ttyS01 and ttyS1, fall back to plain
    // text order, so two different names never compare equal.
    return a < b;
}

QString SerialFriendlyName(const SerialPortEntry& port)
{
    // This is checked before the USB flag, so any rfcomm name gets this text whatever its product
    // is.
    if (port.name.startsWith(QLatin1String("rfcomm")))
        return QStringLiteral("Standard Serial over Bluetooth link");
    const QString product = port.product.trimmed();
    if (!port.usb || product.isEmpty() || product.endsWith(QLatin1String(" USB")))
        return product;
    return product + QStringLiteral(" USB");
}

void AddSerialPort(QStringList& names, QStringList& descriptions, const QString& name,
                   const QString& description)
{
    const qsizetype at = names.indexOf(name);
    if (at >= 0) {
        // A duplicate keeps its first description unless that one was empty.
        if (descriptions[at].isEmpty())
            descriptions[at] = description;
        return;
    }
    qsizetype pos = 0;
    // The scan stops at the first name that sorts strictly after the new one, so a new name goes
    // behind names it ties with; the scan is linear in the list size.
    while (pos < names.size() && !SerialPortNameLess(name, names[pos]))
        ++pos;
    names.insert(pos, name);
    descriptions.insert(pos, description);
}

void SetSerialPortLister(SerialPortLister lister)
{
    Lister() = std::move(lister);
}

void ReadUsbPlace(SerialPortEntry& port, const QString& sysClassTty)
{
    // These are cleared first so that a port whose place cannot be read ends with empty and -1,
    // not with values from an earlier read.
    port.usbDevice.clear();
    port.usbInterface = -1;
    if (port.name.isEmpty() || port.name.contains(QLatin1Char('/')))
        return;
    // ttyACM: "device" is the interface itself; ttyUSB: a port folder inside the interface.
    QString folder = QFileInfo(sysClassTty + QLatin1Char('/') + port.name + QStringLiteral("/device")).canonicalFilePath();
    // canonicalFilePath is empty when the link does not exist, which skips the loop. The folder
    // itself is tried first and then its parent, which covers both layouts.
    for (int up = 0; up < 2 && !folder.isEmpty(); ++up) {
        const int number = ReadInterfaceNumber(folder);
        if (number >= 0) {
            port.usbInterface = number;
            port.usbDevice = QFileInfo(folder).path();
            return;
        }
        folder = QFileInfo(folder).path();
    }
}

SerialPortEntry ListedSerialPort(const QString& name)
{
    for (const SerialPortEntry& port : LastListed())
        if (port.name == name)
            return port;
    SerialPortEntry none;
    none.name = name;
    return none;
}

std::vector<SerialPortEntry> SystemSerialPorts()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry port{info.portName(), info.description(), info.hasVendorIdentifier()};
        if (port.usb)
            ReadUsbPlace(port);
        ports.push_back(port);
    }
    // Bound Bluetooth serial ports have no bus device behind them; look for them by name too.
    const QStringList bound = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("rfcomm*")}, QDir::System | QDir::NoDotAndDotDot);
    // An rfcomm port that QSerialPortInfo also reported appears twice in the result; AddSerialPort
    // merges the two into one list entry.
    for (const QString& name : bound)
        ports.push_back({name, QString(), false});
    return ports;
}

void EnumerateSerialPorts()
{
    const std::vector<SerialPortEntry> ports = Lister() ? Lister()() : SystemSerialPorts();
    SerialPortNumbers.clear();
    SerialPortNames.clear();
    LastListed() = ports;
    for (const SerialPortEntry& port : ports) {
        if (port.name.isEmpty())
            continue;
        AddSerialPort(SerialPortNumbers, SerialPortNames, port.name, SerialFriendlyName(port));
    }
}

bool IsSerialPortPath(const QString& name)
{
    return name.startsWith(QLatin1Char('/'));
}

QString SerialPortPath(const QString& nameOrPath)
{
    if (nameOrPath.isEmpty())
        return QString();
    return IsSerialPortPath(nameOrPath) ? nameOrPath : QStringLiteral("/dev/") + nameOrPath;
}

QString SerialPortDevice(const QString& nameOrPath)
{
    if (nameOrPath.isEmpty())
        return QString();
    const QString path = SerialPortPath(nameOrPath);
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // When the path does not exist, canonicalFilePath is empty and the cleaned text is used
    // instead, so /dev//ttyACM0 still matches /dev/ttyACM0.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

int FindListedSerialPort(const QString& nameOrPath)
{
    // A name that is not a path gets only the name lookup. A path that is itself a listed name
    // also stops here, before any file is resolved.
    if (const int index = FindSerialPortIndex(nameOrPath); index >= 0 || !IsSerialPortPath(nameOrPath))
        return index;
    const QString device = SerialPortDevice(nameOrPath);
    for (qsizetype i = 0; i < SerialPortNumbers.size(); ++i)
        if (SerialPortDevice(SerialPortNumbers[i]) == device)
            return int(i);
    return -1;
}

int FindSerialPortIndex(const QString& name)
{
    // Linux names differ by case alone (ttyS0, ttys0); Windows names do not (COM4, com4).
    if (const qsizetype exact = SerialPortNumbers.indexOf(name); exact >= 0)
        return int(exact);
    // This is reached only when no exact match exists, and it returns the first name that is equal
    // when case is ignored.
    for (qsizetype i = 0; i < SerialPortNumbers.size(); ++i)
        if (SerialPortNumbers[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
