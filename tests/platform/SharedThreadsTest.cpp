// Qt's shared threads, made at the start and kept however long they idle: once no thread can be
// made any more, Qt's picture work, which hands parts to as many of those threads as there are and
// waits for all of them, still gets every part done.
#include <gtest/gtest.h>

#include <atomic>

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include "platform/SharedThreads.h"
#include "tests/TestDeadline.h"
#include "tests/support/NoRoomForThreads.h"

namespace {

// Qt ends a shared thread that has waited for work longer than the pool's expiry (half a minute
// unless set); here it is a millisecond, so the threads' idle time outlasts it at once.
constexpr int kShortExpiryMs = 1;

TEST(SharedThreads, AllOfThemWorkAtOnceWhenNoThreadCanBeMadeAnyMore)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(kShortExpiryMs);
    StartSharedThreads(std::chrono::milliseconds(TestDeadline(kDefaultWaitMs)));
    // The threads have met and wait for work. (Waiting for the pool to be done would end them.)
    QDeadlineTimer met(TestDeadline(kDefaultWaitMs));
    while (pool->activeThreadCount() > 0 && !met.hasExpired())
        QThread::msleep(1);
    ASSERT_EQ(pool->activeThreadCount(), 0);

    // They stay idle until a thread of another pool with the same expiry, idle since after them,
    // has ended: a shared thread that could expire would have too.
    {
        QThreadPool other;
        other.setExpiryTimeout(kShortExpiryMs);
        std::atomic<QThread*> otherThread{nullptr};
        other.start([&] { otherThread = QThread::currentThread(); });
        QDeadlineTimer ended(TestDeadline(kDefaultWaitMs));
        while (!(otherThread.load() && otherThread.load()->isFinished()) && !ended.hasExpired())
            QThread::msleep(1);
        ASSERT_TRUE(otherThread.load() && otherThread.load()->isFinished());
    }

    NoRoomForThreads noRoom;
    ASSERT_TRUE(noRoom.Holds());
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
