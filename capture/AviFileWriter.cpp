/*
 * Writes fixed-size frames into an OpenDML AVI file: a first RIFF "AVI " part carrying the
 * headers, then further "AVIX" parts whenever a part would grow past riffLimit_. Open writes the
 * headers with zeroed counts, and WriteFrame appends "00db" chunks while recording their offsets
 * in chunkOffsets_. EndRiff closes a part with its standard index, plus idx1 in the first part,
 * and Close then patches the frame counts and the super index back into the headers. position_
 * mirrors the file offset so later patches can seek back, and failed_ makes the first write
 * failure stick and keeps its reason.
 */
#include "capture/AviFileWriter.h"

#include <algorithm>
#include <cstring>

namespace {

// AVI header flag saying an idx1 index follows; idx1 entries below are each flagged as key frames.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;
// Body size of both the avih and the strh chunks.
constexpr uint32_t kHeaderFieldSize = 56;
// Body size of the dmlh chunk; all zero except its first field, which Close patches with the total
// frame count.
constexpr uint32_t kDmlhSize = 248;

} // namespace

AviFileWriter::~AviFileWriter()
{
    if (file_.isOpen())
        Close();
}

// Once failed_ is set, Put and PatchU32 return at once, so the first error's reason is the one
// kept.
void AviFileWriter::Fail()
{
    // Only a failure the system named has a reason; QFile's "Unknown error" is none.
    if (!failed_ && file_.error() != QFileDevice::NoError)
        errorString_ = file_.errorString();
    failed_ = true;
}

// Loops because write may accept only part of the data; a zero or negative return ends it.
bool AviFileWriter::WriteAll(const char* data, qint64 length)
{
    // A disk that takes only part of a write takes none of the rest, and that second write is
    // the one the system gives its reason for ("No space left on device").
    while (length > 0) {
        const qint64 written = file_.write(data, length);
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// position_ advances only on success, so it stays equal to the file offset that PatchU32 returns
// to.
bool AviFileWriter::Put(const void* data, qint64 length)
{
    if (failed_)
        return false;
    if (!WriteAll(static_cast<const char*>(data), length)) {
        Fail();
        return false;
    }
    position_ += uint64_t(length);
    return true;
}

bool AviFileWriter::PutU32(uint32_t v)
{
    // Little-endian whatever the host, e.g. 0x12345678 is written as 78 56 34 12.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return Put(b, 4);
}

bool AviFileWriter::PutU16(uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return Put(b, 2);
}

bool AviFileWriter::PutFourCC(const char* cc) { return Put(cc, 4); }

bool AviFileWriter::PatchU32(uint64_t at, uint32_t v)
{
    if (failed_)
        return false;
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    // Seeks back to position_ afterwards, so the next Put appends at the end rather than
    // overwriting.
    if (!file_.seek(qint64(at)) || !WriteAll(reinterpret_cast<const char*>(b), 4) || !file_.seek(qint64(position_))) {
        Fail();
        return false;
    }
    return true;
}

AviFileWriter::Result AviFileWriter::Open(const QString& fileName, const BitmapInfoHeader& format, int framesPerSecond)
{
    // Reopening finishes the previous file first, so its indexes and counts are complete.
    if (file_.isOpen())
        Close();
    if (format.biWidth <= 0 || format.biHeight <= 0 || framesPerSecond < 1)
        return Result::BadFormat;
    const uint64_t frameBytes = PaddedRowBytes(format.biWidth) * uint64_t(format.biHeight);
    // A single frame plus 4096 bytes of headroom for headers must fit in one RIFF part, or no part
    // could ever take it.
    if (frameBytes > kMaxFrameBytes || frameBytes + 4096 > riffLimit_)
        return Result::TooLarge;
    format_ = format;
    frameRate_ = framesPerSecond;
    // biSizeImage is always replaced by the computed frame size, whatever the caller passed.
    format_.biSizeImage = uint32_t(frameBytes);
    frameBytes_ = uint32_t(frameBytes);
    failed_ = false;
    errorString_.clear();
    position_ = 0;
    totalFrames_ = firstRiffFrames_ = 0;
    superIndex_.clear();
    chunkOffsets_.clear();
    file_.setFileName(fileName);
    // Unbuffered: a write that fails does so in Put, where its reason is still known; a buffer
    // flushed later loses it.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return Result::CannotCreate;
    if (!BeginRiff(true)) {
        file_.close();
        return Result::WriteFailed;
    }
    return Result::Ok;
}

// Every RIFF and LIST size is written as zero here and patched once the part's length is known in
// EndRiff.
bool AviFileWriter::BeginRiff(bool first)
{
    riffStart_ = position_;
    PutFourCC("RIFF");
    PutU32(0);
    PutFourCC(first ? "AVI " : "AVIX");
    if (first) {
        // 24 bytes of indx header plus one 16-byte slot for each part allowed; the hdrl sizes
        // below are built up from it in the same order the chunks are written.
        const uint32_t superIndexBytes = 24 + 16 * kMaxRiffParts;
        const uint32_t strlBytes = 4 + (8 + kHeaderFieldSize) + (8 + 40) + (8 + superIndexBytes);
        const uint32_t odmlBytes = 4 + 8 + kDmlhSize;
        const uint32_t hdrlBytes = 4 + (8 + kHeaderFieldSize) + (8 + strlBytes) + (8 + odmlBytes);
        PutFourCC("LIST");
        PutU32(hdrlBytes);
        PutFourCC("hdrl");

        PutFourCC("avih");
        PutU32(kHeaderFieldSize);
        // Microseconds per frame, e.g. 30 fps gives 33333.
        PutU32(uint32_t(1000000 / frameRate_));
        // Bytes per second, clamped so a large frame at a high rate still fits in 32 bits.
        PutU32(uint32_t(std::min<uint64_t>(uint64_t(frameBytes_) * uint64_t(frameRate_), 0xFFFFFFFFu)));
        PutU32(0);
        PutU32(kAvifHasIndex);
        avihFramesAt_ = position_;
        PutU32(0);             // total frames (first part), patched at the end
        PutU32(0);
        PutU32(1);             // streams
        PutU32(frameBytes_);
        PutU32(uint32_t(format_.biWidth));
        PutU32(uint32_t(format_.biHeight));
        for (int i = 0; i < 4; ++i)
            PutU32(0);

        PutFourCC("LIST");
        PutU32(strlBytes);
        PutFourCC("strl");
        PutFourCC("strh");
        PutU32(kHeaderFieldSize);
        PutFourCC("vids");
        PutU32(0);             // handler
        PutU32(0);             // flags
        PutU16(0);
        PutU16(0);
        PutU32(0);             // initial frames
        PutU32(1);             // scale
        PutU32(uint32_t(frameRate_));
        PutU32(0);             // start
        strhLengthAt_ = position_;
        PutU32(0);             // length, patched at the end
        PutU32(frameBytes_);
        PutU32(0);             // quality
        PutU32(0);             // sample size
        PutU16(0);
        PutU16(0);
        PutU16(uint16_t(format_.biWidth));
        PutU16(uint16_t(format_.biHeight));

        PutFourCC("strf");
        PutU32(40);
        PutU32(format_.biSize);
        PutU32(uint32_t(format_.biWidth));
        PutU32(uint32_t(format_.biHeight));
        PutU16(format_.biPlanes);
        PutU16(format_.biBitCount);
        PutU32(format_.biCompression);
        PutU32(format_.biSizeImage);
        PutU32(uint32_t(format_.biXPelsPerMeter));
        PutU32(uint32_t(format_.biYPelsPerMeter));
        PutU32(format_.biClrUsed);
        PutU32(format_.biClrImportant);

        // Super index with room for every part; unused entries stay zero.
        PutFourCC("indx");
        PutU32(superIndexBytes);
        // Points at the entry-size field; Close patches entries-in-use at +4 and writes the slots
        // from +24.
        indxAt_ = position_;
        PutU16(4);             // longs per entry
        const uint8_t subTypeAndType[2] = {0, 0}; // AVI_INDEX_OF_INDEXES
        Put(subTypeAndType, 2);
        PutU32(0);             // entries in use, patched
        PutFourCC("00db");
        for (int i = 0; i < 3; ++i)
            PutU32(0);
        const std::vector<uint8_t> zeros(size_t(16) * kMaxRiffParts, 0);
        Put(zeros.data(), qint64(zeros.size()));

        PutFourCC("LIST");
        PutU32(odmlBytes);
        PutFourCC("odml");
        PutFourCC("dmlh");
        PutU32(kDmlhSize);
        dmlhFramesAt_ = position_;
        const std::vector<uint8_t> dmlh(kDmlhSize, 0);
        Put(dmlh.data(), kDmlhSize);
    }
    // Offsets in both indexes are measured from this LIST, so it is recorded before "movi" is
    // written.
    moviStart_ = position_;
    PutFourCC("LIST");
    PutU32(0);
    PutFourCC("movi");
    chunkOffsets_.clear();
    return !failed_;
}

bool AviFileWriter::EndRiff()
{
    const uint32_t n = uint32_t(chunkOffsets_.size());
    // Only the first part gets an idx1, and superIndex_ is still empty until its first entry is
    // pushed below.
    const bool first = superIndex_.empty();
    // Standard index of this part, inside its movi list; offsets point at the chunk data.
    const uint64_t ixAt = position_;
    const uint32_t ixBytes = 24 + 8 * n;
    PutFourCC("ix00");
    PutU32(ixBytes);
    PutU16(2);
    const uint8_t subTypeAndType[2] = {0, 1}; // AVI_INDEX_OF_CHUNKS
    Put(subTypeAndType, 2);
    PutU32(n);
    PutFourCC("00db");
    const uint64_t base = moviStart_;
    PutU32(uint32_t(base));
    PutU32(uint32_t(base >> 32));
    PutU32(0);
    std::vector<uint8_t> entries(size_t(n) * 8);
    for (uint32_t i = 0; i < n; ++i) {
        // Points past the 8-byte chunk header at the frame data, e.g. a chunk at moviStart_ + 12
        // gives 20.
        const uint32_t offset = uint32_t(chunkOffsets_[i] + 8 - base);
        std::memcpy(&entries[size_t(i) * 8], &offset, 4);
        std::memcpy(&entries[size_t(i) * 8 + 4], &frameBytes_, 4);
    }
    Put(entries.data(), qint64(entries.size()));
    // The super index entry covers the whole ix00 chunk including its header, and its duration is
    // the part's frame count.
    superIndex_.push_back({ixAt, 8 + ixBytes, n});
    // Patched after ix00 is written, so the movi size includes the index inside it.
    PatchU32(moviStart_ + 4, uint32_t(position_ - moviStart_ - 8));

    if (first) {
        // The classic index, relative to the "movi" fourcc, for readers without OpenDML.
        PutFourCC("idx1");
        PutU32(16 * n);
        std::vector<uint8_t> idx(size_t(n) * 16);
        for (uint32_t i = 0; i < n; ++i) {
            // idx1 offsets count from the "movi" fourcc at moviStart_ + 8, so a chunk at
            // moviStart_ + 12 gets 4.
            const uint32_t fields[4] = {0x62643030u /* 00db */, kAviifKeyFrame, uint32_t(chunkOffsets_[i] - (moviStart_ + 8)),
                                        frameBytes_};
            std::memcpy(&idx[size_t(i) * 16], fields, 16);
        }
        Put(idx.data(), qint64(idx.size()));
        firstRiffFrames_ = n;
    }
    PatchU32(riffStart_ + 4, uint32_t(position_ - riffStart_ - 8));
    chunkOffsets_.clear();
    return !failed_;
}

AviFileWriter::Result AviFileWriter::WriteFrame(const uint8_t* frame)
{
    if (!file_.isOpen())
        return Result::NotOpen;
    if (failed_ || !frame)
        return Result::WriteFailed;
    const uint64_t chunk = 8 + uint64_t(frameBytes_);
    // What the part still needs when closed: its standard index, and in the first part idx1.
    const uint64_t n = chunkOffsets_.size() + 1;
    // ix00 takes 32 bytes plus 8 per frame and idx1 takes 8 plus 16 per frame; n already counts
    // the frame about to be written.
    const uint64_t closing = 32 + 8 * n + (superIndex_.empty() ? 8 + 16 * n : 0);
    // The non-empty check makes each part hold at least one frame, even when a single frame nearly
    // fills the limit.
    if (!chunkOffsets_.empty() && position_ - riffStart_ + chunk + closing > riffLimit_) {
        // With the part about to begin, the count would still fit in the kMaxRiffParts slots of
        // the super index; one more part would not.
        if (superIndex_.size() + 1 >= size_t(kMaxRiffParts))
            return Result::TooLarge;
        if (!EndRiff() || !BeginRiff(false))
            return Result::WriteFailed;
    }
    chunkOffsets_.push_back(position_);
    PutFourCC("00db");
    PutU32(frameBytes_);
    Put(frame, qint64(frameBytes_));
    if (failed_)
        return Result::WriteFailed;
    ++totalFrames_;
    return Result::Ok;
}

AviFileWriter::Result AviFileWriter::Close()
{
    if (!file_.isOpen())
        return Result::NotOpen;
    EndRiff();
    const bool onlyOnePart = superIndex_.size() == 1;
    // With more than one part, avih counts only the first part's frames; strh and dmlh carry the
    // total.
    PatchU32(avihFramesAt_, onlyOnePart ? totalFrames_ : firstRiffFrames_);
    PatchU32(strhLengthAt_, totalFrames_);
    PatchU32(dmlhFramesAt_, totalFrames_);
    PatchU32(indxAt_ + 4, uint32_t(superIndex_.size()));
    for (size_t i = 0; i < superIndex_.size(); ++i) {
        const uint64_t at = indxAt_ + 24 + 16 * i;
        PatchU32(at, uint32_t(superIndex_[i].offset));
        PatchU32(at + 4, uint32_t(superIndex_[i].offset >> 32));
        PatchU32(at + 8, superIndex_[i].size);
        PatchU32(at + 12, superIndex_[i].duration);
    }
    // Closing can still report an error, so the error state is checked both after flush and after
    // close.
    if (!failed_ && !file_.flush())
        Fail();
    file_.close();
    if (!failed_ && file_.error() != QFileDevice::NoError)
        Fail();
    const bool ok = !failed_;
    // Kept after superIndex_ is cleared, so the part count of the closed file stays available.
    partsWritten_ = int(superIndex_.size());
    superIndex_.clear();
    return ok ? Result::Ok : Result::WriteFailed;
}
