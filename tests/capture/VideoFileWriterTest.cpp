#include <atomic>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/AviFileWriter.h"
#include "capture/VideoCodecCache.h"
#include "capture/VideoFileWriter.h"
#include "core/Settings.h"
#include "tests/capture/FlvTestSupport.h"
#include "tests/capture/VideoToolSupport.h"

namespace {

// Compressors 0..count-1; those in `broken` do not open.
class FakeProvider : public VideoCompressorProvider {
public:
    FakeProvider(int count, std::vector<int> broken) : count_(count), broken_(std::move(broken)) {}
    bool Info(int n, VideoCodecInfo& info) override
    {
        ++infoCalls;
        if (n >= count_)
            return false;
        info.fccType = kFccVidc;
        info.fccHandler = MakeFourCC('c', 'v', char('a' + n % 26), char('0' + n / 26));
        return true;
    }
    bool Describe(const VideoCodecInfo& found, VideoCodecInfo& described, bool& configurable) override
    {
        for (int b : broken_)
            if (found.fccHandler == MakeFourCC('c', 'v', char('a' + b % 26), char('0' + b / 26)))
                return false;
        described = found;
        described.fccType = kFccVids;
        described.version = 0x10;
        described.description = QStringLiteral("Fake");
        configurable = (found.fccHandler >> 16 & 1) != 0;
        return true;
    }
    std::atomic<int> infoCalls{0};

private:
    int count_;
    std::vector<int> broken_;
};

void UseCodec(const QString& id) { WriteRegString(QStringLiteral("AVI"), QStringLiteral("Codec"), id); }
void UseFrameRate(int fps) { WriteRegInt(QStringLiteral("AVI"), QStringLiteral("FrameRate"), fps); }

BitmapInfoHeader Format(int w, int h)
{
    BitmapInfoHeader f;
    f.biWidth = w;
    f.biHeight = h;
    f.biSizeImage = uint32_t(PaddedRowBytes(w) * uint64_t(h));
    return f;
}

// Frame i as unpadded bottom-up bgr.
std::vector<uint8_t> Frame(int w, int h, int i)
{
    std::vector<uint8_t> f(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 5 + i);
            p[1] = uint8_t(y * 3 + i * 7);
            p[2] = uint8_t((x ^ y) + (x == i % w ? 100 : 0));
        }
    return f;
}

QByteArray TopDown(const std::vector<uint8_t>& f, int w, int h)
{
    QByteArray out;
    for (int y = h - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(&f[size_t(y) * w * 3]), qsizetype(w) * 3);
    return out;
}

std::vector<uint8_t> ReadAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}

} // namespace

TEST(VideoCodecCache, WithoutCompressorsHoldsTheThreeBuiltInEntries)
{
    const auto& entries = VideoCodecCache::Global().Entries();
    ASSERT_EQ(entries.size(), 3u);
    struct Want { const char* description; uint32_t type; uint32_t handler; int driver; QString id; };
    const Want want[] = {
        {"Uncompressed AVI", 0x73646976, 0, -1, QString()},
        {"Flash Screen Video FLV (YouTube)", 0x79564C46, 1, -2, QString(QChar(1))},
        {"Flash Screen Video FLV (Generic)", 0x67564C46, 2, -3, QString(QChar(2))},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].info.description, QString::fromLatin1(want[i].description));
        EXPECT_EQ(entries[i].info.fccType, want[i].type);
        EXPECT_EQ(entries[i].info.fccHandler, want[i].handler);
        EXPECT_EQ(entries[i].driverIndex, want[i].driver);
        EXPECT_FALSE(entries[i].configurable);
        EXPECT_EQ(CodecIdText(entries[i].info), want[i].id);
        EXPECT_EQ(VideoCodecCache::Global().FindCodecIndex(want[i].id), int(i));
    }
    EXPECT_EQ(VideoCodecCache::Global().FindCodecIndex(QStringLiteral("cvid-0")), 0);
}

TEST(VideoCodecCache, ProviderEntriesSkipBrokenOnesAndStopAtSixtyFour)
{
    FakeProvider provider(80, {1, 4, 5});
    VideoCodecCache cache(&provider);
    const auto& entries = cache.Entries();
    ASSERT_EQ(entries.size(), 64u);
    const int wantDrivers[] = {0, 2, 3, 6, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries[size_t(3 + i)].driverIndex, wantDrivers[i]);
    EXPECT_EQ(entries.back().driverIndex, 63);
    EXPECT_EQ(CodecIdText(entries[3].info), QStringLiteral("cva0-10"));
    EXPECT_EQ(cache.FindCodecIndex(QStringLiteral("cvc0-10")), 4);
    EXPECT_EQ(&cache.GetCodecInfo(QStringLiteral("nothing")), &entries[0]);
}

TEST(VideoCodecCache, FilledOnceUnderConcurrentLookups)
{
    FakeProvider provider(5, {});
    VideoCodecCache cache(&provider);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { found += cache.FindCodecIndex(QStringLiteral("cve0-10")) == 7; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found.load(), 8);
    EXPECT_EQ(provider.infoCalls.load(), 6); // five compressors and the end of the list, once
}

TEST(VideoCodecCache, IdTextsAndHexState)
{
    struct Case { uint32_t handler; uint32_t version; QString id; };
    const Case cases[] = {
        {MakeFourCC('c', 'v', 'i', 'd'), 0x10a, QStringLiteral("cvid-10a")},
        {MakeFourCC('a', 'b', 0, 'd'), 5, QStringLiteral("ab")},
        {1, 0, QString(QChar(1))},
        {0, 7, QString()},
    };
    for (const Case& c : cases) {
        VideoCodecInfo info;
        info.fccHandler = c.handler;
        info.version = c.version;
        EXPECT_EQ(CodecIdText(info), c.id);
    }
    const QByteArray state("\x00\x7f\x80\xff\x12", 5);
    EXPECT_EQ(FormatHexBytes(state), QStringLiteral("007f80ff12"));
    EXPECT_EQ(ParseHexBytes(QStringLiteral("007F80ff12")), state);
    EXPECT_EQ(ParseHexBytes(QStringLiteral("zz1g0")), QByteArray("\x00\x01", 2)); // odd tail ignored
}

TEST(VideoFileWriter, FixExtensionLooksAtTheFileNameOnly)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"clip", "clip.avi"}, {"clip.avi", "clip.avi"}, {"clip.AVI", "clip.AVI"}, {"clip.Flv", "clip.Flv"},
        {"/v/rec.avi/clip", "/v/rec.avi/clip.avi"}, {"clip.avi.bak", "clip.avi.bak.avi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVideoFileWriter::FixExtension(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

TEST(VideoFileWriter, OpenFailuresCarryTheirTexts)
{
    QTemporaryDir dir;
    const QString unwritable = dir.filePath("no/such/folder/x.avi");
    struct Case { QString codec; int fps; QString name; int w; int32_t code; const char* text; };
    const Case cases[] = {
        {QString(), 30, unwritable, 64, kAviErrFileOpen, "Failed to initialize AVI Engine (FILE OPEN ERROR)."},
        {QString(QChar(1)), 30, unwritable, 64, kAviErrFileOpen, "Failed to initialize AVI Engine (FILE OPEN ERROR)."},
        {QString(), 0, dir.filePath("a.avi"), 64, kAviErrBadParam, "The frame rate must be from 1 to 100 frames per second."},
        {QString(), 101, dir.filePath("a.avi"), 64, kAviErrBadParam, "The frame rate must be from 1 to 100 frames per second."},
        {QString(QChar(2)), 30, dir.filePath("a.flv"), 4096, kAviErrBadFormat, "Failed to initialize AVI Engine (BAD FORMAT)."},
    };
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(c.fps);
        CVideoFileWriter w;
        w.SetFileName(c.name);
        w.SetFormat(Format(c.w, 48));
        EXPECT_EQ(w.Open(), c.code) << c.text;
        EXPECT_EQ(w.GetErrorText(), QString::fromLatin1(c.text));
        w.Close();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, FlvKeyFramesFollowTheCodec)
{
    QTemporaryDir dir;
    struct Case { QString codec; std::vector<uint32_t> keys; };
    const Case cases[] = {{QString(QChar(1)), {0, 10, 20}}, {QString(QChar(2)), {0}}};
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(10);
        CVideoFileWriter w;
        w.SetFileName(dir.filePath("k"));
        EXPECT_EQ(w.FileName(), dir.filePath("k.avi")); // the extension is added even for FLV output
        w.SetFileName(dir.filePath("k.flv"));
        w.SetFormat(Format(35, 20));
        ASSERT_EQ(w.Open(), 0);
        const std::vector<uint8_t> still = Frame(35, 20, 0);
        for (int i = 0; i < 25; ++i)
            ASSERT_EQ(w.WriteFrame(i % 7 == 3 ? Frame(35, 20, i).data() : still.data()), 0);
        ASSERT_EQ(w.Close(), 0);
        const std::vector<uint8_t> file = ReadAll(dir.filePath("k.flv"));
        std::vector<uint32_t> keys;
        uint32_t frame = 0;
        for (const FlvTag& t : ParseFlvTags(file)) {
            if (t.type != 0x09)
                continue;
            EXPECT_EQ(t.timeStamp, frame * 100);
            if (file[t.dataAt] == 0x13)
                keys.push_back(frame);
            ++frame;
        }
        EXPECT_EQ(frame, 25u);
        EXPECT_EQ(keys, c.keys);
    }
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, AviAndFlvReadBackExactlyAtEvenAndOddWidths)
{
    VELMAR_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    struct Case { QString codec; const char* ext; const char* probeCodec; int w, h; };
    const Case cases[] = {
        {QString(), "avi", "rawvideo", 64, 48},
        {QString(), "avi", "rawvideo", 37, 29},
        {QString(QChar(1)), "flv", "flashsv", 37, 29},
    };
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(15);
        const QString name = dir.filePath(QStringLiteral("v%1.%2").arg(c.w).arg(QLatin1String(c.ext)));
        CVideoFileWriter w;
        w.SetFileName(name);
        w.SetFormat(Format(c.w, c.h));
        ASSERT_EQ(w.Open(), 0) << w.GetErrorText().toStdString();
        QByteArray expected;
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t> f = Frame(c.w, c.h, i);
            ASSERT_EQ(w.WriteFrame(f.data()), 0);
            expected += TopDown(f, c.w, c.h);
        }
        ASSERT_EQ(w.Close(), 0);
        EXPECT_EQ(ProbeValue(name, "codec_name"), QLatin1String(c.probeCodec));
        EXPECT_EQ(ProbeValue(name, "width"), QString::number(c.w));
        EXPECT_EQ(ProbeValue(name, "height"), QString::number(c.h));
        EXPECT_EQ(ProbeValue(name, "r_frame_rate"), QStringLiteral("15/1"));
        EXPECT_EQ(ProbeValue(name, "nb_read_frames", true), QStringLiteral("20"));
        const QByteArray decoded = DecodeBgr24(name);
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected) << c.w << "x" << c.h << " " << c.ext;
    }
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, OpenDmlPartsStayReadable)
{
    VELMAR_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    UseCodec(QString());
    UseFrameRate(25);
    const QString name = dir.filePath("long.avi");
    CVideoFileWriter w;
    // About 3.5 KB a frame and 32 KB a part: the recording spans many RIFF parts.
    w.SetRiffLimit(32 * 1024);
    w.SetFileName(name);
    w.SetFormat(Format(37, 31));
    ASSERT_EQ(w.Open(), 0);
    QByteArray expected;
    for (int i = 0; i < 90; ++i) {
        const std::vector<uint8_t> f = Frame(37, 31, i);
        ASSERT_EQ(w.WriteFrame(f.data()), 0);
        expected += TopDown(f, 37, 31);
    }
    ASSERT_EQ(w.Close(), 0);
    EXPECT_GE(w.AviRiffParts(), 8);
    const std::vector<uint8_t> file = ReadAll(name);
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(ProbeValue(name, "nb_read_frames", true), QStringLiteral("90"));
    const QByteArray decoded = DecodeBgr24(name);
    EXPECT_TRUE(decoded == expected);
    UseFrameRate(30);
}
