#include "link/TcpLink.h"

#include <algorithm>

#include <QHostAddress>
#include <QNetworkProxy>

CTcpLink::CTcpLink()
{
    // The phone is reached directly, never through the system's proxy (see CUdpAutodetect).
    socket_.setProxy(QNetworkProxy::NoProxy);
    connectTimer_.setSingleShot(true);
    QObject::connect(&connectTimer_, &QTimer::timeout, &socket_, [this] { OnConnectTimeout(); });
    // The socket is the context of every connection, so none outlives it.
    QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] {
        if (!open_ || !connecting_)
            return;
        connecting_ = false;
        connectTimer_.stop();
        OnConnect(true);
    });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, &socket_, [this](QAbstractSocket::SocketError e) {
        if (!open_)
            return;
        if (connecting_) {
            connecting_ = false;
            connectTimer_.stop();
            OnConnect(false);
            return;
        }
        // Only the blocking waits and datagram sockets report these; they do not end a stream.
        if (e == QAbstractSocket::SocketTimeoutError || e == QAbstractSocket::TemporaryError ||
            e == QAbstractSocket::UnfinishedSocketOperationError)
            return;
        OnClose();
    });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] {
        if (open_)
            OnClose();
    });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
        if (open_ && !connecting_)
            OnReceive();
    });
}

CTcpLink::~CTcpLink()
{
    if (open_ && !connecting_ && IsConnected()) {
        SendGoodbye();
        socket_.flush();
    }
    // Nothing may call back into a link that is going away.
    QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
    connectTimer_.stop();
    open_ = false;
    socket_.abort();
}

bool CTcpLink::Connect(const QString& address, quint16 port)
{
    QHostAddress host;
    if (port == 0 || !host.setAddress(address))
        return false;
    if (open_) {
        // A leftover attempt is dropped quietly; the new one reports its own end.
        open_ = false;
        connecting_ = false;
        connectTimer_.stop();
        socket_.abort();
        ClearHandshake();
    }
    open_ = true;
    connecting_ = true;
    connectTimer_.start(connectTimeout_);
    socket_.connectToHost(host, port);
    return true;
}

void CTcpLink::OnConnectTimeout()
{
    if (!open_ || !connecting_)
        return;
    connecting_ = false;
    OnConnect(false);
}

bool CTcpLink::CloseSocket()
{
    if (!open_)
        return false;
    open_ = false;
    connecting_ = false;
    connectTimer_.stop();
    socket_.abort();
    return true;
}

void CTcpLink::Close()
{
    if (!CloseSocket())
        return;
    // Bytes of a closed connection are never acted on, also when the close came from a send made
    // while they were being dispatched.
    ClearReceiveBuffers();
    ResetConnection();
    OnSocketClosed();
}

void CTcpLink::Disconnect()
{
    if (!CloseSocket())
        return;
    // The engine resets right after this; whoever looks at the link now sees it unconnected.
    ClearHandshake();
    // A frame cut short by the close never comes whole: its bytes and its room go now, not
    // with the next connection.
    ClearReceiveBuffers();
    OnSocketClosed();
}

void CTcpLink::OnConnect(bool ok)
{
    Reset();
    if (!ok)
        Close();
}

void CTcpLink::OnReceive()
{
    // Reached again from inside ProcessBuffer (a failing send ends the socket): the outer loop
    // is still cutting frames out of the buffer, so it must not be fed underneath.
    if (receiving_ > 0)
        return;
    ++receiving_;
    qint64 waiting;
    while (open_ && (waiting = socket_.bytesAvailable()) > 0) {
        uint8_t* space = SkippingFrame() ? nullptr : ReceiveSpace(size_t(waiting));
        if (!space) {
            // A frame too large to hold is being skipped, or is to be: its bytes pass through a
            // small buffer, and what follows it is read as usual.
            uint8_t chunk[16384];
            const qint64 got = socket_.read(reinterpret_cast<char*>(chunk), std::min<qint64>(waiting, sizeof chunk));
            if (got <= 0) {
                --receiving_;
                Close();
                return;
            }
            DataArrived(chunk, size_t(got));
            continue;
        }
        const qint64 got = socket_.read(reinterpret_cast<char*>(space), waiting);
        if (got <= 0) {
            --receiving_;
            Close();
            return;
        }
        ReceiveCommit(size_t(got));
        ProcessBuffer();
    }
    --receiving_;
}

void CTcpLink::OnClose()
{
    // What the phone sent before it closed is still its to say (a goodbye, say).
    OnReceive();
    Close();
}

bool CTcpLink::SendRaw(const uint8_t* bytes, size_t length)
{
    if (!open_ || connecting_ || socket_.state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 written = socket_.write(reinterpret_cast<const char*>(bytes), qint64(length));
    if (written != qint64(length)) {
        Close();
        return false;
    }
    // Out now if the kernel takes it; Qt keeps the rest and sends it when the socket drains.
    socket_.flush();
    if (!open_)
        return false;  // the flush met a socket error and the link is already closed
    if (socket_.bytesToWrite() > kMaxUnsentBytes) {
        Close();
        return false;
    }
    return true;
}

void CTcpClientLink::OnConnect(bool ok)
{
    CTcpLink::OnConnect(ok);
    if (!ok)
        return;
    RawSocket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
    SendHello();
}

void CTcpClientLink::OnSocketClosed()
{
    if (closed_)
        closed_(this);
}
