#pragma once
// Popup on activity: a while after new frames arrive, the screen is compared with the copy taken
// at the last popup; when it changed markedly and is not mostly white, the view brings its window
// to the front. Losing the focus holds the check off for a moment, so a user who just switched
// away is not pulled back at once.
#include <cstdint>
#include <memory>

class WindowTimers;

inline constexpr int kActivityCheckTimer = 40;   // one-shot: the comparison
inline constexpr int kActivityCheckDelayMs = 2100;
inline constexpr int kFocusPauseTimer = 41;      // one-shot: ends the pause after a focus loss
inline constexpr int kFocusPauseMs = 2000;

class ActivityPopup {
public:
    explicit ActivityPopup(WindowTimers& timers);
    ~ActivityPopup();
    ActivityPopup(const ActivityPopup&) = delete;
    ActivityPopup& operator=(const ActivityPopup&) = delete;

    // A new frame is in the buffer: arms the check unless one is pending (which also covers the
    // pause after a focus loss).
    void OnNewFrame(bool linkActive, bool popupOnActivity);
    // Timer kActivityCheckTimer: disarms and compares. True when the window should pop up.
    bool OnCheckTimer(bool linkActive, const uint32_t* bits, int width, int height);
    // The view lost the focus.
    void OnKillFocus(bool popupOnActivity);
    // Timer kFocusPauseTimer.
    void OnFocusPauseTimer();
    // "Popup on Activity" was switched off: both timers stop.
    void SwitchedOff();
    bool IsPending() const { return pending_; }

    // The comparison without the timers: bottom-up pixels of a width x height screen. The band
    // left out is the bottom tenth and the top fifth. True (and the snapshot replaced by the
    // screen) when fewer than 80 % of the compared pixels are white and more than a fifth differ
    // from the snapshot. A new snapshot starts all zero.
    bool CheckActivity(const uint32_t* bits, int width, int height);

    // Buffer indexes [first, end) that are compared for a screen of the given pixel count.
    struct Band {
        int64_t first;
        int64_t end;
    };
    static Band ComparedBand(int64_t pixels);

private:
    WindowTimers& timers_;
    bool pending_ = false;
    std::unique_ptr<uint32_t[]> snapshot_;
    int64_t snapshotPixels_ = 0;
};
