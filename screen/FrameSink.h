#pragma once
// Holders of the phone picture (skin windows, the Fullscreen window, Screenshot Studio, the
// recorder) hear about it through this one shape, so the view's fan-out does not grow with every
// capability. A sink copies what it keeps; it never holds the bits past the next "changed".
#include "link/PhoneLinkView.h"

// A changed part of the screen in screen pixels, as the decoder reports it: left and top
// inclusive, right and bottom exclusive, row 0 the top row of the screen.
struct FrameRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where a sink stands in the fan-out of a new frame: skin windows, the Fullscreen window,
// Screenshot Studio, then the view repaints and arms its activity check, then the recorder.
enum class FrameSinkOrder : int { SkinWindow = 0, Fullscreen = 1, Studio = 2, Recorder = 3 };

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The frame buffer was replaced (size change, a phone attached) and the old one still exists,
    // or it was taken away (bits null: the phone went).
    virtual void OnFrameBufferChanged(const FrameBits& bits) = 0;
    // A new frame is in the buffer.
    virtual void OnNewFrame(const FrameBits& bits, const FrameRect& changed) = 0;
};
