#pragma once
// The main view's side of the updater: when to ask the update server, the request headers, the
// prompts before download and install, the status-bar texts, the download progress in the
// status pane and the update block of the connection panel with its links.
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "screen/PanelLinks.h"
#include "screen/ViewFeature.h"
#include "settings/AutoUpdater.h"

class CChildView;
class QWidget;

// What the updater's user interface needs of its view.
class UpdateViewHost {
public:
    virtual ~UpdateViewHost() = default;
    virtual bool IsMainView() const = 0;
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void RefreshPanel() = 0;
    virtual bool HasActiveLink() const = 0;
    // Parent of the question boxes.
    virtual QWidget* Window() = 0;
};

// Seconds since 1970.
using UpdateClock = std::function<int64_t()>;

// The view's own version, handed to its updater.
inline constexpr int kOwnVersionMajor = 3;
inline constexpr int kOwnVersionMinor = 0;
inline constexpr int kOwnVersionBuild = 1181;
inline constexpr int kOwnVersionDateCode = 0x14FB;

// A scheduled check waits this long after the last answered one.
inline constexpr int64_t kUpdateCheckPeriodSeconds = 7 * 24 * 3600;

// The fields of a panel download link "switch://AutoUpdateDownload/URL//size//message//title//
// file name//arguments//".
struct UpdateDownloadLink {
    QString url;
    QString message;
    QString title;
    QString fileName;
    QString arguments;
    bool sizeTaken = false;
    int64_t size = 0;
};
// Takes the fields from the text after "/AutoUpdateDownload/"; a text of at most 10 characters
// holds none. Taking stops at the first missing or empty field.
UpdateDownloadLink TakeDownloadLink(const QString& rest);

// Release notes from the server as safe panel markup: tags dropped (scripts and styles with their
// content), the text escaped, line breaks kept; nothing in it can load or run anything.
QString ReleaseNotesMarkup(const QString& html);

// The text of an update status in the panel's block; empty for 0 and unknown codes.
QString UpdateStatusText(int status, const QString& serverVersion, const QString& ownVersion);

class UpdateFeature : public ViewFeature, public PanelUpdater, public CAutoUpdaterListener {
public:
    // The feature of a real view: the lead registers it with the view (AddFeature) and as its
    // panel updater (SetPanelUpdater).
    explicit UpdateFeature(CChildView& view);
    // Any host and clock (tests).
    UpdateFeature(UpdateViewHost& host, UpdateClock clock);
    ~UpdateFeature() override;

    // ViewFeature.
    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    bool OnTimer(int id) override;
    void OnClosing() override;

    // PanelUpdater.
    QString PanelRows() const override;
    void OnUpdateLink(PanelUpdateLink kind, const QString& url) override;

    // CAutoUpdaterListener: any thread; the code is handed to the view's thread.
    void OnUpdateStatus(int status, int argument) override;

    // The status pane's text for the view's pane 101 (the phone's counters win while a phone is
    // shown, so the view asks this only without one).
    QString StatusPaneText() const;

    int Status() const { return status_; }
    CAutoUpdater& Updater() { return updater_; }
    // The version file's address and the default installer's (from the update host and
    // AutoUpdate\UseSSL).
    QString VersionUrl() const;
    QString InstallerUrl() const;
    // Replaces the update server's base address, "https://host" (tests).
    void SetBaseUrl(const QString& baseUrl) { baseUrlOverride_ = baseUrl; }
    const UpdateDownloadLink& DownloadLink() const { return link_; }

private:
    void Start();
    void TakeStatus(int status);
    void OnCheckTimer();
    void OnAskDownloadTimer();
    void OnStartDownloadTimer();
    void OnAskInstallTimer();
    void CheckNow();
    void ToggleAutoCheck();
    void TellInstallRefused(InstallRefusal refusal);
    void BuildHeaders();
    bool PlainHttpChosen() const;
    QString BaseUrl() const;
    int64_t Now() const { return clock_(); }

    std::unique_ptr<UpdateViewHost> ownHost_;
    UpdateViewHost& host_;
    UpdateClock clock_;
    CAutoUpdater updater_;
    // Receives the codes handed over from the updater; gone with the feature, and with it
    // whatever was still queued.
    QObject context_;
    bool askedNow_ = false;  // the pending check is the user's own
    int status_ = 0;
    UpdateDownloadLink link_;
    QString baseUrlOverride_;
};
