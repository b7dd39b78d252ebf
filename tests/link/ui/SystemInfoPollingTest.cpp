// What the System Information dialog asks the phone for, and when.
#include "tests/link/ui/SystemInfoTestSupport.h"

TEST(SystemInfoDialog, AsksForEveryTabOnceThenTheSelectedOneAfterEachAnswer)
{
    Fixture f;
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), (std::vector<uint32_t>{17, 80, 16, 32, 1}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty()) << "no answer, nothing asked again";

    f.dialog.SelectTab(TabThreads);
    f.Reply(32, Threads({{1, u"a", 0}}));
    EXPECT_EQ(f.clock.started.back(), std::make_pair(CSystemInfo::kPollTimer, 1000));
    f.Reply(16, B().u32(0).b);  // an answer for a tab that is not shown
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{32});
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());

    // Selecting another tab asks for it at the next tick, though it was answered before.
    f.dialog.SelectTab(TabProcesses);
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{16});

    // Applications are asked for until a list with records comes.
    f.dialog.SelectTab(TabApplications);
    f.Reply(1, Apps({}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_EQ(f.Requests(), std::vector<uint32_t>{1});
    f.Reply(1, Apps({{0x10, u"App", 0, 0, false}}));
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());

    // Nothing without a connected link, nor while hidden.
    f.dialog.SelectTab(TabThreads);
    f.dialog.hide();
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());
    f.dialog.show();
    f.dialog.ClearLists(nullptr);
    f.dialog.OnTimer(CSystemInfo::kPollTimer);
    EXPECT_TRUE(f.Requests().empty());
}
