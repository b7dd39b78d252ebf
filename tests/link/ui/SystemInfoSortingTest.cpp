// How the System Information dialog's lists sort.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoDialog, ColumnsSortByValue)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    // CPU times are 9 h for thread 10, 100 h for thread 9 and none for thread 100.
    f.Reply(32, Threads({{10, u"b", 9ull * 3600000000ull}, {9, u"a", 100ull * 3600000000ull}, {100, u"C", 0}}));
    // Ids sort as numbers, 9, 10, 100; as text, 100 would come before 9.
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"9", "10", "100"})) << "initial sort: thread id ascending";
    // A first click on column 7 sorts by CPU time ascending, 0, 9 h, 100 h, so the ids read 100,
    // 10, 9.
    f.dialog.SortByColumn(TabThreads, 7);
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"100", "10", "9"})) << "CPU time as a duration";
    f.dialog.SortByColumn(TabThreads, 7);
    // Direction 2 is descending and 1 ascending; another click on the current column flips it.
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 2);
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"9", "10", "100"}));
    f.dialog.SortByColumn(TabThreads, 7);
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 1) << "two clicks return to the first direction";
    // A click on a different column starts that column ascending.
    f.dialog.SortByColumn(TabThreads, 0);
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 1);
    // Names sort regardless of case, a, b, C, although C comes before a by code value.
    EXPECT_EQ(f.Column(TabThreads, 0), (QStringList{"a", "b", "C"}));
    EXPECT_EQ(f.dialog.List(TabThreads)->header()->sortIndicatorSection(), 0);

    // UIDs sort as 32-bit numbers, so 0xFFFFFFFF is last.
    f.Reply(1, Apps({{0x1000000A, u"Ten", 0, 0, false}, {0x9, u"Nine", 0, 0, false}, {0xFFFFFFFF, u"Max", 0, 0, false}}));
    f.dialog.SortByColumn(TabApplications, 1);
    EXPECT_EQ(f.Column(TabApplications, 1), (QStringList{"0x00000009", "0x1000000A", "0xFFFFFFFF"}));
}

TEST(SystemInfoDialog, EachTabStartsWithItsOwnSort)
{
    Fixture f;
    B tasks;
    // Positions 2, 0, 1 carry names a, c, b, so sorting tasks by position, column 1, lists c, b,
    // a.
    tasks.u32(1).u32(0).u32(3).task(2, 1, 0, u"a", 1).task(0, 1, 0, u"c", 1).task(1, 1, 0, u"b", 1);
    f.Reply(17, tasks.b);
    auto group = [](B& b, int32_t id, std::u16string_view name) {
        // The group priority is 10 - id; the list sorts by id, column 1, descending, giving 3, 2,
        // 1.
        b.u32(uint32_t(id)).u32(0).window(0).u8(1).u32(uint32_t(10 - id)).text(name).thread(id, name);
    };
    B groups;
    groups.u32(0).u32(0).u32(0).u32(3);
    group(groups, 1, u"a");
    group(groups, 3, u"b");
    group(groups, 2, u"c");
    f.Reply(80, groups.b);
    B processes;
    processes.u32(3);
    processes.text(u"").process(20, u"a", 3).text(u"").process(5, u"c", 1).text(u"").process(10, u"b", 2);
    f.Reply(16, processes.b);
    f.Reply(32, Threads({{7, u"a", 0}, {3, u"c", 0}, {5, u"b", 0}}));
    f.Reply(1, Apps({{0x3, u"b", 0, 0, false}, {0x1, u"C", 0, 0, false}, {0x2, u"a", 0, 0, false}}));

    struct Case {
        int tab;
        int column;
        int direction;
        QStringList keys;  // the key column from the top
    };
    // Each list was filled out of its first sort's order, so the key column proves the sort
    // happened. Applications sort by column 0: the names b, C, a of UIDs 3, 1, 2 come out a, b, C,
    // so the UIDs read 2, 3, 1.
    const Case cases[] = {
        {TabTasks, 1, 1, {"c", "b", "a"}},
        {TabWindowGroups, 1, 2, {"3", "2", "1"}},
        {TabProcesses, 2, 1, {"5", "10", "20"}},
        {TabThreads, 2, 1, {"3", "5", "7"}},
        {TabApplications, 0, 1, {"0x00000002", "0x00000003", "0x00000001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Tab(c.tab).name);
        EXPECT_EQ(f.dialog.SortColumn(c.tab), c.column);
        EXPECT_EQ(f.dialog.SortDirection(c.tab), c.direction);
        EXPECT_EQ(f.Column(c.tab, Tab(c.tab).keyColumn), c.keys);
        QHeaderView* header = f.dialog.List(c.tab)->header();
        // The header's sort indicator must agree with the column and direction the dialog keeps.
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), c.direction == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

TEST(SystemInfoDialog, ReopensOnTasksWithTheFirstSorts)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    f.Reply(32, Threads({{1, u"a", 0}}));
    // Moving the threads sort to column 0 before closing lets the reopened dialog be checked for
    // its first column, 2.
    f.dialog.SortByColumn(TabThreads, 0);
    f.dialog.close();
    f.dialog.show();
    // After close and show the dialog is back on Tasks, the threads sort is back on column 2, the
    // lists are empty and every tab is waiting to be asked for.
    EXPECT_EQ(f.dialog.SelectedTab(), TabTasks);
    EXPECT_EQ(f.dialog.SortColumn(TabThreads), 2);
    EXPECT_EQ(f.dialog.List(TabThreads)->topLevelItemCount(), 0);
    for (int tab = 0; tab < TabCount; ++tab)
        EXPECT_TRUE(f.dialog.Pending(tab)) << Tab(tab).name;
}
