#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "screen/ImageThreads.h"
#include "platform/ThreadCosts.h"
#include "tests/TestDeadline.h"
#include "tests/support/AddressSpaceLimit.h"

namespace {

// Runs a job of the given number of bands and checks that each ran once, on a valid slot.
void RunAndCheck(int bands)
{
    ImageThreads& threads = ImageThreads::Instance();
    std::vector<std::atomic<int>> runs(size_t(std::max(bands, 1)));
    std::atomic<bool> slotsOk{true};
    threads.Run(bands, [&](int band, int slot) {
        runs[size_t(band)].fetch_add(1);
        if (slot < 0 || slot >= threads.Bands())
            slotsOk = false;
    });
    for (int b = 0; b < bands; ++b)
        EXPECT_EQ(runs[size_t(b)].load(), 1) << "band " << b << " of " << bands;
    EXPECT_TRUE(slotsOk);
}

TEST(ImageThreads, EveryBandRunsOnceOnAKnownSlot)
{
    EXPECT_GE(ImageThreads::Instance().Bands(), 1);
    EXPECT_LE(ImageThreads::Instance().Bands(), ImageThreads::kMaxBands);
    for (int bands : {0, 1, 2, 7, 24, 100})
        RunAndCheck(bands);
    // Many short jobs in a row: a lost wake-up would hang here.
    for (int i = 0; i < 300; ++i)
        RunAndCheck(1 + i % 9);
}

// The workers live as long as the program and run only the bands' own loops: each has the small
// stack, not the system's default.
TEST(ImageThreads, WorkersRunOnASmallStack)
{
    if (ImageThreads::Instance().Bands() < 2)
        GTEST_SKIP() << "one processor: no workers";
    std::atomic<size_t> workerStack{0};
    std::atomic<bool> workerRan{false};
    // The caller holds on to its first band until a worker has taken another: on a busy machine
    // the caller alone could otherwise run every band before a worker wakes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestDeadline(kDefaultWaitMs));
    ImageThreads::Instance().Run(64, [&](int, int slot) {
        if (slot == 0) {
            while (!workerRan.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            return;
        }
        pthread_attr_t attributes;
        size_t bytes = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &bytes);
            pthread_attr_destroy(&attributes);
        }
        workerStack = bytes;
        workerRan = true;
    });
    ASSERT_TRUE(workerRan.load()) << "no worker took a band";
    // glibc may give a worker the stack an ended thread left, of up to four times the size.
    EXPECT_GE(workerStack.load(), ThreadStackBytes(kSmallThreadStack));
    EXPECT_LE(workerStack.load(), 4 * ThreadStackBytes(kSmallThreadStack));
}

TEST(ImageThreads, OneBandRunsOnTheCaller)
{
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    int slot = -1;
    ImageThreads::Instance().Run(1, [&](int, int s) {
        ranOn = std::this_thread::get_id();
        slot = s;
    });
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(slot, 0);
}

// Two threads use the workers at the same time: one gets them, the other runs its bands itself.
TEST(ImageThreads, TwoCallersAtOnceBothFinish)
{
    std::atomic<int> total{0};
    auto caller = [&] {
        for (int i = 0; i < 100; ++i)
            ImageThreads::Instance().Run(16, [&](int, int) { total.fetch_add(1); });
    };
    std::thread a(caller);
    std::thread b(caller);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 2 * 100 * 16);
}

// Made first in a process with no room left for a thread's stack (as after a phone screen too
// large for the address space was refused): no worker starts, and every band runs on the caller.
TEST(ImageThreads, WithNoRoomForThreadsTheCallerRunsEveryBand)
{
    VELMAR_RUN_IN_ADDRESS_LIMITED_CHILD();
    // Less than one worker's stack.
    ASSERT_TRUE(address_limit::LimitTo(ThreadStackBytes(kSmallThreadStack) / 2));
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    std::vector<int> runs(24, 0);
    ImageThreads::Instance().Run(24, [&](int band, int) {
        ++runs[size_t(band)];
        elsewhere += std::this_thread::get_id() != caller;
    });
    EXPECT_EQ(runs, std::vector<int>(24, 1));
    EXPECT_EQ(ImageThreads::Instance().Bands(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
