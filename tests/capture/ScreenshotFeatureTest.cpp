// The view's screenshot commands: files in the chosen format, the clipboard picture, and settings
// that change only after a successful save.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "capture/ImageFile.h"
#include "capture/ScreenshotFeature.h"
#include "capture/ScreenshotName.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "screen/ChildView.h"
#include "tests/capture/FullFolder.h"
#include "tests/capture/ImageDecode.h"
#include "tests/support/FakeShellServices.h"

namespace {

const QString kSection = QStringLiteral("Screenshot");

// Fills the view's frame: each pixel says where it is, the top row is marked.
void PaintFrame(CChildView& view)
{
    FrameBits bits = view.GetFrameBits();
    ASSERT_NE(bits.bits, nullptr);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
            bits.bits[size_t(bits.height - 1 - y) * size_t(bits.width) + size_t(x)] =
                (y == 0 ? 0xFF0000u : uint32_t(x & 0xFF) << 8) | uint32_t(y & 0xFF);
}

class ScreenshotFeatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"Prompt", "Path", "Prefix", "Suffix", "Format", "Last", "LastDir"})
            WriteRegString(kSection, QString::fromLatin1(v), QString());
        PaintFrame(view);
    }
    ScopedFakeShell scoped;
    FakeShellServices& shell = scoped.shell;
    CChildView view;
    ScreenshotFeature feature{view};
    QTemporaryDir dir;
};

TEST_F(ScreenshotFeatureTest, PromptedSaveWritesTheChosenFormatAndRemembersIt)
{
    // The dialog starts on the proposed name's type (PNG from Last); a bare name left with that
    // type takes its extension.
    WriteRegString(kSection, QStringLiteral("Last"), dir.filePath(QStringLiteral("shot4.png")));
    shell.saveFile = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_SAVE));
    ASSERT_FALSE(shell.saveQuestions.empty());
    EXPECT_EQ(shell.saveQuestions.back().startPath, dir.filePath(QStringLiteral("shot5.png")));
    EXPECT_EQ(shell.saveQuestions.back().filter, QStringLiteral("BMP (*.bmp);;JPEG (*.jpg);;PNG (*.png)"));
    EXPECT_EQ(shell.saveQuestions.back().initialFilter, QStringLiteral("PNG (*.png)"));
    const QString written = dir.filePath(QStringLiteral("chosen.png"));
    const DecodedPicture back = DecodePngFile(written);
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.width, view.FrameBuffer().Width());
    EXPECT_EQ(back.At(0, 0), 0xFF0000u);  // the top row on top
    EXPECT_EQ(back.At(5, 3), 0x000503u);
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")), written);
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("LastDir")), dir.path() + QStringLiteral("/"));

    // A name with a known extension keeps it: JPEG.
    shell.saveFile = dir.filePath(QStringLiteral("other.JPG"));
    feature.OnSaveScreenshot();
    const DecodedPicture jpeg = DecodeJpegFile(shell.saveFile);
    ASSERT_TRUE(jpeg.Valid());
    EXPECT_EQ(jpeg.height, view.FrameBuffer().Height());

    // The user picks JPEG and types a bare name: a JPEG file under that name with ".jpg".
    shell.saveFile = dir.filePath(QStringLiteral("pic"));
    shell.saveFilter = QStringLiteral("JPEG (*.jpg)");
    feature.OnSaveScreenshot();
    EXPECT_TRUE(DecodeJpegFile(dir.filePath(QStringLiteral("pic.jpg"))).Valid());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pic.png"))));
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")), dir.filePath(QStringLiteral("pic.jpg")));
    // That name proposes pic1.jpg next, and the dialog starts on JPEG.
    shell.saveFilter.clear();
    shell.saveFile.clear();
    feature.OnSaveScreenshot();
    EXPECT_EQ(shell.saveQuestions.back().startPath, dir.filePath(QStringLiteral("pic1.jpg")));
    EXPECT_EQ(shell.saveQuestions.back().initialFilter, QStringLiteral("JPEG (*.jpg)"));

    // No name to propose: the folder of the last one and the type of the "Format" setting.
    WriteRegString(kSection, QStringLiteral("Last"), QStringLiteral("relative.png"));
    WriteRegString(kSection, QStringLiteral("LastDir"), dir.path() + QStringLiteral("/"));
    WriteRegInt(kSection, QStringLiteral("Format"), kImagePng);
    feature.OnSaveScreenshot();
    EXPECT_EQ(shell.saveQuestions.back().startPath, dir.path() + QStringLiteral("/"));
    EXPECT_EQ(shell.saveQuestions.back().initialFilter, QStringLiteral("PNG (*.png)"));
    EXPECT_TRUE(shell.notices.empty());  // every save was written
}

// A name typed in the dialog with an extension of a known type, in any spelling and letter case,
// is saved under that name in that type, whatever type the dialog shows.
TEST_F(ScreenshotFeatureTest, ATypedExtensionIsKeptAndGivesTheType)
{
    struct Case {
        const char* typed;
        const char* shownType;
        const char* written;
        int format;
    } cases[] = {
        {"pic4.jpeg", "PNG (*.png)", "pic4.jpeg", kImageJpeg}, {"a.JPEG", "BMP (*.bmp)", "a.JPEG", kImageJpeg},
        {"b.Jpe", "PNG (*.png)", "b.Jpe", kImageJpeg},         {"c.JPG", "PNG (*.png)", "c.JPG", kImageJpeg},
        {"d.Png", "JPEG (*.jpg)", "d.Png", kImagePng},         {"e.BMP", "PNG (*.png)", "e.BMP", kImageBmp},
        {"f.gif", "PNG (*.png)", "f.gif.png", kImagePng},      {"g.jpeg.txt", "BMP (*.bmp)", "g.jpeg.txt.bmp", kImageBmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        shell.saveFile = dir.filePath(QString::fromLatin1(c.typed));
        shell.saveFilter = QString::fromLatin1(c.shownType);
        feature.OnSaveScreenshot();
        const QString written = dir.filePath(QString::fromLatin1(c.written));
        EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")).toStdString(), written.toStdString());
        const DecodedPicture back = c.format == kImageJpeg ? DecodeJpegFile(written)
                                    : c.format == kImagePng ? DecodePngFile(written)
                                                            : DecodeBmpFile(written);
        EXPECT_TRUE(back.Valid());
        EXPECT_EQ(back.height, view.FrameBuffer().Height());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
        QFile::remove(written);
    }
}

// The texts of the boxes shown so far, and that each is a warning about the screenshot.
std::vector<std::string> NoticeTexts(const FakeShellServices& shell)
{
    std::vector<std::string> texts;
    for (const FakeShellServices::Notice& n : shell.notices) {
        EXPECT_EQ(n.caption, QStringLiteral("Screenshot"));
        EXPECT_EQ(n.icon, NoticeIcon::Warning);
        texts.push_back(n.text.toStdString());
    }
    return texts;
}

TEST_F(ScreenshotFeatureTest, FailedSaveLeavesNoFileAndNoChangedSettings)
{
    const QString last = dir.filePath(QStringLiteral("keep1.bmp"));
    WriteRegString(kSection, QStringLiteral("Last"), last);
    WriteRegString(kSection, QStringLiteral("LastDir"), QStringLiteral("/somewhere/"));
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    shell.saveFile = dir.filePath(QStringLiteral("file/shot.png"));
    feature.OnSaveScreenshot();
    EXPECT_FALSE(QFile::exists(shell.saveFile));
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")), last);
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("LastDir")), QStringLiteral("/somewhere/"));
    // The user is told, with the system's reason.
    EXPECT_EQ(NoticeTexts(shell), std::vector<std::string>{"Failed to save the screenshot (Not a directory)."});

    // Cancelled: nothing at all.
    shell.saveFile.clear();
    feature.OnSaveScreenshot();
    EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")), last);
    EXPECT_EQ(shell.notices.size(), 1u);
}

TEST_F(ScreenshotFeatureTest, AFullDiskKeepsTheReplacedFileAndTheSettings)
{
    FullFolder full;
    if (!full.Ready())
        GTEST_SKIP() << full.SkipReason();
    const QString last = dir.filePath(QStringLiteral("keep1.bmp"));
    WriteRegString(kSection, QStringLiteral("Last"), last);
    WriteRegString(kSection, QStringLiteral("LastDir"), QStringLiteral("/somewhere/"));
    const QString old = full.FilePath(QStringLiteral("old.png"));
    const QByteArray oldBytes(5000, 'o');
    ASSERT_TRUE(FullFolder::PutFile(old, oldBytes));
    ASSERT_TRUE(full.Fill());
    // Over the old file, then under a new name.
    for (const QString& name : {old, full.FilePath(QStringLiteral("new.png"))}) {
        shell.saveFile = name;
        feature.OnSaveScreenshot();
        EXPECT_EQ(ReadRegString(kSection, QStringLiteral("Last")), last) << name.toStdString();
        EXPECT_EQ(ReadRegString(kSection, QStringLiteral("LastDir")), QStringLiteral("/somewhere/"));
    }
    // A numbered name without the prompt.
    WriteRegInt(kSection, QStringLiteral("Prompt"), 0);
    WriteRegString(kSection, QStringLiteral("Path"), full.Path());
    feature.OnSaveScreenshot();
    EXPECT_EQ(FullFolder::ReadAll(old), oldBytes);
    EXPECT_EQ(full.Entries(), QStringList{QStringLiteral("old.png")});
    // Each failed save told the user why, so none is taken for saved.
    EXPECT_EQ(NoticeTexts(shell),
              std::vector<std::string>(3, "Failed to save the screenshot (No space left on device)."));
}

TEST_F(ScreenshotFeatureTest, NumberedSaveWithoutPromptAsksNothing)
{
    WriteRegInt(kSection, QStringLiteral("Prompt"), 0);
    WriteRegString(kSection, QStringLiteral("Path"), dir.path());
    WriteRegString(kSection, QStringLiteral("Prefix"), QStringLiteral("p"));
    WriteRegInt(kSection, QStringLiteral("Format"), 0);
    feature.OnSaveScreenshot();
    feature.OnSaveScreenshot();
    EXPECT_TRUE(shell.saveQuestions.empty());
    EXPECT_TRUE(DecodeBmpFile(dir.filePath(QStringLiteral("p1.bmp"))).Valid());
    EXPECT_TRUE(DecodeBmpFile(dir.filePath(QStringLiteral("p2.bmp"))).Valid());
    EXPECT_TRUE(ReadRegString(kSection, QStringLiteral("Last")).isEmpty());  // only the prompt remembers
    EXPECT_TRUE(shell.notices.empty());
}

// Without the prompt nobody is asked for a name: when every numbered name is taken the user is
// told which, and nothing is written.
TEST_F(ScreenshotFeatureTest, NumberedSaveWithEveryNameTakenSaysSo)
{
    struct Limit {
        int previous = SetScreenshotNumberLimit(3);
        ~Limit() { SetScreenshotNumberLimit(previous); }
    } limit;
    WriteRegInt(kSection, QStringLiteral("Prompt"), 0);
    WriteRegString(kSection, QStringLiteral("Path"), dir.path());
    WriteRegString(kSection, QStringLiteral("Prefix"), QStringLiteral("shot"));
    WriteRegInt(kSection, QStringLiteral("Format"), 2);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_SAVE));
    ASSERT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(shell.notices.empty());
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_SAVE));
    EXPECT_TRUE(shell.saveQuestions.empty());
    EXPECT_EQ(NoticeTexts(shell), std::vector<std::string>{QStringLiteral(
                                      "Failed to save the screenshot (every name from %1 to shot3.png is taken).")
                                      .arg(dir.filePath(QStringLiteral("shot1.png")))
                                      .toStdString()});
    EXPECT_EQ(shell.notices.back().caption, QStringLiteral("Screenshot"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    // A name freed again is taken without a word.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("shot2.png"))));
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_SAVE));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("shot2.png"))));
    EXPECT_EQ(shell.notices.size(), 1u);
}

TEST_F(ScreenshotFeatureTest, CopyPutsTheFrameAtOneToOneOnTheClipboard)
{
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(feature.OnCommand(ID_SCREENSHOT_CLIPBOARD));
    const QImage image = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(view.FrameBuffer().Width(), view.FrameBuffer().Height()));
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(image.pixel(7, 2) & 0xFFFFFFu, 0x000702u);
    // The request is used up by that one paint.
    EXPECT_FALSE(feature.CopyPendingToClipboard());
}

TEST_F(ScreenshotFeatureTest, CommandsNeedAPhoneAndLeaveTheModesToTheFrame)
{
    CommandState state;
    ASSERT_TRUE(feature.OnUpdateCommand(ID_SCREENSHOT_SAVE, state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(feature.OnUpdateCommand(ID_SCREENSHOT_CLIPBOARD, state));
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(feature.OnCommand(ID_SCREENSHOT_COPY_MODE));
    EXPECT_FALSE(feature.OnCommand(ID_SCREENSHOT_SAVE_MODE));
    EXPECT_FALSE(feature.OnUpdateCommand(ID_SCREENSHOT_SAVE_MODE, state));
}

}  // namespace
