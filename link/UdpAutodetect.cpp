#include "link/UdpAutodetect.h"

#include <QNetworkProxy>
#include <QObject>

#include "core/Settings.h"

using namespace proto;

namespace {

// Reads what is waiting (each datagram cut to kMaxAutodetectDatagram bytes) and hands every
// non-empty one to deliver. Empty datagrams and the refused/reset answers that unicast probes
// draw are not failures. Returns false on any other receive error. At most a bounded number per
// notification, so a flood cannot hold the user-interface thread; the rest comes next time.
template <typename Deliver>
bool ReadDatagrams(QUdpSocket& socket, Deliver deliver)
{
    constexpr int kPerNotification = 64;
    uint8_t buffer[kMaxAutodetectDatagram];
    for (int i = 0; i < kPerNotification && socket.hasPendingDatagrams(); ++i) {
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = socket.readDatagram(reinterpret_cast<char*>(buffer), qint64(sizeof buffer), &from, &fromPort);
        if (n < 0) {
            switch (socket.error()) {
            case QAbstractSocket::ConnectionRefusedError:
            case QAbstractSocket::RemoteHostClosedError:
            case QAbstractSocket::TemporaryError:
            case QAbstractSocket::DatagramTooLargeError:
                continue;
            default:
                return false;
            }
        }
        if (n == 0)
            continue;
        bool isV4 = false;
        const quint32 v4 = from.toIPv4Address(&isV4);
        const QString address = isV4 ? QHostAddress(v4).toString() : from.toString();
        deliver(address, fromPort, buffer, size_t(n));
    }
    return true;
}

}  // namespace

bool DetectedPhone::ParseAnnouncement(const uint8_t* d, size_t length)
{
    if (length < kAnnounceNameAt || d[0] != kFrameMagic0 || d[1] != kFrameMagic1 || d[6] != MsgAnnounce ||
        d[7] != kAnnounceSubCode)
        return false;
    const size_t n = d[kAnnounceNameLengthAt];
    if (length < kAnnounceNameAt + n)
        return false;
    port = ReadBE16(d + kAnnounceTcpPortAt);
    identity = ReadBE64(d + kAnnounceIdentityAt);
    name.assign(reinterpret_cast<const char*>(d + kAnnounceNameAt), n);
    return true;
}

CUdpAnnounceSocket::CUdpAnnounceSocket(CUdpAutodetectListener& listener)
    : listener_(listener)
{
    socket_.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
        const bool ok = ReadDatagrams(socket_, [this](const QString& address, quint16 port, const uint8_t* data,
                                                      size_t length) {
            // Only announcements count as heard: our own broadcast probe comes back here too.
            DetectedPhone probeCheck;
            if (probeCheck.ParseAnnouncement(data, length))
                arrived_ = true;
            listener_.OnDatagram(address, port, data, length);
        });
        if (!ok)
            Close();
    });
}

bool CUdpAnnounceSocket::Create(const QHostAddress& bind, quint16 port)
{
    return socket_.bind(bind, port);
}

void CUdpAnnounceSocket::Close() { socket_.close(); }

CUdpAutodetect::CUdpAutodetect(AutodetectView* view, const UdpAutodetectAddresses& addresses)
    : view_(view)
    , addresses_(addresses)
    , announce_(*this)
{
    // Phones are on the local network and reached directly: asking for the system's proxy would
    // start its helper thread, which may fail for want of memory and take the program with it.
    probe_.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&probe_, &QUdpSocket::readyRead, &probe_, [this] { OnProbeReadyRead(); });
    if (!probe_.bind(addresses_.bind, 0))
        return;
    created_ = true;
    // Without the announce socket phones are still found through the probe socket.
    announce_.Create(addresses_.bind, addresses_.announcePort);
    BroadcastProbe();
}

CUdpAutodetect::~CUdpAutodetect()
{
    QObject::disconnect(&probe_, nullptr, nullptr, nullptr);
    announce_.Close();
}

void CUdpAutodetect::OnProbeReadyRead()
{
    const bool ok = ReadDatagrams(probe_, [this](const QString& address, quint16 port, const uint8_t* data,
                                                 size_t length) { OnDatagram(address, port, data, length); });
    if (!ok)
        CloseProbeSocket();
}

void CUdpAutodetect::CloseProbeSocket()
{
    created_ = false;
    probe_.close();
}

bool CUdpAutodetect::SendTo(const uint8_t* bytes, size_t length, const QHostAddress& to)
{
    if (!created_ || to.isNull())
        return false;
    return probe_.writeDatagram(reinterpret_cast<const char*>(bytes), qint64(length), to, addresses_.phonePort) ==
           qint64(length);
}

bool CUdpAutodetect::BroadcastProbe()
{
    uint8_t probe[kProbeTotal];
    WriteFrameHeader(probe, kProbeTotal, MsgProbe);
    probe[7] = kProbeSearch;
    if (!SendTo(probe, sizeof probe, addresses_.broadcast))
        return false;
    ++rounds_;
    return true;
}

void CUdpAutodetect::ProbeHost(const QString& address)
{
    QHostAddress to;
    if (!to.setAddress(address))
        return;
    uint8_t reply[kReplyPortProbeTotal];
    WriteFrameHeader(reply, kReplyPortProbeTotal, MsgProbe);
    reply[7] = kProbeReplyPort;
    WriteBE32(reply + 8, 0xFFFFFFFFu);
    const quint16 local = probe_.localPort();
    WriteBE16(reply + 12, local != 0 ? local : kAutodetectPort);
    SendTo(reply, sizeof reply, to);
    uint8_t probe[kProbeTotal];
    WriteFrameHeader(probe, kProbeTotal, MsgProbe);
    probe[7] = kProbeSearch;
    SendTo(probe, sizeof probe, to);
}

void CUdpAutodetect::OnDatagram(const QString& address, quint16, const uint8_t* data, size_t length)
{
    auto phone = std::make_unique<DetectedPhone>();
    phone->address = address;
    if (!phone->ParseAnnouncement(data, length))
        return;
    if (AddPhone(std::move(phone)) && view_)
        view_->SetViewTimer(UdpAutodetectTimers::kPanelTimer, UdpAutodetectTimers::kPanelDelay);
}

bool CUdpAutodetect::AddPhone(std::unique_ptr<DetectedPhone> phone)
{
    if (!phone)
        return false;
    for (auto& known : phones_)
        if (known && known->identity == phone->identity) {
            known->age = 0;
            return false;
        }
    for (auto& slot : phones_)
        if (!slot) {
            slot = std::move(phone);
            return true;
        }
    return false;
}

void CUdpAutodetect::RemovePhone(int slot)
{
    if (slot >= 0 && slot < kCapacity)
        phones_[size_t(slot)].reset();
}

DetectedPhone* CUdpAutodetect::GetPhone(int slot) const
{
    return slot >= 0 && slot < kCapacity ? phones_[size_t(slot)].get() : nullptr;
}

int CUdpAutodetect::GetPhoneCount() const
{
    int n = 0;
    for (const auto& p : phones_)
        n += p != nullptr;
    return n;
}

UdpAutodetectTimers::UdpAutodetectTimers(AutodetectView& view, const UdpAutodetectAddresses& addresses)
    : view_(view)
    , addresses_(addresses)
{
}

void UdpAutodetectTimers::Start()
{
    view_.SetViewTimer(kProbeTimer, kProbeInterval);
    view_.SetViewTimer(kScanTimer, kScanInterval);
}

bool UdpAutodetectTimers::OnTimer(int id)
{
    switch (id) {
    case kProbeTimer: OnProbeTimer(); return true;
    case kPanelTimer: OnPanelTimer(); return true;
    case kScanTimer: OnScanTimer(); return true;
    default: return false;
    }
}

bool UdpAutodetectTimers::EnsureDetector()
{
    if (detector_)
        return true;
    detector_ = std::make_unique<CUdpAutodetect>(&view_, addresses_);
    if (detector_->IsCreated())
        return true;
    detector_.reset();
    return false;
}

void UdpAutodetectTimers::OnProbeTimer()
{
    if (!detector_) {
        if (!EnsureDetector())
            view_.KillViewTimer(kProbeTimer);
        return;
    }
    // A detector whose probe socket is gone can never send a probe again (failed ones are not
    // rounds, so the limits below would never stop it): it goes, as one that could not be made.
    if (!detector_->IsCreated()) {
        detector_.reset();
        view_.KillViewTimer(kProbeTimer);
        return;
    }
    const int rounds = detector_->ProbeRounds();
    // Probe for a while in any case, then on only while nothing has been heard, and never for ever.
    if ((detector_->IsIdle() || rounds < kMinProbeRounds) && rounds < kMaxProbeRounds)
        detector_->BroadcastProbe();
    else
        view_.KillViewTimer(kProbeTimer);
}

void UdpAutodetectTimers::OnPanelTimer()
{
    view_.KillViewTimer(kPanelTimer);
    view_.RefreshPanel();
    view_.SetFrameTimer(kConnectMenuFrameTimer, kPanelDelay);
}

void UdpAutodetectTimers::OnScanTimer()
{
    if (!view_.IsPhoneListed() ||
        ReadRegInt(QStringLiteral("UdpAutodetect"), QStringLiteral("PeriodicScan"), 1) != 1)
        return;
    if (!detector_) {
        if (!EnsureDetector())
            view_.KillViewTimer(kScanTimer);
        return;
    }
    for (int slot = 0; slot < CUdpAutodetect::kCapacity; ++slot) {
        DetectedPhone* phone = detector_->GetPhone(slot);
        if (!phone)
            continue;
        ++phone->age;
        if (phone->age == kAskAge) {
            detector_->ProbeHost(phone->address);
        } else if (phone->age > kAskAge) {
            detector_->RemovePhone(slot);
            view_.SetViewTimer(kPanelTimer, kPanelDelay);
        }
    }
    detector_->BroadcastProbe();
}
