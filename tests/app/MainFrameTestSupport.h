#pragma once
// The main frame's tests share this: a fixture that makes main and further windows, connects a
// phone over an in-memory link and cleans up after each test.
#include "app/MainFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include "app/AppShellServices.h"
#include "app/OwnerDrawMenu.h"
#include "capture/StudioFeature.h"
#include "capture/VideoCodecCache.h"
#include "capture/VideoRecorder.h"
#include "capture/VideoRecorderFeature.h"
#include "core/CommandIds.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "link/Protocol.h"
#include "link/UdpAutodetect.h"
#include "link/ui/OpenUrl.h"
#include "link/ui/SystemInfo.h"
#include "screen/ChildView.h"
#include "screen/HtmlCtrl.h"
#include "screen/ViewConnections.h"
#include "screen/ViewTimerIds.h"
#include "settings/PrivateFolder.h"
#include "settings/SettingsDialog.h"
#include "settings/UpdateFeature.h"
#include "tests/TestWait.h"
#include "tests/app/ShellTestSupport.h"
#include "tests/link/LinkTestSupport.h"
#include "tests/screen/PanelLayoutCheck.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/PhoneMessages.h"
#include "tools/phonesim/ScreenEncoder.h"
#include "tools/phonesim/TcpPhoneServer.h"
#include "tools/phonesim/UdpPhoneResponder.h"

// No main window of these tests ever looks for phones beyond loopback.
class LoopbackAutodetectEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ViewConnections::SetDefaultAutodetectAddresses(LoopbackAutodetect()); }
};
inline const ::testing::Environment* const kLoopbackAutodetect =
    ::testing::AddGlobalTestEnvironment(new LoopbackAutodetectEnvironment);

// Every main-frame test starts from fresh settings with the program's command target in place,
// and leaves no frame, window or render thread behind.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearSettings();
        CMainFrame::SetApplicationTarget(&app);
    }
    void TearDown() override
    {
        CloseFrames();
        JoinRenderThreads();
        CMainFrame::SetApplicationTarget(nullptr);
    }

    CMainFrame* MainWindow()
    {
        frames.emplace_back(new CMainFrame());
        return frames.back();
    }
    CMainFrame* FurtherWindow()
    {
        frames.emplace_back(new CMainFrame(&NewLink()));
        return frames.back();
    }
    // Deletes the frames made so far, and the windows they leave to the next deferred-delete pass.
    void CloseFrames()
    {
        for (auto& frame : frames)
            delete frame.data();
        frames.clear();
        FlushDeletes();
    }
    MemoryLink& NewLink()
    {
        links.push_back(std::make_unique<MemoryLink>());
        return *links.back();
    }
    // A phone greets the frame's view; the view shows it, or opens a further window for it if it
    // shows another phone already.
    MemoryLink& Greet(CMainFrame* frame, uint16_t width = 240, uint16_t height = 320)
    {
        MemoryLink& link = NewLink();
        link.SetView(frame->View());
        link.Feed(phonesim::PhoneHello(0x1F, 0x12345678, width, height));
        return link;
    }
    // A phone greets the frame's view, which then shows it.
    MemoryLink& Connect(CMainFrame* frame, uint16_t width = 240, uint16_t height = 320)
    {
        MemoryLink& link = Greet(frame, width, height);
        EXPECT_EQ(frame->View()->ActiveLink(), &link);
        return link;
    }
    // Shows the window and makes it the active one, the keyboard on the given widget if any.
    static void Activate(QWidget* window, QWidget* keyboard)
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, TestDeadline(kDefaultWaitMs)));
        if (keyboard) {
            keyboard->setFocus();
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == keyboard; }));
        }
    }
    template <typename Feature>
    static Feature* ViewFeatureOf(CMainFrame* frame)
    {
        for (const auto& feature : frame->View()->Features())
            if (auto* found = dynamic_cast<Feature*>(feature.get()))
                return found;
        return nullptr;
    }
    // The button a floating or main toolbar shows for a command.
    static QWidget* ButtonOf(QToolBar* bar, CMainFrame* frame, int id)
    {
        return bar ? bar->widgetForAction(frame->FindAction(id)) : nullptr;
    }
    QMenu* TopMenu(CMainFrame* frame, const QString& title)
    {
        for (QAction* action : frame->menuBar()->actions())
            if (action->text() == title)
                return action->menu();
        return nullptr;
    }

    FakeTrayScope trays;
    RecordingTarget app;
    std::vector<std::unique_ptr<MemoryLink>> links;  // outlive the frames, as a view's own links do
    std::vector<QPointer<CMainFrame>> frames;
};
