/*
 * Turns a skin window's mouse events, given in picture pixels, into phone input and into requests
 * to the window. A press is first tested against the drawn phone screen (DrawnScreenArea, then
 * PhonePoint); there it opens a pointer press that OnMouseMove continues and OnLButtonUp or
 * ReleaseAll ends, tied together by pointerHeld_ and lastPhone_. Off the screen a press hits a key
 * polygon or, in a region skin, the hovered colour region, and heldScanCode_ holds its scan code
 * so that ReleaseKey sends exactly one release. Each handler returns Effect bits that tell the
 * window to repaint, compose again or allow a drag.
 */
#include "screen/SkinInput.h"

#include "screen/KeyInput.h"
#include "screen/PointerInput.h"

#include <cmath>

namespace {

// Where the screen's top-left corner goes relative to the pointer while it is being placed.
constexpr int kRepositionOffset = 64;

// Bounds-checked lookup of a layout; a negative or too large index, such as the -1 for no layout,
// gives null.
const SkinLayout* LayoutAt(const SkinModel& model, int layout)
{
    if (layout < 0 || size_t(layout) >= model.layouts.size())
        return nullptr;
    return &model.layouts[size_t(layout)];
}

}  // namespace

std::optional<SkinPoint> SkinScreenArea::PhonePoint(int px, int py) const
{
    if (width <= 0 || height <= 0 || factor <= 0.0)
        return std::nullopt;
    // Both edges belong to the screen: the right and bottom ones give the phone's width and
    // height, one past its last pixel.
    if (px < x || py < y || int64_t(px) > int64_t(x) + width || int64_t(py) > int64_t(y) + height)
        return std::nullopt;
    // Picture offset divided by the factor and truncated: with x 10 and factor 2.0, px 31 gives
    // int(21 / 2.0) = 10. On a region skin at zoom 2 whose phone is 240 wide, the drawn width is
    // 480, so the right edge px = x + 480 gives 240.
    return SkinPoint{int(double(px - x) / factor), int(double(py - y) / factor)};
}

SkinScreenArea DrawnScreenArea(const SkinLayout& layout, bool regionMode)
{
    SkinScreenArea a;
    if (!layout.HasPicture())
        return a;
    a.x = layout.screenX;
    a.y = layout.screenY;
    // A region skin draws the phone at its zoom; a layered skin always at 1.
    a.factor = regionMode ? layout.EffectiveZoom() : 1.0;
    // Truncated to whole pixels: a phone 240 wide at zoom 1.5 is drawn 360 wide.
    a.width = int(double(layout.screenWidth) * a.factor);
    a.height = int(double(layout.screenHeight) * a.factor);
    return a;
}

int SkinInput::KeyAt(const SkinLayout& layout, SkinPoint p)
{
    // Keys are tested in index order, so where polygons overlap the lowest index wins.
    for (int k = 0; k < skin::kKeyCount; ++k)
        if (layout.keys[size_t(k)].HasPolygon() && layout.keys[size_t(k)].Contains(p.x, p.y))
            return k;
    return -1;
}

unsigned SkinInput::OnLButtonDown(SkinModel& model, int layout, SkinPoint p)
{
    buttonHeld_ = true;
    const SkinLayout* l = LayoutAt(model, layout);
    // While repositioning, the click only ends that mode: no pointer or key event is sent, though
    // buttonHeld_ is already set.
    if (reposition_) {
        // A click puts the screen down where it is.
        reposition_ = false;
        return Repaint;
    }
    if (l) {
        if (const auto phone = DrawnScreenArea(*l, model.regionMode).PhonePoint(p.x, p.y)) {
            pointerHeld_ = true;
            lastPhone_ = *phone;
            if (target_)
                target_->SendPointerEvent(1, phone->x, phone->y);
            return None;
        }
    }
    // Off the screen, a press always allows a window drag, even with no layout or no key hit.
    pointerHeld_ = false;
    unsigned effect = MayDrag;
    if (!l)
        return effect;
    // A key still held (its release was never seen) comes up before another goes down.
    ReleaseKey();
    if (model.regionMode) {
        // The hovered region is updated at the press point first, so the key sent is the one under
        // the press and not the one from the last move.
        if (UpdateHoveredRegion(model, layout, p))
            effect |= Repaint;
        if (hovered_ >= 0 && size_t(hovered_) < model.colorRegions.size()) {
            if (const auto scan = RegionKeyTable(model.colorRegions[size_t(hovered_)].keyNumber)) {
                heldScanCode_ = *scan;
                if (target_)
                    target_->SendKeyEvent(*scan, 1);
            }
        }
        return effect;
    }
    const int k = KeyAt(*l, p);
    if (k < 0)
        return effect;
    const SkinKey& key = l->keys[size_t(k)];
    // The character is sent once at the press; only the scan code is held and later released.
    if (key.keyCode != 0 && target_)
        target_->SendCharEvent(key.keyCode);
    if (key.scanCode != 0) {
        heldScanCode_ = key.scanCode;
        if (target_)
            target_->SendKeyEvent(key.scanCode, 1);
    }
    return effect;
}

unsigned SkinInput::OnMouseMove(SkinModel& model, int layout, SkinPoint p)
{
    unsigned effect = None;
    SkinLayout* l = layout >= 0 && size_t(layout) < model.layouts.size() ? &model.layouts[size_t(layout)] : nullptr;
    if (l && !model.regionMode) {
        const int k = KeyAt(*l, p);
        SkinLabel next;
        if (k >= 0) {
            const SkinKey& key = l->keys[size_t(k)];
            int64_t sumX = 0;
            // Label position: the mean x of the polygon's points (integer division) and its
            // topmost y. For points at x 10, 20, 40 and y 5, 3, 9 this gives (23, 3).
            int top = key.points[0].y;
            for (int i = 0; i < key.pointCount; ++i) {
                sumX += key.points[size_t(i)].x;
                top = std::min(top, key.points[size_t(i)].y);
            }
            next = {int(sumX / key.pointCount), top, k};
        }
        // Refresh is asked for only when the label changes; off every key the label goes back to
        // the default, which hides it.
        if (!(next == label_)) {
            label_ = next;
            effect |= Refresh;
        }
    }
    // During a screen press, moves off the drawn screen send nothing, and lastPhone_ keeps the
    // last point that was on it. Hover, colour picking and repositioning are skipped.
    if (pointerHeld_) {
        if (l) {
            if (const auto phone = DrawnScreenArea(*l, model.regionMode).PhonePoint(p.x, p.y)) {
                lastPhone_ = *phone;
                if (target_)
                    target_->SendPointerEvent(0, phone->x, phone->y);
            }
        }
        return effect;
    }
    // While a colour is being picked, only the point is recorded; hover is left as it is.
    if (pickColor_) {
        lastPoint_ = p;
        return effect;
    }
    // A move to the same point as before neither moves the screen nor updates the hover.
    if (!lastPoint_ || lastPoint_->x != p.x || lastPoint_->y != p.y) {
        lastPoint_ = p;
        if (l && reposition_) {
            // The model's layout is changed directly: pointer (300, 200) puts the screen's corner
            // at (236, 136).
            l->screenX = p.x - kRepositionOffset;
            l->screenY = p.y - kRepositionOffset;
            return effect | Repaint | Refresh;
        }
        if (UpdateHoveredRegion(model, layout, p))
            effect |= Repaint;
    }
    if (reposition_)
        return effect;
    // A held button may drag the window, except during repositioning.
    if (buttonHeld_)
        effect |= MayDrag;
    return effect;
}

unsigned SkinInput::OnLButtonUp(SkinModel& model, int layout, SkinPoint p)
{
    // Read before the flags are cleared, because only a press that began on the screen sends a
    // pointer up.
    const bool pressOnScreen = pointerHeld_;
    pointerHeld_ = false;
    buttonHeld_ = false;
    // Any held key is released on every button up, wherever the pointer is.
    ReleaseKey();
    if (!pressOnScreen)
        return None;
    // The press that went to the phone always ends; off the screen it ends where it last was.
    SkinPoint at = lastPhone_;
    if (const SkinLayout* l = LayoutAt(model, layout))
        if (const auto phone = DrawnScreenArea(*l, model.regionMode).PhonePoint(p.x, p.y))
            at = *phone;
    if (target_)
        target_->SendPointerEvent(2, at.x, at.y);
    return None;
}

void SkinInput::OnMouseLeave()
{
    // A screen press in progress continues outside the window; its release waits for the button
    // up.
    if (pointerHeld_)
        return;
    ReleaseKey();
    buttonHeld_ = false;
}

void SkinInput::ReleaseAll()
{
    ReleaseKey();
    if (pointerHeld_ && target_)
        target_->SendPointerEvent(2, lastPhone_.x, lastPhone_.y);
    pointerHeld_ = false;
    buttonHeld_ = false;
}

void SkinInput::ReleaseKey()
{
    // The code is cleared before sending, so a second call sends no second release.
    if (!heldScanCode_)
        return;
    const uint32_t code = *heldScanCode_;
    heldScanCode_.reset();
    if (target_)
        target_->SendKeyEvent(code, 0);
}

bool SkinInput::UpdateHoveredRegion(const SkinModel& model, int layout, SkinPoint p)
{
    const SkinLayout* l = LayoutAt(model, layout);
    if (!l)
        return false;
    // True only when the region index changes, which is what the callers turn into a repaint.
    const int region = l->regions.RegionAt(p.x, p.y);
    if (region == hovered_)
        return false;
    hovered_ = region;
    return true;
}

void SkinInput::AssignRegionKey(SkinModel& model, int n) const
{
    if (hovered_ < 0 || size_t(hovered_) >= model.colorRegions.size())
        return;
    // A key number belongs to at most one region: any region holding n is cleared to -1 before the
    // hovered one takes it.
    for (ColorKeyRegion& r : model.colorRegions)
        if (r.keyNumber == n)
            r.keyNumber = -1;
    model.colorRegions[size_t(hovered_)].keyNumber = n;
}

bool SkinInput::AssignRegionKeyChecked(const SkinModel& model, int n) const
{
    return hovered_ >= 0 && size_t(hovered_) < model.colorRegions.size() &&
           model.colorRegions[size_t(hovered_)].keyNumber == n;
}

// These overrides only forward to the view's key and pointer senders.
void ViewSkinInput::SendKeyEvent(uint32_t scanCode, uint8_t mode) { keys_.SendKeyEvent(scanCode, mode); }
void ViewSkinInput::SendCharEvent(uint32_t keyCode) { keys_.SendCharEvent(keyCode); }
void ViewSkinInput::SendPointerEvent(uint8_t event, int x, int y) { pointer_.SendPointerEvent(event, x, y); }
bool ViewSkinInput::KeyPress(const KeyStroke& stroke, const QString& text) { return keys_.OnKeyPress(stroke, text); }
bool ViewSkinInput::KeyRelease(const KeyStroke& stroke) { return keys_.OnKeyRelease(stroke); }
