/*
 * Checks KeyInput, which turns Qt key presses and releases, typed characters and focus loss into
 * key and character frames on a phone link. Each test writes the "Events" switch and any "rkey"
 * mappings into the settings, builds a PhoneRig for one kind of phone, then builds a KeyInput on
 * the rig's host. It drives the KeyInput through Apply or direct calls and compares the frames the
 * link wrote, as hex, with frames built by KeyFrame and CharFrame. A key frame's mode is 1 for a
 * press, 0 for a release, and 2 for a single click when separate events are off. Many cases check
 * one rule from several sides: each press the phone saw is released once, with the press's code,
 * to the phone that got it, whatever modifiers, focus changes, screen turns or other windows do in
 * between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "core/Settings.h"
#include "screen/KeyInput.h"
#include "tests/screen/InputTestSupport.h"

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
// kPad marks a key from the number pad; the cases expect a keypad digit to behave differently from
// the same digit on the main keys.
constexpr Qt::KeyboardModifiers kPad = Qt::KeypadModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;

// One thing the user (or a skin window) does.
struct Step {
    // Kind picks which KeyInput entry point Apply calls. Turn is not a KeyInput call but a frame
    // fed into the link, so it does nothing when Apply gets no link.
    enum Kind { Press, Release, Typed, FocusOut, Turn } kind = Press;
    int key = 0;
    Qt::KeyboardModifiers mods;
    QString text;
    // A Release with repeat set is the key-up Qt sends between two auto-repeat presses; the cases
    // expect it to send nothing, so Down, RepeatUp, Repeat, Up gives press, press, release.
    bool repeat = false;
    // Holds the character for Typed and the screen mode for Turn; no step uses it for both.
    uint32_t ch = 0;
};
// text is UTF-8 and becomes the text Qt would attach to the press; it stays empty for keys that
// type nothing.
Step Down(int key, Qt::KeyboardModifiers mods = kNone, const char* text = "")
{
    return {Step::Press, key, mods, QString::fromUtf8(text), false, 0};
}
Step Repeat(int key, Qt::KeyboardModifiers mods = kNone) { return {Step::Press, key, mods, {}, true, 0}; }
Step Up(int key, Qt::KeyboardModifiers mods = kNone) { return {Step::Release, key, mods, {}, false, 0}; }
Step RepeatUp(int key, Qt::KeyboardModifiers mods = kNone) { return {Step::Release, key, mods, {}, true, 0}; }
// A character that arrives through OnChar rather than as a key event, as when another window
// passes one on; it has no key and no modifiers of its own.
Step Typed(uint32_t ch) { return {Step::Typed, 0, kNone, {}, false, ch}; }
Step FocusOut() { return {Step::FocusOut, 0, kNone, {}, false, 0}; }
// The phone reports a new screen mode (1 turns the arrow keys).
Step Turn(uint32_t mode) { return {Step::Turn, 0, kNone, {}, false, mode}; }

// Only key, modifiers and autoRepeat are set; every other KeyStroke member keeps its default.
KeyStroke Stroke(int key, Qt::KeyboardModifiers mods, bool repeat = false)
{
    KeyStroke s;
    s.key = key;
    s.modifiers = mods;
    s.autoRepeat = repeat;
    return s;
}

// link is needed only for Turn. Callers that drive two windows pass none, and then their Turn
// steps are skipped without a frame.
void Apply(KeyInput& keys, const Step& s, MemoryLink* link = nullptr)
{
    switch (s.kind) {
    case Step::Press: keys.OnKeyPress(Stroke(s.key, s.mods, s.repeat), s.text); break;
    case Step::Release: keys.OnKeyRelease(Stroke(s.key, s.mods, s.repeat)); break;
    case Step::Typed: keys.OnChar(s.ch); break;
    case Step::FocusOut: keys.OnFocusLost(); break;
    case Step::Turn:
        // The screen-mode frame body is a 1 followed by the mode as four big-endian bytes, the
        // same encoding BE32 gives key codes; mode 1 makes the arrow keys send other codes until
        // mode 0 comes back.
        if (link)
            link->Feed(MakeFrame(proto::MsgScreenMode, Concat({{1}, BE32(s.ch)})));
        break;
    }
}

// Stored "rkey%d" values: virtual key -> phone code.
using Mappings = std::vector<std::pair<int, int>>;

// Clears the settings first, then writes the "Events" switch and each mapping under Keys as
// rkey<virtual key> = code. With an empty list only the switch is written, so the built-in keys
// apply. For example {0x70, 196} writes rkey112 = 196, which the F1 case expects to win over F1's
// built-in 164.
void Store(bool events, const Mappings& mappings)
{
    ClearSettings();
    SetKeyEventsEnabled(events);
    for (const auto& [virtualKey, code] : mappings)
        WriteRegInt(QStringLiteral("Keys"), QStringLiteral("rkey%1").arg(virtualKey), code);
}

// Clearing on both sides keeps mappings or the event switch written by one test out of the next,
// including tests that write settings without Store.
class KeyInputTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }
};

// Each row gives a phone kind, the event switch, mappings, steps, and the exact frames the link
// must have written, in order. A fresh rig and KeyInput per row means no held key or modifier
// carries from one row into the next.
TEST_F(KeyInputTest, KeysAndCharactersBecomeExactFrames)
{
    struct Case {
        const char* name;
        Phone phone;
        // With true a key sends a press frame on key-down and a release frame on key-up; with
        // false it sends one click frame on key-down and nothing on key-up.
        bool events;
        Mappings mappings;
        std::vector<Step> steps;
        // Compared with everything the link wrote after the handshake; an empty list means no
        // frame at all.
        std::vector<Bytes> frames;
    } cases[] = {
        // Separate events or clicks.
        {"Left pressed and released", Phone::Plain, true, {},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"Left without separate events: one click", Phone::Plain, false, {},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {KeyFrame(2, 14)}},
        {"auto-repeat presses again and releases once", Phone::Plain, true, {},
         {Down(Qt::Key_Left), RepeatUp(Qt::Key_Left), Repeat(Qt::Key_Left), Up(Qt::Key_Left)},
         {KeyFrame(1, 14), KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"auto-repeat without separate events clicks again", Phone::Plain, false, {},
         {Down(Qt::Key_Left), RepeatUp(Qt::Key_Left), Repeat(Qt::Key_Left), Up(Qt::Key_Left)},
         {KeyFrame(2, 14), KeyFrame(2, 14)}},
        {"Enter is the centre key, not a character", Phone::Plain, true, {},
         {Down(Qt::Key_Return, kNone, "\r"), Up(Qt::Key_Return)}, {KeyFrame(1, 167), KeyFrame(0, 167)}},
        {"Ctrl+Enter", Phone::Plain, true, {},
         {Down(Qt::Key_Control, kCtrl), Down(Qt::Key_Return, kCtrl, "\r"), Up(Qt::Key_Return, kCtrl),
          Up(Qt::Key_Control)},
         {KeyFrame(1, 3), KeyFrame(0, 3)}},
        {"F4 has no phone key and no character", Phone::Plain, true, {},
         {Down(Qt::Key_F4), Up(Qt::Key_F4)}, {}},

        // Characters.
        {"a letter is a character", Phone::Plain, true, {},
         {Down(Qt::Key_A, kNone, "a"), Up(Qt::Key_A)}, {CharFrame('a')}},
        {"a shifted letter", Phone::Plain, true, {},
         {Down(Qt::Key_Shift, kShift), Down(Qt::Key_A, kShift, "A"), Up(Qt::Key_A, kShift), Up(Qt::Key_Shift)},
         {CharFrame('A')}},
        {"a character beyond 16 bits goes as its two halves", Phone::Plain, true, {},
         {Down(Qt::Key_unknown, kNone, "\xF0\x9F\x98\x80")}, {CharFrame(0xD83D), CharFrame(0xDE00)}},
        {"Escape types its control character", Phone::Plain, true, {},
         {Down(Qt::Key_Escape, kNone, "\x1B")}, {CharFrame(0x1B)}},
        {"Delete types nothing", Phone::Plain, true, {},
         {Down(Qt::Key_Delete, kNone, "\x7F"), Up(Qt::Key_Delete)}, {}},
        {"a typed carriage return is dropped", Phone::Plain, true, {}, {Typed('\r')}, {}},
        {"a typed character from another window", Phone::Plain, true, {}, {Typed(0x20AC)}, {CharFrame(0x20AC)}},

        // Digits.
        {"digit on a plain phone is a key", Phone::Plain, true, {},
         {Down(Qt::Key_5, kNone, "5"), Up(Qt::Key_5)}, {KeyFrame(1, 53), KeyFrame(0, 53)}},
        {"digit on a plain phone without separate events", Phone::Plain, false, {},
         {Down(Qt::Key_5, kNone, "5"), Up(Qt::Key_5)}, {KeyFrame(2, 53)}},
        {"digit on a digit-entry model", Phone::DigitModel, true, {},
         {Down(Qt::Key_5, kNone, "5"), Up(Qt::Key_5)}, {KeyFrame(1, 25), CharFrame('5'), KeyFrame(0, 25)}},
        {"digit on platform kind 3", Phone::Kind3, true, {},
         {Down(Qt::Key_5, kNone, "5"), Up(Qt::Key_5)}, {KeyFrame(2, 21), CharFrame('5', '5')}},
        {"Enter on platform kind 3 is a character", Phone::Kind3, true, {},
         {Down(Qt::Key_Return, kNone, "\r"), Up(Qt::Key_Return)}, {CharFrame(13)}},
        {"Ctrl+Enter on platform kind 3 is a character too", Phone::Kind3, true, {},
         {Down(Qt::Key_Return, kCtrl, "\r"), Up(Qt::Key_Return, kCtrl)}, {CharFrame(13)}},
        {"Ctrl+digit on a plain phone sends nothing", Phone::Plain, true, {},
         {Down(Qt::Key_Control, kCtrl), Down(Qt::Key_5, kCtrl, "5"), Up(Qt::Key_5, kCtrl), Up(Qt::Key_Control)},
         {}},
        {"Ctrl+digit on a digit-entry model sends the digit once", Phone::DigitModel, true, {},
         {Down(Qt::Key_Control, kCtrl), Down(Qt::Key_5, kCtrl, "5"), Up(Qt::Key_5, kCtrl), Up(Qt::Key_Control)},
         {KeyFrame(1, 25), CharFrame('5'), KeyFrame(0, 25)}},
        {"Ctrl+digit on platform kind 3", Phone::Kind3, true, {},
         {Down(Qt::Key_5, kCtrl, "5"), Up(Qt::Key_5, kCtrl)}, {KeyFrame(2, 21), CharFrame('5', '5')}},
        {"Shift+digit types the symbol", Phone::Plain, true, {},
         {Down(Qt::Key_Shift, kShift), Down(Qt::Key_Percent, kShift, "%"), Up(Qt::Key_Percent, kShift),
          Up(Qt::Key_Shift)},
         {CharFrame('%')}},
        {"a digit typed with Shift goes as a plain character", Phone::DigitModel, true, {},
         {Down(Qt::Key_1, kShift, "1"), Up(Qt::Key_1, kShift)}, {CharFrame('1')}},
        {"keypad digit on a plain phone is a character", Phone::Plain, true, {},
         {Down(Qt::Key_5, kPad, "5"), Up(Qt::Key_5, kPad)}, {CharFrame('5')}},
        {"keypad digit on a digit-entry model", Phone::DigitModel, true, {},
         {Down(Qt::Key_5, kPad, "5"), Up(Qt::Key_5, kPad)}, {KeyFrame(1, 25), CharFrame('5'), KeyFrame(0, 25)}},
        {"digit typed in another window, digit-entry model", Phone::DigitModel, true, {},
         {Typed('7')}, {KeyFrame(1, 25), CharFrame('7'), KeyFrame(0, 25)}},
        {"carriage return typed for platform kind 3", Phone::Kind3, true, {}, {Typed('\r')}, {CharFrame(13)}},

        // The user's key mappings.
        {"a mapping wins over the built-in key", Phone::Plain, true, {{0x70, 196}},
         {Down(Qt::Key_F1), Up(Qt::Key_F1)}, {KeyFrame(1, 196), KeyFrame(0, 196)}},
        {"digits are never mapped", Phone::Plain, true, {{0x30, 196}},
         {Down(Qt::Key_0, kNone, "0"), Up(Qt::Key_0)}, {KeyFrame(1, 48), KeyFrame(0, 48)}},
        {"a mapped letter is a key, not a character", Phone::Plain, true, {{0x41, 42}},
         {Down(Qt::Key_A, kNone, "a"), Up(Qt::Key_A)}, {KeyFrame(1, 42), KeyFrame(0, 42)}},
        {"a mapping to 0 switches a key off", Phone::Plain, true, {{0x25, 0}},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {}},
        {"a negative mapping is ignored", Phone::Plain, true, {{0x25, -5}},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"a mapping beyond the code range is ignored", Phone::Plain, true, {{0x25, 0x10000}},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"the largest mapping is taken", Phone::Plain, true, {{0x25, 0xFFFF}},
         {Down(Qt::Key_Left), Up(Qt::Key_Left)}, {KeyFrame(1, 0xFFFF), KeyFrame(0, 0xFFFF)}},
        {"Ctrl+Enter comes before a mapping of Enter", Phone::Plain, true, {{0x0D, 196}},
         {Down(Qt::Key_Return, kCtrl), Up(Qt::Key_Return, kCtrl), Down(Qt::Key_Return), Up(Qt::Key_Return)},
         {KeyFrame(1, 3), KeyFrame(0, 3), KeyFrame(1, 196), KeyFrame(0, 196)}},
        {"platform kind 3 takes Enter as a character despite a mapping", Phone::Kind3, true, {{0x0D, 196}},
         {Down(Qt::Key_Return, kNone, "\r"), Up(Qt::Key_Return)}, {CharFrame(13)}},

        // Nothing without a link.
        {"no link: nothing is sent", Phone::None, true, {},
         {Down(Qt::Key_Left), Up(Qt::Key_Left), Down(Qt::Key_A, kNone, "a"), Typed('x'), Down(Qt::Key_5, kCtrl, "5")},
         {}},

        // Modifiers come from the events and end with the focus.
        {"no Ctrl left over after a focus change", Phone::DigitModel, true, {},
         {Down(Qt::Key_Control, kCtrl), FocusOut(), Typed('5'), Down(Qt::Key_Return, kNone, "\r"), Up(Qt::Key_Return)},
         {KeyFrame(1, 25), CharFrame('5'), KeyFrame(0, 25), KeyFrame(1, 167), KeyFrame(0, 167)}},
        {"Ctrl held while typing in another window", Phone::DigitModel, true, {},
         {Down(Qt::Key_Control, kCtrl), Typed('5')}, {}},
        {"Ctrl released elsewhere: the next key says so", Phone::Plain, true, {},
         {Down(Qt::Key_Control, kCtrl), Down(Qt::Key_F1), Up(Qt::Key_F1)},
         {KeyFrame(1, 164), KeyFrame(0, 164)}},
        {"no Shift left over after a focus change", Phone::DigitModel, true, {},
         {Down(Qt::Key_Shift, kShift), FocusOut(), Typed('5')}, {KeyFrame(1, 25), CharFrame('5'), KeyFrame(0, 25)}},
        {"Shift held while typing in another window", Phone::DigitModel, true, {},
         {Down(Qt::Key_Shift, kShift), Typed('5')}, {CharFrame('5')}},

        // Every press the phone saw is released.
        {"a key held when the focus goes is released", Phone::Plain, true, {},
         {Down(Qt::Key_Left), Down(Qt::Key_F2), FocusOut()},
         {KeyFrame(1, 14), KeyFrame(1, 165), KeyFrame(0, 14), KeyFrame(0, 165)}},
        {"focus loss without separate events sends nothing more", Phone::Plain, false, {},
         {Down(Qt::Key_Left), FocusOut()}, {KeyFrame(2, 14)}},
        {"Ctrl arriving while F1 is held: the press is released", Phone::Plain, true, {},
         {Down(Qt::Key_F1), Down(Qt::Key_Control, kCtrl), Up(Qt::Key_F1, kCtrl), Up(Qt::Key_Control)},
         {KeyFrame(1, 164), KeyFrame(0, 164)}},
        {"Shift arriving while a digit is held: the digit is released", Phone::Plain, true, {},
         {Down(Qt::Key_5, kNone, "5"), Down(Qt::Key_Shift, kShift), Up(Qt::Key_Percent, kShift)},
         {KeyFrame(1, 53), KeyFrame(0, 53)}},
        // Releases go only for presses the phone saw.
        {"Alt+Left with Alt let go first: no press, so no release", Phone::Plain, true, {},
         {Down(Qt::Key_Alt, kAlt), Down(Qt::Key_Left, kAlt), Up(Qt::Key_Alt), Up(Qt::Key_Left)}, {}},
        {"a key released after the focus came back is released once", Phone::Plain, true, {},
         {Down(Qt::Key_Left), FocusOut(), Up(Qt::Key_Left)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"a key-up without its key-down", Phone::Plain, true, {}, {Up(Qt::Key_F1), Up(Qt::Key_Return)}, {}},
        {"a repeat that maps elsewhere ends the earlier press", Phone::Plain, true, {},
         {Down(Qt::Key_F1), Down(Qt::Key_Control, kCtrl), Repeat(Qt::Key_F1, kCtrl), Up(Qt::Key_F1, kCtrl)},
         {KeyFrame(1, 164), KeyFrame(0, 164), KeyFrame(1, 174), KeyFrame(0, 174)}},
        {"Alt pressed while Left is held: Left is still released", Phone::Plain, true, {},
         {Down(Qt::Key_Left), Down(Qt::Key_Alt, kAlt), Up(Qt::Key_Left, kAlt), Up(Qt::Key_Alt)},
         {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"Alt pressed while F1 is held, then an Alt chord of F1", Phone::Plain, true, {},
         {Down(Qt::Key_F1), Down(Qt::Key_Alt, kAlt), Up(Qt::Key_F1, kAlt), Down(Qt::Key_F1, kAlt),
          Up(Qt::Key_F1, kAlt), Up(Qt::Key_Alt)},
         {KeyFrame(1, 164), KeyFrame(0, 164)}},
        {"without separate events a release after Alt sends nothing", Phone::Plain, false, {},
         {Down(Qt::Key_Left), Down(Qt::Key_Alt, kAlt), Up(Qt::Key_Left, kAlt), Up(Qt::Key_Alt)},
         {KeyFrame(2, 14)}},
        // The phone turning between press and release changes what an arrow key sends, not the
        // code of the release that ends a press.
        {"the phone turns while Left is held", Phone::Plain, true, {},
         {Down(Qt::Key_Left), Turn(1), Up(Qt::Key_Left), Down(Qt::Key_Left), Turn(0), Up(Qt::Key_Left)},
         {KeyFrame(1, 14), KeyFrame(0, 14), KeyFrame(1, 16), KeyFrame(0, 16)}},
        {"a repeat after the phone turned ends the earlier press", Phone::Plain, true, {},
         {Down(Qt::Key_Left), Turn(1), Repeat(Qt::Key_Left), Up(Qt::Key_Left)},
         {KeyFrame(1, 14), KeyFrame(0, 14), KeyFrame(1, 16), KeyFrame(0, 16)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are written before the rig and KeyInput exist, the same order every other test
        // here keeps.
        Store(c.events, c.mappings);
        // PhoneRig clears the handshake frames, so rig.link.writes holds only what the key input
        // sent; for Phone::None the host's link stays null.
        PhoneRig rig(c.phone);
        KeyInput keys(rig.host, NativeKeyCodes::None);
        for (const Step& s : c.steps)
            Apply(keys, s, &rig.link);
        // Comparing hex strings makes a failing row print which bytes of which frame differ.
        EXPECT_EQ(Hex(rig.link.writes), Hex(c.frames));
    }
}

// Press a key, press and release Shift, Ctrl and Alt in every order around it (before it, while it
// is held, let go before or after it), release the key: a press the phone got is released exactly
// once, with the press's code, whatever modifiers are down when the key comes up.
TEST_F(KeyInputTest, EveryPressIsReleasedOnceWhateverTheModifiersDo)
{
    // The key the modifier uses, the flag it adds to the held set, and a name for the failure
    // trace.
    struct Modifier {
        int key;
        Qt::KeyboardModifier flag;
        const char* name;
    };
    const Modifier modifiers[] = {{Qt::Key_Shift, Qt::ShiftModifier, "Shift"},
                                  {Qt::Key_Control, Qt::ControlModifier, "Ctrl"},
                                  {Qt::Key_Alt, Qt::AltModifier, "Alt"}};
    // When a modifier goes down and comes up, relative to the key.
    enum Down { Never, BeforeKey, WhileHeld };
    // Never with AfterKeyUp stands for a modifier left alone, which is why five roles cover every
    // case: never, or down before or while the key is held and up before or after it.
    enum Up { BeforeKeyUp, AfterKeyUp };
    struct Role {
        Down down;
        Up up;
    };
    const Role roles[] = {{Never, AfterKeyUp},       {BeforeKey, BeforeKeyUp}, {BeforeKey, AfterKeyUp},
                          {WhileHeld, BeforeKeyUp}, {WhileHeld, AfterKeyUp}};
    // code is sent without Ctrl, codeWithCtrl with it. F1's two codes differ, 164 and 174, so a
    // release sent with the code of the modifiers at key-up rather than those at press would show.
    // digit marks Key_5, which a plain phone takes as key 53 only without Shift or Ctrl.
    struct Key {
        int key;
        uint32_t code, codeWithCtrl;
        bool digit;
    };
    const Key keys[] = {{Qt::Key_Left, 14, 14, false}, {Qt::Key_F1, 164, 174, false}, {Qt::Key_5, 53, 53, true}};

    // Stored once, with separate events on, so every press that is sent expects a matching release
    // frame.
    Store(true, {});
    int sequences = 0;
    // Loops over 3 keys, 5 roles for each of the three modifiers, and the 6 orders in which
    // modifiers sharing a role go down or up.
    for (const Key& k : keys) {
        for (const Role& r0 : roles) {
            for (const Role& r1 : roles) {
                for (const Role& r2 : roles) {
                    const Role role[3] = {r0, r1, r2};
                    int order[3] = {0, 1, 2};
                    // Starting from the sorted order {0, 1, 2}, next_permutation visits all six
                    // orders and returns false after the last.
                    do {
                        PhoneRig rig(Phone::Plain);
                        KeyInput input(rig.host, NativeKeyCodes::None);
                        // held mirrors what Qt would report: a modifier's key-down already carries
                        // its own flag, and its key-up no longer does.
                        Qt::KeyboardModifiers held;
                        std::string trace;
                        auto press = [&](int m) {
                            held |= modifiers[m].flag;
                            // Modifier key-downs carry no text, so they can only change the
                            // modifiers the next stroke carries.
                            input.OnKeyPress(Stroke(modifiers[m].key, held), QString());
                            trace += std::string(" +") + modifiers[m].name;
                        };
                        auto release = [&](int m) {
                            // The flag is cleared before the release is sent, since Qt reports a
                            // modifier's key-up without that modifier.
                            held &= ~Qt::KeyboardModifiers(modifiers[m].flag);
                            input.OnKeyRelease(Stroke(modifiers[m].key, held));
                            trace += std::string(" -") + modifiers[m].name;
                        };
                        for (int m : order)
                            if (role[m].down == BeforeKey)
                                press(m);
                        // The expected frames depend only on the modifiers down at the key's
                        // press; modifiers that change later must change neither whether a release
                        // comes nor its code.
                        const Qt::KeyboardModifiers atPress = held;
                        // No text is passed, so this press can only produce key frames, never a
                        // character.
                        input.OnKeyPress(Stroke(k.key, held), QString());
                        trace += " +key";
                        // A modifier arriving while the key is held must not send a release early,
                        // send a second press, or change the code the key's release will carry.
                        for (int m : order)
                            if (role[m].down == WhileHeld)
                                press(m);
                        // Letting modifiers go before the key means the key-up can carry fewer,
                        // none, or other modifiers than the press did.
                        for (int m : order)
                            if (role[m].down != Never && role[m].up == BeforeKeyUp)
                                release(m);
                        // The release carries the modifiers held now, not atPress; KeyInput has to
                        // recall the press's code on its own.
                        input.OnKeyRelease(Stroke(k.key, held));
                        trace += " -key";
                        for (int m : order)
                            if (role[m].down != Never && role[m].up == AfterKeyUp)
                                release(m);
                        // Added after the sequence has run, because the trace string is built only
                        // while it runs; it lists each key-down (+) and key-up (-) in order.
                        SCOPED_TRACE("key " + std::to_string(k.key) + ":" + trace);
                        ++sequences;

                        // What the key press itself sends: nothing for an Alt chord (the menu
                        // bar's) and for a digit with Shift or Ctrl (a character, or nothing).
                        const bool ctrl = atPress.testFlag(Qt::ControlModifier);
                        // Alt without Ctrl is a chord for the menu bar and sends no frame. With
                        // Ctrl down too the key is sent with its Ctrl code: Alt and Ctrl at F1's
                        // press give systemChord false and expect 174 pressed and released.
                        const bool systemChord = atPress.testFlag(Qt::AltModifier) && !ctrl;
                        // With no text passed, a digit with Ctrl or Shift at its press is expected
                        // to send nothing at all on this plain phone, and its release must then
                        // send nothing either.
                        const bool digitAsCharacter =
                            k.digit && (ctrl || atPress.testFlag(Qt::ShiftModifier));
                        std::vector<Bytes> expected;
                        if (!systemChord && !digitAsCharacter) {
                            const uint32_t code = ctrl ? k.codeWithCtrl : k.code;
                            expected = {KeyFrame(1, code), KeyFrame(0, code)};
                        }
                        // ASSERT ends the test at the first failing sequence, so one fault yields
                        // one failure instead of hundreds.
                        ASSERT_EQ(Hex(rig.link.writes), Hex(expected));
                    } while (std::next_permutation(std::begin(order), std::end(order)));
                }
            }
        }
    }
    // 3 keys × 5 × 5 × 5 roles × 6 orders gives 2250 sequences; a lower count means a loop ended
    // early.
    EXPECT_EQ(sequences, 3 * 5 * 5 * 5 * 6);
}

// Several phones are shown, each in its own window with its own key input. The key-up of a press
// reaches the window that has the keyboard then; the release still goes to the phone that got the
// press, once, and never to another phone.
TEST_F(KeyInputTest, AReleaseGoesToThePhoneThatGotThePress)
{
    struct Case {
        const char* name;
        std::vector<std::pair<char, Step>> steps;  // 'a' or 'b': the window the step happens in
        // Checking each phone's frames separately catches a release sent to the wrong phone even
        // when the right phone also got one.
        std::vector<Bytes> toA, toB;
    } cases[] = {
        {"key-up in the other window", {{'a', Down(Qt::Key_Left)}, {'b', Up(Qt::Key_Left)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {}},
        {"key-up in the other window with Alt down by then",
         {{'a', Down(Qt::Key_F2)}, {'b', Down(Qt::Key_Alt, kAlt)}, {'b', Up(Qt::Key_F2, kAlt)}, {'b', Up(Qt::Key_Alt)}},
         {KeyFrame(1, 165), KeyFrame(0, 165)}, {}},
        {"the first window lost the focus first",
         {{'a', Down(Qt::Key_Left)}, {'a', FocusOut()}, {'b', Up(Qt::Key_Left)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {}},
        {"the key repeats in the other window after the focus moved",
         {{'a', Down(Qt::Key_Left)}, {'a', FocusOut()}, {'b', Repeat(Qt::Key_Left)}, {'b', Up(Qt::Key_Left)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"the key repeats in the other window without a focus loss",
         {{'a', Down(Qt::Key_Left)}, {'b', Repeat(Qt::Key_Left)}, {'b', Up(Qt::Key_Left)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {KeyFrame(1, 14), KeyFrame(0, 14)}},
        {"two keys held in two windows",
         {{'a', Down(Qt::Key_Left)}, {'b', Down(Qt::Key_Right)}, {'b', Up(Qt::Key_Left)}, {'a', Up(Qt::Key_Right)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {KeyFrame(1, 15), KeyFrame(0, 15)}},
        {"the other window losing the focus ends none of the first's presses",
         {{'a', Down(Qt::Key_Left)}, {'b', FocusOut()}, {'a', Up(Qt::Key_Left)}},
         {KeyFrame(1, 14), KeyFrame(0, 14)}, {}},
    };
    // Both KeyInputs run on one thread, and the expected frames require inB's key-up to end the
    // press inA sent. A repeat that reaches B starts and ends its own press on B, after A's press
    // has been released.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store(true, {});
        PhoneRig a(Phone::Plain), b(Phone::Plain);
        KeyInput inA(a.host, NativeKeyCodes::None), inB(b.host, NativeKeyCodes::None);
        // No link is passed, so these rows never use Turn.
        for (const auto& [window, step] : c.steps)
            Apply(window == 'a' ? inA : inB, step);
        EXPECT_EQ(Hex(a.link.writes), Hex(c.toA));
        EXPECT_EQ(Hex(b.link.writes), Hex(c.toB));
    }
}

// The host's link is swapped between press and release, as when the view switches to another phone
// while a key is held.
TEST_F(KeyInputTest, AReleaseFollowsThePressWhenTheViewShowsAnotherPhone)
{
    PhoneRig a(Phone::Plain), b(Phone::Plain);
    KeyInput keys(a.host, NativeKeyCodes::None);
    keys.OnKeyPress(Stroke(Qt::Key_Left, kNone), QString());
    // The view shows phone B now; phone A is still there.
    a.host.link = &b.link;
    // The key-up counts as used even though its release went to phone A rather than the phone now
    // shown.
    EXPECT_TRUE(keys.OnKeyRelease(Stroke(Qt::Key_Left, kNone)));
    EXPECT_EQ(Hex(a.link.writes), Hex({KeyFrame(1, 14), KeyFrame(0, 14)}));
    EXPECT_TRUE(b.link.writes.empty());

    // A press whose phone is gone ends without a frame to anyone, and nothing is left held.
    auto gone = std::make_unique<PhoneRig>(Phone::Plain);
    // A separate host, so pointing it at another link leaves the KeyInput above untouched.
    FakeInputHost host;
    host.link = &gone->link;
    KeyInput other(host, NativeKeyCodes::None);
    other.OnKeyPress(Stroke(Qt::Key_F1, kNone), QString());
    host.link = &b.link;
    // The phone that got the F1 press is destroyed while the press is still held; its release and
    // the focus loss after it must send nothing to phone B.
    gone.reset();
    other.OnKeyRelease(Stroke(Qt::Key_F1, kNone));
    other.OnFocusLost();
    EXPECT_TRUE(b.link.writes.empty());
    // The held-key record is per thread and outlives any one KeyInput; it must be empty even
    // though the press's phone was gone when the key came up.
    EXPECT_TRUE(HeldPhoneKeys::OfThisThread().Empty());
}

// Destroying a KeyInput while a key is held sends that key's release to its phone; Up's code is
// 16, as in BuiltInKeys.
TEST_F(KeyInputTest, AKeyInputThatGoesReleasesWhatItHeld)
{
    PhoneRig a(Phone::Plain);
    {
        KeyInput keys(a.host, NativeKeyCodes::None);
        keys.OnKeyPress(Stroke(Qt::Key_Up, kNone), QString());
    }
    EXPECT_EQ(Hex(a.link.writes), Hex({KeyFrame(1, 16), KeyFrame(0, 16)}));
    EXPECT_TRUE(HeldPhoneKeys::OfThisThread().Empty());
}

// A code of 0 means the key has no phone key. Ctrl changes Return to 3 and F1 and F2 to their
// second codes, but F3 stays 180; the keypad Enter sends the same 167 as Return.
TEST_F(KeyInputTest, BuiltInKeys)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        uint32_t code;
    } cases[] = {
        {Qt::Key_Return, kNone, 167}, {Qt::Key_Return, kCtrl, 3}, {Qt::Key_Enter, kPad, 167},
        {Qt::Key_Left, kNone, 14},    {Qt::Key_Up, kNone, 16},    {Qt::Key_Right, kNone, 15},
        {Qt::Key_Down, kNone, 17},    {Qt::Key_F1, kNone, 164},   {Qt::Key_F1, kCtrl, 174},
        {Qt::Key_F2, kNone, 165},     {Qt::Key_F2, kCtrl, 175},   {Qt::Key_F3, kNone, 180},
        {Qt::Key_F5, kNone, 18},      {Qt::Key_F6, kNone, 23},    {Qt::Key_F8, kNone, 179},
        {Qt::Key_F9, kNone, 21},      {Qt::Key_F3, kCtrl, 180},   {Qt::Key_F4, kNone, 0},
        {Qt::Key_F7, kNone, 0},       {Qt::Key_F10, kNone, 0},    {Qt::Key_F12, kNone, 0},
        {Qt::Key_Delete, kNone, 0},   {Qt::Key_Home, kNone, 0},
    };
    // Every row runs with events on and off: on expects press and release, off one click frame,
    // and a code of 0 nothing either way.
    for (bool events : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "Qt key " << std::hex << c.key << " mods " << int(c.mods)
                                            << " events " << events);
            Store(events, {});
            PhoneRig rig(Phone::Plain);
            KeyInput keys(rig.host, NativeKeyCodes::None);
            // Strokes carry no text, so keys without a phone code cannot fall back to typing a
            // character.
            keys.OnKeyPress(Stroke(c.key, c.mods), QString());
            keys.OnKeyRelease(Stroke(c.key, c.mods));
            std::vector<Bytes> expected;
            if (c.code != 0 && events)
                expected = {KeyFrame(1, c.code), KeyFrame(0, c.code)};
            else if (c.code != 0)
                expected = {KeyFrame(2, c.code)};
            EXPECT_EQ(Hex(rig.link.writes), Hex(expected));
        }
    }
}

// The mapping is written before the rig and KeyInput exist, and the fixture clears it afterwards;
// F5's built-in code 18 becomes 196.
TEST_F(KeyInputTest, SlotMappingWrittenBySettingsPageIsUsed)
{
    // Off-Hook on F5 (table index 4) replaces the built-in ABC key there.
    SetKeyMapping(KeySlotOffHook, 4);
    PhoneRig rig(Phone::Plain);
    KeyInput keys(rig.host, NativeKeyCodes::None);
    keys.OnKeyPress(Stroke(Qt::Key_F5, kNone), QString());
    keys.OnKeyRelease(Stroke(Qt::Key_F5, kNone));
    EXPECT_EQ(Hex(rig.link.writes), Hex({KeyFrame(1, 196), KeyFrame(0, 196)}));
}

// The return value tells whether the key filter consumes the event. With a link, key-downs are
// used when they map to a phone key or type text, and key-ups are used except a digit's with Shift
// or Ctrl; without a link nothing is used.
TEST_F(KeyInputTest, WhatTheKeyFilterUsesUp)
{
    struct Case {
        const char* name;
        Phone phone;
        bool press;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool used;
    } cases[] = {
        {"mapped key-down", Phone::Plain, true, Qt::Key_Left, kNone, "", true},
        {"unmapped key-down without text", Phone::Plain, true, Qt::Key_F4, kNone, "", false},
        {"unmapped key-down that types", Phone::Plain, true, Qt::Key_A, kNone, "a", true},
        {"Ctrl+digit key-down", Phone::Plain, true, Qt::Key_5, kCtrl, "5", false},
        {"key-up of a mapped key", Phone::Plain, false, Qt::Key_Left, kNone, "", true},
        {"key-up of an unmapped key", Phone::Plain, false, Qt::Key_F4, kNone, "", true},
        {"key-up of a letter", Phone::Plain, false, Qt::Key_A, kNone, "", true},
        {"key-up of a digit with Shift", Phone::Plain, false, Qt::Key_5, kShift, "", false},
        {"key-up of a digit with Ctrl", Phone::Plain, false, Qt::Key_5, kCtrl, "", false},
        {"no link: key-down", Phone::None, true, Qt::Key_Left, kNone, "", false},
        {"no link: typing", Phone::None, true, Qt::Key_A, kNone, "a", false},
        {"no link: key-up", Phone::None, false, Qt::Key_Left, kNone, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneRig rig(c.phone);
        KeyInput keys(rig.host, NativeKeyCodes::None);
        const KeyStroke s = Stroke(c.key, c.mods);
        // Text is read as Latin-1 here, and key-ups take none.
        EXPECT_EQ(c.press ? keys.OnKeyPress(s, QString::fromLatin1(c.text)) : keys.OnKeyRelease(s), c.used);
    }
}

// WantsKeyPress only asks whether a key-down would go to the phone. rkey65 = 42 maps the A key, as
// 0x41 does in the frame cases, so A is wanted while B is not. Events is left unset here.
TEST_F(KeyInputTest, KeysKeptFromShortcuts)
{
    WriteRegInt(QStringLiteral("Keys"), QStringLiteral("rkey65"), 42);
    struct Case {
        const char* name;
        Phone phone;
        int key;
        Qt::KeyboardModifiers mods;
        bool wanted;
    } cases[] = {
        {"built-in key", Phone::Plain, Qt::Key_F3, kNone, true},
        {"Ctrl+F1", Phone::Plain, Qt::Key_F1, kCtrl, true},
        {"mapped letter", Phone::Plain, Qt::Key_A, kNone, true},
        {"unmapped letter", Phone::Plain, Qt::Key_B, kNone, false},
        {"digit as a key", Phone::Plain, Qt::Key_1, kNone, true},
        {"digit as a character", Phone::DigitModel, Qt::Key_1, kNone, false},
        {"Ctrl+digit", Phone::Plain, Qt::Key_1, kCtrl, false},
        {"Enter on platform kind 3", Phone::Kind3, Qt::Key_Return, kNone, false},
        {"no link", Phone::None, Qt::Key_F3, kNone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneRig rig(c.phone);
        KeyInput keys(rig.host, NativeKeyCodes::None);
        EXPECT_EQ(keys.WantsKeyPress(Stroke(c.key, c.mods)), c.wanted);
        // Asking must never send a frame.
        EXPECT_TRUE(rig.link.writes.empty());
    }
}

// MapKeyToPhone takes virtual-key numbers from vk, not Qt keys. Without a link each digit maps to
// its own value ('5' gives 53); on a digit-entry model digits map to 0. Values 0, -1 and 0x1000
// all give 0.
TEST_F(KeyInputTest, MapKeyToPhoneFollowsLinkAndCtrl)
{
    PhoneRig none(Phone::None), digits(Phone::DigitModel);
    KeyInput withoutLink(none.host, NativeKeyCodes::None), digitModel(digits.host, NativeKeyCodes::None);
    for (int d = '0'; d <= '9'; ++d) {
        EXPECT_EQ(withoutLink.MapKeyToPhone(d), uint32_t(d));
        EXPECT_EQ(digitModel.MapKeyToPhone(d), 0u);
    }
    EXPECT_EQ(withoutLink.MapKeyToPhone(vk::Left), 14u);
    EXPECT_EQ(withoutLink.MapKeyToPhone(0), 0u);
    EXPECT_EQ(withoutLink.MapKeyToPhone(-1), 0u);
    EXPECT_EQ(withoutLink.MapKeyToPhone(0x1000), 0u);
    // The Ctrl flag follows the key messages.
    withoutLink.PreTranslateMessage({KeyMessageType::KeyDown, vk::Control, kCtrl});
    // The Ctrl flag is set from a key-down message, and with it F1 maps to its Ctrl code 174.
    EXPECT_TRUE(withoutLink.CtrlDown());
    EXPECT_EQ(withoutLink.MapKeyToPhone(vk::F1), 174u);
    // This key-up is of vk::Menu and still lists Ctrl in its modifiers, yet the flag is expected
    // to drop, and F1 goes back to 164.
    withoutLink.PreTranslateMessage({KeyMessageType::KeyUp, vk::Menu, kCtrl});
    EXPECT_FALSE(withoutLink.CtrlDown());
    EXPECT_EQ(withoutLink.MapKeyToPhone(vk::F1), 164u);
}

// SendKeyEvent takes a code and a mode from another window. With events on, modes 0 to 2 pass
// unchanged; with events off, a press becomes a click, a release is dropped, and mode 3 is dropped
// either way.
TEST_F(KeyInputTest, SendersForOtherWindows)
{
    struct Case {
        bool events;
        uint8_t mode;
        std::vector<Bytes> frames;
    } cases[] = {
        {true, 0, {KeyFrame(0, 198)}},  {true, 1, {KeyFrame(1, 198)}},  {true, 2, {KeyFrame(2, 198)}},
        {true, 3, {}},                  {false, 0, {}},                 {false, 1, {KeyFrame(2, 198)}},
        {false, 2, {KeyFrame(2, 198)}}, {false, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "events " << c.events << " mode " << int(c.mode));
        Store(c.events, {});
        PhoneRig rig(Phone::Plain), none(Phone::None);
        // noLink gets the same calls but has no link to write to; only rig's writes are compared.
        KeyInput keys(rig.host, NativeKeyCodes::None), noLink(none.host, NativeKeyCodes::None);
        keys.SendKeyEvent(198, c.mode);
        noLink.SendKeyEvent(198, c.mode);
        EXPECT_EQ(Hex(rig.link.writes), Hex(c.frames));
    }
    PhoneRig rig(Phone::Kind3);
    KeyInput keys(rig.host, NativeKeyCodes::None);
    // A code above 16 bits from another window goes as one character frame carrying both halves,
    // unlike typed key text beyond 16 bits, which goes as two frames.
    keys.SendCharEvent(0x10041);
    keys.SendCharEvent('5');  // the sender passes digits on unchanged
    EXPECT_EQ(Hex(rig.link.writes), Hex({CharFrame(0x10041), CharFrame('5')}));
}

// Task list sends only a press, whose release comes from a timer; the simulate buttons each send
// one click. KeyButtonEnabled gives nullopt for Hash and OnOff in both cases; the others are
// enabled only with a link.
TEST_F(KeyInputTest, SimulateKeyButtons)
{
    struct Case {
        int command;
        std::vector<Bytes> frames;
        std::optional<bool> enabledWithLink, enabledWithout;
    } cases[] = {
        {kCmdOpenTaskList, {KeyFrame(1, 180)}, true, false},
        {kCmdSimulateAbc, {KeyFrame(2, 18)}, true, false},
        {kCmdSimulateClear, {KeyFrame(2, 1)}, true, false},
        {kCmdSimulateStar, {KeyFrame(2, 42)}, true, false},
        {kCmdSimulateHash, {KeyFrame(2, 127)}, std::nullopt, std::nullopt},
        {kCmdSimulateOnOff, {KeyFrame(2, 166)}, std::nullopt, std::nullopt},
    };
    // The buttons send the same whatever "Events" says.
    for (bool events : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "command " << c.command << " events " << events);
            Store(events, {});
            PhoneRig rig(Phone::Plain), none(Phone::None);
            KeyInput keys(rig.host, NativeKeyCodes::None), noLink(none.host, NativeKeyCodes::None);
            // Both KeyInputs report every listed command as handled, even the one without a link,
            // which sends nothing.
            EXPECT_TRUE(keys.OnKeyButton(c.command));
            EXPECT_TRUE(noLink.OnKeyButton(c.command));
            EXPECT_EQ(Hex(rig.link.writes), Hex(c.frames));
            // Without a link the task-list button starts no release timer.
            EXPECT_TRUE(none.host.timers.empty());
            EXPECT_EQ(keys.KeyButtonEnabled(c.command), c.enabledWithLink);
            EXPECT_EQ(noLink.KeyButtonEnabled(c.command), c.enabledWithout);
        }
    }
    PhoneRig rig(Phone::Plain);
    KeyInput keys(rig.host, NativeKeyCodes::None);
    // An unknown command is not handled, gives no enabled state, and sends nothing.
    EXPECT_FALSE(keys.OnKeyButton(32774));
    EXPECT_FALSE(keys.KeyButtonEnabled(32774).has_value());
    EXPECT_TRUE(rig.link.writes.empty());
}

// The task-list button sends a press and starts timer 2 at 2000 ms; OnTaskListTimer sends the
// release and kills that timer.
TEST_F(KeyInputTest, TaskListKeyReleasedByItsTimer)
{
    PhoneRig rig(Phone::Plain);
    KeyInput keys(rig.host, NativeKeyCodes::None);
    keys.OnKeyButton(kCmdOpenTaskList);
    EXPECT_EQ(rig.host.timers, (std::map<int, int>{{2, 2000}}));
    EXPECT_EQ(Hex(rig.link.writes), Hex({KeyFrame(1, 180)}));
    keys.OnTaskListTimer();
    EXPECT_TRUE(rig.host.timers.empty());
    EXPECT_EQ(Hex(rig.link.writes), Hex({KeyFrame(1, 180), KeyFrame(0, 180)}));

    // The link went away before the timer: the timer still stops, nothing is sent.
    keys.OnKeyButton(kCmdOpenTaskList);
    rig.host.link = nullptr;
    // With no link by then the timer still stops, and the write count stays at three: press and
    // release from the first round plus the second press.
    keys.OnTaskListTimer();
    EXPECT_TRUE(rig.host.timers.empty());
    EXPECT_EQ(rig.link.writes.size(), 3u);

    // Another phone shown by then never saw the press: it gets no release either.
    PhoneRig other(Phone::Plain);
    rig.host.link = &rig.link;
    // The press goes to rig's link, making four writes there.
    keys.OnKeyButton(kCmdOpenTaskList);
    EXPECT_EQ(rig.link.writes.size(), 4u);
    rig.host.link = &other.link;
    // The host now shows other; the release must not reach a phone that never saw the press, and
    // the timer still stops.
    keys.OnTaskListTimer();
    EXPECT_TRUE(rig.host.timers.empty());
    EXPECT_TRUE(other.link.writes.empty());
}

}  // namespace
