#pragma once
// The settings a phone view reads when it is constructed, checked against their ranges (the
// settings file is hand-editable: a value out of range gives the default).

struct ViewSettings {
    int compression = 1;     // 1..5
    int interlace = 2;       // 0 none, 1 always, 2 large frames only
    int colorMode = 8;       // a pixel-format code, or 0x7E
    int priority = 2;        // 1..3
    int timerDiv = 2;        // 1, 2, 4, 10, 20 or 50
    bool memoryLock = true;
    int streamConstant = 1;
    int zoom = 1;            // 1..4
    bool bilinearZoom = false;
    bool unsharpMask = true;
    bool crashMarker = false;      // main view: the previous run ended during its start-up
    bool secondInstance = false;
    bool connectFromPc = true;
    bool connectedOnce = false;
    bool installLatest = false;    // offer to install the phone application
};

inline constexpr int kInstallNewSisVersion = 2930;

bool IsValidColorMode(int code);
bool IsValidTimerDiv(int divider);

// Reads the view's settings and does the writes that belong to a view's start: "SyncToPhone" 0;
// in the main view also the crash marker and the one-time memory-lock switch. (An installer left
// from an earlier run is the updater's to delete.)
ViewSettings LoadViewSettings(bool mainView);
