// The Connect popup of the main frame's first toolbar button.
#include "tests/app/MainFrameTestSupport.h"

namespace {

TEST_F(MainFrameTest, ConnectPopupListsWhatTheViewOffers)
{
    CMainFrame* frame = MainWindow();
    const QStringList plainFile = {"&Setup", "-", "Phone Installation", "-", "E&xit"};
    // No port and no phone: no popup and no extra separator.
    EXPECT_EQ(MenuTexts(frame->FileMenu()), plainFile);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);

    // One idle USB phone.
    frame->RebuildConnectMenu({{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}});
    QStringList withPopup = plainFile;
    withPopup.prepend("-");
    withPopup.prepend("Connect ...");
    EXPECT_EQ(MenuTexts(frame->FileMenu()), withPopup);
    ASSERT_NE(frame->ConnectMenu(), nullptr);
    EXPECT_EQ(MenuTexts(frame->ConnectMenu()), QStringList{"Nokia N95\t(COM7)"});
    EXPECT_EQ(frame->ConnectMenu()->actions()[0]->data().toInt(), ID_CONNECT_USB_FIRST);
    EXPECT_TRUE(frame->ConnectMenu()->menuAction()->isEnabled());

    // Detected WLAN phones with outside names; the popup is rebuilt in place.
    frame->RebuildConnectMenu({
        {ID_CONNECT_USB_FIRST + 2, UsbConnectText("Nokia E71;ttyACM1"), false, true},
        {ID_CONNECT_WLAN_FIRST, WlanConnectText("R&D\nphone\x01"), false, true},
        {ID_CONNECT_WLAN_FIRST + 4, WlanConnectText("Bob\tE90"), true, false},
    });
    EXPECT_EQ(MenuTexts(frame->FileMenu()), withPopup);
    EXPECT_EQ(MenuTexts(frame->ConnectMenu()),
              (QStringList{"Nokia E71\t(ttyACM1)", "R&&Dphone\t(WLAN)", "BobE90\t(WLAN)"}));
    const QList<QAction*> items = frame->ConnectMenu()->actions();
    EXPECT_EQ(items[1]->data().toInt(), ID_CONNECT_WLAN_FIRST);
    EXPECT_TRUE(items[1]->isEnabled());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_FALSE(items[2]->isEnabled());
    EXPECT_TRUE(items[2]->isChecked());
    // Choosing one goes through the router to the view, which connects its detected phone.
    items[1]->trigger();
    EXPECT_TRUE(app.commands.empty());

    // Nothing left to offer: the popup and its separator go.
    frame->RebuildConnectMenu({});
    EXPECT_EQ(MenuTexts(frame->FileMenu()), plainFile);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
}

TEST_F(MainFrameTest, ConnectPopupGoesWhenConnectingFromThePcIsOff)
{
    CMainFrame* frame = MainWindow();
    const std::vector<ConnectMenuEntry> usb = {{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}};
    frame->RebuildConnectMenu(usb);
    ASSERT_NE(frame->ConnectMenu(), nullptr);
    WriteRegInt("USB", "ConnectFromPC", 0);
    frame->RebuildConnectMenu(usb);
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
    EXPECT_EQ(MenuTexts(frame->FileMenu()).front(), QStringLiteral("&Setup"));
    // Off twice in a row leaves the File menu alone.
    frame->RebuildConnectMenu(usb);
    EXPECT_EQ(MenuTexts(frame->FileMenu()).front(), QStringLiteral("&Setup"));
}

TEST_F(MainFrameTest, FurtherWindowHasNoConnectPopup)
{
    CMainFrame* frame = FurtherWindow();
    frame->RebuildConnectMenu({{ID_CONNECT_USB_FIRST, UsbConnectText("Nokia N95;7"), false, true}});
    EXPECT_EQ(MenuTexts(frame->FileMenu()), QStringList{"&Close"});
    EXPECT_EQ(frame->ConnectMenu(), nullptr);
}

} // namespace
