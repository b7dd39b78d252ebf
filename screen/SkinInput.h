#pragma once
// Mouse input of a skin window in picture pixels: a press on the drawn phone screen becomes the
// phone's pointer, a press on a key (a key polygon of a layered skin, a colour region of a region
// skin) a character and a key press that lasts until the button comes up or the pointer leaves.
// No window is needed; the skin window hands its mouse events in and repaints when told.
#include <cstdint>
#include <optional>

#include <QString>

#include "screen/SkinFile.h"

struct KeyStroke;

// Where a skin window's input goes: the view's key and pointer senders (phone pixels and codes;
// they send nothing while no phone is attached) and its keyboard handling.
class SkinInputTarget {
public:
    virtual ~SkinInputTarget() = default;
    virtual void SendKeyEvent(uint32_t scanCode, uint8_t mode) = 0;   // mode 1 press, 0 release
    virtual void SendCharEvent(uint32_t keyCode) = 0;
    virtual void SendPointerEvent(uint8_t event, int x, int y) = 0;   // 1 down, 0 move, 2 up
    // PC keys typed while the skin window has the focus; true when used.
    virtual bool KeyPress(const KeyStroke&, const QString&) { return false; }
    virtual bool KeyRelease(const KeyStroke&) { return false; }
};

// The phone screen as drawn in a layout: its rectangle in picture pixels and the factor the phone
// picture is drawn at (a region skin draws it at its zoom, a layered skin at 1).
struct SkinScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double factor = 1.0;
    // The phone pixel under a picture point; nothing when the point is off the drawn screen.
    // The right and bottom edges (one past the last drawn pixel) are on it and give the phone's
    // width and height.
    std::optional<SkinPoint> PhonePoint(int px, int py) const;
};
SkinScreenArea DrawnScreenArea(const SkinLayout& layout, bool regionMode);

// The key label of a layered skin: a key index and the point its box is drawn above.
struct SkinLabel {
    int x = -1;
    int y = -1;
    int key = -1;
    bool Shown() const { return x != -1 && y != -1 && key >= 0 && key < skin::kKeyCount; }
    bool operator==(const SkinLabel&) const = default;
};

class SkinInput {
public:
    // What a handler asks of the window.
    enum Effect : unsigned {
        None = 0,
        Repaint = 1,       // hover, label or screen position changed
        Refresh = 2,       // the layered content must be composed again (label)
        MayDrag = 4,       // the press may move the window
    };

    explicit SkinInput(SkinInputTarget* target) : target_(target) {}
    void SetTarget(SkinInputTarget* target) { target_ = target; }
    SkinInputTarget* Target() const { return target_; }

    // layout is the window's current layout (-1 none); points are picture pixels.
    unsigned OnLButtonDown(SkinModel& model, int layout, SkinPoint p);
    unsigned OnMouseMove(SkinModel& model, int layout, SkinPoint p);
    unsigned OnLButtonUp(SkinModel& model, int layout, SkinPoint p);
    // The pointer left the window without a press on the screen in progress.
    void OnMouseLeave();
    // The window closes or the phone goes: a held key is released and a press on the screen ends
    // where it last was.
    void ReleaseAll();

    // Colour region under the pointer, -1 none; true when it changed.
    bool UpdateHoveredRegion(const SkinModel& model, int layout, SkinPoint p);
    int HoveredRegion() const { return hovered_; }
    void ForgetHover() { hovered_ = -1; }
    const SkinLabel& Label() const { return label_; }
    void ResetLabel() { label_ = SkinLabel(); }

    // Key assignment of colour regions (key number n of RegionKeyTable).
    void AssignRegionKey(SkinModel& model, int n) const;
    // Disabled without a hovered region; checked when the hovered region has n.
    bool AssignRegionKeyEnabled() const { return hovered_ >= 0; }
    bool AssignRegionKeyChecked(const SkinModel& model, int n) const;

    // Editing modes of the window's menu.
    void StartRepositionScreen() { reposition_ = true; }
    bool Repositioning() const { return reposition_; }
    void StartPickColor() { pickColor_ = true; }
    bool PickingColor() const { return pickColor_; }
    void EndPickColor() { pickColor_ = false; }

    bool ButtonHeld() const { return buttonHeld_; }
    bool PointerHeld() const { return pointerHeld_; }
    std::optional<uint32_t> HeldScanCode() const { return heldScanCode_; }

private:
    void ReleaseKey();
    static int KeyAt(const SkinLayout& layout, SkinPoint p);

    SkinInputTarget* target_;
    bool buttonHeld_ = false;
    bool pointerHeld_ = false;
    SkinPoint lastPhone_;
    std::optional<uint32_t> heldScanCode_;
    std::optional<SkinPoint> lastPoint_;
    int hovered_ = -1;
    SkinLabel label_;
    bool reposition_ = false;
    bool pickColor_ = false;
};

class KeyInput;
class PointerInput;

// The view's senders as a skin window's target.
class ViewSkinInput : public SkinInputTarget {
public:
    ViewSkinInput(KeyInput& keys, PointerInput& pointer) : keys_(keys), pointer_(pointer) {}
    void SendKeyEvent(uint32_t scanCode, uint8_t mode) override;
    void SendCharEvent(uint32_t keyCode) override;
    void SendPointerEvent(uint8_t event, int x, int y) override;
    bool KeyPress(const KeyStroke& stroke, const QString& text) override;
    bool KeyRelease(const KeyStroke& stroke) override;

private:
    KeyInput& keys_;
    PointerInput& pointer_;
};
