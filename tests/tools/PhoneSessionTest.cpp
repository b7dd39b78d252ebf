// The simulated phone's session without a transport: what it answers and how it paces frames.
#include "tools/phonesim/PhoneSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "link/Protocol.h"
#include "tests/support/AddressSpaceLimit.h"

namespace {

using phonesim::Bytes;

class MemorySink : public phonesim::PhoneSink {
public:
    void Write(const Bytes& b) override { writes.push_back(b); }
    size_t Backlog() const override { return backlog; }
    void Close() override { ++closes; }

    // Types of the frames written, in order.
    std::vector<uint8_t> Types() const
    {
        std::vector<uint8_t> t;
        for (const auto& w : writes)
            t.push_back(w.at(6));
        return t;
    }
    int Count(uint8_t type) const
    {
        int n = 0;
        for (uint8_t t : Types())
            n += t == type;
        return n;
    }

    std::vector<Bytes> writes;
    size_t backlog = 0;
    int closes = 0;
};

Bytes PcFrame(uint8_t type, const Bytes& body = {})
{
    Bytes f(7 + body.size());
    proto::WriteFrameHeader(f.data(), uint32_t(f.size()), type);
    std::copy(body.begin(), body.end(), f.begin() + 7);
    return f;
}

Bytes Hello() { return PcFrame(proto::MsgHello, Bytes(proto::kHelloText, proto::kHelloText + 12)); }
Bytes Key(uint32_t code, uint8_t mode = proto::KeyClick)
{
    Bytes body(5);
    body[0] = mode;
    proto::WriteBE32(&body[1], code);
    return PcFrame(proto::MsgKey, body);
}

class PhoneSessionTest : public ::testing::Test {
protected:
    PhoneSessionTest()
    {
        options.width = 16;
        options.height = 12;
        options.fps = 0;
        options.window = 2;
    }
    void Feed(const Bytes& b) { session->Feed(b.data(), b.size()); }
    void Start()
    {
        session = std::make_unique<phonesim::PhoneSession>(options, sink);
        Feed(Hello());
    }

    phonesim::StreamOptions options;
    MemorySink sink;
    std::unique_ptr<phonesim::PhoneSession> session;
};

TEST_F(PhoneSessionTest, AnswersTheFirstHelloOnlyAndStreamsAfterIt)
{
    options.maxFrames = 1;
    session = std::make_unique<phonesim::PhoneSession>(options, sink);
    EXPECT_FALSE(session->Pump(true)) << "nothing before the PC greets";
    Feed(Hello());
    ASSERT_GE(sink.writes.size(), 3u);
    EXPECT_EQ(sink.Types()[0], proto::MsgPhoneHello);
    EXPECT_EQ(sink.Types()[1], proto::MsgPhoneIdentity);
    EXPECT_EQ(sink.Types()[2], proto::MsgScreenUpdate);
    // The PC's answering hello is not answered again.
    Feed(Hello());
    EXPECT_EQ(sink.Count(proto::MsgPhoneHello), 1);
    EXPECT_EQ(session->HellosReceived(), 2);

    // A goodbye ends the stream; the next hello starts it over with a greeting.
    Feed(PcFrame(proto::MsgGoodbye));
    EXPECT_FALSE(session->Streaming());
    EXPECT_FALSE(session->Pump(true));
    Feed(Hello());
    EXPECT_EQ(sink.Count(proto::MsgPhoneHello), 2);
    EXPECT_TRUE(session->Streaming());
}

TEST_F(PhoneSessionTest, AnUnaskedHelloStartsNothingUntilThePcAnswersIt)
{
    session = std::make_unique<phonesim::PhoneSession>(options, sink);
    session->Greet();
    session->Greet();
    EXPECT_EQ(sink.Types(), (std::vector<uint8_t>{proto::MsgPhoneHello, proto::MsgPhoneHello}));
    EXPECT_FALSE(session->Greeted());
    EXPECT_FALSE(session->Pump(true));

    // The PC's answer is its greeting: answered in full, and the stream starts.
    Feed(Hello());
    EXPECT_TRUE(session->Greeted());
    ASSERT_GE(sink.writes.size(), 5u);
    EXPECT_EQ(sink.Types()[2], proto::MsgPhoneHello);
    EXPECT_EQ(sink.Types()[3], proto::MsgPhoneIdentity);
    EXPECT_EQ(sink.Types()[4], proto::MsgScreenUpdate);
    EXPECT_EQ(sink.writes[0], sink.writes[2]) << "the same hello either way";

    // Once the PC's stream broke the phone says nothing more.
    Feed(Bytes{0x17, 0x01, 0, 0, 0, 7, 0x80});
    const size_t written = sink.writes.size();
    session->Greet();
    EXPECT_EQ(sink.writes.size(), written);
}

TEST_F(PhoneSessionTest, PingPongKeepsAtMostTheWindowInFlightAndAKeyMayGoOneBeyond)
{
    Start();
    const int before = sink.Count(proto::MsgScreenUpdate);
    Feed(PcFrame(proto::MsgPingPongMode, {1}));
    // Free running: frames go until the window is full, each followed by a ping.
    while (session->Pump()) {
    }
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate) - before, 2);
    EXPECT_EQ(sink.Count(proto::MsgPing), 2);
    EXPECT_EQ(session->Outstanding(), 2);

    // A pong frees one place, which the next frame takes at once.
    Feed(PcFrame(proto::MsgPong));
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate) - before, 3);
    EXPECT_EQ(session->Outstanding(), 2);

    // A key is answered even with the window full, but only by one frame.
    Feed(Key(phonesim::KeyDown));
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate) - before, 4);
    EXPECT_FALSE(session->Pump());
    EXPECT_EQ(session->ScrollOffset(), phonesim::PhoneSession::kLineStep);

    // A backlog in the transport holds frames back as well.
    Feed(PcFrame(proto::MsgPingPongMode, {0}));
    sink.backlog = phonesim::PhoneSession::kMaxBacklog + 1;
    const int held = sink.Count(proto::MsgScreenUpdate);
    EXPECT_FALSE(session->Pump(true));
    sink.backlog = 0;
    EXPECT_TRUE(session->Pump(true));
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate), held + 1);
}

TEST_F(PhoneSessionTest, PacedStreamsSendOnTicksAndAnswerKeysAtOnce)
{
    options.fps = 30;
    Start();
    const int first = sink.Count(proto::MsgScreenUpdate);
    EXPECT_EQ(first, 1) << "the first frame goes out with the greeting";
    EXPECT_FALSE(session->Pump());
    EXPECT_TRUE(session->Pump(true));
    Feed(Key(phonesim::KeyRight));
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate), 3);
    // A release is kept but neither moves the page nor is answered.
    Feed(Key(phonesim::KeyLeft, proto::KeyRelease));
    EXPECT_EQ(sink.Count(proto::MsgScreenUpdate), 3);
    EXPECT_EQ(session->Keys().size(), 2u);
}

// The size of each update as the PC reads it from the header.
std::pair<int, int> UpdateSize(const Bytes& frame)
{
    return {proto::ReadBE16(&frame.at(6 + 7)), proto::ReadBE16(&frame.at(6 + 9))};
}

TEST_F(PhoneSessionTest, ASwitchingPhoneGoesBackAndForthAndALeavingOneSaysGoodbye)
{
    options.switchEvery = 2;
    options.switchWidth = 12;
    options.switchHeight = 16;
    for (bool runs : {false, true}) {
        SCOPED_TRACE(runs ? "runs picture" : "test picture");
        sink.writes.clear();
        options.runsPicture = runs;
        Start();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(session->Pump(true));
        std::vector<std::pair<int, int>> sizes;
        for (const Bytes& w : sink.writes)
            if (w.at(6) == proto::MsgScreenUpdate)
                sizes.push_back(UpdateSize(w));
        const std::vector<std::pair<int, int>> expected = {{16, 12}, {16, 12}, {12, 16}, {12, 16}, {16, 12}, {16, 12}};
        EXPECT_EQ(sizes, expected);

        session->Leave();
        EXPECT_EQ(sink.Types().back(), proto::MsgPhoneGoodbye);
        EXPECT_FALSE(session->Streaming());
        const size_t written = sink.writes.size();
        EXPECT_FALSE(session->Pump(true));
        Feed(Hello());
        session->Leave();
        EXPECT_EQ(sink.writes.size(), written) << "a phone that left sends nothing more";
    }
}

// A whole screen in N parts (--whole-parts N) goes in N updates, the top rows first, each reaching
// further down and the last to the bottom; a screen of fewer rows than parts goes a row at a time.
TEST_F(PhoneSessionTest, AWholeScreenInPartsGoesInThatManyUpdates)
{
    const struct {
        int parts, height, updates;
    } kCases[] = {{3, 12, 3}, {3, 320, 3}, {3, 100, 3}, {3, 7, 3}, {2, 5, 2}, {1, 9, 1}, {5, 3, 3}};
    options.fps = 30;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.parts << " parts of " << c.height << " rows");
        options.wholeParts = c.parts;
        options.height = c.height;
        sink.writes.clear();
        auto owned = std::make_unique<phonesim::TestPictureSource>();
        const phonesim::TestPictureSource* source = owned.get();
        session = std::make_unique<phonesim::PhoneSession>(options, sink, std::move(owned));
        Feed(Hello());
        for (int i = 0; i <= c.parts && !source->Held(); ++i)
            ASSERT_TRUE(session->Pump(true));
        ASSERT_NE(source->Held(), nullptr) << "the screen never became whole";
        std::vector<int> reached;
        for (const Bytes& w : sink.writes)
            if (w.at(6) == proto::MsgScreenUpdate)
                reached.push_back(proto::ReadBE16(&w.at(proto::kFrameHeaderSize + 5)));  // the rows it reaches
        EXPECT_EQ(int(reached.size()), c.updates) << testing::PrintToString(reached);
        EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()) &&
                    std::adjacent_find(reached.begin(), reached.end()) == reached.end());
        EXPECT_EQ(reached.back(), c.height);
    }
}

TEST_F(PhoneSessionTest, APhoneLeavingMidFrameSendsHalfItsNextFrameAndNoGoodbye)
{
    Start();
    ASSERT_TRUE(session->Pump(true));
    const Bytes whole = sink.writes.back();
    ASSERT_EQ(whole.at(6), proto::MsgScreenUpdate);
    const size_t written = sink.writes.size();

    session->LeaveMidFrame();
    ASSERT_EQ(sink.writes.size(), written + 1);
    const Bytes& half = sink.writes.back();
    // The frame's header announces the whole frame; half of it follows.
    ASSERT_GE(half.size(), 7u);
    const uint32_t total = proto::ReadBE32(&half[2]);
    EXPECT_EQ(half.size(), total / 2);
    EXPECT_EQ(half.at(6), proto::MsgScreenUpdate);
    EXPECT_EQ(sink.Count(proto::MsgPhoneGoodbye), 0);

    EXPECT_FALSE(session->Streaming());
    EXPECT_FALSE(session->Pump(true));
    session->Leave();
    session->LeaveMidFrame();
    EXPECT_EQ(sink.writes.size(), written + 1) << "a phone that left sends nothing more";
}

TEST_F(PhoneSessionTest, GarbageFromThePcEndsTheConnection)
{
    Start();
    const size_t written = sink.writes.size();
    Feed(Bytes{0x17, 0x01, 0, 0, 0, 7, 0x80});
    EXPECT_EQ(sink.closes, 1);
    EXPECT_FALSE(session->Pump(true));
    Feed(Hello());
    EXPECT_EQ(sink.writes.size(), written) << "nothing more after the stream broke";
}

TEST_F(PhoneSessionTest, StreamSettingsChooseFormatAndCompressionAndResendTheScreen)
{
    options.fps = 30;
    Start();
    Bytes settings(8, 0);
    settings[0] = 16;  // colour code
    settings[1] = 0xFF;  // compression 0
    settings[2] = 1;
    settings[5] = 1;
    settings[6] = 1;
    Feed(PcFrame(proto::MsgStreamSettings, settings));
    EXPECT_EQ(session->Format(), 16);
    EXPECT_FALSE(session->Compress());
    const Bytes& last = sink.writes.back();
    ASSERT_EQ(last.at(6), proto::MsgScreenUpdate) << "new settings bring a whole screen at once";
    EXPECT_EQ(last.at(7) & proto::UpdateCompressed, 0);
    EXPECT_EQ(last.at(8), 16);
}

Bytes Proof(const std::string& hex)
{
    Bytes body(hex.begin(), hex.end());
    body.push_back(0);
    return PcFrame(proto::MsgPasswordProof, body);
}

TEST_F(PhoneSessionTest, APasswordPhoneStreamsOnlyAfterTheRightProofAndAsksAgainAfterAWrongOne)
{
    options.password = "secret";
    options.authRequest = 2;
    Start();
    EXPECT_EQ(sink.Types(), (std::vector<uint8_t>{proto::MsgPhoneHello, proto::MsgPhoneIdentity,
                                                  proto::MsgAuthRequest}));
    EXPECT_EQ(sink.writes.back().at(7), 2);
    EXPECT_FALSE(session->Pump(true));

    // md5("mavou:secret"), worked out apart from the code under test.
    const std::string right = "4321c5104948e2dcef23981fea70cbeb";
    Feed(Proof(std::string(32, '0')));
    EXPECT_EQ(sink.Types().back(), proto::MsgAuthRequest);
    EXPECT_EQ(sink.writes.back().at(7), 1);
    EXPECT_FALSE(session->Authenticated());
    Feed(Proof(right));
    EXPECT_TRUE(session->Authenticated());
    EXPECT_EQ(sink.Types().back(), proto::MsgScreenUpdate);
    EXPECT_EQ(session->Proofs(), (std::vector<std::string>{std::string(32, '0'), right}));

    // A new greeting after a goodbye asks again.
    Feed(PcFrame(proto::MsgGoodbye));
    Feed(Hello());
    EXPECT_FALSE(session->Authenticated());
    EXPECT_EQ(sink.Types().back(), proto::MsgAuthRequest);
}

// A 4096 x 4096 phone's whole screens, plain and compressed, and the updates after them cost
// the phone little more memory than the frame it sends: no whole picture is held, and no run data
// of the whole screen beside the frame.
TEST(LargeScreen, AWholeScreenTakesLittleMoreMemoryThanItsFrame)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    constexpr int kSide = 4096;
    constexpr size_t kPlainFrame = size_t(kSide) * kSide * 2;  // two bytes a pixel
    phonesim::TestPictureSource source;
    ASSERT_TRUE(address_limit::LimitTo(kPlainFrame + (size_t(32) << 20)));
    phonesim::FrameRequest r;
    r.width = r.height = kSide;
    r.format = proto::PixelFormat65536;
    r.full = true;
    r.compress = false;
    EXPECT_GT(source.NextFrame(r).size(), kPlainFrame);
    // The PC asks for compression, then the updates follow, past the status bar's next second.
    r.compress = true;
    for (long frame = 1; frame <= phonesim::kTestPictureFps + 1; ++frame) {
        r.frame = frame;
        r.full = frame == 1;
        const Bytes& update = source.NextFrame(r);
        ASSERT_FALSE(update.empty()) << "frame " << frame;
        EXPECT_LT(update.size(), kPlainFrame / 8) << "frame " << frame;
    }
}

}  // namespace
