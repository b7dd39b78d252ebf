#include "screen/PhoneFrameBuffer.h"

#include <cstring>
#include <new>

#include "link/Protocol.h"

PhoneFrameBuffer::PhoneFrameBuffer()
{
    SetScreenSize(kDefaultWidth, kDefaultHeight);
}

PhoneFrameBuffer::SizeResult PhoneFrameBuffer::SetScreenSize(int width, int height,
                                                             const std::function<void(const FrameBits&)>& handOver)
{
    if (!proto::IsValidScreenSize(width, height))
        return SizeResult::Refused;
    // An unchanged size keeps the picture: wiping it would flash white between two updates.
    if (bits_ && width == width_ && height == height_) {
        spares_.Expire();
        return SizeResult::Kept;
    }

    // A buffer other than the current one, white, handed to every holder. Holders must not tell
    // a new size by the pointer alone: the spare is a buffer they held before, and a fresh one
    // may be mapped where a freed one was.
    const size_t needed = FrameBufferPixels(width, height);
    const bool backAndForth = bits_ && switches_.Leave(width_, height_);
    ZeroedArray<uint32_t> fresh;
    const size_t spareCapacity = spare_ ? spare_.get_deleter().count : 0;
    if (spareCapacity >= needed && spareCapacity / kSpareSlack <= needed) {
        fresh = std::move(spare_);
    } else {
        // A spare that does not fit is given up before a new buffer is asked for.
        spare_.reset();
        fresh = MakeZeroedArray<uint32_t>(needed);
        if (!fresh && bits_) {
            // Short of memory, the screen that no longer fits goes first, its holders letting
            // go, and the new one is asked for in the room it leaves.
            if (handOver)
                handOver(FrameBits{});
            bits_.reset();
            fresh = MakeZeroedArray<uint32_t>(needed);
        }
    }
    ZeroedArray<uint32_t> old = std::move(bits_);
    width_ = width;
    height_ = height;
    ++changes_;
    bits_ = std::move(fresh);
    Clear();
    // Holders let go of the old buffer before it becomes the spare, also when there is no new one.
    if (handOver)
        handOver(FrameBits{bits_.get(), width_, height_, generation_});
    // Short of memory, nothing is kept. A new spare is timed afresh.
    spare_ = bits_ && backAndForth ? std::move(old) : nullptr;
    spares_.Drop(spareId_);
    if (spare_)
        spares_.Keep(spareId_);
    return bits_ ? SizeResult::Reallocated : SizeResult::OutOfMemory;
}

void PhoneFrameBuffer::ReleaseMemory()
{
    spares_.Drop(spareId_);
    spare_.reset();
    bits_.reset();
    switches_ = SizeSwitches();
    ++changes_;
    generation_ = NewFrameGeneration();
}

FrameBits PhoneFrameBuffer::GetFrameBits()
{
    if (!bits_)
        return {};
    ++changes_;
    return FrameBits{bits_.get(), width_, height_, generation_};
}

void PhoneFrameBuffer::Clear()
{
    if (!bits_)
        return;
    std::memset(bits_.get(), 0xFF, size_t(int64_t(width_) * height_) * sizeof(uint32_t));
    ++changes_;
    generation_ = NewFrameGeneration();
}

QImage PhoneFrameBuffer::ToImage() const
{
    if (!bits_)
        return {};
    QImage image(width_, height_, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height_; ++y) {
        const uint32_t* from = bits_.get() + size_t(height_ - 1 - y) * size_t(width_);
        auto* to = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width_; ++x)
            to[x] = from[x] | 0xFF000000u;
    }
    return image;
}
