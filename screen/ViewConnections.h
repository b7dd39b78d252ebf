#pragma once
// The connections of one phone view: its link slots (three Bluetooth serial slots, up to nine USB
// phone ports, nine links to autodetected phones and the reserved TCP link), the USB port scan,
// opening the ports at start and after Setup, what the crash marker holds back, UDP
// autodetection, and the items of the Connect popup. No window: the view is reached through
// ConnectionsHost. Only the main view acts on its slots; a further view has them but leaves them
// idle.
#include <array>
#include <memory>
#include <vector>

#include <QString>

#include "link/SerialLink.h"
#include "link/TcpLink.h"
#include "link/UdpAutodetect.h"
#include "screen/ConnectMenuEntry.h"
#include "screen/ViewFeature.h"

class CPhoneLink;
class PhoneLinkView;

// What the connection management needs of its view, besides autodetection's needs.
class ConnectionsHost : public AutodetectView {
public:
    // The view the links report to.
    virtual PhoneLinkView* LinkView() = 0;
    // The link whose phone is shown, or null.
    virtual CPhoneLink* ActiveLink() const = 0;
    virtual void OnConnectionLost(CPhoneLink* link) = 0;
    // Takes the link from every view that holds it, so that it can be deleted: the view stops
    // showing it, a further window gives it back and closes.
    virtual void ReleaseLink(CPhoneLink* link) = 0;
    // When another view shows the link, that view's window closes first.
    virtual void CloseOtherOwnerWindow(CPhoneLink* link) = 0;
    // The connection panel is rebuilt soon; rewrite: even when its text would be the same.
    virtual void SchedulePanelRebuild(bool rewrite) = 0;
};

// Ids of the Connect popup's commands.
inline constexpr int kConnectUsbFirstId = 32987;   // USB slots 0..8
inline constexpr int kConnectWlanFirstId = 32996;  // detected phones 0..8
inline constexpr int kConnectSlotCount = 18;       // ids 32987..33004 have handlers

class ViewConnections : public ViewFeature {
public:
    static constexpr int kSerialSlots = 3;
    static constexpr int kUsbSlots = 9;
    static constexpr int kWlanSlots = CUdpAutodetect::kCapacity;

    explicit ViewConnections(ConnectionsHost& host);
    // Shuts down as Shutdown does, when that has not run.
    ~ViewConnections() override;
    ViewConnections(const ViewConnections&) = delete;
    ViewConnections& operator=(const ViewConnections&) = delete;

    // The start-up state that holds automatic opening back.
    void SetStartState(bool crashMarker, bool secondInstance);
    bool CrashMarker() const { return crashMarker_; }
    bool SecondInstance() const { return secondInstance_; }

    // Where autodetection probes and listens. Views take the process-wide default when they are
    // made; tests set loopback addresses there. Takes effect while no detector exists yet.
    void SetAutodetectAddresses(const UdpAutodetectAddresses& addresses);
    static void SetDefaultAutodetectAddresses(const UdpAutodetectAddresses& addresses);
    static UdpAutodetectAddresses DefaultAutodetectAddresses();

    // The slots; null for a slot number out of range (slot numbers may come from outside).
    CSerialLink* SerialSlotLink(int slot);
    const CSerialLink* SerialSlotLink(int slot) const;
    CSerialLink* UsbLink(int slot) const;
    QString UsbName(int slot) const;
    CTcpClientLink* WlanLink(int slot);
    const CTcpClientLink* WlanLink(int slot) const;
    CTcpClientLink& ReservedTcpLink() { return reservedTcp_; }
    UdpAutodetectTimers& Autodetect() { return *udp_; }
    CUdpAutodetect* Detector() const { return udp_ ? udp_->Detector() : nullptr; }
    // True for every link of these slots.
    bool Owns(const CPhoneLink* link) const;

    // The panel has listed a detected phone: ageing starts.
    bool IsPhoneListed() const { return phoneListed_; }
    void SetPhoneListed(bool listed) { phoneListed_ = listed; }

    // Finds the USB phone ports: new ones get a link in a free slot, vanished ones lose theirs.
    void ScanUsbPorts(bool rebuild);
    // A Bluetooth slot configured for this port gives it up (its setting is cleared, its link
    // stopped).
    void ReleaseSerialSlotPort(const QString& portName);
    // Start-up and after Setup: rescan, open the automatic Bluetooth slots unless held back, start
    // autodetection.
    void ReopenPorts();
    // Every USB link without a reader starts one (greeting off).
    void OpenUsbLinks();
    // Automatic opening is allowed: no crash marker, no second instance, "AutoOpen" of "USB" 1.
    bool AutoOpenWanted() const;

    // Timers 7 (open USB ports), 10 (clear the crash marker), 23, 24 and 25 (autodetection);
    // false for any other id.
    bool OnTimer(int id) override;

    // Connects detected phone slot 0..8, or hangs up when it is connected.
    void ToggleWlanConnection(int slot);
    // USB slot 0..8: greets its phone again when the port is open or opening. False when there
    // was nothing to do.
    bool RestartUsbSlot(int slot);
    // Bluetooth slot 0..2: greets its phone again when the port is open (a phone the user
    // disconnected is connected again). False when there was nothing to do.
    bool RestartSerialSlot(int slot);

    // The frame is closing: windows that show one of these links close first, then every link
    // stops.
    void CloseAll();
    // The view is going: the detector goes, every link leaves every view, the serial and TCP
    // links are disconnected or closed and the USB links deleted.
    void Shutdown();

    // The Connect popup: idle USB phones and detected phones that are not connected.
    std::vector<ConnectMenuEntry> ConnectMenuEntries() const;

private:
    void RemoveUsbSlot(int slot);
    // Before a link is pointed at this view again: a view still holding it lets go first.
    void TakeBack(CPhoneLink& link);
    std::vector<CPhoneLink*> AllLinks();

    ConnectionsHost& host_;
    bool crashMarker_ = false;
    bool secondInstance_ = false;
    bool phoneListed_ = false;
    bool shutDown_ = false;
    CTcpClientLink reservedTcp_;
    std::array<CSerialLink, kSerialSlots> serialSlots_;
    std::array<std::unique_ptr<CSerialLink>, kUsbSlots> usbLinks_;
    std::array<QString, kUsbSlots> usbNames_;
    std::array<CTcpClientLink, kWlanSlots> wlanLinks_;
    std::unique_ptr<UdpAutodetectTimers> udp_;
};
