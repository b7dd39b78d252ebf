// Outside texts made safe for menus.
#include "app/MenuText.h"

#include <gtest/gtest.h>

#include "tests/QtPrinters.h"

namespace {

struct TextCase {
    QString in;
    QString plain;   // EscapeMenuText
    QString column;  // EscapeMenuTextKeepingColumn
};

TEST(MenuText, DoublesAmpersandsAndDropsControlCharactersKeepingOneColumnTab)
{
    const TextCase cases[] = {
        {QStringLiteral("Tom & Jerry"), QStringLiteral("Tom && Jerry"), QStringLiteral("Tom && Jerry")},
        {QStringLiteral("&&"), QStringLiteral("&&&&"), QStringLiteral("&&&&")},
        {QStringLiteral("N95\r\n\x01\x1b[2J"), QStringLiteral("N95[2J"), QStringLiteral("N95[2J")},
        {QString::fromUtf8("A\u0085B\u2028C\u2029D\x7f"), QStringLiteral("ABCD"), QStringLiteral("ABCD")},
        {QString::fromUtf8("Jürgen’s phone"), QString::fromUtf8("Jürgen’s phone"), QString::fromUtf8("Jürgen’s phone")},
        {QStringLiteral("R&D\t(COM7)"), QStringLiteral("R&&D(COM7)"), QStringLiteral("R&&D\t(COM7)")},
        // A tab inside the outside name goes; the last tab starts the column.
        {QStringLiteral("Na\tme\t(WLAN)"), QStringLiteral("Name(WLAN)"), QStringLiteral("Name\t(WLAN)")},
        // Direction overrides would reorder what the menu shows.
        {QString::fromUtf8("evil\u202Eexe.txt"), QStringLiteral("evilexe.txt"), QStringLiteral("evilexe.txt")},
        {QString(), QString(), QString()},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(EscapeMenuText(c.in), c.plain) << c.in.toStdString();
        EXPECT_EQ(EscapeMenuTextKeepingColumn(c.in), c.column) << c.in.toStdString();
    }
}

} // namespace
