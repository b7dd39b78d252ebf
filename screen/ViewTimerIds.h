/*
 * Ids the phone view passes to its SetTimer and KillTimer. Starting an id again restarts that
 * timer, so each purpose keeps its own number.
 */
#pragma once
// The phone view's numbered timers.
enum ViewTimerId : int {
    IDT_FINAL_DISCONNECT = 1,
    IDT_RELEASE_TASK_KEY = 2,
    IDT_PANEL_REBUILD = 3,
    IDT_OPEN_USB_PORTS = 7,
    IDT_CRASH_NOTICE = 9,
    IDT_CLEAR_FAILSAFE = 10,
    IDT_FOCUS_VIEW = 11,
    IDT_PLACE_TOOLBARS = 12,
    IDT_PANEL_REWRITE = 13,
    IDT_ASK_DOWNLOAD = 14,
    IDT_ASK_INSTALL = 15,
    IDT_UPDATE_CHECK = 17,
    IDT_START_DOWNLOAD = 18,
    IDT_CLEAR_UPDATE_STATUS = 19,
    IDT_KEEP_AWAKE = 20,
    IDT_ATTACH_HANDED_IN = 22,
    IDT_UDP_PROBE = 23,
    IDT_UDP_TABLE_CHANGED = 24,
    IDT_UDP_AGEING = 25,
    IDT_ACTIVITY_CHECK = 40,
    IDT_FOCUS_PAUSE_END = 41,
    IDT_EXPIRE_SPARES = 42,
    IDT_RECORDING_STATUS = 101,
};

// 4500 ms, that is 4.5 seconds.
inline constexpr int kKeepAlivePeriodMs = 4500;
inline constexpr uint32_t kKeepAliveScanCode = 198;
