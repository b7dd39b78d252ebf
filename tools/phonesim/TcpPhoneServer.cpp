/*
 * Accepts TCP connections and wraps each accepted socket in a connection object that owns both the
 * socket and a PhoneSession, with the connection itself as the session's sink. Bytes from the PC
 * go into the session's Feed, while each completed socket write and each frame-timer tick call
 * Pump so the session can send more. The server keeps its open connections in arrival order. A
 * connection that ends, whether by peer disconnect, by the session's Close or by CloseAll, calls
 * back into Forget, which drops it from the list, adds its goodbye count to a running total and
 * deletes it later, so that total outlives the connection.
 */
#include "tools/phonesim/TcpPhoneServer.h"

#include <algorithm>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace phonesim {

// One accepted PC: the socket is the session's sink.
class TcpPhoneConnection : public QObject, public PhoneSink {
public:
    // session_ is given *this as its sink from the initializer list; socket_ is declared before
    // session_, so the socket pointer is already set by then.
    TcpPhoneConnection(QTcpSocket* socket, const StreamOptions& options, std::unique_ptr<FrameSource> source,
                       std::function<void(TcpPhoneConnection*)> onClosed, QObject* parent)
        : QObject(parent)
        , socket_(socket)
        , session_(options, *this, std::move(source))
        , onClosed_(std::move(onClosed))
    {
        // Reparenting makes the socket a Qt child of this connection, so deleting the connection
        // deletes the socket as well.
        socket_->setParent(this);
        // LowDelayOption turns off Nagle's algorithm, so small frames are not held back waiting to
        // be coalesced.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
        // Each drained write gives the session a chance to send more, which paces output to what
        // the socket actually takes.
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] { session_.Pump(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { End(); });
        if (options.fps > 0) {
            timer_.setTimerType(Qt::PreciseTimer);
            connect(&timer_, &QTimer::timeout, this, [this] { session_.Pump(true); });
            // The interval is derived from fps: 30 fps gives 1000/30 = 33 ms. Any fps above 1000
            // would give 0, which is clamped to 1 ms.
            timer_.start(std::max(1, 1000 / options.fps));
        }
    }

    // The socket is destroyed as a child only after this destructor body runs, so its signals are
    // cut first to keep them from reaching a half-destroyed connection.
    ~TcpPhoneConnection() override { socket_->disconnect(this); }

    PhoneSession& Session() { return session_; }

    void Write(const Bytes& bytes) override
    {
        // Once End has aborted the socket, any further writes from the session are dropped.
        if (ended_)
            return;
        socket_->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        // Out at once rather than on the next turn of the event loop: the PC measures latency.
        socket_->flush();
    }
    // bytesToWrite is clamped at zero before it is cast to size_t.
    size_t Backlog() const override { return size_t(std::max<qint64>(socket_->bytesToWrite(), 0)); }
    void Close() override
    {
        // Called from inside the session; the connection goes once control is back in the loop.
        QTimer::singleShot(0, this, [this] { End(); });
    }

    // End runs its work only once. It stops the timer and cuts the socket's signals before abort,
    // so the disconnected signal that abort can raise does not re-enter, and only then hands
    // itself to onClosed_.
    void End()
    {
        if (ended_)
            return;
        ended_ = true;
        timer_.stop();
        socket_->disconnect(this);
        socket_->abort();
        onClosed_(this);
    }

private:
    // Reads in 16 KiB chunks until the socket is empty, and stops early if Feed ended the
    // connection partway through the loop.
    void OnReadyRead()
    {
        char buf[16384];
        qint64 n;
        while (!ended_ && (n = socket_->read(buf, sizeof buf)) > 0)
            session_.Feed(reinterpret_cast<const uint8_t*>(buf), size_t(n));
    }

    QTcpSocket* socket_;
    PhoneSession session_;
    std::function<void(TcpPhoneConnection*)> onClosed_;
    QTimer timer_;
    bool ended_ = false;
};

TcpPhoneServer::TcpPhoneServer(const StreamOptions& options, SourceFactory factory, QObject* parent)
    : QObject(parent)
    , options_(options)
    , factory_(std::move(factory))
    , server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
}

TcpPhoneServer::~TcpPhoneServer()
{
    // The connections are Qt children of the server and are destroyed along with it; their signal
    // links to the server are cut beforehand.
    for (TcpPhoneConnection* c : connections_)
        c->disconnect(this);
    connections_.clear();
}

bool TcpPhoneServer::Listen(const QHostAddress& address, quint16 port) { return server_->listen(address, port); }

quint16 TcpPhoneServer::Port() const { return server_->serverPort(); }

QString TcpPhoneServer::ErrorText() const { return server_->errorString(); }

PhoneSession* TcpPhoneServer::Session(int i) const
{
    // Any index outside [0, count), negative ones included, yields null.
    return i >= 0 && size_t(i) < connections_.size() ? &connections_[size_t(i)]->Session() : nullptr;
}

void TcpPhoneServer::CloseAll()
{
    // The list is copied first, because each End calls Forget, which erases from connections_
    // during the loop.
    const auto all = connections_;
    for (TcpPhoneConnection* c : all)
        c->End();
}

int TcpPhoneServer::GoodbyesReceived() const
{
    // Forget has already folded the counts of closed connections into closedGoodbyes_, so each
    // connection is counted exactly once.
    int total = closedGoodbyes_;
    for (TcpPhoneConnection* c : connections_)
        total += c->Session().GoodbyesReceived();
    return total;
}

void TcpPhoneServer::OnNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so the loop drains all of
    // them.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // An empty factory passes a null source to the session.
        auto* c = new TcpPhoneConnection(socket, options_, factory_ ? factory_() : nullptr,
                                         [this](TcpPhoneConnection* gone) { Forget(gone); }, this);
        connections_.push_back(c);
        emit connectionOpened();
    }
}

void TcpPhoneServer::Forget(TcpPhoneConnection* connection)
{
    auto it = std::find(connections_.begin(), connections_.end(), connection);
    // A repeated call for the same connection finds nothing and returns.
    if (it == connections_.end())
        return;
    connections_.erase(it);
    closedGoodbyes_ += connection->Session().GoodbyesReceived();
    // Forget runs from inside the connection's own End, so the object is deleted only after
    // control returns to the event loop.
    connection->deleteLater();
    emit connectionClosed();
}

}  // namespace phonesim
