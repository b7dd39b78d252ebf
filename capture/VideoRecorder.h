#pragma once
// Records the phone screen in two phases. While recording, every new frame is compressed into
// memory (zlib level 1) with the frame slot it arrived in, counted at the frame rate fixed when
// the recording started. When stopped, a render thread replays the frames at that constant rate,
// composes each into the output size and writes it through the video writer under a temporary
// name, which is moved to the chosen name when rendering is complete.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "capture/VideoFileWriter.h"
#include "capture/VideoFrameComposer.h"

class QObject;

// A performance counter: ticks now and ticks per second. Tests give a fake one.
struct RecorderClock {
    std::function<int64_t()> now;
    int64_t frequency = 1;
};
RecorderClock SteadyRecorderClock();

// Where render progress goes: a posted VN_RENDER_PROGRESS to a receiver that may go away. The
// owner of the receiver clears it before the receiver is deleted; posts after that are dropped.
class RenderNotifier {
public:
    explicit RenderNotifier(QObject* receiver) : receiver_(receiver) {}
    // percent 1..100 while rendering; 0 at the end with the failure text (empty on success).
    void Post(int percent, const QString& failure = QString());
    void Clear();

private:
    std::mutex mutex_;
    QObject* receiver_;
};

// The payload of the final VN_RENDER_PROGRESS: why rendering failed (empty: it did not).
struct RenderResultPayload;
struct NotifyPayload;
// The failure text a final VN_RENDER_PROGRESS carries (empty: none).
QString RenderFailureText(const NotifyPayload* payload);

// Recording names: the chosen name gets ".avi" unless its file name ends in ".avi" or ".flv" (any
// case); the temporary name has ".tmp" before that extension; the final name is the temporary one
// without it.
QString RecordingTempName(const QString& chosen);
QString RecordingFinalName(const QString& temp);
// The extension of the file-name part replaced (".avi" <-> ".flv"); other names unchanged.
QString WithVideoExtension(const QString& name, bool flv);
// The name a recording is written under: a file name ending in ".avi" or ".flv" (any case) keeps
// it and so names the format; any other gets the extension of the format chosen in Setup.
QString RecordingFileName(const QString& chosen, bool setupFlv);
// The codec a recording under that name is written with: the one chosen in Setup when it writes
// the name's format, else that format's own: "Uncompressed AVI", or the YouTube FLV variant, whose
// key frame every second lets players seek.
QString RecordingCodecId(const QString& name, const QString& setupCodecId);
// The next name after `last` ("rec7.avi" -> "rec8.avi", "clip.avi" -> "clip1.avi"); empty when
// there is none. exists tells whether a file is there.
QString MakeNextVideoFileName(const QString& last, const std::function<bool(const QString&)>& exists);

// Output size settings ("Width", "Height" of "AVI"): each rounded up to a multiple of 4, 0 meaning
// the phone's size. False with a text when out of range.
bool ReadRecordingSize(int& width, int& height, QString& error);
inline constexpr int kMaxRecordingSide = 4092;

class CVideoRecorder {
public:
    enum State : int { Idle = 0, Recording = 1, Paused = 2, Rendering = 3 };
    // Every record starts at a multiple of 4 bytes behind a 20-byte header.
    static constexpr int kRecordHeader = 20;

    explicit CVideoRecorder(std::shared_ptr<RenderNotifier> notifier,
                            std::unique_ptr<VideoFrameOutput> writer = nullptr, RecorderClock clock = SteadyRecorderClock());
    ~CVideoRecorder();
    CVideoRecorder(const CVideoRecorder&) = delete;
    CVideoRecorder& operator=(const CVideoRecorder&) = delete;

    // 0 or an error code; the text is then in ErrorText().
    int32_t BeginCapture(const QString& fileName, int width, int height);
    // 0 when kept; -1 when ignored (no pixels, no size, not recording, or a bad frame).
    int AddFrame(const uint32_t* pixels, int width, int height);
    // Hands the recorder to a render thread, which deletes it at the end. False (recorder
    // deleted) when it is not recording or the thread cannot start.
    static bool StartRender(std::unique_ptr<CVideoRecorder> recorder);
    // Renders on the calling thread: 0 or -1 with RenderError().
    int RenderToFile();
    void Reset();

    int GetState() const { return state_.load(); }
    QString ErrorText() const { return writer_->GetErrorText(); }
    QString RenderError() const { return renderError_; }
    QString FinalName() const { return finalName_; }
    QString TempName() const { return tempName_; }
    int64_t FrameRate() const { return frameRate_; }
    // Frames taken so far (some may still be on their way into the stream).
    uint32_t RecordCount() const { return acceptedCount_.load(); }
    uint64_t StreamBytes() const { return streamBytes_.load(); }
    // Whole seconds since the first frame.
    int64_t SecondsRecorded() const;
    // Frame index of each kept record, in order.
    std::vector<int32_t> FrameIndexes();
    VideoFrameComposer& Composer() { return composer_; }
    // The kept records (tests spoil one through it).
    std::vector<uint8_t>& StreamBuffer()
    {
        FinishPacking(false);
        return stream_;
    }
    // Builds the background layers at render time from the "BackgroundImage" skin (the skin file
    // reader plugs in here); not called with upscaling on. None: no layers.
    using LayerLoader = std::function<void(VideoFrameComposer& composer, const QString& skinName)>;
    void SetLayerLoader(LayerLoader loader) { layerLoader_ = std::move(loader); }
    // Seed of the noise (tests fix it).
    void SetNoiseSeed(uint32_t seed) { noiseSeed_ = seed; }

private:
    struct RecordView {
        int32_t frameIndex;
        int32_t width;
        int32_t height;
        const uint8_t* data;
        uint32_t length;
    };
    struct PendingFrame {
        int32_t index = 0;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> bgr;
    };
    // Frames are packed on a thread of the recorder's own, so that keeping one costs the caller a
    // conversion only.
    static constexpr size_t kMaxPendingFrames = 4;
    void PackerProc();
    void PackPending();
    void KeepFrame(PendingFrame& frame);
    // Waits until every taken frame is in the stream (or dropped) and ends the packer.
    void FinishPacking(bool discard);
    std::vector<RecordView> Records() const;
    void RenderThreadProc();
    void RemoveTempFile();

    std::shared_ptr<RenderNotifier> notifier_;
    std::unique_ptr<VideoFrameOutput> writer_;
    RecorderClock clock_;
    std::atomic<int> state_{Idle};
    QString tempName_;
    QString finalName_;
    QString codecId_;
    int outWidth_ = 0;
    int outHeight_ = 0;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    int64_t startTime_ = 0;
    bool started_ = false;
    int64_t frameRate_ = 1;
    std::vector<uint8_t> stream_;
    std::vector<uint8_t> packScratch_;
    std::atomic<uint32_t> acceptedCount_{0};
    std::atomic<uint64_t> streamBytes_{0};
    std::mutex packMutex_;
    std::condition_variable packWork_;
    std::condition_variable packRoom_;
    std::deque<PendingFrame> pending_;
    std::vector<std::vector<uint8_t>> spareBuffers_;
    std::thread packer_;
    bool packStop_ = false;
    VideoFrameComposer composer_;
    uint32_t noiseSeed_ = 0;
    LayerLoader layerLoader_;
    QString renderError_;
};

// Render threads still running or finished but not yet joined; joined before the program ends.
void JoinRenderThreads();
size_t RenderThreadCount();
