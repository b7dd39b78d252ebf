#pragma once
// Stands in for a machine with no room left for another thread.
#include <cstddef>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "platform/ThreadCosts.h"

// While it lives, no thread of this process can start: each asks for a stack larger than any
// address space, as every thread does on a machine that has no room left for one.
class NoRoomForThreads {
public:
    NoRoomForThreads()
    {
        saved_ = ::pthread_getattr_default_np(&previous_) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, kHugeStack);
        set_ = saved_ && ::pthread_setattr_default_np(&huge) == 0;
        ::pthread_attr_destroy(&huge);
        // Threads made with a stack of their own size too.
        previousLeast_ = LeastThreadStack().exchange(kHugeStack);
    }
    ~NoRoomForThreads()
    {
        LeastThreadStack() = previousLeast_;
        if (set_)
            ::pthread_setattr_default_np(&previous_);
        if (saved_)
            ::pthread_attr_destroy(&previous_);
    }
    // True when a thread indeed cannot start.
    bool Holds() const
    {
        if (!set_)
            return false;
        try {
            std::thread([] {}).join();
            return false;
        } catch (const std::system_error&) {
        }
        try {
            SizedThread(kSmallThreadStack, [] {}).join();
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }

private:
    static constexpr size_t kHugeStack = size_t(1) << 52;

    pthread_attr_t previous_;
    size_t previousLeast_ = 0;
    bool saved_ = false;
    bool set_ = false;
};
