// The naming rule of screenshot files, written down once as a table for POSIX paths.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "capture/ScreenshotName.h"
#include "core/Settings.h"

namespace {

const QString kSection = QStringLiteral("Screenshot");

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class ScreenshotNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"Prompt", "Path", "Prefix", "Suffix", "Format", "Last", "LastDir"})
            WriteRegString(kSection, QString::fromLatin1(v), QString());
        root = dir.path() + QStringLiteral("/");
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(ScreenshotNameTest, NextNumberAfterTheLastFile)
{
    // "@" stands for the temporary folder. Expected "" means no proposal.
    struct Case {
        const char* last;
        const char* expected;
        std::vector<const char*> existing;
    } cases[] = {
        {"@Screen7.png", "@Screen8.png", {}},
        {"@Screen7.png", "@Screen10.png", {"Screen8.png", "Screen9.png"}},
        {"@img007x.bmp", "@img8.bmp", {}},             // leading zeros and the tail are dropped
        {"@photo.jpg", "@photo1.jpg", {"photo1.jpg"}},  // no number: not tested for existence
        {"@a-5.png", "@a-4.png", {}},                   // the sign belongs to the number
        {"@a 5.png", "@a6.png", {}},                    // blanks before the number are skipped
        {"@7.png", "@71.png", {}},                      // index 0 is never tried
        {"@x.jpeg", "", {}},                            // a five-character extension
        {"@x", "", {}},                                 // no extension
        {"@.png", "", {}},                              // no name
        {"shots/a1.png", "", {}},                       // not an absolute path
        {"", "", {}},
        {"@sub/b2.png", "@sub/b3.png", {}},
        {"@n2147483647.png", "@n2147483648.png", {}},   // the next number is not cut to an int
    };
    for (const Case& c : cases) {
        QTemporaryDir local;
        const QString base = local.path() + QStringLiteral("/");
        QDir().mkpath(base + QStringLiteral("sub"));
        for (const char* e : c.existing)
            Touch(base + QString::fromLatin1(e));
        WriteRegString(kSection, QStringLiteral("Last"), QString::fromLatin1(c.last).replace(QLatin1Char('@'), base));
        QString name;
        const bool made = MakeScreenshotName(name);
        const QString expected = QString::fromLatin1(c.expected).replace(QLatin1Char('@'), base);
        EXPECT_EQ(made, !expected.isEmpty()) << c.last;
        if (made) {
            EXPECT_EQ(name, expected) << c.last;
        }
    }
    WriteRegString(kSection, QStringLiteral("Last"), root + QStringLiteral("n99999999999.png"));
    QString name;
    ASSERT_TRUE(MakeScreenshotName(name));
    // Too large for an int at indexes 1 and 2: the first number that fits is read at index 3.
    EXPECT_EQ(name, root + QStringLiteral("n991000000000.png"));
}

TEST_F(ScreenshotNameTest, FirstFreeNumberedNameWithoutPrompt)
{
    WriteRegInt(kSection, QStringLiteral("Prompt"), 0);
    WriteRegString(kSection, QStringLiteral("Path"), dir.path());  // no trailing '/': one is added
    WriteRegString(kSection, QStringLiteral("Prefix"), QStringLiteral("s"));
    WriteRegString(kSection, QStringLiteral("Suffix"), QStringLiteral("_x"));
    WriteRegInt(kSection, QStringLiteral("Format"), 2);
    QString name;
    ASSERT_TRUE(MakeScreenshotName(name));
    EXPECT_EQ(name, root + QStringLiteral("s1_x.png"));
    Touch(root + QStringLiteral("s1_x.png"));
    QDir().mkpath(root + QStringLiteral("s2_x.png"));  // a folder takes the name too
    ASSERT_TRUE(MakeScreenshotName(name));
    EXPECT_EQ(name, root + QStringLiteral("s3_x.png"));

    // Formats outside the table write BMP.
    WriteRegInt(kSection, QStringLiteral("Format"), 9);
    ASSERT_TRUE(MakeScreenshotName(name));
    EXPECT_EQ(name, root + QStringLiteral("s1_x.bmp"));
    WriteRegInt(kSection, QStringLiteral("Format"), 1);
    WriteRegString(kSection, QStringLiteral("Path"), root);
    ASSERT_TRUE(MakeScreenshotName(name));
    EXPECT_EQ(name, root + QStringLiteral("s1_x.jpg"));
}

TEST(ScreenshotPath, Parts)
{
    const ScreenshotPathParts p = SplitScreenshotPath(QStringLiteral("/a/b.c/shot.v1.png"));
    EXPECT_EQ(p.folder, QStringLiteral("/a/b.c/"));
    EXPECT_EQ(p.name, QStringLiteral("shot.v1"));
    EXPECT_EQ(p.extension, QStringLiteral(".png"));
    EXPECT_EQ(ScreenshotFolderOf(QStringLiteral("/a/x.png")), QStringLiteral("/a/"));
    int n = 0;
    EXPECT_FALSE(ReadNumberAt(QStringLiteral("ab-"), 2, n));
    EXPECT_TRUE(ReadNumberAt(QStringLiteral("a+12b"), 1, n));
    EXPECT_EQ(n, 12);
}

}  // namespace
