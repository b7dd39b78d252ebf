/*
 * Answers the connection panel's questions about the view's USB, serial and WLAN links and carries
 * out its actions. It does so by forwarding to the CChildView it was built on and to that view's
 * Connections(). Every slot number is checked against the count of its own kind first. An
 * out-of-range slot gives an empty name, a default PanelLinkState, false or null, and makes an
 * action do nothing. It keeps no state besides the view reference.
 */
#include "screen/ViewPanelConnections.h"

#include "link/SerialLink.h"
#include "link/TcpLink.h"
#include "link/UdpAutodetect.h"
#include "platform/ViewNotify.h"
#include "screen/ChildView.h"

namespace {

// Slot numbers reach here from links of the page; each kind has its own range.
bool InRange(int slot, int count) { return slot >= 0 && slot < count; }
// Local copies of the per-kind slot counts, so each check below names the range of the kind it
// indexes.
constexpr int kUsbSlots = ViewConnections::kUsbSlots;
constexpr int kSerialSlots = ViewConnections::kSerialSlots;
constexpr int kWlanSlots = ViewConnections::kWlanSlots;

}  // namespace

bool ViewPanelConnections::HasUsbLink(int slot) const
{
    return InRange(slot, kUsbSlots) && view_.Connections().UsbLink(slot) != nullptr;
}

QString ViewPanelConnections::UsbName(int slot) const
{
    return InRange(slot, kUsbSlots) ? view_.Connections().UsbName(slot) : QString();
}

QString ViewPanelConnections::UsbPortName(int slot) const
{
    const CSerialLink* link = InRange(slot, kUsbSlots) ? view_.Connections().UsbLink(slot) : nullptr;
    return link ? link->PortName() : QString();
}

PanelLinkState ViewPanelConnections::UsbLinkState(int slot) const
{
    const CSerialLink* link = InRange(slot, kUsbSlots) ? view_.Connections().UsbLink(slot) : nullptr;
    return link ? PanelLinkStateOf(*link) : PanelLinkState{};
}

bool ViewPanelConnections::UsbLinkIsOurs(int slot) const
{
    const CSerialLink* link = InRange(slot, kUsbSlots) ? view_.Connections().UsbLink(slot) : nullptr;
    // A link counts as ours when no view holds it yet or when this view does; a link held by
    // another view gives false, as does a missing link.
    return link && (link->View() == nullptr || link->View() == &view_);
}

PanelLinkState ViewPanelConnections::SerialSlotState(int slot) const
{
    const CSerialLink* link = InRange(slot, kSerialSlots) ? view_.Connections().SerialSlotLink(slot) : nullptr;
    return link ? PanelLinkStateOf(*link) : PanelLinkState{};
}

bool ViewPanelConnections::DetectorCreated() const
{
    const CUdpAutodetect* detector = view_.Connections().Detector();
    return detector && detector->IsCreated();
}

const DetectedPhone* ViewPanelConnections::DetectedPhoneAt(int slot) const
{
    const CUdpAutodetect* detector = view_.Connections().Detector();
    // The detector is checked before the range, so without a detector every slot gives null.
    return detector && InRange(slot, kWlanSlots) ? detector->GetPhone(slot) : nullptr;
}

bool ViewPanelConnections::WlanConnected(int slot) const
{
    const CTcpClientLink* link = InRange(slot, kWlanSlots) ? view_.Connections().WlanLink(slot) : nullptr;
    return link && link->IsConnected();
}

void ViewPanelConnections::OpenUsbLink(int slot, bool greeting)
{
    // A USB link is opened with -1 where a serial slot passes its own number, and with the
    // caller's greeting choice, while serial slots always open with false.
    if (CSerialLink* link = InRange(slot, kUsbSlots) ? view_.Connections().UsbLink(slot) : nullptr)
        link->Open(-1, &view_, greeting);
}

void ViewPanelConnections::CloseUsbLink(int slot)
{
    if (CSerialLink* link = InRange(slot, kUsbSlots) ? view_.Connections().UsbLink(slot) : nullptr)
        link->ClosePort();
}

void ViewPanelConnections::RestartUsbLink(int slot)
{
    // Restarting is left to Connections(), which takes the slot number rather than the link, so
    // only the range is checked here.
    if (InRange(slot, kUsbSlots))
        view_.Connections().RestartUsbSlot(slot);
}

void ViewPanelConnections::ToggleUsbAutoOpen()
{
    view_.OnAutoOpenUsb();
}

void ViewPanelConnections::OpenSerialSlot(int slot)
{
    if (CSerialLink* link = InRange(slot, kSerialSlots) ? view_.Connections().SerialSlotLink(slot) : nullptr)
        link->Open(slot, &view_, false);
}

void ViewPanelConnections::CloseSerialSlot(int slot)
{
    if (CSerialLink* link = InRange(slot, kSerialSlots) ? view_.Connections().SerialSlotLink(slot) : nullptr)
        link->ClosePort();
}

void ViewPanelConnections::RestartSerialSlot(int slot)
{
    if (InRange(slot, kSerialSlots))
        view_.Connections().RestartSerialSlot(slot);
}

void ViewPanelConnections::ConnectDetectedPhone(int slot)
{
    // Connecting is not done here: the slot goes to the view as a VN_CONNECT_WLAN notification
    // through PostViewNotify, and only a slot in the WLAN range is sent.
    if (InRange(slot, kWlanSlots))
        PostViewNotify(&view_, VN_CONNECT_WLAN, slot);
}

// Passed straight to the view with no check, as are the auto-open toggle and setup.
void ViewPanelConnections::ReleaseSerialSlotPort(const QString& port)
{
    view_.ReleaseSerialSlotPort(port);
}

void ViewPanelConnections::OnSetup()
{
    view_.OnSetup();
}
