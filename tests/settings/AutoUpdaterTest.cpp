/*
 * Drives CAutoUpdater end to end against a local HTTPS test server. Each test serves a version
 * file, an installer and its base64 signature, runs a check or a download, and waits until the
 * recording listener's last status is one of the codes that end that operation. The fixture builds
 * a fresh updater per test with a private temporary folder, no proxy, the test authority's TLS
 * setup, the test signer's key as the only trusted key and patient timeouts. Tests then narrow one
 * of these settings to provoke a failure. The installer is a shell script that writes its
 * arguments to a marker file, so a started install shows on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include "TestUpdateServer.h"
#include "settings/AutoUpdater.h"
#include "settings/PrivateFolder.h"
#include "settings/UpdateSignature.h"
#include "settings/UpdateVersionFile.h"
#include "tests/QtPrinters.h"
#include "tests/TestWait.h"

namespace {

// Keeps every status the updater reports, in order. Tests clear it before each operation and then
// compare either the whole sequence or only its last entry. Every report in these tests is
// expected to carry argument 0.
class RecordingListener : public CAutoUpdaterListener {
public:
    void OnUpdateStatus(int status, int argument) override
    {
        statuses.push_back(status);
        EXPECT_EQ(argument, 0);
    }
    // True only when the latest status equals the given one, so an earlier intermediate code can
    // never satisfy a wait.
    bool Ends(int status) const { return !statuses.empty() && statuses.back() == status; }
    std::vector<int> statuses;
};

// Long enough for a loaded machine under the sanitizers; a condition that holds ends the wait at once.
constexpr int kGenerousMs = 120000;

// The updater's own version. The query shows it packed with major in the top byte, minor in the
// next byte and 0x14FB (5371) in the low 16 bits. That gives 0x030014FB, sent as O=50337019; the
// build number does not appear in it.
constexpr int kOwnMajor = 3, kOwnMinor = 0, kOwnBuild = 1181, kOwnDateCode = 0x14FB;

class AutoUpdaterTest : public ::testing::Test {
protected:
    // Every precondition is asserted first, so a missing certificate or a closed port fails here
    // instead of turning into an odd status later. A fresh updater is configured before any
    // request starts, so no setting or download carries over between tests.
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificates::Get().ok) << "the openssl tool could not make the test certificates";
        ASSERT_TRUE(server.Listening());
        ASSERT_TRUE(dir.isValid());
        marker = dir.filePath("marker");
        // The served installer is a shell script that writes its arguments, as one line, into the
        // marker file. A started installer therefore leaves proof of the arguments it was given.
        script = "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n";
        updater = std::make_unique<CAutoUpdater>(kOwnMajor, kOwnMinor, kOwnBuild, kOwnDateCode);
        updater->SetListener(&listener);
        updater->SetTempFolder(folder());
        updater->SetProxy(QNetworkProxy::NoProxy);
        updater->SetSslConfiguration(TrustingTestAuthority());
        updater->SetTrustedKeys({signer.PublicKey()});
        updater->SetTimeouts(PatientTimeouts());
    }
    QString folder() const { return dir.filePath("updates"); }
    // The one fixed place where a download lands inside the updater's temporary folder.
    QString installerPath() const { return QDir(folder()).filePath(CAutoUpdater::kFileName); }
    QString url(const QString& path) const { return server.BaseUrl() + path; }
    void ServeVersion(const QByteArray& text) { server.Set("/latest/version/", {200, text, false}); }
    void ServeInstaller(const QByteArray& body, const QByteArray& signature)
    {
        server.Set("/files/setup", {200, body, false});
        // A null signature leaves the .sig path unset, so the updater finds no signature beside
        // the installer.
        if (!signature.isNull())
            server.Set("/files/setup.sig", {200, signature.toBase64(), false});
    }
    // Polls until the last recorded status is any of the given final codes, or until the generous
    // limit passes. Intermediate codes keep it waiting.
    bool WaitForStatus(std::initializer_list<int> finals)
    {
        return WaitFor([&] {
            for (int s : finals)
                if (listener.Ends(s))
                    return true;
            return false;
        }, kGenerousMs);
    }
    // Starts a check, which must be accepted with 0, and waits for one of the codes a check can
    // end with. Returns that last code, or -1 when nothing was reported.
    int Check()
    {
        listener.statuses.clear();
        EXPECT_EQ(updater->CheckForUpdate(url("/latest/version/")), 0);
        EXPECT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
        return listener.statuses.empty() ? -1 : listener.statuses.back();
    }
    // The same for a download, which ends on its own set of codes. The value Download returns is
    // not checked here; the final status is what counts.
    int Download(const QString& link)
    {
        listener.statuses.clear();
        updater->Download(link);
        EXPECT_TRUE(WaitForStatus({3, 8, 9, 12}));
        return listener.statuses.empty() ? -1 : listener.statuses.back();
    }

    TestUpdateServer server;
    QTemporaryDir dir;
    QString marker;
    QByteArray script;
    TestSigner signer;
    RecordingListener listener;
    std::unique_ptr<CAutoUpdater> updater;
};

}  // namespace

TEST_F(AutoUpdaterTest, ANewerVersionIsOfferedDownloadedVerifiedAndStarted)
{
    const QByteArray size = QByteArray::number(script.size());
    // The version line gives major, minor, build, a fourth field and the installer size. The url
    // line carries the version text before the colon and the link after it. The notes run from
    // html: to %END%. The offered 3.1 packs to 0x030114FB, which is newer than the own 0x030014FB.
    ServeVersion("version: 3 1 1200 5371 " + size + "\nurl.3.01.280810:" + url("/files/setup").toLatin1() +
                 "\nhtml:<b>Faster</b>%END%\n");
    ServeInstaller(script, signer.Sign(script));
    // A 32-character identifier and an options value that must arrive as the x-imei and x-options
    // headers of the check request.
    updater->SetPhoneHeaders(QByteArray("0123456789abcdef0123456789abcdef"), 42);

    EXPECT_EQ(Check(), UpdateAvailable);
    EXPECT_EQ(listener.statuses, (std::vector<int>{0, 4, 10}));
    EXPECT_EQ(updater->ServerVersionText(), QString("3.01.280810"));
    EXPECT_EQ(updater->ServerPackedVersion(), 0x030114FB);
    EXPECT_EQ(updater->ReleaseNotes(), QString("<b>Faster</b>"));
    EXPECT_EQ(updater->InstallerSize(), script.size());
    ASSERT_EQ(updater->ReplyDownloadUrl(), url("/files/setup"));

    ASSERT_FALSE(server.Requests().empty());
    const TestRequest& check = server.Requests().front();
    // The check sends only the own packed version, 0x030014FB, written in decimal.
    EXPECT_EQ(check.query, QString("O=50337019"));
    EXPECT_EQ(check.headers.at("user-agent"), QByteArray("AutoUpdateAgent"));
    EXPECT_EQ(check.headers.at("x-imei"), QByteArray("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(check.headers.at("x-options"), QByteArray("42"));

    EXPECT_EQ(Download(updater->ReplyDownloadUrl()), UpdateDownloaded);
    EXPECT_EQ(listener.statuses, (std::vector<int>{0, 7, 9}));
    EXPECT_EQ(updater->BytesDownloaded(), script.size());
    EXPECT_EQ(updater->DownloadedPath(), installerPath());
    // The download adds N, the offered version 0x030114FB in decimal, after the own one.
    EXPECT_EQ(server.Requests()[1].query, QString("O=50337019&N=50402555"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    // The download folder is created private: read, write and search for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // RunInstaller returns 0 once the script is started. The script runs on its own, so the marker
    // file is polled until it holds the arguments.
    EXPECT_EQ(updater->RunInstaller("/STOP=silent"), 0);
    EXPECT_TRUE(WaitFor([&] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "/STOP=silent\n";
    }, kGenerousMs));
}

TEST_F(AutoUpdaterTest, TheOwnVersionIsUpToDate)
{
    // Same major, minor and build as the own version, so the server's version text must equal the
    // own text.
    ServeVersion("version: 3 0 1181 5371 1000000");
    EXPECT_EQ(Check(), UpdateUpToDate);
    EXPECT_EQ(updater->ServerVersionText(), updater->OwnVersionText());
}

// An HTTP error status and a reply cut short are read errors. A body that arrives but cannot be
// parsed is a syntax error. Every case still begins with status 0, so each check was started
// before it failed.
TEST_F(AutoUpdaterTest, AFailedCheckEndsWithItsStatus)
{
    struct Case {
        const char* name;
        TestReply reply;
        int status;
    } cases[] = {
        {"404", {404, "version: 3 9 1 5371 5", false}, UpdateVersionReadError},
        {"500", {500, "version: 3 9 1 5371 5", false}, UpdateVersionReadError},
        {"cut off", {200, "version: 3 9 1 5371 5 and a long tail of notes", true}, UpdateVersionReadError},
        {"malformed", {200, "version: 3 9 x", false}, UpdateVersionSyntaxError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/latest/version/", c.reply);
        EXPECT_EQ(Check(), c.status);
        EXPECT_EQ(listener.statuses.front(), 0);
    }
}

TEST_F(AutoUpdaterTest, AnUntrustedCertificateFailsTheRequest)
{
    // This server's certificate is not issued by the trusted test authority. The TLS failure ends
    // both the check and the download in UpdateUrlError and leaves no installer to run.
    TestUpdateServer untrusted(false);
    ASSERT_TRUE(untrusted.Listening());
    untrusted.Set("/latest/version/", {200, "version: 3 9 1 5371 5", false});
    untrusted.Set("/files/setup", {200, script, false});
    untrusted.Set("/files/setup.sig", {200, signer.Sign(script).toBase64(), false});
    listener.statuses.clear();
    updater->CheckForUpdate(untrusted.BaseUrl() + "/latest/version/");
    EXPECT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
    EXPECT_EQ(listener.statuses.back(), UpdateUrlError);
    EXPECT_EQ(Download(untrusted.BaseUrl() + "/files/setup"), UpdateUrlError);
    EXPECT_FALSE(QFile::exists(installerPath()));
    EXPECT_EQ(updater->RunInstaller(""), UpdateFileError);
}

TEST_F(AutoUpdaterTest, ABadDownloadLeavesNoFileAndStartsNothing)
{
    // A second signer whose key the updater does not trust.
    TestSigner stranger;
    const QByteArray tampered = script + "echo more >> /dev/null\n";
    struct Case {
        const char* name;
        TestReply installer;
        QByteArray signature;  // null: none served
        int status;
    } cases[] = {
        {"tampered", {200, tampered, false}, signer.Sign(script), UpdateFileError},
        {"unsigned", {200, script, false}, QByteArray(), UpdateFileError},
        {"signed by a stranger", {200, script, false}, stranger.Sign(script), UpdateFileError},
        {"garbage signature", {200, script, false}, QByteArray("not a signature"), UpdateFileError},
        {"404", {404, script, false}, signer.Sign(script), UpdateDownloadFailed},
        {"cut off", {200, script + QByteArray(100000, '#'), true}, signer.Sign(script), UpdateDownloadFailed},
    };
    // Signature failures end in UpdateFileError and transport failures in UpdateDownloadFailed. In
    // every case the file is removed, no path is kept and RunInstaller refuses with NoInstaller.
    // The marker check after the loop proves that no case started the script.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/files/setup", c.installer);
        // A case without a signature is served as 404 on the .sig path.
        server.Set("/files/setup.sig", c.signature.isNull() ? TestReply{404, "", false}
                                                            : TestReply{200, c.signature.toBase64(), false});
        EXPECT_EQ(Download(url("/files/setup")), c.status);
        EXPECT_FALSE(QFile::exists(installerPath()));
        EXPECT_TRUE(updater->DownloadedPath().isEmpty());
        EXPECT_EQ(updater->RunInstaller("/STOP=silent"), UpdateFileError);
        EXPECT_EQ(updater->LastRefusal(), InstallRefusal::NoInstaller);
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AutoUpdaterTest, AFileChangedAfterItsCheckIsNotStarted)
{
    // The signature is verified again when the installer is run. A line appended after a good
    // download makes RunInstaller refuse with BadSignature and delete the file.
    ServeInstaller(script, signer.Sign(script));
    ASSERT_EQ(Download(url("/files/setup")), UpdateDownloaded);
    {
        QFile file(installerPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("echo changed\n");
    }
    EXPECT_EQ(updater->RunInstaller(""), UpdateFileError);
    EXPECT_EQ(updater->LastRefusal(), InstallRefusal::BadSignature);
    EXPECT_FALSE(QFile::exists(installerPath()));
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AutoUpdaterTest, WithoutATrustedKeyTheDownloadIsKeptButNotStarted)
{
    // With no trusted key the download still completes, even with no .sig served, and is kept on
    // disk, but it can never be started.
    updater->SetTrustedKeys({});
    ServeInstaller(script, QByteArray());
    EXPECT_EQ(Download(url("/files/setup")), UpdateDownloaded);
    EXPECT_TRUE(QFile::exists(installerPath()));
    EXPECT_EQ(updater->RunInstaller(""), UpdateFileError);
    EXPECT_EQ(updater->LastRefusal(), InstallRefusal::NoTrustedKey);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(AutoUpdaterTest, OnlyHttpsAddressesAreFollowedUnlessPlainHttpWasChosen)
{
    const QString plain = "http://127.0.0.1:1/latest/version/";
    const char* refused[] = {"file:///etc/passwd", "qrc:/x", "data:text/plain,version", "ftp://127.0.0.1/x",
                             "https://", "not a url"};
    // Each of these addresses fails at once. Both calls return UpdateUrlError and report 3
    // synchronously, so nothing is left running.
    for (const char* link : refused) {
        SCOPED_TRACE(link);
        listener.statuses.clear();
        EXPECT_EQ(updater->Download(link), UpdateUrlError);
        EXPECT_EQ(updater->CheckForUpdate(link), UpdateUrlError);
        EXPECT_EQ(listener.statuses, (std::vector<int>{3, 3}));
    }
    // Plain http is refused until SetAllowPlainHttp(true). After that the check starts, and the
    // failing request to port 1 ends it with UpdateUrlError. Allowing http still does not open
    // file: addresses.
    EXPECT_EQ(updater->CheckForUpdate(plain), UpdateUrlError);
    updater->SetAllowPlainHttp(true);
    EXPECT_EQ(updater->CheckForUpdate(plain), UpdateStarted);
    EXPECT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
    EXPECT_EQ(listener.statuses.back(), UpdateUrlError);
    EXPECT_EQ(updater->Download("file:///etc/passwd"), UpdateUrlError);
}

TEST_F(AutoUpdaterTest, ARedirectIsFollowedOnlyToAnotherHttpsAddress)
{
    SilentServer plain;
    ASSERT_TRUE(plain.Listening());
    const QString local = dir.filePath("local");
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("version: 3 9 1 5371 5");
    }
    // A plain-http target on a server that only counts connections. Its count staying 0 at the end
    // shows that no redirect ever reached it, even in the case where plain http was allowed.
    const QByteArray plainUrl = "http://127.0.0.1:" + QByteArray::number(plain.Port()) + "/latest/version/";
    struct Case {
        const char* name;
        QByteArray location;
        bool plainHttpChosen;
        int check, download;
    } cases[] = {
        {"to another https address", url("/real").toLatin1(), false, UpdateUpToDate, UpdateDownloaded},
        {"https to http", plainUrl, false, UpdateUrlError, UpdateUrlError},
        {"https to http, plain http chosen", plainUrl, true, UpdateUrlError, UpdateUrlError},
        {"to file:", QUrl::fromLocalFile(local).toEncoded(), false, UpdateUrlError, UpdateUrlError},
        {"to data:", "data:text/plain,version: 3 9 1 5371 5", false, UpdateUrlError, UpdateUrlError},
        {"round and round", url("/moved").toLatin1(), false, UpdateUrlError, UpdateUrlError},
    };
    // Each case points /moved at a different location. Only a redirect to another https address on
    // the trusted server is followed. Redirects to http, file: or data:, and one from /moved back
    // to itself, all end in UpdateUrlError for both the check and the download.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        updater->SetAllowPlainHttp(c.plainHttpChosen);
        server.Set("/moved", TestReply::Redirect(c.location));
        // /real answers with a version equal to the own, so a followed redirect ends the check in
        // UpdateUpToDate.
        server.Set("/real", {200, "version: 3 0 1181 5371 1000000", false});
        listener.statuses.clear();
        ASSERT_EQ(updater->CheckForUpdate(url("/moved")), UpdateStarted);
        ASSERT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
        EXPECT_EQ(listener.statuses.back(), c.check);

        server.Set("/real", {200, script, false});
        // The signature is fetched beside the address that was asked for, /moved.sig, not beside
        // the place the redirect led to.
        server.Set("/moved.sig", {200, signer.Sign(script).toBase64(), false});
        EXPECT_EQ(Download(url("/moved")), c.download);
        EXPECT_EQ(QFile::exists(installerPath()), c.download == UpdateDownloaded);
        EXPECT_FALSE(updater->IsChecking());
        EXPECT_FALSE(updater->IsDownloading());
        // Removed so that the next case's existence check sees only its own download.
        QFile::remove(installerPath());
    }
    EXPECT_EQ(plain.Connections(), 0);
}

TEST_F(AutoUpdaterTest, AServerThatStopsSendingIsGivenUp)
{
    // No test waits for the real minute: the updater is told to give up sooner. Where something
    // is still to arrive, the short limit comes only once it has been read, so the limit cannot end
    // the transfer before what the case is about has happened.
    UpdateTimeouts quick = PatientTimeouts();
    quick.noProgressMs = 300;
    SilentServer silent;
    ASSERT_TRUE(silent.Listening());
    const QString silentBase = QStringLiteral("https://127.0.0.1:%1").arg(silent.Port());
    // 21 plus 4000 bytes, 4021 in all. Half of that, 2010 with integer division, is what the third
    // case waits to see read before the limit is shortened.
    const QByteArray stalled = "version: 3 9 1 5371 5" + QByteArray(4000, ' ');
    struct Case {
        const char* name;
        QString base;
        TestReply reply;
        int64_t readFirst;  // bytes the updater reads before the limit is shortened
        int check, download;
    } cases[] = {
        {"takes the connection and sends nothing", silentBase, TestReply(), 0, UpdateUrlError, UpdateUrlError},
        {"never answers the request", server.BaseUrl(), TestReply::Silent(), 0, UpdateUrlError, UpdateUrlError},
        {"stops in the middle of the reply", server.BaseUrl(), TestReply::Stalled(stalled), stalled.size() / 2,
         UpdateVersionReadError, UpdateDownloadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/v", c.reply);
        server.Set("/f", c.reply);
        // Cases that read nothing get the short limit from the start. The stalled case starts
        // patient and gets the short limit only after the awaited bytes have arrived.
        updater->SetTimeouts(c.readFirst > 0 ? PatientTimeouts() : quick);
        listener.statuses.clear();
        ASSERT_EQ(updater->CheckForUpdate(c.base + "/v"), UpdateStarted);
        if (c.readFirst > 0) {
            ASSERT_TRUE(WaitFor([&] { return updater->VersionBytesRead() == c.readFirst; }, kGenerousMs));
            updater->SetTimeouts(quick);
        }
        ASSERT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
        EXPECT_EQ(listener.statuses, (std::vector<int>{0, 4, c.check}));
        // A failed check leaves the server's packed version at 0.
        EXPECT_EQ(updater->ServerPackedVersion(), 0);

        updater->SetTimeouts(c.readFirst > 0 ? PatientTimeouts() : quick);
        listener.statuses.clear();
        updater->Download(c.base + "/f");
        if (c.readFirst > 0) {
            ASSERT_TRUE(WaitFor([&] { return updater->BytesDownloaded() == c.readFirst; }, kGenerousMs));
            updater->SetTimeouts(quick);
        }
        ASSERT_TRUE(WaitForStatus({3, 8, 9, 12}));
        EXPECT_EQ(listener.statuses, (std::vector<int>{0, 7, c.download}));
        EXPECT_FALSE(QFile::exists(installerPath()));
        EXPECT_TRUE(updater->DownloadedPath().isEmpty());
        EXPECT_FALSE(updater->IsChecking());
        EXPECT_FALSE(updater->IsDownloading());
    }
    // The silent server must have taken a connection, so its case ended through the time limit and
    // not through a refused connection.
    EXPECT_GT(silent.Connections(), 0);
}

TEST_F(AutoUpdaterTest, AServerThatKeepsTricklingIsGivenUpAtTheOverallLimit)
{
    // A byte every few milliseconds is progress enough for the no-progress limit; only the limit
    // on the whole request ends it. It is shortened once the trickle flows.
    const QByteArray head = "version: 3 9 1 5371 5\n";
    server.Set("/v", TestReply::Trickling(head));
    server.Set("/f", TestReply::Trickling(head));

    ASSERT_EQ(updater->CheckForUpdate(url("/v")), UpdateStarted);
    // Waits until more than the head has been read, so the trickle is flowing before the overall
    // check limit drops to 300 ms.
    ASSERT_TRUE(WaitFor([&] { return updater->VersionBytesRead() > head.size(); }, kGenerousMs));
    UpdateTimeouts shortCheck = PatientTimeouts();
    shortCheck.checkMs = 300;
    updater->SetTimeouts(shortCheck);
    ASSERT_TRUE(WaitForStatus({3, 5, 6, 10, 11}));
    EXPECT_EQ(listener.statuses, (std::vector<int>{0, 4, UpdateVersionReadError}));
    EXPECT_FALSE(updater->IsChecking());

    updater->SetTimeouts(PatientTimeouts());
    listener.statuses.clear();
    updater->Download(url("/f"));
    ASSERT_TRUE(WaitFor([&] { return updater->BytesDownloaded() > head.size(); }, kGenerousMs));
    UpdateTimeouts shortDownload = PatientTimeouts();
    shortDownload.downloadMs = 300;
    updater->SetTimeouts(shortDownload);
    ASSERT_TRUE(WaitForStatus({3, 8, 9, 12}));
    EXPECT_EQ(listener.statuses, (std::vector<int>{0, 7, UpdateDownloadFailed}));
    EXPECT_FALSE(QFile::exists(installerPath()));
    EXPECT_FALSE(updater->IsDownloading());
}

TEST_F(AutoUpdaterTest, ADownloadLongerThanTheLimitIsRefusedWithoutWritingPastIt)
{
    constexpr int64_t kLimit = 100000;
    updater->SetMaxInstallerBytes(kLimit);  // no time limit ends these: the length alone refuses
    const QByteArray atLimit(kLimit, '#');
    const QByteArray beyond(10 * kLimit, '#');
    struct Case {
        const char* name;
        TestReply reply;
        int status;
        int64_t written;  // -1: up to the limit
    } cases[] = {
        // Refused on the announced length, before a byte of it is written.
        {"announced longer, all sent", {200, beyond, false}, UpdateDownloadFailed, 0},
        {"announced 2 GB, nothing more sent", TestReply::Announcing(int64_t(2) << 30), UpdateDownloadFailed, 0},
        {"announced one byte too many", TestReply::Announcing(kLimit + 1, atLimit), UpdateDownloadFailed, 0},
        {"announced the limit", {200, atLimit, false}, UpdateDownloaded, kLimit},
        // Without a length the writing stops at the limit.
        {"unannounced, longer", TestReply::Unannounced(beyond), UpdateDownloadFailed, -1},
        {"unannounced, one byte too many", TestReply::Unannounced(atLimit + "#"), UpdateDownloadFailed, -1},
        {"unannounced, the limit", TestReply::Unannounced(atLimit), UpdateDownloaded, kLimit},
    };
    // Only atLimit is signed, so only a body equal to it can finish as UpdateDownloaded.
    server.Set("/f.sig", {200, signer.Sign(atLimit).toBase64(), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/f", c.reply);
        EXPECT_EQ(Download(url("/f")), c.status);
        // -1 marks the unannounced cases, where some bytes up to the limit may already be written
        // before the refusal.
        if (c.written >= 0)
            EXPECT_EQ(updater->BytesDownloaded(), c.written);
        else
            EXPECT_LE(updater->BytesDownloaded(), kLimit);
        EXPECT_EQ(QFile::exists(installerPath()), c.status == UpdateDownloaded);
        EXPECT_FALSE(updater->IsDownloading());
        QFile::remove(installerPath());
    }
}

TEST_F(AutoUpdaterTest, OnlyTheFirst40959BytesOfTheVersionFileAreRead)
{
    const QByteArray line = "version: 3 0 1181 5371 12";
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        int64_t installerSize;
    } cases[] = {
        {"a long tail behind the version", line + "\n" + QByteArray(4 << 20, 'x'), UpdateUpToDate, 12},
        {"the version ends on the last byte read", QByteArray(kVersionFileReadLimit - line.size(), ' ') + line,
         UpdateUpToDate, 12},
        {"its last digit one byte behind", QByteArray(kVersionFileReadLimit - line.size() + 1, ' ') + line,
         UpdateUpToDate, 1},
        {"the version behind the limit", QByteArray(kVersionFileReadLimit, ' ') + line, UpdateVersionSyntaxError, 0},
    };
    // Reading stops after kVersionFileReadLimit bytes. With the line's last digit exactly at the
    // limit, the size reads 12. Shifted one byte further, only the "1" of "12" is inside, so the
    // size reads 1 and the check still succeeds. Shifted wholly past the limit, only spaces are
    // read, which gives a syntax error and size 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServeVersion(c.body);
        EXPECT_EQ(Check(), c.status);
        EXPECT_EQ(updater->InstallerSize(), c.installerSize);
        EXPECT_FALSE(updater->IsChecking());
    }
}

TEST_F(AutoUpdaterTest, OfflineStartsNothing)
{
    // An online check that answers no makes both calls return UpdateNoInternet and report 2 at
    // once, without starting anything.
    updater->SetOnlineCheck([] { return false; });
    EXPECT_EQ(updater->CheckForUpdate(url("/latest/version/")), UpdateNoInternet);
    EXPECT_EQ(updater->Download(url("/files/setup")), UpdateNoInternet);
    EXPECT_EQ(listener.statuses, (std::vector<int>{2, 2}));
    EXPECT_FALSE(updater->IsChecking());
    EXPECT_FALSE(updater->IsDownloading());
    EXPECT_EQ(updater->RunInstaller(""), UpdateFileError);
}

TEST_F(AutoUpdaterTest, DeleteTempFileTakesOnlyARegularFileOfItsOwnFolder)
{
    ASSERT_TRUE(EnsurePrivateFolder(folder()));
    const QString outside = dir.filePath("outside.txt");
    const QString inside = QDir(folder()).filePath("setup.bin");
    const QString link = QDir(folder()).filePath("link.bin");
    const QString sub = QDir(folder()).filePath("sub");
    for (const QString& path : {outside, inside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside, link));
    ASSERT_TRUE(QDir().mkpath(sub));
    struct Case {
        QString path;
        bool deleted;
    } cases[] = {{outside, false}, {link, false}, {sub, false}, {QDir(folder()).filePath("sub/../setup.bin"), false},
                 {inside, true}, {QString(), false}};
    // Only a regular file directly inside the updater's own folder is deleted. These are all
    // refused: a file outside the folder, a symlink (the link itself is kept), a subfolder, a path
    // through sub/.. that resolves to the inside file, and an empty path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(updater->DeleteTempFile(c.path), c.deleted);
    }
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFile::exists(inside));

    // A folder that is itself a link to another one is not the updater's own.
    const QString elsewhere = dir.filePath("elsewhere");
    const QString kept = QDir(elsewhere).filePath("setup.bin");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString linkedFolder = dir.filePath("linked");
    ASSERT_TRUE(QFile::link(elsewhere, linkedFolder));
    // The temporary folder is now itself a symlink, so a file reached through it is refused and
    // survives.
    updater->SetTempFolder(linkedFolder);
    EXPECT_FALSE(updater->DeleteTempFile(QDir(linkedFolder).filePath("setup.bin")));
    EXPECT_TRUE(QFile::exists(kept));
}

TEST_F(AutoUpdaterTest, TheDownloadReplacesALinkInsteadOfFollowingIt)
{
    ASSERT_TRUE(EnsurePrivateFolder(folder()));
    const QString target = dir.filePath("target.txt");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // A symlink already sits where the installer lands and points at a file outside the folder.
    // The download must replace the link instead of writing through it into the target.
    ASSERT_TRUE(QFile::link(target, installerPath()));
    ServeInstaller(script, signer.Sign(script));
    EXPECT_EQ(Download(url("/files/setup")), UpdateDownloaded);
    EXPECT_FALSE(QFileInfo(installerPath()).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep"));
}

TEST(PrivateFolder, PlainFileNames)
{
    // Accepted names contain no separator of either kind, no colon and no ".." anywhere, and are
    // not empty, "." or "..". Spaces are allowed.
    const std::pair<const char*, bool> cases[] = {
        {"setup.exe", true}, {"Update Velmar.exe", true}, {"", false}, {".", false}, {"..", false},
        {"a/b", false}, {"a\\b", false}, {"c:x", false}, {"x..y", false},
    };
    for (const auto& [name, plain] : cases)
        EXPECT_EQ(IsPlainFileName(name), plain) << name;
}
