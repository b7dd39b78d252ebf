/*
 * Runs the automatic update check for the main view. It keeps its flags in the "AutoUpdate"
 * settings section, schedules every step through view timers, and drives updater_ to fetch the
 * version, download and run the installer. A check timer calls OnCheckTimer, which starts
 * CheckForUpdate. The updater reports back through OnUpdateStatus, which queues TakeStatus on
 * context_ so the status is handled from the event loop. TakeStatus then arms the ask-download or
 * ask-install timer, and those handlers ask the user through Shell(). status_ and link_ are shared
 * between these steps, and PanelRows renders them as HTML table rows. Commands and panel links do
 * nothing outside the main view.
 */
#include "settings/UpdateFeature.h"

#include <QUrl>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/CommandIds.h"
#include "core/Md5.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "link/PhoneLink.h"
#include "screen/ChildView.h"
#include "screen/StatusPane.h"
#include "screen/ViewTimerIds.h"
#include "settings/PrivateFolder.h"
#include "settings/UpdateVersionFile.h"

#ifndef VELMAR_UPDATE_HOST_HTTPS
// With either macro left empty, BaseUrl gives a URL with no host, which OnCheckTimer treats as no
// server.
#define VELMAR_UPDATE_HOST_HTTPS ""
#endif
#ifndef VELMAR_UPDATE_HOST_HTTP
#define VELMAR_UPDATE_HOST_HTTP ""
#endif

namespace {

const QString kSection = QStringLiteral("AutoUpdate");
const QString kEnable = QStringLiteral("Enable");
const QString kLastTime = QStringLiteral("LastTime");
const QString kShowStatus = QStringLiteral("ShowStatus");
const QString kSendInfo = QStringLiteral("SendInfo");
const QString kUseSsl = QStringLiteral("UseSSL");
const QString kHtml = QStringLiteral("HTML");
const QString kDeleteTempFile = QStringLiteral("DeleteTempFile");

// Timer delays, in milliseconds.
constexpr int kCheckAfterStartMs = 5000;
constexpr int kCheckSoonMs = 50;
constexpr int kCheckAfterToggleMs = 1000;
constexpr int kAskDownloadMs = 50;
constexpr int kAskInstallMs = 500;
constexpr int kStartDownloadMs = 50;
constexpr int kStatusTextMs = 10000;

// Only a stored 1 counts as set; a stored 2, say, reads as off. def is used when the value is
// absent.
bool IsSet(const QString& value, int def)
{
    return ReadRegInt(kSection, value, def) == 1;
}

// Writes 0 when the value reads as set, otherwise 1. Any stored value other than 1 therefore
// becomes 1.
void Toggle(const QString& value, int def)
{
    WriteRegInt(kSection, value, IsSet(value, def) ? 0 : 1);
}

// The leading decimal number of a field; 0 when there is none or it is out of range.
int64_t LeadingSize(const QString& text)
{
    int64_t value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        // Checking against kMaxInstallerBytes after each digit keeps the value from overflowing.
        // For example, "2048kb" gives 2048.
        value = value * 10 + (c.unicode() - '0');
        if (value > kMaxInstallerBytes)
            return 0;
    }
    return value;
}

// Forwards each UpdateViewHost call to a CChildView. It holds a reference, so the view must
// outlive the adapter.
class ChildViewUpdateHost : public UpdateViewHost {
public:
    explicit ChildViewUpdateHost(CChildView& view) : view_(view) {}
    bool IsMainView() const override { return view_.IsMainView(); }
    void SetTimer(int id, int milliseconds) override { view_.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { view_.KillTimer(id); }
    void SetStatusText(const QString& text) override { view_.SetStatusText(text); }
    void RefreshPanel() override { view_.RefreshPanel(); }
    bool HasActiveLink() const override { return view_.ActiveLink() != nullptr; }
    QWidget* Window() override { return &view_; }

private:
    CChildView& view_;
};

// Whole seconds since the Unix epoch; the default clock for the view constructor.
int64_t SystemNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

}  // namespace

UpdateDownloadLink TakeDownloadLink(const QString& text)
{
    UpdateDownloadLink link;
    QString rest = text;
    // Text of 10 characters or fewer gives an empty link with no size taken.
    if (rest.size() <= 10)
        return link;
    // The URL's own "//" comes first; the field ends at the next one.
    qsizetype end = rest.indexOf(QLatin1String("//"), 7);
    if (end <= 0)
        return link;
    link.url = rest.left(end);
    rest = rest.mid(end + 2);
    // size is 0 even when no size field follows; sizeTaken stays false in that case.
    link.size = 0;
    end = rest.indexOf(QLatin1String("//"));
    if (end <= 0)
        return link;
    // Oversized or non-numeric sizes become 0, but they still count as taken.
    link.size = LeadingSize(rest.left(end));
    link.sizeTaken = true;
    rest = rest.mid(end + 2);
    // An empty field (two "//" in a row) or a missing "//" stops the loop. The remaining fields
    // stay empty. '+' becomes a space here, but not in the url.
    QString* fields[] = {&link.message, &link.title, &link.fileName, &link.arguments};
    for (QString* field : fields) {
        end = rest.indexOf(QLatin1String("//"));
        if (end <= 0)
            break;
        *field = rest.left(end).replace(QLatin1Char('+'), QLatin1Char(' '));
        rest = rest.mid(end + 2);
    }
    return link;
}

// Turns release-notes HTML into one table row of escaped plain lines. Line-breaking tags are first
// replaced by a \x01 marker, so that collapsing whitespace cannot merge lines. "&amp;" is decoded
// last, so "&amp;lt;" ends as "&lt;" and not "<". For example, "<p>A &amp; B</p><p> </p>" gives
// the single line "A &amp; B" after re-escaping. Input with no text left gives an empty string,
// which adds no row.
QString ReleaseNotesMarkup(const QString& html)
{
    QString text = html;
    // A script or style block with no closing tag is removed to the end of the text.
    static const QRegularExpression hidden(QStringLiteral("<(script|style)\\b[^>]*>.*?(</\\1\\s*>|$)"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression breaks(QStringLiteral("<\\s*(br|/p|/div|/tr|/li|/h[1-6])\\b[^>]*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*(>|$)"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t\\r\\n]+"));
    text.remove(hidden);
    text.replace(breaks, QStringLiteral("\x01"));
    text.remove(tags);
    text.replace(blanks, QStringLiteral(" "));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\x01'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed.toHtmlEscaped();
    }
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("<tr><td colspan=20>") + lines.join(QLatin1String("<br>")) + QStringLiteral("</td></tr>");
}

// Returns the panel's HTML for a status code. Both version strings are HTML-escaped. Status 0 and
// unknown codes give an empty string, and PanelRows then shows no status row.
QString UpdateStatusText(int status, const QString& serverVersion, const QString& ownVersion)
{
    const auto error = [](const char* text) {
        return QStringLiteral("Auto-Updater: <font color=#990000>") + QLatin1String(text) + QStringLiteral("</font>");
    };
    switch (status) {
    case UpdateGeneralFailure: return error("General Failure!");
    case UpdateNoInternet: return error("No Internet Connection!");
    case UpdateUrlError: return error("Internet Session Error!");
    case UpdateChecking: return QStringLiteral("Auto-Updater: <font color=#006600>Checking for updates ...</font>");
    case UpdateVersionReadError: return error("Version Download Error!");
    case UpdateVersionSyntaxError: return error("Version Syntax Error!");
    case UpdateDownloading: return QStringLiteral("Auto-Updater: <font color=#006600>Downloading update ...</font>");
    case UpdateDownloadFailed: return error("Download failed!");
    case UpdateDownloaded: return QStringLiteral("New version ready to install ...");
    case UpdateAvailable:
        // The link target matches the marker OnUpdateLink looks for. It carries no fields, so a
        // download started from it uses an earlier link or the server's URL.
        return QStringLiteral("New version available: <a href=\"switch://AutoUpdateDownload/\"><font color=#0000cc><u>") +
               serverVersion.toHtmlEscaped() + QStringLiteral("</u></font></a>");
    case UpdateUpToDate:
        return QStringLiteral("<font color=#006600>Up-to-date</font> ( <font color=#666666>") +
               ownVersion.toHtmlEscaped() + QStringLiteral("</font> )");
    case UpdateFileError: return error("Tempfile Error!");
    case UpdateInternalError: return error("Internal Error!");
    default: return QString();
    }
}

// Creates and owns the adapter that host_ refers to; the clock is the system clock.
UpdateFeature::UpdateFeature(CChildView& view)
    : ownHost_(std::make_unique<ChildViewUpdateHost>(view)),
      host_(*ownHost_),
      clock_(SystemNow),
      updater_(kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild, kOwnVersionDateCode)
{
    Start();
}

// The host and clock are passed in; host is not owned and must outlive this object.
UpdateFeature::UpdateFeature(UpdateViewHost& host, UpdateClock clock)
    : host_(host),
      clock_(std::move(clock)),
      updater_(kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild, kOwnVersionDateCode)
{
    Start();
}

// Detaches from the updater so it no longer calls back into this object.
UpdateFeature::~UpdateFeature()
{
    updater_.SetListener(nullptr);
}

// Both constructors end here. The stored release notes are restored first, so the panel shows the
// last answer before any new check. Only the main view cleans up a leftover renamed installer and
// arms the first check, 5 seconds after start.
void UpdateFeature::Start()
{
    status_ = 0;
    updater_.SetListener(this);
    updater_.SetReleaseNotes(ReadRegString(kSection, kHtml));
    if (!host_.IsMainView())
        return;
    const QString leftover = ReadRegString(kSection, kDeleteTempFile);
    if (!leftover.isEmpty()) {
        updater_.DeleteTempFile(leftover);
        // The key is cleared so the file is only deleted once.
        WriteRegString(kSection, kDeleteTempFile, QStringLiteral(""));
    }
    if (IsSet(kEnable, 1))
        host_.SetTimer(IDT_UPDATE_CHECK, kCheckAfterStartMs);
}

bool UpdateFeature::PlainHttpChosen() const
{
    // Only a stored 0 chooses plain http; no value at all means https.
    return ReadRegInt(kSection, kUseSsl, 1) == 0;
}

// A set baseUrlOverride_ takes precedence over both built-in hosts and the SSL choice.
QString UpdateFeature::BaseUrl() const
{
    if (!baseUrlOverride_.isEmpty())
        return baseUrlOverride_;
    return PlainHttpChosen() ? QStringLiteral("http://" VELMAR_UPDATE_HOST_HTTP)
                             : QStringLiteral("https://" VELMAR_UPDATE_HOST_HTTPS);
}

QString UpdateFeature::VersionUrl() const
{
    return BaseUrl() + QStringLiteral("/latest/VelmarInstaller/version/");
}

QString UpdateFeature::InstallerUrl() const
{
    return BaseUrl() + QStringLiteral("/latest/VelmarInstaller/");
}

// Returns true for all four update commands even outside the main view, so they count as handled
// there but do nothing. Returning false leaves other ids to other handlers.
bool UpdateFeature::OnCommand(int id)
{
    switch (id) {
    case ID_CHECK_UPDATES_NOW:
        if (host_.IsMainView())
            CheckNow();
        return true;
    case ID_AUTO_CHECK_UPDATES:
        if (host_.IsMainView())
            ToggleAutoCheck();
        return true;
    case ID_SEND_PHONE_ID:
        if (host_.IsMainView()) {
            Toggle(kSendInfo, 0);
            // Turning phone info off drops the headers at once, not at the next check.
            if (!IsSet(kSendInfo, 0))
                updater_.ClearHeaders();
        }
        return true;
    case ID_SHOW_UPDATE_STATUS:
        if (host_.IsMainView()) {
            Toggle(kShowStatus, 1);
            host_.RefreshPanel();
        }
        return true;
    default:
        return false;
    }
}

// The status indicator is only claimed while no link is active and a download has bytes. Otherwise
// false leaves the pane to other handlers.
bool UpdateFeature::OnUpdateCommand(int id, CommandState& state)
{
    switch (id) {
    case ID_CHECK_UPDATES_NOW:
        state.enabled = host_.IsMainView();
        return true;
    case ID_AUTO_CHECK_UPDATES:
        state.enabled = host_.IsMainView();
        state.checked = IsSet(kEnable, 1);
        return true;
    case ID_SEND_PHONE_ID:
        state.enabled = host_.IsMainView();
        state.checked = IsSet(kSendInfo, 0);
        return true;
    case ID_SHOW_UPDATE_STATUS:
        state.enabled = host_.IsMainView();
        state.checked = IsSet(kShowStatus, 1);
        return true;
    case ID_INDICATOR_STATUS:
        if (host_.HasActiveLink() || updater_.BytesDownloaded() <= 0)
            return false;
        state.text = StatusPaneText();
        return true;
    default:
        return false;
    }
}

bool UpdateFeature::OnTimer(int id)
{
    switch (id) {
    // Each handler kills its own timer first, so one SetTimer yields at most one run of the step.
    case IDT_UPDATE_CHECK: OnCheckTimer(); return true;
    case IDT_ASK_DOWNLOAD: OnAskDownloadTimer(); return true;
    case IDT_START_DOWNLOAD: OnStartDownloadTimer(); return true;
    case IDT_ASK_INSTALL: OnAskInstallTimer(); return true;
    case IDT_CLEAR_UPDATE_STATUS:
        host_.KillTimer(id);
        host_.SetStatusText(QString());
        return true;
    default:
        return false;
    }
}

void UpdateFeature::OnClosing()
{
    updater_.SetListener(nullptr);
}

// LastTime 0 lets the next check past the throttle in OnCheckTimer. askedNow_ marks the check as
// one the user asked for.
void UpdateFeature::CheckNow()
{
    WriteRegInt(kSection, kLastTime, 0);
    askedNow_ = true;
    host_.SetTimer(IDT_UPDATE_CHECK, kCheckSoonMs);
}

void UpdateFeature::ToggleAutoCheck()
{
    if (IsSet(kEnable, 1)) {
        host_.KillTimer(IDT_UPDATE_CHECK);
        WriteRegInt(kSection, kEnable, 0);
    } else {
        WriteRegInt(kSection, kEnable, 1);
        // Turning checks back on schedules a check 1 second later.
        host_.SetTimer(IDT_UPDATE_CHECK, kCheckAfterToggleMs);
    }
    host_.RefreshPanel();
}

// Ignored outside the main view.
void UpdateFeature::OnUpdateLink(PanelUpdateLink kind, const QString& url)
{
    if (!host_.IsMainView())
        return;
    switch (kind) {
    case PanelUpdateLink::Check: CheckNow(); break;
    case PanelUpdateLink::Toggle: ToggleAutoCheck(); break;
    case PanelUpdateLink::Download: {
        const QString marker = QStringLiteral("/AutoUpdateDownload/");
        const qsizetype at = url.indexOf(marker);
        // Only the text after the marker is parsed; a URL without the marker parses as empty.
        const UpdateDownloadLink taken = TakeDownloadLink(at < 0 ? QString() : url.mid(at + marker.size()));
        // A link without a URL keeps the previous link_, so the bare link from the status text
        // reuses it.
        if (!taken.url.isEmpty())
            link_ = taken;
        // A link that carries a size sets it. A URL with no size field resets the size to 0. A
        // link with neither leaves the size unchanged.
        if (taken.sizeTaken)
            updater_.SetInstallerSize(taken.size);
        else if (!taken.url.isEmpty())
            updater_.SetInstallerSize(0);
        host_.SetTimer(IDT_START_DOWNLOAD, kStartDownloadMs);
        break;
    }
    }
}

// Clears the headers first, so a stale phone never carries over. The model id is read from
// "<imei>.uid" under "Phones" even when no digest is sent.
void UpdateFeature::BuildHeaders()
{
    updater_.ClearHeaders();
    const QString imei = ReadRegString(QStringLiteral("Phones"), QStringLiteral("LastIMEI"));
    // Only a well-formed IMEI names a settings value or reaches the digest.
    if (imei.isEmpty() || !IsValidImei(imei.toStdString()))
        return;
    std::optional<QByteArray> digest;
    if (IsSet(kSendInfo, 0)) {
        const QByteArray bytes = imei.toLatin1();
        digest = QByteArray::fromStdString(Md5Hex(bytes.constData(), size_t(bytes.size())));
    }
    const int modelId = ReadRegInt(QStringLiteral("Phones"), imei + QStringLiteral(".uid"), 0);
    updater_.SetPhoneHeaders(digest, modelId);
}

// Runs in the main view only and then asks the server for the version file.
void UpdateFeature::OnCheckTimer()
{
    host_.KillTimer(IDT_UPDATE_CHECK);
    if (!host_.IsMainView())
        return;
    // An answer time ahead of the clock cannot be true (the clock ran ahead once, or the file was
    // edited): it does not hold the checks back.
    const int64_t lastTime = ReadRegInt(kSection, kLastTime, 0);
    // LastTime is stored in units of 100 seconds. A check is skipped when it lies between (Now −
    // period)/100 and Now/100. For example, at Now = 1,000,000, a value of 10,000 stored this
    // second is skipped. The 0 written by CheckNow passes once Now − period is at least 100.
    if (lastTime <= Now() / 100 && (Now() - kUpdateCheckPeriodSeconds) / 100 <= lastTime)
        return;
    // askedNow_ is only consumed after the throttle passes.
    const bool asked = askedNow_;
    askedNow_ = false;
    // A build that names no update server has nothing to ask: scheduled checks stay silent, a
    // check the user asked for says why nothing happens.
    if (QUrl(BaseUrl()).host().isEmpty()) {
        if (asked) {
            host_.SetStatusText(QStringLiteral("Auto-Updater: no update server is set for this build."));
            host_.SetTimer(IDT_CLEAR_UPDATE_STATUS, kStatusTextMs);
        }
        return;
    }
    BuildHeaders();
    updater_.SetAllowPlainHttp(PlainHttpChosen());
    updater_.CheckForUpdate(VersionUrl());
}

// Does not act inside the updater's callback; TakeStatus runs later from context_'s event loop.
// The second argument is unused.
void UpdateFeature::OnUpdateStatus(int status, int)
{
    QMetaObject::invokeMethod(&context_, [this, status] { TakeStatus(status); }, Qt::QueuedConnection);
}

void UpdateFeature::TakeStatus(int status)
{
    // Codes outside 1 to UpdateInternalError are ignored.
    if (status <= 0 || status > UpdateInternalError)
        return;
    // Only a real answer (available or up to date) records the time, clamped to the int range, and
    // the release notes. Errors leave LastTime alone, so the next timer tries again.
    const auto storeAnswer = [this] {
        WriteRegInt(kSection, kLastTime, int(std::clamp<int64_t>(Now() / 100, 0, INT32_MAX)));
        WriteRegString(kSection, kHtml, updater_.ReleaseNotes());
    };
    switch (status) {
    case UpdateDownloaded:
        status_ = status;
        host_.SetTimer(IDT_ASK_INSTALL, kAskInstallMs);
        break;
    case UpdateAvailable:
        storeAnswer();
        host_.SetStatusText(QStringLiteral("Update Required!"));
        host_.SetTimer(IDT_CLEAR_UPDATE_STATUS, kStatusTextMs);
        status_ = status;
        host_.SetTimer(IDT_ASK_DOWNLOAD, kAskDownloadMs);
        break;
    case UpdateUpToDate:
        storeAnswer();
        host_.SetStatusText(QStringLiteral("Up-to-date!"));
        host_.SetTimer(IDT_CLEAR_UPDATE_STATUS, kStatusTextMs);
        status_ = status;
        break;
    case UpdateChecking:
    case UpdateDownloading:
        status_ = status;
        break;
    default:
        host_.SetStatusText(QStringLiteral("Auto-Updater: ERROR!"));
        host_.SetTimer(IDT_CLEAR_UPDATE_STATUS, kStatusTextMs);
        status_ = status;
        // Zero bytes makes OnUpdateCommand stop claiming the status indicator.
        updater_.SetBytesDownloaded(0);
        break;
    }
    host_.RefreshPanel();
    // A download whose signature did not verify was deleted: the user hears why, as at install.
    if (status == UpdateFileError && updater_.LastRefusal() == InstallRefusal::BadSignature)
        TellInstallRefused(InstallRefusal::BadSignature);
}

void UpdateFeature::OnAskDownloadTimer()
{
    host_.KillTimer(IDT_ASK_DOWNLOAD);
    // The size is shown in millions of bytes: 2,500,000 bytes prints as "2.50 MB".
    const QString text = QStringLiteral("  A new version of Velmar is available!\n\n     Velmar ") +
                         updater_.ServerVersionText() +
                         QString::asprintf(" (%.2f MB)", double(updater_.InstallerSize()) / 1000000.0) +
                         QStringLiteral("\n\n  Do you want to download the new version now?");
    if (Shell().AskQuestion(host_.Window(), text, QStringLiteral("Update Available!"), false,
                            QuestionIcon::Information) != QuestionAnswer::Yes) {
        // Declining keeps the available status, so the panel still offers the download link.
        status_ = UpdateAvailable;
        host_.RefreshPanel();
        return;
    }
    OnStartDownloadTimer();
}

// Chooses the URL in this order: the panel link's URL, the server's reply URL, then the default
// installer URL.
void UpdateFeature::OnStartDownloadTimer()
{
    host_.KillTimer(IDT_START_DOWNLOAD);
    updater_.SetBytesDownloaded(0);
    updater_.SetAllowPlainHttp(PlainHttpChosen());
    QString url;
    // std::exchange empties link_.url, so a link's URL is used for one download only.
    if (!link_.url.isEmpty())
        url = std::exchange(link_.url, QString());
    else if (!updater_.ReplyDownloadUrl().isEmpty())
        url = updater_.ReplyDownloadUrl();
    else
        url = InstallerUrl();
    updater_.Download(url);
}

void UpdateFeature::TellInstallRefused(InstallRefusal refusal)
{
    QString text;
    switch (refusal) {
    case InstallRefusal::NoTrustedKey:
        text = QStringLiteral("The new version of Velmar has been downloaded, but this copy of Velmar holds no key "
                              "to check the signature of updates, so the installer is not started.\n\n"
                              "Please install version ") +
               updater_.ServerVersionText() + QStringLiteral(" from the Velmar web site.");
        break;
    case InstallRefusal::BadSignature:
        text = QStringLiteral("The downloaded installer failed its signature check. It was deleted and not started.");
        break;
    case InstallRefusal::StartFailed:
        text = QStringLiteral("The installer could not be started.");
        break;
    case InstallRefusal::NoInstaller:
    // None shares the missing-installer text.
    case InstallRefusal::None:
        text = QStringLiteral("The downloaded installer is missing.");
        break;
    }
    Shell().ShowNotice(host_.Window(), text, QStringLiteral("Auto-Updater"), NoticeIcon::Warning);
}

// Asks before running the downloaded installer, using the default prompt and the "/STOP=silent"
// arguments unless a link supplies its own.
void UpdateFeature::OnAskInstallTimer()
{
    host_.KillTimer(IDT_ASK_INSTALL);
    updater_.SetBytesDownloaded(0);
    QString text = QStringLiteral("  The update of Velmar has been downloaded.\n\n  Do you want to install version ") +
                   updater_.ServerVersionText() + QStringLiteral(" now?");
    QString title = QStringLiteral("Install new version of Velmar?");
    QString arguments = QStringLiteral("/STOP=silent");
    // A link needs both message and title. With only one of them, its arguments and file name are
    // ignored too.
    if (!link_.message.isEmpty() && !link_.title.isEmpty()) {
        text = link_.message;
        // A literal backslash-n in the link text becomes a newline.
        text.replace(QLatin1String("\\n"), QLatin1String("\n"));
        title = link_.title;
        arguments = link_.arguments;
        const QString downloaded = updater_.DownloadedPath();
        // A link's file name renames the download only when it is a plain name in the same folder.
        if (!downloaded.isEmpty() && IsPlainFileName(link_.fileName)) {
            const QString renamed = QFileInfo(downloaded).dir().filePath(link_.fileName);
            if (renamed != downloaded) {
                // Any file already at the target is deleted first, since QFile::rename does not
                // overwrite.
                updater_.DeleteTempFile(renamed);
                if (QFile::rename(downloaded, renamed)) {
                    updater_.SetDownloadedPath(renamed);
                    // The renamed file is recorded so that Start deletes it on the next launch.
                    WriteRegString(kSection, kDeleteTempFile, renamed);
                }
            }
        }
    }
    bool refused = false;
    if (!updater_.HasTrustedKeys()) {
        // Nothing could vouch for the file: the user is told instead of asked.
        updater_.DeleteTempFile(updater_.DownloadedPath());
        TellInstallRefused(InstallRefusal::NoTrustedKey);
        refused = true;
    } else if (Shell().AskQuestion(host_.Window(), text, title) == QuestionAnswer::Yes) {
        if (updater_.RunInstaller(arguments) != 0) {
            TellInstallRefused(updater_.LastRefusal());
            refused = true;
        }
    } else {
        updater_.DeleteTempFile(updater_.DownloadedPath());
    }
    // Without a refusal, the panel again shows available or up to date by comparing packed
    // versions. With no server version known, it shows nothing.
    if (refused) {
        // The refusal stays in the panel; nothing later in this step overwrites it.
        status_ = UpdateFileError;
    } else if (!updater_.ServerVersionText().isEmpty()) {
        status_ = updater_.ServerPackedVersion() > updater_.OwnPackedVersion() ? UpdateAvailable : UpdateUpToDate;
    } else {
        status_ = 0;
    }
    host_.RefreshPanel();
    // The link's URL was already consumed at download; these clear the rest, so the next prompt
    // uses the defaults.
    link_.message.clear();
    link_.title.clear();
    link_.fileName.clear();
    link_.arguments.clear();
}

// Builds the panel rows: a spacer, then the auto-check toggle. The row then offers "Check again!"
// when up to date, or "Check now!" when no check or download is running or pending. It ends with a
// status row when there is text, and the release notes.
QString UpdateFeature::PanelRows() const
{
    QString rows = QStringLiteral("<tr><td colspan=5 height=6></td><td></td></tr>");
    rows += QStringLiteral("<tr><td colspan=20><a href=\"switch://AutoUpdateToggle/\">"
                           "<img align=absbottom vspace=0 hspace=0 border=0 src=\"res:") +
            (IsSet(kEnable, 1) ? QStringLiteral("checked.gif") : QStringLiteral("unchecked.gif")) +
            QStringLiteral("\"></a> Check for Updates");
    if (status_ == UpdateUpToDate)
        rows += QStringLiteral(" [ <a href=\"switch://AutoUpdate/\"><font color=#0000cc><u>Check again!</u></a> ]");
    else if (status_ != UpdateChecking && status_ != UpdateDownloading && status_ != UpdateDownloaded &&
             status_ != UpdateAvailable)
        rows += QStringLiteral(" [ <a href=\"switch://AutoUpdate/\"><font color=#0000cc><u>Check now!</u></a> ]");
    rows += QStringLiteral("</td></tr>");
    const QString statusText = UpdateStatusText(status_, updater_.ServerVersionText(), updater_.OwnVersionText());
    if (!statusText.isEmpty())
        rows += QStringLiteral("<tr><td colspan=20><img vspace=0 hspace=0 border=0 width=17 height=14 "
                               "src=\"res:e.gif\">") +
                statusText + QStringLiteral("</td></tr>");
    rows += ReleaseNotesMarkup(updater_.ReleaseNotes());
    return rows;
}

QString UpdateFeature::StatusPaneText() const
{
    // Delegates to the free function with a null first argument, passing bytes downloaded and the
    // expected installer size.
    return ::StatusPaneText(nullptr, updater_.BytesDownloaded(), updater_.InstallerSize());
}
