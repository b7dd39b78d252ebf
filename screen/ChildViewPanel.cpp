// The phone view's connection panel: the HTML control, the rebuild timers, building and writing
// the page, and its links.
#include <algorithm>

#include <QResizeEvent>

#include "core/Settings.h"
#include "link/PhoneLink.h"
#include "screen/ChildView.h"
#include "screen/ConnectionPanel.h"
#include "screen/HtmlCtrl.h"
#include "screen/PanelLinks.h"
#include "screen/ViewHost.h"
#include "screen/ViewPanelConnections.h"
#include "screen/ViewTimerIds.h"

inline constexpr int kPanelRebuildDelayMs = 50;

// The view as the panel's links see it. A link may open a modal dialog (Settings), in whose event
// loop the view can go; what the link does after that finds no view and does nothing.
class ChildViewPanelTarget : public PanelLinkTarget {
public:
    explicit ChildViewPanelTarget(CChildView& view) : view_(&view) {}
    bool IsMainView() const override { return view_ && view_->IsMainView(); }
    // Asked for before any action, while the view is there.
    PanelConnections& Connections() override { return view_->PanelLinks(); }
    bool InstallLatestOffered() const override { return view_ && view_->settings_.installLatest; }
    void ClearInstallLatest() override
    {
        if (view_)
            view_->settings_.installLatest = false;
    }
    void OnUpdateLink(PanelUpdateLink kind, const QString& url) override
    {
        if (view_ && view_->panelUpdater_)
            view_->panelUpdater_->OnUpdateLink(kind, url);
    }
    void FreezePanel() override
    {
        if (view_ && view_->panel_)
            view_->panel_->setUpdatesEnabled(false);
    }
    void RefreshPanel(bool rewrite) override
    {
        if (view_)
            view_->RefreshPanel(rewrite);
    }
    QWidget* NoticeParent() override { return view_; }

private:
    QPointer<CChildView> view_;
};

void CChildView::CreatePanel()
{
    panel_ = new CHtmlCtrl(
        [](const QString& url, void* context) { return static_cast<CChildView*>(context)->OnPanelLink(url); }, this,
        this);
    panel_->hide();
    panel_->setGeometry(PanelRect());
    // The main view starts without a phone: its first page follows shortly.
    if (IsMainView())
        SchedulePanelRebuild(true);
}

PanelConnections& CChildView::PanelLinks()
{
    if (panelConnections_)
        return *panelConnections_;
    if (!viewPanelConnections_)
        viewPanelConnections_ = std::make_unique<ViewPanelConnections>(*this);
    return *viewPanelConnections_;
}

QRect CChildView::PanelRect() const
{
    // Inside the frame drawn around the screen: two pixels in from the sides, one from top and
    // bottom.
    return QRect(2, 1, std::max(0, width() - 4), std::max(0, height() - 2));
}

void CChildView::resizeEvent(QResizeEvent* event)
{
    if (panel_)
        panel_->setGeometry(PanelRect());
    QWidget::resizeEvent(event);
}

void CChildView::ShowConnectionPanel(bool show)
{
    if (!panel_)
        return;
    if (!show) {
        panel_->hide();
    } else if (IsMainView()) {
        // Shown by the rebuild, with a page that tells the current states.
        SchedulePanelRebuild(true);
    }
}

void CChildView::SchedulePanelRebuild(bool rewrite)
{
    if (activeLink_ || !IsMainView())
        return;
    timers_.SetTimer(rewrite ? IDT_PANEL_REWRITE : IDT_PANEL_REBUILD, kPanelRebuildDelayMs);
}

void CChildView::RefreshPanel(bool rewrite)
{
    // One posted call carries every request made before it runs.
    const int request = rewrite ? 2 : 1;
    if (panelRefreshPending_.fetch_or(request) == 0)
        QMetaObject::invokeMethod(this, [this] { OnPanelRefreshPosted(); }, Qt::QueuedConnection);
}

void CChildView::OnPanelRefreshPosted()
{
    const int requests = panelRefreshPending_.exchange(0);
    if (requests)
        SchedulePanelRebuild((requests & 2) != 0);
}

void CChildView::OnPanelTimer(int id)
{
    timers_.KillTimer(id);
    if (id == IDT_PANEL_REWRITE)
        lastPanelPage_.clear();
    if (!activeLink_)
        BuildPanelHtml();
}

bool CChildView::BuildPanelHtml()
{
    if (!IsMainView() || (activeLink_ && activeLink_->IsConnected()))
        return false;
    const bool showUpdates = ReadRegInt(QStringLiteral("AutoUpdate"), QStringLiteral("ShowStatus"), 1) == 1;
    const QString updateRows = showUpdates && panelUpdater_ ? panelUpdater_->PanelRows() : QString();
    const PanelPage page = ::BuildPanelHtml(CollectPanelState(PanelLinks(), settings_, updateRows));
    if (page.listedPhone)
        SetPhoneListed(true);
    for (const QString& port : page.releasePorts)
        PanelLinks().ReleaseSerialSlotPort(port);

    panel_->setUpdatesEnabled(true);
    if (activeLink_) {
        // A phone is on its way: the screen takes the place of the panel.
        panel_->hide();
        if (host_)
            host_->ShowNormal();
        return false;
    }
    const QString html = PanelPageForControl(page.html);
    if (html != lastPanelPage_ && panel_->WriteHtml(html))
        lastPanelPage_ = html;
    if (panel_->isHidden()) {
        panel_->setGeometry(PanelRect());
        panel_->show();
    }
    return true;
}

int CChildView::OnPanelLink(const QString& url)
{
    ChildViewPanelTarget target(*this);
    return ::OnPanelLink(url, target);
}
