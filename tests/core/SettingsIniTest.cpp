// The settings files read from their bytes in memory, held against QSettings reading the same
// bytes from a file: hand-written files with every form QSettings knows (and the broken ones it
// reads anyway), files QSettings wrote itself, and many files made of the characters that matter.
#include <random>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include "core/SettingsIni.h"

namespace {

// key as QSettings looks it up: without leading, trailing or doubled slashes.
QString Normalized(const QString& key)
{
    // Example: "/a//b/" splits into "a" and "b" and joins as "a/b". A key made only of slashes
    // becomes empty, and the check below skips it.
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// Prints a QVariant through QDebug, so a failure shows both its type and its value.
std::string Show(const QVariant& v)
{
    QString text;
    QDebug(&text) << v;
    return text.toStdString();
}

// Writes each byte string to a file in a temporary folder, then checks that ParseSettingsIni,
// given the same bytes directly, yields the keys and typed values that QSettings reads from that
// file.
class SettingsIniTest : public ::testing::Test {
protected:
    // Each file under a name of its own: QSettings keeps what it read of a name.
    QString Put(const QByteArray& bytes)
    {
        // The pre-increment makes the first name case-1.conf. The counter starts at 0 with each
        // fixture, and each fixture also gets a new folder.
        const QString path = dir_.filePath(QStringLiteral("case-%1.conf").arg(++count_));
        QFile file(path);
        // A failed open or a short write only marks the test as failed; the path is returned
        // either way.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    // Every key QSettings lists, with its value, read the same from the bytes.
    void ExpectReadAsQSettingsReads(const QByteArray& bytes)
    {
        const QString path = Put(bytes);
        const QSettings settings(path, QSettings::IniFormat);
        const QHash<QString, QVariant> parsed = ParseSettingsIni(bytes);
        QStringList keys = settings.allKeys();
        QStringList ours = parsed.keys();
        // Sorts both lists, because QHash keys come in no set order.
        keys.sort();
        ours.sort();
        // Uses EXPECT rather than ASSERT, so the per-key value checks still run after a key-list
        // mismatch.
        EXPECT_EQ(ours, keys) << "file: " << bytes.toStdString();
        for (const QString& key : keys) {
            if (Normalized(key).isEmpty())
                continue;  // QSettings looks up no empty key
            const QVariant expected = settings.value(key);
            // Looks up the parsed value under the normalized key, the form QSettings itself looks
            // keys up by.
            const QVariant got = parsed.value(Normalized(key));
            // Requires the same metaType as well as equality, so a value of another type that
            // still compares equal counts as a failure.
            EXPECT_TRUE(got.metaType() == expected.metaType() && got == expected)
                << "key " << key.toStdString() << ": " << Show(got) << " instead of " << Show(expected)
                << "\nfile: " << bytes.toStdString();
        }
    }

    // The temporary folder and every case file in it are removed when the fixture is destroyed.
    QTemporaryDir dir_;
    int count_ = 0;
};

TEST_F(SettingsIniTest, HandWrittenFilesReadAsQSettingsReadsThem)
{
    // Stops the test at once if the temporary folder could not be made, since every case would
    // fail to be written.
    ASSERT_TRUE(dir_.isValid());
    // These files cover empty input, sections that differ only by case, comments, CR and CRLF line
    // ends, escapes, line continuations, lists, @-typed values, percent-encoded and backslashed
    // keys, repeated sections and keys, lines without an equals sign, and bytes that are not valid
    // UTF-8.
    const QByteArray files[] = {
        "",
        "Zoom=2\n",
        "[General]\nZoom=2\n[Window]\nLeft=10\nTop = 20 \n",
        "\xef\xbb\xbf[%General]\nZoom=3\n",
        "[general]\na=1\n[GENERAL]\nb=2\n",
        "[%General]\nx=1\n[%GENERAL]\ny=2\n",
        "  ; a comment\n[S]\n; another\nk=v ; trailing comment\nk2=\"a;b\"\n",
        "[S]\nk=v\r\nk2=w\r\n\r\n[T]\rk=u\r",
        "[S]\nquoted=\"  spaced  \"\nplain=  spaced  \ntabs=\t a \t\n",
        "[S]\nesc=a\\tb\\nc\\\\d\\\"e\\?f\\'g\\ah\\bi\\fj\\vk\\rl\n",
        "[S]\nhex=\\x41\\x263a\\x\\xZ\noct=\\101\\0\\777x\\8\n",
        "[S]\ncut=abc\\\ndef\ncut2=abc\\\r\ndef\nend=abc\\",
        "[S]\nlist=a, b ,c\nquotedList=\"a, b\", \" c \"\nempty=,\none=a,\n",
        "[S]\nlist=@Invalid(), x\nat=@@x\natList=@@a, @@b\nmixed=@@a, @Size(1 2)\n",
        "[S]\nbytes=@ByteArray(\\0\\x1\\xff abc)\nbroken=@ByteArray(abc\n",
        "[S]\nrect=@Rect(1 2 3 4)\nsize=@Size(5 6)\npoint=@Point(-7 8)\nbad=@Size(1 2 3)\nodd=@Size(1) 2)\n",
        "[S]\ninvalid=@Invalid()\nstring=@String(a\\0b)\nunknown=@Unknown(x)\nat=@\n",
        "[S]\nvariant=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\bQVariantMap\\0\\0\\0\\0)\nshort=@Variant(\\0)\n",
        "[S]\nvariant=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\ndt=@DateTime(garbage)\n",
        "[a%2Fb]\nk%3Dx=1\nk%U00e9=2\n%U0041%41=3\nbad%zz=4\nbad%U12=5\nend%=6\n",
        "[a\\b]\nc\\d=1\n[a]\nb\\c\\d=2\n[General]\na\\b\\c\\d=3\n",
        "[S]\nk=1\n[T]\nk=2\n[S]\nk=3\nj=4\n",
        "[S]\nk=1\nk=2\n",
        "[Unclosed\nk=1\n[ spaced ]\nk=2\n[]\nk=3\n[x]y]\nk=4\n",
        "no equals here\n[S]\njunk\nk=v=w\n=empty key\n",
        "[S]\nk=\"multi\nline\"\nj=\"unclosed\n",
        "[S]\nutf=\xc3\xa9t\xc3\xa9\ncut=\"\xc3\"\\x41\nend=\xc3\nbad=\xff\xfe\nkey\xc3\xa9=1\n",
        "[S]\nk = = v\nk2==\n\"quoted key\"=1\n",
        "[Section With Spaces]\nKey With Spaces = Value With Spaces \n",
        "\n\n   \n[S]\n   k=v\n\t\tj=w\n",
    };
    for (const QByteArray& file : files)
        ExpectReadAsQSettingsReads(file);
}

TEST_F(SettingsIniTest, FilesQSettingsWroteReadAsItReadsThem)
{
    ASSERT_TRUE(dir_.isValid());
    const QString path = dir_.filePath(QStringLiteral("written.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Zoom", 2);
        settings.setValue("General/Nested", "x");
        settings.setValue("general/Key", "lower");
        // Puts quotes, separators, a backslash and control characters into one value, so the file
        // holds QSettings's escaped form of each.
        settings.setValue("Window/Title", QString::fromUtf8("Caf\xc3\xa9 \"quoted\" ; = , \\ \t\n\r\a\b\f\v"));
        settings.setValue("Window/Leading", "  spaced  ");
        settings.setValue("Window/At", "@Size(1 2)");
        // A leading NUL, and a control character followed by letters that could be read as hex
        // digits, test where an escape ends.
        settings.setValue("Window/Nul", QString(QChar(0)) + "a");
        settings.setValue("Window/Hexish", QString(QChar(1)) + "ab");
        settings.setValue("Window/Wide", QString(QChar(0x263a)));
        settings.setValue("List/Strings", QStringList{"a", "b, c", " d ", "@e", ""});
        settings.setValue("List/Empty", QStringList{});
        settings.setValue("List/One", QStringList{"only"});
        settings.setValue("List/Variants", QVariantList{1, "two", QSize(3, 4)});
        // Builds every byte value from 0 to 255 once, so the stored byte array covers all of them.
        settings.setValue("Bytes/All", [] {
            QByteArray all;
            for (int i = 0; i < 256; ++i)
                all.append(char(i));
            return all;
        }());
        settings.setValue("Shapes/Rect", QRect(1, -2, 3, 4));
        settings.setValue("Shapes/Size", QSize(640, 360));
        settings.setValue("Shapes/Point", QPoint(-5, 6));
        settings.setValue("Variant/Map", QVariantMap{{"a", 1}, {"b", QStringList{"x", "y"}}});
        settings.setValue("Variant/Time", QDateTime(QDate(2024, 2, 29), QTime(12, 30, 15, 250), Qt::UTC));
        settings.setValue("Variant/Double", 0.1);
        settings.setValue("Variant/Bool", true);
        settings.setValue("Variant/Invalid", QVariant());
        settings.setValue(QString::fromUtf8("Keys/with space%and\xc3\xa9\xe2\x98\xba"), 7);
        settings.setValue("Keys/a=b;c", 8);
        settings.setValue("Deep/er/and/deeper", 9);
        // sync forces the write, and the status check makes sure the file really exists before its
        // bytes are compared.
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Goes through Put, so QSettings reads these bytes again from a new file name rather than
    // reusing what it holds for written.conf.
    ExpectReadAsQSettingsReads(file.readAll());
}

// Files made at random of the characters that steer the reading, and of plain ones.
TEST_F(SettingsIniTest, FilesOfTheCharactersThatMatterReadAsQSettingsReadsThem)
{
    ASSERT_TRUE(dir_.isValid());
    // The pieces mix section brackets, separators, quotes, escape starts, percent codes, @-type
    // prefixes, lone UTF-8 bytes and whole lines.
    static const char* const kPieces[] = {
        "[",   "]",   "=",  "\n", "\r", ";", "\"", ",",  "\\", " ",  "\t",        "%",          "%U", "%41",
        "a",   "B",   "1",  "@",  "@@", "/", "\\x", "41", "\\0", "general", "\xc3", "\xa9", "@ByteArray(",
        "@Size(", ")", "\xef\xbb\xbf", "k=", "[S]\n", "@Invalid()",
    };
    // A fixed seed makes every run produce the same 2000 files, so a failing file can be
    // reproduced.
    std::mt19937 random(20240229);
    std::uniform_int_distribution<int> piece(0, int(std::size(kPieces)) - 1);
    // Each file has 0 to 60 pieces, so some of the files are empty.
    std::uniform_int_distribution<int> length(0, 60);
    // Stops at the first failing file, so one parser mismatch does not flood the output with up to
    // 2000 reports.
    for (int i = 0; i < 2000 && !HasFailure(); ++i) {
        QByteArray bytes;
        for (int n = length(random); n > 0; --n)
            bytes += kPieces[piece(random)];
        ExpectReadAsQSettingsReads(bytes);
    }
}

}  // namespace
