#pragma once
// The recording commands of a view: Start recording, Pause and Stop recording with their update
// handlers, the status timer while recording, and the recorder as the last frame sink. The view
// owns this feature; a render thread owns each recorder once its recording is stopped.
#include <memory>

#include <QObject>
#include <QString>

#include "capture/VideoRecorder.h"
#include "screen/FrameSink.h"
#include "screen/ViewFeature.h"

class CChildView;

class VideoRecorderFeature : public ViewFeature, public FrameSink {
public:
    explicit VideoRecorderFeature(CChildView& view, RecorderClock clock = SteadyRecorderClock());
    ~VideoRecorderFeature() override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;
    bool OnTimer(int id) override;
    void OnDetach(CPhoneLink* link) override;
    void OnClosing() override;
    void OnFrameBufferChanged(const FrameBits&) override {}
    void OnNewFrame(const FrameBits& bits, const FrameRect& changed) override;

    void StartRecording();
    void PauseRecording() {}
    void StopRecording();
    bool IsRecorderIdle() const { return recorder_ && recorder_->GetState() == CVideoRecorder::Idle; }
    // A proposed name after the one in "Last"; empty when there is none.
    QString MakeNextFileName() const;

    CVideoRecorder* Recorder() const { return recorder_.get(); }
    // Handed to every recorder this feature makes (the background skin's layers).
    void SetLayerLoader(CVideoRecorder::LayerLoader loader) { layerLoader_ = std::move(loader); }
    // Renders that reported their end to this view.
    int RendersFinished() const { return rendersFinished_; }
    QString LastRenderFailure() const { return lastRenderFailure_; }

private:
    class ProgressRelay;
    void OnRenderProgress(int percent, const QString& failure);
    void AddCurrentFrame();

    CChildView& view_;
    RecorderClock clock_;
    std::unique_ptr<ProgressRelay> relay_;
    std::shared_ptr<RenderNotifier> notifier_;
    std::unique_ptr<CVideoRecorder> recorder_;
    CVideoRecorder::LayerLoader layerLoader_;
    int rendersFinished_ = 0;
    QString lastRenderFailure_;
};
