#pragma once
// The simulated phone's autodetection side: answers the PC's probes with announcements and can
// announce itself unasked. A search probe is answered to the sender's announce port; a reply-port
// probe names the port for that sender's later answers.
#include <cstdint>
#include <map>
#include <string>

#include <QHostAddress>
#include <QObject>

#include "tools/phonesim/PhoneMessages.h"

class QUdpSocket;

namespace phonesim {

class UdpPhoneResponder : public QObject {
    Q_OBJECT
public:
    // Reply ports are remembered for at most this many senders.
    static constexpr size_t kMaxRememberedSenders = 64;

    explicit UdpPhoneResponder(const AnnounceOptions& options, QObject* parent = nullptr);

    bool Bind(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    QString ErrorText() const;
    void SetTcpPort(uint16_t port) { options_.tcpPort = port; }
    void SetAnnouncePort(uint16_t port) { options_.announcePort = port; }

    // One announcement to the given address and port; false when it did not go out whole.
    bool Announce(const QHostAddress& to, quint16 port);
    int ProbesAnswered() const { return answered_; }

private:
    void OnReadyRead();

    AnnounceOptions options_;
    QUdpSocket* socket_;
    std::map<quint32, uint16_t> replyPorts_;
    int answered_ = 0;
};

}  // namespace phonesim
