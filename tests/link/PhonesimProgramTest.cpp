// The phonesim program on loopback: found with a direct probe, connected over TCP, streaming and
// answering keys, exactly as a demo uses it.
#include <gtest/gtest.h>

#include "link/TcpLink.h"
#include "link/UdpAutodetect.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/NetTestSupport.h"
#include "tests/link/PhonesimProcess.h"
#include "tests/TestPaths.h"

namespace {

class NoView : public AutodetectView {
public:
    void SetViewTimer(int, int) override {}
    void KillViewTimer(int) override {}
    void SetFrameTimer(int, int) override {}
    void RefreshPanel() override {}
    bool IsPhoneListed() const override { return true; }
};

TEST(PhonesimProgramTest, IsFoundConnectedAndControlledOverLoopback)
{
    ClearSettings();
    PhonesimProcess phone;
    QString error;
    ASSERT_TRUE(phone.Start(QStringLiteral(VELMAR_PHONESIM_PATH),
                            {"--tcp", "0", "--udp", "0", "--width", "64", "--height", "48", "--fps", "0",
                             "--frames", "3", "--name", "Program phone", "--report", "1"},
                            PhonesimProcess::Tcp | PhonesimProcess::Udp, error))
        << error.toStdString();

    NoView panel;
    UdpAutodetectAddresses loopback;
    loopback.broadcast = QHostAddress(QHostAddress::LocalHost);
    loopback.phonePort = phone.udpPort;
    loopback.announcePort = 0;
    loopback.bind = QHostAddress(QHostAddress::LocalHost);
    CUdpAutodetect detector(&panel, loopback);
    ASSERT_TRUE(detector.IsCreated());
    // The search probe is answered on the well-known port, which is not ours here; a direct
    // probe names the port to answer on.
    detector.ProbeHost(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return detector.GetPhoneCount() == 1; }));
    const DetectedPhone* found = detector.GetPhone(0);
    EXPECT_EQ(found->name, "Program phone");
    EXPECT_EQ(found->port, phone.tcpPort);

    FakeLinkView view;
    CTcpClientLink link;
    link.SetView(&view);
    ASSERT_TRUE(link.Connect(found->address, found->port));
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 3; }));
    EXPECT_EQ(view.width, 64);
    EXPECT_EQ(view.height, 48);
    const std::vector<uint32_t> before = view.frame;

    ASSERT_TRUE(link.SendKey(17, proto::KeyClick));
    ASSERT_TRUE(WaitFor([&] { return view.newFrames.size() == 4; }));
    EXPECT_NE(view.frame, before) << "the page moved";
    // The phone's own count of what it sent, as a script watching a stream reads it.
    EXPECT_TRUE(phone.WaitForLine([](const QList<QByteArray>& words) {
        return words == QList<QByteArray>{"frames", "4", "connections", "1"};
    })) << "no report of four frames on one connection";

    phone.Stop();
    ASSERT_TRUE(WaitFor([&] { return !view.lost.empty(); }));
    Settle();
    EXPECT_EQ(view.lost.size(), 1u);
    link.SetView(nullptr);
}

}  // namespace
