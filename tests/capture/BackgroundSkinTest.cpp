#include "capture/BackgroundSkin.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "capture/VideoFrameComposer.h"

namespace {

// An 8 x 10 picture whose pixels name their own column and row (rows from the top).
QString WritePicture(const QTemporaryDir& dir)
{
    QImage image(8, 10, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixel(x, y, qRgba(0, x, y, 255));
    const QString path = dir.filePath("pic.png");
    EXPECT_TRUE(image.save(path));
    return path;
}

uint32_t LayerPixel(const VideoFrameComposer& composer, int layer, int x, int yFromBottom)
{
    return composer.Layer(layer).pixels[size_t(yFromBottom) * size_t(composer.OutputWidth()) + size_t(x)];
}

TEST(BackgroundSkin, PlacesThePicturesScreenOnTheCentredFrame)
{
    QTemporaryDir dir;
    WritePicture(dir);
    // Key names that read like commands: each stands once before the screen's lines and once
    // after them, so a name misread as a command changes something no later line sets again.
    struct Case {
        const char* name;
        bool onKeyLine;  // the name stands on the key's own line instead of the line after it
    };
    const Case cases[] = {
        {"Keypad 1", false}, {"B pic.png", false}, {"b pic.png", false}, {"s 9 9", false},
        {"o 7 7", false},    {"R 1", false},       {"s 9 9", true},      {"B pic.png", true},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        const std::string key5 = "K 5 0 10 2 1 1 2 2" + (c.onKeyLine ? " " + name + "\r\n" : "\r\n" + name + "\r\n");
        const std::string key6 = "K 6 0 11 2 3 3 4 4" + (c.onKeyLine ? " " + name + "\r\n" : "\r\n" + name + "\r\n");
        const std::string text = "B pic.png\r\n" + key5 + "s 4 6\r\no 2 1\r\n" + key6 + "R 3\r\n";
        // The file as the program writes it: every line ends in CR CR LF, read as CR LF.
        std::string written;
        for (char ch : text) {
            if (ch == '\n')
                written += '\r';
            written += ch;
        }
        const QString path = dir.filePath("keys.qsk");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(written.data(), qint64(written.size())), qint64(written.size()));
        file.close();
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (c.onKeyLine ? " on the key line" : "") + (fromFile ? " (file)" : ""));
            VideoFrameComposer composer;
            composer.SetOutputSize(20, 20);
            if (fromFile)
                LoadBackgroundSkin(composer, path, dir.path());
            else
                LoadBackgroundSkinText(composer, text, dir.path());
            const BackgroundLayer& l0 = composer.Layer(0);
            ASSERT_FALSE(l0.pixels.empty());
            EXPECT_EQ(l0.pictureWidth, 8);
            EXPECT_EQ(l0.pictureHeight, 10);
            EXPECT_EQ(l0.screenX, 2);
            EXPECT_EQ(l0.screenY, 1);
            EXPECT_EQ(l0.screenWidth, 4);
            EXPECT_EQ(l0.screenHeight, 6);
            // A 4 x 6 frame is centred at (8, 7) from the bottom left; its bottom-left pixel lies on
            // the screen's bottom-left pixel in the picture: column 2, row 6 from the top.
            EXPECT_EQ(LayerPixel(composer, 0, 8, 7), 0xFF000000u | (2u << 8) | 6u);
            EXPECT_EQ(LayerPixel(composer, 0, 11, 12), 0xFF000000u | (5u << 8) | 1u);
            EXPECT_EQ(LayerPixel(composer, 0, 0, 0), 0u) << "outside the picture is transparent";

            const BackgroundLayer& l1 = composer.Layer(1);
            ASSERT_FALSE(l1.pixels.empty()) << "R makes the turned layer";
            EXPECT_EQ(l1.pictureWidth, 10);
            EXPECT_EQ(l1.screenX, 1);
            EXPECT_EQ(l1.screenY, 2);
            EXPECT_EQ(l1.screenWidth, 6);
            EXPECT_EQ(l1.screenHeight, 4);
        }
    }
}

TEST(BackgroundSkin, FilesThatGiveNoLayers)
{
    QTemporaryDir dir;
    WritePicture(dir);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"region skin", "b pic.png\r\ns 4 6\r\n"},
        {"empty", ""},
        {"placement before any picture", "s 4 6\r\no 1 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoFrameComposer composer;
        composer.SetOutputSize(20, 20);
        LoadBackgroundSkinText(composer, c.text, dir.path());
        EXPECT_TRUE(composer.Layer(0).pixels.empty());
        EXPECT_TRUE(composer.Layer(1).pixels.empty());
    }
    VideoFrameComposer composer;
    composer.SetOutputSize(20, 20);
    LoadBackgroundSkin(composer, "None", dir.path());
    EXPECT_TRUE(composer.Layer(0).pixels.empty());
}

TEST(BackgroundSkin, ScreenPlacesAtTheEndsOfTheNumberRangeLeaveTheLayersTransparent)
{
    QTemporaryDir dir;
    WritePicture(dir);
    // Numbers a file may hold that put the picture's screen far outside any output: the layer
    // arithmetic must not overflow, and nothing of the picture shows.
    const char* const texts[] = {
        "B pic.png\r\ns 4 6\r\no 2147483647 2147483647\r\nR 1\r\n",
        "B pic.png\r\ns -2147483648 -2147483648\r\no 0 0\r\nR 1\r\n",
        "B pic.png\r\ns 2147483647 2147483647\r\no -2147483648 -2147483648\r\nR 1\r\n",
        "B pic.png\r\ns -2147483648 2147483647\r\no 2147483647 -2147483648\r\nR 1\r\n",
        "B pic.png\r\ns 2147483647 -2147483648\r\no -2147483648 2147483647\r\nR 1\r\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        VideoFrameComposer composer;
        composer.SetOutputSize(20, 20);
        LoadBackgroundSkinText(composer, text, dir.path());
        for (int layer = 0; layer < VideoFrameComposer::kLayerCount; ++layer) {
            ASSERT_FALSE(composer.Layer(layer).pixels.empty());
            for (uint32_t p : composer.Layer(layer).pixels)
                ASSERT_EQ(p, 0u) << "layer " << layer;
        }
    }
}

TEST(BackgroundSkin, AThirdPictureEndsReadingAndAMissingPictureIsTransparent)
{
    QTemporaryDir dir;
    WritePicture(dir);
    VideoFrameComposer composer;
    composer.SetOutputSize(20, 20);
    LoadBackgroundSkinText(composer, "B missing.png\r\ns 4 6\r\nB pic.png\r\ns 4 6\r\nB pic.png\r\ns 1 1\r\n", dir.path());
    const BackgroundLayer& l0 = composer.Layer(0);
    ASSERT_FALSE(l0.pixels.empty());
    EXPECT_EQ(l0.pictureWidth, 0);
    for (uint32_t p : l0.pixels)
        ASSERT_EQ(p, 0u);
    EXPECT_EQ(composer.Layer(1).screenWidth, 4) << "the third picture's lines are not read";
}

}  // namespace
