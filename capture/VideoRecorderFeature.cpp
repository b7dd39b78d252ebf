/*
 * Connects a view's recording commands to one CVideoRecorder at a time. Start asks for a file name
 * and an output size, then creates the recorder and gives it the current frame. After that, every
 * new frame from the view is passed in. Stop hands the recorder to a render thread and leaves this
 * feature with none. The render thread's progress comes back through the shared RenderNotifier to
 * ProgressRelay, on the view's thread, and ends up as status text. Because the notifier is cleared
 * in the destructor, renders that outlive the view drop their posts.
 */
#include "capture/VideoRecorderFeature.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>

#include "capture/VideoCodecCache.h"
#include "core/CommandIds.h"
#include "core/Settings.h"
#include "core/ShellServices.h"
#include "platform/ViewNotify.h"
#include "screen/ChildView.h"
#include "screen/ViewTimerIds.h"

namespace {

// The settings section for the video values "Last", "LastDir" and "Codec".
const QString kSectionAvi = QStringLiteral("AVI");
// The status line is refreshed once a second while recording.
constexpr int kStatusPeriodMs = 1000;

} // namespace

// Receives the render threads' posts on the view's thread.
class VideoRecorderFeature::ProgressRelay : public QObject {
public:
    explicit ProgressRelay(VideoRecorderFeature& owner) : owner_(owner) {}
    // Other event types go to QObject; a notify event with another code or an argument outside
    // 0..100 is swallowed without reaching the owner.
    bool event(QEvent* e) override
    {
        if (e->type() != ViewNotifyEvent::EventType())
            return QObject::event(e);
        auto* n = static_cast<ViewNotifyEvent*>(e);
        if (n->code == VN_RENDER_PROGRESS && n->argument >= 0 && n->argument <= 100)
            owner_.OnRenderProgress(int(n->argument), RenderFailureText(n->payload.get()));
        return true;
    }

private:
    VideoRecorderFeature& owner_;
};

// notifier_ is built from relay_.get(), so relay_ must stay declared before notifier_ in the
// class.
VideoRecorderFeature::VideoRecorderFeature(CChildView& view, RecorderClock clock)
    : view_(view), clock_(std::move(clock)), relay_(std::make_unique<ProgressRelay>(*this)),
      notifier_(std::make_shared<RenderNotifier>(relay_.get()))
{
}

VideoRecorderFeature::~VideoRecorderFeature()
{
    // Renders go on; their posts to this view are dropped from now on.
    notifier_->Clear();
    recorder_.reset();
}

void VideoRecorderFeature::OnRenderProgress(int percent, const QString& failure)
{
    // Any percent above 0 is progress; 0 is the final post.
    if (percent > 0) {
        view_.SetStatusText(QStringLiteral("Rendering %1%").arg(percent));
        return;
    }
    // A final post with an empty failure text clears the status line, so a successful render
    // leaves it blank.
    ++rendersFinished_;
    lastRenderFailure_ = failure;
    view_.SetStatusText(failure);
}

bool VideoRecorderFeature::OnCommand(int id)
{
    switch (id) {
    case ID_RECORD_START:
        StartRecording();
        return true;
    case ID_RECORD_PAUSE:
        PauseRecording();
        return true;
    case ID_RECORD_STOP:
        StopRecording();
        return true;
    default:
        return false;
    }
}

bool VideoRecorderFeature::OnUpdateCommand(int id, CommandState& state)
{
    // With no recorder, the commands are updated as if it were Idle.
    const int s = recorder_ ? recorder_->GetState() : CVideoRecorder::Idle;
    switch (id) {
    case ID_RECORD_START:
        state.enabled = true;
        state.checked = s == CVideoRecorder::Recording;
        return true;
    case ID_RECORD_PAUSE:
        // Pause is never enabled; it only shows as checked when a recorder is in the Paused state.
        state.enabled = false;
        state.checked = s == CVideoRecorder::Paused;
        return true;
    case ID_RECORD_STOP:
        // Stop is enabled only while a recording or paused recorder exists, so an idle recorder
        // left by a cancelled start cannot be rendered.
        state.enabled = s == CVideoRecorder::Recording || s == CVideoRecorder::Paused;
        return true;
    default:
        return false;
    }
}

bool VideoRecorderFeature::OnTimer(int id)
{
    if (id != IDT_RECORDING_STATUS)
        return false;
    // The timer stops itself once the recorder has been handed to a render thread or discarded.
    if (!recorder_) {
        view_.KillTimer(IDT_RECORDING_STATUS);
        return true;
    }
    // The byte count is shown in millions with one decimal, e.g. 2340000 bytes gives "2.3".
    if (recorder_->GetState() == CVideoRecorder::Recording)
        view_.SetStatusText(QStringLiteral("Recording ... %1 sec (%2/%3)")
                                .arg(recorder_->SecondsRecorded())
                                .arg(recorder_->RecordCount())
                                .arg(QString::number(double(recorder_->StreamBytes()) / 1000000.0, 'f', 1)));
    return true;
}

void VideoRecorderFeature::OnDetach(CPhoneLink*)
{
    // Losing the phone stops and renders the recording, the same as the Stop command.
    StopRecording();
}

void VideoRecorderFeature::OnClosing()
{
    // An unrendered recording is discarded with the view.
    view_.KillTimer(IDT_RECORDING_STATUS);
    // Unlike StopRecording, this does not call StartRender, so nothing is written.
    recorder_.reset();
}

void VideoRecorderFeature::OnNewFrame(const FrameBits& bits, const FrameRect&)
{
    // Frames that arrive while the recorder is idle are turned away by AddFrame.
    if (recorder_)
        recorder_->AddFrame(bits.bits, bits.width, bits.height);
}

void VideoRecorderFeature::AddCurrentFrame()
{
    const PhoneFrameBuffer& fb = view_.FrameBuffer();
    if (recorder_ && fb.HasBuffer())
        recorder_->AddFrame(fb.Bits(), fb.Width(), fb.Height());
}

QString VideoRecorderFeature::MakeNextFileName() const
{
    // "Last" holds the final name of the previous recording; the next free name is searched on
    // disk.
    return MakeNextVideoFileName(ReadRegString(kSectionAvi, QStringLiteral("Last")),
                                 [](const QString& name) { return QFile::exists(name); });
}

void VideoRecorderFeature::StartRecording()
{
    // The question is asked only while Recording; an idle recorder from a cancelled start is
    // replaced without asking.
    if (recorder_ && recorder_->GetState() == CVideoRecorder::Recording) {
        const QuestionAnswer answer =
            Shell().AskQuestion(&view_, QStringLiteral("A recording is in progress. Discard it and start a new one?"),
                                QStringLiteral("Start recording"));
        if (answer != QuestionAnswer::Yes)
            return;
    }
    recorder_.reset();
    recorder_ = std::make_unique<CVideoRecorder>(notifier_, nullptr, clock_);
    recorder_->SetLayerLoader(layerLoader_);

    const VideoCodecEntry& codec = GetCodecInfo(ReadRegString(kSectionAvi, QStringLiteral("Codec")));
    const bool flv = IsFlvCodec(codec.info.fccType);
    // The proposal takes the extension of the codec chosen in Setup; when there is no next name,
    // the last directory is offered instead.
    QString proposal = WithVideoExtension(MakeNextFileName(), flv);
    if (proposal.isEmpty())
        proposal = ReadRegString(kSectionAvi, QStringLiteral("LastDir"));
    const QString filter = flv ? QStringLiteral("Video files (*.flv)") : QStringLiteral("Video files (*.avi)");
    const QString chosen = Shell().ChooseSaveFile(&view_, QStringLiteral("Start recording"), proposal, filter);
    if (chosen.isEmpty())
        return; // the idle recorder stays

    int width = 0, height = 0;
    QString error;
    // The size is checked only after a name has been chosen; a bad size discards the recorder and
    // shows the range error.
    if (!ReadRecordingSize(width, height, error)) {
        recorder_.reset();
        Shell().ShowNotice(&view_, error, QStringLiteral("AVI Error"), NoticeIcon::Warning);
        return;
    }
    if (recorder_->BeginCapture(chosen, width, height) != 0) {
        const QString text = recorder_->ErrorText();
        recorder_.reset();
        // An empty error text means no notice is shown.
        if (!text.isEmpty())
            Shell().ShowNotice(&view_, text, QStringLiteral("AVI Error"), NoticeIcon::Warning);
        return;
    }
    const QString finalName = recorder_->FinalName();
    // The final name is stored, not the temporary one, so the next proposal counts on from it.
    WriteRegString(kSectionAvi, QStringLiteral("Last"), finalName);
    WriteRegString(kSectionAvi, QStringLiteral("LastDir"), QFileInfo(finalName).absolutePath() + QLatin1Char('/'));
    // The first frame is the screen as it is now, so a recording has at least one frame even if
    // the phone sends nothing new.
    AddCurrentFrame();
    view_.SetTimer(IDT_RECORDING_STATUS, kStatusPeriodMs);
}

void VideoRecorderFeature::StopRecording()
{
    view_.KillTimer(IDT_RECORDING_STATUS);
    if (!recorder_ || recorder_->GetState() == CVideoRecorder::Idle)
        return; // an idle recorder (a cancelled start) stays
    AddCurrentFrame(); // sets the end time
    // StartRender takes ownership; whether the thread starts or not, the recorder is not reachable
    // from here afterwards.
    CVideoRecorder::StartRender(std::move(recorder_));
    recorder_.reset();
}
