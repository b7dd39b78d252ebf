/*
 * Owns the link slots of one phone view and drives them through its host. ScanUsbPorts turns the
 * listed serial ports into named USB slots, each with its own link. ReopenPorts opens the
 * configured Bluetooth slots and starts UDP autodetection, and timers later open the USB ports or
 * clear the fail-safe value. Before a link is pointed at this view, TakeBack makes any other view
 * release it, and links are released from every view before they are deleted. The flags from
 * SetStartState hold back the automatic opening done here.
 */
#include "screen/ViewConnections.h"

#include <QFile>

#include "core/Settings.h"
#include "link/PhoneLinkView.h"
#include "link/SerialPorts.h"
#include "screen/UsbPhonePorts.h"
#include "screen/ViewHost.h"
#include "screen/ViewTimerIds.h"

namespace {

UdpAutodetectAddresses& DefaultAddresses()
{
    // A function-local static, so defaults set before any view is made reach every constructor
    // that runs afterwards.
    static UdpAutodetectAddresses addresses;
    return addresses;
}

// A link with a reader thread, whether it has its port or is still trying to open it.
bool HasReader(const CSerialLink& link)
{
    return link.IsOpen() || link.IsThreadRunning();
}

}  // namespace

ViewConnections::ViewConnections(ConnectionsHost& host)
    : host_(host)
    , udp_(std::make_unique<UdpAutodetectTimers>(host, DefaultAddresses()))
{
    // The panel shows whether an autodetected phone is connected; it is told whenever a
    // connection or an attempt ends.
    for (CTcpClientLink& link : wlanLinks_)
        link.SetClosedHandler([this](CTcpClientLink* closed) {
            // Only a link that still reports to a view refreshes the panel.
            if (closed->View())
                host_.RefreshPanel();
        });
}

ViewConnections::~ViewConnections()
{
    Shutdown();
}

void ViewConnections::SetStartState(bool crashMarker, bool secondInstance)
{
    crashMarker_ = crashMarker;
    secondInstance_ = secondInstance;
}

void ViewConnections::SetAutodetectAddresses(const UdpAutodetectAddresses& addresses)
{
    // The timers are replaced only while they hold no detector; once a detector exists, the new
    // addresses do not take effect.
    if (udp_ && !udp_->Detector())
        udp_ = std::make_unique<UdpAutodetectTimers>(host_, addresses);
}

void ViewConnections::SetDefaultAutodetectAddresses(const UdpAutodetectAddresses& addresses)
{
    DefaultAddresses() = addresses;
}

UdpAutodetectAddresses ViewConnections::DefaultAutodetectAddresses()
{
    return DefaultAddresses();
}

CSerialLink* ViewConnections::SerialSlotLink(int slot)
{
    return slot >= 0 && slot < kSerialSlots ? &serialSlots_[size_t(slot)] : nullptr;
}

const CSerialLink* ViewConnections::SerialSlotLink(int slot) const
{
    return slot >= 0 && slot < kSerialSlots ? &serialSlots_[size_t(slot)] : nullptr;
}

CSerialLink* ViewConnections::UsbLink(int slot) const
{
    return slot >= 0 && slot < kUsbSlots ? usbLinks_[size_t(slot)].get() : nullptr;
}

QString ViewConnections::UsbName(int slot) const
{
    return slot >= 0 && slot < kUsbSlots ? usbNames_[size_t(slot)] : QString();
}

CTcpClientLink* ViewConnections::WlanLink(int slot)
{
    return slot >= 0 && slot < kWlanSlots ? &wlanLinks_[size_t(slot)] : nullptr;
}

const CTcpClientLink* ViewConnections::WlanLink(int slot) const
{
    return slot >= 0 && slot < kWlanSlots ? &wlanLinks_[size_t(slot)] : nullptr;
}

bool ViewConnections::Owns(const CPhoneLink* link) const
{
    if (!link)
        return false;
    if (link == &reservedTcp_)
        return true;
    for (const CSerialLink& l : serialSlots_)
        if (link == &l)
            return true;
    for (const auto& l : usbLinks_)
        if (link == l.get())
            return true;
    for (const CTcpClientLink& l : wlanLinks_)
        if (link == &l)
            return true;
    return false;
}

std::vector<CPhoneLink*> ViewConnections::AllLinks()
{
    std::vector<CPhoneLink*> links;
    for (CSerialLink& l : serialSlots_)
        links.push_back(&l);
    links.push_back(&reservedTcp_);
    for (auto& l : usbLinks_)
        if (l)
            links.push_back(l.get());
    for (CTcpClientLink& l : wlanLinks_)
        links.push_back(&l);
    return links;
}

bool ViewConnections::AutoOpenWanted() const
{
    // A missing AutoOpen value reads as 1, so automatic opening is on unless it was set otherwise.
    return !crashMarker_ && !secondInstance_ && ReadRegInt(QStringLiteral("USB"), QStringLiteral("AutoOpen"), 1) == 1;
}

void ViewConnections::ScanUsbPorts(bool rebuild)
{
    EnumerateSerialPorts();
    // The lists are shared with the panel and the serial page: a phone's modem port goes for all.
    RemoveModemDuplicates(SerialPortNumbers, SerialPortNames, ListedSerialPort);

    QStringList found;
    // Takes at most kUsbSlots phone ports, in list order; ports whose name fails IsUsablePortName
    // are skipped.
    for (qsizetype i = 0; i < SerialPortNumbers.size() && found.size() < kUsbSlots; ++i) {
        const QString& port = SerialPortNumbers[i];
        if (!IsUsablePortName(port))
            continue;
        if (const std::optional<QString> phone = PhonePortName(SerialPortNames.value(i)))
            found.push_back(MakeUsbName(*phone, port));
    }

    bool openWanted = false;
    for (const QString& name : found) {
        // A port that is already in a slot keeps both its slot and its link.
        if (std::find(usbNames_.begin(), usbNames_.end(), name) != usbNames_.end())
            continue;
        const auto free = std::find_if(usbNames_.begin(), usbNames_.end(), [](const QString& n) { return n.isEmpty(); });
        // With no free slot, the remaining new ports get no slot in this scan.
        if (free == usbNames_.end())
            break;
        const size_t slot = size_t(free - usbNames_.begin());
        const QString port = UsbNamePort(name);
        // A Bluetooth slot configured for the same device gives it up first, so that slot and this
        // USB link are not both set to one port.
        ReleaseSerialSlotPort(port);
        // The slot may still hold a link whose name was cleared; it goes before the new one.
        if (usbLinks_[slot])
            RemoveUsbSlot(int(slot));
        usbLinks_[slot] = std::make_unique<CSerialLink>(port);
        usbNames_[slot] = name;
        // Only the decision is made here; the opening itself waits for the timer below.
        openWanted = openWanted || AutoOpenWanted();
    }

    // Slots whose name vanished from the scan lose both name and link; a name left without a link
    // is cleared, so the slot counts as free.
    for (int slot = 0; slot < kUsbSlots; ++slot) {
        QString& name = usbNames_[size_t(slot)];
        if (!name.isEmpty() && !found.contains(name))
            RemoveUsbSlot(slot);
        else if (!usbLinks_[size_t(slot)])
            name.clear();
    }

    if (rebuild)
        host_.SchedulePanelRebuild(true);
    // The USB ports open one second later through IDT_OPEN_USB_PORTS, whose handler checks
    // AutoOpenWanted again.
    if (openWanted)
        host_.SetViewTimer(IDT_OPEN_USB_PORTS, 1000);
    host_.SetFrameTimer(IDT_REBUILD_CONNECT_MENU, 1500);
}

void ViewConnections::RemoveUsbSlot(int slot)
{
    usbNames_[size_t(slot)].clear();
    // Moved out, so the slot is already empty while the host releases the link.
    std::unique_ptr<CSerialLink> link = std::move(usbLinks_[size_t(slot)]);
    if (!link)
        return;
    link->ClearConnected();
    // Every view lets go of it first: nothing may reach it once it is deleted.
    host_.ReleaseLink(link.get());
    link->SetView(nullptr);
    link.reset();
}

void ViewConnections::TakeBack(CPhoneLink& link)
{
    // Only a view other than the host's link view is asked to release; a link that already reports
    // here is left alone.
    if (link.View() && link.View() != host_.LinkView())
        host_.ReleaseLink(&link);
}

void ViewConnections::ReleaseSerialSlotPort(const QString& portName)
{
    if (portName.isEmpty())
        return;
    // Names are compared as the devices they open, so "ttyACM0", "/dev/ttyACM0" and a link under
    // /dev/serial that leads there meet.
    const QString device = SerialPortDevice(portName);
    for (int slot = 0; slot < kSerialSlots; ++slot) {
        const QString configured = GetSerialPort(slot);
        if (configured.isEmpty() || SerialPortDevice(configured) != device)
            continue;
        // The matching slot loses its autostart flag and its port setting, so ReopenPorts will not
        // open it again.
        SetSerialAutoStart(slot, false);
        SetSerialPort(slot, QStringLiteral(""));
        CSerialLink& link = serialSlots_[size_t(slot)];
        if (HasReader(link))
            link.ClosePort();
    }
}

void ViewConnections::ReopenPorts()
{
    ScanUsbPorts(false);
    // With a crash marker or a second instance, no Bluetooth slot opens; a crash marker also
    // raises a notice after 250 ms.
    if (!crashMarker_ && !secondInstance_) {
        for (int slot = 0; slot < kSerialSlots; ++slot) {
            if (!GetSerialAutoStart(slot))
                continue;
            const QString port = GetSerialPort(slot);
            // A path is opened whatever it looks like: the open refuses what is no serial device,
            // and the panel tells why.
            if (!IsSerialPortPath(port) && !IsUsablePortName(port))
                continue;
            CSerialLink& link = serialSlots_[size_t(slot)];
            // A slot without a reader opens. A running slot restarts only when its device path or
            // its compatibility value differs from what is set now, so Setup without changes
            // leaves connections alone.
            if (!HasReader(link)) {
                TakeBack(link);
                link.Open(slot, host_.LinkView(), false);
            } else if (QFile::decodeName(link.DevicePath().c_str()) != SerialPortPath(port) ||
                       link.OpenedBtCompatibility() != GetSerialBtHack(slot)) {
                // Setup changed the slot (another port, or the compatibility value): it starts
                // again with what is set now.
                link.ClosePort();
                TakeBack(link);
                link.Open(slot, host_.LinkView(), false);
            }
        }
        // After 2 s, OnTimer writes 0 to the FailSafe value.
        host_.SetViewTimer(IDT_CLEAR_FAILSAFE, 2000);
    } else if (crashMarker_) {
        host_.SetViewTimer(IDT_CRASH_NOTICE, 250);
    }
    // Ageing waits until the panel lists a detected phone again.
    phoneListed_ = false;
    udp_->Start();
}

void ViewConnections::OpenUsbLinks()
{
    for (auto& link : usbLinks_)
        if (link && !HasReader(*link)) {
            TakeBack(*link);
            // USB links are opened with slot number -1 rather than a Bluetooth slot number.
            link->Open(-1, host_.LinkView(), false);
        }
}

bool ViewConnections::OnTimer(int id)
{
    switch (id) {
    case IDT_OPEN_USB_PORTS:
        // Both timers fire once: each is killed before it acts.
        host_.KillViewTimer(id);
        if (AutoOpenWanted())
            OpenUsbLinks();
        return true;
    case IDT_CLEAR_FAILSAFE:
        host_.KillViewTimer(id);
        WriteRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 0);
        return true;
    default:
        // Any other id goes to autodetection, and the result is false once autodetection is gone.
        return udp_ && udp_->OnTimer(id);
    }
}

void ViewConnections::ToggleWlanConnection(int slot)
{
    CUdpAutodetect* detector = Detector();
    const DetectedPhone* phone = detector ? detector->GetPhone(slot) : nullptr;
    CTcpClientLink* link = WlanLink(slot);
    if (!phone || !link)
        return;
    // A connected phone is told goodbye and then closed; otherwise the link connects to the
    // detected address and port.
    if (link->IsConnected()) {
        link->SendGoodbye();
        link->Close();
        return;
    }
    // Connect drops an attempt left over from before without a report.
    TakeBack(*link);
    // The link reports to this view before Connect, so events from the attempt come here.
    link->SetView(host_.LinkView());
    link->Connect(phone->address, phone->port);
}

bool ViewConnections::RestartUsbSlot(int slot)
{
    CSerialLink* link = UsbLink(slot);
    // A link whose reader thread is still trying to open the port counts as well, and is restarted
    // too.
    if (!link || !HasReader(*link))
        return false;
    link->ClearHandshake();
    link->Restart();
    return true;
}

bool ViewConnections::RestartSerialSlot(int slot)
{
    CSerialLink* link = SerialSlotLink(slot);
    // A phone shown in a further window stays there.
    if (!link || !link->IsOpen() || (link->View() && link->View() != host_.LinkView()))
        return false;
    link->SetView(host_.LinkView());
    link->ClearHandshake();
    link->Restart();
    return true;
}

void ViewConnections::CloseAll()
{
    // Any other window showing a link closes before that link stops.
    for (CPhoneLink* link : AllLinks()) {
        host_.CloseOtherOwnerWindow(link);
        link->Stop();
    }
}

void ViewConnections::Shutdown()
{
    // Runs once, so the destructor's call after an explicit Shutdown does nothing.
    if (shutDown_)
        return;
    shutDown_ = true;
    udp_.reset();
    // Every link leaves every view before it is disconnected, closed or deleted.
    for (CPhoneLink* link : AllLinks())
        host_.ReleaseLink(link);
    for (CSerialLink& link : serialSlots_) {
        link.SetView(nullptr);
        link.Disconnect();
    }
    reservedTcp_.SetView(nullptr);
    reservedTcp_.Close();
    for (int slot = 0; slot < kUsbSlots; ++slot) {
        if (usbLinks_[size_t(slot)])
            usbLinks_[size_t(slot)]->SetView(nullptr);
        usbLinks_[size_t(slot)].reset();
        usbNames_[size_t(slot)].clear();
    }
    for (CTcpClientLink& link : wlanLinks_) {
        link.SetView(nullptr);
        link.Close();
    }
}

std::vector<ConnectMenuEntry> ViewConnections::ConnectMenuEntries() const
{
    std::vector<ConnectMenuEntry> entries;
    for (int slot = 0; slot < kUsbSlots; ++slot) {
        const CSerialLink* link = usbLinks_[size_t(slot)].get();
        const QString& name = usbNames_[size_t(slot)];
        // Only USB links whose port is open but whose phone is not connected are offered, so a
        // slot that is still opening is left out.
        if (!name.isEmpty() && link && link->IsOpen() && !link->IsConnected())
            entries.push_back({kConnectUsbFirstId + slot, UsbConnectText(name), false, true});
    }
    if (const CUdpAutodetect* detector = Detector()) {
        for (int slot = 0; slot < kWlanSlots; ++slot) {
            const DetectedPhone* phone = detector->GetPhone(slot);
            if (phone && !wlanLinks_[size_t(slot)].IsConnected())
                entries.push_back({kConnectWlanFirstId + slot, WlanConnectText(phone->NameText()), false, true});
        }
    }
    return entries;
}
