// Qt's shared threads, made at the start: once memory runs short no thread can be made, and Qt's
// picture work, which hands parts to as many of those threads as there are and waits for all of
// them, still gets every part done.
#include <gtest/gtest.h>

#include <atomic>

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include "platform/SharedThreads.h"
#include "tests/TestDeadline.h"
#include "tests/support/AddressSpaceLimit.h"

namespace {

TEST(SharedThreads, AllOfThemWorkAtOnceWhenNoThreadCanBeMadeAnyMore)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    QThreadPool* pool = QThreadPool::globalInstance();
    StartSharedThreads(std::chrono::milliseconds(TestDeadline(kDefaultWaitMs)));
    // The threads have met and wait for work. (Waiting for the pool to be done would end them.)
    QDeadlineTimer met(TestDeadline(kDefaultWaitMs));
    while (pool->activeThreadCount() > 0 && !met.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(pool->activeThreadCount(), 0);

    // No room for another thread's stack from here on.
    ASSERT_TRUE(address_limit::LimitTo(size_t(1) << 20));
    // As Qt does with a picture: a part for each thread, and a wait for all of them. Each part
    // waits for the others, so every thread must be there at once.
    const int parts = pool->maxThreadCount();
    std::atomic<int> started{0};
    QSemaphore done;
    for (int i = 0; i < parts; ++i)
        pool->start([&] {
            ++started;
            QDeadlineTimer deadline(TestDeadline(kDefaultWaitMs));
            while (started.load() < parts && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            done.release();
        });
    EXPECT_TRUE(done.tryAcquire(parts, TestDeadline(2 * kDefaultWaitMs)))
        << started.load() << " of " << parts << " parts ran";
}

}  // namespace
