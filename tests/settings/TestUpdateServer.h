#pragma once
// A small HTTPS server on loopback for the updater's tests: certificates made at test time with
// the openssl tool, one canned reply per path, and a record of the requests it saw.
#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>

struct TestReply {
    int status = 200;
    QByteArray body;
    bool cutOff = false;  // announce the whole body, send half of it, close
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
