/*
 * Records phone frames as they arrive and later turns them into a video file. BeginCapture opens
 * the writer on a temporary name, writes and finishes a small test file to prove it works, fixes
 * codec and frame rate, and moves to Recording. AddFrame stamps each frame with a slot index from
 * the clock, converts it to blue, green, red bytes and queues it for a packer thread, which
 * zlib-compresses it into records appended to one in-memory stream. RenderToFile drains the queue
 * and reads the records back. It inflates and composes each record at the output size, writes it
 * for every slot up to the next record's index, then renames the temporary file to the final name.
 * StartRender runs that on a thread kept in a process-wide list; the thread owns the recorder and
 * reports progress through the notifier.
 */
#include "capture/VideoRecorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <new>
#include <random>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <zlib.h>

#include "capture/VideoCodecCache.h"
#include "core/Settings.h"
#include "link/UpdateInflater.h"
#include "platform/ViewNotify.h"

// Carries the failure text with the final progress post (percent 0); RenderFailureText reads it
// back from the payload.
struct RenderResultPayload : NotifyPayload {
    QString failure;
};

namespace {

const QString kSectionAvi = QStringLiteral("AVI");
// A test frame of this size proves the writer works before any phone frame is kept.
constexpr int kTestWidth = 320;
constexpr int kTestHeight = 240;
// The stream grows by this many uncompressed frames at a time.
constexpr int kGrowFrames = 50;
// Each record, header plus packed bytes, is padded to a multiple of this, so every record starts
// on a four-byte boundary within the stream.
constexpr uint32_t kAlign = 4;

// Rounds up to a multiple of kAlign, e.g. 5 gives 8 and 8 stays 8; the result is cut to 32 bits.
uint32_t AlignUp(uint64_t n) { return uint32_t((n + kAlign - 1) / kAlign * kAlign); }

// memcpy writes and reads in host byte order at any address, so fields inside the byte stream need
// no alignment.
void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t GetI32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The writer's frame format: biSizeImage is PaddedRowBytes of the width times the height, and
// other fields keep their defaults.
BitmapInfoHeader FrameFormat(int width, int height)
{
    BitmapInfoHeader f;
    f.biWidth = width;
    f.biHeight = height;
    f.biSizeImage = uint32_t(PaddedRowBytes(width) * uint64_t(height));
    return f;
}

bool EndsWithCi(const QString& s, const char* tail) { return s.endsWith(QLatin1String(tail), Qt::CaseInsensitive); }

// The folder part (with its separator) and the file-name part.
void SplitPath(const QString& path, QString& folder, QString& file)
{
    // lastIndexOf gives -1 when neither separator is present, so folder is empty and file is the
    // whole path; "C:\v\a.avi" splits into "C:\v\" and "a.avi".
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    folder = path.left(slash + 1);
    file = path.mid(slash + 1);
}

// Keeps every render thread so that it can be joined. Each thread carries a done flag that it sets
// when its work returns, and finished threads are joined and dropped whenever a thread is started
// or counted.
class RenderThreads {
public:
    ~RenderThreads() { JoinAll(); }
    bool Start(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinFinishedLocked();
        // The flag is shared by the thread and its list entry, so the entry can tell the work has
        // ended without blocking on join.
        auto entry = std::make_shared<std::atomic<bool>>(false);
        try {
            threads_.push_back({std::thread([work = std::move(work), entry] {
                                    work();
                                    entry->store(true);
                                }),
                                entry});
        } catch (const std::system_error&) {
            // Thread creation failed: nothing is added and work never runs, so whatever the caller
            // meant to hand over is still its own.
            return false;
        }
        return true;
    }
    void JoinAll()
    {
        // The list is taken out under the lock and joined outside it, so Start and Count on other
        // threads are not held up while long renders finish.
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.swap(threads_);
        }
        for (Entry& e : all)
            if (e.thread.joinable())
                e.thread.join();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinFinishedLocked();
        return threads_.size();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Only threads whose work has returned are joined here, so the join waits for no more than the
    // thread's exit.
    void JoinFinishedLocked()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mutex_;
    std::list<Entry> threads_;
};

RenderThreads& Threads()
{
    // One list for the whole process; its destructor at exit joins any render still running.
    static RenderThreads threads;
    return threads;
}

} // namespace

RecorderClock SteadyRecorderClock()
{
    RecorderClock c;
    // Nanoseconds of the steady clock, which is why the frequency is ten to the ninth ticks a
    // second.
    c.now = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count());
    };
    c.frequency = 1000000000;
    return c;
}

void RenderNotifier::Post(int percent, const QString& failure)
{
    // A post is sent only while a receiver is set, and the shared lock keeps Clear from taking
    // effect in the middle of a post. Percent 0 marks the end of a render and is the only post
    // that carries a payload, holding the failure text, which is empty on success.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_)
        return;
    std::unique_ptr<NotifyPayload> payload;
    if (percent == 0) {
        auto p = std::make_unique<RenderResultPayload>();
        p->failure = failure;
        payload = std::move(p);
    }
    PostViewNotify(receiver_, VN_RENDER_PROGRESS, percent, std::move(payload));
}

void RenderNotifier::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
}

QString RenderFailureText(const NotifyPayload* payload)
{
    // A null payload or one of another type gives an empty text.
    const auto* p = dynamic_cast<const RenderResultPayload*>(payload);
    return p ? p->failure : QString();
}

void JoinRenderThreads() { Threads().JoinAll(); }
size_t RenderThreadCount() { return Threads().Count(); }

// --- names ------------------------------------------------------------------------------------

QString RecordingTempName(const QString& chosen)
{
    const QString name = CVideoFileWriter::FixExtension(chosen);
    // The last four characters are taken as the extension: "clip.avi" becomes "clip.tmp.avi".
    return name.left(name.size() - 4) + QStringLiteral(".tmp") + name.right(4);
}

QString RecordingFinalName(const QString& temp)
{
    // Undoes RecordingTempName: "clip.tmp.flv" becomes "clip.flv"; any other name is returned
    // unchanged.
    if (temp.size() >= 8 && (EndsWithCi(temp, ".tmp.avi") || EndsWithCi(temp, ".tmp.flv")))
        return temp.left(temp.size() - 8) + temp.right(4);
    return temp;
}

QString WithVideoExtension(const QString& name, bool flv)
{
    QString folder, file;
    SplitPath(name, folder, file);
    // Only the file part is tested, so a dot in a folder name is not taken for an extension;
    // "a.avi" with flv set gives "a.flv", and other names are returned as they are.
    if (EndsWithCi(file, ".avi") || EndsWithCi(file, ".flv"))
        return folder + file.left(file.size() - 4) + (flv ? QStringLiteral(".flv") : QStringLiteral(".avi"));
    return name;
}

QString RecordingFileName(const QString& chosen, bool setupFlv)
{
    QString folder, file;
    SplitPath(chosen, folder, file);
    // A name already ending in .avi or .flv is kept; otherwise the extension of the Setup codec is
    // appended, e.g. "clip" becomes "clip.flv" when that codec is an FLV one.
    if (EndsWithCi(file, ".avi") || EndsWithCi(file, ".flv"))
        return chosen;
    return chosen + (setupFlv ? QStringLiteral(".flv") : QStringLiteral(".avi"));
}

QString RecordingCodecId(const QString& name, const QString& setupCodecId)
{
    const bool nameFlv = EndsWithCi(name, ".flv");
    // The Setup codec is kept when its FLV type matches the name's extension. Otherwise the first
    // cached codec of the wanted type with a negative driverIndex is used, and the Setup codec
    // again when there is none.
    if (IsFlvCodec(GetCodecInfo(setupCodecId).info.fccType) == nameFlv)
        return setupCodecId;
    const uint32_t wanted = nameFlv ? kFccFlvY : kFccVids;
    for (const VideoCodecEntry& entry : VideoCodecCache::Global().Entries())
        if (entry.info.fccType == wanted && entry.driverIndex < 0)
            return CodecIdText(entry.info);
    return setupCodecId;
}

QString MakeNextVideoFileName(const QString& last, const std::function<bool(const QString&)>& exists)
{
    QString folder, file;
    SplitPath(last, folder, file);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A bare file name with no folder, or a name whose only dot comes first, gives an empty
    // result.
    if (folder.isEmpty() || dot <= 0)
        return QString();
    const QString base = file.left(dot);
    const QString ext = file.mid(dot);
    // ext includes the dot, so only three-letter extensions pass.
    if (ext.size() != 4)
        return QString();
    // The first place from the second character on where a decimal number reads (blanks and a
    // sign may lead).
    for (qsizetype p = 1; p < base.size(); ++p) {
        // Starting at p = 1 means a number at the very start is never used: "7clip.avi" holds no
        // later number and becomes "7clip1.avi".
        qsizetype i = p;
        // Blanks skipped here are dropped from the new name, which keeps only base.left(p): "a
        // 3.avi" proposes "a4.avi".
        while (i < base.size() && (base[i] == QLatin1Char(' ') || base[i] == QLatin1Char('\t')))
            ++i;
        bool negative = false;
        if (i < base.size() && (base[i] == QLatin1Char('+') || base[i] == QLatin1Char('-'))) {
            negative = base[i] == QLatin1Char('-');
            ++i;
        }
        // isDigit alone also accepts digits of other scripts; the extra test keeps only ASCII
        // ones.
        if (i >= base.size() || !base[i].isDigit() || base[i].unicode() > '9')
            continue;
        int64_t n = 0;
        while (i < base.size() && base[i].unicode() >= '0' && base[i].unicode() <= '9') {
            // The value is capped at INT32_MAX instead of growing without bound on a long run of
            // digits.
            n = std::min<int64_t>(n * 10 + (base[i].unicode() - '0'), INT32_MAX);
            ++i;
        }
        // The sign belongs to the number: "a-3.avi" tries -2 first and proposes "a-2.avi".
        if (negative)
            n = -n;
        // Bounded: a folder full of numbered files ends the search rather than the program.
        for (int tries = 0; tries < 100000; ++tries) {
            // The number after the one found is tried first: "C:/v/clip7.avi" proposes
            // "C:/v/clip8.avi", then clip9 and so on while exists reports the name as taken.
            ++n;
            const QString proposal = folder + base.left(p) + QString::number(n) + ext;
            if (!exists(proposal))
                return proposal;
        }
        return QString();
    }
    // No number anywhere: "clip.avi" gives "clip1.avi" without asking exists.
    return folder + base + QStringLiteral("1") + ext;
}

bool ReadRecordingSize(int& width, int& height, QString& error)
{
    const int w = ReadRegInt(kSectionAvi, QStringLiteral("Width"), 0);
    const int h = ReadRegInt(kSectionAvi, QStringLiteral("Height"), 0);
    if (w < 0 || w > kMaxRecordingSide || h < 0 || h > kMaxRecordingSide) {
        error = QStringLiteral("The video width and height must be from 0 (the phone's size) to %1 pixels.")
                    .arg(kMaxRecordingSide);
        return false;
    }
    // Rounded up to a multiple of 4: 641 becomes 644, and 0, the phone's size, stays 0.
    width = (w + 3) & ~3;
    height = (h + 3) & ~3;
    return true;
}

// --- the recorder -----------------------------------------------------------------------------

CVideoRecorder::CVideoRecorder(std::shared_ptr<RenderNotifier> notifier, std::unique_ptr<VideoFrameOutput> writer,
                               RecorderClock clock)
    : notifier_(std::move(notifier)),
      writer_(writer ? std::move(writer) : std::make_unique<CVideoFileWriter>()),
      clock_(std::move(clock))
{
    // A clock with no reading, or with a frequency of zero or less, would break the division in
    // AddFrame, so the steady clock is used instead.
    if (!clock_.now || clock_.frequency <= 0)
        clock_ = SteadyRecorderClock();
}

CVideoRecorder::~CVideoRecorder()
{
    // Stops the packer and deletes any unfinished temporary file.
    Reset();
}

void CVideoRecorder::RemoveTempFile()
{
    if (!tempName_.isEmpty())
        QFile::remove(tempName_);
}

void CVideoRecorder::Reset()
{
    // Packing stops first, discarding queued frames, before the stream it writes into is freed;
    // the swap releases the stream's memory, which clear would keep.
    FinishPacking(true);
    std::vector<uint8_t>().swap(stream_);
    acceptedCount_ = 0;
    streamBytes_ = 0;
    writer_->Close();
    state_ = Idle;
    RemoveTempFile();
    tempName_.clear();
    composer_.SetOutputSize(0, 0);
}

int32_t CVideoRecorder::BeginCapture(const QString& fileName, int width, int height)
{
    if (state_ != Idle) {
        writer_->SetErrorText(QStringLiteral("Not Ready - Still Rendering"));
        return kAviErrError;
    }
    // Clears whatever an earlier recording, finished or failed, left behind.
    Reset();
    if (width > kMaxRecordingSide || height > kMaxRecordingSide) {
        writer_->SetErrorText(QStringLiteral("The video width and height must be from 0 (the phone's size) to %1 pixels.")
                                  .arg(kMaxRecordingSide));
        return kAviErrBadParam;
    }
    // The name's extension says the format; the codec follows it, and a name without one gets
    // the extension of the codec chosen in Setup.
    const QString setupCodec = ReadRegString(kSectionAvi, QStringLiteral("Codec"));
    const QString named = RecordingFileName(fileName, IsFlvCodec(GetCodecInfo(setupCodec).info.fccType));
    tempName_ = RecordingTempName(named);
    finalName_ = RecordingFinalName(tempName_);
    // Unless both sides are given the test uses 320 x 240, since the phone's frame size is not
    // known yet.
    const int testWidth = width > 0 && height > 0 ? width : kTestWidth;
    const int testHeight = width > 0 && height > 0 ? height : kTestHeight;

    // Codec and frame rate are those of the start, for the whole recording.
    codecId_ = RecordingCodecId(named, setupCodec);
    writer_->SetCodecIdText(&codecId_);
    // Rate 0 goes to Open; the rate the writer reports after opening is kept and set back, both
    // for the test frames and for the later render.
    writer_->SetFrameRate(0);
    writer_->SetFileName(tempName_);
    writer_->SetFormat(FrameFormat(testWidth, testHeight));
    const int32_t opened = writer_->Open();
    if (opened != 0) {
        // The open's reason is read before Close and set again after it, so the caller still sees
        // why Open failed.
        const QString text = writer_->GetErrorText();
        writer_->Close();
        writer_->SetErrorText(text);
        RemoveTempFile();
        tempName_.clear();
        return opened;
    }
    frameRate_ = writer_->FrameRate();
    writer_->SetFrameRate(int(frameRate_));
    try {
        // Two mid-grey frames and a Close prove that frames can be added and the file finished.
        const std::vector<uint8_t> test(size_t(testWidth) * size_t(testHeight) * 3, 0x80);
        if (writer_->WriteFrame(test.data()) != 0 || writer_->WriteFrame(test.data()) != 0 || writer_->Close() != 0) {
            // The writer's text names the reason, a full disk say.
            const QString reason = writer_->GetErrorText();
            writer_->Close();
            RemoveTempFile();
            tempName_.clear();
            writer_->SetErrorText(reason.isEmpty() ? QStringLiteral("Cannot add frames")
                                                   : QStringLiteral("Cannot add frames: ") + reason);
            return kAviErrError;
        }
    } catch (const std::bad_alloc&) {
        writer_->Close();
        RemoveTempFile();
        tempName_.clear();
        writer_->SetErrorText(QStringLiteral("Cannot add frames"));
        return kAviErrError;
    }
    // The test file is not kept; rendering writes the same temporary name again.
    RemoveTempFile();

    started_ = false;
    startTime_ = 0;
    state_ = Recording;
    acceptedCount_ = 0;
    maxWidth_ = maxHeight_ = 0;
    // A side of 0 or less leaves the size open until render time, when the largest accepted frame
    // is used.
    outWidth_ = width;
    outHeight_ = height;
    return 0;
}

int CVideoRecorder::AddFrame(const uint32_t* pixels, int width, int height)
{
    // Returns -1 for no pixels, bad sizes or when not recording, and 0 once the frame is queued.
    if (!pixels || width <= 0 || height <= 0 || width > kMaxVideoSide || height > kMaxVideoSide || state_ != Recording)
        return -1;
    const int64_t now = clock_.now();
    int64_t index = 0;
    if (!started_) {
        started_ = true;
        startTime_ = now;
    } else {
        // Slot index from elapsed ticks: 2.5 s at 30 frames a second on a nanosecond clock gives
        // 2.5e9 * 30 / 1e9 = 75. The first frame is always slot 0, and frames close together can
        // share a slot.
        index = std::max<int64_t>(0, (now - startTime_) * frameRate_ / clock_.frequency);
        // The cap keeps the index plus one second of slots within int32, which rendering adds for
        // the last record.
        index = std::min<int64_t>(index, INT32_MAX - frameRate_ - 1);
    }
    const size_t pixelCount = size_t(width) * size_t(height);
    PendingFrame frame;
    {
        std::unique_lock<std::mutex> lock(packMutex_);
        // A few frames may wait for the packer; beyond that the caller waits for it.
        packRoom_.wait(lock, [this] { return pending_.size() < kMaxPendingFrames; });
        // A buffer handed back by the packer is reused to save a new allocation.
        if (!spareBuffers_.empty()) {
            frame.bgr = std::move(spareBuffers_.back());
            spareBuffers_.pop_back();
        }
    }
    try {
        // Done outside the lock, so the resize and copy do not hold up the packer.
        frame.bgr.resize(pixelCount * 3);
    } catch (const std::bad_alloc&) {
        return -1; // out of memory: this frame is not kept, the recording goes on
    }
    uint8_t* o = frame.bgr.data();
    // Keeps the low three bytes as blue, green, red: 0x00123456 becomes 0x56, 0x34, 0x12, and the
    // top byte is dropped.
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint32_t p = pixels[i];
        *o++ = uint8_t(p);
        *o++ = uint8_t(p >> 8);
        *o++ = uint8_t(p >> 16);
    }
    frame.index = int32_t(index);
    frame.width = width;
    frame.height = height;
    // The largest sides seen become the output size when none was chosen.
    maxWidth_ = std::max(maxWidth_, width);
    maxHeight_ = std::max(maxHeight_, height);
    ++acceptedCount_;
    {
        std::lock_guard<std::mutex> lock(packMutex_);
        pending_.push_back(std::move(frame));
        // The packer starts with the first frame, or again after FinishPacking has joined it.
        if (!packer_.joinable()) {
            packStop_ = false;
            try {
                packer_ = std::thread([this] { PackerProc(); });
            } catch (const std::system_error&) {
                // No thread: the frames are packed on the caller's thread instead.
            }
        }
    }
    // With no packer thread the queue is packed here before returning.
    if (!packer_.joinable())
        PackPending();
    packWork_.notify_one();
    return 0;
}

// Runs until told to stop, and even then returns only once the queue is empty, so queued frames
// are not lost. The lock is dropped while compressing so AddFrame can queue meanwhile; each used
// buffer goes back to the spare list, capped at kMaxPendingFrames, and callers waiting for room
// are woken.
void CVideoRecorder::PackerProc()
{
    std::unique_lock<std::mutex> lock(packMutex_);
    for (;;) {
        packWork_.wait(lock, [this] { return packStop_ || !pending_.empty(); });
        if (pending_.empty() && packStop_)
            return;
        PendingFrame frame = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        KeepFrame(frame);
        lock.lock();
        spareBuffers_.push_back(std::move(frame.bgr));
        if (spareBuffers_.size() > kMaxPendingFrames)
            spareBuffers_.pop_back();
        packRoom_.notify_all();
    }
}

// Packs everything queued on the calling thread, then wakes any AddFrame waiting for room.
void CVideoRecorder::PackPending()
{
    std::unique_lock<std::mutex> lock(packMutex_);
    while (!pending_.empty()) {
        PendingFrame frame = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        KeepFrame(frame);
        lock.lock();
    }
    packRoom_.notify_all();
}

// With discard, queued frames are dropped and taken off the accepted count; without it they are
// all packed. The packer is joined, and PackPending then handles anything it did not take, such as
// frames queued when no thread could be started.
void CVideoRecorder::FinishPacking(bool discard)
{
    {
        std::lock_guard<std::mutex> lock(packMutex_);
        if (discard) {
            acceptedCount_ -= uint32_t(pending_.size());
            pending_.clear();
        }
        packStop_ = true;
    }
    packWork_.notify_all();
    if (packer_.joinable())
        packer_.join();
    PackPending();
    // Cleared so that a later AddFrame starts a packer that does not stop at once.
    packStop_ = false;
}

// Appends one record to stream_: at offset 0 the whole record size, at 4 the slot index, at 8 the
// width, at 12 the height, at 16 the packed length. The level-1 zlib data follows at
// kRecordHeader, zero-padded to a multiple of four, and Records reads this layout back.
void CVideoRecorder::KeepFrame(PendingFrame& frame)
{
    try {
        // Room for what level 1 makes of noisy pixels, which can be more than their raw size.
        uLongf packed = compressBound(uLong(frame.bgr.size()));
        packScratch_.resize(packed);
        if (compress2(packScratch_.data(), &packed, frame.bgr.data(), uLong(frame.bgr.size()), 1) != Z_OK) {
            --acceptedCount_; // a frame that does not compress is dropped
            return;
        }
        const uint32_t recordSize = kRecordHeader + AlignUp(packed);
        if (stream_.capacity() - stream_.size() < recordSize) {
            // Room for 50 more raw frames, and at least half again of what is kept, so that a
            // long recording is not copied over and over.
            const size_t more = size_t(kGrowFrames) * (AlignUp(uint64_t(frame.bgr.size())) + kRecordHeader);
            stream_.reserve(std::max(stream_.size() + more, stream_.capacity() + stream_.capacity() / 2));
        }
        const size_t at = stream_.size();
        // Zero-filled, so the pad bytes after the packed data are zeros.
        stream_.resize(at + recordSize, 0);
        uint8_t* r = stream_.data() + at;
        PutI32(r, int32_t(recordSize));
        PutI32(r + 4, frame.index);
        PutI32(r + 8, frame.width);
        PutI32(r + 12, frame.height);
        PutI32(r + 16, int32_t(packed));
        std::memcpy(r + kRecordHeader, packScratch_.data(), packed);
        streamBytes_ = stream_.size();
    } catch (const std::bad_alloc&) {
        --acceptedCount_; // out of memory: this frame is not kept, the recording goes on
    }
}

// Whole seconds since the first frame, rounded down; 0 before any frame.
int64_t CVideoRecorder::SecondsRecorded() const
{
    if (!started_)
        return 0;
    return (clock_.now() - startTime_) / clock_.frequency;
}

// Walks the stream record by record and stops at the first header whose sizes do not fit, so a
// torn tail is ignored. The views point into stream_ and stay valid only while it does not grow.
std::vector<CVideoRecorder::RecordView> CVideoRecorder::Records() const
{
    std::vector<RecordView> records;
    size_t at = 0;
    while (at + kRecordHeader <= stream_.size()) {
        const uint8_t* r = stream_.data() + at;
        const uint32_t size = uint32_t(GetI32(r));
        const int32_t length = GetI32(r + 16);
        if (size < uint32_t(kRecordHeader) || at + size > stream_.size() || length < 0
            || uint32_t(length) > size - kRecordHeader)
            break;
        records.push_back({GetI32(r + 4), GetI32(r + 8), GetI32(r + 12), r + kRecordHeader, uint32_t(length)});
        at += size;
    }
    return records;
}

std::vector<int32_t> CVideoRecorder::FrameIndexes()
{
    // Queued frames are packed first, so their indexes are included.
    FinishPacking(false);
    std::vector<int32_t> out;
    for (const RecordView& r : Records())
        out.push_back(r.frameIndex);
    return out;
}

// Returns 0 on success and -1 with renderError_ set otherwise; a failure after the writer opens
// resets the recorder, which deletes the temporary file.
int CVideoRecorder::RenderToFile()
{
    renderError_.clear();
    // Packing must end before Records, because growth of stream_ would move the data the views
    // point at.
    FinishPacking(false);
    const std::vector<RecordView> records = Records();
    if (records.empty()) {
        renderError_ = QStringLiteral("Rendering failed: no frames were recorded.");
        return -1;
    }
    if (outWidth_ <= 0 || outHeight_ <= 0) {
        outWidth_ = maxWidth_;
        outHeight_ = maxHeight_;
    }
    writer_->SetFileName(tempName_);
    writer_->SetFormat(FrameFormat(outWidth_, outHeight_));
    writer_->SetCodecIdText(&codecId_);
    writer_->SetFrameRate(int(frameRate_));
    if (writer_->Open() != 0) {
        renderError_ = QStringLiteral("Rendering failed: ") + writer_->GetErrorText();
        writer_->Close();
        RemoveTempFile();
        return -1;
    }
    composer_.SetOutputSize(outWidth_, outHeight_);
    // A noise seed of 0 means a fresh random seed.
    composer_.PrepareFromSettings(noiseSeed_ ? noiseSeed_ : std::random_device{}());
    if (!composer_.Upscaling() && layerLoader_)
        layerLoader_(composer_, ReadRegString(kSectionAvi, QStringLiteral("BackgroundImage"), QStringLiteral("None")));
    state_ = Rendering;

    std::vector<uint8_t> output;
    std::vector<uint8_t> frame;
    UpdateInflater inflater;
    try {
        // Starts white; it is replaced as soon as the first frame is composed.
        output.assign(size_t(outWidth_) * size_t(outHeight_) * 3, 0xFF);
    } catch (const std::bad_alloc&) {
        renderError_ = QStringLiteral("Rendering failed: out of memory.");
        Reset();
        return -1;
    }
    // Noise changes twice a second of video; at 1 frame a second, every frame.
    const int64_t noisePeriod = std::max<int64_t>(1, frameRate_ / 2);
    // slot counts the frames written to the file so far.
    int64_t slot = 0;
    bool composed = false;
    unsigned lastPercent = 1;
    for (size_t k = 0; k < records.size(); ++k) {
        const RecordView& r = records[k];
        // Each record fills the slots up to the next record's index; the last record is shown for
        // one second's worth of slots.
        const int64_t next = k + 1 < records.size() ? records[k + 1].frameIndex : int64_t(r.frameIndex) + frameRate_;
        // When this record's index is already reached, e.g. two records both at slot 0, slot moves
        // back to one before next. The record is then still written once, and the video gains a
        // frame.
        if (slot >= next)
            slot = next - 1;
        // Sizes are checked again because they are read from the stream.
        bool good = r.width > 0 && r.height > 0 && r.width <= kMaxVideoSide && r.height <= kMaxVideoSide;
        if (good) {
            try {
                frame.resize(size_t(r.width) * size_t(r.height) * 3);
                size_t length = 0;
                // Only an inflate that fills the frame exactly counts as good.
                good = inflater.Inflate(r.data, r.length, frame.data(), frame.size(), &length)
                           == UpdateInflater::Result::Ok
                       && length == frame.size();
            } catch (const std::bad_alloc&) {
                good = false;
            }
        }
        if (good) {
            composer_.ComposeAndBlend(frame.data(), r.width, r.height, output.data());
            composed = true;
        }
        // A bad record is dropped; its slots show the frame before it, if any.
        if (composed) {
            // If the first records are bad, the first good one also fills the slots from 0 up to
            // the next record's index.
            while (slot < next) {
                if (writer_->WriteFrame(output.data()) != 0) {
                    renderError_ = QStringLiteral("Rendering failed: ") + writer_->GetErrorText();
                    Reset();
                    return -1;
                }
                ++slot;
                // At 30 frames a second noisePeriod is 15, so noise is renewed after slots 15, 30
                // and so on. The frame is recomposed only when this record decoded; otherwise the
                // output keeps the earlier frame and its noise.
                if (composer_.HasNoise() && slot % noisePeriod == 0 && good) {
                    composer_.RenewNoise();
                    composer_.ComposeAndBlend(frame.data(), r.width, r.height, output.data());
                }
            }
        }
        // For three records this posts 33, 66 and 100; lastPercent starts at 1 because
        // RenderThreadProc has already posted 1.
        const unsigned percent = std::min<unsigned>(100, unsigned((k + 1) * 100 / records.size()));
        if (percent != lastPercent && notifier_) {
            notifier_->Post(int(percent));
            lastPercent = percent;
        }
    }
    if (!composed) {
        renderError_ = QStringLiteral("Rendering failed: no frame could be read back.");
        Reset();
        return -1;
    }
    // Copied because tempName_ is cleared before the rename below.
    const QString temp = tempName_;
    const int32_t closed = writer_->Close();
    if (closed != 0) {
        renderError_ = QStringLiteral("Rendering failed: ") + writer_->GetErrorText();
        Reset();
        return -1;
    }
    tempName_.clear(); // the finished file stays when the recorder is reset
    Reset();
    // The user agreed to overwrite the chosen name when choosing it.
    if (QFile::exists(finalName_) && finalName_ != temp)
        QFile::remove(finalName_);
    // If the rename fails, the finished video stays under the temporary name, which the error text
    // reports.
    if (finalName_ != temp && !QFile::rename(temp, finalName_)) {
        renderError_ = QStringLiteral("The video could not be renamed and stays as %1").arg(temp);
        return -1;
    }
    return 0;
}

// Posts 1 as the start and 0 with the failure text, empty on success, as the end.
void CVideoRecorder::RenderThreadProc()
{
    if (notifier_)
        notifier_->Post(1);
    RenderToFile();
    if (notifier_)
        notifier_->Post(0, renderError_);
}

// Only a recorder in the Recording state is accepted, and packing is finished on the calling
// thread. The render thread then owns the recorder and deletes it when the render ends. If no
// thread starts, the recorder is deleted here and false is returned.
bool CVideoRecorder::StartRender(std::unique_ptr<CVideoRecorder> recorder)
{
    if (!recorder || recorder->GetState() != Recording)
        return false;
    recorder->FinishPacking(false);
    CVideoRecorder* raw = recorder.release();
    const bool started = Threads().Start([raw] {
        std::unique_ptr<CVideoRecorder> owned(raw);
        owned->RenderThreadProc();
    });
    if (!started)
        delete raw;
    return started;
}
