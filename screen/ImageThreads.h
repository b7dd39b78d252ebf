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

#include "platform/ThreadCosts.h"

class ImageThreads {
public:
    // Most bands one call splits into: the workers plus the calling thread.
    static constexpr int kMaxBands = 8;

    static ImageThreads& Instance();

    ImageThreads(const ImageThreads&) = delete;
    ImageThreads& operator=(const ImageThreads&) = delete;

    // Bands a call may use on this machine (1 when there is a single processor).
    int Bands() const { return 1 + int(workers_.size()); }

    // Calls fn(band, slot) for every band in 0 .. bands - 1 and returns when all have returned.
    // slot (0 .. Bands() - 1) names the thread that runs the band, 0 being the caller, so each
    // thread can keep scratch of its own. Bands are handed out one at a time, so a thread that the
    // system holds up does not hold up the others. When another call is running (a second caller
    // thread), every band runs on the caller.
    template <class Fn>
    void Run(int bands, Fn&& fn)
    {
        RunBands(
            bands,
            [](void* f, int band, int slot) { (*static_cast<std::remove_reference_t<Fn>*>(f))(band, slot); },
            &fn);
    }

private:
    using Job = void (*)(void*, int band, int slot);

    ImageThreads();
    ~ImageThreads();
    void RunBands(int bands, Job job, void* context);
    void WorkerLoop(int slot);
    // Takes and runs bands of the current job until none are left.
    void TakeBands(int slot);

    std::mutex callMutex_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job job_ = nullptr;
    void* context_ = nullptr;
    int bands_ = 0;
    int nextBand_ = 0;
    int unfinished_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<SizedThread> workers_;
};
