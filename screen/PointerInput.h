#pragma once
// The pointer half of the phone view: the left button on the drawn screen becomes the phone's
// pointer. Client points are taken relative to where the screen is drawn, divided by the zoom and
// kept on the screen; a press that reached the phone is always followed by its release.
#include <cstdint>

#include <QPoint>

#include "link/PhoneLink.h"

class ViewInputHost;

// Where and at what size the view draws the phone screen.
struct ScreenPlacement {
    QPoint origin{3, 2};  // client point of the screen's top-left pixel
    int zoom = 1;         // 1 to 4; anything else counts as 1, as the paint draws it
    int width = 240;      // phone pixels
    int height = 320;
};

// The phone pixel under a client point, kept on the screen. Returns whether the point lies on the
// drawn screen; false and nothing written when the placement has no usable screen.
bool ClientToPhone(QPoint client, const ScreenPlacement& placement, QPoint* phone);

class PointerInput {
public:
    explicit PointerInput(ViewInputHost& host);

    // Qt mouse events of the view for the left button (a double-click counts as a press).
    void OnLButtonDown(QPoint client, const ScreenPlacement& placement);
    void OnMouseMove(QPoint client, bool leftButtonHeld, const ScreenPlacement& placement);
    void OnLButtonUp(QPoint client, const ScreenPlacement& placement);
    // The button came up where the view does not see it: ends the press where it last was.
    void OnMouseReleaseAnywhere();
    // The view lost the focus (or the mouse grab): a press in progress ends.
    void OnFocusLost();
    bool PressInProgress() const { return pressed_; }

    // Sender for skin windows: phone pixels, passed on unchanged; nothing without an active link.
    void SendPointerEvent(uint8_t event, int x, int y);

private:
    // The link the press went to, when it is still the active one.
    CPhoneLink* PressLink() const;
    void Release(QPoint phone);

    ViewInputHost& host_;
    bool pressed_ = false;
    LinkHandle pressLink_ = 0;
    QPoint last_;
};
