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
#include "tests/link/LinkTestSupport.h"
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

    // Every pixel of the view's frame against the picture the phone holds the PC to have.
    void ExpectPictureExact(const char* when)
    {
        SCOPED_TRACE(when);
        const phonesim::TestPictureRows* held = source->Held();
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
                if ((got[x] & 0xFFFFFFu) != phonesim::Quantize(phone->Format(), want[x]) && ++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
        }
        EXPECT_EQ(wrong, 0);
    }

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

}  // namespace
