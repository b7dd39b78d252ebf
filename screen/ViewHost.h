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
    // Shows the frame normally (a phone was attached).
    virtual void ShowNormal() = 0;
    // Closes the frame, and the view with it, once control is back in the event loop: the view
    // asking may still be on the stack. A further window closes this way when its phone goes.
    virtual void CloseFrame() {}
};

// Ids of the frame's timers that views start.
enum FrameTimerId : int {
    IDT_CLOSE_FLOATING_BARS = 500,
    IDT_RESCAN_PORTS = 501,
    IDT_REBUILD_CONNECT_MENU = 502,
};
