#pragma once
// A few worker threads that share the rows of one picture operation, so a zoomed frame is ready
// within a fraction of a frame time. The caller takes part and waits until every band is done; no
// picture work outlives the call. Nothing is allocated per call.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class ImageThreads {
public:
    // Most bands one call splits into: the workers plus the calling thread.
    static constexpr int kMaxBands = 8;

    static ImageThreads& Instance();

    ImageThreads(const ImageThreads&) = delete;
    ImageThreads& operator=(const ImageThreads&) = delete;

    // Bands a call may use on this machine (1 when there is a single processor).
    int Bands() const { return 1 + int(workers_.size()); }

    // Calls fn(band) for every band in 0 .. bands - 1 and returns when all have returned. When
    // another call is running (a second caller thread), every band runs on the caller.
    template <class Fn>
    void Run(int bands, Fn&& fn)
    {
        RunBands(bands, [](void* f, int band) { (*static_cast<std::remove_reference_t<Fn>*>(f))(band); }, &fn);
    }

private:
    ImageThreads();
    ~ImageThreads();
    void RunBands(int bands, void (*job)(void*, int), void* context);
    void WorkerLoop();
    // Takes and runs bands of the current job until none are left.
    void TakeBands();

    std::mutex callMutex_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*job_)(void*, int) = nullptr;
    void* context_ = nullptr;
    int bands_ = 0;
    int nextBand_ = 0;
    int unfinished_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
