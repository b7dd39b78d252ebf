// Remembered connection passwords: kept in the secret store only, plain-text values of earlier
// versions used once and moved, nothing kept (and nothing in the file) without a keyring.
#include <gtest/gtest.h>

#include "core/Settings.h"
#include "link/RememberedPasswords.h"
#include "tests/link/FakeSecretStore.h"
#include "tests/link/LinkTestSupport.h"

namespace {

const std::string kImei = "356938035643809";

class RememberedPasswordsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSettings(); }
    ScopedFakeSecretStore store;
};

TEST_F(RememberedPasswordsTest, APasswordLivesInTheSecretStoreOnly)
{
    EXPECT_EQ(passwords::Remember(kImei, QStringLiteral("pa55-w0rd")), SecretResult::Ok);
    EXPECT_EQ(passwords::Remembered(kImei), QStringLiteral("pa55-w0rd"));
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("pa55-w0rd")));
    EXPECT_EQ(ReadRegString("TcpAuth", QString::fromStdString(kImei)), QString());

    // An empty password forgets, so the phone is asked for one again.
    EXPECT_EQ(passwords::Remember(kImei, QString()), SecretResult::Ok);
    EXPECT_EQ(passwords::Remembered(kImei), QString());
    EXPECT_TRUE(store->secrets.empty());
}

TEST_F(RememberedPasswordsTest, APlainTextPasswordOfAnEarlierVersionIsUsedAndMovedIntoTheStore)
{
    WriteRegString("TcpAuth", QString::fromStdString(kImei), "old-secret");
    bool problem = false;
    EXPECT_EQ(passwords::Remembered(kImei, &problem), QStringLiteral("old-secret"));
    EXPECT_FALSE(problem);
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("old-secret")));
    EXPECT_EQ(store->secrets.at("TcpAuth/" + QString::fromStdString(kImei)), QStringLiteral("old-secret"));
    EXPECT_EQ(passwords::Remembered(kImei), QStringLiteral("old-secret"));
}

TEST_F(RememberedPasswordsTest, WithoutAKeyringNothingIsRememberedAndTheFileKeepsNoSecret)
{
    store->broken = SecretResult::Unavailable;
    EXPECT_EQ(passwords::Remember(kImei, QStringLiteral("typed")), SecretResult::Unavailable);
    EXPECT_EQ(passwords::Remembered(kImei), QString());
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("typed")));

    // A plain-text leftover still serves this connection, but leaves the file all the same.
    WriteRegString("TcpAuth", QString::fromStdString(kImei), "old-secret");
    bool problem = false;
    EXPECT_EQ(passwords::Remembered(kImei, &problem), QStringLiteral("old-secret"));
    EXPECT_TRUE(problem);
    EXPECT_FALSE(SettingsFileText().contains(QStringLiteral("old-secret")));
    EXPECT_EQ(passwords::Remembered(kImei), QString());
}

TEST_F(RememberedPasswordsTest, IdentitiesThatCannotNameAValueAreNeitherReadNorWritten)
{
    passwords::SetSavePasswordSetting(true);
    for (const std::string& imei : {std::string(), std::string(21, '1'), std::string("12/34"), std::string("12 34"),
                                   std::string("SavePassword")}) {
        SCOPED_TRACE(imei);
        EXPECT_EQ(passwords::Remembered(imei), QString());
        if (imei != "SavePassword") {
            EXPECT_NE(passwords::Remember(imei, QStringLiteral("x")), SecretResult::Ok);
        }
    }
    // The section's own setting is no phone's password and stays as it was.
    EXPECT_EQ(ReadRegInt("TcpAuth", "SavePassword", 0), 1);
    EXPECT_EQ(store->reads, 1);  // only the phone named like the setting reached the store
}

}  // namespace
