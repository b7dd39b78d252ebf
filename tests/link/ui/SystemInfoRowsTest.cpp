// The System Information dialog's rows: marks and colours, rows kept in place, every cell of a row.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoDialog, TaskRowsMarksAndColours)
{
    Fixture f;
    // The hidden task gets no row. WindowSystem alone gives [System][Locked], while the focused
    // task, which carries WindowNotLocked, shows no [Locked], so the lock mark appears whenever
    // that bit is absent.
    f.Reply(17, f.Tasks(7, {{0, 7, WindowNotLocked, u"Focused", 0x100},
                            {1, 8, WindowSystem, u"Sys", 0x101},
                            {2, 9, WindowHidden, u"Hidden", 0x102}}));
    EXPECT_EQ(f.Column(TabTasks, 0), (QStringList{"Focused", "Sys"}));
    QTreeWidgetItem* focused = f.Row(TabTasks, "Focused");
    QTreeWidgetItem* sys = f.Row(TabTasks, "Sys");
    ASSERT_TRUE(focused && sys);
    // The first task's group 7 matches the focused group id 7 passed to Tasks, hence [Focus]; Sys
    // is in group 8.
    EXPECT_EQ(focused->text(8), "[Focus]");
    EXPECT_EQ(sys->text(8), "[System][Locked]");
    // Column 4 holds the process UID 0x100, padded to eight hex digits.
    EXPECT_EQ(focused->text(4), "0x00000100");
    // A focused row is green, QColor(0, 119, 0), and a system row is black on white.
    EXPECT_EQ(focused->foreground(0).color(), QColor(0, 119, 0));
    EXPECT_EQ(sys->foreground(0).color(), QColor(0, 0, 0));
    EXPECT_EQ(sys->background(0).color(), QColor(255, 255, 255));
}

TEST(SystemInfoDialog, RowsAreKeptInPlaceWithSelectionAndScroll)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    f.dialog.resize(600, 300);
    std::vector<std::tuple<int64_t, std::u16string, uint64_t>> many;
    B body;
    body.u32(200);
    for (int i = 0; i < 200; ++i)
        body.text(u"").thread(i, u"t" + std::u16string(1, char16_t(u'a' + i % 26)));
    f.Reply(32, body.b);
    QTreeWidget* list = f.dialog.List(TabThreads);
    ASSERT_EQ(list->topLevelItemCount(), 200);
    QTreeWidgetItem* first = list->topLevelItem(0);
    // Thread ids sit in column 2, the key column for threads, so this selects thread 150.
    f.Row(TabThreads, "150")->setSelected(true);
    list->verticalScrollBar()->setValue(40);

    // Same threads in another order, one more: rows are rewritten, not replaced.
    B again;
    // 201 records with ids 200 down to 0, all renamed x.
    again.u32(201);
    for (int i = 200; i >= 0; --i)
        again.text(u"").thread(i, u"x");
    f.Reply(32, again.b);
    EXPECT_EQ(list->topLevelItemCount(), 201);
    // The first row object survives the refill, the selection follows thread 150 rather than its
    // old position, and the scroll offset stays at 40.
    EXPECT_TRUE(list->indexOfTopLevelItem(first) >= 0) << "the first row object is still there";
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(2), "150");
    EXPECT_EQ(list->verticalScrollBar()->value(), 40);

    // A selected row that is gone leaves nothing selected; the list shrinks at the end.
    f.Reply(32, Threads({{1, u"one", 0}}));
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST(SystemInfoDialog, UnchangedWindowGroupsKeepTheirMarks)
{
    Fixture f;
    // A group reply: a zero, the focused group id, a zero, the count 2, then groups 1 and 2, the
    // second with WindowSystem.
    auto groups = [](int32_t focused) {
        B b;
        b.u32(0).u32(uint32_t(focused)).u32(0).u32(2);
        b.u32(1).u32(0).window(0).u8(1).u32(3).text(u"G1").thread(11, u"one");
        b.u32(2).u32(0).window(WindowSystem).u8(1).u32(3).text(u"G2").thread(12, u"two");
        return b.b;
    };
    f.Reply(80, groups(1));
    // Group 1 is focused and its attribute byte 0 lacks WindowNotLocked, giving [Focus][Locked];
    // the system group is grey, 102 on each channel.
    EXPECT_EQ(f.Row(TabWindowGroups, "1")->text(6), "[Focus][Locked]");
    EXPECT_EQ(f.Row(TabWindowGroups, "2")->foreground(0).color(), QColor(102, 102, 102));
    // The second reply moves the focus to group 2 but repeats both group records unchanged, and
    // group 1 must still show its first marks.
    f.Reply(80, groups(2));
    EXPECT_EQ(f.Row(TabWindowGroups, "1")->text(6), "[Focus][Locked]");
}

TEST(SystemInfoDialog, EveryCellOfARowFromRepliesLaidOutByHand)
{
    Fixture f;
    struct Case {
        int tab;
        uint32_t command;
        // A reference is enough here because each body is a namespace-scope constant that outlives
        // the loop.
        const Bytes& body;
        QStringList cells;
    };
    // Tasks take priority, vendor and secure id from the thread, and UID and file name from the
    // process. The window byte marked "system, not locked" gives [System] with no [Locked]. The
    // process priority 0xFFFFFFF6 reads as -10.
    const Case cases[] = {
        {TabTasks, 17, kTaskReply,
         {"Task", "3", "20", "2748", "0x10006666", "0x73333333", "0x84444444", "g.exe", "[Focus][System]"}},
        {TabWindowGroups, 80, kWindowGroupReply,
         {"Win", "6", "2", "3567", "0x77000001", "0x88000002", "[Default][Hidden][Locked]", "Grp"}},
        {TabProcesses, 16, kProcessReply, {"Srv", "-10", "1234", "0x10009999", "0x70000001", "0x80000002", "f.exe"}},
        {TabThreads, 32, kThreadReply,
         {"Main", "27", "2345", "1234", "0x10003333", "0x71111111", "0x82222222", "01:02:03.004"}},
        {TabApplications, 1, kApplicationReply, {"Calendar", "0x20000A0F", "c:\\cal.app", "[Embeddable][DLL][Non-Native]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Tab(c.tab).name);
        f.Reply(c.command, c.body);
        QTreeWidget* list = f.dialog.List(c.tab);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        QStringList cells;
        for (int col = 0; col < list->columnCount(); ++col)
            cells << list->topLevelItem(0)->text(col);
        EXPECT_EQ(cells, c.cells);
    }
}
