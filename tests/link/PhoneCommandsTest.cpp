// Every message the PC sends, byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "core/Md5.h"
#include "core/Settings.h"
#include "tests/link/LinkTestSupport.h"

using namespace proto;

namespace {

// Phone state a case starts from: uid, width and height go into the phone's hello, and screenMode,
// when not -1, is fed afterwards as a screen-mode message, since key and pointer encoding in
// several cases depends on these values.
struct LinkState {
    uint32_t uid = 0x12345678;
    uint16_t width = 240, height = 320;
    int screenMode = -1;  // set through MsgScreenMode when not -1
};

// One golden case: send performs a single command on a freshly greeted link, and expected must
// equal the one buffer it writes. autoRemap is stored as General/AutoRemapKeys first; it defaults
// to 1 and only the "remapping off" case sets 0.
struct CommandCase {
    const char* name;
    LinkState state;
    std::function<void(CPhoneLink&)> send;
    Bytes expected;
    int autoRemap = 1;
};

// Turns readable hex into bytes: spaces are skipped and digits are read two at a time, so "16 01"
// and "1601" both give {0x16, 0x01}. Every run of digits between spaces must therefore have an
// even length.
Bytes Hex(const char* s)
{
    Bytes b;
    for (const char* p = s; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        b.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return b;
}

// Expected proof frame: a fixed seven-byte head, then the characters of the hex MD5 digest, then a
// trailing zero byte.
Bytes ProofFrame(const std::string& password)
{
    // The 6 is the length of the "mavou:" prefix, so an empty password digests the prefix alone,
    // as the second proof case checks.
    const std::string digest = Md5Hex(("mavou:" + password).data(), 6 + password.size());
    Bytes f = Hex("16 01 00 00 00 28 86");
    f.insert(f.end(), digest.begin(), digest.end());
    f.push_back(0);
    return f;
}

TEST(PhoneCommands, FramesMatchTheirLayouts)
{
    // Two kinds of case expect two frames back to back (restart, stream settings), so they check
    // that both frames leave in one write. In the rotated pointer case on a 360 x 640 screen, x 10
    // and y 20 go out as 20 and 349 (0x15D, that is 359 - 10). The exempt uid and the 640 x 360
    // screen keep 10 and 20.
    const CommandCase cases[] = {
        {"hello", {}, [](CPhoneLink& l) { l.SendHello(); },
         Hex("16 01 00 00 00 13 80 48 65 6C 6C 6F 20 56 65 6C 6D 61 72")},
        {"restart is goodbye and hello in one write", {}, [](CPhoneLink& l) { l.Restart(); },
         Hex("16 01 00 00 00 07 8F 16 01 00 00 00 13 80 48 65 6C 6C 6F 20 56 65 6C 6D 61 72")},
        {"goodbye", {}, [](CPhoneLink& l) { l.SendGoodbye(); }, Hex("16 01 00 00 00 07 8F")},
        {"pong", {}, [](CPhoneLink& l) { l.SendPong(); }, Hex("16 01 00 00 00 07 8B")},
        {"ping-pong on", {}, [](CPhoneLink& l) { l.SendPingPongMode(true); }, Hex("16 01 00 00 00 08 8C 01")},
        {"ping-pong off", {}, [](CPhoneLink& l) { l.SendPingPongMode(false); }, Hex("16 01 00 00 00 08 8C 00")},
        {"refresh", {}, [](CPhoneLink& l) { l.RequestRefresh(); }, Hex("16 01 00 00 00 08 90 04")},
        {"key click 167", {}, [](CPhoneLink& l) { l.SendKey(167, KeyClick); },
         Hex("16 01 00 00 00 0C A0 02 00 00 00 A7")},
        {"key press large code", {}, [](CPhoneLink& l) { l.SendKey(0x01020304, KeyPress); },
         Hex("16 01 00 00 00 0C A0 01 01 02 03 04")},
        {"char splits the code", {}, [](CPhoneLink& l) { l.SendChar(0x00010041, 0); },
         Hex("16 01 00 00 00 19 A1 00 41 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00")},
        {"char with second word", {}, [](CPhoneLink& l) { l.SendChar(0x31, 0x31); },
         Hex("16 01 00 00 00 19 A1 00 31 00 00 00 00 00 00 00 00 00 31 00 00 00 00 00 00")},
        {"pointer down on the exempt model", {0x20029A73, 360, 640},
         [](CPhoneLink& l) { l.SendPointer(PointerDown, 10, 20); }, Hex("16 01 00 00 00 0C A5 21 00 0A 00 14")},
        {"pointer down rotated on other 360 x 640 phones", {0x11111111, 360, 640},
         [](CPhoneLink& l) { l.SendPointer(PointerDown, 10, 20); }, Hex("16 01 00 00 00 0C A5 21 00 14 01 5D")},
        {"pointer up unrotated on other screens", {0x11111111, 640, 360},
         [](CPhoneLink& l) { l.SendPointer(PointerUp, 10, 20); }, Hex("16 01 00 00 00 0C A5 22 00 0A 00 14")},
        {"pointer move cut to 16 bits", {},
         [](CPhoneLink& l) { l.SendPointer(PointerMove, 0x10005, 0x20006); }, Hex("16 01 00 00 00 0C A5 20 00 05 00 06")},
        {"stream settings twice in one write", {},
         [](CPhoneLink& l) { l.SendStreamSettings(3, 8, 2, 2, 1, 1, 0); },
         Hex("16 01 00 00 00 0F B0 08 05 01 02 01 01 01 00 16 01 00 00 00 0F B0 08 05 02 02 01 01 01 00")},
        {"stream settings with overdrive", {},
         [](CPhoneLink& l) { l.SendStreamSettings(5, 0x7E, 3, 50, 0, 1, 5); },
         Hex("16 01 00 00 00 0F B0 7E 09 01 32 00 01 01 05 16 01 00 00 00 0F B0 7E 09 03 32 00 01 01 05")},
        {"link params", {}, [](CPhoneLink& l) { l.SendLinkParams(512, 100); }, Hex("16 01 00 00 00 0B B1 02 00 00 64")},
        {"password proof", {}, [](CPhoneLink& l) { l.SendPasswordProof("secret"); }, ProofFrame("secret")},
        {"empty password proof digests the prefix alone", {}, [](CPhoneLink& l) { l.SendPasswordProof(""); },
         ProofFrame("")},
        // Arrow keys on rotated phones.
        {"320-wide model 0x20002496 rotates left to up", {0x20002496, 320, 240},
         [](CPhoneLink& l) { l.SendKey(14, KeyPress); }, Hex("16 01 00 00 00 0C A0 01 00 00 00 10")},
        {"240-wide model 0x20002496 keeps left", {0x20002496, 240, 320},
         [](CPhoneLink& l) { l.SendKey(14, KeyPress); }, Hex("16 01 00 00 00 0C A0 01 00 00 00 0E")},
        {"model 0x20000600 mode 1 sends centre as 247", {0x20000600, 240, 320, 1},
         [](CPhoneLink& l) { l.SendKey(167, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 F7")},
        {"model 0x20000605 mode 1 maps up to 246", {0x20000605, 240, 320, 1},
         [](CPhoneLink& l) { l.SendKey(16, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 F6")},
        {"model 0x20000600 mode 3 keeps centre", {0x20000600, 240, 320, 3},
         [](CPhoneLink& l) { l.SendKey(167, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 A7")},
        {"model 0x20000600 mode 3 rotates down to left", {0x20000600, 240, 320, 3},
         [](CPhoneLink& l) { l.SendKey(17, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 0E")},
        {"other model in mode 1 rotates up to right", {0x11111111, 240, 320, 1},
         [](CPhoneLink& l) { l.SendKey(16, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 0F")},
        {"other model in mode 0 unchanged", {0x11111111, 240, 320, 0},
         [](CPhoneLink& l) { l.SendKey(16, KeyClick); }, Hex("16 01 00 00 00 0C A0 02 00 00 00 10")},
        {"remapping off", {0x20002496, 320, 240}, [](CPhoneLink& l) { l.SendKey(14, KeyPress); },
         Hex("16 01 00 00 00 0C A0 01 00 00 00 0E"), 0},
    };
    // Each case starts from cleared settings and a new link and view, so neither a remap setting
    // nor handshake state carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSettings();
        // Set before the hello and the command, so the value is already in the settings whenever
        // the link reads it.
        WriteRegInt("General", "AutoRemapKeys", c.autoRemap);
        MemoryLink link;
        FakeLinkView view;
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, c.state.uid, c.state.width, c.state.height)));
        if (c.state.screenMode >= 0)
            link.Feed(MakeFrame(MsgScreenMode, {1, 0, 0, 0, uint8_t(c.state.screenMode)}));
        // Drops whatever the link wrote while it handled the hello and the screen mode, so only
        // the command under test is compared.
        link.writes.clear();
        c.send(link);
        // Exactly one write: a command that spread its frames over several writes fails here even
        // if their bytes together matched.
        ASSERT_EQ(link.writes.size(), 1u);
        EXPECT_EQ(link.writes[0], c.expected);
    }
}

// Receiving the phone's hello marks the link connected. ClearHandshake undoes that, and after
// Restart a second hello connects it again.
TEST(PhoneCommands, GreetingSetsTheHelloSentFlag)
{
    MemoryLink link;
    FakeLinkView view;
    link.SetView(&view);
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320)));
    EXPECT_TRUE(link.IsConnected());
    link.ClearHandshake();
    EXPECT_FALSE(link.IsConnected());
    link.Restart();
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320)));
    EXPECT_TRUE(link.IsConnected());
}

}  // namespace
