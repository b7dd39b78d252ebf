#pragma once
// The connection panel: the HTML page the main view shows while no phone is connected. It lists
// the USB phone ports, the phones found on the network and the Bluetooth serial slots with their
// states, notes on port errors, help and install links. The page is a pure function of a small
// state record; the view collects that record from its links and the settings.
#include <array>

#include <QString>
#include <QStringList>

class CSerialLink;
struct DetectedPhone;
struct ViewSettings;

inline constexpr int kPanelUsbSlots = 9;
inline constexpr int kPanelWlanSlots = 9;
inline constexpr int kPanelSerialSlots = 3;

// What a serial link is doing: stopped, waiting for its port (retrying the open) or open.
enum class PanelPortState { Stopped, Waiting, Open };

struct PanelLinkState {
    PanelPortState state = PanelPortState::Stopped;
    int lastError = 0;       // errno of the last failed open while waiting, 0 when none failed
    bool connected = false;  // the phone's handshake completed
    bool held = false;       // the user ended the phone's connection; it waits to be connected again
    bool IsActive() const { return state != PanelPortState::Stopped; }
};

PanelLinkState PanelLinkStateOf(const CSerialLink& link);

// Why a port could not be opened, as the panel's notes tell it.
enum class PortOpenFailure { None, NotFound, AccessDenied, InUse, NotSerial, Other };
PortOpenFailure ClassifyOpenError(int error);

struct PanelUsbSlot {
    bool exists = false;  // the slot has a link
    QString name;         // the USB name: device name, ";" and the port
    QString portName;     // the link's port
    PanelLinkState link;
};

struct PanelWlanSlot {
    bool occupied = false;
    QString name;     // as the phone announced it
    QString address;  // where the announcement came from
    bool connected = false;
};

struct PanelSerialSlot {
    QString port;          // "Port<n>" of section "Serial", empty when not configured
    bool portPresent = false;  // the port is among the enumerated ports, or given by its path
    QString friendlyName;  // its description from the enumeration
    bool btHack = false;   // "PortWinXpBtHack<n>"
    PanelLinkState link;
};

struct PanelState {
    int zoom = 1;
    bool connectFromPc = true;
    bool connectedOnce = false;
    bool installLatest = false;
    bool detectorCreated = false;
    std::array<PanelUsbSlot, kPanelUsbSlots> usb;
    std::array<PanelWlanSlot, kPanelWlanSlots> wlan;
    std::array<PanelSerialSlot, kPanelSerialSlots> serial;
    QString updateRows;  // the updater's rows, appended last (already markup)
};

// The page and what building it found.
struct PanelPage {
    QString html;
    bool listedPhone = false;   // a detected phone was listed
    QStringList releasePorts;   // Bluetooth slot ports that are a phone's USB port: to be freed
    bool listening = false;     // a USB port or Bluetooth slot is open
};

PanelPage BuildPanelHtml(const PanelState& state);

// The page as the control is given it: its pictures in the long resource form.
QString PanelPageForControl(const QString& html);

// A detected phone's name is shown with at most this many of its characters, so that one long
// name cannot push the other rows out of the panel (the name itself is kept as received).
inline constexpr qsizetype kPanelPhoneNameShown = 40;
// The name as the panel shows it: whole when short enough, else its first kPanelPhoneNameShown
// characters and an ellipsis.
QString PanelPhoneName(const QString& name);

// The text of a USB name that the panel shows: before the first ";" (the whole text when there
// is none or it comes first).
QString UsbDisplayName(const QString& usbName);

// The connection management behind the panel: what it lists and what its links do. The view's
// connection code implements it.
class PanelConnections {
public:
    virtual ~PanelConnections() = default;

    // USB phone ports, slots 0 to 8.
    virtual bool HasUsbLink(int slot) const = 0;
    virtual QString UsbName(int slot) const = 0;
    virtual QString UsbPortName(int slot) const = 0;
    virtual PanelLinkState UsbLinkState(int slot) const = 0;
    // The slot's link is attached to no view or to this one.
    virtual bool UsbLinkIsOurs(int slot) const = 0;
    // Bluetooth serial slots 0 to 2.
    virtual PanelLinkState SerialSlotState(int slot) const = 0;
    // Autodetection: whether its socket was made, the phone of a slot 0 to 8 (null when free)
    // and whether that phone's TCP link is connected.
    virtual bool DetectorCreated() const = 0;
    virtual const DetectedPhone* DetectedPhoneAt(int slot) const = 0;
    virtual bool WlanConnected(int slot) const = 0;

    // Opens a USB link on its own port; greeting: say hello once the port is open.
    virtual void OpenUsbLink(int slot, bool greeting) = 0;
    virtual void CloseUsbLink(int slot) = 0;
    // Goodbye and hello again on an active USB link.
    virtual void RestartUsbLink(int slot) = 0;
    // "Auto-Open USB Port(s)": toggles the setting and opens the USB links when it is now on.
    virtual void ToggleUsbAutoOpen() = 0;
    virtual void OpenSerialSlot(int slot) = 0;
    virtual void CloseSerialSlot(int slot) = 0;
    // Goodbye and hello again on an open Bluetooth slot: its phone connects again.
    virtual void RestartSerialSlot(int slot) = 0;
    // Connects or hangs up a detected phone (posted to the view).
    virtual void ConnectDetectedPhone(int slot) = 0;
    // Drops a port from every Bluetooth slot.
    virtual void ReleaseSerialSlotPort(const QString& port) = 0;
    // The Setup dialog, then the ports reopened.
    virtual void OnSetup() = 0;
};

// Connection management that has nothing: the panel lists no link and its links do nothing.
class NoPanelConnections : public PanelConnections {
public:
    bool HasUsbLink(int) const override { return false; }
    QString UsbName(int) const override { return {}; }
    QString UsbPortName(int) const override { return {}; }
    PanelLinkState UsbLinkState(int) const override { return {}; }
    bool UsbLinkIsOurs(int) const override { return false; }
    PanelLinkState SerialSlotState(int) const override { return {}; }
    bool DetectorCreated() const override { return false; }
    const DetectedPhone* DetectedPhoneAt(int) const override { return nullptr; }
    bool WlanConnected(int) const override { return false; }
    void OpenUsbLink(int, bool) override {}
    void CloseUsbLink(int) override {}
    void RestartUsbLink(int) override {}
    void ToggleUsbAutoOpen() override {}
    void OpenSerialSlot(int) override {}
    void CloseSerialSlot(int) override {}
    void RestartSerialSlot(int) override {}
    void ConnectDetectedPhone(int) override {}
    void ReleaseSerialSlotPort(const QString&) override {}
    void OnSetup() override {}
};

// The state record from the links, the view's settings and the stored serial-slot settings and
// port lists (SerialPortNumbers, SerialPortNames).
PanelState CollectPanelState(const PanelConnections& connections, const ViewSettings& settings,
                             const QString& updateRows = QString());
