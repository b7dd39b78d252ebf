// The engine on its worker thread: golden stitches of a synthetic page, duplicate rejection, the
// queue and slot limits, sizes that change, and closing in the middle of a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "capture/SuperScreenshotEngine.h"
#include "tests/TestDeadline.h"
#include "tests/capture/StitchTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the studio window: keeps the last composite, and acknowledges at once unless
// told to hold (the worker then waits in its handshake).
class TestHost : public StudioHost {
public:
    SuperScreenshotEngine* engine = nullptr;

    void PostStudioNotify(int code) override
    {
        StudioSnapshot s = engine->TakeSnapshot();
        std::unique_lock<std::mutex> lock(mutex_);
        ++notifications_;
        if (code == SN_COMPOSITE_READY && s.composite)
            last_ = std::move(s);
        cv_.notify_all();
        if (hold_) {
            held_ = true;
            cv_.notify_all();
            return;  // acknowledged by Release
        }
        lock.unlock();
        engine->Acknowledge();
    }
    void PostIdleUpdate() override {}
    void SetStatusBlink(bool) override {}

    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
        held_ = false;
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, TestDeadline(30s), [&] { return held_; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = false;
            held_ = false;
        }
        engine->Acknowledge();
    }
    // Waits for a composite of this size.
    bool WaitComposite(int w, int h, StudioSnapshot& out, int shots = -1)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ok = cv_.wait_for(lock, TestDeadline(60s), [&] {
            return last_.composite && last_.compositeWidth == w && last_.compositeHeight == h &&
                   (shots < 0 || int(last_.shots.size()) == shots);
        });
        out = last_;
        return ok;
    }
    // Waits until the worker has taken everything in and holds n screenshots.
    bool WaitSlots(int n, int excluded = -1)
    {
        const auto until = std::chrono::steady_clock::now() + TestDeadline(60s);
        while (std::chrono::steady_clock::now() < until) {
            if (!engine->NewDataPending() && !engine->Busy() && !engine->DeleteAllPending() &&
                engine->OccupiedCount() == n && (excluded < 0 || engine->ExcludedCount() == excluded))
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    StudioSnapshot last_;
    int notifications_ = 0;
    bool hold_ = false;
    bool held_ = false;
};

// An engine with its stand-in window, recording, for screens of w x h.
struct Studio {
    Studio(int w, int h)
    {
        engine = std::make_unique<SuperScreenshotEngine>(&host);
        host.engine = engine.get();
        engine->SetScreenSource(w, h);
        engine->SetRecording(true);
    }
    ~Studio() { engine.reset(); }
    // Offers a frame, waiting while the queue is full.
    bool Offer(const std::vector<uint32_t>& px, int w, int h)
    {
        const auto until = std::chrono::steady_clock::now() + TestDeadline(60s);
        while (!engine->QueueScreenshot(px.data(), w, h)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    TestHost host;
    std::unique_ptr<SuperScreenshotEngine> engine;
};

struct StitchCase {
    const char* name;
    int width, height, header, footer;
    std::vector<int> scrolls;  // scroll positions in the order they are shown; repeats are duplicates
    // A clock in the content area ticks with every screenshot: no scroll matches exactly.
    bool clock = false;
};

// The clock's place on the screen: inside the searched band, left of the columns the frame is
// detected in.
constexpr int kClockTop = 100, kClockRows = 12, kClockLeft = 20, kClockColumns = 40;

std::vector<uint32_t> ShowClock(std::vector<uint32_t> px, int width, int height, uint32_t tick)
{
    for (int y = kClockTop; y < kClockTop + kClockRows; ++y)
        for (int x = kClockLeft; x < kClockLeft + kClockColumns; ++x)
            px[size_t(height - 1 - y) * size_t(width) + size_t(x)] =
                SyntheticPage::Noise(tick * 7919u + uint32_t(y), uint32_t(x) + 5000u);
    return px;
}

class GoldenStitch : public ::testing::TestWithParam<StitchCase> {};

TEST_P(GoldenStitch, ScreensOfATallPageStitchBackIntoThatPage)
{
    const StitchCase& c = GetParam();
    SyntheticPage page;
    page.width = c.width;
    page.height = c.height;
    page.header = c.header;
    page.footer = c.footer;
    Studio studio(c.width, c.height);
    int distinct = 0, previous = -1;
    uint32_t tick = 0;
    for (int s : c.scrolls) {
        std::vector<uint32_t> screen = page.Screen(s);
        if (c.clock)
            screen = ShowClock(std::move(screen), c.width, c.height, ++tick);
        ASSERT_TRUE(studio.Offer(screen, c.width, c.height));
        distinct += c.clock || s != previous;
        previous = s;
    }
    int tallHeight = 0;
    const std::vector<uint32_t> tall = page.Tall(*std::min_element(c.scrolls.begin(), c.scrolls.end()),
                                                 *std::max_element(c.scrolls.begin(), c.scrolls.end()), tallHeight);
    StudioSnapshot got;
    ASSERT_TRUE(studio.host.WaitComposite(c.width, tallHeight, got, distinct)) << "composite " << got.compositeWidth << "x"
                                                                       << got.compositeHeight;
    EXPECT_EQ(int(got.shots.size()), distinct);
    ASSERT_EQ(got.composite->size(), tall.size());
    if (c.clock) {
        for (size_t k = 1; k < got.shots.size(); ++k)
            EXPECT_EQ(got.shots[k].offset, (StitchOffset{0, c.scrolls[k] - c.scrolls[k - 1]})) << "screenshot " << k;
    }
    size_t wrong = 0;
    int firstWrongRow = -1;
    for (size_t i = 0; i < tall.size(); ++i)
        if ((*got.composite)[i] != tall[i]) {
            const int x = int(i % size_t(c.width));
            if (c.clock && x >= kClockLeft && x < kClockLeft + kClockColumns)
                continue;  // where the clock was, the vote decides
            ++wrong;
            if (firstWrongRow < 0)
                firstWrongRow = tallHeight - 1 - int(i / size_t(c.width));
        }
    EXPECT_EQ(wrong, 0u) << "first wrong row from the top " << firstWrongRow << ", frame " << got.frame.left << ","
                         << got.frame.right << "," << got.frame.top << "," << got.frame.bottom;
    EXPECT_EQ(got.frame, (ContentFrame{0, c.width - 1, c.header, c.height - c.footer - 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GoldenStitch,
    ::testing::Values(StitchCase{"varying", 240, 320, 20, 16, {0, 17, 57, 62, 125, 126, 156, 200}},
                      StitchCase{"repeats", 240, 320, 24, 30, {0, 0, 10, 10, 10, 50, 50, 90}},
                      StitchCase{"largest step", 240, 320, 20, 16, {0, 83, 166, 249}},
                      StitchCase{"single rows", 176, 208, 12, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      StitchCase{"tall screen", 360, 640, 40, 48, {0, 31, 97, 160, 161, 300}},
                      StitchCase{"scrolled back at the end", 240, 320, 20, 16, {0, 40, 80, 60}},
                      // Every offset is counted past the clock, never matched: up and down.
                      StitchCase{"ticking clock", 240, 320, 20, 16, {83, 0, 40, 10, 60, 35}, true}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(uint8_t(ch)))
                ch = '_';
        return n;
    });

TEST(StitchEngine, DuplicatesAreRejectedAlsoWhenExcludedAndInBlackAndWhite)
{
    SyntheticPage page;
    Studio studio(page.width, page.height);
    const auto a = page.Screen(0), b = page.Screen(30);
    ASSERT_TRUE(studio.Offer(a, page.width, page.height));
    ASSERT_TRUE(studio.Offer(a, page.width, page.height));
    ASSERT_TRUE(studio.Offer(b, page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(2));
    // Excluded, the first screen still counts as stored.
    studio.engine->ToggleExcluded(0);
    ASSERT_TRUE(studio.host.WaitSlots(2, 1));
    ASSERT_TRUE(studio.Offer(a, page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(2, 1));

    // Black and white: pixels on the same side of the threshold are the same.
    studio.engine->SetPendingScanningMode(kScanBlackWhite);
    studio.engine->RequestProcess();
    std::vector<uint32_t> bw = b;
    for (uint32_t& p : bw)
        p = (p & 0xFFFFFF) < 0x333333 ? (p & 0xFFFFFF) / 2 : (p | 0x404040);
    ASSERT_TRUE(studio.host.WaitSlots(2, 1));
    EXPECT_EQ(studio.engine->ScanningMode(), kScanBlackWhite);
    ASSERT_TRUE(studio.Offer(bw, page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(2, 1));
}

// A 64 x 96 page whose first screen is stored, with the worker then held on its window, so
// frames offered next wait in the queue.
SyntheticPage SmallPage()
{
    SyntheticPage page;
    page.width = 64;
    page.height = 96;
    page.header = 4;
    page.footer = 4;
    return page;
}

void StoreFirstAndHoldTheWorker(Studio& studio, const SyntheticPage& page)
{
    ASSERT_TRUE(studio.Offer(page.Screen(0), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(1));
    studio.host.Hold();
    studio.engine->RequestRedraw();
    ASSERT_TRUE(studio.host.WaitHeld());
}

TEST(StitchEngine, TheTwentySixthQueuedFrameIsDropped)
{
    const SyntheticPage page = SmallPage();
    Studio studio(page.width, page.height);
    StoreFirstAndHoldTheWorker(studio, page);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    int taken = 0;
    for (int i = 1; i <= 26; ++i)
        taken += studio.engine->QueueScreenshot(page.Screen(i).data(), page.width, page.height);
    EXPECT_EQ(taken, SuperScreenshotEngine::kQueueEntries);
    studio.host.Release();
    ASSERT_TRUE(studio.host.WaitSlots(26));
}

TEST(StitchEngine, RecordingStopsOnceTheScreenshotsFillTheirMemory)
{
    const SyntheticPage page = SmallPage();
    const int64_t shot = int64_t(page.width) * page.height * 8;  // the frame and its comparison image
    Studio studio(page.width, page.height);
    studio.engine->SetMemoryBudget(4 * shot);
    StoreFirstAndHoldTheWorker(studio, page);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // Queued frames count as kept: three fit beside the stored one, the fourth stops recording.
    int taken = 0;
    for (int i = 1; i <= 4; ++i)
        taken += studio.engine->QueueScreenshot(page.Screen(i * 10).data(), page.width, page.height);
    EXPECT_EQ(taken, 3);
    EXPECT_FALSE(studio.engine->Recording());
    EXPECT_TRUE(studio.engine->TakeBudgetStop());
    EXPECT_FALSE(studio.engine->TakeBudgetStop());
    // The budget shrinks before the worker takes them in: it keeps what fits and stops again.
    studio.engine->SetMemoryBudget(2 * shot);
    studio.host.Release();
    ASSERT_TRUE(studio.host.WaitSlots(2));
    EXPECT_TRUE(studio.engine->TakeBudgetStop());
    // Deleting frees the memory, and recording takes frames again.
    studio.engine->RequestDeleteAll();
    ASSERT_TRUE(studio.host.WaitSlots(0));
    studio.engine->SetRecording(true);
    ASSERT_TRUE(studio.Offer(page.Screen(0), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(1));
}

TEST(StitchEngine, TheFiveHundredAndFirstDistinctScreenIsDropped)
{
    SyntheticPage page;
    page.width = 48;
    page.height = 64;
    page.header = 2;
    page.footer = 2;
    Studio studio(page.width, page.height);
    for (int i = 0; i <= SuperScreenshotEngine::kSlots; ++i)
        ASSERT_TRUE(studio.Offer(page.Screen(i * 3), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(SuperScreenshotEngine::kSlots));
    EXPECT_EQ(studio.engine->OccupiedCount(), SuperScreenshotEngine::kSlots);
    // The dropped screen stops recording, and the window is to say that the studio is full.
    const auto until = std::chrono::steady_clock::now() + TestDeadline(60s);
    while (studio.engine->Recording() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(studio.engine->Recording());
    EXPECT_TRUE(studio.engine->TakeFullStop());
    EXPECT_FALSE(studio.engine->TakeFullStop());
    EXPECT_FALSE(studio.engine->TakeBudgetStop());
    // Deleting makes room again.
    studio.engine->RequestDeleteAll();
    ASSERT_TRUE(studio.host.WaitSlots(0));
    studio.engine->SetRecording(true);
    ASSERT_TRUE(studio.Offer(page.Screen(0), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(1));
    EXPECT_TRUE(studio.engine->Recording());
    EXPECT_FALSE(studio.engine->TakeFullStop());
}

TEST(StitchEngine, FramesOfAnotherSizeAreDroppedAndASizeChangeEmptiesTheStudio)
{
    SyntheticPage page;
    Studio studio(page.width, page.height);
    ASSERT_TRUE(studio.Offer(page.Screen(0), page.width, page.height));
    ASSERT_TRUE(studio.Offer(page.Screen(20), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(2));
    EXPECT_FALSE(studio.engine->QueueScreenshot(page.Screen(0).data(), page.width, page.height - 1));

    SyntheticPage small;
    small.width = 100;
    small.height = 150;
    studio.engine->SetScreenSource(small.width, small.height);
    ASSERT_TRUE(studio.host.WaitSlots(0));
    EXPECT_EQ(studio.engine->SlotWidth(), small.width);
    EXPECT_FALSE(studio.engine->QueueScreenshot(page.Screen(40).data(), page.width, page.height));
    ASSERT_TRUE(studio.Offer(small.Screen(0), small.width, small.height));
    ASSERT_TRUE(studio.host.WaitSlots(1));

    // Without a phone nothing is taken.
    studio.engine->ClearScreenSource();
    ASSERT_TRUE(studio.host.WaitSlots(0));
    EXPECT_FALSE(studio.engine->QueueScreenshot(small.Screen(5).data(), small.width, small.height));
}

TEST(StitchEngine, DeleteSelectedKeepsTheOrderAndDeleteAllEmpties)
{
    SyntheticPage page;
    Studio studio(page.width, page.height);
    for (int s : {0, 20, 40, 60})
        ASSERT_TRUE(studio.Offer(page.Screen(s), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(4));
    studio.engine->ToggleExcluded(1);
    ASSERT_TRUE(studio.host.WaitSlots(4, 1));
    studio.engine->RequestDeleteSelected();
    ASSERT_TRUE(studio.host.WaitSlots(3));
    // Scrolls 0, 40, 60 remain; the composite still covers the page from 0 to 60.
    int tallHeight = 0;
    const auto tall = page.Tall(0, 60, tallHeight);
    StudioSnapshot got;
    ASSERT_TRUE(studio.host.WaitComposite(page.width, tallHeight, got));
    size_t wrong = 0;
    for (size_t i = 0; i < tall.size(); ++i)
        wrong += (*got.composite)[i] != tall[i];
    EXPECT_EQ(wrong, 0u) << got.frame.left << "," << got.frame.right << "," << got.frame.top << "," << got.frame.bottom
                         << " shots " << got.shots.size();
    for (const auto& v : got.shots)
        std::cerr << v.index << ": " << v.offset.dx << "," << v.offset.dy << " score " << v.score << "\n";
    studio.engine->RequestDeleteAll();
    ASSERT_TRUE(studio.host.WaitSlots(0));
    EXPECT_EQ(studio.engine->KeptCount(), 0);
}

TEST(StitchEngine, AScreenIncludedAgainFollowsTheScreenNowBeforeIt)
{
    SyntheticPage page;
    Studio studio(page.width, page.height);
    for (int s : {0, 20, 40, 60})
        ASSERT_TRUE(studio.Offer(page.Screen(s), page.width, page.height));
    ASSERT_TRUE(studio.host.WaitSlots(4));
    // While slot 2 is out, the screen before it goes too; back in, slot 2 follows slot 0.
    studio.engine->ToggleExcluded(2);
    ASSERT_TRUE(studio.host.WaitSlots(4, 1));
    studio.engine->ToggleExcluded(1);
    ASSERT_TRUE(studio.host.WaitSlots(4, 2));
    studio.engine->ToggleExcluded(2);
    ASSERT_TRUE(studio.host.WaitSlots(4, 1));
    int tallHeight = 0;
    const auto tall = page.Tall(0, 60, tallHeight);
    StudioSnapshot got;
    ASSERT_TRUE(studio.host.WaitComposite(page.width, tallHeight, got, 4)) << "composite " << got.compositeWidth
                                                                          << "x" << got.compositeHeight;
    ASSERT_EQ(got.shots.size(), 4u);
    EXPECT_EQ(got.shots[2].offset, (StitchOffset{0, 40}));
    size_t wrong = 0;
    for (size_t i = 0; i < tall.size(); ++i)
        wrong += (*got.composite)[i] != tall[i];
    EXPECT_EQ(wrong, 0u);
}

TEST(StitchEngine, ClosingInTheMiddleOfAPassReturns)
{
    SyntheticPage page;
    page.width = 360;
    page.height = 640;
    auto studio = std::make_unique<Studio>(page.width, page.height);
    // Frames the search cannot match keep the worker busy in exhaustive searches.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(studio->Offer(page.Screen(i * 1000), page.width, page.height));
    ASSERT_TRUE(studio->engine->NewDataPending() || studio->engine->Busy() || studio->engine->OccupiedCount() > 0);
    const auto start = std::chrono::steady_clock::now();
    studio.reset();  // joins the worker
    RecordProperty("close_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start).count()));
}

}  // namespace
