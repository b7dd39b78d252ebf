#pragma once
// An FLV file (version 1, video only) coded with Screen Video: 32 x 32 blocks, only changed blocks
// sent, each compressed with zlib. The whole file is built in memory and written in one piece.
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

class CFlvFileWriter {
public:
    // The size fields of the codec hold 12 bits.
    static constexpr int kMaxImageSide = 4095;
    static constexpr int kMinBlockSide = 16;
    static constexpr int kMaxBlockSide = 256;
    // A tag's data length is a 24-bit field.
    static constexpr uint32_t kMaxTagData = 0xFFFFFF;

    CFlvFileWriter();
    virtual ~CFlvFileWriter();
    CFlvFileWriter(const CFlvFileWriter&) = delete;
    CFlvFileWriter& operator=(const CFlvFileWriter&) = delete;

    // False for sides outside 1..4095 or block sides that are not multiples of 16 in 16..256.
    bool Init(int width, int height, int blockWidth, int blockHeight);
    void SetFrameRate(int framesPerSecond) { frameRate_ = framesPerSecond; }
    void SetVideoDataRate(int rate) { videoDataRate_ = rate; }

    // pixels: width x height values 0x00RRGGBB, bottom-up rows. False when not initialised, out of
    // memory, or the tag would not fit its size fields.
    bool AddVideoFrame(const uint32_t* pixels, uint32_t timeStamp, bool key, bool repeat);
    bool AddRepeatFrame(uint32_t timeStamp);
    bool PatchMetadata();
    // True when the whole file reached the disk. Otherwise no file is left and ErrorString says
    // why in the system's words ("No space left on device"), when it said.
    bool Save(const QString& fileName);
    QString ErrorString() const { return errorString_; }
    void Free();

    const std::vector<uint8_t>& Buffer() const { return file_; }
    int BlockCount() const;
    uint32_t LastTimeStamp() const { return lastTimeStamp_; }
    bool IsInitialised() const { return initialised_; }

private:
    void AppendTag(uint8_t type, uint32_t timeStamp, const uint8_t* data, uint32_t length);
    void WriteHeaderAndMetadata();
    void PutSizeFields(uint8_t* at) const;

    struct BlockDeflater;
    std::unique_ptr<BlockDeflater> deflater_; // one zlib stream, reset for every block

    int width_ = 0;
    int height_ = 0;
    int blockWidth_ = 0;
    int blockHeight_ = 0;
    bool initialised_ = false;
    std::vector<uint8_t> file_;
    uint32_t lastTimeStamp_ = 0;
    int frameRate_ = 0;
    int videoDataRate_ = 0;
    std::vector<uint32_t> previous_;
    int64_t durationPos_ = -1;
    int64_t frameRatePos_ = -1;
    int64_t lastTimeStampPos_ = -1;
    QString errorString_;
};
