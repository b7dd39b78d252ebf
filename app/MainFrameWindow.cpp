// The frame as a window: exit, the tray, closing (to the tray or for good), staying on top.
#include "app/MainFrame.h"

#include <QCloseEvent>

#include "app/MainFrameParts.h"
#include "app/TrayIcon.h"
#include "core/Settings.h"
#include "screen/ChildView.h"

using namespace mainframe;

void CMainFrame::SetStaysOnTop(bool on)
{
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) {
        if (on && isVisible())
            raise();
        return;
    }
    // Changing the flags hides the window; only a window that was showing is shown again.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible)
        show();
}

void CMainFrame::ApplyAlwaysOnTop()
{
    if (ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) == 1) {
        SetStaysOnTop(true);
        topmostApplied_ = true;
    } else if (topmostApplied_) {
        topmostApplied_ = false;
        SetStaysOnTop(false);
    }
}

void CMainFrame::OnFileExit()
{
    quit_ = true;
    close();
}

void CMainFrame::OnTrayOpen()
{
    if (!IsMainWindow())
        return;
    showNormal();
    raise();
    activateWindow();
    tray_->SetIcon(0);
}

bool CMainFrame::ShowTrayIcon()
{
    return IsMainWindow() && tray_->IsAvailable() && tray_->SetIcon(kTrayIconResource);
}

void CMainFrame::Minimise()
{
    // A hidden window is only marked minimised, never shown.
    if (isHidden())
        setWindowState(windowState() | Qt::WindowMinimized);
    else
        showMinimized();
}

void CMainFrame::OnSendToTray()
{
    if (ShowTrayIcon()) {
        hideOnClose_ = true;
        close();
    } else {
        // Without a tray the window would be lost if hidden.
        Minimise();
    }
}

void CMainFrame::OnStayInTray()
{
    WriteRegInt(kSectionView, kValueSendToTray, ReadRegInt(kSectionView, kValueSendToTray, 0) != 1 ? 1 : 0);
}

void CMainFrame::OnAlwaysOnTop()
{
    WriteRegInt(kSectionView, kValueAlwaysOnTop, ReadRegInt(kSectionView, kValueAlwaysOnTop, 0) != 1 ? 1 : 0);
    ApplyAlwaysOnTop();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (IsMainWindow() && hideOnClose_) {
        hideOnClose_ = false;
        hide();
        event->ignore();
        return;
    }
    if (IsMainWindow() && !quit_ && ReadRegInt(kSectionView, kValueSendToTray, 0) == 1) {
        // Going to the tray: hidden only when the icon stands, else minimised.
        if (ShowTrayIcon())
            hide();
        else
            Minimise();
        event->ignore();
        return;
    }
    CloseFeatures();
    view_->CloseAllConnections();
    QMainWindow::closeEvent(event);
}
