// The keyring store where no keyring answers (the tests' session bus does not exist): nothing is
// kept, every call says so, and none waits long.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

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

// The threads of this process with the given name, as the system lists them.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// The keyring's thread cannot be made (no room for its stack): no call waits for an answer that
// thread would have given; each says at once that the keyring is out of reach, and once a thread
// can be made again the keyring is asked as before.
TEST(SecretStoreTest, AKeyringThreadThatCannotBeMadeHoldsNobodyUp)
{
    // The keyring thread of an earlier store may still be on its way out after that store said it
    // had ended (Qt's threads are detached).
    QDeadlineTimer gone(TestDeadline(kDefaultWaitMs));
    while (ThreadsNamed("keyring") != 0 && !gone.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(ThreadsNamed("keyring"), 0);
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
    EXPECT_EQ(ThreadsNamed("keyring"), 0);
    // Room again: the keyring is asked, on its thread (the tests have none, so it answers that it
    // is not there). A store that never made that thread again would answer the same at once.
    QString read = QStringLiteral("untouched");
    const SecretResult r = store->Read(QStringLiteral("TcpAuth/123456789012345"), read);
    EXPECT_TRUE(r == SecretResult::Unavailable || r == SecretResult::Failed);
    QDeadlineTimer made(TestDeadline(kDefaultWaitMs));
    while (ThreadsNamed("keyring") == 0 && !made.hasExpired())
        QThread::msleep(1);
    EXPECT_EQ(ThreadsNamed("keyring"), 1) << "the keyring was never asked";
}

}  // namespace
