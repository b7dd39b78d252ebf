// The password prompt as a widget: its texts, the hidden edit, and the remember box that stores
// its state the moment it is clicked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include "core/Settings.h"
#include "link/ui/PasswordDialog.h"
#include "tests/link/LinkTestSupport.h"

namespace {

TEST(PasswordDialogTest, TextsHiddenEntryAndTheRememberBoxStoredAtOnce)
{
    ClearSettings();
    WriteRegInt("TcpAuth", "SavePassword", 0);
    CEnterPasswordDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Password required to connect ..."));
    ASSERT_NE(dialog.findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(dialog.findChild<QGroupBox*>()->title(), QStringLiteral("Password:"));
    EXPECT_EQ(dialog.RememberBox()->text(), QStringLiteral("Remember the Password for this phone"));
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.Remember());

    // Clicking writes the setting before OK; clicking again writes it back.
    QTest::mouseClick(dialog.RememberBox(), Qt::LeftButton);
    EXPECT_TRUE(dialog.Remember());
    EXPECT_EQ(ReadRegInt("TcpAuth", "SavePassword", 0), 1);
    QTest::mouseClick(dialog.RememberBox(), Qt::LeftButton);
    EXPECT_EQ(ReadRegInt("TcpAuth", "SavePassword", 1), 0);

    QTest::keyClicks(dialog.PasswordEdit(), "s3cr&t");
    EXPECT_EQ(dialog.Password(), QStringLiteral("s3cr&t"));

    // With the setting on, a new prompt starts with the box checked.
    WriteRegInt("TcpAuth", "SavePassword", 1);
    EXPECT_TRUE(CEnterPasswordDlg().Remember());
}

}  // namespace
