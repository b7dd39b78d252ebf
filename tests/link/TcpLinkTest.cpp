// The TCP transport over loopback: against the simulated phone's own TCP side for the whole
// conversation, and against a phone played by hand where the test needs to control the bytes or
// stop reading.
#include <algorithm>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

#include "link/TcpLink.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tools/phonesim/DumpTool.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"

namespace {

constexpr int kW = 48;
constexpr int kH = 36;

const Bytes kGoodbyeFrame = {0x16, 0x01, 0, 0, 0, 7, proto::MsgGoodbye};

class TcpLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        link.SetView(&view);
        link.SetClosedHandler([this](CTcpClientLink* l) {
            ASSERT_EQ(l, &link);
            ++closedCount;
        });
    }
    void TearDown() override { link.SetView(nullptr); }

    // Starts the simulated phone: one full frame on its own, then one frame per key.
    void StartPhone(long frames = 1)
    {
        phonesim::StreamOptions o;
        o.width = kW;
        o.height = kH;
        o.format = 8;
        o.compress = true;
        o.fps = 0;
        o.maxFrames = frames;
        phone = std::make_unique<phonesim::TcpPhoneServer>(o);
        ASSERT_TRUE(phone->Listen(QHostAddress::LocalHost, 0));
    }
    bool ConnectToPhone() { return link.Connect(QStringLiteral("127.0.0.1"), phone->Port()); }

    void ExpectFrameShows(int frame, int scroll)
    {
        const phonesim::Picture expected =
            phonesim::QuantizePicture(8, phonesim::TestPicture(kW, kH, frame, scroll));
        ASSERT_EQ(view.width, kW);
        ASSERT_EQ(view.height, kH);
        int mismatches = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                mismatches += view.At(x, y) != expected.At(x, y);
        EXPECT_EQ(mismatches, 0) << "frame " << frame << " scroll " << scroll;
    }

    FakeLinkView view;
    CTcpClientLink link;
    int closedCount = 0;
    std::unique_ptr<phonesim::TcpPhoneServer> phone;
};

TEST_F(TcpLinkTest, GreetsFirstAnswersThePhoneAndDecodesItsStream)
{
    StartPhone(4);
    ASSERT_TRUE(ConnectToPhone());
    EXPECT_TRUE(link.IsConnecting());
    ASSERT_TRUE(WaitFor([&] { return view.attached.size() == 1; }));
    EXPECT_EQ(view.attached[0], &link);
    EXPECT_TRUE(link.IsConnected());
    // socketOption reads the option back from the kernel, but Qt does not mark it const.
    EXPECT_EQ(const_cast<QTcpSocket&>(link.Socket()).socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);

    phonesim::PhoneSession* session = phone->Session(0);
    ASSERT_NE(session, nullptr);
    // The PC spoke first, with the 19-byte hello.
    ASSERT_TRUE(session->FirstMessage());
    EXPECT_EQ(session->FirstMessage()->type, proto::MsgHello);
    EXPECT_EQ(proto::kMinFrameTotal + session->FirstMessage()->body.size(), 19u);
    // ... and answered the phone's hello with another one and the ping-pong mode.
    ASSERT_TRUE(WaitFor([&] { return session->HellosReceived() == 2 && session->PingPong(); }));

    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 4; }));
    EXPECT_EQ(session->FramesSent(), 4);
    ExpectFrameShows(3, 0);
    EXPECT_TRUE(view.lost.empty());
    EXPECT_EQ(closedCount, 0);
}

TEST_F(TcpLinkTest, KeysReachThePhoneAndItsAnswerIsShown)
{
    StartPhone(1);
    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 1; }));
    phonesim::PhoneSession* session = phone->Session(0);
    ASSERT_NE(session, nullptr);

    const int page = kH - kH / 20;
    struct Step {
        uint32_t key;
        int scroll;  // where the page is afterwards
    };
    const Step steps[] = {
        {phonesim::KeyDown, phonesim::PhoneSession::kLineStep},
        {phonesim::KeyDown, 2 * phonesim::PhoneSession::kLineStep},
        {phonesim::KeyUp, phonesim::PhoneSession::kLineStep},
        {phonesim::KeyRight, phonesim::PhoneSession::kLineStep + page},
        {phonesim::KeyLeft, phonesim::PhoneSession::kLineStep},
        {phonesim::KeyCentre, 0},
        {phonesim::KeyUp, 0},  // nothing above the top
    };
    size_t frames = 1;
    for (const Step& s : steps) {
        ASSERT_TRUE(link.SendKey(s.key, proto::KeyClick));
        ++frames;
        ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == frames; })) << "key " << s.key;
        ASSERT_EQ(session->Keys().back().scanCode, s.key);
        EXPECT_EQ(session->Keys().back().mode, proto::KeyClick);
        EXPECT_EQ(session->ScrollOffset(), s.scroll);
        ExpectFrameShows(int(frames) - 1, s.scroll);
    }
    // A release reaches the phone but moves nothing.
    ASSERT_TRUE(link.SendKey(phonesim::KeyDown, proto::KeyRelease));
    ASSERT_TRUE(WaitFor([&] { return session->Keys().size() == std::size(steps) + 1; }));
    EXPECT_EQ(session->ScrollOffset(), 0);
}

TEST_F(TcpLinkTest, PhoneClosingIsReportedOnceAndTheLinkConnectsAgain)
{
    StartPhone(1);
    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 1; }));

    phone->CloseAll();
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty() && closedCount > 0; }));
    Settle();  // nothing more may come
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    EXPECT_EQ(closedCount, 1);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.IsOpen());

    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return view.attached.size() == 2 && view.newFrames.size() == 2; }));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(phone->ConnectionCount(), 1);
    EXPECT_EQ(view.lost.size(), 1u);
}

TEST_F(TcpLinkTest, ConnectingToAClosedPortResetsAndCanRetry)
{
    // A first phone leaves its screen size behind in the engine.
    StartPhone(1);
    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 1; }));
    link.Close();
    ASSERT_EQ(link.ScreenWidth(), kW);
    ASSERT_EQ(view.lost.size(), 1u);
    ASSERT_EQ(closedCount, 1);

    const quint16 closed = ClosedLoopbackPort();
    ASSERT_NE(closed, 0);
    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), closed));
    ASSERT_TRUE(WaitFor([&] { return !link.IsOpen() && view.lost.size() >= 2; }));
    Settle();  // nothing more may come
    EXPECT_EQ(link.ScreenWidth(), 240) << "a finished attempt resets the engine";
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(view.lost.size(), 2u);
    EXPECT_EQ(closedCount, 2);

    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return view.attached.size() == 2 && link.IsConnected(); }));
}

// A loopback port that never answers a new connection: it listens with room for one waiting
// connection and that room is taken, so the kernel drops every further opening handshake.
class UnansweringLoopbackPort {
public:
    UnansweringLoopbackPort()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        // Connections complete until the queue is full; the first one that does not shows it is.
        for (int i = 0; i < 8; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(c);
            if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
                return;
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 2000) == 0) {
                port_ = ntohs(a.sin_port);
                return;
            }
        }
    }
    ~UnansweringLoopbackPort()
    {
        for (int fd : fillers_)
            close(fd);
        if (listener_ >= 0)
            close(listener_);
    }
    // 0 when the port could not be made to stall.
    quint16 Port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    quint16 port_ = 0;
};

TEST_F(TcpLinkTest, AnAttemptThatIsNeverAnsweredEndsLikeARefusedOne)
{
    EXPECT_EQ(CTcpLink::kConnectTimeout, std::chrono::seconds(15));
    UnansweringLoopbackPort silent;
    if (silent.Port() == 0)
        GTEST_SKIP() << "the kernel answered every connection; no silent port to try";

    // Nothing but the limit can end this attempt, so a short one races nothing.
    link.SetConnectTimeout(std::chrono::milliseconds(300));
    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), silent.Port()));
    EXPECT_TRUE(link.IsConnecting());
    ASSERT_TRUE(WaitFor([&] { return !link.IsOpen() && !view.lost.empty() && closedCount > 0; }));
    Settle();  // nothing more may come
    EXPECT_FALSE(link.IsConnecting());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    EXPECT_EQ(closedCount, 1) << "the panel is told, as for a refused connection";

    // The panel can try again, and a phone that answers is not cut off by the old limit. A short
    // limit here would race the answer on a slow machine: the attempt gets the program's own, and
    // the limit is seen to have stopped with the connection.
    link.SetConnectTimeout(CTcpLink::kConnectTimeout);
    StartPhone(1);
    ASSERT_TRUE(ConnectToPhone());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected() && view.newFrames.size() == 1; }));
    EXPECT_FALSE(link.IsConnecting()) << "the limit no longer runs";
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(closedCount, 1);
}

TEST_F(TcpLinkTest, AddressesThatAreNotNumbersAreNotTried)
{
    const struct {
        const char* address;
        quint16 port;
    } cases[] = {{"", 4000}, {"phone.example", 4000}, {"1.2.3.4.5", 4000}, {"300.1.1.1", 4000}, {"127.0.0.1", 0}};
    for (const auto& c : cases) {
        EXPECT_FALSE(link.Connect(QString::fromLatin1(c.address), c.port)) << c.address;
        EXPECT_FALSE(link.IsOpen());
    }
    Settle(10);
    EXPECT_TRUE(view.lost.empty());
    EXPECT_EQ(closedCount, 0);
}

// A phone played by hand: one accepted connection whose bytes the test sends and reads itself.
class HandPhone {
public:
    explicit HandPhone(qint64 readLimit = 0)
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, readLimit] {
            socket = server.nextPendingConnection();
            if (readLimit > 0) {
                // Small buffers, in Qt and in the kernel, so the PC's sends back up quickly.
                socket->setReadBufferSize(readLimit);
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
            }
        });
        listening = server.listen(QHostAddress::LocalHost, 0);
    }
    void Send(const Bytes& b) { socket->write(reinterpret_cast<const char*>(b.data()), qint64(b.size())); }
    // Takes what has arrived into received.
    void Drain()
    {
        if (!socket)
            return;
        socket->setReadBufferSize(0);
        const QByteArray all = socket->readAll();
        received.insert(received.end(), all.begin(), all.end());
    }
    bool EndsWith(const Bytes& tail) const
    {
        return received.size() >= tail.size() && std::equal(tail.begin(), tail.end(), received.end() - long(tail.size()));
    }

    QTcpServer server;
    QTcpSocket* socket = nullptr;
    bool listening = false;
    Bytes received;
};

class TcpHandPhoneTest : public TcpLinkTest {
protected:
    // Connects the link to the hand phone and completes the handshake.
    void Handshake(HandPhone& hand)
    {
        ASSERT_TRUE(hand.listening);
        ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), hand.server.serverPort()));
        ASSERT_TRUE(WaitFor([&] { return hand.socket != nullptr && link.IsOpen() && !link.IsConnecting(); }));
        hand.Send(phonesim::PhoneHello(0x1F, phonesim::kSimModelUid, kW, kH));
        ASSERT_TRUE(WaitFor([&] { return link.IsConnected() && view.attached.size() == 1; }));
    }
};

TEST_F(TcpHandPhoneTest, DestroyingAConnectedLinkSaysGoodbye)
{
    HandPhone hand;
    auto owned = std::make_unique<CTcpClientLink>();
    FakeLinkView ownView;
    owned->SetView(&ownView);
    ASSERT_TRUE(owned->Connect(QStringLiteral("127.0.0.1"), hand.server.serverPort()));
    ASSERT_TRUE(WaitFor([&] { return hand.socket != nullptr && owned->IsOpen() && !owned->IsConnecting(); }));
    hand.Send(phonesim::PhoneHello(0x1F, phonesim::kSimModelUid, kW, kH));
    ASSERT_TRUE(WaitFor([&] { return owned->IsConnected(); }));

    owned.reset();
    ASSERT_TRUE(WaitFor([&] {
        hand.Drain();
        return hand.EndsWith(kGoodbyeFrame);
    }));
    // The greeting came first.
    ASSERT_GE(hand.received.size(), 19u);
    EXPECT_EQ(hand.received[6], proto::MsgHello);
    EXPECT_EQ(proto::ReadBE32(&hand.received[2]), 19u);
}

TEST_F(TcpHandPhoneTest, EngineEndingTheLinkClosesTheSocketAndReportsOnce)
{
    const struct {
        const char* what;
        Bytes bytes;
        bool pcSaysGoodbye;
    } cases[] = {
        {"framing error", Bytes{0x17, 0x01, 0, 0, 0, 7, 0x02, 0x00}, true},
        {"phone goodbye", phonesim::PhoneGoodbye(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view = FakeLinkView();
        closedCount = 0;
        HandPhone hand;
        Handshake(hand);
        hand.Send(c.bytes);
        ASSERT_TRUE(WaitFor([&] { return !view.lost.empty(); }));
        EXPECT_FALSE(link.IsOpen());
        EXPECT_FALSE(link.IsConnected());
        ASSERT_TRUE(WaitFor([&] { return hand.socket->state() != QAbstractSocket::ConnectedState; }));
        hand.Drain();
        ASSERT_TRUE(WaitFor([&] { return closedCount > 0; }));
        Settle();  // nothing more may come
        EXPECT_EQ(view.lost.size(), 1u);
        EXPECT_EQ(closedCount, 1);
        EXPECT_EQ(hand.EndsWith(kGoodbyeFrame), c.pcSaysGoodbye);
    }
}

TEST_F(TcpHandPhoneTest, SendsTheKernelCannotTakeAreKeptAndDelivered)
{
    HandPhone hand(4096);  // reads no more than this until the test drains it
    Handshake(hand);
    hand.Drain();
    const size_t before = hand.received.size();

    // Fill the kernel's buffers until Qt has to keep some of it.
    const Bytes chunk(1 << 20, 0x5A);
    size_t sent = 0;
    for (int i = 0; i < 32 && link.Socket().bytesToWrite() == 0; ++i) {
        ASSERT_TRUE(link.SendRaw(chunk.data(), chunk.size()));
        sent += chunk.size();
    }
    ASSERT_GT(link.Socket().bytesToWrite(), 0) << "the kernel took 32 MiB without pushing back";
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(view.lost.empty());

    // Once the phone reads again, every byte arrives.
    ASSERT_TRUE(WaitFor([&] {
        hand.Drain();
        return hand.received.size() - before >= sent;
    }, 60000));
    // All of it, in one piece; the engine may have sent a frame of its own before or after.
    EXPECT_NE(std::search_n(hand.received.begin() + long(before), hand.received.end(), long(sent), uint8_t(0x5A)),
              hand.received.end());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(view.lost.empty());
}

TEST_F(TcpHandPhoneTest, ABacklogPastTheBoundEndsTheLink)
{
    HandPhone hand(4096);
    Handshake(hand);

    const Bytes chunk(1 << 20, 0x5A);
    bool failed = false;
    for (int i = 0; i < 128 && !failed; ++i) {
        const qint64 backlogBefore = link.Socket().bytesToWrite();
        failed = !link.SendRaw(chunk.data(), chunk.size());
        if (failed) {
            EXPECT_GT(backlogBefore + qint64(chunk.size()), CTcpLink::kMaxUnsentBytes) << "gave up too early";
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.IsConnected());
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty() && closedCount > 0; }));
    Settle();  // nothing more may come
    EXPECT_EQ(view.lost.size(), 1u);
    EXPECT_EQ(closedCount, 1);
    // A link that is closed refuses further sends without reporting again.
    EXPECT_FALSE(link.SendRaw(chunk.data(), 16));
    EXPECT_EQ(view.lost.size(), 1u);
}

// The user's Disconnect in the middle of a large frame: the part read so far and the room it
// took go with the connection, not at the next one.
TEST_F(TcpHandPhoneTest, APcThatCutsAFrameShortTakesTheFramesRoomWithIt)
{
    HandPhone hand;
    Handshake(hand);
    // Twice the room a link may keep, given a hang's deadline: how fast it arrives is no matter.
    constexpr size_t mib = size_t(1) << 20;
    const size_t part = 2 * CPhoneLink::kReceiveKeepBytes;
    const Bytes frame = MakeFrame(proto::MsgPhoneText, Bytes(8 * mib, 'x'));
    hand.Send(Bytes(frame.begin(), frame.begin() + long(part)));
    ASSERT_TRUE(WaitFor([&] { return link.ReceiveFill() == part; }, 4 * kDefaultWaitMs));
    ASSERT_GT(link.ReceiveCapacity(), CPhoneLink::kReceiveKeepBytes);

    link.Disconnect();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);

    // The next connection starts on a clean line: its greeting is not taken as more of the frame.
    HandPhone again;
    ASSERT_TRUE(again.listening);
    ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), again.server.serverPort()));
    ASSERT_TRUE(WaitFor([&] { return again.socket != nullptr && link.IsOpen() && !link.IsConnecting(); }));
    again.Send(phonesim::PhoneHello(0x1F, phonesim::kSimModelUid, kW, kH));
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected() && view.attached.size() == 2; }));
}

// A new connection is a session of its own: a phone that connected in the last one, or whose
// last one ended in a framing error, and that streams on without answering the new greeting is
// not greeted again for it, and what it sends is read as frames from the start.
TEST_F(TcpHandPhoneTest, ANewConnectionDoesNotKeepTheLastOnesSession)
{
    const struct {
        const char* what;
        Bytes end;  // what the phone sends to end the first connection; empty: it closes it
    } cases[] = {
        {"closed by the phone", {}},
        {"ended by a framing error", Bytes(7, 0x17)},
    };
    auto now = std::chrono::steady_clock::now();
    link.SetClock([&now] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view = FakeLinkView();
        HandPhone hand;
        Handshake(hand);
        if (c.end.empty())
            hand.socket->disconnectFromHost();
        else
            hand.Send(c.end);
        ASSERT_TRUE(WaitFor([&] { return !link.IsOpen(); }));
        QTcpSocket* first = hand.socket;
        ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), hand.server.serverPort()));
        ASSERT_TRUE(WaitFor([&] { return hand.socket != first && link.IsOpen() && !link.IsConnecting(); }));

        // 3 s of its stream, an update and a ping every 100 ms, each answered before the next.
        Bytes update(10);
        update[0] = proto::UpdateVariableHeaders;
        update[1] = 2;
        proto::WriteBE16(&update[2], kW);
        proto::WriteBE16(&update[4], 1);
        proto::WriteBE16(&update[6], kW);
        proto::WriteBE16(&update[8], kH);
        update.push_back(0xC1);
        const Bytes pong = {0x16, 0x01, 0, 0, 0, 7, proto::MsgPong};
        const auto count = [&](const Bytes& what) {
            hand.Drain();
            long n = 0;
            for (auto it = hand.received.begin(); (it = std::search(it, hand.received.end(), what.begin(), what.end())) != hand.received.end(); ++it)
                ++n;
            return n;
        };
        for (int i = 1; i <= 30; ++i) {
            hand.Send(Concat({MakeFrame(proto::MsgScreenUpdate, update), phonesim::Ping()}));
            ASSERT_TRUE(WaitFor([&] { return count(pong) >= i; })) << "update " << i;
            now += std::chrono::milliseconds(100);
        }
        const Bytes helloHead = {0x16, 0x01, 0, 0, 0, 19, proto::MsgHello};
        EXPECT_EQ(count(helloHead), 1) << "the greeting of the connection only";
        EXPECT_FALSE(link.IsConnected());
        link.Close();
    }
}

// A link whose send of one message type ends the connection, as a send the socket refuses does.
class SendEndingLink : public CTcpClientLink {
public:
    bool SendRaw(const uint8_t* bytes, size_t length) override
    {
        if (length > 6 && bytes[6] == endOn) {
            Close();
            return false;
        }
        return CTcpClientLink::SendRaw(bytes, length);
    }
    int endOn = -1;
};

TEST_F(TcpHandPhoneTest, WhatFollowsASendThatEndsTheLinkIsNotActedOn)
{
    const Bytes hello = phonesim::PhoneHello(0x1F, phonesim::kSimModelUid, kW, kH);
    const struct {
        const char* what;
        Bytes bytes;
        uint8_t endingAnswer;
    } cases[] = {
        {"a ping, then a greeting", Concat({phonesim::Ping(), hello}), proto::MsgPong},
        // The fourth greeting of a connection is answered again.
        {"a greeting that is answered", Concat({hello, hello, hello}), proto::MsgHello},
        {"a greeting whose later answer ends the link", Concat({hello, hello, hello}), proto::MsgPingPongMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLinkView v;
        SendEndingLink ending;
        ending.SetView(&v);
        int closed = 0;
        ending.SetClosedHandler([&](CTcpClientLink*) { ++closed; });
        HandPhone hand;
        ASSERT_TRUE(hand.listening);
        ASSERT_TRUE(ending.Connect(QStringLiteral("127.0.0.1"), hand.server.serverPort()));
        ASSERT_TRUE(WaitFor([&] { return hand.socket != nullptr && ending.IsOpen() && !ending.IsConnecting(); }));
        hand.Send(hello);
        ASSERT_TRUE(WaitFor([&] { return ending.IsConnected() && v.attached.size() == 1; }));

        ending.endOn = c.endingAnswer;
        hand.Send(c.bytes);
        ASSERT_TRUE(WaitFor([&] { return !v.lost.empty() && closed > 0; }));
        Settle();  // nothing more may come
        EXPECT_FALSE(ending.IsOpen());
        EXPECT_FALSE(ending.IsConnected());
        EXPECT_EQ(v.attached.size(), 1u);  // the handshake's only
        EXPECT_EQ(v.lost.size(), 1u);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(ending.ReceiveFill(), 0u);
        ending.SetView(nullptr);
    }
}

}  // namespace
