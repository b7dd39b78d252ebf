// The real broadcast: the program's side and the phone's side live in two network namespaces of
// this test's own, joined by a veth pair, so the probe to 255.255.255.255 and the phone's answer
// never touch a real network. The program's sockets are made while this thread is inside its
// namespace; the phone is the phonesim program started there with "ip netns exec".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "link/TcpLink.h"
#include "link/UdpAutodetect.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tests/link/PhonesimProcess.h"
#include "tests/link/ProxyCheck.h"
#include "tests/TestPaths.h"

namespace {

constexpr char kPrefix[] = "velmar-t";
const QString kPcAddress = QStringLiteral("10.213.77.1");
const QString kPhoneAddress = QStringLiteral("10.213.77.2");

bool RunIp(const QString& ip, const QStringList& args, QString& error)
{
    QProcess p;
    p.start(ip, args);
    if (!p.waitForFinished(TestDeadline(kDefaultWaitMs)) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QStringLiteral("ip ") + args.join(' ') + QStringLiteral(": ") +
                QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

// Two namespaces of this run joined by a veth pair; removed again however the test ends. Pairs
// left behind by runs that died are removed first (their names carry the dead process's id).
class NamespacePair {
public:
    NamespacePair(QString ip)
        : ip_(std::move(ip))
    {
        static int serial = 0;
        const QString tag = QString::number(getpid()) + QStringLiteral("x") + QString::number(++serial);
        pc = QString::fromLatin1(kPrefix) + tag + QStringLiteral("-pc");
        phone = QString::fromLatin1(kPrefix) + tag + QStringLiteral("-ph");
        pcLink = QStringLiteral("vm") + tag + QStringLiteral("a");
        phoneLink = QStringLiteral("vm") + tag + QStringLiteral("b");
    }
    ~NamespacePair()
    {
        QString ignored;
        for (const QString& ns : created_)
            RunIp(ip_, {"netns", "del", ns}, ignored);
    }

    static void RemoveStale(const QString& ip)
    {
        QDir run(QStringLiteral("/run/netns"));
        for (const QString& ns : run.entryList(QDir::Files | QDir::System)) {
            if (!ns.startsWith(QLatin1String(kPrefix)))
                continue;
            const QString pid = ns.mid(int(sizeof kPrefix) - 1).section(QLatin1Char('x'), 0, 0);
            if (!pid.isEmpty() && !QDir(QStringLiteral("/proc/") + pid).exists()) {
                QString ignored;
                RunIp(ip, {"netns", "del", ns}, ignored);
            }
        }
    }

    bool Create(QString& error)
    {
        for (const QString& ns : {pc, phone}) {
            if (!RunIp(ip_, {"netns", "add", ns}, error))
                return false;
            created_.push_back(ns);
        }
        // A default route on each side gives the limited broadcast a way out of the veth end.
        const QList<QStringList> steps = {
            {"-n", pc, "link", "add", pcLink, "type", "veth", "peer", "name", phoneLink, "netns", phone},
            {"-n", pc, "addr", "add", kPcAddress + "/24", "dev", pcLink},
            {"-n", phone, "addr", "add", kPhoneAddress + "/24", "dev", phoneLink},
            {"-n", pc, "link", "set", "lo", "up"},
            {"-n", phone, "link", "set", "lo", "up"},
            {"-n", pc, "link", "set", pcLink, "up"},
            {"-n", phone, "link", "set", phoneLink, "up"},
            {"-n", pc, "route", "add", "default", "dev", pcLink},
            {"-n", phone, "route", "add", "default", "dev", phoneLink},
        };
        for (const QStringList& step : steps)
            if (!RunIp(ip_, step, error))
                return false;
        return true;
    }

    QString pc, phone, pcLink, phoneLink;

private:
    QString ip_;
    QStringList created_;
};

// While it lives, the calling thread is inside the named namespace: sockets made then belong to
// it for good.
class InsideNamespace {
public:
    explicit InsideNamespace(const QString& name)
    {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            close(target);
    }
    ~InsideNamespace()
    {
        // Staying behind in the test's namespace would put every later test there.
        if (entered_ && setns(home_, CLONE_NEWNET) != 0)
            std::abort();
        if (home_ >= 0)
            close(home_);
    }
    bool Entered() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

class QuietView : public AutodetectView {
public:
    void SetViewTimer(int id, int) override { panelTimer |= id == UdpAutodetectTimers::kPanelTimer; }
    void KillViewTimer(int) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshPanel() override {}
    bool IsPhoneListed() const override { return true; }
    bool panelTimer = false;
};

TEST(NamespaceBroadcastTest, ABroadcastProbeFindsThePhoneWhichThenStreamsOverTcp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "creating network namespaces needs root; the broadcast is not tried";
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        GTEST_SKIP() << "the ip tool (iproute2) is missing; the broadcast is not tried";
    ClearSettings();

    NamespacePair::RemoveStale(ip);
    NamespacePair pair(ip);
    QString error;
    ASSERT_TRUE(pair.Create(error)) << error.toStdString();

    PhonesimProcess phone;
    ASSERT_TRUE(phone.Start(ip,
                            {"netns", "exec", pair.phone, QStringLiteral(VELMAR_PHONESIM_PATH), "--tcp", "0",
                             "--udp", "21305", "--bind", "0.0.0.0", "--width", "40", "--height", "30",
                             "--fps", "0", "--frames", "2", "--name", "Namespace phone"},
                            PhonesimProcess::Tcp | PhonesimProcess::Udp, error))
        << error.toStdString();

    // Off loopback, where Qt would ask for a proxy, the program's sockets still go direct.
    CountingProxyFactory proxies;
    // The program's defaults: probes to 255.255.255.255 port 21305, announcements heard on 21305.
    QuietView panel;
    std::unique_ptr<UdpAutodetectTimers> timers;
    {
        InsideNamespace inside(pair.pc);
        ASSERT_TRUE(inside.Entered());
        timers = std::make_unique<UdpAutodetectTimers>(panel);
        timers->OnProbeTimer();
    }
    CUdpAutodetect* detector = timers->Detector();
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->AnnouncePort(), 21305);
    // Probe on once a second, as timer 23 would, in case the first one beat the phone's socket.
    const QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
    while (detector->GetPhoneCount() == 0 && !deadline.hasExpired()) {
        if (!WaitFor([&] { return detector->GetPhoneCount() > 0; }, 1000))
            timers->OnProbeTimer();
    }
    ASSERT_EQ(detector->GetPhoneCount(), 1);
    const DetectedPhone* found = detector->GetPhone(0);
    EXPECT_EQ(found->address, kPhoneAddress);
    EXPECT_EQ(found->port, phone.tcpPort);
    EXPECT_EQ(found->name, "Namespace phone");
    EXPECT_FALSE(detector->IsIdle()) << "the answer came to the announce port";
    EXPECT_TRUE(panel.panelTimer);

    FakeLinkView view;
    CTcpClientLink link;
    link.SetView(&view);
    {
        InsideNamespace inside(pair.pc);
        ASSERT_TRUE(inside.Entered());
        ASSERT_TRUE(link.Connect(found->address, found->port));
    }
    // A link that asked for a proxy meets the factory's closed port and ends at once.
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 2 || !link.IsOpen(); }, 30000));
    EXPECT_EQ(proxies.Queries(), 0);
    ASSERT_EQ(view.newFrames.size(), 2u) << "the link ended before the phone's frames came";
    EXPECT_EQ(view.width, 40);
    link.Close();
    link.SetView(nullptr);
    EXPECT_EQ(proxies.Queries(), 0);
}

}  // namespace
