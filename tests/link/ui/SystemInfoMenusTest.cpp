// The System Information dialog's context menus and the frames they send.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoDialog, ContextMenusSendExactFramesForTheRowTheyOpenedOn)
{
    Fixture f;
    // The first character, U+0416, lies outside ASCII, so its UTF-16 unit shows as 0416 in the
    // expected frame.
    const std::u16string wide = u"\u0416urnal";
    f.Reply(17, f.Tasks(7, {{0, 7, WindowNotLocked, u"Focused", 0x100},
                            {1, 8, WindowSystem, u"Sys", 0x101},
                            {2, 9, 0, wide, 0x1234ABCD}}));
    // One opening of the menu: the row's key, the items it must offer, the command the fake menu
    // returns, and the bytes that must go out.
    struct Case {
        QString key;
        QStringList offered;
        int choose;
        const char* frame;  // hex, empty: nothing sent
    };
    // In each frame the 32-bit value after 1601 equals the frame's byte count. For Focused: 6
    // leading bytes, D0, four bytes, 01, the UID 0x100, the name length 7 in UTF-16 units and 14
    // bytes of text make 34, or 0x22. The UID and name are those of the row the menu opened on.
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
        // Stands in for the popup: it records the offered items, then delivers a reply listing the
        // tasks in reverse order before it returns the choice. The command must therefore still
        // name the row that was clicked, not whatever row now sits there.
        f.dialog.SetMenuRunner([&](QMenu& menu, const QPoint&) {
            for (QAction* a : menu.actions())
                offered << a->text();
            // The phone answers while the menu is open and the rows move under it.
            f.Reply(17, f.Tasks(7, {{2, 9, 0, wide, 0x1234ABCD},
                                    {1, 8, WindowSystem, u"Sys", 0x101},
                                    {0, 7, WindowNotLocked, u"Focused", 0x100}}));
            return c.choose;
        });
        // Clears the write log so only frames caused by this menu are compared.
        f.Requests();
        f.dialog.OnContextMenu(f.GlobalPoint(TabTasks, f.Row(TabTasks, c.key)));
        EXPECT_EQ(offered, c.offered);
        Bytes expected;
        // Each pair of hex digits becomes one byte and spaces are skipped; the last case's empty
        // string gives no bytes, so nothing may be sent when the menu returns 0.
        for (const char* p = c.frame; *p;) {
            if (*p == ' ') { ++p; continue; }
            expected.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
            p += 2;
        }
        Bytes sent;
        // All writes are joined, so a frame split over several writes still compares as one.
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
    // Each tuple is UID, name, attribute bits, embeddability and hidden. The Cpi bit,
    // embeddability 6 and hidden each grey their row, and such rows must open no menu at all.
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
    // The ordinary row offers only Start Application, and choosing it writes one 20-byte frame
    // carrying UID 0x1020724D.
    f.dialog.OnContextMenu(f.GlobalPoint(TabApplications, f.Row(TabApplications, "0x1020724D")));
    ASSERT_EQ(f.link.writes.size(), 1u);
    EXPECT_EQ(f.link.writes[0], Bytes({0x16, 1, 0, 0, 0, 0x14, 0xD0, 0, 0, 3, 0, 1, 0x10, 0x20, 0x72, 0x4D, 0, 0, 0, 0}));
    f.link.writes.clear();

    // The link is detached while the menu is open: nothing goes out.
    f.dialog.SetMenuRunner([&](QMenu&, const QPoint&) {
        // Detaching the link inside the runner means the choice comes back after the link is gone.
        f.dialog.ClearLists(nullptr);
        return int(CmdStartApplication);
    });
    f.dialog.OnContextMenu(f.GlobalPoint(TabApplications, f.Row(TabApplications, "0x1020724D")));
    EXPECT_TRUE(f.link.writes.empty());
}
