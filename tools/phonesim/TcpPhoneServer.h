#pragma once
// The simulated phone's TCP side: accepts PCs and runs one PhoneSession per connection, with a
// frame timer for the session's pace.
#include <functional>
#include <memory>
#include <vector>

#include <QHostAddress>
#include <QObject>

#include "tools/phonesim/PhoneSession.h"

class QTcpServer;

namespace phonesim {

class TcpPhoneConnection;

class TcpPhoneServer : public QObject {
    Q_OBJECT
public:
    // Makes the frame source of each new connection; null gives the test picture.
    using SourceFactory = std::function<std::unique_ptr<FrameSource>()>;

    explicit TcpPhoneServer(const StreamOptions& options, SourceFactory factory = {}, QObject* parent = nullptr);
    ~TcpPhoneServer() override;

    bool Listen(const QHostAddress& address, quint16 port);
    quint16 Port() const;
    QString ErrorText() const;

    int ConnectionCount() const { return int(connections_.size()); }
    // The session of open connection i (oldest first), or null.
    PhoneSession* Session(int i) const;
    // The phone ends every connection, as when its application quits.
    void CloseAll();
    // Goodbyes the PCs sent, over every connection, open or closed.
    int GoodbyesReceived() const;

signals:
    void connectionOpened();
    void connectionClosed();

private:
    void OnNewConnection();
    void Forget(TcpPhoneConnection* connection);

    StreamOptions options_;
    SourceFactory factory_;
    QTcpServer* server_;
    std::vector<TcpPhoneConnection*> connections_;
    int closedGoodbyes_ = 0;
};

}  // namespace phonesim
