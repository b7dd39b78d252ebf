/*
 * Filters and names the serial ports that a USB scan lists. It drops a phone's duplicate modem
 * port, recognises phone ports by their description, checks a port name before it is opened, and
 * joins or splits the phone;port names of USB slots. RemoveModemDuplicates edits the parallel name
 * and description lists in place, and the other functions are pure string functions.
 */
#include "screen/UsbPhonePorts.h"

namespace {

// Communicator models whose USB port is not the phone application's.
const char* const kExcludedModels[] = {"Nokia 9300", "Nokia 9500", "Nokia 7710", "Nokia 7700"};

}  // namespace

void RemoveModemDuplicates(QStringList& names, QStringList& descriptions, const UsbPlaceLookup& places)
{
    // i advances only when nothing is removed, so the entry that slides into position i is checked
    // too. Names and descriptions are removed together so the two lists stay parallel.
    for (qsizetype i = 0; i < descriptions.size();) {
        const QString& d = descriptions[i];
        bool drop = false;
        if (d.contains(QLatin1String("Nokia")) && d.contains(QLatin1String("Modem"))) {
            // A description ending in " Modem" loses that word and is trimmed of the space left
            // behind; the entry goes when another entry's description is exactly that text.
            const QString data = QString(d).remove(QLatin1String("Modem")).trimmed();
            for (qsizetype j = 0; j < descriptions.size() && !drop; ++j)
                drop = j != i && descriptions[j] == data;
        }
        if (drop) {
            names.removeAt(i);
            descriptions.removeAt(i);
        } else {
            ++i;
        }
    }
    // Without a lookup, only the description rule above applies.
    if (!places)
        return;
    // Filled after the first pass, so where[i] lines up with the shortened lists.
    std::vector<SerialPortEntry> where;
    for (const QString& name : names)
        where.push_back(places(name));
    auto known = [](const SerialPortEntry& p) { return !p.usbDevice.isEmpty() && p.usbInterface >= 0; };
    std::vector<bool> drop(size_t(names.size()), false);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const SerialPortEntry& a = where[size_t(i)];
        // Only phone ports: a multi-port adapter lists all its ports alike and keeps them all; a
        // port named as the modem goes by the rule above.
        if (!known(a) || !PhonePortName(descriptions[i]) || descriptions[i].contains(QLatin1String("Modem")))
            continue;
        // Entry i goes when another known port of the same device, with the same description, has
        // a higher interface number. For interfaces 0, 2 and 4 sharing one description, 0 goes (2
        // is higher), 2 goes (4 is higher) and only 4 stays.
        for (qsizetype j = 0; j < names.size() && !drop[size_t(i)]; ++j) {
            const SerialPortEntry& b = where[size_t(j)];
            drop[size_t(i)] = j != i && known(b) && b.usbDevice == a.usbDevice && descriptions[j] == descriptions[i] &&
                              b.usbInterface > a.usbInterface;
        }
    }
    // Removal runs from the end, so the indices still to be removed keep matching the drop flags
    // computed before any removal.
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        if (drop[size_t(i)]) {
            names.removeAt(i);
            descriptions.removeAt(i);
        }
}

std::optional<QString> PhonePortName(const QString& description)
{
    // The first rule needs both the " Application Port" marker and a vendor marker; the name is
    // the text before the port marker.
    const qsizetype app = description.indexOf(QLatin1String(" Application Port"));
    if (app >= 0 && description.contains(QLatin1String("Sony Ericsson")))
        return description.left(app);
    if (!description.contains(QLatin1String("Nokia")) || !description.contains(QLatin1String("USB")))
        return std::nullopt;
    for (const char* model : kExcludedModels)
        if (description.contains(QLatin1String(model)))
            return std::nullopt;
    // The name is the text before " USB"; a position of 4 or less gives nothing, so a name has at
    // least five characters.
    const qsizetype usb = description.indexOf(QLatin1String(" USB"));
    if (usb > 4)
        return description.left(usb);
    return std::nullopt;
}

bool IsUsablePortName(const QString& name)
{
    constexpr qsizetype kMaxLength = 255;
    if (name.isEmpty() || name.size() > kMaxLength)
        return false;
    auto plain = [](QStringView part) {
        // A part that is empty or starts with "." fails, which refuses ".", "..", and the empty
        // parts that "//" or a trailing "/" produce.
        if (part.isEmpty() || part.startsWith(QLatin1Char('.')))
            return false;
        for (const QChar c : part) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                            c == QLatin1Char('-') || c == QLatin1Char('.');
            if (!ok)
                return false;
        }
        return true;
    };
    // A name without a leading "/" must be a single plain part: "ttyUSB0" passes, while "a/b"
    // fails on the "/".
    if (!name.startsWith(QLatin1Char('/')))
        return plain(name);
    if (!name.startsWith(QLatin1String("/dev/")))
        return false;
    // "/dev/serial/by-id/x" splits after "/dev/" into "serial", "by-id" and "x", and each part is
    // checked.
    const QStringList parts = name.mid(5).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (!plain(part))
            return false;
    return true;
}

QString MakeUsbName(const QString& phoneName, const QString& portName)
{
    // UsbNamePort splits at the last ";", and IsUsablePortName refuses ";" in port names, so a ";"
    // inside the phone's name still yields the right port.
    return phoneName + QLatin1Char(';') + portName;
}

QString UsbNamePort(const QString& usbName)
{
    // For example, "A;B;ttyACM0" gives "ttyACM0", and a name without ";" gives an empty string.
    const qsizetype semicolon = usbName.lastIndexOf(QLatin1Char(';'));
    return semicolon < 0 ? QString() : usbName.mid(semicolon + 1);
}

