#pragma once
// What the studio tests against the simulated phone share: the phone on loopback TCP, found by its
// UDP announcement and connected as the program connects it, a view showing its first picture,
// and the studio opened, recording and saved as a user does it.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTemporaryDir>

#include <memory>
#include <utility>

#include "capture/StudioFeature.h"
#include "capture/SuperScreenshot.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
#include "tests/TestWait.h"
#include "tests/capture/ImageDecode.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

class StudioPhonesimFixture : public ::testing::Test {
protected:
    // Set before the view is made, which takes them then: the phone is looked for on loopback only.
    struct Defaults {
        Defaults()
        {
            ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect());
            WriteRegString(QStringLiteral("General"), QStringLiteral("BlockScreensaver"), QString());
            WriteRegString(QStringLiteral("Screenshot"), QStringLiteral("Prompt"), QString());
        }
    };

    void SetUp() override { view.SetHost(&host); }
    void TearDown() override
    {
        if (studioFeature)
            studioFeature->OnClosing();
    }

    // Starts the phone (source null: its own live picture), connects the view to it and returns
    // once the phone's first picture is on screen: its top-left pixel, topLeft as the phone sends
    // it, is there (the buffer starts white). Fatal failures end the test.
    void ConnectPhone(const phonesim::StreamOptions& options, phonesim::TcpPhoneServer::SourceFactory source,
                      uint32_t topLeft)
    {
        server = std::make_unique<phonesim::TcpPhoneServer>(options, std::move(source));
        ASSERT_TRUE(server->Listen(QHostAddress::LocalHost, 0));
        phonesim::AnnounceOptions a;
        a.tcpPort = server->Port();
        responder = std::make_unique<phonesim::UdpPhoneResponder>(a);
        ASSERT_TRUE(responder->Bind(QHostAddress::LocalHost, 0));

        view.show();
        view.OnTimer(IDT_UDP_PROBE);
        CUdpAutodetect* detector = view.Connections().Detector();
        ASSERT_NE(detector, nullptr);
        ASSERT_TRUE(responder->Announce(QHostAddress::LocalHost, detector->AnnouncePort()));
        ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
        view.OnCommand(ID_CONNECT_WLAN_FIRST);
        ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() && view.FrameBuffer().Width() == options.width; }));
        ASSERT_TRUE(WaitFor([&] { return server->Session(0) && server->Session(0)->FramesSent() > 0; }));
        phone = server->Session(0);
        const uint32_t shown = phonesim::Quantize(phone->Format(), topLeft) & 0xFFFFFFu;
        ASSERT_TRUE(WaitFor([&] {
            const PhoneFrameBuffer& f = view.FrameBuffer();
            return f.Bits() && (f.Bits()[size_t(options.height - 1) * size_t(options.width)] & 0xFFFFFFu) == shown;
        }));
    }

    // The studio hears the view's frames as it does in the program: its feature is one of the
    // view's, and the view's frame sink for the studio.
    StudioFeature& AddStudioFeature()
    {
        auto owned = std::make_unique<StudioFeature>(view);
        studioFeature = owned.get();
        view.AddFrameSink(studioFeature, FrameSinkOrder::Studio);
        view.AddFeature(std::move(owned));
        return *studioFeature;
    }

    // Opens the studio through the view's command and waits until it has taken the phone's screen.
    void OpenStudio(StudioFeature& feature, CSuperScreenshot*& studio)
    {
        ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_STUDIO));
        studio = feature.Studio();
        ASSERT_NE(studio, nullptr);
        const int width = view.FrameBuffer().Width();
        ASSERT_TRUE(WaitFor([&] { return studio->Engine().SlotWidth() == width && !studio->Engine().DeleteAllPending(); }));
    }

    // Stops recording and waits until the studio has taken in every screenshot and shows its
    // picture of them.
    static void StopRecordingAndFinish(CSuperScreenshot& studio)
    {
        studio.OnCommand(ID_STUDIO_RECORDING);
        ASSERT_FALSE(studio.Engine().Recording());
        ASSERT_TRUE(WaitFor([&] { return studio.Engine().Idle() && studio.FinishedHeight() > 0; }))
            << "finished height " << studio.FinishedHeight();
    }

    // Saves the studio's picture as PNG through its "Save as" and reads the file back.
    static DecodedPicture SaveAndReadBack(CSuperScreenshot& studio)
    {
        ScopedFakeShell scoped;
        QTemporaryDir dir;
        scoped.shell.saveFile = dir.filePath(QStringLiteral("page.png"));
        if (!studio.SaveComposite(true))
            return DecodedPicture{};
        return DecodePngFile(scoped.shell.saveFile);
    }

    Defaults defaults;
    // Destroyed after the view, which says goodbye to the phone first.
    std::unique_ptr<phonesim::TcpPhoneServer> server;
    std::unique_ptr<phonesim::UdpPhoneResponder> responder;
    FakeViewHost host;
    CChildView view;
    phonesim::PhoneSession* phone = nullptr;
    StudioFeature* studioFeature = nullptr;  // owned by the view
};
