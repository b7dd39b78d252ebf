/*
 * Unpacks a screen-update frame for checking. ReadUpdate checks the length in the frame header and
 * copies out the message fields and the run data. Inflate expands that data when it was sent
 * compressed, and SplitRuns walks the expanded data run by run. SplitRuns uses LiteralSize to step
 * over each literal's pixel bytes, so the two must agree on the format number for the offsets to
 * line up.
 */
#pragma once
// Readers the phonesim tests use to look inside what the encoder wrote.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "link/Protocol.h"
#include "link/ScreenDecoder.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

struct EncodedRun {
    bool literal = false;
    size_t count = 0;
    size_t headerBytes = 0;
    size_t dataOffset = 0;  // where the literal's pixel bytes start in the run data
    bool operator==(const EncodedRun&) const = default;
};

// Gives the bytes a literal of count pixels takes in the given format. Odd counts round up: format
// 1 with 5 pixels takes 3 bytes, and format 4 with 3 pixels takes (4 / 2) * 3 = 6.
inline size_t LiteralSize(int format, size_t count)
{
    switch (format) {
    case 1: return (count + 1) / 2;
    case 2: return count;
    case 4: return (count + 1) / 2 * 3;
    case 8: return count * 2;
    default: return count * 3;
    }
}

// Splits run data into its runs; throws on data that ends inside a run.
inline std::vector<EncodedRun> SplitRuns(int format, screen::RunHeaderForm form, const Bytes& data)
{
    std::vector<EncodedRun> runs;
    size_t i = 0;
    auto need = [&](size_t n) {
        if (data.size() - i < n)
            throw std::runtime_error("run data cut short");
    };
    while (i < data.size()) {
        EncodedRun r;
        const size_t start = i;
        // Bit 7 clear marks a literal. Bit 6 set ends the header at one byte, with a count of up
        // to 63. Otherwise a second byte adds 7 bits from bit 6, and if its top bit is clear a
        // third byte adds bits from bit 13. For example, 0x05 then 0x81 is a literal of 5 + 64 =
        // 69 pixels in a two-byte header.
        if (form == screen::RunHeaderForm::Variable) {
            const uint8_t b0 = data[i];
            r.literal = !(b0 & 0x80);
            if (b0 & 0x40) {
                r.count = b0 & 0x3F;
                i += 1;
            } else {
                need(2);
                const uint8_t b1 = data[i + 1];
                r.count = (b0 & 0x3Fu) + ((b1 & 0x7Fu) << 6);
                if (b1 & 0x80) {
                    i += 2;
                } else {
                    need(3);
                    r.count += size_t(data[i + 2]) << 13;
                    i += 3;
                }
            }
        } else {
            const size_t size = form == screen::RunHeaderForm::Fixed3 ? 3 : 4;
            need(size);
            uint32_t v = 0;
            for (size_t k = 0; k < size; ++k)
                v |= uint32_t(data[i + k]) << (8 * k);
            // Fixed headers are little-endian. Bit 23 marks a literal and is masked off only then,
            // so a repeat's count keeps every header bit.
            r.literal = v & 0x800000;
            r.count = r.literal ? (v & 0x7FFFFF) : v;
            i += size;
        }
        r.headerBytes = i - start;
        r.dataOffset = i;
        if (r.literal) {
            need(LiteralSize(format, r.count));
            i += LiteralSize(format, r.count);
        }
        runs.push_back(r);
    }
    return runs;
}

inline Bytes Inflate(const uint8_t* data, size_t size, size_t expected)
{
    // The byte of room past expected lets a stream one byte too long come back longer instead of
    // matching; a stream longer still fails uncompress and throws.
    Bytes out(expected + 1);
    uLongf outSize = uLongf(out.size());
    if (uncompress(out.data(), &outSize, data, uLong(size)) != Z_OK)
        throw std::runtime_error("not a zlib stream");
    out.resize(outSize);
    return out;
}

// Message fields of a MsgScreenUpdate frame.
struct Update {
    uint8_t type = 0;
    uint8_t flags = 0;
    int format = 0;
    int w0 = 0, h0 = 0, W = 0, H = 0;
    Bytes data;  // run data as sent (compressed when flagged)
};

inline Update ReadUpdate(const Bytes& frame)
{
    // Bytes 2 to 5 hold the frame's whole length, which must equal the size received.
    if (frame.size() < proto::kFrameHeaderSize + proto::kScreenUpdateHeaderLength ||
        proto::ReadBE32(&frame[2]) != frame.size())
        throw std::runtime_error("not a whole update frame");
    const uint8_t* m = frame.data() + proto::kFrameHeaderSize;
    Update u;
    u.type = m[0];
    u.flags = m[1];
    u.format = m[2];
    u.w0 = proto::ReadBE16(m + 3);
    u.h0 = proto::ReadBE16(m + 5);
    u.W = proto::ReadBE16(m + 7);
    u.H = proto::ReadBE16(m + 9);
    u.data.assign(m + proto::kScreenUpdateHeaderLength, frame.data() + frame.size());
    return u;
}

}  // namespace simtest
