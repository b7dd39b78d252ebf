// What a user reaches through the real shell: the Setup dialog's codec, stopping a recording, and
// the goodbye the phone is sent on Exit, also from the tray.
#include "tests/app/MainFrameTestSupport.h"

namespace {

// Closes whatever modal dialog is still open after a while, so that a test that fails to drive one
// fails instead of waiting for ever.
class ModalGuard {
public:
    ModalGuard()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        timer_.start(TestDeadline(kDefaultWaitMs));
    }

private:
    QTimer timer_;
};

class MainFrameUserTest : public MainFrameTest {
protected:
    // Starts a recording with the recording toolbar's buttons, as the user does, into the file the
    // save dialog names; the phone shows a few frames; Stop ends it. Returns the file written.
    QString RecordWithTheToolbar(CMainFrame* frame, MemoryLink& link, FakeShellServices& shell)
    {
        shell.saveFile = dir.filePath(QStringLiteral("clip"));
        // The button comes alive with the phone, at the frame's next look at its buttons.
        EXPECT_TRUE(WaitFor([&] { return frame->FindAction(ID_RECORDING_BAR)->isEnabled(); }));
        QTest::mouseClick(ButtonOf(frame->MainToolBar(), frame, ID_RECORDING_BAR), Qt::LeftButton);
        EXPECT_NE(frame->RecordingToolbar(), nullptr);
        QTest::mouseClick(ButtonOf(frame->RecordingToolbar(), frame, ID_RECORD_START), Qt::LeftButton);
        VideoRecorderFeature* recorder = ViewFeatureOf<VideoRecorderFeature>(frame);
        EXPECT_TRUE(recorder && recorder->Recorder() && recorder->Recorder()->GetState() == CVideoRecorder::Recording);
        for (int n = 1; n <= 3; ++n)
            link.Feed(phonesim::EncodeScreenUpdate(phonesim::TestPicture(240, 320, n), nullptr, {}));
        // The Stop button is pressed while the recording toolbar is still up.
        QWidget* stop = ButtonOf(frame->RecordingToolbar(), frame, ID_RECORD_STOP);
        EXPECT_TRUE(stop && stop->isEnabled());
        if (stop)
            QTest::mouseClick(stop, Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return recorder && recorder->RendersFinished() == 1; }));
        EXPECT_TRUE(recorder && recorder->LastRenderFailure().isEmpty());
        return ReadRegString(QStringLiteral("AVI"), QStringLiteral("Last"));
    }

    QTemporaryDir dir;
};

// File > Setup opens the program's own Settings dialog: its video page offers the codec list the
// recorder reads, and the codec chosen there is the one the next recording is written with.
TEST_F(MainFrameUserTest, TheSetupDialogOffersTheThreeCodecsAndTheNextRecordingUsesTheChosenOne)
{
    ScopedFakeShell scoped;
    AppShellServices program;
    scoped.shell.setup = [&program](QWidget* parent) { return program.ShowSetupDialog(parent); };
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame);

    QStringList offered;
    bool listEnabled = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CSettingsTreeDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        user.stop();
        // The page "Video (AVI/FLV)" in the tree, its codec list, the second entry, OK.
        QTreeWidget* tree = dialog->Tree();
        const QList<QTreeWidgetItem*> found = tree->findItems(QStringLiteral("Video (AVI/FLV)"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
        QWidget* page = dialog->Page(3)->PageWindow();
        ASSERT_TRUE(page && page->isVisible());
        auto* codecs = page->findChild<QComboBox*>();
        ASSERT_NE(codecs, nullptr);
        for (int i = 0; i < codecs->count(); ++i)
            offered << codecs->itemText(i);
        listEnabled = codecs->isEnabled();
        QTest::keyClick(codecs, Qt::Key_Down);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    user.start(10);
    ModalGuard guard;
    frame->FindAction(ID_SETUP)->trigger();
    EXPECT_EQ(scoped.shell.setupDialogs, 1);
    EXPECT_EQ(offered, (QStringList{"Uncompressed AVI", "Flash Screen Video FLV (YouTube)",
                                    "Flash Screen Video FLV (Generic)"}));
    EXPECT_TRUE(listEnabled);
    const std::vector<VideoCodecEntry>& cache = VideoCodecCache::Global().Entries();
    ASSERT_GE(cache.size(), 2u);
    EXPECT_EQ(ReadRegString(QStringLiteral("AVI"), QStringLiteral("Codec")), CodecIdText(cache[1].info));

    // The next recording is an FLV file.
    const QString written = RecordWithTheToolbar(frame, link, scoped.shell);
    ASSERT_EQ(scoped.shell.saveQuestions.size(), 1u);
    EXPECT_EQ(scoped.shell.saveQuestions[0].filter, QStringLiteral("Video files (*.flv)"));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << written.toStdString();
    EXPECT_EQ(file.read(3), QByteArray("FLV"));
}

// "Stop recording ..." stops the recorder (the view's part) and takes the recording toolbar away
// (the frame's part); the toolbar button that showed it is no longer pressed.
TEST_F(MainFrameUserTest, StopRecordingEndsTheRecordingAndTakesTheRecordingToolbarAway)
{
    ScopedFakeShell scoped;
    CMainFrame* frame = MainWindow();
    frame->show();
    MemoryLink& link = Connect(frame);
    const QString written = RecordWithTheToolbar(frame, link, scoped.shell);
    FlushDeletes();
    EXPECT_EQ(frame->RecordingToolbar(), nullptr);
    EXPECT_FALSE(frame->FindAction(ID_RECORDING_BAR)->isChecked());
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << written.toStdString();
    EXPECT_EQ(file.read(4), QByteArray("RIFF"));
    // The toolbar button brings it back.
    QTest::mouseClick(ButtonOf(frame->MainToolBar(), frame, ID_RECORDING_BAR), Qt::LeftButton);
    EXPECT_NE(frame->RecordingToolbar(), nullptr);
}

// A phone on the network, found and connected from File > Connect, is told goodbye when the program
// ends, by File > Exit and by the tray menu's Exit once the window went to the tray.
TEST_F(MainFrameUserTest, ExitSaysGoodbyeToThePhoneAlsoFromTheTray)
{
    for (const bool fromTray : {false, true}) {
        SCOPED_TRACE(fromTray ? "tray > Exit" : "File > Exit");
        phonesim::StreamOptions stream;
        stream.width = 48;
        stream.height = 32;
        phonesim::TcpPhoneServer phone(stream);
        ASSERT_TRUE(phone.Listen(QHostAddress::LocalHost, 0));
        phonesim::AnnounceOptions announce;
        announce.tcpPort = phone.Port();
        announce.identity = 77;
        announce.name = "Phone";
        phonesim::UdpPhoneResponder responder(announce);
        ASSERT_TRUE(responder.Bind(QHostAddress::LocalHost, 0));
        WriteRegInt("View", "SendToTray", 1);

        QPointer<CMainFrame> frame = MainWindow();
        frame->show();
        // The view's first look for phones; the phone answers it.
        frame->View()->OnTimer(IDT_UDP_PROBE);
        CUdpAutodetect* detector = frame->View()->Connections().Detector();
        ASSERT_NE(detector, nullptr);
        ASSERT_TRUE(responder.Announce(QHostAddress::LocalHost, detector->AnnouncePort()));
        ASSERT_TRUE(WaitFor([&] { return detector->GetPhoneCount() == 1; }));
        frame->RebuildConnectMenu();
        ASSERT_NE(frame->ConnectMenu(), nullptr);
        ASSERT_EQ(MenuTexts(frame->ConnectMenu()), QStringList{"Phone\t(WLAN)"});
        frame->ConnectMenu()->actions().front()->trigger();
        ASSERT_TRUE(WaitFor([&] { return frame->View()->ActiveLink() && phone.Session(0) &&
                                         phone.Session(0)->FramesSent() > 2; }));

        if (fromTray) {
            frame->close();  // the close box
            ASSERT_TRUE(frame->isHidden());
            ASSERT_TRUE(frame->Tray().IsShown());
            // The desktop reports a right click on the icon; the real menu pops up and "Exit" is
            // clicked in it, while the window stays hidden.
            frame->Tray().Backend().onMouse(TrayMouseEvent::RightButtonUp);
            QMenu* shown = nullptr;
            ASSERT_TRUE(WaitFor([&] {
                shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return shown && shown->isVisible();
            }));
            QAction* exit = shown->actions().value(1);
            ASSERT_TRUE(exit && exit->text() == QStringLiteral("&Exit") && exit->isEnabled());
            const QPoint at = shown->actionGeometry(exit).center();
            QTest::mouseMove(shown, at);
            QTest::mouseClick(shown, Qt::LeftButton, {}, at);
            EXPECT_FALSE(shown->isVisible());
        } else {
            frame->FindAction(ID_APP_EXIT)->trigger();
        }
        FlushDeletes();
        EXPECT_TRUE(frame.isNull());
        EXPECT_TRUE(WaitFor([&] { return phone.GoodbyesReceived() == 1; }));
    }
}

} // namespace
