// What a user reaches through the real shell: the Setup dialog's codec, stopping a recording, the
// goodbye the phone is sent on Exit, also from the tray, and pages the desktop cannot show.
#include "tests/app/MainFrameTestSupport.h"

#include <QMessageBox>

#include "app/ModalRunner.h"
#include "platform/Desktop.h"
#include "screen/PanelLinks.h"
#include "screen/SkinMenus.h"
#include "tests/support/MadeBesideProgram.h"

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

// Help, Phone Installation and the other pages, through the real shell on a desktop where no
// browser or file manager can be started: each tells the user what was not shown, and where it is.
TEST_F(MainFrameUserTest, APageTheDesktopCannotShowIsToldWithItsAddress)
{
    AppShellServices program;
    ScopedShellServices installed(&program);
    std::vector<QUrl> tried;
    struct Restore {
        UrlOpener opener;
        ModalRunner runner;
        ~Restore()
        {
            SetUrlOpener(opener);
            SetModalRunner(runner);
        }
    } restore;
    restore.opener = SetUrlOpener([&](const QUrl& url) {
        tried.push_back(url);
        return false;
    });
    QStringList told;
    restore.runner = SetModalRunner([&](QDialog& dialog) {
        auto* box = dynamic_cast<QMessageBox*>(&dialog);
        EXPECT_TRUE(box && box->icon() == QMessageBox::Warning && box->windowTitle() == QStringLiteral("Velmar"));
        if (box)
            told << box->text();
        return int(QMessageBox::Ok);
    });
    CMainFrame* frame = MainWindow();
    CChildView* view = frame->View();
    const QString help = QDir(HelpFolder()).filePath(QStringLiteral("index.html"));
    const QString usbHelp = QDir(HelpFolder()).filePath(QStringLiteral("Connect-USB.html"));
    const QString sis = SisFolder();
    const QString site = QStringLiteral("https://resources.example/velmar");

    struct Case {
        const char* what;
        QString made;  // made beside the program first (empty: nothing)
        bool folder;
        std::function<void()> ask;
        QString text;   // what the user is told
        bool opened;    // the desktop was asked to open it
    } cases[] = {
        {"Help", help, false, [&] { frame->FindAction(ID_HELP)->trigger(); },
         QStringLiteral("The page %1 could not be opened: no web browser could be started.").arg(help), true},
        {"Help without its pages", QString(), false, [&] { frame->FindAction(ID_HELP)->trigger(); },
         QStringLiteral("The page %1 could not be opened: it is not there.").arg(help), false},
        {"Phone Installation", sis, true, [&] { frame->FindAction(ID_PHONE_INSTALLATION)->trigger(); },
         QStringLiteral("The folder %1 could not be opened: no file manager could be started.").arg(sis), true},
        {"Phone Installation without its files", QString(), true,
         [&] { frame->FindAction(ID_PHONE_INSTALLATION)->trigger(); },
         QStringLiteral("The folder %1 could not be opened: it is not there.").arg(sis), false},
        {"Online Resources", QString(), false, [&] { view->OnOnlineResources(site); },
         QStringLiteral("The page %1 could not be opened: no web browser could be started.").arg(site), true},
        {"the panel's help link", usbHelp, false, [&] { view->OnPanelLink(QStringLiteral("switch://help/1")); },
         QStringLiteral("The page %1 could not be opened: no web browser could be started.").arg(usbHelp), true},
        {"the panel's web link", QString(), false, [&] { view->OnPanelLink(QStringLiteral("hkhttps://example.com/phones")); },
         QStringLiteral("The page https://example.com/phones could not be opened: no web browser could be started."),
         true},
        {"Download skins", QString(), false, [&] { OpenSkinsDownloadPage(frame, site); },
         QStringLiteral("The page %1 could not be opened: no web browser could be started.").arg(site), true},
    };
    ASSERT_FALSE(QFileInfo::exists(help));
    ASSERT_FALSE(QFileInfo::exists(sis));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        tried.clear();
        std::optional<MadeBesideProgram> made;
        if (!c.made.isEmpty())
            made.emplace(c.made, c.folder);
        c.ask();
        EXPECT_EQ(told, QStringList{c.text});
        EXPECT_EQ(tried.size(), c.opened ? 1u : 0u);
    }
    // A malformed web link in the panel is dropped, as before, without a word.
    told.clear();
    view->OnPanelLink(QStringLiteral("hkhttp://exa mple.com/"));
    EXPECT_TRUE(told.isEmpty());
}

} // namespace
