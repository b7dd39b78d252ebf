#pragma once
// The stitching engine of Screenshot Studio: it keeps up to 500 distinct screenshots, finds the
// scroll offset of each to the one before it and the part of the screen that scrolls, and
// composes one tall picture. All of that runs on one worker thread per studio. The window thread
// shares with it only atomics, a mutex-guarded queue of frame copies, a mutex-guarded copy of the
// settings, a mutex-guarded snapshot for the picture, and an acknowledgement of its own.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/StitchMath.h"

// Worker-to-window notifications (the code of the studio's posted message).
inline constexpr int SN_COMPOSITE_READY = 1;
inline constexpr int SN_REDRAW = 2;

// What the worker asks of its window. Called on the worker thread: each call must only post.
class StudioHost {
public:
    virtual ~StudioHost() = default;
    // A new snapshot is ready (SN_COMPOSITE_READY or SN_REDRAW); the window renders it and then
    // calls SuperScreenshotEngine::Acknowledge.
    virtual void PostStudioNotify(int code) = 0;
    // Command states and status panes are to be refreshed.
    virtual void PostIdleUpdate() = 0;
    // The status pane blinks while a pass runs.
    virtual void SetStatusBlink(bool on) = 0;
};

// The settings the window writes and the worker reads.
struct StitchSettings {
    uint32_t threshold = 0x333333;
    int blendPixels = 0;
    int pixelHistory = 16;
    // A frame locked by the user: used instead of a detected one while valid.
    bool frameLocked = false;
    ContentFrame lockedFrame;
};

using SharedPixels = std::shared_ptr<const std::vector<uint32_t>>;

// One occupied slot as the window sees it.
struct StudioSlotView {
    int index = 0;
    bool excluded = false;
    SharedPixels pixels;  // the frame as it arrived
    StitchOffset offset;
    int score = -1;
};

// What the window renders, handed over with each notification.
struct StudioSnapshot {
    SharedPixels composite;  // null unless a new composite came with this snapshot
    int compositeWidth = 0;
    int compositeHeight = 0;
    std::vector<StudioSlotView> shots;  // occupied shots in slot order
    int slotWidth = 0;
    int slotHeight = 0;
    ContentFrame frame;
    // Grows whenever shots are deleted (hover and thumbnails of the old shots are void).
    uint64_t deletions = 0;
};

class SuperScreenshotEngine {
public:
    static constexpr int kQueueEntries = 25;
    static constexpr int kSlots = 500;
    // Largest screen accepted for stitching.
    static constexpr int kMaxScreenSide = 4096;
    // Most memory the screenshots may take, stored and queued: every screenshot keeps its frame and
    // its comparison image (8 bytes a pixel). 1 GiB holds all 500 slots of a 360 x 640 screen, but
    // only 8 screenshots of the largest screen, 4096 x 4096.
    static constexpr int64_t kMemoryBudgetBytes = int64_t(1) << 30;

    // Starts the worker. host may be null (nothing is posted; tests drive the snapshot).
    explicit SuperScreenshotEngine(StudioHost* host);
    // Asks the worker to quit and joins it; it polls often enough to end within a second.
    ~SuperScreenshotEngine();
    SuperScreenshotEngine(const SuperScreenshotEngine&) = delete;
    SuperScreenshotEngine& operator=(const SuperScreenshotEngine&) = delete;

    // --- window thread -------------------------------------------------------------------------
    // Offers a frame (bottom-up, width x height): copied into the queue while recording, when the
    // size is the slot size and nothing is being deleted or closed. False when it was not taken.
    bool QueueScreenshot(const uint32_t* pixels, int width, int height);
    // The view's frame buffer changed size (or a phone came): empties the studio.
    void SetScreenSource(int width, int height);
    // The phone went.
    void ClearScreenSource();
    bool HasSource() const;
    int SlotWidth() const;
    int SlotHeight() const;

    void RequestProcess();
    void RequestRedraw();
    void RequestDeleteAll();
    void RequestDeleteSelected();
    void RequestQuit();
    // The window has rendered the last notification.
    void Acknowledge();
    // The snapshot that came with the last notification (its composite is handed out once).
    StudioSnapshot TakeSnapshot();

    // A click on a thumbnail: the slot is excluded or included again by the worker. deletions is
    // the snapshot's count the thumbnail was drawn from: after a later deletion the slot holds
    // another screenshot, and the click is dropped. kAnyDeletions: the slots as they are now.
    static constexpr uint64_t kAnyDeletions = UINT64_MAX;
    void ToggleExcluded(int slot, uint64_t deletions = kAnyDeletions);

    // A frame that would take the screenshots past the budget is not taken, and recording stops.
    void SetMemoryBudget(int64_t bytes) { budget_.store(bytes); }
    // True once after recording stopped for the budget (the window then says so).
    bool TakeBudgetStop() { return budgetStop_.exchange(0) != 0; }
    // A distinct screen that finds all kSlots taken is not kept, and recording stops; true once
    // after that (the window then says so).
    bool TakeFullStop() { return fullStop_.exchange(0) != 0; }

    void SetRecording(bool on) { recording_.store(on ? 1 : 0); }
    bool Recording() const { return recording_.load() == 1; }
    void SetType(int type) { type_.store(type); }
    int Type() const { return type_.load(); }

    void SetSettings(const StitchSettings& settings);
    StitchSettings Settings() const;
    int ScanningMode() const { return scanningMode_.load(); }
    // 0: none pending; otherwise the comparison images are rebuilt in that mode (a change of the
    // threshold, blend pixels or history sets it too, so every offset is computed again).
    int PendingScanningMode() const { return pendingMode_.load(); }
    void SetPendingScanningMode(int mode) { pendingMode_.store(mode); }

    // States for the window's commands and panes.
    bool Busy() const { return busy_.load() != 0; }
    bool Regenerating() const { return regenerate_.load() != 0; }
    bool NewDataPending() const { return newData_.load() != 0; }
    bool DeleteAllPending() const { return deleteAll_.load() != 0; }
    bool WorkerEnded() const { return workerEnded_.load() != 0; }
    int OccupiedCount() const { return occupied_.load(); }
    int KeptCount() const { return kept_.load(); }
    int ExcludedCount() const { return occupied_.load() - kept_.load(); }
    ContentFrame CurrentFrame() const;
    int CompositeWidth() const { return compositeWidth_.load(); }
    int CompositeHeight() const { return compositeHeight_.load(); }

    // For tests: passes and notifications made so far.
    uint64_t PassCount() const { return passes_.load(); }
    uint64_t NotifyCount() const;
    // For tests: the worker waits for a request with none pending, so it owes the window nothing:
    // every notification it made was answered, and it makes none until asked again.
    bool Idle() const;

private:
    struct Slot {
        std::vector<uint32_t> comparison;  // empty: the slot is free
        uint64_t comparisonHash = 0;
        std::shared_ptr<std::vector<uint32_t>> pixels;
        StitchOffset offset;
        int score = -1;
        int flags = 0;
        bool Occupied() const { return !comparison.empty(); }
        bool Kept() const { return Occupied() && (flags & 1) == 0; }
    };
    struct QueuedFrame {
        int width = 0;
        int height = 0;
        std::shared_ptr<std::vector<uint32_t>> pixels;
    };
    class Polls;

    void Signal();
    bool AnyRequest() const;
    void WaitForSignal();
    void WorkerLoop();
    void ProcessingPass();
    bool PostAndWait(int code, bool withComposite);
    void PostIdleUpdate();
    void StartStatusBlink();
    void StopStatusBlink();
    bool Quitting() const { return quit_.load() != 0; }
    static int64_t ShotBytes(int width, int height) { return int64_t(width) * height * 2 * int64_t(sizeof(uint32_t)); }
    void StopForBudget();
    bool Interrupted() const { return quit_.load() || deleteAll_.load() || newData_.load(); }

    void ApplyToggles();
    void MoveQueuedScreenshots();
    void InsertScreenshot(std::shared_ptr<std::vector<uint32_t>> pixels);
    void ComputeOffsetToPrevious(int k);
    void ComputeMissingOffsets();
    bool ComputeAllOffsets();
    void DetectFrame();
    bool NormalizeFrame();
    void RebuildComparisonImages(int mode);
    void DeleteAllScreenshots();
    void DeleteSelectedScreenshots();
    void PublishCounts();
    std::vector<KeptShot> KeptShots() const;
    void FillSnapshot(bool withComposite);

    StudioHost* host_;

    // Requests and states.
    std::atomic<int> newData_{0}, redraw_{0}, deleteSelected_{0}, quit_{0}, workerEnded_{1}, deleteAll_{0};
    std::atomic<int> pendingMode_{0}, busy_{0}, regenerate_{0};
    std::atomic<int> recording_{0}, type_{0}, scanningMode_{kScanColour};
    std::atomic<int> occupied_{0}, kept_{0};
    // The size of the composite in composite_ (0 x 0: none); the worker alone writes it.
    std::atomic<int> compositeWidth_{0}, compositeHeight_{0};
    std::atomic<uint64_t> passes_{0};
    // What the stored screenshots take (the worker alone writes it), the budget, and a stop to tell.
    std::atomic<int64_t> storedBytes_{0};
    std::atomic<int64_t> budget_{kMemoryBudgetBytes};
    std::atomic<int> budgetStop_{0};
    std::atomic<int> fullStop_{0};
    bool blinkOn_ = false;  // worker only

    // The wake-up event (auto-reset, created signalled).
    mutable std::mutex eventMutex_;
    std::condition_variable eventCv_;
    bool signalled_ = true;
    bool waiting_ = false;  // the worker waits for the event

    // The acknowledgement of a notification.
    mutable std::mutex ackMutex_;
    std::condition_variable ackCv_;
    uint64_t posted_ = 0;
    uint64_t acked_ = 0;

    // Source and slot size.
    mutable std::mutex sizeMutex_;
    bool hasSource_ = false;
    int sourceWidth_ = 0, sourceHeight_ = 0;
    int slotWidth_ = 0, slotHeight_ = 0;

    // The inbound queue, first in first out: a fixed array filled at its lowest free entry while
    // the worker walks it would let a newer frame overtake older ones.
    std::mutex queueMutex_;
    std::deque<QueuedFrame> queue_;

    mutable std::mutex settingsMutex_;
    StitchSettings settings_;

    struct Toggle {
        int slot;
        uint64_t deletions;
    };
    std::mutex toggleMutex_;
    std::vector<Toggle> toggles_;

    mutable std::mutex snapshotMutex_;
    StudioSnapshot snapshot_;
    ContentFrame publishedFrame_;

    // Worker only.
    std::array<Slot, kSlots> slots_;
    std::vector<uint32_t> spare_;
    ContentFrame frame_;
    std::vector<uint32_t> composite_;
    int64_t capacityWidth_ = 0, capacityHeight_ = 0;
    int workW_ = 0, workH_ = 0;  // the slot size as the worker last took it
    uint64_t deletions_ = 0;

    std::thread worker_;
};
