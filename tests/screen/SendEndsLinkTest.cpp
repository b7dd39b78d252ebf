// Any send the link makes while it handles what the phone sent may be the one the transport
// refuses, and a TCP link closes from inside that send: the buffers and the view's frame are
// freed under the handler. A conversation recorded with the simulated phone is replayed to the
// real view once for each send the link makes, that send ending the link: nothing may use what
// went with it, nothing more is sent, shown or told to the view, and the same link connects again
// afterwards. The phone's bytes end in bytes that break the framing, so the PC's goodbye (and the
// double goodbye some models need) is among the sends that end the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <QTcpServer>
#include <QTcpSocket>

#include "core/Blowfish.h"
#include "link/RememberedPasswords.h"
#include "link/TcpLink.h"
#include "tests/support/ScopedAllocationLimit.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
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
// hold them, the decode buffers of either screen do not, so each is refused, and the next one
// shown asks the phone for the whole screen unless it is one.
constexpr size_t kShortMemory = 32 * 1024;
static_assert(kShortMemory < size_t(kW) * kH * 6, "the inflate buffer of the first screen");
const char kPassword[] = "secret";
// A model that takes a goodbye only after a fresh greeting, twice over.
constexpr uint32_t kRestartingGoodbyeModel = 0x20002E69;
// Not a frame: the PC says goodbye and ends the link.
const Bytes kBrokenFraming(16, 0);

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

phonesim::StreamOptions PhoneOptions(uint32_t model)
{
    phonesim::StreamOptions o;
    o.modelUid = model;
    // A main view asked to connect from the PC is one more thing told after the greeting.
    o.caps |= proto::CapsConnectFromPc;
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
std::vector<Piece> RecordConversation(uint32_t model)
{
    QueueSink sink;
    phonesim::PhoneSession phone(PhoneOptions(model), sink, std::make_unique<MixedSource>());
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
    EXPECT_GE(phone.FramesSent(), PhoneOptions(model).maxFrames);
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
            if (afterEnd)
                afterEnd();
            return false;
        }
        return CTcpLink::SendRaw(bytes, length);
    }
    // Just before the send ends the link, and right after.
    std::function<void()> onEnd, afterEnd;
    std::vector<uint8_t> types;
    int endAt = -1;
    int sends = 0;
    bool ended = false;
    int sendsAfterEnd = 0;
};

// Stands between the link and the real view and passes everything on. It counts what the link
// tells the view after the view heard the connection is lost, and notes the decode memory the
// link still held when it told: the view hands the allocator's free memory back as it hears.
class LossWatch : public PhoneLinkView {
public:
    explicit LossWatch(PhoneLinkView& view) : view_(view) {}

    void SetScreenSize(int width, int height) override { Told(); view_.SetScreenSize(width, height); }
    void AttachConnection(CPhoneLink* link) override { Told(); view_.AttachConnection(link); }
    void OnConnectionLost(CPhoneLink* link) override
    {
        Told();
        ++losses;
        lost = true;
        decodeBytesWhenLost = link->InflateCapacity() + link->ScratchCapacityBytes();
        view_.OnConnectionLost(link);
    }
    void PostConnectFromPc(int flag) override { Told(); view_.PostConnectFromPc(flag); }
    void SetPixelFormatCode(int code) override { Told(); view_.SetPixelFormatCode(code); }
    void ApplyStreamSettings() override { Told(); view_.ApplyStreamSettings(); }
    void PostPasswordRequest() override { Told(); view_.PostPasswordRequest(); }
    void PostPhoneData(uint32_t kinds) override { Told(); view_.PostPhoneData(kinds); }
    FrameBits GetFrameBits() override
    {
        Told();
        return view_.GetFrameBits();
    }
    void OnNewFrame(int l, int t, int r, int b) override { Told(); view_.OnNewFrame(l, t, r, b); }
    std::string RememberedPassword(const std::string& imei) override
    {
        Told();
        return view_.RememberedPassword(imei);
    }
    void OnScreenOutOfMemory(int width, int height) override { Told(); view_.OnScreenOutOfMemory(width, height); }
    void RefreshPanel() override { Told(); view_.RefreshPanel(); }

    // A new connection: the next loss is watched afresh.
    void Rearm()
    {
        lost = false;
        losses = toldAfterLoss = 0;
        decodeBytesWhenLost = 0;
    }

    bool lost = false;
    int losses = 0;
    int toldAfterLoss = 0;
    size_t decodeBytesWhenLost = 0;

private:
    void Told() { toldAfterLoss += lost; }

    PhoneLinkView& view_;
};

// What the view and its frame show of a phone. Once the link has ended it stays as the end left
// it: no show of the frame, no focus timer, no size of the gone phone, no first connection noted.
struct ViewState {
    int shows = 0;
    bool focusTimer = false;
    int width = 0, height = 0;
    bool connectedOnce = false;
    int storedConnectedOnce = 0;

    bool operator==(const ViewState&) const = default;
    friend void PrintTo(const ViewState& s, std::ostream* os)
    {
        *os << "{shows " << s.shows << ", focus timer " << s.focusTimer << ", " << s.width << " x " << s.height
            << ", connected once " << s.connectedOnce << " (stored " << s.storedConnectedOnce << ")}";
    }
};

ViewState Look(const CChildView& view, const FakeViewHost& host)
{
    return {host.shows,
            view.IsTimerActive(IDT_FOCUS_VIEW),
            view.FrameBuffer().Width(),
            view.FrameBuffer().Height(),
            view.Settings().connectedOnce,
            ReadRegInt(QStringLiteral("General"), QStringLiteral("ConnectedOnce"), 0)};
}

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

// One recorded conversation, replayed once for each send.
struct Conversation {
    const char* name;
    bool encrypted;
    uint32_t model;

    friend void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }
};

class SendEndsLinkTest : public ::testing::TestWithParam<Conversation> {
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

    // Then the phone's bytes stop making sense: the PC says goodbye and ends the link.
    static void BreakFraming(SendEndingLink& link)
    {
        if (link.IsOpen())
            link.DataArrived(kBrokenFraming.data(), kBrokenFraming.size());
    }

    ScopedFakeSecretStore secrets;
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
};

TEST_P(SendEndsLinkTest, EverySendThatEndsTheLinkLeavesNothingBehind)
{
    const uint8_t key[] = {'k', 'e', 'y', '7'};
    CBlowfishCipher phoneCipher;
    phoneCipher.SetKey(key, sizeof key);
    const Conversation& c = GetParam();
    std::vector<Piece> pieces = RecordConversation(c.model);
    ASSERT_FALSE(pieces.empty());
    if (c.encrypted)
        pieces = Wrapped(pieces, phoneCipher);
    const bool doubleGoodbye = c.model == kRestartingGoodbyeModel;
    const std::vector<uint8_t> goodbye = doubleGoodbye ? std::vector<uint8_t>{proto::MsgHello, proto::MsgGoodbye,
                                                                              proto::MsgHello, proto::MsgGoodbye}
                                                       : std::vector<uint8_t>{proto::MsgGoodbye};
    // Once through without a failing send: how many sends the link makes, and that the
    // conversation reaches the paths that matter.
    int sends = 0, sendsBeforeGoodbye = 0;
    {
        ClearSettings();
        SendEndingLink link;
        link.Cipher().SetKey(key, sizeof key);
        CChildView view;
        LossWatch watch(view);
        link.SetView(&watch);
        Connect(link);
        EXPECT_EQ(Replay(link, pieces), pieces.size());
        EXPECT_EQ(view.ActiveLink(), &link);
        EXPECT_EQ(view.FrameBuffer().Width(), kW);  // the last updates are of the first size
        // The update after the first refused one is the whole screen the stream settings asked
        // for: nothing is missing. The one after the second (of a new size) changes a screen
        // never had, and asks for the whole screen.
        EXPECT_EQ(std::count(link.types.begin(), link.types.end(), proto::MsgRefresh), 1);
        sendsBeforeGoodbye = link.sends;
        BreakFraming(link);
        EXPECT_EQ(std::vector<uint8_t>(link.types.begin() + sendsBeforeGoodbye, link.types.end()), goodbye);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(view.ActiveLink(), nullptr);
        EXPECT_EQ(watch.losses, 1);
        EXPECT_EQ(watch.toldAfterLoss, 0);
        EXPECT_EQ(watch.decodeBytesWhenLost, 0u);
        sends = link.sends;
        link.SetView(nullptr);
    }
    ASSERT_GT(sendsBeforeGoodbye, 10);

    // The model that needs the double goodbye makes the same sends as any other up to its
    // goodbye: only the sends of its goodbye are made to end the link.
    for (int endAt = doubleGoodbye ? sendsBeforeGoodbye : 0; endAt < sends; ++endAt) {
        SCOPED_TRACE(testing::Message() << "send " << endAt << " of " << sends << " ends the link");
        // A view that has never shown a phone.
        ClearSettings();
        SendEndingLink link;
        link.Cipher().SetKey(key, sizeof key);
        FakeViewHost host;
        CChildView view;
        view.SetHost(&host);
        FrameCounter counter;
        view.AddFrameSink(&counter, FrameSinkOrder::Recorder);
        LossWatch watch(view);
        link.SetView(&watch);
        Connect(link);
        link.endAt = endAt;
        int framesAtEnd = -1;
        link.onEnd = [&] { framesAtEnd = counter.frames; };
        std::optional<ViewState> atEnd;
        link.afterEnd = [&] {
            atEnd = Look(view, host);
            host.frameTimers.clear();
        };
        Replay(link, pieces);
        BreakFraming(link);
        ASSERT_TRUE(link.ended) << "the replay did not reach this send";
        // Ended once, nothing more sent, shown or told, nothing left to dispatch.
        EXPECT_EQ(link.sendsAfterEnd, 0);
        EXPECT_EQ(counter.frames, framesAtEnd);
        EXPECT_EQ(watch.losses, 1);
        EXPECT_EQ(watch.toldAfterLoss, 0);
        EXPECT_EQ(watch.decodeBytesWhenLost, 0u);
        ASSERT_TRUE(atEnd);
        EXPECT_EQ(Look(view, host), *atEnd);
        EXPECT_TRUE(host.frameTimers.empty()) << "the view heard of the end again";
        EXPECT_FALSE(link.IsOpen());
        EXPECT_FALSE(link.IsConnected());
        EXPECT_EQ(view.ActiveLink(), nullptr);
        EXPECT_EQ(link.ReceiveFill(), 0u);
        EXPECT_EQ(link.CipherReceiveFill(), 0u);

        // The same link and view take the phone again and show it, until the PC says goodbye.
        link.endAt = -1;
        link.ended = false;
        watch.Rearm();
        Connect(link);
        EXPECT_EQ(Replay(link, pieces), pieces.size());
        EXPECT_EQ(view.ActiveLink(), &link);
        EXPECT_TRUE(link.IsConnected());
        EXPECT_GT(counter.frames, framesAtEnd);
        const size_t sent = link.types.size();
        BreakFraming(link);
        EXPECT_EQ(std::vector<uint8_t>(link.types.begin() + sent, link.types.end()), goodbye);
        EXPECT_EQ(view.ActiveLink(), nullptr);
        EXPECT_EQ(watch.losses, 1);
        EXPECT_EQ(watch.toldAfterLoss, 0);
        view.RemoveFrameSink(&counter);
        link.SetView(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Conversations, SendEndsLinkTest,
                         ::testing::Values(Conversation{"Plain", false, phonesim::kSimModelUid},
                                           Conversation{"Encrypted", true, phonesim::kSimModelUid},
                                           Conversation{"DoubleGoodbye", false, kRestartingGoodbyeModel}),
                         [](const ::testing::TestParamInfo<Conversation>& info) { return std::string(info.param.name); });

}  // namespace
