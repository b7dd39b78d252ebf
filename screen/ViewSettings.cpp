/*
 * Checks the view's stored settings against their allowed values and puts the defaults in place of
 * anything else. It also writes the settings that mark a view's start. IsValidColorMode and
 * IsValidTimerDiv accept fixed sets rather than ranges, and the local InRange helper covers the
 * ranges. LoadViewSettings reads each value through these.
 */
#include "screen/ViewSettings.h"

#include "core/Globals.h"
#include "core/Settings.h"

bool IsValidColorMode(int code)
{
    switch (code) {
    case 1: case 2: case 4: case 8: case 16: case 0x7E:
        return true;
    default:
        return false;
    }
}

bool IsValidTimerDiv(int divider)
{
    switch (divider) {
    case 1: case 2: case 4: case 10: case 20: case 50:
        return true;
    default:
        return false;
    }
}

namespace {

// Gives value when low <= value <= high, else fallback: compression 7 with range 1..5 gives 1, 0
// gives 1, and 3 stays 3.
int InRange(int value, int low, int high, int fallback)
{
    return value >= low && value <= high ? value : fallback;
}

}  // namespace

ViewSettings LoadViewSettings(bool mainView)
{
    const QString general = QStringLiteral("General");
    ViewSettings s;
    WriteRegInt(QStringLiteral("Clipboard"), QStringLiteral("SyncToPhone"), 0);
    s.secondInstance = SecondInstanceFlag != 0;
    if (mainView) {
        // FailSafe is read before 1 is written over it; reading after the write would make
        // crashMarker true on every start.
        s.crashMarker = ReadRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 0) == 1;
        WriteRegInt(QStringLiteral("AutoStart"), QStringLiteral("FailSafe"), 1);
    }
    s.compression = InRange(GetCompression(1), 1, 5, 1);
    s.interlace = InRange(GetInterlaced(2), 0, 2, 2);
    const int colorMode = GetColorMode(8);
    s.colorMode = IsValidColorMode(colorMode) ? colorMode : 8;
    s.priority = InRange(ReadRegInt(general, QStringLiteral("Priority"), 2), 1, 3, 2);
    const int divider = ReadRegInt(general, QStringLiteral("TimerDiv"), 2);
    s.timerDiv = IsValidTimerDiv(divider) ? divider : 2;
    // MemoryLockOnce turns MemoryLock on a single time: the flag is set to 0 when MemoryLock is
    // written, so on later starts MemoryLock keeps whatever value it then holds.
    if (mainView && ReadRegInt(general, QStringLiteral("MemoryLockOnce"), 1) == 1) {
        WriteRegInt(general, QStringLiteral("MemoryLockOnce"), 0);
        WriteRegInt(general, QStringLiteral("MemoryLock"), 1);
    }
    s.memoryLock = ReadRegInt(general, QStringLiteral("MemoryLock"), 1) == 1;
    s.streamConstant = 1;
    s.zoom = InRange(GetZoom(1), 1, 4, 1);
    s.bilinearZoom = ReadRegInt(QStringLiteral("View"), QStringLiteral("BilinearZoom"), 0) == 1;
    s.unsharpMask = ReadRegInt(QStringLiteral("View"), QStringLiteral("UnsharpMask"), 1) == 1;
    s.connectedOnce = ReadRegInt(general, QStringLiteral("ConnectedOnce"), 0) == 1;
    // True while the stored InstallNewSIS is below kInstallNewSisVersion (2930), including when it
    // is missing and reads as 0.
    s.installLatest = ReadRegInt(general, QStringLiteral("InstallNewSIS"), 0) < kInstallNewSisVersion;
    s.connectFromPc = ReadRegInt(QStringLiteral("USB"), QStringLiteral("ConnectFromPC"), 1) == 1;
    return s;
}
