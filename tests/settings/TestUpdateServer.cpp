/*
 * Test fixtures that let an HTTPS update client run against local servers. Certificates are made
 * once per process by running the openssl command line in a temporary folder, and the result is
 * cached in a static that both TrustingTestAuthority and TestUpdateServer read. TestUpdateServer
 * records each request it parses and answers from replies_ by path. SilentServer accepts
 * connections but never answers. TunnelProxy relays CONNECT tunnels, but only to loopback
 * addresses. ScopedEnvironmentProxy sets the proxy environment variables for one scope, and
 * TestSigner produces Ed25519 signatures.
 */
#include "TestUpdateServer.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <openssl/evp.h>

#include "settings/UpdateSignature.h"
#include "tests/TestDeadline.h"

namespace {

// Merging stdout and stderr means that on a timeout or a nonzero exit the warning carries all of
// the tool's output; both cases return false.
bool RunOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(TestDeadline(300000)) || process.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), process.readAll().constData());
        return false;
    }
    return true;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // An unreadable file yields an empty array, so the certificate or key built from it is null
    // and Make leaves ok false.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every step returns early with ok still false. The temporary folder is removed when dir goes out
// of scope, so all files are read into memory before returning.
TestCertificates Make()
{
    TestCertificates c;
    QTemporaryDir dir;
    if (!dir.isValid())
        return c;
    const QString f = dir.path();
    QFile ext(f + "/ext.cnf");
    if (!ext.open(QIODevice::WriteOnly))
        return c;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // Fresh P-256 keys written unencrypted (-nodes), so they load below as QSsl::Ec keys without a
    // passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Order matters: the CA comes first, then the server request, then signing with the CA; the
    // last step makes a separate self-signed pair that no trust store here adds.
    if (!RunOpenssl(f, QStringList{"req", "-x509"} + ec +
                           QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Velmar Test CA",
                                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                       "keyUsage=critical,keyCertSign,cRLSign"}) ||
        !RunOpenssl(f, QStringList{"req"} + ec +
                           QStringList{"-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost"}) ||
        !RunOpenssl(f, {"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-days", "2", "-out", "srv.pem", "-extfile", "ext.cnf"}) ||
        !RunOpenssl(f, QStringList{"req", "-x509"} + ec +
                           QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj", "/CN=localhost",
                                       "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}))
        return c;
    c.authority = QSslCertificate(ReadFile(f + "/ca.pem"));
    c.server = QSslCertificate(ReadFile(f + "/srv.pem"));
    c.serverKey = QSslKey(ReadFile(f + "/srv.key"), QSsl::Ec);
    c.untrusted = QSslCertificate(ReadFile(f + "/self.pem"));
    c.untrustedKey = QSslKey(ReadFile(f + "/self.key"), QSsl::Ec);
    c.ok = !c.authority.isNull() && !c.server.isNull() && !c.serverKey.isNull() && !c.untrusted.isNull() &&
           !c.untrustedKey.isNull();
    return c;
}

}  // namespace

const TestCertificates& TestCertificates::Get()
{
    // A function-local static, so Make runs only once, even if it fails; a failed result stays
    // cached with ok false.
    static const TestCertificates certificates = Make();
    return certificates;
}

QSslConfiguration TrustingTestAuthority()
{
    // Adding the test CA lets clients accept the CA-signed server certificate while still
    // rejecting the self-signed one.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(TestCertificates::Get().authority);
    return configuration;
}

TestUpdateServer::TestUpdateServer(bool trusted)
{
    const TestCertificates& c = TestCertificates::Get();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // trusted picks the CA-signed pair; otherwise the self-signed pair is used, which a client
    // trusting only the test CA should refuse.
    configuration.setLocalCertificate(trusted ? c.server : c.untrusted);
    configuration.setPrivateKey(trusted ? c.serverKey : c.untrustedKey);
    // The server never asks the client for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    // The server's own five-second limit on the handshake would race a busy machine; the client's
    // limits are what the tests are about.
    server_.setHandshakeTimeout(3600000);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &TestUpdateServer::OnConnection);
    // Port 0 lets the system pick a free port; BaseUrl reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
}

TestUpdateServer::~TestUpdateServer()
{
    // Connections still open (a reply held open or never given) go before the record of them.
    for (QSslSocket* socket : server_.findChildren<QSslSocket*>()) {
        // Dropping all connections first keeps the destroyed handler from touching pending_, and
        // keeps deleteLater from being queued, while the socket is deleted here.
        socket->disconnect();
        delete socket;
    }
}

QString TestUpdateServer::BaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
}

void TestUpdateServer::OnConnection()
{
    // One signal may stand for several connections, so the loop drains them all.
    while (QTcpSocket* next = server_.nextPendingConnection()) {
        auto* socket = static_cast<QSslSocket*>(next);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { Serve(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Erasing the buffer on destruction keeps pending_ from holding dead pointers, whose
        // address a later socket could reuse.
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.erase(socket); });
        // Bytes may already be buffered before readyRead was connected.
        Serve(socket);
    }
}

// Bytes are gathered per socket until the blank line after the headers, and any body is ignored.
// Example: "GET /u?x=1 HTTP/1.1\r\nHost: a\r\n\r\n" gives path "/u", query "x=1" and headers
// {"host": "a"}.
void TestUpdateServer::Serve(QSslSocket* socket)
{
    QByteArray& data = pending_[socket];
    data += socket->readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = data.left(end).split('\n');
    // The buffer is cleared so that a later request on this connection starts fresh; bytes after
    // the blank line are dropped.
    data.clear();
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    TestRequest request;
    request.path = target.path();
    request.query = target.query();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // trimmed removes the '\r' left by splitting on '\n'. Lowercased names let a repeated
        // header overwrite the earlier one, and a line starting with ':' is skipped.
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    requests_.push_back(request);

    const auto found = replies_.find(request.path);
    // Paths with no reply get a 404 with the body "not here".
    const TestReply reply = found != replies_.end() ? found->second : TestReply{404, "not here", false};
    // The request is still recorded, but nothing is written and the socket stays open, so only the
    // client's own timeout ends the exchange.
    if (reply.silent)
        return;
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\n";
    if (reply.announceLength)
        answer += "Content-Length: " +
                  QByteArray::number(reply.announcedLength >= 0 ? reply.announcedLength : reply.body.size()) + "\r\n";
    answer += "Connection: close\r\n";
    if (!reply.location.isEmpty())
        answer += "Location: " + reply.location + "\r\n";
    answer += "\r\n";
    // cutOff sends half, rounded down: an 11-byte body sends 5 bytes.
    answer += reply.cutOff ? reply.body.left(reply.body.size() / 2) : reply.body;
    socket->write(answer);
    if (reply.trickleMs > 0) {
        // The timer is a child of the socket, so it dies with it. It keeps writing one byte per
        // period after the reply.
        auto* trickle = new QTimer(socket);
        connect(trickle, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        trickle->start(reply.trickleMs);
    }
    // With holdOpen the socket stays open after the reply; otherwise it closes after the write.
    if (!reply.holdOpen)
        socket->disconnectFromHost();
}

SilentServer::SilentServer()
{
    // Sockets are only counted and parented to this object, never read or written, so even the TLS
    // handshake gets no answer until the server is destroyed.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            socket->setParent(this);  // held open until the server goes
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

TunnelProxy::TunnelProxy()
{
    // The listener ignores any application proxy.
    server_.setProxy(QNetworkProxy::NoProxy);
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            client->setParent(this);
            connect(client, &QTcpSocket::readyRead, this, [this, client] { Serve(client); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QObject::destroyed, this, [this, client] { pending_.erase(client); });
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

QString TunnelProxy::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void TunnelProxy::Serve(QTcpSocket* client)
{
    QByteArray& data = pending_[client];
    data += client->readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = data.left(data.indexOf("\r\n")).split(' ');
    // Bytes sent after the header, such as the start of a TLS handshake, are kept and forwarded
    // once upstream connects.
    const QByteArray rest = data.mid(end + 4);
    pending_.erase(client);
    // Further bytes wait in the client socket's buffer until the tunnel is up.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray target = requestLine.value(1);
    const qsizetype colon = target.lastIndexOf(':');
    const QHostAddress host(QString::fromLatin1(target.left(colon)));
    const quint16 port = colon > 0 ? target.mid(colon + 1).toUShort() : 0;
    if (requestLine.value(0) != "CONNECT" || !host.isLoopback() || port == 0) {
        client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
        return;
    }
    targets_.push_back(target);
    // As a child of client, upstream is deleted along with it. NoProxy makes it connect directly
    // even while proxy settings point at this proxy.
    auto* upstream = new QTcpSocket(client);
    upstream->setProxy(QNetworkProxy::NoProxy);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        upstream->write(rest);
        // Whatever came meanwhile, then everything as it comes, both ways.
        upstream->write(client->readAll());
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    // A close or an error on either side closes the other, so a refused upstream connection ends
    // the client's connection too.
    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(host, port);
}

namespace {

// Both spellings are listed, since tools differ in which case they read.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

ScopedEnvironmentProxy::ScopedEnvironmentProxy(const QString& proxyUrl)
{
    for (const char* name : kProxyVariables) {
        // nullopt marks a variable that was unset, which is different from one set to an empty
        // value, so the destructor can restore either state exactly.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                  : std::nullopt);
        const QByteArray variable(name);
        // Example: "HTTPS_PROXY" lowercases to "https_proxy" and is set to proxyUrl; "NO_PROXY"
        // and "ALL_PROXY" are unset so they cannot bypass or override it.
        if (variable.toLower().startsWith("http"))
            qputenv(name, proxyUrl.toLatin1());
        else
            qunsetenv(name);
    }
}

ScopedEnvironmentProxy::~ScopedEnvironmentProxy()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// Each instance generates a new key, so its signatures verify only against its own PublicKey.
TestSigner::TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

TestSigner::~TestSigner()
{
    EVP_PKEY_free(key_);
}

QByteArray TestSigner::PublicKey() const
{
    QByteArray raw(kEd25519PublicKeyBytes, '\0');
    size_t length = raw.size();
    // length goes in as the buffer size and comes back as the bytes written; the return code is
    // not checked.
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

QByteArray TestSigner::Sign(const QByteArray& data) const
{
    QByteArray signature(kEd25519SignatureBytes, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest is left null because Ed25519 signs the whole message without a separate hash
    // step, which is why the one-shot EVP_DigestSign call follows.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EVP_MD_CTX_free(ctx);
    return signature;
}
