/*
 * Checks how an update version file is read into a packed version, a version text, an installer
 * size, a download link and release notes. PackVersion and VersionText build the two version forms
 * from a major, a minor and a date code, and the parser's results are compared against those
 * forms.
 */
#include <gtest/gtest.h>

#include "settings/UpdateVersionFile.h"
#include "tests/QtPrinters.h"

namespace {

// One parser input with its expected outcome; the fields after ok are compared only when ok is
// true.
struct ParseCase {
    const char* name;
    QByteArray text;
    bool ok;
    int32_t packed;
    const char* versionText;
    int64_t size;
    const char* url;
    const char* notes;
};

}  // namespace

TEST(UpdateVersionFile, PackedVersionAndText)
{
    // Major goes in the top byte, minor in the next byte and the date code in the low 16 bits: 3,
    // 0 and 0x14FB give 0x030014FB.
    EXPECT_EQ(PackVersion(3, 0, 0x14FB), 0x030014FB);
    EXPECT_EQ(VersionText(3, 0, 0x14FB), QString("3.00.280810"));
    EXPECT_EQ(VersionText(3, 1, 0x14FB), QString("3.01.280810"));
}

TEST(UpdateVersionFile, ParsesItsThreeItems)
{
    // Exactly kVersionFileReadLimit bytes long, so the version item that follows starts past what
    // the parser reads.
    const QByteArray longTail(kVersionFileReadLimit, 'x');
    // Five numbers must follow "version:", separated by spaces or line breaks but not commas. The
    // fourth number, 5371 (0x14FB), gives both the low 16 bits and the last part of the text, and
    // the fifth number is the installer size. A url counts only under "url.<parsed version text>:"
    // and runs up to whitespace.
    const ParseCase cases[] = {
        {"own version", "version: 3 0 1181 5371 1000000", true, 0x030014FB, "3.00.280810", 1000000, "", ""},
        {"minor 1", "version: 3 1 1181 5371 1000000", true, 0x030114FB, "3.01.280810", 1000000, "", ""},
        {"numbers on lines", "intro\r\nversion:\r\n3\n1\n1181\r\n5371\n7\n", true, 0x030114FB, "3.01.280810", 7, "", ""},
        {"four numbers", "version: 3 1 1181 5371", false, 0, "", 0, "", ""},
        {"no version", "versio: 3 1 1181 5371 5", false, 0, "", 0, "", ""},
        {"comma separated", "version: 3,1,1181,5371,5", false, 0, "", 0, "", ""},
        {"major too big", "version: 128 0 1 5371 5", false, 0, "", 0, "", ""},
        {"minor too big", "version: 3 256 1 5371 5", false, 0, "", 0, "", ""},
        {"date code too big", "version: 3 0 1 65536 5", false, 0, "", 0, "", ""},
        {"month 13", "version: 3 0 1 384 5", false, 0, "", 0, "", ""},
        {"day 31", "version: 3 0 1 5374 5", true, 0x030014FE, "3.00.310810", 5, "", ""},
        {"day 32", "version: 3 0 1 5375 5", false, 0, "", 0, "", ""},
        {"negative size", "version: 3 0 1 5371 -5", false, 0, "", 0, "", ""},
        {"size beyond limit", "version: 3 0 1 5371 99999999999999999999999", false, 0, "", 0, "", ""},
        {"build overflow", "version: 3 0 4294967296 5371 5", false, 0, "", 0, "", ""},
        {"url for this version",
         "url.3.00.280810:https://a.example/old\nversion: 3 1 1 5371 5\nurl.3.01.280810:https://a.example/new x\n",
         true, 0x030114FB, "3.01.280810", 5, "https://a.example/new", ""},
        {"url for another version only", "version: 3 1 1 5371 5\nurl.3.02.280810:https://a.example/x\n", true,
         0x030114FB, "3.01.280810", 5, "", ""},
        {"url at the end", "version: 3 1 1 5371 5 url.3.01.280810:https://a.example/e", true, 0x030114FB,
         "3.01.280810", 5, "https://a.example/e", ""},
        {"notes", "html:<b>New</b>%END% version: 3 0 1 5371 5 %END%", true, 0x030014FB, "3.00.280810", 5, "",
         "<b>New</b>"},
        {"html without end", "version: 3 0 1 5371 5 html:<b>x</b>", true, 0x030014FB, "3.00.280810", 5, "", ""},
        {"ends at NUL", QByteArray("version: 3 0 1 5371 5 html:a", 28) + QByteArray(1, '\0') + "%END%", true,
         0x030014FB, "3.00.280810", 5, "", ""},
        {"items past the read limit", longTail + "version: 3 0 1 5371 5", false, 0, "", 0, "", ""},
        {"empty", "", false, 0, "", 0, "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = ParseUpdateVersionFile(c.text);
        // ASSERT ends the whole test, not just this case, so a mismatch here leaves every later
        // case unchecked.
        ASSERT_EQ(file.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(file->packedVersion, c.packed);
        EXPECT_EQ(file->versionText, QString(c.versionText));
        EXPECT_EQ(file->installerSize, c.size);
        EXPECT_EQ(file->downloadUrl, QString(c.url));
        EXPECT_EQ(file->releaseNotes, QString(c.notes));
    }
}
