/*
 * Drives UpdateFeature end to end through a FakeHost view, the fake shell's queued answers and a
 * loopback HTTPS server with one canned reply per path. Make builds each feature against that
 * server, with the test authority trusted, the test signer's key as the only trusted key and
 * limits no test reaches. Tests then fire timers the way the view would and wait for the status
 * the network brings back. The free-standing tests check the release-notes markup and the
 * download-link fields without a feature.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>
#include <QTemporaryDir>

#include "TestUpdateServer.h"
#include "core/CommandIds.h"
#include "core/Md5.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "screen/ViewTimerIds.h"
#include "settings/UpdateFeature.h"
#include "tests/QtPrinters.h"
#include "tests/TestWait.h"
#include "tests/support/FakeShellServices.h"

namespace {

// Records what UpdateFeature asks of its view: running timers as id to interval, the status text
// and a count of refreshes; mainView and activeLink are the answers tests flip to steer the
// feature.
class FakeHost : public UpdateViewHost {
public:
    bool IsMainView() const override { return mainView; }
    // Setting an id that is already running replaces its interval, so the map holds each timer's
    // latest delay.
    void SetTimer(int id, int milliseconds) override { timers[id] = milliseconds; }
    void KillTimer(int id) override { timers.erase(id); }
    void SetStatusText(const QString& text) override { statusText = text; }
    void RefreshPanel() override { ++refreshes; }
    bool HasActiveLink() const override { return activeLink; }
    QWidget* Window() override { return nullptr; }
    // Checks the interval as well as the id, so Has(IDT_ASK_DOWNLOAD, 50) is false for a timer set
    // at 500.
    bool Has(int id, int milliseconds) const
    {
        const auto it = timers.find(id);
        return it != timers.end() && it->second == milliseconds;
    }

    bool mainView = true;
    bool activeLink = false;
    std::map<int, int> timers;
    QString statusText;
    int refreshes = 0;
};

// LastTime is stored in hundreds of seconds, which is why the tests write int(kNow / 100) and
// compare against that.
constexpr int64_t kNow = 1800000000;  // seconds since 1970

// Long enough for a loaded machine under the sanitizers; a condition that holds ends the wait at once.
constexpr int kGenerousMs = 120000;

// Writes an empty string over every value these tests set, so what one test or case stored cannot
// steer the next; the uid name belongs to the IMEI the header tests use.
void ClearSettings()
{
    for (const char* section : {"AutoUpdate", "Phones"})
        for (const char* value : {"Enable", "LastTime", "ShowStatus", "SendInfo", "UseSSL", "HTML", "DeleteTempFile",
                                  "LastIMEI", "490154203237518.uid"})
            WriteRegString(section, value, QString());
}

class UpdateFeatureTest : public ::testing::Test {
protected:
    // Settings are cleared before any feature exists, since a new feature reads them to decide
    // whether to schedule its first check. The script echoes its arguments into the marker, so a
    // test can tell the installer ran and with which arguments.
    void SetUp() override
    {
        ClearSettings();
        ASSERT_TRUE(TestCertificates::Get().ok);
        ASSERT_TRUE(server.Listening());
        marker = dir.filePath("marker");
        script = "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n";
    }
    // asksForProxy: as the program's, which asks the system for the proxy; otherwise it goes
    // direct, so a proxy the machine names plays no part.
    std::unique_ptr<UpdateFeature> Make(bool asksForProxy = false)
    {
        // The clock lambda reads the fixture's now at each call, so a test that changes now shifts
        // the time the feature sees.
        auto feature = std::make_unique<UpdateFeature>(host, [this] { return now; });
        feature->SetBaseUrl(server.BaseUrl());
        feature->Updater().SetTempFolder(dir.filePath("updates"));
        // Only the proxy test leaves the proxy to the system; every other test goes direct.
        if (!asksForProxy)
            feature->Updater().SetProxy(QNetworkProxy::NoProxy);
        feature->Updater().SetSslConfiguration(TrustingTestAuthority());
        feature->Updater().SetTrustedKeys({signer.PublicKey()});
        feature->Updater().SetTimeouts(PatientTimeouts());
        return feature;
    }
    // The installer body is the marker script, and its .sig reply is the base64 of the signer's
    // signature over exactly those bytes. The last version field, 1500000, is what the download
    // question shows as (1.50 MB); the html runs up to %END%.
    void ServeNewVersion()
    {
        server.Set("/latest/VelmarInstaller/version/",
                   {200, "version: 3 1 1200 5371 1500000\nhtml:<p>Faster</p><script>alert(1)</script>%END%", false});
        server.Set("/latest/VelmarInstaller/", {200, script, false});
        server.Set("/latest/VelmarInstaller/.sig", {200, signer.Sign(script).toBase64(), false});
    }
    // Fires a timer the way the view would: it must be running.
    void Fire(UpdateFeature& feature, int id)
    {
        ASSERT_TRUE(host.timers.count(id)) << "timer " << id << " is not running";
        EXPECT_TRUE(feature.OnTimer(id));
        EXPECT_FALSE(host.timers.count(id)) << "timer " << id << " must kill itself";
    }
    // Callers assert the result, so a status that never comes fails the test once kGenerousMs has
    // passed rather than hanging.
    bool WaitForStatus(UpdateFeature& feature, int status)
    {
        return WaitFor([&] { return feature.Status() == status; }, kGenerousMs);
    }
    // The installer runs on its own, so the file may appear late; the text must match exactly,
    // including the newline echo adds.
    bool MarkerHolds(const QByteArray& text)
    {
        return WaitFor([&] {
            QFile file(marker);
            return file.open(QIODevice::ReadOnly) && file.readAll() == text;
        }, kGenerousMs);
    }

    // Members are built in this order, so scopedShell exists before shell refers into it and the
    // server is already listening by the time SetUp checks it.
    FakeHost host;
    ScopedFakeShell scopedShell;
    FakeShellServices& shell = scopedShell.shell;
    TestUpdateServer server;
    TestSigner signer;
    QTemporaryDir dir;
    QString marker;
    QByteArray script;
    int64_t now = kNow;
};

}  // namespace

// Each feature lives in its own scope and is gone before the next is made.
TEST_F(UpdateFeatureTest, TheMainViewChecksFiveSecondsAfterStartWhenDue)
{
    {
        auto feature = Make();
        EXPECT_TRUE(host.Has(IDT_UPDATE_CHECK, 5000));
    }
    // Cleared so a timer left from the first feature cannot pass for the second's.
    host.timers.clear();
    host.mainView = false;
    {
        auto further = Make();
        EXPECT_TRUE(host.timers.empty());
    }
    host.mainView = true;
    WriteRegInt("AutoUpdate", "Enable", 0);
    {
        auto disabled = Make();
        EXPECT_TRUE(host.timers.empty());
    }
}

TEST_F(UpdateFeatureTest, ABuildWithoutAnUpdateServerAsksNobody)
{
    auto feature = Make();
    feature->SetBaseUrl("https://");
    // The scheduled check stays silent.
    Fire(*feature, IDT_UPDATE_CHECK);
    EXPECT_FALSE(feature->Updater().IsChecking());
    EXPECT_TRUE(host.statusText.isEmpty());
    // The user's own check says why nothing happens.
    EXPECT_TRUE(feature->OnCommand(ID_CHECK_UPDATES_NOW));
    // ID_CHECK_UPDATES_NOW schedules IDT_UPDATE_CHECK, so firing it runs the check the user asked
    // for.
    Fire(*feature, IDT_UPDATE_CHECK);
    EXPECT_FALSE(feature->Updater().IsChecking());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(host.statusText, "Auto-Updater: no update server is set for this build.");
    EXPECT_TRUE(host.timers.count(IDT_CLEAR_UPDATE_STATUS));
}

TEST_F(UpdateFeatureTest, ACheckWithinSevenDaysOfTheLastAnswerSendsNothing)
{
    // (kNow - 518400) / 100 stores a last answer six days before kNow, inside the seven-day gap.
    WriteRegInt("AutoUpdate", "LastTime", int((kNow - 6 * 24 * 3600) / 100));
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    EXPECT_FALSE(feature->Updater().IsChecking());
    EXPECT_TRUE(server.Requests().empty());
}

// A stored time later than now is treated as impossible and checked past; a time from 0 to 7 days
// back holds the check. INT32_MAX in hundreds of seconds lies far beyond kNow.
TEST_F(UpdateFeatureTest, ALastAnswerTimeThatCannotBeTrueDoesNotStopTheChecks)
{
    // A clock that once ran ahead (or a hand-edited file) must not silence the checks for years.
    const struct {
        const char* name;
        int lastTime;
        bool checks;
    } cases[] = {
        {"eight days ago", int((kNow - 8 * 24 * 3600) / 100), true},
        {"six days ago", int((kNow - 6 * 24 * 3600) / 100), false},
        {"now", int(kNow / 100), false},
        {"a day ahead", int((kNow + 24 * 3600) / 100), true},
        {"far ahead", INT32_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRegInt("AutoUpdate", "LastTime", c.lastTime);
        // Cleared so Fire sees the timer this case's feature set, not one left by the previous
        // case.
        host.timers.clear();
        auto feature = Make();
        Fire(*feature, IDT_UPDATE_CHECK);
        EXPECT_EQ(feature->Updater().IsChecking(), c.checks);
    }
}

TEST_F(UpdateFeatureTest, ANewerVersionIsAskedForDownloadedAskedForAndInstalled)
{
    ServeNewVersion();
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "LastTime", 0), int(kNow / 100));
    // The notes are stored as served, script and all; they are escaped only when rendered, as
    // UpdateReleaseNotes shows.
    EXPECT_EQ(ReadRegString("AutoUpdate", "HTML"), QString("<p>Faster</p><script>alert(1)</script>"));
    EXPECT_EQ(host.statusText, QString("Update Required!"));
    EXPECT_TRUE(host.Has(IDT_CLEAR_UPDATE_STATUS, 10000));
    EXPECT_TRUE(host.Has(IDT_ASK_DOWNLOAD, 50));

    // Answers are taken in the order questions are asked: the first for the download, the second
    // for the install.
    shell.answers = {QuestionAnswer::Yes, QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_DOWNLOAD);
    ASSERT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(shell.questionCaptions[0], QString("Update Available!"));
    EXPECT_EQ(shell.questions[0], QString("  A new version of Velmar is available!\n\n     Velmar 3.01.280810 "
                                          "(1.50 MB)\n\n  Do you want to download the new version now?"));
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    EXPECT_TRUE(host.Has(IDT_ASK_INSTALL, 500));
    Fire(*feature, IDT_ASK_INSTALL);
    ASSERT_EQ(shell.questions.size(), 2u);
    EXPECT_EQ(shell.questionCaptions[1], QString("Install new version of Velmar?"));
    EXPECT_EQ(shell.questions[1],
              QString("  The update of Velmar has been downloaded.\n\n  Do you want to install version 3.01.280810 now?"));
    // The installer is started with /STOP=silent, and the status falls back to UpdateAvailable
    // once it runs.
    EXPECT_TRUE(MarkerHolds("/STOP=silent\n"));
    EXPECT_EQ(feature->Status(), UpdateAvailable);
    EXPECT_TRUE(shell.notices.empty());
    EXPECT_EQ(shell.questionIcons, (std::vector<QuestionIcon>{QuestionIcon::Information, QuestionIcon::Question}));

    Fire(*feature, IDT_CLEAR_UPDATE_STATUS);
    EXPECT_EQ(host.statusText, QString());
}

// The update server is reached as the system says, as the desktop's own programs reach it: through
// the proxy the system names, for the check and the download alike.
TEST_F(UpdateFeatureTest, TheCheckAndTheDownloadGoThroughTheSystemsProxy)
{
    // The proxy is named only in the environment; when Qt's system lookup does not return it
    // there, the test cannot say anything and skips.
    TunnelProxy proxy;
    ASSERT_TRUE(proxy.Listening());
    ScopedEnvironmentProxy system(proxy.Url());
    const QList<QNetworkProxy> named =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(server.BaseUrl())));
    if (named.isEmpty() || named.front().type() != QNetworkProxy::HttpProxy || named.front().port() != proxy.Port())
        GTEST_SKIP() << "this system takes its proxy settings from elsewhere than the environment; not tried";

    ServeNewVersion();
    auto feature = Make(true);
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    shell.answers = {QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    // The version file, the installer and its signature, each through the proxy.
    EXPECT_EQ(server.Requests().size(), 3u);
    const QByteArray serverAt = QUrl(server.BaseUrl()).authority().toLatin1();
    EXPECT_FALSE(proxy.Targets().empty()) << "the proxy was not asked";
    // Every CONNECT the proxy saw must name the server's own host:port.
    EXPECT_EQ(size_t(std::count(proxy.Targets().begin(), proxy.Targets().end(), serverAt)), proxy.Targets().size());
}

// No answer is queued, so the download question does not get a Yes and nothing is fetched.
TEST_F(UpdateFeatureTest, DecliningTheDownloadLeavesTheVersionLinkOnThePanel)
{
    ServeNewVersion();
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    Fire(*feature, IDT_ASK_DOWNLOAD);
    EXPECT_FALSE(feature->Updater().IsDownloading());
    EXPECT_EQ(feature->Status(), UpdateAvailable);
    const QString rows = feature->PanelRows();
    EXPECT_TRUE(rows.contains("New version available: <a href=\"switch://AutoUpdateDownload/\"><font color=#0000cc>"
                              "<u>3.01.280810</u></font></a>"));
    EXPECT_FALSE(rows.contains("Check now!"));
}

// Yes to the download, No to the install: the downloaded file is deleted and the script never
// runs.
TEST_F(UpdateFeatureTest, DecliningTheInstallDeletesTheDownload)
{
    ServeNewVersion();
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    shell.answers = {QuestionAnswer::Yes, QuestionAnswer::No};
    Fire(*feature, IDT_ASK_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    const QString path = feature->Updater().DownloadedPath();
    ASSERT_TRUE(QFile::exists(path));
    Fire(*feature, IDT_ASK_INSTALL);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(marker));
}

// With no trusted key the install is refused before it is asked about, so only the download
// question appears.
TEST_F(UpdateFeatureTest, WithoutATrustedKeyTheUserIsToldAndTheErrorStays)
{
    ServeNewVersion();
    auto feature = Make();
    feature->Updater().SetTrustedKeys({});
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    shell.answers = {QuestionAnswer::Yes, QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    const QString path = feature->Updater().DownloadedPath();
    Fire(*feature, IDT_ASK_INSTALL);
    EXPECT_EQ(shell.questions.size(), 1u);  // only the download was asked
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_TRUE(shell.notices[0].text.contains("no key to check the signature"));
    EXPECT_EQ(feature->Status(), UpdateFileError);
    EXPECT_TRUE(feature->PanelRows().contains("Tempfile Error!"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(marker));
}

// A signature by another key fails once the download ends, so the feature stops at UpdateFileError
// without scheduling the install question.
TEST_F(UpdateFeatureTest, ADownloadThatFailsItsSignatureIsDeletedAndTheUserToldWhy)
{
    ServeNewVersion();
    TestSigner stranger;
    server.Set("/latest/VelmarInstaller/.sig", {200, stranger.Sign(script).toBase64(), false});
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
    shell.answers = {QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateFileError));
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0].text,
              QString("The downloaded installer failed its signature check. It was deleted and not started."));
    EXPECT_EQ(shell.notices[0].caption, QString("Auto-Updater"));
    EXPECT_EQ(shell.notices[0].icon, NoticeIcon::Warning);
    EXPECT_EQ(host.statusText, QString("Auto-Updater: ERROR!"));
    EXPECT_TRUE(feature->PanelRows().contains("Tempfile Error!"));
    EXPECT_FALSE(host.timers.count(IDT_ASK_INSTALL));
    EXPECT_EQ(shell.questions.size(), 1u);  // nothing more was asked
    EXPECT_FALSE(QFile::exists(QDir(dir.filePath("updates")).filePath("Update-Velmar.exe")));
    EXPECT_FALSE(QFile::exists(marker));
}

// The stalled case would wait forever under PatientTimeouts, so the no-progress limit is cut to
// 300 ms only after half the body has arrived. The 2 GB case never shortens a limit, so the
// announced length alone must end it.
TEST_F(UpdateFeatureTest, ADownloadThatStallsOrIsTooLongEndsAsFailed)
{
    // The padding is one shell comment line after the script, so the installer still behaves the
    // same when run.
    const QByteArray padded = script + QByteArray(4000, '#');
    struct Case {
        const char* name;
        TestReply installer;
        int64_t readFirst;  // bytes read before the no-progress limit is shortened; 0: never shortened
    } cases[] = {
        {"stops in the middle", TestReply::Stalled(padded), padded.size() / 2},
        {"announces 2 GB", TestReply::Announcing(int64_t(2) << 30, padded), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored answer time, which would otherwise make the next case's check not due.
        ClearSettings();  // the last answer's time would hold the next check back
        ServeNewVersion();
        server.Set("/latest/VelmarInstaller/", c.installer);
        host.timers.clear();
        auto feature = Make();
        Fire(*feature, IDT_UPDATE_CHECK);
        ASSERT_TRUE(WaitForStatus(*feature, UpdateAvailable));
        shell.answers = {QuestionAnswer::Yes};
        Fire(*feature, IDT_ASK_DOWNLOAD);
        if (c.readFirst > 0) {
            // Stalled sends half the body, so this waits for exactly that many bytes before
            // shortening the limit.
            ASSERT_TRUE(WaitFor([&] { return feature->Updater().BytesDownloaded() == c.readFirst; }, kGenerousMs));
            UpdateTimeouts quick = PatientTimeouts();
            quick.noProgressMs = 300;
            feature->Updater().SetTimeouts(quick);
        }
        ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloadFailed));
        EXPECT_EQ(host.statusText, QString("Auto-Updater: ERROR!"));
        EXPECT_TRUE(feature->PanelRows().contains("Download failed!"));
        // A failed download leaves no count behind and no file in the temp folder.
        EXPECT_EQ(feature->Updater().BytesDownloaded(), 0);
        EXPECT_FALSE(host.timers.count(IDT_ASK_INSTALL));
        EXPECT_FALSE(QFile::exists(QDir(dir.filePath("updates")).filePath("Update-Velmar.exe")));
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// The link is url//size//message//title//file//arguments//, with + for a space and a literal
// backslash-n for a line break. The size is known at once, before IDT_START_DOWNLOAD fires; the
// signature is fetched at the url plus .sig.
TEST_F(UpdateFeatureTest, APanelDownloadLinkBringsItsOwnTexts)
{
    server.Set("/files/phone", {200, script, false});
    server.Set("/files/phone.sig", {200, signer.Sign(script).toBase64(), false});
    auto feature = Make();
    feature->OnUpdateLink(PanelUpdateLink::Download,
                          "switch://AutoUpdateDownload/" + server.BaseUrl() +
                              "/files/phone//3000000//Install+it?\\nReally//Phone+Setup//phone-setup.sh//-q+-x//");
    EXPECT_EQ(feature->Updater().InstallerSize(), 3000000);
    Fire(*feature, IDT_START_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    shell.answers = {QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_INSTALL);
    ASSERT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(shell.questions[0], QString("Install it?\nReally"));
    EXPECT_EQ(shell.questionCaptions[0], QString("Phone Setup"));
    // The download is renamed to the link's file name, and that path is recorded in
    // DeleteTempFile.
    const QString renamed = QDir(dir.filePath("updates")).filePath("phone-setup.sh");
    EXPECT_EQ(feature->Updater().DownloadedPath(), renamed);
    EXPECT_EQ(ReadRegString("AutoUpdate", "DeleteTempFile"), renamed);
    EXPECT_TRUE(MarkerHolds("-q -x\n"));
    EXPECT_TRUE(feature->DownloadLink().message.isEmpty());
}

// The link's file name is refused, so the download keeps the default name, yet the arguments x are
// still passed to the installer.
TEST_F(UpdateFeatureTest, ALinkFileNameWithAFolderPartIsNotUsed)
{
    server.Set("/files/phone", {200, script, false});
    server.Set("/files/phone.sig", {200, signer.Sign(script).toBase64(), false});
    auto feature = Make();
    feature->OnUpdateLink(PanelUpdateLink::Download, "switch://AutoUpdateDownload/" + server.BaseUrl() +
                                                         "/files/phone//0//Go//Title//..+evil.sh//x//");
    Fire(*feature, IDT_START_DOWNLOAD);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateDownloaded));
    shell.answers = {QuestionAnswer::Yes};
    Fire(*feature, IDT_ASK_INSTALL);
    EXPECT_EQ(QFileInfo(feature->Updater().DownloadedPath()).fileName(), QString("Update-Velmar.exe"));
    EXPECT_TRUE(MarkerHolds("x\n"));
}

// x-options carries the phone's uid whenever a phone is known; x-imei carries the MD5 hex of the
// IMEI only when SendInfo is on too. Header names are compared in lower case, as the server
// records them.
TEST_F(UpdateFeatureTest, TheRequestHeadersFollowThePhoneAndTheSendInfoOption)
{
    const QString imei = "490154203237518";
    const QByteArray digest = QByteArray::fromStdString(Md5Hex(imei.toLatin1().constData(), imei.size()));
    struct Case {
        const char* name;
        bool knownPhone;
        int sendInfo;
        const char* imeiHeader;  // null: not sent
        const char* options;     // null: not sent
    } cases[] = {
        {"no phone", false, 1, nullptr, nullptr},
        {"phone, no send info", true, 0, nullptr, "77"},
        {"phone and send info", true, 1, digest.constData(), "77"},
    };
    // Version 3 0 1181 is answered as up to date, so each case ends at UpdateUpToDate.
    server.Set("/latest/VelmarInstaller/version/", {200, "version: 3 0 1181 5371 5", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        if (c.knownPhone) {
            WriteRegString("Phones", "LastIMEI", imei);
            WriteRegInt("Phones", imei + ".uid", 77);
        }
        WriteRegInt("AutoUpdate", "SendInfo", c.sendInfo);
        auto feature = Make();
        // Counting first lets each case look only at its own request.
        const size_t before = server.Requests().size();
        Fire(*feature, IDT_UPDATE_CHECK);
        ASSERT_TRUE(WaitForStatus(*feature, UpdateUpToDate));
        ASSERT_EQ(server.Requests().size(), before + 1);
        const auto& headers = server.Requests().back().headers;
        EXPECT_EQ(headers.count("x-imei") ? headers.at("x-imei") : QByteArray(), QByteArray(c.imeiHeader));
        EXPECT_EQ(headers.count("x-options") ? headers.at("x-options") : QByteArray(), QByteArray(c.options));
        EXPECT_EQ(host.statusText, QString("Up-to-date!"));
        EXPECT_TRUE(feature->PanelRows().contains("Check again!"));
    }
}

// LastTime is set to now, so the new feature schedules no check that could touch the headers.
TEST_F(UpdateFeatureTest, TurningSendPhoneIdOffEmptiesTheHeadersAtOnce)
{
    WriteRegString("Phones", "LastIMEI", "490154203237518");
    WriteRegInt("AutoUpdate", "SendInfo", 1);
    WriteRegInt("AutoUpdate", "LastTime", int(kNow / 100));
    auto feature = Make();
    // Headers are set directly, so turning the option off can be seen to clear them without any
    // request.
    feature->Updater().SetPhoneHeaders(QByteArray(32, 'a'), 5);
    CommandState state;
    ASSERT_TRUE(feature->OnUpdateCommand(ID_SEND_PHONE_ID, state));
    EXPECT_EQ(state.checked, std::optional<bool>(true));
    EXPECT_TRUE(feature->OnCommand(ID_SEND_PHONE_ID));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "SendInfo", -1), 0);
    EXPECT_FALSE(feature->Updater().HasHeaders());
    EXPECT_TRUE(feature->OnCommand(ID_SEND_PHONE_ID));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "SendInfo", -1), 1);
}

// Check now clears LastTime and schedules the check in 50 ms. Turning auto-check off kills the
// pending check, and the panel toggle turns it on again with a 1000 ms check; each change
// refreshes the panel once.
TEST_F(UpdateFeatureTest, TheUpdateCommands)
{
    auto feature = Make();
    WriteRegInt("AutoUpdate", "LastTime", 12345);
    host.timers.clear();
    EXPECT_TRUE(feature->OnCommand(ID_CHECK_UPDATES_NOW));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "LastTime", -1), 0);
    EXPECT_TRUE(host.Has(IDT_UPDATE_CHECK, 50));

    const int refreshes = host.refreshes;
    EXPECT_TRUE(feature->OnCommand(ID_AUTO_CHECK_UPDATES));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "Enable", -1), 0);
    EXPECT_FALSE(host.timers.count(IDT_UPDATE_CHECK));
    EXPECT_TRUE(feature->PanelRows().contains("res:unchecked.gif"));
    feature->OnUpdateLink(PanelUpdateLink::Toggle, "switch://AutoUpdateToggle/");
    EXPECT_EQ(ReadRegInt("AutoUpdate", "Enable", -1), 1);
    EXPECT_TRUE(host.Has(IDT_UPDATE_CHECK, 1000));
    EXPECT_TRUE(feature->PanelRows().contains("res:checked.gif"));
    EXPECT_EQ(host.refreshes, refreshes + 2);

    EXPECT_TRUE(feature->OnCommand(ID_SHOW_UPDATE_STATUS));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "ShowStatus", -1), 0);
    CommandState state;
    ASSERT_TRUE(feature->OnUpdateCommand(ID_SHOW_UPDATE_STATUS, state));
    EXPECT_EQ(state.checked, std::optional<bool>(false));
    EXPECT_TRUE(state.enabled);

    // Outside the main view the check command is disabled and the panel's check link schedules
    // nothing.
    host.mainView = false;
    CommandState further;
    ASSERT_TRUE(feature->OnUpdateCommand(ID_CHECK_UPDATES_NOW, further));
    EXPECT_FALSE(further.enabled);
    host.timers.clear();
    feature->OnUpdateLink(PanelUpdateLink::Check, "switch://AutoUpdate/");
    EXPECT_TRUE(host.timers.empty());
}

// A 404 for the version file leaves LastTime unwritten, so the read with default -1 returns -1 and
// the next start checks again.
TEST_F(UpdateFeatureTest, ErrorsShowForTenSecondsAndKeepLastTime)
{
    server.Set("/latest/VelmarInstaller/version/", {404, "", false});
    auto feature = Make();
    Fire(*feature, IDT_UPDATE_CHECK);
    ASSERT_TRUE(WaitForStatus(*feature, UpdateVersionReadError));
    EXPECT_EQ(host.statusText, QString("Auto-Updater: ERROR!"));
    EXPECT_TRUE(host.Has(IDT_CLEAR_UPDATE_STATUS, 10000));
    EXPECT_EQ(ReadRegInt("AutoUpdate", "LastTime", -1), -1);
    EXPECT_TRUE(feature->PanelRows().contains("Version Download Error!"));
    EXPECT_TRUE(feature->PanelRows().contains("Check now!"));
}

// Without a known size the pane shows megabytes to two places; with one it shows the amount and
// the share, e.g. 1500000 of 3000000 gives 1.5MB/50%.
TEST_F(UpdateFeatureTest, TheStatusPaneShowsTheDownloadProgress)
{
    auto feature = Make();
    struct Case {
        int64_t downloaded, size;
        bool link;
        const char* text;
    } cases[] = {
        {0, 0, false, ""},
        {1500000, 0, false, "\t\t1.50MB"},
        {1500000, 3000000, false, "\t\t1.5MB/50%"},
        {2500000, 10000000, false, "\t\t2.5MB/25%"},
    };
    for (const Case& c : cases) {
        feature->Updater().SetBytesDownloaded(c.downloaded);
        feature->Updater().SetInstallerSize(c.size);
        EXPECT_EQ(feature->StatusPaneText(), QString(c.text));
        CommandState state;
        // The status indicator is handled only while something has been downloaded and, as the
        // last step shows, not while a link is active.
        EXPECT_EQ(feature->OnUpdateCommand(ID_INDICATOR_STATUS, state), c.downloaded > 0);
    }
    host.activeLink = true;
    CommandState state;
    EXPECT_FALSE(feature->OnUpdateCommand(ID_INDICATOR_STATUS, state));
}

TEST_F(UpdateFeatureTest, ThePanelBlockShowsEachStatusText)
{
    auto feature = Make();
    const std::pair<int, const char*> cases[] = {
        {0, nullptr},
        {2, "Auto-Updater: <font color=#990000>No Internet Connection!</font>"},
        {4, "Auto-Updater: <font color=#006600>Checking for updates ...</font>"},
        {9, "New version ready to install ..."},
        {11, "<font color=#006600>Up-to-date</font> ( <font color=#666666>3.00.280810</font> )"},
        {13, "Auto-Updater: <font color=#990000>Internal Error!</font>"},
    };
    // Each status number goes through OnUpdateStatus, and pending events run before the rows are
    // read so they reflect it.
    for (const auto& [status, text] : cases) {
        feature->OnUpdateStatus(status, 0);
        QCoreApplication::processEvents();
        const QString rows = feature->PanelRows();
        EXPECT_TRUE(rows.startsWith("<tr><td colspan=5 height=6></td><td></td></tr>"));
        if (text)
            EXPECT_TRUE(rows.contains(QString("src=\"res:e.gif\">") + text + "</td></tr>")) << status;
        else
            EXPECT_FALSE(rows.contains("res:e.gif"));
    }
}

// Tags are stripped and their text kept, paragraphs become <br>, script, style and iframe contents
// vanish, entities stay escaped; notes with no text give no row.
TEST(UpdateReleaseNotes, RenderedAsEscapedText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"<p>Faster <b>decoding</b></p><p>Fixes</p>", "<tr><td colspan=20>Faster decoding<br>Fixes</td></tr>"},
        {"<script>alert('x')</script>Safe", "<tr><td colspan=20>Safe</td></tr>"},
        {"<img src=\"file:///etc/passwd\">A &amp; B &lt;i&gt;", "<tr><td colspan=20>A &amp; B &lt;i&gt;</td></tr>"},
        {"<a href=\"switch://setup/\">click</a>", "<tr><td colspan=20>click</td></tr>"},
        {"<style>body{}</style><iframe src=x>", ""},
        {"unclosed <b", "<tr><td colspan=20>unclosed</td></tr>"},
    };
    for (const auto& [html, markup] : cases)
        EXPECT_EQ(ReleaseNotesMarkup(html), QString(markup)) << html;
}

TEST(UpdateDownloadLinkFields, TakenInOrderUntilOneIsMissing)
{
    struct Case {
        const char* rest;
        const char* url;
        int64_t size;
        const char* message;
        const char* title;
        const char* file;
        const char* args;
    } cases[] = {
        {"", "", 0, "", "", "", ""},
        {"https://x", "", 0, "", "", "", ""},
        {"https://x//", "https://x", 0, "", "", "", ""},
        {"https://a.example/s//2000000//Hi+there//T//f.exe//-q//", "https://a.example/s", 2000000, "Hi there", "T",
         "f.exe", "-q"},
        {"https://a.example/s//12//M//", "https://a.example/s", 12, "M", "", "", ""},
        {"https://a.example/s//99999999999999999999//M//", "https://a.example/s", 0, "M", "", "", ""},
        {"https://a.example/s//5x//////T//", "https://a.example/s", 5, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        const UpdateDownloadLink link = TakeDownloadLink(c.rest);
        EXPECT_EQ(link.url, QString(c.url));
        EXPECT_EQ(link.size, c.size);
        EXPECT_EQ(link.message, QString(c.message));
        EXPECT_EQ(link.title, QString(c.title));
        EXPECT_EQ(link.fileName, QString(c.file));
        EXPECT_EQ(link.arguments, QString(c.args));
    }
}

// An empty base URL falls back to the built-in server; UseSSL unset or 1 gives https, and 0 gives
// http, read afresh at each call.
TEST_F(UpdateFeatureTest, PlainHttpOnlyWhenChosen)
{
    auto feature = Make();
    feature->SetBaseUrl(QString());
    EXPECT_TRUE(feature->VersionUrl().startsWith("https://"));
    EXPECT_TRUE(feature->VersionUrl().endsWith("/latest/VelmarInstaller/version/"));
    WriteRegInt("AutoUpdate", "UseSSL", 1);
    EXPECT_TRUE(feature->InstallerUrl().startsWith("https://"));
    WriteRegInt("AutoUpdate", "UseSSL", 0);
    EXPECT_TRUE(feature->VersionUrl().startsWith("http://"));
    EXPECT_TRUE(feature->InstallerUrl().endsWith("/latest/VelmarInstaller/"));
}
