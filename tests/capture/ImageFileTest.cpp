// Screenshot files decode back to the frame they were made from, top row on top, and a failed
// write leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "capture/ImageFile.h"
#include "tests/TestDeadline.h"
#include "tests/capture/FullFolder.h"
#include "tests/capture/ImageDecode.h"

namespace {

// A bottom-up frame whose pixels say where they are: smooth enough for JPEG to keep, with a
// marked top row.
std::vector<uint32_t> PatternFrame(int w, int h)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = uint32_t(x * 255 / (w - 1));
            const uint32_t g = uint32_t(y * 255 / (h - 1));
            const uint32_t b = y < 4 ? 0xF0u : 0x20u;  // the top rows stand out
            px[size_t(h - 1 - y) * size_t(w) + size_t(x)] = 0xAB000000u | r << 16 | g << 8 | b;
        }
    return px;
}

uint32_t TopDown(const std::vector<uint32_t>& bottomUp, int w, int h, int x, int y)
{
    return bottomUp[size_t(h - 1 - y) * size_t(w) + size_t(x)] & 0xFFFFFFu;
}

int Channel(uint32_t p, int shift)
{
    return int((p >> shift) & 0xFF);
}

struct FormatCase {
    int format;
    const char* file;
    const char* magick;
    int tolerance;      // largest channel difference allowed (JPEG blurs the sharp edge of the top rows)
    int meanTolerance;  // largest mean channel difference allowed
};

class ImageFileFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageFileFormats, FileDecodesBackToTheFrame)
{
    const FormatCase c = GetParam();
    constexpr int w = 37, h = 23;  // odd width: BMP rows are padded
    const std::vector<uint32_t> frame = PatternFrame(w, h);
    CImage24 image;
    ASSERT_TRUE(image.CreateFrom32(frame.data(), w, h));
    image.SetJpegQuality(90);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(image.Save(path, c.format));

    DecodedPicture back = c.format == kImagePng    ? DecodePngFile(path)
                          : c.format == kImageJpeg ? DecodeJpegFile(path)
                                                   : DecodeBmpFile(path);
    ASSERT_TRUE(back.Valid());
    ASSERT_EQ(back.width, w);
    ASSERT_EQ(back.height, h);
    int worst = 0;
    int64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(Channel(back.At(x, y), shift) - Channel(TopDown(frame, w, h, x, y), shift));
                worst = std::max(worst, d);
                sum += d;
            }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_LE(sum / (w * h * 3), c.meanTolerance);
    // Top row on top: the marked rows are the first rows of the decoded picture.
    EXPECT_GT(Channel(back.At(w / 2, 0), 0), 0xC0);
    EXPECT_LT(Channel(back.At(w / 2, h - 1), 0), 0x50);

    // An outside reader agrees on format and size.
    const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
    if (identify.isEmpty())
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    QProcess p;
    p.start(identify, {QStringLiteral("-format"), QStringLiteral("%m %w %h"), path});
    ASSERT_TRUE(p.waitForFinished(TestDeadline(kDefaultWaitMs)));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).trimmed(),
              QStringLiteral("%1 %2 %3").arg(QLatin1String(c.magick)).arg(w).arg(h));
}

INSTANTIATE_TEST_SUITE_P(All, ImageFileFormats,
                         ::testing::Values(FormatCase{kImageBmp, "shot.bmp", "BMP3", 0, 0},
                                           FormatCase{kImageJpeg, "shot.jpg", "JPEG", 64, 3},
                                           FormatCase{kImagePng, "shot.png", "PNG", 0, 0}));

TEST(ImageFile, ExtensionTable)
{
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"1.png", kImagePng},      {"shot.PNG", kImagePng},   {"/a/b/c.bmp", kImageBmp}, {"x.JpG", kImageJpeg},
        {".png", -1},              {"png", -1},               {"", -1},                  {"x.jpeg", kImageJpeg},
        {"x.JPEG", kImageJpeg},    {"x.Jpe", kImageJpeg},     {"y.Bmp", kImageBmp},      {"/a/.jpeg", -1},
        {"/a.png/shot", -1},       {"a.png.txt", -1},         {"/tmp/shot", -1},         {"a.gif", -1},
        {"a.xjpeg", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageFormatFromExtension(QString::fromLatin1(c.name), -1), c.expected) << c.name;
    EXPECT_EQ(ImageFormatFromExtension(QStringLiteral("a.gif"), 7), 7);

    // The save dialog's file types, and a chosen name completed with the chosen type.
    EXPECT_EQ(ImageFormatFilters(), QStringLiteral("BMP (*.bmp);;JPEG (*.jpg);;PNG (*.png)"));
    for (int i = 0; i < kImageFormatCount; ++i)
        EXPECT_EQ(ImageFormatFromFilter(ImageFormatFilter(i), -1), i);
    EXPECT_EQ(ImageFormatFromFilter(QStringLiteral("GIF (*.gif)"), -1), -1);
    EXPECT_EQ(ImageFormatFromFilter(QString(), 2), 2);
    struct Completion {
        const char* chosen;
        int format;
        const char* written;
    } completions[] = {
        {"/a/pic", kImageJpeg, "/a/pic.jpg"},      {"/a/pic", kImagePng, "/a/pic.png"},
        {"/a/pic", kImageBmp, "/a/pic.bmp"},       {"/a/pic.PNG", kImageJpeg, "/a/pic.PNG"},
        {"/a/pic.bmp", kImagePng, "/a/pic.bmp"},   {"/a/pic.gif", kImagePng, "/a/pic.gif.png"},
        {"/a/pic.jpeg", kImagePng, "/a/pic.jpeg"}, {"/a/pic", -1, "/a/pic"},
        {"", kImagePng, ""},
    };
    for (const Completion& c : completions)
        EXPECT_EQ(CompleteImagePath(QString::fromLatin1(c.chosen), c.format), QString::fromLatin1(c.written))
            << c.chosen << " " << c.format;
}

TEST(ImageFile, ConversionKeepsRowOrderAndDropsTheTopByte)
{
    const uint32_t px[4] = {0xFF112233u, 0x00445566u, 0x12778899u, 0x00AABBCCu};
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertPixels32To24(px, 2, 2, out));
    const std::vector<uint8_t> expected = {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA};
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(ConvertPixels32To24(px, 0, 2, out));
    EXPECT_FALSE(ConvertPixels32To24(nullptr, 2, 2, out));
}

TEST(ImageFile, BadSizesAreRefusedWithoutEndingTheProcess)
{
    CImage24 image;
    EXPECT_FALSE(image.Create(std::vector<uint8_t>(5), 2, 1));
    EXPECT_FALSE(image.IsValid());
    EXPECT_TRUE(image.EncodePng().empty());
    EXPECT_TRUE(image.EncodeJpeg().empty());
    // Taller than JPEG can describe: libjpeg is never asked, PNG still works.
    std::vector<uint8_t> tall(size_t(CImage24::kMaxJpegSide + 1) * 3, 0x80);
    ASSERT_TRUE(image.Create(std::move(tall), 1, CImage24::kMaxJpegSide + 1));
    EXPECT_TRUE(image.EncodeJpeg().empty());
    EXPECT_FALSE(image.EncodePng().empty());
}

// Stitched pictures may be over a million rows tall; PNG keeps every row.
TEST(ImageFile, PngKeepsPicturesTallerThanAMillionRows)
{
    constexpr int h = 1000001;
    CImage24 image;
    ASSERT_TRUE(image.Create(std::vector<uint8_t>(size_t(h) * 3, 0x40), 1, h));
    const std::vector<uint8_t> png = image.EncodePng();
    ASSERT_GE(png.size(), 24u);
    // IHDR: width at bytes 16-19 and height at 20-23, big-endian.
    const uint32_t height = uint32_t(png[20]) << 24 | uint32_t(png[21]) << 16 | uint32_t(png[22]) << 8 | png[23];
    EXPECT_EQ(height, uint32_t(h));
}

// Noise compresses badly: the JPEG output grows several times while it is written.
TEST(ImageFile, LargeJpegOutputDecodesBack)
{
    constexpr int w = 640, h = 480;
    std::vector<uint32_t> px(size_t(w) * h);
    uint32_t seed = 7;
    for (uint32_t& p : px) {
        seed = seed * 1664525u + 1013904223u;
        p = seed >> 8;
    }
    CImage24 image;
    ASSERT_TRUE(image.CreateFrom32(px.data(), w, h));
    image.SetJpegQuality(90);
    const std::vector<uint8_t> jpeg = image.EncodeJpeg();
    ASSERT_GT(jpeg.size(), 4u * 64 * 1024);
    int dw = 0, dh = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodeJpegBytes(QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())), dw, dh, rgb));
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF); // ends with the end-of-image marker
    EXPECT_EQ(jpeg.back(), 0xD9);
}

TEST(ImageFile, FailedWriteLeavesNoFile)
{
    const uint32_t px[4] = {1, 2, 3, 4};
    CImage24 image;
    ASSERT_TRUE(image.CreateFrom32(px, 2, 2));
    QTemporaryDir dir;
    // A folder that is a file: fails for every user.
    QFile blocker(dir.filePath(QStringLiteral("notafolder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (int format : {kImageBmp, kImageJpeg, kImagePng})
        EXPECT_FALSE(image.Save(dir.filePath(QStringLiteral("notafolder/shot.png")), format));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("notafolder")});
}

// A full disk: every format fails, the file it would replace keeps its bytes, and no file (not
// even a temporary) is left under a new name.
TEST(ImageFile, FullDiskKeepsTheOldFileAndAddsNone)
{
    FullFolder full;
    if (!full.Ready())
        GTEST_SKIP() << full.SkipReason();
    constexpr int w = 64, h = 48;
    const std::vector<uint32_t> frame = PatternFrame(w, h);
    CImage24 image;
    ASSERT_TRUE(image.CreateFrom32(frame.data(), w, h));
    const QString old = full.FilePath(QStringLiteral("shot.png"));
    const QByteArray oldBytes(5000, 'o');
    ASSERT_TRUE(FullFolder::PutFile(old, oldBytes));
    ASSERT_TRUE(full.Fill());
    for (int format : {kImageBmp, kImageJpeg, kImagePng}) {
        EXPECT_FALSE(image.Save(old, format)) << format;
        EXPECT_FALSE(image.Save(full.FilePath(QStringLiteral("new.png")), format)) << format;
    }
    EXPECT_EQ(FullFolder::ReadAll(old), oldBytes);
    EXPECT_EQ(full.Entries(), QStringList{QStringLiteral("shot.png")});
}

TEST(ImageFile, ReadOnlyFolderLeavesNoFile)
{
    const uint32_t px[4] = {1, 2, 3, 4};
    CImage24 image;
    ASSERT_TRUE(image.CreateFrom32(px, 2, 2));
    QTemporaryDir dir;
    // A read-only folder: nothing written, nothing left behind (no temporary either).
    const QString ro = dir.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(ro));
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString folder = ro;
    QFile probe(ro + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        // This user writes into read-only folders; a process folder refuses new files to anyone.
        probe.close();
        probe.remove();
        folder = QStringLiteral("/proc/self");
    }
    EXPECT_FALSE(image.Save(folder + QStringLiteral("/shot.png"), kImagePng));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/shot.png")));
    EXPECT_TRUE(QDir(ro).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
