/*
 * Writes captured frames to an AVI file or an FLV file. Open decides the path: the codec comes
 * from a fixed id text or from the "AVI" settings, and the frame rate and frame size are checked
 * against the limits. FLV codecs build the video in memory in a CFlvFileWriter and only save it to
 * disk in Close. Every other codec goes through AviFileWriter. WriteFrame converts each frame to
 * what the chosen writer takes. Each failure returns a code and also sets errorText_. Open starts
 * with Close, and so does the destructor, so Close has to be safe to call at any time.
 */
#include "capture/VideoFileWriter.h"

#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "capture/FlvFileWriter.h"
#include "capture/VideoCodecCache.h"
#include "core/Settings.h"

namespace {

const QString kSectionAvi = QStringLiteral("AVI");
constexpr int kFlvBlockSide = 32;
constexpr int kFlvVideoDataRate = 800;

// Why the video file could not be written, with the system's reason when there is one.
QString WriteFailureText(const QString& reason)
{
    // An empty reason gives the general message with no parenthesis.
    return reason.isEmpty() ? QStringLiteral("Failed to write the video file.")
                            : QStringLiteral("Failed to write the video file (%1).").arg(reason);
}

const QString kOutOfMemory = QStringLiteral("out of memory");

bool HasVideoExtension(const QString& name)
{
    // Only the file-name part is checked, so a directory called "x.avi" does not count as an
    // extension.
    const QString file = QFileInfo(name).fileName();
    return file.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive)
           || file.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive);
}

} // namespace

QString AviOpenFailureText(int32_t error)
{
    // Codes with no listed reason give an empty suffix, and the message then ends straight after
    // "Engine".
    switch (error) {
    case kAviErrBadFormat: return QStringLiteral(" (BAD FORMAT)");
    case kAviErrMemory: return QStringLiteral(" (NO MEMORY)");
    case kAviErrFileRead: return QStringLiteral(" (READ ERROR)");
    case kAviErrFileOpen: return QStringLiteral(" (FILE OPEN ERROR)");
    case kRegdbClassNotReg: return QStringLiteral(" (CODEC ERROR)");
    default: return QString();
    }
}

QString CompressedStreamFailureText(int32_t error)
{
    switch (error) {
    case kAviErrMemory: return QStringLiteral(" (NO MEMORY)");
    case kAviErrNoCompressor: return QStringLiteral(" (NO CODEC FOUND)");
    case kAviErrUnsupported: return QStringLiteral(" (FORMAT NOT SUPPORTED)");
    default: return QString();
    }
}

CVideoFileWriter::CVideoFileWriter() = default;

CVideoFileWriter::~CVideoFileWriter()
{
    Close();
}

QString CVideoFileWriter::FixExtension(const QString& name)
{
    // For example, "clip.AVI" is kept as it is, while "clip.mp4" becomes "clip.mp4.avi".
    return HasVideoExtension(name) ? name : name + QStringLiteral(".avi");
}

void CVideoFileWriter::SetFileName(const QString& name)
{
    fileName_ = FixExtension(name);
}

void CVideoFileWriter::SetCodecIdText(const QString* idText)
{
    // A null pointer brings back the settings lookup at the next Open. A non-null one is copied
    // here.
    codecFixed_ = idText != nullptr;
    fixedCodec_ = idText ? *idText : QString();
}

int32_t CVideoFileWriter::Open()
{
    Close();
    errorText_.clear();
    // An id text that matches no codec falls back to the first entry, "Uncompressed AVI".
    const QString codecId = codecFixed_ ? fixedCodec_ : ReadRegString(kSectionAvi, QStringLiteral("Codec"));
    const VideoCodecEntry& codec = GetCodecInfo(codecId);
    codecType_ = codec.info.fccType;
    frameCounter_ = 0;

    // A frame rate of 0 or less from SetFrameRate means the setting is read, with 30 as its
    // default.
    frameRate_ = fixedFrameRate_ > 0 ? fixedFrameRate_ : ReadRegInt(kSectionAvi, QStringLiteral("FrameRate"), 30);
    if (frameRate_ < kMinFrameRate || frameRate_ > kMaxFrameRate) {
        errorText_ = QStringLiteral("The frame rate must be from %1 to %2 frames per second.").arg(kMinFrameRate).arg(kMaxFrameRate);
        return kAviErrBadParam;
    }
    if (format_.biWidth < 1 || format_.biHeight < 1 || format_.biWidth > kMaxVideoSide || format_.biHeight > kMaxVideoSide) {
        errorText_ = QStringLiteral("Failed to initialize AVI Engine") + AviOpenFailureText(kAviErrBadFormat) + QLatin1Char('.');
        return kAviErrBadFormat;
    }

    if (IsFlvCodec(codecType_)) {
        flv_ = std::make_unique<CFlvFileWriter>();
        if (!flv_->Init(format_.biWidth, format_.biHeight, kFlvBlockSide, kFlvBlockSide)) {
            flv_.reset();
            errorText_ = QStringLiteral("Failed to initialize AVI Engine") + AviOpenFailureText(kAviErrMemory) + QLatin1Char('.');
            return kAviErrMemory;
        }
        flv_->SetFrameRate(frameRate_);
        flv_->SetVideoDataRate(kFlvVideoDataRate);
        // The file is written when closed; an unwritable place must show now, not then.
        QFile probe(fileName_);
        if (!probe.open(QIODevice::WriteOnly)) {
            flv_.reset();
            errorText_ = QStringLiteral("Failed to initialize AVI Engine") + AviOpenFailureText(kAviErrFileOpen) + QLatin1Char('.');
            return kAviErrFileOpen;
        }
        probe.close();
        return 0;
    }

    // The limit has to be set before Open, because Open starts the first RIFF part.
    avi_.SetRiffLimit(riffLimit_);
    const AviFileWriter::Result opened = avi_.Open(fileName_, format_, frameRate_);
    if (opened == AviFileWriter::Result::WriteFailed) {
        // Created, but not even the headers fit.
        errorText_ = WriteFailureText(avi_.ErrorString());
        // A partly written file is removed so that no broken video is left behind.
        QFile::remove(fileName_);
        return kAviErrFileWrite;
    }
    if (opened != AviFileWriter::Result::Ok) {
        const int32_t e = opened == AviFileWriter::Result::CannotCreate ? kAviErrFileOpen : kAviErrBadFormat;
        errorText_ = QStringLiteral("Failed to initialize AVI Engine") + AviOpenFailureText(e) + QLatin1Char('.');
        return e;
    }
    // An installed compressor would take the frames here; this platform offers none, so a listed
    // one that is not built in cannot be used.
    if (codec.driverIndex >= 0) {
        // Its saved state (two hexadecimal digits a byte); out-of-range lengths are ignored.
        const QString state = ReadRegString(kSectionAvi, codecId);
        const qsizetype stateLength = state.size() / 2;
        codecState_ = stateLength > 0 && stateLength < kStateCapacity ? ParseHexBytes(state) : QByteArray();
        errorText_ = QStringLiteral("Failed to create compressed stream") + CompressedStreamFailureText(kAviErrNoCompressor)
                     + QLatin1Char('.');
        // Closes the AVI file just opened before it is removed.
        Close();
        QFile::remove(fileName_);
        return kAviErrNoCompressor;
    }
    return 0;
}

int32_t CVideoFileWriter::WriteFrame(const uint8_t* frame)
{
    if (!frame)
        return kAviErrBadParam;
    const int w = format_.biWidth;
    const int h = format_.biHeight;
    const size_t rowBytes = size_t(w) * 3;
    if (flv_) {
        try {
            // The buffer is resized for every frame and its memory is reused between frames.
            pixels_.resize(size_t(w) * size_t(h));
        } catch (const std::bad_alloc&) {
            errorText_ = WriteFailureText(kOutOfMemory);
            return kAviErrMemory;
        }
        const uint8_t* in = frame;
        for (uint32_t& p : pixels_) {
            // Blue, green and red bytes become 0x00RRGGBB.
            p = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
            in += 3;
        }
        // The timestamp is in milliseconds, and the 64-bit product cannot overflow. For example,
        // frame 45 at 30 fps gives 45*1000/30 = 1500.
        const uint32_t timeStamp = uint32_t(uint64_t(frameCounter_) * 1000 / uint64_t(frameRate_));
        // FLVy marks one frame in each frameRate_ frames as a key frame, which is once a second.
        // FLVg never marks one.
        const bool key = codecType_ == kFccFlvY && frameCounter_ % uint32_t(frameRate_) == 0;
        if (!flv_->AddVideoFrame(pixels_.data(), timeStamp, key, true)) {
            errorText_ = WriteFailureText(kOutOfMemory);
            return kAviErrMemory;
        }
        ++frameCounter_;
        return 0;
    }
    // A writer whose Open failed, or that was never opened, refuses frames.
    if (!avi_.IsOpen())
        return kAviErrBadParam;
    // Rows of the file are padded to 4 bytes; the frames we get are not.
    const size_t stride = size_t(PaddedRowBytes(w));
    const uint8_t* data = frame;
    // When the width is a multiple of 4, the rows need no padding and the caller's buffer is
    // passed on directly.
    if (stride != rowBytes) {
        try {
            // Assigning zeros also clears the padding bytes. For example, a width of 10 gives
            // 30-byte rows copied into 32-byte rows.
            padded_.assign(stride * size_t(h), 0);
        } catch (const std::bad_alloc&) {
            errorText_ = WriteFailureText(kOutOfMemory);
            return kAviErrMemory;
        }
        for (int y = 0; y < h; ++y)
            std::memcpy(padded_.data() + size_t(y) * stride, frame + size_t(y) * rowBytes, rowBytes);
        data = padded_.data();
    }
    const AviFileWriter::Result r = avi_.WriteFrame(data);
    if (r == AviFileWriter::Result::TooLarge) {
        errorText_ = QStringLiteral("The video is too long for an AVI file.");
        return kAviErrFileWrite;
    }
    if (r != AviFileWriter::Result::Ok) {
        errorText_ = WriteFailureText(avi_.ErrorString());
        return kAviErrFileWrite;
    }
    // The counter only moves on a frame that was written.
    ++frameCounter_;
    return 0;
}

int32_t CVideoFileWriter::Close()
{
    int32_t result = 0;
    if (flv_) {
        // The FLV writer is reset even when saving fails, so a second Close does nothing more.
        QFile::remove(fileName_);
        if (!flv_->Save(fileName_)) {
            errorText_ = WriteFailureText(flv_->ErrorString());
            result = kAviErrFileWrite;
        }
        flv_.reset();
    }
    // An AVI writer that is not open is left alone, which makes repeated Close calls return 0.
    if (avi_.IsOpen() && avi_.Close() != AviFileWriter::Result::Ok) {
        errorText_ = WriteFailureText(avi_.ErrorString());
        result = kAviErrFileWrite;
    }
    return result;
}
