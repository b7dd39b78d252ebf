// The tray icon against a fake desktop: what it asks the desktop, and what its mouse events do.
#include "app/TrayIcon.h"

#include <gtest/gtest.h>

#include <QMenu>

#include "core/CommandIds.h"
#include "tests/app/ShellTestSupport.h"

namespace {

using Request = TrayBackend::Request;

// Fixture: fake trays record every request the desktop gets, and the menu presenter is swapped for
// one that only records which menu would pop up and where, so no real menu ever opens.
class TrayIconTest : public ::testing::Test {
protected:
    TrayIconTest()
    {
        // shownMenu stays null until a menu would be shown, so tests can check it to tell whether
        // a menu appeared at all.
        previousPresenter_ = SetTrayMenuPresenter([this](QMenu& menu, const QPoint& at) {
            shownMenu = &menu;
            shownAt = at;
        });
    }
    // Putting the old presenter back stops later code from calling a lambda that captured this
    // destroyed fixture.
    ~TrayIconTest() override { SetTrayMenuPresenter(previousPresenter_); }

    FakeTrayScope trays;
    RecordingTarget target;
    QMenu* shownMenu = nullptr;
    QPoint shownAt;

private:
    TrayMenuPresenter previousPresenter_;
};

// Traced requests: SetIcon(128) on a hidden icon sends Add, the same id again sends Modify,
// SetIcon(0) sends Delete, 128 once more sends Add, and the tray's destruction sends the final
// Delete.
TEST_F(TrayIconTest, AddsOnceThenModifiesAndRemovesOnlyWhatIsShown)
{
    {
        CTrayIcon tray(133);
        EXPECT_EQ(tray.Tip(), QString());  // the menu id has no tip text
        // Removing while nothing is shown asks the desktop nothing and succeeds.
        EXPECT_TRUE(tray.SetIcon(0));
        EXPECT_TRUE(trays.desktop->requests.empty());
        EXPECT_TRUE(tray.SetIcon(128));
        EXPECT_TRUE(tray.SetIcon(128));
        EXPECT_TRUE(tray.IsShown());
        EXPECT_EQ(tray.Tip(), QStringLiteral("Velmar"));
        EXPECT_EQ(trays.desktop->requests, (std::vector<Request>{Request::Add, Request::Modify}));
        EXPECT_EQ(trays.desktop->tips, (std::vector<QString>{"Velmar", "Velmar"}));
        EXPECT_TRUE(tray.SetIcon(0));
        EXPECT_FALSE(tray.IsShown());
        EXPECT_TRUE(tray.SetIcon(128));
    }
    // The icon goes with its owner.
    EXPECT_EQ(trays.desktop->requests,
              (std::vector<Request>{Request::Add, Request::Modify, Request::Delete, Request::Add, Request::Delete}));
}

// A refused Add leaves the icon hidden, so the next SetIcon sends Add again instead of Modify.
TEST_F(TrayIconTest, ARefusedIconIsAddedAgainNextTime)
{
    CTrayIcon tray(133);
    trays.desktop->accepts = false;
    EXPECT_FALSE(tray.SetIcon(128));
    EXPECT_FALSE(tray.IsShown());
    trays.desktop->accepts = true;
    EXPECT_TRUE(tray.SetIcon(128));
    EXPECT_EQ(trays.desktop->requests, (std::vector<Request>{Request::Add, Request::Add}));
}

// A 200-character tip comes out as 127 characters, both in Tip() and in what the desktop receives.
TEST_F(TrayIconTest, TipIsCutTo127Characters)
{
    CTrayIcon tray(133);
    QPixmap pixel(1, 1);
    pixel.fill(Qt::red);
    tray.Update(QIcon(pixel), QString(200, QLatin1Char('t')));
    EXPECT_EQ(tray.Tip().size(), 127);
    EXPECT_EQ(trays.desktop->tips.back().size(), 127);
}

TEST_F(TrayIconTest, RightClickOpensTheMenuWithOpenAsDefaultAndDoubleClickOpens)
{
    CTrayIcon tray(133);
    QWidget window;
    tray.SetNotifyTarget(&window, &target);
    // Only Open has a state in the map; Exit is missing, so OnUpdateCommand returns false for it
    // and the item stays enabled.
    target.states[ID_TRAY_OPEN].enabled = false;

    // Mouse events arrive through the desktop's side.
    trays.desktop->last->onMouse(TrayMouseEvent::RightButtonUp);
    ASSERT_NE(shownMenu, nullptr);
    EXPECT_EQ(MenuTexts(shownMenu), (QStringList{"&Open", "&Exit"}));
    EXPECT_EQ(shownMenu->defaultAction(), shownMenu->actions().front());
    // The target's update handlers decide the items' states.
    EXPECT_FALSE(shownMenu->actions()[0]->isEnabled());
    EXPECT_TRUE(shownMenu->actions()[1]->isEnabled());
    // Triggering the Exit item sends ID_APP_EXIT to the notify target.
    shownMenu->actions()[1]->trigger();
    EXPECT_EQ(target.commands, std::vector<int>{ID_APP_EXIT});

    target.commands.clear();
    // With shownMenu cleared, the check below shows that a double click sends Open without
    // presenting a menu; a return of 1 means the event was handled.
    shownMenu = nullptr;
    EXPECT_EQ(tray.OnTrayNotification(133, TrayMouseEvent::LeftDoubleClick), 1);
    EXPECT_EQ(target.commands, std::vector<int>{ID_TRAY_OPEN});
    EXPECT_EQ(shownMenu, nullptr);
}

struct NotificationCase {
    int menuId;
    int iconId;
    TrayMouseEvent event;
};

TEST_F(TrayIconTest, OtherEventsAndOtherIconsAreNotHandled)
{
    const NotificationCase cases[] = {
        {133, 133, TrayMouseEvent::LeftClick},
        {133, 133, TrayMouseEvent::Move},
        {133, 7, TrayMouseEvent::RightButtonUp},
        {133, 7, TrayMouseEvent::LeftDoubleClick},
        {0, 0, TrayMouseEvent::RightButtonUp},  // a further window has no tray menu
        {0, 0, TrayMouseEvent::LeftDoubleClick},
    };
    // Each case returns 0: a left click or move is ignored, icon id 7 is not the tray's 133, and
    // menu id 0 handles nothing.
    for (const NotificationCase& c : cases) {
        CTrayIcon tray(c.menuId);
        tray.SetNotifyTarget(nullptr, &target);
        EXPECT_EQ(tray.OnTrayNotification(c.iconId, c.event), 0) << c.menuId << " " << c.iconId;
    }
    EXPECT_TRUE(target.commands.empty());
    EXPECT_EQ(shownMenu, nullptr);
}

} // namespace
