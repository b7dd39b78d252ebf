/*
 * Tests the recorder that stores captured frames as compressed records and later renders them into
 * a video file. Most tests use FakeOutput, a writer that logs the first byte of each frame it is
 * given, and FakeClock, whose millisecond value the test sets before each AddFrame. A recording
 * runs BeginCapture, which opens the writer once as a start test, then AddFrame per frame, then
 * RenderToFile, which opens the writer again and writes every slot. Settings written under kAvi
 * outlast a test, so several tests write back the values the others expect. Real-disk tests depend
 * on FullFolder or the ffmpeg tools and skip without them.
 */
#include <map>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/VideoRecorder.h"
#include "core/Settings.h"
#include "tests/TestWait.h"
#include "tests/capture/FullFolder.h"
#include "tests/capture/VideoToolSupport.h"

namespace {

// Settings group the recorder reads in these tests. FrameRate, Width, Height, Codec and Upscaling
// are written under it before BeginCapture or RenderToFile picks them up.
const QString kAvi = QStringLiteral("AVI");

// A writer that keeps the first byte of every frame it is handed.
class FakeOutput : public VideoFrameOutput {
public:
    // Shared between the test and its FakeOutput. The test sets the failure and rate fields before
    // recording and reads frames and openRates after RenderToFile. The writer keeps a reference,
    // so the Log must outlive the recorder.
    struct Log {
        // First byte of each frame written after the start test; the tables compare these directly
        // with frame ids.
        std::vector<int> frames;
        // Rate chosen by each Open, in call order: index 0 is BeginCapture's start test and index
        // 1 is the render.
        std::vector<int> openRates;
        int opens = 0;
        // Returned from every Open; a nonzero value also sets the error text.
        int32_t failOpen = 0;
        int settingsRate = 10;
        // Count of logged frames at which WriteFrame fails with kAviErrFileWrite. The default -1
        // never equals a size, so writes never fail.
        int failWriteAt = -1;
    };
    explicit FakeOutput(Log& log) : log_(log) {}
    void SetFileName(const QString& n) override { name_ = n; }
    void SetFormat(const BitmapInfoHeader& f) override { format_ = f; }
    void SetFrameRate(int fps) override { fixed_ = fps; }
    void SetCodecIdText(const QString*) override {}
    // A rate given through SetFrameRate wins over settingsRate. A recorder that fixes the rate
    // before rendering is therefore unaffected by later settings changes.
    int32_t Open() override
    {
        ++log_.opens;
        rate_ = fixed_ > 0 ? fixed_ : log_.settingsRate;
        log_.openRates.push_back(rate_);
        if (log_.failOpen)
            error_ = QStringLiteral("open failed");
        writing_ = log_.opens > 1; // the first open is the start test
        return log_.failOpen;
    }
    // Fails as soon as log.frames holds failWriteAt entries and leaves that frame unlogged, so
    // failWriteAt = 3 lets exactly three frames through.
    int32_t WriteFrame(const uint8_t* frame) override
    {
        if (writing_) {
            if (int(log_.frames.size()) == log_.failWriteAt) {
                error_ = QStringLiteral("disk full");
                return kAviErrFileWrite;
            }
            log_.frames.push_back(frame[0]);
        }
        return 0;
    }
    int32_t Close() override
    {
        // After a writing open, leaves an empty file at the name. The recorder then has a real
        // file to move into place or delete, and the folder-empty checks in the failure tests
        // depend on that deletion.
        if (writing_ && !name_.isEmpty()) {
            QFile f(name_);
            f.open(QIODevice::WriteOnly);
        }
        writing_ = false;
        return 0;
    }
    int FrameRate() const override { return rate_; }
    QString GetErrorText() const override { return error_; }
    void SetErrorText(const QString& t) override { error_ = t; }

private:
    Log& log_;
    QString name_;
    BitmapInfoHeader format_;
    int fixed_ = 0;
    int rate_ = 0;
    bool writing_ = false;
    QString error_;
};

// Replaces the recorder's time source. A frequency of 1000 makes each tick a millisecond, and
// tests set ms before each AddFrame to place that frame in time.
struct FakeClock {
    int64_t ms = 0;
    RecorderClock Clock()
    {
        RecorderClock c;
        // The lambda captures this, so the FakeClock must outlive the recorder holding the
        // RecorderClock.
        c.now = [this] { return ms; };
        c.frequency = 1000;
        return c;
    }
};

// A 4 x 4 frame whose pixels all carry `id` in their blue byte.
std::vector<uint32_t> Frame(int id, int w = 4, int h = 4) { return std::vector<uint32_t>(size_t(w) * h, uint32_t(id)); }

// Builds an expected frame list from (id, count) runs: Repeat({{1, 2}, {2, 1}}) gives {1, 1, 2}.
std::vector<int> Repeat(std::initializer_list<std::pair<int, int>> runs)
{
    std::vector<int> out;
    for (auto [id, n] : runs)
        out.insert(out.end(), size_t(n), id);
    return out;
}

} // namespace

// At the start rate of 10 fps, a frame arriving at t ms takes slot t * 10 / 1000, rounded down, so
// 250 and 260 both land in slot 2. The tables write each frame max(1, next slot − own slot) times
// and the last one 10 times, a second at 10 fps. In the first case that gives 2, max(1, 0) = 1, 10
// − 2 = 8, then 10.
TEST(VideoRecorder, SlotTimingAtTheStartRate)
{
    struct Case { std::vector<int64_t> arrivals; std::vector<int32_t> indexes; std::vector<int> written; };
    const std::vector<Case> cases = {
        // A frame in the same slot as the next is still written once.
        {{0, 250, 260, 1000}, {0, 2, 2, 10}, Repeat({{1, 2}, {2, 1}, {3, 8}, {4, 10}})},
        // A screen that never changed: the start frame held to the stop, the stop frame a second.
        {{0, 3000}, {0, 30}, Repeat({{1, 30}, {2, 10}})},
        {{0}, {0}, Repeat({{1, 10}})},
        {{0, 99, 101, 199}, {0, 0, 1, 1}, Repeat({{1, 1}, {2, 1}, {3, 1}, {4, 10}})},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        FakeOutput::Log log;
        FakeClock clock;
        CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
        ASSERT_EQ(rec.BeginCapture(dir.filePath("t.avi"), 4, 4), 0);
        log.settingsRate = 25; // changed while recording: the file keeps the start rate
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            clock.ms = c.arrivals[i];
            // Ids start at 1, so the first byte of each written frame tells which arrival it came
            // from.
            ASSERT_EQ(rec.AddFrame(Frame(int(i) + 1).data(), 4, 4), 0);
        }
        EXPECT_EQ(rec.FrameIndexes(), c.indexes);
        ASSERT_EQ(rec.RenderToFile(), 0) << rec.RenderError().toStdString();
        ASSERT_EQ(log.openRates.size(), 2u);
        // This can be 10 rather than 25 only if the recorder passes the start rate through
        // SetFrameRate before the render open; otherwise Open would read the new settingsRate.
        EXPECT_EQ(log.openRates[1], 10);
        EXPECT_EQ(log.frames, c.written);
    }
}

// AddFrame returns -1 before BeginCapture, and for a null frame or a nonpositive width or height.
// A 4 × 4 frame after a 0 × 0 start is accepted and stored as one record.
TEST(VideoRecorder, FramesAreIgnoredUnlessRecording)
{
    FakeOutput::Log log;
    FakeClock clock;
    CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
    const auto f = Frame(1);
    EXPECT_EQ(rec.AddFrame(f.data(), 4, 3), -1);
    QTemporaryDir dir;
    ASSERT_EQ(rec.BeginCapture(dir.filePath("x.avi"), 0, 0), 0);
    EXPECT_EQ(rec.AddFrame(nullptr, 4, 3), -1);
    EXPECT_EQ(rec.AddFrame(f.data(), 0, 3), -1);
    EXPECT_EQ(rec.AddFrame(f.data(), 4, -3), -1);
    EXPECT_EQ(rec.AddFrame(f.data(), 4, 4), 0);
    EXPECT_EQ(rec.RecordCount(), 1u);
    // Records start at multiples of 4 bytes.
    EXPECT_EQ(rec.StreamBytes() % 4, 0u);
}

// Temp names put .tmp before an avi or flv extension, whatever its case, and otherwise append
// .tmp.avi. Dots in folder names are never read as the extension, and RecordingFinalName removes
// the .tmp again.
TEST(VideoRecorder, NamingTable)
{
    struct Case { const char* chosen; const char* temp; const char* final; };
    const Case cases[] = {
        {"/v/clip.avi", "/v/clip.tmp.avi", "/v/clip.avi"},
        {"/v/clip.FLV", "/v/clip.tmp.FLV", "/v/clip.FLV"},
        {"/v/clip", "/v/clip.tmp.avi", "/v/clip.avi"},
        {"/v/rec.avi/clip", "/v/rec.avi/clip.tmp.avi", "/v/rec.avi/clip.avi"},
        {"/v.flv/a.b.avi", "/v.flv/a.b.tmp.avi", "/v.flv/a.b.avi"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingTempName(QString::fromLatin1(c.chosen)), QString::fromLatin1(c.temp)) << c.chosen;
        EXPECT_EQ(RecordingFinalName(QString::fromLatin1(c.temp)), QString::fromLatin1(c.final)) << c.chosen;
    }
    // With true, an avi extension on the file name itself becomes flv; a name without one is
    // returned unchanged.
    EXPECT_EQ(WithVideoExtension(QStringLiteral("/x.avi/a.AVI"), true), QStringLiteral("/x.avi/a.flv"));
    EXPECT_EQ(WithVideoExtension(QStringLiteral("/x.avi/a"), true), QStringLiteral("/x.avi/a"));
    // Only the file name's own extension names the format; else Setup's is added.
    struct Named { const char* chosen; bool setupFlv; const char* name; };
    const Named named[] = {
        {"/v/a.flv", false, "/v/a.flv"},     {"/v/a.AVI", true, "/v/a.AVI"},
        {"/v.flv/a", false, "/v.flv/a.avi"}, {"/v.avi/a", true, "/v.avi/a.flv"},
        {"/v/a.mp4", true, "/v/a.mp4.flv"},  {"/v/aflv", false, "/v/aflv.avi"},
    };
    for (const Named& n : named)
        EXPECT_EQ(RecordingFileName(QString::fromLatin1(n.chosen), n.setupFlv), QString::fromLatin1(n.name)) << n.chosen;

    // MakeNextVideoFileName reads the trailing number of the base name and counts up past names
    // reported as taken: rec7, with rec8 and rec9 taken, gives rec10. A leading minus is read as a
    // sign, so take-5 becomes take-4. Text around the digits, here a space and a b, is dropped.
    // Another extension, no folder, an empty base or an empty input give an empty result.
    struct Next { const char* last; std::vector<const char*> existing; const char* next; };
    const std::vector<Next> next = {
        {"/v/rec7.avi", {}, "/v/rec8.avi"},
        {"/v/rec7.avi", {"/v/rec8.avi", "/v/rec9.avi"}, "/v/rec10.avi"},
        {"/v/clip.avi", {"/v/clip1.avi"}, "/v/clip1.avi"}, // no number: not checked
        {"/v/a 12b.avi", {}, "/v/a13.avi"},
        {"/v/take-5.flv", {}, "/v/take-4.flv"},
        {"/v/7up.avi", {}, "/v/7up1.avi"}, // the first character is never read as a number
        {"/v/x.mpeg", {}, ""},
        {"rec1.avi", {}, ""},
        {"/v/.avi", {}, ""},
        {"", {}, ""},
    };
    for (const Next& n : next) {
        // Replaces the file system: a name exists only if the case lists it.
        auto exists = [&](const QString& name) {
            for (const char* e : n.existing)
                if (name == QString::fromLatin1(e))
                    return true;
            return false;
        };
        EXPECT_EQ(MakeNextVideoFileName(QString::fromLatin1(n.last), exists), QString::fromLatin1(n.next)) << n.last;
    }
}

// Each bad case must fail BeginCapture with its exact message, leave the recorder Idle and create
// nothing in the folder, not even the missing gone folder or a temp file.
TEST(VideoRecorder, BadSettingsAndUnwritableFoldersFailAtStartLeavingNothing)
{
    QTemporaryDir dir;
    struct Case { int fps; int width; QString name; const char* text; };
    const Case cases[] = {
        {0, 0, dir.filePath("a.avi"), "The frame rate must be from 1 to 100 frames per second."},
        {500, 0, dir.filePath("a.avi"), "The frame rate must be from 1 to 100 frames per second."},
        {30, 0, dir.filePath("gone/a.avi"), "Failed to initialize AVI Engine (FILE OPEN ERROR)."},
        {30, 5000, dir.filePath("a.avi"), "The video width and height must be from 0 (the phone's size) to 4092 pixels."},
    };
    for (const Case& c : cases) {
        // The frame rate reaches the recorder only through settings, while the width is passed
        // straight to BeginCapture.
        WriteRegInt(kAvi, QStringLiteral("FrameRate"), c.fps);
        CVideoRecorder rec(nullptr);
        EXPECT_NE(rec.BeginCapture(c.name, c.width, c.width), 0);
        EXPECT_EQ(rec.ErrorText(), QString::fromLatin1(c.text));
        EXPECT_EQ(rec.GetState(), CVideoRecorder::Idle);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
    // Sizes from the settings are range-checked and rounded up to multiples of 4.
    struct Size { int w, h; bool ok; int rw, rh; };
    // Accepted sizes are rounded up to a multiple of 4, so 321 becomes 324 and 1 becomes 4. A
    // value of 0 is kept, and -4 or 4093 fail with a message.
    const Size sizes[] = {{321, 240, true, 324, 240}, {0, 0, true, 0, 0}, {-4, 10, false, 0, 0}, {4093, 8, false, 0, 0},
                          {4092, 1, true, 4092, 4}};
    for (const Size& s : sizes) {
        WriteRegInt(kAvi, QStringLiteral("Width"), s.w);
        WriteRegInt(kAvi, QStringLiteral("Height"), s.h);
        int w = -1, h = -1;
        QString error;
        EXPECT_EQ(ReadRecordingSize(w, h, error), s.ok) << s.w;
        if (s.ok) {
            EXPECT_EQ(w, s.rw);
            EXPECT_EQ(h, s.rh);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    // Restores the defaults the other tests in this file record with.
    WriteRegInt(kAvi, QStringLiteral("Width"), 0);
    WriteRegInt(kAvi, QStringLiteral("Height"), 0);
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), 30);
}

// Covers an empty recording and a writer that fails partway through. Afterwards the folder holds
// no file, so any file the writer's Close left has been removed.
TEST(VideoRecorder, RenderFailuresDeleteTheTemporaryFile)
{
    QTemporaryDir dir;
    {
        FakeOutput::Log log;
        FakeClock clock;
        CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
        ASSERT_EQ(rec.BeginCapture(dir.filePath("n.avi"), 4, 4), 0);
        EXPECT_EQ(rec.RenderToFile(), -1); // nothing recorded
        EXPECT_FALSE(rec.RenderError().isEmpty());
    }
    {
        FakeOutput::Log log;
        // A single frame at 0 ms is also the last frame, so it is written 10 times; the fourth
        // write fails after three have been logged.
        log.failWriteAt = 3;
        FakeClock clock;
        CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
        ASSERT_EQ(rec.BeginCapture(dir.filePath("w.avi"), 4, 4), 0);
        rec.AddFrame(Frame(1).data(), 4, 4);
        EXPECT_EQ(rec.RenderToFile(), -1);
        // The recorder puts its own prefix before the writer's error text.
        EXPECT_EQ(rec.RenderError(), QStringLiteral("Rendering failed: disk full"));
        EXPECT_EQ(rec.GetState(), CVideoRecorder::Idle);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// The disk fills while recording: rendering the AVI says why it failed and leaves no file.
TEST(VideoRecorder, AFullDiskGivesTheReasonRenderingFailed)
{
    // FullFolder provides a folder whose free space Fill can use up; without one the test skips
    // with the reason given.
    FullFolder full;
    if (!full.Ready())
        GTEST_SKIP() << full.SkipReason();
    WriteRegString(kAvi, QStringLiteral("Codec"), QString());
    FakeClock clock;
    // A null output makes the recorder use its own writer, so real file writes meet the full disk.
    CVideoRecorder rec(nullptr, nullptr, clock.Clock());
    ASSERT_EQ(rec.BeginCapture(full.FilePath(QStringLiteral("clip.avi")), 64, 48), 0) << rec.ErrorText().toStdString();
    for (int i = 0; i < 3; ++i) {
        clock.ms = i * 200;
        std::vector<uint32_t> f(size_t(64) * 48, uint32_t(i) * 0x102030u);
        ASSERT_EQ(rec.AddFrame(f.data(), 64, 48), 0);
    }
    // The disk is filled only after recording, so only rendering can fail, and its message must
    // carry the system's reason.
    ASSERT_TRUE(full.Fill());
    EXPECT_EQ(rec.RenderToFile(), -1);
    EXPECT_EQ(rec.RenderError(),
              QStringLiteral("Rendering failed: Failed to write the video file (No space left on device)."));
    EXPECT_TRUE(full.Entries().isEmpty());
}

// Either writer, with the disk full before recording starts, before rendering, or filling while
// rendering: the user is told the system's reason, and no file is left behind.
TEST(VideoRecorder, AFullDiskIsNamedForEitherWriterWhereverItFills)
{
    // AtStart fills before BeginCapture and BeforeRendering fills after the frames. WhileRendering
    // fills nothing here, so writing ten noise frames must run out of space during rendering.
    enum When { AtStart, BeforeRendering, WhileRendering };
    struct Case { QString codec; const char* name; When when; };
    // Pairs each Codec setting with one file name and runs the pair at each of the three moments.
    const Case cases[] = {
        {QString(), "clip.avi", AtStart},         {QString(), "clip.avi", BeforeRendering},
        {QString(), "clip.avi", WhileRendering},  {QString(QChar(1)), "clip.flv", AtStart},
        {QString(QChar(1)), "clip.flv", BeforeRendering}, {QString(QChar(1)), "clip.flv", WhileRendering},
    };
    const std::string reason = "Failed to write the video file (No space left on device).";
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(c.when)));
        FullFolder full;
        if (!full.Ready())
            GTEST_SKIP() << full.SkipReason();
        WriteRegString(kAvi, QStringLiteral("Codec"), c.codec);
        FakeClock clock;
        CVideoRecorder rec(nullptr, nullptr, clock.Clock());
        if (c.when == AtStart) {
            ASSERT_TRUE(full.Fill());
            EXPECT_NE(rec.BeginCapture(full.FilePath(QString::fromLatin1(c.name)), 64, 48), 0);
            // AVI fails on its headers when opening, FLV on its test frames when closing.
            const std::string text = rec.ErrorText().toStdString();
            EXPECT_TRUE(text == reason || text == "Cannot add frames: " + reason) << text;
            EXPECT_TRUE(full.Entries().isEmpty());
            continue;
        }
        ASSERT_EQ(rec.BeginCapture(full.FilePath(QString::fromLatin1(c.name)), 64, 48), 0) << rec.ErrorText().toStdString();
        // Ten frames of noise, which neither writer can make small.
        uint32_t seed = 99;
        for (int i = 0; i < 10; ++i) {
            clock.ms = i * 100;
            std::vector<uint32_t> f(size_t(64) * 48);
            for (uint32_t& p : f) {
                seed = seed * 1664525u + 1013904223u;
                p = seed >> 8;
            }
            ASSERT_EQ(rec.AddFrame(f.data(), 64, 48), 0);
        }
        if (c.when == BeforeRendering) {
            ASSERT_TRUE(full.Fill());
        }
        EXPECT_EQ(rec.RenderToFile(), -1);
        EXPECT_EQ(rec.RenderError().toStdString(), "Rendering failed: " + reason);
        EXPECT_TRUE(full.Entries().isEmpty());
    }
    WriteRegString(kAvi, QStringLiteral("Codec"), QString());
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), 30);
}

// A file already at the chosen name is replaced on success, and the temp name Clip.tmp.AVI is gone
// afterwards. After a 0 × 0 start the file takes the frames' 33-pixel width. Five frames 200 ms
// apart at 10 fps take slots 0, 2, 4, 6 and 8 and are written 2 + 2 + 2 + 2 + 10 = 18 times.
TEST(VideoRecorder, RendersAviMovedToTheChosenNameOverAnAgreedFile)
{
    VELMAR_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    WriteRegString(kAvi, QStringLiteral("Codec"), QString());
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), 10);
    const QString chosen = dir.filePath("Clip.AVI");
    {
        QFile old(chosen);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older file the user agreed to replace");
    }
    FakeClock clock;
    CVideoRecorder rec(nullptr, nullptr, clock.Clock());
    ASSERT_EQ(rec.BeginCapture(chosen, 0, 0), 0) << rec.ErrorText().toStdString();
    // Odd width: rows are padded in the file, the picture stays straight.
    for (int i = 0; i < 5; ++i) {
        clock.ms = i * 200;
        std::vector<uint32_t> f(size_t(33) * 21);
        for (size_t p = 0; p < f.size(); ++p)
            f[p] = uint32_t(p * 2654435761u + uint32_t(i)) & 0xFFFFFF;
        ASSERT_EQ(rec.AddFrame(f.data(), 33, 21), 0);
    }
    ASSERT_EQ(rec.RenderToFile(), 0) << rec.RenderError().toStdString();
    EXPECT_TRUE(QFile::exists(chosen));
    EXPECT_FALSE(QFile::exists(dir.filePath("Clip.tmp.AVI")));
    const QMap<QString, QString> probed = ProbeValues(chosen, {"width", "r_frame_rate", "nb_read_frames"}, true);
    EXPECT_EQ(probed.value("width"), QStringLiteral("33"));
    EXPECT_EQ(probed.value("r_frame_rate"), QStringLiteral("10/1"));
    EXPECT_EQ(probed.value("nb_read_frames"), QStringLiteral("18")); // 8 slots + the last frame's second
    WriteRegInt(kAvi, QStringLiteral("FrameRate"), 30);
}

// Three frames at 0, 200 and 400 ms take slots 0, 2 and 4. Spoiling the second record drops frame
// 2, so frame 1 is held until frame 3's slot (4 writes), and frame 3 fills the closing second of
// 10.
TEST(VideoRecorder, ADamagedRecordIsDroppedAndTheRestRenders)
{
    FakeOutput::Log log;
    FakeClock clock;
    CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
    QTemporaryDir dir;
    ASSERT_EQ(rec.BeginCapture(dir.filePath("d.avi"), 4, 4), 0);
    for (int i = 0; i < 3; ++i) {
        clock.ms = i * 200;
        ASSERT_EQ(rec.AddFrame(Frame(i + 1).data(), 4, 4), 0);
    }
    // The second record's zlib data is spoiled.
    std::vector<uint8_t>& s = rec.StreamBuffer();
    // The first three bytes, least significant first, are read as the offset where the second
    // record begins. Its header is skipped so that only compressed data is altered.
    const uint32_t first = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
    for (size_t i = first + CVideoRecorder::kRecordHeader; i < first + CVideoRecorder::kRecordHeader + 6; ++i)
        s[i] ^= 0x5A;
    ASSERT_EQ(rec.RenderToFile(), 0);
    EXPECT_EQ(log.frames, Repeat({{1, 4}, {3, 10}}));
}

// With Upscaling 0 the loader is asked once, for the skin None, and its opaque full-frame layer
// covers the capture, so every written frame starts with 200. With Upscaling 1 it is never asked
// and the captured id 1 comes through.
TEST(VideoRecorder, LayersComeFromTheLoaderUnlessUpscaling)
{
    QTemporaryDir dir;
    for (int upscaling : {0, 1}) {
        WriteRegInt(kAvi, QStringLiteral("Upscaling"), upscaling);
        FakeOutput::Log log;
        FakeClock clock;
        CVideoRecorder rec(nullptr, std::make_unique<FakeOutput>(log), clock.Clock());
        std::vector<QString> asked;
        rec.SetLayerLoader([&](VideoFrameComposer& composer, const QString& skin) {
            asked.push_back(skin);
            LayerPicture picture;
            picture.width = picture.height = 4;
            picture.pixels.assign(16, 0xFF0000C8); // opaque, blue 200
            composer.SetLayerPicture(0, picture, 0, 0, 4, 4);
        });
        ASSERT_EQ(rec.BeginCapture(dir.filePath("l.avi"), 4, 4), 0);
        ASSERT_EQ(rec.AddFrame(Frame(1).data(), 4, 4), 0);
        ASSERT_EQ(rec.RenderToFile(), 0);
        EXPECT_EQ(asked, upscaling ? std::vector<QString>{} : std::vector<QString>{QStringLiteral("None")});
        EXPECT_EQ(log.frames, Repeat({{upscaling ? 1 : 200, 10}}));
    }
    // Puts Upscaling back to the value the other tests assume.
    WriteRegInt(kAvi, QStringLiteral("Upscaling"), 0);
}
