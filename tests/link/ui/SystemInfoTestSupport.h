#pragma once
// The System Information dialog's tests share this: replies built field by field, a fake poll clock
// and a shown dialog over an in-memory link.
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

struct B : ReplyBytes<B> {
    B& thread(int64_t id, std::u16string_view name, uint64_t cpu = 0, uint32_t uid = 0x200)
    {
        return u8(1).u64(uint64_t(id)).text(name).text(u"").u64(cpu).u32(100).u32(0x11).u32(0x22)
            .u32(0).u32(0).u32(0).u64(5).u32(uid);
    }
    B& process(int64_t id, std::u16string_view name, uint32_t uid)
    {
        u8(1).u64(uint64_t(id)).text(name).text(u"").u32(0).text(u"f.exe").u32(1).u32(2).u32(3).u32(uid);
        for (int i = 0; i < 8; ++i) u32(0);
        return *this;
    }
    B& window(uint8_t a) { return text(u"").u32(0).text(u"").u8(a); }
    B& task(int32_t pos, int32_t group, uint8_t attributes, std::u16string_view name, uint32_t uid)
    {
        return u32(uint32_t(pos)).u8(1).u32(uint32_t(group)).window(attributes).thread(pos + 100, name)
            .process(pos + 50, name, uid);
    }
};

class FakeClock : public PollClock {
public:
    void SetTimer(int id, int ms) override { started.emplace_back(id, ms); }
    void KillTimer(int) override {}
    std::vector<std::pair<int, int>> started;
};

struct Fixture {
    MemoryLink link;
    FakeLinkView view;
    FakeClock clock;
    CSystemInfo dialog{nullptr, &clock};

    Fixture()
    {
        ClearSettings();
        link.SetView(&view);
        link.Feed(MakeFrame(MsgPhoneHello, HelloBody(CapsPhoneData, 1, 240, 320)));
        dialog.show();
        dialog.ClearLists(&link);
        link.writes.clear();
    }
    // A reply from the phone, handed to the dialog as the view would.
    void Reply(uint32_t command, const Bytes& body)
    {
        Bytes m{0, 0, 0, 0, 0};
        WriteBE32(&m[0], command);
        m.insert(m.end(), body.begin(), body.end());
        const size_t before = view.phoneData.size();
        link.Feed(MakeFrame(MsgDataReply, m));
        for (size_t i = before; i < view.phoneData.size(); ++i)
            dialog.OnPhoneData(view.phoneData[i]);
    }
    // The data-request commands written since the last call.
    std::vector<uint32_t> Requests()
    {
        std::vector<uint32_t> out;
        for (const Bytes& w : link.writes)
            if (w.size() >= 12 && w[6] == MsgDataRequest)
                out.push_back(ReadBE32(&w[7]));
        link.writes.clear();
        return out;
    }
    QStringList Column(int tab, int column) const
    {
        QStringList out;
        QTreeWidget* list = dialog.List(tab);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
    QTreeWidgetItem* Row(int tab, const QString& key)
    {
        QTreeWidget* list = dialog.List(tab);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(Tab(tab).keyColumn) == key)
                return list->topLevelItem(i);
        return nullptr;
    }
    QPoint GlobalPoint(int tab, QTreeWidgetItem* item)
    {
        QTreeWidget* list = dialog.List(tab);
        return list->viewport()->mapToGlobal(list->visualItemRect(item).center());
    }
    Bytes Tasks(int32_t focused, std::initializer_list<std::tuple<int, int, uint8_t, std::u16string, uint32_t>> tasks)
    {
        B b;
        b.u32(uint32_t(focused)).u32(0).u32(uint32_t(tasks.size()));
        for (const auto& [pos, group, attr, name, uid] : tasks)
            b.task(pos, group, attr, name, uid);
        return b.b;
    }
};

inline Bytes Threads(std::initializer_list<std::tuple<int64_t, std::u16string, uint64_t>> threads)
{
    B b;
    b.u32(uint32_t(threads.size()));
    for (const auto& [id, name, cpu] : threads)
        b.text(u"").thread(id, name, cpu);
    return b.b;
}

inline Bytes Apps(std::initializer_list<std::tuple<uint32_t, std::u16string, uint32_t, uint32_t, bool>> apps)
{
    B b;
    b.u32(uint32_t(apps.size()));
    for (const auto& [uid, name, attributes, embed, hidden] : apps)
        b.u32(uid).text(name).text(u"").text(u"full").u8(1).u32(0).u32(attributes).u32(embed).u8(hidden).u8(0).text(u"");
    return b.b;
}

// Reply bodies spelled out byte by byte, field by field as the phone lays them out, so a decoder
// and a writer that agree on a wrong layout cannot both pass. Spaces only separate fields.
inline Bytes Hex(std::initializer_list<const char*> fields)
{
    Bytes out;
    for (const char* field : fields)
        for (const char* p = field; *p;) {
            if (*p == ' ') { ++p; continue; }
            out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
            p += 2;
        }
    return out;
}

// Reply 17: focused group 7, default group 9, one visible system task in the focused group.
inline const Bytes kTaskReply = Hex({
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
inline const Bytes kWindowGroupReply = Hex({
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
inline const Bytes kProcessReply = Hex({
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
inline const Bytes kThreadReply = Hex({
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
inline const Bytes kApplicationReply = Hex({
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
