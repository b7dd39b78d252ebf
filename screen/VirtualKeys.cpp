/*
 * Turns a Qt key event into the Windows virtual-key code under which the key model stores
 * mappings. WindowsVirtualKey tries its sources in order. First comes the platform's own Windows
 * code, when NativeKeyCodesOfPlatform says there is one. Then come the XKB digit-row scan codes,
 * then the keypad table when the keypad modifier is set, then the main-block table. Last is the
 * shifted-symbol table, used while Shift is held. Each table gives 0 for a key it does not know,
 * which passes the key on to the next.
 */
#include "screen/VirtualKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace {

// Keys of the keypad, where they differ from the main block.
int KeypadVirtualKey(int key)
{
    // Keypad digits are offsets from Numpad0: Key_7 gives 0x60 + 7 = 0x67. A result of 0 sends the
    // key on to the main-block table.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return vk::Numpad0 + (key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Asterisk: return vk::Multiply;
    case Qt::Key_Plus: return vk::Add;
    case Qt::Key_Minus: return vk::Subtract;
    case Qt::Key_Period:
    case Qt::Key_Comma: return vk::Decimal;
    case Qt::Key_Slash: return vk::Divide;
    default: return 0;
    }
}

// Symbols that need Shift on the usual layout, given back as the key they sit on.
int ShiftedSymbolVirtualKey(int key)
{
    // Consulted only while Shift is held and the main table has no entry: Key_Exclam gives '1'
    // (0x31), and Key_Plus gives OemPlus, the key that carries '='.
    switch (key) {
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Colon: return vk::Oem1;
    case Qt::Key_Plus: return vk::OemPlus;
    case Qt::Key_Less: return vk::OemComma;
    case Qt::Key_Underscore: return vk::OemMinus;
    case Qt::Key_Greater: return vk::OemPeriod;
    case Qt::Key_Question: return vk::Oem2;
    case Qt::Key_AsciiTilde: return vk::Oem3;
    case Qt::Key_BraceLeft: return vk::Oem4;
    case Qt::Key_Bar: return vk::Oem5;
    case Qt::Key_BraceRight: return vk::Oem6;
    case Qt::Key_QuoteDbl: return vk::Oem7;
    default: return 0;
    }
}

int MainVirtualKey(int key)
{
    // Letters and function keys are offsets too: Key_C gives 0x41 + 2 = 0x43, and Key_F13 gives
    // 0x70 + 12 = 0x7C.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return vk::Digit0 + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return vk::A + (key - Qt::Key_A);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return vk::F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return vk::Back;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Key_Backtab and still gives the Tab key; the Shift stays in the
    // modifiers.
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Clear: return vk::Clear;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Shift: return vk::Shift;
    case Qt::Key_Control: return vk::Control;
    case Qt::Key_Alt:
    // AltGr is given as the plain Alt key, Menu.
    case Qt::Key_AltGr: return vk::Menu;
    case Qt::Key_Pause: return vk::Pause;
    case Qt::Key_CapsLock: return vk::Capital;
    case Qt::Key_Escape: return vk::Escape;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return vk::Prior;
    case Qt::Key_PageDown: return vk::Next;
    case Qt::Key_End: return vk::End;
    case Qt::Key_Home: return vk::Home;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Up: return vk::Up;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Down: return vk::Down;
    case Qt::Key_Select: return vk::Select;
    case Qt::Key_Printer: return vk::Print;
    case Qt::Key_Execute: return vk::Execute;
    // Key_Print is the print-screen key and gives Snapshot; Key_Printer is the one that gives
    // Print.
    case Qt::Key_Print: return vk::Snapshot;
    case Qt::Key_Insert: return vk::Insert;
    case Qt::Key_Delete: return vk::Delete;
    case Qt::Key_Help: return vk::Help;
    case Qt::Key_Meta: return vk::LWin;
    case Qt::Key_Menu: return vk::Apps;
    case Qt::Key_Sleep: return vk::Sleep;
    case Qt::Key_NumLock: return vk::NumLock;
    case Qt::Key_ScrollLock: return vk::Scroll;
    case Qt::Key_Back: return vk::BrowserBack;
    case Qt::Key_Forward: return vk::BrowserForward;
    case Qt::Key_Refresh: return vk::BrowserRefresh;
    case Qt::Key_Stop: return vk::BrowserStop;
    case Qt::Key_Search: return vk::BrowserSearch;
    case Qt::Key_Favorites: return vk::BrowserFavorites;
    case Qt::Key_HomePage: return vk::BrowserHome;
    case Qt::Key_VolumeMute: return vk::VolumeMute;
    case Qt::Key_VolumeDown: return vk::VolumeDown;
    case Qt::Key_VolumeUp: return vk::VolumeUp;
    case Qt::Key_MediaNext: return vk::MediaNextTrack;
    case Qt::Key_MediaPrevious: return vk::MediaPrevTrack;
    case Qt::Key_MediaStop: return vk::MediaStop;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause: return vk::MediaPlayPause;
    case Qt::Key_LaunchMail: return vk::LaunchMail;
    case Qt::Key_Semicolon: return vk::Oem1;
    case Qt::Key_Equal: return vk::OemPlus;
    case Qt::Key_Comma: return vk::OemComma;
    case Qt::Key_Minus: return vk::OemMinus;
    case Qt::Key_Period: return vk::OemPeriod;
    case Qt::Key_Slash: return vk::Oem2;
    case Qt::Key_QuoteLeft: return vk::Oem3;
    case Qt::Key_BracketLeft: return vk::Oem4;
    case Qt::Key_Backslash: return vk::Oem5;
    case Qt::Key_BracketRight: return vk::Oem6;
    case Qt::Key_Apostrophe: return vk::Oem7;
    default: return 0;
    }
}

}  // namespace

NativeKeyCodes NativeKeyCodesOfPlatform()
{
#ifdef Q_OS_WIN
    return NativeKeyCodes::Windows;
#else
    // Outside Windows the kind of code follows the Qt platform plugin: "xcb", or any name starting
    // with "wayland", means XKB keycodes. Any other plugin gives None, so only the Qt key is used.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
        return NativeKeyCodes::Xkb;
    return NativeKeyCodes::None;
#endif
}

KeyStroke KeyStrokeFrom(const QKeyEvent& event)
{
    // Copies only the fields the translation reads, so a stroke can be kept after the event is
    // gone.
    KeyStroke s;
    s.key = event.key();
    s.modifiers = event.modifiers();
    s.nativeScanCode = event.nativeScanCode();
    s.nativeVirtualKey = event.nativeVirtualKey();
    s.autoRepeat = event.isAutoRepeat();
    return s;
}

int WindowsVirtualKey(const KeyStroke& stroke, NativeKeyCodes native)
{
    // A native code is used only when it lies in 1..0xFE; 0 or 0xFF falls through to the Qt key.
    if (native == NativeKeyCodes::Windows && vk::IsValid(int(stroke.nativeVirtualKey)))
        return int(stroke.nativeVirtualKey);
    const bool keypad = stroke.modifiers.testFlag(Qt::KeypadModifier);
    // The digit row gives digit codes on every layout, also where the digits need Shift.
    if (native == NativeKeyCodes::Xkb && !keypad && stroke.nativeScanCode >= 10 && stroke.nativeScanCode <= 19)
        return stroke.nativeScanCode == 19 ? vk::Digit0 : int('1' + (stroke.nativeScanCode - 10));
    // A keypad key with no keypad-table entry, such as Enter, falls back to the main table.
    if (keypad) {
        if (const int code = KeypadVirtualKey(stroke.key))
            return code;
    }
    if (const int code = MainVirtualKey(stroke.key))
        return code;
    // Example: Key_Asterisk without the keypad modifier has no main-table entry, so with Shift
    // held it gives '8' and without Shift it gives 0.
    if (stroke.modifiers.testFlag(Qt::ShiftModifier))
        return ShiftedSymbolVirtualKey(stroke.key);
    return 0;
}
