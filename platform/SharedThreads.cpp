#include "platform/SharedThreads.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <QThreadPool>

#include "platform/ThreadCosts.h"

void StartSharedThreads(std::chrono::milliseconds meet)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    // Kept for good, so they cost their stacks for good: no more than Qt's picture work needs.
    pool->setStackSize(uint(ThreadStackBytes(kLibraryThreadStack)));
    struct Meeting {
        std::mutex mutex;
        std::condition_variable all;
        int arrived = 0;
    };
    const int count = pool->maxThreadCount();
    auto meeting = std::make_shared<Meeting>();
    for (int i = 0; i < count; ++i) {
        // Each task waits until all are running, so no thread takes a second one and the pool
        // makes a thread for each. The wait is bounded: a thread that cannot be made never
        // comes, and the pool's work waits behind these tasks meanwhile.
        pool->start([meeting, count, meet] {
            std::unique_lock lock(meeting->mutex);
            ++meeting->arrived;
            meeting->all.notify_all();
            meeting->all.wait_for(lock, meet, [&] { return meeting->arrived >= count; });
        });
    }
}
