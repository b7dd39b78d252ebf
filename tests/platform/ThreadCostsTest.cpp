// What the program's threads cost the address space: stacks of the size asked for, and an
// allocator whose arenas stay few however many threads allocate.
#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include "platform/SharedThreads.h"
#include "platform/ThreadCosts.h"
#include "tests/TestDeadline.h"
#include "tests/support/NoRoomForThreads.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

// The stack of the calling thread, in bytes.
size_t CurrentStackBytes()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    size_t bytes = 0;
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
    return bytes;
}

// glibc may give a new thread the stack an ended one left, when that is at most four times the
// size asked for.
::testing::AssertionResult StackOfSize(size_t seen, size_t asked)
{
    const size_t bytes = ThreadStackBytes(asked);
    if (seen >= bytes && seen <= 4 * bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a stack of " << seen << " bytes where " << bytes << " were asked for";
}

TEST(ThreadCosts, ASizedThreadRunsOnTheStackAskedForOrIsRefused)
{
    for (const size_t asked : {kSmallThreadStack, kLibraryThreadStack}) {
        size_t seen = 0;
        SizedThread thread(asked, [&seen] { seen = CurrentStackBytes(); });
        ASSERT_TRUE(thread.joinable());
        thread.join();
        EXPECT_FALSE(thread.joinable());
        EXPECT_TRUE(StackOfSize(seen, asked));
    }
    // Arguments are passed as to a std::thread, and a moved thread is joined where it went.
    int sum = 0;
    SizedThread first(kSmallThreadStack, [&sum](int a, int b) { sum = a + b; }, 2, 3);
    SizedThread moved = std::move(first);
    EXPECT_FALSE(first.joinable());
    moved.join();
    EXPECT_EQ(sum, 5);

    // With no room for a stack, it throws as std::thread does, and nothing runs.
    NoRoomForThreads noRoom;
    ASSERT_TRUE(noRoom.Holds());
    bool ran = false;
    EXPECT_THROW(SizedThread(kSmallThreadStack, [&ran] { ran = true; }), std::system_error);
    EXPECT_FALSE(ran);
}

TEST(ThreadCosts, QtsSharedThreadsRunOnTheirOwnStackSize)
{
    StartSharedThreads(std::chrono::milliseconds(TestDeadline(kDefaultWaitMs)));
    QThreadPool* pool = QThreadPool::globalInstance();
    EXPECT_EQ(size_t(pool->stackSize()), ThreadStackBytes(kLibraryThreadStack));
    std::atomic<size_t> seen{0};
    pool->start([&seen] { seen = CurrentStackBytes(); });
    QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
    while (seen.load() == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    EXPECT_TRUE(StackOfSize(seen.load(), kLibraryThreadStack));
}

// The arenas the allocator has made (glibc's malloc_info lists one heap for each).
int AllocatorArenas()
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out)
        return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, length);
    std::free(text);
    int arenas = 0;
    for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1))
        ++arenas;
    return arenas;
}

TEST(ThreadCosts, TheAllocatorsArenasStayFewHoweverManyThreadsAllocate)
{
    if (!kOwnAllocator)
        GTEST_SKIP() << "the address sanitizer brings an allocator of its own";
    // Each thread allocates while all the others hold what they allocated, as busy threads do:
    // unbounded, each would get an arena of its own.
    constexpr int kThreads = 16;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::vector<SizedThread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(kSmallThreadStack, [&] {
            void* block = std::malloc(4096);
            ++holding;
            QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
            while (!release.load() && !deadline.hasExpired())
                QThread::msleep(1);
            std::free(block);
        });
    QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
    while (holding.load() < kThreads && !deadline.hasExpired())
        QThread::msleep(1);
    const int arenas = AllocatorArenas();
    release = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, kAllocatorArenas);
}

}  // namespace
