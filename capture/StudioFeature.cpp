/*
 * Bridges the view and one studio window: the command opens the studio or closes it again, and the
 * frame-sink calls pass the view's buffer changes and new frames to it while it exists. The studio
 * sits behind a guarded pointer that turns null when the window deletes itself on close, so each
 * forward checks it first.
 */
#include "capture/StudioFeature.h"

#include "core/CommandIds.h"
#include "screen/ChildView.h"

StudioFeature::StudioFeature(CChildView& view) : view_(view) {}

StudioFeature::~StudioFeature()
{
    CloseStudio();
}

bool StudioFeature::OnCommand(int id)
{
    if (id != ID_SCREENSHOT_STUDIO)
        return false;
    OnScreenshotStudio();
    return true;
}

bool StudioFeature::OnUpdateCommand(int id, CommandState& state)
{
    if (id != ID_SCREENSHOT_STUDIO)
        return false;
    // The command shows as checked only while a studio exists and is visible.
    state.checked = studio_ != nullptr && studio_->isVisible();
    return true;
}

void StudioFeature::CloseStudio()
{
    if (studio_)
        delete studio_.data();  // joins the worker
}

void StudioFeature::OnScreenshotStudio()
{
    // A studio that was closed by its own window is gone already (it deletes itself on close).
    if (studio_) {
        CloseStudio();
        return;
    }
    auto* studio = new CSuperScreenshot(&view_);
    studio->setAttribute(Qt::WA_DeleteOnClose);
    studio_ = studio;
    studio->show();
    const PhoneFrameBuffer& frame = view_.FrameBuffer();
    // A studio opened while a phone is linked gets the current screen at once, not at the next
    // buffer change.
    if (view_.ActiveLink() && frame.HasBuffer() && frame.Width() > 0 && frame.Height() > 0)
        studio->OnFrameBufferChanged(FrameBits{const_cast<uint32_t*>(frame.Bits()), frame.Width(), frame.Height()});
}

void StudioFeature::OnAttach(CPhoneLink*)
{
    const PhoneFrameBuffer& frame = view_.FrameBuffer();
    if (studio_ && frame.HasBuffer())
        studio_->OnFrameBufferChanged(FrameBits{const_cast<uint32_t*>(frame.Bits()), frame.Width(), frame.Height()});
}

void StudioFeature::OnDetach(CPhoneLink*)
{
    if (studio_)
        studio_->OnFrameBufferChanged(FrameBits{});
}

void StudioFeature::OnClosing()
{
    CloseStudio();
}

void StudioFeature::OnFrameBufferChanged(const FrameBits& bits)
{
    if (studio_)
        studio_->OnFrameBufferChanged(bits);
}

void StudioFeature::OnNewFrame(const FrameBits& bits, const FrameRect& changed)
{
    if (studio_)
        studio_->OnNewFrame(bits, changed);
}
