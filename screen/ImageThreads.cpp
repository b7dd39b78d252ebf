#include "screen/ImageThreads.h"

#include <algorithm>

ImageThreads& ImageThreads::Instance()
{
    static ImageThreads threads;
    return threads;
}

ImageThreads::ImageThreads()
{
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::min(processors, kMaxBands) - 1;
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { WorkerLoop(); });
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

void ImageThreads::TakeBands()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (nextBand_ < bands_) {
        const int band = nextBand_++;
        auto* job = job_;
        void* context = context_;
        lock.unlock();
        job(context, band);
        lock.lock();
        if (--unfinished_ == 0)
            done_.notify_all();
    }
}

void ImageThreads::WorkerLoop()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
        }
        TakeBands();
    }
}

void ImageThreads::RunBands(int bands, void (*job)(void*, int), void* context)
{
    if (bands <= 0)
        return;
    std::unique_lock<std::mutex> call(callMutex_, std::try_to_lock);
    if (bands == 1 || workers_.empty() || !call.owns_lock()) {
        for (int band = 0; band < bands; ++band)
            job(context, band);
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
    TakeBands();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    job_ = nullptr;
    context_ = nullptr;
    bands_ = 0;
}
