// The System Information and Open URL dialogs offscreen, over an in-memory link whose store is
// filled from hand-built replies, with a fake poll clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "core/Settings.h"
#include "link/PhoneDataStore.h"
#include "link/SystemInfoModel.h"
#include "link/ui/OpenUrl.h"
#include "link/ui/SystemInfo.h"
#include "tests/link/LinkTestSupport.h"

using namespace proto;
using namespace sysinfo;

namespace {

// Builds reply bodies with ReplyBytes' chainable u8, u32, u64 and text writers, and adds whole
// records whose fields follow the same order as the byte-by-byte constants below.
struct B : ReplyBytes<B> {
    // One thread record: present byte, 64-bit id, name, empty second text, 64-bit CPU time in
    // microseconds, priority 100, vendor id 0x11, secure id 0x22, three zero values, process id 5
    // and the UID. It has no leading text: thread lists add one in front, task and group records
    // do not.
    B& thread(int64_t id, std::u16string_view name, uint64_t cpu = 0, uint32_t uid = 0x200)
    {
        return u8(1).u64(uint64_t(id)).text(name).text(u"").u64(cpu).u32(100).u32(0x11).u32(0x22)
            .u32(0).u32(0).u32(0).u64(5).u32(uid);
    }
    // One process record: present byte, id, name, empty second text, value 0, file f.exe, priority
    // 1, vendor id 2, secure id 3, the UID, then eight zero values. The zeros are written in a
    // loop, so the builder is returned at the end.
    B& process(int64_t id, std::u16string_view name, uint32_t uid)
    {
        u8(1).u64(uint64_t(id)).text(name).text(u"").u32(0).text(u"f.exe").u32(1).u32(2).u32(3).u32(uid);
        for (int i = 0; i < 8; ++i) u32(0);
        return *this;
    }
    // A window: empty text, a zero, empty text, then the attribute byte the marks are drawn from.
    B& window(uint8_t a) { return text(u"").u32(0).text(u"").u8(a); }
    // A task at position pos in window group group. Its thread gets id pos + 100 and its process
    // id pos + 50, both named name, and the process carries uid, which is the UID the tasks list
    // shows. For pos 0 that is thread 100 and process 50.
    B& task(int32_t pos, int32_t group, uint8_t attributes, std::u16string_view name, uint32_t uid)
    {
        return u32(uint32_t(pos)).u8(1).u32(uint32_t(group)).window(attributes).thread(pos + 100, name)
            .process(pos + 50, name, uid);
    }
};

// Records every SetTimer call as an id and interval, so a test can check which timer was started
// and for how long; KillTimer is ignored.
class FakeClock : public PollClock {
public:
    void SetTimer(int id, int ms) override { started.emplace_back(id, ms); }
    void KillTimer(int) override {}
    std::vector<std::pair<int, int>> started;
};

// Members are built in declaration order, so the clock exists before the dialog takes its address,
// and the dialog is destroyed first.
struct Fixture {
    MemoryLink link;
    FakeLinkView view;
    FakeClock clock;
    CSystemInfo dialog{nullptr, &clock};

    Fixture()
    {
        ClearSettings();
        link.SetView(&view);
        // The phone's hello, with CapsPhoneData, is fed before the dialog is handed the link by
        // ClearLists(&link); whatever that writes is dropped so each test's write log starts
        // empty.
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(CapsPhoneData, 1, 240, 320)));
        dialog.show();
        dialog.ClearLists(&link);
        link.writes.clear();
    }
    // A reply from the phone, handed to the dialog as the view would.
    void Reply(uint32_t command, const Bytes& body)
    {
        // Four bytes of big-endian command followed by a zero byte, then the body: command 32
        // gives 00 00 00 20 00 and then the thread list.
        Bytes m{0, 0, 0, 0, 0};
        WriteBE32(&m[0], command);
        m.insert(m.end(), body.begin(), body.end());
        // Only the entries the link adds to view.phoneData during this Feed go to OnPhoneData, so
        // earlier replies are not delivered twice.
        const size_t before = view.phoneData.size();
        link.Feed(MakeFrame(MsgDataReply, m));
        for (size_t i = before; i < view.phoneData.size(); ++i)
            dialog.OnPhoneData(view.phoneData[i]);
    }
    // The data-request commands written since the last call.
    std::vector<uint32_t> Requests()
    {
        // A write counts as a request when it is at least 12 bytes long and byte 6, where D0 sits
        // in the menu frames, is MsgDataRequest; the command is read big-endian from bytes 7 to
        // 10. Clearing the log makes each call report only what came since the previous one.
        std::vector<uint32_t> out;
        for (const Bytes& w : link.writes)
            if (w.size() >= 12 && w[6] == MsgDataRequest)
                out.push_back(ReadBE32(&w[7]));
        link.writes.clear();
        return out;
    }
    QStringList Column(int tab, int column) const
    {
        // The texts of one column, top row first, in the list's current sort order.
        QStringList out;
        QTreeWidget* list = dialog.List(tab);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
    QTreeWidgetItem* Row(int tab, const QString& key)
    {
        // Returns the first row whose key column, which depends on the tab, holds key, or nullptr
        // when there is none, which the tests check before use.
        QTreeWidget* list = dialog.List(tab);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(Tab(tab).keyColumn) == key)
                return list->topLevelItem(i);
        return nullptr;
    }
    QPoint GlobalPoint(int tab, QTreeWidgetItem* item)
    {
        QTreeWidget* list = dialog.List(tab);
        // The centre of the row's rectangle in the viewport, mapped to screen coordinates as
        // OnContextMenu expects.
        return list->viewport()->mapToGlobal(list->visualItemRect(item).center());
    }
    Bytes Tasks(int32_t focused, std::initializer_list<std::tuple<int, int, uint8_t, std::u16string, uint32_t>> tasks)
    {
        B b;
        // Header: the focused group id, a default group id of 0 and the task count, followed by
        // one task record per tuple.
        b.u32(uint32_t(focused)).u32(0).u32(uint32_t(tasks.size()));
        for (const auto& [pos, group, attr, name, uid] : tasks)
            b.task(pos, group, attr, name, uid);
        return b.b;
    }
};

Bytes Threads(std::initializer_list<std::tuple<int64_t, std::u16string, uint64_t>> threads)
{
    B b;
    // The count, then each record behind an empty text, the text kReplyThread shows in front of
    // every record and not kept.
    b.u32(uint32_t(threads.size()));
    for (const auto& [id, name, cpu] : threads)
        b.text(u"").thread(id, name, cpu);
    return b.b;
}

Bytes Apps(std::initializer_list<std::tuple<uint32_t, std::u16string, uint32_t, uint32_t, bool>> apps)
{
    B b;
    // Each application is UID, name as first caption, empty second caption, full name "full", then
    // section byte 1, so only section 0x01 follows: status 0, attribute bits, embeddability,
    // hidden, second flag 0 and an empty text.
    b.u32(uint32_t(apps.size()));
    for (const auto& [uid, name, attributes, embed, hidden] : apps)
        b.u32(uid).text(name).text(u"").text(u"full").u8(1).u32(0).u32(attributes).u32(embed).u8(hidden).u8(0).text(u"");
    return b.b;
}


// Reply bodies spelled out byte by byte, field by field as the phone lays them out, so a decoder
// and a writer that agree on a wrong layout cannot both pass. Spaces only separate fields.
Bytes Hex(std::initializer_list<const char*> fields)
{
    Bytes out;
    // Every two hex digits become one byte and spaces are skipped, so "00000004 0054" yields 00 00
    // 00 04 00 54.
    for (const char* field : fields)
        for (const char* p = field; *p;) {
            if (*p == ' ') { ++p; continue; }
            out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
            p += 2;
        }
    return out;
}

// Reply 17: focused group 7, default group 9, one visible system task in the focused group.
const Bytes kTaskReply = Hex({
    "00000007",                                  // focused window group id
    "00000009",                                  // default window group id
    "00000001",                                  // N
    "00000003",                                  // position
    "01",                                        // present
    "00000007",                                  // window group id
    "00000001 0077", "00000005", "00000000",     // window: first text "w", value, second text ""
    "18",                                        // window attributes: system, not locked
    "01",                                        // thread: present
    "0000000000000ABC",                          //   thread id 2748
    "00000004 0054 0061 0073 006B",              //   name "Task"
    "00000000",                                  //   second text
    "0000000000000000",                          //   CPU time
    "00000014",                                  //   priority 20
    "73333333",                                  //   vendor id
    "84444444",                                  //   secure id
    "00000001 00000002 00000003",                //   three values
    "00000000000004D2",                          //   process id
    "10005555",                                  //   UID
    "01",                                        // process: present
    "00000000000004D2",                          //   process id
    "00000003 0053 0072 0076",                   //   name "Srv"
    "00000000",                                  //   second text
    "00000000",                                  //   value
    "00000005 0067 002E 0065 0078 0065",         //   file name "g.exe"
    "00000000",                                  //   priority
    "75555555",                                  //   vendor id
    "86666666",                                  //   secure id
    "10006666",                                  //   UID
    "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",  // eight values
});

// Reply 80: one hidden, locked window group that is the default one.
const Bytes kWindowGroupReply = Hex({
    "00000000",                                  // not used
    "00000005",                                  // focused window group id
    "00000006",                                  // default window group id
    "00000001",                                  // N
    "00000006",                                  // window group id
    "00000000",                                  // value
    "00000000", "00000000", "00000000",          // window: first text, value, second text
    "01",                                        // window attributes: hidden
    "01",                                        // more
    "00000002",                                  // priority
    "00000003 0047 0072 0070",                   // group name "Grp"
    "01",                                        // thread: present
    "0000000000000DEF",                          //   thread id 3567
    "00000003 0057 0069 006E",                   //   name "Win"
    "00000000",                                  //   second text
    "0000000000000000",                          //   CPU time
    "00000000",                                  //   priority
    "77000001",                                  //   vendor id
    "88000002",                                  //   secure id
    "00000000 00000000 00000000",                //   three values
    "0000000000000001",                          //   process id
    "10007777",                                  //   UID
});

// Reply 16: one process behind the text the phone puts in front of each.
const Bytes kProcessReply = Hex({
    "00000001",                                  // N
    "00000002 0070 0031",                        // text in front of the record, not kept
    "01",                                        // present
    "00000000000004D2",                          // process id 1234
    "00000003 0053 0072 0076",                   // name "Srv"
    "00000001 0078",                             // second text "x"
    "00000007",                                  // value
    "00000005 0066 002E 0065 0078 0065",         // file name "f.exe"
    "FFFFFFF6",                                  // priority -10
    "70000001",                                  // vendor id
    "80000002",                                  // secure id
    "10009999",                                  // UID
    "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",  // eight values
});

// Reply 32: one thread with 3 723 004 000 microseconds of CPU time.
const Bytes kThreadReply = Hex({
    "00000001",                                  // N
    "00000000",                                  // text in front of the record, not kept
    "01",                                        // present
    "0000000000000929",                          // thread id 2345
    "00000004 004D 0061 0069 006E",              // name "Main"
    "00000000",                                  // second text
    "00000000DDE88860",                          // CPU time
    "0000001B",                                  // priority 27
    "71111111",                                  // vendor id
    "82222222",                                  // secure id
    "00000001 00000002 00000003",                // three values
    "00000000000004D2",                          // process id 1234
    "10003333",                                  // UID
});

// Reply 1: one application with all three sections.
const Bytes kApplicationReply = Hex({
    "00000001",                                  // N
    "20000A0F",                                  // UID
    "00000003 0043 0061 006C",                   // first caption "Cal"
    "00000008 0043 0061 006C 0065 006E 0064 0061 0072",  // second caption "Calendar"
    "0000000A 0063 003A 005C 0063 0061 006C 002E 0061 0070 0070",  // full name "c:\\cal.app"
    "07",                                        // sections 0x01, 0x02 and 0x04 follow
    "00000000",                                  // section 0x01: status
    "00000005",                                  //   attribute bits: DLL, non-native
    "00000001",                                  //   embeddability: embeddable
    "00",                                        //   hidden: no
    "01",                                        //   second flag
    "00000001 0074",                             //   text "t"
    "00000000",                                  // section 0x02: status
    "00000001", "00000001 0075",                 //   one text
    "00000000",                                  // section 0x04: status
    "00000001 0076",                             //   text "v"
});
}  // namespace

TEST(SystemInfoModel, Formats)
{
    // FormatCpuTime takes microseconds: 3 723 004 000 of them are 3723.004 s, or 1 h 2 min 3.004
    // s.
    EXPECT_EQ(FormatCpuTime(3723004000ull), "01:02:03.004");
    EXPECT_EQ(FormatCpuTime(0), "00:00:00.000");
    // Past the 24.8 days a 32-bit millisecond count holds.
    EXPECT_EQ(FormatCpuTime(3000000000000ull), "833:20:00.000");
    EXPECT_EQ(FormatUid(0x1020724D), "0x1020724D");
    // UIDs are padded to eight hex digits.
    EXPECT_EQ(FormatUid(0xA), "0x0000000A");
    EXPECT_EQ(ParseUid("0x1020724D"), 0x1020724Du);
    // At most 511 UTF-16 units are kept.
    EXPECT_EQ(ShownText(std::u16string(600, u'a')).size(), 511);
    // A cut never separates the halves of a character outside the basic plane.
    const std::u16string pairs = std::u16string(510, u'a') + u"\U0001F600\U0001F600";
    // 510 units plus a pair: keeping 511 would split the first pair, so only the 510 are kept.
    // With 509 units the pair ends exactly at 511 and stays.
    EXPECT_EQ(ShownText(pairs), QString::fromStdU16String(pairs.substr(0, 510)));
    EXPECT_EQ(ShownText(pairs.substr(0, 509) + u"\U0001F600"), QString::fromStdU16String(pairs.substr(0, 509) + u"\U0001F600"));
    uint32_t text = 0, back = 0;
    // Colours come back as 0xRRGGBB; 0x007700 is the green of a focused task row.
    ASSERT_TRUE(RowColors(0x20FFF070, text, back));
    EXPECT_EQ(text, 0x007700u);
    EXPECT_EQ(back, 0xFFFFFFu);
    ASSERT_TRUE(RowColors(0xFFF666, text, back));
    EXPECT_EQ(text, 0x666666u);
    // For RowSystem no colours are given, and the call reports false.
    EXPECT_FALSE(RowColors(RowSystem, text, back));
}

TEST(SystemInfoDialog, AsksForEveryTabOnceThenTheSelectedOneAfterEachAnswer)
{
    Fixture f;
    // The first tick asks for every tab in tab order: tasks 17, window groups 80, processes 16,
    // threads 32, applications 1.
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), (std::vector<uint32_t>{17, 80, 16, 32, 1}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty()) << "no answer, nothing asked again";

    f.dialog.SelectTab(TabThreads);
    f.Reply(32, Threads({{1, u"a", 0}}));
    // The answer for the shown tab starts the poll timer at 1000 ms.
    EXPECT_EQ(f.clock.started.back(), std::make_pair(CSystemInfo::kPollTimer, 1000));
    // An answer for a hidden tab asks nothing more for that tab.
    f.Reply(16, B().u32(0).b);  // an answer for a tab that is not shown
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    // After its answer only the selected tab is asked again, once, until the next answer comes.
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{32});
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());

    // Selecting another tab asks for it at the next tick, though it was answered before.
    f.dialog.SelectTab(TabProcesses);
    // A newly selected tab is asked for at the next tick even though it was answered before.
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{16});

    // Applications are asked for until a list with records comes.
    f.dialog.SelectTab(TabApplications);
    // An empty applications list counts as no answer and is asked for again; a list with one
    // record stops it.
    f.Reply(1, Apps({}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{1});
    f.Reply(1, Apps({{0x10, u"App", 0, 0, false}}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());

    // Nothing without a connected link, nor while hidden.
    f.dialog.SelectTab(TabThreads);
    f.dialog.hide();
    // A hidden dialog asks nothing, and neither does a shown one whose link was taken away by
    // ClearLists(nullptr).
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());
    f.dialog.show();
    f.dialog.ClearLists(nullptr);
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());
}

TEST(SystemInfoDialog, TaskRowsMarksAndColours)
{
    Fixture f;
    // The hidden task is left out. Sys, with WindowSystem and no WindowNotLocked, shows
    // [System][Locked]; Focused, in focused group 7 and not locked, shows only [Focus].
    f.Reply(17, f.Tasks(7, {{0, 7, WindowNotLocked, u"Focused", 0x100},
                            {1, 8, WindowSystem, u"Sys", 0x101},
                            {2, 9, WindowHidden, u"Hidden", 0x102}}));
    EXPECT_EQ(f.Column(TabTasks, 0), (QStringList{"Focused", "Sys"}));
    QTreeWidgetItem* focused = f.Row(TabTasks, "Focused");
    QTreeWidgetItem* sys = f.Row(TabTasks, "Sys");
    ASSERT_TRUE(focused && sys);
    EXPECT_EQ(focused->text(8), "[Focus]");
    EXPECT_EQ(sys->text(8), "[System][Locked]");
    EXPECT_EQ(focused->text(4), "0x00000100");
    // A focused row is green and a system row black on white.
    EXPECT_EQ(focused->foreground(0).color(), QColor(0, 119, 0));
    EXPECT_EQ(sys->foreground(0).color(), QColor(0, 0, 0));
    EXPECT_EQ(sys->background(0).color(), QColor(255, 255, 255));
}

TEST(SystemInfoDialog, ColumnsSortByValue)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    // Thread 10 has 9 h of CPU time, thread 9 has 100 h, thread 100 none. The first sort is by id
    // as a number, 9, 10, 100, not as text.
    f.Reply(32, Threads({{10, u"b", 9ull * 3600000000ull}, {9, u"a", 100ull * 3600000000ull}, {100, u"C", 0}}));
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"9", "10", "100"})) << "initial sort: thread id ascending";
    // The first click sorts by CPU time ascending, 0, 9 h, 100 h, giving ids 100, 10, 9; each
    // later click on the same column flips between 1 and 2.
    f.dialog.SortByColumn(TabThreads, 7);
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"100", "10", "9"})) << "CPU time as a duration";
    f.dialog.SortByColumn(TabThreads, 7);
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 2);
    EXPECT_EQ(f.Column(TabThreads, 2), (QStringList{"9", "10", "100"}));
    f.dialog.SortByColumn(TabThreads, 7);
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 1) << "two clicks return to the first direction";
    // A new column starts ascending, and names compare regardless of case, so C follows b.
    f.dialog.SortByColumn(TabThreads, 0);
    EXPECT_EQ(f.dialog.SortDirection(TabThreads), 1);
    EXPECT_EQ(f.Column(TabThreads, 0), (QStringList{"a", "b", "C"}));
    EXPECT_EQ(f.dialog.List(TabThreads)->header()->sortIndicatorSection(), 0);

    f.Reply(1, Apps({{0x1000000A, u"Ten", 0, 0, false}, {0x9, u"Nine", 0, 0, false}, {0xFFFFFFFF, u"Max", 0, 0, false}}));
    // UIDs compare as unsigned numbers, 0xFFFFFFFF last.
    f.dialog.SortByColumn(TabApplications, 1);
    EXPECT_EQ(f.Column(TabApplications, 1), (QStringList{"0x00000009", "0x1000000A", "0xFFFFFFFF"}));
}

TEST(SystemInfoDialog, RowsAreKeptInPlaceWithSelectionAndScroll)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    f.dialog.resize(600, 300);
    std::vector<std::tuple<int64_t, std::u16string, uint64_t>> many;
    B body;
    body.u32(200);
    // 200 threads with ids 0 to 199, named ta to tz in turn.
    for (int i = 0; i < 200; ++i)
        body.text(u"").thread(i, u"t" + std::u16string(1, char16_t(u'a' + i % 26)));
    f.Reply(32, body.b);
    QTreeWidget* list = f.dialog.List(TabThreads);
    ASSERT_EQ(list->topLevelItemCount(), 200);
    QTreeWidgetItem* first = list->topLevelItem(0);
    // Column 2 is the thread id, so thread 150 is selected.
    f.Row(TabThreads, "150")->setSelected(true);
    list->verticalScrollBar()->setValue(40);

    // Same threads in another order, one more: rows are rewritten, not replaced.
    B again;
    // The same ids in reverse order plus id 200, all renamed x.
    again.u32(201);
    for (int i = 200; i >= 0; --i)
        again.text(u"").thread(i, u"x");
    f.Reply(32, again.b);
    EXPECT_EQ(list->topLevelItemCount(), 201);
    // The row objects are rewritten in place: the first one survives, the selection stays on
    // thread 150 wherever it now lies, and the scroll offset stays at 40.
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
    auto groups = [](int32_t focused) {
        B b;
        // A zero, the focused group id, a zero and the count 2, then groups 1 and 2, the second
        // with WindowSystem.
        b.u32(0).u32(uint32_t(focused)).u32(0).u32(2);
        b.u32(1).u32(0).window(0).u8(1).u32(3).text(u"G1").thread(11, u"one");
        b.u32(2).u32(0).window(WindowSystem).u8(1).u32(3).text(u"G2").thread(12, u"two");
        return b.b;
    };
    f.Reply(80, groups(1));
    // Attribute byte 0 lacks WindowNotLocked, so focused group 1 shows [Focus][Locked]; the system
    // group is grey.
    EXPECT_EQ(f.Row(TabWindowGroups, "1")->text(6), "[Focus][Locked]");
    EXPECT_EQ(f.Row(TabWindowGroups, "2")->foreground(0).color(), QColor(102, 102, 102));
    // Focus moves to group 2 but both records are unchanged, and group 1 must keep the marks it
    // was first given.
    f.Reply(80, groups(2));
    EXPECT_EQ(f.Row(TabWindowGroups, "1")->text(6), "[Focus][Locked]");
}

TEST(SystemInfoDialog, ContextMenusSendExactFramesForTheRowTheyOpenedOn)
{
    Fixture f;
    // The first character lies outside ASCII and is written as the UTF-16 unit 0416.
    const std::u16string wide = u"\u0416urnal";
    f.Reply(17, f.Tasks(7, {{0, 7, WindowNotLocked, u"Focused", 0x100},
                            {1, 8, WindowSystem, u"Sys", 0x101},
                            {2, 9, 0, wide, 0x1234ABCD}}));
    struct Case {
        QString key;
        QStringList offered;
        int choose;
        const char* frame;  // hex, empty: nothing sent
    };
    // The 32-bit value after 1601 is the frame's byte count: for Sys, 6 leading bytes, D0, four
    // bytes, 01, UID 0x101, length 3 and 6 bytes of text make 26, or 0x1A. The last case returns 0
    // and must send nothing.
    const std::vector<Case> cases = {
        {"Focused", {"Send to Background", "End Task"}, CmdSendToBackground,
         "1601 00000022 D0 00000031 01 00000100 00000007 0046 006F 0063 0075 0073 0065 0064"},
        {"Sys", {"Bring to Foreground"}, CmdBringToForeground,
         "1601 0000001A D0 00000030 01 00000101 00000003 0053 0079 0073"},
        {QString::fromStdU16String(wide), {"Bring to Foreground", "End Task"}, CmdEndTask,
         "1601 00000020 D0 00000033 01 1234ABCD 00000006 0416 0075 0072 006E 0061 006C"},
        {"Sys", {"Bring to Foreground"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QStringList offered;
        // The fake popup records what is offered, then delivers the tasks in reverse order before
        // it returns, so the frame must still name the row the menu opened on.
        f.dialog.SetMenuRunner([&](QMenu& menu, const QPoint&) {
            for (QAction* a : menu.actions())
                offered << a->text();
            // The phone answers while the menu is open and the rows move under it.
            f.Reply(17, f.Tasks(7, {{2, 9, 0, wide, 0x1234ABCD},
                                    {1, 8, WindowSystem, u"Sys", 0x101},
                                    {0, 7, WindowNotLocked, u"Focused", 0x100}}));
            return c.choose;
        });
        // Drops earlier writes so that only what this menu causes is compared.
        f.Requests();
        f.dialog.OnContextMenu(f.GlobalPoint(TabTasks, f.Row(TabTasks, c.key)));
        EXPECT_EQ(offered, c.offered);
        Bytes expected;
        for (const char* p = c.frame; *p;) {
            if (*p == ' ') { ++p; continue; }
            expected.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
            p += 2;
        }
        Bytes sent;
        // Writes are joined so that a frame split over several writes still compares whole.
        for (const Bytes& w : f.link.writes)
            sent.insert(sent.end(), w.begin(), w.end());
        EXPECT_EQ(sent, expected);
        f.link.writes.clear();
    }
}

TEST(SystemInfoDialog, ApplicationMenuAndALinkThatGoesWhileItIsOpen)
{
    Fixture f;
    f.dialog.SelectTab(TabApplications);
    // Cpi attribute bits, embeddability 6 and the hidden flag each grey a row, and greyed rows
    // open no menu.
    f.Reply(1, Apps({{0x1020724D, u"Web", 0, 0, false}, {0x22, u"Cpi", AppCpi, 0, false},
                     {0x23, u"Only", 0, 6, false}, {0x24, u"Hid", 0, 0, true}}));
    for (const char* grey : {"0x00000022", "0x00000023", "0x00000024"}) {
        QTreeWidgetItem* item = f.Row(TabApplications, grey);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->foreground(0).color(), QColor(102, 102, 102));
        int menus = 0;
        f.dialog.SetMenuRunner([&](QMenu&, const QPoint&) { ++menus; return 0; });
        f.dialog.OnContextMenu(f.GlobalPoint(TabApplications, item));
        EXPECT_EQ(menus, 0) << grey;
    }
    f.Requests();
    f.dialog.SetMenuRunner([](QMenu& menu, const QPoint&) {
        EXPECT_EQ(menu.actions().size(), 1);
        EXPECT_EQ(menu.actions()[0]->text(), "Start Application ...");
        return int(CmdStartApplication);
    });
    // The ordinary row offers only Start Application, and choosing it writes a single 20-byte
    // frame with UID 0x1020724D.
    f.dialog.OnContextMenu(f.GlobalPoint(TabApplications, f.Row(TabApplications, "0x1020724D")));
    ASSERT_EQ(f.link.writes.size(), 1u);
    EXPECT_EQ(f.link.writes[0], Bytes({0x16, 1, 0, 0, 0, 0x14, 0xD0, 0, 0, 3, 0, 1, 0x10, 0x20, 0x72, 0x4D, 0, 0, 0, 0}));
    f.link.writes.clear();

    // The link is detached while the menu is open: nothing goes out.
    f.dialog.SetMenuRunner([&](QMenu&, const QPoint&) {
        // The link goes away while the menu is open, so the returned choice finds no link.
        f.dialog.ClearLists(nullptr);
        return int(CmdStartApplication);
    });
    f.dialog.OnContextMenu(f.GlobalPoint(TabApplications, f.Row(TabApplications, "0x1020724D")));
    EXPECT_TRUE(f.link.writes.empty());
}

TEST(SystemInfoDialog, RemembersPlacementAndColumnWidths)
{
    // Settings are cleared so the stored values can only come from this dialog.
    ClearSettings();
    FakeClock clock;
    QStringList widths;
    {
        // Scoped so the dialog is closed and destroyed before its settings are read.
        CSystemInfo dialog(nullptr, &clock);
        dialog.show();
        dialog.List(TabThreads)->setColumnWidth(0, 222);
        for (int c = 0; c < dialog.List(TabThreads)->columnCount(); ++c)
            widths << QString::number(dialog.List(TabThreads)->columnWidth(c));
        dialog.close();
    }
    EXPECT_FALSE(ReadRegString("SystemInfoDialog", "WindowPlacement").isEmpty());
    EXPECT_EQ(widths.size(), 8);
    // Eight widths joined by commas in column order, the hand-set 222 first.
    EXPECT_EQ(ReadRegString("XtGuiSettings", "SystemDialogTabThreads"), widths.join(","));
    EXPECT_TRUE(widths.join(",").startsWith("222,"));
    // A hand-edited entry that does not fit is ignored.
    WriteRegString("XtGuiSettings", "SystemDialogTabTasks", "10,-4,x");
    CSystemInfo again(nullptr, &clock);
    again.show();
    // The saved threads widths come back, while the tasks column keeps 150 instead of the stored
    // 10.
    EXPECT_EQ(again.List(TabThreads)->columnWidth(0), 222);
    EXPECT_EQ(again.List(TabTasks)->columnWidth(0), 150);
}

TEST(SystemInfoDialog, EveryCellOfARowFromRepliesLaidOutByHand)
{
    Fixture f;
    struct Case {
        int tab;
        uint32_t command;
        const Bytes& body;
        QStringList cells;
    };
    // Tasks take priority, vendor and secure id from the thread, and UID and file name from the
    // process. The window group row shows group id 6, equal to the default id, so it is [Default].
    // 0xFFFFFFF6 reads as -10, the CPU time 0xDDE88860 is 3 723 004 000 microseconds, and
    // application attribute bits 5 with embeddability 1 give the three marks shown.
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

TEST(SystemInfoDialog, EachTabStartsWithItsOwnSort)
{
    Fixture f;
    B tasks;
    // Tasks at positions 2, 0, 1 are named a, c, b, so sorting by position lists c, b, a.
    tasks.u32(1).u32(0).u32(3).task(2, 1, 0, u"a", 1).task(0, 1, 0, u"c", 1).task(1, 1, 0, u"b", 1);
    f.Reply(17, tasks.b);
    auto group = [](B& b, int32_t id, std::u16string_view name) {
        // Each group has priority 10 - id and is named after itself; the groups sort by id
        // descending.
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
    // Each list is filled out of its first order, so the key column proves the sort ran.
    // Application names b, C, a of UIDs 3, 1, 2 sort to a, b, C, giving UIDs 2, 3, 1.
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
        // The header's indicator must agree with the column and direction the dialog keeps for
        // that tab.
        EXPECT_EQ(header->sortIndicatorSection(), c.column);
        EXPECT_EQ(header->sortIndicatorOrder(), c.direction == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

TEST(SystemInfoDialog, ReopensOnTasksWithTheFirstSorts)
{
    Fixture f;
    f.dialog.SelectTab(TabThreads);
    f.Reply(32, Threads({{1, u"a", 0}}));
    // The threads sort is moved off column 2 so the reopened dialog can be seen to restore it.
    f.dialog.SortByColumn(TabThreads, 0);
    f.dialog.close();
    f.dialog.show();
    // Closing and showing again returns to Tasks with the first sorts, empty lists and every tab
    // waiting to be asked for.
    EXPECT_EQ(f.dialog.SelectedTab(), TabTasks);
    EXPECT_EQ(f.dialog.SortColumn(TabThreads), 2);
    EXPECT_EQ(f.dialog.List(TabThreads)->topLevelItemCount(), 0);
    for (int tab = 0; tab < TabCount; ++tab)
        EXPECT_TRUE(f.dialog.Pending(tab)) << Tab(tab).name;
}

TEST(SystemInfoDialog, ColumnsFitTheirHeadingsAndNumbersAtFirstShowing)
{
    Fixture f;
    // The widest forms each fixed-form column shows.
    f.Reply(17, f.Tasks(7, {{1000000, 7, WindowSystem, u"t", 0x2000A0FF}}));
    f.Reply(80, kWindowGroupReply);
    f.Reply(16, kProcessReply);
    B threads;
    // 3 599 999 999 000 microseconds are 999 h 59 min 59.999 s, the largest time with three hour
    // digits.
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
            // Free-text columns may cut their cells; headings and the fixed-form cells must fit.
            if (columns[size_t(c)].form != CellFree) {
                EXPECT_GE(width, list->sizeHintForIndex(list->model()->index(0, c)).width())
                    << list->topLevelItem(0)->text(c).toStdString() << " is cut";
            }
        }
    }
}

// --- Open URL ------------------------------------------------------------------------------

namespace {
// Records each call the dialog makes on its owner: each URL sent with its services flag, and the
// counts of focus and gone calls; browser sets the UID it reports.
struct FakeOwner : OpenUrlOwner {
    uint32_t browser = 0;
    std::vector<std::pair<QString, bool>> opened;
    int focus = 0, gone = 0;
    uint32_t BrowserUid() const override { return browser; }
    void OpenUrlInPhoneBrowser(const QString& url, bool services) override { opened.emplace_back(url, services); }
    void FocusView() override { ++focus; }
    void OpenUrlDialogGone() override { ++gone; }
};
}  // namespace

TEST(OpenUrlDialog, ServicesBoxFollowsTheBrowserAndEachPressSends)
{
    FakeOwner owner;
    auto* dialog = new COpenURL(&owner);
    dialog->show();
    EXPECT_EQ(dialog->UrlEdit()->text(), "http://");
    // The caret after the last character, nothing selected: typing goes on after "http://".
    EXPECT_FALSE(dialog->UrlEdit()->hasSelectedText());
    EXPECT_EQ(dialog->UrlEdit()->cursorPosition(), 7);
    EXPECT_EQ(dialog->focusWidget(), dialog->UrlEdit());
    dialog->UrlEdit()->insert("a");
    EXPECT_EQ(dialog->UrlEdit()->text(), "http://a");
    EXPECT_TRUE(dialog->ServicesBox()->isHidden());
    owner.browser = kWebBrowserUid;
    // The new browser UID takes effect only when DoDataExchange reads the owner again.
    dialog->DoDataExchange();
    EXPECT_FALSE(dialog->ServicesBox()->isHidden());
    dialog->UrlEdit()->setText("http://example.org/");
    dialog->ServicesBox()->setChecked(true);
    // Both presses send, each focuses the view, and the dialog stays open.
    dialog->OnOpenUrl();
    dialog->OnOpenUrl();
    ASSERT_EQ(owner.opened.size(), 2u);
    EXPECT_EQ(owner.opened[0], std::make_pair(QString("http://example.org/"), true));
    EXPECT_EQ(owner.focus, 2);
    EXPECT_TRUE(dialog->isVisible());

    // With no owner nothing is sent; the owner is restored before delete so the one gone call is
    // counted.
    dialog->SetOwner(nullptr);
    dialog->OnOpenUrl();
    EXPECT_EQ(owner.opened.size(), 2u);
    dialog->SetOwner(&owner);
    delete dialog;
    EXPECT_EQ(owner.gone, 1);
}
