/*
 * Runs a worker thread that turns the window's frames into stored screenshots, finds the scroll
 * offset between each kept screenshot and the kept one before it, detects the content frame and
 * composes the kept screenshots into one picture. The window thread queues frames, raises request
 * flags and reads snapshots. The worker sleeps on a condition variable and handles one request per
 * loop turn in a fixed priority: quit, delete all, a new scanning mode, new data, redraw, delete
 * selected. Each result is posted to the host as a notification, and the worker blocks until the
 * window calls Acknowledge. The slot size is guarded by sizeMutex_, the queue by queueMutex_,
 * toggles by toggleMutex_, the published snapshot by snapshotMutex_ and the notification counters
 * by ackMutex_; slots_ is read and written only by worker-side methods.
 */
#include "capture/SuperScreenshotEngine.h"

#include <algorithm>
#include <cstring>
#include <new>


// The worker's long loops give up when a newer request waits.
class SuperScreenshotEngine::Polls : public StitchInterrupt {
public:
    // Lets stitching routines that take a StitchInterrupt poll the engine without knowing its
    // type; it holds a reference, so it must not outlive the engine.
    explicit Polls(const SuperScreenshotEngine& e) : e_(e) {}
    bool Interrupted() const override { return e_.Interrupted(); }

private:
    const SuperScreenshotEngine& e_;
};

// The worker starts at once and waits for its first request; host may be null, in which case
// PostAndWait acknowledges its own notifications.
SuperScreenshotEngine::SuperScreenshotEngine(StudioHost* host) : host_(host)
{
    worker_ = std::thread([this] { WorkerLoop(); });
}

SuperScreenshotEngine::~SuperScreenshotEngine()
{
    // Quit is requested before the join so the worker leaves both its event wait and any
    // acknowledgement wait; otherwise the join would block for ever.
    RequestQuit();
    if (worker_.joinable())
        worker_.join();
}

// --- window thread -------------------------------------------------------------------------------

bool SuperScreenshotEngine::QueueScreenshot(const uint32_t* pixels, int width, int height)
{
    // A false return means the frame was not taken: not recording, no pixels, a delete-all still
    // pending, or quitting.
    if (!recording_.load() || !pixels || deleteAll_.load() || quit_.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(sizeMutex_);
        // A frame of another size (the screen changed and the studio has not emptied yet) is dropped.
        if (slotWidth_ == 0 || slotHeight_ == 0 || width != slotWidth_ || height != slotHeight_)
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The queue holds at most kQueueEntries frames; surplus frames are dropped, not waited
        // for.
        if (queue_.size() >= size_t(kQueueEntries))
            return false;
        // Every queued frame may become a stored screenshot.
        if (storedBytes_.load() + int64_t(queue_.size() + 1) * ShotBytes(width, height) > budget_.load()) {
            // Queued frames count as screenshots already: with 3 stored and 2 queued, a new frame
            // is checked as 6 shots against the budget.
            StopForBudget();
            return false;
        }
    }
    // The copy is made with no lock held, so a large frame does not block the worker's queue
    // reads; an allocation failure only drops this frame.
    std::shared_ptr<std::vector<uint32_t>> copy;
    try {
        copy = std::make_shared<std::vector<uint32_t>>(pixels, pixels + size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The lock was released during the copy, so the cap is checked again before the push.
        if (queue_.size() >= size_t(kQueueEntries))
            return false;
        queue_.push_back(QueuedFrame{width, height, std::move(copy)});
    }
    // Sets newData_ and wakes the worker, whose next pass moves the frame into a slot.
    RequestProcess();
    return true;
}

// Clearing recording_ makes later QueueScreenshot calls fail at their first test; budgetStop_ is
// left raised for whoever reports why recording stopped. Called from both threads.
void SuperScreenshotEngine::StopForBudget()
{
    recording_ = 0;
    budgetStop_ = 1;
}

void SuperScreenshotEngine::SetScreenSource(int width, int height)
{
    {
        std::lock_guard<std::mutex> lock(sizeMutex_);
        // A side of zero, a negative side or one above kMaxScreenSide makes the source unusable
        // and records it as 0×0.
        const bool usable = width > 0 && height > 0 && width <= kMaxScreenSide && height <= kMaxScreenSide;
        hasSource_ = usable;
        sourceWidth_ = usable ? width : 0;
        sourceHeight_ = usable ? height : 0;
        // An empty slot size takes the source size at once. Otherwise the old size stays until the
        // worker runs DeleteAllScreenshots, so frames of the new size are dropped until then.
        // Example: slots 1080×1920, new source 1920×1080: frames are refused until the deletion
        // sets the slots to 1920×1080.
        if (slotWidth_ == 0 || slotHeight_ == 0) {
            slotWidth_ = sourceWidth_;
            slotHeight_ = sourceHeight_;
        }
    }
    // Every source change empties the studio.
    RequestDeleteAll();
}

void SuperScreenshotEngine::ClearScreenSource()
{
    {
        std::lock_guard<std::mutex> lock(sizeMutex_);
        hasSource_ = false;
        sourceWidth_ = sourceHeight_ = 0;
    }
    // Once the deletion runs, the slot size becomes 0×0, and the worker drops new-data requests
    // while it is zero.
    RequestDeleteAll();
}

bool SuperScreenshotEngine::HasSource() const
{
    std::lock_guard<std::mutex> lock(sizeMutex_);
    return hasSource_;
}

int SuperScreenshotEngine::SlotWidth() const
{
    std::lock_guard<std::mutex> lock(sizeMutex_);
    return slotWidth_;
}

int SuperScreenshotEngine::SlotHeight() const
{
    std::lock_guard<std::mutex> lock(sizeMutex_);
    return slotHeight_;
}

void SuperScreenshotEngine::Signal()
{
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // The flag is set under the lock before notifying, so a worker that has not yet reached
        // its wait still sees it in the predicate.
        signalled_ = true;
    }
    eventCv_.notify_one();
}

void SuperScreenshotEngine::RequestProcess()
{
    // Each request raises its flag before Signal; the wait predicate also checks the flags, so
    // none can be missed.
    newData_ = 1;
    Signal();
}

void SuperScreenshotEngine::RequestRedraw()
{
    redraw_ = 1;
    Signal();
}

void SuperScreenshotEngine::RequestDeleteAll()
{
    deleteAll_ = 1;
    Signal();
}

void SuperScreenshotEngine::RequestDeleteSelected()
{
    deleteSelected_ = 1;
    Signal();
}

void SuperScreenshotEngine::RequestQuit()
{
    quit_ = 1;
    Signal();
    // A worker waiting for its acknowledgement wakes as well.
    {
        // Taking and releasing the lock makes sure a worker that has just tested quit_ in its
        // predicate is already waiting before the notify below.
        std::lock_guard<std::mutex> lock(ackMutex_);
    }
    ackCv_.notify_all();
}

void SuperScreenshotEngine::Acknowledge()
{
    {
        std::lock_guard<std::mutex> lock(ackMutex_);
        // The window acknowledges every notification posted so far, not one at a time; any
        // PostAndWait waiting on a counter at or below posted_ is released.
        acked_ = posted_;
    }
    ackCv_.notify_all();
}

uint64_t SuperScreenshotEngine::NotifyCount() const
{
    std::lock_guard<std::mutex> lock(ackMutex_);
    return posted_;
}

// The engine's reference to the composite is dropped, so each composite is handed out once; later
// takes see the shots but no composite until the next composite notification.
StudioSnapshot SuperScreenshotEngine::TakeSnapshot()
{
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    StudioSnapshot s = snapshot_;
    snapshot_.composite.reset();
    return s;
}

void SuperScreenshotEngine::ToggleExcluded(int slot, uint64_t deletions)
{
    // Out-of-range slots are ignored. deletions is the deletion count the caller last saw;
    // ApplyToggles skips a toggle whose count no longer matches unless it is kAnyDeletions.
    if (slot < 0 || slot >= kSlots)
        return;
    {
        std::lock_guard<std::mutex> lock(toggleMutex_);
        toggles_.push_back(Toggle{slot, deletions});
    }
    RequestProcess();
}

void SuperScreenshotEngine::SetSettings(const StitchSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    // The worker copies the settings at each step that uses them, so a change reaches the next
    // step that reads them, possibly within the same pass.
    settings_ = settings;
}

StitchSettings SuperScreenshotEngine::Settings() const
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

ContentFrame SuperScreenshotEngine::CurrentFrame() const
{
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    // The frame as of the last snapshot or delete-all, not the worker's working frame_.
    return publishedFrame_;
}

// --- worker --------------------------------------------------------------------------------------

bool SuperScreenshotEngine::AnyRequest() const
{
    return newData_.load() || redraw_.load() || deleteSelected_.load() || quit_.load() || deleteAll_.load();
}

void SuperScreenshotEngine::WaitForSignal()
{
    // Requests are raised before the event is set, and the test happens under the event's lock,
    // so a request made at any moment ends the wait.
    std::unique_lock<std::mutex> lock(eventMutex_);
    // waiting_ lets Idle report from the window thread that the worker sleeps with nothing
    // pending.
    waiting_ = true;
    eventCv_.wait(lock, [this] { return signalled_ || AnyRequest(); });
    waiting_ = false;
    // Only the event is cleared: flags still raised make the next wait return at once, so the
    // remaining requests are handled on later turns.
    signalled_ = false;
}

bool SuperScreenshotEngine::Idle() const
{
    std::lock_guard<std::mutex> lock(eventMutex_);
    return waiting_ && !signalled_ && !AnyRequest();
}

void SuperScreenshotEngine::WorkerLoop()
{
    workerEnded_ = 0;
    while (!quit_.load()) {
        WaitForSignal();
        if (quit_.load())
            break;
        {
            // The size is copied for the whole turn; worker code then reads workW_ and workH_
            // without the lock.
            std::lock_guard<std::mutex> lock(sizeMutex_);
            workW_ = slotWidth_;
            workH_ = slotHeight_;
        }
        // Toggles go first so the scores they reset to -1 are recomputed by this turn's pass.
        ApplyToggles();
        if (deleteAll_.exchange(0)) {
            DeleteAllScreenshots();
            // redraw_ and newData_ make the next turns show the emptied studio and process
            // anything queued after the deletion.
            redraw_ = 1;
            newData_ = 1;
            continue;
        }
        // With no slot size nothing can be stored, and QueueScreenshot already refuses frames, so
        // the request is simply dropped.
        if (newData_.load() && (workW_ == 0 || workH_ == 0)) {
            newData_ = 0;
            continue;
        }
        // Taken with one exchange, so a mode set while the images are rebuilt is not lost.
        if (const int mode = pendingMode_.exchange(0); mode != 0) {
            // The rebuilt comparison images invalidate every offset: regenerate_ makes the next
            // pass compute them all again.
            RebuildComparisonImages(mode);
            regenerate_ = 1;
            redraw_ = 1;
            newData_ = 1;
            continue;
        }
        if (newData_.load()) {
            // Busy before the request is cleared, so an observer never sees neither.
            busy_ = 1;
            newData_ = 0;
            ProcessingPass();
            continue;
        }
        // A plain redraw carries no composite; the window draws from the snapshot's shots.
        if (redraw_.exchange(0)) {
            PostAndWait(SN_REDRAW, false);
            continue;
        }
        // Deleting compacts the slots, so the next pass recomputes every offset and composes
        // again.
        if (deleteSelected_.exchange(0)) {
            busy_ = 1;
            PostIdleUpdate();
            DeleteSelectedScreenshots();
            busy_ = 0;
            newData_ = 1;
            regenerate_ = 1;
            continue;
        }
    }
    // workerEnded_ marks that the loop has returned; busy_ is cleared so no observer sees the
    // worker as still working.
    busy_ = 0;
    workerEnded_ = 1;
}

// One pass: move queued frames into slots, detect the frame, find offsets, size the composite,
// compose and notify. A nonzero type_ skips everything after the frame detection and ends with a
// redraw. Quitting returns early without any notification.
void SuperScreenshotEngine::ProcessingPass()
{
    ++passes_;
    busy_ = 1;
    PostIdleUpdate();
    // StartStatusBlink does nothing while blinkOn_ is set, so a run of passes blinks once; the
    // blink stops only when no further pass is pending.
    StartStatusBlink();
    MoveQueuedScreenshots();
    DetectFrame();
    // Every pass ends with exactly one notification, a composite or a redraw, unless quit or a
    // delete-all is pending.
    bool redrawOwed = true;
    if (type_.load() == 0 && !quit_.load() && !deleteAll_.load()) {
        if (regenerate_.load()) {
            // An interrupted recomputation returns false and leaves regenerate_ set, so the next
            // pass starts over from the first kept shot.
            if (ComputeAllOffsets())
                regenerate_ = 0;
            PostIdleUpdate();
        } else {
            ComputeMissingOffsets();
        }
        if (quit_.load()) {
            busy_ = 0;
            return;
        }
        // If more data arrived during the offsets, composing is skipped; the next turn runs
        // another pass, so only the latest state is composed.
        if (!newData_.load()) {
            std::vector<StitchOffset> offsets;
            for (const Slot& s : slots_)
                if (s.Kept())
                    offsets.push_back(s.offset);
            const StitchExtent e = ComputeTotalExtent(offsets, workW_, workH_);
            const int64_t w = e.Width(), h = e.Height();
            // Limits use 64-bit sides and area, so w * h cannot overflow before it is compared
            // with kMaxCompositePixels.
            bool fits = w > 0 && h > 0 && w <= kMaxCompositeSide && h <= kMaxCompositeSide &&
                        w * h <= kMaxCompositePixels;
            // The buffer is reallocated only when empty or smaller in area, and it never shrinks
            // here. Example: screen 1080×1920, extent 1080×5000 asks for 2160×6920; if that area
            // passes the cap, exactly 1080×5000 is taken.
            if (fits && (composite_.empty() || w * h > capacityWidth_ * capacityHeight_)) {
                // Grown with a margin of a screen each way, within the cap.
                int64_t cw = w + workW_, ch = h + workH_;
                if (cw * ch > kMaxCompositePixels) {
                    cw = w;
                    ch = h;
                }
                // The old buffer is freed before the new one is allocated, so both are never held
                // at once; on failure the capacity stays 0 and nothing is composed.
                std::vector<uint32_t>().swap(composite_);
                capacityWidth_ = capacityHeight_ = 0;
                try {
                    composite_.resize(size_t(cw * ch));
                    capacityWidth_ = cw;
                    capacityHeight_ = ch;
                } catch (const std::bad_alloc&) {
                    fits = false;
                }
            }
            if (quit_.load()) {
                busy_ = 0;
                return;
            }
            if (fits && !composite_.empty() && w * h <= capacityWidth_ * capacityHeight_) {
                // Only the w*h prefix is used: the composite is laid out with row width w, not
                // capacityWidth_.
                std::fill_n(composite_.data(), size_t(w * h), 0xFFFFFFFFu);
                ContentFrame f = frame_;
                const StitchSettings settings = Settings();
                // If the frame cannot be normalised, nothing is composed and the pass ends with a
                // redraw.
                if (NormalizeFrame()) {
                    f = frame_;
                    const Polls polls(*this);
                    if (ComposeOversized(composite_.data(), w, h, e, KeptShots(), workW_, workH_, f,
                                         settings.blendPixels, settings.pixelHistory, polls)) {
                        compositeWidth_ = int(w);
                        compositeHeight_ = int(h);
                        // The composite is copied into the snapshot before posting; the worker
                        // waits until the window has taken it.
                        PostAndWait(SN_COMPOSITE_READY, true);
                        redrawOwed = false;
                    }
                }
            }
        }
    }
    // No redraw while a delete-all waits: its turn raises redraw_ itself.
    if (redrawOwed && !deleteAll_.load())
        PostAndWait(SN_REDRAW, false);
    busy_ = 0;
    if (deleteAll_.load() || !newData_.load())
        StopStatusBlink();
    PostIdleUpdate();
}

// Copies the w*h prefix of the composite into a new shared buffer; on allocation failure the
// snapshot still carries the shots, only without a composite. Shots are listed by slot index,
// occupied slots only. The result replaces the last published snapshot, even one whose composite
// the window never took.
void SuperScreenshotEngine::FillSnapshot(bool withComposite)
{
    StudioSnapshot s;
    const int width = compositeWidth_.load(), height = compositeHeight_.load();
    if (withComposite && width > 0 && height > 0) {
        try {
            s.composite = std::make_shared<const std::vector<uint32_t>>(
                composite_.begin(), composite_.begin() + ptrdiff_t(int64_t(width) * height));
            s.compositeWidth = width;
            s.compositeHeight = height;
        } catch (const std::bad_alloc&) {
            s.composite.reset();
        }
    }
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = slots_[size_t(i)];
        if (!slot.Occupied())
            continue;
        StudioSlotView v;
        v.index = i;
        v.excluded = !slot.Kept();
        v.pixels = slot.pixels;
        v.offset = slot.offset;
        v.score = slot.score;
        s.shots.push_back(std::move(v));
    }
    s.slotWidth = workW_;
    s.slotHeight = workH_;
    s.frame = frame_;
    // Lets the window tag its toggles with the deletion count the thumbnails were drawn under.
    s.deletions = deletions_;
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = std::move(s);
    publishedFrame_ = frame_;
}

// Returns false when quitting, before or during the wait, and true once the window has
// acknowledged this notification.
bool SuperScreenshotEngine::PostAndWait(int code, bool withComposite)
{
    if (quit_.load())
        return false;
    FillSnapshot(withComposite);
    uint64_t mine = 0;
    {
        std::lock_guard<std::mutex> lock(ackMutex_);
        mine = ++posted_;
    }
    if (!host_) {
        // Without a window nothing renders: the notification counts as taken.
        Acknowledge();
        return true;
    }
    host_->PostStudioNotify(code);
    std::unique_lock<std::mutex> lock(ackMutex_);
    // The worker stays blocked until Acknowledge or RequestQuit; a window that never acknowledges
    // holds it here.
    ackCv_.wait(lock, [&] { return acked_ >= mine || quit_.load(); });
    return acked_ >= mine;
}

void SuperScreenshotEngine::PostIdleUpdate()
{
    if (host_ && !quit_.load())
        host_->PostIdleUpdate();
}

void SuperScreenshotEngine::StartStatusBlink()
{
    // blinkOn_ keeps the host from being asked to start a blink that is already running.
    if (blinkOn_ || quit_.load())
        return;
    if (host_)
        host_->SetStatusBlink(true);
    blinkOn_ = true;
}

void SuperScreenshotEngine::StopStatusBlink()
{
    if (host_ && !quit_.load())
        host_->SetStatusBlink(false);
    blinkOn_ = false;
}

void SuperScreenshotEngine::PublishCounts()
{
    // Counts are recomputed from the slots, not adjusted; storedBytes_ is occupied slots times
    // ShotBytes, so 3 occupied slots count 3 × ShotBytes(workW_, workH_).
    int occupied = 0, kept = 0;
    for (const Slot& s : slots_) {
        occupied += s.Occupied();
        kept += s.Kept();
    }
    occupied_ = occupied;
    kept_ = kept;
    storedBytes_ = occupied * ShotBytes(workW_, workH_);
}

void SuperScreenshotEngine::ApplyToggles()
{
    std::vector<Toggle> toggles;
    {
        std::lock_guard<std::mutex> lock(toggleMutex_);
        // Swapping takes the whole list under the lock, so the window can queue new toggles while
        // these are applied.
        toggles.swap(toggles_);
    }
    for (const Toggle& t : toggles) {
        // Thumbnails drawn before a deletion name slots that now hold other screenshots.
        if (t.deletions != kAnyDeletions && t.deletions != deletions_)
            continue;
        const int i = t.slot;
        Slot& s = slots_[size_t(i)];
        if (!s.Occupied())
            continue;
        // Flips the slot's lowest flag bit, moving it between kept and left out.
        s.flags ^= 1;
        // Taken in again, it may follow another screenshot than when it was left out (the one
        // before it may have gone meanwhile): its own offset is computed again too.
        if (s.Kept())
            s.score = -1;
        // The next kept screenshot now follows another one: its offset is computed again.
        for (int j = i + 1; j < kSlots; ++j)
            if (slots_[size_t(j)].Kept()) {
                slots_[size_t(j)].score = -1;
                break;
            }
    }
    if (!toggles.empty())
        PublishCounts();
}

// Each frame is popped under its own lock, so the window can keep queueing while screenshots are
// inserted.
void SuperScreenshotEngine::MoveQueuedScreenshots()
{
    // Only the frames queued when the walk starts: a steady stream cannot keep the worker here.
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        waiting = queue_.size();
    }
    for (size_t i = 0; i < waiting; ++i) {
        if (deleteAll_.load() || quit_.load())
            break;
        QueuedFrame frame;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty())
                break;
            frame = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!frame.pixels)
            continue;
        if (frame.width != workW_ || frame.height != workH_)
            continue;  // made before a size change
        InsertScreenshot(std::move(frame.pixels));
    }
    // Published even when no frame was moved, keeping the counts and storedBytes_ in step with the
    // slots.
    PublishCounts();
}

// Duplicates, a full studio or an exhausted budget mean the frame is not stored; the last two also
// stop recording.
void SuperScreenshotEngine::InsertScreenshot(std::shared_ptr<std::vector<uint32_t>> pixels)
{
    const size_t n = size_t(workW_) * size_t(workH_);
    if (!pixels || pixels->size() != n || n == 0)
        return;
    const StitchSettings settings = Settings();
    try {
        // spare_ is reused between calls until an insert moves it into a slot.
        spare_.resize(n);
    } catch (const std::bad_alloc&) {
        spare_.clear();
        return;
    }
    BuildComparisonImage(pixels->data(), n, scanningMode_.load(), settings.threshold, spare_.data());
    const uint64_t hash = HashComparisonImage(spare_.data(), spare_.size());
    // The hash is compared first; full vector equality rules out a hash collision.
    for (const Slot& s : slots_)
        if (s.Occupied() && s.comparisonHash == hash && s.comparison == spare_)
            return;  // the same screen again
    int k = 0;
    while (k < kSlots && slots_[size_t(k)].Occupied())
        ++k;
    if (k == kSlots) {
        // Recording on would take nothing more: it stops, and the window says the studio is full.
        recording_ = 0;
        fullStop_ = 1;
        PostIdleUpdate();
        return;
    }
    int occupied = 0;
    for (const Slot& s : slots_)
        occupied += s.Occupied();
    // The budget is checked again against the occupied slots, since the queue-time check counted
    // frames that may since have been dropped.
    if (int64_t(occupied + 1) * ShotBytes(workW_, workH_) > budget_.load()) {
        StopForBudget();
        PostIdleUpdate();
        return;
    }
    Slot& slot = slots_[size_t(k)];
    slot.pixels = std::move(pixels);
    slot.comparison = std::move(spare_);
    slot.comparisonHash = hash;
    // The moved-from spare_ is cleared, so the next insert allocates a fresh buffer.
    spare_.clear();
    slot.score = -1;
    slot.flags = 0;
    storedBytes_ = int64_t(occupied + 1) * ShotBytes(workW_, workH_);
    // Slot 0 has no predecessor; the offset search itself steps back to the nearest kept slot.
    if (type_.load() == 0 && k >= 1)
        ComputeOffsetToPrevious(k);
}

bool SuperScreenshotEngine::NormalizeFrame()
{
    if (!HasSource() || workW_ == 0 || workH_ == 0)
        return false;
    const StitchSettings settings = Settings();
    // A locked frame is passed only when frameLocked is set; otherwise the detected frame_ is
    // clamped on its own.
    return NormalizeContentFrame(frame_, workW_, workH_, settings.frameLocked ? &settings.lockedFrame : nullptr);
}

void SuperScreenshotEngine::ComputeOffsetToPrevious(int k)
{
    if (type_.load() != 0)
        return;
    // Searches back for the nearest kept slot; with none, or no usable frame, the score stays -1
    // and the offset is retried later.
    int j = k - 1;
    while (j >= 0 && !slots_[size_t(j)].Kept())
        --j;
    if (j < 0 || !NormalizeFrame())
        return;
    Slot& slot = slots_[size_t(k)];
    const Polls polls(*this);
    slot.score = FindScrollOffset(slots_[size_t(j)].comparison.data(), slot.comparison.data(), workW_, workH_, frame_,
                                  slot.offset, -1, polls);
}

void SuperScreenshotEngine::ComputeMissingOffsets()
{
    if (type_.load() != 0)
        return;
    // Slot 0 is skipped since nothing comes before it. Stopping on an interrupt leaves the
    // remaining scores at -1 for the next pass.
    for (int k = 1; k < kSlots; ++k) {
        if (Interrupted())
            return;
        if (slots_[size_t(k)].Kept() && slots_[size_t(k)].score == -1)
            ComputeOffsetToPrevious(k);
    }
}

bool SuperScreenshotEngine::ComputeAllOffsets()
{
    if (type_.load() != 0)
        return true;
    int previous = -1;
    const Polls polls(*this);
    // The first kept slot's offset is left untouched; each later kept slot is matched against the
    // previous kept one, with its old score passed in.
    for (int k = 0; k < kSlots; ++k) {
        Slot& slot = slots_[size_t(k)];
        if (!slot.Kept())
            continue;
        if (previous >= 0) {
            if (Interrupted())
                return false;
            if (NormalizeFrame())
                slot.score = FindScrollOffset(slots_[size_t(previous)].comparison.data(), slot.comparison.data(),
                                              workW_, workH_, frame_, slot.offset, slot.score, polls);
        }
        previous = k;
    }
    return true;
}

std::vector<KeptShot> SuperScreenshotEngine::KeptShots() const
{
    // Holds raw pointers into the slots' buffers: valid only while the worker leaves the slots
    // unchanged.
    std::vector<KeptShot> kept;
    for (const Slot& s : slots_)
        if (s.Kept())
            kept.push_back(KeptShot{s.comparison.data(), s.pixels->data(), s.offset, s.score});
    return kept;
}

void SuperScreenshotEngine::DetectFrame()
{
    if (type_.load() != 0)
        return;
    const StitchSettings settings = Settings();
    // A valid locked frame replaces detection entirely.
    if (settings.frameLocked && settings.lockedFrame.IsValid()) {
        frame_ = settings.lockedFrame;
        NormalizeFrame();  // a locked frame is clamped into the screen too
        return;
    }
    if (!HasSource() || workW_ == 0 || workH_ == 0)
        return;
    const Polls polls(*this);
    DetectContentFrame(KeptShots(), workW_, workH_, frame_, polls);
}

void SuperScreenshotEngine::RebuildComparisonImages(int mode)
{
    scanningMode_ = mode;
    const uint32_t threshold = Settings().threshold;
    for (Slot& s : slots_) {
        if (!s.Occupied() || !s.pixels)
            continue;
        // Rebuilt in place at the existing size; the hash follows so duplicate detection uses the
        // new mode.
        BuildComparisonImage(s.pixels->data(), s.comparison.size(), mode, threshold, s.comparison.data());
        s.comparisonHash = HashComparisonImage(s.comparison.data(), s.comparison.size());
    }
}

void SuperScreenshotEngine::DeleteAllScreenshots()
{
    {
        // Queued frames are dropped too, since they may have the old size.
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
    }
    for (Slot& s : slots_)
        s = Slot{};
    {
        std::lock_guard<std::mutex> lock(sizeMutex_);
        // Here the size set by SetScreenSource or ClearScreenSource takes effect, for the slots
        // and for this turn's work size.
        slotWidth_ = sourceWidth_;
        slotHeight_ = sourceHeight_;
        workW_ = slotWidth_;
        workH_ = slotHeight_;
    }
    frame_ = ContentFrame{};
    NormalizeFrame();
    compositeWidth_ = 0;
    compositeHeight_ = 0;
    // Bumping the count makes toggles from thumbnails drawn earlier stale.
    ++deletions_;
    PublishCounts();
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    // Published directly, so CurrentFrame shows the reset frame before any snapshot is filled.
    publishedFrame_ = frame_;
}

void SuperScreenshotEngine::DeleteSelectedScreenshots()
{
    // Compacts the kept shots to the front in order. Example: kept, excluded, kept, kept becomes
    // slots 0–2, with the shots from 2 and 3 moved to 1 and 2 and their scores reset to -1. A quit
    // leaves the compaction half done.
    int write = 0;
    for (int read = 0; read < kSlots; ++read) {
        if (quit_.load())
            break;
        Slot& s = slots_[size_t(read)];
        if (!s.Kept()) {
            const StitchOffset keep = s.offset;
            s = Slot{};
            // Emptied slots keep their offset.
            s.offset = keep;  // offsets stay where they are
            continue;
        }
        if (read != write) {
            Slot& to = slots_[size_t(write)];
            to.comparison = std::move(s.comparison);
            to.comparisonHash = s.comparisonHash;
            to.pixels = std::move(s.pixels);
            to.flags = s.flags;
            to.score = -1;
            s.comparison.clear();
            s.pixels.reset();
            s.flags = 0;
            s.score = -1;
        }
        ++write;
    }
    ++deletions_;
    PublishCounts();
}
