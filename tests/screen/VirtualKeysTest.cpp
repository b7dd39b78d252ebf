/*
 * Checks how key strokes become Windows virtual-key codes. WindowsVirtualKey is tried first on the
 * Qt key and modifiers alone, then with native scan codes and key values under each NativeKeyCodes
 * kind. KeyStrokeFrom is checked to copy a QKeyEvent's fields into a KeyStroke. The tests are
 * table-driven, and SCOPED_TRACE names the case that fails. An expected 0 means the stroke has no
 * code.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "screen/VirtualKeys.h"

namespace {

// These are short names for the tables. With kPad, digits and operators take the numeric pad
// codes, for example 0x60 plus the digit, so keypad 5 gives 0x65, rather than the digit row's 0x30
// plus the digit.
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kPad = Qt::KeypadModifier;

// With no native codes, a shifted symbol counts as the digit-row key it sits on: Shift+% gives
// 0x35 and Shift+* gives 0x38. The same symbol without Shift gives 0. Keys outside the mapping,
// such as é or an unknown key, also give 0.
TEST(VirtualKeys, QtKeysBecomeWindowsCodes)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        int expected;
    } cases[] = {
        {"letter", Qt::Key_A, kNone, 0x41},
        {"shifted letter", Qt::Key_Z, kShift, 0x5A},
        {"digit row", Qt::Key_5, kNone, 0x35},
        {"shifted digit row symbol", Qt::Key_Percent, kShift, 0x35},
        {"shifted asterisk sits on 8", Qt::Key_Asterisk, kShift, 0x38},
        {"symbol without Shift is no digit", Qt::Key_Percent, kNone, 0},
        {"keypad digit", Qt::Key_5, kPad, 0x65},
        {"keypad zero", Qt::Key_0, kPad, 0x60},
        {"keypad asterisk", Qt::Key_Asterisk, kPad, 0x6A},
        {"keypad plus", Qt::Key_Plus, kPad, 0x6B},
        {"keypad minus", Qt::Key_Minus, kPad, 0x6D},
        {"keypad decimal point", Qt::Key_Period, kPad, 0x6E},
        {"keypad decimal comma", Qt::Key_Comma, kPad, 0x6E},
        {"keypad slash", Qt::Key_Slash, kPad, 0x6F},
        {"keypad without Num Lock", Qt::Key_Home, kPad, 0x24},
        {"keypad delete", Qt::Key_Delete, kPad, 0x2E},
        {"Return", Qt::Key_Return, kNone, 0x0D},
        {"keypad Enter", Qt::Key_Enter, kPad, 0x0D},
        {"Delete", Qt::Key_Delete, kNone, 0x2E},
        {"Left", Qt::Key_Left, kNone, 0x25},
        {"Up", Qt::Key_Up, kNone, 0x26},
        {"Right", Qt::Key_Right, kNone, 0x27},
        {"Down", Qt::Key_Down, kNone, 0x28},
        {"F1", Qt::Key_F1, kNone, 0x70},
        {"F12", Qt::Key_F12, kNone, 0x7B},
        {"F24", Qt::Key_F24, kNone, 0x87},
        {"Shift", Qt::Key_Shift, kShift, 0x10},
        {"Control", Qt::Key_Control, Qt::ControlModifier, 0x11},
        {"Alt", Qt::Key_Alt, Qt::AltModifier, 0x12},
        {"Backspace", Qt::Key_Backspace, kNone, 0x08},
        {"Escape", Qt::Key_Escape, kNone, 0x1B},
        {"Space", Qt::Key_Space, kNone, 0x20},
        {"semicolon", Qt::Key_Semicolon, kNone, 0xBA},
        {"slash", Qt::Key_Slash, kNone, 0xBF},
        {"volume up", Qt::Key_VolumeUp, kNone, 0xAF},
        {"letter of another script", Qt::Key_Eacute, kNone, 0},
        {"unknown key", Qt::Key_unknown, kNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyStroke s;
        s.key = c.key;
        s.modifiers = c.mods;
        // The one-argument call uses the platform's own kind of native codes, which is None under
        // the offscreen test platform.
        EXPECT_EQ(WindowsVirtualKey(s), c.expected);
    }
}

// Under Xkb, the digit-row scan codes decide the code whatever the layout types. Scan 10 typing &
// gives 0x31, scan 11 typing é gives 0x32 and scan 19 gives 0x30, Shift or not. Letters, the
// keypad (scan 87) and the key beside the row keep their usual codes. Without native codes the
// same & gives 0. Under Windows, a native virtual key in range is used as is. A code of 0, or one
// out of range such as 0x1FF, falls back to the Qt key: F3 gives 0x72.
TEST(VirtualKeys, NativeCodesDecideWhereQtKeysFollowTheLayout)
{
    struct Case {
        const char* name;
        NativeKeyCodes native;
        int key;
        Qt::KeyboardModifiers mods;
        quint32 scanCode, virtualKey;
        int expected;
    } cases[] = {
        // A layout with symbols on the unshifted digit row still gives digit codes.
        {"xkb: 1 key typing &", NativeKeyCodes::Xkb, Qt::Key_Ampersand, kNone, 10, 0x26, 0x31},
        {"xkb: 2 key typing e-acute", NativeKeyCodes::Xkb, Qt::Key_Eacute, kNone, 11, 0xE9, 0x32},
        {"xkb: 0 key", NativeKeyCodes::Xkb, Qt::Key_Agrave, kNone, 19, 0xE0, 0x30},
        {"xkb: shifted 1 key", NativeKeyCodes::Xkb, Qt::Key_Exclam, kShift, 10, 0x21, 0x31},
        {"xkb: letter keeps its layout", NativeKeyCodes::Xkb, Qt::Key_Q, kNone, 38, 0x71, 0x51},
        {"xkb: keypad is no digit row", NativeKeyCodes::Xkb, Qt::Key_1, kPad, 87, 0xFFB1, 0x61},
        {"xkb: next to the digit row", NativeKeyCodes::Xkb, Qt::Key_Minus, kNone, 20, 0x2D, 0xBD},
        {"no native codes: keycode ignored", NativeKeyCodes::None, Qt::Key_Ampersand, kNone, 10, 0, 0},
        {"windows: its own code", NativeKeyCodes::Windows, Qt::Key_Ampersand, kNone, 2, 0x31, 0x31},
        {"windows: no code given", NativeKeyCodes::Windows, Qt::Key_F3, kNone, 0, 0, 0x72},
        {"windows: code out of range", NativeKeyCodes::Windows, Qt::Key_F3, kNone, 0, 0x1FF, 0x72},
        {"xkb codes on windows are not used", NativeKeyCodes::Windows, Qt::Key_Ampersand, kNone, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyStroke s;
        s.key = c.key;
        s.modifiers = c.mods;
        s.nativeScanCode = c.scanCode;
        s.nativeVirtualKey = c.virtualKey;
        EXPECT_EQ(WindowsVirtualKey(s, c.native), c.expected);
    }
}

TEST(VirtualKeys, StrokeTakenFromQtKeyEvent)
{
    // The arguments after the modifiers are the native scan code, the native key value, the native
    // modifiers, the text and the auto-repeat flag.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier | Qt::ShiftModifier, 87, 0xFFB5, 0,
                          QStringLiteral("5"), true);
    const KeyStroke s = KeyStrokeFrom(event);
    EXPECT_EQ(s.key, Qt::Key_5);
    EXPECT_EQ(s.modifiers, Qt::KeypadModifier | Qt::ShiftModifier);
    EXPECT_EQ(s.nativeScanCode, 87u);
    EXPECT_EQ(s.nativeVirtualKey, 0xFFB5u);
    EXPECT_TRUE(s.autoRepeat);
    // Shift is held here, but the keypad flag with scan 87 still gives keypad 5 (0x65) rather than
    // the digit row.
    EXPECT_EQ(WindowsVirtualKey(s, NativeKeyCodes::Xkb), 0x65);
    // The offscreen test platform has no native key codes.
    EXPECT_EQ(NativeKeyCodesOfPlatform(), NativeKeyCodes::None);
}

}  // namespace
