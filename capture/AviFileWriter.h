#pragma once
// Our own RIFF AVI writer: one video stream of uncompressed bottom-up 24-bit frames ('DIB '),
// an idx1 index in the first RIFF and the OpenDML extension (AVIX parts, standard and super
// indexes) so that files past 1 GB stay readable.
#include <cstdint>
#include <vector>

#include <QFile>
#include <QString>

// The 40-byte frame description of a bitmap.
struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// Bytes of one 24-bit row padded to 4 bytes.
inline uint64_t PaddedRowBytes(int width) { return (uint64_t(24) * uint64_t(width > 0 ? width : 0) + 31) / 32 * 4; }

class AviFileWriter {
public:
    // A RIFF part is closed before it would pass this size; readers expect parts below 1 GB.
    static constexpr uint64_t kDefaultRiffLimit = uint64_t(1) << 30;
    // Room for the super index: this many RIFF parts (256 GB at the default limit).
    static constexpr int kMaxRiffParts = 256;
    // A single frame must fit a RIFF part with room to spare.
    static constexpr uint64_t kMaxFrameBytes = uint64_t(256) << 20;

    enum class Result { Ok, CannotCreate, BadFormat, WriteFailed, TooLarge, NotOpen };

    AviFileWriter() = default;
    ~AviFileWriter();
    AviFileWriter(const AviFileWriter&) = delete;
    AviFileWriter& operator=(const AviFileWriter&) = delete;

    // Tests use a small limit to cross into OpenDML parts quickly.
    void SetRiffLimit(uint64_t bytes) { riffLimit_ = bytes; }

    Result Open(const QString& fileName, const BitmapInfoHeader& format, int framesPerSecond);
    // One frame of format.biSizeImage bytes (rows padded to 4 bytes, bottom-up).
    Result WriteFrame(const uint8_t* frame);
    // Finishes the indexes and headers; Ok when everything reached the file.
    Result Close();
    bool IsOpen() const { return file_.isOpen(); }
    uint32_t FrameCount() const { return totalFrames_; }
    // RIFF parts of the last closed file.
    int RiffParts() const { return partsWritten_; }
    // Why the last write failed, in the system's words ("No space left on device"); empty when
    // none failed since the file was opened or the system gave no reason.
    QString ErrorString() const { return errorString_; }

private:
    struct SuperEntry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };
    bool WriteAll(const char* data, qint64 length);
    bool Put(const void* data, qint64 length);
    bool PutU32(uint32_t v);
    bool PutU16(uint16_t v);
    bool PutFourCC(const char* cc);
    bool PatchU32(uint64_t at, uint32_t v);
    bool BeginRiff(bool first);
    bool EndRiff();

    void Fail();

    QFile file_;
    bool failed_ = false;
    QString errorString_;
    BitmapInfoHeader format_;
    uint64_t riffLimit_ = kDefaultRiffLimit;
    int frameRate_ = 1;
    int partsWritten_ = 0;
    uint32_t frameBytes_ = 0;
    uint64_t position_ = 0;
    uint64_t riffStart_ = 0;      // position of the current "RIFF"
    uint64_t moviStart_ = 0;      // position of the current "LIST" of the movi list
    std::vector<uint64_t> chunkOffsets_; // chunk header positions of the current part
    uint32_t totalFrames_ = 0;
    uint32_t firstRiffFrames_ = 0;
    std::vector<SuperEntry> superIndex_; // one entry per closed part: empty while in the first
    uint64_t avihFramesAt_ = 0;
    uint64_t strhLengthAt_ = 0;
    uint64_t indxAt_ = 0;
    uint64_t dmlhFramesAt_ = 0;
};
