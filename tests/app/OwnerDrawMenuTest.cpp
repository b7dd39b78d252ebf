// The owner-drawn menu: its items as stored, measured and drawn.
#include "app/OwnerDrawMenu.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>

#include "tests/app/ShellTestSupport.h"

namespace {

// Builds a solid one-colour icon, so a drawn pixel can be checked against that single colour.
QIcon Swatch(QColor colour, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST(OwnerDrawMenu, SplitsTextAtTheFirstTabAndKeepsTheSizeOfItsTime)
{
    COwnerDrawMenu menu;
    EXPECT_EQ(menu.EntryWidth(), 25);
    EXPECT_EQ(menu.EntryHeight(), 32);
    // Only the first tab splits the text, so the shortcut keeps the later tab and its words.
    menu.AppendItem(1, QStringLiteral("Copy\tCtrl+C\tmore"), QIcon());
    menu.SetEntryWidth(19);
    // Item 1 gets the size in force when it is appended (19 by 37), while item 0 keeps the earlier
    // 25 by 32.
    menu.SetEntryHeight(37);
    menu.AppendItem(2, QString(), QIcon());
    menu.AppendItem(3, QString(200, QLatin1Char('x')), QIcon());
    QAction* separator = menu.addSeparator();

    const auto& items = menu.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, QStringLiteral("Copy"));
    EXPECT_EQ(items[0].shortcut, QStringLiteral("Ctrl+C\tmore"));
    EXPECT_EQ(items[1].text, QString());
    // Text with no tab leaves the shortcut unset rather than empty.
    EXPECT_FALSE(items[1].shortcut.has_value());
    // The 200-character text is stored cut to 127 characters.
    EXPECT_EQ(items[2].text.size(), 127);
    EXPECT_EQ(items[1].action->data().toInt(), 2);
    EXPECT_EQ(menu.MeasureItem(items[0].action), QSize(25, 32));
    EXPECT_EQ(menu.MeasureItem(items[1].action), QSize(19, 37));
    EXPECT_EQ(menu.MeasureItem(separator).height(), 6);
}

TEST(OwnerDrawMenu, ItemsAreLaidOutAtTheirSizeAndDrawnInTheMenusColours)
{
    COwnerDrawMenu menu;
    menu.SetEntryWidth(19);
    menu.SetEntryHeight(37);
    QAction* first = menu.AppendItem(32807, QString(), Swatch(Qt::red, QSize(15, 33)));
    QAction* second = menu.AppendItem(32808, QString(), Swatch(Qt::blue, QSize(15, 33)));
    // Showing the popup lays out the actions, so their geometry can be read.
    menu.popup(QPoint(0, 0));
    EXPECT_EQ(menu.actionGeometry(first).size(), QSize(19, 37));
    EXPECT_EQ(menu.actionGeometry(second).size(), QSize(19, 37));
    // The second item starts on the row right after the first, with no gap between them.
    EXPECT_EQ(menu.actionGeometry(second).top(), menu.actionGeometry(first).bottom() + 1);

    // The active action is drawn in the selected look.
    menu.setActiveAction(second);
    const QImage shot = menu.grab().toImage();
    const QRect a = menu.actionGeometry(first);
    const QRect b = menu.actionGeometry(second);
    // Unselected: button face around the icon drawn 2 pixels in.
    EXPECT_EQ(QColor(shot.pixel(a.left() + 1, a.top() + 1)), menu.palette().color(QPalette::Button));
    // The 15 by 33 icon starts 2 pixels in, so it covers 2 to 16 across and 2 to 34 down; the next
    // check at 17, 35 falls just outside it.
    EXPECT_EQ(QColor(shot.pixel(a.left() + 2, a.top() + 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(a.left() + 16, a.top() + 34)), QColor(Qt::red));
    EXPECT_NE(QColor(shot.pixel(a.left() + 17, a.top() + 35)), QColor(Qt::red));
    // Selected: the highlight fill inside a one-pixel frame.
    EXPECT_EQ(QColor(shot.pixel(b.left(), b.top())), QColor(64, 64, 128));
    EXPECT_EQ(QColor(shot.pixel(b.right(), b.bottom())), QColor(64, 64, 128));
    EXPECT_EQ(QColor(shot.pixel(b.left() + 1, b.top() + 1)), QColor(216, 216, 235));
    EXPECT_EQ(QColor(shot.pixel(b.left() + 2, b.top() + 2)), QColor(Qt::blue));
    menu.hide();
}

} // namespace
