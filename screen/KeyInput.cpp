#include "screen/KeyInput.h"

#include <utility>

#include "core/Settings.h"
#include "screen/ViewInputHost.h"

using proto::KeyClick;
using proto::KeyPress;
using proto::KeyRelease;

namespace {

constexpr int kPlatformKindCharDigits = 3;

uint32_t BuiltInKey(int virtualKey, bool ctrlDown)
{
    switch (virtualKey) {
    case vk::Return: return phonekey::CursorCenter;
    case vk::Left: return phonekey::CursorLeft;
    case vk::Up: return phonekey::CursorUp;
    case vk::Right: return phonekey::CursorRight;
    case vk::Down: return phonekey::CursorDown;
    case vk::F1: return ctrlDown ? 174 : phonekey::LeftSoftkey;
    case vk::F2: return ctrlDown ? 175 : phonekey::RightSoftkey;
    case vk::F3: return phonekey::ApplicationKey;
    case vk::F5: return phonekey::KeypadPencil;
    case vk::F6: return 23;
    case vk::F8: return 179;
    case vk::F9: return 21;
    default: return phonekey::None;
    }
}

// The user's mapping of a PC key, or nothing. Values outside the code range are ignored.
std::optional<uint32_t> UserMapping(int virtualKey)
{
    if (!vk::IsValid(virtualKey))
        return std::nullopt;
    const int code = GetReverseKeyMapping(virtualKey);
    if (code < 0 || code > phonekey::kMaxMappedCode)
        return std::nullopt;
    return uint32_t(code);
}

bool IsDigitChar(uint32_t ch) { return ch >= '0' && ch <= '9'; }

// Keys for which the PC keyboard gives no characters even where Qt reports text: Delete, and
// digits with Ctrl (AltGr, which is Ctrl+Alt on some systems, still types).
bool KeyGivesCharacters(int virtualKey, Qt::KeyboardModifiers modifiers)
{
    if (virtualKey == vk::Delete)
        return false;
    if (vk::IsDigit(virtualKey) && modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier))
        return false;
    return true;
}

// Keys the system keeps for the menu bar: Alt chords (not AltGr, which is Ctrl+Alt and types),
// the Alt key itself and F10. They never reach the key filter.
bool IsSystemKey(const KeyStroke& stroke, int virtualKey)
{
    if (virtualKey == vk::F10 || virtualKey == vk::Menu)
        return true;
    return stroke.modifiers.testFlag(Qt::AltModifier) && !stroke.modifiers.testFlag(Qt::ControlModifier);
}

std::optional<uint32_t> KeyButtonCode(int commandId)
{
    switch (commandId) {
    case kCmdSimulateAbc: return phonekey::KeypadPencil;
    case kCmdSimulateClear: return phonekey::KeypadC;
    case kCmdSimulateStar: return phonekey::KeypadStar;
    case kCmdSimulateHash: return phonekey::KeypadHash;
    case kCmdSimulateOnOff: return phonekey::OnOff;
    default: return std::nullopt;
    }
}

}  // namespace

bool PhoneEntersDigitsAsCharacters(const CPhoneLink& link)
{
    if (link.PlatformKind() == kPlatformKindCharDigits)
        return true;
    switch (link.ModelUid()) {
    case 0x20001858:
    case 0x20001859:
    case 0x20002D7F:
    case 0x2000249B:
        return true;
    default:
        return false;
    }
}

HeldPhoneKeys& HeldPhoneKeys::OfThisThread()
{
    thread_local HeldPhoneKeys keys;
    return keys;
}

const HeldPhoneKeys::Press* HeldPhoneKeys::Find(int virtualKey) const
{
    const auto found = presses_.find(virtualKey);
    return found == presses_.end() ? nullptr : &found->second;
}

std::optional<HeldPhoneKeys::Press> HeldPhoneKeys::Take(int virtualKey)
{
    const auto found = presses_.find(virtualKey);
    if (found == presses_.end())
        return std::nullopt;
    const Press press = found->second;
    presses_.erase(found);
    return press;
}

std::vector<HeldPhoneKeys::Press> HeldPhoneKeys::TakeAllOf(const void* owner)
{
    std::vector<Press> taken;
    for (auto it = presses_.begin(); it != presses_.end();) {
        if (it->second.owner == owner) {
            taken.push_back(it->second);
            it = presses_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

KeyInput::KeyInput(ViewInputHost& host, NativeKeyCodes native, HeldPhoneKeys& held)
    : host_(host), native_(native), held_(held)
{
}

KeyInput::~KeyInput() { ReleaseOwnPresses(); }

bool KeyInput::ReleaseHeld(int virtualKey)
{
    const auto press = held_.Take(virtualKey);
    if (!press)
        return false;
    // The phone may have gone meanwhile: its handle then finds nothing.
    if (CPhoneLink* link = CPhoneLink::FromHandle(press->link))
        link->SendWireKey(press->wireCode, KeyRelease);
    return true;
}

void KeyInput::ReleaseOwnPresses()
{
    for (const HeldPhoneKeys::Press& press : held_.TakeAllOf(this))
        if (CPhoneLink* link = CPhoneLink::FromHandle(press.link))
            link->SendWireKey(press.wireCode, KeyRelease);
}

CPhoneLink* KeyInput::Link() const { return host_.ActiveLink(); }

bool KeyInput::OnKeyPress(const KeyStroke& stroke, const QString& text)
{
    const int virtualKey = WindowsVirtualKey(stroke, native_);
    if (IsSystemKey(stroke, virtualKey))
        return false;
    if (PreTranslateMessage({KeyMessageType::KeyDown, virtualKey, stroke.modifiers}))
        return true;
    // Tab types a tab, with Shift too (Qt reports Shift+Tab with other text or none).
    const QString chars = virtualKey == vk::Tab ? QStringLiteral("\t") : text;
    if (!Link() || chars.isEmpty() || !KeyGivesCharacters(virtualKey, stroke.modifiers))
        return false;
    for (const QChar c : chars)
        OnChar(c.unicode());
    return true;
}

bool KeyInput::OnKeyRelease(const KeyStroke& stroke)
{
    // Some systems report auto-repeat as release/press pairs; the phone sees only the presses.
    if (stroke.autoRepeat)
        return Link() != nullptr;
    const int virtualKey = WindowsVirtualKey(stroke, native_);
    if (IsSystemKey(stroke, virtualKey)) {
        if (virtualKey == vk::Menu)
            ctrlDown_ = false;  // as the filter does for the Alt key's release
        // A key pressed before Alt went down still ends its press.
        return ReleaseHeld(virtualKey);
    }
    return PreTranslateMessage({KeyMessageType::KeyUp, virtualKey, stroke.modifiers});
}

bool KeyInput::WantsKeyPress(const KeyStroke& stroke) const
{
    if (!Link())
        return false;
    const int virtualKey = WindowsVirtualKey(stroke, native_);
    if (IsSystemKey(stroke, virtualKey))
        return false;
    const bool shift = stroke.modifiers.testFlag(Qt::ShiftModifier) || virtualKey == vk::Shift;
    const bool ctrl = stroke.modifiers.testFlag(Qt::ControlModifier) || virtualKey == vk::Control;
    if ((shift || ctrl) && vk::IsDigit(virtualKey))
        return false;
    return MapKey(virtualKey, ctrl) != phonekey::None;
}

void KeyInput::OnFocusLost()
{
    shiftDown_ = false;
    ctrlDown_ = false;
    // The key-ups may go to a window of another program now: end every press this view sent.
    ReleaseOwnPresses();
}

void KeyInput::TakeModifiers(const KeyMessage& message)
{
    const bool down = message.type == KeyMessageType::KeyDown;
    shiftDown_ = message.modifiers.testFlag(Qt::ShiftModifier);
    ctrlDown_ = message.modifiers.testFlag(Qt::ControlModifier);
    // Systems differ in whether a modifier's own event carries it; the key itself decides.
    if (message.virtualKey == vk::Shift)
        shiftDown_ = down;
    else if (message.virtualKey == vk::Control)
        ctrlDown_ = down;
    else if (message.virtualKey == vk::Menu && !down)
        ctrlDown_ = false;
}

bool KeyInput::PreTranslateMessage(const KeyMessage& message)
{
    TakeModifiers(message);
    const int virtualKey = message.virtualKey;
    CPhoneLink* link = Link();

    if (message.type == KeyMessageType::KeyDown) {
        if (!link)
            return false;
        if ((shiftDown_ || ctrlDown_) && vk::IsDigit(virtualKey)) {
            if (ctrlDown_ && !shiftDown_)
                SendDigit(uint32_t(virtualKey));
            return false;
        }
        const uint32_t code = MapKey(virtualKey, ctrlDown_);
        if (code == phonekey::None)
            return false;
        if (!GetKeyEventsEnabled()) {
            link->SendKey(code, KeyClick);
            return true;
        }
        const uint32_t wireCode = link->WireKeyCode(code);
        // A repeat that now maps elsewhere (Ctrl came or went, the phone turned) or goes to another
        // phone ends the earlier press first.
        if (const HeldPhoneKeys::Press* earlier = held_.Find(virtualKey);
            earlier && (earlier->link != link->Handle() || earlier->wireCode != wireCode))
            ReleaseHeld(virtualKey);
        link->SendWireKey(wireCode, KeyPress);
        held_.Add(virtualKey, {wireCode, link->Handle(), this});
        return true;
    }

    // Key-up: the press the phone saw is the one released, with its code, whatever the modifiers
    // are now and whichever phone is shown now.
    if (ReleaseHeld(virtualKey))
        return true;
    if ((shiftDown_ || ctrlDown_) && vk::IsDigit(virtualKey))
        return false;
    // Any other key-up ends no press a phone saw (its press was a system chord, was already
    // released when the focus went, or was a click): nothing is sent.
    return link != nullptr;
}

uint32_t KeyInput::MapKeyToPhone(int virtualKey) const { return MapKey(virtualKey, ctrlDown_); }

uint32_t KeyInput::MapKey(int virtualKey, bool ctrlDown) const
{
    const CPhoneLink* link = Link();
    if (vk::IsDigit(virtualKey)) {
        // Such phones get the digit as a character instead.
        if (link && PhoneEntersDigitsAsCharacters(*link))
            return phonekey::None;
        return uint32_t(virtualKey);
    }
    if (virtualKey == vk::Return) {
        if (link && link->PlatformKind() == kPlatformKindCharDigits)
            return phonekey::None;
        if (ctrlDown)
            return phonekey::CtrlEnter;
    }
    if (const auto mapped = UserMapping(virtualKey))
        return *mapped;
    return BuiltInKey(virtualKey, ctrlDown);
}

void KeyInput::OnChar(uint32_t ch)
{
    CPhoneLink* link = Link();
    if (!link)
        return;
    // Other phones got Enter as the centre key already.
    if (ch == '\r' && link->PlatformKind() != kPlatformKindCharDigits)
        return;
    if (IsDigitChar(ch) && PhoneEntersDigitsAsCharacters(*link)) {
        if (ctrlDown_)
            return;
        if (!shiftDown_) {
            SendDigit(ch);
            return;
        }
    }
    link->SendChar(ch, 0);
}

bool KeyInput::SendDigit(uint32_t digit)
{
    CPhoneLink* link = Link();
    if (!link || !IsDigitChar(digit))
        return false;
    if (link->PlatformKind() == kPlatformKindCharDigits) {
        link->SendKey(phonekey::DigitPrefix, KeyClick);
        link->SendChar(digit, digit);
        return true;
    }
    if (PhoneEntersDigitsAsCharacters(*link)) {
        link->SendKey(phonekey::DigitShift, KeyPress);
        link->SendChar(digit, 0);
        link->SendKey(phonekey::DigitShift, KeyRelease);
        return true;
    }
    return false;
}

void KeyInput::SendKeyEvent(uint32_t code, uint8_t mode)
{
    CPhoneLink* link = Link();
    if (!link || mode > KeyClick)
        return;
    if (GetKeyEventsEnabled()) {
        link->SendKey(code, mode);
        return;
    }
    // Without separate events a press becomes a click and a release is dropped; a click (the
    // keep-alive key) still reaches the phone.
    if (mode != KeyRelease)
        link->SendKey(code, KeyClick);
}

void KeyInput::SendCharEvent(uint32_t code)
{
    if (CPhoneLink* link = Link())
        link->SendChar(code, 0);
}

bool KeyInput::OnKeyButton(int commandId)
{
    CPhoneLink* link = Link();
    if (commandId == kCmdOpenTaskList) {
        if (link) {
            link->SendKey(phonekey::ApplicationKey, KeyPress);
            taskListLink_ = link->Handle();
            host_.SetTimer(kTaskListTimerId, kTaskListReleaseMs);
        }
        return true;
    }
    const auto code = KeyButtonCode(commandId);
    if (!code)
        return false;
    if (link)
        link->SendKey(*code, KeyClick);
    return true;
}

std::optional<bool> KeyInput::KeyButtonEnabled(int commandId) const
{
    switch (commandId) {
    case kCmdOpenTaskList:
    case kCmdSimulateAbc:
    case kCmdSimulateClear:
    case kCmdSimulateStar:
        return Link() != nullptr;
    default:
        // '#' and On/Off stay as they are.
        return std::nullopt;
    }
}

void KeyInput::OnTaskListTimer()
{
    host_.KillTimer(kTaskListTimerId);
    // Only the phone that got the press is told to release it.
    CPhoneLink* link = Link();
    if (link && link->Handle() == std::exchange(taskListLink_, 0))
        link->SendKey(phonekey::ApplicationKey, KeyRelease);
}
