/*
 * Checks reading and writing of skin text, in which ParseSkin turns text and a picture loader into
 * a SkinModel, and WriteSkinText turns a model back into text. The SkinModel holds layouts, colour
 * key regions and a count of ignored lines. Raw bytes pass through SkinTextFromBytes or
 * ReadSkinText first, which cut the text at a NUL or at skin::kMaxTextBytes. PictureShelf supplies
 * pictures by name from memory and records which names were asked for. The cases cover whole-file
 * round trips, one command at a time, full tables, turned layouts, hostile numbers, locale
 * independence, saving, path resolution and the key tables.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "screen/SkinFile.h"
#include "tests/skins/SkinTestSupport.h"
#include "tests/TestPaths.h"

namespace {

// Returns an empty string when the file cannot be opened, so callers that need content assert it
// is not empty.
std::string ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

QString Fixture(const char* name) { return QStringLiteral(VELMAR_FIXTURES "/skins/") + QString::fromLatin1(name); }

// Goes through SkinTextFromBytes, so the text is cut at a NUL and at the byte cap before parsing,
// just as a file read from disk would be.
SkinModel Parse(const std::string& text, PictureShelf& shelf) { return ParseSkin(SkinTextFromBytes(text), shelf.Loader()); }

// roundtrip.png is 64 x 100 with numbered pixels, so a turned layout can be traced pixel by pixel.
// p.png is 50 x 70, and its turned width of 70 is padded to 72, which is the width the R tests
// below rely on.
PictureShelf Shelf()
{
    PictureShelf shelf;
    shelf.pictures["roundtrip.png"] = NumberedPicture(64, 100, 0x80);
    shelf.pictures["p.png"] = FilledPicture(50, 70, Argb(255, 1, 2, 3));
    shelf.pictures["q.png"] = FilledPicture(30, 30, Argb(255, 4, 5, 6));
    return shelf;
}

TEST(SkinFileTest, HandWrittenFixtureLoadsAndSavesByteForByte)
{
    const std::optional<std::string> text = ReadSkinText(Fixture("roundtrip.qsk"));
    ASSERT_TRUE(text);
    PictureShelf shelf = Shelf();
    const SkinModel model = ParseSkin(*text, shelf.Loader());

    // The second layout comes from the fixture's R line, which turns the first layout.
    ASSERT_EQ(model.layouts.size(), 2u);
    EXPECT_FALSE(model.regionMode);
    const SkinLayout& l0 = model.layouts[0];
    EXPECT_EQ(l0.pictureName, "roundtrip.png");
    EXPECT_EQ(l0.screenWidth, 40);
    EXPECT_EQ(l0.screenHeight, 60);
    EXPECT_EQ(l0.screenX, 10);
    EXPECT_EQ(l0.screenY, 12);
    EXPECT_FLOAT_EQ(l0.zoom, 1.5f);
    EXPECT_EQ(l0.keys[1].name, "Keypad 1");
    EXPECT_EQ(l0.keys[1].keyCode, 49u);
    EXPECT_EQ(l0.keys[1].scanCode, 49u);
    EXPECT_EQ(l0.keys[19].name, "Soft Left");
    EXPECT_EQ(l0.keys[19].scanCode, 164u);
    EXPECT_EQ(l0.keys[40].name, "Volume");
    EXPECT_EQ(l0.keys[40].pointCount, 4);
    // A key with no K line still carries its name from the key table.
    EXPECT_EQ(l0.keys[2].pointCount, 0);
    EXPECT_EQ(l0.keys[2].name, "Keypad 2");

    const SkinLayout& l1 = model.layouts[1];
    EXPECT_TRUE(l1.turned);
    EXPECT_EQ(l1.rotationCode, 1);
    ASSERT_TRUE(l1.HasPicture());
    // Turning swaps the picture size; 64 is already a multiple of 4, so no padding column is
    // added.
    EXPECT_EQ(l1.picture->width, 100);
    EXPECT_EQ(l1.picture->height, 64);
    EXPECT_EQ(l1.screenWidth, 60);
    EXPECT_EQ(l1.screenHeight, 40);
    // Turned with code 1, the new x is the old picture height minus the old bottom edge, 100 - (12
    // + 60) = 28, and the new y is the old x, 10.
    EXPECT_EQ(l1.screenX, 100 - (12 + 60));
    EXPECT_EQ(l1.screenY, 10);
    // A key point at old (2, 80) moves to x = 100 - 1 - 80 = 19 and y = 2.
    EXPECT_EQ(l1.keys[1].points[0].x, 100 - 1 - 80);
    EXPECT_EQ(l1.keys[1].points[0].y, 2);
    EXPECT_EQ(l1.keys[19].name, "Soft Left");

    // The comment is read and skipped; everything else comes back as it was written.
    const std::string expected = ReadAll(Fixture("roundtrip-saved.qsk"));
    ASSERT_FALSE(expected.empty());
    // The saved text differs from the hand-written one only where the fixture's comment is
    // dropped.
    EXPECT_EQ(WriteSkinText(model), expected);
    PictureShelf again = Shelf();
    // Parsing the saved text and writing it again must reproduce it exactly, so a save followed by
    // a load is stable.
    EXPECT_EQ(WriteSkinText(ParseSkin(SkinTextFromBytes(expected), again.Loader())), expected);
    EXPECT_EQ(model.ignoredLines, 0);
}

TEST(SkinFileTest, RegionSkinRoundTrip)
{
    // A region skin: b names the picture, m names the colour mask, and each c line pairs an RRGGBB
    // colour with a key number.
    const std::string text = SavedLines({"b region.bmp", "m mask.bmp", "k down.bmp", "s 24 32", "o 8 8",
                                         "z 2.000000", "t ff00ff", "c ff0000 4", "c 00ff00 -1", "c 0000ff 19"});
    PictureShelf shelf;
    shelf.pictures["region.bmp"] = FilledPicture(40, 50, Argb(0, 9, 9, 9), false);
    SkinImage mask = FilledPicture(40, 50, Argb(0, 0, 0, 0), false);
    // Argb(0, 255, 0, 0) is red at (5, 3), matching "c ff0000 4", and blue at (6, 3) matches "c
    // 0000ff 19".
    mask.Row(3)[5] = Argb(0, 255, 0, 0);
    mask.Row(3)[6] = Argb(0, 0, 0, 255);
    shelf.pictures["mask.bmp"] = mask;
    const SkinModel model = Parse(text, shelf);
    ASSERT_EQ(model.layouts.size(), 1u);
    EXPECT_TRUE(model.regionMode);
    // ff00ff reads the same with its red and blue bytes swapped, so the COLORREF value equals the
    // written hex.
    EXPECT_EQ(model.transparentColor, 0x00FF00FFu);
    ASSERT_EQ(model.colorRegions.size(), 3u);
    EXPECT_EQ(model.colorRegions[0].color, 0x000000FFu);  // red as COLORREF
    EXPECT_EQ(model.colorRegions[0].keyNumber, 4);
    EXPECT_EQ(model.colorRegions[2].color, 0x00FF0000u);
    EXPECT_EQ(model.colorRegions[2].keyNumber, 19);
    const ColorRegionSet& regions = model.layouts[0].regions;
    ASSERT_EQ(regions.Count(), 3);
    // Region numbers follow the order of the c lines. Green (1) has no pixels in the mask, and the
    // black pixel at (7, 3) belongs to no region.
    EXPECT_EQ(regions.RegionAt(5, 3), 0);
    EXPECT_EQ(regions.RegionAt(6, 3), 2);
    EXPECT_EQ(regions.RegionAt(7, 3), -1);
    EXPECT_EQ(WriteSkinText(model), text);
}

// text is appended after a "B p.png" line that opens layout 0, and check inspects the parsed
// model.
struct LineCase {
    const char* name;
    std::string text;  // read after "B p.png" (layout 0)
    std::function<void(const SkinModel&)> check;
};

TEST(SkinFileTest, SingleLines)
{
    const std::string head = "B p.png\r\n";
    const LineCase cases[] = {
        {"zoom reads as a fraction", "z 1.5\r\n", [](const SkinModel& m) { EXPECT_FLOAT_EQ(m.layouts[0].zoom, 1.5f); }},
        {"zoom 0 is kept and counts as 1", "z 0\r\n",
         [](const SkinModel& m) {
             EXPECT_EQ(m.layouts[0].zoom, 0.0f);
             EXPECT_EQ(m.layouts[0].EffectiveZoom(), 1.0);
         }},
        {"negative, not-a-number and huge zooms are refused", "z -2\r\nz nan\r\nz 1e9\r\nz inf\r\nz x\r\n",
         [](const SkinModel& m) {
             // All five lines are refused, so zoom keeps its default of 1, and each refused line
             // adds one to ignoredLines.
             EXPECT_EQ(m.layouts[0].zoom, 1.0f);
             EXPECT_EQ(m.ignoredLines, 5);
         }},
        {"a refused colour line counts toward the 64: the 65th line is dropped", [] {
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += "c 0000" + std::string(i < 16 ? "0" : "") + [&] {
                     char b[4];
                     std::snprintf(b, sizeof b, "%x", i);
                     return std::string(b);
                 }() + (i == 10 ? " 99" : " 1") + "\r\n";
             return s + "c 0000ff 5\r\n";
         }(),
         [](const SkinModel& m) {
             ASSERT_EQ(m.colorRegions.size(), 63u);
             EXPECT_EQ(m.colorRegions.back().color, ColorRefFromRgb(0x3f));
             for (const ColorKeyRegion& r : m.colorRegions)
                 EXPECT_NE(r.keyNumber, 5);
             // Two ignored lines: the refused key 99 and the 65th line that did not fit.
             EXPECT_EQ(m.ignoredLines, 2);
         }},
        {"transparent colour", "t FF00FF\r\n", [](const SkinModel& m) { EXPECT_EQ(m.transparentColor, 0x00FF00FFu); }},
        {"transparent colour that does not read", "t zz\r\n",
         [](const SkinModel& m) { EXPECT_EQ(m.transparentColor, skin::kDefaultTransparentColor); }},
        {"colour region", "c 00FF00 4\r\n",
         [](const SkinModel& m) {
             ASSERT_EQ(m.colorRegions.size(), 1u);
             EXPECT_EQ(m.colorRegions[0].color, 0x0000FF00u);
             EXPECT_EQ(m.colorRegions[0].keyNumber, 4);
             EXPECT_EQ(RegionKeyTable(4), 52u);
         }},
        {"colour region with a key number outside the table", "c 00FF00 24\r\nc 0000FF -2\r\nc 0000FF 1\r\n",
         [](const SkinModel& m) {
             // Keys 24 and -2 are refused; in the region test -1 was kept, so only those two fall
             // outside the table.
             ASSERT_EQ(m.colorRegions.size(), 1u);
             EXPECT_EQ(m.colorRegions[0].keyNumber, 1);
         }},
        {"screen size and position", "s 240 320\r\no -5 7\r\n",
         [](const SkinModel& m) {
             EXPECT_EQ(m.layouts[0].screenWidth, 240);
             EXPECT_EQ(m.layouts[0].screenHeight, 320);
             EXPECT_EQ(m.layouts[0].screenX, -5);
             EXPECT_EQ(m.layouts[0].screenY, 7);
         }},
        {"non-positive, huge and unreadable sizes change nothing", "s 0 320\r\ns 240 -1\r\ns 99999 20\r\ns x 9\r\n",
         [](const SkinModel& m) {
             // Every line has a value that is refused, so the size stays at its starting 0, and
             // each line is counted.
             EXPECT_EQ(m.layouts[0].screenWidth, 0);
             EXPECT_EQ(m.layouts[0].screenHeight, 0);
             EXPECT_EQ(m.ignoredLines, 4);
         }},
        {"position far outside any picture", "o 99999999 3\r\no 4 -40000\r\n",
         [](const SkinModel& m) { EXPECT_EQ(m.layouts[0].screenX, 0); }},
        {"key with its name on the next line", "K 5 0 53 3 1 1 9 1 5 9\r\n  Five  \r\nz 2\r\n",
         [](const SkinModel& m) {
             // The K fields are the index, the key code, the scan code, the point count and then x
             // y pairs. The name comes from the following line with its surrounding spaces
             // trimmed, and the line after that still applies.
             const SkinKey& k = m.layouts[0].keys[5];
             EXPECT_EQ(k.pointCount, 3);
             EXPECT_EQ(k.scanCode, 53u);
             EXPECT_EQ(k.points[2].x, 5);
             EXPECT_EQ(k.name, "Five");
             EXPECT_EQ(m.layouts[0].zoom, 2.0f);
         }},
        {"key with its name on its own line", "K 6 54 54 3 1 1 9 1 5 9 Six Key\r\nz 2\r\n",
         [](const SkinModel& m) {
             EXPECT_EQ(m.layouts[0].keys[6].name, "Six Key");
             EXPECT_EQ(m.layouts[0].zoom, 2.0f);
         }},
        {"key with two points has no polygon and is not written", "K 7 0 55 2 1 1 9 9\r\nSeven\r\n",
         [](const SkinModel& m) {
             // Two points are kept as read, but without a polygon the writer leaves the key out.
             EXPECT_EQ(m.layouts[0].keys[7].pointCount, 2);
             EXPECT_FALSE(m.layouts[0].keys[7].HasPolygon());
             EXPECT_EQ(WriteSkinText(m).find("K 7"), std::string::npos);
         }},
        {"key index outside the table: line consumed, the next applies",
         "K 83 0 0 3 1 1 9 1 5 9\r\nBad\r\nK -1 0 0 3 1 1 9 1 5 9\r\nBad\r\nK x 0 0 3 1 1 9 1 5 9\r\nBad\r\nz 3\r\n",
         [](const SkinModel& m) {
             // Index 83, -1 and x are each refused along with their name line, and the three
             // refusals add 3, not 6, to ignoredLines.
             EXPECT_EQ(m.ignoredLines, 3);
             EXPECT_EQ(m.layouts[0].zoom, 3.0f);
         }},
        {"33 points written out are consumed", [] {
             // 33 pairs is more than a key can hold; the whole key and its name line are dropped
             // as one ignored line.
             std::string s = "K 3 0 0 33";
             for (int i = 0; i < 33; ++i)
                 s += " 1 2";
             return s + "\r\nBad\r\nz 3\r\n";
         }(),
         [](const SkinModel& m) {
             EXPECT_EQ(m.layouts[0].keys[3].pointCount, 0);
             EXPECT_EQ(m.ignoredLines, 1);
             EXPECT_EQ(m.layouts[0].zoom, 3.0f);
         }},
        {"negative point count: the line and its name are dropped", "K 3 0 0 -4 1 2 3 4\r\nBad\r\nz 3\r\n",
         [](const SkinModel& m) {
             EXPECT_EQ(m.layouts[0].keys[3].pointCount, 0);
             EXPECT_EQ(m.layouts[0].zoom, 3.0f);
         }},
        {"refused counts with the name on the key's own line leave the next key alone",
         "K 8 56 56 -5 Negative count\r\nK 9 0 0 33 1 2 3 4 Too many\r\nK 7 0 55 3 1 1 9 1 5 9\r\nSeven\r\nz 2\r\n",
         [](const SkinModel& m) {
             // When the name stands on the K line itself, a refused key does not swallow the next
             // line. Key 7 and its name still apply, and each refused key counts once.
             EXPECT_EQ(m.layouts[0].keys[8].pointCount, 0);
             EXPECT_EQ(m.layouts[0].keys[9].pointCount, 0);
             EXPECT_EQ(m.layouts[0].keys[7].pointCount, 3);
             EXPECT_EQ(m.layouts[0].keys[7].name, "Seven");
             EXPECT_EQ(m.layouts[0].zoom, 2.0f);
             EXPECT_EQ(m.ignoredLines, 2);
         }},
        {"key line that ends early", "K 3 0\r\nz 3\r\n",
         [](const SkinModel& m) {
             // Too few fields count as one ignored line, and parsing goes on with z 3.
             EXPECT_EQ(m.ignoredLines, 1);
             EXPECT_EQ(m.layouts[0].zoom, 3.0f);
         }},
        {"a comment of one word is skipped", "# note\r\nz 2\r\n", [](const SkinModel& m) { EXPECT_EQ(m.layouts[0].zoom, 2.0f); }},
        {"a comment of two words takes the next command along", "# two words\r\nz 2\r\nz 3\r\n",
         [](const SkinModel& m) { EXPECT_EQ(m.layouts[0].zoom, 1.0f); }},
        {"R that does not read adds no layout", "R x\r\n", [](const SkinModel& m) { EXPECT_EQ(m.layouts.size(), 1u); }},
        {"R 0 turns and is written back as R 0", "s 20 30\r\no 2 3\r\nR 0\r\n",
         [](const SkinModel& m) {
             // R 0 still adds a turned layout, and code 0 is kept rather than being replaced by a
             // default.
             ASSERT_EQ(m.layouts.size(), 2u);
             EXPECT_TRUE(m.layouts[1].turned);
             EXPECT_EQ(m.layouts[1].rotationCode, 0);
             EXPECT_EQ(WriteSkinText(m), SavedLines({"B p.png", "s 20 30", "o 2 3", "R 0"}));
         }},
        {"R 3 turns counter-clockwise", "s 20 30\r\no 2 3\r\nR 3\r\n",
         [](const SkinModel& m) {
             ASSERT_EQ(m.layouts.size(), 2u);
             // For R 3 the new x is padding plus the old y, 72 - 70 + 3 = 5. The new y is the old
             // picture width minus the old right edge, 50 - (2 + 20) = 28.
             EXPECT_EQ(m.layouts[1].screenX, 72 - 70 + 3);
             EXPECT_EQ(m.layouts[1].screenY, 50 - (2 + 20));
         }},
        {"a picture that cannot be loaded still makes its layout, which is never shown",
         "B missing.png\r\ns 9 9\r\nB q.png\r\ns 9 9\r\n",
         [](const SkinModel& m) {
             // Layout 1 has a size but no picture, so ChooseLayout passes over it and picks layout
             // 2 for the same 9 x 9 screen.
             ASSERT_EQ(m.layouts.size(), 3u);
             EXPECT_FALSE(m.layouts[1].HasPicture());
             EXPECT_EQ(m.layouts[1].screenWidth, 9);
             EXPECT_EQ(ChooseLayout(m, 9, 9), 2);
         }},
        {"a command without its argument ends the text", "z 2\r\ns 10", [](const SkinModel& m) {
             // "s 10" is missing its second number at the end of the text, so the screen size
             // stays 0 while the earlier z still holds.
             EXPECT_EQ(m.layouts[0].zoom, 2.0f);
             EXPECT_EQ(m.layouts[0].screenWidth, 0);
         }},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines end as the program writes them, so key names end at their line.
        std::string text = head + c.text;
        // Each CR LF becomes CR CR LF. Adding 3 to at moves the search past both the inserted CR
        // and the original pair, so no pair is found twice.
        for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 3)
            text.insert(at, "\r");
        PictureShelf shelf = Shelf();
        const SkinModel m = Parse(text, shelf);
        // Even the worst case keeps the layout opened by the head line.
        ASSERT_GE(m.layouts.size(), 1u);
        c.check(m);
    }
}

TEST(SkinFileTest, LinesBeforeTheFirstPictureAreDropped)
{
    PictureShelf shelf = Shelf();
    // Every line before the first B has no layout to apply to: s, o, z, m, k, K with its name, and
    // R count 7 in all. m and k do not reach the loader.
    const SkinModel m = Parse(SavedLines({"s 10 10", "o 1 1", "z 2", "m mask.bmp", "k keys.bmp",
                                          "K 1 0 0 3 1 1 5 1 3 3", "One", "R 1", "B p.png", "z 3"}),
                              shelf);
    ASSERT_EQ(m.layouts.size(), 1u);
    EXPECT_EQ(m.ignoredLines, 7);
    EXPECT_EQ(m.layouts[0].screenWidth, 0);
    EXPECT_EQ(m.layouts[0].zoom, 3.0f);
    EXPECT_EQ(m.layouts[0].keys[1].pointCount, 0);
    EXPECT_EQ(shelf.asked, std::vector<std::string>{"p.png"});
}

TEST(SkinFileTest, FullTablesDropTheLinesThatDoNotFit)
{
    std::string text;
    // 17 pictures against a limit of 16. The 17th B and its s are refused, and the R then finds
    // the table full, so the s after it is refused too.
    for (int i = 0; i < 17; ++i)
        text += "B q.png\r\ns " + std::to_string(10 + i) + " 10\r\n";
    text += "R 1\r\ns 99 99\r\n";
    for (int i = 0; i < 65; ++i)
        text += "c 0000" + std::string(i < 16 ? "0" : "") + [&] {
            char b[4];
            std::snprintf(b, sizeof b, "%x", i);
            return std::string(b);
        }() + " 1\r\n";
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse(text, shelf);
    ASSERT_EQ(m.layouts.size(), 16u);
    // The 16th layout keeps its own width, 10 + 15 = 25, because the s lines after the dropped
    // layouts were refused.
    EXPECT_EQ(m.layouts[15].screenWidth, 25);
    EXPECT_EQ(m.colorRegions.size(), 64u);
    EXPECT_EQ(m.ignoredLines, 1 + 1 + 1 + 1 + 1);  // 17th B, its s, R, its s, 65th c
}

TEST(SkinFileTest, ATurnedLayoutKeepsWhatItHoldsBeyondTheTurnWhenSaved)
{
    const std::string head = SavedLines({"B p.png", "s 20 30", "o 2 3", "K 1 49 49 3 1 1 5 1 3 3", "One"});
    struct Case {
        const char* name;
        std::string text;
        std::function<void(SkinModel&)> edit;
    };
    // Each case edits the parsed model before writing it, and the turned layout must read back
    // exactly as it was.
    const Case cases[] = {
        {"the user moved the turned screen", head + SavedLines({"R 1"}),
         [](SkinModel& m) {
             m.layouts[1].screenX += 5;
             m.layouts[1].screenY -= 4;
         }},
        {"lines after R", head + SavedLines({"R 3", "o 7 8", "z 2.500000", "K 4 0 52 3 1 1 5 1 3 3", "Four",
                                             "K 1 0 0 0", "Gone", "m mask.png"}),
         [](SkinModel&) {}},
        {"the layout before it moved after the turn", head + SavedLines({"R 1"}),
         [](SkinModel& m) { m.layouts[0].screenX = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureShelf shelf = Shelf();
        SkinModel first = Parse(c.text, shelf);
        ASSERT_EQ(first.layouts.size(), 2u);
        c.edit(first);
        // The same shelf is reused, so the reparse loads the same pictures.
        const SkinModel again = Parse(WriteSkinText(first), shelf);
        ASSERT_EQ(again.layouts.size(), 2u);
        const SkinLayout& a = first.layouts[1];
        const SkinLayout& b = again.layouts[1];
        EXPECT_TRUE(b.turned);
        EXPECT_EQ(b.rotationCode, a.rotationCode);
        EXPECT_EQ(b.screenWidth, a.screenWidth);
        EXPECT_EQ(b.screenHeight, a.screenHeight);
        EXPECT_EQ(b.screenX, a.screenX);
        EXPECT_EQ(b.screenY, a.screenY);
        EXPECT_EQ(b.zoom, a.zoom);
        EXPECT_EQ(b.maskName, a.maskName);
        for (int k = 0; k < skin::kKeyCount; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(b.keys[size_t(k)].pointCount, a.keys[size_t(k)].pointCount);
            EXPECT_EQ(b.keys[size_t(k)].scanCode, a.keys[size_t(k)].scanCode);
            // Names and points are compared only for keys that have a polygon, because the writer
            // leaves out keys without one.
            if (a.keys[size_t(k)].HasPolygon()) {
                EXPECT_EQ(b.keys[size_t(k)].name, a.keys[size_t(k)].name);
                EXPECT_EQ(b.keys[size_t(k)].points[0].x, a.keys[size_t(k)].points[0].x);
                EXPECT_EQ(b.keys[size_t(k)].points[2].y, a.keys[size_t(k)].points[2].y);
            }
        }
        // Written again, the text stays the same.
        EXPECT_EQ(WriteSkinText(again), WriteSkinText(first));
    }
}

TEST(SkinFileTest, PlainCrLfFileReadsItsFirstKeyNameToTheEnd)
{
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse("B p.png\r\nK 1 0 49 3 1 1 5 1 3 3\r\nOne\r\nz 2\r\n", shelf);
    ASSERT_EQ(m.layouts.size(), 1u);
    // Without the extra CR that the program writes, the key name runs past the line break to the
    // end of the text. The z line then becomes part of the name and zoom stays 1.
    EXPECT_EQ(m.layouts[0].keys[1].name, "One\nz 2");
    EXPECT_EQ(m.layouts[0].zoom, 1.0f);
}

TEST(SkinFileTest, TextIsCutAtTheCap)
{
    std::string text = "B p.png\r\n";
    text += std::string(skin::kMaxTextBytes - 9 - 1, ' ');  // CR LF read as one byte
    text += "z 2\r\n";
    // The result is exactly skin::kMaxTextBytes, so the padding puts the z command at the very end
    // of the kept text.
    EXPECT_EQ(SkinTextFromBytes(text).size(), skin::kMaxTextBytes);
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse(text, shelf);
    EXPECT_EQ(m.layouts[0].zoom, 1.0f);  // "z" is the last byte read: no argument
    // A NUL ends the text, and everything after it is dropped.
    EXPECT_EQ(SkinTextFromBytes(std::string("B a\0z 2", 7)), "B a");
}

TEST(SkinFileTest, NumbersIgnoreTheProcessLocale)
{
    const char* found = nullptr;
    // Any installed locale whose decimal separator is a comma will do.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            found = name;
            break;
        }
    // None installed: build one where only this process looks for it.
    QTemporaryDir localeDir;
    if (!found && localeDir.isValid()) {
        // localedef builds de_DE.UTF-8 into a temporary folder, and LOCPATH makes only this
        // process look there.
        QProcess::execute(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                     QStringLiteral("UTF-8"), localeDir.filePath("de_DE.UTF-8")});
        qputenv("LOCPATH", localeDir.path().toLocal8Bit());
        if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
            found = "de_DE.UTF-8";
    }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // Confirms that the process really uses a comma before checking that parsing and writing
    // ignore it.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse("B p.png\r\nz 1.5\r\n", shelf);
    const std::string written = WriteSkinText(m);
    // The C locale is restored before the EXPECTs, right after the parse and the write.
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
    EXPECT_FLOAT_EQ(m.layouts[0].zoom, 1.5f);
    // The zoom is written with six decimals and a point, followed by the program's CR CR LF line
    // end.
    EXPECT_NE(written.find("z 1.500000\r\r\n"), std::string::npos);
}

TEST(SkinFileTest, SaveIsAtomicAndReportsFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse("B p.png\r\ns 1 2\r\n", shelf);
    const QString path = dir.filePath("a.qsk");
    ASSERT_TRUE(WriteFile(path, "old"));
    // The old content is replaced. Only a.qsk is left in the folder, so no temporary file stays
    // behind after a save.
    ASSERT_TRUE(SaveSkinText(m, path));
    EXPECT_EQ(ReadAll(path), WriteSkinText(m));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.qsk"});
    // A folder that does not exist makes the save return false.
    EXPECT_FALSE(SaveSkinText(m, dir.filePath("no-such-folder/b.qsk")));
}

TEST(SkinFileTest, ReadingMissingOrEmptyFilesFails)
{
    QTemporaryDir dir;
    EXPECT_FALSE(ReadSkinText(dir.filePath("none.qsk")));
    ASSERT_TRUE(WriteFile(dir.filePath("empty.qsk"), QByteArray()));
    // An empty file fails just as a missing one does.
    EXPECT_FALSE(ReadSkinText(dir.filePath("empty.qsk")));
}

TEST(SkinFileTest, ProgramPaths)
{
    EXPECT_EQ(ResolveProgramPath("a.png", "/opt/v"), "/opt/v/a.png");
    // A relative path is joined to the base, and its backslashes become slashes.
    EXPECT_EQ(ResolveProgramPath("sub\\a.png", "/opt/v"), "/opt/v/sub/a.png");
    EXPECT_EQ(ResolveProgramPath("/abs/a.png", "/opt/v"), "/abs/a.png");
    // A drive-letter path is returned unchanged, backslash included.
    EXPECT_EQ(ResolveProgramPath("C:\\a.png", "/opt/v"), "C:\\a.png");
    // A name of 1020 characters gives an empty path.
    EXPECT_TRUE(ResolveProgramPath(std::string(1020, 'x'), "/opt/v").isEmpty());
}

TEST(SkinFileTest, KeyTables)
{
    EXPECT_STREQ(SkinKeyTable(0).name, "Keypad 0");
    EXPECT_EQ(SkinKeyTable(9).defaultScanCode, 57u);
    EXPECT_STREQ(SkinKeyTable(11).name, "Keypad #");
    EXPECT_EQ(SkinKeyTable(11).defaultScanCode, 127u);
    EXPECT_STREQ(SkinKeyTable(29).name, "Off-Hook (Green)");
    EXPECT_STREQ(SkinKeyTable(32).name, "Camera");
    EXPECT_STREQ(SkinKeyTable(33).name, "Custom Key #1");
    // The skin key table runs from 0 to 82, with the custom keys at the end.
    EXPECT_STREQ(SkinKeyTable(82).name, "Custom Key #50");
    EXPECT_EQ(RegionKeyTable(14), 167u);
    EXPECT_EQ(RegionKeyTable(23), 182u);
    // The region key table runs from 0 to 23; anything outside it gives 0.
    EXPECT_FALSE(RegionKeyTable(24));
    EXPECT_FALSE(RegionKeyTable(-1));
}

TEST(SkinFileTest, KeyPolygonsUseTheEvenOddRule)
{
    SkinKey key;
    key.pointCount = 4;
    key.points[0] = {10, 10};
    key.points[1] = {20, 10};
    key.points[2] = {20, 20};
    key.points[3] = {10, 20};
    // The left and top edges count as inside, and the right edge does not: (20, 15) is outside.
    EXPECT_TRUE(key.Contains(10, 10));
    EXPECT_TRUE(key.Contains(19, 19));
    EXPECT_FALSE(key.Contains(20, 15));
    EXPECT_FALSE(key.Contains(9, 15));
    // A five-pointed star drawn in one stroke leaves its centre out.
    SkinKey star;
    star.pointCount = 5;
    star.points[0] = {50, 0};
    star.points[1] = {80, 100};
    star.points[2] = {0, 35};
    star.points[3] = {100, 35};
    star.points[4] = {20, 100};
    // Under even-odd the star's centre is crossed twice and lies outside, while a tip such as (50,
    // 20) is inside.
    EXPECT_FALSE(star.Contains(50, 55));
    EXPECT_TRUE(star.Contains(50, 20));
}

}  // namespace

namespace {

// Each hostile line is followed by good lines that must still apply, and nothing it names is
// stored outside the tables.
TEST(SkinFileTest, HostileLinesChangeNothingAfterThem)
{
    // 20000 characters, used as a picture or mask name.
    std::string hugeToken(20000, 'x');
    const std::string hostile[] = {
        "K 5 0 0 2147483647",
        "K 5 0 0 99999999999999999999 1 2",
        "K 5 4294967296 0 3 1 1 2 2 3 3",
        "K 2147483648 0 0 3 1 1 2 2 3 3",
        "K 5 0 0 3 1 1 2 2 99999999 3",
        "s 2147483648 1",
        "s -2147483649 1",
        "o 1 99999999999",
        "z 1e308",
        "z -0.0001",
        "z 1e-400",
        "c fffffffff 1",
        "c 123456 2147483648",
        "B " + hugeToken,
        "m " + hugeToken,
        "R 2147483648",
        "R -2147483648",
        std::string("\x01\x02 \x7f\xff"),  // an unknown command and its argument
    };
    for (const std::string& line : hostile) {
        SCOPED_TRACE(line.substr(0, 60));
        PictureShelf shelf = Shelf();
        // A key line has its name on the next line, as the program writes it.
        const std::string name = line[0] == 'K' ? "Name\r\r\n" : "";
        // The hostile line sits in the first layout, and a second B opens a clean layout whose
        // values must all apply.
        const SkinModel m = Parse("B p.png\r\r\n" + line + "\r\r\n" + name +
                                      SavedLines({"B p.png", "z 2", "s 10 20", "K 7 0 55 3 1 1 9 1 5 9", "Seven"}),
                                  shelf);
        ASSERT_GE(m.layouts.size(), 2u);
        const SkinLayout& last = m.layouts.back();
        EXPECT_EQ(last.zoom, 2.0f);
        EXPECT_EQ(last.screenWidth, 10);
        EXPECT_EQ(last.screenHeight, 20);
        EXPECT_EQ(last.keys[7].name, "Seven");
        // Whatever the hostile line held, the layout and colour tables stay within their limits.
        EXPECT_LE(m.layouts.size(), size_t(skin::kMaxLayouts));
        EXPECT_LE(m.colorRegions.size(), size_t(skin::kMaxColorRegions));
        // What was read is written back in a form that reads the same.
        PictureShelf again = Shelf();
        const std::string written = WriteSkinText(m);
        // The text written for a model that read a hostile line must itself read back to the same
        // text.
        EXPECT_EQ(WriteSkinText(ParseSkin(SkinTextFromBytes(written), again.Loader())), written);
    }
}

TEST(SkinFileTest, TurningATurnedLayoutKeepsGoing)
{
    // Twenty R lines alternate between 3 and 1, each turning the layout before it.
    std::string text = "B p.png\r\ns 20 30\r\no 2 3\r\n";
    for (int i = 0; i < 20; ++i)
        text += i % 2 ? "R 1\r\n" : "R 3\r\n";
    PictureShelf shelf = Shelf();
    const SkinModel m = Parse(text, shelf);
    // The first B and 15 turns fill the 16 layouts; the last 5 R lines are refused and counted.
    ASSERT_EQ(m.layouts.size(), size_t(skin::kMaxLayouts));
    for (const SkinLayout& l : m.layouts)
        ASSERT_TRUE(l.HasPicture());
    EXPECT_EQ(m.ignoredLines, 5);
}

}  // namespace
