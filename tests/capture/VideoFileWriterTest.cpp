/*
 * Tests the codec list and the video file writer. A fake compressor provider feeds a private codec
 * cache, while the shared cache is checked without one. Settings helpers store the codec id and
 * frame rate that each writer reads, so every writer test sets them before Open and most put back
 * the empty codec and 30 fps at the end. Frames with known pixels are written and then read back
 * in one of three ways: by parsing FLV tags, through an external probe and decoder, or by walking
 * the RIFF tree and checking every AVI index against the chunks actually present.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "capture/AviFileWriter.h"
#include "capture/VideoCodecCache.h"
#include "capture/VideoFileWriter.h"
#include "core/Settings.h"
#include "tests/capture/FlvTestSupport.h"
#include "tests/capture/FullFolder.h"
#include "tests/capture/VideoToolSupport.h"

namespace {

// Compressors 0..count-1; those in `broken` do not open.
class FakeProvider : public VideoCompressorProvider {
public:
    // count is how many compressors Info reports; the indices listed in broken are later refused
    // by Describe.
    FakeProvider(int count, std::vector<int> broken) : count_(count), broken_(std::move(broken)) {}
    // Each call is counted so a test can see how often the cache queried the provider. Returning
    // false at n == count marks the end of the list, which makes a list of five answer six calls.
    // The handler is built from n, for example n = 27 gives 'c','v','b','1' and n = 0 gives
    // 'c','v','a','0'.
    bool Info(int n, VideoCodecInfo& info) override
    {
        ++infoCalls;
        if (n >= count_)
            return false;
        info.fccType = kFccVidc;
        info.fccHandler = MakeFourCC('c', 'v', char('a' + n % 26), char('0' + n / 26));
        return true;
    }
    bool Describe(const VideoCodecInfo& found, VideoCodecInfo& described, bool& configurable) override
    {
        // Rebuilds the handler of each broken index exactly as Info does, so a broken compressor
        // is recognised by its handler alone.
        for (int b : broken_)
            if (found.fccHandler == MakeFourCC('c', 'v', char('a' + b % 26), char('0' + b / 26)))
                return false;
        described = found;
        described.fccType = kFccVids;
        // The id texts the tests expect, such as "cva0-10", carry this version as their suffix
        // after the dash.
        described.version = 0x10;
        described.description = QStringLiteral("Fake");
        // Whether the entry is configurable depends only on bit 16 of the handler.
        configurable = (found.fccHandler >> 16 & 1) != 0;
        return true;
    }
    // Atomic because the concurrency test lets several threads trigger the fill while the main
    // thread reads the count afterwards.
    std::atomic<int> infoCalls{0};

private:
    int count_;
    std::vector<int> broken_;
};

// Stored under the "AVI" group, where a writer created afterwards finds it when opened; an empty
// id selects uncompressed AVI.
void UseCodec(const QString& id) { WriteRegString(QStringLiteral("AVI"), QStringLiteral("Codec"), id); }
void UseFrameRate(int fps) { WriteRegInt(QStringLiteral("AVI"), QStringLiteral("FrameRate"), fps); }

// biSizeImage counts padded rows times the height, while Frame below produces unpadded rows, so
// the writer is the one that has to add the padding.
BitmapInfoHeader Format(int w, int h)
{
    BitmapInfoHeader f;
    f.biWidth = w;
    f.biHeight = h;
    f.biSizeImage = uint32_t(PaddedRowBytes(w) * uint64_t(h));
    return f;
}

// Frame i as unpadded bottom-up bgr.
std::vector<uint8_t> Frame(int w, int h, int i)
{
    std::vector<uint8_t> f(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 5 + i);
            p[1] = uint8_t(y * 3 + i * 7);
            p[2] = uint8_t((x ^ y) + (x == i % w ? 100 : 0));
        }
    return f;
}

// Reverses the row order and keeps rows unpadded, matching the layout in which the decoded bytes
// are compared.
QByteArray TopDown(const std::vector<uint8_t>& f, int w, int h)
{
    QByteArray out;
    for (int y = h - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(&f[size_t(y) * w * 3]), qsizetype(w) * 3);
    return out;
}

// A file that cannot be opened gives an empty vector, and AviIndexProblems then reports zero
// frames instead of reading anything.
std::vector<uint8_t> ReadAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::vector<uint8_t>(b.begin(), b.end());
}


// --- reading an AVI file's indexes back --------------------------------------------------------

uint32_t U32At(const std::vector<uint8_t>& f, uint64_t at)
{
    // Little-endian. A read past the end gives all ones, so comparisons against real sizes or
    // counts fail instead of reading outside the buffer.
    if (at + 4 > f.size())
        return 0xFFFFFFFFu;
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& f, uint64_t at)
{
    // Returns the same kind of all-ones sentinel as U32At when the two bytes are not inside the
    // buffer.
    return at + 2 > f.size() ? 0xFFFF : uint16_t(f[at] | f[at + 1] << 8);
}
// The low word comes first, as two little-endian halves.
uint64_t U64At(const std::vector<uint8_t>& f, uint64_t at) { return U32At(f, at) | uint64_t(U32At(f, at + 4)) << 32; }
std::string FourCCAt(const std::vector<uint8_t>& f, uint64_t at)
{
    // An empty id past the end never matches any id the walker looks for.
    return at + 4 > f.size() ? std::string() : std::string(f.begin() + qsizetype(at), f.begin() + qsizetype(at + 4));
}

// Where the chunks are, found by walking the RIFF tree (not through any index).
struct AviLayout {
    std::vector<std::vector<uint64_t>> frames; // per RIFF part: header positions of its "00db" chunks
    std::vector<uint64_t> partIndex;           // per RIFF part: position of its "ix00" chunk (0: none)
    uint64_t firstMovi = 0;                    // position of the first part's "movi" type
    // Positions of chunk headers; 0 means the chunk was not found. firstMovi differs in that it
    // points at the list type, which is the base idx1 offsets are counted from.
    uint64_t idx1 = 0, indx = 0, dmlh = 0, strh = 0;
};

// Walks the chunks of [from, to); lists go one level down where they hold what we look for.
void WalkChunks(const std::vector<uint8_t>& f, uint64_t from, uint64_t to, AviLayout& layout, std::string& problems)
{
    // A chunk needs its 8-byte header (id and size) inside the range before it can be read.
    for (uint64_t at = from; at + 8 <= to;) {
        const std::string id = FourCCAt(f, at);
        const uint64_t size = U32At(f, at + 4);
        // A size running past the parent stops this level, because nothing after it can be
        // located.
        if (at + 8 + size > to) {
            problems += "chunk " + id + " at " + std::to_string(at) + " runs past its parent\n";
            return;
        }
        // A list's contents start 12 bytes in, after the id, the size and the 4-byte type, and its
        // own size counts from the type on.
        if (id == "LIST") {
            const std::string type = FourCCAt(f, at + 8);
            if (type == "movi") {
                layout.frames.emplace_back();
                layout.partIndex.push_back(0);
                // Only the first movi list sets the base used by idx1.
                if (layout.frames.size() == 1)
                    layout.firstMovi = at + 8;
            }
            WalkChunks(f, at + 12, at + 8 + size, layout, problems);
        } else if (id == "00db") {
            if (layout.frames.empty())
                problems += "a 00db chunk outside a movi list\n";
            else
                layout.frames.back().push_back(at);
        } else if (id == "ix00") {
            // Each part may hold one ix00, so a second one inside the same movi list is reported.
            if (layout.partIndex.empty() || layout.partIndex.back() != 0)
                problems += "an ix00 outside a movi list, or a second one\n";
            else
                layout.partIndex.back() = at;
        } else if (id == "idx1") {
            layout.idx1 = at;
        } else if (id == "indx") {
            layout.indx = at;
        } else if (id == "dmlh") {
            layout.dmlh = at;
        } else if (id == "strh") {
            layout.strh = at;
        }
        // Chunks with an odd size are followed by a pad byte, so a 5-byte chunk advances by 14
        // rather than 13.
        at += 8 + size + (size & 1);
    }
}

// Every index entry of the file: idx1's, each ix00's and the super index's, checked against the
// chunks found by walking the file. Empty when all point where they should; else what is wrong.
std::string AviIndexProblems(const std::vector<uint8_t>& f, uint32_t frames, uint32_t frameBytes)
{
    // Only the first 12 failures are spelled out; count keeps counting so the rest are summarised
    // at the end.
    std::string problems;
    int count = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok && ++count <= 12)
            problems += what + "\n";
    };
    AviLayout layout;
    // One pass per RIFF part: the first must have type "AVI " and each later one "AVIX".
    for (uint64_t at = 0; at + 12 <= f.size();) {
        expect(FourCCAt(f, at) == "RIFF", "no RIFF at " + std::to_string(at));
        if (FourCCAt(f, at) != "RIFF")
            return problems;
        const uint64_t size = U32At(f, at + 4);
        expect(FourCCAt(f, at + 8) == (at == 0 ? "AVI " : "AVIX"), "RIFF type at " + std::to_string(at));
        // Clamped to the file so that a RIFF size claiming more than was written still walks what
        // is there, and WalkChunks reports the overrun.
        WalkChunks(f, at + 12, std::min<uint64_t>(f.size(), at + 8 + size), layout, problems);
        at += 8 + size;
    }
    const size_t parts = layout.frames.size();
    uint32_t total = 0;
    for (const auto& part : layout.frames) {
        total += uint32_t(part.size());
        for (uint64_t chunk : part)
            expect(U32At(f, chunk + 4) == frameBytes, "a 00db chunk of another size");
    }
    // The index checks below index into layout.frames[0] and compare against the walked chunks, so
    // they only run when the structure and the frame total are right.
    expect(parts >= 1 && total == frames, "frames in the file: " + std::to_string(total));
    if (!problems.empty())
        return problems;

    // idx1: one entry per frame of the first part, offsets from the first "movi".
    const std::vector<uint64_t>& first = layout.frames[0];
    // Each idx1 entry is 16 bytes (id, flags, offset, size), so a first part of 5 frames needs a
    // size of 80.
    expect(layout.idx1 != 0 && U32At(f, layout.idx1 + 4) == 16 * first.size(), "idx1 size");
    for (size_t i = 0; layout.idx1 && i < first.size(); ++i) {
        const uint64_t e = layout.idx1 + 8 + 16 * i;
        // idx1 offsets are relative to the first movi type, not to the start of the file.
        const uint64_t target = layout.firstMovi + U32At(f, e + 8);
        const std::string n = "idx1 entry " + std::to_string(i);
        expect(FourCCAt(f, e) == "00db" && U32At(f, e + 4) == 0x10, n + ": id or key-frame flag");
        expect(FourCCAt(f, target) == "00db" && U32At(f, target + 4) == U32At(f, e + 12),
               n + ": no 00db chunk of its size at " + std::to_string(target));
        expect(target == first[i], n + ": not frame " + std::to_string(i));
    }

    // The super index: one entry per part, each pointing at that part's ix00.
    const uint64_t sx = layout.indx + 8;
    // The super index header must say 4 per entry and carry two zero kind bytes.
    expect(layout.indx != 0 && U16At(f, sx) == 4 && f[sx + 2] == 0 && f[sx + 3] == 0, "indx kind");
    expect(U32At(f, sx + 4) == parts, "indx entries in use: " + std::to_string(U32At(f, sx + 4)));
    expect(FourCCAt(f, sx + 8) == "00db", "indx chunk id");
    for (size_t k = 0; layout.indx && k < parts; ++k) {
        // Entries begin 24 bytes into the header, 16 bytes each: an 8-byte position, a 4-byte size
        // and a 4-byte duration.
        const uint64_t e = sx + 24 + 16 * k;
        const uint64_t ix = U64At(f, e);
        const std::string n = "indx entry " + std::to_string(k);
        // The size recorded in the entry includes the 8-byte chunk header, hence the +8 against
        // the ix00's own size field.
        expect(FourCCAt(f, ix) == "ix00" && uint64_t(U32At(f, ix + 4)) + 8 == U32At(f, e + 8),
               n + ": no ix00 chunk of its size at " + std::to_string(ix));
        expect(ix == layout.partIndex[k], n + ": not the ix00 of part " + std::to_string(k));
        expect(U32At(f, e + 12) == layout.frames[k].size(), n + ": duration");
    }

    // Each part's standard index: entries point at the data of that part's frames.
    for (size_t k = 0; k < parts; ++k) {
        const uint64_t ix = layout.partIndex[k] + 8;
        const std::vector<uint64_t>& part = layout.frames[k];
        const std::string p = "ix00 of part " + std::to_string(k);
        expect(layout.partIndex[k] != 0 && U16At(f, ix) == 2 && f[ix + 2] == 0 && f[ix + 3] == 1, p + ": kind");
        expect(U32At(f, ix + 4) == part.size() && FourCCAt(f, ix + 8) == "00db", p + ": entries or chunk id");
        expect(U32At(f, ix - 4) == 24 + 8 * part.size(), p + ": size");
        // Entry offsets are relative to this 64-bit base and point at the frame data, so data - 8
        // is the 00db header found by the walk.
        const uint64_t base = U64At(f, ix + 12);
        for (size_t j = 0; layout.partIndex[k] && j < part.size(); ++j) {
            const uint64_t data = base + U32At(f, ix + 24 + 8 * j);
            const uint32_t size = U32At(f, ix + 28 + 8 * j);
            const std::string n = p + " entry " + std::to_string(j);
            // A set top bit in the entry size marks a frame that is not a key frame; the remaining
            // 31 bits are the size.
            expect((size & 0x80000000u) == 0, n + ": not a key frame");
            expect(data >= 8 && FourCCAt(f, data - 8) == "00db" && U32At(f, data - 4) == (size & 0x7FFFFFFFu),
                   n + ": no 00db data of its size at " + std::to_string(data));
            expect(data - 8 == part[j], n + ": not frame " + std::to_string(j) + " of the part");
        }
    }
    // Frame counts: strh and dmlh the whole video, avih the first part when there are more.
    expect(U32At(f, layout.strh + 8 + 32) == frames, "strh length");
    expect(U32At(f, layout.dmlh + 8) == frames, "dmlh frames");
    // With more than one part, avih counts only the first part's frames, while strh and dmlh count
    // the whole video.
    expect(U32At(f, 32 + 16) == (parts == 1 ? frames : uint32_t(first.size())), "avih frames");
    if (count > 12)
        problems += "and " + std::to_string(count - 12) + " more\n";
    return problems;
}

} // namespace

TEST(VideoCodecCache, WithoutCompressorsHoldsTheThreeBuiltInEntries)
{
    // The shared cache is built without a provider, so it holds only the entries made by the cache
    // itself.
    const auto& entries = VideoCodecCache::Global().Entries();
    ASSERT_EQ(entries.size(), 3u);
    struct Want { const char* description; uint32_t type; uint32_t handler; int driver; QString id; };
    const Want want[] = {
        {"Uncompressed AVI", 0x73646976, 0, -1, QString()},
        {"Flash Screen Video FLV (YouTube)", 0x79564C46, 1, -2, QString(QChar(1))},
        {"Flash Screen Video FLV (Generic)", 0x67564C46, 2, -3, QString(QChar(2))},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].info.description, QString::fromLatin1(want[i].description));
        EXPECT_EQ(entries[i].info.fccType, want[i].type);
        EXPECT_EQ(entries[i].info.fccHandler, want[i].handler);
        EXPECT_EQ(entries[i].driverIndex, want[i].driver);
        EXPECT_FALSE(entries[i].configurable);
        EXPECT_EQ(CodecIdText(entries[i].info), want[i].id);
        EXPECT_EQ(VideoCodecCache::Global().FindCodecIndex(want[i].id), int(i));
    }
    // An id that matches no entry resolves to index 0, the uncompressed entry.
    EXPECT_EQ(VideoCodecCache::Global().FindCodecIndex(QStringLiteral("cvid-0")), 0);
}

TEST(VideoCodecCache, ProviderEntriesSkipBrokenOnesAndStopAtSixtyFour)
{
    // Of 80 compressors, only those up to index 63 are taken. Removing the three broken ones
    // leaves 61, which together with the three built-in entries makes 64. driverIndex keeps the
    // provider's numbering, so the gaps left by the broken ones show as 0, 2, 3, 6, 7.
    FakeProvider provider(80, {1, 4, 5});
    VideoCodecCache cache(&provider);
    const auto& entries = cache.Entries();
    ASSERT_EQ(entries.size(), 64u);
    const int wantDrivers[] = {0, 2, 3, 6, 7};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries[size_t(3 + i)].driverIndex, wantDrivers[i]);
    EXPECT_EQ(entries.back().driverIndex, 63);
    EXPECT_EQ(CodecIdText(entries[3].info), QStringLiteral("cva0-10"));
    // "cvc0-10" is driver 2, the second provider entry, at position 3 + 1.
    EXPECT_EQ(cache.FindCodecIndex(QStringLiteral("cvc0-10")), 4);
    // GetCodecInfo falls back to entry 0 for an unknown id.
    EXPECT_EQ(&cache.GetCodecInfo(QStringLiteral("nothing")), &entries[0]);
}

TEST(VideoCodecCache, FilledOnceUnderConcurrentLookups)
{
    FakeProvider provider(5, {});
    VideoCodecCache cache(&provider);
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { found += cache.FindCodecIndex(QStringLiteral("cve0-10")) == 7; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found.load(), 8);
    EXPECT_EQ(provider.infoCalls.load(), 6); // five compressors and the end of the list, once
}

TEST(VideoCodecCache, IdTextsAndHexState)
{
    struct Case { uint32_t handler; uint32_t version; QString id; };
    const Case cases[] = {
        {MakeFourCC('c', 'v', 'i', 'd'), 0x10a, QStringLiteral("cvid-10a")},
        {MakeFourCC('a', 'b', 0, 'd'), 5, QStringLiteral("ab")},
        {1, 0, QString(QChar(1))},
        {0, 7, QString()},
    };
    for (const Case& c : cases) {
        VideoCodecInfo info;
        info.fccHandler = c.handler;
        info.version = c.version;
        EXPECT_EQ(CodecIdText(info), c.id);
    }
    const QByteArray state("\x00\x7f\x80\xff\x12", 5);
    EXPECT_EQ(FormatHexBytes(state), QStringLiteral("007f80ff12"));
    EXPECT_EQ(ParseHexBytes(QStringLiteral("007F80ff12")), state);
    // Per the trailing comment, an odd last character is ignored; the invalid characters still
    // yield bytes rather than an error.
    EXPECT_EQ(ParseHexBytes(QStringLiteral("zz1g0")), QByteArray("\x00\x01", 2)); // odd tail ignored
}

TEST(VideoFileWriter, FixExtensionLooksAtTheFileNameOnly)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"clip", "clip.avi"}, {"clip.avi", "clip.avi"}, {"clip.AVI", "clip.AVI"}, {"clip.Flv", "clip.Flv"},
        {"/v/rec.avi/clip", "/v/rec.avi/clip.avi"}, {"clip.avi.bak", "clip.avi.bak.avi"},
    };
    // Only the last path part is checked. ".avi" and ".flv" in any case are kept, a folder named
    // rec.avi does not count, and "clip.avi.bak" still gets ".avi".
    for (const Case& c : cases)
        EXPECT_EQ(CVideoFileWriter::FixExtension(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

TEST(VideoFileWriter, OpenFailuresCarryTheirTexts)
{
    QTemporaryDir dir;
    const QString unwritable = dir.filePath("no/such/folder/x.avi");
    struct Case { QString codec; int fps; QString name; int w; int32_t code; const char* text; };
    // The missing folder fails both the AVI and the FLV path; frame rates 0 and 101 fall outside
    // 1..100; and a 4096-wide frame is refused by the FLV codec.
    const Case cases[] = {
        {QString(), 30, unwritable, 64, kAviErrFileOpen, "Failed to initialize AVI Engine (FILE OPEN ERROR)."},
        {QString(QChar(1)), 30, unwritable, 64, kAviErrFileOpen, "Failed to initialize AVI Engine (FILE OPEN ERROR)."},
        {QString(), 0, dir.filePath("a.avi"), 64, kAviErrBadParam, "The frame rate must be from 1 to 100 frames per second."},
        {QString(), 101, dir.filePath("a.avi"), 64, kAviErrBadParam, "The frame rate must be from 1 to 100 frames per second."},
        {QString(QChar(2)), 30, dir.filePath("a.flv"), 4096, kAviErrBadFormat, "Failed to initialize AVI Engine (BAD FORMAT)."},
    };
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(c.fps);
        CVideoFileWriter w;
        w.SetFileName(c.name);
        w.SetFormat(Format(c.w, 48));
        EXPECT_EQ(w.Open(), c.code) << c.text;
        EXPECT_EQ(w.GetErrorText(), QString::fromLatin1(c.text));
        w.Close();
    }
    // No failed Open leaves a file behind.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, FlvKeyFramesFollowTheCodec)
{
    QTemporaryDir dir;
    struct Case { QString codec; std::vector<uint32_t> keys; };
    // The frame content changes at 3, 10, 17 and 24. Codec 1 still makes key frames at 0, 10 and
    // 20, a fixed spacing, while codec 2 makes only the first one.
    const Case cases[] = {{QString(QChar(1)), {0, 10, 20}}, {QString(QChar(2)), {0}}};
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(10);
        CVideoFileWriter w;
        w.SetFileName(dir.filePath("k"));
        EXPECT_EQ(w.FileName(), dir.filePath("k.avi")); // the extension is added even for FLV output
        w.SetFileName(dir.filePath("k.flv"));
        w.SetFormat(Format(35, 20));
        ASSERT_EQ(w.Open(), 0);
        const std::vector<uint8_t> still = Frame(35, 20, 0);
        for (int i = 0; i < 25; ++i)
            ASSERT_EQ(w.WriteFrame(i % 7 == 3 ? Frame(35, 20, i).data() : still.data()), 0);
        ASSERT_EQ(w.Close(), 0);
        const std::vector<uint8_t> file = ReadAll(dir.filePath("k.flv"));
        std::vector<uint32_t> keys;
        uint32_t frame = 0;
        for (const FlvTag& t : ParseFlvTags(file)) {
            if (t.type != 0x09)
                continue;
            // At 10 fps each video tag is 100 ms later than the one before.
            EXPECT_EQ(t.timeStamp, frame * 100);
            // A first data byte of 0x13 is what this test counts as a key frame.
            if (file[t.dataAt] == 0x13)
                keys.push_back(frame);
            ++frame;
        }
        EXPECT_EQ(frame, 25u);
        EXPECT_EQ(keys, c.keys);
    }
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, AviAndFlvReadBackExactlyAtEvenAndOddWidths)
{
    // Skips the whole test when the external tools are missing, because every case is read back
    // through them.
    VELMAR_REQUIRE_FFMPEG();
    QTemporaryDir dir;
    struct Case { QString codec; const char* ext; const char* probeCodec; int w, h; };
    const Case cases[] = {
        {QString(), "avi", "rawvideo", 64, 48},
        {QString(), "avi", "rawvideo", 37, 29},
        {QString(QChar(1)), "flv", "flashsv", 37, 29},
    };
    for (const Case& c : cases) {
        UseCodec(c.codec);
        UseFrameRate(15);
        const QString name = dir.filePath(QStringLiteral("v%1.%2").arg(c.w).arg(QLatin1String(c.ext)));
        CVideoFileWriter w;
        w.SetFileName(name);
        w.SetFormat(Format(c.w, c.h));
        ASSERT_EQ(w.Open(), 0) << w.GetErrorText().toStdString();
        QByteArray expected;
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t> f = Frame(c.w, c.h, i);
            ASSERT_EQ(w.WriteFrame(f.data()), 0);
            expected += TopDown(f, c.w, c.h);
        }
        ASSERT_EQ(w.Close(), 0);
        // The index walk only applies to uncompressed AVI files.
        if (c.codec.isEmpty()) {
            EXPECT_EQ(AviIndexProblems(ReadAll(name), 20, uint32_t(PaddedRowBytes(c.w) * c.h)), "");
        }
        const QMap<QString, QString> probed =
            ProbeValues(name, {"codec_name", "width", "height", "r_frame_rate", "nb_read_frames"}, true);
        EXPECT_EQ(probed.value("codec_name"), QLatin1String(c.probeCodec));
        EXPECT_EQ(probed.value("width"), QString::number(c.w));
        EXPECT_EQ(probed.value("height"), QString::number(c.h));
        EXPECT_EQ(probed.value("r_frame_rate"), QStringLiteral("15/1"));
        EXPECT_EQ(probed.value("nb_read_frames"), QStringLiteral("20"));
        const QByteArray decoded = DecodeBgr24(name);
        EXPECT_EQ(decoded.size(), expected.size());
        EXPECT_TRUE(decoded == expected) << c.w << "x" << c.h << " " << c.ext;
    }
    UseCodec(QString());
    UseFrameRate(30);
}

TEST(VideoFileWriter, OpenDmlPartsStayReadable)
{
    QTemporaryDir dir;
    UseCodec(QString());
    UseFrameRate(25);
    const QString name = dir.filePath("long.avi");
    CVideoFileWriter w;
    // About 3.5 KB a frame and 32 KB a part: the recording spans many RIFF parts.
    w.SetRiffLimit(32 * 1024);
    w.SetFileName(name);
    w.SetFormat(Format(37, 31));
    ASSERT_EQ(w.Open(), 0);
    QByteArray expected;
    for (int i = 0; i < 90; ++i) {
        const std::vector<uint8_t> f = Frame(37, 31, i);
        ASSERT_EQ(w.WriteFrame(f.data()), 0);
        expected += TopDown(f, 37, 31);
    }
    ASSERT_EQ(w.Close(), 0);
    EXPECT_GE(w.AviRiffParts(), 8);
    const std::vector<uint8_t> file = ReadAll(name);
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The index check runs before the tool requirement, so it still runs where the probe and
    // decoder are missing.
    EXPECT_EQ(AviIndexProblems(file, 90, uint32_t(PaddedRowBytes(37) * 31)), "");
    VELMAR_REQUIRE_FFMPEG();
    EXPECT_EQ(ProbeValue(name, "nb_read_frames", true), QStringLiteral("90"));
    const QByteArray decoded = DecodeBgr24(name);
    EXPECT_TRUE(decoded == expected);
    UseFrameRate(30);
}

// The disk is full from the start or fills while the video is written: whichever step fails
// names the system's reason, and an FLV file (written whole when closed) is not left half done.
TEST(VideoFileWriter, AFullDiskIsNamedInTheErrorText)
{
    struct Case { QString codec; const char* name; bool fillFirst; };
    const Case cases[] = {
        {QString(), "clip.avi", false},
        {QString(), "clip.avi", true},
        {QString(QChar(1)), "clip.flv", false},
        {QString(QChar(1)), "clip.flv", true},
    };
    UseFrameRate(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fillFirst ? " on a full disk" : " filling the disk"));
        FullFolder full;
        if (!full.Ready())
            GTEST_SKIP() << full.SkipReason();
        if (c.fillFirst) {
            ASSERT_TRUE(full.Fill());
        }
        UseCodec(c.codec);
        CVideoFileWriter w;
        w.SetFileName(full.FilePath(QString::fromLatin1(c.name)));
        w.SetFormat(Format(64, 48));
        // Noise, which neither writer can make small: 40 frames are far more than the disk holds.
        std::vector<uint8_t> frame(size_t(64) * 48 * 3);
        uint32_t seed = 7;
        int32_t result = w.Open();
        // Stops at the first failing step and keeps its result.
        for (int i = 0; result == 0 && i < 40; ++i) {
            for (uint8_t& b : frame) {
                // A linear congruential generator; the top byte of each value becomes one sample.
                seed = seed * 1664525u + 1013904223u;
                b = uint8_t(seed >> 24);
            }
            result = w.WriteFrame(frame.data());
        }
        if (result == 0)
            result = w.Close();
        EXPECT_EQ(result, kAviErrFileWrite);
        EXPECT_EQ(w.GetErrorText().toStdString(), "Failed to write the video file (No space left on device).");
        // A second Close after the failure must not change or clear anything the checks depend on.
        w.Close();
        // Only an AVI that started on a free disk may leave its partly written file; the other
        // three cases must leave the folder empty.
        if (!c.codec.isEmpty() || c.fillFirst) {
            EXPECT_TRUE(full.Entries().isEmpty()) << full.Entries().join(QLatin1Char(' ')).toStdString();
        }
    }
    UseCodec(QString());
    UseFrameRate(30);
}
