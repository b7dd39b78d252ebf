#pragma once
// The video codecs offered to the user: "Uncompressed AVI", the two FLV pseudo codecs, then the
// installed compressors a provider reports. A codec is named in the settings by its CodecIdText.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>

inline constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFccVids = MakeFourCC('v', 'i', 'd', 's');
inline constexpr uint32_t kFccVidc = MakeFourCC('v', 'i', 'd', 'c');
inline constexpr uint32_t kFccFlvY = MakeFourCC('F', 'L', 'V', 'y');
inline constexpr uint32_t kFccFlvG = MakeFourCC('F', 'L', 'V', 'g');

// What a compressor says about itself.
struct VideoCodecInfo {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t flags = 0;
    uint32_t version = 0;
    QString name;
    QString description;
    QString driver;
};

struct VideoCodecEntry {
    VideoCodecInfo info;
    int driverIndex = 0;     // -1 uncompressed, -2 FLVy, -3 FLVg, else the provider's position
    bool configurable = false;
};

inline constexpr int kDriverUncompressed = -1;
inline constexpr int kDriverFlvY = -2;
inline constexpr int kDriverFlvG = -3;

// The installed compressors. This platform has none; tests supply their own.
class VideoCompressorProvider {
public:
    virtual ~VideoCompressorProvider() = default;
    // The compressor at position n; false when there is none (the list ends there).
    virtual bool Info(int n, VideoCodecInfo& info) = 0;
    // Opens it for compression and has it describe itself; false when it cannot be opened or does
    // not report its information.
    virtual bool Describe(const VideoCodecInfo& found, VideoCodecInfo& described, bool& configurable) = 0;
};

// Three built-in entries, then the provider's compressors, at most capacity in all.
int EnumerateVideoCodecs(VideoCompressorProvider* provider, std::vector<VideoCodecEntry>& entries, int capacity);

// "%c%c%c%c-%lx" of the handler's bytes and the version, ended at its first zero character.
QString CodecIdText(const VideoCodecInfo& info);
// Two hexadecimal digits per byte, and back (a pair that does not read gives 0).
QString FormatHexBytes(const QByteArray& bytes);
QByteArray ParseHexBytes(const QString& text);

class VideoCodecCache {
public:
    static constexpr int kCapacity = 64;

    // provider may be null (no installed compressors). Not owned.
    explicit VideoCodecCache(VideoCompressorProvider* provider) : provider_(provider) {}

    // Filled on first use, once, whichever thread asks first; later callers wait for it.
    const std::vector<VideoCodecEntry>& Entries();
    // Position of the first entry with this id text; 0 ("Uncompressed AVI") when none has it.
    int FindCodecIndex(const QString& idText);
    const VideoCodecEntry& GetCodecInfo(const QString& idText);

    // The program's list.
    static VideoCodecCache& Global();

private:
    VideoCompressorProvider* provider_;
    std::once_flag filled_;
    std::vector<VideoCodecEntry> entries_;
};

// The program's list: filling it ahead of use (the settings page does this on a thread).
void LoadCodecList();
const VideoCodecEntry& GetCodecInfo(const QString& idText);
inline bool IsFlvCodec(uint32_t fccType) { return fccType == kFccFlvY || fccType == kFccFlvG; }
