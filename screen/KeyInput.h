#pragma once
// The keyboard half of the phone view: the key filter, the key model (built-in keys and the
// user's key mappings), typed characters and digits, the key senders used by skin windows,
// Studio and the keep-alive, and the "Simulate keys" buttons. It needs no window: the view hands
// in its key events and sends through its active link.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <Qt>

#include "link/PhoneLink.h"
#include "screen/ViewFeature.h"
#include "screen/VirtualKeys.h"

class ViewInputHost;

// PhoneScanCode values the key model sends by itself.
namespace phonekey {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t KeypadC = 1;
inline constexpr uint32_t CtrlEnter = 3;
inline constexpr uint32_t CursorLeft = 14;
inline constexpr uint32_t CursorRight = 15;
inline constexpr uint32_t CursorUp = 16;
inline constexpr uint32_t CursorDown = 17;
inline constexpr uint32_t KeypadPencil = 18;  // ABC
inline constexpr uint32_t DigitPrefix = 21;   // clicked before a digit on platform kind 3
inline constexpr uint32_t DigitShift = 25;    // held around a digit on the digit-entry models
inline constexpr uint32_t KeypadStar = 42;
inline constexpr uint32_t KeypadHash = 127;
inline constexpr uint32_t LeftSoftkey = 164;
inline constexpr uint32_t RightSoftkey = 165;
inline constexpr uint32_t OnOff = 166;
inline constexpr uint32_t CursorCenter = 167;
inline constexpr uint32_t ApplicationKey = 180;
inline constexpr uint32_t KeepAlive = 198;
// Largest code a stored key mapping may name; the settings file is hand-editable.
inline constexpr int kMaxMappedCode = 0xFFFF;
}  // namespace phonekey

// Commands of the "Simulate keys" toolbar.
enum KeyButtonCommand : int {
    kCmdOpenTaskList = 32773,
    kCmdSimulateAbc = 32772,
    kCmdSimulateClear = 32783,
    kCmdSimulateStar = 32784,
    kCmdSimulateHash = 32836,
    kCmdSimulateOnOff = 32839,
};
// The view timer that releases the application key the task-list button pressed.
inline constexpr int kTaskListTimerId = 2;
inline constexpr int kTaskListReleaseMs = 2000;

// True when the phone takes digits as characters rather than as key events.
bool PhoneEntersDigitsAsCharacters(const CPhoneLink& link);

enum class KeyMessageType { KeyDown, KeyUp };
struct KeyMessage {
    KeyMessageType type = KeyMessageType::KeyDown;
    int virtualKey = 0;  // Windows virtual-key code
    Qt::KeyboardModifiers modifiers;
};

// Phone keys sent as pressed and not yet released, by PC key. Every key input of a thread shares
// one record: the key-up may reach another window than its key-down did (another phone's window
// became active in between), and it still ends the press on the phone that got it.
class HeldPhoneKeys {
public:
    struct Press {
        uint32_t wireCode = 0;  // as sent, so the release carries the very same code
        LinkHandle link = 0;
        const void* owner = nullptr;  // the key input that sent it
    };
    static HeldPhoneKeys& OfThisThread();

    const Press* Find(int virtualKey) const;
    void Add(int virtualKey, const Press& press) { presses_[virtualKey] = press; }
    std::optional<Press> Take(int virtualKey);
    std::vector<Press> TakeAllOf(const void* owner);
    bool Empty() const { return presses_.empty(); }

private:
    std::map<int, Press> presses_;
};

class KeyInput {
public:
    explicit KeyInput(ViewInputHost& host, NativeKeyCodes native = NativeKeyCodesOfPlatform(),
                      HeldPhoneKeys& held = HeldPhoneKeys::OfThisThread());
    // Presses still held end on their phones.
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

    // Qt entry points of the view (and of skin windows and Studio that pass keys on). Each returns
    // true when the event was used, so the caller accepts it.
    // A key press: the key filter, then, when the key is not used up, its text as characters.
    bool OnKeyPress(const KeyStroke& stroke, const QString& text);
    bool OnKeyRelease(const KeyStroke& stroke);
    // For QEvent::ShortcutOverride: true when a press of this key goes to the phone, so no menu
    // shortcut may take it.
    bool WantsKeyPress(const KeyStroke& stroke) const;
    // The keyboard went elsewhere: modifiers are forgotten and held phone keys released.
    void OnFocusLost();

    // The key filter for key-down and key-up messages: true when the message was used up (it then
    // gives no characters).
    bool PreTranslateMessage(const KeyMessage& message);
    // The phone key for a PC key, 0 for none.
    uint32_t MapKeyToPhone(int virtualKey) const;
    // A typed character (UTF-16 code unit).
    void OnChar(uint32_t ch);
    // Sends a digit character ('0'..'9') the way the phone takes digits; false when it cannot.
    bool SendDigit(uint32_t digit);

    // Senders for skin windows, Studio and the keep-alive; nothing without an active link.
    void SendKeyEvent(uint32_t code, uint8_t mode);
    void SendCharEvent(uint32_t code);

    // "Simulate keys" toolbar: true when the command is one of its buttons.
    bool OnKeyButton(int commandId);
    // Enabled state of a button; no value when the button is left as it is.
    std::optional<bool> KeyButtonEnabled(int commandId) const;
    // Timer kTaskListTimerId.
    void OnTaskListTimer();

    bool CtrlDown() const { return ctrlDown_; }

private:
    CPhoneLink* Link() const;
    uint32_t MapKey(int virtualKey, bool ctrlDown) const;
    void TakeModifiers(const KeyMessage& message);
    // Ends the phone press of a PC key, on the phone that got it; false when no press was sent.
    bool ReleaseHeld(int virtualKey);
    void ReleaseOwnPresses();

    ViewInputHost& host_;
    NativeKeyCodes native_;
    bool shiftDown_ = false;
    bool ctrlDown_ = false;
    HeldPhoneKeys& held_;
    // The link the task-list button pressed the application key on.
    LinkHandle taskListLink_ = 0;
};

// The "Simulate keys" buttons and the task-list timer as a piece of the view.
class KeyButtons : public ViewFeature {
public:
    explicit KeyButtons(KeyInput& keys) : keys_(keys) {}
    bool OnCommand(int id) override { return keys_.OnKeyButton(id); }
    bool OnUpdateCommand(int id, CommandState& state) override
    {
        const auto enabled = keys_.KeyButtonEnabled(id);
        if (enabled)
            state.enabled = *enabled;
        return enabled.has_value();
    }
    bool OnTimer(int id) override
    {
        if (id != kTaskListTimerId)
            return false;
        keys_.OnTaskListTimer();
        return true;
    }

private:
    KeyInput& keys_;
};
