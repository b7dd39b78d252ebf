// Encoders of every message the PC sends to the phone. Each frame is built in a small local buffer
// and handed to SendFrame in one call.
#include <algorithm>
#include <cstring>

#include <QString>

#include "core/Md5.h"
#include "core/Settings.h"
#include "link/PhoneLink.h"

using namespace proto;

namespace {

// Fills kHelloTotal bytes: the frame header, then the fixed greeting text from offset 7. p must
// hold at least kHelloTotal bytes.
void WriteHello(uint8_t* p)
{
    WriteFrameHeader(p, kHelloTotal, MsgHello);
    std::memcpy(p + 7, kHelloText, kHelloTextSize);
}

void WriteEmpty(uint8_t* p, uint8_t type) { WriteFrameHeader(p, 7, type); }

// Model ids for which SendGoodbye wraps the goodbye in greetings; any other id gets a bare
// goodbye.
bool IsRestartingGoodbyeModel(uint32_t uid)
{
    switch (uid) {
    case 0x1020E285:
    case 0x10274BF9:
    case 0x10274BFA:
    case 0x20002E69:
    case 0x20002E6A:
        return true;
    default:
        return false;
    }
}

// Cycles 14 to 16, 16 to 15, 15 to 17 and 17 to 14. Other codes pass through unchanged, so four
// applications give the code back.
uint32_t Rotate(uint32_t code)
{
    switch (code) {
    case 14: return 16;
    case 15: return 17;
    case 16: return 15;
    case 17: return 14;
    default: return code;
    }
}

}  // namespace

bool CPhoneLink::SendHello()
{
    uint8_t f[kHelloTotal];
    WriteHello(f);
    // Before the send: one the transport refuses may end the link, which clears it again.
    helloSent_ = true;
    sessionEnded_ = false;
    return SendFrame(f, sizeof f, true);
}

bool CPhoneLink::Restart()
{
    // A goodbye and a hello in one buffer, handed to SendFrame in a single call.
    uint8_t f[7 + kHelloTotal];
    WriteEmpty(f, MsgGoodbye);
    WriteHello(f + 7);
    helloSent_ = true;
    sessionEnded_ = false;
    // The PC asks for the phone again: its answer is to connect.
    greetingsHeld_ = false;
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendGoodbye()
{
    uint8_t f[7];
    WriteEmpty(f, MsgGoodbye);
    if (!IsRestartingGoodbyeModel(modelUid_))
        return SendFrame(f, sizeof f);
    // These models only take a goodbye that follows a fresh greeting, twice over. A send that
    // ends the link ends the goodbye too.
    const uint32_t epoch = bufferEpoch_;
    SendHello();
    if (bufferEpoch_ == epoch)
        SendFrame(f, sizeof f);
    if (bufferEpoch_ == epoch)
        SendHello();
    return bufferEpoch_ == epoch && SendFrame(f, sizeof f);
}

bool CPhoneLink::SendPong()
{
    uint8_t f[7];
    WriteEmpty(f, MsgPong);
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendPingPongMode(bool on)
{
    uint8_t f[8];
    WriteFrameHeader(f, sizeof f, MsgPingPongMode);
    f[7] = on ? 1 : 0;
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::RequestRefresh()
{
    uint8_t f[8];
    WriteFrameHeader(f, sizeof f, MsgRefresh);
    f[7] = 4;  // the whole screen
    return SendFrame(f, sizeof f);
}

uint32_t CPhoneLink::RemapArrowKey(uint32_t code) const
{
    // The mapping depends on the model id and, for some models, on screenWidth_ or screenMode_.
    // Unlisted models rotate only when screenMode_ is 1.
    switch (modelUid_) {
    case 0x20002496:
        return screenWidth_ == 320 ? Rotate(code) : code;
    case 0x20000600:
    case 0x20000605:
        if (screenMode_ == 3)
            return Rotate(code);
        // In this mode these models take their own codes instead of a rotation, and 167 is
        // remapped as well.
        if (screenMode_ == 1) {
            switch (code) {
            case 14: return 245;
            case 15: return 243;
            case 16: return 246;
            case 17: return 244;
            case 167: return 247;
            default: return code;
            }
        }
        return code;
    default:
        return screenMode_ == 1 ? Rotate(code) : code;
    }
}

bool CPhoneLink::SendKey(uint32_t scanCode, uint8_t mode)
{
    return SendWireKey(WireKeyCode(scanCode), mode);
}

uint32_t CPhoneLink::WireKeyCode(uint32_t scanCode) const
{
    // Read on every key. An absent setting counts as 1, so remapping is on unless the setting
    // holds another value.
    if (ReadRegInt(QStringLiteral("General"), QStringLiteral("AutoRemapKeys"), 1) == 1)
        return RemapArrowKey(scanCode);
    return scanCode;
}

bool CPhoneLink::SendWireKey(uint32_t wireCode, uint8_t mode)
{
    uint8_t f[12];
    WriteFrameHeader(f, sizeof f, MsgKey);
    f[7] = mode;
    WriteBE32(f + 8, wireCode);
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendChar(uint32_t keyCode, uint32_t secondWord)
{
    // Zeroed so that offsets 9 to 12 go out as zeros. The low half of keyCode sits at offset 7,
    // the high half at 13, and secondWord at 15.
    uint8_t f[25] = {};
    WriteFrameHeader(f, sizeof f, MsgChar);
    WriteBE16(f + 7, uint16_t(keyCode & 0xFFFF));
    WriteBE16(f + 13, uint16_t(keyCode >> 16));
    WriteBE32(f + 15, secondWord);
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendPointer(uint8_t event, int x, int y)
{
    // One phone family reports its 360 x 640 screen rotated to the touch panel.
    if (screenWidth_ == 360 && screenHeight_ == 640 && modelUid_ != 0x20029A73) {
        // A quarter turn: the sent x is the given y, and the sent y counts back from the short
        // side. For example, (10, 200) goes out as (200, 349).
        const int shortSide = std::min(screenWidth_, screenHeight_);
        const int sentX = y;
        const int sentY = shortSide - 1 - x;
        x = sentX;
        y = sentY;
    }
    uint8_t f[12];
    WriteFrameHeader(f, sizeof f, MsgPointer);
    f[7] = uint8_t(event | 0x20);
    WriteBE16(f + 8, uint16_t(x));
    WriteBE16(f + 10, uint16_t(y));
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendStreamSettings(int compression, int colorCode, int priority, int timerDiv,
                                    int memoryLock, int constantOne, int overdrive)
{
    // Two settings frames, alike except for the priority byte, go out in one send.
    uint8_t f[2 * kStreamSettingsTotal];
    for (int i = 0; i < 2; ++i) {
        uint8_t* p = f + i * kStreamSettingsTotal;
        WriteFrameHeader(p, kStreamSettingsTotal, MsgStreamSettings);
        p[7] = uint8_t(colorCode);
        // Compression n travels as 2n - 1, e.g. 3 as 5.
        p[8] = uint8_t(2 * compression - 1);
        p[9] = uint8_t(i == 0 ? 1 : priority);  // the first frame asks at normal priority
        p[10] = uint8_t(timerDiv);
        p[11] = uint8_t(memoryLock);
        p[12] = uint8_t(constantOne);
        p[13] = 1;
        p[14] = uint8_t(overdrive);
    }
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendLinkParams(uint16_t first, uint16_t second)
{
    uint8_t f[11];
    WriteFrameHeader(f, sizeof f, MsgLinkParams);
    WriteBE16(f + 7, first);
    WriteBE16(f + 9, second);
    return SendFrame(f, sizeof f);
}

bool CPhoneLink::SendPasswordProof(const std::string& password)
{
    // The digest is taken over kPasswordUserPrefix followed by the password. Its hex text fills at
    // most 32 bytes after the header, and the zeroed frame pads anything shorter.
    const std::string salted = std::string(kPasswordUserPrefix) + password;
    const std::string digest = Md5Hex(salted.data(), salted.size());
    uint8_t f[kPasswordProofTotal] = {};
    WriteFrameHeader(f, sizeof f, MsgPasswordProof);
    std::memcpy(f + 7, digest.data(), std::min<size_t>(digest.size(), 32));
    return SendFrame(f, sizeof f);
}
