#pragma once
// The link engine over a TCP connection to a phone, on the user-interface thread. Qt buffers what
// the kernel cannot take at once; only a real socket error or a backlog past kMaxUnsentBytes ends
// the connection. The end of a connection is reported to the view once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include "link/PhoneLink.h"

class CTcpLink : public CPhoneLink {
public:
    // A phone that has not taken this much of what the PC sent is gone.
    static constexpr qint64 kMaxUnsentBytes = 8 * 1024 * 1024;
    // A phone that has not taken the connection by then is treated as one that refused it (the
    // system's own limit is about two minutes, far too long for a user waiting at the panel).
    static constexpr std::chrono::milliseconds kConnectTimeout{15000};

    CTcpLink();
    // Says goodbye first when the link is connected.
    ~CTcpLink() override;

    // Starts connecting to a numeric address (no name lookup) and port. A connection or attempt
    // still open is dropped without a report. False, with nothing started, for an address that is
    // not a number or port 0.
    bool Connect(const QString& address, quint16 port);
    // Closes the socket; when one was open or connecting, the engine resets and the view is told.
    virtual void Close();

    // True from Connect until the connection or attempt ends.
    bool IsOpen() const { return open_; }
    // True while the attempt has not yet succeeded or failed.
    bool IsConnecting() const { return connecting_; }
    const QTcpSocket& Socket() const { return socket_; }
    // The limit for later connection attempts (tests shorten it).
    void SetConnectTimeout(std::chrono::milliseconds limit) { connectTimeout_ = limit; }

    bool SendRaw(const uint8_t* bytes, size_t length) override;
    // The engine's framing error or the phone's goodbye: the engine resets itself after this.
    void Disconnect() override;
    void Stop() override {}

protected:
    // Socket notifications.
    virtual void OnReceive();
    virtual void OnClose();
    virtual void OnConnect(bool ok);
    // Every end of an open socket, after the engine was reset (or is about to be, from Disconnect).
    virtual void OnSocketClosed() {}
    QTcpSocket& RawSocket() { return socket_; }

private:
    // Ends the socket without touching the engine; false when there was nothing to end.
    bool CloseSocket();

    // Ends an attempt still under way as a refused one.
    void OnConnectTimeout();

    QTcpSocket socket_;
    QTimer connectTimer_;
    std::chrono::milliseconds connectTimeout_ = kConnectTimeout;
    bool open_ = false;
    bool connecting_ = false;
    int receiving_ = 0;
};

// The form the view uses: an outgoing connection to an autodetected phone. It greets as soon as
// the connection is made and tells its owner whenever the connection closes (the panel shows it).
class CTcpClientLink : public CTcpLink {
public:
    using ClosedHandler = std::function<void(CTcpClientLink*)>;

    // Called after every end of a connection or attempt; must not destroy the link synchronously.
    void SetClosedHandler(ClosedHandler handler) { closed_ = std::move(handler); }

protected:
    void OnConnect(bool ok) override;
    void OnSocketClosed() override;

private:
    ClosedHandler closed_;
};
