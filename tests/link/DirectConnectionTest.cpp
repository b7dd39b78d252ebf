// The phone is on the local network and reached directly: finding it and talking to it never ask
// for a proxy, so the system's proxy (and the helper thread it may need, which a program short of
// memory cannot start) plays no part. Qt asks no proxy about a loopback address whatever the
// socket says, so the TCP link's socket is looked at itself; NamespaceBroadcastTest reaches a
// phone off loopback.
#include <gtest/gtest.h>

#include <memory>

#include <QNetworkProxy>

#include "core/Settings.h"
#include "link/TcpLink.h"
#include "link/UdpAutodetect.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/link/ProxyCheck.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

namespace {

TEST(DirectConnection, AutodetectionAndATcpLinkReachThePhoneWithoutAskingForAProxy)
{
    ClearSettings();
    // The phone's side, made before the test's proxy factory is in place.
    phonesim::AnnounceOptions announce;
    announce.name = "Direct phone";
    announce.identity = 0x0102030405060708ull;
    phonesim::StreamOptions stream;
    stream.width = 16;
    stream.height = 8;
    stream.fps = 0;
    stream.maxFrames = 1;
    phonesim::TcpPhoneServer tcpPhone(stream);
    ASSERT_TRUE(tcpPhone.Listen(QHostAddress::LocalHost, 0));
    announce.tcpPort = tcpPhone.Port();
    phonesim::UdpPhoneResponder udpPhone(announce);
    ASSERT_TRUE(udpPhone.Bind(QHostAddress::LocalHost, 0));

    CountingProxyFactory proxies;
    UdpAutodetectAddresses addresses;
    addresses.broadcast = QHostAddress(QHostAddress::LocalHost);
    addresses.phonePort = udpPhone.Port();
    addresses.announcePort = 0;
    addresses.bind = QHostAddress(QHostAddress::LocalHost);
    CUdpAutodetect detector(nullptr, addresses);
    ASSERT_TRUE(detector.IsCreated());
    EXPECT_TRUE(detector.AnnounceSocketOpen());
    udpPhone.SetAnnouncePort(detector.AnnouncePort());
    detector.BroadcastProbe();
    ASSERT_TRUE(WaitFor([&] { return detector.GetPhoneCount() == 1; }));
    const DetectedPhone* found = detector.GetPhone(0);
    EXPECT_EQ(found->name, "Direct phone");

    FakeLinkView view;
    CTcpClientLink link;
    link.SetView(&view);
    ASSERT_TRUE(link.Connect(found->address, found->port));
    EXPECT_EQ(link.Socket().proxy().type(), QNetworkProxy::NoProxy);
    ASSERT_TRUE(WaitFor([&] { return !view.newFrames.empty(); }));
    EXPECT_TRUE(link.IsConnected());
    // Closed and opened again, the link still goes direct.
    link.Close();
    ASSERT_TRUE(link.Connect(found->address, found->port));
    EXPECT_EQ(link.Socket().proxy().type(), QNetworkProxy::NoProxy);
    ASSERT_TRUE(WaitFor([&] { return link.IsConnected(); }));
    link.Close();
    link.SetView(nullptr);

    EXPECT_EQ(proxies.Queries(), 0);
}

}  // namespace
