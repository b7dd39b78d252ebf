#pragma once
// Turns equally sized 24-bit frames into a video file: our own AVI writer for "Uncompressed AVI",
// the FLV writer for the FLVy and FLVg pseudo codecs. Codec, frame rate and codec state come from
// the "AVI" settings section when the writer is opened, unless the caller fixed them beforehand.
#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "capture/AviFileWriter.h"

class CFlvFileWriter;

// Result codes, as the AVI functions numbered them.
inline constexpr int32_t kAviErrUnsupported = int32_t(0x80044065);
inline constexpr int32_t kAviErrBadFormat = int32_t(0x80044066);
inline constexpr int32_t kAviErrMemory = int32_t(0x80044067);
inline constexpr int32_t kAviErrBadParam = int32_t(0x8004406A);
inline constexpr int32_t kAviErrFileRead = int32_t(0x8004406D);
inline constexpr int32_t kAviErrFileWrite = int32_t(0x8004406E);
inline constexpr int32_t kAviErrFileOpen = int32_t(0x8004406F);
inline constexpr int32_t kAviErrNoCompressor = int32_t(0x80044071);
inline constexpr int32_t kAviErrReadOnly = int32_t(0x80044072);
inline constexpr int32_t kAviErrError = int32_t(0x800440C7);
inline constexpr int32_t kRegdbClassNotReg = int32_t(0x80040154);

// Reasons appended to the open failures.
QString AviOpenFailureText(int32_t error);
QString CompressedStreamFailureText(int32_t error);

// Frame rates a recording accepts.
inline constexpr int kMinFrameRate = 1;
inline constexpr int kMaxFrameRate = 100;
// Largest frame side the writers accept (FLV's size fields hold 12 bits).
inline constexpr int kMaxVideoSide = 4095;

// The writer as the recorder sees it; tests put a fake in its place.
class VideoFrameOutput {
public:
    virtual ~VideoFrameOutput() = default;
    virtual void SetFileName(const QString& name) = 0;
    virtual void SetFormat(const BitmapInfoHeader& format) = 0;
    // Fixes the frame rate and codec for the next opens (0 / null: read the settings).
    virtual void SetFrameRate(int framesPerSecond) = 0;
    virtual void SetCodecIdText(const QString* idText) = 0;
    // 0 or an error code; the error text says why.
    virtual int32_t Open() = 0;
    // width x height pixels of blue, green, red, bottom-up rows, no row padding.
    virtual int32_t WriteFrame(const uint8_t* frame) = 0;
    // 0 when the file was finished; always allowed.
    virtual int32_t Close() = 0;
    virtual int FrameRate() const = 0;
    virtual QString GetErrorText() const = 0;
    virtual void SetErrorText(const QString& text) = 0;
};

class CVideoFileWriter : public VideoFrameOutput {
public:
    static constexpr int kStateCapacity = 32678;

    CVideoFileWriter();
    ~CVideoFileWriter() override;

    // Sets the name; one without a ".avi" or ".flv" extension gets ".avi".
    void SetFileName(const QString& name) override;
    const QString& FileName() const { return fileName_; }
    void SetFormat(const BitmapInfoHeader& format) override { format_ = format; }
    void SetFrameRate(int framesPerSecond) override { fixedFrameRate_ = framesPerSecond; }
    void SetCodecIdText(const QString* idText) override;
    int32_t Open() override;
    int32_t WriteFrame(const uint8_t* frame) override;
    int32_t Close() override;
    int FrameRate() const override { return frameRate_; }
    QString GetErrorText() const override { return errorText_; }
    void SetErrorText(const QString& text) override { errorText_ = text; }

    uint32_t CodecType() const { return codecType_; }
    uint32_t FrameCounter() const { return frameCounter_; }
    const QByteArray& CodecState() const { return codecState_; }
    // Tests cross into OpenDML parts with a small limit.
    void SetRiffLimit(uint64_t bytes) { riffLimit_ = bytes; }
    int AviRiffParts() const { return avi_.RiffParts(); }

    // The name with ".avi" appended when its file-name part has neither extension (any case).
    static QString FixExtension(const QString& name);

private:
    QString fileName_ = QStringLiteral("untitled.avi");
    int frameRate_ = 0;
    int fixedFrameRate_ = 0;
    bool codecFixed_ = false;
    QString fixedCodec_;
    BitmapInfoHeader format_{};
    QString errorText_;
    uint32_t frameCounter_ = 0;
    uint32_t codecType_ = 0;
    QByteArray codecState_;
    AviFileWriter avi_;
    uint64_t riffLimit_ = AviFileWriter::kDefaultRiffLimit;
    std::vector<uint8_t> padded_;
    std::vector<uint32_t> pixels_;
    std::unique_ptr<CFlvFileWriter> flv_;
};
