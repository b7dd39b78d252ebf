#pragma once
// What the link engine needs of the phone view. The view implements it; tests use a recording fake.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CPhoneLink;

// The view's frame buffer as the decoder sees it: bottom-up rows of 0x00RRGGBB pixels.
struct FrameBits {
    uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    // Taken anew (NewFrameGeneration) whenever the view replaces or clears the frame: the link
    // tells its frame by this, since a new buffer may lie where a freed one was.
    uint64_t generation = 0;
};

// A generation no frame of any view had before.
inline uint64_t NewFrameGeneration()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Pixels a view allocates for a screen: room for two per screen pixel, as the decoder expects;
// the first width x height are the screen.
inline size_t FrameBufferPixels(int width, int height)
{
    return size_t(int64_t(width) * int64_t(height)) * 2;
}

class PhoneLinkView {
public:
    virtual ~PhoneLinkView() = default;

    // The phone reported its screen size (already checked against the screen limits).
    virtual void SetScreenSize(int width, int height) = 0;
    // The handshake completed: the link is connected.
    virtual void AttachConnection(CPhoneLink* link) = 0;
    // The link's connection ended (goodbye, framing error, transport loss).
    // Must not destroy the link synchronously: the engine is still on the stack.
    virtual void OnConnectionLost(CPhoneLink* link) = 0;
    virtual void PostConnectFromPc(int flag) = 0;
    virtual void SetPixelFormatCode(int code) = 0;
    virtual void ApplyStreamSettings() = 0;
    virtual void PostPasswordRequest() = 0;
    virtual void PostPhoneData(uint32_t kinds) = 0;
    // The frame buffer (bits null when there is none).
    virtual FrameBits GetFrameBits() = 0;
    virtual void OnNewFrame(int left, int top, int right, int bottom) = 0;
    // The password remembered for a phone (IMEI already checked), empty when none.
    virtual std::string RememberedPassword(const std::string& imei) = 0;
    // An update of a width x height screen was refused because the memory to decode it (or to
    // hold the frame it came in) could not be had. The link stays up; a later update tries again.
    virtual void OnScreenOutOfMemory(int width, int height)
    {
        (void)width;
        (void)height;
    }
    // A phone greeted with a screen the link cannot show (a side of 0 or beyond the limit): it
    // is not connected.
    virtual void OnScreenNotSupported(int width, int height)
    {
        (void)width;
        (void)height;
    }
    // A transport's port state changed (opened, failed to open, closed): the connection panel
    // shows it.
    virtual void RefreshPanel() {}
};
