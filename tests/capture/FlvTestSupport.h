#pragma once
// Reading back the FLV files we write: the tags, their headers and the Screen Video block sizes.
#include <cstdint>
#include <cstring>
#include <vector>

struct FlvTag {
    uint8_t type = 0;
    uint32_t length = 0;
    uint32_t timeStamp = 0;
    size_t dataAt = 0;              // position of the tag data in the file
    uint32_t previousTagSize = 0;   // the u32 behind the tag
    std::vector<uint16_t> blockSizes; // video tags: the size of every block
};

inline uint32_t BeU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t BeU24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t BeU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | BeU24(p + 1); }
inline double BeDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The tags behind the 13-byte header; empty when the file is cut short.
inline std::vector<FlvTag> ParseFlvTags(const std::vector<uint8_t>& f)
{
    std::vector<FlvTag> tags;
    size_t at = 13;
    while (at + 11 <= f.size()) {
        FlvTag t;
        t.type = f[at];
        t.length = BeU24(&f[at + 1]);
        t.timeStamp = BeU24(&f[at + 4]) | uint32_t(f[at + 7]) << 24;
        t.dataAt = at + 11;
        if (t.dataAt + t.length + 4 > f.size())
            return {};
        t.previousTagSize = BeU32(&f[t.dataAt + t.length]);
        if (t.type == 0x09) {
            const uint8_t* d = &f[t.dataAt];
            const int w = int(BeU16(d + 1) & 0xFFF), bw = int((BeU16(d + 1) >> 12) + 1) * 16;
            const int h = int(BeU16(d + 3) & 0xFFF), bh = int((BeU16(d + 3) >> 12) + 1) * 16;
            const int blocks = ((w + bw - 1) / bw) * ((h + bh - 1) / bh);
            size_t p = 5;
            for (int i = 0; i < blocks && p + 2 <= t.length; ++i) {
                const uint16_t s = uint16_t(BeU16(d + p));
                t.blockSizes.push_back(s);
                p += 2 + s;
            }
        }
        tags.push_back(t);
        at = t.dataAt + t.length + 4;
    }
    return tags;
}
