#pragma once
// The view's "Screenshot Studio" command: opens the studio of this view, or closes it again. The
// feature is also the view's frame sink for the studio (order Studio), so the view registers it
// once and the studio that is open at the time gets the frames.
#include <QPointer>

#include "capture/SuperScreenshot.h"
#include "screen/FrameSink.h"
#include "screen/ViewFeature.h"

class CChildView;

class StudioFeature : public ViewFeature, public FrameSink {
public:
    explicit StudioFeature(CChildView& view);
    ~StudioFeature() override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    void OnAttach(CPhoneLink* link) override;
    void OnDetach(CPhoneLink* link) override;
    void OnClosing() override;

    void OnFrameBufferChanged(const FrameBits& bits) override;
    void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override;

    void OnScreenshotStudio();
    CSuperScreenshot* Studio() const { return studio_; }

private:
    void CloseStudio();

    CChildView& view_;
    QPointer<CSuperScreenshot> studio_;
};
