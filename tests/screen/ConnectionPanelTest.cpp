// The connection panel's page over its states: the exact rows, notes, status, help and install
// lines, and outside texts that stay text.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include <QTextBlock>
#include <QTextDocument>

#include "core/Settings.h"
#include "link/SerialPorts.h"
#include "link/UdpAutodetect.h"
#include "screen/ConnectionPanel.h"
#include "screen/ViewSettings.h"
#include "tests/link/LinkTestSupport.h"

namespace {

// The port row as the page describes it, filled in its argument order.
QString Row(const QString& type, const QString& kind, int index, const QString& description, const QString& prefix,
            const QString& linkKind, int linkIndex, const QString& un, const QString& note, const QString& suffix)
{
    // Filled with asprintf, whose %s takes UTF-8, hence each toUtf8. The HTML comment carries kind
    // and index, the switch link carries linkKind and linkIndex, and prefix plus un choose the
    // switch picture: an empty un gives checked.gif, "un" gives unchecked.gif. The note sits in
    // the superscript before a white 1, and suffix ends the cell.
    return QString::asprintf(
        "<tr><td colspan=3>%s</td><td colspan=2></td><!-- %s %d --><td colspan=4>%s</td><td align=left "
        "colspan=4>&nbsp;%s<a href=\"switch://%s/%d\"><img align=absmiddle vspace=0 hspace=0 border=0 "
        "src=\"res:%schecked.gif\"></a><font color=\"#990000\" style=\"font-size: 11px\"> <sup>%s<font "
        "color=\"white\">1</font></sup></font>%s</td></tr><tr><td height=1 colspan=20><img src=\"res:e.gif\" "
        "height=1></td></tr>",
        type.toUtf8().constData(), kind.toUtf8().constData(), index, description.toUtf8().constData(),
        prefix.toUtf8().constData(), linkKind.toUtf8().constData(), linkIndex, un.toUtf8().constData(),
        note.toUtf8().constData(), suffix.toUtf8().constData());
}

QString UsbRow(int slot, const QString& description, bool active, const QString& note = {})
{
    // USB rows always write index 0 into the HTML comment; only the switch link carries the slot.
    // An inactive link shows the unchecked switch.
    return Row("<nobr>USB&nbsp;", "USB", 0, description, "", "USB", slot, active ? "" : "un", note, "");
}
QString WlanRow(int slot, const QString& description, bool connected)
{
    // Detected phones use their slot both in the comment and in the switch, which is checked only
    // while connected.
    return Row("<nobr>WLAN&nbsp;", "WLAN", slot, description, "", "WLAN", slot, connected ? "" : "un", "", "");
}
QString BtRow(int slot, const QString& description, bool active, const QString& note = {})
{
    // Bluetooth rows are written with the SERIAL kind throughout.
    return Row("<nobr>BT&nbsp;", "SERIAL", slot, description, "", "SERIAL", slot, active ? "" : "un", note, "");
}

// The description opens an HTML comment that the note closes, so the switch picture and
// superscript between them are hidden and only the message shows.
const QString kNoPhone = Row("<nobr>USB&nbsp;", "USB", 0, "<b>No phone found!</b><!-- ", "", "USB", 0, "", " -->", "");
// Prefix and suffix wrap the switch cell in an HTML comment, leaving only the setup link visible.
const QString kConfigureBt = Row("<nobr>BT&nbsp;", "SERIAL", 0,
                                 "<!center><a href=\"switch://setup/\"><font color=blue><u>Configure "
                                 "Bluetooth</u></font></a></center>",
                                 "<!--", "SERIAL", 0, "", "", "-->");
// The spacer row that always separates the port rows from the notes.
const QString kSpacer = "<tr><td height=2><img src=\"res:e.gif\" height=2></td></tr>";
const QString kHelp =
    "<tr><td colspan=20><b>Help me</b> connect by <a href=\"switch://help/1\"><font color=#0000cc><u><b>USB</b></u>"
    "</font></a> or <a href=\"switch://help/2\"><font color=#0000cc><u><b>Bluetooth</b></u></font></a>!</b></td></tr>";
// The install line shown unless a phone was connected before; it is the default of every case
// below.
const QString kInstall =
    "<tr><td colspan=5 height=7></td><td></td></tr><tr><td colspan=20><img vspace=0 hspace=0 border=0 width=2 "
    "height=1 src=\"res:e.gif\">&raquo; <a href=\"switch://LocalSisFiles/\"><font color=\"#000099\"><u>Install "
    "Velmar</u></font></a> <font color=\"#990000\"><b>on your phone!</b></font></td></tr><tr><td colspan=5 "
    "height=6></td><td></td></tr>";
// Differs from kInstall in the link text and in writing the link's font colour without quotes.
const QString kInstallLatest =
    "<tr><td colspan=5 height=7></td><td></td></tr><tr><td colspan=20><img vspace=0 hspace=0 border=0 width=2 "
    "height=1 src=\"res:e.gif\">&raquo; <a href=\"switch://LocalSisFiles/\"><font color=#000099><u>Install the "
    "latest version</u></font></a> <font color=\"#990000\"><b>on your phone!</b></font></td></tr><tr><td colspan=5 "
    "height=6></td><td></td></tr>";

// The rows below the port rows: the notes used, in ascending order, with their rules.
QString Notes(const std::vector<std::pair<int, const char*>>& notes)
{
    // With no notes the grey rule is framed by spacer rows of heights 5 and 3; with notes there is
    // a spacer of 2 above the rule, then the note rows, then spacers of 2 and 3.
    if (notes.empty())
        return "<tr><td colspan=5 height=5></td><td></td></tr><tr><td bgcolor=\"#828282\" colspan=5 height=1></td>"
               "<td></td></tr><tr><td colspan=5 height=3></td><td></td></tr>";
    QString s = "<tr><td colspan=5 height=2></td><td></td></tr><tr><td bgcolor=\"#828282\" colspan=5 height=1></td>"
                "<td></td></tr>";
    for (const auto& [n, text] : notes)
        s += QString("<tr><td colspan=20><font color=\"#990000\"><sup>%1 </sup></font>%2</td></tr>").arg(n).arg(text);
    return s + "<tr><td colspan=5 height=2></td><td></td></tr><tr><td colspan=5 height=3></td><td></td></tr>";
}

// The table's rows out of a page: between the column captions' rule and the end of the table.
QString TableOf(const QString& html)
{
    const QString captionRule = "<tr><td colspan=20 height=1 bgcolor=\"#848284\"><img src=\"res:e.gif\" height=1></td></tr>";
    // Both markers must be found, and in that order; otherwise a fixed text is returned, so a
    // comparison fails by showing it instead of a garbled slice.
    const qsizetype begin = html.indexOf(captionRule);
    const qsizetype end = html.indexOf("</table></td></tr></table></td>");
    if (begin < 0 || end < begin)
        return QString("(no table)");
    // The slice starts just after the rule, so the rule itself is never part of the compared
    // table.
    return html.mid(begin + captionRule.size(), end - begin - captionRule.size());
}

QString StatusOf(const QString& html)
{
    // Only these two statuses are known; anything else reports (none), so a case expecting either
    // one fails.
    for (const char* s : {"Listening ...", "Not connected"})
        if (html.contains(QString("&nbsp;<b>%1</b>").arg(s)))
            return s;
    return "(none)";
}

PanelLinkState Link(PanelPortState state, int error = 0, bool connected = false)
{
    // Only state, error and connected are set; every other field keeps the type's defaults.
    PanelLinkState s;
    s.state = state;
    s.lastError = error;
    s.connected = connected;
    return s;
}

PanelUsbSlot Usb(const QString& name, const QString& port, PanelLinkState link)
{
    PanelUsbSlot u;
    // exists marks the slot as present; whether it is listed still depends on its name and link,
    // as the cases below show.
    u.exists = true;
    u.name = name;
    u.portName = port;
    u.link = link;
    return u;
}

// hack sets btHack, the driver-fix flag that gives a row note 8 unless an error note outranks it.
PanelSerialSlot Bt(const QString& port, bool present, const QString& friendly, PanelLinkState link, bool hack = false)
{
    PanelSerialSlot s;
    s.port = port;
    s.portPresent = present;
    s.friendlyName = friendly;
    s.link = link;
    s.btHack = hack;
    return s;
}

PanelWlanSlot Wlan(const QString& name, const QString& address, bool connected)
{
    PanelWlanSlot w;
    // occupied marks the slot as holding a detected phone.
    w.occupied = true;
    w.name = name;
    w.address = address;
    w.connected = connected;
    return w;
}

QString Close(const QString& kind, int slot)
{
    // Action links use the switch2 scheme, unlike the switch scheme of the port switches.
    return QString(" [ <a href=\"switch2://%1/%2\"><u><b><font color=#0000cc>CLOSE</font></b></u></a> ]").arg(kind).arg(slot);
}
// The link of a phone the user disconnected on a port that stays open.
PanelLinkState HeldLink()
{
    PanelLinkState s = Link(PanelPortState::Open);
    // held is the one field Link does not set.
    s.held = true;
    return s;
}
// Offered on an open serial port whose phone was disconnected.
QString SerialConnect(int slot)
{
    return QString(" [ <a href=\"switch2://SERIALHELLO/%1\"><u><b><font color=#0000cc>CONNECT</font></b></u></a> ]").arg(slot);
}
// Shown on a stopped port, whose switch is unchecked.
QString OpenPort(const QString& kind, int slot)
{
    return QString(" [ <a href=\"switch2://%1/%2\"><u><b><font color=#0000cc>OPEN PORT</font></b></u></a> ]")
        .arg(kind)
        .arg(slot);
}

// The font tag the page puts around an unconnected detected phone's name inside its connect link.
const QString kWlanColour = QString("<font color=\"#0000") + QChar(0xDF) + QChar(0xDF) + "\">";

TEST(ConnectionPanel, OneFullRowAsThePageWritesIt)
{
    // A single open USB phone in slot 0: its row is compared in full as the start of the table.
    PanelState state;
    state.usb[0] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Open));
    const QString table = TableOf(BuildPanelHtml(state).html);
    EXPECT_TRUE(table.startsWith(
        "<tr><td colspan=3><nobr>USB&nbsp;</td><td colspan=2></td><!-- USB 0 --><td colspan=4><b><a "
        "href=\"switch2://HELLO/0\"><u>Nokia N95</u></a></b></td><td align=left colspan=4>&nbsp;<a "
        "href=\"switch://USB/0\"><img align=absmiddle vspace=0 hspace=0 border=0 src=\"res:checked.gif\"></a><font "
        "color=\"#990000\" style=\"font-size: 11px\"> <sup><font color=\"white\">1</font></sup></font></td></tr><tr><td "
        "height=1 colspan=20><img src=\"res:e.gif\" height=1></td></tr>"))
        << table.toStdString();
}

TEST(ConnectionPanel, RowsNotesAndStatusOverThePanelsStates)
{
    // install defaults to the plain install line; only the cases about a phone connected before
    // replace it.
    struct Case {
        const char* name;
        std::function<void(PanelState&)> set;
        QString rows;
        std::vector<std::pair<int, const char*>> notes;
        const char* status;
        QString install = kInstall;
    };
    // Across these cases USB rows come first, then detected phones, then Bluetooth. With no USB
    // row, the no-phone row follows the other rows, and with no Bluetooth row listed, the
    // configure row ends the list. Status reads Listening whenever any slot's port is open, even
    // one that is not listed, and Not connected otherwise, even beside a connected detected phone.
    const std::vector<Case> cases = {
        {"no phone, nothing configured", [](PanelState&) {}, kNoPhone + kConfigureBt, {}, "Not connected"},
        {"open USB phone offered for connecting, zoom 1",
         [](PanelState& s) { s.usb[0] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Open)); },
         UsbRow(0, "<b><a href=\"switch2://HELLO/0\"><u>Nokia N95</u></a></b>", true) + kConfigureBt, {},
         "Listening ..."},
        {"connected USB phone at zoom 2",
         [](PanelState& s) {
             s.zoom = 2;
             s.usb[4] = Usb("Sony Ericsson K800;ttyACM2", "ttyACM2", Link(PanelPortState::Open, 0, true));
         },
         UsbRow(4, "<b>Sony Ericsson K800</b> on <font color=darkgreen>ttyACM2</font>" + Close("USB", 4), true) +
             kConfigureBt,
         {}, "Listening ..."},
        {"stopped USB port, connecting from the PC off, zoom 3",
         [](PanelState& s) {
             s.zoom = 3;
             s.connectFromPc = false;
             s.usb[1] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Stopped));
         },
         UsbRow(1, "<b>Nokia N95</b> on <font color=darkgreen>ttyACM0</font>" + OpenPort("USB", 1), false) +
             kConfigureBt,
         {}, "Not connected"},
        {"USB slots without a link or a name are not listed",
         [](PanelState& s) {
             s.usb[0] = Usb("", "ttyACM0", Link(PanelPortState::Open));
             s.usb[1].name = "Nokia N95;ttyACM1";  // no link
         },
         kNoPhone + kConfigureBt, {}, "Listening ..."},
        {"a name starting with ; is shown whole",
         [](PanelState& s) { s.usb[2] = Usb(";ttyACM5", "ttyACM5", Link(PanelPortState::Waiting)); },
         UsbRow(2, "<b><a href=\"switch2://HELLO/2\"><u>;ttyACM5</u></a></b>", true) + kConfigureBt, {},
         "Not connected"},
        {"two waiting USB ports, one refused, one not tried yet",
         [](PanelState& s) {
             s.usb[0] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Waiting, EACCES));
             s.usb[1] = Usb("Nokia E61;ttyACM1", "ttyACM1", Link(PanelPortState::Waiting, 0));
         },
         UsbRow(0, "<b><a href=\"switch2://HELLO/0\"><u>Nokia N95</u></a></b>", true, "4") +
             UsbRow(1, "<b><a href=\"switch2://HELLO/1\"><u>Nokia E61</u></a></b>", true) + kConfigureBt,
         {{4, "Port in use by another program."}}, "Not connected"},
        {"Bluetooth slots open and idle, zoom 2",
         [](PanelState& s) {
             s.zoom = 2;
             s.serial[0] = Bt("rfcomm0", true, "Standard Serial over Bluetooth link", Link(PanelPortState::Open));
             // The driver-fix flag gives this stopped slot note 8.
             s.serial[1] = Bt("rfcomm1", true, "", Link(PanelPortState::Stopped), true);
         },
         BtRow(0, "<font color=darkgreen>rfcomm0</font> (Standard Serial over Bluetooth link)" + Close("SERIAL", 0),
               true) +
             BtRow(1, "<font color=darkgreen>rfcomm1</font>" + OpenPort("SERIAL", 1), false, "8") + kNoPhone,
         {{8, "XP bluetooth driver fix activated."}}, "Listening ..."},
        {"Bluetooth at zoom 1 keeps its port switch but not the port's description",
         [](PanelState& s) {
             s.serial[0] = Bt("rfcomm0", true, "Standard Serial over Bluetooth link", Link(PanelPortState::Stopped));
         },
         BtRow(0, "<font color=darkgreen>rfcomm0</font>" + OpenPort("SERIAL", 0), false) + kNoPhone, {},
         "Not connected"},
        {"an open port that no port list names (a pseudo-terminal) has its row",
         [](PanelState& s) { s.serial[0] = Bt("/dev/pts/5", false, "", Link(PanelPortState::Open)); },
         BtRow(0, "<font color=darkgreen>/dev/pts/5</font>" + Close("SERIAL", 0), true) + kNoPhone, {},
         "Listening ..."},
        {"a phone disconnected on an open Bluetooth port is offered for connecting again",
         [](PanelState& s) {
             // A held link on an open port offers CONNECT before CLOSE; once the port is only
             // waiting, CONNECT is gone and its error 0 gives note 7.
             s.serial[0] = Bt("/dev/pts/5", false, "", HeldLink());
             s.serial[1] = Bt("rfcomm1", true, "", HeldLink());
             s.serial[1].link.state = PanelPortState::Waiting;  // its port went away meanwhile
         },
         BtRow(0, "<font color=darkgreen>/dev/pts/5</font>" + SerialConnect(0) + Close("SERIAL", 0), true) +
             BtRow(1, "<font color=darkgreen>rfcomm1</font>" + Close("SERIAL", 1), true, "7") + kNoPhone,
         {{7, "General COMx failure."}}, "Listening ..."},
        {"slot 0 unconfigured hides a configured slot 1",
         [](PanelState& s) { s.serial[1] = Bt("rfcomm1", true, "", Link(PanelPortState::Open)); }, kNoPhone + kConfigureBt,
         {}, "Listening ..."},
        {"a configured port that is gone gives no row; the next slot still does",
         [](PanelState& s) {
             // rfcomm7 is not present, so slot 0 is skipped while slot 1 still gets its row.
             s.serial[0] = Bt("rfcomm7", false, "", Link(PanelPortState::Stopped));
             s.serial[1] = Bt("rfcomm1", true, "", Link(PanelPortState::Stopped));
         },
         BtRow(1, "<font color=darkgreen>rfcomm1</font>" + OpenPort("SERIAL", 1), false) + kNoPhone, {},
         "Not connected"},
        {"a phone's USB port in a Bluetooth slot is freed and leaves its other slots empty",
         [](PanelState& s) {
             // Both slots name the same USB port in different letter case and neither is listed;
             // rfcomm0 in slot 2 gets no row either, just as an unlisted slot 0 hides slot 1 in
             // the case above.
             s.serial[0] = Bt("ttyACM0", true, "Nokia N95 USB", Link(PanelPortState::Stopped));
             s.serial[1] = Bt("TTYACM0", true, "Nokia N95 USB", Link(PanelPortState::Stopped));
             s.serial[2] = Bt("rfcomm0", true, "", Link(PanelPortState::Stopped));
         },
         kNoPhone + kConfigureBt, {}, "Not connected"},
        {"detected phones are listed only once the detector's socket exists",
         [](PanelState& s) { s.wlan[2] = Wlan("Phone A", "192.168.1.5", false); }, kNoPhone + kConfigureBt, {},
         "Not connected"},
        {"detected phones, zoom 1",
         [](PanelState& s) {
             // Detected rows appear only once the detector's socket is created: an unconnected
             // phone is offered as a WLAN link, a connected one shown as plain bold text.
             s.detectorCreated = true;
             s.wlan[2] = Wlan("Phone A", "192.168.1.5", false);
             s.wlan[5] = Wlan("Phone B", "192.168.1.6", true);
         },
         WlanRow(2, "<b><a href=\"switch://WLAN/2\"><u>" + kWlanColour + "Phone A</font></u></a></b>", false) +
             WlanRow(5, "<b>Phone B</b>", true) + kNoPhone + kConfigureBt,
         {}, "Not connected"},
        {"a detected phone at zoom 2 shows its address",
         [](PanelState& s) {
             // At zoom 2 a connected phone's row adds its address.
             s.zoom = 2;
             s.detectorCreated = true;
             s.wlan[0] = Wlan("Phone A", "192.168.1.5", true);
         },
         WlanRow(0, "<b>Phone A</b> on <font color=darkgreen>192.168.1.5</font>", true) + kNoPhone + kConfigureBt, {},
         "Not connected"},
        {"USB, detected and Bluetooth rows in that order",
         [](PanelState& s) {
             s.detectorCreated = true;
             s.wlan[8] = Wlan("Phone C", "10.0.0.2", true);
             s.serial[0] = Bt("rfcomm0", true, "", Link(PanelPortState::Waiting, ENOENT));
             // Slot 8 serves both USB and a detected phone; USB and Bluetooth share the ENOENT
             // note 5, which is listed once.
             s.usb[8] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Waiting, ENOENT));
         },
         UsbRow(8, "<b><a href=\"switch2://HELLO/8\"><u>Nokia N95</u></a></b>", true, "5") +
             WlanRow(8, "<b>Phone C</b>", true) +
             BtRow(0, "<font color=darkgreen>rfcomm0</font>" + Close("SERIAL", 0), true, "5"),
         {{5, "Port not found."}}, "Not connected"},
        {"the latest version is offered once a phone was connected",
         [](PanelState& s) {
             s.connectedOnce = true;
             s.installLatest = true;
         },
         kNoPhone + kConfigureBt, {}, "Not connected", kInstallLatest},
        {"no install line once connected with the latest version",
         [](PanelState& s) { s.connectedOnce = true; }, kNoPhone + kConfigureBt, {}, "Not connected", QString()},
    };
    // Each case starts from a fresh default state, so only what its set function changes differs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelState state;
        c.set(state);
        const PanelPage page = BuildPanelHtml(state);
        // The whole table is compared: rows, spacer, note rows, help line and install line, in
        // that order.
        EXPECT_EQ(TableOf(page.html), c.rows + kSpacer + Notes(c.notes) + kHelp + c.install);
        EXPECT_EQ(StatusOf(page.html), QString(c.status));
    }
}

TEST(ConnectionPanel, WaitingPortsCarryTheNoteOfTheirError)
{
    // An empty note means the row gets no superscript number. Errors split differently by port
    // type: EBUSY is note 4 on USB but 7 on Bluetooth, and error 0 gives USB no note but Bluetooth
    // note 7.
    struct Case {
        int error;
        const char* usbNote;
        const char* btNote;
    } cases[] = {
        {0, "", "7"},           {EACCES, "4", "4"}, {EPERM, "4", "4"}, {EBUSY, "4", "7"},
        {ENOENT, "5", "5"},     {ENODEV, "5", "5"}, {EIO, "7", "7"},   {EINVAL, "7", "7"},
        {ENOTDIR, "5", "5"},    {ENOTTY, "9", "9"},
    };
    const std::map<QString, const char*> texts = {{"4", "Port in use by another program."},
                                                  {"5", "Port not found."},
                                                  {"7", "General COMx failure."},
                                                  {"9", "Port is not a serial device."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        PanelState state;
        // Both slots wait with the same error, so one page shows the USB and Bluetooth notes side
        // by side.
        state.usb[3] = Usb("Nokia N95;ttyACM0", "ttyACM0", Link(PanelPortState::Waiting, c.error));
        // A waiting slot's error note outranks its driver-fix note.
        state.serial[0] = Bt("rfcomm0", true, "", Link(PanelPortState::Waiting, c.error), true);
        // Keyed by the note text, so a note both rows use is listed once, and the notes come out
        // sorted; single-digit keys sort as strings in the same order as numbers.
        std::map<QString, const char*> used;
        for (const char* n : {c.usbNote, c.btNote})
            if (*n)
                used[n] = texts.at(n);
        std::vector<std::pair<int, const char*>> notes;
        for (const auto& [n, text] : used)
            notes.emplace_back(n.toInt(), text);
        EXPECT_EQ(TableOf(BuildPanelHtml(state).html),
                  UsbRow(3, "<b><a href=\"switch2://HELLO/3\"><u>Nokia N95</u></a></b>", true, c.usbNote) +
                      BtRow(0, "<font color=darkgreen>rfcomm0</font>" + Close("SERIAL", 0), true, c.btNote) + kSpacer +
                      Notes(notes) + kHelp + kInstall);
    }
}

TEST(ConnectionPanel, WhatTheBuildFoundBesideThePage)
{
    PanelState state;
    // listedPhone is false with nothing listed, and stays false for a detected phone while the
    // detector socket is missing.
    EXPECT_FALSE(BuildPanelHtml(state).listedPhone);
    state.wlan[1] = Wlan("Phone A", "192.168.1.5", false);
    EXPECT_FALSE(BuildPanelHtml(state).listedPhone);  // no detector socket yet
    state.detectorCreated = true;
    EXPECT_TRUE(BuildPanelHtml(state).listedPhone);

    // Slot 0 holds a port described as a phone's USB port: it is handed back in releasePorts, and
    // being open it still makes the page listening.
    state.serial[0] = Bt("ttyACM4", true, "Nokia 6230i USB", Link(PanelPortState::Open));
    state.serial[1] = Bt("rfcomm0", true, "Nokia Bluetooth link", Link(PanelPortState::Stopped));
    const PanelPage page = BuildPanelHtml(state);
    EXPECT_EQ(page.releasePorts, QStringList{"ttyACM4"});
    EXPECT_TRUE(page.listening);  // the slot is still open until it is freed

    // Rows given by the caller are appended after the install line, at the very end of the table.
    state.updateRows = "<tr><td colspan=20>update</td></tr>";
    const QString table = TableOf(BuildPanelHtml(state).html);
    EXPECT_TRUE(table.endsWith(kInstall + state.updateRows));
}

TEST(ConnectionPanel, ThePageFrameHoldsTitleLogoAndStatus)
{
    // Built from a default state, the frame must have every placeholder replaced.
    const QString html = BuildPanelHtml(PanelState{}).html;
    EXPECT_TRUE(html.contains("<b>Velmar</b>"));
    EXPECT_TRUE(html.contains("<img src=\"res:icon.jpg\" valign=middle align=center>"));
    EXPECT_FALSE(html.contains("{TITLE}") || html.contains("{ICON}") || html.contains("{TABLE}") ||
                 html.contains("{CONNECTION-STATUS}"));
    // The control's copy names the pictures in their long form.
    const QString forControl = PanelPageForControl(html);
    // No short res: picture reference may remain, and the count of long forms must equal the count
    // of short ones in the page, so each one was rewritten.
    EXPECT_FALSE(forControl.contains("src=\"res:e.gif"));
    EXPECT_TRUE(forControl.contains("src=\"res://Velmar.exe/icon.jpg\""));
    EXPECT_EQ(forControl.count("res://Velmar.exe/"), html.count("src=\"res:"));
}

// Links the document made of a page holds, counted from its text fragments.
int DocumentLinks(const QString& html)
{
    // Parsed as Qt rich text, so only markup that really forms a link counts; a link is counted
    // once per text fragment it spans.
    QTextDocument doc;
    doc.setHtml(html);
    int links = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                ++links;
    return links;
}

TEST(ConnectionPanel, OutsideTextsStayText)
{
    // Markup given as a phone name and as an address; the page must show it as text, not turn it
    // into a link or a picture.
    const QString evil = "<a href=\"switch://setup/\">x</a>";
    const QString evilAddress = "<img src=\"file:///etc/passwd\">";
    // The same texts fill an unconnected and a connected detected phone, a USB name, and a
    // Bluetooth port and friendly name, at zoom 2 so addresses and descriptions appear too.
    auto page = [&](const QString& text, const QString& address) {
        PanelState state;
        state.zoom = 2;
        state.detectorCreated = true;
        state.wlan[0] = Wlan(text, address, false);
        state.wlan[1] = Wlan(text, address, true);
        state.usb[0] = Usb(text + ";ttyACM0", address, Link(PanelPortState::Open));
        state.serial[0] = Bt(address, true, text, Link(PanelPortState::Open));
        return PanelPageForControl(BuildPanelHtml(state).html);
    };
    const QString plain = page("Phone", "10.0.0.1");
    const QString hostile = page(evil, evilAddress);
    // Links, anchor tags and picture tags must match a page built from plain texts, and the parsed
    // plain text must contain the markup verbatim.
    EXPECT_EQ(DocumentLinks(hostile), DocumentLinks(plain));
    EXPECT_EQ(hostile.count("<a "), plain.count("<a "));
    EXPECT_EQ(hostile.count("<img "), plain.count("<img "));
    QTextDocument doc;
    doc.setHtml(hostile);
    EXPECT_TRUE(doc.toPlainText().contains(evil));
    EXPECT_TRUE(doc.toPlainText().contains(evilAddress));
}

// Only USB slot 2 has a link, waiting with EBUSY; serial slot 1 is open and the others are
// stopped; a detector exists and slot 4 holds the one detected phone, which is connected.
class FakeConnections : public NoPanelConnections {
public:
    bool HasUsbLink(int slot) const override { return slot == 2; }
    QString UsbName(int) const override { return "Nokia N95;ttyACM0"; }
    QString UsbPortName(int) const override { return "ttyACM0"; }
    PanelLinkState UsbLinkState(int) const override { return Link(PanelPortState::Waiting, EBUSY); }
    PanelLinkState SerialSlotState(int slot) const override
    {
        return Link(slot == 1 ? PanelPortState::Open : PanelPortState::Stopped);
    }
    bool DetectorCreated() const override { return true; }
    const DetectedPhone* DetectedPhoneAt(int slot) const override { return slot == 4 ? &phone : nullptr; }
    bool WlanConnected(int slot) const override { return slot == 4; }
    DetectedPhone phone;
};

TEST(ConnectionPanel, TheStateComesFromTheLinksTheSettingsAndThePortList)
{
    // Settings are cleared so that only the serial ports set below are configured.
    ClearSettings();
    // A fixed port list stands in for the system's; it is read by EnumerateSerialPorts, and the
    // lister is cleared again right after collecting.
    SetSerialPortLister([] {
        return std::vector<SerialPortEntry>{{"rfcomm0", "", false}, {"ttyACM0", "N95", true}};
    });
    EnumerateSerialPorts();
    // Slot 0 names a listed port, slot 1 an unlisted one with the driver fix, and slot 2 a device
    // path that does not exist.
    SetSerialPort(0, "rfcomm0");
    SetSerialPort(1, "ttyS9");
    SetSerialBtHack(1, true);
    SetSerialPort(2, "/dev/serial/by-id/usb-Nothing_Here-if00");
    FakeConnections connections;
    connections.phone.name = "Caf\xE9";
    connections.phone.address = "192.168.0.7";
    ViewSettings settings;
    settings.zoom = 3;
    settings.connectFromPc = false;
    settings.connectedOnce = true;
    settings.installLatest = true;

    // Collection copies the view settings and the extra rows, and asks the connections for each
    // slot's state.
    const PanelState s = CollectPanelState(connections, settings, "rows");
    SetSerialPortLister({});
    EXPECT_EQ(s.zoom, 3);
    EXPECT_FALSE(s.connectFromPc);
    EXPECT_TRUE(s.connectedOnce);
    EXPECT_TRUE(s.installLatest);
    EXPECT_EQ(s.updateRows, QString("rows"));
    for (int i = 0; i < kPanelUsbSlots; ++i)
        EXPECT_EQ(s.usb[size_t(i)].exists, i == 2);
    EXPECT_EQ(s.usb[2].name, QString("Nokia N95;ttyACM0"));
    EXPECT_EQ(s.usb[2].link.lastError, EBUSY);
    EXPECT_TRUE(s.detectorCreated);
    EXPECT_TRUE(s.wlan[4].occupied);
    EXPECT_EQ(s.wlan[4].name, QString::fromUtf8("Caf\u00E9"));  // the phone's bytes are Latin-1
    EXPECT_EQ(s.wlan[4].address, QString("192.168.0.7"));
    EXPECT_TRUE(s.wlan[4].connected);
    EXPECT_FALSE(s.wlan[3].occupied);
    EXPECT_EQ(s.serial[0].port, QString("rfcomm0"));
    EXPECT_TRUE(s.serial[0].portPresent);
    // rfcomm0 has no description in the list, yet collection supplies the standard Bluetooth link
    // name.
    EXPECT_EQ(s.serial[0].friendlyName, QString("Standard Serial over Bluetooth link"));
    EXPECT_EQ(s.serial[1].port, QString("ttyS9"));
    // ttyS9 is not in the list, so it is not present; its link state still comes from the
    // connections.
    EXPECT_FALSE(s.serial[1].portPresent);
    EXPECT_TRUE(s.serial[1].btHack);
    EXPECT_EQ(s.serial[1].link.state, PanelPortState::Open);
    // A port given by its path is listed even when it leads nowhere: its open tells why.
    EXPECT_TRUE(s.serial[2].portPresent);
    EXPECT_TRUE(s.serial[2].friendlyName.isEmpty());
}

TEST(ConnectionPanel, LongPhoneNamesAreCutInThePanelOnly)
{
    const QString ellipsis(QChar(0x2026));
    const QString forty = QString("Phone<&>").repeated(5);
    // The cut length is 40, asserted through the length of forty; names of up to 40 characters are
    // kept, and longer ones are cut to 40 plus an ellipsis.
    ASSERT_EQ(forty.size(), kPanelPhoneNameShown);
    EXPECT_EQ(PanelPhoneName("N95"), QString("N95"));
    EXPECT_EQ(PanelPhoneName(forty), forty);
    // The cut counts raw characters: forty contains < and &, yet exactly 40 characters are kept
    // before the page escapes them.
    EXPECT_EQ(PanelPhoneName(forty + "x"), forty + ellipsis);
    const QString longest = QString("Abc d").repeated(51);  // 255 characters, the most a phone can announce
    EXPECT_EQ(PanelPhoneName(longest), longest.left(40) + ellipsis);

    // On the page: the cut name (escaped), in the link that connects the phone, and the rows
    // after it are still there.
    PanelState state;
    state.detectorCreated = true;
    state.wlan[0] = Wlan(forty + "tail", "10.0.0.1", false);
    state.wlan[1] = Wlan("Second", "10.0.0.2", false);
    const QString html = BuildPanelHtml(state).html;
    // Cut first, escaped after: the escaped 40 characters are followed directly by the ellipsis
    // and the end of the link.
    EXPECT_TRUE(html.contains(forty.toHtmlEscaped() + ellipsis + "</font></u></a></b>"));
    EXPECT_FALSE(html.contains("tail"));
    EXPECT_TRUE(html.contains("Second"));

    // The name is kept whole where it came from.
    FakeConnections connections;
    connections.phone.name = std::string(255, 'n');
    const PanelState collected = CollectPanelState(connections, ViewSettings{});
    // Collection keeps all 255 characters; only the panel cuts them.
    EXPECT_EQ(collected.wlan[4].name.size(), 255);
}

TEST(ConnectionPanel, UsbDisplayNames)
{
    // The name is what stands before the first ';' (A;B;C gives A), unlike the menu text, which
    // splits at the last one; a name beginning with ';' is kept whole.
    EXPECT_EQ(UsbDisplayName("Nokia N95;7"), QString("Nokia N95"));
    EXPECT_EQ(UsbDisplayName("A;B;C"), QString("A"));
    EXPECT_EQ(UsbDisplayName("NoPort"), QString("NoPort"));
    EXPECT_EQ(UsbDisplayName(";7"), QString(";7"));
}

}  // namespace
