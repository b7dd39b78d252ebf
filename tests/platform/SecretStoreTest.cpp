// The keyring store where no keyring answers (the tests' session bus does not exist): nothing is
// kept, every call says so, and none waits long.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/SecretStore.h"
#include "tests/TestDeadline.h"

namespace {

TEST(SecretStoreTest, WithoutAKeyringNothingIsKeptAndNoCallHangs)
{
    // A call that waited for the keyring's answer would take the whole limit, far beyond the bound
    // below however slow the machine is.
    auto store = MakeKeyringSecretStore(QStringLiteral("Velmar tests"), TestDeadline(120000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_NE(store->Write(QStringLiteral("TcpAuth/123456789012345"), QStringLiteral("secret")), SecretResult::Ok);
    QString read = QStringLiteral("untouched");
    const SecretResult r = store->Read(QStringLiteral("TcpAuth/123456789012345"), read);
    EXPECT_TRUE(r == SecretResult::Unavailable || r == SecretResult::Failed);
    EXPECT_EQ(read, QStringLiteral("untouched"));
    EXPECT_NE(store->Remove(QStringLiteral("TcpAuth/123456789012345")), SecretResult::Ok);
    EXPECT_LT(clock.elapsed(), TestDeadline(30000));
}

}  // namespace
