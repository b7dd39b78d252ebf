#pragma once
// The connection panel's links: "switch://" and "switch2://" commands (open and close ports,
// connect phones, help, setup, install), the updater's links and "hkhttp://", "hkhttps://" and
// "hkftp://" web pages for the default browser. Carried out against an interface, so each link
// is tested against fakes.
#include <QString>

class PanelConnections;
class QWidget;

enum class PanelUpdateLink { Check, Download, Toggle };

// The updater's part of the panel: its rows (markup whose outside texts it has escaped) and
// its links.
class PanelUpdater {
public:
    virtual ~PanelUpdater() = default;
    virtual QString PanelRows() const = 0;
    virtual void OnUpdateLink(PanelUpdateLink kind, const QString& url) = 0;
};

// What the panel's links act on: the connection management and the view's own state.
class PanelLinkTarget {
public:
    virtual ~PanelLinkTarget() = default;
    virtual bool IsMainView() const = 0;
    virtual PanelConnections& Connections() = 0;
    // The panel offers the latest phone installation ("InstallNewSIS" was below the current).
    virtual bool InstallLatestOffered() const = 0;
    virtual void ClearInstallLatest() = 0;
    // "/AutoUpdate/", "/AutoUpdateDownload/", "/AutoUpdateToggle/": the updater's links.
    virtual void OnUpdateLink(PanelUpdateLink kind, const QString& url) = 0;
    // The panel stops drawing until its next rebuild.
    virtual void FreezePanel() = 0;
    virtual void RefreshPanel(bool rewrite) = 0;
    // The window over which the user is told that a page was not opened (null: none).
    virtual QWidget* NoticeParent() { return nullptr; }
};

// Carries out one link; the result cancels the navigation (1 in a further view, which does
// nothing, else 0). Slot numbers outside their kind's range, and malformed links, do nothing.
int OnPanelLink(const QString& url, PanelLinkTarget& target);

// Opens a web page in the default browser: only an http, https or ftp URL that parses strictly,
// handed to the desktop as one URL. False when nothing was opened.
bool OpenUrlInBrowser(const QString& url);

// What the user was to be shown: a page (in the browser) or a folder (in the file manager).
enum class ShownAs { Page, Folder };
// Tells the user that the page or folder at address (a web address or a local path) was not
// opened: it is not there, or no program could be started to show it.
void TellNotOpened(QWidget* parent, const QString& address, ShownAs kind);

// The folder of phone installation files beside the program.
QString SisFolder();
// The help page of a help link's topic number: 1 USB, 2 Bluetooth, anything else the index.
QString HelpTopicPage(int topic);
