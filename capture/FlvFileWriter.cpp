/*
 * Builds a whole FLV file in file_ and writes it to disk only in Save. Init checks the sizes and
 * allocates previous_, which holds the last pixels sent for each block. The first AddVideoFrame
 * writes the file header and a metadata tag with placeholder numbers. Each frame then compresses
 * only the blocks that differ from previous_, each with its own reset zlib stream. Save calls
 * PatchMetadata, which fills in the duration and frame rate at the positions
 * WriteHeaderAndMetadata recorded. SetVideoDataRate must come before the first frame, because only
 * then is the metadata entry count fixed.
 */
#include "capture/FlvFileWriter.h"

#include <cstring>
#include <new>

#include <QFile>
#include <zlib.h>

namespace {

// FLV and its tags store numbers big-endian, most significant byte first.
void PutU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void PutU24(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); }
void PutU32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }

void PutDouble(uint8_t* p, double d)
{
    // memcpy reads the double's IEEE bits without breaking aliasing rules; AMF numbers store them
    // most significant byte first.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(bits >> (56 - 8 * i));
}

void AppendBytes(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

void AppendKey(std::vector<uint8_t>& out, const char* key)
{
    // An AMF key is a 16-bit length followed by the bytes, with no terminator.
    const size_t n = std::strlen(key);
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), key, key + n);
}

// A number entry: key, type byte 0, double. Returns the position of the type byte.
size_t AppendNumber(std::vector<uint8_t>& out, const char* key, double value)
{
    AppendKey(out, key);
    // The type byte's position is returned so the double at at + 1 can be overwritten later.
    const size_t at = out.size();
    out.push_back(0x00);
    out.resize(out.size() + 8);
    PutDouble(out.data() + at + 1, value);
    return at;
}

bool ValidBlockSide(int side)
{
    // The codec stores a block side as side / 16 - 1 in 4 bits, which allows 16, 32, … 256.
    return side >= CFlvFileWriter::kMinBlockSide && side <= CFlvFileWriter::kMaxBlockSide && side % 16 == 0;
}

} // namespace

// compress2 at level 9 without setting up and tearing down zlib's state for every block: a reset
// stream gives the same bytes.
struct CFlvFileWriter::BlockDeflater {
    z_stream stream{};
    bool ready = false;

    // If setup fails, ready stays false and Compress always fails, so every block is sent empty.
    BlockDeflater() { ready = deflateInit(&stream, 9) == Z_OK; }
    ~BlockDeflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // False unless the whole input fitted into out.
    bool Compress(const uint8_t* in, size_t length, uint8_t* out, size_t capacity, size_t& written)
    {
        // A reset before each block makes it an independent zlib stream, as compress2 would
        // produce.
        if (!ready || deflateReset(&stream) != Z_OK)
            return false;
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = uInt(length);
        stream.next_out = out;
        stream.avail_out = uInt(capacity);
        // If the output fills before the input ends, deflate does not return Z_STREAM_END, so the
        // call fails.
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return false;
        written = capacity - stream.avail_out;
        return true;
    }
};

CFlvFileWriter::CFlvFileWriter() = default;

CFlvFileWriter::~CFlvFileWriter()
{
    Free();
}

void CFlvFileWriter::Free()
{
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<uint8_t>().swap(file_);
    std::vector<uint32_t>().swap(previous_);
    initialised_ = false;
}

bool CFlvFileWriter::Init(int width, int height, int blockWidth, int blockHeight)
{
    // Freeing first means a failed Init leaves the writer uninitialised with no buffers.
    Free();
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return false;
    if (!ValidBlockSide(blockWidth) || !ValidBlockSide(blockHeight))
        return false;
    width_ = width;
    height_ = height;
    blockWidth_ = blockWidth;
    blockHeight_ = blockHeight;
    // -1 marks the metadata positions as unknown until the header is written, and PatchMetadata
    // refuses to run until then.
    durationPos_ = frameRatePos_ = lastTimeStampPos_ = -1;
    lastTimeStamp_ = 0;
    frameRate_ = 0;
    videoDataRate_ = 0;
    try {
        previous_.assign(size_t(width) * size_t(height), 0);
        file_.reserve(1024);
    } catch (const std::bad_alloc&) {
        Free();
        return false;
    }
    initialised_ = true;
    return true;
}

int CFlvFileWriter::BlockCount() const
{
    if (!initialised_)
        return 0;
    // Rounds up on each side: 100 × 50 with 32 × 32 blocks gives 4 × 2 = 8 blocks.
    return ((width_ + blockWidth_ - 1) / blockWidth_) * ((height_ + blockHeight_ - 1) / blockHeight_);
}

void CFlvFileWriter::PutSizeFields(uint8_t* at) const
{
    // The top 4 bits hold the block side code and the low 12 bits the image side: a block width of
    // 32 and a width of 320 give (1 << 12) | 320 = 0x1140.
    PutU16(at, uint32_t(((blockWidth_ / 16 - 1) << 12) | width_));
    PutU16(at + 2, uint32_t(((blockHeight_ / 16 - 1) << 12) | height_));
}

void CFlvFileWriter::AppendTag(uint8_t type, uint32_t timeStamp, const uint8_t* data, uint32_t length)
{
    // The tag header holds the type, a 24-bit length, the low 24 timestamp bits, the timestamp's
    // top byte and a zero stream id. The tag is followed by its own size, 11 + length.
    uint8_t header[11];
    header[0] = type;
    PutU24(header + 1, length);
    PutU24(header + 4, timeStamp & 0xFFFFFF);
    header[7] = uint8_t(timeStamp >> 24);
    PutU24(header + 8, 0);
    file_.insert(file_.end(), header, header + 11);
    file_.insert(file_.end(), data, data + length);
    uint8_t tail[4];
    PutU32(tail, 11 + length);
    file_.insert(file_.end(), tail, tail + 4);
}

void CFlvFileWriter::WriteHeaderAndMetadata()
{
    // Flags 0x01: video only. 0x04 would announce an audio stream, which readers then look for
    // through the whole file.
    AppendBytes(file_, {'F', 'L', 'V', 0x01, 0x01, 0, 0, 0, 9, 0, 0, 0, 0});

    // The script tag holds the string "onMetaData" and an ECMA array whose count must equal the
    // entries appended below.
    std::vector<uint8_t> meta;
    AppendBytes(meta, {0x02, 0x00, 10});
    const char* name = "onMetaData";
    meta.insert(meta.end(), name, name + 10);
    const uint32_t entries = videoDataRate_ != 0 ? 7 : 6;
    AppendBytes(meta, {0x08, uint8_t(entries >> 24), uint8_t(entries >> 16), uint8_t(entries >> 8), uint8_t(entries)});
    // Duration, frame rate and last timestamp are written as 0 here, and their positions are kept
    // for PatchMetadata.
    const size_t duration = AppendNumber(meta, "duration", 0.0);
    AppendNumber(meta, "width", width_);
    AppendNumber(meta, "height", height_);
    const size_t frameRate = AppendNumber(meta, "framerate", 0.0);
    const size_t lastTime = AppendNumber(meta, "lasttimestamp", 0.0);
    AppendNumber(meta, "videocodecid", 3.0);
    if (videoDataRate_ != 0)
        AppendNumber(meta, "videodatarate", videoDataRate_);
    // An empty key followed by 0x09 ends the array.
    AppendBytes(meta, {0x00, 0x00, 0x09});

    // Positions in the file: behind the file header and the tag header.
    const int64_t base = int64_t(file_.size()) + 11;
    // base already counts the 13-byte file header in file_.size(), plus the 11-byte tag header.
    durationPos_ = base + int64_t(duration);
    frameRatePos_ = base + int64_t(frameRate);
    lastTimeStampPos_ = base + int64_t(lastTime);
    AppendTag(0x12, 0, meta.data(), uint32_t(meta.size()));
}

bool CFlvFileWriter::AddVideoFrame(const uint32_t* pixels, uint32_t timeStamp, bool key, bool repeat)
{
    if (!initialised_ || !pixels)
        return false;
    // An empty buffer marks the first frame, which also forces a key frame.
    const bool first = file_.empty();
    const size_t pixelCount = size_t(width_) * size_t(height_);
    try {
        if (first) {
            WriteHeaderAndMetadata();
            lastTimeStamp_ = timeStamp;
        }
        key = key || first;

        // The compressed blocks of one frame stay below 4 bytes a pixel (more than the raw 3).
        const uint64_t budget = uint64_t(pixelCount) * 4;
        const int blocks = BlockCount();
        std::vector<uint8_t> tag;
        tag.reserve(5 + 2 * size_t(blocks) + 1024);
        tag.resize(5);
        // The high nibble is the frame type (1 key, 2 inter) and the low nibble is codec 3.
        tag[0] = key ? 0x13 : 0x23;
        PutSizeFields(tag.data() + 1);

        if (!deflater_)
            deflater_ = std::make_unique<BlockDeflater>();
        std::vector<uint8_t> raw(size_t(blockWidth_) * size_t(blockHeight_) * 3);
        // A buffer of compressBound size lets a working deflate always finish one block.
        std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
        uint64_t total = 0;
        bool written = false;
        // Blocks run along the rows in stored order, and edge blocks are clipped: width 100 with
        // 32-wide blocks leaves a last block 4 wide.
        for (int by = 0; by < height_; by += blockHeight_) {
            const int bh = std::min(blockHeight_, height_ - by);
            for (int bx = 0; bx < width_; bx += blockWidth_) {
                const int bw = std::min(blockWidth_, width_ - bx);
                // The row comparison stops at the first row that differs.
                bool changed = first;
                for (int y = by; y < by + bh && !changed; ++y) {
                    const size_t at = size_t(y) * size_t(width_) + size_t(bx);
                    changed = std::memcmp(pixels + at, previous_.data() + at, size_t(bw) * 4) != 0;
                }
                // A size of 0 leaves the block out: it is unchanged, its compressed length is over
                // 0xFFFF, it exceeds the budget, or zlib failed.
                uLongf size = 0;
                if (changed || key) {
                    uint8_t* out = raw.data();
                    for (int y = by; y < by + bh; ++y) {
                        const uint32_t* row = pixels + size_t(y) * size_t(width_) + size_t(bx);
                        for (int x = 0; x < bw; ++x) {
                            const uint32_t p = row[x];
                            *out++ = uint8_t(p);
                            *out++ = uint8_t(p >> 8);
                            *out++ = uint8_t(p >> 16);
                        }
                    }
                    size_t packedLength = 0;
                    if (deflater_->Compress(raw.data(), size_t(out - raw.data()), packed.data(), packed.size(),
                                            packedLength)
                        && packedLength <= 0xFFFF && total + packedLength <= budget)
                        size = uLongf(packedLength);
                }
                // Each block is a 16-bit length followed by its compressed bytes.
                const size_t at = tag.size();
                tag.resize(at + 2 + size);
                PutU16(tag.data() + at, uint32_t(size));
                if (size) {
                    std::memcpy(tag.data() + at + 2, packed.data(), size);
                    total += size;
                    written = true;
                }
                // A changed block left out stays different, so the next frame sends it.
                if (changed && size) {
                    // previous_ changes only for blocks that were sent.
                    for (int y = by; y < by + bh; ++y)
                        std::memcpy(previous_.data() + size_t(y) * size_t(width_) + size_t(bx),
                                    pixels + size_t(y) * size_t(width_) + size_t(bx), size_t(bw) * 4);
                }
            }
        }

        // A tag is written only when at least one block carries data.
        if (written) {
            if (tag.size() > kMaxTagData)
                return false;
            lastTimeStamp_ = timeStamp;
            AppendTag(0x09, timeStamp, tag.data(), uint32_t(tag.size()));
            return true;
        }
        // A frame with nothing to send becomes a repeat tag only on request, which keeps the
        // timing.
        if (repeat)
            return AddRepeatFrame(timeStamp);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CFlvFileWriter::AddRepeatFrame(uint32_t timeStamp)
{
    if (!initialised_ || file_.empty())
        return false;
    // The length is the frame byte, both size fields and a zero length for each block: 8 blocks
    // give 5 + 16 = 21 bytes.
    const size_t length = 5 + 2 * size_t(BlockCount());
    if (length > kMaxTagData)
        return false;
    try {
        std::vector<uint8_t> tag(length, 0);
        // An inter frame in which every block is empty shows the previous picture again.
        tag[0] = 0x23;
        PutSizeFields(tag.data() + 1);
        AppendTag(0x09, timeStamp, tag.data(), uint32_t(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    lastTimeStamp_ = timeStamp;
    return true;
}

bool CFlvFileWriter::PatchMetadata()
{
    if (!initialised_ || file_.empty() || durationPos_ < 0)
        return false;
    // Timestamps are in milliseconds: 12500 gives 12.5 seconds.
    const double seconds = lastTimeStamp_ / 1000.0;
    // The + 1 skips the AMF type byte in front of each number.
    PutDouble(file_.data() + durationPos_ + 1, seconds);
    PutDouble(file_.data() + lastTimeStampPos_ + 1, seconds);
    PutDouble(file_.data() + frameRatePos_ + 1, double(frameRate_));
    return true;
}

bool CFlvFileWriter::Save(const QString& fileName)
{
    errorString_.clear();
    if (!PatchMetadata())
        return false;
    QFile::remove(fileName);
    QFile file(fileName);
    // Unbuffered, and a partly taken write tried again for the rest: that second write is the one
    // the system gives its reason for, which a buffer flushed later would lose.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        errorString_ = file.errorString();
        return false;
    }
    const char* data = reinterpret_cast<const char*>(file_.data());
    qint64 left = qint64(file_.size());
    // A partial write moves on and tries again for the rest, and a write that takes nothing ends
    // the loop.
    while (left > 0) {
        const qint64 written = file.write(data, left);
        if (written <= 0)
            break;
        data += written;
        left -= written;
    }
    // The file is closed only after a full write, so a failure the close reports is caught by the
    // check below.
    if (left == 0)
        file.close();
    if (left != 0 || file.error() != QFileDevice::NoError) {
        // errorString_ is set only when QFile recorded an error, so it stays empty when the system
        // gave none.
        if (file.error() != QFileDevice::NoError)
            errorString_ = file.errorString();
        file.close();
        // The partial file is removed, so a failed Save leaves no file behind.
        QFile::remove(fileName);
        return false;
    }
    return true;
}
