#pragma once
// What a phone view needs of the window that holds it (the main frame): status texts, the frame's
// own numbered timers, command-state refreshes, fitting itself to the view and popping up.
#include <QString>

class ViewHost {
public:
    virtual ~ViewHost() = default;
    virtual void SetStatusText(const QString& text) = 0;
    // Frame timers 500 (hide floating toolbars), 501 (rescan ports), 502 (rebuild Connect popup).
    virtual void SetFrameTimer(int id, int milliseconds) = 0;
    // Toolbars and status bar re-read their command states.
    virtual void RefreshCommandStates() = 0;
    // The frame sizes its client area to the view's wanted size, without moving or activating.
    virtual void FitToView(int clientWidth, int clientHeight) = 0;
    // Re-places the floating key and recording toolbars.
    virtual void PlaceFloatingToolbars() = 0;
    // Shown normal, raised and made the foreground window (popup on activity).
    virtual void PopUp() = 0;
    // Shows the frame normally (a phone was attached); a frame hidden in the tray stays hidden.
    virtual void ShowNormal() = 0;

    // The first toolbar button offers connecting (no phone shown) or disconnecting.
    virtual void ShowConnectButton() {}
    virtual void ShowDisconnectButton() {}
    // Re-applies "AlwaysOnTop" of section "View" to the frame.
    virtual void ApplyAlwaysOnTop() {}
    // Closes the frame as its close box does, once the current event is done (a further view
    // left without a phone).
    virtual void CloseFrame() {}
};

// Ids of the frame's timers that views start.
enum FrameTimerId : int {
    IDT_CLOSE_FLOATING_BARS = 500,
    IDT_RESCAN_PORTS = 501,
    IDT_REBUILD_CONNECT_MENU = 502,
};
