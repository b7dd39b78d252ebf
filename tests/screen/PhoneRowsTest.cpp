// Phones send their screen as the protocol allows: updates of fewer rows than the screen, a
// whole screen in several updates, a change a few rows at a time. Through the real link and view,
// a minute of such a stream asks for the whole screen only when part of it never arrived, and
// the view shows exactly what the phone shows.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>

#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/ViewTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PhoneSession.h"

namespace {

using namespace std::chrono_literals;

constexpr int kW = 120, kH = 160;
constexpr int kFps = 5;

class QueueSink : public phonesim::PhoneSink {
public:
    void Write(const Bytes& bytes) override { pending.push_back(bytes); }
    size_t Backlog() const override { return 0; }
    void Close() override { closed = true; }
    std::deque<Bytes> pending;
    bool closed = false;
};

// What the link sends goes straight to the phone; the MsgRefresh among it are counted.
class WiredLink : public MemoryLink {
public:
    bool SendRaw(const uint8_t* bytes, size_t length) override
    {
        if (length > 6 && bytes[6] == proto::MsgRefresh)
            ++refreshes;
        if (phone)
            phone->Feed(bytes, length);
        return true;
    }
    phonesim::PhoneSession* phone = nullptr;
    int refreshes = 0;
};

// Every pixel of the view's frame against the picture the phone holds the PC to have.
void ExpectPictureAsHeld(const char* when, const CChildView& view, const phonesim::PhoneSession& phone,
                         const phonesim::TestPictureRows* held)
{
    SCOPED_TRACE(when);
    ASSERT_NE(held, nullptr);
    const PhoneFrameBuffer& frame = view.FrameBuffer();
    ASSERT_EQ(frame.Width(), kW);
    ASSERT_EQ(frame.Height(), kH);
    std::vector<uint32_t> row(kW);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
        const uint32_t* want = held->Row(y, row.data());
        const uint32_t* got = frame.Bits() + size_t(kH - 1 - y) * kW;
        for (int x = 0; x < kW; ++x)
            if ((got[x] & 0xFFFFFFu) != phonesim::Quantize(phone.Format(), want[x]) && ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
    EXPECT_EQ(wrong, 0);
}

struct PhoneKind {
    const char* name;
    phonesim::UpdateRows rows;
    int wholeParts;
    bool firstScreenLost;  // every update up to the stream's first is lost on the way
    int refreshes;
};

void PrintTo(const PhoneKind& k, std::ostream* os) { *os << k.name; }

class PhoneRowsTest : public ::testing::TestWithParam<PhoneKind> {
protected:
    void SetUp() override { ClearSettings(); }
    void TearDown() override { ClearSettings(); }

    // The phone's bytes reach the link; with lose, its screen updates are dropped instead.
    void Deliver(bool lose = false)
    {
        while (!sink.pending.empty()) {
            const Bytes bytes = std::move(sink.pending.front());
            sink.pending.pop_front();
            if (lose && bytes.size() > 6 && bytes[6] == proto::MsgScreenUpdate)
                continue;
            link.Feed(bytes);
        }
    }

    void ExpectPictureExact(const char* when) { ExpectPictureAsHeld(when, view, *phone, source->Held()); }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    QueueSink sink;
    phonesim::TestPictureSource* source = nullptr;
    std::unique_ptr<phonesim::PhoneSession> phone;
    WiredLink link;
    CChildView view;
};

TEST_P(PhoneRowsTest, AMinuteOfUpdatesAsksForTheWholeScreenOnlyWhenPartNeverArrived)
{
    const PhoneKind& kind = GetParam();
    phonesim::StreamOptions options;
    options.width = kW;
    options.height = kH;
    options.fps = kFps;
    options.rows = kind.rows;
    options.fewRows = 8;
    options.wholeParts = kind.wholeParts;
    auto owned = std::make_unique<phonesim::TestPictureSource>();
    source = owned.get();
    phone = std::make_unique<phonesim::PhoneSession>(options, sink, std::move(owned));
    link.phone = phone.get();
    link.SetClock([this] { return now; });
    link.SetView(&view);

    // The greeting, and the whole screens that answer it and the stream settings.
    link.SendHello();
    for (int i = 0; i < 5 && !sink.pending.empty(); ++i)
        Deliver(kind.firstScreenLost);
    ASSERT_EQ(view.ActiveLink(), &link);
    ASSERT_TRUE(phone->Streaming());

    // A minute at the phone's pace; the page scrolls now and then, so that whole pages change
    // as well as the status bar.
    const int ticks = 60 * kFps;
    for (int tick = 1; tick <= ticks; ++tick) {
        now += std::chrono::milliseconds(1000 / kFps);
        if (tick % (12 * kFps) == 0) {
            link.SendWireKey(phonesim::KeyDown, proto::KeyPress);
            link.SendWireKey(phonesim::KeyDown, proto::KeyRelease);
        }
        phone->Pump(true);
        Deliver();
        if (tick % (10 * kFps) == 0 && source->Held())
            ExpectPictureExact("during the stream");
    }
    // A change going out a few rows at a time is let finish.
    for (int tick = 0; tick < kH && !source->Held(); ++tick) {
        now += std::chrono::milliseconds(1000 / kFps);
        phone->Pump(true);
        Deliver();
    }
    EXPECT_EQ(link.refreshes, kind.refreshes);
    EXPECT_GE(phone->FramesSent(), ticks);
    EXPECT_EQ(phone->ScrollOffset(), 5 * phonesim::PhoneSession::kLineStep) << "every key arrived";
    ExpectPictureExact("at the end");
    link.SetView(nullptr);
}

using phonesim::UpdateRows;
INSTANTIATE_TEST_SUITE_P(
    Phones, PhoneRowsTest,
    ::testing::Values(PhoneKind{"RowsDownToTheLastChanged", UpdateRows::Changed, 1, false, 0},
                      PhoneKind{"EveryRow", UpdateRows::Every, 1, false, 0},
                      PhoneKind{"AFewRowsAtATime", UpdateRows::Few, 1, false, 0},
                      PhoneKind{"WholeScreenInThreeUpdates", UpdateRows::Changed, 3, false, 0},
                      PhoneKind{"RowsDownToTheLastChangedFirstScreenLost", UpdateRows::Changed, 1, true, 1},
                      PhoneKind{"EveryRowFirstScreenLost", UpdateRows::Every, 1, true, 1},
                      PhoneKind{"AFewRowsAtATimeFirstScreenLost", UpdateRows::Few, 1, true, 1},
                      PhoneKind{"WholeScreenInThreeUpdatesFirstScreenLost", UpdateRows::Changed, 3, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A further window takes over a phone whose first whole screen comes in 16 updates. The first
// parts got lost on the way: the next one, over rows never received, has the link ask for the
// screen, in the very instant the window gets ready and whites its frame. The screen is asked
// for once, and the phone's parts are let come at its pace.
TEST(HandedInPhoneTest, AFirstScreenInSixteenPartsIsAskedForOnce)
{
    ClearSettings();
    QueueSink sink;
    phonesim::StreamOptions options;
    options.width = kW;
    options.height = kH;
    options.fps = kFps;
    options.wholeParts = 16;
    auto owned = std::make_unique<phonesim::TestPictureSource>();
    phonesim::TestPictureSource* source = owned.get();
    phonesim::PhoneSession phone(options, sink, std::move(owned));
    auto now = std::chrono::steady_clock::now();
    WiredLink link;
    link.phone = &phone;
    link.SetClock([&now] { return now; });
    // With lose, the phone's screen updates are dropped on the way.
    auto deliver = [&](bool lose) {
        while (!sink.pending.empty()) {
            const Bytes bytes = std::move(sink.pending.front());
            sink.pending.pop_front();
            if (!lose || bytes.size() <= 6 || bytes[6] != proto::MsgScreenUpdate)
                link.Feed(bytes);
        }
    };
    FakeViewHost host;
    CChildView further(&link);
    link.SendHello();
    deliver(true);
    ASSERT_TRUE(link.IsConnected());
    for (int tick = 0; tick < 3; ++tick) {
        now += std::chrono::milliseconds(1000 / kFps);
        phone.Pump(true);
        deliver(true);
    }
    now += std::chrono::milliseconds(1000 / kFps);
    phone.Pump(true);
    deliver(false);
    ASSERT_EQ(link.refreshes, 1) << "the link asked";

    further.SetHost(&host);
    further.OnTimer(IDT_ATTACH_HANDED_IN);
    ASSERT_EQ(further.ActiveLink(), &link);
    deliver(false);
    EXPECT_EQ(link.refreshes, 1);
    for (int tick = 1; tick <= 60 * kFps; ++tick) {
        now += std::chrono::milliseconds(1000 / kFps);
        phone.Pump(true);
        deliver(false);
    }
    EXPECT_EQ(link.refreshes, 1);
    ExpectPictureAsHeld("after a minute", further, phone, source->Held());
    further.SetHost(nullptr);
}

// A literal run of the variable form: n pixels of 256-colour byte v.
Bytes Literal(size_t n, uint8_t v)
{
    Bytes b = n < 64 ? Bytes{uint8_t(0x40 | n)} : Bytes{uint8_t(n & 0x3F), uint8_t(0x80 | (n >> 6))};
    b.insert(b.end(), n, v);
    return b;
}

// An update of h0 rows w0 wide of a w x h screen.
Bytes Update(int w0, int h0, int w, int h, const Bytes& runs)
{
    Bytes body(10);
    body[0] = proto::UpdateVariableHeaders;
    body[1] = proto::PixelFormat256;
    proto::WriteBE16(&body[2], uint16_t(w0));
    proto::WriteBE16(&body[4], uint16_t(h0));
    proto::WriteBE16(&body[6], uint16_t(w));
    proto::WriteBE16(&body[8], uint16_t(h));
    body.insert(body.end(), runs.begin(), runs.end());
    return MakeFrame(proto::MsgScreenUpdate, body);
}

Bytes Hello(int w, int h) { return MakeFrame(proto::MsgPhoneHello, HelloBody(0x1F, 1, uint16_t(w), uint16_t(h))); }

// The view makes its frame anew, white, when the phone's size changes, also when a connected
// phone greets with another size; the new frame may lie where an earlier one was. A phone that
// keeps its picture at each size sends only the rows down to the last that changed (here the top
// row) and is asked for the whole screen the frame no longer shows; once that came, the view
// shows all of it.
TEST(FrameRenewalTest, APhoneWhoseFrameTheViewMadeAnewIsAskedForItsScreen)
{
    const struct {
        const char* what;
        std::vector<Bytes> before;
        int w, h;  // the size it streams at afterwards
    } cases[] = {
        {"turned and back", {Hello(8, 12), Update(8, 12, 8, 12, Literal(96, 1)), Hello(12, 8), Hello(8, 12)}, 8, 12},
        {"greets with another size while it streams",
         {Hello(8, 16), Update(8, 16, 8, 16, Literal(128, 1)), Hello(8, 12)}, 8, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSettings();
        auto now = std::chrono::steady_clock::now();
        MemoryLink link;
        CChildView view;
        link.SetClock([&now] { return now; });
        link.SetView(&view);
        for (const Bytes& b : c.before)
            link.Feed(b);
        ASSERT_EQ(view.ActiveLink(), &link);
        auto refreshes = [&] {
            return std::count_if(link.writes.begin(), link.writes.end(),
                                 [](const Bytes& w) { return w.size() > 6 && w[6] == proto::MsgRefresh; });
        };
        link.writes.clear();
        const size_t rest = size_t(c.w) * size_t(c.h - 1);
        uint8_t top = 2;
        long answered = 0;
        for (int tick = 0; tick < 60 * kFps; ++tick) {
            now += std::chrono::milliseconds(1000 / kFps);
            // The phone answers a request with its whole screen; below the top row it now shows 5.
            const bool answer = refreshes() > answered;
            answered = refreshes();
            link.Feed(answer ? Update(c.w, c.h, c.w, c.h, Concat({Literal(size_t(c.w), top), Literal(rest, 5)}))
                             : Update(c.w, 1, c.w, c.h, Literal(size_t(c.w), top)));
            top = uint8_t(top == 4 ? 2 : top + 1);
        }
        EXPECT_EQ(refreshes(), 1);
        const PhoneFrameBuffer& frame = view.FrameBuffer();
        ASSERT_EQ(frame.Width(), c.w);
        ASSERT_EQ(frame.Height(), c.h);
        int wrong = 0;
        for (int y = 1; y < c.h; ++y)  // the top row changes with every update
            for (int x = 0; x < c.w; ++x)
                wrong += (frame.Bits()[size_t(c.h - 1 - y) * size_t(c.w) + size_t(x)] & 0xFFFFFFu) !=
                         screen::Pixel256(5);
        EXPECT_EQ(wrong, 0) << "pixels below the top row not as the phone sent them";
        link.SetView(nullptr);
    }
}

}  // namespace
