/*
 * Splits one picture operation into bands shared by a fixed pool of worker threads and the calling
 * thread. RunBands publishes the job under mutex_ and bumps generation_, which wakes the workers;
 * every thread then pulls band numbers one at a time in TakeBands, and the caller waits on done_
 * until unfinished_ reaches zero. callMutex_ lets one call at a time use the workers.
 */
#include "screen/ImageThreads.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// Processors this process may run on (a container or taskset may allow fewer than the machine has).
int UsableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    // A failed affinity query falls back to the hardware count; either result is kept at least 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

ImageThreads& ImageThreads::Instance()
{
    static ImageThreads threads;
    return threads;
}

ImageThreads::ImageThreads()
{
    // One band belongs to the caller, so 8 usable processors give 7 workers and one processor
    // gives none.
    const int workers = std::min(UsableProcessors(), kMaxBands) - 1;
    workers_.reserve(size_t(std::max(workers, 0)));
    for (int i = 0; i < workers; ++i) {
        // With no room for another thread (its stack) the bands share the threads there are,
        // down to the caller alone.
        try {
            // Worker slots start at 1, slot 0 being the caller.
            workers_.emplace_back(kSmallThreadStack, [this, i] { WorkerLoop(i + 1); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

ImageThreads::~ImageThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void ImageThreads::TakeBands(int slot)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (nextBand_ < bands_) {
        // The job is read under the lock, then the band runs unlocked so other threads can take
        // bands meanwhile.
        const int band = nextBand_++;
        auto* job = job_;
        void* context = context_;
        lock.unlock();
        job(context, band, slot);
        lock.lock();
        // Whichever thread finishes the last band wakes the waiting caller.
        if (--unfinished_ == 0)
            done_.notify_all();
    }
}

void ImageThreads::WorkerLoop(int slot)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A changed generation_ marks a new job; seen keeps a worker from waking again for a
            // job it already took part in.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
        }
        TakeBands(slot);
    }
}

void ImageThreads::RunBands(int bands, Job job, void* context)
{
    if (bands <= 0)
        return;
    // A second caller does not wait for the first call; it runs all its bands itself.
    std::unique_lock<std::mutex> call(callMutex_, std::try_to_lock);
    if (bands == 1 || workers_.empty() || !call.owns_lock()) {
        for (int band = 0; band < bands; ++band)
            job(context, band, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        bands_ = bands;
        nextBand_ = 0;
        unfinished_ = bands;
        ++generation_;
    }
    wake_.notify_all();
    TakeBands(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    job_ = nullptr;
    context_ = nullptr;
    bands_ = 0;
}
