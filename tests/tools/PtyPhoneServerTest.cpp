// The simulated phone's session on a pseudo-terminal: the test plays the PC on the terminal's far
// side, as a serial port, while the phone runs on this thread's event loop.
#include "tools/phonesim/PtyPhoneServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "link/Protocol.h"
#include "tests/TestDeadline.h"
#include "tools/phonesim/ScreenEncoder.h"

namespace {

using phonesim::Bytes;
using phonesim::PtyPhoneServer;

Bytes PcFrame(uint8_t type, const Bytes& body = {})
{
    Bytes f(7 + body.size());
    proto::WriteFrameHeader(f.data(), uint32_t(f.size()), type);
    std::copy(body.begin(), body.end(), f.begin() + 7);
    return f;
}

Bytes Hello() { return PcFrame(proto::MsgHello, Bytes(proto::kHelloText, proto::kHelloText + 12)); }
Bytes Goodbye() { return PcFrame(proto::MsgGoodbye); }
Bytes Key(uint32_t code)
{
    Bytes body(5);
    body[0] = proto::KeyClick;
    proto::WriteBE32(&body[1], code);
    return PcFrame(proto::MsgKey, body);
}

// The PC's end: the port opened by path, raw, as a serial link opens it.
class Pc {
public:
    ~Pc() { Close(); }

    // purge: drop what is waiting, as a serial port is purged when opened.
    bool Open(const std::string& path, bool purge = true)
    {
        Close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        termios t {};
        if (::tcgetattr(fd_, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0)
            return false;
        if (purge)
            ::tcflush(fd_, TCIFLUSH);
        got.clear();
        return true;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }

    // Hands bytes to the port, all of them unless it stays full past the deadline.
    bool Send(const Bytes& b)
    {
        size_t done = 0;
        QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
        while (done < b.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                QCoreApplication::processEvents();  // the phone reads on this thread
        }
        return done == b.size();
    }
    void Receive()
    {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            got.insert(got.end(), buf, buf + n);
    }
    // The whole messages received so far; throws at bytes that do not start one.
    std::vector<Bytes> Messages() const
    {
        std::vector<Bytes> all;
        for (size_t p = 0; p + 7 <= got.size();) {
            if (got[p] != proto::kFrameMagic0 || got[p + 1] != proto::kFrameMagic1)
                throw std::runtime_error("no message starts at byte " + std::to_string(p));
            const uint32_t total = proto::ReadBE32(&got[p + 2]);
            if (total < 7 || p + total > got.size())
                break;
            all.emplace_back(got.begin() + ptrdiff_t(p), got.begin() + ptrdiff_t(p + total));
            p += total;
        }
        return all;
    }
    std::vector<Bytes> Messages(uint8_t type) const
    {
        std::vector<Bytes> some;
        for (Bytes& m : Messages())
            if (m[6] == type)
                some.push_back(std::move(m));
        return some;
    }
    std::vector<uint8_t> Types() const
    {
        std::vector<uint8_t> types;
        for (const Bytes& m : Messages())
            types.push_back(m[6]);
        return types;
    }

    Bytes got;

private:
    int fd_ = -1;
};

// Runs the phone's event loop until done() holds or ms (stretched under the sanitizers) have
// passed; the PC reads unless told not to.
bool Spin(Pc& pc, const std::function<bool()>& done, int ms = kDefaultWaitMs, bool pcReads = true)
{
    QDeadlineTimer deadline(TestDeadline(ms));
    for (;;) {
        QCoreApplication::processEvents();
        if (pcReads)
            pc.Receive();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        pollfd p {pcReads ? pc.Fd() : -1, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
}

class PtyPhoneServerTest : public ::testing::Test {
protected:
    PtyPhoneServerTest()
    {
        options.width = 24;
        options.height = 16;
        options.fps = 0;
        options.maxFrames = 2;
    }

    // The screen update the encoder makes of the test picture's frame, against the one before:
    // the rows down to the last that changed.
    Bytes Expected(int frame, int scroll, std::optional<std::pair<int, int>> previous = std::nullopt) const
    {
        phonesim::EncodeOptions e;
        e.pixelFormat = options.format;
        e.compress = options.compress;
        e.form = options.form;
        phonesim::ScreenEncoder encoder;
        const phonesim::Picture cur = phonesim::TestPicture(options.width, options.height, frame, scroll);
        if (!previous)
            return encoder.Encode(cur, nullptr, e);
        const phonesim::Picture before =
            phonesim::TestPicture(options.width, options.height, previous->first, previous->second);
        const int rows = phonesim::LastChangedRow(phonesim::StoredRows(cur), phonesim::StoredRows(before)) + 1;
        return encoder.Encode(cur, &before, e, cur.width, std::max(rows, 1));
    }

    void Start()
    {
        server = std::make_unique<PtyPhoneServer>(options);
        ASSERT_TRUE(server->Open()) << server->ErrorText().toStdString();
    }

    // Shakes hands on the open port: the PC greets first, or waits for the phone's hello. Then
    // the first two frames come.
    void Handshake(bool pcGreetsFirst)
    {
        ASSERT_TRUE(Spin(pc, [&] { return server->Session() != nullptr; }));
        if (pcGreetsFirst) {
            ASSERT_TRUE(pc.Send(Hello()));
        } else {
            // The phone keeps greeting until it is answered, and streams nothing before.
            ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgPhoneHello).size() >= 2; }));
            EXPECT_TRUE(pc.Messages(proto::MsgScreenUpdate).empty());
            EXPECT_FALSE(server->Session()->Greeted());
            ASSERT_TRUE(pc.Send(Hello()));
        }
        ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgScreenUpdate).size() == 2; }));
        const std::vector<uint8_t> types = pc.Types();
        EXPECT_EQ(types.front(), proto::MsgPhoneHello) << "the line starts with the phone's hello";
        EXPECT_EQ(std::count(types.begin(), types.end(), proto::MsgPhoneIdentity), 1);
        EXPECT_TRUE(server->Session()->Greeted());
        // A fresh session: the whole picture from the top of the page, then the next frame.
        const auto updates = pc.Messages(proto::MsgScreenUpdate);
        EXPECT_EQ(updates[0], Expected(0, 0));
        EXPECT_EQ(updates[1], Expected(1, 0, {{0, 0}}));
    }

    phonesim::StreamOptions options;
    std::unique_ptr<PtyPhoneServer> server;
    Pc pc;
};

class WhoGreetsFirst : public PtyPhoneServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WhoGreetsFirst, TheHandshakeIsFollowedByTheTestPictureAndAKeyScrollsIt)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(server->Session(), nullptr) << "no session before the PC opens its port";
    ASSERT_TRUE(pc.Open(server->PortPath()));
    ASSERT_NO_FATAL_FAILURE(Handshake(GetParam()));

    ASSERT_TRUE(pc.Send(Key(phonesim::KeyDown)));
    ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgScreenUpdate).size() == 3; }));
    EXPECT_EQ(pc.Messages(proto::MsgScreenUpdate)[2], Expected(2, phonesim::PhoneSession::kLineStep, {{1, 0}}));
    EXPECT_EQ(server->SessionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(PcOrPhone, WhoGreetsFirst, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PcFirst" : "PhoneFirst"; });

enum class Restart { PortClosedAndReopened, PortClosedAndReopenedUnseen, GarbageFromThePc, GarbageWhileAFrameIsHalfSent };

const char* RestartName(Restart r)
{
    switch (r) {
    case Restart::PortClosedAndReopened: return "PortClosedAndReopened";
    case Restart::PortClosedAndReopenedUnseen: return "PortClosedAndReopenedUnseen";
    case Restart::GarbageFromThePc: return "GarbageFromThePc";
    case Restart::GarbageWhileAFrameIsHalfSent: return "GarbageWhileAFrameIsHalfSent";
    }
    return "";
}

void PrintTo(Restart r, std::ostream* os) { *os << RestartName(r); }

class SessionRestart : public PtyPhoneServerTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(SessionRestart, StartsAFreshSessionThatWaitsForAGreeting)
{
    if (GetParam() == Restart::GarbageWhileAFrameIsHalfSent) {
        // A whole screen far larger than the terminal holds, so its writer is stopped halfway.
        options.width = 240;
        options.height = 320;
        options.format = 16;
        options.compress = false;
    }
    if (GetParam() == Restart::PortClosedAndReopenedUnseen) {
        // The old session streams on its own pace.
        options.fps = phonesim::kTestPictureFps;
        options.maxFrames = -1;
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(pc.Open(server->PortPath()));
    if (GetParam() == Restart::GarbageWhileAFrameIsHalfSent) {
        // The PC greets and reads nothing: the terminal fills with the first screen and the rest
        // of it waits. Then the PC speaks garbage.
        ASSERT_TRUE(Spin(pc, [&] { return server->Session() != nullptr; }, kDefaultWaitMs, false));
        ASSERT_TRUE(pc.Send(Hello()));
        ASSERT_TRUE(Spin(pc, [&] { return server->Session()->FramesSent() == 1 && server->Pending() > 0; },
                         kDefaultWaitMs, false));
        ASSERT_TRUE(pc.Send(Bytes {0x17, 0x01, 0, 0, 0, 7, 0x80}));
        ASSERT_TRUE(Spin(pc, [&] { return server->SessionCount() == 2; }, kDefaultWaitMs, false));
        // Nothing of the broken stream is left for the PC, not even the rest of that screen.
        EXPECT_EQ(server->Pending(), 0u);
        ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgPhoneHello).size() >= 2; }));
        for (uint8_t type : pc.Types())
            ASSERT_EQ(type, proto::MsgPhoneHello) << "the PC reads only the new session's greetings";
        ASSERT_NO_FATAL_FAILURE(Handshake(false));
        EXPECT_EQ(server->SessionCount(), 2);
        return;
    }
    if (GetParam() == Restart::PortClosedAndReopenedUnseen) {
        ASSERT_TRUE(Spin(pc, [&] { return server->Session() != nullptr; }));
        ASSERT_TRUE(pc.Send(Hello()));
        ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgScreenUpdate).size() >= 2; }));
        // The PC closes its port and opens it again while the phone's loop stands still, so the
        // phone never finds the port closed.
        ASSERT_TRUE(pc.Open(server->PortPath()));
        ASSERT_TRUE(Spin(pc, [&] {
            return pc.Messages(proto::MsgPhoneHello).size() >= 2 || !pc.Messages(proto::MsgScreenUpdate).empty();
        }));
        for (uint8_t type : pc.Types())
            ASSERT_EQ(type, proto::MsgPhoneHello) << "the PC reads only a new session's greetings";
        EXPECT_EQ(server->SessionCount(), 2);
        ASSERT_TRUE(pc.Send(Hello()));
        ASSERT_TRUE(Spin(pc, [&] { return !pc.Messages(proto::MsgScreenUpdate).empty(); }));
        EXPECT_EQ(pc.Messages(proto::MsgScreenUpdate).front(), Expected(0, 0)) << "a fresh session's whole picture";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(Handshake(true));
    ASSERT_TRUE(pc.Send(Key(phonesim::KeyDown)));

    if (GetParam() == Restart::PortClosedAndReopened) {
        // Gone without a word and without reading the answer to its key: none of the old stream
        // reaches the next PC, even one that does not purge its port.
        ASSERT_TRUE(Spin(pc, [&] { return server->Session()->FramesSent() == 3 && server->Pending() == 0; }, kDefaultWaitMs,
                         false));
        pc.Close();
        ASSERT_TRUE(Spin(pc, [&] { return server->Session() == nullptr; }, kDefaultWaitMs, false));
        ASSERT_TRUE(pc.Open(server->PortPath(), false));
    } else {
        ASSERT_TRUE(Spin(pc, [&] { return pc.Messages(proto::MsgScreenUpdate).size() == 3; }));
        pc.got.clear();
        ASSERT_TRUE(pc.Send(Bytes {0x17, 0x01, 0, 0, 0, 7, 0x80}));
        ASSERT_TRUE(Spin(pc, [&] { return server->SessionCount() == 2; }));
        EXPECT_TRUE(pc.Messages(proto::MsgScreenUpdate).empty());
    }
    ASSERT_NO_FATAL_FAILURE(Handshake(false));
    EXPECT_EQ(server->SessionCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Causes, SessionRestart,
                         ::testing::Values(Restart::PortClosedAndReopened, Restart::PortClosedAndReopenedUnseen,
                                           Restart::GarbageFromThePc, Restart::GarbageWhileAFrameIsHalfSent),
                         [](const auto& info) { return RestartName(info.param); });

TEST_F(PtyPhoneServerTest, APcThatStopsReadingIsNeitherWaitedForNorHoardedFor)
{
    options.width = 120;
    options.height = 160;
    options.format = 16;
    options.compress = false;
    options.maxFrames = -1;
    options.fps = 1000;  // frames keep coming whether or not the terminal takes them
    // Every frame changes throughout, so each is large: the test picture changes only once a
    // second, and its updates in between are too small to fill the queue soon on a busy machine.
    options.runsPicture = true;
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(pc.Open(server->PortPath()));
    ASSERT_TRUE(Spin(pc, [&] { return server->Session() != nullptr; }));
    ASSERT_TRUE(pc.Send(Hello()));

    // Unread, the terminal fills and then the phone's queue, up to the session's backlog limit;
    // the loop keeps turning and no more frames are made.
    ASSERT_TRUE(Spin(pc, [&] { return server->Pending() > phonesim::PhoneSession::kMaxBacklog; }, kDefaultWaitMs, false));
    const long made = server->Session()->FramesSent();
    Spin(pc, [] { return false; }, 100, false);
    EXPECT_EQ(server->Session()->FramesSent(), made);

    // Talking on without reading, the PC only gets the phone to drop what waits and start over.
    const Bytes again = [] {
        Bytes b;
        for (int i = 0; i < 100; ++i)
            for (const Bytes& m : {Goodbye(), Hello()})
                b.insert(b.end(), m.begin(), m.end());
        return b;
    }();
    for (int i = 0; i < 1000 && server->SessionCount() == 1; ++i) {
        ASSERT_TRUE(pc.Send(again));
        QCoreApplication::processEvents();
        ASSERT_LE(server->Pending(), server->PendingLimit());
    }
    ASSERT_EQ(server->SessionCount(), 2);

    // Read at last, the line holds nothing of the stream the PC stopped reading, not even the
    // rest of a frame the terminal took part of: only the new session's greetings.
    ASSERT_TRUE(Spin(pc, [&] { return server->Pending() == 0 && !pc.Types().empty(); }));
    for (uint8_t type : pc.Types())
        EXPECT_EQ(type, proto::MsgPhoneHello);

    // Greeted, the new session starts on the whole picture.
    ASSERT_TRUE(pc.Send(Hello()));
    ASSERT_TRUE(Spin(pc, [&] { return !pc.Messages(proto::MsgScreenUpdate).empty(); }));
    phonesim::RunsPictureSource source;
    phonesim::FrameRequest first;
    first.full = true;
    first.width = options.width;
    first.height = options.height;
    first.format = options.format;
    first.compress = options.compress;
    first.form = options.form;
    EXPECT_EQ(pc.Messages(proto::MsgScreenUpdate).front(), source.NextFrame(first));
}

}  // namespace
