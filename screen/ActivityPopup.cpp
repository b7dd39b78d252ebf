/*
 * Runs the popup check on two timers of the shared WindowTimers. A frame arms the check timer, and
 * its expiry compares the screen with the snapshot. A focus loss cancels the check and holds
 * pending_ set until the pause timer ends, so frames during the pause arm nothing. Both timers
 * repeat, so each handler kills its own.
 */
#include "screen/ActivityPopup.h"

#include <cstring>
#include <new>

#include "link/Protocol.h"
#include "platform/WindowTimers.h"

ActivityPopup::ActivityPopup(WindowTimers& timers) : timers_(timers) {}
ActivityPopup::~ActivityPopup() = default;

void ActivityPopup::OnNewFrame(bool linkActive, bool popupOnActivity)
{
    // Nothing is armed without a link, with the setting off, or while a check or a pause is
    // pending.
    if (!linkActive || pending_ || !popupOnActivity)
        return;
    pending_ = true;
    timers_.SetTimer(kActivityCheckTimer, kActivityCheckDelayMs);
}

bool ActivityPopup::OnCheckTimer(bool linkActive, const uint32_t* bits, int width, int height)
{
    pending_ = false;
    timers_.KillTimer(kActivityCheckTimer);
    if (!linkActive)
        return false;
    return CheckActivity(bits, width, height);
}

void ActivityPopup::OnKillFocus(bool popupOnActivity)
{
    if (!popupOnActivity)
        return;
    timers_.KillTimer(kActivityCheckTimer);
    pending_ = true;
    timers_.SetTimer(kFocusPauseTimer, kFocusPauseMs);
}

void ActivityPopup::OnFocusPauseTimer()
{
    pending_ = false;
    timers_.KillTimer(kFocusPauseTimer);
}

void ActivityPopup::SwitchedOff()
{
    timers_.KillTimer(kActivityCheckTimer);
    timers_.KillTimer(kFocusPauseTimer);
    pending_ = false;
}

ActivityPopup::Band ActivityPopup::ComparedBand(int64_t pixels)
{
    // For 1000 pixels: first = 100 and end = 1000 - 200 = 800, so indexes 100..799 are compared.
    // The buffer is bottom-up, so the low indexes are the bottom rows.
    return {pixels / 10, pixels - pixels / 5};
}

bool ActivityPopup::CheckActivity(const uint32_t* bits, int width, int height)
{
    if (!bits || !proto::IsValidScreenSize(width, height))
        return false;
    const int64_t n = int64_t(width) * int64_t(height);
    // The snapshot is remade only when the pixel count changes: a 320x240 screen keeps a 240x320
    // snapshot.
    if (!snapshot_ || snapshotPixels_ != n) {
        // The old snapshot is freed before the new allocation, so the two are never held at once.
        snapshot_.reset();
        snapshotPixels_ = 0;
        // Zero-filled: the first check compares against black, not against leftover memory.
        snapshot_.reset(new (std::nothrow) uint32_t[size_t(n)]());
        // A failed allocation counts as no activity; snapshotPixels_ stays 0, so the next call
        // tries again.
        if (!snapshot_)
            return false;
        snapshotPixels_ = n;
    }
    const Band band = ComparedBand(n);
    const int64_t compared = band.end - band.first;
    int64_t whites = 0;
    int64_t changed = 0;
    for (int64_t i = band.first; i < band.end; ++i) {
        // The top (alpha) byte is ignored: a pixel is white when its low 24 bits are all set.
        whites += (bits[i] & 0x00FFFFFFu) == 0x00FFFFFFu;
        changed += bits[i] != snapshot_[size_t(i)];
    }
    // With 700 compared pixels, the window pops up when whites < 560 and changed > 140. Integer
    // division rounds both bounds down.
    if (whites < compared * 8 / 10 && changed > compared / 5) {
        // The snapshot is replaced only on a popup, so later checks compare with the screen as it
        // was at the last popup.
        std::memcpy(snapshot_.get(), bits, size_t(n) * sizeof(uint32_t));
        return true;
    }
    return false;
}
