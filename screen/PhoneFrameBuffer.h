#pragma once
// The picture of the phone screen that the decoder fills: 0x00RRGGBB pixels, rows bottom-up (the
// first row in memory is the bottom row of the screen), stride = width. One allocation of at
// least width x height x 8 bytes (room for two pixels per screen pixel, as the decoder expects);
// the first width x height pixels are the screen.
#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>

#include "core/SparePolicy.h"
#include "link/PhoneLinkView.h"
#include "link/SizeSwitches.h"
#include "link/ZeroedAllocator.h"

class PhoneFrameBuffer {
public:
    static constexpr int kDefaultWidth = 240;
    static constexpr int kDefaultHeight = 320;
    static constexpr uint32_t kWhite = 0xFFFFFFFFu;

    enum class SizeResult {
        Kept,          // same size and a buffer exists: nothing changed, the picture stays
        Reallocated,   // a new white buffer of the new size
        Refused,       // a side outside 1..kMaxScreenSide: buffer and size unchanged
        OutOfMemory,   // the new buffer could not be allocated: there is no buffer now
    };

    // Starts with a white 240 x 320 screen.
    PhoneFrameBuffer();

    // Takes a new screen size. A new buffer is made only when the size differs or there is none;
    // handOver, when given, receives the new buffer (bits null when it could not be allocated)
    // while the old one still exists, so holders can switch before it is freed.
    SizeResult SetScreenSize(int width, int height, const std::function<void(const FrameBits&)>& handOver = {});

    // The buffer for writing (bits null when there is none). Every call counts as a change of the
    // picture: the decoder fetches it afresh for each update.
    FrameBits GetFrameBits();
    void MarkChanged() { ++changes_; }
    // The buffer as it is, for holders that only read it: not counted as a change.
    FrameBits CurrentBits() const
    {
        return bits_ ? FrameBits{bits_.get(), width_, height_, generation_} : FrameBits{};
    }

    const uint32_t* Bits() const { return bits_.get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool HasBuffer() const { return bits_ != nullptr; }
    // Grows with every change of the picture or of the buffer; paints compare it to skip work.
    uint64_t ChangeCount() const { return changes_; }

    // Sets every screen pixel to white.
    void Clear();

    // A top-down copy of the screen (RGB32), e.g. for the clipboard; null without a buffer.
    QImage ToImage() const;

    // When the phone goes back and forth between sizes, the buffer given up at a size change is
    // kept for the next one, so the phone gets memory that is mapped already rather than fresh
    // pages the system must fault in and zero; the policy frees it once it has been kept long
    // enough (checked at every size call and by the view's timer). A phone that changed its size
    // once keeps nothing.
    SparePolicy& Spares() { return spares_; }
    // A kept buffer serves a new size that needs at least this fraction of it.
    static constexpr size_t kSpareSlack = 4;
    bool HasSpare() const { return spare_ != nullptr; }
    // Pixels the current buffer holds (at least twice the screen's).
    size_t CapacityPixels() const { return bits_ ? bits_.get_deleter().count : 0; }
    size_t SpareCapacityPixels() const { return spare_ ? spare_.get_deleter().count : 0; }

    // The phone went: the buffer and the spare are freed. The size stays, so the window keeps
    // its size; the next SetScreenSize makes a white buffer again, whatever the size.
    void ReleaseMemory();

private:
    ZeroedArray<uint32_t> bits_;
    ZeroedArray<uint32_t> spare_;
    SparePolicy spares_;
    SparePolicy::Id spareId_ = spares_.Add([this] { spare_.reset(); });
    SizeSwitches switches_;
    int width_ = 0;
    int height_ = 0;
    uint64_t changes_ = 0;
    // New for every buffer and every clearing: what the link received is no longer in it.
    uint64_t generation_ = 0;
};
