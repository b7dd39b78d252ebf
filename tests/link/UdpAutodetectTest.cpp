// UDP autodetection on loopback: probes go to a loopback "broadcast" address and ports chosen at
// run time; phones are the simulated phone's UDP side or sockets the test reads itself. Timers
// are driven by calling their handlers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include "core/Settings.h"
#include "link/UdpAutodetect.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

using phonesim::Announcement;

// Records each timer and panel call the detector makes through the view. running holds the period
// of each timer that is live and drops it on kill. started keeps every start in order, so a
// restart of a timer that is already running still counts. listed is what IsPhoneListed reports
// and starts out true.
class RecordingAutodetectView : public AutodetectView {
public:
    void SetViewTimer(int id, int ms) override
    {
        // A restart overwrites the period here, so running keeps one entry per id while started
        // gains a pair for every call.
        running[id] = ms;
        started.emplace_back(id, ms);
    }
    void KillViewTimer(int id) override
    {
        running.erase(id);
        killed.push_back(id);
    }
    void SetFrameTimer(int id, int ms) override { frameTimers.emplace_back(id, ms); }
    void RefreshPanel() override { ++refreshes; }
    bool IsPhoneListed() const override { return listed; }

    // Counts every SetViewTimer call for id, including ones later killed. Tests read it before and
    // after an action to see how many times the panel timer was armed.
    int Starts(int id) const
    {
        int n = 0;
        for (const auto& s : started)
            n += s.first == id;
        return n;
    }

    std::map<int, int> running;
    std::vector<std::pair<int, int>> started, frameTimers;
    std::vector<int> killed;
    int refreshes = 0;
    bool listed = true;
};

// A socket that only listens: it stands for a phone that never answers, and shows what was sent.
class SilentPhone {
public:
    // Port 0 lets the system choose a free loopback port. Port() reports that port, which the
    // detector is then given as the phone port.
    SilentPhone() { bound = socket.bind(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return socket.localPort(); }
    // Drains every pending datagram and keeps its bytes and sender port at the same index in got
    // and senderPorts.
    void Collect()
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            const QByteArray data = d.data();
            got.emplace_back(data.begin(), data.end());
            senderPorts.push_back(quint16(d.senderPort()));
        }
    }
    // Succeeds once at least n datagrams have arrived, so a surplus does not fail here. Tests that
    // need an exact count Settle and Collect again afterwards.
    bool WaitForCount(size_t n)
    {
        return WaitFor([&] {
            Collect();
            return got.size() >= n;
        });
    }
    size_t CountOf(const Bytes& datagram) const { return size_t(std::count(got.begin(), got.end(), datagram)); }

    QUdpSocket socket;
    bool bound = false;
    std::vector<Bytes> got;
    std::vector<quint16> senderPorts;
};

// The broadcast search as the detector sends it. Byte 5 holds the total length, 8, as the
// announcement header below holds 41.
const Bytes kSearchProbe = {0x16, 0x01, 0, 0, 0, 8, 0xD1, 0};

// The direct probe to one host, 14 bytes long. The last two bytes carry the port big-endian: port
// 0x1234 gives 0x12, 0x34.
Bytes ReplyPortProbe(quint16 port)
{
    return {0x16, 0x01, 0, 0, 0, 14, 0xD1, 2, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t(port >> 8), uint8_t(port)};
}

// Points every probe at loopback so no real network is touched. announcePort is 0 here, and tests
// read the port actually in use back through AnnouncePort().
UdpAutodetectAddresses LoopbackAddresses(quint16 phonePort)
{
    UdpAutodetectAddresses a;
    a.broadcast = QHostAddress(QHostAddress::LocalHost);
    a.phonePort = phonePort;
    a.announcePort = 0;
    a.bind = QHostAddress(QHostAddress::LocalHost);
    return a;
}

// Sends one datagram from a fresh socket bound to the given loopback source address.
bool SendFrom(const char* source, const Bytes& datagram, quint16 toPort)
{
    // Binding to the chosen source lets a test make an announcement appear to come from another
    // loopback address. Returns false if the bind fails.
    QUdpSocket s;
    if (!s.bind(QHostAddress(QString::fromLatin1(source)), 0))
        return false;
    // writeDatagram returns the bytes written or -1, so comparing with the size catches both a
    // failure and a short write.
    return s.writeDatagram(reinterpret_cast<const char*>(datagram.data()), qint64(datagram.size()),
                           QHostAddress::LocalHost, toPort) == qint64(datagram.size());
}

// ClearSettings runs before each test so a PeriodicScan value written by one test does not reach
// the next. gtest builds a new fixture, and so a new view, for every test.
class UdpAutodetectTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    RecordingAutodetectView view;
};

// An announcement written out byte by byte, its unused fields filled so that a read from the
// wrong place shows.
TEST(DetectedPhoneTest, AnAnnouncementInTheBytesThePhoneSends)
{
    // Offsets as read: 21-22 TCP port, 27-34 identity big-endian, 35 name length, 36 onward name.
    // That makes 36 fixed bytes plus the name.
    const Bytes datagram = {0x16, 0x01, 0x00, 0x00, 0x00, 0x29,                    // header, total 41
                            0x51, 0x01,                                            // announcement
                            0xA1, 0xA2, 0xA3, 0xA4, 0xA5,                          // not used
                            0xB1, 0xB2, 0xB3, 0xB4,                                // not used
                            0xC1, 0xC2, 0xC3, 0xC4,                                // not used
                            0x1F, 0x90,                                            // TCP port 8080
                            0xD1, 0xD2, 0xD3, 0xD4,                                // not used
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,        // identity
                            0x05, 'a', 'b', 'c', 'd', 'e'};                        // name
    ASSERT_EQ(datagram.size(), 41u);
    DetectedPhone phone;
    ASSERT_TRUE(phone.ParseAnnouncement(datagram.data(), datagram.size()));
    EXPECT_EQ(phone.port, 8080);
    EXPECT_EQ(phone.identity, 0x0123456789ABCDEFull);
    EXPECT_EQ(phone.name, "abcde");

    // The total length is not checked; a name past the datagram's end is.
    Bytes otherTotal = datagram;
    // Byte 5 is the total length. Giving it a wrong value still parses, which shows the field is
    // ignored.
    otherTotal[5] = 0x07;
    EXPECT_TRUE(DetectedPhone().ParseAnnouncement(otherTotal.data(), otherTotal.size()));
    // At 40 bytes the five-byte name would need bytes 36 to 40, and the last of those is gone.
    EXPECT_FALSE(DetectedPhone().ParseAnnouncement(datagram.data(), 40));
}

TEST(DetectedPhoneTest, AnnouncementsAreCheckedAndKeptAsReceived)
{
    // A name with markup, an ampersand and a Latin-1 letter: nothing is escaped or changed here.
    const std::string name = "B\xFCro <b>&amp;";
    const Bytes good = Announcement(0xABCD, 0x0102030405060708ull, name);
    // 36 fixed bytes plus the name's own length, as in the byte-by-byte layout above.
    ASSERT_EQ(good.size(), 36 + name.size());

    // Both helpers take the datagram by value and return the changed copy, so each case starts
    // from an intact five.
    auto with = [](Bytes d, size_t at, uint8_t v) {
        d[at] = v;
        return d;
    };
    auto cut = [](Bytes d, size_t n) {
        d.resize(n);
        return d;
    };
    // 36 fixed bytes plus the five-byte name gives 41.
    const Bytes five = Announcement(1, 2, "abcde");  // 41 bytes
    Bytes longer = five;
    longer.insert(longer.end(), {9, 9, 9});
    // "35 bytes" fails even with an empty name, because the length byte at offset 35 is missing.
    // "name longer" sets that byte to 6, which needs 42 bytes of the 41.
    const struct {
        const char* what;
        Bytes datagram;
        bool accepted;
    } cases[] = {
        {"whole", good, true},
        {"name of five in 41 bytes", five, true},
        {"name of five in 40 bytes", cut(five, 40), false},
        {"trailing bytes", longer, true},
        {"empty name in 36 bytes", Announcement(7, 8, ""), true},
        {"35 bytes", cut(Announcement(7, 8, ""), 35), false},
        {"bad magic", with(five, 0, 0x17), false},
        {"bad second magic", with(five, 1, 0x02), false},
        {"not an announcement", with(five, 6, 0x50), false},
        {"other sub-code", with(five, 7, 0x02), false},
        {"name longer than the datagram", with(five, 35, 6), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) {
        DetectedPhone phone;
        // Presetting port and address lets each rejected case show that the fields were left as
        // they were.
        phone.address = QStringLiteral("10.0.0.9");
        phone.port = 77;
        EXPECT_EQ(phone.ParseAnnouncement(c.datagram.data(), c.datagram.size()), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(phone.port, 77) << c.what << ": a rejected datagram changes nothing";
            EXPECT_TRUE(phone.name.empty()) << c.what;
        }
    }

    DetectedPhone phone;
    ASSERT_TRUE(phone.ParseAnnouncement(good.data(), good.size()));
    EXPECT_EQ(phone.port, 0xABCD);
    EXPECT_EQ(phone.identity, 0x0102030405060708ull);
    EXPECT_EQ(phone.name, name);
    // NameText decodes the stored bytes as Latin-1. name itself keeps the raw bytes, markup
    // included.
    EXPECT_EQ(phone.NameText(), QString::fromUtf8("B\xC3\xBCro <b>&amp;"));
    EXPECT_EQ(phone.age, 0);
}

// ProbeHost with a numeric address sends the direct probe and then a search. Neither counts as a
// round, unlike BroadcastProbe and the broadcast sent at construction.
TEST_F(UdpAutodetectTest, ProbesGoOutInTheirLayoutFromTheProbeSocket)
{
    SilentPhone phone;
    ASSERT_TRUE(phone.bound);
    CUdpAutodetect detector(&view, LoopbackAddresses(phone.Port()));
    ASSERT_TRUE(detector.IsCreated());
    EXPECT_TRUE(detector.AnnounceSocketOpen());
    EXPECT_EQ(detector.ProbeRounds(), 1) << "the first broadcast goes out at once";

    ASSERT_TRUE(phone.WaitForCount(1));
    EXPECT_EQ(phone.got[0], kSearchProbe);

    ASSERT_TRUE(detector.BroadcastProbe());
    detector.ProbeHost(QStringLiteral("127.0.0.1"));
    detector.ProbeHost(QStringLiteral("no.such.host"));  // not a number: nothing is sent
    ASSERT_TRUE(phone.WaitForCount(4));
    // Waiting again and collecting shows that no fifth datagram arrived for the unresolvable host
    // name.
    Settle(20);
    phone.Collect();
    ASSERT_EQ(phone.got.size(), 4u);
    EXPECT_EQ(phone.got[1], kSearchProbe);
    EXPECT_EQ(phone.got[2], ReplyPortProbe(detector.ProbePort()));
    EXPECT_EQ(phone.got[3], kSearchProbe);
    EXPECT_EQ(detector.ProbeRounds(), 2) << "only broadcasts count as rounds";
    // Every datagram, broadcasts included, leaves from the probe socket. The direct probe also
    // names that port as the one to answer on.
    for (quint16 port : phone.senderPorts)
        EXPECT_EQ(port, detector.ProbePort());
}

class UdpWithPhoneTest : public UdpAutodetectTest {
protected:
    // The detector is built after Bind because it needs the phone's port. SetAnnouncePort in turn
    // needs the built detector's announce port.
    void SetUp() override
    {
        UdpAutodetectTest::SetUp();
        options.tcpPort = 4321;
        options.identity = 0x1122334455667788ull;
        options.name = "Lab phone";
        phone = std::make_unique<phonesim::UdpPhoneResponder>(options);
        ASSERT_TRUE(phone->Bind(QHostAddress::LocalHost, 0));
        detector = std::make_unique<CUdpAutodetect>(&view, LoopbackAddresses(phone->Port()));
        ASSERT_TRUE(detector->IsCreated());
        // The phone answers searches on the PC's announce port.
        phone->SetAnnouncePort(detector->AnnouncePort());
    }

    phonesim::AnnounceOptions options;
    std::unique_ptr<phonesim::UdpPhoneResponder> phone;
    std::unique_ptr<CUdpAutodetect> detector;
};

TEST_F(UdpWithPhoneTest, AProbeIsAnsweredAndThePhoneTakesASlot)
{
    // A detector that has not yet heard anything on its announce port reports idle. The answer to
    // its first broadcast adds the phone and arms the panel timer for 500 ms.
    EXPECT_TRUE(detector->IsIdle());
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
    const DetectedPhone* found = detector->GetPhone(0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(found->port, 4321);
    EXPECT_EQ(found->identity, 0x1122334455667788ull);
    EXPECT_EQ(found->name, "Lab phone");
    EXPECT_EQ(found->age, 0);
    EXPECT_FALSE(detector->IsIdle()) << "the answer came to the announce port";
    EXPECT_EQ(view.running.at(UdpAutodetectTimers::kPanelTimer), 500);

    // Asked directly, the phone answers on the probe socket's port; the slot only gets younger.
    detector->GetPhone(0)->age = 2;
    detector->ProbeHost(found->address);
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhone(0)->age == 0; }));
    // Two answers from the phone, one to the constructor's broadcast and one to the direct probe.
    EXPECT_EQ(phone->ProbesAnswered(), 2);
    EXPECT_EQ(detector->GetPhoneCount(), 1);
    EXPECT_EQ(view.Starts(UdpAutodetectTimers::kPanelTimer), 1);
}

// A phone is matched by identity alone. A repeat announcement with a new address, port or name
// only resets the age and keeps what was first stored.
TEST_F(UdpWithPhoneTest, AKnownPhoneAnnouncingAgainKeepsItsSlotAndWhatItFirstSaid)
{
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
    const quint16 announcePort = detector->AnnouncePort();
    ASSERT_TRUE(SendFrom("127.0.0.3", Announcement(5000, 0xB0B, "other"), announcePort));
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 2; }));
    detector->GetPhone(0)->age = 2;

    // The first phone again, from another address, with another port and name.
    ASSERT_TRUE(SendFrom("127.0.0.2", Announcement(6000, 0x1122334455667788ull, "renamed"), announcePort));
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhone(0)->age == 0; }));
    Settle(20);
    EXPECT_EQ(detector->GetPhoneCount(), 2);
    const DetectedPhone* first = detector->GetPhone(0);
    EXPECT_EQ(first->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first->port, 4321);
    EXPECT_EQ(first->name, "Lab phone");
    const DetectedPhone* second = detector->GetPhone(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->address, QStringLiteral("127.0.0.3"));
    EXPECT_EQ(second->identity, 0xB0Bu);
    // Two additions, the first phone and identity 0xB0B. The repeat announcement arms nothing.
    EXPECT_EQ(view.Starts(UdpAutodetectTimers::kPanelTimer), 2) << "only additions refresh the panel";
}

// The responder's phone plus identities 1 to 8 fill kCapacity. Identity 9 finds no free slot and
// is dropped without waiting.
TEST_F(UdpWithPhoneTest, TheTenthPhoneIsDropped)
{
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
    const quint16 announcePort = detector->AnnouncePort();
    for (uint64_t id = 1; id <= 9; ++id)
        ASSERT_TRUE(SendFrom("127.0.0.1", Announcement(uint16_t(7000 + id), id, "phone"), announcePort));
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == CUdpAutodetect::kCapacity; }));
    // Identity 9 was the tenth phone. Datagrams are handled in order, so once a later one has
    // taken a freed slot, the tenth has been seen and turned away.
    detector->RemovePhone(4);
    ASSERT_TRUE(SendFrom("127.0.0.1", Announcement(7100, 100, "late"), announcePort));
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhone(4) != nullptr; }));
    EXPECT_EQ(detector->GetPhone(4)->identity, 100u);
    for (int slot = 0; slot < CUdpAutodetect::kCapacity; ++slot)
        EXPECT_NE(detector->GetPhone(slot)->identity, 9u) << "slot " << slot;
    // Indices outside 0 to kCapacity - 1 give nullptr.
    EXPECT_EQ(detector->GetPhone(CUdpAutodetect::kCapacity), nullptr);
    EXPECT_EQ(detector->GetPhone(-1), nullptr);
    // Ten additions: nine that filled the slots and the late one. The dropped tenth phone armed
    // nothing.
    EXPECT_EQ(view.Starts(UdpAutodetectTimers::kPanelTimer), 10);
}

TEST_F(UdpWithPhoneTest, EmptyDatagramsAndRefusedProbesChangeNothing)
{
    ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
    // Empties the list so later announcements are not turned away for lack of a slot.
    detector->RemovePhone(0);
    // Nothing listens here: a probe to it draws a port-unreachable answer.
    QUdpSocket gone;
    ASSERT_TRUE(gone.bind(QHostAddress::LocalHost, 0));
    const QString goneAddress = QStringLiteral("127.0.0.1");
    const quint16 gonePort = gone.localPort();
    gone.close();
    CUdpAutodetect refused(&view, LoopbackAddresses(gonePort));
    ASSERT_TRUE(refused.IsCreated());
    refused.ProbeHost(goneAddress);

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    for (quint16 port : {detector->AnnouncePort(), detector->ProbePort(), refused.ProbePort(), refused.AnnouncePort()})
        ASSERT_EQ(sender.writeDatagram(QByteArray(), QHostAddress::LocalHost, port), 0);
    Settle();

    // Both detectors still hear announcements on both sockets.
    for (CUdpAutodetect* d : {detector.get(), &refused}) {
        EXPECT_TRUE(d->IsCreated());
        EXPECT_TRUE(d->AnnounceSocketOpen());
        // The refused detector has heard no announcement, so it stays idle. The main detector had
        // heard the phone before this test began.
        EXPECT_TRUE(d->IsIdle() || d == detector.get());
        for (quint16 port : {d->ProbePort(), d->AnnouncePort()}) {
            // Using the port as the identity gives each send a phone not yet listed. It also shows
            // that the probe socket accepts announcements too.
            const uint64_t id = port;
            ASSERT_TRUE(SendFrom("127.0.0.1", Announcement(1, id, "after"), port));
            ASSERT_TRUE(WaitFor([&] {
                for (int slot = 0; slot < CUdpAutodetect::kCapacity; ++slot)
                    if (d->GetPhone(slot) && d->GetPhone(slot)->identity == id)
                        return true;
                return false;
            })) << "port " << port;
        }
    }
}

TEST_F(UdpAutodetectTest, SilentPhonesAgeAreAskedAndGo)
{
    SilentPhone phone;
    CUdpAutodetect* detector = nullptr;
    // OnDatagram is called directly with an arbitrary source port, so the three phones are listed
    // without any network traffic.
    UdpAutodetectTimers timers(view, LoopbackAddresses(phone.Port()));
    timers.OnScanTimer();  // makes the detector, which sends its first broadcast
    detector = timers.Detector();
    ASSERT_NE(detector, nullptr);
    for (uint64_t id : {1, 2, 3}) {
        const Bytes a = Announcement(9000, id, "quiet");
        detector->OnDatagram(QStringLiteral("127.0.0.1"), 21305, a.data(), a.size());
    }
    detector->RemovePhone(1);  // slots 0 and 2 occupied, slot 1 free
    ASSERT_EQ(detector->GetPhoneCount(), 2);
    const int panelStarts = view.Starts(UdpAutodetectTimers::kPanelTimer);

    // Each scan ages every listed phone by one and broadcasts once. One initial round plus three
    // scans makes four rounds.
    for (int scan = 1; scan <= 3; ++scan) {
        timers.OnScanTimer();
        EXPECT_EQ(detector->GetPhone(0)->age, scan);
        EXPECT_EQ(detector->GetPhone(2)->age, scan);
    }
    EXPECT_EQ(detector->ProbeRounds(), 4);
    // The third scan asked both phones directly (they share one address here).
    ASSERT_TRUE(phone.WaitForCount(4 + 4));
    Settle(20);
    phone.Collect();
    EXPECT_EQ(phone.CountOf(ReplyPortProbe(detector->ProbePort())), 2u);
    EXPECT_EQ(view.Starts(UdpAutodetectTimers::kPanelTimer), panelStarts);

    // The fourth scan drops both aged phones. The panel timer is armed once for each phone
    // dropped, adding two starts.
    timers.OnScanTimer();
    EXPECT_EQ(detector->GetPhoneCount(), 0);
    EXPECT_EQ(view.Starts(UdpAutodetectTimers::kPanelTimer), panelStarts + 2);
    EXPECT_EQ(view.running.at(UdpAutodetectTimers::kPanelTimer), 500);
}

TEST_F(UdpAutodetectTest, ScanActsOnlyWhenAPhoneWasListedAndPeriodicScanIsOne)
{
    SilentPhone phone;
    const struct {
        bool listed;
        int periodicScan;  // -1: not set (default 1)
        bool acts;
    } cases[] = {{true, -1, true}, {true, 1, true}, {false, 1, false}, {true, 0, false}, {true, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "listed " << c.listed << " PeriodicScan " << c.periodicScan);
        ClearSettings();
        if (c.periodicScan >= 0)
            WriteRegInt(QStringLiteral("UdpAutodetect"), QStringLiteral("PeriodicScan"), c.periodicScan);
        // listed is reset because the previous case may have left it false. OnProbeTimer creates
        // the detector, and that first broadcast is round 1.
        view.listed = true;
        UdpAutodetectTimers timers(view, LoopbackAddresses(phone.Port()));
        timers.OnProbeTimer();
        CUdpAutodetect* detector = timers.Detector();
        ASSERT_NE(detector, nullptr);
        const Bytes a = Announcement(9000, 42, "p");
        detector->OnDatagram(QStringLiteral("127.0.0.1"), 21305, a.data(), a.size());

        view.listed = c.listed;
        timers.OnScanTimer();
        EXPECT_EQ(detector->GetPhone(0)->age, c.acts ? 1 : 0);
        EXPECT_EQ(detector->ProbeRounds(), c.acts ? 2 : 1);
    }
}

TEST_F(UdpAutodetectTest, InitialProbingGoesOnLongerWhileNothingIsHeard)
{
    const struct {
        const char* what;
        bool heard;
        int roundsAtStop;
    } cases[] = {{"nothing heard", false, 61}, {"an announcement heard", true, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SilentPhone phone;
        // A fresh view for each case, so timers left in running by the previous case do not stop
        // the loop early.
        view = RecordingAutodetectView();
        UdpAutodetectTimers timers(view, LoopbackAddresses(phone.Port()));
        timers.Start();
        EXPECT_EQ(view.running.at(UdpAutodetectTimers::kProbeTimer), 1000);
        EXPECT_EQ(view.running.at(UdpAutodetectTimers::kScanTimer), 10000);

        timers.OnProbeTimer();
        CUdpAutodetect* detector = timers.Detector();
        ASSERT_NE(detector, nullptr);
        EXPECT_EQ(detector->ProbeRounds(), 1);
        if (c.heard) {
            ASSERT_TRUE(SendFrom("127.0.0.1", Announcement(1, 1, "x"), detector->AnnouncePort()));
            ASSERT_TRUE(WaitFor([&] { return !detector->IsIdle(); }));
        }
        // Probe ticks broadcast until the timer kills itself: 60 more ticks while nothing is
        // heard, 10 once an announcement has arrived. The 100 cap stops a timer that never ends.
        for (int tick = 0; tick < 100 && view.running.count(UdpAutodetectTimers::kProbeTimer); ++tick)
            ASSERT_TRUE(timers.OnTimer(UdpAutodetectTimers::kProbeTimer));
        EXPECT_EQ(view.running.count(UdpAutodetectTimers::kProbeTimer), 0u);
        EXPECT_EQ(detector->ProbeRounds(), c.roundsAtStop);
        EXPECT_EQ(timers.Detector(), detector) << "the detector stays for the periodic scans";
    }
}

TEST_F(UdpAutodetectTest, ADetectorWithoutASocketIsNotKeptAndItsTimerStops)
{
    UdpAutodetectAddresses unusable = LoopbackAddresses(9);
    unusable.bind = QHostAddress(QStringLiteral("192.0.2.1"));  // not an address of this host
    const int probe = UdpAutodetectTimers::kProbeTimer;
    const int scan = UdpAutodetectTimers::kScanTimer;
    for (int id : {probe, scan}) {
        SCOPED_TRACE(id);
        view = RecordingAutodetectView();
        UdpAutodetectTimers timers(view, unusable);
        timers.Start();
        // OnTimer returns true for ids it handles. A detector that fails to create is discarded,
        // and only the timer that fired is killed.
        ASSERT_TRUE(timers.OnTimer(id));
        EXPECT_EQ(timers.Detector(), nullptr);
        EXPECT_EQ(view.running.count(id), 0u);
        EXPECT_EQ(view.running.count(id == probe ? scan : probe), 1u) << "the other timer runs on";
    }
}

TEST_F(UdpAutodetectTest, ADetectorWhoseProbeSocketWentIsDroppedAndProbingStops)
{
    SilentPhone phone;
    UdpAutodetectTimers timers(view, LoopbackAddresses(phone.Port()));
    timers.Start();
    timers.OnProbeTimer();
    ASSERT_NE(timers.Detector(), nullptr);
    ASSERT_EQ(timers.Detector()->ProbeRounds(), 1);

    // With its probe socket closed the detector reports not created. The next probe tick drops it
    // and kills the probe timer, while the scan timer stays armed.
    timers.Detector()->CloseProbeSocket();
    EXPECT_FALSE(timers.Detector()->IsCreated());
    ASSERT_TRUE(timers.OnTimer(UdpAutodetectTimers::kProbeTimer));
    EXPECT_EQ(timers.Detector(), nullptr);
    EXPECT_EQ(view.running.count(UdpAutodetectTimers::kProbeTimer), 0u);
    EXPECT_EQ(view.running.count(UdpAutodetectTimers::kScanTimer), 1u) << "periodic scanning may make a new one";

    // The periodic scan makes a working detector again.
    timers.OnScanTimer();
    ASSERT_NE(timers.Detector(), nullptr);
    EXPECT_TRUE(timers.Detector()->IsCreated());
}

TEST_F(UdpAutodetectTest, PanelTimerIsAOneShotThatRefreshesThePanelAndTheConnectMenu)
{
    UdpAutodetectTimers timers(view, LoopbackAddresses(9));
    // Calling SetViewTimer directly stands in for an armed panel timer, so the handler's kill can
    // be seen.
    view.SetViewTimer(UdpAutodetectTimers::kPanelTimer, 500);
    ASSERT_TRUE(timers.OnTimer(UdpAutodetectTimers::kPanelTimer));
    EXPECT_EQ(view.running.count(UdpAutodetectTimers::kPanelTimer), 0u);
    EXPECT_EQ(view.refreshes, 1);
    // Besides refreshing the panel once, the handler arms the connect menu frame timer for 500 ms.
    EXPECT_EQ(view.frameTimers, (std::vector<std::pair<int, int>>{{UdpAutodetectTimers::kConnectMenuFrameTimer, 500}}));
    EXPECT_EQ(timers.Detector(), nullptr) << "refreshing makes no detector";
    // 22 is not one of the handled timer ids, so OnTimer reports it as not handled.
    EXPECT_FALSE(timers.OnTimer(22));
}

}  // namespace
