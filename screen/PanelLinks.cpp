/*
 * Acts on links clicked in the connection panel and returns 0, or 1 without doing anything when
 * the target is not the main view. Web links open in the browser, update links go to the target,
 * and the SIS link opens the local SIS folder. Links containing "switch" open help pages or setup,
 * or open, close or restart USB, WLAN and serial slots through the target's connections, after
 * which the panel is frozen and rebuilt. TellNotOpened explains a page or folder that could not be
 * shown.
 */
#include "screen/PanelLinks.h"

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "core/Paths.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "platform/Desktop.h"
#include "screen/ConnectionPanel.h"
#include "screen/ViewSettings.h"

namespace {

// Each scheme carries two leading characters ahead of a real web scheme; OnPanelLink drops them
// with mid(2) before opening the address.
const QLatin1String kWebSchemes[] = {QLatin1String("hkhttp://"), QLatin1String("hkhttps://"),
                                     QLatin1String("hkftp://")};

// The slot a link names: the decimal number after its last "/", within 0 to count - 1.
std::optional<int> LinkSlot(const QString& url, int count)
{
    // Without any "/" lastIndexOf gives -1, so the whole link is read as the tail.
    const QString tail = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    // One or two digits only, so a slot never exceeds 99; a link ending in "/" has an empty tail
    // and names no slot.
    if (tail.isEmpty() || tail.size() > 2)
        return std::nullopt;
    int slot = 0;
    for (QChar c : tail) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        slot = slot * 10 + (c.unicode() - '0');
    }
    // A slot past the panel's count is refused: "USB/12" with a count of 4 gives no slot.
    if (slot >= count)
        return std::nullopt;
    return slot;
}

// The help topic digit: the link's last character when it is one, else 0.
int HelpTopic(const QString& url)
{
    if (url.isEmpty())
        return 0;
    const QChar last = url.back();
    // A help link ending in "2" gives topic 2, which HelpTopicPage turns into "Connect-BT.html"; a
    // link ending in a non-digit gives 0, the index page.
    return last >= QLatin1Char('0') && last <= QLatin1Char('9') ? last.unicode() - '0' : 0;
}

// The "switch" commands; true when one was carried out.
bool OnSwitchLink(const QString& url, PanelLinkTarget& target)
{
    PanelConnections& c = target.Connections();
    if (url.contains(QLatin1String("/help/"))) {
        const QString page = QDir(HelpFolder()).filePath(HelpTopicPage(HelpTopic(url)));
        if (!OpenLocalFile(page))
            TellNotOpened(target.NoticeParent(), page, ShownAs::Page);
        return true;
    }
    if (url.contains(QLatin1String("/setup/"))) {
        c.OnSetup();
        return true;
    }
    // Tested before the plain "USB/" branch, which would otherwise catch auto-open links as slot
    // toggles.
    if (url.contains(QLatin1String("USB/")) && url.contains(QLatin1String("/ao/"))) {
        c.ToggleUsbAutoOpen();
        return true;
    }
    if (url.contains(QLatin1String("USB/"))) {
        const auto slot = LinkSlot(url, kPanelUsbSlots);
        if (!slot || !c.HasUsbLink(*slot))
            return false;
        if (c.UsbLinkState(*slot).IsActive())
            c.CloseUsbLink(*slot);
        else
            c.OpenUsbLink(*slot, false);
        return true;
    }
    if (url.contains(QLatin1String("WLAN/"))) {
        const auto slot = LinkSlot(url, kPanelWlanSlots);
        if (!slot)
            return false;
        c.ConnectDetectedPhone(*slot);
        return true;
    }
    // Before "HELLO/", which it contains.
    if (url.contains(QLatin1String("SERIALHELLO/"))) {
        const auto slot = LinkSlot(url, kPanelSerialSlots);
        if (!slot)
            return false;
        switch (c.SerialSlotState(*slot).state) {
        case PanelPortState::Open: c.RestartSerialSlot(*slot); return true;
        case PanelPortState::Stopped: c.OpenSerialSlot(*slot); return true;
        // While a slot waits, the click is not counted as carried out, so the panel is not frozen
        // and rebuilt.
        case PanelPortState::Waiting: return false;  // reopening: the phone's next greeting is answered
        }
        return false;
    }
    // Restarting or opening with the greeting flag is limited to USB links the panel owns.
    if (url.contains(QLatin1String("HELLO/"))) {
        const auto slot = LinkSlot(url, kPanelUsbSlots);
        if (!slot || !c.HasUsbLink(*slot) || !c.UsbLinkIsOurs(*slot))
            return false;
        if (c.UsbLinkState(*slot).IsActive())
            c.RestartUsbLink(*slot);
        else
            c.OpenUsbLink(*slot, true);
        return true;
    }
    // Last of the slot tests, because "SERIALHELLO/" also contains "SERIAL".
    if (url.contains(QLatin1String("SERIAL"))) {
        const auto slot = LinkSlot(url, kPanelSerialSlots);
        if (!slot)
            return false;
        if (c.SerialSlotState(*slot).IsActive())
            c.CloseSerialSlot(*slot);
        else
            c.OpenSerialSlot(*slot);
        return true;
    }
    return false;
}

}  // namespace

void TellNotOpened(QWidget* parent, const QString& address, ShownAs kind)
{
    const bool folder = kind == ShownAs::Folder;
    const QUrl url(address);
    // A plain path with no scheme and a file URL both count as local; only local addresses can be
    // reported as missing.
    const bool local = url.scheme().isEmpty() || url.isLocalFile();
    const QString path = url.isLocalFile() ? url.toLocalFile() : address;
    const QFileInfo info(path);
    const bool missing = local && !(folder ? info.isDir() : info.isFile());
    const QString shown = local ? QDir::toNativeSeparators(path) : address;
    // The message names the item, then gives the reason: missing when a local item is absent,
    // otherwise the program that failed to start.
    QString text = folder ? QStringLiteral("The folder %1 could not be opened: ") : QStringLiteral("The page %1 could not be opened: ");
    if (missing)
        text += QStringLiteral("it is not there.");
    else if (folder)
        text += QStringLiteral("no file manager could be started.");
    else
        text += QStringLiteral("no web browser could be started.");
    Shell().ShowNotice(parent, text.arg(shown), QStringLiteral("Velmar"), NoticeIcon::Warning);
}

QString SisFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SIS"));
}

QString HelpTopicPage(int topic)
{
    switch (topic) {
    case 1: return QStringLiteral("Connect-USB.html");
    case 2: return QStringLiteral("Connect-BT.html");
    default: return QStringLiteral("index.html");
    }
}

bool OpenUrlInBrowser(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && OpenWebUrl(parsed);
}

int OnPanelLink(const QString& url, PanelLinkTarget& target)
{
    if (!target.IsMainView())
        return 1;

    // A web page only when the link is one from its first character.
    for (const QLatin1String& scheme : kWebSchemes) {
        if (url.startsWith(scheme)) {
            // A malformed address is dropped; a good one that is not shown is told.
            const QString address = url.mid(2);
            if (!OpenUrlInBrowser(address) && IsWebUrl(QUrl(address, QUrl::StrictMode)))
                TellNotOpened(target.NoticeParent(), address, ShownAs::Page);
            return 0;
        }
    }
    // A web scheme found later in the link, not at its start, is swallowed without any action.
    for (const QLatin1String& scheme : kWebSchemes)
        if (url.contains(scheme))
            return 0;

    if (url.contains(QLatin1String("/AutoUpdate/"))) {
        target.OnUpdateLink(PanelUpdateLink::Check, url);
        return 0;
    }
    if (url.contains(QLatin1String("/AutoUpdateDownload/"))) {
        target.OnUpdateLink(PanelUpdateLink::Download, url);
        return 0;
    }
    if (url.contains(QLatin1String("/AutoUpdateToggle/"))) {
        target.OnUpdateLink(PanelUpdateLink::Toggle, url);
        return 0;
    }

    if (url.contains(QLatin1String("/LocalSisFiles/"))) {
        if (!OpenLocalFolder(SisFolder()))
            TellNotOpened(target.NoticeParent(), SisFolder(), ShownAs::Folder);
        // The SIS offer is marked done even when the folder failed to open, so it stops being
        // offered either way.
        if (target.InstallLatestOffered()) {
            WriteRegInt(QStringLiteral("General"), QStringLiteral("InstallNewSIS"), kInstallNewSisVersion);
            target.ClearInstallLatest();
            target.RefreshPanel(false);
        }
        return 0;
    }

    // Freezing and refreshing happen only when a switch command was carried out; unknown or
    // refused slots leave the panel unchanged.
    if (url.contains(QLatin1String("switch")) && OnSwitchLink(url, target)) {
        // The page stays still until the rebuild shows the new states.
        target.FreezePanel();
        target.RefreshPanel(false);
    }
    return 0;
}
