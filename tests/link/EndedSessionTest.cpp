// A phone that talks on after the link ended its side: it is greeted again only when this
// transport session connected it, a few times with a growing pause; a greeting with a screen the
// link cannot show is told to the view and never answered; and after a framing error the phone's
// stream, read from wherever it was, brings one goodbye, not one per read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "tests/link/LinkTestSupport.h"

using namespace proto;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kW = 100, kH = 80;

Bytes Hello(uint16_t w = kW, uint16_t h = kH) { return MakeFrame(MsgPhoneHello, HelloBody(0x1F, 1, w, h)); }

// A screen update of the whole screen in 256 colours; `bytes` of run data (not decoded while the
// link has no connection).
Bytes Update(size_t bytes = 4, uint16_t W = kW, uint16_t H = kH, uint32_t seed = 1)
{
    Bytes body(10);
    body[0] = UpdateVariableHeaders;
    body[1] = 2;
    WriteBE16(&body[2], W);
    WriteBE16(&body[4], H);
    WriteBE16(&body[6], W);
    WriteBE16(&body[8], H);
    std::minstd_rand random(seed);
    for (size_t i = 0; i < bytes; ++i)
        body.push_back(uint8_t(random()));
    return MakeFrame(MsgScreenUpdate, body);
}

// The writes that greet the phone (a hello, alone or after a goodbye).
int Greetings(const MemoryLink& link)
{
    return int(std::count_if(link.writes.begin(), link.writes.end(), [](const Bytes& w) {
        MemoryLink probe;
        probe.writes = {w};
        const auto types = probe.SentTypes();
        return std::find(types.begin(), types.end(), MsgHello) != types.end();
    }));
}

int CountSent(const MemoryLink& link, uint8_t type)
{
    const auto types = link.SentTypes();
    return int(std::count(types.begin(), types.end(), type));
}

class EndedSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        link.SetClock([this] { return now; });
        link.SetView(&view);
    }
    // The phone streams an update every `every` for `span`; returns when (since the start) the
    // link greeted it.
    std::vector<std::chrono::milliseconds> Stream(std::chrono::milliseconds span, std::chrono::milliseconds every)
    {
        std::vector<std::chrono::milliseconds> greeted;
        for (auto t = 0ms; t <= span; t += every) {
            const int before = Greetings(link);
            link.Feed(Update());
            if (Greetings(link) > before)
                greeted.push_back(t);
            now += every;
        }
        return greeted;
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    MemoryLink link;
    FakeLinkView view;
};

// A phone this session connected, left by the link, is greeted after 2 s of stream, then after 4 s
// and 8 s more, and then left alone: it does not answer, and asking on would only load its link.
TEST_F(EndedSessionTest, APhoneThatStreamsOnIsGreetedAFewTimesWithAGrowingPause)
{
    link.Feed(Hello());
    ASSERT_TRUE(link.IsConnected());
    link.ResetConnection();
    link.writes.clear();
    const auto greeted = Stream(60s, 100ms);
    ASSERT_EQ(int(greeted.size()), CPhoneLink::kMaxStrayGreetings);
    EXPECT_EQ(greeted[0], 2000ms);
    auto pause = CPhoneLink::kStrayStreamWait;
    for (size_t i = 1; i < greeted.size(); ++i) {
        pause *= 2;
        EXPECT_GE(greeted[i] - greeted[i - 1], pause) << "greeting " << i;
        EXPECT_LE(greeted[i] - greeted[i - 1], pause + 200ms) << "greeting " << i;
    }

    // Once it connects again, a later end of its side is answered as the first was.
    link.Feed(Hello());
    ASSERT_TRUE(link.IsConnected());
    link.ResetConnection();
    link.writes.clear();
    EXPECT_EQ(Stream(3s, 100ms), (std::vector<std::chrono::milliseconds>{2000ms}));
}

// On a slow line one update takes seconds: its bytes, not the updates they complete, tell that the
// stream goes on. The phone is greeted once its stream went on long enough, also in the middle of
// an update; a pause in the bytes longer than the wait ends the stream; bytes that bring no update
// are no stream of the phone's screen.
TEST_F(EndedSessionTest, AStreamIsJudgedByTheBytesThatKeepComing)
{
    const struct {
        const char* what;
        size_t pieces;  // of each update, one fed every `every`; 0: a ping every `every` instead
        std::chrono::milliseconds every;
        std::vector<std::chrono::milliseconds> greeted;  // in 20 s
    } cases[] = {
        {"updates of 5 s", 25, 200ms, {4800ms, 9800ms, 18000ms}},
        {"updates of 1.5 s", 5, 300ms, {2100ms, 6600ms, 15000ms}},
        {"an update in pieces 2.5 s apart", 4, 2500ms, {}},
        {"pings", 0, 100ms, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink l;
        FakeLinkView v;
        const auto start = now;
        l.SetClock([this] { return now; });
        l.SetView(&v);
        l.Feed(Hello());
        ASSERT_TRUE(l.IsConnected());
        l.ResetConnection();
        l.writes.clear();
        const Bytes update = Update(1000);
        std::vector<Bytes> pieces;
        for (size_t i = 0; i < c.pieces; ++i)
            pieces.emplace_back(update.begin() + ptrdiff_t(update.size() * i / c.pieces),
                                update.begin() + ptrdiff_t(update.size() * (i + 1) / c.pieces));
        if (pieces.empty())
            pieces.push_back(MakeFrame(MsgPing));
        std::vector<std::chrono::milliseconds> greeted;
        for (size_t i = 0; now - start <= 20s; ++i) {
            const int before = Greetings(l);
            l.Feed(pieces[i % pieces.size()]);
            if (Greetings(l) > before)
                greeted.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
            now += c.every;
        }
        EXPECT_EQ(greeted, c.greeted);
    }
}

// Only a phone greeted and answered in this transport session is greeted again for streaming on;
// never one whose greeting the link refused; and a pause in the stream longer than the wait
// starts the wait again.
TEST_F(EndedSessionTest, WhoIsGreetedAgainForStreamingOn)
{
    const int tooLarge = int(kMaxScreenSide) + 1;
    const struct {
        const char* what;
        bool connect;                // the phone connected first, then the link ended its side
        bool newSession;             // then the transport started a fresh session
        std::vector<int> refusedHello;  // the phone greets with this screen (w, h), empty: it does not
        std::chrono::milliseconds every;
        int greetings;
    } cases[] = {
        {"connected in this session", true, false, {}, 100ms, CPhoneLink::kMaxStrayGreetings},
        {"strays 2.5 s apart", true, false, {}, 2500ms, 0},
        {"strays 1.9 s apart", true, false, {}, 1900ms, CPhoneLink::kMaxStrayGreetings},
        {"connected in an earlier transport session", true, true, {}, 100ms, 0},
        {"never connected", false, false, {}, 100ms, 0},
        {"greeted with a screen 0 wide", false, false, {0, kH}, 100ms, 0},
        {"greeted with a screen 0 high", false, false, {kW, 0}, 100ms, 0},
        {"greeted with a screen beyond the limit", false, false, {tooLarge, kH}, 100ms, 0},
        {"connected, then greeted with a screen beyond the limit", true, false, {kW, tooLarge}, 100ms, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink l;
        FakeLinkView v;
        l.SetClock([this] { return now; });
        l.SetView(&v);
        if (c.connect) {
            l.Feed(Hello());
            ASSERT_TRUE(l.IsConnected());
            l.ResetConnection();
        }
        if (c.newSession)
            l.BeginTransportSession();
        if (!c.refusedHello.empty()) {
            l.Feed(Hello(uint16_t(c.refusedHello[0]), uint16_t(c.refusedHello[1])));
            EXPECT_FALSE(l.IsConnected());
            EXPECT_EQ(v.notSupported, (std::vector<std::pair<int, int>>{{c.refusedHello[0], c.refusedHello[1]}}));
        } else {
            EXPECT_TRUE(v.notSupported.empty());
        }
        l.writes.clear();
        for (auto t = 0ms; t <= 60s; t += c.every) {
            l.Feed(Update());
            now += c.every;
        }
        EXPECT_EQ(Greetings(l), c.greetings);
        EXPECT_EQ(l.writes.size(), size_t(c.greetings)) << "nothing else is sent";
    }
}

// The phone answers the link's greeting with a screen the link cannot show: it is told and not
// asked again.
TEST_F(EndedSessionTest, AnAnswerWithAScreenThatCannotBeShownEndsTheGreetings)
{
    link.Feed(Hello());
    link.ResetConnection();
    link.writes.clear();
    ASSERT_EQ(Stream(2s, 100ms).size(), 1u);
    link.Feed(Hello(0, kH));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(view.notSupported, (std::vector<std::pair<int, int>>{{0, kH}}));
    EXPECT_TRUE(Stream(60s, 100ms).empty());
    // Its screen turns into one that can be shown: it connects.
    link.Feed(Hello());
    EXPECT_TRUE(link.IsConnected());
}

// After a framing error the link says goodbye and drops what it holds. The phone missed that and
// streams on with frames larger than a read: every read starts inside a frame. That is one
// goodbye, not one per read; what the phone sends is dropped (its pings too) until it greets,
// while its stream still counts as one that went on; a greeting of the phone starts a session
// whose own framing error is told again.
TEST_F(EndedSessionTest, AFramingErrorIsToldOnceWhileThePhoneStreamsOn)
{
    const struct {
        const char* what;
        size_t read;    // bytes per read
        size_t update;  // run-data bytes per update
    } cases[] = {
        {"reads smaller than a frame", 1000, 5000},
        {"reads larger than a frame", 9000, 5000},
        {"one byte at a time", 1, 300},
    };
    const Bytes garbage = {0x16, 0x02, 0, 0, 0, 7, 0x0A};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink l;
        FakeLinkView v;
        l.SetClock([this] { return now; });
        l.SetView(&v);
        // The phone's stream: an update and a ping every 100 ms.
        Bytes stream;
        for (uint32_t i = 0; i < 40; ++i)
            stream = Concat({stream, Update(c.update, kW, kH, i + 1), MakeFrame(MsgPing)});
        const size_t frameBytes = stream.size() / 40;
        // Garbled, then `updates` of the stream read from the middle of the first.
        const auto garbledStream = [&](size_t updates) {
            l.Feed(Concat({garbage, Bytes(stream.begin() + 1234, stream.begin() + 1300)}));
            const auto start = now;
            const size_t end = std::min(stream.size(), updates * frameBytes);
            for (size_t at = 1300; at < end; at += c.read) {
                const size_t n = std::min(c.read, end - at);
                l.Feed(Bytes(stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + n)));
                now = start + 100ms * ((at + n) / frameBytes);
            }
        };

        l.Feed(Hello());
        ASSERT_TRUE(l.IsConnected());
        l.writes.clear();
        // 1.5 s of stream: too short to greet the phone again.
        garbledStream(15);
        EXPECT_EQ(l.SentTypes(), (std::vector<uint8_t>{MsgGoodbye}));
        EXPECT_EQ(l.disconnects, 1);
        EXPECT_EQ(v.losses, 1);

        // The phone greets after the frames it was sending: it connects.
        l.writes.clear();
        l.Feed(Concat({Bytes(stream.begin() + 100, stream.begin() + ptrdiff_t(2 * frameBytes)), Hello()}));
        EXPECT_TRUE(l.IsConnected());
        EXPECT_EQ(CountSent(l, MsgHello), 1);

        // A framing error ends that session with a goodbye of its own; 4 s of stream then bring
        // one greeting of the PC's, after 2 s of it.
        l.writes.clear();
        garbledStream(40);
        auto types = l.SentTypes();
        types.erase(std::remove(types.begin(), types.end(), MsgPong), types.end());  // answered once greeted
        EXPECT_EQ(types, (std::vector<uint8_t>{MsgGoodbye, MsgGoodbye, MsgHello}));
        EXPECT_EQ(l.disconnects, 2);
        EXPECT_EQ(v.losses, 2);
    }
}

// After a framing error what the phone sends is dropped until it greets: its own greeting ends
// that, whether the link answers it, cannot show its screen, or the user keeps it disconnected
// (then the screen it cannot show is not told either).
TEST_F(EndedSessionTest, ThePhonesOwnGreetingEndsTheDropping)
{
    const struct {
        const char* what;
        uint16_t w;
        bool held;
        bool connects;
        std::vector<std::pair<int, int>> notSupported;
    } cases[] = {
        {"answered", kW, false, true, {}},
        {"with a screen that cannot be shown", 0, false, false, {{0, kH}}},
        {"while the user keeps the phone disconnected", kW, true, false, {}},
        {"with a screen that cannot be shown, kept disconnected", 0, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink l;
        FakeLinkView v;
        l.SetClock([this] { return now; });
        l.SetView(&v);
        l.Feed(Hello());
        ASSERT_TRUE(l.IsConnected());
        l.Feed(Bytes(7, 0x17));
        ASSERT_FALSE(l.IsConnected());
        l.Feed(MakeFrame(MsgPing));
        l.HoldGreetings(c.held);
        l.writes.clear();
        l.Feed(Concat({Hello(c.w, kH), MakeFrame(MsgPing)}));
        EXPECT_EQ(l.IsConnected(), c.connects);
        EXPECT_EQ(v.notSupported, c.notSupported);
        EXPECT_EQ(CountSent(l, MsgPong), 1) << "the ping after the greeting is answered, not the one before";
    }
}

// After the goodbye the phone's stream goes on from wherever it was, so only a frame whose header
// says much about it is taken for one: bytes of its screen that look like the start of another
// frame never swallow the greeting that follows them, nor are taken for one.
TEST_F(EndedSessionTest, LookAlikesInThePhonesStreamAreNotTakenForFrames)
{
    // A frame's start: magic, total, type.
    const auto head = [](uint32_t total, uint8_t type) {
        Bytes b(7);
        WriteFrameHeader(b.data(), total, type);
        return b;
    };
    const auto updateHead = [&](int w0, int h0, int W, int H) {
        Bytes b = head(3000, MsgScreenUpdate);
        b.insert(b.end(), {UpdateVariableHeaders, 2});
        for (const int v : {w0, h0, W, H})
            b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        return b;
    };
    const Bytes helloText(kHelloText, kHelloText + kHelloTextSize);
    const Bytes pixels(50, 0x55);
    const struct {
        const char* what;
        Bytes lookAlike;
        bool atTheStart;  // the first bytes after the goodbye; else after some of the screen's
    } cases[] = {
        {"a greeting without the greeting's text", Concat({head(7 + 200, MsgPhoneHello), Bytes(12, 'X')}), false},
        {"a greeting longer than any", Concat({head(7 + 5000, MsgPhoneHello), helloText}), false},
        {"an update of a screen 0 wide", updateHead(0, kH, 0, kH), false},
        {"an update of a screen beyond the limit", updateHead(kW, kH, kMaxScreenSide + 1, kH), false},
        {"an update of rows wider than its screen", updateHead(kW + 1, kH, kW, kH), false},
        {"an update of more rows than its screen", updateHead(kW, kH + 1, kW, kH), false},
        // The header (6 bytes), the type, the padding, then whole blocks of 8.
        {"a cipher wrapper of part of a block", Concat({head(6 + 2 + 1001, MsgCipherIn), Bytes{0}}), false},
        {"a cipher wrapper longer than a piece", Concat({head(6 + 2 + 8 + kCipherPieceMax + 8, MsgCipherIn), Bytes{0}}), false},
        {"a cipher wrapper padded past a block", Concat({head(6 + 2 + 1008, MsgCipherIn), Bytes{8}}), false},
        {"a frame of another kind", head(3000, MsgPhoneText), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryLink l;
        FakeLinkView v;
        l.SetClock([this] { return now; });
        l.SetView(&v);
        l.Feed(Hello());
        ASSERT_TRUE(l.IsConnected());
        l.Feed(Bytes(7, 0x17));
        ASSERT_FALSE(l.IsConnected());
        l.writes.clear();
        l.Feed(Concat({c.atTheStart ? Bytes() : pixels, c.lookAlike, Bytes(100, 'X'), Hello()}));
        EXPECT_TRUE(l.IsConnected()) << "the greeting was swallowed";
        EXPECT_EQ(CountSent(l, MsgHello), 1);
        EXPECT_TRUE(v.notSupported.empty());
    }
}

// After the ended session the link greets the phone itself (the user connects it): a framing
// error of the stream that follows is of a new session.
TEST_F(EndedSessionTest, AGreetingOfThePcStartsASessionOfItsOwn)
{
    link.Feed(Hello());
    link.writes.clear();
    const Bytes garbage(7, 0x17);
    link.Feed(garbage);
    link.Feed(Update());
    link.Feed(garbage);
    link.Feed(Update());
    EXPECT_EQ(CountSent(link, MsgGoodbye), 1);
    link.SendHello();
    link.Feed(garbage);
    EXPECT_EQ(CountSent(link, MsgGoodbye), 2);
    EXPECT_EQ(link.disconnects, 2);
}

}  // namespace
