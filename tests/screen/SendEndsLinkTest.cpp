// Any send the link makes while it handles what the phone sent may be the one the transport
// refuses, and a TCP link closes from inside that send: the buffers and the view's frame are
// freed under the handler. A conversation recorded with the simulated phone is replayed to the
// real view once for each send the link makes, that send ending the link: nothing may use what
// went with it, nothing more is sent or shown, and the same link connects again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <memory>

#include <QTcpServer>
#include <QTcpSocket>

#include "core/Blowfish.h"
#include "link/RememberedPasswords.h"
#include "link/TcpLink.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "screen/ChildView.h"
#include "tests/TestWait.h"
#include "tests/link/FakeSecretStore.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PhoneSession.h"

namespace {

constexpr int kW = 96, kH = 64;
// The phone turns to a larger screen, whose decode buffers are new.
constexpr int kW2 = 128, kH2 = 80;
constexpr int kSwitchEvery = 3;
// Updates 0 and kSwitchEvery arrive while this is all a buffer may have: the receive buffers
// hold them, the decode buffers of either screen do not, so each is refused and the next one
// shown asks the phone for the whole screen.
constexpr size_t kShortMemory = 32 * 1024;
static_assert(kShortMemory < size_t(kW) * kH * 6, "the inflate buffer of the first screen");
const char kPassword[] = "secret";

// What the phone wrote, in the pieces it wrote it; short: it arrives while memory is short.
struct Piece {
    Bytes bytes;
    bool shortOfMemory = false;
};

// Updates alternate between plain and compressed, so a plain and a compressed one each follow a
// refused update.
class MixedSource : public phonesim::FrameSource {
public:
    const Bytes& NextFrame(const phonesim::FrameRequest& request) override
    {
        phonesim::FrameRequest r = request;
        r.compress = request.frame % 2 == 1;
        return inner_.NextFrame(r);
    }

private:
    phonesim::TestPictureSource inner_;
};

class QueueSink : public phonesim::PhoneSink {
public:
    void Write(const Bytes& bytes) override
    {
        Piece piece{bytes, false};
        if (bytes.size() > 6 && bytes[6] == proto::MsgScreenUpdate) {
            const int update = updates++;
            piece.shortOfMemory = update == 0 || update == kSwitchEvery;
        }
        pending.push_back(std::move(piece));
    }
    size_t Backlog() const override { return 0; }
    void Close() override { closed = true; }

    std::deque<Piece> pending;
    int updates = 0;
    bool closed = false;
};

// The PC side while recording: what the link sends goes straight to the simulated phone.
class WireToPhone : public MemoryLink {
public:
    bool SendRaw(const uint8_t* bytes, size_t length) override
    {
        MemoryLink::SendRaw(bytes, length);
        if (phone)
            phone->Feed(bytes, length);
        return true;
    }
    phonesim::PhoneSession* phone = nullptr;
};

phonesim::StreamOptions PhoneOptions()
{
    phonesim::StreamOptions o;
    o.width = kW;
    o.height = kH;
    o.switchEvery = kSwitchEvery;
    o.switchWidth = kW2;
    o.switchHeight = kH2;
    o.fps = 0;
    o.maxFrames = 3 * kSwitchEvery;
    o.password = kPassword;
    o.authRequest = 2;  // a remembered password will do
    o.platformKind = 3;
    return o;
}

// The real view and link talk to the simulated phone: its greeting, identity, request for the
// password, pings, screen updates of two sizes, plain and compressed, some refused for want of
// memory, and the answer to a data request.
std::vector<Piece> RecordConversation()
{
    QueueSink sink;
    phonesim::PhoneSession phone(PhoneOptions(), sink, std::make_unique<MixedSource>());
    WireToPhone link;
    CChildView view;
    link.SetView(&view);
    link.phone = &phone;
    link.SendHello();
    std::vector<Piece> pieces;
    bool asked = false;
    while (pieces.size() < 500 && !sink.closed) {
        if (sink.pending.empty() && !phone.Pump(true))
            break;
        if (sink.pending.empty())
            continue;
        Piece piece = std::move(sink.pending.front());
        sink.pending.pop_front();
        {
            std::optional<zeroed::ScopedAllocationLimit> limit;
            if (piece.shortOfMemory)
                limit.emplace(kShortMemory);
            link.Feed(piece.bytes);
        }
        pieces.push_back(std::move(piece));
        if (!asked && phone.Streaming()) {
            asked = true;
            link.DataStore().RequestApplications(0);
        }
    }
    EXPECT_FALSE(sink.closed);
    EXPECT_GE(phone.FramesSent(), PhoneOptions().maxFrames);
    EXPECT_TRUE(phone.Authenticated());
    EXPECT_EQ(view.ActiveLink(), &link);
    link.SetView(nullptr);
    return pieces;
}

// The phone's bytes as an encrypted link receives them: the same stream in cipher wrappers.
std::vector<Piece> Wrapped(const std::vector<Piece>& pieces, CBlowfishCipher& cipher)
{
    std::vector<Piece> wrapped;
    uint32_t seq = 1;
    for (const Piece& p : pieces) {
        Piece w{{}, p.shortOfMemory};
        for (const Bytes& b : phonesim::CipherInPieces(p.bytes, cipher, seq, 0x5A5A0000u + seq))
            w.bytes.insert(w.bytes.end(), b.begin(), b.end());
        wrapped.push_back(std::move(w));
    }
    return wrapped;
}

// A TCP link whose send number endAt ends it the way a send the socket refuses does (a short
// write, the backlog bound, a failed flush): Close() from inside the send.
class SendEndingLink : public CTcpLink {
public:
    bool SendRaw(const uint8_t* bytes, size_t length) override
    {
        if (ended) {
            ++sendsAfterEnd;
            return CTcpLink::SendRaw(bytes, length);
        }
        if (length > 6)
            types.push_back(bytes[6]);
        if (sends++ == endAt) {
            ended = true;
            if (onEnd)
                onEnd();
            Close();
            return false;
        }
        return CTcpLink::SendRaw(bytes, length);
    }
    std::function<void()> onEnd;
    std::vector<uint8_t> types;
    int endAt = -1;
    int sends = 0;
    bool ended = false;
    int sendsAfterEnd = 0;
};

class FrameCounter : public FrameSink {
public:
    void OnFrameBufferChanged(const FrameBits&) override {}
    void OnNewFrame(const FrameBits& bits, const FrameRect&) override
    {
        ++frames;
        if (!bits.bits)
            return;
        // Reads the whole picture: a freed frame buffer shows under the sanitizer.
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(bits.width) * size_t(bits.height); ++i)
            sum += bits.bits[i];
        last = sum;
    }
    int frames = 0;
    uint32_t last = 0;
};

class SendEndsLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        passwords::Remember(phonesim::kSimImei, QString::fromLatin1(kPassword));
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }
    void TearDown() override { ClearSettings(); }

    // Opens the link to the loopback listener, as the view's connections do.
    void Connect(SendEndingLink& link)
    {
        const size_t before = accepted.size();
        ASSERT_TRUE(link.Connect(QStringLiteral("127.0.0.1"), server.serverPort()));
        ASSERT_TRUE(WaitFor([&] {
            while (server.hasPendingConnections())
                accepted.emplace_back(server.nextPendingConnection());
            return accepted.size() > before && link.IsOpen() && !link.IsConnecting();
        }));
    }

    // The PC greets and the phone's side of the conversation arrives; it stops where the link
    // ends. Returns the pieces fed.
    static size_t Replay(SendEndingLink& link, const std::vector<Piece>& pieces)
    {
        link.SendHello();
        size_t fed = 0;
        for (const Piece& piece : pieces) {
            if (!link.IsOpen())
                break;
            std::optional<zeroed::ScopedAllocationLimit> limit;
            if (piece.shortOfMemory)
                limit.emplace(kShortMemory);
            link.DataArrived(piece.bytes.data(), piece.bytes.size());
            ++fed;
        }
        return fed;
    }

    ScopedFakeSecretStore secrets;
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
};

TEST_F(SendEndsLinkTest, EverySendThatEndsTheLinkLeavesNothingBehind)
{
    const std::vector<Piece> plain = RecordConversation();
    ASSERT_FALSE(plain.empty());
    const uint8_t key[] = {'k', 'e', 'y', '7'};
    CBlowfishCipher phoneCipher;
    phoneCipher.SetKey(key, sizeof key);
    const struct {
        const char* what;
        std::vector<Piece> pieces;
    } conversations[] = {
        {"plain", plain},
        {"encrypted", Wrapped(plain, phoneCipher)},
    };
    for (const auto& c : conversations) {
        SCOPED_TRACE(c.what);
        // Once through without a failing send: how many sends the link makes, and that the
        // conversation reaches the paths that matter.
        int sends = 0;
        {
            SendEndingLink link;
            link.Cipher().SetKey(key, sizeof key);
            CChildView view;
            link.SetView(&view);
            Connect(link);
            EXPECT_EQ(Replay(link, c.pieces), c.pieces.size());
            EXPECT_EQ(view.ActiveLink(), &link);
            EXPECT_EQ(view.FrameBuffer().Width(), kW);  // the last updates are of the first size
            sends = link.sends;
            // Both updates shown after a refused one ask for the whole screen.
            EXPECT_EQ(std::count(link.types.begin(), link.types.end(), proto::MsgRefresh), 2);
            link.SetView(nullptr);
        }
        ASSERT_GT(sends, 10);

        for (int endAt = 0; endAt < sends; ++endAt) {
            SCOPED_TRACE(testing::Message() << "send " << endAt << " of " << sends << " ends the link");
            SendEndingLink link;
            link.Cipher().SetKey(key, sizeof key);
            FakeViewHost host;
            CChildView view;
            view.SetHost(&host);
            FrameCounter counter;
            view.AddFrameSink(&counter, FrameSinkOrder::Recorder);
            link.SetView(&view);
            Connect(link);
            link.endAt = endAt;
            int framesAtEnd = -1;
            link.onEnd = [&] { framesAtEnd = counter.frames; };
            Replay(link, c.pieces);
            ASSERT_TRUE(link.ended) << "the replay did not reach this send";
            // Ended once, nothing more sent or shown, nothing left to dispatch.
            EXPECT_EQ(link.sendsAfterEnd, 0);
            EXPECT_EQ(counter.frames, framesAtEnd);
            EXPECT_FALSE(link.IsOpen());
            EXPECT_FALSE(link.IsConnected());
            EXPECT_EQ(view.ActiveLink(), nullptr);
            EXPECT_EQ(link.ReceiveFill(), 0u);
            EXPECT_EQ(link.CipherReceiveFill(), 0u);

            // The same link and view take the phone again and show it.
            link.endAt = -1;
            link.ended = false;
            Connect(link);
            EXPECT_EQ(Replay(link, c.pieces), c.pieces.size());
            EXPECT_EQ(view.ActiveLink(), &link);
            EXPECT_TRUE(link.IsConnected());
            EXPECT_GT(counter.frames, framesAtEnd);
            view.RemoveFrameSink(&counter);
            link.SetView(nullptr);
        }
    }
}

}  // namespace
