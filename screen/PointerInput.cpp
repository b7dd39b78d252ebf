/*
 * Turns left-button mouse events on the drawn phone screen into pointer events on the phone link.
 * ClientToPhone maps a client point to a phone pixel: it subtracts the origin, divides by the zoom
 * and clamps the result to the screen. PointerInput records whether a press reached the phone,
 * which link handle it went to and the last phone point. Every release, whether from button up, a
 * move without the button, a release elsewhere or lost focus, goes only to that same link.
 */
#include "screen/PointerInput.h"

#include <algorithm>

#include "link/Protocol.h"
#include "screen/ViewInputHost.h"

using proto::PointerDown;
using proto::PointerMove;
using proto::PointerUp;

namespace {

int UsableZoom(int zoom) { return zoom >= 1 && zoom <= 4 ? zoom : 1; }

// Client offset along one axis to a phone pixel kept within 0..side-1.
int ToPhone(int64_t offset, int zoom, int side)
{
    const int64_t drawn = int64_t(side) * zoom;
    // Example: a side of 240 at zoom 2 is drawn as 480 client pixels. Offset 500 clamps to 479,
    // which is pixel 239; offset -5 gives pixel 0.
    return int(std::clamp<int64_t>(offset, 0, drawn - 1) / zoom);
}

}  // namespace

bool ClientToPhone(QPoint client, const ScreenPlacement& placement, QPoint* phone)
{
    if (!proto::IsValidScreenSize(placement.width, placement.height))
        return false;
    const int zoom = UsableZoom(placement.zoom);
    const int64_t dx = int64_t(client.x()) - placement.origin.x();
    const int64_t dy = int64_t(client.y()) - placement.origin.y();
    *phone = QPoint(ToPhone(dx, zoom, placement.width), ToPhone(dy, zoom, placement.height));
    // The point is written, clamped, even when it lies off the screen; the result only tells
    // whether it lay on it.
    return dx >= 0 && dy >= 0 && dx < int64_t(placement.width) * zoom && dy < int64_t(placement.height) * zoom;
}

PointerInput::PointerInput(ViewInputHost& host) : host_(host) {}

CPhoneLink* PointerInput::PressLink() const
{
    CPhoneLink* link = host_.ActiveLink();
    // If the active link changed after the press, the release is not sent to the new link.
    return link && link->Handle() == pressLink_ ? link : nullptr;
}

void PointerInput::Release(QPoint phone)
{
    if (CPhoneLink* link = PressLink())
        link->SendPointer(PointerUp, phone.x(), phone.y());
    pressed_ = false;
}

void PointerInput::OnLButtonDown(QPoint client, const ScreenPlacement& placement)
{
    // A release the view never saw ends the earlier press before a new one starts.
    if (pressed_)
        Release(last_);
    CPhoneLink* link = host_.ActiveLink();
    QPoint phone;
    // A press off the screen, or one made without a link, sends nothing and leaves no press
    // pending.
    if (!link || !ClientToPhone(client, placement, &phone))
        return;
    link->SendPointer(PointerDown, phone.x(), phone.y());
    pressed_ = true;
    pressLink_ = link->Handle();
    last_ = phone;
}

void PointerInput::OnMouseMove(QPoint client, bool leftButtonHeld, const ScreenPlacement& placement)
{
    if (!pressed_)
        return;
    QPoint phone = last_;
    // The result is ignored: an off-screen move clamps to the edge, and an unusable placement
    // keeps last_.
    ClientToPhone(client, placement, &phone);
    if (!leftButtonHeld) {
        Release(phone);
        return;
    }
    CPhoneLink* link = PressLink();
    // With the press's link gone, the press is dropped without a release because there is nowhere
    // to send it.
    if (!link) {
        pressed_ = false;
        return;
    }
    link->SendPointer(PointerMove, phone.x(), phone.y());
    last_ = phone;
}

void PointerInput::OnLButtonUp(QPoint client, const ScreenPlacement& placement)
{
    if (!pressed_)
        return;
    QPoint phone = last_;
    ClientToPhone(client, placement, &phone);
    Release(phone);
}

void PointerInput::OnMouseReleaseAnywhere()
{
    if (pressed_)
        Release(last_);
}

void PointerInput::OnFocusLost() { OnMouseReleaseAnywhere(); }

void PointerInput::SendPointerEvent(uint8_t event, int x, int y)
{
    if (CPhoneLink* link = host_.ActiveLink())
        link->SendPointer(event, x, y);
}
