#pragma once
// The update checker: asks the update server for its version file, compares the version it
// names with our own, downloads the installer into a private folder, checks its Ed25519
// signature and starts it. Requests run asynchronously on the owner's thread through
// QNetworkAccessManager; results arrive as UpdateStatus codes at one listener.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "settings/UpdateVersionFile.h"

class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;

enum UpdateStatus : int {
    UpdateStarted = 0,
    UpdateGeneralFailure = 1,
    UpdateNoInternet = 2,
    UpdateUrlError = 3,
    UpdateChecking = 4,
    UpdateVersionReadError = 5,
    UpdateVersionSyntaxError = 6,
    UpdateDownloading = 7,
    UpdateDownloadFailed = 8,
    UpdateDownloaded = 9,
    UpdateAvailable = 10,
    UpdateUpToDate = 11,
    UpdateFileError = 12,
    UpdateInternalError = 13,
};

class CAutoUpdaterListener {
public:
    virtual ~CAutoUpdaterListener() = default;
    // May be called on any thread; the argument is always 0.
    virtual void OnUpdateStatus(int status, int argument) = 0;
};

// How long a request may take. A transfer that makes no progress for noProgressMs is given up; so is
// a check that has not ended after checkMs, and a download (with its signature) that has not ended
// after downloadMs plus one second for each downloadBytesPerSecond bytes it received: a slow but
// steady line finishes, a server that sends a byte now and then does not hold the updater for hours.
struct UpdateTimeouts {
    int noProgressMs = 60000;
    int checkMs = 60000;
    int downloadMs = 10 * 60000;
    int64_t downloadBytesPerSecond = 4 * 1024;
};

// Why RunInstaller (or the check after a download) refused the installer.
enum class InstallRefusal { None, NoInstaller, NoTrustedKey, BadSignature, StartFailed };

class CAutoUpdater {
public:
    static constexpr const char* kUserAgent = "AutoUpdateAgent";
    static constexpr const char* kFileName = "Update-Velmar.exe";
    static constexpr int kMaxRedirects = 5;

    CAutoUpdater(int major, int minor, int build, int dateCode);
    virtual ~CAutoUpdater();
    CAutoUpdater(const CAutoUpdater&) = delete;
    CAutoUpdater& operator=(const CAutoUpdater&) = delete;

    void SetListener(CAutoUpdaterListener* listener) { listener_ = listener; }

    // Returns 0 (started), 2 (offline), 3 (the address is refused) or 13.
    int CheckForUpdate(const QString& versionUrl);
    int Download(const QString& downloadUrl);
    // Returns 0 when the verified installer was started, else 12 (see LastRefusal).
    int RunInstaller(const QString& arguments);
    // 0 and the installer's path in the updater's folder, or 12 when there is no folder.
    int GetTempFilePath(QString& path) const;
    bool IsOnline() const;
    // Deletes only a regular file inside the updater's own folder.
    bool DeleteTempFile(const QString& path) const;

    // Plain http addresses are followed only when the user chose them.
    void SetAllowPlainHttp(bool allow) { allowPlainHttp_ = allow; }
    // TLS settings of every request (tests trust their own authority here).
    void SetSslConfiguration(const QSslConfiguration& configuration) { ssl_ = configuration; }
    void SetTrustedKeys(std::vector<QByteArray> keys) { trustedKeys_ = std::move(keys); }
    bool HasTrustedKeys() const { return !trustedKeys_.empty(); }
    // Where the installer is downloaded (default: UpdaterTempFolder()).
    void SetTempFolder(const QString& folder) { tempFolder_ = folder; }
    QString TempFolder() const { return tempFolder_; }
    void SetOnlineCheck(std::function<bool()> check) { onlineCheck_ = std::move(check); }
    // The limits apply at once, to a request already running too: its clocks count from its start
    // and from its last progress (tests shorten them once what they wait for has happened).
    void SetTimeouts(const UpdateTimeouts& timeouts);
    const UpdateTimeouts& Timeouts() const { return timeouts_; }
    // The largest installer taken (default kMaxInstallerBytes; tests lower it).
    void SetMaxInstallerBytes(int64_t bytes) { maxInstallerBytes_ = bytes; }
    // Requests go through the system's proxy settings unless a proxy is given here (tests give
    // none, so nothing leaves loopback).
    void SetProxy(const QNetworkProxy& proxy);

    // Request headers: "X-IMEI" (the phone identity's MD5 text, 32 hexadecimal digits) and
    // "X-OPTIONS" (the phone's model number); each sent only when set.
    void ClearHeaders();
    void SetPhoneHeaders(const std::optional<QByteArray>& imeiMd5Hex, std::optional<int> modelId);
    bool HasHeaders() const { return imeiMd5Hex_.has_value() || modelId_.has_value(); }

    int32_t OwnPackedVersion() const { return ownPacked_; }
    QString OwnVersionText() const { return ownText_; }
    int32_t ServerPackedVersion() const { return serverPacked_; }
    QString ServerVersionText() const { return serverText_; }
    QString ReplyDownloadUrl() const { return replyUrl_; }
    QString ReleaseNotes() const { return releaseNotes_; }
    void SetReleaseNotes(const QString& notes) { releaseNotes_ = notes; }
    // The downloaded installer (empty until a download succeeded); the owner may point it at a
    // renamed file in the same folder.
    QString DownloadedPath() const { return downloadedPath_; }
    void SetDownloadedPath(const QString& path) { downloadedPath_ = path; }
    int64_t InstallerSize() const { return installerSize_.load(); }
    void SetInstallerSize(int64_t size) { installerSize_.store(size); }
    int64_t BytesDownloaded() const { return bytesDownloaded_.load(); }
    // How much of the version file the running or last check has read.
    int64_t VersionBytesRead() const { return checkBody_.size(); }
    void SetBytesDownloaded(int64_t bytes) { bytesDownloaded_.store(bytes); }
    InstallRefusal LastRefusal() const { return lastRefusal_; }
    bool IsChecking() const { return !checkReply_.isNull(); }
    bool IsDownloading() const { return !downloadReply_.isNull() || !signatureReply_.isNull(); }

    // The request a URL gets: headers, user agent, cache and redirect rules, TLS settings.
    QNetworkRequest MakeRequest(const QUrl& url) const;
    // True for https, or http when allowed, with a host.
    bool IsAllowedUrl(const QUrl& url) const;

private:
    class TransferWatch;

    void Report(int status);
    int64_t DownloadAllowanceMs() const;
    void OnDownloadHeaders();
    bool DownloadTooLong(const QNetworkReply& reply) const;
    QNetworkReply* TakeFinishedReply(QPointer<QNetworkReply>& slot, void (CAutoUpdater::*readRest)());
    void OnCheckData();
    void OnCheckFinished();
    void OnDownloadData();
    void OnDownloadFinished();
    void OnSignatureFinished();
    void FailDownload(int status);
    void CloseFile();
    bool VerifyFile(const QString& path, const QByteArray& signature) const;
    QUrl SignatureUrl() const;

    int32_t ownPacked_;
    QString ownText_;
    int32_t serverPacked_ = 0;
    QString serverText_;
    QString replyUrl_;
    QString releaseNotes_;
    QString downloadedPath_;
    std::atomic<int64_t> installerSize_{0};
    std::atomic<int64_t> bytesDownloaded_{0};
    std::optional<QByteArray> imeiMd5Hex_;
    std::optional<int> modelId_;

    CAutoUpdaterListener* listener_ = nullptr;
    bool allowPlainHttp_ = false;
    QSslConfiguration ssl_ = QSslConfiguration::defaultConfiguration();
    std::vector<QByteArray> trustedKeys_;
    QString tempFolder_;
    std::function<bool()> onlineCheck_;
    UpdateTimeouts timeouts_;
    int64_t maxInstallerBytes_ = kMaxInstallerBytes;
    InstallRefusal lastRefusal_ = InstallRefusal::None;

    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<TransferWatch> checkWatch_;
    std::unique_ptr<TransferWatch> downloadWatch_;  // the installer and then its signature
    QPointer<QNetworkReply> checkReply_;
    QByteArray checkBody_;
    bool checkBodyFull_ = false;
    QPointer<QNetworkReply> downloadReply_;
    QPointer<QNetworkReply> signatureReply_;
    QUrl activeDownloadUrl_;
    int fileFd_ = -1;
    bool downloadWriteFailed_ = false;
    QByteArray signature_;  // of the downloaded installer
};
