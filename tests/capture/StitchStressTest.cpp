// The engine under load, for the thread sanitizer: frames at 50 per second, settings changes,
// clicks on thumbnails, screen size changes and closing in the middle of a pass, with a window
// thread that renders from the snapshots and acknowledges.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/SuperScreenshotEngine.h"
#include "tests/TestDeadline.h"
#include "tests/capture/StitchTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The window's event loop: notifications are posted to it and handled in order on its thread.
class LoopHost : public StudioHost {
public:
    SuperScreenshotEngine* engine = nullptr;

    void PostStudioNotify(int code) override { Post(code); }
    void PostIdleUpdate() override { Post(0); }
    void SetStatusBlink(bool on) override { Post(on ? 10 : 11); }

    // Handles what was posted until stopped; reads every snapshot like a rendering would.
    void Run()
    {
        for (;;) {
            int code = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [&] { return stop_ || !posted_.empty(); });
                if (stop_)
                    return;
                code = posted_.front();
                posted_.pop_front();
            }
            if (code == SN_COMPOSITE_READY || code == SN_REDRAW) {
                const StudioSnapshot s = engine->TakeSnapshot();
                uint64_t sum = 0;
                if (s.composite)
                    for (uint32_t p : *s.composite)
                        sum += p;
                for (const StudioSlotView& v : s.shots)
                    sum += v.pixels ? (*v.pixels)[0] : 0;
                checksum_ += sum;
                ++rendered;
                engine->Acknowledge();
            } else {
                (void)engine->Busy();
                (void)engine->OccupiedCount();
                (void)engine->CurrentFrame();
            }
        }
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
    }
    std::atomic<int> rendered{0};

private:
    void Post(int code)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(code);
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<int> posted_;
    bool stop_ = false;
    uint64_t checksum_ = 0;
};

TEST(StitchStress, FramesSettingsClicksSizesAndClosingMidPass)
{
    int64_t closeMs = 0;
    for (int round = 0; round < 3; ++round) {
        LoopHost host;
        auto engine = std::make_unique<SuperScreenshotEngine>(&host);
        host.engine = engine.get();
        std::thread window([&] { host.Run(); });

        SyntheticPage pages[2];
        pages[1].width = 200;
        pages[1].height = 280;
        int which = 0;
        engine->SetScreenSource(pages[0].width, pages[0].height);
        engine->SetRecording(true);
        // Frames for a second and a half, and on a slow machine on until the window has drawn one.
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + TestDeadline(60s);
        int frame = 0;
        for (auto now = start; now - start < 1500ms || (host.rendered.load() == 0 && now < deadline);
             now = std::chrono::steady_clock::now()) {
            const SyntheticPage& page = pages[which];
            engine->QueueScreenshot(page.Screen(frame * 7 % 500).data(), page.width, page.height);
            ++frame;
            if (frame % 5 == 0) {
                StitchSettings s = engine->Settings();
                s.pixelHistory = 1 + frame % 19;
                s.blendPixels = frame % 3;
                s.frameLocked = frame % 10 == 0;
                s.lockedFrame = ContentFrame{0, page.width - 1, 20, page.height - 20};
                engine->SetSettings(s);
                engine->SetPendingScanningMode(frame % 2 ? kScanColour : kScanBlackWhite);
                engine->RequestProcess();
            }
            if (frame % 3 == 0)
                engine->ToggleExcluded(frame % 7);
            if (frame % 17 == 0)
                engine->RequestDeleteSelected();
            if (frame % 29 == 0) {
                which = 1 - which;
                engine->SetScreenSource(pages[which].width, pages[which].height);
            }
            std::this_thread::sleep_for(20ms);  // 50 frames per second
        }
        // Close in the middle of whatever runs now, as the window does: quit, no more events are
        // handled, then the engine goes and joins its worker (never killed).
        engine->RequestQuit();
        host.Stop();
        window.join();
        const auto closing = std::chrono::steady_clock::now();
        engine.reset();
        closeMs = std::max<int64_t>(closeMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - closing).count());
        EXPECT_GT(host.rendered.load(), 0);
    }
    RecordProperty("longest_close_ms", int(closeMs));
}

}  // namespace
