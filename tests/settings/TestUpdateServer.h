#pragma once
// A small HTTPS server on loopback for the updater's tests: certificates made at test time with
// the openssl tool, one canned reply per path, and a record of the requests it saw.
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include "settings/AutoUpdater.h"

struct TestReply {
    TestReply(int status = 200, QByteArray body = {}, bool cutOff = false)
        : status(status), body(std::move(body)), cutOff(cutOff)
    {
    }
    static TestReply Redirect(QByteArray location)
    {
        TestReply reply(302);
        reply.location = std::move(location);
        return reply;
    }
    static TestReply Silent()
    {
        TestReply reply;
        reply.silent = true;
        return reply;
    }
    // Half the body, and then nothing while the connection stays open.
    static TestReply Stalled(QByteArray body)
    {
        TestReply reply(200, std::move(body), true);
        reply.holdOpen = true;
        return reply;
    }

    // The whole body, then one more byte every few milliseconds for as long as the connection
    // stays open; the length announced is far more than ever comes.
    static TestReply Trickling(QByteArray body)
    {
        TestReply reply(200, std::move(body));
        reply.announcedLength = qint64(1) << 30;
        reply.holdOpen = true;
        reply.trickleMs = 20;
        return reply;
    }
    // Announces `length` bytes, sends `body` and keeps the connection open.
    static TestReply Announcing(qint64 length, QByteArray body = {})
    {
        TestReply reply(200, std::move(body));
        reply.announcedLength = length;
        reply.holdOpen = true;
        return reply;
    }
    // No length announced: the body ends where the connection closes.
    static TestReply Unannounced(QByteArray body)
    {
        TestReply reply(200, std::move(body));
        reply.announceLength = false;
        return reply;
    }

    int status = 200;
    QByteArray body;
    bool announceLength = true;  // send a Content-Length header
    qint64 announcedLength = -1;  // the length announced when not the body's own
    bool cutOff = false;  // announce the whole body, send half of it, close
    QByteArray location;  // sent as the Location header when set
    bool silent = false;  // take the request and never answer it
    bool holdOpen = false;  // keep the connection open after what was sent
    int trickleMs = 0;  // after what was sent, a byte every this many milliseconds
};

struct TestRequest {
    QString path;
    QString query;
    std::map<QByteArray, QByteArray> headers;  // names in lower case
};

// The test authority and a server certificate for localhost/127.0.0.1 that it signed, plus a
// self-signed certificate nobody trusts. Made once per test process.
struct TestCertificates {
    bool ok = false;
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate untrusted;
    QSslKey untrustedKey;
    static const TestCertificates& Get();
};

class TestUpdateServer : public QObject {
public:
    // trusted: the certificate the test authority signed; otherwise the self-signed one.
    explicit TestUpdateServer(bool trusted = true);
    ~TestUpdateServer() override;
    bool Listening() const { return server_.isListening(); }
    QString BaseUrl() const;
    void Set(const QString& path, TestReply reply) { replies_[path] = std::move(reply); }
    const std::vector<TestRequest>& Requests() const { return requests_; }

private:
    void OnConnection();
    void Serve(QSslSocket* socket);

    QSslServer server_;
    std::map<QString, TestReply> replies_;
    std::vector<TestRequest> requests_;
    std::map<QSslSocket*, QByteArray> pending_;
};

// A plain TCP listener on loopback that takes connections and never sends a byte (a server gone
// silent, or a plain-http address nothing may reach); it counts the connections it took.
class SilentServer : public QObject {
public:
    SilentServer();
    bool Listening() const { return server_.isListening(); }
    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

// An HTTP proxy on loopback, as a system may name one: it tunnels each CONNECT to a loopback
// address and records where each one asked to go; anything else it refuses.
class TunnelProxy : public QObject {
public:
    TunnelProxy();
    bool Listening() const { return server_.isListening(); }
    quint16 Port() const { return server_.serverPort(); }
    QString Url() const;
    // "host:port" of each CONNECT, in the order they came.
    const std::vector<QByteArray>& Targets() const { return targets_; }

private:
    void Serve(QTcpSocket* client);

    QTcpServer server_;
    std::vector<QByteArray> targets_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

// Names a proxy for the process as a shell or a desktop session does: in the environment, for
// http and https. What was there before comes back when it goes.
class ScopedEnvironmentProxy {
public:
    explicit ScopedEnvironmentProxy(const QString& proxyUrl);
    ~ScopedEnvironmentProxy();
    ScopedEnvironmentProxy(const ScopedEnvironmentProxy&) = delete;
    ScopedEnvironmentProxy& operator=(const ScopedEnvironmentProxy&) = delete;

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// An Ed25519 key pair made for the test run.
class TestSigner {
public:
    TestSigner();
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;
    QByteArray PublicKey() const;
    QByteArray Sign(const QByteArray& data) const;

private:
    struct evp_pkey_st* key_;
};

// The client side: the default TLS settings plus the test authority.
QSslConfiguration TrustingTestAuthority();

// Time limits no test reaches: only what a test is about ends its requests, however slow the
// machine. A test that is about a limit shortens it once what must come first has happened.
inline UpdateTimeouts PatientTimeouts()
{
    UpdateTimeouts timeouts;
    timeouts.noProgressMs = timeouts.checkMs = timeouts.downloadMs = 3600000;
    return timeouts;
}
