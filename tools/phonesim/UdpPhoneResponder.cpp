/*
 * Listens for the PC's UDP probes and replies with an announcement built from the options' TCP
 * port, identity and name. Each readyRead drains every pending datagram. Datagrams that are not
 * probes, and senders that are not IPv4, are skipped. A reply-port probe only records where that
 * sender wants its later answers. Any other probe is answered at once, to the recorded port or
 * else to the configured announce port, and counted only when the datagram went out whole.
 */
#include "tools/phonesim/UdpPhoneResponder.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "tools/phonesim/PcMessages.h"
#include "tools/phonesim/PhoneMessages.h"

namespace phonesim {

UdpPhoneResponder::UdpPhoneResponder(const AnnounceOptions& options, QObject* parent)
    : QObject(parent)
    , options_(options)
    , socket_(new QUdpSocket(this))
{
    connect(socket_, &QUdpSocket::readyRead, this, [this] { OnReadyRead(); });
}

bool UdpPhoneResponder::Bind(const QHostAddress& address, quint16 port)
{
    return socket_->bind(address, port);
}

quint16 UdpPhoneResponder::Port() const { return socket_->localPort(); }

QString UdpPhoneResponder::ErrorText() const { return socket_->errorString(); }

bool UdpPhoneResponder::Announce(const QHostAddress& to, quint16 port)
{
    // The announcement is rebuilt on every call, so a port changed through SetTcpPort shows up in
    // the next one.
    const Bytes d = Announcement(options_.tcpPort, options_.identity, options_.name);
    return socket_->writeDatagram(reinterpret_cast<const char*>(d.data()), qint64(d.size()), to, port) ==
           qint64(d.size());
}

void UdpPhoneResponder::OnReadyRead()
{
    while (socket_->hasPendingDatagrams()) {
        // Datagrams larger than the given maximum are truncated to that size before parsing.
        const QNetworkDatagram datagram = socket_->receiveDatagram(proto::kMaxAutodetectDatagram);
        if (!datagram.isValid())
            break;  // a receive error: whatever caused it, the socket stays
        const QByteArray data = datagram.data();
        const auto probe = ParseProbe(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        if (!probe)
            continue;
        bool isV4 = false;
        const quint32 sender = datagram.senderAddress().toIPv4Address(&isV4);
        if (!isV4)
            continue;
        // A reply-port probe is never answered itself; one naming port 0 is ignored altogether.
        if (probe->subCode == proto::kProbeReplyPort) {
            if (probe->replyPort == 0)
                continue;
            // When the table is full and the sender is new, the whole table is emptied rather than
            // a single entry evicted. With 64 senders stored, a 65th clears them all and becomes
            // the only entry, while a known sender just updates its own entry.
            if (replyPorts_.size() >= kMaxRememberedSenders && !replyPorts_.count(sender))
                replyPorts_.clear();
            replyPorts_[sender] = probe->replyPort;
            continue;
        }
        auto known = replyPorts_.find(sender);
        const quint16 port = known != replyPorts_.end() ? known->second : options_.announcePort;
        if (Announce(QHostAddress(sender), port))
            ++answered_;
    }
}

}  // namespace phonesim
