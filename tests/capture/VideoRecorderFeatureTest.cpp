/*
 * Drives VideoRecorderFeature, which records the view's frames into AVI or FLV files, using a
 * child view, a fake shell that scripts file choices, questions and notices, and a fake clock the
 * tests advance by hand. SetUp resets the AVI settings section. Each test starts recording by
 * command or StartRecording, feeds frames with OnNewFrame, then stops. Stopping hands the
 * recording to a background render, and tests wait for it through RendersFinished before checking
 * the written file, the status pane or the notices.
 */
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/VideoCodecCache.h"
#include "capture/VideoRecorderFeature.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "link/TcpLink.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"
#include "tests/TestWait.h"
#include "tests/QtPrinters.h"
#include "tests/screen/ViewTestSupport.h"
#include "tests/capture/FlvTestSupport.h"
#include "tests/capture/VideoToolSupport.h"
#include "tests/support/FakeShellServices.h"
#include "tools/phonesim/TcpPhoneServer.h"

namespace {

const QString kAvi = QStringLiteral("AVI");

// now returns ms, and frequency 1000 makes one tick a millisecond. The lambda captures this, so
// the recorder sees every later change to ms, and the FakeClock must outlive any feature built
// from it.
struct FakeClock {
    int64_t ms = 0;
    RecorderClock Clock()
    {
        RecorderClock c;
        c.now = [this] { return ms; };
        c.frequency = 1000;
        return c;
    }
};

class RecorderFeatureTest : public ::testing::Test {
protected:
    // Every test starts from an empty codec, 10 frames a second, Width and Height 0 and no last
    // file name, whatever an earlier test wrote.
    void SetUp() override
    {
        WriteRegString(kAvi, QStringLiteral("Codec"), QString());
        WriteRegInt(kAvi, QStringLiteral("FrameRate"), 10);
        WriteRegInt(kAvi, QStringLiteral("Width"), 0);
        WriteRegInt(kAvi, QStringLiteral("Height"), 0);
        WriteRegString(kAvi, QStringLiteral("Last"), QString());
    }
    void TearDown() override
    {
        // Joins render threads started by StopRecording before the fixture's temporary folder and
        // fake shell are destroyed.
        JoinRenderThreads();
        WriteRegInt(kAvi, QStringLiteral("FrameRate"), 30);
    }
    ScopedFakeShell scoped;
    FakeShellServices& shell = scoped.shell;
    QTemporaryDir dir;
    FakeClock clock;
};

} // namespace

TEST_F(RecorderFeatureTest, CommandStatesFollowTheRecorder)
{
    CChildView view;
    FakeViewHost host;
    view.SetHost(&host);
    VideoRecorderFeature feature(view, clock.Clock());
    CommandState start, pause, stop;
    // Before any recording only Start is enabled, and it is unchecked; Pause and Stop stay
    // disabled.
    ASSERT_TRUE(feature.OnUpdateCommand(ID_RECORD_START, start));
    ASSERT_TRUE(feature.OnUpdateCommand(ID_RECORD_PAUSE, pause));
    ASSERT_TRUE(feature.OnUpdateCommand(ID_RECORD_STOP, stop));
    EXPECT_TRUE(start.enabled);
    EXPECT_EQ(start.checked, false);
    EXPECT_FALSE(pause.enabled);
    EXPECT_FALSE(stop.enabled);

    // A cancelled file choice leaves an idle recorder.
    EXPECT_TRUE(feature.OnCommand(ID_RECORD_START));
    EXPECT_TRUE(feature.IsRecorderIdle());
    ASSERT_FALSE(shell.saveQuestions.empty());
    EXPECT_EQ(shell.saveQuestions.back().filter, QStringLiteral("Video files (*.avi)"));

    // Once a name is chosen, recording starts, the status timer runs and the name is stored as the
    // last one.
    shell.saveFile = dir.filePath("one.avi");
    EXPECT_TRUE(feature.OnCommand(ID_RECORD_START));
    ASSERT_NE(feature.Recorder(), nullptr);
    EXPECT_EQ(feature.Recorder()->GetState(), CVideoRecorder::Recording);
    EXPECT_TRUE(view.IsTimerActive(IDT_RECORDING_STATUS));
    EXPECT_EQ(ReadRegString(kAvi, QStringLiteral("Last")), dir.filePath("one.avi"));
    feature.OnUpdateCommand(ID_RECORD_START, start);
    feature.OnUpdateCommand(ID_RECORD_STOP, stop);
    EXPECT_EQ(start.checked, true);
    EXPECT_TRUE(stop.enabled);

    // 2500 ms of fake time shows as 2 whole seconds.
    clock.ms = 2500;
    EXPECT_TRUE(feature.OnTimer(IDT_RECORDING_STATUS));
    ASSERT_FALSE(host.status.empty());
    EXPECT_TRUE(host.status.back().startsWith(QStringLiteral("Recording ... 2 sec (1/0.0"))) << host.status.back().toStdString();

    // Start again while recording asks first; No keeps the recording.
    CVideoRecorder* before = feature.Recorder();
    shell.saveFile = dir.filePath("two.avi");
    feature.OnCommand(ID_RECORD_START);
    // Only the question is asked; with the shell's default answer the recorder stays the same
    // object.
    EXPECT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(feature.Recorder(), before);
    // Yes discards it and starts anew; the proposal follows the last name.
    shell.answer = QuestionAnswer::Yes;
    feature.OnCommand(ID_RECORD_START);
    ASSERT_FALSE(shell.saveQuestions.empty());
    // The proposal is the last name one.avi with a 1 added before the extension.
    EXPECT_EQ(shell.saveQuestions.back().startPath, dir.filePath("one1.avi"));
    EXPECT_EQ(feature.Recorder()->FinalName(), dir.filePath("two.avi"));

    // Closing discards the recording: the recorder goes, the status timer stops and no file at all
    // is left in the folder.
    feature.OnClosing();
    EXPECT_EQ(feature.Recorder(), nullptr);
    EXPECT_FALSE(view.IsTimerActive(IDT_RECORDING_STATUS));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(RecorderFeatureTest, StartErrorsShowInTheAviErrorBox)
{
    CChildView view;
    VideoRecorderFeature feature(view, clock.Clock());
    // The folder does not exist, so the file cannot be opened at start and the feature keeps no
    // recorder.
    shell.saveFile = dir.filePath("missing/x.avi");
    feature.StartRecording();
    ASSERT_EQ(shell.notices.size(), 1u);
    EXPECT_EQ(shell.notices[0].caption, QStringLiteral("AVI Error"));
    EXPECT_EQ(shell.notices[0].text, QStringLiteral("Failed to initialize AVI Engine (FILE OPEN ERROR)."));
    EXPECT_EQ(feature.Recorder(), nullptr);

    // A width of 9000 is refused with the size message, and the folder stays empty, with no file
    // or subfolder.
    WriteRegInt(kAvi, QStringLiteral("Width"), 9000);
    shell.saveFile = dir.filePath("x.avi");
    feature.StartRecording();
    ASSERT_EQ(shell.notices.size(), 2u);
    EXPECT_EQ(shell.notices[1].caption, QStringLiteral("AVI Error"));
    EXPECT_TRUE(shell.notices[1].text.startsWith(QStringLiteral("The video width and height")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(RecorderFeatureTest, RecordsTheSimulatedPhoneForThreeSeconds)
{
    VELMAR_REQUIRE_FFMPEG();
    phonesim::StreamOptions options;
    options.width = 120;
    options.height = 160;
    options.fps = 30;
    phonesim::TcpPhoneServer server(options);
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0));

    CChildView view;
    FakeViewHost host;
    view.SetHost(&host);
    VideoRecorderFeature feature(view, clock.Clock());
    CTcpClientLink* link = view.Connections().WlanLink(0);
    link->SetView(&view);
    ASSERT_TRUE(link->Connect(QStringLiteral("127.0.0.1"), server.Port()));
    // Recording starts only once the link is active and the frame buffer has the phone's 120-pixel
    // width.
    ASSERT_TRUE(WaitFor([&] { return view.ActiveLink() == link && view.FrameBuffer().Width() == 120; }));

    shell.saveFile = dir.filePath("phone.avi");
    feature.StartRecording();
    ASSERT_NE(feature.Recorder(), nullptr);
    ASSERT_EQ(feature.Recorder()->GetState(), CVideoRecorder::Recording);

    // Until the view hands its frames to its sinks itself, the test does: each new frame is
    // 100 ms of scripted time.
    uint64_t seen = view.FrameBuffer().ChangeCount();
    // ChangeCount tells a new frame from a repeat. Each new frame is one slot at SetUp's 10 frames
    // a second, so stopping at 3000 ms means at least 30 frames handed over.
    ASSERT_TRUE(WaitFor([&] {
        const PhoneFrameBuffer& fb = view.FrameBuffer();
        if (fb.ChangeCount() != seen) {
            seen = fb.ChangeCount();
            clock.ms += 100;
            FrameBits bits{const_cast<uint32_t*>(fb.Bits()), fb.Width(), fb.Height()};
            feature.OnNewFrame(bits, FrameRect{0, 0, fb.Width(), fb.Height()});
        }
        return clock.ms >= 3000;
    }));
    EXPECT_GE(feature.Recorder()->RecordCount(), 30u);

    // Stop removes the recorder at once while rendering goes on in the background, hence the wait
    // of up to 60 seconds.
    feature.OnCommand(ID_RECORD_STOP);
    EXPECT_EQ(feature.Recorder(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return feature.RendersFinished() == 1; }, 60000));
    EXPECT_EQ(feature.LastRenderFailure(), QString());
    // Progress reached the status pane, and the end cleared it.
    EXPECT_NE(std::find(host.status.begin(), host.status.end(), QStringLiteral("Rendering 100%")), host.status.end());
    EXPECT_EQ(host.status.back(), QString());

    const QString name = dir.filePath("phone.avi");
    ASSERT_TRUE(QFile::exists(name));
    EXPECT_FALSE(QFile::exists(dir.filePath("phone.tmp.avi")));
    // Slots 0..29, the frame of slot 30 once (the stop frame shares its slot), then the stop frame
    // held for one second: 41 frames at 10 a second.
    const QMap<QString, QString> probed = ProbeValues(name, {"nb_read_frames", "width"}, true);
    EXPECT_EQ(probed.value("nb_read_frames"), QStringLiteral("41"));
    // 41 frames at 10 a second give 4.1 seconds.
    EXPECT_NEAR(ProbeFormatValue(name, "duration").toDouble(), 4.1, 0.001);
    EXPECT_EQ(probed.value("width"), QStringLiteral("120"));
    link->SendGoodbye();
    link->Close();
}

TEST_F(RecorderFeatureTest, RenderFailuresShowInTheStatusPane)
{
    CChildView view;
    FakeViewHost host;
    view.SetHost(&host);
    VideoRecorderFeature feature(view, clock.Clock());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    shell.saveFile = dir.filePath("sub/lost.avi");
    feature.StartRecording();
    ASSERT_NE(feature.Recorder(), nullptr);
    clock.ms = 500;
    feature.OnNewFrame(FrameBits{const_cast<uint32_t*>(view.FrameBuffer().Bits()), view.FrameBuffer().Width(),
                                 view.FrameBuffer().Height()},
                       FrameRect{});
    // The folder goes while recording.
    ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
    // Starting succeeded while the folder existed; it is the render after stop that fails, and its
    // error text reaches the status pane.
    feature.StopRecording();
    ASSERT_TRUE(WaitFor([&] { return feature.RendersFinished() == 1; }, 30000));
    EXPECT_EQ(host.status.back(), QStringLiteral("Rendering failed: Failed to initialize AVI Engine (FILE OPEN ERROR)."));
    EXPECT_TRUE(WaitFor([] { return RenderThreadCount() == 0; }, 30000)); // finished threads are joined
}

// A name ending in ".avi" or ".flv" (any case) says what the file holds, whatever Setup chose; any
// other name gets the extension of Setup's choice. A name that asks for FLV while Setup chose AVI
// is written with the YouTube variant (a key frame every second); Setup's own FLV variant is kept.
TEST_F(RecorderFeatureTest, TheNamesExtensionDecidesTheFormat)
{
    // The cache lists the AVI codec first and the YouTube and generic FLV variants second and
    // third; the Codec setting holds an entry's id text.
    const std::vector<VideoCodecEntry>& codecs = VideoCodecCache::Global().Entries();
    ASSERT_GE(codecs.size(), 3u);
    const QString avi = CodecIdText(codecs[0].info), youTube = CodecIdText(codecs[1].info),
                  generic = CodecIdText(codecs[2].info);
    ASSERT_EQ(codecs[1].info.fccType, kFccFlvY);
    ASSERT_EQ(codecs[2].info.fccType, kFccFlvG);
    // setup names the codec written to settings, chosen is the name the shell returns, and written
    // is the file expected afterwards.
    struct Case {
        const char* setup;
        QString codec;
        const char* chosen;
        const char* written;
        bool youTube;  // FLV written with a key frame every second (else the first only)
    } cases[] = {
        {"AVI", avi, "a.flv", "a.flv", true},
        {"AVI", avi, "b.FLV", "b.FLV", true},
        {"AVI", avi, "c.avi", "c.avi", false},
        {"AVI", avi, "d", "d.avi", false},
        {"AVI", avi, "e.mp4", "e.mp4.avi", false},
        {"FLV (YouTube)", youTube, "f.avi", "f.avi", false},
        {"FLV (YouTube)", youTube, "g.Avi", "g.Avi", false},
        {"FLV (YouTube)", youTube, "h.flv", "h.flv", true},
        {"FLV (YouTube)", youTube, "i", "i.flv", true},
        {"FLV (Generic)", generic, "j.flv", "j.flv", false},
        {"FLV (Generic)", generic, "k.avi", "k.avi", false},
        {"FLV (Generic)", generic, "l.x", "l.x.flv", false},
    };
    const int w = 64, h = 48;
    // The two frames differ in colour, so the second is a real change. They come 1500 ms apart,
    // and the one-second hold of the stop frame gives the 2.5 seconds checked below.
    std::vector<uint32_t> first(size_t(w) * h, 0x204080u), second(size_t(w) * h, 0x80C020u);
    CChildView view;
    VideoRecorderFeature feature(view, clock.Clock());
    // RendersFinished counts over the feature's whole life, so each case waits for one more than
    // all cases before it.
    int renders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("Setup %1, named %2").arg(QLatin1String(c.setup), QLatin1String(c.chosen)).toStdString());
        WriteRegString(kAvi, QStringLiteral("Codec"), c.codec);
        shell.saveFile = dir.filePath(QString::fromLatin1(c.chosen));
        clock.ms = 0;
        feature.StartRecording();
        ASSERT_TRUE(feature.Recorder() && feature.Recorder()->GetState() == CVideoRecorder::Recording);
        feature.OnNewFrame(FrameBits{first.data(), w, h}, FrameRect{0, 0, w, h});
        clock.ms = 1500;
        feature.OnNewFrame(FrameBits{second.data(), w, h}, FrameRect{0, 0, w, h});
        feature.StopRecording();
        ASSERT_TRUE(WaitFor([&] { return feature.RendersFinished() == renders + 1; }, 30000));
        ++renders;
        EXPECT_EQ(feature.LastRenderFailure(), QString());

        const QString written = dir.filePath(QString::fromLatin1(c.written));
        // The last-name setting holds the name as written, including any extension the feature
        // added.
        EXPECT_EQ(ReadRegString(kAvi, QStringLiteral("Last")), written);
        // Each written file is removed after reading, so the folder must hold exactly this case's
        // file and no temporary one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QString::fromLatin1(c.written)});
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.remove();
        const bool flv = QString::fromLatin1(c.written).endsWith(QLatin1String(".flv"), Qt::CaseInsensitive);
        // FLV files begin with 'FLV' and AVI files with a RIFF header, so the bytes confirm the
        // format whatever the name says.
        EXPECT_TRUE(bytes.startsWith(flv ? "FLV" : "RIFF"));
        // Setup's choice stays as it was.
        EXPECT_EQ(ReadRegString(kAvi, QStringLiteral("Codec")), c.codec);
        if (!flv)
            continue;
        int keys = 0, frames = 0;
        const std::vector<uint8_t> data(bytes.begin(), bytes.end());
        // Tags of type 9 carry video; the high four bits of their first data byte give the frame
        // type, 1 meaning a key frame.
        for (const FlvTag& tag : ParseFlvTags(data)) {
            if (tag.type != 0x09)
                continue;
            ++frames;
            keys += data[tag.dataAt] == 0x13;
        }
        // Two and a half seconds at 10 frames a second.
        EXPECT_GE(frames, 25);
        // (frames + 9) / 10 rounds frames / 10 up: 25 frames with a key every 10 have keys at 0,
        // 10 and 20, so 3. Otherwise only the first frame is a key.
        EXPECT_EQ(keys, c.youTube ? (frames + 9) / 10 : 1);
    }
}
