// The engine's framing, dispatch, handshake, identity, password and cipher-wrapper behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/Md5.h"
#include "core/Settings.h"
#include "tests/link/LinkTestSupport.h"

using namespace proto;

namespace {

// Each test starts from cleared settings and a fresh MemoryLink wired to a FakeLinkView, which
// records the link's callbacks. Values an earlier test stored, such as the IMEI entries, therefore
// cannot leak into this one.
class PhoneLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are cleared before the view is attached, so nothing the link reads during setup
        // comes from an earlier test.
        ClearSettings();
        link.SetView(&view);
    }
    // Feeds one phone hello and insists it connected, then drops the handshake writes so later
    // checks see only what the test's own feeds produce. An ASSERT here leaves only this helper,
    // so callers keep running after a failed connect.
    void Connect(uint32_t caps = 0x1F, uint32_t uid = 0x12345678, uint16_t w = 240, uint16_t h = 320)
    {
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(caps, uid, w, h)));
        ASSERT_TRUE(link.IsConnected());
        link.writes.clear();
    }
    // Adds one for each recorded write whose type byte matches. The bool comparison adds 0 or 1.
    int CountSent(uint8_t type) const
    {
        int n = 0;
        for (uint8_t t : link.SentTypes())
            n += t == type;
        return n;
    }

    MemoryLink link;
    FakeLinkView view;
};

// The PC's hello is a 7-byte header (two magic bytes, a big-endian 4-byte total, the type) plus
// the 12 greeting bytes with no terminator, so 7 + 12 = 19 bytes.
Bytes HelloFrameBytes()
{
    Bytes f(19);
    WriteFrameHeader(f.data(), 19, MsgHello);
    std::memcpy(&f[7], "Hello Velmar", 12);
    return f;
}

// Frames are cut by the total in their header, whatever the delivery boundaries. ReceiveFill
// counts bytes held but not yet dispatched.
TEST_F(PhoneLinkTest, FramesAreCutAcrossAndWithinDeliveries)
{
    // Two pings in one delivery: two pongs, in order, nothing left over.
    link.Feed(Concat({MakeFrame(MsgPing), MakeFrame(MsgPing)}));
    EXPECT_EQ(link.SentTypes(), (std::vector<uint8_t>{MsgPong, MsgPong}));
    EXPECT_EQ(link.ReceiveFill(), 0u);

    // A frame delivered byte by byte is dispatched once its last byte is there.
    link.writes.clear();
    Bytes hello = MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320));
    // Every byte but the last is fed alone: nothing may be written and size - 1 bytes wait.
    for (size_t i = 0; i + 1 < hello.size(); ++i)
        link.Feed({hello[i]});
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(link.ReceiveFill(), hello.size() - 1);
    link.Feed({hello.back()});
    EXPECT_TRUE(link.IsConnected());

    // A trailing partial frame stays buffered.
    Bytes ping = MakeFrame(MsgPing);
    // A ping is 7 bytes, so 7 + 4 bytes arrive. The full ping is answered and its 4-byte tail is
    // kept.
    link.Feed(Concat({ping, Bytes(ping.begin(), ping.begin() + 4)}));
    EXPECT_EQ(link.ReceiveFill(), 4u);
}

// The first magic byte is already wrong, yet six bytes get no reaction. Only the seventh byte,
// which completes the header, triggers the check. The link then answers with a goodbye,
// disconnects once, empties its buffer and reports the loss to the view.
TEST_F(PhoneLinkTest, HeaderIsCheckedOnlyFromTheSeventhByte)
{
    link.Feed({0x17, 0x01, 0, 0, 0, 9});
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(link.ReceiveFill(), 6u);
    link.Feed({0x00});
    EXPECT_EQ(link.SentTypes(), (std::vector<uint8_t>{MsgGoodbye}));
    EXPECT_EQ(link.disconnects, 1);
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_EQ(view.lost.size(), 1u);
}

// A named byte sequence for table-driven cases. The hello and cipher-wrapper cases below reuse it
// too.
struct BadHeader {
    const char* name;
    Bytes bytes;
};

TEST_F(PhoneLinkTest, FramingErrorsEndTheConnection)
{
    // The total goes into header bytes 2 to 5 big-endian, high byte first, one past the largest
    // allowed frame.
    const uint32_t tooLong = kMaxFrameTotal + 1;
    const BadHeader cases[] = {
        {"bad first magic", {0x17, 0x01, 0, 0, 0, 7, 0x0A}},
        {"bad second magic", {0x16, 0x02, 0, 0, 0, 7, 0x0A}},
        {"total below seven", {0x16, 0x01, 0, 0, 0, 6, 0x0A}},
        {"total beyond the limit",
         {0x16, 0x01, uint8_t(tooLong >> 24), uint8_t(tooLong >> 16), uint8_t(tooLong >> 8), uint8_t(tooLong), 0x10}},
    };
    // Each case gets its own link so one disconnect cannot affect the next. The ping after the bad
    // header shows that processing stops: the only write is the goodbye, never a pong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLink l;
        FakeLinkView v;
        l.SetView(&v);
        l.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320)));
        ASSERT_TRUE(l.IsConnected());
        l.writes.clear();
        l.Feed(Concat({c.bytes, MakeFrame(MsgPing)}));
        EXPECT_EQ(l.SentTypes(), (std::vector<uint8_t>{MsgGoodbye}));
        EXPECT_EQ(l.disconnects, 1);
        EXPECT_FALSE(l.IsConnected());
        EXPECT_EQ(l.ReceiveFill(), 0u);
        EXPECT_EQ(v.lost.size(), 1u);
    }
}

TEST_F(PhoneLinkTest, LargeAnnouncedFrameWithinTheLimitWaitsWithoutGrowingPastIt)
{
    // The link keeps just these 7 bytes and writes nothing. It does not act on the announced size
    // yet.
    Bytes head = {0x16, 0x01, 0x01, 0x00, 0x00, 0x00, MsgScreenUpdate};  // 16 MiB announced
    link.Feed(head);
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(link.ReceiveFill(), head.size());
}

TEST_F(PhoneLinkTest, ReceiveBufferGivesBackWhatAHugeFrameTook)
{
    Connect(0x1F, 0x12345678, 240, 320);
    // text builds a PhoneText frame of the given payload size. feedInPieces hands it over in 64
    // KiB deliveries, so 1.5 MiB plus the 7-byte header arrives in 25 pieces.
    auto text = [](size_t bytes) { return MakeFrame(MsgPhoneText, Bytes(bytes, 'x')); };
    auto feedInPieces = [&](const Bytes& all) {
        for (size_t at = 0; at < all.size(); at += 64 * 1024)
            link.Feed(Bytes(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(std::min(all.size(), at + 64 * 1024))));
    };

    // Frames a 240 x 320 screen may send keep their room, so a steady stream allocates nothing.
    const Bytes usual = text(1536 * 1024);
    feedInPieces(usual);
    // Feeding the same size again must leave the capacity unchanged: it is neither shrunk nor
    // grown between frames of this size.
    const size_t kept = link.ReceiveCapacity();
    EXPECT_GE(kept, usual.size());
    feedInPieces(usual);
    EXPECT_EQ(link.ReceiveCapacity(), kept);

    // One frame far beyond what the screen needs: its room goes once it is handled, also when a
    // piece of the next frame is already waiting.
    const Bytes huge = text(16 * 1024 * 1024);
    const Bytes ping = MakeFrame(MsgPing);
    // The 3 bytes of the ping stay buffered while the huge frame's room is released. The 4 missing
    // bytes then complete the ping. The only write is the pong, so text frames produce no writes
    // here.
    feedInPieces(Concat({huge, Bytes(ping.begin(), ping.begin() + 3)}));
    EXPECT_EQ(link.ReceiveFill(), 3u);
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
    link.Feed(Bytes(ping.begin() + 3, ping.end()));
    EXPECT_EQ(link.SentTypes(), std::vector<uint8_t>{MsgPong});

    // A frame still arriving keeps what it has.
    const Bytes big = text(4 * 1024 * 1024);
    // Only 3 of the 4 MiB arrive. The half-received frame is not trimmed, so capacity stays at
    // least the fill.
    feedInPieces(Bytes(big.begin(), big.begin() + 3 * 1024 * 1024));
    EXPECT_EQ(link.ReceiveFill(), 3u * 1024 * 1024);
    EXPECT_GE(link.ReceiveCapacity(), link.ReceiveFill());

    // Once the phone has gone, the room kept for its screen is given back too.
    link.ClearReceiveBuffers();
    // After ClearReceiveBuffers a usual-sized frame again keeps its room. Only ResetConnection
    // gives that room back.
    feedInPieces(usual);
    EXPECT_GE(link.ReceiveCapacity(), usual.size());
    link.ResetConnection();
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);

    // A goodbye in the same delivery as a huge frame: the room goes with the connection.
    Connect(0x1F, 0x12345678, 240, 320);
    // The goodbye is processed in the same Feed right after the huge frame, so the connection and
    // its buffer room go together.
    link.Feed(Concat({huge, MakeFrame(MsgPhoneGoodbye)}));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
}

TEST_F(PhoneLinkTest, HelloIsAnsweredAndAttaches)
{
    // The answer is two writes: the PC hello, then a frame of total 8 carrying one payload byte.
    // The view gets the attach, the screen size and the connect-from-PC value. ScreenMode stays -1
    // until a screen-mode message arrives.
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(CapsFormat8 | CapsConnectFromPc | CapsOverdrive, 0xABCD, 360, 640)));
    EXPECT_TRUE(link.IsConnected());
    ASSERT_EQ(link.writes.size(), 2u);
    EXPECT_EQ(link.writes[0], HelloFrameBytes());
    EXPECT_EQ(link.writes[1], (Bytes{0x16, 0x01, 0, 0, 0, 8, 0x8C, 1}));
    EXPECT_EQ(view.attached, std::vector<CPhoneLink*>{&link});
    EXPECT_EQ(view.connectFromPc, std::vector<int>{1});
    EXPECT_EQ(view.sizes, (std::vector<std::pair<int, int>>{{360, 640}}));
    EXPECT_EQ(link.ModelUid(), 0xABCDu);
    EXPECT_TRUE(link.OverdriveCapable());
    EXPECT_EQ(link.ScreenMode(), -1);
}

// The hello written out byte by byte as the phone sends it: little-endian fields after the
// greeting, two unused bytes at the end.
TEST_F(PhoneLinkTest, OverdriveIsOfferedOnlyByTheGreetingOfTheCurrentConnection)
{
    // The steps run in order on one link. OverdriveCapable reflects only the latest greeting, and
    // Reset clears it with no greeting at all.
    const struct {
        const char* step;
        uint32_t caps;  // of the greeting; none for a reset
        bool greets;
        bool capable;
    } steps[] = {
        {"greeting with overdrive", CapsFormat8 | CapsOverdrive, true, true},
        {"reset for a fresh connection", 0, false, false},
        {"greeting with overdrive again", CapsOverdrive, true, true},
        {"greeting without it", CapsFormat8, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        if (s.greets)
            link.Feed(MakeFrame(MsgPhoneHello, HelloBody(s.caps, 1, 240, 320)));
        else
            link.Reset();
        EXPECT_EQ(link.OverdriveCapable(), s.capable);
    }
}

TEST_F(PhoneLinkTest, AHelloInTheBytesThePhoneSends)
{
    const Bytes hello = {0x16, 0x01, 0x00, 0x00, 0x00, 0x21, 0x00,                                // header, type
                         'H', 'e', 'l', 'l', 'o', ' ', 'V', 'e', 'l', 'm', 'a', 'r',             // greeting
                         0x1F, 0x88, 0x00, 0x00,                                                 // caps 0x881F
                         0x78, 0x56, 0x34, 0x12,                                                 // uid
                         0x68, 0x01, 0x80, 0x02,                                                 // 360 x 640
                         0xEE, 0xEE};                                                            // not used
    // The header total 0x21 = 33 is 7 header bytes plus 12 greeting, 4 caps, 4 uid, 4 size and 2
    // unused bytes. Counting the type byte, that is 6 + 27.
    link.Feed(hello);
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Caps(), 0x881Fu);
    EXPECT_EQ(link.ModelUid(), 0x12345678u);
    EXPECT_TRUE(link.OverdriveCapable());
    EXPECT_EQ(view.sizes, (std::vector<std::pair<int, int>>{{360, 640}}));
    EXPECT_EQ(view.connectFromPc, std::vector<int>{1});
    EXPECT_EQ(view.attached, std::vector<CPhoneLink*>{&link});

    // One byte short of the 27 the message needs: not a hello.
    MemoryLink shortLink;
    FakeLinkView shortView;
    shortLink.SetView(&shortView);
    Bytes cut(hello.begin(), hello.end() - 1);
    // Dropping the last byte and lowering the total to 0x20 keeps the frame complete but one byte
    // short. Without that change the link would simply wait for the missing byte.
    cut[5] = 0x20;
    shortLink.Feed(cut);
    EXPECT_FALSE(shortLink.IsConnected());
    EXPECT_TRUE(shortView.attached.empty());
}

TEST_F(PhoneLinkTest, HelloAnswerFollowsSettingsAndCompatibilityMode)
{
    WriteRegInt("General", "UsePingPong", 2);  // only 1 counts as on
    // Compatibility mode adds a link-parameters frame of total 11 (four payload bytes) between the
    // PC hello and the ping-pong mode frame. The mode frame's last byte is 0 because the setting
    // is not 1, and no connect-from-PC value reaches the view.
    link.SetBtCompatibility(true);
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320)));
    EXPECT_EQ(link.SentTypes(), (std::vector<uint8_t>{MsgHello, MsgLinkParams, MsgPingPongMode}));
    EXPECT_EQ(link.writes[1], (Bytes{0x16, 0x01, 0, 0, 0, 11, 0xB1, 0x02, 0x00, 0x00, 0x64}));
    EXPECT_EQ(link.writes[2].back(), 0);
    EXPECT_TRUE(view.connectFromPc.empty());
}

TEST_F(PhoneLinkTest, InvalidHellosLeaveTheLinkUnconnected)
{
    // HelloBody yields the 26 bytes after the type byte. Removing one leaves 26 message bytes
    // counting the type, one fewer than a hello needs.
    Bytes shortHello = HelloBody(0, 1, 240, 320);
    shortHello.pop_back();  // 26 message bytes
    const BadHeader cases[] = {
        {"26 message bytes", MakeFrame(MsgPhoneHello, shortHello)},
        {"greeting in another case", MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320, "hello velmar"))},
        {"zero-width screen", MakeFrame(MsgPhoneHello, HelloBody(0, 1, 0, 320))},
        {"screen beyond the limit", MakeFrame(MsgPhoneHello, HelloBody(0, 1, 5000, 320))},
    };
    // A rejected hello leaves every trace empty: no writes, no attach, no size report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLink l;
        FakeLinkView v;
        l.SetView(&v);
        l.Feed(c.bytes);
        EXPECT_FALSE(l.IsConnected());
        EXPECT_TRUE(l.writes.empty());
        EXPECT_TRUE(v.attached.empty());
        EXPECT_TRUE(v.sizes.empty());
    }
}

TEST_F(PhoneLinkTest, InvalidHelloOnConnectedLinkOnlyClearsTheFlag)
{
    Connect();
    // On a connected link a bad greeting clears only the connected flag. No goodbye is sent and
    // the view hears of no loss.
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320, "HELLO VELMAR")));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(link.writes.empty());
    EXPECT_TRUE(view.lost.empty());
}

TEST_F(PhoneLinkTest, HelloWithoutViewIsNotAnswered)
{
    MemoryLink l;
    // With no view the hello is neither answered nor connected, yet its uid is still recorded. The
    // body is parsed before the view is checked.
    l.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 7, 240, 320)));
    EXPECT_FALSE(l.IsConnected());
    EXPECT_TRUE(l.writes.empty());
    EXPECT_EQ(l.ModelUid(), 7u);
}

// After the user's Disconnect the phone may greet again, on a connection that is still being
// dropped or on a port that stays open: it is not answered until the PC greets it, and a fresh
// transport connection ends the hold too.
TEST_F(PhoneLinkTest, HeldGreetingsAreNotAnsweredUntilThePcGreets)
{
    // Both paths run on the same fixture link. Reset and clearing the attach log make each pass
    // start alike.
    for (const bool connectedWhenHeld : {true, false}) {
        SCOPED_TRACE(connectedWhenHeld ? "held while connected" : "held after the drop");
        link.Reset();
        view.attached.clear();
        if (connectedWhenHeld)
            Connect();
        link.HoldGreetings(true);
        // When the link was never connected, ClearHandshake stands for the dropped connection.
        link.SendGoodbye();
        if (!connectedWhenHeld)
            link.ClearHandshake();
        link.writes.clear();
        // Enough greetings to reach a re-initialising repeat, had they counted.
        for (int n = 0; n < 5; ++n)
            link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, 176, 208)));
        EXPECT_TRUE(link.writes.empty());
        // Held greetings are still parsed, so the width 176 is taken even though nothing is
        // answered.
        EXPECT_EQ(link.ScreenWidth(), 176);
        EXPECT_TRUE(link.GreetingsHeld());
        // Only the earlier Connect attached the view. Held greetings attach nothing.
        EXPECT_EQ(view.attached.size(), connectedWhenHeld ? 1u : 0u);

        // The PC greets: the phone's answer connects.
        link.ClearHandshake();
        // Restart is the PC greeting again, and it ends the hold. The next phone hello then gets
        // exactly one PC hello back and attaches once more.
        link.Restart();
        EXPECT_FALSE(link.GreetingsHeld());
        link.writes.clear();
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, 176, 208)));
        EXPECT_TRUE(link.IsConnected());
        EXPECT_EQ(CountSent(MsgHello), 1);
        EXPECT_EQ(view.attached.size(), connectedWhenHeld ? 2u : 1u);
    }
    // A new transport connection starts unheld.
    link.HoldGreetings(true);
    // Reset ends a hold set beforehand.
    link.Reset();
    EXPECT_FALSE(link.GreetingsHeld());
}

TEST_F(PhoneLinkTest, RepeatedHellosAlternateBetweenResizeAndReinitialise)
{
    // Hello number n (1-based) re-initialises when it is the first, or when the repeat count
    // before it has bit 1 set: the 4th, 5th, 8th, 9th...
    const bool reinitialises[] = {true, false, false, true, true, false, false, true, true};
    // Each hello carries height 320 + i, so every size report can be matched to its hello.
    // Re-initialising sends both the PC hello and the ping-pong mode frame. A resize sends neither
    // but still reports the size.
    for (size_t i = 0; i < std::size(reinitialises); ++i) {
        SCOPED_TRACE(i + 1);
        link.writes.clear();
        const size_t sizesBefore = view.sizes.size();
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, uint16_t(320 + i))));
        EXPECT_EQ(CountSent(MsgHello), reinitialises[i] ? 1 : 0);
        EXPECT_EQ(CountSent(MsgPingPongMode), reinitialises[i] ? 1 : 0);
        ASSERT_EQ(view.sizes.size(), sizesBefore + 1);
        EXPECT_EQ(view.sizes.back().second, int(320 + i));
    }
}

TEST_F(PhoneLinkTest, PingIsAnsweredInAnyState)
{
    // The pong is a bare 7-byte frame with total 7. It is sent even before any hello.
    link.Feed(MakeFrame(MsgPing));
    EXPECT_EQ(link.writes, std::vector<Bytes>{(Bytes{0x16, 0x01, 0, 0, 0, 7, 0x8B})});
}

TEST_F(PhoneLinkTest, StateMessagesNeedAConnectedLink)
{
    // Before a hello the status is dropped and PlatformKind stays 0. Once connected, the same five
    // payload bytes give PlatformKind 3 and StatusValue(4) 5.
    link.Feed(MakeFrame(MsgPhoneStatus, {1, 2, 3, 4, 5}));
    EXPECT_EQ(link.PlatformKind(), 0);
    Connect();
    link.Feed(MakeFrame(MsgPhoneStatus, {1, 2, 3, 4, 5}));
    EXPECT_EQ(link.PlatformKind(), 3);
    EXPECT_EQ(link.StatusValue(4), 5);
}

TEST_F(PhoneLinkTest, StateMessagesByLength)
{
    Connect();
    // Length here counts the type byte: {2, 0} makes 3 message bytes, so the default 8 stays. The
    // single byte {2} is accepted and reported to the view.
    link.Feed(MakeFrame(MsgPixelFormat, {2, 0}));  // three message bytes: ignored
    EXPECT_EQ(link.PixelFormatCode(), 8);
    link.Feed(MakeFrame(MsgPixelFormat, {2}));
    EXPECT_EQ(link.PixelFormatCode(), 2);
    EXPECT_EQ(view.pixelFormats, std::vector<int>{2});

    // {1,0,0,0} is only 5 message bytes. With a fifth payload byte it reaches 6 and sets mode 2
    // from that byte.
    link.Feed(MakeFrame(MsgScreenMode, {1, 0, 0, 0}));  // sub-code 1 needs L >= 6
    EXPECT_EQ(link.ScreenMode(), -1);
    link.Feed(MakeFrame(MsgScreenMode, {1, 0, 0, 0, 2}));
    EXPECT_EQ(link.ScreenMode(), 2);
    link.Feed(MakeFrame(MsgScreenMode, {3, 0, 0, 0, 5}));  // sub-code 3 needs L >= 22
    EXPECT_EQ(link.ScreenMode(), 2);
    // 21 payload bytes make L = 22, enough for sub-code 3. The mode 1 comes from payload byte 4.
    Bytes mode3(21, 0);
    mode3[0] = 3;
    mode3[4] = 1;
    link.Feed(MakeFrame(MsgScreenMode, mode3));
    EXPECT_EQ(link.ScreenMode(), 1);

    // Read as big-endian 32-bit words: 0x00000400 = 1024, 0x00000100 = 256, 0x00000002 = 2. Twelve
    // bytes leave the screen mode alone. A thirteenth byte sets it to 3.
    Bytes counters = {0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 2};
    link.Feed(MakeFrame(MsgPhoneCounters, counters));
    EXPECT_EQ(link.Counter(0), 1024u);
    EXPECT_EQ(link.Counter(1), 256u);
    EXPECT_EQ(link.Counter(2), 2u);
    EXPECT_EQ(link.ScreenMode(), 1);
    counters.push_back(3);
    link.Feed(MakeFrame(MsgPhoneCounters, counters));
    EXPECT_EQ(link.ScreenMode(), 3);
}

// Byte 0 stays zero and the IMEI starts at byte 1, cut to 20 characters. The zero bytes after a
// shorter IMEI end it, but a 20-character IMEI fills the body with no terminator.
Bytes IdentityBody(const std::string& imei)
{
    Bytes b(21, 0);
    std::memcpy(&b[1], imei.data(), std::min<size_t>(imei.size(), 20));
    return b;
}

TEST_F(PhoneLinkTest, IdentityStoresImeiAndModel)
{
    // The uid from the hello is stored under "<imei>.uid" when the identity arrives, so 0x20002496
    // can be read back by IMEI.
    Connect(0, 0x20002496);
    link.Feed(MakeFrame(MsgPhoneIdentity, IdentityBody("356789012345678")));
    EXPECT_EQ(link.Imei(), "356789012345678");
    EXPECT_EQ(ReadRegString("Phones", "LastIMEI"), QString("356789012345678"));
    EXPECT_EQ(ReadRegInt("Phones", "356789012345678.uid", 0), 0x20002496);
    EXPECT_TRUE(link.writes.empty());  // no remembered password
}

TEST_F(PhoneLinkTest, IdentityThatCannotNameASettingIsNotUsed)
{
    Connect();
    // A slash, dots, a space or an equals sign would not make a usable setting name. Such an
    // identity is dropped whole: no IMEI kept, LastIMEI not written.
    for (const char* imei : {"12/34", "..", "35678 9012", "a=b"}) {
        SCOPED_TRACE(imei);
        link.Feed(MakeFrame(MsgPhoneIdentity, IdentityBody(imei)));
        EXPECT_EQ(link.Imei(), "");
        EXPECT_EQ(ReadRegString("Phones", "LastIMEI"), QString());
    }
    // With no accepted IMEI, the auth request cannot prompt for a password.
    link.Feed(MakeFrame(MsgAuthRequest, {1}));
    EXPECT_EQ(view.passwordRequests, 0);
}

TEST_F(PhoneLinkTest, RememberedPasswordIsSentRightAfterIdentity)
{
    // The view hands out remembered passwords by IMEI, so this one is found as soon as the
    // identity arrives.
    view.passwords["111222333"] = "secret";
    Connect();
    link.Feed(MakeFrame(MsgPhoneIdentity, IdentityBody("111222333")));
    ASSERT_EQ(link.writes.size(), 1u);
    const std::string expected = Md5Hex("mavou:secret", 12);
    // The password proof carries the 32-character MD5 hex in bytes 7 to 38 and a zero in byte 39.
    // streamSettings counts one call for the sent proof.
    EXPECT_EQ(std::string(link.writes[0].begin() + 7, link.writes[0].begin() + 39), expected);
    EXPECT_EQ(link.writes[0][39], 0);
    EXPECT_EQ(view.streamSettings, 1);
}

TEST_F(PhoneLinkTest, AuthRequestsPromptOncePerConnection)
{
    Connect();
    link.Feed(MakeFrame(MsgAuthRequest, {1}));  // no IMEI yet: ignored
    EXPECT_EQ(view.passwordRequests, 0);
    link.Feed(MakeFrame(MsgPhoneIdentity, IdentityBody("4711")));
    link.Feed(MakeFrame(MsgAuthRequest, {1}));
    link.Feed(MakeFrame(MsgAuthRequest, {1}));
    // Four requests with first bytes 1, 1, 2 and 9 give a single prompt, and PasswordAsked stays
    // set for the rest of the connection.
    link.Feed(MakeFrame(MsgAuthRequest, {2}));
    link.Feed(MakeFrame(MsgAuthRequest, {9}));
    EXPECT_EQ(view.passwordRequests, 1);
    EXPECT_TRUE(link.PasswordAsked());

    // A new hello clears the flag; a remembered password answers byte-2 requests every time.
    view.passwords["4711"] = "pw";
    link.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, 1, 240, 320)));
    EXPECT_FALSE(link.PasswordAsked());
    link.writes.clear();
    link.Feed(MakeFrame(MsgAuthRequest, {2}));
    link.Feed(MakeFrame(MsgAuthRequest, {2}));
    EXPECT_EQ(CountSent(MsgPasswordProof), 2);
    EXPECT_EQ(view.streamSettings, 2);
    EXPECT_EQ(view.passwordRequests, 1);
}

TEST_F(PhoneLinkTest, PhoneGoodbyeEndsTheConnectionAndStopsProcessing)
{
    Connect();
    // The ping after the phone's goodbye in the same delivery is never answered, and the buffer is
    // emptied with the connection.
    link.Feed(Concat({MakeFrame(MsgPhoneGoodbye), MakeFrame(MsgPing)}));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.disconnects, 1);
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(link.ReceiveFill(), 0u);
}

TEST_F(PhoneLinkTest, GoodbyeToPhonesThatNeedAGreetingFirst)
{
    struct Case {
        uint32_t uid;
        std::vector<uint8_t> types;
    } cases[] = {
        {0x10274BF9, {MsgHello, MsgGoodbye, MsgHello, MsgGoodbye}},
        {0x1020E285, {MsgHello, MsgGoodbye, MsgHello, MsgGoodbye}},
        {0x20002E6A, {MsgHello, MsgGoodbye, MsgHello, MsgGoodbye}},
        {0x12345678, {MsgGoodbye}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        MemoryLink l;
        FakeLinkView v;
        l.SetView(&v);
        l.Feed(MakeFrame(MsgPhoneHello, HelloBody(0, c.uid, 240, 320)));
        l.writes.clear();
        l.SendGoodbye();
        EXPECT_EQ(l.SentTypes(), c.types);
        EXPECT_EQ(l.writes.size(), c.types.size());
    }
}

TEST_F(PhoneLinkTest, DestructionReportsTheLostConnection)
{
    FakeLinkView v;
    {
        MemoryLink l;
        // With detachOnDestroy off the view stays attached, so destroying the link reports one
        // loss even though it never connected.
        l.detachOnDestroy = false;
        l.SetView(&v);
    }
    EXPECT_EQ(v.lost.size(), 1u);
}

// Wraps inner bytes the way the phone does.
Bytes CipherInFrame(CBlowfishCipher& cipher, const Bytes& inner, int paddingOverride = -1)
{
    const size_t n = inner.size();
    // The encrypted part is an 8-byte header (big-endian sequence 1, then a fixed marker) plus the
    // inner bytes zero-padded to whole 8-byte blocks. For 18 inner bytes, p = (8 - 2) % 8 = 6, the
    // body is 1 + 8 + 18 + 6 = 33 bytes and 32 of them are encrypted. paddingOverride writes a
    // wrong count without changing the real padding.
    const size_t p = (8 - n % 8) % 8;
    Bytes body(1 + 8 + n + p, 0);
    body[0] = uint8_t(paddingOverride >= 0 ? paddingOverride : int(p));
    WriteBE32(&body[1], 1);
    WriteBE32(&body[5], 0x55AA55AA);
    std::copy(inner.begin(), inner.end(), body.begin() + 9);
    cipher.EncryptBuffer(&body[1], &body[1], 8 + n + p);
    return MakeFrame(MsgCipherIn, body);
}

TEST_F(PhoneLinkTest, CipherWrappedFramesAreDispatched)
{
    const uint8_t key[] = {'k', 'e', 'y', '1'};
    link.Cipher().SetKey(key, sizeof key);
    CBlowfishCipher phone;
    phone.SetKey(key, sizeof key);
    // Two pings in one wrapper, a frame split over two wrappers.
    Bytes ping = MakeFrame(MsgPing);
    // Both sides share one key. The 3 bytes after the two pings wait in a separate cipher receive
    // buffer until the next wrapper completes that ping.
    link.Feed(CipherInFrame(phone, Concat({ping, ping, Bytes(ping.begin(), ping.begin() + 3)})));
    EXPECT_EQ(CountSent(MsgPong), 2);
    EXPECT_EQ(link.CipherReceiveFill(), 3u);
    link.Feed(CipherInFrame(phone, Bytes(ping.begin() + 3, ping.end())));
    EXPECT_EQ(CountSent(MsgPong), 3);
    EXPECT_EQ(link.CipherReceiveFill(), 0u);
}

TEST_F(PhoneLinkTest, BrokenCipherWrappersAreDroppedWithoutWedgingTheLink)
{
    CBlowfishCipher phone;  // both sides unkeyed: the standard tables
    Bytes ping = MakeFrame(MsgPing);
    // 4208 inner bytes are already whole blocks. They exceed the 4200 a single piece may carry,
    // which is the bound the outgoing pieces below show.
    Bytes tooLong = CipherInFrame(phone, Bytes(4208, 0));
    Bytes notBlocks = CipherInFrame(phone, ping);
    notBlocks.push_back(0);
    // Appending a byte breaks block alignment. Rewriting the total at bytes 2 to 5 keeps the outer
    // frame consistent, so only the alignment is wrong.
    WriteBE32(&notBlocks[2], uint32_t(notBlocks.size()));
    const BadHeader cases[] = {
        {"longer than one piece", tooLong},
        {"not whole blocks", notBlocks},
        {"padding larger than the payload", CipherInFrame(phone, Bytes{}, 7)},
        {"padding count beyond seven", CipherInFrame(phone, Bytes(8, 0), 9)},
        {"bad inner frame", CipherInFrame(phone, Bytes{0x17, 0x01, 0, 0, 0, 7, 0x0A, 0})},
        {"wrapper inside a wrapper", CipherInFrame(phone, CipherInFrame(phone, ping))},
        {"too short", MakeFrame(MsgCipherIn, {0, 1, 2})},
    };
    // Every broken wrapper is dropped quietly: the following ping still gets its pong, both
    // buffers end empty and nothing disconnects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryLink l;
        l.Feed(Concat({c.bytes, ping}));
        EXPECT_EQ(l.SentTypes(), std::vector<uint8_t>{MsgPong});
        EXPECT_EQ(l.ReceiveFill(), 0u);
        EXPECT_EQ(l.CipherReceiveFill(), 0u);
        EXPECT_EQ(l.disconnects, 0);
    }
}

TEST_F(PhoneLinkTest, OutgoingFramesAreWrappedWhenTheCipherIsOn)
{
    const uint8_t key[] = {1, 2, 3, 4, 5};
    link.Cipher().SetKey(key, sizeof key);
    link.SetCipherEnabled(true);
    link.SendPong();
    link.SendHello();  // never wrapped
    ASSERT_EQ(link.writes.size(), 2u);
    const Bytes& w = link.writes[0];
    // The 7-byte pong pads to 8. The encrypted part is the 8-byte header plus 8, so 7 + 1 padding
    // byte + 16 = 24 bytes go out.
    ASSERT_EQ(w.size(), 16u + 7 + 1);
    EXPECT_EQ(w[6], MsgCipherOut);
    EXPECT_EQ(w[7], 1);  // padding
    CBlowfishCipher phone;
    phone.SetKey(key, sizeof key);
    Bytes plain(w.begin() + 8, w.end());
    phone.DecryptBuffer(plain.data(), plain.data(), plain.size());
    // After decryption, bytes 8 to 14 hold the pong frame, right behind the 8-byte wrapper header.
    EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 15), MakeFrame(MsgPong));
    EXPECT_EQ(link.writes[1], HelloFrameBytes());

    // A long stream goes out in pieces of at most 4200 bytes, with consecutive sequence numbers.
    link.writes.clear();
    // 9000 bytes split into 4200 + 4200 + 600. Each write adds 16 bytes (7 header, 1 padding
    // count, 8 wrapper header), and 600 is whole blocks, so no padding is needed.
    Bytes big(9000, 0xAB);
    link.SendFrame(big.data(), big.size());
    ASSERT_EQ(link.writes.size(), 3u);
    uint32_t seq[3];
    for (int i = 0; i < 3; ++i) {
        Bytes p(link.writes[i].begin() + 8, link.writes[i].end());
        phone.DecryptBuffer(p.data(), p.data(), p.size());
        seq[i] = ReadBE32(p.data());
    }
    EXPECT_EQ(link.writes[0].size(), 16u + 4200);
    EXPECT_EQ(link.writes[2].size(), 16u + 600);
    EXPECT_EQ(seq[1], seq[0] + 1);
    EXPECT_EQ(seq[2], seq[0] + 2);
}

TEST(LinkHandleTest, HandlesFindLiveLinksOnly)
{
    // Each link gets its own handle. FromHandle finds a link only while it lives, returns nullptr
    // afterwards, and a new link never takes a destroyed link's handle even at the same address.
    LinkHandle first, second;
    {
        MemoryLink a;
        MemoryLink b;
        first = a.Handle();
        second = b.Handle();
        EXPECT_NE(first, second);
        EXPECT_EQ(CPhoneLink::FromHandle(first), &a);
        EXPECT_EQ(CPhoneLink::FromHandle(second), &b);
    }
    EXPECT_EQ(CPhoneLink::FromHandle(first), nullptr);
    MemoryLink c;  // may reuse the address, never the handle
    EXPECT_NE(c.Handle(), first);
    EXPECT_EQ(CPhoneLink::FromHandle(second), nullptr);
}

TEST(ImeiTest, OnlyShortAlphanumericImeisNameSettings)
{
    // As these cases show, 1 to 20 letters and digits are accepted. An empty string, 21
    // characters, a space, a slash or a non-ASCII byte are refused.
    EXPECT_TRUE(IsValidImei("356789012345678"));
    EXPECT_TRUE(IsValidImei("A1"));
    EXPECT_TRUE(IsValidImei(std::string(20, '7')));
    EXPECT_FALSE(IsValidImei(""));
    EXPECT_FALSE(IsValidImei(std::string(21, '7')));
    EXPECT_FALSE(IsValidImei("12 34"));
    EXPECT_FALSE(IsValidImei("1/2"));
    EXPECT_FALSE(IsValidImei("\xE9"));
}

}  // namespace
