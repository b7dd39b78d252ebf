/*
 * Turns the links' and settings' state into the connection panel's HTML page. CollectPanelState
 * reads every USB, WLAN and Bluetooth slot into a PanelState record. BuildPanelHtml turns that
 * record into table rows, footnotes, help and install links, then fills the page frame's
 * placeholders. While building it also reports what it found: listedPhone, listening, and
 * releasePorts, the ports the caller must drop from the Bluetooth slots. PanelPageForControl then
 * rewrites picture sources into the form the HTML control loads.
 */
#include "screen/ConnectionPanel.h"

#include <cerrno>
#include <map>

#include "core/Settings.h"
#include "link/SerialLink.h"
#include "link/SerialPorts.h"
#include "link/UdpAutodetect.h"
#include "screen/ViewSettings.h"

namespace {

// Each placeholder is an empty pair of comment markers that must match kPageFrame character for
// character, since QString::replace silently leaves an unmatched marker in the page.
const QString kTitlePlace = QStringLiteral("<!-- {TITLE} --><!-- {/TITLE} -->");
const QString kIconPlace = QStringLiteral("<!-- {ICON} --><!-- {/ICON} -->");
const QString kStatusPlace = QStringLiteral("<!-- {CONNECTION-STATUS} --><!-- {/CONNECTION-STATUS} -->");
const QString kTablePlace = QStringLiteral("<!-- {TABLE} --><!-- {/TABLE} -->");

// The page around the table: a 1-pixel frame, the white header with title, logo and connection
// status, a grey band and the table's column captions.
const QString kPageFrame = QStringLiteral(
    "<html><head><style type=\"text/css\">"
    ".typetext { font-family: Tahoma; font-size: 11px; }"
    ".desctext { font-family: Tahoma; font-size: 11px; }"
    ".smalltext { font-family: Tahoma; font-size: 10px; }"
    "a { color: #000000; text-decoration: none; }"
    "a:link { color: #000000; text-decoration: none; }"
    "a:visited { color: #000000; text-decoration: none; }"
    "a:hover { color: #0000CC; text-decoration: none; }"
    "a:active { color: #000099; text-decoration: none; }"
    "</style></head>"
    "<body leftmargin=0 topmargin=0 rightmargin=0 bottommargin=0 scroll=no "
    "style=\"margin: 0px; overflow: hidden\" bgcolor=\"#FFFFFF\">"
    "<table width=\"100%\" height=\"100%\" cellspacing=0 cellpadding=0 border=0>"
    "<tr><td colspan=3 height=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" height=1></td></tr>"
    "<tr><td width=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" width=1></td><td valign=top>"
    "<table width=\"100%\" cellspacing=0 cellpadding=0 border=0>"
    "<tr><td bgcolor=\"#FFFFFF\" height=35>"
    "<table width=\"100%\" cellspacing=0 cellpadding=0 border=0>"
    "<tr><td valign=top style=\"font-family: Tahoma; font-size: 15pt; color: #848284\">&nbsp;<b>"
    "<!-- {TITLE} --><!-- {/TITLE} --></b></td>"
    "<td width=45 rowspan=3 align=center valign=middle><!-- {ICON} --><!-- {/ICON} --></td></tr>"
    "<tr><td height=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" height=1></td></tr>"
    "<tr><td height=20 valign=middle><font face=\"MS Sans Serif\" color=\"#000000\" style=\"font-size: 11px\">"
    "&nbsp;<b><!-- {CONNECTION-STATUS} --><!-- {/CONNECTION-STATUS} --></b></font></td></tr>"
    "</table></td></tr>"
    "<tr><td height=1 bgcolor=\"#FFFFFF\"><img src=\"res:e.gif\" height=1></td></tr>"
    "<tr><td height=3 bgcolor=\"#D6D3CE\"><img src=\"res:e.gif\" height=3></td></tr>"
    "<tr><td height=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" height=1></td></tr>"
    "<tr><td bgcolor=\"#FFFFFF\" valign=top>"
    "<table width=\"100%\" cellspacing=0 cellpadding=0 border=0 class=desctext "
    "style=\"font-family: Tahoma; font-size: 11px\">"
    "<tr bgcolor=\"#D6D3CE\"><td colspan=3 class=typetext>&nbsp;Type</td>"
    "<td width=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" width=1></td>"
    "<td width=1 bgcolor=\"#FFFFFF\"><img src=\"res:e.gif\" width=1></td>"
    "<td colspan=4 class=desctext>&nbsp;Description</td>"
    "<td colspan=4 class=desctext>&nbsp;Status</td></tr>"
    "<tr><td colspan=20 height=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" height=1></td></tr>"
    "<!-- {TABLE} --><!-- {/TABLE} -->"
    "</table></td></tr></table></td>"
    "<td width=1 bgcolor=\"#FFFFFF\"><img src=\"res:e.gif\" width=1></td></tr>"
    "<tr><td colspan=3 height=1 bgcolor=\"#FFFFFF\"><img src=\"res:e.gif\" height=1></td></tr>"
    "</table></body></html>");

// Appended once after all port rows, to separate them from the footnotes.
const QString kSpacerRow = QStringLiteral("<tr><td height=2><img src=\"res:e.gif\" height=2></td></tr>");

// One port row; the arguments in the order the row template takes them.
struct RowArgs {
    QString type;
    // kind and index only go into an HTML comment inside the row, so they change nothing that is
    // shown.
    QString kind;
    int index = 0;
    QString description;
    // prefix and suffix wrap the switch link; the Bluetooth placeholder row passes "<!--" and
    // "-->" to hide the link, picture and note.
    QString prefix;
    QString linkKind;
    int linkIndex = 0;
    // Either "un" or empty, giving the picture "unchecked.gif" or "checked.gif".
    QString un;
    // The footnote number shown as a superscript, or empty when the row has none.
    QString note;
    QString suffix;
};

QString PortRow(const RowArgs& a)
{
    // Concatenated rather than formatted: descriptions carry outside text.
    return QStringLiteral("<tr><td colspan=3>") + a.type + QStringLiteral("</td><td colspan=2></td><!-- ") + a.kind +
           QLatin1Char(' ') + QString::number(a.index) + QStringLiteral(" --><td colspan=4>") + a.description +
           QStringLiteral("</td><td align=left colspan=4>&nbsp;") + a.prefix + QStringLiteral("<a href=\"switch://") +
           a.linkKind + QLatin1Char('/') + QString::number(a.linkIndex) +
           QStringLiteral("\"><img align=absmiddle vspace=0 hspace=0 border=0 src=\"res:") + a.un +
           QStringLiteral("checked.gif\"></a><font color=\"#990000\" style=\"font-size: 11px\"> <sup>") + a.note +
           QStringLiteral("<font color=\"white\">1</font></sup></font>") + a.suffix +
           QStringLiteral("</td></tr><tr><td height=1 colspan=20><img src=\"res:e.gif\" height=1></td></tr>");
}

QString PortSwitch(const QString& kind, int slot, bool active)
{
    return QStringLiteral(" [ <a href=\"switch2://") + kind + QLatin1Char('/') + QString::number(slot) +
           QStringLiteral("\"><u><b><font color=#0000cc>") +
           (active ? QStringLiteral("CLOSE") : QStringLiteral("OPEN PORT")) + QStringLiteral("</font></b></u></a> ]");
}

const std::map<int, QString>& NoteTexts()
{
    // The keys are the note numbers that UsbNote and SerialNote return; BuildPanelHtml looks them
    // up with at(), so a new note number needs its text here or the lookup throws.
    static const std::map<int, QString> texts = {
        {4, QStringLiteral("Port in use by another program.")},
        {5, QStringLiteral("Port not found.")},
        {7, QStringLiteral("General COMx failure.")},
        {8, QStringLiteral("XP bluetooth driver fix activated.")},
        {9, QStringLiteral("Port is not a serial device.")},
    };
    return texts;
}

// The note of a waiting USB port: none while no open has failed yet.
int UsbNote(const PanelLinkState& link)
{
    // An open or stopped USB port has no note.
    if (link.state != PanelPortState::Waiting)
        return 0;
    switch (ClassifyOpenError(link.lastError)) {
    case PortOpenFailure::None: return 0;
    case PortOpenFailure::AccessDenied:
    // Access refused and a busy port share the "in use" note.
    case PortOpenFailure::InUse: return 4;
    case PortOpenFailure::NotFound: return 5;
    case PortOpenFailure::NotSerial: return 9;
    case PortOpenFailure::Other: return 7;
    }
    // Reached only for a value outside the enum.
    return 0;
}

// A Bluetooth slot's note: a busy or not yet failed slot counts as a general failure.
int SerialNote(const PanelSerialSlot& slot)
{
    // A slot that is open or stopped shows note 8 only when its btHack setting is on.
    if (slot.link.state != PanelPortState::Waiting)
        return slot.btHack ? 8 : 0;
    switch (ClassifyOpenError(slot.link.lastError)) {
    case PortOpenFailure::AccessDenied: return 4;
    case PortOpenFailure::NotFound: return 5;
    case PortOpenFailure::NotSerial: return 9;
    // This covers None and InUse, so a waiting slot whose lastError is still 0 gets note 7.
    default: return 7;
    }
}

QString NoteText(int note)
{
    // Zero becomes an empty string, so the row's superscript shows only its white filler.
    return note ? QString::number(note) : QString();
}

QString Esc(const QString& outside)
{
    // toHtmlEscaped replaces <, >, & and the double quote, which PanelPageForControl relies on.
    return outside.toHtmlEscaped();
}

}  // namespace

PortOpenFailure ClassifyOpenError(int error)
{
    // Maps an errno from a failed port open to the reason the notes report.
    switch (error) {
    case 0:
        return PortOpenFailure::None;
    // The path or the device behind it does not exist.
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return PortOpenFailure::NotFound;
    // The path opened but does not lead to a terminal device.
    case ENOTTY:
        return PortOpenFailure::NotSerial;
    case EACCES:
    case EPERM:
        return PortOpenFailure::AccessDenied;
    case EBUSY:
        return PortOpenFailure::InUse;
    // Any other errno ends up as note 7, the general failure.
    default:
        return PortOpenFailure::Other;
    }
}

PanelLinkState PanelLinkStateOf(const CSerialLink& link)
{
    PanelLinkState s;
    // Open takes precedence: a running thread without an open port is waiting, and no thread at
    // all means stopped.
    s.state = link.IsOpen() ? PanelPortState::Open
              : link.IsThreadRunning() ? PanelPortState::Waiting
                                       : PanelPortState::Stopped;
    s.lastError = link.LastOpenError();
    s.connected = link.IsConnected();
    s.held = link.GreetingsHeld();
    return s;
}

QString PanelPhoneName(const QString& name)
{
    // Length is counted in UTF-16 units, so a 40-unit name is shown whole.
    if (name.size() <= kPanelPhoneNameShown)
        return name;
    qsizetype keep = kPanelPhoneNameShown;
    // For a 45-unit name whose 40th unit starts a surrogate pair, 39 units are kept, then the
    // ellipsis U+2026 is added.
    if (name[keep - 1].isHighSurrogate())
        --keep;  // never half a character
    return name.left(keep) + QChar(0x2026);
}

QString UsbDisplayName(const QString& usbName)
{
    // "Phone;7" gives "Phone"; ";7" keeps its whole text, because a semicolon at index 0 does not
    // count.
    const qsizetype semicolon = usbName.indexOf(QLatin1Char(';'));
    return semicolon > 0 ? usbName.left(semicolon) : usbName;
}

PanelPage BuildPanelHtml(const PanelState& state)
{
    PanelPage page;
    // From zoom 2 up, the rows add port names, addresses and the OPEN PORT / CLOSE switches.
    const bool detailed = state.zoom >= 2;
    QString rows;
    // A map keyed by note number, so each used note gets one footnote, in ascending order.
    std::map<int, bool> notes;

    bool usbRow = false;
    for (int slot = 0; slot < kPanelUsbSlots; ++slot) {
        const PanelUsbSlot& usb = state.usb[size_t(slot)];
        const QString name = UsbDisplayName(usb.name);
        // Slots without a link, or whose name is empty before the first ";", get no row.
        if (!usb.exists || name.isEmpty())
            continue;
        const bool active = usb.link.IsActive();
        const bool helloLink = state.connectFromPc && !usb.link.connected;
        QString description = QStringLiteral("<b>");
        if (helloLink)
            description += QStringLiteral("<a href=\"switch2://HELLO/") + QString::number(slot) + QStringLiteral("\"><u>");
        description += Esc(name);
        if (helloLink)
            description += QStringLiteral("</u></a>");
        description += QStringLiteral("</b>");
        if (detailed)
            description += QStringLiteral(" on <font color=darkgreen>") + Esc(usb.portName) + QStringLiteral("</font>") +
                           PortSwitch(QStringLiteral("USB"), slot, active);
        const int note = UsbNote(usb.link);
        if (note)
            notes[note] = true;
        rows += PortRow({QStringLiteral("<nobr>USB&nbsp;"), QStringLiteral("USB"), 0, description, QString(),
                         QStringLiteral("USB"), slot, active ? QString() : QStringLiteral("un"), NoteText(note),
                         QString()});
        usbRow = true;
    }

    // Without the detector's socket, no WLAN rows are built, even if the record holds slots.
    if (state.detectorCreated) {
        for (int slot = 0; slot < kPanelWlanSlots; ++slot) {
            const PanelWlanSlot& phone = state.wlan[size_t(slot)];
            if (!phone.occupied)
                continue;
            QString description = QStringLiteral("<b>");
            if (!phone.connected)
                description += QStringLiteral("<a href=\"switch://WLAN/") + QString::number(slot) +
                               QStringLiteral("\"><u><font color=\"#0000") + QChar(0xDF) + QChar(0xDF) +
                               QStringLiteral("\">");
            description += Esc(PanelPhoneName(phone.name));
            if (!phone.connected)
                description += QStringLiteral("</font></u></a>");
            description += QStringLiteral("</b>");
            if (detailed)
                description += QStringLiteral(" on <font color=darkgreen>") + Esc(phone.address) + QStringLiteral("</font>");
            rows += PortRow({QStringLiteral("<nobr>WLAN&nbsp;"), QStringLiteral("WLAN"), slot, description, QString(),
                             QStringLiteral("WLAN"), slot, phone.connected ? QString() : QStringLiteral("un"),
                             QString(), QString()});
            // Set for any listed phone; the view uses it to mark a phone as listed.
            page.listedPhone = true;
        }
    }

    bool serialRow = false;
    for (int slot = 0; slot < kPanelSerialSlots; ++slot) {
        // Because this breaks rather than skips, every slot after the first unconfigured or
        // released one stays unlisted.
        const PanelSerialSlot& serial = state.serial[size_t(slot)];
        // A port freed earlier in this build has left its slots empty.
        if (serial.port.isEmpty() || page.releasePorts.contains(serial.port, Qt::CaseInsensitive))
            break;
        // An open port is there, listed or not (a pseudo-terminal is never listed).
        if (!serial.portPresent && serial.link.state != PanelPortState::Open)
            continue;
        // A port whose enumerated description holds both texts is a phone's USB port; it gets no
        // row, and the caller drops it from every Bluetooth slot.
        if (serial.friendlyName.contains(QLatin1String("Nokia")) && serial.friendlyName.contains(QLatin1String("USB"))) {
            // A phone's USB port is never a Bluetooth slot.
            page.releasePorts.append(serial.port);
            continue;
        }
        // Active means waiting or open; it picks the checked picture and the CLOSE label.
        const bool active = serial.link.IsActive();
        QString description = QStringLiteral("<font color=darkgreen>") + Esc(serial.port) + QStringLiteral("</font>");
        if (detailed && !serial.friendlyName.isEmpty())
            description += QStringLiteral(" (") + Esc(serial.friendlyName) + QLatin1Char(')');
        // The phone on a port that stays open after a Disconnect is connected again from here.
        if (serial.link.state == PanelPortState::Open && serial.link.held && !serial.link.connected)
            description += QStringLiteral(" [ <a href=\"switch2://SERIALHELLO/") + QString::number(slot) +
                           QStringLiteral("\"><u><b><font color=#0000cc>CONNECT</font></b></u></a> ]");
        description += PortSwitch(QStringLiteral("SERIAL"), slot, active);
        const int note = SerialNote(serial);
        if (note)
            notes[note] = true;
        rows += PortRow({QStringLiteral("<nobr>BT&nbsp;"), QStringLiteral("SERIAL"), slot, description, QString(),
                         QStringLiteral("SERIAL"), slot, active ? QString() : QStringLiteral("un"), NoteText(note),
                         QString()});
        serialRow = true;
    }

    // With no USB row, a placeholder is shown: its description opens an HTML comment and its note
    // closes it, so the link and picture between them are hidden.
    if (!usbRow)
        rows += PortRow({QStringLiteral("<nobr>USB&nbsp;"), QStringLiteral("USB"), 0,
                         QStringLiteral("<b>No phone found!</b><!-- "), QString(), QStringLiteral("USB"), 0, QString(),
                         QStringLiteral(" -->"), QString()});
    if (!serialRow)
        rows += PortRow({QStringLiteral("<nobr>BT&nbsp;"), QStringLiteral("SERIAL"), 0,
                         QStringLiteral("<!center><a href=\"switch://setup/\"><font color=blue><u>Configure "
                                        "Bluetooth</u></font></a></center>"),
                         QStringLiteral("<!--"), QStringLiteral("SERIAL"), 0, QString(), QString(),
                         QStringLiteral("-->")});
    rows += kSpacerRow;

    // Listening depends on link states alone, so a Bluetooth slot that is open but unlisted still
    // counts.
    for (const auto& usb : state.usb)
        if (usb.exists && usb.link.state == PanelPortState::Open)
            page.listening = true;
    for (const auto& serial : state.serial)
        if (serial.link.state == PanelPortState::Open)
            page.listening = true;

    // Footnotes.
    const QString gap2 = QStringLiteral("<tr><td colspan=5 height=2></td><td></td></tr>");
    const QString greyRule = QStringLiteral("<tr><td bgcolor=\"#828282\" colspan=5 height=1></td><td></td></tr>");
    // The grey rule sits above the footnotes when there are any, and otherwise follows a taller
    // gap.
    if (!notes.empty())
        rows += gap2 + greyRule;
    for (const auto& [note, used] : notes)
        rows += QStringLiteral("<tr><td colspan=20><font color=\"#990000\"><sup>") + QString::number(note) +
                QStringLiteral(" </sup></font>") + NoteTexts().at(note) + QStringLiteral("</td></tr>");
    if (!notes.empty())
        rows += gap2;
    else
        rows += QStringLiteral("<tr><td colspan=5 height=5></td><td></td></tr>") + greyRule;
    rows += QStringLiteral("<tr><td colspan=5 height=3></td><td></td></tr>");

    rows += QStringLiteral(
        "<tr><td colspan=20><b>Help me</b> connect by <a href=\"switch://help/1\"><font color=#0000cc><u><b>USB</b>"
        "</u></font></a> or <a href=\"switch://help/2\"><font color=#0000cc><u><b>Bluetooth</b></u></font></a>!</b>"
        "</td></tr>");

    const QString installBefore = QStringLiteral("<tr><td colspan=5 height=7></td><td></td></tr>");
    const QString installAfter = QStringLiteral("<tr><td colspan=5 height=6></td><td></td></tr>");
    // A user who has never connected is offered the install link; otherwise it appears only while
    // installLatest is set.
    if (!state.connectedOnce)
        rows += installBefore +
                QStringLiteral("<tr><td colspan=20><img vspace=0 hspace=0 border=0 width=2 height=1 src=\"res:e.gif\">"
                               "&raquo; <a href=\"switch://LocalSisFiles/\"><font color=\"#000099\"><u>Install "
                               "Velmar</u></font></a> <font color=\"#990000\"><b>on your phone!</b></font></td></tr>") +
                installAfter;
    else if (state.installLatest)
        rows += installBefore +
                QStringLiteral("<tr><td colspan=20><img vspace=0 hspace=0 border=0 width=2 height=1 src=\"res:e.gif\">"
                               "&raquo; <a href=\"switch://LocalSisFiles/\"><font color=#000099><u>Install the latest "
                               "version</u></font></a> <font color=\"#990000\"><b>on your phone!</b></font></td></tr>") +
                installAfter;

    // The updater's rows are already markup and are appended unescaped.
    rows += state.updateRows;

    QString html = kPageFrame;
    html.replace(kTitlePlace, QStringLiteral("Velmar"));
    html.replace(kIconPlace, QStringLiteral("<img src=\"res:icon.jpg\" valign=middle align=center>"));
    html.replace(kStatusPlace, page.listening ? QStringLiteral("Listening ...") : QStringLiteral("Not connected"));
    // Last: the rows carry outside text, which no later replacement may touch.
    html.replace(kTablePlace, rows);
    page.html = html;
    return page;
}

QString PanelPageForControl(const QString& html)
{
    // Only the page's own picture sources: escaped outside text cannot hold a double quote.
    QString page = html;
    // Only the page's own "res:" sources match, because escaped outside text holds no double quote
    // that could form src=".
    page.replace(QStringLiteral("src=\"res:"), QStringLiteral("src=\"res://Velmar.exe/"));
    return page;
}

PanelState CollectPanelState(const PanelConnections& connections, const ViewSettings& settings,
                             const QString& updateRows)
{
    PanelState state;
    state.zoom = settings.zoom;
    state.connectFromPc = settings.connectFromPc;
    state.connectedOnce = settings.connectedOnce;
    state.installLatest = settings.installLatest;
    for (int slot = 0; slot < kPanelUsbSlots; ++slot) {
        PanelUsbSlot& usb = state.usb[size_t(slot)];
        // Slots without a link keep their default fields, which BuildPanelHtml skips.
        usb.exists = connections.HasUsbLink(slot);
        if (!usb.exists)
            continue;
        usb.name = connections.UsbName(slot);
        usb.portName = connections.UsbPortName(slot);
        usb.link = connections.UsbLinkState(slot);
    }
    state.detectorCreated = connections.DetectorCreated();
    if (state.detectorCreated) {
        for (int slot = 0; slot < kPanelWlanSlots; ++slot) {
            // A null phone means the slot is free, and it stays unoccupied in the record.
            const DetectedPhone* phone = connections.DetectedPhoneAt(slot);
            if (!phone)
                continue;
            PanelWlanSlot& wlan = state.wlan[size_t(slot)];
            wlan.occupied = true;
            wlan.name = phone->NameText();
            wlan.address = phone->address;
            wlan.connected = connections.WlanConnected(slot);
        }
    }
    for (int slot = 0; slot < kPanelSerialSlots; ++slot) {
        PanelSerialSlot& serial = state.serial[size_t(slot)];
        serial.port = GetSerialPort(slot);
        serial.btHack = GetSerialBtHack(slot);
        serial.link = connections.SerialSlotState(slot);
        // An unconfigured port is not looked up and gets index -1.
        const int index = serial.port.isEmpty() ? -1 : FindListedSerialPort(serial.port);
        // A port given by its path is listed whatever it leads to: the open tells what is wrong.
        serial.portPresent = index >= 0 || IsSerialPortPath(serial.port);
        // The index is bounds-checked against SerialPortNames before at(), so a port missing from
        // the name list keeps an empty friendly name.
        if (index >= 0 && index < SerialPortNames.size())
            serial.friendlyName = SerialPortNames.at(index);
    }
    state.updateRows = updateRows;
    return state;
}
