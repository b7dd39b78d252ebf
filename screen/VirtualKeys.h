#pragma once
// PC keys as the key model knows them: Windows virtual-key codes. Stored key mappings ("rkey%d")
// are keyed by these codes on every platform, so Qt key events are translated to them here.
#include <cstdint>

#include <QString>
#include <Qt>

class QKeyEvent;

namespace vk {
inline constexpr int Back = 0x08;
inline constexpr int Tab = 0x09;
inline constexpr int Clear = 0x0C;
inline constexpr int Return = 0x0D;
inline constexpr int Shift = 0x10;
inline constexpr int Control = 0x11;
inline constexpr int Menu = 0x12;  // Alt
inline constexpr int Pause = 0x13;
inline constexpr int Capital = 0x14;
inline constexpr int Escape = 0x1B;
inline constexpr int Space = 0x20;
inline constexpr int Prior = 0x21;
inline constexpr int Next = 0x22;
inline constexpr int End = 0x23;
inline constexpr int Home = 0x24;
inline constexpr int Left = 0x25;
inline constexpr int Up = 0x26;
inline constexpr int Right = 0x27;
inline constexpr int Down = 0x28;
inline constexpr int Select = 0x29;
inline constexpr int Print = 0x2A;
inline constexpr int Execute = 0x2B;
inline constexpr int Snapshot = 0x2C;
inline constexpr int Insert = 0x2D;
inline constexpr int Delete = 0x2E;
inline constexpr int Help = 0x2F;
inline constexpr int Digit0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr int Digit9 = 0x39;
inline constexpr int A = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr int Z = 0x5A;
inline constexpr int LWin = 0x5B;
inline constexpr int Apps = 0x5D;
inline constexpr int Sleep = 0x5F;
inline constexpr int Numpad0 = 0x60;  // keypad digits are 0x60..0x69
inline constexpr int Numpad9 = 0x69;
inline constexpr int Multiply = 0x6A;
inline constexpr int Add = 0x6B;
inline constexpr int Subtract = 0x6D;
inline constexpr int Decimal = 0x6E;
inline constexpr int Divide = 0x6F;
inline constexpr int F1 = 0x70;  // F1..F24 are 0x70..0x87
inline constexpr int F2 = 0x71;
inline constexpr int F3 = 0x72;
inline constexpr int F4 = 0x73;
inline constexpr int F5 = 0x74;
inline constexpr int F6 = 0x75;
inline constexpr int F7 = 0x76;
inline constexpr int F8 = 0x77;
inline constexpr int F9 = 0x78;
inline constexpr int F10 = 0x79;
inline constexpr int F11 = 0x7A;
inline constexpr int F12 = 0x7B;
inline constexpr int F24 = 0x87;
inline constexpr int NumLock = 0x90;
inline constexpr int Scroll = 0x91;
inline constexpr int BrowserBack = 0xA6;
inline constexpr int BrowserForward = 0xA7;
inline constexpr int BrowserRefresh = 0xA8;
inline constexpr int BrowserStop = 0xA9;
inline constexpr int BrowserSearch = 0xAA;
inline constexpr int BrowserFavorites = 0xAB;
inline constexpr int BrowserHome = 0xAC;
inline constexpr int VolumeMute = 0xAD;
inline constexpr int VolumeDown = 0xAE;
inline constexpr int VolumeUp = 0xAF;
inline constexpr int MediaNextTrack = 0xB0;
inline constexpr int MediaPrevTrack = 0xB1;
inline constexpr int MediaStop = 0xB2;
inline constexpr int MediaPlayPause = 0xB3;
inline constexpr int LaunchMail = 0xB4;
inline constexpr int Oem1 = 0xBA;      // ;:
inline constexpr int OemPlus = 0xBB;   // =+
inline constexpr int OemComma = 0xBC;  // ,<
inline constexpr int OemMinus = 0xBD;  // -_
inline constexpr int OemPeriod = 0xBE; // .>
inline constexpr int Oem2 = 0xBF;      // /?
inline constexpr int Oem3 = 0xC0;      // `~
inline constexpr int Oem4 = 0xDB;      // [{
inline constexpr int Oem5 = 0xDC;      // \|
inline constexpr int Oem6 = 0xDD;      // ]}
inline constexpr int Oem7 = 0xDE;      // '"

// Codes a key message can carry; anything else is no key.
inline constexpr int kFirst = 0x01;
inline constexpr int kLast = 0xFE;
inline constexpr bool IsValid(int code) { return code >= kFirst && code <= kLast; }
inline constexpr bool IsDigit(int code) { return code >= Digit0 && code <= Digit9; }
}  // namespace vk

// What the platform's native key fields of a Qt key event hold.
enum class NativeKeyCodes {
    None,     // nothing usable (offscreen, or an unknown platform)
    Xkb,      // the scan code is an XKB keycode (X11, Wayland): the digit row is 10..19
    Windows,  // the native virtual key is the Windows code itself
};
NativeKeyCodes NativeKeyCodesOfPlatform();

// One key event as the key model needs it.
struct KeyStroke {
    int key = 0;  // Qt::Key
    Qt::KeyboardModifiers modifiers;
    quint32 nativeScanCode = 0;
    quint32 nativeVirtualKey = 0;
    bool autoRepeat = false;
};
KeyStroke KeyStrokeFrom(const QKeyEvent& event);

// The Windows virtual-key code of a key event, 0 when the key has none. The top-row digits are
// the digit codes whatever the layout puts on them (as on Windows), so Shift+1 is '1' and not
// '!'; keypad digits are the keypad codes.
int WindowsVirtualKey(const KeyStroke& stroke, NativeKeyCodes native = NativeKeyCodes::None);
