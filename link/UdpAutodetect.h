#pragma once
// Finding phones on the local network: the PC broadcasts a probe, phones answer with an
// announcement (name, identity, TCP port), and the PC keeps the answering phones in a table of
// nine slots that the connection panel lists. The view drives probing and ageing with its timers
// 23, 24 and 25 through UdpAutodetectTimers. Everything runs on the user-interface thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <QHostAddress>
#include <QString>
#include <QUdpSocket>

#include "link/Protocol.h"

// One phone that announced itself. Name and address are kept as received; whoever shows them
// escapes them for where they go.
struct DetectedPhone {
    QString address;        // the IPv4 address the announcement came from
    uint16_t port = 0;      // the TCP port the phone accepts the PC on
    std::string name;       // the announced name bytes (single-byte characters)
    uint64_t identity = 0;
    int age = 0;            // periodic scans since the phone last announced itself

    // False, leaving the phone as it was, unless the datagram is a whole announcement.
    bool ParseAnnouncement(const uint8_t* data, size_t length);
    // The name as text (the phone's single-byte characters are Latin-1).
    QString NameText() const { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
};

// Where probes go and where announcements are heard. The program uses the defaults; tests
// inject loopback addresses and ports chosen at run time.
struct UdpAutodetectAddresses {
    QHostAddress broadcast = QHostAddress(QHostAddress::Broadcast);
    quint16 phonePort = proto::kAutodetectPort;     // phones listen here for probes
    quint16 announcePort = proto::kAutodetectPort;  // the PC listens here (0: any free port)
    QHostAddress bind = QHostAddress(QHostAddress::AnyIPv4);
};

// What autodetection needs of its view.
class AutodetectView {
public:
    virtual ~AutodetectView() = default;
    // The view's numbered timers (SetTimer restarts a running one).
    virtual void SetViewTimer(int id, int milliseconds) = 0;
    virtual void KillViewTimer(int id) = 0;
    // The frame's timers (502 rebuilds its Connect popup).
    virtual void SetFrameTimer(int id, int milliseconds) = 0;
    // Rebuilds the connection panel from the table.
    virtual void RefreshPanel() = 0;
    // Set once the connection panel has listed a detected phone.
    virtual bool IsPhoneListed() const = 0;
};

class CUdpAutodetectListener {
public:
    virtual ~CUdpAutodetectListener() = default;
    virtual void OnDatagram(const QString& address, quint16 port, const uint8_t* data, size_t length) = 0;
};

// The socket on the announce port; remembers whether an announcement ever arrived on it.
class CUdpAnnounceSocket {
public:
    explicit CUdpAnnounceSocket(CUdpAutodetectListener& listener);
    bool Create(const QHostAddress& bind, quint16 port);
    void Close();
    bool IsOpen() const { return socket_.state() == QAbstractSocket::BoundState; }
    bool HasArrival() const { return arrived_; }
    quint16 LocalPort() const { return socket_.localPort(); }

private:
    QUdpSocket socket_;
    CUdpAutodetectListener& listener_;
    bool arrived_ = false;
};

class CUdpAutodetect : public CUdpAutodetectListener {
public:
    static constexpr int kCapacity = 9;

    // Opens the probe socket and, when that works, the announce socket, and sends the first
    // broadcast probe. IsCreated tells whether the probe socket could be opened.
    explicit CUdpAutodetect(AutodetectView* view, const UdpAutodetectAddresses& addresses = {});
    ~CUdpAutodetect() override;
    CUdpAutodetect(const CUdpAutodetect&) = delete;
    CUdpAutodetect& operator=(const CUdpAutodetect&) = delete;

    bool IsCreated() const { return created_; }
    // Broadcast probes that went out whole.
    int ProbeRounds() const { return rounds_; }
    bool BroadcastProbe();
    // A reply-port probe and a search probe straight to one phone's address.
    void ProbeHost(const QString& address);

    // Takes a phone into the lowest free slot; a known identity only has its age reset (its
    // address, port and name stay). False when the phone was not added.
    bool AddPhone(std::unique_ptr<DetectedPhone> phone);
    void RemovePhone(int slot);
    DetectedPhone* GetPhone(int slot) const;
    int GetPhoneCount() const;
    // True while no announcement has arrived on the announce socket.
    bool IsIdle() const { return !announce_.HasArrival(); }

    void OnDatagram(const QString& address, quint16 port, const uint8_t* data, size_t length) override;

    // Ends the probe socket for good, as a receive failure on it does; IsCreated turns false.
    void CloseProbeSocket();

    quint16 ProbePort() const { return probe_.localPort(); }
    quint16 AnnouncePort() const { return announce_.LocalPort(); }
    bool AnnounceSocketOpen() const { return announce_.IsOpen(); }

private:
    void OnProbeReadyRead();
    bool SendTo(const uint8_t* bytes, size_t length, const QHostAddress& to);

    bool created_ = false;
    int rounds_ = 0;
    std::array<std::unique_ptr<DetectedPhone>, kCapacity> phones_;
    AutodetectView* view_;
    UdpAutodetectAddresses addresses_;
    QUdpSocket probe_;
    CUdpAnnounceSocket announce_;
};

// The view's side of autodetection: the detector (made by the first timer that needs it) and the
// handlers of timers 23, 24 and 25, which the view's timer dispatcher calls.
class UdpAutodetectTimers {
public:
    // The view's timer ids, and the frame's timer that rebuilds its Connect popup.
    static constexpr int kProbeTimer = 23;   // every kProbeInterval: initial probing
    static constexpr int kPanelTimer = 24;   // one-shot after kPanelDelay: the table changed
    static constexpr int kScanTimer = 25;    // every kScanInterval: ageing and periodic probing
    static constexpr int kConnectMenuFrameTimer = 502;
    static constexpr int kProbeInterval = 1000;
    static constexpr int kPanelDelay = 500;
    static constexpr int kScanInterval = 10000;
    // Initial probing goes on for at least this many rounds and, while nothing was heard, up to
    // kMaxProbeRounds.
    static constexpr int kMinProbeRounds = 11;
    static constexpr int kMaxProbeRounds = 61;
    // Scans without an announcement before a phone is asked directly, and before it is dropped.
    static constexpr int kAskAge = 3;

    explicit UdpAutodetectTimers(AutodetectView& view, const UdpAutodetectAddresses& addresses = {});

    // Starts timers 23 and 25, as reopening the ports does.
    void Start();
    // Dispatches one of the three timer ids; false for any other id.
    bool OnTimer(int id);
    void OnProbeTimer();  // 23
    void OnPanelTimer();  // 24
    void OnScanTimer();   // 25

    CUdpAutodetect* Detector() const { return detector_.get(); }

private:
    // Makes the detector when there is none; false (and no detector) when its socket failed.
    bool EnsureDetector();

    AutodetectView& view_;
    UdpAutodetectAddresses addresses_;
    std::unique_ptr<CUdpAutodetect> detector_;
};
