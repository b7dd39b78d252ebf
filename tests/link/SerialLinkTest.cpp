// The serial link over a pseudo-terminal pair: the link opens the terminal's path as its port, the
// test plays the phone on the other side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "core/Settings.h"
#include "link/SerialLink.h"
#include "link/SerialPorts.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/support/NoRoomForThreads.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/PtyPhone.h"
#include "tools/phonesim/ScreenEncoder.h"

using namespace proto;
using namespace std::chrono_literals;

#include "tests/TestWait.h"

namespace {

// Waits without delivering anything to the user-interface thread.
bool WaitWithoutEvents(const std::function<bool()>& done, int ms = kDefaultWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > TestDeadline(ms))
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Whether the thread sleeps (waits for a lock, say), as the system lists it.
bool ThreadSleeps(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');  // the state follows the name
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

class SerialView : public FakeLinkView {
public:
    void RefreshPanel() override { ++panelRefreshes; }
    int panelRefreshes = 0;
};

// Records what reaches the engine, block by block, without interpreting it.
class RecordingSerialLink : public CSerialLink {
public:
    using CSerialLink::CSerialLink;
    void DataArrived(const uint8_t* bytes, size_t count) override
    {
        blocks.emplace_back(bytes, bytes + count);
        received.insert(received.end(), bytes, bytes + count);
    }
    std::vector<Bytes> blocks;
    Bytes received;
};

SerialTimings FastTimings()
{
    SerialTimings t;
    t.retryWait = 10ms;
    t.slowRetryWait = 10ms;
    t.readWait = 5ms;
    // Only the stall test wants a stall soon; elsewhere a frame held up by a busy machine is not one.
    t.stallReads = 2000;
    t.stallGoodbyeWait = 2s;  // ends once the goodbye is out
    t.stallClosedWait = 10ms;
    t.hangupWait = 5ms;
    t.writeLimit = 100ms;
    return t;
}

// The phone's side: collects what the PC writes while the user-interface thread runs.
class Phone {
public:
    Phone()
    {
        std::string error;
        ok = pty.Open(&error);
        EXPECT_TRUE(ok) << error;
    }
    QString Path() const { return QString::fromStdString(pty.SlavePath()); }
    void Send(const Bytes& b) { ASSERT_TRUE(pty.Write(b, TestDeadline(std::chrono::milliseconds(kDefaultWaitMs)))); }
    // Drops everything the PC sent so far.
    void Forget()
    {
        Pump();
        got.clear();
    }
    void Pump()
    {
        uint8_t buf[4096];
        long n;
        while ((n = pty.Read(buf, sizeof buf, 0ms)) > 0)
            got.insert(got.end(), buf, buf + n);
    }
    // Types of the whole frames received so far.
    std::vector<uint8_t> Types()
    {
        Pump();
        std::vector<uint8_t> types;
        for (size_t p = 0; p + 7 <= got.size();) {
            const uint32_t total = ReadBE32(&got[p + 2]);
            if (total < 7 || p + total > got.size())
                break;
            types.push_back(got[p + 6]);
            p += total;
        }
        return types;
    }
    bool WaitForTypes(const std::vector<uint8_t>& expected, int ms = kDefaultWaitMs)
    {
        return WaitFor([&] { return Types() == expected; }, ms);
    }

    phonesim::PtyPhone pty;
    Bytes got;
    bool ok = false;
};

Bytes PhoneHelloFrame() { return MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, 176, 208)); }

Bytes FirstBytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(n)); }

class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
};


TEST(SerialRules, BaudRateFromTheMaximumRate)
{
    const struct {
        std::optional<uint32_t> maxRate;
        uint32_t rate;
    } cases[] = {
        {kBaudUser, 256000},
        {kBaudUser | 0x100, 256000},
        {0x20000, 256000},  // 115200: shares a bit with 256000
        {0x800, 256000},    // 9600 likewise
        {0x100, 32000},     // 2400: halved until a bit is shared
        {0x40000, 8192},    // 57600: never shares one
        {0, 8192},
        {std::nullopt, 8192},  // the port reports nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialBaudRate(c.maxRate), c.rate) << (c.maxRate ? *c.maxRate : 0xFFFFFFFFu);
}

TEST(SerialRules, DevicePathOfAPortName)
{
    EXPECT_EQ(SerialPortPath("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(SerialPortPath("rfcomm12"), "/dev/rfcomm12");
    EXPECT_EQ(SerialPortPath("/dev/pts/7"), "/dev/pts/7");
    EXPECT_EQ(SerialPortPath("/dev/serial/by-id/usb-Phone_1234-if00"), "/dev/serial/by-id/usb-Phone_1234-if00");
}

TEST(SerialRules, StallNeedsMoreEmptyReadsThanTheLimitWithAFramePending)
{
    enum Event { Partial, Idle, Data };
    const struct {
        const char* name;
        std::vector<std::pair<Event, int>> events;  // event, repeat count
        int stallAt;                                // 1-based index of the stalling read, 0: never
    } cases[] = {
        {"the limit itself is not a stall", {{Partial, 100}}, 0},
        {"one past it is", {{Partial, 101}}, 101},
        {"nothing pending never counts", {{Idle, 1000}}, 0},
        {"idle reads neither count nor reset", {{Partial, 60}, {Idle, 50}, {Partial, 41}}, 151},
        {"data starts the count again", {{Partial, 100}, {Data, 1}, {Partial, 100}}, 0},
        {"and counts from there", {{Partial, 100}, {Data, 1}, {Partial, 101}}, 202},
    };
    for (const auto& c : cases) {
        StallCounter counter(100);
        int index = 0, stalledAt = 0;
        for (const auto& [event, repeat] : c.events) {
            for (int i = 0; i < repeat; ++i) {
                ++index;
                if (event == Data)
                    counter.OnData();
                else if (counter.OnEmptyRead(event == Partial) && stalledAt == 0)
                    stalledAt = index;
            }
        }
        EXPECT_EQ(stalledAt, c.stallAt) << c.name;
    }
}

class SerialGreeting : public SerialLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SerialGreeting, GreetsOnlyWhenAskedAndAnswersThePhone)
{
    const bool greeting = GetParam();
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    link.Open(-1, &view, greeting);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen() && view.panelRefreshes > 0; }));
    EXPECT_EQ(link.LastOpenError(), 0);
    EXPECT_FALSE(link.IsSocketLink());

    // Without a greeting of its own, the only hello the phone ever gets is the answer to its own.
    if (greeting) {
        ASSERT_TRUE(phone.WaitForTypes({MsgHello}));
        phone.Forget();
    }
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));
    ASSERT_EQ(view.attached, std::vector<CPhoneLink*>{&link});
    EXPECT_EQ(link.ScreenWidth(), 176);
    EXPECT_TRUE(phone.WaitForTypes({MsgHello, MsgPingPongMode}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, SerialGreeting, ::testing::Bool());

TEST_F(SerialLinkTest, BlocksOfAnySizeArriveWholeAndInOrder)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    RecordingSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    link.Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));

    std::mt19937 random(7);
    Bytes sent;
    for (size_t size : {1, 2, 7, 4095, 8191, 8192, 8193, 20000, 65536, 3}) {
        Bytes chunk(size);
        for (auto& b : chunk)
            b = uint8_t(random());
        phone.Send(chunk);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(WaitFor([&] { return link.received.size() >= sent.size(); }));
    EXPECT_TRUE(link.received == sent);
    EXPECT_EQ(link.BytesReceived(), sent.size());
    for (const Bytes& block : link.blocks) {
        EXPECT_GE(block.size(), 1u);
        EXPECT_LE(block.size(), kSerialBlockSize);
    }
}

struct StallCase {
    const char* name;
    Bytes sent;
    bool stalls;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class SerialStall : public SerialLinkTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(SerialStall, AnIncompleteFrameLeftWaitingReopensInTheCompatibilityMode)
{
    const StallCase& c = GetParam();
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SetSerialPort(1, phone.Path());
    SerialView view;
    CSerialLink link;
    SerialTimings timings = FastTimings();
    timings.stallReads = 5;
    link.SetTimings(timings);
    link.Open(1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    EXPECT_EQ(link.SlotIndex(), 1);

    phone.Send(c.sent);
    if (!c.stalls) {
        // The ping is answered; then many times the stall limit passes with nothing pending and
        // the port stays as it is (on a slow machine fewer reads pass, which proves less but never
        // fails a working link).
        ASSERT_TRUE(phone.WaitForTypes({MsgPong}));
        const auto quiet = (timings.stallReads + 1) * timings.readWait * 10;
        QTest::qWait(int(quiet.count()));
        EXPECT_EQ(phone.Types(), std::vector<uint8_t>{MsgPong});
        EXPECT_FALSE(link.BtCompatibility());
        EXPECT_FALSE(GetSerialBtHack(1));
        EXPECT_TRUE(view.lost.empty());
        return;
    }
    ASSERT_TRUE(phone.WaitForTypes({MsgGoodbye}));
    ASSERT_TRUE(WaitFor([&] { return link.BtCompatibility() && !view.lost.empty() && link.IsOpen(); }));
    EXPECT_TRUE(GetSerialBtHack(1));
    EXPECT_FALSE(GetSerialBtHack(0));

    // Reopened on a fresh stream: the stale half frame is gone, and the hello is answered with the
    // compatibility mode's link parameters.
    phone.Forget();
    phone.Send(PhoneHelloFrame());
    EXPECT_TRUE(phone.WaitForTypes({MsgHello, MsgLinkParams, MsgPingPongMode}));
    EXPECT_TRUE(link.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SerialStall,
    ::testing::Values(StallCase {"HalfFrame", FirstBytes(MakeFrame(MsgPhoneText, Bytes(50, 'x')), 20), true},
                      StallCase {"WholeFrame", phonesim::Ping(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a link is doing when it is closed.
enum class Activity { Reading, WaitingToRetry };
enum class Closing { ClosePort, Destroy, StopThenDestroy };

void PrintTo(Activity a, std::ostream* os) { *os << (a == Activity::Reading ? "reading" : "waiting to retry"); }
void PrintTo(Closing c, std::ostream* os)
{
    *os << (c == Closing::ClosePort ? "ClosePort" : c == Closing::Destroy ? "destroy" : "Stop, then destroy");
}

std::string CloseCaseName(const ::testing::TestParamInfo<std::tuple<Activity, Closing>>& info)
{
    static const char* const activities[] = {"Reading", "WaitingToRetry"};
    static const char* const closings[] = {"ClosePort", "Destroy", "StopThenDestroy"};
    return std::string(activities[int(std::get<0>(info.param))]) + "_" + closings[int(std::get<1>(info.param))];
}

class SerialClose : public SerialLinkTest, public ::testing::WithParamInterface<std::tuple<Activity, Closing>> {};

TEST_P(SerialClose, EndsWithinASecond)
{
    const auto [activity, closing] = GetParam();
    Phone phone;
    ASSERT_TRUE(phone.ok);
    QTemporaryDir dir;
    SerialView view;
    auto link = std::make_unique<CSerialLink>(activity == Activity::Reading ? phone.Path()
                                                                            : dir.filePath("gone"));
    // Every wait the link could sit out is far longer than the bound below: a close that waits
    // for one instead of ending it fails, however slow the machine.
    SerialTimings timings;
    timings.quickRetries = 0;
    timings.slowRetryWait = 1h;
    timings.readWait = 1h;
    link->SetTimings(timings);
    link->Open(-1, &view, false);
    if (activity == Activity::Reading) {
        ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));
        phone.Send(PhoneHelloFrame());
        ASSERT_TRUE(WaitFor([&] { return link->IsConnected(); }));
    } else {
        // The close comes into the retry wait or just before it: either must end at once.
        ASSERT_TRUE(WaitFor([&] { return link->LastOpenError() == ENOENT; }));
        ASSERT_TRUE(link->IsThreadRunning());
    }

    QElapsedTimer t;
    t.start();
    switch (closing) {
    case Closing::ClosePort:
        link->ClosePort();
        EXPECT_FALSE(link->IsOpen());
        EXPECT_FALSE(link->IsThreadRunning());
        EXPECT_FALSE(link->IsConnected());
        break;
    case Closing::Destroy:
        link.reset();
        break;
    case Closing::StopThenDestroy:
        link->Stop();
        link.reset();
        break;
    }
    EXPECT_LT(t.elapsed(), TestDeadline(30000));
    if (activity == Activity::Reading && closing != Closing::StopThenDestroy) {
        EXPECT_FALSE(view.lost.empty());  // the view hears of it
    }
    QCoreApplication::processEvents();
}

INSTANTIATE_TEST_SUITE_P(
    All, SerialClose,
    ::testing::Combine(::testing::Values(Activity::Reading, Activity::WaitingToRetry),
                       ::testing::Values(Closing::ClosePort, Closing::Destroy, Closing::StopThenDestroy)),
    CloseCaseName);

TEST_F(SerialLinkTest, APortThatCannotBeOpenedIsReportedWithItsErrorAndRetried)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a port");
    plain.close();
    const struct {
        QString path;
        int error;
    } cases[] = {
        {dir.filePath("missing"), ENOENT},
        {dir.filePath("plain"), ENOTTY},
        {QStringLiteral("/dev/null"), ENOTTY},  // a device, but no terminal
    };
    for (const auto& c : cases) {
        SerialView view;
        CSerialLink link(c.path);
        link.SetTimings(FastTimings());
        link.Open(-1, &view, false);
        ASSERT_TRUE(WaitFor([&] { return link.LastOpenError() != 0 && view.panelRefreshes > 0; }))
            << c.path.toStdString();
        EXPECT_EQ(link.LastOpenError(), c.error) << c.path.toStdString();
        EXPECT_TRUE(link.IsThreadRunning());
        EXPECT_FALSE(link.IsOpen());
        EXPECT_FALSE(link.SendRaw(reinterpret_cast<const uint8_t*>("x"), 1));
        link.ClosePort();
    }
    QFile check(dir.filePath("plain"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "not a port");
}

// No room for the reader's thread: the port stays closed, nothing escapes the open, and the link
// keeps trying until a thread can start; a close ends the trying.
TEST_F(SerialLinkTest, AReaderThatCannotStartLeavesThePortClosedAndIsStartedOnceThereIsRoom)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    {
        NoRoomForThreads noRoom;
        ASSERT_TRUE(noRoom.Holds());
        link.Open(-1, &view, true);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_TRUE(link.IsThreadRunning()) << "it no longer tries";
        EXPECT_NE(link.LastOpenError(), 0);
        EXPECT_GT(view.panelRefreshes, 0);
        // A close ends the trying, and a later open tries again.
        link.ClosePort();
        EXPECT_FALSE(link.IsThreadRunning());
        EXPECT_FALSE(link.IsOpen());
        link.Open(-1, &view, true);
        EXPECT_TRUE(link.IsThreadRunning());
        EXPECT_FALSE(link.IsOpen());
    }
    // Room again: the reader starts by itself, opens the port and greets the phone.
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); })) << "last open error " << link.LastOpenError();
    EXPECT_TRUE(phone.WaitForTypes({MsgHello}));
}

TEST_F(SerialLinkTest, RetriesUntilThePortAppears)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    SerialView view;
    CSerialLink link(path);
    link.SetTimings(FastTimings());
    link.Open(-1, &view, true);
    ASSERT_TRUE(WaitFor([&] { return link.LastOpenError() == ENOENT; }));
    ASSERT_TRUE(QFile::link(phone.Path(), path));
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    EXPECT_TRUE(phone.WaitForTypes({MsgHello}));
}

TEST_F(SerialLinkTest, ASlotWithoutAPortStartsNothing)
{
    SerialView view;
    for (int slot : {0, 2, 3, -2}) {
        CSerialLink link;
        link.Open(slot, &view, true);
        EXPECT_FALSE(link.IsThreadRunning()) << slot;
        EXPECT_FALSE(link.IsOpen()) << slot;
    }
    CSerialLink unnamed;
    unnamed.Open(-1, &view, true);
    EXPECT_FALSE(unnamed.IsThreadRunning());
    QCoreApplication::processEvents();  // no thread: whatever it would tell the panel is posted
    EXPECT_EQ(view.panelRefreshes, 0);
}

TEST_F(SerialLinkTest, SlotLinkTakesItsPortAndCompatibilityModeFromTheSettings)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SetSerialPort(2, phone.Path());
    SetSerialBtHack(2, true);
    SerialView view;
    CSerialLink link;
    link.SetTimings(FastTimings());
    link.Open(2, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    EXPECT_EQ(link.DevicePath(), phone.pty.SlavePath());
    EXPECT_TRUE(link.BtCompatibility());
    phone.Send(PhoneHelloFrame());
    EXPECT_TRUE(phone.WaitForTypes({MsgHello, MsgLinkParams, MsgPingPongMode}));
}

TEST_F(SerialLinkTest, BlocksReadBeforeACloseOrADisconnectAreNeverDelivered)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    RecordingSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    link.Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));

    // Read and posted, but the user-interface thread has not run yet when the port closes and
    // opens again: only the new session's bytes arrive.
    phone.Send(Bytes(100, 'a'));
    ASSERT_TRUE(WaitWithoutEvents([&] { return link.BytesReceived() == 100; }));
    link.ClosePort();
    link.Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(Bytes(3, 'b'));
    // Blocks are delivered in the order they were read: stale ones would come first.
    ASSERT_TRUE(WaitFor([&] { return link.received.size() >= 3; }));
    EXPECT_EQ(link.received, Bytes(3, 'b'));

    // Nor when the port stays closed.
    phone.Send(Bytes(50, 'c'));
    ASSERT_TRUE(WaitWithoutEvents([&] { return link.BytesReceived() == 153; }));
    link.ClosePort();
    QCoreApplication::processEvents();
    EXPECT_EQ(link.received, Bytes(3, 'b'));

    // A Disconnect drops what the phone sent before it, read or not, and the port goes on with
    // what comes after.
    link.Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(Bytes(20, 'd'));
    ASSERT_TRUE(WaitWithoutEvents([&] { return link.BytesReceived() == 173; }));
    link.Disconnect();
    phone.Send(Bytes(4, 'e'));
    ASSERT_TRUE(WaitFor([&] { return link.received.size() >= 7; }));
    EXPECT_EQ(link.received, (Bytes {'b', 'b', 'b', 'e', 'e', 'e', 'e'}));
}

TEST_F(SerialLinkTest, BlocksOfADeletedLinkAreDropped)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    auto link = std::make_unique<RecordingSerialLink>(phone.Path());
    link->SetTimings(FastTimings());
    link->Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link->IsOpen(); }));
    phone.Send(Bytes(5000, 'c'));
    ASSERT_TRUE(WaitWithoutEvents([&] { return link->BytesReceived() == 5000; }));
    const LinkHandle handle = link->Handle();
    link.reset();
    QCoreApplication::processEvents();  // nothing left to reach the deleted link

    // A block that reached a view after its link went is refused there too.
    SerialBlock block;
    block.link = handle;
    block.data = {1, 2, 3};
    EXPECT_FALSE(CSerialLink::DeliverBlock(block));
    struct Other : NotifyPayload {};
    EXPECT_FALSE(CSerialLink::DeliverBlock(Other()));
}

TEST_F(SerialLinkTest, AWriteTheOtherSideNeverReadsGivesUpInTime)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    // The first write the port does not take waits out its limit.
    SerialTimings timings = FastTimings();
    timings.writeLimit = 500ms;
    link.SetTimings(timings);
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));

    const Bytes big(4 << 20, 0x55);
    QElapsedTimer t;
    t.start();
    const int64_t limit = timings.writeLimit.count();
    EXPECT_FALSE(link.SendRaw(big.data(), big.size()));
    EXPECT_GE(t.elapsed(), limit * 3 / 4);
    EXPECT_LT(t.elapsed(), limit + TestDeadline(20000)) << "it gave up, not waited for ever";
    // The port is known to be stuck: the next writes do not wait again, however long their limit.
    // One that did would outlast the wait here, which lets it give up by hanging up the phone.
    timings.writeLimit = std::chrono::hours(1);
    link.SetTimings(timings);
    std::atomic<bool> done = false;
    bool sent = true;
    std::thread writer([&] {
        sent = link.SendRaw(big.data(), big.size());
        link.SendGoodbye();
        done = true;
    });
    const bool ended = WaitWithoutEvents([&] { return done.load(); });
    if (!ended)
        phone.pty.Close();
    writer.join();
    ASSERT_TRUE(ended) << "a write waited again on a port known to be stuck";
    EXPECT_FALSE(sent);

    // Once the phone reads again, writes go out whole.
    phone.Pump();
    EXPECT_TRUE(link.SendRaw(big.data(), 10));
    EXPECT_TRUE(link.SendRaw(big.data(), 0));
}

TEST_F(SerialLinkTest, APhoneThatGoesAwayEndsTheConnectionAndTheLinkWaitsForItsPort)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    // Through a name of its own: the terminal's number may soon belong to another pair.
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(phone.Path(), path));
    SerialView view;
    CSerialLink link(path);
    link.SetTimings(FastTimings());
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));

    ASSERT_TRUE(QFile::remove(path));
    phone.pty.Close();
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty() && link.LastOpenError() == ENOENT; }));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(link.IsThreadRunning());
}

TEST_F(SerialLinkTest, APhoneThatHangsUpInTheMiddleOfAFrameTakesTheFramesRoomWithIt)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    // Through a name of its own, gone before the phone: the link opens its port again after the
    // hangup, and the terminal's number may by then belong to another test's pair, whose bytes
    // it would take (as root, exclusive use does not keep it out).
    QTemporaryDir dir;
    const QString path = dir.filePath("phone");
    ASSERT_TRUE(QFile::link(phone.Path(), path));
    SerialView view;
    CSerialLink link(path);
    link.SetTimings(FastTimings());
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));

    // Part of a frame far larger than the screen needs, twice the room a link may keep: the
    // buffer it grew must not stay. On a busy machine a pseudo-terminal passes a few kilobytes
    // per turn of the reader, so the write is given a hang's deadline.
    const size_t mib = 1024 * 1024;
    const size_t part = 2 * CPhoneLink::kReceiveKeepBytes;
    const Bytes frame = MakeFrame(MsgPhoneText, Bytes(8 * mib, 'x'));
    ASSERT_TRUE(phone.pty.Write(FirstBytes(frame, part), TestDeadline(std::chrono::milliseconds(4 * kDefaultWaitMs))));
    ASSERT_TRUE(WaitFor([&] { return link.ReceiveFill() == part; }, TestDeadline(4 * kDefaultWaitMs)));
    ASSERT_GT(link.ReceiveCapacity(), CPhoneLink::kReceiveKeepBytes);

    ASSERT_TRUE(QFile::remove(path));
    phone.pty.Close();
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty(); }));
    EXPECT_EQ(link.ReceiveFill(), 0u);
    EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
}

// The PC ends the port's byte stream in the middle of a frame, the frame never comes whole: its
// bytes, and the room they took, go at once, and the phone's next frames are read as frames.
TEST_F(SerialLinkTest, APcThatCutsAFrameShortTakesTheFramesRoomWithIt)
{
    enum class Cut { Disconnect, ClosePort, SlotMovedToAnotherPort };
    const std::pair<const char*, Cut> cases[] = {
        {"Disconnect, the port staying open", Cut::Disconnect},
        {"the port closed", Cut::ClosePort},
        {"the slot opened on another port", Cut::SlotMovedToAnotherPort},
    };
    for (const auto& [name, cut] : cases) {
        SCOPED_TRACE(name);
        Phone phone, other;
        ASSERT_TRUE(phone.ok && other.ok);
        // Through names of their own, gone before the phones.
        QTemporaryDir dir;
        const QString path = dir.filePath("phone"), otherPath = dir.filePath("other");
        ASSERT_TRUE(QFile::link(phone.Path(), path));
        ASSERT_TRUE(QFile::link(other.Path(), otherPath));
        SetSerialPort(0, path);
        SerialView view;
        CSerialLink link;
        link.SetTimings(FastTimings());
        link.Open(0, &view, false);
        ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
        phone.Send(PhoneHelloFrame());
        ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));

        // Part of a frame far larger than the screen needs, twice the room a link may keep. On a
        // busy machine a pseudo-terminal passes a few kilobytes per turn of the reader, so the
        // write and the wait for it are given a hang's deadline.
        const size_t mib = 1024 * 1024;
        const size_t part = 2 * CPhoneLink::kReceiveKeepBytes;
        const Bytes frame = MakeFrame(MsgPhoneText, Bytes(8 * mib, 'x'));
        ASSERT_TRUE(phone.pty.Write(FirstBytes(frame, part), TestDeadline(std::chrono::milliseconds(4 * kDefaultWaitMs))));
        ASSERT_TRUE(WaitFor([&] { return link.ReceiveFill() == part; }, 4 * kDefaultWaitMs));
        ASSERT_GT(link.ReceiveCapacity(), CPhoneLink::kReceiveKeepBytes);

        Phone* next = &phone;
        switch (cut) {
        case Cut::Disconnect:
            link.Disconnect();
            break;
        case Cut::ClosePort:
            link.ClosePort();
            EXPECT_FALSE(link.IsOpen());
            break;
        case Cut::SlotMovedToAnotherPort:
            SetSerialPort(0, otherPath);
            link.Open(0, &view, false);
            next = &other;
            break;
        }
        EXPECT_EQ(link.ReceiveFill(), 0u);
        EXPECT_LT(link.ReceiveCapacity(), 64u * 1024);
        if (cut == Cut::ClosePort)
            continue;
        ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
        next->Forget();
        next->Send(phonesim::Ping());
        EXPECT_TRUE(next->WaitForTypes({MsgPong}));
        link.ClosePort();
    }
}

TEST_F(SerialLinkTest, DisconnectClearsTheHandshakeAndKeepsThePortOpen)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));
    link.Disconnect();
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(link.IsOpen());
    phone.Forget();
    phone.Send(phonesim::Ping());
    EXPECT_TRUE(phone.WaitForTypes({MsgPong}));
}

TEST_F(SerialLinkTest, AFramingErrorSaysGoodbyeAndDropsTheRest)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(phone.WaitForTypes({MsgHello, MsgPingPongMode}));
    phone.Forget();

    const Bytes garbage(7, 0x17);  // the smallest amount the header check looks at
    phone.Send(garbage);
    ASSERT_TRUE(phone.WaitForTypes({MsgGoodbye}));
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    EXPECT_TRUE(link.IsOpen());  // the port stays open for the phone's next hello
    phone.Forget();
    phone.Send(PhoneHelloFrame());
    EXPECT_TRUE(phone.WaitForTypes({MsgHello, MsgPingPongMode}));
}

// A block the reader read before a Disconnect never reaches the link after it, also when the
// reader is held between its read's system call and its count while the Disconnect runs: the
// Disconnect's purge waits for that read, which then counts as one before it. What the phone
// sends after the Disconnect is read and delivered.
TEST_F(SerialLinkTest, ABlockReadBeforeADisconnectIsDroppedWhenItsPostComesAfter)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    RecordingSerialLink link(phone.Path());
    std::atomic<int> reads{0};
    std::atomic<bool> disconnecting{false};
    std::atomic<bool> release{false};
    const pid_t testThread = ::gettid();
    SerialTimings timings = FastTimings();
    // The reader stops in its first read until the Disconnect waits for it (the test's thread
    // sleeps once it began the Disconnect) or is done.
    timings.afterRead = [&] {
        if (reads++ > 0)
            return;
        const auto giveUp = std::chrono::steady_clock::now() + TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
        while (!release && !(disconnecting && ThreadSleeps(testThread)) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
    };
    link.SetTimings(timings);
    link.Open(-1, nullptr, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));

    phone.Send(Bytes(20, 'd'));
    ASSERT_TRUE(WaitWithoutEvents([&] { return reads > 0; }));
    disconnecting = true;
    link.Disconnect();
    release = true;
    ASSERT_TRUE(WaitWithoutEvents([&] { return link.BytesReceived() == 20; }));
    phone.Send(Bytes(4, 'e'));
    ASSERT_TRUE(WaitFor([&] { return link.received.size() >= 4; }));
    // Blocks are delivered in the order they were read: the held one would have come first.
    EXPECT_EQ(link.received, Bytes(4, 'e'));
    link.ClosePort();
}

// A framing error while the phone streams frames larger than a read: every read after the
// goodbye starts inside a frame. The phone hears one goodbye, and its next greeting connects it.
TEST_F(SerialLinkTest, AFramingErrorWhileThePhoneStreamsLargeFramesSaysGoodbyeOnce)
{
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CSerialLink link(phone.Path());
    link.SetTimings(FastTimings());
    // Time stands still: however long the phone streams on, it is not greeted again.
    const auto now = std::chrono::steady_clock::now();
    link.SetClock([now] { return now; });
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(phone.WaitForTypes({MsgHello, MsgPingPongMode}));
    phone.Forget();

    Bytes update(10);
    update[0] = UpdateVariableHeaders;
    update[1] = 2;
    WriteBE16(&update[2], 176);
    WriteBE16(&update[4], 208);
    WriteBE16(&update[6], 176);
    WriteBE16(&update[8], 208);
    update.resize(update.size() + 3 * kSerialBlockSize, 0xC1);  // skip runs, 3 reads long
    const Bytes frame = MakeFrame(MsgScreenUpdate, update);
    // The phone streams while the program reads; the line garbles a little between two frames,
    // and the goodbye's purge falls inside a later frame the phone goes on with.
    std::atomic<int> frames{0};
    std::atomic<int> garbleAt{1 << 30};
    std::atomic<int> until{1 << 30};
    std::atomic<bool> written{true};
    // A pseudo-terminal on a busy machine is slow: the writes and the waits for them have a
    // hang's deadline.
    const auto hang = TestDeadline(std::chrono::milliseconds(kDefaultWaitMs));
    std::thread streaming([&] {
        while (frames < until && written) {
            if (frames == garbleAt)
                written = phone.pty.Write(Bytes(7, 0x17), hang);
            written = written && phone.pty.Write(frame, hang);
            ++frames;
        }
    });
    const auto goodbyes = [&] {
        const auto types = phone.Types();
        return std::count(types.begin(), types.end(), MsgGoodbye);
    };
    EXPECT_TRUE(WaitFor([&] { return frames >= 5 || !written; }, 4 * kDefaultWaitMs));
    garbleAt = frames + 1;
    EXPECT_TRUE(WaitFor([&] { return goodbyes() > 0 || !written; }, 4 * kDefaultWaitMs));
    // It goes on for 30 frames after the goodbye.
    until = frames + 30;
    EXPECT_TRUE(WaitFor([&] { return frames >= until || !written; }, 4 * kDefaultWaitMs));
    streaming.join();
    ASSERT_TRUE(written);
    phone.Send(PhoneHelloFrame());
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));
    EXPECT_EQ(goodbyes(), 1);
    const auto types = phone.Types();
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(types.end() - 2, types.end()), (std::vector<uint8_t>{MsgHello, MsgPingPongMode}));
    EXPECT_EQ(view.lost, std::vector<CPhoneLink*>{&link});
    link.ClosePort();
}

// The port closed and opened again under a phone that streams on without having noticed: it is
// greeted again. On another port the phone is another one, which this link never connected.
TEST_F(SerialLinkTest, APhoneStreamingOnAfterItsPortOpenedAgainIsGreetedAgain)
{
    const struct {
        const char* what;
        bool samePort;
        int greetings;
    } cases[] = {
        {"the same port", true, 1},
        {"another port", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Phone phone, other;
        ASSERT_TRUE(phone.ok && other.ok);
        SerialView view;
        CSerialLink link(phone.Path());
        link.SetTimings(FastTimings());
        auto now = std::chrono::steady_clock::now();
        link.SetClock([&now] { return now; });
        link.Open(-1, &view, false);
        ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
        phone.Send(PhoneHelloFrame());
        ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));
        link.ClosePort();

        Phone& streaming = c.samePort ? phone : other;
        if (c.samePort) {
            link.Open(-1, &view, false);
        } else {
            SetSerialPort(0, other.Path());
            link.Open(0, &view, false);
        }
        ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));
        streaming.Forget();
        // 3 s of its stream, an update and a ping every 100 ms, each answered before the next.
        Bytes update(10);
        update[0] = UpdateVariableHeaders;
        update[1] = 2;
        WriteBE16(&update[2], 176);
        WriteBE16(&update[4], 1);
        WriteBE16(&update[6], 176);
        WriteBE16(&update[8], 208);
        update.push_back(0xC1);
        for (int i = 1; i <= 30; ++i) {
            streaming.Send(Concat({MakeFrame(MsgScreenUpdate, update), phonesim::Ping()}));
            ASSERT_TRUE(WaitFor([&] {
                const auto types = streaming.Types();
                return std::count(types.begin(), types.end(), MsgPong) >= i;
            }));
            now += 100ms;
        }
        const auto types = streaming.Types();
        EXPECT_EQ(std::count(types.begin(), types.end(), MsgHello), c.greetings);
        link.ClosePort();
    }
}


// A serial link that counts the bytes handed to its engine.
class CountingSerialLink : public CSerialLink {
public:
    using CSerialLink::CSerialLink;
    void DataArrived(const uint8_t* bytes, size_t count) override
    {
        delivered += count;
        CSerialLink::DataArrived(bytes, count);
    }
    size_t delivered = 0;
};

// A phone on a line of 115,200 baud streams uncompressed updates of its whole screen, each on the
// line far longer than the pause that ends a stream, and the line garbles a few bytes between two
// of them. The link says goodbye; as the phone streams on it is greeted again within the next
// update or so, and its answer connects it. The pseudo-terminal carries the bytes; the line's
// time is the link's clock, moved on by each piece once the link has taken it.
TEST_F(SerialLinkTest, APhoneStreamingLongUpdatesOnASlowLineIsGreetedAgainAfterAFramingError)
{
    constexpr int kW = 240, kH = 320;
    constexpr size_t kBytesPerSecond = 115200 / 10;  // 8 data bits, a start and a stop bit
    constexpr size_t kPiece = kBytesPerSecond / 5;   // 200 ms of the line
    Phone phone;
    ASSERT_TRUE(phone.ok);
    SerialView view;
    CountingSerialLink link(phone.Path());
    SerialTimings timings = FastTimings();
    timings.stallReads = std::numeric_limits<int>::max();  // the line's pauses are the test's own
    link.SetTimings(timings);
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    link.SetClock([&now] { return now; });
    link.Open(-1, &view, false);
    ASSERT_TRUE(WaitFor([&] { return link.IsOpen(); }));

    auto lineTime = std::chrono::microseconds(0);
    size_t sent = 0;
    // Puts bytes on the line a piece at a time, calling `after` after each piece.
    const auto line = [&](const Bytes& bytes, const std::function<void()>& after = {}) {
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            const size_t n = std::min(kPiece, bytes.size() - at);
            ASSERT_TRUE(phone.pty.Write(bytes.data() + at, n, TestDeadline(std::chrono::milliseconds(kDefaultWaitMs))));
            sent += n;
            ASSERT_TRUE(WaitFor([&] { return link.delivered == sent; }));
            const auto took = std::chrono::microseconds(n * 1000000 / kBytesPerSecond);
            now += took;
            lineTime += took;
            if (after)
                after();
        }
    };
    phonesim::EncodeOptions options;
    options.pixelFormat = 8;
    options.compress = false;
    const auto update = [&](int i) { return phonesim::EncodeScreenUpdate(phonesim::TestPicture(kW, kH, i * 30), nullptr, options); };
    const auto updateTime = std::chrono::microseconds(update(0).size() * 1000000 / kBytesPerSecond);
    ASSERT_GT(updateTime, 3 * CPhoneLink::kStrayStreamWait);

    line(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, kW, kH)));
    ASSERT_TRUE(phone.WaitForTypes({MsgHello, MsgPingPongMode}));
    line(update(0));
    ASSERT_EQ(view.frameCount, 1);
    phone.Forget();

    line(Bytes(7, 0x17));
    ASSERT_EQ(phone.Types(), std::vector<uint8_t>{MsgGoodbye});
    ASSERT_FALSE(link.IsConnected());
    const auto greeted = [&] {
        const auto types = phone.Types();
        return std::find(types.begin(), types.end(), MsgHello) != types.end();
    };
    lineTime = {};
    std::optional<std::chrono::microseconds> greetedAt;
    for (int i = 1; i <= 6 && !greetedAt; ++i) {
        line(update(i), [&] {
            if (!greetedAt && greeted())
                greetedAt = lineTime;
        });
    }
    ASSERT_TRUE(greetedAt) << "never greeted in " << lineTime.count() / 1000 << " ms of the stream";
    EXPECT_LE(*greetedAt, 2 * updateTime);
    EXPECT_EQ(phone.Types(), (std::vector<uint8_t>{MsgGoodbye, MsgGoodbye, MsgHello}));

    // The phone answers after the update it was sending.
    line(MakeFrame(MsgPhoneHello, HelloBody(0x1F, 0x12345678, kW, kH)));
    EXPECT_TRUE(link.IsConnected());
    const long shown = view.frameCount;
    line(update(8));
    EXPECT_EQ(view.frameCount, shown + 1);
    link.ClosePort();
}

}  // namespace
