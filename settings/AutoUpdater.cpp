/*
 * Checks a server for a newer program version, then downloads, verifies and starts its installer,
 * reporting each step to a listener as a status code. CheckForUpdate fetches a small version file
 * and keeps its parsed version, download URL and notes. Download fetches the installer straight
 * into a file in a private temp folder, then fetches a detached .sig file and checks it with
 * Ed25519 against the built-in keys. RunInstaller checks the file once more and starts it. A
 * TransferWatch aborts a stalled or overlong transfer, and all results arrive through reply
 * signals in the event loop.
 */
#include "settings/AutoUpdater.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QUrlQuery>

#include "core/Paths.h"
#include "settings/PrivateFolder.h"
#include "settings/UpdateSignature.h"
#include "settings/UpdateVersionFile.h"

namespace {

// The reply's HTTP status, 0 when no status line arrived.
int HttpStatus(const QNetworkReply& reply)
{
    // Without an HTTP response the attribute is invalid, so a connection or TLS failure gives 0.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

bool IsSuccess(int httpStatus)
{
    return httpStatus >= 200 && httpStatus < 300;
}

// Nothing came back from the address: no status line, or a redirection that was refused (to
// plain http from https, to another scheme, or too many).
bool NotOpened(const QNetworkReply& reply, int httpStatus)
{
    // Example: an https address answering 301 towards an http one ends with an error and status
    // 301, so it counts as not opened and is reported as a URL error, whereas a 404 with an error
    // is a read failure.
    return reply.error() != QNetworkReply::NoError && (httpStatus == 0 || (httpStatus >= 300 && httpStatus < 400));
}

// A body shorter than the length the server announced was cut off.
bool IsCutOff(const QNetworkReply& reply, int64_t received)
{
    // Without a Content-Length nothing counts as cut off; with one, any other count does,
    // including a longer body. For example, 1000 announced and 600 received gives true.
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() != received;
}

bool WriteAll(int fd, const char* data, qint64 size)
{
    // write may take only part of the buffer: if 65536 bytes are asked and 40000 are written,
    // 25536 are left for the next round. An interrupted call is retried, and a result of 0 or any
    // other error ends with false.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The slot is cleared and the reply disconnected before abort, since aborting makes the reply
// finish at once and would otherwise run this object's finished handler for a reply it has given
// up. deleteLater keeps the reply alive until control is back in the event loop.
void Drop(QPointer<QNetworkReply>& reply)
{
    if (QNetworkReply* r = reply.data()) {
        reply.clear();
        r->disconnect();
        r->abort();
        r->deleteLater();
    }
}

// The proxy the system is set up with, as the desktop's own programs use it.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

}  // namespace

// Gives up a request that makes no progress for a while, or that takes too long altogether.
// Giving up aborts the reply, which then finishes the way a broken connection does. Both clocks
// run from the request's start and its last progress, so new limits apply at once.
class CAutoUpdater::TransferWatch {
public:
    // Both timers are single-shot and call the same giveUp, so whichever limit is reached first
    // aborts the reply once.
    explicit TransferWatch(std::function<void()> giveUp)
    {
        idle_.setSingleShot(true);
        whole_.setSingleShot(true);
        QObject::connect(&idle_, &QTimer::timeout, giveUp);
        QObject::connect(&whole_, &QTimer::timeout, giveUp);
    }
    void Start(int noProgressMs, int64_t allowedMs)
    {
        running_ = true;
        started_.start();
        progress_.start();
        Limit(noProgressMs, allowedMs);
    }
    // Bytes arrived (or a new request of the same transfer began).
    void Progress(int noProgressMs, int64_t allowedMs)
    {
        // After Stop, late progress signals are ignored and cannot re-arm the timers.
        if (!running_)
            return;
        progress_.restart();
        Limit(noProgressMs, allowedMs);
    }
    // Each timer is armed with what is left of its limit: a 30000 ms limit with 12000 ms already
    // gone arms it for 18000 ms. A limit already passed arms it for 0, so it fires on the next
    // turn of the event loop.
    void Limit(int noProgressMs, int64_t allowedMs)
    {
        if (!running_)
            return;
        idle_.start(Remaining(noProgressMs, progress_.elapsed()));
        whole_.start(Remaining(allowedMs, started_.elapsed()));
    }
    void Stop()
    {
        running_ = false;
        idle_.stop();
        whole_.stop();
    }

private:
    static int Remaining(int64_t limit, int64_t elapsed)
    {
        // Clamped because QTimer takes an int: negative leftovers become 0, and anything past
        // INT_MAX becomes INT_MAX.
        return int(std::clamp<int64_t>(limit - elapsed, 0, INT_MAX));
    }

    bool running_ = false;
    QElapsedTimer started_;
    QElapsedTimer progress_;
    QTimer idle_;
    QTimer whole_;
};

// The build number takes no part in comparing versions.
CAutoUpdater::CAutoUpdater(int major, int minor, int /*build*/, int dateCode)
    : ownPacked_(PackVersion(major, minor, dateCode)),
      ownText_(VersionText(major, minor, dateCode)),
      trustedKeys_(BuiltInUpdateKeys()),
      tempFolder_(UpdaterTempFolder()),
      network_(std::make_unique<QNetworkAccessManager>())
{
    checkWatch_ = std::make_unique<TransferWatch>([this] {
        if (QNetworkReply* reply = checkReply_.data())
            reply->abort();
    });
    downloadWatch_ = std::make_unique<TransferWatch>([this] {
        // One watch covers the installer and then its signature: it aborts the installer reply
        // while there is one, else the signature reply.
        if (QNetworkReply* reply = downloadReply_ ? downloadReply_.data() : signatureReply_.data())
            reply->abort();
    });
    network_->setProxyFactory(new SystemProxyFactory);
    QString leftover;
    // An installer file left from an earlier run is deleted as soon as the updater is constructed.
    if (GetTempFilePath(leftover) == 0)
        DeleteTempFile(leftover);
}

void CAutoUpdater::SetTimeouts(const UpdateTimeouts& timeouts)
{
    // Limit recomputes both timers from their clocks, so new timeouts apply at once to a transfer
    // already running; with none running, the values are only stored.
    timeouts_ = timeouts;
    checkWatch_->Limit(timeouts_.noProgressMs, timeouts_.checkMs);
    downloadWatch_->Limit(timeouts_.noProgressMs, DownloadAllowanceMs());
}

// A download may take its base time and one second more for each so many bytes that arrived.
int64_t CAutoUpdater::DownloadAllowanceMs() const
{
    // Example: downloadMs 60000 and 100000 bytes per second, with 2500000 bytes received, gives
    // 60000 + 25 * 1000 = 85000 ms. Integer division earns nothing for a part second, so 250000
    // bytes earn 2000 ms. A rate of 0 or less earns nothing.
    const int64_t earned = timeouts_.downloadBytesPerSecond > 0
                               ? bytesDownloaded_.load() / timeouts_.downloadBytesPerSecond * 1000
                               : 0;
    return int64_t(timeouts_.downloadMs) + earned;
}

void CAutoUpdater::SetProxy(const QNetworkProxy& proxy)
{
    network_->setProxy(proxy);
}

CAutoUpdater::~CAutoUpdater()
{
    // The watches stop first, so their timers cannot fire against replies being dropped. An
    // unfinished download's partial file is closed and deleted; the final CloseFile does nothing
    // when the file is already closed.
    checkWatch_->Stop();
    downloadWatch_->Stop();
    Drop(checkReply_);
    if (downloadReply_ || signatureReply_) {
        Drop(downloadReply_);
        Drop(signatureReply_);
        CloseFile();
        QString partial;
        if (GetTempFilePath(partial) == 0)
            DeleteTempFile(partial);
    }
    CloseFile();
}

void CAutoUpdater::Report(int status)
{
    // Without a listener, statuses are dropped; the second argument is always 0 here.
    if (listener_)
        listener_->OnUpdateStatus(status, 0);
}

bool CAutoUpdater::IsOnline() const
{
    return !onlineCheck_ || onlineCheck_();
}

int CAutoUpdater::GetTempFilePath(QString& path) const
{
    if (tempFolder_.isEmpty())
        return UpdateFileError;
    path = QDir(tempFolder_).filePath(QString::fromLatin1(kFileName));
    return 0;
}

bool CAutoUpdater::DeleteTempFile(const QString& path) const
{
    return DeleteFileInFolder(tempFolder_, path);
}

void CAutoUpdater::ClearHeaders()
{
    imeiMd5Hex_.reset();
    modelId_.reset();
}

void CAutoUpdater::SetPhoneHeaders(const std::optional<QByteArray>& imeiMd5Hex, std::optional<int> modelId)
{
    // Clearing first means a rejected digest removes any earlier X-IMEI value rather than keeping
    // it; an uppercase digest is rejected too. The model id is taken as given, so nullopt removes
    // X-OPTIONS.
    ClearHeaders();
    // Only a digest text goes out, never anything that could end the header line.
    if (imeiMd5Hex && imeiMd5Hex->size() == 32 &&
        std::all_of(imeiMd5Hex->begin(), imeiMd5Hex->end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        imeiMd5Hex_ = *imeiMd5Hex;
    modelId_ = modelId;
}

bool CAutoUpdater::IsAllowedUrl(const QUrl& url) const
{
    // An address that does not parse, has no host or carries user info is refused whatever its
    // scheme. https is always allowed, and http only when allowPlainHttp_ is set.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (allowPlainHttp_ && scheme == QLatin1String("http"));
}

QNetworkRequest CAutoUpdater::MakeRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    if (imeiMd5Hex_)
        request.setRawHeader("X-IMEI", *imeiMd5Hex_);
    if (modelId_)
        request.setRawHeader("X-OPTIONS", QByteArray::number(*modelId_));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Never from https down to http, and never to any other scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QSslConfiguration ssl = ssl_;
    // Peer verification is forced on the copy, whatever ssl_ holds, so the stored configuration
    // cannot turn it off for these requests.
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    return request;
}

int CAutoUpdater::CheckForUpdate(const QString& versionUrl)
{
    if (!IsOnline()) {
        Report(UpdateNoInternet);
        return UpdateNoInternet;
    }
    // A new check replaces a running one: its reply is dropped without a report, and the previous
    // download URL and notes are cleared before the new address is checked.
    Drop(checkReply_);
    checkWatch_->Stop();
    replyUrl_.clear();
    releaseNotes_.clear();
    QUrl url(versionUrl, QUrl::StrictMode);
    if (!IsAllowedUrl(url)) {
        Report(UpdateUrlError);
        return UpdateUrlError;
    }
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("O"), QString::number(ownPacked_));
    url.setQuery(query);
    checkBody_.clear();
    checkBodyFull_ = false;
    QNetworkReply* reply = network_->get(MakeRequest(url));
    if (!reply) {
        Report(UpdateInternalError);
        return UpdateInternalError;
    }
    checkReply_ = reply;
    checkWatch_->Start(timeouts_.noProgressMs, timeouts_.checkMs);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, network_.get(),
                     [this] { checkWatch_->Progress(timeouts_.noProgressMs, timeouts_.checkMs); });
    QObject::connect(reply, &QNetworkReply::readyRead, network_.get(), [this] { OnCheckData(); });
    QObject::connect(reply, &QNetworkReply::finished, network_.get(), [this] { OnCheckFinished(); });
    // Started and then Checking are reported; the outcome comes later through Report from
    // OnCheckFinished, and the return value only says that the request is under way.
    Report(UpdateStarted);
    Report(UpdateChecking);
    return UpdateStarted;
}

void CAutoUpdater::OnCheckData()
{
    QNetworkReply* reply = checkReply_.data();
    if (!reply || checkBodyFull_ || !reply->isOpen())
        return;
    // At most the room left under kVersionFileReadLimit is read, so checkBody_ never grows past
    // that limit. The abort that follows a full body ends the reply with an error, which
    // OnCheckFinished does not hold against it.
    const qint64 room = kVersionFileReadLimit - checkBody_.size();
    const QByteArray got = reply->read(room);
    if (!got.isEmpty())
        checkWatch_->Progress(timeouts_.noProgressMs, timeouts_.checkMs);
    checkBody_ += got;
    if (checkBody_.size() >= kVersionFileReadLimit) {
        // Enough read: the rest of a long file is ignored.
        checkBodyFull_ = true;
        reply->abort();
    }
}

// The reply in `slot` once its last bytes have gone through `readRest`; the slot lets go of it and
// it is deleted when control is back in the event loop, so the caller may still read its status.
QNetworkReply* CAutoUpdater::TakeFinishedReply(QPointer<QNetworkReply>& slot, void (CAutoUpdater::*readRest)())
{
    QNetworkReply* reply = slot.data();
    if (!reply)
        return nullptr;
    (this->*readRest)();
    // readRest has to run before the slot is cleared, because the read functions find the reply
    // through that same slot.
    slot.clear();
    reply->deleteLater();
    return reply;
}

void CAutoUpdater::OnCheckFinished()
{
    QNetworkReply* reply = TakeFinishedReply(checkReply_, &CAutoUpdater::OnCheckData);
    if (!reply)
        return;
    checkWatch_->Stop();
    const int http = HttpStatus(*reply);
    installerSize_.store(0);
    // A full body was ended by this object's own abort, so only its status is checked. Otherwise,
    // a missing response or a refused redirect is a URL error, and any other error, a non-2xx
    // status or a short body is a read error.
    if (!checkBodyFull_) {
        if (NotOpened(*reply, http)) {
            Report(UpdateUrlError);
            return;
        }
        if (reply->error() != QNetworkReply::NoError || !IsSuccess(http) || IsCutOff(*reply, checkBody_.size())) {
            Report(UpdateVersionReadError);
            return;
        }
    } else if (!IsSuccess(http)) {
        Report(UpdateVersionReadError);
        return;
    }
    const std::optional<UpdateVersionFile> file = ParseUpdateVersionFile(checkBody_);
    checkBody_.clear();
    if (!file) {
        Report(UpdateVersionSyntaxError);
        return;
    }
    serverPacked_ = file->packedVersion;
    serverText_ = file->versionText;
    replyUrl_ = file->downloadUrl;
    releaseNotes_ = file->releaseNotes;
    installerSize_.store(file->installerSize);
    // Only a strictly higher packed version counts as an update; an equal or older one is reported
    // as up to date.
    Report(serverPacked_ > ownPacked_ ? UpdateAvailable : UpdateUpToDate);
}

int CAutoUpdater::Download(const QString& downloadUrl)
{
    if (!IsOnline()) {
        Report(UpdateNoInternet);
        return UpdateNoInternet;
    }
    downloadWatch_->Stop();
    // A running download, or its signature fetch, is dropped and its partial file deleted, so only
    // one installer file exists at a time.
    if (downloadReply_ || signatureReply_) {
        Drop(downloadReply_);
        Drop(signatureReply_);
        CloseFile();
        QString partial;
        if (GetTempFilePath(partial) == 0)
            DeleteTempFile(partial);
    }
    downloadedPath_.clear();
    signature_.clear();
    bytesDownloaded_.store(0);
    QUrl url(downloadUrl, QUrl::StrictMode);
    if (!IsAllowedUrl(url)) {
        Report(UpdateUrlError);
        return UpdateUrlError;
    }
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("O"), QString::number(ownPacked_));
    query.addQueryItem(QStringLiteral("N"), QString::number(serverPacked_));
    url.setQuery(query);
    activeDownloadUrl_ = url;

    // These are reported before the file is made, so a file failure arrives after them as
    // DownloadFailed while the call still returns UpdateStarted.
    Report(UpdateStarted);
    Report(UpdateDownloading);
    QString path;
    if (GetTempFilePath(path) != 0 || (fileFd_ = CreatePrivateFile(tempFolder_, QString::fromLatin1(kFileName))) < 0) {
        Report(UpdateDownloadFailed);
        return UpdateStarted;
    }
    downloadWriteFailed_ = false;
    QNetworkReply* reply = network_->get(MakeRequest(url));
    downloadReply_ = reply;
    // The overall limit is DownloadAllowanceMs, which grows as bytes arrive, so each later
    // Progress call re-arms the timer with a later end.
    downloadWatch_->Start(timeouts_.noProgressMs, DownloadAllowanceMs());
    QObject::connect(reply, &QNetworkReply::metaDataChanged, network_.get(), [this] { OnDownloadHeaders(); });
    QObject::connect(reply, &QNetworkReply::readyRead, network_.get(), [this] { OnDownloadData(); });
    QObject::connect(reply, &QNetworkReply::finished, network_.get(), [this] { OnDownloadFinished(); });
    return UpdateStarted;
}

// An installer is refused on the length the server announces, before a byte of it is written.
bool CAutoUpdater::DownloadTooLong(const QNetworkReply& reply) const
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // Only a length sent with a 2xx status counts, so the announced length of an error page does
    // not make the download fail here.
    return IsSuccess(HttpStatus(reply)) && length.isValid() && length.toLongLong() > maxInstallerBytes_;
}

void CAutoUpdater::OnDownloadHeaders()
{
    QNetworkReply* reply = downloadReply_.data();
    if (!reply || downloadWriteFailed_)
        return;
    downloadWatch_->Progress(timeouts_.noProgressMs, DownloadAllowanceMs());
    // Arrived headers count as progress, and an announced length above maxInstallerBytes_ stops
    // the download before any body byte is read.
    if (DownloadTooLong(*reply)) {
        downloadWriteFailed_ = true;
        reply->abort();
    }
}

void CAutoUpdater::OnDownloadData()
{
    QNetworkReply* reply = downloadReply_.data();
    if (!reply || downloadWriteFailed_ || !reply->isOpen())
        return;
    if (DownloadTooLong(*reply)) {
        downloadWriteFailed_ = true;
        reply->abort();
        return;
    }
    char buffer[65536];
    for (;;) {
        const qint64 got = reply->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        // Nothing beyond the limit reaches the disk, whatever the server announced.
        const int64_t total = bytesDownloaded_.load() + got;
        // Example: with 900 bytes allowed and 800 stored, a 200-byte chunk makes 1000 and is not
        // written at all; a failed disk write stops the download the same way.
        if (total > maxInstallerBytes_ || !WriteAll(fileFd_, buffer, got)) {
            downloadWriteFailed_ = true;
            reply->abort();
            return;
        }
        bytesDownloaded_.store(total);
        downloadWatch_->Progress(timeouts_.noProgressMs, DownloadAllowanceMs());
    }
}

void CAutoUpdater::CloseFile()
{
    if (fileFd_ >= 0) {
        ::close(fileFd_);
        fileFd_ = -1;
    }
}

// Deleting the file and clearing downloadedPath_ makes RunInstaller refuse until a new download
// succeeds.
void CAutoUpdater::FailDownload(int status)
{
    downloadWatch_->Stop();
    CloseFile();
    QString path;
    if (GetTempFilePath(path) == 0)
        DeleteTempFile(path);
    downloadedPath_.clear();
    Report(status);
}

void CAutoUpdater::OnDownloadFinished()
{
    QNetworkReply* reply = TakeFinishedReply(downloadReply_, &CAutoUpdater::OnDownloadData);
    if (!reply)
        return;
    const int http = HttpStatus(*reply);
    // A failure this object caused counts as a download failure, not a URL error, even though its
    // abort leaves no status.
    if (!downloadWriteFailed_ && NotOpened(*reply, http)) {
        FailDownload(UpdateUrlError);
        return;
    }
    // fsync brings the whole file to disk before it is closed, verified and run; a failed fsync
    // fails the download.
    if (downloadWriteFailed_ || reply->error() != QNetworkReply::NoError || !IsSuccess(http) ||
        IsCutOff(*reply, bytesDownloaded_.load()) || ::fsync(fileFd_) != 0) {
        FailDownload(UpdateDownloadFailed);
        return;
    }
    CloseFile();
    // With no keys, the signature is not fetched: downloadedPath_ is set and signature_ stays
    // empty.
    if (trustedKeys_.empty()) {
        // Nothing to check against: the file is kept, but RunInstaller will refuse it.
        downloadWatch_->Stop();
        GetTempFilePath(downloadedPath_);
        Report(UpdateDownloaded);
        return;
    }
    // The signature fetch continues under the same watch, using Progress rather than Start, so the
    // overall limit still counts from the installer request. Its body is read only when it
    // finishes, and downloadProgress aborts it once more than kMaxSignatureFileBytes have arrived.
    QNetworkReply* sig = network_->get(MakeRequest(SignatureUrl()));
    signatureReply_ = sig;
    downloadWatch_->Progress(timeouts_.noProgressMs, DownloadAllowanceMs());
    QObject::connect(sig, &QNetworkReply::finished, network_.get(), [this] { OnSignatureFinished(); });
    QObject::connect(sig, &QNetworkReply::downloadProgress, network_.get(), [this](qint64 received, qint64) {
        downloadWatch_->Progress(timeouts_.noProgressMs, DownloadAllowanceMs());
        if (received > kMaxSignatureFileBytes && signatureReply_)
            signatureReply_->abort();
    });
}

QUrl CAutoUpdater::SignatureUrl() const
{
    QUrl url = activeDownloadUrl_;
    // The query stays in place: .../setup?O=1&N=2 gives .../setup.sig?O=1&N=2.
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

void CAutoUpdater::OnSignatureFinished()
{
    QNetworkReply* reply = signatureReply_.data();
    if (!reply)
        return;
    signatureReply_.clear();
    reply->deleteLater();
    downloadWatch_->Stop();
    // Reading one byte over the limit is what lets a body that is too long be told apart from one
    // that just fits.
    const QByteArray body = reply->read(kMaxSignatureFileBytes + 1);
    QString path;
    GetTempFilePath(path);
    if (reply->error() != QNetworkReply::NoError || !IsSuccess(HttpStatus(*reply)) ||
        body.size() > kMaxSignatureFileBytes) {
        lastRefusal_ = InstallRefusal::BadSignature;
        FailDownload(UpdateFileError);
        return;
    }
    const QByteArray signature = ParseSignatureFile(body);
    if (!VerifyFile(path, signature)) {
        lastRefusal_ = InstallRefusal::BadSignature;
        FailDownload(UpdateFileError);
        return;
    }
    signature_ = signature;
    downloadedPath_ = path;
    lastRefusal_ = InstallRefusal::None;
    Report(UpdateDownloaded);
}

bool CAutoUpdater::VerifyFile(const QString& path, const QByteArray& signature) const
{
    // The path has to be a regular file in the temp folder, no larger than maxInstallerBytes_. A
    // non-empty file is mapped and checked in place; an empty one is checked as an empty byte view
    // without mapping.
    if (signature.isEmpty() || !IsRegularFileInFolder(tempFolder_, path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxInstallerBytes_)
        return false;
    if (file.size() == 0)
        return VerifyEd25519(QByteArrayView(), signature, trustedKeys_);
    uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return false;
    const bool ok = VerifyEd25519(QByteArrayView(reinterpret_cast<const char*>(bytes), file.size()), signature,
                                  trustedKeys_);
    file.unmap(bytes);
    return ok;
}

int CAutoUpdater::RunInstaller(const QString& arguments)
{
    // Refusals come in this order: no downloaded file, no keys, a signature that no longer matches
    // (the file is then deleted), and a start that failed. Each one sets lastRefusal_ and returns
    // UpdateFileError; success returns 0.
    lastRefusal_ = InstallRefusal::None;
    const QString path = downloadedPath_;
    if (path.isEmpty() || !IsRegularFileInFolder(tempFolder_, path)) {
        lastRefusal_ = InstallRefusal::NoInstaller;
        return UpdateFileError;
    }
    if (trustedKeys_.empty()) {
        lastRefusal_ = InstallRefusal::NoTrustedKey;
        return UpdateFileError;
    }
    // Checked again right before it starts: the file in the folder is what runs.
    if (!VerifyFile(path, signature_)) {
        lastRefusal_ = InstallRefusal::BadSignature;
        DeleteTempFile(path);
        downloadedPath_.clear();
        return UpdateFileError;
    }
    // Before it starts, the installer is made readable, writable and runnable by its owner only.
    // The arguments are split as a command line, and it runs detached with the temp folder as its
    // working directory.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QProcess::startDetached(path, QProcess::splitCommand(arguments), tempFolder_)) {
        lastRefusal_ = InstallRefusal::StartFailed;
        return UpdateFileError;
    }
    return 0;
}
