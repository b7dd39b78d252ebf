// The System Information dialog's placement and column widths.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoDialog, RemembersPlacementAndColumnWidths)
{
    // Stored settings are cleared so the placement and widths read afterwards can only come from
    // this dialog.
    ClearSettings();
    FakeClock clock;
    QStringList widths;
    {
        // The dialog lives in its own block, so it is closed and destroyed before the stored
        // values are read.
        CSystemInfo dialog(nullptr, &clock);
        dialog.show();
        dialog.List(TabThreads)->setColumnWidth(0, 222);
        for (int c = 0; c < dialog.List(TabThreads)->columnCount(); ++c)
            widths << QString::number(dialog.List(TabThreads)->columnWidth(c));
        dialog.close();
    }
    EXPECT_FALSE(ReadRegString("SystemInfoDialog", "WindowPlacement").isEmpty());
    // The threads list has eight columns, stored under SystemDialogTabThreads as their widths
    // joined by commas in column order, so the 222 set by hand comes first.
    EXPECT_EQ(widths.size(), 8);
    EXPECT_EQ(ReadRegString("XtGuiSettings", "SystemDialogTabThreads"), widths.join(","));
    EXPECT_TRUE(widths.join(",").startsWith("222,"));
    // A hand-edited entry that does not fit is ignored.
    WriteRegString("XtGuiSettings", "SystemDialogTabTasks", "10,-4,x");
    CSystemInfo again(nullptr, &clock);
    again.show();
    // The threads widths saved by the first dialog are applied again, while the unusable tasks
    // entry leaves column 0 at 150 rather than the stored 10.
    EXPECT_EQ(again.List(TabThreads)->columnWidth(0), 222);
    EXPECT_EQ(again.List(TabTasks)->columnWidth(0), 150);
}

TEST(SystemInfoDialog, ColumnsFitTheirHeadingsAndNumbersAtFirstShowing)
{
    Fixture f;
    // The widest forms each fixed-form column shows.
    f.Reply(17, f.Tasks(7, {{1000000, 7, WindowSystem, u"t", 0x2000A0FF}}));
    f.Reply(80, kWindowGroupReply);
    f.Reply(16, kProcessReply);
    // One thread with 3 599 999 999 000 microseconds of CPU time, which is 999 h 59 min 59.999 s,
    // the largest time that still has three hour digits.
    B threads;
    threads.u32(1).text(u"").u8(1).u64(1).text(u"t").text(u"").u64(3599999999000ull).u32(0).u32(0xDDDDDDDD)
        .u32(0xBBBBBBBB).u32(0).u32(0).u32(0).u64(5).u32(0x2000A0FF);
    f.Reply(32, threads.b);
    f.Reply(1, kApplicationReply);
    for (int tab = 0; tab < TabCount; ++tab) {
        QTreeWidget* list = f.dialog.List(tab);
        const auto& columns = Tab(tab).columns;
        ASSERT_EQ(list->topLevelItemCount(), 1);
        for (int c = 0; c < int(columns.size()); ++c) {
            SCOPED_TRACE(std::string(Tab(tab).name) + " " + columns[size_t(c)].heading);
            const int width = list->columnWidth(c);
            EXPECT_GE(width, columns[size_t(c)].width);
            EXPECT_GE(width, list->header()->sectionSizeHint(c)) << "the heading is cut";
            // Headings must fit in every column, but only fixed-form cells, not free text, must
            // fit their column.
            if (columns[size_t(c)].form != CellFree) {
                EXPECT_GE(width, list->sizeHintForIndex(list->model()->index(0, c)).width())
                    << list->topLevelItem(0)->text(c).toStdString() << " is cut";
            }
        }
    }
}
