#include "link/SerialPorts.h"

#include <QDir>
#include <QSerialPortInfo>

QStringList SerialPortNumbers;
QStringList SerialPortNames;

namespace {

SerialPortLister& Lister()
{
    static SerialPortLister lister;
    return lister;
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
        while (n.size() > 1 && n[0] == QLatin1Char('0'))
            n = n.mid(1);
        return n;
    };
    const QStringView da = digits(numberA), db = digits(numberB);
    if (da.size() != db.size())
        return da.size() < db.size();
    if (const int c = da.compare(db); c != 0)
        return c < 0;
    return a < b;
}

QString SerialFriendlyName(const SerialPortEntry& port)
{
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
        if (descriptions[at].isEmpty())
            descriptions[at] = description;
        return;
    }
    qsizetype pos = 0;
    while (pos < names.size() && !SerialPortNameLess(name, names[pos]))
        ++pos;
    names.insert(pos, name);
    descriptions.insert(pos, description);
}

void SetSerialPortLister(SerialPortLister lister)
{
    Lister() = std::move(lister);
}

std::vector<SerialPortEntry> SystemSerialPorts()
{
    std::vector<SerialPortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back({info.portName(), info.description(), info.hasVendorIdentifier()});
    // Bound Bluetooth serial ports have no bus device behind them; look for them by name too.
    const QStringList bound = QDir(QStringLiteral("/dev"))
                                  .entryList({QStringLiteral("rfcomm*")}, QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : bound)
        ports.push_back({name, QString(), false});
    return ports;
}

void EnumerateSerialPorts()
{
    const std::vector<SerialPortEntry> ports = Lister() ? Lister()() : SystemSerialPorts();
    SerialPortNumbers.clear();
    SerialPortNames.clear();
    for (const SerialPortEntry& port : ports) {
        if (port.name.isEmpty())
            continue;
        AddSerialPort(SerialPortNumbers, SerialPortNames, port.name, SerialFriendlyName(port));
    }
}

int FindSerialPortIndex(const QString& name)
{
    // Linux names differ by case alone (ttyS0, ttys0); Windows names do not (COM4, com4).
    if (const qsizetype exact = SerialPortNumbers.indexOf(name); exact >= 0)
        return int(exact);
    for (qsizetype i = 0; i < SerialPortNumbers.size(); ++i)
        if (SerialPortNumbers[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}
