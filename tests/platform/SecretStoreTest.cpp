// The keyring store where no keyring answers (the tests' session bus does not exist): nothing is
// kept, every call says so, and none waits long.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/SecretStore.h"
#include "tests/TestDeadline.h"
#include "tests/support/NoRoomForThreads.h"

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

namespace {

// The keyring's thread cannot be made (no room for its stack): no call waits for an answer that
// thread would have given; each says at once that the keyring is out of reach, and once a thread
// can be made again the keyring is asked as before.
TEST(SecretStoreTest, AKeyringThreadThatCannotBeMadeHoldsNobodyUp)
{
    // A call that waited for the missing thread would give up only after this, with another answer.
    auto store = [] {
        NoRoomForThreads noRoom;
        EXPECT_TRUE(noRoom.Holds());
        return MakeKeyringSecretStore(QStringLiteral("Velmar tests"), TestDeadline(kDefaultWaitMs));
    }();
    {
        NoRoomForThreads noRoom;
        ASSERT_TRUE(noRoom.Holds());
        QString read = QStringLiteral("untouched");
        EXPECT_EQ(store->Read(QStringLiteral("TcpAuth/123456789012345"), read), SecretResult::Unavailable);
        EXPECT_EQ(read, QStringLiteral("untouched"));
        EXPECT_EQ(store->Write(QStringLiteral("TcpAuth/123456789012345"), QStringLiteral("secret")),
                  SecretResult::Unavailable);
    }
    // Room again: the keyring is asked (the tests have none, so it answers that it is not there).
    QString read = QStringLiteral("untouched");
    const SecretResult r = store->Read(QStringLiteral("TcpAuth/123456789012345"), read);
    EXPECT_TRUE(r == SecretResult::Unavailable || r == SecretResult::Failed);
}

}  // namespace
